/*
 * Reads how many tasks this process's user and cgroups may hold and how many they hold now, then
 * reduces that to the smallest remaining room. currentProcessFigures gathers the numbers from
 * /proc, getrlimit and the cgroup files, and processRoom only does arithmetic on them. An unknown
 * limit stays nullopt throughout and drops out of the comparison. keepPoolThreads stands apart: it
 * occupies Qt's global pool once so that its threads exist early.
 */
#include "platform/process_room.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QSemaphore>
#include <QThreadPool>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>

#include "platform/cgroup_p.h"

namespace platform {
namespace {

// The value of a "Key:\tvalue" line of a status file, blanks trimmed.
std::string_view statusField(std::string_view status, std::string_view key) {
  while (!status.empty()) {
    const std::size_t newline = status.find('\n');
    std::string_view line = status.substr(0, newline);
    status.remove_prefix(newline == std::string_view::npos ? status.size() : newline + 1);
    // The size test comes first so that line[key.size()] exists; the colon keeps a key from
    // matching a longer name that starts with it.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':')
      continue;
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
  }
  return {};
}

// The number a field starts with, read in `base`.
std::optional<std::uint64_t> leadingNumber(std::string_view field, int base = 10) {
  std::uint64_t value = 0;
  // from_chars stops at the first character that is no digit, so of the several ids on the Uid
  // line only the first, the real user's, is read.
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, base);
  if (ec != std::errc() || end == field.data()) return std::nullopt;
  return value;
}

constexpr int kCapSysAdmin = 21;
constexpr int kCapSysResource = 24;

// How long the pool's threads may take to start before a missing one is
// taken as failed: its task would never run.
constexpr std::chrono::milliseconds kPoolStartWait{10000};

}  // namespace

ProcessRoom processRoom(const ProcessFigures& figures) {
  ProcessRoom least;
  auto within = [&](ProcessBound bound, std::optional<std::int64_t> limit,
                    std::optional<std::int64_t> used) {
    if (!limit) return;
    const std::int64_t room = std::max<std::int64_t>(*limit - used.value_or(0), 0);
    // With 4096 - 4000 = 96 left to the user and 500 - 450 = 50 in the cgroup, the result is 50
    // with cgroupLimit. The test for none admits the first known limit whatever its size.
    if (least.bound == ProcessBound::none || room < least.tasks) least = {room, bound};
  };
  within(ProcessBound::userLimit, figures.userLimit, figures.userTasks);
  within(ProcessBound::cgroupLimit, figures.cgroupLimit, figures.cgroupTasks);
  return least;
}

CgroupTasks cgroupTasks(std::string_view procCgroup, const std::string& mountRoot) {
  CgroupTasks least;
  const std::optional<cgroup::Place> place = cgroup::find(procCgroup, mountRoot, "pids");
  if (!place) return least;
  cgroup::climb(*place, [&](const std::string& folder) {
    const std::optional<std::int64_t> limit = cgroup::number(folder + "/pids.max");
    if (!limit) return;
    const std::int64_t tasks = cgroup::number(folder + "/pids.current").value_or(0);
    // least.tasks is set whenever least.limit is, so both can be read here. The differences are
    // not clamped: a folder over its limit gives a negative one and wins over one that is just
    // full.
    if (!least.limit || *limit - tasks < *least.limit - *least.tasks) {
      least.limit = limit;
      least.tasks = tasks;
    }
  });
  return least;
}

std::int64_t userTasks(const std::string& procRoot, uid_t uid) {
  std::int64_t tasks = 0;
  DIR* folder = ::opendir(procRoot.c_str());
  if (folder == nullptr) return tasks;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    // A process that ended meanwhile has no status and counts for none.
    const std::string status = cgroup::fileText(procRoot + "/" + std::string(name) + "/status");
    if (leadingNumber(statusField(status, "Uid")) != std::uint64_t{uid}) continue;
    tasks += static_cast<std::int64_t>(leadingNumber(statusField(status, "Threads")).value_or(1));
  }
  ::closedir(folder);
  return tasks;
}

bool userLimitBinds(uid_t uid, std::string_view status) {
  if (uid == 0) return false;
  const std::uint64_t capabilities = leadingNumber(statusField(status, "CapEff"), 16).value_or(0);
  // Bits 21 and 24 make the mask 0x1200000. CapEff is hexadecimal without a prefix:
  // 0000000001000000 has bit 24 and so exempts the process.
  const std::uint64_t exempting =
      (std::uint64_t{1} << kCapSysAdmin) | (std::uint64_t{1} << kCapSysResource);
  return (capabilities & exempting) == 0;
}

ProcessFigures currentProcessFigures() {
  ProcessFigures figures;
  const CgroupTasks cgroup = cgroupTasks(cgroup::fileText("/proc/self/cgroup"), "/sys/fs/cgroup");
  figures.cgroupLimit = cgroup.limit;
  figures.cgroupTasks = cgroup.tasks;
  struct rlimit limit {};
  const uid_t uid = ::getuid();
  // /proc is walked only when a finite limit binds, as that costs a file read per process. The
  // INT64_MAX test keeps the cast below in range.
  if (::getrlimit(RLIMIT_NPROC, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < static_cast<rlim_t>(INT64_MAX) &&
      userLimitBinds(uid, cgroup::fileText("/proc/self/status"))) {
    figures.userLimit = static_cast<std::int64_t>(limit.rlim_cur);
    figures.userTasks = userTasks("/proc", uid);
  }
  return figures;
}

bool keepPoolThreads(int count) {
  QThreadPool* pool = QThreadPool::globalInstance();
  pool->setExpiryTimeout(-1);
  pool->setMaxThreadCount(count);
  // Each task holds its thread until all have started, so each gets one.
  auto started = std::make_shared<QSemaphore>();
  // Shared ownership, since after a time-out this function returns while tasks may still use both
  // semaphores.
  auto release = std::make_shared<QSemaphore>();
  for (int i = 0; i < count; ++i)
    pool->start([started, release] {
      started->release();
      release->acquire();
    });
  const bool all = started->tryAcquire(count, static_cast<int>(kPoolStartWait.count()));
  // Released after a time-out too, or the started tasks would hold their threads for good; a task
  // that starts late finds its permit waiting.
  release->release(count);
  return all;
}

}  // namespace platform
