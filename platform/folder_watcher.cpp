/*
 * Turns inotify events for a folder tree into batches of per-path changes. A reader thread polls
 * the inotify descriptor, maps each watch descriptor back to its folder path and merges the
 * event's flags into the current batch, leaving out paths recently noted as own writes. Once the
 * latency has passed since the batch's first event, the batch is queued to the watcher's thread,
 * where the handler runs. Stopping wakes the reader through an eventfd and joins it.
 */
#include "platform/folder_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long a noted write of this process hides the changes of its path.
constexpr auto kOwnWriteWindow = std::chrono::seconds(3);

// The last two bits are options, not events: a path that has become a file or a symbolic link by
// the time its watch is added is refused.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                     IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// Shared by the reader threads of all watchers, hence atomic.
std::atomic<std::uint64_t> gNextEventId{1};

// Paths noted as written by this process, with the time of the latest note. Callers of
// noteOwnWrite() and the reader threads meet here, so both methods lock.
class OwnWrites {
 public:
  static OwnWrites& shared() {
    static OwnWrites writes;
    return writes;
  }
  void note(std::string path) {
    std::lock_guard lock(m_mutex);
    m_noted[std::move(path)] = Clock::now();
  }
  bool isOwn(const std::string& path) {
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    // Each lookup first drops the expired notes of all paths, which keeps the map from growing and
    // leaves only valid ones to count.
    std::erase_if(m_noted, [now](const auto& e) { return now - e.second > kOwnWriteWindow; });
    return m_noted.count(path) != 0;
  }

 private:
  std::mutex m_mutex;
  std::unordered_map<std::string, Clock::time_point> m_noted;
};

std::string toUtf8(const QString& s) { return s.toUtf8().toStdString(); }

}  // namespace

struct FolderWatcher::Private {
  QString root;
  Handler handler;
  std::chrono::milliseconds latency{1000};
  int inotifyFd = -1;
  // Polled beside inotifyFd, so that stopMonitoring() can end a poll that has no timeout.
  int wakeFd = -1;
  std::thread reader;
  std::atomic<bool> stopping{false};
  // The reader thread doesn't touch this, unlike stopping; the queued delivery tests it on the
  // watcher's thread.
  bool monitoring = false;

  // Reader thread only.
  std::unordered_map<int, std::string> folders;  // watch descriptor -> folder path
  std::vector<FolderEvent> batch;
  std::unordered_map<std::string, std::size_t> batchIndex;  // path -> index in batch
  // Set by the batch's first event and not moved by later ones, so steady changes cannot put off
  // delivery.
  Clock::time_point batchStart;

  ~Private() {
    if (inotifyFd >= 0) close(inotifyFd);
    if (wakeFd >= 0) close(wakeFd);
  }

  void add(std::string path, std::uint32_t flags) {
    if (OwnWrites::shared().isOwn(path)) return;
    if (batch.empty()) batchStart = Clock::now();
    // batch.size() is the index the new event is about to get; a path already present keeps its
    // old one. A file created (0x10100) and then modified (0x11000) ends as one event with flags
    // 0x11100.
    auto [it, inserted] = batchIndex.try_emplace(path, batch.size());
    if (inserted)
      batch.push_back(FolderEvent{std::move(path), flags, gNextEventId++});
    else
      batch[it->second].flags |= flags;
  }

  // The kernel returns the same descriptor for a folder it already watches, so adding it again
  // just updates the stored path.
  bool watch(const std::string& folder) {
    const int wd = inotify_add_watch(inotifyFd, folder.c_str(), kWatchMask);
    if (wd < 0) return false;
    folders[wd] = folder;
    return true;
  }

  // Watches folder and its sub-folders; reportContents reports what they hold
  // as created (it may have arrived before the watch).
  void watchTree(const std::string& folder, bool reportContents) {
    // The watch comes before the listing, so an entry arriving in between is not missed; if both
    // see it, add() merges the two within a batch.
    if (!watch(folder)) return;
    QDirIterator it(QString::fromStdString(folder),
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      it.next();
      const QFileInfo info = it.fileInfo();
      const std::string path = toUtf8(info.filePath());
      // A link to a folder counts as a file here and gets no watch.
      const bool isFolder = info.isDir() && !info.isSymLink();
      if (isFolder) watch(path);
      if (reportContents)
        add(path,
            folder_event::created | (isFolder ? folder_event::isFolder : folder_event::isFile));
    }
  }

  void readEvents() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t n = read(inotifyFd, buffer, sizeof buffer);
      if (n <= 0) return;  // EAGAIN: drained
      for (ssize_t offset = 0; offset < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + offset);
        // Events vary in length: a fixed header, then len bytes of padded name.
        offset += ssize_t(sizeof(inotify_event) + e->len);
        handle(*e);
      }
    }
  }

  void handle(const inotify_event& e) {
    // An overflow event carries the descriptor -1, so it must be handled before the lookup below.
    if (e.mask & IN_Q_OVERFLOW) {
      add(toUtf8(root), folder_event::mustScanSubfolders);
      return;
    }
    auto folder = folders.find(e.wd);
    if (folder == folders.end()) return;
    // The kernel's last event for a watch that has ended, after which its descriptor means
    // nothing.
    if (e.mask & IN_IGNORED) {
      folders.erase(folder);
      return;
    }
    const bool self = e.mask & (IN_DELETE_SELF | IN_MOVE_SELF);
    if (self) {
      if (folder->second == toUtf8(root)) add(folder->second, folder_event::rootChanged);
      return;  // a sub-folder's removal is reported by its parent
    }
    // Without a name the event concerns the watched folder itself, such as a change of its
    // permissions.
    const std::string path = e.len ? folder->second + "/" + e.name : folder->second;
    const bool isFolder = e.mask & IN_ISDIR;
    std::uint32_t flags = isFolder ? folder_event::isFolder : folder_event::isFile;
    if (e.mask & IN_CREATE) flags |= folder_event::created;
    if (e.mask & IN_DELETE) flags |= folder_event::removed;
    if (e.mask & (IN_MODIFY | IN_CLOSE_WRITE)) flags |= folder_event::modified;
    if (e.mask & (IN_MOVED_FROM | IN_MOVED_TO)) flags |= folder_event::renamed;
    if (e.mask & IN_ATTRIB) flags |= folder_event::inodeMetaModified;
    add(path, flags);
    // inotify does not reach into sub-folders, so a folder that appears needs watches of its own.
    if (isFolder && (e.mask & (IN_CREATE | IN_MOVED_TO))) watchTree(path, true);
  }
};

FolderWatcher::FolderWatcher() : d(std::make_unique<Private>()) {}

std::unique_ptr<FolderWatcher> FolderWatcher::watchFolder(const QString& path, Handler handler,
                                                          std::chrono::milliseconds latency) {
  if (path.isEmpty() || !handler || !QFileInfo(path).isDir()) return nullptr;
  std::unique_ptr<FolderWatcher> watcher(new FolderWatcher);
  Private& p = *watcher->d;
  p.root = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  p.handler = std::move(handler);
  p.latency = latency;
  p.inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  p.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (p.inotifyFd < 0 || p.wakeFd < 0) {
    std::fprintf(stderr, "folder watcher: cannot start (%s)\n", std::strerror(errno));
    return nullptr;
  }
  // The reader thread does not exist yet, so filling folders here is no race. What is already
  // there is not a change and is not reported.
  p.watchTree(toUtf8(p.root), false);
  if (p.folders.empty()) return nullptr;

  QPointer<FolderWatcher> target = watcher.get();
  auto read = [&p, target] {
    while (!p.stopping) {
      int timeout = -1;
      // With an empty batch the poll waits without limit. Otherwise it waits for the rest of the
      // latency: 300 ms into a latency of 1000 ms that is about 700, and an overdue batch gives 0.
      if (!p.batch.empty()) {
        const auto due = p.batchStart + p.latency;
        timeout = int(std::max<std::int64_t>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count()));
      }
      pollfd fds[2] = {{p.inotifyFd, POLLIN, 0}, {p.wakeFd, POLLIN, 0}};
      if (poll(fds, 2, timeout) < 0 && errno != EINTR) break;
      if (p.stopping) break;
      if (fds[0].revents & POLLIN) p.readEvents();
      if (!p.batch.empty() && Clock::now() >= p.batchStart + p.latency) {
        auto batch = std::make_shared<std::vector<FolderEvent>>(std::move(p.batch));
        p.batch.clear();
        // The index holds positions in the batch just handed over, so the two must be emptied
        // together.
        p.batchIndex.clear();
        // Runs on the watcher's thread; dropped when the watcher is gone.
        QMetaObject::invokeMethod(
            target.data(),
            [target, batch] {
              if (target && target->d->monitoring) target->d->handler(*batch);
            },
            Qt::QueuedConnection);
      }
    }
  };
  try {
    p.reader = std::thread(std::move(read));
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "folder watcher: cannot start (%s)\n", e.what());
    return nullptr;
  }
  // Deliveries are queued to this thread's event loop, so none can run before this is set.
  p.monitoring = true;
  return watcher;
}

FolderWatcher::~FolderWatcher() { stopMonitoring(); }

void FolderWatcher::stopMonitoring() {
  // Not joinable after an earlier stop or when the reader never started, so the destructor can
  // always call this.
  if (!d->reader.joinable()) return;
  d->monitoring = false;
  // Set before the write below, so that the reader finds it set when it wakes. A batch still being
  // collected is dropped.
  d->stopping = true;
  const std::uint64_t one = 1;
  if (write(d->wakeFd, &one, sizeof one) < 0) {
    // The reader also ends at its next wake-up; nothing else to do.
  }
  // The reader uses Private by reference, so it must have ended before the members and descriptors
  // go.
  d->reader.join();
}

bool FolderWatcher::isMonitoring() const { return d->monitoring; }

QString FolderWatcher::observedFolderPath() const { return d->root; }

// Builds the path the same way as the watched root, because isOwn() compares plain strings.
void FolderWatcher::noteOwnWrite(const QString& path) {
  OwnWrites::shared().note(toUtf8(QDir::cleanPath(QFileInfo(path).absoluteFilePath())));
}

}  // namespace platform
