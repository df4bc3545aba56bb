// token_slab.cpp: slabs of token slots, carved per thread, counted atomically.
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

#include "markup/markup.h"
#include "markup/token_slab_internal.h"

namespace markup {
namespace slab_detail {

thread_local constinit carver tls_carver{};

// The head of every slab. `live` counts the tokens not freed yet, plus the
// slots not carved yet and one while a thread carves from the slab: counting
// the uncarved slots up front spares the carving thread an atomic operation
// per token, and the extra one keeps a slab from being given back while it is
// still being carved. Whoever brings the count to zero gives the slab back.
struct slab {
  std::atomic<std::uint32_t> live;
  slab* next_cached;  // while empty and kept: the next slab of the cache; while
                      // an arena's: the arena's next slab
};

struct arena_access {
  static void keep(token_arena& a, slab* s) {
    s->next_cached = a.slabs_;
    a.slabs_ = s;
  }
};

namespace {

// Slots start right after the head, aligned as tokens are.
constexpr std::size_t kHeaderBytes = alignof(token);
static_assert(sizeof(slab) <= kHeaderBytes);
static_assert((kTokenSlabBytes & (kTokenSlabBytes - 1)) == 0, "slabs are found by masking");
constexpr std::size_t kSlotsPerSlab = (kTokenSlabBytes - kHeaderBytes) / sizeof(token);
constexpr std::size_t kSlotBytes = kSlotsPerSlab * sizeof(token);

// Empty slabs kept for reuse, all threads together: as many as were in use
// at the peak of the current or the previous cycle of use, and at least
// kMinCachedSlabs (64 MB). Giving memory back to the system and taking it
// again costs system calls, TLB flushes, the splitting of huge pages and a
// fault per page, several times the work of filling a slab; keeping as much
// as the largest recent tree makes building and dropping trees of any size
// cheap, and a process that moves on to small documents gives the rest back
// within two cycles. A cycle ends when the slabs in use fall to a quarter of
// its peak (a tree much larger than what is left was freed); the next begins
// with the next slab taken. Beyond the
// limit, emptied slabs go back to the system in batches, one unmapping per
// contiguous stretch.
constexpr std::size_t kReleaseBatch = 32;

std::atomic<std::size_t> slabs_held{0};

// The emptied slabs, linked through their heads. Taken and given once per
// slab (hundreds of tokens), so one lock costs nothing worth a cache per
// thread, and no slab is stranded on a thread that never makes tokens.
struct slab_cache {
  std::mutex lock;
  slab* head = nullptr;
  std::size_t count = 0;
  std::size_t in_use = 0;         // slabs being carved or holding tokens
  std::size_t cycle_peak = 0;     // the most in use in the current cycle
  std::size_t previous_peak = 0;  // the same for the cycle before
  std::size_t limit() const { return std::max({kMinCachedSlabs, cycle_peak, previous_peak}); }
};
constinit slab_cache cache;

char* first_slot(slab* s) { return reinterpret_cast<char*>(s) + kHeaderBytes; }

// --- Memory from the system -----------------------------------------------------
//
// Every slab lies in one stretch of address space reserved up front, so that
// a token link (token.h) can name any token in 32 bits. Slabs are made usable
// a run at a time, straight from the system: malloc's aligned allocation
// splits and merges free blocks around every slab and slows down as they pile
// up. Slabs given back keep their addresses, bare, for the next runs.

// 2 MB, aligned to its size, and asked for in huge pages: the first touch
// of a run costs one fault instead of 512. Under a virtual machine each small
// page's first touch may cost the host's fault as well. Measured on a whole
// process converting 10 MB: 11,500 faults instead of 49,200, and a third less
// processor time.
constexpr std::size_t kSlabsPerRun = 32;
constexpr std::size_t kRunBytes = kSlabsPerRun * kTokenSlabBytes;

// Where the region is sought: below kTokenAddressLimit, first from 4 GB up,
// as much of it as the system grants (under an address-space limit, at most
// a share of the room left: token_region_most), then low down, where
// AddressSanitizer leaves application memory (below 2 GB). A tree of a 10 MB
// text takes about 150 MB.
struct region_place {
  std::uintptr_t at;
  std::size_t most;
};
constexpr std::uintptr_t kGiB = std::uintptr_t{1} << 30;
constexpr region_place kRegionPlaces[] = {{4 * kGiB, kTokenAddressLimit - 4 * kGiB},
                                          {kGiB / 4, kGiB}};
// Without a limit, the least region sought before giving up; under one, the
// share is sought however small (down to one run), so that a process whose
// first token comes late, with little room left, still parses the texts the
// room admits.
constexpr std::size_t kMinRegionBytes = std::size_t{256} << 20;

// The reserved stretch: runs are taken from `used` on; slabs given back are
// listed in `bare` (as slab numbers).
struct region {
  char* base = nullptr;
  std::size_t bytes = 0;
  std::size_t used = 0;
  std::uint32_t* bare = nullptr;
  std::size_t bare_count = 0;
};
constinit region space;  // guarded by the cache lock once reserved

// Under RLIMIT_AS, the share of the room left that the region may take: a
// third. Measured on the whole program pasting 5 MB with the preview shown,
// the tokens took 80 MiB of the 160 MiB it grew by, but the rest of the room
// also holds each window (90 MiB of address space before any text), the
// threads' stacks and the heap's arenas. A file's text has two trees at once,
// its highlighting and the outline's parse, each 19.3 bytes a byte for dense
// markup (headings, lists, tables and notes throughout), and no file is
// admitted whose trees the token space left cannot hold
// (largest_text_for_token_space). Under a 2 GiB limit a third is a region of
// about 410 MiB, the trees of a 9.5 MB file; a quarter (296 MiB) held those of
// 7 MB only, while the rest of the room admitted 10 MB.
constexpr std::uint64_t kLimitedShareNumerator = 1;
constexpr std::uint64_t kLimitedShareDenominator = 3;

// The most the region may take now.
std::size_t region_most_now() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return token_region_most(limit.rlim_cur, address_space_used());
}

bool reserve_region() {
  const std::size_t cap = region_most_now();
  const std::size_t least = cap == SIZE_MAX ? kMinRegionBytes : kRunBytes;
  for (const region_place& place : kRegionPlaces) {
    for (std::size_t bytes = std::min(place.most, cap); bytes >= least; bytes /= 2) {
      void* wanted = reinterpret_cast<void*>(place.at);
      void* mapped = mmap(wanted, bytes, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
      if (mapped == MAP_FAILED) continue;
      if (mapped != wanted) {  // a kernel that takes the address as a hint only
        munmap(mapped, bytes);
        continue;
      }
      const std::size_t list_bytes = bytes / kTokenSlabBytes * sizeof(std::uint32_t);
      void* list = mmap(nullptr, list_bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (list == MAP_FAILED) {
        munmap(mapped, bytes);
        return false;
      }
      space.base = static_cast<char*>(mapped);
      space.bytes = bytes;
      space.bare = static_cast<std::uint32_t*>(list);
      return true;
    }
  }
  return false;
}

// Whether the region is there, reserved on the first call. Called under the
// cache lock.
bool region_reserved() {
  static const bool reserved = reserve_region();
  return reserved;
}

// A run of slabs, usable; null when the region is spent or the system
// refuses. Called under the cache lock.
char* map_run() {
  if (!region_reserved() || space.bytes - space.used < kRunBytes) return nullptr;
  char* run = space.base + space.used;
  if (mprotect(run, kRunBytes, PROT_READ | PROT_WRITE) != 0) return nullptr;
  madvise(run, kRunBytes, MADV_HUGEPAGE);
  space.used += kRunBytes;
  return run;
}

// A slab given back before, or null. Called under the cache lock.
slab* take_bare() {
  if (space.bare_count == 0) return nullptr;
  const std::uint32_t n = space.bare[--space.bare_count];
  return reinterpret_cast<slab*>(space.base + std::size_t{n} * kTokenSlabBytes);
}

// Gives the slabs' memory back, one call per stretch of adjacent ones; their
// addresses stay reserved and usable.
void unmap_slabs(slab** slabs, std::size_t count) {
  std::sort(slabs, slabs + count, std::less<>{});
  for (std::size_t i = 0; i < count;) {
    std::size_t j = i + 1;
    while (j < count && reinterpret_cast<char*>(slabs[j]) ==
                            reinterpret_cast<char*>(slabs[j - 1]) + kTokenSlabBytes) {
      ++j;
    }
    madvise(slabs[i], (j - i) * kTokenSlabBytes, MADV_DONTNEED);
    i = j;
  }
  std::lock_guard hold(cache.lock);
  for (std::size_t i = 0; i < count; ++i) {
    space.bare[space.bare_count++] = static_cast<std::uint32_t>(
        (reinterpret_cast<char*>(slabs[i]) - space.base) / kTokenSlabBytes);
  }
}

void give_back_to_system(slab** slabs, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    ASAN_UNPOISON_MEMORY_REGION(first_slot(slabs[i]), kSlotBytes);
    std::destroy_at(slabs[i]);
  }
  unmap_slabs(slabs, count);
  slabs_held.fetch_sub(count, std::memory_order_relaxed);
}

// --- The shared cache and per-thread carving ---------------------------------------

void settle(slab* s, std::uint32_t freed);

// Counts one more slab in use (under the cache lock).
void count_taken() {
  ++cache.in_use;
  cache.cycle_peak = std::max(cache.cycle_peak, cache.in_use);
}

slab* take_cached() {
  std::lock_guard hold(cache.lock);
  slab* s = cache.head;
  if (s == nullptr) return nullptr;
  cache.head = s->next_cached;
  --cache.count;
  count_taken();
  return s;
}

// Keeps the emptied slab `s`; beyond the limit, kept slabs go back to the
// system in batches (outside the lock).
void slab_emptied(slab* s) {
  std::array<slab*, kReleaseBatch> batch;
  std::unique_lock hold(cache.lock);
  s->next_cached = cache.head;
  cache.head = s;
  ++cache.count;
  --cache.in_use;
  if (cache.cycle_peak > 0 && cache.in_use <= cache.cycle_peak / 4) {
    // The next cycle begins with the next slab taken.
    cache.previous_peak = cache.cycle_peak;
    cache.cycle_peak = 0;
  }
  while (cache.count > cache.limit()) {
    std::size_t count = 0;
    for (; count < batch.size() && cache.count > cache.limit(); ++count) {
      batch[count] = cache.head;
      cache.head = cache.head->next_cached;
      --cache.count;
    }
    hold.unlock();
    give_back_to_system(batch.data(), count);
    hold.lock();
  }
}

char* slots_end(slab* s) { return first_slot(s) + kSlotBytes; }

// Gives back the slab being carved, with its uncarved slots.
void close_open(carver& c) {
  slab* s = c.open;
  if (s == nullptr) return;
  // Counted to the slab's end: a test limit may have set `end` short of it.
  const auto uncarved =
      static_cast<std::uint32_t>((slots_end(s) - c.next) / sizeof(token)) + c.freed_count;
  c.freed = nullptr;
  c.freed_count = 0;
  c.open = nullptr;
  c.next = nullptr;
  c.end = nullptr;
  settle(s, uncarved + 1);
}

struct teardown {
  ~teardown() {
    carver& c = tls_carver;
    c.torn_down = true;
    close_open(c);
  }
};

// Makes sure the calling thread's open slab is closed when the thread exits.
void register_teardown(carver& c) {
  if (c.registered) return;
  c.registered = true;
  static thread_local teardown at_exit;
  static_cast<void>(&at_exit);
}

void settle(slab* s, std::uint32_t freed) {
  // acq_rel: the thread that empties the slab sees every write made to its
  // tokens by the threads that freed them before.
  if (s->live.fetch_sub(freed, std::memory_order_acq_rel) == freed) slab_emptied(s);
}

// A slab to carve from: a cached one, else a bare one, else the first of a
// new run whose others go to the cache.
slab* fresh_slab() {
  if (slab* s = take_cached()) return s;
  std::lock_guard hold(cache.lock);
  if (slab* s = take_bare()) {
    slabs_held.fetch_add(1, std::memory_order_relaxed);
    count_taken();
    return std::construct_at(s);
  }
  char* run = map_run();
  if (run == nullptr) return nullptr;
  slabs_held.fetch_add(kSlabsPerRun, std::memory_order_relaxed);
  slab* first_kept = nullptr;
  for (std::size_t i = kSlabsPerRun; i-- > 1;) {
    slab* kept = std::construct_at(reinterpret_cast<slab*>(run + i * kTokenSlabBytes));
    kept->next_cached = first_kept;
    first_kept = kept;
  }
  reinterpret_cast<slab*>(run + (kSlabsPerRun - 1) * kTokenSlabBytes)->next_cached = cache.head;
  cache.head = first_kept;
  cache.count += kSlabsPerRun - 1;
  count_taken();
  return std::construct_at(reinterpret_cast<slab*>(run));
}

bool open_slab(carver& c) {
  close_open(c);
  if (!c.torn_down) register_teardown(c);
  slab* s = fresh_slab();
  if (s == nullptr) return false;
  // An arena's slab holds one more count, its own, dropped only when the
  // arena gives the slab back: emptied early, it would serve other trees.
  const std::uint32_t holds = c.arena != nullptr ? 2 : 1;
  s->live.store(static_cast<std::uint32_t>(kSlotsPerSlab + holds), std::memory_order_relaxed);
  if (c.arena != nullptr) arena_access::keep(*c.arena, s);
  ASAN_POISON_MEMORY_REGION(first_slot(s), kSlotBytes);
  c.open = s;
  c.next = first_slot(s);
  c.end = c.next + kSlotBytes;
  return true;
}

thread_local std::uint64_t slots_refused = 0;

// The test limit: slots this thread may still carve; SIZE_MAX for none.
thread_local std::size_t slots_allowed = SIZE_MAX;

// Under a test limit: lets the open slab (opening one first when it is spent)
// carve as many slots as are still allowed; false when none are.
bool carve_within_limit(carver& c) {
  if (slots_allowed == 0) return false;
  if ((c.open == nullptr || c.next == slots_end(c.open)) && !open_slab(c)) return false;
  const std::size_t left = static_cast<std::size_t>(slots_end(c.open) - c.next) / sizeof(token);
  const std::size_t n = std::min(left, slots_allowed);
  c.end = c.next + n * sizeof(token);
  slots_allowed -= n;
  return true;
}

}  // namespace

token* take_slow(carver& c) noexcept {
  const bool got = slots_allowed == SIZE_MAX ? open_slab(c) : carve_within_limit(c);
  if (!got) {
    ++slots_refused;
    return nullptr;
  }
  token* t = token_slot_take();
  // An exiting thread keeps no slab open: this one is given back with the
  // token that was carved from it.
  if (c.torn_down) close_open(c);
  return t;
}

}  // namespace slab_detail

token_arena::token_arena() noexcept {
  slab_detail::carver& c = slab_detail::tls_carver;
  // Tokens made from here on come from the arena's slabs only.
  slab_detail::close_open(c);
  outer_ = c.arena;
  c.arena = this;
}

token_arena::~token_arena() {
  slab_detail::carver& c = slab_detail::tls_carver;
  slab_detail::close_open(c);
  c.arena = outer_;
  for (slab_detail::slab* s = slabs_; s != nullptr;) {
    slab_detail::slab* next = s->next_cached;
    ASAN_POISON_MEMORY_REGION(slab_detail::first_slot(s), slab_detail::kSlotBytes);
    slab_detail::slab_emptied(s);
    s = next;
  }
}

void token_slot_release::settle(void* slab, std::uint32_t pending) noexcept {
  slab_detail::settle(static_cast<slab_detail::slab*>(slab), pending);
}

std::uint64_t token_slots_refused() noexcept { return slab_detail::slots_refused; }

void token_slots_limit_for_testing(std::size_t slots) noexcept {
  slab_detail::carver& c = slab_detail::tls_carver;
  slab_detail::slots_allowed = slots;
  if (c.open == nullptr) return;
  // The open slab carves no further than the limit; lifted, to its end.
  const std::size_t left =
      static_cast<std::size_t>(slab_detail::slots_end(c.open) - c.next) / sizeof(token);
  const std::size_t n = std::min(left, slots);
  c.end = c.next + n * sizeof(token);
  if (slots != SIZE_MAX) slab_detail::slots_allowed -= n;
}

std::size_t token_slabs_held() noexcept {
  return slab_detail::slabs_held.load(std::memory_order_relaxed);
}

std::size_t token_slabs_cached() noexcept {
  std::lock_guard hold(slab_detail::cache.lock);
  return slab_detail::cache.count;
}

std::size_t token_region_used() noexcept {
  std::lock_guard hold(slab_detail::cache.lock);
  return slab_detail::space.used;
}

std::size_t token_region_bytes() noexcept {
  std::lock_guard hold(slab_detail::cache.lock);
  return slab_detail::space.bytes;
}

std::uint64_t address_space_used() noexcept {
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return 0;
  char line[256];
  unsigned long long kilobytes = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmSize: %llu kB", &kilobytes) == 1) break;
  }
  std::fclose(status);
  return std::uint64_t{kilobytes} * 1024;
}

std::uint64_t token_space_left() noexcept {
  using namespace slab_detail;
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  std::lock_guard hold(cache.lock);
  if (!region_reserved()) return 0;
  const std::size_t taken =
      (slabs_held.load(std::memory_order_relaxed) - cache.count) * kTokenSlabBytes;
  return space.bytes > taken ? space.bytes - taken : 0;
}

std::uint64_t largest_text_for_token_space() noexcept {
  const std::uint64_t space = token_space_left();
  return space == UINT64_MAX ? UINT64_MAX : space / kTokenBytesPerTextByte;
}

std::size_t token_region_most(std::uint64_t limit, std::uint64_t used) noexcept {
  using namespace slab_detail;
  if (limit == RLIM_INFINITY) return SIZE_MAX;
  const std::uint64_t room = limit > used ? limit - used : 0;
  const std::uint64_t share = room / kLimitedShareDenominator * kLimitedShareNumerator;
  return static_cast<std::size_t>(share / kRunBytes * kRunBytes);
}

}  // namespace markup
