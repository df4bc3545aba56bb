// folder_watcher.h: recursive watching of a folder through the kernel's inotify
// interface, with events batched over a latency (about one second) and
// delivered per path.
//
// Each batch holds one event per path that changed during the batch, in the
// order of their first change, with the flags of all its changes combined.
// Events start from the moment of creation; nothing earlier is replayed.
// Folders created inside the watched folder are watched in turn, and what they
// already hold when that happens is reported as created.
//
// The program's own writes: the kernel does not say which process changed a
// file, so code that writes below a watched folder notes the path first with
// noteOwnWrite(); changes of a noted path within a few seconds of the note are
// not reported, by any watcher of this process.
//
// Threads: a watcher reads on a thread of its own and delivers each batch on
// the thread that created it, which must run a Qt event loop. Destroy or stop
// the watcher on that thread; no batch is delivered after that.
#ifndef PLATFORM_FOLDER_WATCHER_H_
#define PLATFORM_FOLDER_WATCHER_H_

#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

namespace folder_event {
inline constexpr std::uint32_t mustScanSubfolders = 0x1;  // events were lost: rescan below path
inline constexpr std::uint32_t rootChanged = 0x20;        // the watched folder itself went or moved
inline constexpr std::uint32_t created = 0x100;
inline constexpr std::uint32_t removed = 0x200;
inline constexpr std::uint32_t inodeMetaModified = 0x400;  // permissions, times, owner
inline constexpr std::uint32_t renamed = 0x800;            // moved from or to this path
inline constexpr std::uint32_t modified = 0x1000;
inline constexpr std::uint32_t isFile = 0x10000;
inline constexpr std::uint32_t isFolder = 0x20000;
}  // namespace folder_event

struct FolderEvent {
  std::string path;  // absolute, UTF-8
  std::uint32_t flags = 0;
  std::uint64_t id = 0;  // increases with every event of the process
};

class FolderWatcher : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const std::vector<FolderEvent>& batch)>;

  // Starts watching path and everything below it. Answers null when the path
  // is empty or not a folder, the handler is empty, or the kernel refuses.
  static std::unique_ptr<FolderWatcher> watchFolder(
      const QString& path, Handler handler,
      std::chrono::milliseconds latency = std::chrono::milliseconds(1000));

  ~FolderWatcher() override;

  // Stops watching; later calls do nothing.
  void stopMonitoring();
  bool isMonitoring() const;
  QString observedFolderPath() const;

  // Marks a path that this process is about to write (see the file comment).
  static void noteOwnWrite(const QString& path);

 private:
  FolderWatcher();
  struct Private;
  std::unique_ptr<Private> d;
};

}  // namespace platform

#endif  // PLATFORM_FOLDER_WATCHER_H_
