#include "platform/memory_budget.h"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {
namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A cgroup file holding one number; "max" or anything else is unknown.
std::optional<std::int64_t> cgroupNumber(const std::string& file) {
  const std::string text = fileText(file);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

struct CgroupFiles {
  std::string folder;  // the process's own; the ones above it are looked at too
  std::string root;
  const char* limit;
  const char* used;
};

// The memory cgroup of this process: the v2 hierarchy ("0::" line) or the v1
// memory controller ("N:memory:" line); nullopt when neither is listed.
std::optional<CgroupFiles> memoryCgroup() {
  std::istringstream lines(fileText("/proc/self/cgroup"));
  std::optional<CgroupFiles> found;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (controllers == "memory") {
      return CgroupFiles{"/sys/fs/cgroup/memory" + path, "/sys/fs/cgroup/memory",
                         "memory.limit_in_bytes", "memory.usage_in_bytes"};
    }
    if (line.rfind("0::", 0) == 0)
      found =
          CgroupFiles{"/sys/fs/cgroup" + path, "/sys/fs/cgroup", "memory.max", "memory.current"};
  }
  return found;
}

}  // namespace

std::optional<std::int64_t> procKilobytes(const char* text, const char* key) {
  const std::size_t keyLength = std::strlen(key);
  for (const char* line = text; line != nullptr && *line != '\0';) {
    if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
      const char* p = line + keyLength + 1;
      while (*p == ' ' || *p == '\t') ++p;
      std::int64_t kilobytes = 0;
      const auto [end, ec] = std::from_chars(p, p + std::strcspn(p, " \n"), kilobytes);
      if (ec != std::errc() || end == p || kilobytes > INT64_MAX / 1024) return std::nullopt;
      return kilobytes * 1024;
    }
    line = std::strchr(line, '\n');
    if (line) ++line;
  }
  return std::nullopt;
}

MemoryFigures currentMemoryFigures() {
  MemoryFigures figures;
  figures.machineAvailable = procKilobytes(fileText("/proc/meminfo").c_str(), "MemAvailable");
  // The cgroup, or one above it, that leaves the least room.
  const std::optional<CgroupFiles> cgroup = memoryCgroup();
  for (std::string folder = cgroup ? cgroup->folder : std::string();
       cgroup && folder.size() > cgroup->root.size(); folder.erase(folder.rfind('/'))) {
    const std::optional<std::int64_t> limit = cgroupNumber(folder + "/" + cgroup->limit);
    if (!limit) continue;
    const std::int64_t used = cgroupNumber(folder + "/" + cgroup->used).value_or(0);
    if (!figures.cgroupLimit || *limit - used < *figures.cgroupLimit - *figures.cgroupUsed) {
      figures.cgroupLimit = limit;
      figures.cgroupUsed = used;
    }
  }
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < static_cast<rlim_t>(INT64_MAX)) {
    figures.addressLimit = static_cast<std::int64_t>(limit.rlim_cur);
    figures.addressUsed = procKilobytes(fileText("/proc/self/status").c_str(), "VmSize");
  }
  return figures;
}

std::int64_t memoryRoom(const MemoryFigures& figures) {
  std::int64_t room = kUnlimitedMemory;
  auto within = [&](std::optional<std::int64_t> limit, std::optional<std::int64_t> used) {
    if (limit) room = std::min(room, std::max<std::int64_t>(*limit - used.value_or(0), 0));
  };
  within(figures.machineAvailable, std::nullopt);
  within(figures.cgroupLimit, figures.cgroupUsed);
  within(figures.addressLimit, figures.addressUsed);
  return room;
}

std::int64_t availableMemory() { return memoryRoom(currentMemoryFigures()); }

std::int64_t largestInputFor(std::int64_t room, double bytesPerByte) {
  if (room >= kUnlimitedMemory) return kUnlimitedMemory;
  const double largest = std::floor(static_cast<double>(std::max<std::int64_t>(room, 0)) * 0.75 /
                                    std::max(bytesPerByte, 1.0));
  return static_cast<std::int64_t>(largest);
}

}  // namespace platform
