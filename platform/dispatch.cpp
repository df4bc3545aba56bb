#include "platform/dispatch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <thread>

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
  }
  bool isDone() {
    std::lock_guard lock(mutex);
    return done;
  }
  // Waits for finish(); on the main thread, serves the main queue meanwhile.
  void wait() {
    if (isMainThread()) {
      MainQueue::shared().waitServing([this] { return isDone(); });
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
};

SerialQueue::SerialQueue(std::string label) : d(std::make_shared<Private>()) {
  d->label = std::move(label);
  // The thread holds the state, so a queue destroyed from one of its own tasks stays valid.
  d->thread = std::thread([state = d] { state->run(); });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(d->mutex);
    d->stopping = true;
  }
  d->cv.notify_all();
  if (d->thread.get_id() == std::this_thread::get_id())
    d->thread.detach();
  else
    d->thread.join();
}

void SerialQueue::async(Task task) noexcept {
  try {
    {
      std::lock_guard lock(d->mutex);
      d->tasks.push_back(std::move(task));
    }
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

// The background queue's own pool: the global one is sized by the CPUs the
// process may use (one on a one-CPU machine), and other code may resize it.
class BackgroundQueue {
 public:
  static BackgroundQueue& shared() {
    // Never destroyed: tasks may arrive at exit.
    static BackgroundQueue* queue = new BackgroundQueue;
    return *queue;
  }

  void start(Task task) {
    std::lock_guard lock(m_mutex);
    if (!m_pool) {
      m_pool = std::make_unique<QThreadPool>();
      // Tasks block (a hop to the main thread, a sync on a serial queue, a
      // lock), so the pool allows more threads than CPUs, as a concurrent
      // queue starts more threads while its tasks wait; idle threads end after
      // the pool's expiry timeout, so the allowance costs nothing unused.
      m_pool->setMaxThreadCount(std::max(QThread::idealThreadCount(), kMinThreads));
      // Like the global pool: waited for and ended when the application
      // object goes, before what the tasks use goes with it.
      qAddPostRoutine([] { BackgroundQueue::shared().end(); });
    }
    m_pool->start([task = std::move(task)] { runGuarded(task); });
  }

 private:
  static constexpr int kMinThreads = 16;

  void end() {
    QThreadPool* pool;
    {
      std::lock_guard lock(m_mutex);
      pool = m_pool.get();
    }
    if (!pool) return;
    // Tasks queued meanwhile, from tasks or other threads, run on this pool too.
    pool->waitForDone();
    std::unique_ptr<QThreadPool> ended;
    {
      std::lock_guard lock(m_mutex);
      ended = std::move(m_pool);
    }
    // Destruction waits for the tasks queued since; later tasks make a new pool.
    ended.reset();
  }

  std::mutex m_mutex;
  std::unique_ptr<QThreadPool> m_pool;
};

}  // namespace

void backgroundAsync(Task task) noexcept {
  try {
    BackgroundQueue::shared().start(std::move(task));
  } catch (...) {
    std::fprintf(stderr, "dispatch: cannot queue a background task\n");
  }
}

void backgroundSync(const Task& task) noexcept {
  runAndWait([](Task t) { backgroundAsync(std::move(t)); }, task, "the background queue");
}

}  // namespace platform
