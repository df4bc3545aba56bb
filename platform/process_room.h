// process_room.h: how many more tasks (processes and threads) this process
// may start, so that work needing many of them (a window, its preview's page
// processes) is refused before a thread that cannot start leaves it waiting.
//
// The room is the lesser of two figures, each left out when unknown: the
// limit on the tasks of the process's real user (RLIMIT_NPROC) less those it
// runs, and the room under the pids cgroup limits (see cgroupTasks).
//
// Thread safety: every function may be called from any thread.
#ifndef PLATFORM_PROCESS_ROOM_H_
#define PLATFORM_PROCESS_ROOM_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::int64_t kUnlimitedTasks = INT64_MAX;

// The figures the room is taken from; nullopt where a figure is unknown or
// there is no limit.
struct ProcessFigures {
  std::optional<std::int64_t> userLimit;    // RLIMIT_NPROC, where it binds
  std::optional<std::int64_t> userTasks;    // the tasks of the real user
  std::optional<std::int64_t> cgroupLimit;  // pids.max
  std::optional<std::int64_t> cgroupTasks;  // pids.current
};

// The figures of this process now.
ProcessFigures currentProcessFigures();

// The figure that leaves the least room, so that a refusal can name it; on
// a tie, the user's limit.
enum class ProcessBound { none, userLimit, cgroupLimit };

struct ProcessRoom {
  std::int64_t tasks = kUnlimitedTasks;  // never negative
  ProcessBound bound = ProcessBound::none;
};
ProcessRoom processRoom(const ProcessFigures& figures);

// The limit and the tasks of the pids cgroup, among the process's own and
// every one above it up to the hierarchy's root, that leaves the least room
// (pids.max less pids.current, both in v1 and v2; "max" is no limit); nullopt
// limit when none has one. `procCgroup` and `mountRoot` are read as
// cgroupMemory (memory_budget.h) reads them.
struct CgroupTasks {
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> tasks;
};
CgroupTasks cgroupTasks(std::string_view procCgroup, const std::string& mountRoot);

// The tasks of every process whose real user is `uid`, threads included, as
// the status files under `procRoot` (normally /proc) tell them: what the
// kernel counts against RLIMIT_NPROC.
std::int64_t userTasks(const std::string& procRoot, uid_t uid);

// Whether RLIMIT_NPROC binds a process of real user `uid` whose status file
// (the text of /proc/self/status) is `status`: the kernel does not hold root
// to it, nor a process with CAP_SYS_RESOURCE or CAP_SYS_ADMIN.
bool userLimitBinds(uid_t uid, std::string_view status);

// Starts `count` threads of Qt's global thread pool and keeps them for the
// life of the process, as many as the pool will use: Qt's painting hands work
// to that pool and waits for it, and the work handed to a thread that fails
// to start is never done, so the pool must never need to start one later,
// when the process limit may leave no room. False when not all started.
bool keepPoolThreads(int count);

}  // namespace platform

#endif  // PLATFORM_PROCESS_ROOM_H_
