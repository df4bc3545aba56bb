// document.h: documents and the controller that opens, saves and closes them.
//
// A Document holds one file's contents for its windows: the file path, type
// and modification date, its window controllers (each names the document as
// the responder after it), and a change count that says whether it is edited.
// Subclasses read bytes in readFromData() and give them back in dataOfType();
// saving writes them atomically (file_saving.h), so a failed save leaves the
// file and the document's edited state as they were.
//
// Change count and tokens: every edit counts up (an undo counts down); a save
// takes the count as its token when it begins and subtracts it when it ends,
// so edits made while the save ran keep the document edited.
//
// The DocumentController keeps the open documents, the table of file types,
// the recent documents, and the flows of the File menu: new, open, Open
// Recent, duplicate, Save, Save As, Save To, Revert, autosave in place, and
// the review of edited documents on close and quit, and the drafts that keep
// edited text over a quit that cannot ask. Save and open panels are
// functions that tests replace; alerts go through alert.h, which tests script.
// Main thread only.
#ifndef PLATFORM_WIDGETS_DOCUMENT_H_
#define PLATFORM_WIDGETS_DOCUMENT_H_

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/alert.h"
#include "platform/widgets/file_saving.h"
#include "platform/widgets/responder.h"

class QWidget;
class QWindow;

namespace platform {

class DocumentController;
class Drafts;
struct Draft;
class Menu;
class WindowController;

enum class SaveOperation {
  save = 0,
  saveAs = 1,
  saveTo = 2,
  autosaveElsewhere = 3,
  autosaveInPlace = 4,
  autosaveAsVersion = 5,
};

enum class ChangeKind {
  done = 0,
  undone = 1,
  cleared = 2,
  readOtherContents = 3,
  autosaved = 4,
  redone = 5,
};

// What a save panel is asked and what it answers.
struct SavePanelRequest {
  QString title;
  QString directory;
  QString nameFieldValue;      // proposed file name, with extension
  QStringList allowedTypes;    // type identifiers, first is preselected
  QStringList typeExtensions;  // per allowed type: the extension its names get
  QString selectedType;        // the type preselected in the panel only
  bool allowsOtherFileTypes = false;
  QStringList tagNames;
  // The window the panel stands on: the document's (null for none).
  QPointer<QWidget> window;
  // Asked with the path before the panel answers a file that exists: true
  // replaces it, false keeps the panel open; nullopt (or none set) leaves
  // the question to the panel.
  std::function<std::optional<bool>(const QString& path)> confirmReplace;
};
struct SavePanelResult {
  QString path;
  QString type;
};
struct OpenPanelRequest {
  OpenPanelRequest(QString title = {}, bool allowsMultipleSelection = true, QString directory = {})
      : title(std::move(title)),
        allowsMultipleSelection(allowsMultipleSelection),
        directory(std::move(directory)) {}
  QString title;
  bool allowsMultipleSelection;
  QString directory;  // the folder shown first; empty: the panel's own choice
};

// One version of a regular file on disk: the file (device and inode), its
// size, and its modification and change times. Another program's save,
// growth, truncation or replacement gives another stamp, and so does a
// modification time put back (as `touch -r` or `cp -p` leave it: the change
// time moves all the same), or a change of the file's permissions or
// attributes alone.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  // Whether any later write must give the file another stamp: its times keep
  // fractions of a second, and the clock had left its last change a second
  // behind when the stamp was taken. A write within the same clock tick, or
  // the same second on a file system that keeps whole seconds, leaves the
  // times as they were. Not compared.
  bool conclusive = false;
  bool operator==(const FileStamp& other) const;
  // The stamp of the regular file at the path (links followed), or of an open
  // file; nullopt for anything else: missing, a folder, a FIFO, a device.
  static std::optional<FileStamp> of(const QString& path);
  static std::optional<FileStamp> ofDescriptor(int fd);
};

class Document : public QObject, public Responder {
  Q_OBJECT
 public:
  explicit Document(QObject* parent = nullptr);
  ~Document() override;

  QString filePath() const { return m_filePath; }
  void setFilePath(const QString& path);
  QString fileType() const { return m_fileType; }
  void setFileType(const QString& type) { m_fileType = type; }
  QDateTime fileModificationDate() const { return m_fileModificationDate; }
  void setFileModificationDate(const QDateTime& date) { m_fileModificationDate = date; }
  // The file name, or "Untitled" (numbered by the controller) for a new document.
  QString displayName() const;
  void setDisplayName(const QString& name) { m_displayName = name; }

  DocumentController* documentController() const { return m_controller; }

  // Window controllers (owned); adding one makes this the document it serves.
  const std::vector<std::unique_ptr<WindowController>>& windowControllers() const {
    return m_windowControllers;
  }
  void addWindowController(std::unique_ptr<WindowController> controller);
  // Gives up a window controller (null when it is not this document's).
  std::unique_ptr<WindowController> takeWindowController(WindowController* controller);
  virtual void makeWindowControllers() {}
  void showWindows();

  // Edited state.
  virtual bool isDocumentEdited() const { return m_changeCount != 0; }
  virtual void updateChangeCount(ChangeKind kind);
  virtual long changeCountTokenForSaveOperation(SaveOperation operation) const;
  virtual void updateChangeCountWithToken(long token, SaveOperation operation);
  // Called whenever the edited state may have changed.
  std::function<void(Document*)> onEditedChanged;

  // Reading: the whole file through readFromData; a folder, FIFO or
  // unreadable file fails with a clear error and never blocks, and so does a
  // file larger than largestReadableFile(type), before it is read. A read of
  // the document's own file makes it the version the document holds.
  virtual bool readFromPath(const QString& path, const QString& type, QString* error);
  // The largest file of the type this document can hold now, in bytes
  // (unlimited unless a subclass knows what its text costs).
  virtual std::int64_t largestReadableFile(const QString& type) const;
  virtual bool readFromData(const QByteArray& data, const QString& type, QString* error) = 0;
  // Writing: the bytes of the given type, or nullopt with *error set.
  virtual std::optional<QByteArray> dataOfType(const QString& type, QString* error) = 0;
  // Writes the bytes of dataOfType; what the write did (see WriteResult).
  virtual WriteResult writeToPath(const QString& path, const QString& type, SaveOperation operation,
                                  QString* error);

  // Saves and calls completion with the error (empty on success). A save to
  // the document's own kind (Save, Save As, autosave in place) moves the
  // document to the path and type; Save To leaves it where it is.
  // Answers what writeToPath did.
  using Completion = std::function<void(const QString& error)>;
  virtual WriteResult saveToPath(const QString& path, const QString& type, SaveOperation operation,
                                 const Completion& completion);
  // Reads the file again; false with *error set when that fails (nothing changes).
  virtual bool revertToContentsOfPath(const QString& path, const QString& type, QString* error);

  // The types a save operation may write; the first is the panel's preselection.
  virtual QStringList writableTypesForSaveOperation(SaveOperation operation) const;
  virtual QString fileNameExtensionForType(const QString& type, SaveOperation operation) const;
  // Adjusts the save panel before it runs.
  virtual void prepareSavePanel(SavePanelRequest& request) { (void)request; }

  bool autosavesInPlace() const;
  // Whether an untitled document's text is kept as a draft after each typing
  // pause: the same setting as autosave in place.
  bool autosavesDrafts() const;
  // The bytes a draft keeps of the text (null: nothing worth keeping, or no
  // drafts for this kind of document), the file's text its edits were made
  // on (null: untitled, or not known), and their return at the next start,
  // before the windows are made, after the file (when it still is one) was
  // read: the text of an untitled document, or an edit of the file's text.
  // When the file is no longer the base, the two sides' changes are merged;
  // where they cannot be, the document keeps the file's text and answers
  // conflicts, or inDoubt where the merge gives the file's text but lines
  // the draft changed repeat, so that whether the file holds its edits
  // cannot be told. held: the draft holds nothing the document does not.
  enum class DraftRestore { held, restored, conflicts, inDoubt };
  virtual QByteArray draftData() const { return {}; }
  virtual QByteArray draftBaseData() const { return {}; }
  virtual DraftRestore restoreDraftData(const QByteArray& text, const QByteArray& base) {
    (void)text;
    (void)base;
    return DraftRestore::held;
  }
  // The file name of the document's draft, or empty while it has none.
  QString draftName() const { return m_draftName; }
  // The file whose window this untitled one stands beside at a restore,
  // holding a draft's text the file's window could not take; empty for any
  // other. Its draft is kept even when its text is empty, and Save proposes
  // that file's folder.
  QString keptFrom() const { return m_keptFrom; }
  // Autosaves in place now when edited, in place and allowed, and the file
  // is still the one the document last read or wrote.
  void autosaveIfNeeded();
  // While a question about the document waits for its answer (alert_dialog.h)
  // the document does not autosave to its file: a typing pause that ends
  // meanwhile keeps a draft of an edited text, and autosaves once the last
  // hold is released. Holds nest.
  void holdAutosave();
  void releaseAutosave();
  enum class AutosaveResult { saved, fileChanged, failed };
  // Autosaves in place now, unless the file is no longer the version the
  // document holds: checked before the text is written, and again just before
  // the new file replaces the old one. failed sets *error.
  AutosaveResult autosaveInPlace(QString* error);
  // The version of the file the document last read or wrote: the stamp taken
  // before the read began and the digest of the bytes read or written;
  // nullopt when it holds none (untitled, or a read refused). Autosave writes
  // only over that version.
  std::optional<FileStamp> fileStamp() const { return m_fileStamp; }
  FileDigest fileDigest() const;
  // A stamp that is not conclusive (taken within a second of the file's
  // change, as after every save) is confirmed once it can be: the file's
  // bytes are compared on the background queue and, when they are the
  // version's, the document holds the conclusive stamp taken then; when they
  // are not, fileVersionUnconfirmed() runs. Only on the main thread.
  void setFileVersion(std::optional<FileStamp> stamp, FileDigest digest);
  // The same with the digest of the bytes read, taken on the background
  // queue; fileDigest() waits for it.
  void setFileVersion(std::optional<FileStamp> stamp, const QByteArray& bytes);
  // Whether that confirmation is on its way.
  bool confirmsFileVersion() const { return m_confirmingVersion; }
  // Whether the file at filePath() is still the version the document holds:
  // the same stamp, where that is conclusive, else the same bytes (whose stamp
  // the document takes then).
  bool fileIsAsLastSeen();

  // The window a question about the document stands on: the active one of
  // its windows, else its first; null when it has none.
  QWidget* frontWindow() const;

  // Closes the windows and leaves the controller (deletes later).
  virtual void close();

 protected:
  // The confirmation of the version found other bytes, or no file it could
  // read whole: another program changed it within the stamp's clock tick.
  virtual void fileVersionUnconfirmed() {}

 private:
  friend class DocumentController;
  void registerActions();
  void confirmFileVersionLater();
  void fileVersionConfirmed(std::uint64_t generation,
                            const std::optional<std::pair<FileStamp, FileDigest>>& current);

  QString m_filePath;
  QString m_fileType;
  QDateTime m_fileModificationDate;
  std::optional<FileStamp> m_fileStamp;
  mutable FileDigest m_fileDigest;
  mutable std::future<FileDigest> m_pendingDigest;  // of m_fileDigest, on its way
  std::uint64_t m_versionGeneration = 0;            // counts setFileVersion calls
  bool m_confirmingVersion = false;
  QString m_displayName;
  QString m_draftName;
  QString m_keptFrom;
  std::uint64_t m_lastActive = 0;  // when one of its windows last became active; 0: never
  // Counts the changes of the text and its state; the draft on disk was
  // written at m_draftGeneration.
  std::uint64_t m_editGeneration = 0;
  std::uint64_t m_draftGeneration = UINT64_MAX;
  long m_changeCount = 0;
  int m_autosaveHolds = 0;
  bool m_autosaveWaits = false;  // a pause ended while held
  DocumentController* m_controller = nullptr;
  std::vector<std::unique_ptr<WindowController>> m_windowControllers;
  QTimer m_autosaveTimer;
};

// One row of the file-type table.
struct FileType {
  QString identifier;      // "net.zarnith.text"
  QString name;            // shown in panels
  QStringList extensions;  // without dots; the first is the default
  QStringList mimeTypes;
  QStringList parents;   // identifiers this type conforms to
  int formatCode = -1;   // the converter's output format, or -1
  bool editable = true;  // a document type, not only an export
};

class DocumentController : public QObject, public Responder {
  Q_OBJECT
 public:
  explicit DocumentController(QObject* parent = nullptr);
  ~DocumentController() override;

  // File types.
  void setFileTypes(std::vector<FileType> types) { m_types = std::move(types); }
  const std::vector<FileType>& fileTypes() const { return m_types; }
  const FileType* fileTypeNamed(const QString& identifier) const;
  // The type of a file by its extension, else its MIME type; "public.text"
  // for other text, else the MIME type's name.
  QString typeForPath(const QString& path) const;
  bool typeConformsTo(const QString& type, const QString& parent) const;
  QString defaultType() const { return m_types.empty() ? QString() : m_types.front().identifier; }

  // Makes an empty document of the type (the subclass's factory).
  std::function<std::unique_ptr<Document>(const QString& type)> makeDocument;
  // Panels; null answers are a cancel.
  std::function<std::optional<SavePanelResult>(const SavePanelRequest&)> runSavePanel;
  std::function<QStringList(const OpenPanelRequest&)> runOpenPanel;
  // Installs the program's own panels (document_panels.h) as the two above.
  void useSystemPanels();

  // Why no window can be made now (a limit of the program's), or empty when
  // one can: a document that would show one is then not opened.
  std::function<QString()> windowShortfall;
  // True when a window may be made now; otherwise shows why, sets `error` to
  // it and answers false.
  bool mayMakeWindow(QString* error = nullptr);

  // Documents.
  const std::vector<std::unique_ptr<Document>>& documents() const { return m_documents; }
  Document* documentForPath(const QString& path) const;
  // A new document named by the first "Untitled" name no open document shows.
  Document* openUntitledDocument(bool display, QString* error = nullptr);
  // Opens the file (or answers its open document); errors are shown and answered.
  Document* openDocument(const QString& path, bool display, QString* error = nullptr);
  Document* duplicateDocument(Document* document, QString* error = nullptr);
  // Adds a document made elsewhere.
  Document* addDocument(std::unique_ptr<Document> document);
  void removeDocument(Document* document);

  // The File menu's flows; each answers whether it completed.
  bool openDocumentsFromPanel();
  bool saveDocument(Document* document);
  bool saveDocumentAs(Document* document);
  bool saveDocumentTo(Document* document);
  bool revertDocument(Document* document);
  // Asks to save an edited document (Save, Don't Save, Cancel) and closes it
  // unless cancelled or the save failed.
  bool closeDocument(Document* document);
  // The review before quitting: true when the application may quit.
  bool reviewDocumentsBeforeQuit();

  // Autosave in place (off by default): after a typing pause, on close and
  // quit, never over a file that changed under the document. The close and
  // the quit ask instead, saying that another program changed the file and
  // that Save replaces that version; Save As is offered.
  bool enableOSAutoSave() const { return m_autosave; }
  void setEnableOSAutoSave(bool on) { m_autosave = on; }
  void setAutosaveDelay(int milliseconds) { m_autosaveDelay = milliseconds; }
  void noteDocumentEdited(Document* document);

  // Drafts (drafts.h): the text of edited documents, one file each in
  // draftFolder(), so that the next start offers it back. With autosave on,
  // an untitled document, and one whose autosave was refused or failed, is
  // kept after each typing pause; a quit that cannot ask keeps every edited
  // document it does not autosave, and every document whose file on disk is
  // no longer the version it holds. A draft goes once its document is
  // saved, reverted, closed or no longer edited. Each instance writes and
  // removes only its own drafts.
  QString draftFolder() const;
  void setDraftFolder(const QString& folder);
  Drafts& drafts() { return *m_drafts; }
  // Writes the document's draft (nothing when the draft on disk is its
  // current text already); false when it could not be written.
  bool keepDraft(Document* document);
  void discardDraft(Document* document);
  // Opens the drafts that no running instance holds as edited windows, at
  // most mostRestoredWindows() windows: those kept last, opened in the order
  // they were kept (the window kept last, the one in front last, opens last
  // and ends in front); older ones fill the room that drafts giving no
  // window leave. An untitled one comes back by its name, any other on its
  // file with the draft's text as an edit, the file's changes since the
  // draft's base merged in. Where they cannot be merged, or the file's
  // window is open already (another window of the same file was kept too),
  // the draft's text comes back in an untitled window beside it, named after
  // the file with "(kept)", and an alert says so (the last draft opened may
  // exceed the bound by that one). A file that is gone gives an untitled
  // window named after it; a draft too large to hold is refused as a file
  // is, and stays on disk, as do the drafts beyond the bound (one alert says
  // where). Answers the documents in the order they opened (a window beside
  // a file's is not among them). The alerts it raises wait for its end:
  // then they come up over the last window it opened (showAlertsOver).
  std::vector<Document*> restoreDrafts();
  // The same, one draft a turn of the event loop, so that a signal is
  // answered between two; then `done` with the documents. The alerts the
  // restore raises wait: `done` may take them (takeRestoreAlerts()) to show
  // them once the start's other windows are open; those it leaves come up
  // after it returns, over the last window the restore opened.
  void restoreDraftsLater(std::function<void(std::vector<Document*>)> done);
  // The alerts the restore raised and holds, in the order raised.
  std::vector<Alert> takeRestoreAlerts() { return std::exchange(m_heldAlerts, {}); }
  // Makes `front` (the window that should have the keys; null: none) the
  // active window in front now, then shows the alerts in turn once the event
  // loop runs, `front` brought forward before each and after the last: they
  // stand in front of the windows opened before them, and the keys go back
  // to `front` whatever window the window system activated meanwhile.
  static void showAlertsOver(QWidget* front, std::vector<Alert> alerts);
  // Ends a restore under way: the drafts it has not opened stay on disk,
  // free for the next start, and its `done` is not called.
  void stopRestoringDrafts();
  bool restoresDrafts() const { return m_restoring != nullptr; }
  int mostRestoredWindows() const { return m_mostRestoredWindows; }
  void setMostRestoredWindows(int most) { m_mostRestoredWindows = most; }
  // The quit that cannot ask (a signal, a session that ends without
  // questions): autosaves in place what it may and keeps a draft of every
  // other edited document, and of every document whose file changed on
  // disk; writes nothing else (a draft already current is only dated
  // anew). The documents go in the order their windows were last active,
  // so that the window in front last is the draft kept last. False when a
  // draft could not be written.
  bool keepEditedDocumentsWithoutAsking();

  // Open Recent, newest first, kept in the standard user defaults.
  QStringList recentDocumentPaths() const;
  void noteRecentDocument(const QString& path);
  void clearRecentDocuments();
  bool openRecentDocument(const QString& path);
  int maximumRecentDocumentCount() const { return 10; }
  // The Open Recent submenu, one for the process: a "openRecentDocument:"
  // item per path (titled by the file's name, tagged by its index), then
  // "Clear Menu". It follows every change of the list.
  static std::shared_ptr<Menu> recentDocumentsMenu();

  // Shows an alert naming the file and the cause.
  void presentError(const QString& message, const QString& cause);

  // Whether a save to the path would write over the document's own file
  // (by any name of it) that another program changed since it was read.
  static bool replacesChangedFile(Document* document, const QString& path);

 private:
  QString freeUntitledName() const;
  bool runSave(Document* document, const QString& path, const QString& type,
               SaveOperation operation);
  void reportSaveFailure(Document* document, const QString& path, const QString& failure);
  void setRecentDocumentPaths(const QStringList& paths);
  static void refreshRecentDocumentsMenu(const QStringList& paths);
  struct Restoring;
  bool beginRestoringDrafts();
  // Restores the next draft, if any is left and the bound allows; false when
  // none was.
  bool restoreNextDraft();
  std::vector<Document*> finishRestoringDrafts();
  // The last document the restore under way opened, or null.
  Document* lastRestored() const;
  void restoreDraftsStep(std::uint64_t generation);
  Document* restoreDraft(const QString& name);
  Document* restoreDraftFrom(const QString& name, const Draft& draft);
  // An untitled document named `wanted` when no other is; null when none can be made.
  Document* untitledNamed(const QString& wanted);
  // Shows the alert later; one raised while a restore runs waits for its end.
  void showAlertAfterRestore(const Alert& alert);
  // Notes that a document's window became active.
  void noteActiveWindow(const QWindow* window);
  // Says once a session that drafts cannot be kept, and why.
  void reportDraftsUnusable(const QString& cause);
  // A line on standard error for a draft whose lock file cannot be used.
  void reportUnusableLock(const QString& name, const QString& error) const;
  // Whether the document's file is no longer the version it holds.
  static bool fileChangedUnder(Document* document);
  std::unique_ptr<Drafts> m_drafts;
  std::unique_ptr<Restoring> m_restoring;
  std::uint64_t m_restoreGeneration = 0;
  std::vector<Alert> m_heldAlerts;  // raised while a restore ran
  std::uint64_t m_activations = 0;  // counts the document windows made active
  int m_mostRestoredWindows = 20;
  bool m_draftsUnusableShown = false;
  bool m_autosave = false;
  int m_autosaveDelay = 5000;
  std::vector<FileType> m_types;
  std::vector<std::unique_ptr<Document>> m_documents;
};

}  // namespace platform

#endif  // PLATFORM_WIDGETS_DOCUMENT_H_
