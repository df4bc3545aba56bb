// scan_count_internal.h: the bytes and open tokens that the inline passes'
// scans have looked at on this thread (the runs around stars and underscores,
// the stack of open tokens a closer looks through). Tests read it to check
// that the scans stay linear in the text; each scan adds its length once.
// The count exists only in builds with ZRN_COUNT_WORK (those that build the
// tests); elsewhere count_inline_scan() is nothing, and so is what it is given.
#ifndef MARKUP_SCAN_COUNT_INTERNAL_H_
#define MARKUP_SCAN_COUNT_INTERNAL_H_

#include <cstdint>

namespace markup {

#ifdef ZRN_COUNT_WORK
inline thread_local std::uint64_t inline_scan_steps = 0;
#endif

inline void count_inline_scan([[maybe_unused]] std::uint64_t steps) noexcept {
#ifdef ZRN_COUNT_WORK
  inline_scan_steps += steps;
#endif
}

}  // namespace markup

#endif  // MARKUP_SCAN_COUNT_INTERNAL_H_
