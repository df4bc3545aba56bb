/*
 * Enforces a byte limit on support files, either by a size check alone or while reading. Both
 * routes report an oversized file through one log helper, whose set of already logged paths they
 * share.
 */
#include "platform/widgets/support_files.h"

#include <QFileInfo>
#include <QSet>
#include <mutex>

#include "platform/app_environment.h"
#include "platform/widgets/file_saving.h"

namespace platform {
namespace {

// Once for each file in a run: the start and every window may ask for it.
void logSkipped(const QString& path, std::int64_t limit, const char* kind) {
  static std::mutex mutex;
  static QSet<QString> logged;
  {
    // The lock covers the lookup and the insert together, so two threads meeting the same path
    // cannot both log it.
    std::lock_guard lock(mutex);
    if (logged.contains(path)) return;
    logged.insert(path);
  }
  systemLog("Skipping the %s file '%s': it is larger than %lld bytes.", kind, qUtf8Printable(path),
            static_cast<long long>(limit));
}

}  // namespace

bool supportFileTooLarge(const QString& path, std::int64_t limit, const char* kind) {
  // A file of exactly the limit passes, and a missing one has size 0.
  if (QFileInfo(path).size() <= limit) return false;
  logSkipped(path, limit, kind);
  return true;
}

std::optional<QByteArray> readSupportFile(const QString& path, std::int64_t limit,
                                          const char* kind) {
  bool tooLarge = false;
  std::optional<QByteArray> data = readRegularFile(path, nullptr, limit, &tooLarge);
  if (tooLarge) logSkipped(path, limit, kind);
  return data;
}

}  // namespace platform
