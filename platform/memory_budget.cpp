/*
 * Measures how many bytes the process can still take and how large an input fits in them.
 * currentMemoryFigures gathers the figures from /proc, the cgroup files and the resource limit;
 * leastOf then picks the tightest without reading anything itself. memoryRoom and leastBound both
 * go through leastOf, so for the same figures the room and its reason agree. Nothing is cached, so
 * availableMemory reads the figures again on each call.
 */
#include "platform/memory_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/cgroup_p.h"

namespace platform {
namespace {

using cgroup::fileText;

// v1 reports "no limit" as the largest page-aligned long; anything from
// here up is no limit on any page size.
constexpr std::int64_t kNoCgroupLimit = std::int64_t{1} << 62;

// The value of a "key N" line of memory.stat.
std::optional<std::int64_t> statNumber(const std::string& text, std::string_view key) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The key must start the line and end at a space, so active_file does not match an
    // inactive_file line.
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 ||
        line[key.size()] != ' ')
      continue;
    std::int64_t value = 0;
    const char* first = line.data() + key.size() + 1;
    const auto [end, ec] = std::from_chars(first, line.data() + line.size(), value);
    if (ec != std::errc() || end == first) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

// The keys of memory.stat that tell the reclaimable file cache: the file
// pages on the kernel's lists, inactive and active (shared memory, though
// counted as file memory, is not on them), less those dirty or under
// writeback, which must be written before they can go.
struct CacheKeys {
  const char* inactive;
  const char* active;
  const char* dirty;
  const char* writeback;
};
constexpr CacheKeys kCacheKeysV1{"total_inactive_file", "total_active_file", "total_dirty",
                                 "total_writeback"};
constexpr CacheKeys kCacheKeysV2{"inactive_file", "active_file", "file_dirty", "file_writeback"};

// The reclaimable file cache a memory.stat text tells; 0 when it tells none.
std::int64_t reclaimableCache(const std::string& stat, const CacheKeys& keys) {
  // A key that is missing or unreadable counts as 0.
  auto number = [&](const char* key) { return statNumber(stat, key).value_or(0); };
  // For example, 300 inactive + 200 active - 50 dirty - 10 under writeback = 440. The floor
  // matters because the caller subtracts this from the use, and a negative cache would raise it.
  return std::max<std::int64_t>(
      number(keys.inactive) + number(keys.active) - number(keys.dirty) - number(keys.writeback), 0);
}

struct Least {
  std::int64_t room = kUnlimitedMemory;
  MemoryBound bound = MemoryBound::none;
};

Least leastOf(const MemoryFigures& figures) {
  Least least;
  auto within = [&](MemoryBound bound, std::optional<std::int64_t> limit,
                    std::optional<std::int64_t> used) {
    if (!limit) return;
    // An unknown use counts as 0, leaving the whole limit as room; a use above the limit leaves 0,
    // not a negative room.
    const std::int64_t room = std::max<std::int64_t>(*limit - used.value_or(0), 0);
    // The first known figure is taken whatever its size; after that only a strictly smaller room
    // replaces it, which makes the order of the calls below decide ties.
    if (least.bound == MemoryBound::none || room < least.room) least = {room, bound};
  };
  // This figure is already what remains, so there is no use to subtract.
  within(MemoryBound::machineFree, figures.machineAvailable, std::nullopt);
  within(MemoryBound::cgroupLimit, figures.cgroupLimit, figures.cgroupUsed);
  within(MemoryBound::addressSpace, figures.addressLimit, figures.addressUsed);
  return least;
}

}  // namespace

CgroupMemory cgroupMemory(std::string_view procCgroup, const std::string& mountRoot) {
  CgroupMemory least;
  const std::optional<cgroup::Place> place = cgroup::find(procCgroup, mountRoot, "memory");
  if (!place) return least;
  const std::string limitFile = place->v1 ? "/memory.limit_in_bytes" : "/memory.max";
  const std::string usedFile = place->v1 ? "/memory.usage_in_bytes" : "/memory.current";
  const CacheKeys& keys = place->v1 ? kCacheKeysV1 : kCacheKeysV2;
  cgroup::climb(*place, [&](const std::string& folder) {
    const std::optional<std::int64_t> limit = cgroup::number(folder + limitFile);
    // A group without a limit is skipped before its use and memory.stat are read.
    if (!limit || *limit >= kNoCgroupLimit) return;
    const std::int64_t cache = reclaimableCache(fileText(folder + "/memory.stat"), keys);
    const std::int64_t used =
        std::max<std::int64_t>(cgroup::number(folder + usedFile).value_or(0) - cache, 0);
    // Compares the room left, not the limits: a group with 1 GB used of 4 GB leaves 3 GB, but one
    // with 9 GB used of 10 GB leaves 1 GB and wins. The use is set whenever the limit is, so it
    // can be dereferenced here.
    if (!least.limit || *limit - used < *least.limit - *least.used) {
      least.limit = limit;
      least.used = used;
    }
  });
  return least;
}

std::optional<std::int64_t> procKilobytes(const char* text, const char* key) {
  const std::size_t keyLength = std::strlen(key);
  for (const char* line = text; line != nullptr && *line != '\0';) {
    // The colon is looked at only after the whole key has matched, so the read stays inside the
    // text; it also rejects longer names that begin with the key.
    if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
      const char* p = line + keyLength + 1;
      while (*p == ' ' || *p == '\t') ++p;
      std::int64_t kilobytes = 0;
      const auto [end, ec] = std::from_chars(p, p + std::strcspn(p, " \n"), kilobytes);
      // The bound keeps the multiplication by 1024 from overflowing. A value of 2048 kB gives
      // 2097152 bytes.
      if (ec != std::errc() || end == p || kilobytes > INT64_MAX / 1024) return std::nullopt;
      return kilobytes * 1024;
    }
    // A last line without a newline makes this null, which ends the loop.
    line = std::strchr(line, '\n');
    if (line) ++line;
  }
  return std::nullopt;
}

MemoryFigures currentMemoryFigures() {
  MemoryFigures figures;
  figures.machineAvailable = procKilobytes(fileText("/proc/meminfo").c_str(), "MemAvailable");
  const CgroupMemory cgroup = cgroupMemory(fileText("/proc/self/cgroup"), "/sys/fs/cgroup");
  figures.cgroupLimit = cgroup.limit;
  figures.cgroupUsed = cgroup.used;
  struct rlimit limit {};
  // rlim_t is unsigned, so a limit too large for int64_t is treated as none. VmSize is read only
  // when there is a limit to compare it with.
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < static_cast<rlim_t>(INT64_MAX)) {
    figures.addressLimit = static_cast<std::int64_t>(limit.rlim_cur);
    figures.addressUsed = procKilobytes(fileText("/proc/self/status").c_str(), "VmSize");
  }
  return figures;
}

std::int64_t memoryRoom(const MemoryFigures& figures) { return leastOf(figures).room; }

MemoryBound leastBound(const MemoryFigures& figures) { return leastOf(figures).bound; }

std::int64_t availableMemory() { return memoryRoom(currentMemoryFigures()); }

std::int64_t largestInputFor(std::int64_t room, double bytesPerByte) {
  // Without this test an unlimited room would be cut to three quarters like a real one.
  if (room >= kUnlimitedMemory) return kUnlimitedMemory;
  // A room of 1,000,000 bytes at 3 bytes per byte gives 750,000 / 3 = 250,000. A cost below 1
  // counts as 1, which also rules out dividing by zero.
  const double largest = std::floor(static_cast<double>(std::max<std::int64_t>(room, 0)) * 0.75 /
                                    std::max(bytesPerByte, 1.0));
  return static_cast<std::int64_t>(largest);
}

}  // namespace platform
