/*
 * Finds a process's cgroup folder from the text of its cgroup list, then offers a walk up the
 * hierarchy and small readers for the files found there. The lookup result feeds the walk, whose
 * visitor can read a limit at each level. Problems with reading come back as empty text or no
 * value.
 */
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/cgroup_p.h"

namespace platform::cgroup {
namespace {

bool listsController(std::string_view controllers, std::string_view controller) {
  while (!controllers.empty()) {
    const std::size_t comma = controllers.find(',');
    // Compares whole names: in "cpu,cpuacct", "cpu" matches, while "cpuset" alone does not match
    // "cpu".
    if (controllers.substr(0, comma) == controller) return true;
    if (comma == std::string_view::npos) break;
    controllers.remove_prefix(comma + 1);
  }
  return false;
}

bool climbsOut(const std::string& path) {
  // Looks for ".." only as a whole path component, so a name such as "..a" is accepted.
  return path.find("/../") != std::string::npos ||
         (path.size() >= 3 && path.compare(path.size() - 3, 3, "/..") == 0);
}

std::optional<Place> listedPlace(std::string_view procCgroup, const std::string& mountRoot,
                                 std::string_view controller) {
  std::optional<Place> found;
  while (!procCgroup.empty()) {
    const std::size_t newline = procCgroup.find('\n');
    const std::string_view line = procCgroup.substr(0, newline);
    procCgroup.remove_prefix(newline == std::string_view::npos ? procCgroup.size() : newline + 1);
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    // Everything after the second colon belongs to the path, further colons included. Trailing
    // slashes go, so "/" becomes empty and the folder equals the root.
    std::string path(line.substr(second + 1));
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (listsController(controllers, controller)) {
      const std::string root = mountRoot + "/" + std::string(controllers);
      return Place{root, root + path, true};
    }
    // Only remembered, while a v1 match returns at once; v1 therefore wins whatever the order of
    // the lines.
    if (line.substr(0, first) == "0" && controllers.empty())
      found = Place{mountRoot, mountRoot + path, false};
  }
  return found;
}

}  // namespace

std::optional<Place> find(std::string_view procCgroup, const std::string& mountRoot,
                          std::string_view controller) {
  std::optional<Place> place = listedPlace(procCgroup, mountRoot, controller);
  std::error_code error;
  if (place && (climbsOut(place->folder) || !std::filesystem::is_directory(place->folder, error)))
    place->folder = place->root;
  return place;
}

void climb(const Place& place, const std::function<void(const std::string& folder)>& visit) {
  // The folder must be the root or lie below it. From root "/cg" and folder "/cg/a/b" it visits
  // "/cg/a/b", "/cg/a" and "/cg", then stops on the length test before erasing more.
  for (std::string folder = place.folder;; folder.erase(folder.rfind('/'))) {
    visit(folder);
    if (folder.size() <= place.root.size()) break;
  }
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<std::int64_t> number(const std::string& file) {
  const std::string text = fileText(file);
  std::int64_t value = 0;
  // Parsing stops at the first character that is no digit, so "4096" with its newline gives 4096.
  // "max", empty text and values too large for 64 bits report an error.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

}  // namespace platform::cgroup
