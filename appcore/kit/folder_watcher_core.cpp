/*
 * Passes a folder's change events on to a delegate and compares remembered file records with a
 * fresh scan of the folder. The stream runs on the path given to monitorFolder(), while scans read
 * m_observedFolderPath. watchFolderWithPath() sets up both; a caller that uses monitorFolder()
 * directly must also set the observed path, or scans come back empty.
 */
#include "appcore/kit/folder_watcher_core.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <vector>

#include "platform/folder_watcher.h"

size_t qHash(const JNWFileRecord& record, size_t seed) noexcept {
  // Covers the same two fields as operator==, since a hashed set needs equal records to hash
  // alike.
  return qHashMulti(seed, record.path, record.date);
}

std::unique_ptr<JNWFolderWatcherCore> JNWFolderWatcherCore::watchFolderWithPath(
    const QString& path, JNWFolderWatcherDelegate* delegate) {
  if (path.isEmpty() || delegate == nullptr) return nullptr;
  auto watcher = std::make_unique<JNWFolderWatcherCore>();
  watcher->setDelegate(delegate);
  if (!watcher->monitorFolder(path)) return nullptr;
  watcher->setObservedFolderPath(path);
  return watcher;
}

JNWFolderWatcherCore::JNWFolderWatcherCore() = default;

// The stream goes with the watcher whatever happened to the delegate, and its
// pending batches are dropped with it.
JNWFolderWatcherCore::~JNWFolderWatcherCore() = default;

bool JNWFolderWatcherCore::monitorFolder(const QString& path) {
  m_stream.reset();
  m_stream = platform::FolderWatcher::watchFolder(
      path, [this](const std::vector<platform::FolderEvent>& batch) {
        // The delegate is looked up at each batch, so setting or clearing it takes effect without
        // restarting the stream.
        if (m_delegate == nullptr || batch.empty()) return;
        std::vector<const char*> paths;
        std::vector<std::uint32_t> flags;
        std::vector<std::uint64_t> ids;
        paths.reserve(batch.size());
        flags.reserve(batch.size());
        ids.reserve(batch.size());
        for (const platform::FolderEvent& e : batch) {
          paths.push_back(e.path.c_str());
          flags.push_back(e.flags);
          ids.push_back(e.id);
        }
        m_delegate->folderDidChange(this, batch.size(), paths.data(), flags.data(), ids.data());
      });
  return m_stream != nullptr;
}

void JNWFolderWatcherCore::stopMonitoring() {
  m_stream.reset();
  // The observed path stays, so the folder can still be scanned.
  m_delegate = nullptr;
}

bool JNWFolderWatcherCore::isMonitoring() const { return m_stream && m_stream->isMonitoring(); }

QSet<JNWFileRecord> JNWFolderWatcherCore::scanObservedFolder() const {
  QSet<JNWFileRecord> records;
  records.reserve(128);
  if (m_observedFolderPath.isEmpty()) return records;
  // Drops a trailing slash, so that root.size() + 1 cuts off the root and one separator: with the
  // root "/data/notes" (11 characters), "/data/notes/a/b.txt" gives "a/b.txt".
  const QString root = QDir::cleanPath(m_observedFolderPath);
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    // A fresh look: the entry may be gone since the listing.
    const QDateTime modified = QFileInfo(path).lastModified().toUTC();
    if (!modified.isValid()) continue;
    records.insert({path.mid(root.size() + 1).normalized(QString::NormalizationForm_C),
                    modified.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"))});
  }
  return records;
}

// The three result sets are only added to, so earlier contents stay. After a difference,
// remembered holds just the old records that no longer match, not the folder's present state.
void JNWFolderWatcherCore::twoWaySyncWithSet(QSet<JNWFileRecord>& remembered,
                                             QSet<QString>& newFiles, QSet<QString>& deletedFiles,
                                             QSet<QString>& changedFiles) const {
  QSet<JNWFileRecord> scanned = scanObservedFolder();
  if (scanned == remembered) return;
  // Without the common records, a changed file remains on both sides with different dates.
  // Remembered a@1, b@1, d@1 and scanned a@1, b@2, c@1 leave b, d against b, c: b is changed, c
  // new and d deleted.
  const QSet<JNWFileRecord> common = scanned & remembered;
  scanned -= common;
  remembered -= common;
  QSet<QString> scannedPaths, rememberedPaths;
  for (const JNWFileRecord& r : scanned) scannedPaths.insert(r.path);
  for (const JNWFileRecord& r : remembered) rememberedPaths.insert(r.path);
  for (const QString& path : scannedPaths) {
    if (rememberedPaths.contains(path))
      changedFiles.insert(path);
    else
      newFiles.insert(path);
  }
  for (const QString& path : rememberedPaths) {
    if (!scannedPaths.contains(path)) deletedFiles.insert(path);
  }
}
