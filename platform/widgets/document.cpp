/*
 * Runs the life of documents kept in files: opening, saving, autosaving, reverting, closing, and
 * carrying unsaved text over a quit as drafts. A Document counts its changes and remembers the
 * version of its file by stamp and content digest; the DocumentController owns the documents, asks
 * the user and manages the drafts. An edit goes from updateChangeCount to noteDocumentEdited,
 * which restarts the document's timer, and from there to a save in place or a draft. Autosave and
 * Save compare the file with the remembered version first, so that another program's change is
 * noticed before it is replaced.
 */
#include "platform/widgets/document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSet>
#include <QWindow>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <new>
#include <utility>
#include <vector>

#include "platform/alert.h"
#include "platform/app_environment.h"
#include "platform/dispatch.h"
#include "platform/user_defaults.h"
#include "platform/widgets/document_panels.h"
#include "platform/widgets/drafts.h"
#include "platform/widgets/file_saving.h"
#include "platform/widgets/menu.h"
#include "platform/widgets/window.h"

namespace platform {
namespace {

constexpr char kRecentKey[] = "RecentDocumentPaths";

QString quotedName(const QString& name) { return QStringLiteral("\u201C%1\u201D").arg(name); }

QDateTime modificationDate(const QString& path) {
  return QFileInfo(path).fileTime(QFileDevice::FileModificationTime);
}

// The operations after which the document counts as saved at the path written. The remaining ones
// write a copy and leave path, type and change count as they are.
bool movesDocument(SaveOperation operation) {
  return operation == SaveOperation::save || operation == SaveOperation::saveAs ||
         operation == SaveOperation::autosaveInPlace;
}

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

// A stamp is conclusive when equal times prove an unchanged file. A write shortly after another
// may leave the same times, so the change must be at least a second old: a file changed at 10.2 s
// is inconclusive when stamped at 10.9 s and conclusive at 11.3 s. When both times fall on whole
// seconds the file system may keep nothing finer, and the stamp stays inconclusive.
std::optional<FileStamp> stampOf(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  const auto ns = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec;
  };
  FileStamp stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const bool wholeSeconds = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
  // The change time is used because a program can set the modification time back, while the system
  // sets the change time itself.
  stamp.conclusive = !wholeSeconds && ns(now) - stamp.changedNs >= kNsPerSecond;
  return stamp;
}

// The stamp and digest of the regular file at the path, read through one
// descriptor, when it holds `size` bytes; nullopt when it is no regular file,
// cannot be read, holds another number of bytes or changed while it was read.
// Nothing else is opened: no FIFO waits, no device acts. Any thread.
std::optional<std::pair<FileStamp, FileDigest>> currentVersion(const QString& path,
                                                               std::int64_t size) {
  const std::optional<FileStamp> named = FileStamp::of(path);
  if (!named || named->size != size) return std::nullopt;
  // The path may come to name something else between the check above and this call: O_NONBLOCK
  // keeps the open from waiting on a FIFO, and O_NOCTTY from taking on a terminal.
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const std::optional<FileStamp> before = FileStamp::ofDescriptor(fd);
  std::optional<FileDigest> digest;
  // The size is compared again on the descriptor, since the file opened need not be the one
  // stamped by path. Reading is skipped when the digest could not match anyway.
  if (before && before->size == size) digest = FileDigest::ofDescriptor(fd, size);
  const std::optional<FileStamp> after = FileStamp::ofDescriptor(fd);
  ::close(fd);
  // Equal stamps on both sides of the read tie the digest to one version of the file; a write in
  // between shows as a difference and voids the result.
  if (!digest || !after || !(*after == *before)) return std::nullopt;
  // The earlier stamp is the one returned: its conclusive flag was worked out before the bytes
  // were read, so when it is set the last change was already a second old by then.
  return std::make_pair(*before, *digest);
}

}  // namespace

// Leaves out the conclusive flag, which tells when the stamp was taken and not which version it
// names. The same untouched file stamped twice, a second apart, must compare equal.
bool FileStamp::operator==(const FileStamp& other) const {
  return device == other.device && inode == other.inode && size == other.size &&
         modifiedNs == other.modifiedNs && changedNs == other.changedNs;
}

std::optional<FileStamp> FileStamp::of(const QString& path) {
  struct stat st {};
  // stat follows symbolic links, so for a link this is the stamp of the file it leads to.
  if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
  return stampOf(st);
}

std::optional<FileStamp> FileStamp::ofDescriptor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return stampOf(st);
}

// Document

Document::Document(QObject* parent) : QObject(parent) {
  // Single shot, so one pause in editing leads to one autosave; the next edit starts the timer
  // again through noteDocumentEdited.
  m_autosaveTimer.setSingleShot(true);
  connect(&m_autosaveTimer, &QTimer::timeout, this, [this] { autosaveIfNeeded(); });
  registerActions();
}

Document::~Document() {
  // The window controllers are told while the document is still whole; they are destroyed with the
  // members afterwards and must not reach back into it.
  for (auto& controller : m_windowControllers) controller->setDocument(nullptr);
}

void Document::registerActions() {
  // Wraps a controller call as an action handler. The controller is looked up when the action
  // runs, because it is set after construction by addDocument and cleared again by removeDocument;
  // without one the action does nothing.
  auto withController = [this](auto call) {
    return [this, call](QObject*) {
      if (m_controller) call(m_controller, this);
    };
  };
  handleAction(QStringLiteral("saveDocument:"),
               withController([](DocumentController* c, Document* d) { c->saveDocument(d); }));
  handleAction(QStringLiteral("saveDocumentAs:"),
               withController([](DocumentController* c, Document* d) { c->saveDocumentAs(d); }));
  // Save To, which the File menu calls Export.
  for (const char* action : {"saveDocumentTo:", "exportDocument:"})
    handleAction(QString::fromLatin1(action),
                 withController([](DocumentController* c, Document* d) { c->saveDocumentTo(d); }));
  handleAction(QStringLiteral("duplicateDocument:"),
               withController([](DocumentController* c, Document* d) { c->duplicateDocument(d); }));
  handleAction(
      QStringLiteral("revertDocumentToSaved:"),
      withController([](DocumentController* c, Document* d) { c->revertDocument(d); }),
      [this](ItemState& item) { item.enabled = isDocumentEdited() && !m_filePath.isEmpty(); });
}

void Document::setFilePath(const QString& path) {
  // Paths are kept absolute because other methods compare them as plain strings, among them
  // documentForPath and saveToPath. Symbolic links are not resolved here; replacesChangedFile does
  // that where it matters.
  m_filePath = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
}

QString Document::displayName() const {
  // The file's name wins over a name set earlier, so an untitled document shows its new file name
  // as soon as it has been saved.
  if (!m_filePath.isEmpty()) return QFileInfo(m_filePath).fileName();
  return m_displayName.isEmpty() ? QStringLiteral("Untitled") : m_displayName;
}

void Document::addWindowController(std::unique_ptr<WindowController> controller) {
  controller->setDocument(this);
  m_windowControllers.push_back(std::move(controller));
}

// Hands the controller over to the caller and breaks its tie to this document. Answers null, and
// changes nothing, when the document does not own it.
std::unique_ptr<WindowController> Document::takeWindowController(WindowController* controller) {
  auto it = std::find_if(m_windowControllers.begin(), m_windowControllers.end(),
                         [&](const auto& c) { return c.get() == controller; });
  if (it == m_windowControllers.end()) return nullptr;
  std::unique_ptr<WindowController> taken = std::move(*it);
  m_windowControllers.erase(it);
  taken->setDocument(nullptr);
  return taken;
}

void Document::showWindows() {
  for (auto& controller : m_windowControllers) controller->showWindow();
}

void Document::updateChangeCount(ChangeKind kind) {
  // Moves on for each kind, even for a cleared count. A draft notes the generation it was written
  // at, and keepDraft skips the write only while the two agree, so a kind left out here could
  // leave stale text on disk.
  ++m_editGeneration;
  switch (kind) {
    case ChangeKind::done:
    case ChangeKind::redone:
    case ChangeKind::readOtherContents:
      ++m_changeCount;
      break;
    case ChangeKind::undone:
      // May go below zero: undoing a change made before the last save takes the count from 0 to
      // -1, since the text then differs from the file as well.
      --m_changeCount;
      break;
    case ChangeKind::cleared:
      m_changeCount = 0;
      break;
    case ChangeKind::autosaved:
      break;
  }
  if (m_controller && isDocumentEdited())
    m_controller->noteDocumentEdited(this);
  else if (m_controller)
    m_controller->discardDraft(this);  // undone back to the file's text
  if (onEditedChanged) onEditedChanged(this);
}

// The count as it stands when a save begins; saveToPath hands it back through
// updateChangeCountWithToken once the write has succeeded.
long Document::changeCountTokenForSaveOperation(SaveOperation) const { return m_changeCount; }

void Document::updateChangeCountWithToken(long token, SaveOperation operation) {
  if (!movesDocument(operation)) return;
  ++m_editGeneration;
  // Subtracts the token instead of setting zero, so that changes counted since the token was taken
  // remain: with a token of 3 and a count of 4 by now, 1 is left and the document is still edited.
  m_changeCount -= token;
  if (onEditedChanged) onEditedChanged(this);
}

bool Document::readFromPath(const QString& path, const QString& type, QString* error) {
  // Taken before the read: a change while it reads makes the file another version.
  const std::optional<FileStamp> stamp = FileStamp::of(path);
  // The limit for the type is passed along, so a file beyond it is refused by the read with a
  // message in error.
  std::optional<QByteArray> data = readRegularFile(path, error, largestReadableFile(type));
  if (!data || !readFromData(*data, type, error)) return false;
  // The version is remembered only for the document's own file. openDocument sets the path before
  // it reads for this reason; reading some other path leaves the known version alone.
  if (!m_filePath.isEmpty() && QFileInfo(path).absoluteFilePath() == m_filePath)
    setFileVersion(stamp, *data);
  return true;
}

// No limit unless a subclass sets one. restoreDraft asks the same question, so a draft is held to
// the limit of a file of its type.
std::int64_t Document::largestReadableFile(const QString&) const { return kUnlimitedMemory; }

WriteResult Document::writeToPath(const QString& path, const QString& type, SaveOperation operation,
                                  QString* error) {
  std::optional<QByteArray> data = dataOfType(type, error);
  if (!data) {
    if (error && error->isEmpty()) *error = QStringLiteral("The text could not be converted.");
    return {};
  }
  // An autosave replaces only the version the document holds, checked again
  // at the last moment.
  std::function<bool()> mayReplace;
  // The check is handed to writeFileAtomically rather than made here, which brings it as close as
  // possible to the moment the file is replaced. Other operations pass no check: their callers
  // have put the question to the user.
  if (operation == SaveOperation::autosaveInPlace &&
      QFileInfo(path).absoluteFilePath() == m_filePath)
    mayReplace = [this] { return fileIsAsLastSeen(); };
  return writeFileAtomically(path, *data, error, mayReplace);
}

// Writes the file and, when that succeeds, makes the document's state agree with it. The
// completion is called before the method returns, with an empty string for success, and its
// callers read their captured string right afterwards.
WriteResult Document::saveToPath(const QString& path, const QString& type, SaveOperation operation,
                                 const Completion& completion) {
  // Taken before the write, so that the count is reduced by what the written text contained and no
  // more.
  const long token = changeCountTokenForSaveOperation(operation);
  QString error;
  const WriteResult written = writeToPath(path, type, operation, &error);
  const bool ok = written.ok;
  if (ok && movesDocument(operation)) {
    setFilePath(path);
    if (operation != SaveOperation::autosaveInPlace) setFileType(type);
    setFileModificationDate(modificationDate(path));
    updateChangeCountWithToken(token, operation);
    if (m_controller && operation != SaveOperation::autosaveInPlace)
      m_controller->noteRecentDocument(path);
    // The file holds the text now, so a draft of it would only bring old text back at the next
    // start.
    if (m_controller) m_controller->discardDraft(this);
  }
  // Any save to the document's own file (Save To it among them) makes it the
  // version the document holds.
  if (ok && !m_filePath.isEmpty() && QFileInfo(path).absoluteFilePath() == m_filePath)
    setFileVersion(FileStamp::of(m_filePath), written.digest);
  // A failure must carry some text, because runSave and autosaveInPlace take an empty string for
  // success.
  if (!ok && error.isEmpty()) error = QStringLiteral("The file could not be written.");
  if (completion) completion(ok ? QString() : error);
  return written;
}

// State changes only after the read has succeeded: the count is cleared and the draft dropped once
// the text of the file is in place. A failed read leaves both, so the document still counts as
// edited.
bool Document::revertToContentsOfPath(const QString& path, const QString& type, QString* error) {
  if (!readFromPath(path, type, error)) return false;
  setFileModificationDate(modificationDate(path));
  updateChangeCount(ChangeKind::cleared);
  if (m_controller) m_controller->discardDraft(this);
  return true;
}

// The document's own type comes first, because askForDestination preselects the first entry. Types
// that are not editable are offered for Save To alone, which does not turn the document into one
// of them.
QStringList Document::writableTypesForSaveOperation(SaveOperation operation) const {
  QStringList types;
  if (!m_fileType.isEmpty()) types.append(m_fileType);
  if (!m_controller) return types;
  for (const FileType& type : m_controller->fileTypes()) {
    if ((type.editable || operation == SaveOperation::saveTo) && !types.contains(type.identifier))
      types.append(type.identifier);
  }
  return types;
}

QString Document::fileNameExtensionForType(const QString& type, SaveOperation) const {
  const FileType* row = m_controller ? m_controller->fileTypeNamed(type) : nullptr;
  // Takes the first extension listed for the type; an unknown type or one without extensions gives
  // an empty string, and the save panel's name then gets no suffix.
  return row && !row->extensions.isEmpty() ? row->extensions.front() : QString();
}

bool Document::autosavesInPlace() const { return m_controller && m_controller->enableOSAutoSave(); }

bool Document::autosavesDrafts() const { return autosavesInPlace(); }

// Waits for a digest still being computed and keeps the result, so a caller may block once after a
// large read. Code that needs no more than the size reads m_fileDigest.size directly and does not
// wait.
FileDigest Document::fileDigest() const {
  if (m_pendingDigest.valid()) m_fileDigest = m_pendingDigest.get();
  return m_fileDigest;
}

void Document::setFileVersion(std::optional<FileStamp> stamp, const QByteArray& bytes) {
  setFileVersion(stamp, FileDigest{0, 0, bytes.size()});
  if (stamp) m_pendingDigest = FileDigest::aside(bytes);
}

// Records a version and voids what was under way for the one before: raising the generation makes
// timers and background results of the earlier version give up. Without a stamp the digest is
// emptied as well, since the two are only meaningful together.
void Document::setFileVersion(std::optional<FileStamp> stamp, FileDigest digest) {
  m_fileStamp = stamp;
  m_fileDigest = stamp ? std::move(digest) : FileDigest();
  m_pendingDigest = {};
  ++m_versionGeneration;
  m_confirmingVersion = false;
  confirmFileVersionLater();
}

// Arranges a second look at a file whose stamp was taken too soon after its last change. Once that
// second has passed, the bytes are read again in the background and a conclusive stamp takes the
// place of the first, which spares later checks from reading the file.
void Document::confirmFileVersionLater() {
  if (!m_fileStamp || m_fileStamp->conclusive || m_fileDigest.size < 0) return;
  // A file system that keeps whole seconds never gives a conclusive stamp.
  if (m_fileStamp->modifiedNs % kNsPerSecond == 0 && m_fileStamp->changedNs % kNsPerSecond == 0)
    return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t nowNs = static_cast<std::int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
  // The time left until the change is a second old, in milliseconds. Changed at 10.200 s and now
  // 10.350 s leaves 850, and the added 1 makes up for the division rounding down, giving 851. The
  // bounds turn an old change into no wait and cap the wait when the file's time lies in the
  // future.
  const std::int64_t waitMs = std::clamp<std::int64_t>(
      (m_fileStamp->changedNs + kNsPerSecond - nowNs) / 1'000'000 + 1, 0, 1001);
  m_confirmingVersion = true;
  const std::uint64_t generation = m_versionGeneration;
  QTimer::singleShot(std::chrono::milliseconds(waitMs), this, [this, generation] {
    // Another version was recorded while the timer ran, and it has arranged its own confirmation
    // if it needs one.
    if (generation != m_versionGeneration) return;
    if (m_fileStamp->conclusive) {  // fileIsAsLastSeen compared the bytes meanwhile
      m_confirmingVersion = false;
      return;
    }
    // The background task carries this guard along without looking at it; only the main queue
    // tests it, where documents are destroyed. Path and size are copied because the document may
    // change or go meanwhile.
    QPointer<Document> self(this);
    backgroundAsync([self, generation, path = m_filePath, size = m_fileDigest.size] {
      auto current = currentVersion(path, size);
      mainAsync([self, generation, current] {
        if (self) self->fileVersionConfirmed(generation, current);
      });
    });
  });
}

void Document::fileVersionConfirmed(
    std::uint64_t generation, const std::optional<std::pair<FileStamp, FileDigest>>& current) {
  // The answer may come late: for another version, or after the confirmation was called off. It is
  // then dropped without touching the current stamp.
  if (generation != m_versionGeneration || !m_confirmingVersion) return;
  m_confirmingVersion = false;
  // An unreadable file counts like one with other bytes. The old stamp stays in place, so
  // fileIsAsLastSeen goes on comparing against the version the document really holds.
  if (!current || current->second != fileDigest()) {
    fileVersionUnconfirmed();
    return;
  }
  m_fileStamp = current->first;
  // Read before its second was out (a timer that fired early): once more.
  if (!m_fileStamp->conclusive) confirmFileVersionLater();
}

// Decides whether the file on disk still is the version the document holds. No known version or no
// readable file means no; equal and conclusive stamps mean yes without a read; in the other cases
// the bytes are read and compared by digest. It runs on the calling thread and may take time for a
// large file.
bool Document::fileIsAsLastSeen() {
  if (!m_fileStamp) return false;
  const std::optional<FileStamp> now = FileStamp::of(m_filePath);
  if (!now) return false;
  if (*now == *m_fileStamp && m_fileStamp->conclusive) return true;
  // Times that prove nothing, or a change that may have left the bytes as
  // they were (attributes, permissions, a touch, an identical copy): the bytes decide.
  const auto current = currentVersion(m_filePath, m_fileDigest.size);
  if (!current || current->second != fileDigest()) return false;
  // Same bytes under new times: the new stamp is adopted, so that the next check can end at the
  // comparison of stamps.
  m_fileStamp = current->first;
  return true;
}

// Picks what to do with the text when the timer fires. A hold sends it to a draft, an unedited
// document drops its draft, an untitled one is kept as a draft, and a document with a file is
// saved in place. When that save is refused or fails the text goes to a draft instead.
void Document::autosaveIfNeeded() {
  m_autosaveTimer.stop();
  if (!autosavesInPlace() || !m_controller) return;
  if (m_autosaveHolds > 0) {
    // The file waits for the answer; the text typed meanwhile goes to a
    // draft, which outlives a crash while the question waits.
    if (isDocumentEdited() && autosavesDrafts()) m_controller->keepDraft(this);
    // Remembers that an autosave came due during the hold; releaseAutosave starts the timer again
    // for it.
    m_autosaveWaits = true;
    return;
  }
  if (!isDocumentEdited()) {
    m_controller->discardDraft(this);
    return;
  }
  if (m_filePath.isEmpty()) {
    if (autosavesDrafts()) m_controller->keepDraft(this);
    return;
  }
  QString error;
  switch (autosaveInPlace(&error)) {
    case AutosaveResult::saved:
      break;
    case AutosaveResult::fileChanged:
      // Another program's file is never replaced unasked: closing asks
      // instead, and the text waits in a draft meanwhile.
      qInfo().noquote() << "Autosave of" << m_filePath << "skipped: the file changed on disk.";
      m_controller->keepDraft(this);
      break;
    case AutosaveResult::failed:
      qWarning().noquote() << "Autosave of" << m_filePath << "failed:" << error;
      m_controller->keepDraft(this);
      break;
  }
}

// Holds nest: each call needs its own releaseAutosave, and autosaving in place by the timer
// resumes after the last one.
void Document::holdAutosave() { ++m_autosaveHolds; }

void Document::releaseAutosave() {
  // A release without a hold is ignored. With two holds the first release leaves 1 and returns;
  // the second reaches 0 and goes on.
  if (m_autosaveHolds == 0 || --m_autosaveHolds > 0) return;
  // The pause starts again: the answer's action (a reload) comes first.
  if (std::exchange(m_autosaveWaits, false) && m_controller) m_controller->noteDocumentEdited(this);
}

// Saves over the document's file only if it is still the version last seen. The check is made here
// before the text is converted, and again by writeFileAtomically just before the replacement;
// either refusal gives fileChanged.
Document::AutosaveResult Document::autosaveInPlace(QString* error) {
  m_autosaveTimer.stop();
  if (m_filePath.isEmpty()) {
    if (error) *error = QStringLiteral("The document has no file.");
    return AutosaveResult::failed;
  }
  if (!fileIsAsLastSeen()) return AutosaveResult::fileChanged;
  QString failure;
  const WriteResult written = saveToPath(m_filePath, m_fileType, SaveOperation::autosaveInPlace,
                                         [&](const QString& e) { failure = e; });
  // Tested before the failure text: a refused replacement may leave a text too, and would
  // otherwise be taken for an ordinary failure.
  if (written.replaceRefused) return AutosaveResult::fileChanged;
  if (failure.isEmpty()) return AutosaveResult::saved;
  if (error) *error = failure;
  return AutosaveResult::failed;
}

// The active window of the document, else the first one loaded, else null. Alerts use it as the
// window they stand on, so they must cope with a document that has no window yet.
QWidget* Document::frontWindow() const {
  QWidget* first = nullptr;
  for (const auto& controller : m_windowControllers) {
    if (!controller->isWindowLoaded()) continue;
    Window* window = controller->window();
    if (window->isActiveWindow()) return window;
    if (!first) first = window;
  }
  return first;
}

// Closes without asking; closeDocument has put the question by then. The draft goes as well, so a
// caller that wants it to stay on disk must clear m_draftName first, as restoreDraft does.
// removeDocument comes last because it gives up the ownership of this object.
void Document::close() {
  m_autosaveTimer.stop();
  if (m_controller) m_controller->discardDraft(this);
  for (auto& controller : m_windowControllers) {
    controller->close();
    controller->setDocument(nullptr);
  }
  if (m_controller) m_controller->removeDocument(this);
}

// DocumentController

// A restore of drafts under way: the names found at its start that wait,
// oldest first, and those it opens next, the newest that fit in the room
// left, in the order they were kept.
struct DocumentController::Restoring {
  std::vector<QString> waiting;
  std::deque<QString> next;
  // Subtracted from the present number of documents to tell how many the restore has added.
  std::size_t documentsBefore = 0;  // the controller's documents at its start
  // Guarded pointers, because the user may close a restored window while later drafts are still
  // being opened.
  std::vector<QPointer<Document>> documents;
  std::function<void(std::vector<Document*>)> done;
};

DocumentController::DocumentController(QObject* parent)
    : QObject(parent),
      m_drafts(std::make_unique<Drafts>(supportFolderPath() + QStringLiteral("/Drafts"),
                                        applicationSupportPath())) {
  handleAction(QStringLiteral("newDocument:"), [this](QObject*) { openUntitledDocument(true); });
  handleAction(QStringLiteral("openDocument:"), [this](QObject*) { openDocumentsFromPanel(); });
  handleAction(
      QStringLiteral("clearRecentDocuments:"), [this](QObject*) { clearRecentDocuments(); },
      [this](ItemState& item) { item.enabled = !recentDocumentPaths().isEmpty(); });
  handleAction(QStringLiteral("openRecentDocument:"), [this](QObject* sender) {
    const QStringList paths = recentDocumentPaths();
    const int index = sender ? sender->property("platform.tag").toInt() : -1;
    // The tag is the position refreshRecentDocumentsMenu gave the item in this same list; the
    // bounds cover a list that has become shorter since.
    if (index >= 0 && index < paths.size()) openRecentDocument(paths[index]);
  });
  refreshRecentDocumentsMenu(recentDocumentPaths());
  // Without a GUI application there is no focus to follow, and the activation order simply stays
  // empty.
  if (qGuiApp)
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
            [this](QWindow* window) { noteActiveWindow(window); });
}

// Gives the document whose window got the focus a number higher than the ones given before.
// keepEditedDocumentsWithoutAsking sorts by it. A null window, when the focus leaves the program,
// keeps the order as it was.
void DocumentController::noteActiveWindow(const QWindow* window) {
  if (!window) return;
  for (const auto& document : m_documents) {
    for (const auto& controller : document->windowControllers()) {
      if (controller->isWindowLoaded() && controller->window()->windowHandle() == window) {
        document->m_lastActive = ++m_activations;
        return;
      }
    }
  }
}

DocumentController::~DocumentController() {
  // The documents are destroyed after this body, together with the members. Clearing the pointer
  // keeps them from calling a controller that is partly gone.
  for (auto& document : m_documents) document->m_controller = nullptr;
}

const FileType* DocumentController::fileTypeNamed(const QString& identifier) const {
  for (const FileType& type : m_types) {
    if (type.identifier == identifier) return &type;
  }
  return nullptr;
}

// Finds the type by extension first, in the order of the table, so that a listed extension wins
// over what the contents suggest. After that come the MIME types of the table, then plain text in
// general, and last the bare MIME name, which keeps the answer from being empty for an unlisted
// kind.
QString DocumentController::typeForPath(const QString& path) const {
  const QString extension = QFileInfo(path).suffix();
  for (const FileType& type : m_types) {
    if (type.extensions.contains(extension, Qt::CaseInsensitive)) return type.identifier;
  }
  const QMimeType mime = QMimeDatabase().mimeTypeForFile(path);
  for (const FileType& type : m_types) {
    for (const QString& name : type.mimeTypes) {
      if (mime.inherits(name)) return type.identifier;
    }
  }
  if (mime.inherits(QStringLiteral("text/plain"))) return QStringLiteral("public.text");
  return mime.name();
}

// Follows the parents upwards until one matches. A type that lists itself as its parent is
// skipped; the table must hold no longer cycle, because the recursion would not end.
bool DocumentController::typeConformsTo(const QString& type, const QString& parent) const {
  if (type == parent) return true;
  const FileType* row = fileTypeNamed(type);
  if (!row) return false;
  return std::any_of(row->parents.begin(), row->parents.end(),
                     [&](const QString& p) { return p != type && typeConformsTo(p, parent); });
}

// Compares absolute paths as strings, so a file reached through a symbolic link does not match a
// document opened under its real path.
Document* DocumentController::documentForPath(const QString& path) const {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  for (const auto& document : m_documents) {
    if (document->filePath() == absolute) return document.get();
  }
  return nullptr;
}

// Takes ownership and sets the back pointer. The raw pointer returned stays valid until
// removeDocument lets the document go.
Document* DocumentController::addDocument(std::unique_ptr<Document> document) {
  document->m_controller = this;
  m_documents.push_back(std::move(document));
  return m_documents.back().get();
}

// Gives the document up and leaves its deletion to the event loop, because Document::close calls
// this from inside the object being removed. Pointers to it work until control returns to the
// loop, but documentController() is null from here on.
void DocumentController::removeDocument(Document* document) {
  auto it = std::find_if(m_documents.begin(), m_documents.end(),
                         [&](const auto& d) { return d.get() == document; });
  if (it == m_documents.end()) return;
  Document* released = it->release();
  m_documents.erase(it);
  released->m_controller = nullptr;
  released->deleteLater();
}

// Asks the optional windowShortfall function, whose empty answer means there is room. A refusal is
// shown to the user here, so callers just return.
bool DocumentController::mayMakeWindow(QString* error) {
  const QString shortfall = windowShortfall ? windowShortfall() : QString();
  if (shortfall.isEmpty()) return true;
  if (error) *error = shortfall;
  presentError(QStringLiteral("No new window can be opened."), shortfall);
  return false;
}

// The first of "Untitled", "Untitled 2", ... that no open document shows.
QString DocumentController::freeUntitledName() const {
  // Gaps are filled: with "Untitled" and "Untitled 3" open the answer is "Untitled 2".
  QSet<QString> shown;
  for (const auto& open : m_documents) shown.insert(open->displayName());
  QString name = QStringLiteral("Untitled");
  for (int number = 2; shown.contains(name); ++number)
    name = QStringLiteral("Untitled %1").arg(number);
  return name;
}

Document* DocumentController::openUntitledDocument(bool display, QString* error) {
  if (display && !mayMakeWindow(error)) return nullptr;
  std::unique_ptr<Document> document = makeDocument ? makeDocument(defaultType()) : nullptr;
  if (!document) {
    if (error) *error = QStringLiteral("No document could be created.");
    return nullptr;
  }
  document->setFileType(defaultType());
  // Named before it is added; once in the list, its own default name "Untitled" would count as
  // taken.
  document->setDisplayName(freeUntitledName());
  Document* added = addDocument(std::move(document));
  if (display) {
    added->makeWindowControllers();
    added->showWindows();
  }
  return added;
}

// Opens a file once: a path already open brings its document back, with its windows in front when
// display is set. For a new one the text is read before the document joins the list, so a failed
// read leaves no trace there. Failures reach the caller through error and the user through an
// alert.
Document* DocumentController::openDocument(const QString& path, bool display, QString* error) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  const QString title = QStringLiteral("The document %1 could not be opened.")
                            .arg(quotedName(QFileInfo(path).fileName()));
  auto fail = [&](const QString& cause) -> Document* {
    if (error) *error = cause;
    presentError(title, cause);
    return nullptr;
  };
  if (Document* open = documentForPath(absolute)) {
    if (display) open->showWindows();
    return open;
  }
  // Asked before the file is read, so that no work is done for a window that cannot be opened.
  if (display && !mayMakeWindow(error)) return nullptr;
  if (isTemporarySavePath(absolute))
    return fail(QStringLiteral("It is the temporary file of an interrupted save."));
  const QString type = typeForPath(absolute);
  std::unique_ptr<Document> document = makeDocument ? makeDocument(type) : nullptr;
  if (!document) return fail(QStringLiteral("Files of this type cannot be opened."));
  // The document knows its file while it reads it (its events name it).
  document->setFilePath(absolute);
  document->setFileType(type);
  const QString outOfMemory = QStringLiteral("There is not enough memory to open the document.");
  QString cause;
  try {
    if (!document->readFromPath(absolute, type, &cause)) return fail(cause);
  } catch (const std::bad_alloc&) {
    return fail(outOfMemory);
  }
  document->setFileModificationDate(modificationDate(absolute));
  Document* added = addDocument(std::move(document));
  if (display) {
    try {
      added->makeWindowControllers();
      added->showWindows();
    } catch (const std::bad_alloc&) {
      // The document is in the list by now, so it has to be closed properly; returning alone would
      // leave a document without a usable window.
      added->close();
      return fail(outOfMemory);
    }
  }
  // Reached only when document and windows are there, so a file that failed to open does not enter
  // the recent list.
  noteRecentDocument(absolute);
  return added;
}

// Copies through the document's own data format: its text is converted to bytes and read into a
// new document of the same type. The copy gets no file path, and a failure at either step shows
// one alert.
Document* DocumentController::duplicateDocument(Document* document, QString* error) {
  if (!mayMakeWindow(error)) return nullptr;
  QString cause;
  std::optional<QByteArray> data = document->dataOfType(document->fileType(), &cause);
  std::unique_ptr<Document> copy =
      data && makeDocument ? makeDocument(document->fileType()) : nullptr;
  if (copy && !copy->readFromData(*data, document->fileType(), &cause)) copy.reset();
  if (!copy) {
    if (error) *error = cause;
    presentError(QStringLiteral("The document %1 could not be duplicated.")
                     .arg(quotedName(document->displayName())),
                 cause);
    return nullptr;
  }
  copy->setFileType(document->fileType());
  // "notes.txt" becomes "notes copy": the extension is dropped because the copy is not a file yet.
  copy->setDisplayName(QFileInfo(document->displayName()).completeBaseName() +
                       QStringLiteral(" copy"));
  // The copy's text is in no file, so it counts as edited and closing it will ask. The copy has no
  // controller yet, which means that no autosave timer starts here.
  copy->updateChangeCount(ChangeKind::done);
  Document* added = addDocument(std::move(copy));
  added->makeWindowControllers();
  added->showWindows();
  return added;
}

bool DocumentController::openDocumentsFromPanel() {
  if (!runOpenPanel) return false;
  const QStringList paths = runOpenPanel(OpenPanelRequest{QStringLiteral("Open"), true});
  bool any = false;
  // openDocument stands left of || so that the remaining files are opened after the first success.
  for (const QString& path : paths) any = openDocument(path, true) != nullptr || any;
  return any;
}

// Fills the two panel functions with the program's own panels. The table of types is read when a
// panel runs, so types set after this call are offered too; the controller must outlive the
// functions, which hold its pointer.
void DocumentController::useSystemPanels() {
  runSavePanel = [this](const SavePanelRequest& request) {
    return DocumentSavePanel(request, m_types, request.window).run();
  };
  runOpenPanel = [this](const OpenPanelRequest& request) {
    return runDocumentOpenPanel(request, m_types);
  };
}

// Saves and reports a failure. The completion has run by the time saveToPath returns, so the
// captured text is final at the test below.
bool DocumentController::runSave(Document* document, const QString& path, const QString& type,
                                 SaveOperation operation) {
  QString failure;
  document->saveToPath(path, type, operation, [&](const QString& error) { failure = error; });
  if (failure.isEmpty()) return true;
  reportSaveFailure(document, path, failure);
  return false;
}

namespace {

// The question before a save writes over another program's version of the
// document's file; its default, Cancel, writes nothing. Save's own offers
// Save As besides; the save panel's replaces the file or goes back to the panel.
Alert changedFileQuestion(Document* document, bool offerSaveAs) {
  const QString name = quotedName(document->displayName());
  Alert alert{
      QStringLiteral("The file of the document %1 has changed since it was read.").arg(name),
      offerSaveAs ? QStringLiteral("Another program changed it. Save replaces that version with "
                                   "this window\u2019s text; Save As saves the text as another "
                                   "file and leaves that version as it is.")
                  : QStringLiteral("Another program changed it. Replace replaces that version "
                                   "with this window\u2019s text; Cancel leaves it as it is."),
      AlertStyle::warning,
      offerSaveAs ? QStringList{QStringLiteral("Save"), QStringLiteral("Save As\u2026"),
                                QStringLiteral("Cancel")}
                  : QStringList{QStringLiteral("Replace"), QStringLiteral("Cancel")}};
  // Cancel is the last button in both lists: index 2 of three, or index 1 of two.
  alert.defaultButton = int(alert.buttons.size()) - 1;
  alert.window = document->frontWindow();
  return alert;
}

}  // namespace

// Tells whether writing to the path would replace another program's version of the document's
// file. Canonical paths are compared, so a symbolic link to the file or another spelling of its
// path is recognised. A path where nothing exists replaces nothing.
bool DocumentController::replacesChangedFile(Document* document, const QString& path) {
  if (document->filePath().isEmpty() || !QFileInfo::exists(path)) return false;
  const QString own = QFileInfo(document->filePath()).canonicalFilePath();
  return !own.isEmpty() && QFileInfo(path).canonicalFilePath() == own && fileChangedUnder(document);
}

bool DocumentController::saveDocument(Document* document) {
  if (document->filePath().isEmpty()) return saveDocumentAs(document);
  // Another program's version of the file is never replaced unasked.
  if (replacesChangedFile(document, document->filePath())) {
    // The response becomes an index into the buttons: 0 is Save and 1 is Save As. The rest, Cancel
    // among them, writes nothing.
    switch (runAlert(changedFileQuestion(document, true)) - kAlertFirstButtonReturn) {
      case 0:
        break;
      case 1:
        return saveDocumentAs(document);
      default:
        return false;
    }
  }
  return runSave(document, document->filePath(), document->fileType(), SaveOperation::save);
}

namespace {

// A question about the document: it stands on the document's window and, as
// that window does, names the document in its title bar.
Alert questionAbout(Document* document) {
  Alert alert;
  alert.style = AlertStyle::warning;
  alert.window = document->frontWindow();
  return alert;
}

// Runs the panel for a save operation; the preselected type belongs to the
// panel, never to the document.
std::optional<SavePanelResult> askForDestination(DocumentController& controller, Document* document,
                                                 SaveOperation operation) {
  // Without a panel function the answer is the same as for a cancelled panel: nothing is saved.
  if (!controller.runSavePanel) return std::nullopt;
  SavePanelRequest request;
  request.title =
      operation == SaveOperation::saveTo ? QStringLiteral("Export") : QStringLiteral("Save As");
  request.allowedTypes = document->writableTypesForSaveOperation(operation);
  request.selectedType = request.allowedTypes.value(0);
  // Built in the order of allowedTypes, so that entry i of one list belongs to entry i of the
  // other.
  for (const QString& type : request.allowedTypes)
    request.typeExtensions << document->fileNameExtensionForType(type, operation);
  const QString path = document->filePath();
  // A window kept beside a file's: the file's folder, and its name marked.
  const QString kept = path.isEmpty() ? document->keptFrom() : QString();
  const QString near = path.isEmpty() ? kept : path;
  request.directory = near.isEmpty() ? QDir::homePath() : QFileInfo(near).absolutePath();
  // For a text kept beside /home/a/notes.txt the name starts as "notes (kept)", and with the
  // extension txt it becomes "notes (kept).txt". A document with a file of its own keeps that
  // file's name.
  const QString base = !path.isEmpty() ? QFileInfo(path).completeBaseName()
                       : !kept.isEmpty()
                           ? QFileInfo(kept).completeBaseName() + QStringLiteral(" (kept)")
                           : document->displayName();
  const QString extension = document->fileNameExtensionForType(request.selectedType, operation);
  request.nameFieldValue = extension.isEmpty() ? base : base + QLatin1Char('.') + extension;
  request.window = document->frontWindow();
  // A file another program changed since the document read it is replaced
  // only once the question about it has been answered: in the panel, which
  // goes back to the name when it is not, or else as the panel answers.
  const auto agreed = std::make_shared<bool>(false);
  request.confirmReplace = [&controller, document = QPointer<Document>(document),
                            agreed](const QString& chosen) -> std::optional<bool> {
    // No value tells the panel that this question does not apply to the chosen file; true and
    // false are the user's answer to it.
    if (!document || !controller.replacesChangedFile(document, chosen)) return std::nullopt;
    *agreed = runAlert(changedFileQuestion(document, false)) == kAlertFirstButtonReturn;
    return *agreed;
  };
  // Called last, once the request is filled in, so the document can adjust what was prepared.
  document->prepareSavePanel(request);
  std::optional<SavePanelResult> result = controller.runSavePanel(request);
  if (!result || result->path.isEmpty()) return std::nullopt;
  if (result->type.isEmpty()) result->type = request.selectedType;
  // Covers a panel that returned a path without calling confirmReplace, or whose user picked the
  // file by another way; a refusal here ends the save.
  if (!*agreed && controller.replacesChangedFile(document, result->path) &&
      runAlert(changedFileQuestion(document, false)) != kAlertFirstButtonReturn)
    return std::nullopt;
  return result;
}

}  // namespace

bool DocumentController::saveDocumentAs(Document* document) {
  std::optional<SavePanelResult> result = askForDestination(*this, document, SaveOperation::saveAs);
  return result && runSave(document, result->path, result->type, SaveOperation::saveAs);
}

bool DocumentController::saveDocumentTo(Document* document) {
  std::optional<SavePanelResult> result = askForDestination(*this, document, SaveOperation::saveTo);
  return result && runSave(document, result->path, result->type, SaveOperation::saveTo);
}

// Asks first, then reads the file again. Answers true only when the contents were replaced; a
// cancelled question, a missing path and a failed read all give false.
bool DocumentController::revertDocument(Document* document) {
  if (document->filePath().isEmpty()) return false;
  const QString name = quotedName(document->displayName());
  Alert question = questionAbout(document);
  question.messageText =
      QStringLiteral("Do you want to revert to the most recently saved version of the document %1?")
          .arg(name);
  question.informativeText = QStringLiteral("Your current changes will be lost.");
  question.buttons = {QStringLiteral("Revert"), QStringLiteral("Cancel")};
  if (runAlert(question) != kAlertFirstButtonReturn) return false;
  QString cause;
  try {
    if (document->revertToContentsOfPath(document->filePath(), document->fileType(), &cause))
      return true;
  } catch (const std::bad_alloc&) {
    // Running out of memory is turned into an ordinary cause, so that it ends in the same alert as
    // a failed read.
    cause = QStringLiteral("There is not enough memory to read the document again.");
  }
  presentError(QStringLiteral("The document %1 could not be reverted.").arg(name), cause);
  return false;
}

namespace {

// What a button of the close question does.
enum class CloseAnswer { save, saveAs, dontSave, cancel };

// The question before an edited document closes; each button is added with
// the answer it gives, so no answer depends on where its button stands.
struct CloseQuestion {
  Alert alert;
  std::vector<CloseAnswer> answers;  // answers[i] belongs to alert.buttons[i]

  void addButton(const QString& title, CloseAnswer answer, bool isDefault = false) {
    // The size before the push is the index the new button will get: Save As, added second in the
    // question about a changed file, sets the default to 1.
    if (isDefault) alert.defaultButton = int(answers.size());
    alert.buttons.append(title);
    answers.push_back(answer);
  }
  // A response no button gave keeps the document open.
  CloseAnswer answerTo(int response) const {
    // The second button's response is one above the first, which gives index 1 and so answers[1].
    const int index = response - kAlertFirstButtonReturn;
    return index >= 0 && index < int(answers.size()) ? answers[std::size_t(index)]
                                                     : CloseAnswer::cancel;
  }
};

// Once another program changed the document's file, Save replaces that
// program's version: the question says so, and Save As, which keeps both, is
// the default.
CloseQuestion closeQuestion(Document* document, bool fileChanged) {
  const QString name = quotedName(document->displayName());
  CloseQuestion question{questionAbout(document), {}};
  Alert& alert = question.alert;
  if (!fileChanged) {
    alert.messageText =
        QStringLiteral("Do you want to save the changes made to the document %1?").arg(name);
    alert.informativeText =
        QStringLiteral("Your changes will be lost if you don\u2019t save them.");
    question.addButton(QStringLiteral("Save"), CloseAnswer::save, true);
    question.addButton(QStringLiteral("Don\u2019t Save"), CloseAnswer::dontSave);
    question.addButton(QStringLiteral("Cancel"), CloseAnswer::cancel);
    return question;
  }
  // A file that is gone counts as changed too, because no stamp can be taken of it; the wording
  // tells the two cases apart.
  const bool exists = QFileInfo::exists(document->filePath());
  alert.messageText =
      exists
          ? QStringLiteral("The file of the document %1 was changed by another program.").arg(name)
          : QStringLiteral("The file of the document %1 was deleted or moved by another program.")
                .arg(name);
  alert.informativeText =
      (exists ? QStringLiteral("Save replaces the version on disk with this window\u2019s text. ")
              : QStringLiteral("Save writes this window\u2019s text there again. ")) +
      QStringLiteral(
          "Save As saves it as another file and leaves the file on disk as it is. Your changes "
          "will be lost if you don\u2019t save them.");
  question.addButton(QStringLiteral("Save"), CloseAnswer::save);
  question.addButton(QStringLiteral("Save As\u2026"), CloseAnswer::saveAs, true);
  question.addButton(QStringLiteral("Don\u2019t Save"), CloseAnswer::dontSave);
  question.addButton(QStringLiteral("Cancel"), CloseAnswer::cancel);
  return question;
}

}  // namespace

void DocumentController::reportSaveFailure(Document* document, const QString& path,
                                           const QString& failure) {
  presentError(
      QStringLiteral("The document %1 could not be saved as %2.")
          .arg(quotedName(document->displayName()), quotedName(QFileInfo(path).fileName())),
      failure);
}

// Closes a document after settling its changes. An unedited one closes at once; an edited one with
// autosave is saved in place, and only if that does not succeed, or autosave is not in use, is the
// user asked. Answers false when the document stays open, whether by Cancel or because a save was
// cancelled or failed.
bool DocumentController::closeDocument(Document* document) {
  if (document->isDocumentEdited()) {
    // An autosave that fails is reported, then the user decides as without
    // autosave; a file that changed under the document is never autosaved over.
    bool autosaved = false;
    bool fileChanged = false;
    if (document->autosavesInPlace() && !document->filePath().isEmpty()) {
      QString error;
      switch (document->autosaveInPlace(&error)) {
        case Document::AutosaveResult::saved:
          autosaved = true;
          break;
        case Document::AutosaveResult::fileChanged:
          fileChanged = true;
          break;
        case Document::AutosaveResult::failed:
          // autosaved stays false, so the question follows the report and the user can still
          // choose another file.
          reportSaveFailure(document, document->filePath(), error);
          break;
      }
    } else {
      fileChanged = fileChangedUnder(document);
    }
    if (!autosaved) {
      const CloseQuestion question = closeQuestion(document, fileChanged);
      switch (question.answerTo(runAlert(question.alert))) {
        case CloseAnswer::save:
          // The question said what Save replaces: it asks nothing more.
          if (fileChanged ? !runSave(document, document->filePath(), document->fileType(),
                                     SaveOperation::save)
                          : !saveDocument(document))
            return false;
          break;
        case CloseAnswer::saveAs:
          if (!saveDocumentAs(document)) return false;
          break;
        case CloseAnswer::dontSave:
          break;
        case CloseAnswer::cancel:
          return false;
      }
    }
  }
  document->close();
  return true;
}

bool DocumentController::reviewDocumentsBeforeQuit() {
  // Guarded copies, since closing a document takes it out of m_documents and the questions run an
  // event loop in which others may go.
  std::vector<QPointer<Document>> open;
  for (auto& document : m_documents) open.emplace_back(document.get());
  for (auto& document : open) {
    // A document closed meanwhile may still exist until its deferred deletion; its controller is
    // null by then, which skips it.
    if (document && document->documentController() == this && !closeDocument(document))
      return false;
  }
  return true;
}

void DocumentController::noteDocumentEdited(Document* document) {
  // Starting a running timer begins its wait anew, so the autosave comes once editing has paused
  // for the whole delay.
  if (m_autosave) document->m_autosaveTimer.start(m_autosaveDelay);
}

// Drafts

QString DocumentController::draftFolder() const { return m_drafts->folder(); }

void DocumentController::setDraftFolder(const QString& folder) {
  // The names belong to files in the old folder. With them cleared, the next keepDraft writes a
  // new draft in the new folder and the old files are left alone.
  for (const auto& document : m_documents) document->m_draftName.clear();
  m_drafts->setFolder(folder, applicationSupportPath());
}

// Writes the document's text to its draft file, with what a later start needs to put it back.
// Answers true when the text is on disk or there is nothing to keep, and false when it could not
// be written. One document uses one draft name, which is made at the first write and then reused.
bool DocumentController::keepDraft(Document* document) {
  try {
    const QByteArray data = document->draftData();
    // Null and empty differ: null means the document gives no draft data, while empty is a text
    // with nothing in it, which for a document with a file is still an edit worth keeping.
    if (data.isNull()) return false;
    if (data.isEmpty() && document->filePath().isEmpty() && document->keptFrom().isEmpty()) {
      discardDraft(document);  // an empty untitled window holds nothing to keep
      return true;
    }
    // A draft of the text as it is now is on disk already: nothing is stale.
    if (!document->m_draftName.isEmpty() && m_drafts->holds(document->m_draftName) &&
        document->m_draftGeneration == document->m_editGeneration)
      return true;
    if (document->m_draftName.isEmpty()) document->m_draftName = Drafts::newName();
    Draft draft;
    draft.name = document->displayName();
    draft.type = document->fileType();
    draft.text = data;
    if (!document->filePath().isEmpty()) {
      draft.path = document->filePath();
      // The base is kept along with the text so that restoreDraftData can merge the edits into a
      // file that changed since; stamp and digest name the version the document held.
      draft.base = document->draftBaseData();
      draft.stamp = document->fileStamp();
      if (draft.stamp) draft.digest = document->fileDigest();
    } else {
      draft.keptFrom = document->keptFrom();
    }
    QString error;
    bool busy = false;
    if (!m_drafts->write(document->m_draftName, draft, &error, &busy)) {
      // A busy failure is passed over without an alert; the caller still learns from the result
      // that nothing was written.
      if (!busy) reportDraftsUnusable(error);
      return false;
    }
    // Set after the write has succeeded, so a failed draft is not taken for a current one and the
    // next call tries again.
    document->m_draftGeneration = document->m_editGeneration;
    return true;
  } catch (const std::bad_alloc&) {
    qWarning().noquote() << "The draft of" << document->displayName()
                         << "is not kept: there is not enough memory.";
    return false;
  }
}

void DocumentController::discardDraft(Document* document) {
  if (document->m_draftName.isEmpty()) return;
  // The name is cleared in the same step as the file is removed, so a second call finds nothing to
  // do.
  m_drafts->remove(std::exchange(document->m_draftName, {}));
  // The highest value stands for no draft; the edit generation, counted up one by one, will not
  // meet it.
  document->m_draftGeneration = UINT64_MAX;
}

void DocumentController::reportDraftsUnusable(const QString& cause) {
  // Shown once per controller, because each autosave would otherwise raise the same alert again.
  if (std::exchange(m_draftsUnusableShown, true)) return;
  QString why = cause.trimmed();
  // Another sentence follows the cause in the alert, so "disk full" is given its full stop here.
  if (!why.endsWith(QLatin1Char('.'))) why += QLatin1Char('.');
  Alert alert{QStringLiteral("The text of edited windows cannot be kept as drafts."),
              QStringLiteral("The drafts folder %1 cannot be used: %2 Until it can, only a save "
                             "keeps a window\u2019s text over a logout or a signal.")
                  .arg(draftFolder(), why),
              AlertStyle::warning,
              {}};
  alert.unasked = true;
  showAlertAfterRestore(alert);
}

// While drafts are being restored the alert is held back and comes up after the last window, in
// front of it; at other times it is shown on its own soon after.
void DocumentController::showAlertAfterRestore(const Alert& alert) {
  if (m_restoring)
    m_heldAlerts.push_back(alert);
  else
    showAlertLater(alert);
}

// Brings a window forward and then shows the alerts one after another. They run as a single task
// on the main queue, so this call returns before the first appears. The window comes forward again
// before each alert and after the last, in case another took its place, and the guarded pointer
// covers a window closed meanwhile.
void DocumentController::showAlertsOver(QWidget* front, std::vector<Alert> alerts) {
  const QPointer<QWidget> target(front ? front->window() : nullptr);
  const auto bringForward = [target] {
    if (!target) return;
    if (auto* window = qobject_cast<Window*>(target.data())) {
      window->makeKeyAndOrderFront();
    } else {
      target->raise();
      target->activateWindow();
    }
    // Active for the toolkit at once: an alert that comes up now finds it
    // the window its keys go back to, whichever window the window system
    // has not yet told of as active.
    if (target->isVisible()) QApplication::setActiveWindow(target);
  };
  bringForward();
  if (alerts.empty()) return;
  mainAsync([bringForward, alerts = std::move(alerts)] {
    for (const Alert& alert : alerts) {
      bringForward();
      runAlert(alert);
    }
    bringForward();
  });
}

void DocumentController::reportUnusableLock(const QString& name, const QString& error) const {
  // An empty error is the ordinary case of a draft that could not be taken, such as one another
  // instance holds, and is not worth a warning.
  if (error.isEmpty()) return;
  qWarning().noquote() << "The draft" << draftFolder() + QLatin1Char('/') + name
                       << "is not opened: its lock file"
                       << draftFolder() + QLatin1Char('/') + name.chopped(5) +
                              QStringLiteral(".lock")
                       << "cannot be used:" << error;
}

// Restores the drafts in one go, without returning to the event loop between them.
// restoreDraftsLater does the same in steps, and both share the begin, next and finish methods.
std::vector<Document*> DocumentController::restoreDrafts() {
  if (!beginRestoringDrafts()) return {};
  while (restoreNextDraft()) {
  }
  // Read before finishRestoringDrafts, which ends the restore that lastRestored depends on.
  const QPointer<Document> last = lastRestored();
  std::vector<Document*> documents = finishRestoringDrafts();
  if (!m_heldAlerts.empty())
    showAlertsOver(last ? last->frontWindow() : nullptr, takeRestoreAlerts());
  return documents;
}

void DocumentController::restoreDraftsLater(std::function<void(std::vector<Document*>)> done) {
  if (!beginRestoringDrafts()) {
    // With nothing to restore, or a restore already running, done is called at once with an empty
    // list, so the caller can go on either way.
    if (done) done({});
    return;
  }
  m_restoring->done = std::move(done);
  restoreDraftsStep(m_restoreGeneration);
}

void DocumentController::restoreDraftsStep(std::uint64_t generation) {
  // A timer left over from a restore that was stopped, or replaced by a newer one, carries an old
  // generation and ends here.
  if (!m_restoring || generation != m_restoreGeneration) return;
  // One draft, then the event loop's turn: a signal waits for one window at most.
  if (restoreNextDraft()) {
    QTimer::singleShot(0, this, [this, generation] { restoreDraftsStep(generation); });
    return;
  }
  // Moved out first, because finishRestoringDrafts destroys the object that holds it.
  std::function<void(std::vector<Document*>)> done = std::move(m_restoring->done);
  const QPointer<Document> last = lastRestored();
  std::vector<Document*> documents = finishRestoringDrafts();
  // done is the caller's code and may destroy the controller, so members are read again only after
  // this guard has been tested.
  const QPointer<DocumentController> self(this);
  if (done) done(std::move(documents));
  // The alerts `done` left come up in front of the windows it opened.
  if (self && !m_heldAlerts.empty())
    showAlertsOver(last ? last->frontWindow() : nullptr, takeRestoreAlerts());
}

// The newest document, provided the restore has added some; null when the list is no longer than
// at the start.
Document* DocumentController::lastRestored() const {
  return m_restoring && m_documents.size() > m_restoring->documentsBefore ? m_documents.back().get()
                                                                          : nullptr;
}

void DocumentController::stopRestoringDrafts() {
  m_restoring.reset();
  m_heldAlerts.clear();  // the process ends
  // Makes a queued step give up, and also a restoreNextDraft further up the stack when this is
  // called from inside an alert's loop.
  ++m_restoreGeneration;
}

// Collects the drafts no running instance holds and sets up the restore. Answers false when one is
// already under way or nothing was found. An error is reported, but names that were found despite
// it are still restored.
bool DocumentController::beginRestoringDrafts() {
  if (m_restoring) return false;  // one restore at a time
  QString error;
  std::vector<QString> names = m_drafts->unheld(&error);
  if (!error.isEmpty()) {
    qWarning().noquote() << "Drafts are not read:" << error;
    reportDraftsUnusable(error);
  }
  if (names.empty()) return false;
  m_restoring = std::make_unique<Restoring>();
  m_restoring->waiting = std::move(names);
  m_restoring->documentsBefore = m_documents.size();
  ++m_restoreGeneration;
  return true;
}

// Opens one draft and answers whether another call may find more. A batch is chosen from the end
// of the waiting list: with a bound of 10 and 12 names waiting, the newest 10 move to next and the
// oldest 2 stay. Drafts that cannot be taken use up no room, so an empty batch is filled again
// from those still waiting.
bool DocumentController::restoreNextDraft() {
  if (!m_restoring) return false;
  // This reference dies with the restore. After restoreDraft, which may run an alert's loop,
  // m_restoring has to be tested before it is used again.
  Restoring& restoring = *m_restoring;
  const auto windows = [&] {
    return m_documents.size() > restoring.documentsBefore
               ? m_documents.size() - restoring.documentsBefore
               : 0;
  };
  const std::uint64_t generation = m_restoreGeneration;
  // A negative bound counts as zero, which opens nothing; converted directly it would become a
  // huge number.
  const std::size_t most = std::size_t(std::max(m_mostRestoredWindows, 0));
  for (;;) {
    if (restoring.next.empty()) {
      // The drafts kept last that fit in the room left, opened in the
      // order they were kept: the last ends in front.
      const std::size_t room = windows() < most ? most - windows() : 0;
      const std::size_t count = std::min(room, restoring.waiting.size());
      if (count == 0) return false;
      const auto first = restoring.waiting.end() - std::ptrdiff_t(count);
      restoring.next.assign(first, restoring.waiting.end());
      restoring.waiting.erase(first, restoring.waiting.end());
    }
    const QString name = restoring.next.front();
    restoring.next.pop_front();
    QString error;
    // Taking the draft claims it for this process, so that two instances starting together do not
    // open the same one.
    if (!m_drafts->take(name, &error)) {
      // Another instance's, gone meanwhile, or a lock file that cannot be used.
      reportUnusableLock(name, error);
      continue;
    }
    Document* document = restoreDraft(name);
    // An alert's loop may have run a signal's end of the restore meanwhile.
    if (!m_restoring || generation != m_restoreGeneration) return false;
    if (document) restoring.documents.emplace_back(document);
    // A draft that brought two windows leaves less room: the oldest of
    // those still to open wait instead.
    while (!restoring.next.empty() && windows() + restoring.next.size() > most) {
      // With a bound of 3 and three drafts chosen, a first one that opens two windows gives 2 open
      // and 2 to come, so one goes back. It joins the end of the waiting list, as it is newer than
      // those already there, and the order from oldest to newest holds.
      restoring.waiting.push_back(restoring.next.front());
      restoring.next.pop_front();
    }
    return true;
  }
}

std::vector<Document*> DocumentController::finishRestoringDrafts() {
  if (!m_restoring) return {};
  // Taken out of the member first, so that the controller counts as no longer restoring while the
  // rest is done.
  const std::unique_ptr<Restoring> restoring = std::move(m_restoring);
  ++m_restoreGeneration;
  // The drafts beyond the bound stay on disk, free: the count says how many.
  int waiting = 0;
  std::vector<QString> left(restoring->waiting.begin(), restoring->waiting.end());
  left.insert(left.end(), restoring->next.begin(), restoring->next.end());
  for (const QString& name : left) {
    QString error;
    // Taken and released at once, merely to find out whether the draft is free: one that another
    // instance has claimed meanwhile must not be counted in the alert.
    if (m_drafts->take(name, &error)) {
      ++waiting;
      m_drafts->release(name);
    } else {
      reportUnusableLock(name, error);
    }
  }
  if (waiting > 0) {
    Alert alert{waiting == 1 ? QStringLiteral("One more kept draft was not opened.")
                             : QStringLiteral("%1 more kept drafts were not opened.").arg(waiting),
                QStringLiteral("A start opens at most %1 windows of kept drafts, those kept last "
                               "first. The others stay in %2 and come back at a later start.")
                    .arg(m_mostRestoredWindows)
                    .arg(draftFolder()),
                AlertStyle::warning,
                {}};
    alert.unasked = true;
    m_heldAlerts.push_back(alert);
  }
  std::vector<Document*> documents;
  // Documents closed since they were restored have become null and are left out.
  for (const QPointer<Document>& document : restoring->documents)
    if (document) documents.push_back(document);
  return documents;
}

Document* DocumentController::untitledNamed(const QString& wanted) {
  // openUntitledDocument has already given it a free name, which stays when the wanted one is
  // empty or shown by another document.
  Document* untitled = openUntitledDocument(false);
  if (!untitled) return nullptr;
  bool used = wanted.isEmpty();
  for (const auto& open : m_documents)
    used = used || (open.get() != untitled && open->displayName() == wanted);
  if (!used) untitled->setDisplayName(wanted);
  return untitled;
}

// Opens one draft this process has taken. The header is read first, so that a draft too large for
// its type is refused before its text is loaded. Wherever no document takes the draft over, it is
// released and its file stays on disk for a later start.
Document* DocumentController::restoreDraft(const QString& name) {
  const QString draftPath = draftFolder() + QLatin1Char('/') + name;
  QString error;
  std::int64_t size = 0;
  const std::optional<Draft> header = m_drafts->readHeader(name, &size, &error);
  if (!header) {
    qWarning().noquote() << "The draft" << draftPath << "could not be read:" << error;
    m_drafts->release(name);
    return nullptr;
  }
  const QString type = header->type.isEmpty() ? defaultType() : header->type;
  // The draft is held as a file of its size would be.
  std::int64_t largest = kUnlimitedMemory;
  if (makeDocument) {
    // The limit is a method of the document, so one is made just to be asked and then thrown away.
    if (const std::unique_ptr<Document> probe = makeDocument(type))
      largest = probe->largestReadableFile(type);
  }
  const auto refuse = [&](const QString& refusal) {
    qWarning().noquote() << "The draft is not opened:" << refusal;
    Alert alert{QStringLiteral("A kept draft of %1 could not be opened.")
                    .arg(quotedName(header->name.isEmpty() ? name : header->name)),
                refusal + QStringLiteral(" It stays in %1.").arg(draftFolder()),
                AlertStyle::warning,
                {}};
    alert.unasked = true;
    showAlertAfterRestore(alert);
    m_drafts->release(name);
    return nullptr;
  };
  if (size > largest) return refuse(tooLargeToOpen(draftPath, size, largest));
  bool tooLarge = false;
  // The limit is passed to the read as well, and tooLarge tells a refusal the user should see from
  // a failure that is only logged.
  std::optional<Draft> draft = m_drafts->read(name, largest, &error, &tooLarge);
  if (!draft) {
    if (tooLarge) return refuse(error);
    qWarning().noquote() << "The draft" << draftPath << "is not opened:" << error;
    m_drafts->release(name);
    return nullptr;
  }
  // The documents this restore makes; a failure midway (memory) closes those
  // without a window and leaves the draft on disk as it was, free.
  const std::size_t before = m_documents.size();
  try {
    return restoreDraftFrom(name, *draft);
  } catch (const std::bad_alloc&) {
    qWarning().noquote() << "The draft" << draftPath
                         << "is not opened: there is not enough memory to hold it.";
    // Collected before closing, because close() removes entries from m_documents and would upset
    // the indices.
    std::vector<QPointer<Document>> made;
    for (std::size_t i = before; i < m_documents.size(); ++i)
      made.emplace_back(m_documents[i].get());
    for (const QPointer<Document>& document : made) {
      if (!document) continue;
      // Document::close discards the draft by its name. Clearing the name first keeps the file on
      // disk, which is the only copy of the text now.
      if (document->m_draftName == name) document->m_draftName.clear();
      const bool shown =
          std::any_of(document->windowControllers().begin(), document->windowControllers().end(),
                      [](const auto& controller) { return controller->isWindowLoaded(); });
      if (!shown) document->close();
    }
    // No document holds the draft now.
    bool owned = false;
    // A document that did get its window remains open and may still hold the draft; releasing it
    // then would let another instance open the same text.
    for (const auto& document : m_documents) owned = owned || document->m_draftName == name;
    if (!owned) m_drafts->release(name);
    return nullptr;
  }
}

// Puts a draft's text back into a window. For a file that still exists the document is opened and
// the text applied against the draft's base; otherwise an untitled document takes it. If the file
// is open already, or the edits do not fit the file as it is now, the text goes into a second
// window beside the file's. Null means that no document is reported back, even though a window may
// have been opened beside another.
Document* DocumentController::restoreDraftFrom(const QString& name, const Draft& draft) {
  const QString path = draft.path;
  const bool isFile = !path.isEmpty() && QFileInfo(path).isFile();
  const QString fileName = QFileInfo(path).fileName();
  const auto show = [](Document* shown) {
    shown->makeWindowControllers();
    shown->showWindows();
  };
  // The draft's text in an untitled window beside the file's, with an alert
  // that says why; the draft is that window's then.
  const auto keepBeside = [&](Document* file, const QString& message, const QString& why) {
    Document* beside = untitledNamed(QStringLiteral("%1 (kept)").arg(fileName));
    if (!beside) {
      m_drafts->release(name);
      return;
    }
    beside->m_keptFrom = path;
    beside->setFileType(file->fileType());
    // Set before the text goes in, so that the discardDraft call below has a draft to remove if
    // nothing needed restoring.
    beside->m_draftName = name;
    // An empty base is passed because this window has no file to merge with: the kept text goes in
    // as a whole.
    if (beside->restoreDraftData(draft.text, {}) != Document::DraftRestore::restored) {
      discardDraft(beside);
      beside->close();
      return;
    }
    show(beside);
    // Written again at once: the draft on disk still names the file, while this one records an
    // untitled window with its keptFrom, so the next start brings it back in the same form.
    keepDraft(beside);
    Alert alert{message.arg(quotedName(fileName)),
                why.arg(quotedName(file->displayName()), quotedName(beside->displayName())),
                AlertStyle::warning,
                {}};
    alert.window = beside->frontWindow();
    alert.unasked = true;
    showAlertAfterRestore(alert);
  };
  // Another window of the file was kept too (another instance's, or one
  // this start opened already): both come back.
  if (isFile) {
    if (Document* open = documentForPath(path)) {
      keepBeside(open, QStringLiteral("Another window of the file %1 was kept as well."),
                 QStringLiteral("The window %1 stays as it is, and the window %2 holds the other "
                                "window\u2019s kept text. Nothing was saved."));
      return nullptr;
    }
  }
  // A file that cannot be opened gives null here too, and its text then comes back in an untitled
  // window instead of being lost.
  Document* document = isFile ? openDocument(path, false) : nullptr;
  if (!document) {
    // An untitled draft gets its old name back, and the text of a missing file takes that file's
    // name.
    document = untitledNamed(path.isEmpty() ? draft.name : fileName);
    if (!document) {
      m_drafts->release(name);
      return nullptr;
    }
    if (path.isEmpty() && !draft.keptFrom.isEmpty()) {
      document->m_keptFrom = draft.keptFrom;
      if (!draft.type.isEmpty() && fileTypeNamed(draft.type)) document->setFileType(draft.type);
    }
  }
  // From here the document owns the draft: later calls of keepDraft and discardDraft act on this
  // same file.
  document->m_draftName = name;
  const Document::DraftRestore restore = document->restoreDraftData(draft.text, draft.base);
  switch (restore) {
    case Document::DraftRestore::held:
      discardDraft(document);  // nothing the document does not hold
      // An untitled window whose draft held nothing new would be an empty window, so it is closed;
      // a document with a file is shown as it was read.
      if (document->filePath().isEmpty()) {
        document->close();
        return nullptr;
      }
      break;
    case Document::DraftRestore::restored:
      // A draft of the first format knows no base: the document holds the
      // version the draft was taken from, so that another program's since
      // then is never autosaved over.
      if (!document->filePath().isEmpty() && draft.base.isNull())
        document->setFileVersion(draft.stamp, draft.digest);
      break;
    case Document::DraftRestore::conflicts:
    case Document::DraftRestore::inDoubt: {
      // Both versions in view: the file's in its window, the draft's beside
      // it, unsaved; nothing is written.
      document->m_draftName.clear();
      show(document);
      QString why;
      if (draft.text == draft.base) {
        // A draft without edits of its own holds the version the window
        // last read or wrote, which the file no longer is.
        why = QStringLiteral(
            "The window had no changes of its own: its text is the file\u2019s "
            "earlier version. The window %1 shows the file as it is now, and the "
            "window %2 holds the earlier version. Nothing was saved.");
      } else if (restore == Document::DraftRestore::inDoubt) {
        why = QStringLiteral(
            "The window\u2019s changes are on lines that repeat, so whether the "
            "other program changed the same copies cannot be told. The window %1 "
            "shows the file as it is now, and the window %2 holds the kept text. "
            "Nothing was saved.");
      } else {
        why = QStringLiteral(
            "The changes could not be merged. The window %1 shows the file as it "
            "is now, and the window %2 holds the kept text. Nothing was saved.");
      }
      keepBeside(document,
                 QStringLiteral("The file %1 was changed by another program after this "
                                "window\u2019s text was kept."),
                 why);
      // The file's document is the one answered; the window beside it is found through the growth
      // of m_documents, which restoreNextDraft counts against its bound.
      return document;
    }
  }
  show(document);
  return document;
}

bool DocumentController::fileChangedUnder(Document* document) {
  // Without a stamp there is no known version to compare with, and the answer is no. This differs
  // from fileIsAsLastSeen, which also answers false then because it must not allow a replacement.
  return !document->filePath().isEmpty() && document->fileStamp() && !document->fileIsAsLastSeen();
}

// Settles the documents without a question, for an end of the program at which the user is not
// asked. Each is saved in place when that is allowed, or else kept as a draft; unedited ones whose
// file is unchanged drop theirs. Answers false if the text of one could not be kept, but still
// goes through the rest.
bool DocumentController::keepEditedDocumentsWithoutAsking() {
  bool kept = true;
  // The window active last is kept last: the next start opens it last, in
  // front.
  std::vector<Document*> byActivation;
  for (auto& document : m_documents) byActivation.push_back(document.get());
  // The stable sort leaves documents that have not been active, which share the same number, in
  // the order they were opened.
  std::stable_sort(byActivation.begin(), byActivation.end(),
                   [](Document* a, Document* b) { return a->m_lastActive < b->m_lastActive; });
  std::vector<QPointer<Document>> open(byActivation.begin(), byActivation.end());
  for (auto& document : open) {
    if (!document) continue;
    // A text the file on disk no longer holds (another program replaced
    // the version autosave wrote) is kept as well.
    const bool changedUnder = fileChangedUnder(document);
    if (!document->isDocumentEdited() && !changedUnder) {
      discardDraft(document);
      continue;
    }
    QString error;
    // Autosave is tried only on a file that did not change under the document; when it does not
    // succeed, the text goes on to the draft below.
    if (!changedUnder && document->autosavesInPlace() && !document->filePath().isEmpty() &&
        document->autosaveInPlace(&error) == Document::AutosaveResult::saved)
      continue;
    // A draft written earlier and current still is dated now, in turn.
    const bool current = !document->m_draftName.isEmpty() &&
                         m_drafts->holds(document->m_draftName) &&
                         document->m_draftGeneration == document->m_editGeneration;
    // keepDraft stands left of && so that a failure for one document does not keep the next from
    // being written.
    kept = keepDraft(document) && kept;
    // keepDraft writes nothing when the draft is current, so its old date would put it out of turn
    // at the next start; touching it restores the order of activation.
    if (current && document && !document->m_draftName.isEmpty())
      m_drafts->touch(document->m_draftName);
  }
  return kept;
}

QStringList DocumentController::recentDocumentPaths() const {
  return UserDefaults::standard().stringListValue(QLatin1String(kRecentKey));
}

// Stores the list and rebuilds the menu from it. An empty list removes the key, so that no empty
// entry stays behind in the defaults.
void DocumentController::setRecentDocumentPaths(const QStringList& paths) {
  if (paths.isEmpty())
    UserDefaults::standard().removeValue(QLatin1String(kRecentKey));
  else
    UserDefaults::standard().setValue(QLatin1String(kRecentKey), paths);
  refreshRecentDocumentsMenu(paths);
}

void DocumentController::refreshRecentDocumentsMenu(const QStringList& paths) {
  // One change: each change renders every window's menu bar again.
  std::vector<MenuItem> items;
  for (int i = 0; i < paths.size(); ++i) {
    MenuItem item;
    item.title = QFileInfo(paths[i]).fileName();
    item.action = QStringLiteral("openRecentDocument:");
    // The position in the list, which the openRecentDocument: handler uses to look the path up
    // again; titles may repeat when files in different folders share a name.
    item.tag = i;
    items.push_back(item);
  }
  if (!paths.isEmpty()) items.push_back(MenuItem::separatorItem());
  MenuItem clear;
  clear.title = QStringLiteral("Clear Menu");
  clear.action = QStringLiteral("clearRecentDocuments:");
  items.push_back(clear);
  recentDocumentsMenu()->setItems(std::move(items));
}

std::shared_ptr<Menu> DocumentController::recentDocumentsMenu() {
  // One menu for the whole process: controllers share it, and a menu bar that holds it sees each
  // later setItems.
  static const auto menu = std::make_shared<Menu>(QStringLiteral("Open Recent"));
  return menu;
}

// Puts the path first and removes its earlier entry: noting b in the list a, b, c gives b, a, c.
// Entries beyond the maximum fall off the end, which is the oldest.
void DocumentController::noteRecentDocument(const QString& path) {
  QStringList paths = recentDocumentPaths();
  const QString absolute = QFileInfo(path).absoluteFilePath();
  paths.removeAll(absolute);
  paths.prepend(absolute);
  while (paths.size() > maximumRecentDocumentCount()) paths.removeLast();
  setRecentDocumentPaths(paths);
}

void DocumentController::clearRecentDocuments() { setRecentDocumentPaths({}); }

// Opens a path from the recent list. A file that is gone is taken out of the list and the menu,
// and the alert tells the user so; other failures are reported by openDocument and leave the entry
// in place.
bool DocumentController::openRecentDocument(const QString& path) {
  if (!QFileInfo::exists(path)) {
    QStringList paths = recentDocumentPaths();
    paths.removeAll(path);
    setRecentDocumentPaths(paths);
    presentError(QStringLiteral("The document %1 could not be opened.")
                     .arg(quotedName(QFileInfo(path).fileName())),
                 QStringLiteral("The file no longer exists at %1; it was removed from Open Recent.")
                     .arg(QFileInfo(path).absolutePath()));
    return false;
  }
  return openDocument(path, true) != nullptr;
}

void DocumentController::presentError(const QString& message, const QString& cause) {
  runAlert(Alert{message, cause, AlertStyle::warning, {QStringLiteral("OK")}});
}

}  // namespace platform
