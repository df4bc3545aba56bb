// scan_count_internal.h: the bytes and open tokens that the inline passes'
// scans have looked at on this thread (the runs around stars and underscores,
// the stack of open tokens a closer looks through). Tests read it to check
// that the scans stay linear in the text; each scan adds its length once.
#ifndef MARKUP_SCAN_COUNT_INTERNAL_H_
#define MARKUP_SCAN_COUNT_INTERNAL_H_

#include <cstdint>

namespace markup {

inline thread_local std::uint64_t inline_scan_steps = 0;

}  // namespace markup

#endif  // MARKUP_SCAN_COUNT_INTERNAL_H_
