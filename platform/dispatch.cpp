#include "platform/dispatch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/threads.h"

namespace platform {
namespace {

// Static initialisation runs on the thread that starts the process.
const std::thread::id kMainThreadId = std::this_thread::get_id();

void runGuarded(const Task& task) noexcept {
  try {
    if (task) task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dispatch: task ended by exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "dispatch: task ended by exception\n");
  }
}

// The exception every thread start throws while a test sets one.
struct ThreadStartFailure {
  std::mutex mutex;
  std::exception_ptr failure;

  static ThreadStartFailure& shared() {
    static ThreadStartFailure* seam = new ThreadStartFailure;  // never destroyed
    return *seam;
  }
};

// A thread running fn. Making one may throw anything: std::system_error when
// the system makes no more, std::bad_alloc for its state, or a test's failure.
template <class F>
std::thread makeThread(F&& fn) {
  {
    ThreadStartFailure& seam = ThreadStartFailure::shared();
    std::lock_guard lock(seam.mutex);
    if (seam.failure) std::rethrow_exception(seam.failure);
  }
  return std::thread(std::forward<F>(fn));
}

// The main queue's tasks and the wake-up of a main thread waiting for a hop.
class MainQueue {
 public:
  static MainQueue& shared() {
    static MainQueue* queue = new MainQueue;  // never destroyed: tasks may arrive at exit
    return *queue;
  }

  void enqueue(Task task) {
    bool post = false;
    {
      std::lock_guard lock(m_mutex);
      m_tasks.push_back(std::move(task));
      if (!m_posted) post = m_posted = true;
    }
    m_changed.notify_all();
    if (post) postDrain();
  }

  // Runs the tasks queued at the time of the call (main thread only).
  void drain() {
    std::size_t count;
    {
      std::lock_guard lock(m_mutex);
      m_posted = false;
      count = m_tasks.size();
    }
    while (count-- > 0) {
      Task task;
      {
        std::lock_guard lock(m_mutex);
        if (m_tasks.empty()) break;
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
      }
      runGuarded(task);
    }
    std::lock_guard lock(m_mutex);
    if (!m_tasks.empty() && !m_posted) {
      m_posted = true;
      postDrainLocked();
    }
  }

  // Main thread: waits until done() answers true, running main-queue tasks meanwhile.
  template <class Done>
  void waitServing(Done done) {
    for (;;) {
      drain();
      std::unique_lock lock(m_mutex);
      m_changed.wait(lock, [&] { return done() || !m_tasks.empty(); });
      if (done()) break;
    }
    drain();
  }

  // Wakes a waiting main thread after a state that done() reads has changed.
  void signal() {
    { std::lock_guard lock(m_mutex); }
    m_changed.notify_all();
  }

  void flushPending() {
    std::lock_guard lock(m_mutex);
    if (!m_tasks.empty() && !m_posted) {
      m_posted = true;
      postDrainLocked();
    }
  }

 private:
  void postDrain() {
    std::lock_guard lock(m_mutex);
    postDrainLocked();
  }
  void postDrainLocked() {
    // Without an application object the tasks wait; the first dispatch call made
    // once it exists posts them.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
      m_posted = false;
      return;
    }
    // The posted call captures nothing: Qt's queue hands it to the main
    // thread through synchronisation that ThreadSanitizer cannot see.
    QMetaObject::invokeMethod(
        app, [] { MainQueue::shared().drain(); }, Qt::QueuedConnection);
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Task> m_tasks;
  bool m_posted = false;
};

// True on the background queue's threads. One that waits for a hop runs
// meanwhile the queue's tasks that no thread is free for and none can be made
// for (the two functions below, defined with the queue): a task that waits
// for the queue must not wait for itself.
thread_local bool tOnBackgroundThread = false;
void waitServingBackground(const std::function<bool()>& done);
void signalBackgroundWaiters();

// Completion of one synchronous hop.
struct Completion {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;

  void finish() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    cv.notify_all();
    MainQueue::shared().signal();
    signalBackgroundWaiters();
  }
  bool isDone() {
    std::lock_guard lock(mutex);
    return done;
  }
  // Waits for finish(); on the main thread, serves the main queue meanwhile,
  // and on a background thread the tasks no thread is left for.
  void wait() {
    if (isMainThread()) {
      MainQueue::shared().waitServing([this] { return isDone(); });
      return;
    }
    if (tOnBackgroundThread) {
      waitServingBackground([this] { return isDone(); });
      return;
    }
    std::unique_lock lock(mutex);
    cv.wait(lock, [this] { return done; });
  }
};

// Hands the task to a queue through enqueue and waits until it has run.
template <class Enqueue>
void runAndWait(Enqueue enqueue, const Task& task, const char* queueName) noexcept {
  try {
    auto completion = std::make_shared<Completion>();
    enqueue([&task, completion] {
      runGuarded(task);
      completion->finish();
    });
    completion->wait();
  } catch (...) {
    std::fprintf(stderr, "dispatch: hop to %s failed\n", queueName);
  }
}

thread_local const void* tCurrentSerialQueue = nullptr;

}  // namespace

bool isMainThread() noexcept { return std::this_thread::get_id() == kMainThreadId; }

void mainAsync(Task task) noexcept {
  try {
    MainQueue::shared().flushPending();
    MainQueue::shared().enqueue(std::move(task));
  } catch (...) {
    std::fprintf(stderr, "dispatch: cannot queue a main-queue task\n");
  }
}

void mainSync(const Task& task) noexcept {
  if (isMainThread()) {
    runGuarded(task);
    return;
  }
  runAndWait([](Task t) { mainAsync(std::move(t)); }, task, "the main queue");
}

void mainAfter(std::chrono::milliseconds delay, Task task) noexcept {
  if (delay.count() <= 0) {
    mainAsync(std::move(task));
    return;
  }
  try {
    auto shared = std::make_shared<Task>(std::move(task));
    mainAsync([delay, shared] {
      QCoreApplication* app = QCoreApplication::instance();
      if (!app) {
        runGuarded(*shared);
        return;
      }
      QTimer::singleShot(delay, app, [shared] { runGuarded(*shared); });
    });
  } catch (...) {
    std::fprintf(stderr, "dispatch: cannot queue a delayed task\n");
  }
}

void runMainQueue() noexcept {
  if (!isMainThread()) return;
  try {
    MainQueue::shared().drain();
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// Serial queues

struct SerialQueue::Private {
  std::string label;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Task> tasks;
  bool stopping = false;
  std::thread thread;
  // Without a thread of its own (none could be made), the queue's tasks run
  // in turn on the background queue, one drain at a time.
  bool pooled = false;
  bool draining = false;  // a drain is queued or running

  void run() {
    tCurrentSerialQueue = this;
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return stopping || !tasks.empty(); });
        if (tasks.empty()) break;  // stopping, nothing left
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      runGuarded(task);
    }
    tCurrentSerialQueue = nullptr;
  }

  void drain() {
    const void* outer = tCurrentSerialQueue;
    tCurrentSerialQueue = this;
    for (;;) {
      Task task;
      {
        std::lock_guard lock(mutex);
        if (tasks.empty()) {
          draining = false;
          break;
        }
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      runGuarded(task);
    }
    tCurrentSerialQueue = outer;
  }
};

SerialQueue::SerialQueue(std::string label) : d(std::make_shared<Private>()) {
  d->label = std::move(label);
  // The thread holds the state, so a queue destroyed from one of its own tasks stays valid.
  try {
    d->thread = makeThread([state = d] { state->run(); });
  } catch (...) {
    std::fprintf(stderr, "dispatch: no thread for %s (%s); its tasks run on the background queue\n",
                 d->label.c_str(), caughtWhat());
    d->pooled = true;
  }
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(d->mutex);
    d->stopping = true;
  }
  d->cv.notify_all();
  if (d->pooled) {
    // As with a thread: the tasks queued run before the queue goes, unless it
    // goes from one of them. The drain holds the state it finishes with.
    if (!isCurrent()) sync([] {});
    return;
  }
  if (d->thread.get_id() == std::this_thread::get_id())
    d->thread.detach();
  else
    d->thread.join();
}

void SerialQueue::async(Task task) noexcept {
  try {
    bool drain = false;
    {
      std::lock_guard lock(d->mutex);
      d->tasks.push_back(std::move(task));
      if (d->pooled && !d->draining) drain = d->draining = true;
    }
    if (drain)
      backgroundAsync([state = d] { state->drain(); });
    else
      d->cv.notify_one();
  } catch (...) {
    std::fprintf(stderr, "dispatch: cannot queue a task on %s\n", d->label.c_str());
  }
}

void SerialQueue::sync(const Task& task) noexcept {
  if (isCurrent()) {
    runGuarded(task);
    return;
  }
  runAndWait([this](Task t) { async(std::move(t)); }, task, d->label.c_str());
}

bool SerialQueue::isCurrent() const noexcept { return tCurrentSerialQueue == d.get(); }

const std::string& SerialQueue::label() const noexcept { return d->label; }

// ---------------------------------------------------------------------------
// Background queue

namespace {

// The background queue's own threads: the global thread pool is sized by the
// CPUs the process may use (one on a one-CPU machine), and other code may
// resize it. A task goes to an idle thread, else to a new one up to the
// limit, and waits for a thread only beyond it. When no thread can be made
// (for any reason), a task is not lost: the queue's busy threads take it once
// free, those of them waiting for a hop take it meanwhile, and with no thread
// left it runs on the calling thread.
class BackgroundQueue {
 public:
  static BackgroundQueue& shared() {
    // Never destroyed: tasks may arrive at exit.
    static BackgroundQueue* queue = new BackgroundQueue;
    return *queue;
  }

  // Queues the task, or runs it here when no thread is left to run it. When
  // it throws, the task was not queued and is as it was.
  void start(Task& task) {
    std::unique_lock lock(m_mutex);
    if (!m_endRegistered) {
      // Like the global pool: waited for when the application object goes,
      // before what the tasks use goes with it.
      qAddPostRoutine([] { BackgroundQueue::shared().end(); });
      m_endRegistered = true;
    }
    m_tasks.push_back(std::move(task));  // leaves the task as it was when it throws
    if (m_tasks.size() <= m_idle) {
      lock.unlock();
      m_wake.notify_one();
      return;
    }
    // Tasks block (a hop to the main thread, a sync on a serial queue, a
    // lock), so the queue makes more threads than CPUs, as a concurrent queue
    // starts more threads while its tasks wait; idle threads end after a
    // while, so the allowance costs nothing unused.
    if (m_threads < m_maxThreads && startThread()) {
      m_short = false;
      return;
    }
    if (m_threads > 0) {
      m_short = true;
      lock.unlock();
      m_helpers.notify_all();
      return;
    }
    Task here = std::move(m_tasks.back());
    m_tasks.pop_back();
    lock.unlock();
    runGuarded(here);
  }

  // On one of the queue's threads: waits until done() answers true, running
  // meanwhile the tasks that no idle thread takes and no new thread was made
  // for. A task run so runs as on a thread of its own: the serial queue whose
  // task waits here is not current in it.
  void waitServing(const std::function<bool()>& done) {
    std::unique_lock lock(m_mutex);
    const void* suspended = tCurrentSerialQueue;
    for (;;) {
      m_helpers.wait(lock, [&] { return done() || (m_short && m_tasks.size() > m_idle); });
      if (done()) return;
      tCurrentSerialQueue = nullptr;
      runFirst(lock);
      tCurrentSerialQueue = suspended;
    }
  }

  // Wakes the threads in waitServing after a state their done() reads has changed.
  void signal() {
    { std::lock_guard lock(m_mutex); }
    m_helpers.notify_all();
  }

 private:
  static constexpr std::size_t kMinThreads = 16;
  // As long as an idle thread waits for work before it ends.
  static constexpr std::chrono::seconds kIdleExpiry{30};

  BackgroundQueue()
      : m_maxThreads(std::max<std::size_t>(std::thread::hardware_concurrency(), kMinThreads)) {}

  // With m_mutex held: whether a thread was made. Any failure to make one,
  // whatever it throws, is a thread that could not be made.
  bool startThread() {
    try {
      makeThread([this] { serve(); }).detach();
      ++m_threads;
      m_toldFailure = false;
      return true;
    } catch (...) {
      if (!std::exchange(m_toldFailure, true)) {
        std::fprintf(stderr, "dispatch: cannot start a background thread (%s); %s\n", caughtWhat(),
                     m_threads > 0 ? "its tasks wait for the busy ones"
                                   : "its tasks run on the thread that queues them");
      }
      return false;
    }
  }

  // With m_mutex held (through `lock`) and a task queued: runs the first one.
  void runFirst(std::unique_lock<std::mutex>& lock) {
    Task task = std::move(m_tasks.front());
    m_tasks.pop_front();
    ++m_running;
    lock.unlock();
    runGuarded(task);
    task = nullptr;  // what it holds goes off the lock
    lock.lock();
    if (--m_running == 0 && m_tasks.empty()) m_changed.notify_all();
  }

  void serve() {
    tOnBackgroundThread = true;
    std::unique_lock lock(m_mutex);
    for (;;) {
      if (!m_tasks.empty()) {
        runFirst(lock);
        continue;
      }
      if (m_ending) break;
      ++m_idle;
      const bool woken =
          m_wake.wait_for(lock, kIdleExpiry, [this] { return !m_tasks.empty() || m_ending; });
      --m_idle;
      if (!woken) break;
    }
    --m_threads;
    m_changed.notify_all();
  }

  // Waits for the tasks queued so far, those they queue meanwhile included,
  // and ends the threads; later tasks start new ones.
  void end() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_tasks.empty() && m_running == 0; });
    m_ending = true;
    m_wake.notify_all();
    m_changed.wait(lock, [this] { return m_threads == 0; });
    m_ending = false;
    m_endRegistered = false;
  }

  const std::size_t m_maxThreads;
  std::mutex m_mutex;
  std::condition_variable m_wake;     // a task queued, or the end
  std::condition_variable m_changed;  // a task done, or a thread ended
  std::condition_variable m_helpers;  // a task no thread takes, or a hop done
  std::deque<Task> m_tasks;
  std::size_t m_threads = 0;
  std::size_t m_idle = 0;  // threads waiting for a task
  std::size_t m_running = 0;
  // The last task beyond the idle threads found no new thread for it.
  bool m_short = false;
  bool m_ending = false;
  bool m_endRegistered = false;
  bool m_toldFailure = false;
};

void waitServingBackground(const std::function<bool()>& done) {
  BackgroundQueue::shared().waitServing(done);
}

void signalBackgroundWaiters() { BackgroundQueue::shared().signal(); }

}  // namespace

void backgroundAsync(Task task) noexcept {
  try {
    BackgroundQueue::shared().start(task);
  } catch (...) {
    // Not queued: it runs here rather than not at all (a pooled serial
    // queue's drain lost would hold back every later task of that queue).
    std::fprintf(stderr, "dispatch: cannot queue a background task (%s); it runs here\n",
                 caughtWhat());
    runGuarded(task);
  }
}

void backgroundSync(const Task& task) noexcept {
  runAndWait([](Task t) { backgroundAsync(std::move(t)); }, task, "the background queue");
}

void setThreadStartFailure(std::exception_ptr failure) noexcept {
  ThreadStartFailure& seam = ThreadStartFailure::shared();
  std::lock_guard lock(seam.mutex);
  seam.failure = std::move(failure);
}

}  // namespace platform
