#include "platform/threads.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/memory_budget.h"

namespace {

TEST(AsyncOrHere, RunsOnAnotherThreadWhenOneCanBeMade) {
  const std::thread::id here = std::this_thread::get_id();
  auto done = platform::asyncOrHere([] { return std::this_thread::get_id(); });
  EXPECT_NE(done.get(), here);
}

// A start that fails with bad_alloc (an allocation it makes: the thread's
// state, the work's copy) made no thread either: the work is done here. It
// once escaped to the caller, as only std::system_error was caught.
TEST(AsyncOrHere, DoesTheWorkHereWhateverTheStartThrows) {
  // Work whose first copy, the one the start makes, fails to allocate.
  struct Work {
    std::shared_ptr<int> copies = std::make_shared<int>(0);
    Work() = default;
    Work(const Work& other) : copies(other.copies) {
      if ((*copies)++ == 0) throw std::bad_alloc();
    }
    Work(Work&&) = default;
    std::thread::id operator()() const { return std::this_thread::get_id(); }
  };
  testing::internal::CaptureStderr();
  std::future<std::thread::id> where;
  EXPECT_NO_THROW(where = platform::asyncOrHere(Work()));
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(where.valid());
  ASSERT_EQ(where.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(where.get(), std::this_thread::get_id());
  EXPECT_NE(log.find("cannot start a thread (std::bad_alloc)"), std::string::npos) << log;
}

// With no room left under the address-space limit for a thread's stack, the
// work is done on the calling thread, its result and its exception kept.
TEST(AsyncOrHere, DoesTheWorkHereWhenNoThreadCanBeMade) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::ifstream file("/proc/self/status");
    const std::string status((std::istreambuf_iterator<char>(file)), {});
    const std::optional<std::int64_t> used = platform::procKilobytes(status.c_str(), "VmSize");
    rlimit limit{};
    if (!used || getrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
    limit.rlim_cur = rlim_t(*used) + (rlim_t{1} << 20);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(11);
    // Threads that take the stacks the C library keeps from ended threads,
    // until no more can be made.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::thread> holders;
    try {
      while (holders.size() < 256) holders.emplace_back([released] { released.wait(); });
    } catch (const std::system_error&) {
    }
    if (holders.size() == 256) _exit(15);
    const std::thread::id here = std::this_thread::get_id();
    auto where = platform::asyncOrHere([] { return std::this_thread::get_id(); });
    if (where.wait_for(std::chrono::seconds(0)) != std::future_status::ready) _exit(12);
    if (where.get() != here) _exit(13);
    auto failed = platform::asyncOrHere([]() -> int { throw std::runtime_error("kept"); });
    try {
      failed.get();
      _exit(14);
    } catch (const std::runtime_error&) {
    }
    release.set_value();
    for (std::thread& holder : holders) holder.join();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
