/*
 * Lists, locates and installs resource files, combining a flat folder of shipped files with the
 * user's support folder. The static operations reach both folders through the shared instance, so
 * the shipped folder has to be set before they can find anything there. Installing compares MD5
 * digests of the shipped and installed bytes, uses the stored records to tell an untouched copy
 * from an edited one, asks where needed, then writes atomically and records the new digest.
 */
#include "appcore/kit/resource_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCollator>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>

#include "appcore/kit/jnw_alert_manager.h"
#include "platform/alert.h"
#include "platform/app_environment.h"
#include "platform/folder_watcher.h"
#include "platform/support_files.h"
#include "platform/user_defaults.h"
#include "platform/widgets/workspace.h"

namespace {

// Guards gShared alone; the instance's own strings have m_mutex.
std::mutex gSharedMutex;
JNWResourceManager* gShared = nullptr;

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

void log(const char* format, const QString& name) {
  // The temporary from toUtf8() lives until the end of the full expression, so the pointer is
  // valid throughout the call.
  platform::systemLog(format, name.toUtf8().constData());
}

QString supportPath() { return JNWResourceManager::sharedController().applicationSupportPath(); }

// Twice the largest theme, expansions file or word list that is read: the
// bound of an installed copy and of a shipped file.
constexpr std::int64_t kLargestInstalledResource = std::int64_t{64} << 20;

// Makes the folder and its missing parents, noting each as this process's own
// write so that folder watchers stay quiet.
bool makeFolder(const QString& path) {
  // Walks upward until a folder exists: for /a/b/c with only /a present, it notes /a/b/c and /a/b
  // and then stops. This comes before mkpath() so that the paths are already noted when the
  // folders appear.
  QString missing = QDir::cleanPath(path);
  while (!missing.isEmpty() && !QFileInfo(missing).exists()) {
    platform::FolderWatcher::noteOwnWrite(missing);
    const int slash = missing.lastIndexOf('/');
    if (slash <= 0) break;
    missing.truncate(slash);
  }
  return QDir().mkpath(path) && QFileInfo(path).isDir();
}

// Writes the bytes to a temporary file beside path, flushes it to the disk and
// renames it over path. False (and path untouched) on any failure. The
// temporary file is made new: whatever stands at its name (one left by an
// earlier run, a link, a FIFO) is removed first, never followed or opened.
bool writeAtomically(const QString& path, const QByteArray& bytes) {
  const QString temporary = path + QStringLiteral(".installing");
  platform::FolderWatcher::noteOwnWrite(temporary);
  platform::FolderWatcher::noteOwnWrite(path);
  const QByteArray tmp = QFile::encodeName(temporary);
  ::unlink(tmp.constData());
  // O_EXCL makes the open fail if something takes the name again after the unlink, so the bytes go
  // only into a file created here.
  const int fd =
      ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  // write() may take only part of the data: if 4 of 10 bytes are accepted, the next round starts
  // at offset 4 with 6 left. An interrupted call is repeated; other errors end the loop.
  for (qsizetype done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
    if (n > 0)
      done += n;
    else if (n < 0 && errno != EINTR)
      ok = false;
  }
  // The flush precedes the rename so that the final name is not given to contents that have yet to
  // reach the disk. close() stands on the left of its && so that the descriptor is released after
  // a failure too.
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && std::rename(tmp.constData(), QFile::encodeName(path).constData()) == 0;
  if (!ok) ::unlink(tmp.constData());
  return ok;
}

// Writes and records the digest; a failed write records nothing.
bool writeAndRecord(const QString& path, const QByteArray& bytes, const QString& hash) {
  if (!writeAtomically(path, bytes)) return false;
  defaults().setValue(JNWResourceManager::installedRecordKey(QFileInfo(path).fileName()), hash);
  return true;
}

}  // namespace

JNWResourceManager::JNWResourceManager() { m_resourceMappingDictionary.reserve(3); }
JNWResourceManager::~JNWResourceManager() = default;

JNWResourceManager& JNWResourceManager::sharedControllerMadeBy(
    const std::function<JNWResourceManager*()>& make) {
  // make() runs with this lock held, and std::mutex is not recursive, so a constructor called from
  // it must not ask for the shared instance.
  std::lock_guard lock(gSharedMutex);
  if (gShared == nullptr) gShared = make();
  return *gShared;
}

JNWResourceManager& JNWResourceManager::sharedController() {
  return sharedControllerMadeBy([] { return new JNWResourceManager; });
}

QString JNWResourceManager::appGroupID() const {
  // The copy to return is made before the lock is released.
  std::lock_guard lock(m_mutex);
  return m_appGroupID;
}

void JNWResourceManager::setAppGroupID(const QString& identifier) {
  std::lock_guard lock(m_mutex);
  m_appGroupID = identifier;
}

// Called without m_mutex held, which lets an override call appGroupID() without locking the mutex
// twice.
QString JNWResourceManager::supportFolderRule() const { return platform::applicationSupportPath(); }

QString JNWResourceManager::bundleResourcePath() const {
  std::lock_guard lock(m_mutex);
  return m_bundleResourcePath;
}

void JNWResourceManager::setBundleResourcePath(const QString& path) {
  std::lock_guard lock(m_mutex);
  m_bundleResourcePath = path;
}

void JNWResourceManager::migrateGroupID(const QString& oldIdentifier, const QString& newIdentifier,
                                        const QString& key) {
  // applicationSupportPath() takes no identifier, so each one is set in turn to learn its folder;
  // an override that reads appGroupID() can then give two different paths. The new identifier goes
  // last because it stays in force.
  setAppGroupID(oldIdentifier);
  const QString oldFolder = applicationSupportPath() + QStringLiteral("/Zarnith Software");
  setAppGroupID(newIdentifier);
  const QString newFolder = applicationSupportPath() + QStringLiteral("/Zarnith Software");
  // Without group containers both are one folder: there is nothing to move.
  if (QDir::cleanPath(oldFolder) == QDir::cleanPath(newFolder)) return;
  platform::openUrl(QUrl::fromLocalFile(oldFolder));
  platform::openUrl(QUrl::fromLocalFile(newFolder));
  const QString message =
      QStringLiteral(
          "Due to a change in macOS, the application group ID has changed from '%1' to '%2'.  "
          "You need to manually copy any support files from the old location to the new "
          "location in order to continue using them.  This includes CSS files, Themes, "
          "Dictionaries, and Expansions.\n\nThese folders have been opened for you in the "
          "Finder.\n\nPlease use caution to be sure you are working in the correct folder.")
          .arg(oldIdentifier, newIdentifier);
  // Only the first button stores the key. "Remind me later" leaves it as it was, so a caller that
  // tests the key can ask again.
  if (JNWAlertManager::responseFromAlertWithMessage(
          message, QStringLiteral("Action Required"), QStringLiteral("Done"),
          QStringLiteral("Remind me later")) == platform::kAlertFirstButtonReturn)
    defaults().setValue(key, true);
}

void JNWResourceManager::mapExtensionToFolder(const QString& extension, const QString& folder) {
  m_resourceMappingDictionary.insert(extension, folder);
}

QString JNWResourceManager::installedRecordKey(const QString& fileName) {
  return QStringLiteral("resource - ") + fileName;
}

QString JNWResourceManager::declinedRecordKey(const QString& fileName) {
  return QStringLiteral("declined resource - ") + fileName;
}

QString JNWResourceManager::md5HashForData(const QByteArray& data) {
  return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

QStringList JNWResourceManager::defaultResourceListForExtension(const QString& extension) {
  const QString folder = sharedController().bundleResourcePath();
  // QDir takes an empty path as the working directory, so without this check files from there
  // would be listed as shipped.
  if (folder.isEmpty()) return {};
  QStringList paths;
  for (const QFileInfo& info :
       QDir(folder).entryInfoList({QStringLiteral("*.") + extension}, QDir::Files, QDir::Name)) {
    // QDir's name filter ignores case by default, so "*.css" also finds "A.CSS"; this comparison
    // keeps the exact extension only.
    if (info.suffix() == extension) paths << info.absoluteFilePath();
  }
  return paths;
}

QStringList JNWResourceManager::resourceListForExtension(const QString& extension,
                                                         const QString& folder,
                                                         bool checkInstalled) {
  // The set merges a name that is both shipped and installed. completeBaseName() cuts only the
  // last extension, so "Dark.v2.css" is listed as "Dark.v2".
  std::set<QString> names;
  for (const QString& path : defaultResourceListForExtension(extension))
    names.insert(QFileInfo(path).completeBaseName());
  if (checkInstalled) {
    const QDir installed(supportPath() + '/' + folder);
    // AllEntries admits folders as well, so an installed folder with the right extension is
    // listed, whereas the shipped side takes files only.
    for (const QFileInfo& info : installed.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
      if (info.suffix() == extension) names.insert(info.completeBaseName());
    }
  }
  QStringList sorted(names.begin(), names.end());
  // The C locale's collator ignores numeric mode; English stands in for it.
  const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
  QCollator collator(locale);
  // Numeric mode puts "Theme 2" before "Theme 10".
  collator.setNumericMode(true);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Names that the collator finds equal, such as "Theme" and "theme", keep the set's code-unit
  // order, so the result is the same each time.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
  return sorted;
}

QString JNWResourceManager::filePathForResourceNamed(const QString& name, const QString& extension,
                                                     const QString& folder) {
  // A name reaching outside its folder finds nothing.
  if (name.isEmpty() || name.contains('/')) return {};
  const QString file = name + '.' + extension;
  const QString installed = supportPath() + '/' + folder + '/' + file;
  // exists() accepts a folder too, in line with what resourceListForExtension() lists as
  // installed; the shipped candidate below must be a file.
  if (QFileInfo::exists(installed)) return installed;
  const QString bundle = sharedController().bundleResourcePath();
  if (bundle.isEmpty()) return {};
  const QString shipped = bundle + '/' + file;
  return QFileInfo(shipped).isFile() ? shipped : QString();
}

// Works from three digests: the installed copy, the shipped file and the record of the last
// install. Say the shipped file is B and the installed copy A. If the record is A, the copy is
// unedited and B replaces it without a question. If the record is something else, the user is
// asked, unless B is the version already declined.
void JNWResourceManager::installResource(const QString& shippedPath, const QString& folder,
                                         bool /*overWrite*/) {
  const QString name = QFileInfo(shippedPath).fileName();
  const QString targetFolder = supportPath() + '/' + folder;
  const QString target = targetFolder + '/' + name;
  if (!makeFolder(targetFolder)) return;
  // An installed copy that is no regular file, cannot be read or is far
  // larger than any resource is the user's own: it is left as it is, unread
  // (and named in the log). So is a shipped file that cannot be read.
  const bool exists = QFileInfo::exists(target);
  std::optional<QByteArray> installed;
  if (exists) {
    installed = platform::readSupportFile(target, kLargestInstalledResource, "resource");
    if (!installed) return;
  }
  const std::optional<QByteArray> shipped =
      platform::readSupportFile(shippedPath, kLargestInstalledResource, "resource");
  if (!shipped) return;
  const QString installedHash = md5HashForData(installed.value_or(QByteArray()));
  const QString shippedHash = md5HashForData(*shipped);
  if (installedHash == shippedHash) return;

  log("%s is not up-to-date", name);
  if (exists) {
    log("%s exists", name);
    if (installedHash == defaults().stringValue(installedRecordKey(name))) {
      log("%s that was installed came from app", name);
    } else {
      log("%s was customized", name);
      // The record holds the digest of the declined version, not a plain flag, so a later shipped
      // version with other contents raises the question again.
      if (shippedHash == defaults().stringValue(declinedRecordKey(name))) {
        log("%s update has been declined previously", name);
        return;
      }
      const QString message =
          QStringLiteral(
              "'%1' has been updated, but you have customized the currently installed copy.  "
              "Would you like to replace your existing copy with the newest version?")
              .arg(name);
      // The second button takes its default, "Cancel"; an answer other than "Replace" counts as
      // declining.
      if (JNWAlertManager::responseFromAlertWithMessage(message, QStringLiteral("Update"),
                                                        QStringLiteral("Replace")) !=
          platform::kAlertFirstButtonReturn) {
        defaults().setValue(declinedRecordKey(name), shippedHash);
        return;
      }
    }
  }
  // After a successful write the record equals the file's digest, which is how the next update
  // recognises a copy that was not edited since.
  if (!writeAndRecord(target, *shipped, shippedHash)) {
    log("%s could not be written", name);
    return;
  }
  log("%s updated", name);
}

void JNWResourceManager::installDefaultResourcesForExtension(const QString& extension,
                                                             const QString& folder) {
  // Files are handled one after another, so several edited copies can each raise a question of
  // their own.
  for (const QString& path : defaultResourceListForExtension(extension))
    installResource(path, folder, false);
}

// Unlike the overload for shipped files, this one asks whenever the target exists, even if the
// contents are the same, and a refusal is not remembered.
bool JNWResourceManager::installResource(const QString& text, const QString& name,
                                         const QString& extension, const QString& folder) {
  if (name.isEmpty() || name.contains('/')) return false;
  const QString targetFolder = supportPath() + '/' + folder;
  if (!makeFolder(targetFolder)) return false;
  const QString file = name + '.' + extension;
  const QString target = targetFolder + '/' + file;
  if (QFileInfo::exists(target)) {
    const QString message = QStringLiteral(
                                "'%1' already exists.  Would you like to replace your existing "
                                "copy with this new one?")
                                .arg(file);
    if (JNWAlertManager::responseFromAlertWithMessage(message, QStringLiteral("Update")) !=
        platform::kAlertFirstButtonReturn) {
      log("%s not installed", file);
      return false;
    }
  }
  // Encoded once, so that the recorded digest is of the very bytes written.
  const QByteArray bytes = text.toUtf8();
  if (!writeAndRecord(target, bytes, md5HashForData(bytes))) {
    log("%s could not be written", file);
    return false;
  }
  log("%s installed", file);
  return true;
}
