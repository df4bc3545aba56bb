/*
 * Saves a file by writing a temporary file beside it and renaming that over the target, and keeps
 * a file's tags in an extended attribute. writeFileAtomically() finds the real target, checks it
 * and its folder, then writes, carries over attributes and mode, flushes, asks mayReplace and
 * renames. Until the rename the old contents stay untouched, and the handled failures after the
 * temporary file is made unlink it.
 */
#include "platform/widgets/file_saving.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr char kTagsAttribute[] = "user.xdg.tags";
constexpr char kTempMarker[] = ".saving-";

QString cause(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString quoted(const QString& path) {
  return QStringLiteral("\u201C%1\u201D").arg(QFileInfo(path).fileName());
}

// The file a save of path replaces: the end of a chain of symbolic links.
QString resolvedTarget(const QString& path) {
  QFileInfo info(path);
  int hops = 0;
  // The hop limit ends a cycle of links, which would otherwise never be left.
  while (info.isSymLink() && hops++ < 40) {
    QString target = info.symLinkTarget();
    if (target.isEmpty()) break;
    info = QFileInfo(target);
  }
  return info.absoluteFilePath();
}

// The start of the temporary files' names for a file: "." + name + marker,
// the name shortened by whole characters so that the temporary name (six
// more bytes) stays within the folder's limit on name length.
QString temporaryPrefix(const QString& folder, const QString& name) {
  long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
  if (limit <= 0) limit = 255;
  QString stem = name;
  const auto fits = [&] {
    // The dot, the eight-byte marker and the six random characters take 15 bytes, so under a limit
    // of 255 a name of up to 240 encoded bytes stays whole.
    return QFile::encodeName(QStringLiteral(".") + stem + QLatin1String(kTempMarker)).size() + 6 <=
           limit;
  };
  while (stem.size() > 1 && !fits()) {
    stem.chop(stem.size() >= 2 && stem.back().isLowSurrogate() ? 2 : 1);
  }
  return QStringLiteral(".") + stem + QLatin1String(kTempMarker);
}

void removeLeftovers(const QString& folder, const QString& prefix) {
  QDir dir(folder);
  // QDir::Hidden is needed because the temporary names start with a dot.
  const QStringList leftovers =
      dir.entryList({prefix + QStringLiteral("*")}, QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& entry : leftovers) {
    // The length test spares files that merely share the prefix but end in more or fewer than six
    // characters.
    if (entry.size() == prefix.size() + 6) dir.remove(entry);
  }
}

// The renamed file is a new inode without the old one's attributes, so tags would be lost without
// this copy. It is best effort: an attribute that cannot be read or set is skipped. The list holds
// NUL-terminated names back to back, hence the step of strlen + 1.
void copyUserAttributes(const std::string& from, int toFd) {
  ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<size_t>(size));
  size = ::listxattr(from.c_str(), names.data(), names.size());
  if (size <= 0) return;
  for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
    if (std::strncmp(name, "user.", 5) != 0) continue;
    ssize_t length = ::getxattr(from.c_str(), name, nullptr, 0);
    if (length < 0) continue;
    std::vector<char> value(static_cast<size_t>(length));
    length = ::getxattr(from.c_str(), name, value.data(), value.size());
    if (length >= 0) ::fsetxattr(toFd, name, value.data(), static_cast<size_t>(length), 0);
  }
}

std::function<void(const QString&)>& beforeReplaceHook() {
  static std::function<void(const QString&)> hook;
  return hook;
}

}  // namespace

// write() may take only part of the data: if it takes 4 of 10 bytes, the loop goes on with the
// remaining 6. An interrupted call is retried, and *error is set only on failure.
bool writeAll(int fd, QByteArrayView data, int* error) {
  const char* p = data.data();
  qsizetype left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = errno;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

// Must stay in step with kTempMarker and the six characters mkostemp() fills in:
// ".a.txt.saving-Ab12Cd" matches, the same name without its leading dot does not.
bool isTemporarySavePath(const QString& path) {
  static const QRegularExpression pattern(QStringLiteral("^\\..+\\.saving-[A-Za-z0-9]{6}$"));
  return pattern.match(QFileInfo(path).fileName()).hasMatch();
}

void setBeforeReplaceHookForTesting(std::function<void(const QString& target)> hook) {
  beforeReplaceHook() = std::move(hook);
}

WriteResult writeFileAtomically(const QString& path, const QByteArray& data, QString* error,
                                const std::function<bool()>& mayReplace) {
  // Renaming over a symbolic link would replace the link itself, so the save works on the file it
  // leads to.
  const QString target = resolvedTarget(path);
  const QFileInfo info(target);
  const QString folder = info.absolutePath();
  const QString name = info.fileName();
  auto fail = [&](const QString& text) {
    if (error) *error = text;
    return WriteResult{};
  };
  if (name.isEmpty()) return fail(QStringLiteral("The file name is empty."));
  const std::string targetPath = QFile::encodeName(target).toStdString();
  const std::string folderPath = QFile::encodeName(folder).toStdString();

  struct stat old {};
  const bool exists = ::stat(targetPath.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode))
    return fail(QStringLiteral("%1 is not a regular file.").arg(quoted(target)));
  // A rename would replace a file that may not be written; refuse as writing in place would.
  if (exists && ::access(targetPath.c_str(), W_OK) != 0)
    return fail(QStringLiteral("You don\u2019t have permission to write %1: %2.")
                    .arg(quoted(target), cause(errno)));
  struct stat place {};
  const bool placed = ::stat(folderPath.c_str(), &place) == 0;
  // Only a missing path or a non-folder is reported here; other stat() errors, such as a denied
  // search, fall through to the access check, which names the cause.
  if (placed ? !S_ISDIR(place.st_mode) : errno == ENOENT || errno == ENOTDIR)
    return fail(QStringLiteral("The folder %1 does not exist.").arg(quoted(folder)));
  if (::access(folderPath.c_str(), W_OK | X_OK) != 0)
    return fail(QStringLiteral("You don\u2019t have permission to write in the folder %1: %2.")
                    .arg(quoted(folder), cause(errno)));

  const QString prefix = temporaryPrefix(folder, name);
  removeLeftovers(folder, prefix);
  // The temporary file shares the target's folder because rename() cannot cross file systems.
  // mkostemp() overwrites the X's in place, so temp then holds the real name.
  std::string temp = folderPath + "/" + QFile::encodeName(prefix).toStdString() + "XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0)
    return fail(QStringLiteral("Could not create a temporary file in %1: %2.")
                    .arg(quoted(folder), cause(errno)));
  int err = 0;
  // Callers set err first, since close() and unlink() may change errno. Usable only while fd is
  // open.
  auto abandon = [&](const QString& what) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(QStringLiteral("Could not %1 %2: %3.").arg(what, quoted(target), cause(err)));
  };
  // Taken while the bytes go to the disk; waited for on every way out.
  std::future<FileDigest> digest = FileDigest::aside(data);
  const auto waitForDigest = qScopeGuard([&] {
    // After digest.get() the future is no longer valid, and waiting on it would be undefined.
    if (digest.valid()) digest.wait();
  });
  if (!writeAll(fd, data, &err)) return abandon(QStringLiteral("write"));
  mode_t mode = 0;
  if (exists) {
    mode = old.st_mode & 07777;
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Another owner's file keeps its group where allowed; ownership is best effort.
    }
    copyUserAttributes(targetPath, fd);
  } else {
    // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives a
    // new file 0644, where mkostemp() alone would leave 0600.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  // Follows fchown(), which can clear the set-user-ID and set-group-ID bits.
  if (::fchmod(fd, mode) != 0) {
    err = errno;
    return abandon(QStringLiteral("set the permissions of"));
  }
  // Flushed before the rename, or a crash could leave the target's name on incomplete contents.
  if (::fsync(fd) != 0) {
    err = errno;
    return abandon(QStringLiteral("write"));
  }
  if (::close(fd) != 0) {
    err = errno;
    ::unlink(temp.c_str());
    return fail(QStringLiteral("Could not write %1: %2.").arg(quoted(target), cause(err)));
  }
  if (const auto hook = beforeReplaceHook()) hook(target);
  // Asked after the slow writing and flushing, to keep the time between the answer and the rename
  // short.
  if (mayReplace && !mayReplace()) {
    ::unlink(temp.c_str());
    WriteResult refused =
        fail(QStringLiteral("%1 was changed by another program; it was left as it is.")
                 .arg(quoted(target)));
    refused.replaceRefused = true;
    return refused;
  }
  if (::rename(temp.c_str(), targetPath.c_str()) != 0) {
    err = errno;
    ::unlink(temp.c_str());
    return fail(QStringLiteral("Could not replace %1: %2.").arg(quoted(target), cause(err)));
  }
  // Flushing the folder makes the rename itself last through a crash. Failure is ignored because
  // the file is already replaced.
  int dirFd = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return {true, digest.get(), false};
}

QStringList fileTags(const QString& path) {
  const std::string native = QFile::encodeName(path).toStdString();
  ssize_t length = ::getxattr(native.c_str(), kTagsAttribute, nullptr, 0);
  if (length <= 0) return {};
  QByteArray value(length, '\0');
  length = ::getxattr(native.c_str(), kTagsAttribute, value.data(), value.size());
  if (length <= 0) return {};
  value.truncate(length);
  QStringList tags;
  for (const QString& part : QString::fromUtf8(value).split(QLatin1Char(','))) {
    // Composed and decomposed spellings of a tag become equal, so duplicates are dropped and the
    // first position kept: "b, a ,b" gives b, a.
    QString tag = part.trimmed().normalized(QString::NormalizationForm_C);
    if (!tag.isEmpty() && !tags.contains(tag)) tags.append(tag);
  }
  return tags;
}

bool setFileTags(const QString& path, const QStringList& tags) {
  const std::string native = QFile::encodeName(path).toStdString();
  QStringList clean;
  for (const QString& tag : tags) {
    QString t = tag.trimmed().normalized(QString::NormalizationForm_C);
    // The comma separates stored tags, so one inside a tag is dropped: "x,y" becomes "xy".
    t.remove(QLatin1Char(','));
    if (!t.isEmpty() && !clean.contains(t)) clean.append(t);
  }
  if (clean.isEmpty()) {
    // ENODATA means there was no attribute to remove, which is the wanted state.
    return ::removexattr(native.c_str(), kTagsAttribute) == 0 || errno == ENODATA;
  }
  const QByteArray value = clean.join(QLatin1Char(',')).toUtf8();
  return ::setxattr(native.c_str(), kTagsAttribute, value.constData(),
                    static_cast<size_t>(value.size()), 0) == 0;
}

}  // namespace platform
