// The queues when no thread can be made, whatever the failure to make one
// throws. Each case runs in a fresh process, whose background queue has no
// thread yet and whose end (the application object's destruction) is part of
// the check; a watchdog ends a process whose queue hangs.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dispatch.h"
#include "tests/platform/qt_test_support.h"

using namespace std::chrono_literals;
using qt_test_support::spinUntil;

namespace {

// How long a step waits for a task that must run; only a broken queue uses it up.
constexpr auto kWait = qt_test_support::kHangGuard;

// What the child process reports through its exit status.
enum Outcome : int {
  held = 0,
  hung = 2,  // the watchdog ended it
  failed = 3,
};

// Ends the process with `hung` unless the check ends it first; a hung queue
// would otherwise hang the test.
void startWatchdog() {
  std::thread([] {
    std::this_thread::sleep_for(kWait * 2);
    std::fprintf(stderr, "watchdog: the queue hung\n");
    std::_Exit(hung);
  }).detach();
}

struct Failure {
  const char* name;
  std::exception_ptr (*make)();
};

const Failure kFailures[] = {
    {"SystemError",
     [] {
       return std::make_exception_ptr(
           std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)));
     }},
    {"BadAlloc", [] { return std::make_exception_ptr(std::bad_alloc()); }},
    {"RuntimeError", [] { return std::make_exception_ptr(std::runtime_error("no thread")); }},
    {"NotAnException", [] { return std::make_exception_ptr(42); }},
};

// The failure of the case being run; set by the test in the child process too.
std::exception_ptr gFailure;

// In the child: runs the check with the watchdog and standard error captured,
// and ends the process. The check holds when it answers true and nothing it
// logged calls a task lost.
[[noreturn]] void runChild(bool (*check)()) {
  startWatchdog();
  testing::internal::CaptureStderr();
  const bool ok = check();
  const std::string log = testing::internal::GetCapturedStderr();
  std::fputs(log.c_str(), stderr);
  const bool toldLost = log.find("cannot queue") != std::string::npos;
  std::_Exit(ok && !toldLost ? held : failed);
}

void PrintTo(const Failure& failure, std::ostream* out) { *out << failure.name; }

class ThreadStartFailureDeathTest : public testing::TestWithParam<Failure> {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
    gFailure = GetParam().make();
  }
};

// With no thread at all: each task runs on the thread that queues it, before
// backgroundAsync returns; a serial queue made meanwhile runs its tasks in
// order and in full, and the application's end returns.
bool runsOnTheCallerWithNoThreadLeft() {
  platform::setThreadStartFailure(gFailure);
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ranOn;
  platform::backgroundAsync([&] { ranOn = std::this_thread::get_id(); });
  const bool ranHere = ranOn == caller;
  bool synced = false;
  platform::backgroundSync([&] { synced = true; });

  std::vector<int> order;
  {
    platform::SerialQueue queue("file Q");
    queue.async([&] { order.push_back(1); });
    queue.sync([&] { order.push_back(2); });
    for (int i = 3; i <= 5; ++i) queue.async([&, i] { order.push_back(i); });
  }  // its tasks have run when it goes
  std::atomic<int> atEnd{0};
  platform::backgroundAsync([&] { ++atEnd; });
  delete QCoreApplication::instance();
  return ranHere && synced && order == std::vector<int>{1, 2, 3, 4, 5} && atEnd == 1;
}

// With the queue's one thread busy: a task waits for it rather than being
// lost, and the application's end waits for both.
bool waitsForTheBusyThread() {
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  std::thread::id busyThread, waitingRanOn;
  platform::backgroundAsync([&] {
    busyThread = std::this_thread::get_id();
    ++ran;
    const auto giveUp = std::chrono::steady_clock::now() + kWait;
    while (!release && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(1ms);
  });
  if (!spinUntil([&] { return ran.load() == 1; }, kWait)) return false;
  platform::setThreadStartFailure(gFailure);
  platform::backgroundAsync([&] {
    waitingRanOn = std::this_thread::get_id();
    ++ran;
  });
  const bool waited = ran.load() == 1;
  platform::backgroundAsync([&] { ++ran; });
  release = true;
  delete QCoreApplication::instance();
  return waited && ran.load() == 3 && waitingRanOn == busyThread;
}

// A background task that waits for the background queue, or for a serial
// queue that has no thread of its own, when no other thread can be made: it
// runs what it waits for itself. The serial queue's later tasks still run.
bool aTaskWaitingOnTheQueueRunsWhatItWaitsFor() {
  std::vector<std::string> steps;
  std::mutex stepsMutex;
  auto step = [&](const char* what) {
    std::lock_guard lock(stepsMutex);
    steps.push_back(what);
  };
  std::unique_ptr<platform::SerialQueue> queue;
  std::atomic<bool> done{false};
  std::thread::id outerThread, innerThread;
  platform::backgroundAsync([&] {
    outerThread = std::this_thread::get_id();
    platform::setThreadStartFailure(gFailure);
    platform::backgroundSync([&] {
      innerThread = std::this_thread::get_id();
      step("sync");
    });
    queue = std::make_unique<platform::SerialQueue>("file Q");
    queue->async([&] { step("queued"); });  // its turn waits for a thread
    queue->sync([&] { step("serial sync"); });
    done = true;
  });
  if (!spinUntil([&] { return done.load(); }, kWait)) return false;
  std::atomic<bool> later{false};
  queue->async([&] { later = true; });
  const bool laterRan = spinUntil([&] { return later.load(); }, kWait);
  queue.reset();
  delete QCoreApplication::instance();
  return laterRan && innerThread == outerThread &&
         steps == std::vector<std::string>{"sync", "queued", "serial sync"};
}

// A serial queue without a thread of its own runs its task on the one
// background thread; that task waits for the background queue, and the
// thread runs meanwhile another task, which the queue's task queued. The
// helped task runs as on a thread of its own: the serial queue is not current
// in it (it once was, so its sync on that queue ran in the middle of the
// queue's task), and it is current again in the rest of the queue's task.
bool aHelpedTaskRunsWithNoSerialQueueCurrent() {
  std::vector<std::string> steps;
  std::mutex stepsMutex;
  auto step = [&](const std::string& what) {
    std::lock_guard lock(stepsMutex);
    steps.push_back(what);
  };
  auto current = [](const platform::SerialQueue& queue) {
    return queue.isCurrent() ? " (queue current)" : "";
  };
  std::unique_ptr<platform::SerialQueue> queue;
  std::atomic<bool> done{false};
  platform::backgroundAsync([&] {
    platform::setThreadStartFailure(gFailure);
    queue = std::make_unique<platform::SerialQueue>("file Q");  // no thread of its own
    queue->sync([&] {
      step(std::string("queue task") + current(*queue));
      platform::backgroundAsync([&] {
        step(std::string("helped task") + current(*queue));
        queue->async([&] { step(std::string("queued by the helped task") + current(*queue)); });
      });
      platform::backgroundSync([&] { step(std::string("waited for") + current(*queue)); });
      step(std::string("queue task goes on") + current(*queue));
    });
    done = true;
  });
  if (!spinUntil([&] { return done.load(); }, kWait)) return false;
  queue.reset();  // runs what is left
  delete QCoreApplication::instance();
  const std::vector<std::string> expected = {"queue task (queue current)", "helped task",
                                             "waited for", "queue task goes on (queue current)",
                                             "queued by the helped task (queue current)"};
  if (steps == expected) return true;
  for (const std::string& s : steps) std::fprintf(stderr, "step: %s\n", s.c_str());
  return false;
}

TEST_P(ThreadStartFailureDeathTest, TasksRunOnTheCallerWhenNoThreadIsLeft) {
  EXPECT_EXIT(runChild(runsOnTheCallerWithNoThreadLeft), testing::ExitedWithCode(held), "");
}

TEST_P(ThreadStartFailureDeathTest, TasksWaitForTheBusyThreads) {
  EXPECT_EXIT(runChild(waitsForTheBusyThread), testing::ExitedWithCode(held), "");
}

TEST_P(ThreadStartFailureDeathTest, ATaskWaitingForTheQueueRunsWhatItWaitsFor) {
  EXPECT_EXIT(runChild(aTaskWaitingOnTheQueueRunsWhatItWaitsFor), testing::ExitedWithCode(held),
              "");
}

TEST_P(ThreadStartFailureDeathTest, AHelpedTaskRunsWithNoSerialQueueCurrent) {
  EXPECT_EXIT(runChild(aHelpedTaskRunsWithNoSerialQueueCurrent), testing::ExitedWithCode(held), "");
}

INSTANTIATE_TEST_SUITE_P(EachKind, ThreadStartFailureDeathTest, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<Failure>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
