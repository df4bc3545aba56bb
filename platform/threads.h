// threads.h: work started on a thread of its own that is done on the calling
// thread instead when no thread can be made (the address space or the
// process's allowance of threads is spent): slower, never lost.
#ifndef PLATFORM_THREADS_H_
#define PLATFORM_THREADS_H_

#include <atomic>
#include <cstdio>
#include <exception>
#include <future>
#include <type_traits>
#include <utility>

namespace platform {

// What the exception being handled says; called inside a catch block.
inline const char* caughtWhat() noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception";
  }
}

// As std::async(std::launch::async, work), but when the thread cannot be
// made (whatever the start throws), `work` runs here before the call returns,
// and the future is ready.
template <class F>
std::future<std::invoke_result_t<F&>> asyncOrHere(F work) {
  try {
    return std::async(std::launch::async, work);  // a copy: `work` stays for the fallback
  } catch (...) {
    // Whatever the start throws (std::system_error, std::bad_alloc for the
    // thread's state, ...), no thread was made.
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
      std::fprintf(stderr, "cannot start a thread (%s); work is done without one\n", caughtWhat());
  }
  std::packaged_task<std::invoke_result_t<F&>()> task(std::move(work));
  auto done = task.get_future();
  task();
  return done;
}

}  // namespace platform

#endif  // PLATFORM_THREADS_H_
