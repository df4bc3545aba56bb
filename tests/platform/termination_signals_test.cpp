// Termination signals reach the main thread through the event loop, nested
// loops included; ending by a signal looks so to the parent.
#include "platform/termination_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <vector>

#include "tests/platform/qt_test_support.h"

namespace platform {
namespace {

TEST(TerminationSignals, EachSignalReachesTheMainThreadOnceThenTheDefaultReturns) {
  std::vector<int> received;
  Qt::HANDLE thread = nullptr;
  {
    TerminationSignals notifier([&](int signal) {
      received.push_back(signal);
      thread = QThread::currentThreadId();
    });
    ASSERT_TRUE(notifier.isActive());
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
      ASSERT_EQ(::kill(::getpid(), signal), 0);
      ASSERT_TRUE(qt_test_support::spinUntil([&] { return !received.empty(); })) << signal;
      EXPECT_EQ(received, std::vector<int>{signal});
      received.clear();
    }
    EXPECT_EQ(thread, QThread::currentThreadId());
    // A signal that arrives while a modal dialog's loop runs is delivered there.
    QEventLoop nested;
    QTimer::singleShot(0, &nested, [] { ::kill(::getpid(), SIGTERM); });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &nested, [&] {
      if (!received.empty()) nested.exit(0);
    });
    poll.start(1);
    nested.exec();
    EXPECT_EQ(received, std::vector<int>{SIGTERM});
  }
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    struct sigaction now {};
    ASSERT_EQ(::sigaction(signal, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << signal;
  }
}

// Started with SIGHUP and SIGINT ignored (nohup, a background job): they stay
// ignored, before, during and after; SIGTERM is still handled.
TEST(TerminationSignals, SignalsIgnoredAtTheStartStayIgnored) {
  auto handlerOf = [](int signal) {
    struct sigaction now {};
    EXPECT_EQ(::sigaction(signal, nullptr, &now), 0);
    return now.sa_handler;
  };
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
  std::vector<int> received;
  {
    TerminationSignals notifier([&](int signal) { received.push_back(signal); });
    ASSERT_TRUE(notifier.isActive());
    EXPECT_EQ(handlerOf(SIGHUP), SIG_IGN);
    EXPECT_EQ(handlerOf(SIGINT), SIG_IGN);
    EXPECT_NE(handlerOf(SIGTERM), SIG_IGN);
    EXPECT_NE(handlerOf(SIGTERM), SIG_DFL);
    // Sent in this order, the ignored ones would be read first.
    for (int signal : {SIGHUP, SIGINT, SIGTERM}) ASSERT_EQ(::kill(::getpid(), signal), 0);
    ASSERT_TRUE(qt_test_support::spinUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<int>{SIGTERM});
  }
  EXPECT_EQ(handlerOf(SIGHUP), SIG_IGN);
  EXPECT_EQ(handlerOf(SIGINT), SIG_IGN);
  EXPECT_EQ(handlerOf(SIGTERM), SIG_DFL);
  ::signal(SIGHUP, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
}

TEST(TerminationSignals, EndingBySignalIsSeenByTheParent) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGHUP, SIG_IGN);  // the default comes back all the same
    TerminationSignals::endBySignal(SIGHUP);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
}

}  // namespace
}  // namespace platform
