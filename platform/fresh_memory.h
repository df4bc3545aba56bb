// fresh_memory.h: hints for large buffers the program is about to fill, and
// where malloc takes them from. Thread-safe (plain system and malloc calls).
#ifndef PLATFORM_FRESH_MEMORY_H_
#define PLATFORM_FRESH_MEMORY_H_

#include <cstddef>

namespace platform {

// For fresh memory about to be written whole: asks for huge pages over the
// whole 2 MB pages inside it (4 MB and up), and makes its pages present in
// one call instead of a fault for every 4 KB (64 KB and up). Only a hint:
// memory already written keeps its contents.
void prepareForWriting(void* memory, std::size_t bytes) noexcept;

// From here on malloc gives every block of kMappedBlock bytes and up a mapping
// of its own, unmapped when the block is freed. Left alone, malloc raises that
// threshold to the largest mapped block freed so far (up to 32 MiB), and its
// trim threshold to twice that: blocks made and freed at every repaint or edit
// then come from the heap, the small blocks allocated meanwhile split the
// space they leave, and the heap grows without giving anything back (while a
// window composed with its web view copied its whole backing store at every
// repaint, 5.7 MB for 1500 x 950, after 3 minutes of typing 105 MB of the
// heap's 143 MB lay in 39 free blocks of 0.8 to 2.8 MB).
inline constexpr std::size_t kMappedBlock = std::size_t{1} << 20;
void keepLargeBlocksMapped() noexcept;

}  // namespace platform

#endif  // PLATFORM_FRESH_MEMORY_H_
