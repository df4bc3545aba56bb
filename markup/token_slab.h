// token_slab.h: the storage of tokens.
//
// Tokens are carved in creation order from slabs of kTokenSlabBytes, aligned
// to their size so that a token finds its slab by masking its address. A tree
// built in text order then lies nearly contiguous in memory, and walking or
// freeing it streams through memory instead of chasing scattered blocks.
//
// Each thread carves from a slab of its own. Every slab counts its live
// tokens atomically and is given back when the count reaches zero, whichever
// thread frees the last token: tokens and trees may be freed in any order, on
// any thread, and outlive whatever made them. Emptied slabs are kept, a few
// per thread, for the next tokens that thread makes.
//
// Under AddressSanitizer every free token slot is poisoned, so reading a
// freed token is reported as it would be for a freed heap block.
#ifndef MARKUP_TOKEN_SLAB_H_
#define MARKUP_TOKEN_SLAB_H_

#include <cstddef>
#include <cstdint>

#include "markup/token.h"

namespace markup {

inline constexpr std::size_t kTokenSlabBytes = 64 * 1024;

// Storage for one token, uninitialised; null when no memory can be had.
token* token_slot_take() noexcept;

// Gives token slots back. Freeing a tree gives back runs of tokens that
// mostly share a slab, so the slab count is settled once per run rather than
// once per token. The destructor settles what is pending.
class token_slot_release {
 public:
  token_slot_release() = default;
  token_slot_release(const token_slot_release&) = delete;
  token_slot_release& operator=(const token_slot_release&) = delete;
  ~token_slot_release() { flush(); }

  void add(token* t) noexcept;
  void flush() noexcept;

 private:
  void* slab_ = nullptr;
  std::uint32_t pending_ = 0;
};

// Slabs taken from the system and not returned yet, on all threads
// (including emptied slabs kept for reuse). For tests and diagnostics.
std::size_t token_slabs_held() noexcept;

// Empty slabs kept for reuse by the calling thread.
std::size_t token_slabs_cached() noexcept;

}  // namespace markup

#endif  // MARKUP_TOKEN_SLAB_H_
