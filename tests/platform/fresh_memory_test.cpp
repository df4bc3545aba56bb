// Where malloc puts large blocks once the program has set it up: in mappings
// of their own, given back when freed, never in the heap, where the space
// they leave stays with the process.
#include "platform/fresh_memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// Allocates, writes, checks that the block has its own mapping, and frees.
void useBlock(std::size_t size) {
  const std::size_t mappedBefore = mallinfo2().hblkhd;
  void* block = std::malloc(size);
  ASSERT_NE(block, nullptr);
  std::memset(block, 1, size);
  asm volatile("" : : "r"(block) : "memory");  // the block stays in the program
  EXPECT_GE(mallinfo2().hblkhd, mappedBefore + size) << size << " bytes";
  std::free(block);
}

// Unset, malloc maps the first large block but takes every later one up to
// the largest freed from the heap (the window's backing-store copies, made at
// every repaint, grew the heap by hundreds of MB).
TEST(KeepLargeBlocksMapped, FreedLargeBlocksLeaveTheHeapAsItWas) {
  keepLargeBlocksMapped();
  const std::size_t heapBefore = mallinfo2().arena;
  for (int round = 0; round < 3; ++round)
    for (const std::size_t size : {kMappedBlock, std::size_t{5700000}, std::size_t{24} << 20})
      useBlock(size);
  EXPECT_LT(mallinfo2().arena, heapBefore + kMappedBlock);
}

}  // namespace
}  // namespace platform
