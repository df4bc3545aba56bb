// The tasks a process can still start, and Qt's pool kept from needing more.
#include "platform/process_room.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <csignal>
#include <map>
#include <string>
#include <system_error>
#include <thread>

#include "tests/platform/qt_test_support.h"

namespace platform {
namespace {

TEST(ProcessRoom, RoomIsTheLeastOfTheKnownLimits) {
  struct Case {
    const char* what;
    ProcessFigures figures;
    std::int64_t tasks;
    ProcessBound bound;
  };
  const Case cases[] = {
      {"nothing known", {}, kUnlimitedTasks, ProcessBound::none},
      {"the user's limit", {100, 37, {}, {}}, 63, ProcessBound::userLimit},
      {"the cgroup's limit", {{}, {}, 500, 120}, 380, ProcessBound::cgroupLimit},
      {"the cgroup below the user's", {1000, 37, 500, 480}, 20, ProcessBound::cgroupLimit},
      {"the user's below the cgroup's", {100, 90, 500, 480}, 10, ProcessBound::userLimit},
      {"a tie goes to the user's", {100, 90, 500, 490}, 10, ProcessBound::userLimit},
      {"over the limit leaves none", {100, 140, {}, {}}, 0, ProcessBound::userLimit},
  };
  for (const Case& c : cases) {
    const ProcessRoom room = processRoom(c.figures);
    EXPECT_EQ(room.tasks, c.tasks) << c.what;
    EXPECT_EQ(room.bound, c.bound) << c.what;
  }
}

// Cgroup folders as the kernel shows them, under a temporary mount root.
TEST(ProcessRoom, CgroupLimitIsTheTightestUpToTheRoot) {
  struct Case {
    const char* what;
    std::string procCgroup;
    std::map<std::string, std::string> files;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> tasks;
  };
  const Case cases[] = {
      {"v2, the process's own cgroup",
       "0::/user.slice/app.scope\n",
       {{"user.slice/app.scope/pids.max", "200\n"},
        {"user.slice/app.scope/pids.current", "150\n"},
        {"user.slice/pids.max", "max\n"},
        {"user.slice/pids.current", "900\n"}},
       200,
       150},
      {"v2, nested: the cgroup above is the tightest",
       "0::/a/b\n",
       {{"a/b/pids.max", "1000\n"},
        {"a/b/pids.current", "10\n"},
        {"a/pids.max", "300\n"},
        {"a/pids.current", "290\n"}},
       300,
       290},
      {"v2, max everywhere",
       "0::/a\n",
       {{"a/pids.max", "max\n"}, {"a/pids.current", "12\n"}},
       std::nullopt,
       std::nullopt},
      {"v2, a path missing under the mount falls back to the root",
       "0::/docker/0123abcd\n",
       {{"pids.max", "64\n"}, {"pids.current", "7\n"}},
       64,
       7},
      {"v1, the pids hierarchy wins over v2",
       "8:pids:/job\n4:memory:/job\n0::/\n",
       {{"pids/job/pids.max", "128\n"},
        {"pids/job/pids.current", "40\n"},
        {"pids/pids.max", "max\n"},
        {"pids.max", "5\n"}},
       128,
       40},
      {"v1, controllers mounted together",
       "3:cpu,pids:/x\n",
       {{"cpu,pids/x/pids.max", "90\n"}, {"cpu,pids/x/pids.current", "3\n"}},
       90,
       3},
      {"no pids cgroup listed", "4:memory:/\n", {{"pids.max", "5\n"}}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(qt_test_support::writeFiles(root.path(), c.files));
    const CgroupTasks cgroup = cgroupTasks(c.procCgroup, root.path().toStdString());
    EXPECT_EQ(cgroup.limit, c.limit);
    EXPECT_EQ(cgroup.tasks, c.tasks);
  }
}

// A /proc of four processes: the user's tasks are the threads of the
// processes whose real user it is, whatever their effective user.
TEST(ProcessRoom, UserTasksCountTheThreadsOfTheRealUser) {
  auto status = [](const char* uids, const char* threads) {
    return std::string("Name:\tx\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t") + uids +
           "\nGid:\t0\t0\t0\t0\nThreads:\t" + threads + "\n";
  };
  QTemporaryDir proc;
  ASSERT_TRUE(proc.isValid());
  ASSERT_TRUE(qt_test_support::writeFiles(
      proc.path(), {{"101/status", status("1000\t1000\t1000\t1000", "12")},
                    {"102/status", status("1000\t0\t0\t1000", "3")},  // setuid: still counted
                    {"103/status", status("0\t1000\t1000\t1000", "40")},
                    {"104/status", status("1001\t1001\t1001\t1001", "7")},
                    {"self/status", status("1000\t1000\t1000\t1000", "12")},
                    {"sys/status", status("1000\t1000\t1000\t1000", "5")}}));
  ASSERT_TRUE(QDir().mkpath(proc.filePath("105")));  // ended while read: no status
  EXPECT_EQ(userTasks(proc.path().toStdString(), 1000), 15);
  EXPECT_EQ(userTasks(proc.path().toStdString(), 1001), 7);
  EXPECT_EQ(userTasks(proc.path().toStdString(), 4242), 0);
  EXPECT_EQ(userTasks(proc.filePath("missing").toStdString(), 1000), 0);
}

TEST(ProcessRoom, UserLimitDoesNotBindRootOrTheExempt) {
  struct Case {
    uid_t uid;
    const char* status;
    bool binds;
  };
  const Case cases[] = {
      {1000, "Uid:\t1000\nCapEff:\t0000000000000000\n", true},
      {1000, "CapEff:\t0000000000000400\n", true},   // CAP_NET_BIND_SERVICE only
      {1000, "CapEff:\t0000000001000000\n", false},  // CAP_SYS_RESOURCE
      {1000, "CapEff:\t0000000000200000\n", false},  // CAP_SYS_ADMIN
      {1000, "CapEff:\t000001ffffffffff\n", false},
      {1000, "Name:\tx\n", true},
      {0, "CapEff:\t0000000000000000\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(userLimitBinds(c.uid, c.status), c.binds) << c.status;
}

// In a child that may start no more threads (RLIMIT_NPROC at 0, as a user
// other than root, whom the kernel does not hold to it), work handed to
// Qt's pool the way its painting hands it, then waited for, is done by the
// threads kept at the start. Without them the pool hands a task to a thread
// that never starts, and the wait never ends.
TEST(ProcessRoom, KeptPoolThreadsDoTheWorkWhenNoThreadCanStart) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    if (!keepPoolThreads(2)) ::_exit(3);
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(4);
    try {
      std::thread([] {}).join();
      ::_exit(5);  // the limit does not hold here: nothing is shown
    } catch (const std::system_error&) {
    }
    QSemaphore done;
    constexpr int kTasks = 8;
    for (int i = 0; i < kTasks; ++i) QThreadPool::globalInstance()->start([&] { done.release(); });
    done.acquire(kTasks);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 5) GTEST_SKIP() << "RLIMIT_NPROC is not enforced here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace platform
