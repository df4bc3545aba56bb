// memory_budget.h: how much more memory this process can take, and the
// largest input whose measured cost per byte fits in it, so that work that
// grows with its input (opening a file, rendering a preview) is refused
// before it starts instead of ending the process when an allocation fails.
//
// The room is the least of three figures, each left out when unknown: the
// memory the machine has available (MemAvailable of /proc/meminfo), the room
// under the process's memory cgroup limit (memory.max less memory.current),
// and the address space left under RLIMIT_AS (the limit less VmSize).
//
// Thread safety: every function may be called from any thread.
#ifndef PLATFORM_MEMORY_BUDGET_H_
#define PLATFORM_MEMORY_BUDGET_H_

#include <cstdint>
#include <optional>

namespace platform {

inline constexpr std::int64_t kUnlimitedMemory = INT64_MAX;

// The figures the room is taken from; nullopt where a figure is unknown or
// there is no limit.
struct MemoryFigures {
  std::optional<std::int64_t> machineAvailable;  // MemAvailable
  std::optional<std::int64_t> cgroupLimit;       // memory.max
  std::optional<std::int64_t> cgroupUsed;        // memory.current
  std::optional<std::int64_t> addressLimit;      // RLIMIT_AS
  std::optional<std::int64_t> addressUsed;       // VmSize
};

// The figures of this process now.
MemoryFigures currentMemoryFigures();

// The bytes the figures leave for this process (kUnlimitedMemory when none
// is known); never negative.
std::int64_t memoryRoom(const MemoryFigures& figures);

// memoryRoom(currentMemoryFigures()).
std::int64_t availableMemory();

// The largest input, in bytes, that work costing `bytesPerByte` bytes of
// memory for each byte of input may take when `room` bytes are free: three
// quarters of the room, the rest kept for everything else the process does
// meanwhile. kUnlimitedMemory when the room is.
std::int64_t largestInputFor(std::int64_t room, double bytesPerByte);

// The value of a "Key:   N kB" line of /proc/meminfo or /proc/self/status, in
// bytes; nullopt when the key is absent.
std::optional<std::int64_t> procKilobytes(const char* text, const char* key);

}  // namespace platform

#endif  // PLATFORM_MEMORY_BUDGET_H_
