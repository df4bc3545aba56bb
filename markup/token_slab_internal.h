// token_slab_internal.h: the storage of tokens.
//
// Tokens are carved in creation order from slabs of kTokenSlabBytes, aligned
// to their size so that a token finds its slab by masking its address. A tree
// built in text order then lies nearly contiguous in memory, and walking or
// freeing it streams through memory instead of chasing scattered blocks.
//
// Each thread carves from a slab of its own. Every slab counts its live
// tokens atomically and is given back when the count reaches zero, whichever
// thread frees the last token: tokens and trees may be freed in any order, on
// any thread, and outlive whatever made them. A slab lives as long as any of
// its tokens: a token kept from a freed tree keeps its whole slab. Emptied
// slabs are kept in one cache shared by all threads (as many as the largest
// recent trees used, at least 64 MB), so a
// thread that only frees trees, such as a worker dropping old highlighting
// trees, hands their slabs on to the thread that builds the next ones.
//
// Under AddressSanitizer every free token slot is poisoned, so reading a
// freed token is reported as it would be for a freed heap block.
#ifndef MARKUP_TOKEN_SLAB_INTERNAL_H_
#define MARKUP_TOKEN_SLAB_INTERNAL_H_

#include <sanitizer/asan_interface.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "markup/token.h"

namespace markup {

inline constexpr std::size_t kTokenSlabBytes = 64 * 1024;

// The least number of emptied slabs kept for reuse (64 MB); beyond it, as
// many as the largest recent trees used (see token_slab.cpp).
inline constexpr std::size_t kMinCachedSlabs = 1024;

class token_arena;

namespace slab_detail {

struct slab;
struct arena_access;

// Whether a token freed by the thread that carves its slab, while the slab is
// still being carved, is given to the next token the thread makes. Parses
// free the line tokens of each block soon after making them; without reuse
// their slots would stay taken for as long as the block's other tokens live.
// Off under AddressSanitizer, which should see a freed token stay freed.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kReuseFreedSlots = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kReuseFreedSlots = false;
#else
inline constexpr bool kReuseFreedSlots = true;
#endif
#else
inline constexpr bool kReuseFreedSlots = true;
#endif

// What a thread carves from. Trivially destructible, so it stays usable
// while other thread-local objects are destroyed; the slab code closes its
// open slab at thread exit.
struct carver {
  char* next;  // next slot of `open`
  char* end;   // end of the slots of `open`
  slab* open;
  token* freed;               // slots of `open` freed for reuse, linked by `next`
  std::uint32_t freed_count;  // how many
  token_arena* arena;         // the arena slabs are opened for, if any
  bool registered;            // the thread-exit clean-up is registered
  bool torn_down;             // the thread is exiting: keep no slab open
};

extern thread_local constinit carver tls_carver;

token* take_slow(carver& c) noexcept;

inline void* slab_of(const token* t) {
  return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(t) & ~(kTokenSlabBytes - 1));
}

}  // namespace slab_detail

// Storage for one token, uninitialised; null when no memory can be had.
inline token* token_slot_take() noexcept {
  slab_detail::carver& c = slab_detail::tls_carver;
  if (c.freed != nullptr) {
    token* t = c.freed;
    c.freed = t->next;
    --c.freed_count;
    return t;
  }
  if (c.next == c.end) [[unlikely]]
    return slab_detail::take_slow(c);
  auto* t = reinterpret_cast<token*>(c.next);
  c.next += sizeof(token);
  ASAN_UNPOISON_MEMORY_REGION(t, sizeof(token));
  return t;
}

// A new chain of one, as token_make() makes it; null when no memory can be
// had.
inline token* new_token(std::uint16_t type, std::uint64_t start, std::uint64_t length) noexcept {
  token* t = token_slot_take();
  if (t == nullptr) return nullptr;
  *t = token{};
  t->type = type;
  t->may_open = 1;
  t->may_close = 1;
  t->unpaired = 1;
  t->start = start;
  t->length = length;
  t->tail = t;
  return t;
}

// The same for a range of a text the engine parses, whose offsets always fit
// a token_offset (see kMaxTextBytes): the range is stored as one word.
inline token* new_token_in_text(std::uint16_t type, std::uint32_t start,
                                std::uint32_t length) noexcept {
  static_assert(std::endian::native == std::endian::little && sizeof(token_offset) == 4 &&
                offsetof(token, may_open) == offsetof(token, type) + 1 &&
                offsetof(token, may_close) == offsetof(token, type) + 2 &&
                offsetof(token, unpaired) == offsetof(token, type) + 3 &&
                offsetof(token, start) == offsetof(token, type) + 4 &&
                offsetof(token, length) == offsetof(token, start) + 4);
  token* t = token_slot_take();
  if (t == nullptr) return nullptr;
  *t = token{};
  const std::uint32_t head = type | 1u << 8 | 1u << 16 | 1u << 24;
  const std::uint64_t range = start | std::uint64_t{length} << 32;
  std::memcpy(reinterpret_cast<unsigned char*>(t) + offsetof(token, type), &head, sizeof head);
  std::memcpy(reinterpret_cast<unsigned char*>(t) + offsetof(token, start), &range, sizeof range);
  t->tail = t;
  return t;
}

// --- Freeing blocks made by a parse --------------------------------------------
//
// A block's lines and their tokens are made before the block, so they lie
// from its first child up to the block itself. A tree that has not been
// touched for a while frees much faster when that range is asked for ahead.

inline constexpr std::ptrdiff_t kBlockPrefetchBytes = 16 * 1024;

// Asks for the memory of `block` (null: nothing), at most its first `Bytes`
// from its first child, and for the head of the block after it: visiting
// each block of a chain after calling this for the next one keeps the memory
// a block ahead of the walk.
template <std::ptrdiff_t Bytes = kBlockPrefetchBytes>
inline void prefetch_ahead_of(const token* block) noexcept {
  if (block == nullptr) return;
  __builtin_prefetch(block->next);
  const auto* from = reinterpret_cast<const char*>(static_cast<const token*>(block->child));
  if (from == nullptr) return;
  const auto* to = reinterpret_cast<const char*>(block);
  if (to < from || to - from > Bytes) to = from + Bytes;
  for (const char* p = from; p < to; p += 64) __builtin_prefetch(p);
}

// Asks for the memory of the blocks a list of them (`blocks`, `count` items)
// names a little ahead of item `i`, for passes that visit blocks through such
// a list in text order.
inline void prefetch_listed_blocks(void* const* blocks, std::size_t count, std::size_t i) noexcept {
  if (i + 8 < count) __builtin_prefetch(blocks[i + 8]);
  if (i + 2 < count) prefetch_ahead_of(static_cast<const token*>(blocks[i + 2]));
}

// Frees every block of the chain headed by `head`, each with its descendants,
// asking for the head and the first child of each block one block ahead (the
// freeing walk reads ahead by itself; asking for a whole block at once fills
// the core's miss slots and stalls the walk).
void drop_block_chain(token* head) noexcept;

// Gives token slots back. Freeing a tree gives back runs of tokens that
// mostly share a slab, or alternate between two (a block's parent is made
// after its lines, a pair's parent after its contents), so the counts of the
// last two slabs are settled once per run rather than once per token. The
// destructor settles what is pending.
class token_slot_release {
 public:
  token_slot_release() = default;
  token_slot_release(const token_slot_release&) = delete;
  token_slot_release& operator=(const token_slot_release&) = delete;
  ~token_slot_release() { flush(); }

  void add(token* t) noexcept {
    void* s = slab_detail::slab_of(t);
    if constexpr (slab_detail::kReuseFreedSlots) {
      slab_detail::carver& c = slab_detail::tls_carver;
      if (s == c.open) {
        t->next = c.freed;
        c.freed = t;
        ++c.freed_count;
        return;
      }
    }
    add_to_batch(t, s);
  }
  // The same for a token of slab `s` that is not the thread's open slab.
  void add_to_batch(token* t, void* s) noexcept {
    ASAN_POISON_MEMORY_REGION(t, sizeof(token));
    if (s == recent_.slab) [[likely]] {
      ++recent_.pending;
      return;
    }
    if (s != other_.slab) {
      if (other_.pending != 0) settle(other_.slab, other_.pending);
      other_ = {s, 0};
    }
    std::swap(recent_, other_);
    ++recent_.pending;
  }
  void flush() noexcept {
    if (recent_.pending != 0) settle(recent_.slab, recent_.pending);
    if (other_.pending != 0) settle(other_.slab, other_.pending);
    recent_ = {};
    other_ = {};
  }
  // Whether `s` is the slab of the latest tokens added to a batch.
  bool is_recent(const void* s) const noexcept { return s == recent_.slab; }
  void add_to_recent() noexcept { ++recent_.pending; }
  // The recent batch's slab and count, for a walk that keeps them in locals.
  void* recent_slab() const noexcept { return recent_.slab; }
  std::uint32_t recent_pending() const noexcept { return recent_.pending; }
  void set_recent_pending(std::uint32_t pending) noexcept { recent_.pending = pending; }

 private:
  struct batch {
    void* slab = nullptr;
    std::uint32_t pending = 0;
  };
  static void settle(void* slab, std::uint32_t pending) noexcept;

  batch recent_;
  batch other_;
};

// The same for a walk that takes no token slot while it runs, such as the
// freeing of a tree or of a chain of them: the thread's open slab and its
// list of freed slots are read once and handed back when the walk ends, and a
// token of the slab of the ones before it costs a comparison and a count.
// Trees freed in a row through one walk settle a slab's count once the walk
// has left the slab, not at the end of every tree.
class token_walk_release {
 public:
  token_walk_release() noexcept
      : carver_(slab_detail::tls_carver), open_(carver_.open), freed_(carver_.freed) {}
  token_walk_release(const token_walk_release&) = delete;
  token_walk_release& operator=(const token_walk_release&) = delete;
  ~token_walk_release() {
    if constexpr (slab_detail::kReuseFreedSlots) {
      carver_.freed = freed_;
      carver_.freed_count += freed_count_;
    }
  }

  // The recent batch's slab and count, kept in locals by a freeing walk
  // between calls of add_counted().
  struct counted {
    void* slab;
    std::uint32_t pending;
  };
  counted counted_start() const noexcept {
    return {batches_.recent_slab(), batches_.recent_pending()};
  }
  void add_counted(token* t, counted& c) noexcept {
    if (slab_detail::slab_of(t) == c.slab) [[likely]] {
      ASAN_POISON_MEMORY_REGION(t, sizeof(token));
      ++c.pending;
      return;
    }
    batches_.set_recent_pending(c.pending);
    add(t);
    c = counted_start();
  }
  void counted_end(const counted& c) noexcept { batches_.set_recent_pending(c.pending); }

  void add(token* t) noexcept {
    void* s = slab_detail::slab_of(t);
    // The recent batch never holds the open slab, which stays the same here.
    if (batches_.is_recent(s)) [[likely]] {
      ASAN_POISON_MEMORY_REGION(t, sizeof(token));
      batches_.add_to_recent();
      return;
    }
    if constexpr (slab_detail::kReuseFreedSlots) {
      if (s == open_) {
        t->next = freed_;
        freed_ = t;
        ++freed_count_;
        return;
      }
    }
    batches_.add_to_batch(t, s);
  }

 private:
  slab_detail::carver& carver_;
  void* const open_;
  token* freed_;
  std::uint32_t freed_count_ = 0;
  token_slot_release batches_;
};

// Frees `t` and its descendants, as token_drop_tree() does, through
// `release`.
void drop_tree_with(token* t, token_walk_release& release) noexcept;

// A scope whose tokens, made on the thread that opened it, are given back all
// at once when it closes, whether freed or not: a tree that lives exactly as
// long as the scope need not be walked to be freed. Its slabs serve no other
// scope while it is open, and then go to the shared cache. Tokens may still be
// freed one by one inside it; none may be used once it has closed. Scopes
// nest; the inner one's tokens go with it.
class token_arena {
 public:
  token_arena() noexcept;
  token_arena(const token_arena&) = delete;
  token_arena& operator=(const token_arena&) = delete;
  ~token_arena();

 private:
  friend struct slab_detail::arena_access;
  slab_detail::slab* slabs_ = nullptr;  // linked through their heads
  token_arena* outer_;
};

// Slabs taken from the system and not returned yet, on all threads
// (including emptied slabs kept for reuse). For tests and diagnostics.
std::size_t token_slabs_held() noexcept;

// Empty slabs kept for reuse, all threads together.
std::size_t token_slabs_cached() noexcept;

// Bytes of the token region (token_slab.cpp) ever made usable: slabs given
// back to the system keep their addresses for later ones.
std::size_t token_region_used() noexcept;

}  // namespace markup

#endif  // MARKUP_TOKEN_SLAB_INTERNAL_H_
