// cgroup_p.h: where this process's cgroup of a controller keeps its files,
// for the readers of the memory and the process room.
#ifndef PLATFORM_CGROUP_P_H_
#define PLATFORM_CGROUP_P_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::cgroup {

struct Place {
  std::string root;    // the hierarchy's mount
  std::string folder;  // the process's own cgroup under it
  bool v1 = false;
};

// The cgroup of `controller` among those `procCgroup` (the text of
// /proc/self/cgroup) lists, under `mountRoot` (normally /sys/fs/cgroup). The
// v1 hierarchy holding the controller ("N:memory:/path" or with other
// controllers, mounted at mountRoot/<controllers>) wins over the v2 one
// ("0::/path", mounted at mountRoot). A path missing under the mount (the
// mount shows a container's own cgroup) or climbing out of it ("..") is read
// as the root. nullopt when neither is listed.
std::optional<Place> find(std::string_view procCgroup, const std::string& mountRoot,
                          std::string_view controller);

// Calls `visit` with the place's folder and each one above it, up to and
// including the root.
void climb(const Place& place, const std::function<void(const std::string& folder)>& visit);

// The whole text of a small file; empty when it cannot be read.
std::string fileText(const std::string& path);

// A file holding one number; "max" or anything else is nullopt.
std::optional<std::int64_t> number(const std::string& file);

}  // namespace platform::cgroup

#endif  // PLATFORM_CGROUP_P_H_
