#include "platform/dispatch.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/platform/qt_test_support.h"

using namespace std::chrono_literals;
using platform::isMainThread;
using qt_test_support::spinUntil;

// How long a test waits for a task that must run; only a broken queue uses it up.
constexpr auto kWait = qt_test_support::kHangGuard;

TEST(MainQueue, RunsTasksFromAWorkerInOrderOnTheMainThread) {
  std::vector<int> order;
  std::atomic<bool> allOnMain{true};
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i)
      platform::mainAsync([&, i] {
        if (!isMainThread()) allOnMain = false;
        order.push_back(i);
      });
  });
  worker.join();
  ASSERT_TRUE(spinUntil([&] { return order.size() == 100; }, kWait));
  EXPECT_TRUE(allOnMain);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(MainQueue, SyncRunsAtOnceOnTheMainThreadAndWaitsElsewhere) {
  bool ran = false;
  platform::mainSync([&] { ran = true; });
  EXPECT_TRUE(ran);  // no event loop needed on the main thread

  std::atomic<int> value{0};
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    platform::mainSync([&] {
      ranOnMain = isMainThread();
      value = 42;
    });
    EXPECT_EQ(value.load(), 42);  // the hop has run when mainSync returns
    returned = true;
  });
  ASSERT_TRUE(spinUntil([&] { return returned.load(); }, kWait));
  worker.join();
  EXPECT_TRUE(ranOnMain);
}

TEST(MainQueue, AfterDelayWaitsAtLeastTheDelay) {
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration elapsed{};
  bool ran = false;
  std::thread worker([&] {
    platform::mainAfter(60ms, [&] {
      elapsed = std::chrono::steady_clock::now() - start;
      ran = isMainThread();
    });
  });
  worker.join();
  ASSERT_TRUE(spinUntil([&] { return ran; }, kWait));
  EXPECT_GE(elapsed, 60ms);
}

TEST(SerialQueue, RunsOneTaskAtATimeInOrderOffTheMainThread) {
  platform::SerialQueue queue("engine Q");
  EXPECT_EQ(queue.label(), "engine Q");
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
  std::atomic<bool> offMain{true};
  std::atomic<bool> current{true};
  std::vector<std::thread> producers;
  // Each producer's tasks keep their order; tasks never overlap.
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < 50; ++i)
        queue.async([&, p, i] {
          const int now = ++running;
          maxRunning = std::max(maxRunning.load(), now);
          if (isMainThread()) offMain = false;
          if (!queue.isCurrent()) current = false;
          {
            std::lock_guard lock(mutex);
            order.push_back(p * 1000 + i);
          }
          --running;
        });
    });
  }
  for (auto& t : producers) t.join();
  queue.sync([] {});
  EXPECT_FALSE(queue.isCurrent());
  ASSERT_EQ(order.size(), 200u);
  EXPECT_EQ(maxRunning.load(), 1);
  EXPECT_TRUE(offMain);
  EXPECT_TRUE(current);
  int last[4] = {-1, -1, -1, -1};
  for (int v : order) {
    EXPECT_GT(v % 1000, last[v / 1000]);
    last[v / 1000] = v % 1000;
  }
}

TEST(SerialQueue, SyncOnItsOwnQueueRunsAtOnce) {
  platform::SerialQueue queue("preview Q");
  std::vector<int> order;
  queue.sync([&] {
    order.push_back(1);
    queue.sync([&] { order.push_back(2); });  // would wait for itself otherwise
    order.push_back(3);
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueue, DestructionRunsTheTasksAlreadyQueued) {
  std::atomic<int> count{0};
  {
    platform::SerialQueue queue("drain Q");
    for (int i = 0; i < 20; ++i)
      queue.async([&] {
        std::this_thread::sleep_for(1ms);
        ++count;
      });
  }
  EXPECT_EQ(count.load(), 20);
}

// The main thread waits for a queue whose task needs the main thread.
TEST(SerialQueue, SyncFromMainWhileTheQueueHopsToMainDoesNotDeadlock) {
  platform::SerialQueue queue("engine Q");
  std::vector<std::string> steps;
  queue.sync([&] {
    steps.push_back("queue");
    platform::mainSync([&] { steps.push_back("main"); });
    steps.push_back("queue again");
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"queue", "main", "queue again"}));
}

namespace {

// True when two background tasks run side by side: each waits for the other to
// be inside too, which only a queue that runs them at once lets happen.
bool twoBackgroundTasksMeet() {
  std::atomic<int> inside{0};
  std::atomic<bool> sawTwo{false};
  std::atomic<int> done{0};
  for (int i = 0; i < 2; ++i)
    platform::backgroundAsync([&] {
      ++inside;
      const auto giveUp = std::chrono::steady_clock::now() + kWait;
      while (!sawTwo && std::chrono::steady_clock::now() < giveUp) {
        if (inside.load() == 2) sawTwo = true;
        std::this_thread::sleep_for(1ms);
      }
      --inside;
      ++done;
    });
  return spinUntil([&] { return done.load() == 2; }, kWait) && sawTwo;
}

// Limits the calling thread, and the threads it starts from now on, to one of
// the CPUs it may use.
bool pinToOneCpu() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0;
}

}  // namespace

TEST(BackgroundQueue, RunsConcurrentlyAndSyncServesTheMainQueue) {
  EXPECT_TRUE(twoBackgroundTasksMeet());

  bool hopped = false;
  platform::backgroundSync([&] { platform::mainSync([&] { hopped = isMainThread(); }); });
  EXPECT_TRUE(hopped);
}

// Regression: the queue's threads followed the CPU count, one on a one-CPU
// machine. The check runs in a fresh process pinned to one CPU before the
// queue makes its threads.
TEST(BackgroundQueueDeathTest, RunsConcurrentlyOnOneCpu) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
  EXPECT_EXIT(std::_Exit(pinToOneCpu() && twoBackgroundTasksMeet() ? 0 : 1),
              testing::ExitedWithCode(0), "");
}

// The queues when no thread can be made: dispatch_threads_test.cpp.

TEST(RunOnce, RunsTheInitialisationOnceForAllThreads) {
  static platform::OnceFlag flag;
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      platform::runOnce(flag, [&] {
        std::this_thread::sleep_for(5ms);
        ++runs;
      });
      EXPECT_EQ(runs.load(), 1);  // every caller returns after it has run
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
}
