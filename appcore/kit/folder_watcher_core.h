// folder_watcher_core.h: one folder watched for its whole tree, each batch of
// file events handed unfiltered to a delegate, and a two-way comparison of
// remembered file records with what the folder holds now.
//
// Batches come about a second after the first change of a batch, on the
// thread that started the watcher; changes this process noted as its own
// (FolderWatcher::noteOwnWrite) are not reported. The delegate is not owned
// and must outlive the watcher while it is set; clearing it stops the calls.
// Destroying the watcher always stops its stream, and no batch reaches a
// destroyed watcher. Main thread (the starting thread) only.
#ifndef APPCORE_KIT_FOLDER_WATCHER_CORE_H_
#define APPCORE_KIT_FOLDER_WATCHER_CORE_H_

#include <QHash>
#include <QSet>
#include <QString>
#include <cstdint>
#include <memory>

namespace platform {
class FolderWatcher;
}

class JNWFolderWatcherCore;

class JNWFolderWatcherDelegate {
 public:
  virtual ~JNWFolderWatcherDelegate() = default;
  // numEvents events: NUL-terminated UTF-8 paths, flags (folder_event bits of
  // platform/folder_watcher.h) and event ids; valid only during the call.
  virtual void folderDidChange(JNWFolderWatcherCore* watcher, std::uint64_t numEvents,
                               const char* const* paths, const std::uint32_t* flags,
                               const std::uint64_t* ids) = 0;
};

// One entry of the comparison: its path relative to the observed folder
// (Unicode canonical composition) and its content modification date as
// "yyyy-MM-dd HH:mm:ss +0000" (UTC, whole seconds).
struct JNWFileRecord {
  QString path;
  QString date;
  bool operator==(const JNWFileRecord&) const = default;
};
size_t qHash(const JNWFileRecord& record, size_t seed = 0) noexcept;

class JNWFolderWatcherCore {
 public:
  // A watcher running on path; null when either is missing or the folder
  // cannot be watched.
  static std::unique_ptr<JNWFolderWatcherCore> watchFolderWithPath(
      const QString& path, JNWFolderWatcherDelegate* delegate);

  JNWFolderWatcherCore();
  ~JNWFolderWatcherCore();
  JNWFolderWatcherCore(const JNWFolderWatcherCore&) = delete;
  JNWFolderWatcherCore& operator=(const JNWFolderWatcherCore&) = delete;

  // Starts the stream on path (a running one is stopped first); answers
  // whether it runs.
  bool monitorFolder(const QString& path);
  // Stops the stream and clears the delegate; later calls do nothing.
  void stopMonitoring();
  bool isMonitoring() const;

  JNWFolderWatcherDelegate* delegate() const { return m_delegate; }
  void setDelegate(JNWFolderWatcherDelegate* delegate) { m_delegate = delegate; }
  QString observedFolderPath() const { return m_observedFolderPath; }
  void setObservedFolderPath(const QString& path) { m_observedFolderPath = path; }

  // The records of every entry below the observed folder (hidden ones
  // skipped, folders included). An entry whose date cannot be read (removed
  // during the scan, a dangling link) is left out.
  QSet<JNWFileRecord> scanObservedFolder() const;

  // Compares the remembered records with a scan: when they differ, the
  // records present in both leave `remembered`, and the remaining paths go to
  // newFiles (only scanned), deletedFiles (only remembered) and changedFiles
  // (in both with another date).
  void twoWaySyncWithSet(QSet<JNWFileRecord>& remembered, QSet<QString>& newFiles,
                         QSet<QString>& deletedFiles, QSet<QString>& changedFiles) const;

 private:
  JNWFolderWatcherDelegate* m_delegate = nullptr;
  std::unique_ptr<platform::FolderWatcher> m_stream;
  QString m_observedFolderPath;
};

#endif  // APPCORE_KIT_FOLDER_WATCHER_CORE_H_
