/*
 * Reads a size-bounded regular file and, when no data comes back, works out a reason from the
 * read's size flag and a second look at the path. The quiet reader hands that reason to its
 * caller; the logging one wraps it and takes an empty reason as nothing to report. The set of
 * paths already logged is shared by all threads under a mutex.
 */
#include "platform/support_files.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <mutex>

#include "platform/app_environment.h"
#include "platform/regular_file.h"

namespace platform {
namespace {

// Once for each file in a run: the start and every window may ask for it.
void logSkipped(const QString& path, const char* kind, const QString& why) {
  static std::mutex mutex;
  static QSet<QString> logged;
  {
    std::lock_guard lock(mutex);
    // The path alone is the key: the same file asked for as another kind, or failing later for
    // another reason, logs nothing more.
    if (logged.contains(path)) return;
    logged.insert(path);
  }
  // Runs after the lock is released, so a slow log write holds up no other thread's check.
  systemLog("Skipping the %s file '%s': %s.", kind, qUtf8Printable(path), qUtf8Printable(why));
}

QString largerThan(std::int64_t limit) {
  return QStringLiteral("it is larger than %1 bytes").arg(limit);
}

}  // namespace

std::optional<QByteArray> readSupportFileQuietly(const QString& path, std::int64_t limit,
                                                 QString* why) {
  if (why) why->clear();
  if (path.isEmpty()) return std::nullopt;
  bool tooLarge = false;
  std::optional<QByteArray> data = readRegularFile(path, nullptr, limit, &tooLarge);
  if (data || !why) return data;
  // What the path names now, for the reason: the read itself has ended.
  struct stat st {};
  const bool named = ::stat(QFile::encodeName(path).constData(), &st) == 0;
  // errno counts only after a failed stat. A file refused as too large and deleted since still
  // gets its size reason.
  if (!named && errno == ENOENT && !tooLarge) return std::nullopt;  // nothing there to skip
  if (tooLarge)
    *why = largerThan(limit);
  else if (!named || S_ISREG(st.st_mode))
    *why = QStringLiteral("it cannot be read");
  else if (S_ISDIR(st.st_mode))
    *why = QStringLiteral("it is a folder");
  else if (S_ISFIFO(st.st_mode))
    *why = QStringLiteral("it is a FIFO, not a regular file");
  else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
    *why = QStringLiteral("it is a device, not a regular file");
  else
    *why = QStringLiteral("it is not a regular file");
  return std::nullopt;
}

std::optional<QByteArray> readSupportFile(const QString& path, std::int64_t limit,
                                          const char* kind) {
  QString why;
  std::optional<QByteArray> data = readSupportFileQuietly(path, limit, &why);
  if (!data && !why.isEmpty()) logSkipped(path, kind, why);
  return data;
}

}  // namespace platform
