// fresh_memory.h: hints for large buffers the program is about to fill.
// Thread-safe (plain system calls).
#ifndef PLATFORM_FRESH_MEMORY_H_
#define PLATFORM_FRESH_MEMORY_H_

#include <cstddef>

namespace platform {

// For fresh memory about to be written whole: asks for huge pages over the
// whole 2 MB pages inside it (4 MB and up), and makes its pages present in
// one call instead of a fault for every 4 KB (64 KB and up). Only a hint:
// memory already written keeps its contents.
void prepareForWriting(void* memory, std::size_t bytes) noexcept;

}  // namespace platform

#endif  // PLATFORM_FRESH_MEMORY_H_
