// memory_budget.h: how much more memory this process can take, and the
// largest input whose measured cost per byte fits in it, so that work that
// grows with its input (opening a file, rendering a preview) is refused
// before it starts instead of ending the process when an allocation fails.
//
// The room is the least of three figures, each left out when unknown: the
// memory the machine has available (MemAvailable of /proc/meminfo), the room
// under the memory cgroup limits (see cgroupMemory), and the address space
// left under RLIMIT_AS (the limit less VmSize).
//
// Thread safety: every function may be called from any thread.
#ifndef PLATFORM_MEMORY_BUDGET_H_
#define PLATFORM_MEMORY_BUDGET_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::int64_t kUnlimitedMemory = INT64_MAX;

// The figures the room is taken from; nullopt where a figure is unknown or
// there is no limit.
struct MemoryFigures {
  std::optional<std::int64_t> machineAvailable;  // MemAvailable
  std::optional<std::int64_t> cgroupLimit;       // memory.max
  std::optional<std::int64_t> cgroupUsed;        // memory.current less reclaimable cache
  std::optional<std::int64_t> addressLimit;      // RLIMIT_AS
  std::optional<std::int64_t> addressUsed;       // VmSize
};

// The figures of this process now.
MemoryFigures currentMemoryFigures();

// The bytes the figures leave for this process (kUnlimitedMemory when none
// is known); never negative.
std::int64_t memoryRoom(const MemoryFigures& figures);

// The figure that leaves the least room, so that a refusal can name it.
enum class MemoryBound {
  none,          // no figure is known
  machineFree,   // the memory the machine has available
  cgroupLimit,   // the memory limit of the process's cgroup or one above it
  addressSpace,  // RLIMIT_AS
};
// On a tie the figure listed first above wins.
MemoryBound leastBound(const MemoryFigures& figures);

// The limit and use of the memory cgroup, among the process's own and every
// one above it up to and including the hierarchy's root, that leaves the
// least room; nullopt limit when none has one.
struct CgroupMemory {
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> used;
};

// Reads the cgroup files under `mountRoot` (normally /sys/fs/cgroup) for the
// cgroups listed in `procCgroup` (the text of /proc/self/cgroup). The v1
// memory controller ("N:memory:/path" or with other controllers, mounted at
// mountRoot/<controllers>) wins over the v2 hierarchy ("0::/path", mounted at
// mountRoot). The limit is memory.limit_in_bytes (v1) or memory.max (v2); a
// v2 "max" and v1's "no limit" (about 2^63) are no limit. The use is
// memory.usage_in_bytes or memory.current less the file cache the kernel
// reclaims when needed: the inactive and active file pages of memory.stat
// (total_inactive_file and total_active_file in v1, inactive_file and
// active_file in v2) less the dirty ones and those under writeback. Shared
// memory (shmem, counted in v2's "file") stays used.
// A path missing under the mount (the mount shows a container's own cgroup)
// or climbing out of it ("..") is read as the root.
CgroupMemory cgroupMemory(std::string_view procCgroup, const std::string& mountRoot);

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
