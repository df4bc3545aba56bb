// dispatch.h: the main queue, named serial queues, the global background queue
// and once-only initialisation.
//
// The main queue runs its tasks in order on the main thread (the thread that
// started the process), from the application's event loop; it needs a
// QCoreApplication (or subclass) to run them. Tasks queued before the
// application object exists wait for it.
//
// Deadlock safety of synchronous hops: while the main thread waits in
// SerialQueue::sync() or backgroundSync(), it keeps running the main queue's
// tasks, so a task on that queue may itself hop synchronously to the main thread
// (mainSync) without deadlocking. A synchronous hop onto the queue one is
// already running on runs the task at once. A background task that a waiting
// thread helps with (see backgroundAsync) runs beneath that thread's suspended
// task: it must not call sync() on the serial queue whose task is suspended
// there, since that queue runs nothing more until the helped task returns.
//
// Every function is thread-safe. Tasks must not throw; an exception escaping a
// task is caught and reported on standard error.
#ifndef PLATFORM_DISPATCH_H_
#define PLATFORM_DISPATCH_H_

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

using Task = std::function<void()>;

bool isMainThread() noexcept;

// Queues the task on the main queue and returns at once.
void mainAsync(Task task) noexcept;

// Runs the task on the main thread and returns when it has run: at once when
// called on the main thread, otherwise through the main queue.
void mainSync(const Task& task) noexcept;

// Queues the task on the main queue after the delay.
void mainAfter(std::chrono::milliseconds delay, Task task) noexcept;

// Runs every task queued on the main queue so far; main thread only (does
// nothing elsewhere). The event loop does this by itself; tests and modal waits
// call it.
void runMainQueue() noexcept;

// A queue that runs its tasks one at a time, in order, on a thread of its own;
// when no thread can be made for it, in turn on the background queue.
class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  // Runs the tasks already queued, then ends the queue's thread.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(Task task) noexcept;
  // Runs the task on the queue and waits for it (see the file comment).
  void sync(const Task& task) noexcept;
  // True on the queue's own thread, while it runs one of its tasks.
  bool isCurrent() const noexcept;
  const std::string& label() const noexcept;

 private:
  struct Private;
  std::shared_ptr<Private> d;
};

// The process-wide background queue: tasks run concurrently on pooled threads,
// several at once whatever the number of CPUs. Destroying the application
// object waits for the tasks queued so far. A task that finds no idle thread
// starts a new one. Waiting threads help only when that fails, because no
// thread can be made or the pool is at its cap (16 threads, or one per CPU
// where there are more): the task then waits for the queue's busy threads,
// and those of them waiting for a hop (backgroundSync, a sync on a serial
// queue) run it meanwhile, with no serial queue current in it (not the one
// whose task waits). With none of the queue's threads left it runs before
// backgroundAsync returns, as does a task that cannot be queued at all.
void backgroundAsync(Task task) noexcept;
// Runs the task on the background queue and waits for it.
void backgroundSync(const Task& task) noexcept;
// For tests: while `failure` is set, every thread the queues start (the
// background queue's, a serial queue's own) fails to start by throwing it, as
// when the process may make no more threads or has no memory for one.
void setThreadStartFailure(std::exception_ptr failure) noexcept;

// Once-only initialisation: runOnce(flag, fn) runs fn the first time only, and
// every caller returns after it has run.
using OnceFlag = std::once_flag;
template <class F>
void runOnce(OnceFlag& flag, F&& fn) {
  std::call_once(flag, std::forward<F>(fn));
}

}  // namespace platform

#endif  // PLATFORM_DISPATCH_H_
