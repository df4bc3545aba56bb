// token_slab.cpp: slabs of token slots, carved per thread, counted atomically.
#include "markup/token_slab.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>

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
  slab* next_cached;  // while empty and kept: the next slab of the cache
};

namespace {

// Slots start 16 bytes in, which keeps them at the alignment malloc gives.
constexpr std::size_t kHeaderBytes = 16;
static_assert(sizeof(slab) <= kHeaderBytes);
static_assert((kTokenSlabBytes & (kTokenSlabBytes - 1)) == 0, "slabs are found by masking");
constexpr std::size_t kSlotsPerSlab = (kTokenSlabBytes - kHeaderBytes) / sizeof(token);
constexpr std::size_t kSlotBytes = kSlotsPerSlab * sizeof(token);

// Empty slabs kept for reuse, all threads together (256 MB, about the tree
// of a 10 MB text). Giving memory back to the system and taking it again
// costs system calls, TLB flushes, the splitting of huge pages and a fault
// per page, several times the work of filling a slab; keeping enough for
// the trees of large documents makes building and dropping them again cheap.
// Beyond this, emptied slabs go back to the system in batches, one unmapping
// per contiguous stretch.
constexpr std::size_t kMaxCachedSlabs = 4096;
constexpr std::size_t kReleaseBatch = 32;

std::atomic<std::size_t> slabs_held{0};
std::atomic<std::size_t> slabs_cached{0};

char* first_slot(slab* s) { return reinterpret_cast<char*>(s) + kHeaderBytes; }

// --- Memory from the system -----------------------------------------------------
//
// Slabs are mapped a run at a time, straight from the system: malloc's
// aligned allocation splits and merges free blocks around every slab and
// slows down as they pile up. Under the sanitizers each slab comes from
// malloc, whose replacement tracks it (a leaked tree is then reported as a
// leaked slab).

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MARKUP_SLABS_FROM_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MARKUP_SLABS_FROM_MALLOC 1
#endif
#endif

#if defined(MARKUP_SLABS_FROM_MALLOC)

constexpr std::size_t kSlabsPerRun = 1;

char* map_run() {
  return static_cast<char*>(std::aligned_alloc(kTokenSlabBytes, kTokenSlabBytes));
}

void unmap_slabs(slab** slabs, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) std::free(slabs[i]);
}

#else

// 2 MB, aligned to its size, so that the system may back a run with one
// huge page.
constexpr std::size_t kSlabsPerRun = 32;
constexpr std::size_t kRunBytes = kSlabsPerRun * kTokenSlabBytes;

char* map_run() {
  // Twice the size, then the unaligned ends are unmapped (never touched,
  // they cost no flush).
  constexpr std::size_t span = 2 * kRunBytes;
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto at = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (at + kRunBytes - 1) & ~(kRunBytes - 1);
  if (aligned > at) munmap(mapped, aligned - at);
  const std::uintptr_t tail = aligned + kRunBytes;
  if (tail < at + span) munmap(reinterpret_cast<void*>(tail), at + span - tail);
  auto* run = reinterpret_cast<char*>(aligned);
  madvise(run, kRunBytes, MADV_HUGEPAGE);  // a hint; refused where huge pages are off
  return run;
}

// Unmaps the slabs, one call per stretch of adjacent ones.
void unmap_slabs(slab** slabs, std::size_t count) {
  std::sort(slabs, slabs + count, std::less<>{});
  for (std::size_t i = 0; i < count;) {
    std::size_t j = i + 1;
    while (j < count &&
           reinterpret_cast<char*>(slabs[j]) == reinterpret_cast<char*>(slabs[j - 1]) + kTokenSlabBytes) {
      ++j;
    }
    munmap(slabs[i], (j - i) * kTokenSlabBytes);
    i = j;
  }
}

#endif

void give_back_to_system(slab** slabs, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    ASAN_UNPOISON_MEMORY_REGION(first_slot(slabs[i]), kSlotBytes);
    std::destroy_at(slabs[i]);
  }
  unmap_slabs(slabs, count);
  slabs_held.fetch_sub(count, std::memory_order_relaxed);
}

// --- Per-thread carving -----------------------------------------------------------

void settle(slab* s, std::uint32_t freed);

void put_cached(carver& c, slab* s) {
  s->next_cached = c.cache;
  c.cache = s;
  ++c.cached;
  slabs_cached.fetch_add(1, std::memory_order_relaxed);
}

slab* take_cached(carver& c) {
  slab* s = c.cache;
  if (s == nullptr) return nullptr;
  c.cache = s->next_cached;
  --c.cached;
  slabs_cached.fetch_sub(1, std::memory_order_relaxed);
  return s;
}

// Gives up to a batch of the thread's cached slabs back to the system.
void release_cached(carver& c) {
  std::array<slab*, kReleaseBatch> batch;
  std::size_t count = 0;
  while (count < batch.size()) {
    slab* s = take_cached(c);
    if (s == nullptr) break;
    batch[count++] = s;
  }
  give_back_to_system(batch.data(), count);
}

// Gives back the slab being carved, with its uncarved slots.
void close_open(carver& c) {
  slab* s = c.open;
  if (s == nullptr) return;
  const auto uncarved = static_cast<std::uint32_t>((c.end - c.next) / sizeof(token));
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
    while (c.cached > 0) release_cached(c);
  }
};

// Makes sure the calling thread's carver is emptied when the thread exits.
void register_teardown(carver& c) {
  if (c.registered) return;
  c.registered = true;
  static thread_local teardown at_exit;
  static_cast<void>(&at_exit);
}

void slab_emptied(slab* s) {
  carver& c = tls_carver;
  if (c.torn_down) {
    give_back_to_system(&s, 1);
    return;
  }
  register_teardown(c);
  put_cached(c, s);
  if (slabs_cached.load(std::memory_order_relaxed) > kMaxCachedSlabs &&
      c.cached >= kReleaseBatch) {
    release_cached(c);
  }
}

void settle(slab* s, std::uint32_t freed) {
  // acq_rel: the thread that empties the slab sees every write made to its
  // tokens by the threads that freed them before.
  if (s->live.fetch_sub(freed, std::memory_order_acq_rel) == freed) slab_emptied(s);
}

// A slab for the thread: a cached one, else the first of a new run whose
// others go to the cache.
slab* fresh_slab(carver& c) {
  if (slab* s = take_cached(c)) return s;
  char* run = map_run();
  if (run == nullptr) return nullptr;
  slabs_held.fetch_add(kSlabsPerRun, std::memory_order_relaxed);
  for (std::size_t i = kSlabsPerRun; i-- > 1;) {
    put_cached(c, std::construct_at(reinterpret_cast<slab*>(run + i * kTokenSlabBytes)));
  }
  return std::construct_at(reinterpret_cast<slab*>(run));
}

bool open_slab(carver& c) {
  close_open(c);
  if (!c.torn_down) register_teardown(c);
  slab* s = fresh_slab(c);
  if (s == nullptr) return false;
  s->live.store(static_cast<std::uint32_t>(kSlotsPerSlab + 1), std::memory_order_relaxed);
  ASAN_POISON_MEMORY_REGION(first_slot(s), kSlotBytes);
  c.open = s;
  c.next = first_slot(s);
  c.end = c.next + kSlotBytes;
  return true;
}

}  // namespace

token* take_slow(carver& c) noexcept {
  if (!open_slab(c)) return nullptr;
  token* t = token_slot_take();
  // An exiting thread keeps no slab open: this one is given back with the
  // token that was carved from it.
  if (c.torn_down) {
    close_open(c);
    while (c.cached > 0) release_cached(c);
  }
  return t;
}

}  // namespace slab_detail

void token_slot_release::settle(batch& b) noexcept {
  if (b.pending != 0) slab_detail::settle(static_cast<slab_detail::slab*>(b.slab), b.pending);
  b = {};
}

std::size_t token_slabs_held() noexcept {
  return slab_detail::slabs_held.load(std::memory_order_relaxed);
}

std::size_t token_slabs_cached() noexcept { return slab_detail::tls_carver.cached; }

}  // namespace markup
