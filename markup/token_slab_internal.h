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

#include <algorithm>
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
  // Memory a freeing walk reads next (token_read_ahead), asked for two
  // lines per token taken.
  const char* ahead;
  const char* ahead_end;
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
  if (c.ahead < c.ahead_end) {
    __builtin_prefetch(c.ahead);
    __builtin_prefetch(c.ahead + 64);
    c.ahead += 128;
  }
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

// How far ahead in memory a walk that frees a tree asks for tokens. Tokens
// are carved in creation order, which is close to the order of the walk, so
// the tokens a few dozen places ahead lie about this far on.
inline constexpr std::size_t kFreeWalkAhead = 3072;

// --- Reading ahead for a walk that frees alongside a parse -----------------------
//
// A walk that frees an old tree between steps of a parse reads memory at a
// rate no prefetch inside the walk can keep up with: the core has only so
// many misses in flight. What the next step will read is instead asked for
// during the parse, two lines for every token the parse takes, so the reads
// overlap its work (one line, or three, measured slower). Tokens the lexer
// carves itself ask for nothing; the others suffice.

// The lines of the slab of `last` (the last token a walk freed) from `skip`
// bytes on, `bytes` of them (or to the slab's end), are read ahead; lines
// asked for already after `last` are not asked for again.
inline void token_read_ahead(const token* last, std::size_t skip, std::size_t bytes) noexcept {
  slab_detail::carver& c = slab_detail::tls_carver;
  const auto end = reinterpret_cast<std::uintptr_t>(slab_detail::slab_of(last)) + kTokenSlabBytes;
  auto from = std::min(reinterpret_cast<std::uintptr_t>(last) + skip, end);
  const auto ahead = reinterpret_cast<std::uintptr_t>(c.ahead);
  if (ahead > from && ahead < end) from = ahead;
  c.ahead = reinterpret_cast<const char*>(from);
  c.ahead_end = reinterpret_cast<const char*>(std::min(from + bytes, end));
}

// Stops reading ahead.
inline void token_read_ahead_stop() noexcept {
  slab_detail::carver& c = slab_detail::tls_carver;
  c.ahead_end = c.ahead;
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
    if (s == recent_slab_) [[likely]] {
      ++recent_pending_;
      return;
    }
    recent_pending_ = make_recent(s, recent_slab_, recent_pending_) + 1;
  }
  void flush() noexcept {
    if (recent_pending_ != 0) settle(recent_slab_, recent_pending_);
    if (other_pending_ != 0) settle(other_slab_, other_pending_);
    recent_slab_ = nullptr;
    recent_pending_ = 0;
    other_slab_ = nullptr;
    other_pending_ = 0;
  }
  // Whether `s` is the slab of the latest tokens added to a batch.
  bool is_recent(const void* s) const noexcept { return s == recent_slab_; }
  void add_to_recent() noexcept { ++recent_pending_; }
  // The recent batch's slab and count, for a walk that keeps them in locals.
  void* recent_slab() const noexcept { return recent_slab_; }
  std::uint32_t recent_pending() const noexcept { return recent_pending_; }
  void set_recent_pending(std::uint32_t pending) noexcept { recent_pending_ = pending; }
  // Makes `s` the recent batch's slab and returns its pending count. The
  // recent batch, given as `slab` and `pending` (a walk may hold them in
  // locals), becomes the other one, whose slab is settled unless it is `s`.
  // Field by field: a whole-batch copy right after a walk stored its count
  // would wait for that store to reach the cache.
  std::uint32_t make_recent(void* s, void* slab, std::uint32_t pending) noexcept {
    std::uint32_t had = 0;
    if (s == other_slab_) {
      had = other_pending_;
    } else if (other_pending_ != 0) {
      settle(other_slab_, other_pending_);
    }
    other_slab_ = slab;
    other_pending_ = pending;
    recent_slab_ = s;
    return had;
  }

 private:
  static void settle(void* slab, std::uint32_t pending) noexcept;

  void* recent_slab_ = nullptr;
  std::uint32_t recent_pending_ = 0;
  void* other_slab_ = nullptr;
  std::uint32_t other_pending_ = 0;
};

// The same for a walk that takes no token slot while it runs, such as the
// freeing of a tree or of a chain of them: the thread's open slab and its
// list of freed slots are read once and handed back when the walk ends, and a
// token of the slab of the ones before it costs a comparison and a count.
// Trees freed in a row through one walk settle a slab's count once the walk
// has left the slab, not at the end of every tree. Walks that free one tree
// step by step, between which the thread takes tokens, may share the batches
// of a `token_slot_release` (`carried`), so that a slab is still settled once,
// when the walks have left it: settling takes a locked instruction, which
// waits for the memory the walk has asked for ahead.
class token_walk_release {
 public:
  token_walk_release() noexcept : token_walk_release(own_) {}
  explicit token_walk_release(token_slot_release& carried) noexcept
      : carver_(slab_detail::tls_carver),
        open_(carver_.open),
        freed_(carver_.freed),
        batches_(carried) {}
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
    void* s = slab_detail::slab_of(t);
    if (s == c.slab) [[likely]] {
      ASAN_POISON_MEMORY_REGION(t, sizeof(token));
      ++c.pending;
      return;
    }
    if constexpr (slab_detail::kReuseFreedSlots) {
      if (s == open_) {
        give_to_carver(t);
        return;
      }
    }
    ASAN_POISON_MEMORY_REGION(t, sizeof(token));
    c.pending = batches_.make_recent(s, c.slab, c.pending) + 1;
    c.slab = s;
  }
  void counted_end(const counted& c) noexcept { batches_.set_recent_pending(c.pending); }

  void add(token* t) noexcept {
    void* s = slab_detail::slab_of(t);
    // The recent batch never holds the open slab: a slab with counts pending
    // is not empty, so it cannot have been opened since.
    if (batches_.is_recent(s)) [[likely]] {
      ASAN_POISON_MEMORY_REGION(t, sizeof(token));
      batches_.add_to_recent();
      return;
    }
    if constexpr (slab_detail::kReuseFreedSlots) {
      if (s == open_) {
        give_to_carver(t);
        return;
      }
    }
    batches_.add_to_batch(t, s);
  }

 private:
  void give_to_carver(token* t) noexcept {
    t->next = freed_;
    freed_ = t;
    ++freed_count_;
  }

  slab_detail::carver& carver_;
  void* const open_;
  token* freed_;
  std::uint32_t freed_count_ = 0;
  token_slot_release own_;
  token_slot_release& batches_;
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

// How many times this thread has been refused a token slot because no slab
// could be had (the token region is spent, or the system refuses memory). A
// pass that made tokens compares the count before and after: when it has
// grown, some token is missing and the result must not be used.
std::uint64_t token_slots_refused() noexcept;

// Whether the thread was refused a token slot since the watch began.
class token_space_watch {
 public:
  token_space_watch() noexcept : refused_(token_slots_refused()) {}
  bool spent() const noexcept { return token_slots_refused() != refused_; }

 private:
  std::uint64_t refused_;
};

// For tests: from now on this thread gets at most `slots` more token slots
// from slabs (slots it freed into its open slab still come back); then it is
// refused as when the token region is spent. SIZE_MAX lifts the limit.
void token_slots_limit_for_testing(std::size_t slots) noexcept;

// Slabs taken from the system and not returned yet, on all threads
// (including emptied slabs kept for reuse). For tests and diagnostics.
std::size_t token_slabs_held() noexcept;

// Empty slabs kept for reuse, all threads together.
std::size_t token_slabs_cached() noexcept;

// Bytes of the token region (token_slab.cpp) ever made usable: slabs given
// back to the system keep their addresses for later ones.
std::size_t token_region_used() noexcept;

// Bytes of address space reserved for the token region; 0 before the first
// token and when no region could be had.
std::size_t token_region_bytes() noexcept;

// The most address space the token region may reserve when the address space
// is limited (RLIMIT_AS) to `limit` bytes and the process uses `used` of it: a
// share of the room left (see token_slab.cpp), rounded down to whole runs of
// slabs. SIZE_MAX when there is no limit (`limit` is RLIM_INFINITY).
std::size_t token_region_most(std::uint64_t limit, std::uint64_t used) noexcept;

// The bytes new tokens may still take under an address-space limit: the
// token region (reserved now when no token was made yet) less its slabs that
// hold tokens. UINT64_MAX without a limit, where the memory itself bounds
// them; 0 when no region could be had.
std::uint64_t token_space_left() noexcept;

// Bytes of token space a text takes for each of its bytes while it is open
// in a window: its highlighting tree and the outline's parse beside it, each
// 19.3 bytes a byte for markup as dense as the test files repeated
// (headings, lists, tables, notes; plain prose takes under 1), 22 in a
// sanitized build, which reuses no freed token.
inline constexpr std::uint64_t kTokenBytesPerTextByte = 44;

// largest_text_for_token_space() (markup.h) is token_space_left() /
// kTokenBytesPerTextByte.

// The address space this process uses (VmSize of /proc/self/status), in
// bytes; 0 when it cannot be read.
std::uint64_t address_space_used() noexcept;

}  // namespace markup

#endif  // MARKUP_TOKEN_SLAB_INTERNAL_H_
