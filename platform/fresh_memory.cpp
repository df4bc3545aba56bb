#include "platform/fresh_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

// The libraries have their own copy of this (they cannot use this layer).
void prepareForWriting(void* memory, std::size_t bytes) noexcept {
  constexpr std::uintptr_t kPage = 4096;
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  if (memory == nullptr || bytes < 16 * kPage) return;
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  const auto huge = (start + kHugePage - 1) & ~(kHugePage - 1);
  const auto hugeEnd = (start + bytes) & ~(kHugePage - 1);
  if (bytes >= 2 * kHugePage && hugeEnd > huge)
    madvise(reinterpret_cast<void*>(huge), hugeEnd - huge, MADV_HUGEPAGE);
  const auto from = (start + kPage - 1) & ~(kPage - 1);
  const auto to = (start + bytes) & ~(kPage - 1);
  // Kernels before 5.14 refuse this; the pages then fault as they are written.
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

}  // namespace platform
