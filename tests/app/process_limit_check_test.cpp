#include "app/process_limit_check.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <string>

namespace {

// Figures that leave `room` tasks under the user's limit of 100 or, with
// `cgroup`, under a pids.max of 500.
platform::ProcessFigures leaving(std::int64_t room, bool cgroup = false) {
  if (cgroup) return {{}, {}, 500, 500 - room};
  return {100, 100 - room, {}, {}};
}

// Each check refuses below its own need, at once from it, and names the
// limit that leaves the least room as it is set.
TEST(ProcessLimitCheck, EachCheckNamesTheLimitBelowItsNeed) {
  using Check = QString (*)(const platform::ProcessFigures&);
  const struct {
    const char* what;
    Check check;
    std::int64_t need;
    const char* tail;
  } checks[] = {
      {"start", app::processLimitShortfall, app::kLeastTaskRoom, "start Quivera again."},
      {"window", app::windowTaskShortfall, app::kWindowTaskRoom, "Close a window"},
      {"preview", app::previewTaskShortfall, app::kPreviewTaskRoom, "Close a window or its"},
  };
  for (const auto& c : checks) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.check({}).isEmpty());
    EXPECT_TRUE(c.check(leaving(c.need)).isEmpty());
    EXPECT_TRUE(c.check(leaving(c.need, true)).isEmpty());
    const QString user = c.check(leaving(c.need - 1));
    EXPECT_TRUE(
        user.contains(QStringLiteral("limited to 100 for this user (ulimit -u 100), and %1 run")
                          .arg(100 - (c.need - 1))))
        << user.toStdString();
    EXPECT_TRUE(user.contains(QStringLiteral("room for %1 more").arg(c.need)))
        << user.toStdString();
    EXPECT_TRUE(user.contains(QString::fromUtf8(c.tail))) << user.toStdString();
    const QString cgroup = c.check(leaving(0, true));
    EXPECT_TRUE(cgroup.contains(
        QStringLiteral("limited to 500 in this control group (pids.max), and 500 run")))
        << cgroup.toStdString();
  }
  // The user's limit over its own: still refused, with no room left.
  EXPECT_FALSE(app::processLimitShortfall({100, 140, {}, {}}).isEmpty());
}

// The start check's verdict in a child whose RLIMIT_NPROC is lowered, as a
// user other than root (the kernel does not hold root to it): refused with
// the limit named at 3, let through when the limit leaves the room needed.
TEST(ProcessLimitCheck, StartCheckFollowsTheLimitOfAChild) {
  auto verdict = [](std::int64_t room) -> std::string {
    int pipe[2];
    if (::pipe(pipe) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe[0]);
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
      // The limit is set from the tasks the user runs now, a margin of 40
      // above the room for those that start or end meanwhile.
      const platform::ProcessFigures before = platform::currentProcessFigures();
      if (before.cgroupLimit) ::_exit(3);
      const std::int64_t tasks = platform::userTasks("/proc", ::getuid());
      const rlim_t limit = room < 0 ? 3 : static_cast<rlim_t>(tasks + room + 40);
      const rlimit lowered{limit, limit};
      if (::setrlimit(RLIMIT_NPROC, &lowered) != 0) ::_exit(4);
      const QByteArray text =
          app::processLimitShortfall(platform::currentProcessFigures()).toUtf8();
      if (::write(pipe[1], text.constData(), static_cast<std::size_t>(text.size())) < 0) ::_exit(5);
      ::_exit(0);
    }
    ::close(pipe[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return "child ended with " + std::to_string(status);
    return text;
  };
  const std::string refused = verdict(-1);
  if (refused == "child ended with " + std::to_string(3 << 8))
    GTEST_SKIP() << "a pids cgroup limits this process";
  EXPECT_NE(refused.find("(ulimit -u 3)"), std::string::npos) << refused;
  EXPECT_EQ(verdict(app::kLeastTaskRoom), "");
}

}  // namespace
