/*
 * Keeps drafts of unsaved documents as files in one private folder, each paired with a lock file
 * that shows which running instance holds it. A draft is written under its lock to a temporary
 * name and renamed into place; a later start lists what was left with unheld(), claims a draft
 * with take() and then reads its header or the whole. The map of held locks is the shared state:
 * writing adds to it, while removing and touching act only on names in it. The folder is reopened
 * for each operation, step by step from a root, without following links below that root.
 */
#include "platform/widgets/drafts.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

#include "platform/app_environment.h"
#include "platform/widgets/file_saving.h"

namespace platform {
namespace {

// The first line of a draft is no longer than this.
constexpr std::int64_t kLongestHeader = std::int64_t{1} << 20;
constexpr std::int64_t kNanoseconds = 1'000'000'000;

// The 5 characters cut are ".json", so draft-X.json is guarded by draft-X.lock.
QString lockName(const QString& name) { return name.chopped(5) + QStringLiteral(".lock"); }
// In the same folder as the draft, so that the final rename stays within one file system and
// replaces the draft in one step.
QString temporaryName(const QString& name) { return name + QStringLiteral(".tmp"); }
QByteArray local(const QString& name) { return QFile::encodeName(name); }
QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// 64-bit figures as decimal strings: JSON numbers hold 53 bits.
QString figure(std::int64_t value) { return QString::number(value); }
QString figure(std::uint64_t value) { return QString::number(value); }

QJsonObject stampObject(const FileStamp& stamp) {
  return {{QStringLiteral("device"), figure(stamp.device)},
          {QStringLiteral("inode"), figure(stamp.inode)},
          {QStringLiteral("size"), figure(stamp.size)},
          {QStringLiteral("modified"), figure(stamp.modifiedNs)},
          {QStringLiteral("changed"), figure(stamp.changedNs)},
          {QStringLiteral("conclusive"), stamp.conclusive}};
}

// Each of the five figures must parse: a missing field reads as an empty string, fails its
// conversion and voids the whole stamp. A missing "conclusive" only reads as false.
std::optional<FileStamp> stampFrom(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  bool ok[5] = {};
  FileStamp stamp;
  stamp.device = o.value(QStringLiteral("device")).toString().toULongLong(&ok[0]);
  stamp.inode = o.value(QStringLiteral("inode")).toString().toULongLong(&ok[1]);
  stamp.size = o.value(QStringLiteral("size")).toString().toLongLong(&ok[2]);
  stamp.modifiedNs = o.value(QStringLiteral("modified")).toString().toLongLong(&ok[3]);
  stamp.changedNs = o.value(QStringLiteral("changed")).toString().toLongLong(&ok[4]);
  stamp.conclusive = o.value(QStringLiteral("conclusive")).toBool();
  for (bool b : ok)
    if (!b) return std::nullopt;
  return stamp;
}

// The fields both formats share; the texts are the caller's.
Draft draftFrom(const QJsonObject& o, int version) {
  Draft draft;
  draft.version = version;
  draft.name = o.value(QStringLiteral("name")).toString();
  draft.type = o.value(QStringLiteral("type")).toString();
  draft.path = o.value(QStringLiteral("path")).toString();
  // A draft has either a path or the place it was kept from; the path wins, as it does in
  // headerOf().
  if (draft.path.isEmpty()) draft.keptFrom = o.value(QStringLiteral("keptFrom")).toString();
  draft.stamp = stampFrom(o.value(QStringLiteral("stamp")));
  const QString hex = o.value(QStringLiteral("digest")).toString();
  bool highRead = false;
  bool lowRead = false;
  // The digest is 32 hexadecimal digits, the first 16 for the high half and the last 16 for the
  // low half.
  draft.digest =
      FileDigest{hex.left(16).toULongLong(&highRead, 16), hex.mid(16).toULongLong(&lowRead, 16),
                 o.value(QStringLiteral("digestSize")).toString().toLongLong()};
  // A digest that cannot be read matches no file: autosave then asks first.
  if (hex.size() != 32 || !highRead || !lowRead) draft.digest = FileDigest{0, 0, -2};
  return draft;
}

// Builds the first line of a version 2 file. Compact JSON has no line breaks of its own and
// escapes those inside strings, so the first '\n' in the file ends the header and the raw texts
// can follow unescaped. The two sizes tell the reader where the text stops and the base starts.
QByteArray headerOf(const Draft& draft) {
  QJsonObject header{{QStringLiteral("version"), Drafts::kVersion},
                     {QStringLiteral("name"), draft.name},
                     {QStringLiteral("type"), draft.type},
                     {QStringLiteral("textSize"), figure(std::int64_t{draft.text.size()})}};
  // A null base means there is none and leaves the field out; an empty base is recorded with size
  // "0". readFrom() restores the same difference.
  if (!draft.base.isNull())
    header.insert(QStringLiteral("baseSize"), figure(std::int64_t{draft.base.size()}));
  if (draft.path.isEmpty() && !draft.keptFrom.isEmpty())
    header.insert(QStringLiteral("keptFrom"), draft.keptFrom);
  if (!draft.path.isEmpty()) {
    header.insert(QStringLiteral("path"), draft.path);
    // The digest goes with the stamp: without a stamp neither is written, and the draft reads back
    // with the digest that matches no file.
    if (draft.stamp) {
      header.insert(QStringLiteral("stamp"), stampObject(*draft.stamp));
      // Each half is padded with zeros to 16 digits, 0x1a becoming 000000000000001a, because the
      // reader splits the string at the 16th digit.
      header.insert(QStringLiteral("digest"), QStringLiteral("%1%2")
                                                  .arg(draft.digest.high, 16, 16, QLatin1Char('0'))
                                                  .arg(draft.digest.low, 16, 16, QLatin1Char('0')));
      header.insert(QStringLiteral("digestSize"), figure(draft.digest.size));
    }
  }
  return QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n';
}

// Reads exactly size bytes from the given offset, or fails. pread leaves the descriptor's own
// position alone, so the header and both texts can be read in any order. One call asks for at most
// 1 GiB (1 << 30), and the loop carries on after a short read.
bool readAll(int fd, char* data, std::int64_t size, std::int64_t offset) {
  while (size > 0) {
    const ssize_t n =
        ::pread(fd, data, static_cast<std::size_t>(std::min<std::int64_t>(size, 1 << 30)), offset);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before the promised bytes, for instance because it shrank after
    // its size was taken; it counts as a failure like an error does.
    if (n <= 0) return false;
    data += n;
    size -= n;
    offset += n;
  }
  return true;
}

// Locks the lock file of a draft in the folder (made when missing) and
// answers its descriptor; -1 when another process holds it (*busy) or it
// cannot be used or made (*error, when given). A lock file removed while it
// was being locked is locked afresh.
int lockDraft(int folder, const QString& name, bool* busy, QString* error = nullptr) {
  *busy = false;
  const QByteArray lock = local(lockName(name));
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd =
        ::openat(folder, lock.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      // The fstatat below may overwrite errno, so the reason for the failed open is saved first
      // and put back before returning.
      const int cause = errno;
      struct stat st {};
      const bool found = ::fstatat(folder, lock.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (error)
        *error = found && S_ISLNK(st.st_mode)   ? QStringLiteral("It is a symbolic link.")
                 : found && S_ISDIR(st.st_mode) ? QStringLiteral("It is a folder.")
                                                : errnoText(cause);
      errno = cause;
      return -1;
    }
    // The lock belongs to this open descriptor and ends when it is closed, also when the process
    // dies, so a crash leaves a draft that can be taken. A second open of the file in this same
    // process would conflict too, which is why callers check holds() first.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int cause = errno;
      *busy = cause == EWOULDBLOCK;
      if (error && !*busy) *error = errnoText(cause);
      ::close(fd);
      errno = cause;
      return -1;
    }
    // Between the open and the lock, the previous holder may have unlinked the file. The lock
    // would then be on an inode that no longer has the name, and another instance could create and
    // lock a new file beside it. Only when device and inode still agree with the name does the
    // lock count; otherwise the next attempt opens the name again.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 &&
        ::fstatat(folder, lock.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return fd;
    ::close(fd);
  }
  if (error) *error = QStringLiteral("It was replaced while it was being locked.");
  return -1;
}

// How long in all a write waits for a fresh draft's lock that another
// instance's start holds while it sweeps lock files.
constexpr int kLockTries = 12;

// write() calls this with 1 to 11: the first seven waits add up to 254 ms and the last four to 800
// ms, 1054 ms together. The inner limit of 8 keeps the shift small whatever count is passed.
void sleepBeforeTry(int tries) {
  // 2, 4 ... 128 ms, then 200 ms: about a second in all.
  ::usleep(static_cast<useconds_t>(std::min(1 << std::min(tries, 8), 200) * 1000));
}

// The time a draft is dated when kept: now, and after every draft this
// process kept before it, even one kept within the same tick of the clock.
timespec keptTime() {
  static std::int64_t last = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Two calls that read the same clock value get times one nanosecond apart, and a clock set back
  // does not put a newer draft before an older one. The last time is shared by all Drafts objects
  // of the process.
  last = std::max(std::int64_t{now.tv_sec} * kNanoseconds + now.tv_nsec, last + 1);
  return {static_cast<time_t>(last / kNanoseconds), static_cast<long>(last % kNanoseconds)};
}

}  // namespace

Drafts::Drafts(QString folder, QString root) : waitForLock(sleepBeforeTry) {
  setFolder(folder, root);
}

Drafts::~Drafts() { releaseAll(); }

// The held locks are for names in the old folder, so they are released before the folder changes;
// the files stay. A root counts only when the folder lies below it, and the added '/' keeps /a/bc
// from passing as below /a/b. Otherwise the folder's parent serves as root.
void Drafts::setFolder(const QString& folder, const QString& root) {
  releaseAll();
  m_folder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  const QString cleanRoot =
      root.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(root).absoluteFilePath());
  m_root = !cleanRoot.isEmpty() && m_folder.startsWith(cleanRoot + QLatin1Char('/'))
               ? cleanRoot
               : QFileInfo(m_folder).absolutePath();
}

QString Drafts::newName() {
  return QStringLiteral("draft-%1.json").arg(QUuid::createUuid().toString(QUuid::Id128));
}

// Accepts just the form newName() makes: 32 lowercase hexadecimal digits without dashes. The sweep
// in unheld() relies on it to pass over temporary files and anything else in the folder.
bool Drafts::isDraftName(const QString& name) {
  static const QRegularExpression pattern(QStringLiteral("^draft-[0-9a-f]{32}\\.json$"));
  return pattern.match(name).hasMatch();
}

// Answers a descriptor of the drafts folder that the caller must close, or -1. It walks from the
// root one component at a time, each opened relative to the one before, so a link put in place of
// a component below the root makes the walk fail instead of leading it elsewhere. Links in the
// root's own path are followed.
int Drafts::openFolder(bool create, QString* error) const {
  int fd = ::open(local(m_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && create && QDir().mkpath(m_root))
    fd = ::open(local(m_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = QStringLiteral("%1: %2").arg(m_root, errnoText(errno));
    return -1;
  }
  // With the root /home/u and the folder /home/u/app/drafts the parts are "app" and "drafts".
  const QStringList parts =
      m_folder.mid(m_root.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  QString reached = m_root;
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QByteArray part = local(parts[i]);
    reached += QLatin1Char('/') + parts[i];
    const bool last = i + 1 == parts.size();
    int next = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // EEXIST means someone else made the folder in between; it is then opened under the same
    // conditions as one made here.
    if (next < 0 && errno == ENOENT && create) {
      // Only the drafts folder is the user's alone; its parents are shared.
      if (::mkdirat(fd, part.constData(), last ? 0700 : 0755) == 0 || errno == EEXIST)
        next = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      const int cause = errno;
      struct stat st {};
      const bool link =
          ::fstatat(fd, part.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      ::close(fd);
      // When nothing is to be created, a missing component below the root only means that no
      // drafts exist yet, so -1 comes back without an error text.
      if (error && (create || cause != ENOENT))
        *error =
            link ? QStringLiteral("%1 is a symbolic link, which drafts never follow.").arg(reached)
                 : QStringLiteral("%1: %2").arg(reached, errnoText(cause));
      return -1;
    }
    ::close(fd);
    fd = next;
  }
  // Drafts hold the user's text: a folder only the user may enter, and the
  // only mode ever changed is this folder's own.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    if (error) *error = QStringLiteral("%1 belongs to another user.").arg(m_folder);
    return -1;
  }
  // The mask takes in the setuid, setgid and sticky bits as well, so a folder of mode 02700 is
  // also set back to 0700.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    const int cause = errno;
    ::close(fd);
    if (error) *error = QStringLiteral("%1: %2").arg(m_folder, errnoText(cause));
    return -1;
  }
  return fd;
}

// The same bytes in the same order as write() puts in the file: header line, text, base.
QByteArray Drafts::encode(const Draft& draft) { return headerOf(draft) + draft.text + draft.base; }

// Writes the whole draft beside the old one and then swaps it in, so a failure before the rename
// leaves the previous draft as it was. The first write of a name takes its lock, which stays held
// afterwards, even if a later step fails, until remove() or release(). *busy is set only when
// another instance holds that lock.
bool Drafts::write(const QString& name, const Draft& draft, QString* error, bool* busy) {
  if (busy) *busy = false;
  QString folderError;
  const int folder = openFolder(true, &folderError);
  const auto fail = [&](const QString& cause) {
    qWarning().noquote() << "The draft of" << draft.name << "is not kept:" << cause;
    if (error) *error = cause;
    return false;
  };
  if (folder < 0) return fail(folderError);
  const auto closeFolder = qScopeGuard([folder] { ::close(folder); });
  if (!holds(name)) {
    bool held = false;
    QString lockError;
    int lock = lockDraft(folder, name, &held, &lockError);
    // Another instance's start locks each lock file without a draft for a
    // moment, this fresh one's among them: a few tries more.
    for (int tries = 1; lock < 0 && held && tries < kLockTries; ++tries) {
      if (waitForLock) waitForLock(tries);
      lock = lockDraft(folder, name, &held, &lockError);
    }
    if (lock < 0) {
      // Tells the caller a lock held elsewhere from one that could not be made or used.
      if (busy) *busy = held;
      return fail(held ? QStringLiteral("another instance holds it.") : lockError);
    }
    m_locks[name] = lock;
  }
  const QByteArray header = headerOf(draft);
  const QByteArray temporary = local(temporaryName(name));
  ::unlinkat(folder, temporary.constData(), 0);  // a write this instance left unfinished
  // The name was cleared just above, so O_EXCL makes sure the text goes to a file created here,
  // readable by the user alone.
  const int fd = ::openat(folder, temporary.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errnoText(errno));
  bool written = writeAll(fd, header) && writeAll(fd, draft.text) && writeAll(fd, draft.base);
  // Dated as kept now, which orders the drafts; a time that cannot be set
  // loses only that.
  const timespec times[2] = {{0, UTIME_OMIT}, keptTime()};
  if (written) ::futimens(fd, times);
  // The content must reach the disk before the rename does; otherwise a power loss could leave the
  // draft's name on an incomplete file. The folder is synced after the rename to make the new name
  // last too.
  written = written && ::fsync(fd) == 0;
  // Saved at once, as close and unlinkat may change errno before the message is made.
  const int cause = errno;
  ::close(fd);
  if (!written || ::renameat(folder, temporary.constData(), folder, local(name).constData()) != 0) {
    const int renameCause = written ? errno : cause;
    ::unlinkat(folder, temporary.constData(), 0);
    return fail(errnoText(renameCause));
  }
  ::fsync(folder);
  return true;
}

// Deletes the draft and its companions, but only when this instance holds it; for any other name
// it does nothing. The descriptor is closed last, so the lock covers the deletions.
void Drafts::remove(const QString& name) {
  const auto held = m_locks.find(name);
  if (held == m_locks.end()) return;
  // The draft goes before its lock: a start that locks the lock file
  // afresh then finds no draft.
  if (const int folder = openFolder(false, nullptr); folder >= 0) {
    ::unlinkat(folder, local(name).constData(), 0);
    ::unlinkat(folder, local(temporaryName(name)).constData(), 0);
    ::unlinkat(folder, local(lockName(name)).constData(), 0);
    ::close(folder);
  }
  ::close(held->second);
  m_locks.erase(held);
}

// Gives up the lock and leaves the draft on disk, where unheld() lists it again and any instance
// may take it.
void Drafts::release(const QString& name) {
  const auto held = m_locks.find(name);
  if (held == m_locks.end()) return;
  ::close(held->second);
  m_locks.erase(held);
}

void Drafts::releaseAll() {
  for (const auto& [name, fd] : m_locks) ::close(fd);
  m_locks.clear();
}

// Dates a held draft as the latest kept without rewriting it, which moves it to the end of the
// order unheld() gives. The access time is left alone.
bool Drafts::touch(const QString& name) {
  if (!holds(name)) return false;
  const int folder = openFolder(false, nullptr);
  if (folder < 0) return false;
  const timespec times[2] = {{0, UTIME_OMIT}, keptTime()};
  const bool touched =
      ::utimensat(folder, local(name).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
  ::close(folder);
  return touched;
}

// Lists the drafts this instance does not hold, oldest first, and clears away lock files that have
// no draft. Drafts locked by another running instance are listed as well: it is take() that finds
// out and refuses them.
std::vector<QString> Drafts::unheld(QString* error) {
  std::vector<QString> names;
  const int folder = openFolder(false, error);
  if (folder < 0) return names;
  const auto closeFolder = qScopeGuard([folder] { ::close(folder); });
  // The drafts by the time they were kept, to the nanosecond; the name
  // orders those of one time.
  std::vector<std::pair<std::int64_t, QString>> kept;
  const QStringList files = QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
  for (const QString& name : files) {
    if (isDraftName(name) && !holds(name)) {
      struct stat st {};
      if (::fstatat(folder, local(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      kept.emplace_back(std::int64_t{st.st_mtim.tv_sec} * kNanoseconds + st.st_mtim.tv_nsec, name);
    } else if (name.endsWith(QStringLiteral(".lock")) &&
               isDraftName(name.chopped(5) + QStringLiteral(".json"))) {
      // A lock whose draft was never written or is gone.
      const QString draft = name.chopped(5) + QStringLiteral(".json");
      // A look without the lock first, so that the lock files of existing drafts are not locked
      // even briefly.
      struct stat st {};
      if (holds(draft) ||
          ::fstatat(folder, local(draft).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        continue;
      bool busy = false;
      const int lock = lockDraft(folder, draft, &busy);
      if (lock < 0) continue;
      // Looked at again under the lock, since the draft may have been written after the first
      // look. While the lock is held no other instance can write it, so a draft missing now leaves
      // only remains to delete.
      if (::fstatat(folder, local(draft).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ::unlinkat(folder, local(temporaryName(draft)).constData(), 0);
        ::unlinkat(folder, local(name).constData(), 0);
      }
      ::close(lock);
    }
  }
  // Pairs compare by time first and by name second, which gives a fixed order even for equal
  // times.
  std::sort(kept.begin(), kept.end());
  for (auto& [time, name] : kept) names.push_back(std::move(name));
  return names;
}

// Claims a draft for this instance, and must succeed before the draft is written to, touched or
// removed as one's own. False without an error text means that another instance holds it or that
// it is gone; one already held answers true at once.
bool Drafts::take(const QString& name, QString* error) {
  if (holds(name)) return true;
  const int folder = openFolder(false, error);
  if (folder < 0) return false;
  const auto closeFolder = qScopeGuard([folder] { ::close(folder); });
  bool busy = false;
  QString lockError;
  const int lock = lockDraft(folder, name, &busy, &lockError);
  if (lock < 0) {
    // A running instance's is no concern of this one.
    if (!busy && error) *error = lockError;
    return false;
  }
  // The draft may have been removed after it was listed, and locking then made a new lock file.
  // That file is deleted again while still locked, so no lock without a draft is left behind.
  struct stat st {};
  if (::fstatat(folder, local(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    ::unlinkat(folder, local(lockName(name)).constData(), 0);  // removed meanwhile
    ::close(lock);
    return false;
  }
  ::unlinkat(folder, local(temporaryName(name)).constData(), 0);
  // From here the map owns the descriptor; closing it is what gives the draft up.
  m_locks[name] = lock;
  return true;
}

// O_NONBLOCK keeps the open from hanging if the name belongs to a pipe; the check for a regular
// file then turns it away. The caller closes the descriptor.
int Drafts::openDraft(const QString& name, QString* error) const {
  const int folder = openFolder(false, error);
  if (folder < 0) return -1;
  const int fd =
      ::openat(folder, local(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  const int cause = errno;
  ::close(folder);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    if (error) *error = fd < 0 ? errnoText(cause) : QStringLiteral("It is not a regular file.");
    return -1;
  }
  return fd;
}

// Reads what is needed to list a draft without loading its texts. *size gets the bytes of text and
// base for version 2, and the size of the whole file for the first format. A first-format file of
// up to 1 MiB is parsed whole, so its text is filled in too.
std::optional<Draft> Drafts::readHeader(const QString& name, std::int64_t* size, QString* error) {
  const int fd = openDraft(name, error);
  if (fd < 0) return std::nullopt;
  std::optional<Draft> draft;
  try {
    draft = readFrom(fd, m_folder + QLatin1Char('/') + name, kUnlimitedMemory, true, size, error,
                     nullptr);
  } catch (const std::bad_alloc&) {
    if (error) *error = QStringLiteral("There is not enough memory to read it.");
    draft.reset();
  }
  ::close(fd);
  return draft;
}

// Reads the draft with its texts unless they exceed largest bytes. Running out of memory is
// reported through *tooLarge as well, so the caller can treat both alike.
std::optional<Draft> Drafts::read(const QString& name, std::int64_t largest, QString* error,
                                  bool* tooLarge) {
  if (tooLarge) *tooLarge = false;
  const int fd = openDraft(name, error);
  if (fd < 0) return std::nullopt;
  std::optional<Draft> draft;
  try {
    draft =
        readFrom(fd, m_folder + QLatin1Char('/') + name, largest, false, nullptr, error, tooLarge);
  } catch (const std::bad_alloc&) {
    if (tooLarge) *tooLarge = true;
    if (error) *error = QStringLiteral("There is not enough memory to read it.");
    draft.reset();
  }
  ::close(fd);
  return draft;
}

// Tells the two formats apart and checks the sizes before it allocates room for the texts. It
// leaves fd open, and a failed allocation passes through as an exception: both callers catch it
// and then close the descriptor.
std::optional<Draft> Drafts::readFrom(int fd, const QString& path, std::int64_t largest,
                                      bool headerOnly, std::int64_t* size, QString* error,
                                      bool* tooLarge) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    if (error) *error = errnoText(errno);
    return std::nullopt;
  }
  const std::int64_t fileSize = st.st_size;
  const auto damaged = [&] {
    if (error) *error = QStringLiteral("It is damaged.");
    return std::nullopt;
  };
  // The first line: a version 2 header, or (no line end in the whole file)
  // the first format's JSON object.
  QByteArray head(static_cast<qsizetype>(std::min(fileSize, kLongestHeader)), Qt::Uninitialized);
  if (!readAll(fd, head.data(), head.size(), 0)) return damaged();
  const qsizetype end = head.indexOf('\n');
  if (end < 0) {
    if (size) *size = fileSize;
    // The first format's fields are known once the whole object is read: a
    // header that has only its version.
    if (headerOnly && fileSize > kLongestHeader) {
      Draft versionOnly;
      versionOnly.version = 1;
      return versionOnly;
    }
    // Only the first 1 MiB has been read so far. A larger file is read again from the start when
    // it is within the limit; one beyond it is refused below without the allocation.
    if (fileSize > kLongestHeader && fileSize <= largest) {
      head.resize(static_cast<qsizetype>(fileSize));
      if (!readAll(fd, head.data(), head.size(), 0)) return damaged();
    }
    // For this format the limit applies to the whole file, JSON escapes included, because all of
    // it must be in memory to be parsed.
    if (!headerOnly && fileSize > largest) {
      if (tooLarge) *tooLarge = true;
      if (error) *error = tooLargeToOpen(path, fileSize, largest);
      return std::nullopt;
    }
    const QJsonObject o = QJsonDocument::fromJson(head).object();
    // The first format has no version field. An object with one but no line end is a newer header
    // that was cut short.
    if (!o.value(QStringLiteral("text")).isString() || o.contains(QStringLiteral("version")))
      return damaged();
    Draft draft = draftFrom(o, 1);
    draft.text = o.value(QStringLiteral("text")).toString().toUtf8();
    // An empty text is made non-null, so that it stays distinct from an absent one.
    if (draft.text.isNull()) draft.text = QByteArray("");
    return draft;
  }
  const QJsonObject o = QJsonDocument::fromJson(head.left(end)).object();
  // A missing or non-numeric version reads as 0 and is refused as damaged below.
  const int version = o.value(QStringLiteral("version")).toInt();
  if (version > kVersion) {
    if (error) *error = QStringLiteral("A later version of the program wrote it.");
    return std::nullopt;
  }
  bool textRead = false;
  bool baseRead = true;
  const std::int64_t textSize =
      o.value(QStringLiteral("textSize")).toString().toLongLong(&textRead);
  const bool hasBase = o.contains(QStringLiteral("baseSize"));
  const std::int64_t baseSize =
      hasBase ? o.value(QStringLiteral("baseSize")).toString().toLongLong(&baseRead) : 0;
  // Each size against the bytes left: no sum of the header's figures can
  // overflow.
  const std::int64_t body = fileSize - (end + 1);
  if (version < 2 || !textRead || !baseRead || textSize < 0 || baseSize < 0 || textSize > body ||
      baseSize != body - textSize)
    return damaged();
  if (size) *size = textSize + baseSize;
  Draft draft = draftFrom(o, version);
  if (headerOnly) return draft;
  // The sum equals the body's size by now, so it cannot overflow.
  if (textSize + baseSize > largest) {
    if (tooLarge) *tooLarge = true;
    if (error) *error = tooLargeToOpen(path, textSize + baseSize, largest);
    return std::nullopt;
  }
  draft.text = QByteArray(static_cast<qsizetype>(textSize), Qt::Uninitialized);
  if (!readAll(fd, draft.text.data(), textSize, end + 1)) return damaged();
  if (hasBase) {
    draft.base = QByteArray(static_cast<qsizetype>(baseSize), Qt::Uninitialized);
    // The base starts right after the text: with the line end at 99 and 30 bytes of text, at
    // offset 130.
    if (!readAll(fd, draft.base.data(), baseSize, end + 1 + textSize)) return damaged();
    if (draft.base.isNull()) draft.base = QByteArray("");
  }
  if (draft.text.isNull()) draft.text = QByteArray("");
  return draft;
}

}  // namespace platform
