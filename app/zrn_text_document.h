// zrn_text_document.h: the application's text document. It turns a file's
// bytes into the markup text of one text storage shared by its windows,
// writes the text back as UTF-8 with the chosen line endings (or as OPML or
// iThoughts), exports through the markup engine's conversion interface,
// follows the undo history for its edited state, and merges or offers to
// reload what another program writes to its file.
//
// Edited state: two undo-stack hashes. The windows' edited marks follow the
// hash of the last save, reload or clean merge; isDocumentEdited() follows the
// hash at which the text last matched the file.
//
// The text waits in lastFileTextString() until a window links its storage
// (linkTextStorage). The document owns the text storage that its first
// window makes; every further window and tab shows the same storage. Theme,
// CSS and base-URL calls reach the document's text windows and pass over
// windows of other kinds (the debug tab). Main thread only.
#ifndef APP_ZRN_TEXT_DOCUMENT_H_
#define APP_ZRN_TEXT_DOCUMENT_H_

#include <QSet>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "editor/textfile/jnw_text_engine.h"
#include "platform/observation.h"
#include "platform/widgets/document.h"

namespace editor {
class QVTextStorage;
class QVTextView;
}  // namespace editor
namespace platform {
class FileMonitor;
class UserDefaults;
}  // namespace platform

namespace app {

class ZRNTextWindow;

// The document types and export types, with their output format codes.
std::vector<platform::FileType> textDocumentFileTypes();
// The output format that a save under the export type writes (the table's
// identifiers and their other names), or -1 for a document type.
int exportFormatForType(const QString& type);

class ZRNTextDocument : public platform::Document {
  Q_OBJECT
 public:
  explicit ZRNTextDocument(platform::UserDefaults* defaults = nullptr, QObject* parent = nullptr);
  ~ZRNTextDocument() override;

  // The storage of the first window; its text becomes the file's text.
  void linkTextStorage(editor::QVTextStorage* storage);
  editor::QVTextStorage* linkedTextStorage() const { return m_storage; }
  QString lastFileTextString() const { return m_lastFileText; }
  QString documentText() const;
  // Replaces the whole text as one undoable edit.
  void setDocumentText(const QString& text);

  // Builds the windows (a stand-in in tests; newWindowController when unset).
  std::function<void(ZRNTextDocument*)> windowControllerMaker;
  void makeWindowControllers() override;
  // A further window of the document (the first one makes the storage and
  // takes the file's text), added to the document, not yet shown.
  ZRNTextWindow* newWindowController();
  // The text windows, in the order they were made.
  std::vector<ZRNTextWindow*> textWindows() const;
  // Their text views, each window's one.
  std::vector<editor::QVTextView*> textViews() const;
  // A window that closes while the document stays open.
  void windowWillClose(ZRNTextWindow* window);
  bool isClosing() const { return m_closing; }
  void close() override;
  // The text of a new untitled document (the sample file), before its first window.
  void setInitialText(const QString& text);

  QString activeTheme() const { return m_activeTheme; }
  QString activeCSS() const { return m_activeCSS; }
  // A name chosen in one window reaches the others.
  void setActiveTheme(const QString& name);
  void setActiveCSS(const QString& name);
  void defaultThemeChanged();
  void defaultCSSChanged();

  bool isDocumentEdited() const override;
  void updateChangeCount(platform::ChangeKind kind) override;
  void updateChangeCountWithToken(long token, platform::SaveOperation operation) override;
  bool windowsShowEdited() const { return m_windowsEdited; }

  // Drafts keep the text as UTF-8, and the file's text it was edited from; a
  // restored one is an edit of the file's text (undoable back to it), with
  // the file's changes since then merged in as a window's are
  // ("mergeFileChanges"; where they cannot be, or the merge gives back the
  // file's own text without the draft's edits, the document keeps the file's
  // text and answers conflicts, or inDoubt where the lines those edits added
  // or removed repeat, blank lines aside), or an untitled window's edited
  // text (an empty one only in a window kept beside its file's).
  QByteArray draftData() const override;
  QByteArray draftBaseData() const override;
  DraftRestore restoreDraftData(const QByteArray& text, const QByteArray& base) override;

  bool readFromData(const QByteArray& data, const QString& type, QString* error) override;
  // By the measured cost of a document and the memory free now.
  std::int64_t largestReadableFile(const QString& type) const override;
  std::optional<QByteArray> dataOfType(const QString& type, QString* error) override;
  platform::WriteResult saveToPath(const QString& path, const QString& type,
                                   platform::SaveOperation operation,
                                   const Completion& completion) override;
  bool revertToContentsOfPath(const QString& path, const QString& type, QString* error) override;
  QStringList writableTypesForSaveOperation(platform::SaveOperation operation) const override;
  // "defaultTextFileExtension" for the text types.
  QString fileNameExtensionForType(const QString& type,
                                   platform::SaveOperation operation) const override;
  void prepareSavePanel(platform::SavePanelRequest& request) override;

  // The text with the line endings of "saveTextLineEndings".
  QString textForWriting() const;
  // Whether a save to the document's type writes the text as these bytes.
  bool writesTextAs(const QString& text, const QByteArray& bytes) const;
  // The export of an output format code, or nothing with *error set.
  std::optional<QByteArray> exportToFormat(int format, QString* error) const;

  // Another program changed, replaced or deleted the file (from the file
  // monitor). A change too large to read is not read: the window keeps its
  // text, and an alert says why (once for each modification date). A file
  // that is gone or cannot be read leaves the text edited, so that closing
  // asks to save it.
  void presentedItemDidChange();
  // Starts following the file (done after reading and saving).
  void monitorFile();

  // Document actions.
  void transcludeToNewDocument();
  void diffToCriticMarkup();
  // The file that outside programs open: the document's file, or the
  // "text.markdown" inside a TextBundle folder; empty when untitled.
  QString actualFileURL() const;
  // Opens the file in the outside previewer, the first installed of the
  // desktop-file ids "QVPreviewerDesktopIDs"; alerts when none is installed.
  void openWithMarked();
  // Opens the file's folder in the sibling notes program, desktop-file id
  // "QVTidewellDesktopID"; alerts when it is not installed.
  void openFolderInTidewell();

  QSet<QString> metadataTags() const;
  QSet<QString> fileTags() const;
  QSet<QString> allTags() const;

 protected:
  // The bytes differ from the version's after all: handled as a change.
  void fileVersionUnconfirmed() override { presentedItemDidChange(); }

 private:
  platform::UserDefaults& defaults() const;
  QString withSavedLineEndings(const QString& text) const;
  QString storageText() const;
  std::uint64_t currentHash() const;
  void markClean();
  void markStorageClean();
  // The text no longer matches the file: edited, whatever is undone, until a
  // save, revert or reload.
  void markUnlikeFile();
  // Takes the file's text (read from `bytes`) beside the window's.
  void reconcile(const QString& fileText, const QByteArray& bytes);
  // The alert for a change of the file that cannot be read (the cause says why).
  void refuseChangeTooLarge(const QString& cause);
  // Replaces the whole text with the file's (a revert, a reload): each view
  // keeps its selection where the text around it still is, scrolled into view.
  void replaceWithFileText(const QString& text);
  // The same for a change of the whole text that answers whether it changed it.
  void keepingSelections(const std::function<bool()>& change);
  // Merges the file's text into the window's (QVTextFileManager::mergeIntoView):
  // each view's selection stands where its text went. An undecided merge
  // changes nothing unless `undecidedToo`.
  editor::JNWTextEngine::MergeOutcome mergeWithFileText(const QString& fileText, bool undecidedToo);
  void setWindowsEdited(bool edited);

  void updateWindows();
  void destroyWindows();
  void makeStorage();
  bool parsesWhileReading(qsizetype length);

  platform::UserDefaults* m_defaults;
  std::unique_ptr<editor::QVTextStorage> m_ownedStorage;
  editor::QVTextStorage* m_storage = nullptr;
  platform::ObservationToken m_defaultCSSObserver;
  platform::ObservationToken m_defaultThemeObserver;
  QString m_activeTheme;
  QString m_activeCSS;
  bool m_usesDefaultTheme = false;
  bool m_usesDefaultCSS = false;
  bool m_closing = false;
  QString m_lastPath;
  platform::ObservationToken m_storageObserver;
  QString m_lastFileText;
  std::optional<QString> m_pendingText;  // read before a storage was linked
  // The file's bytes while they are a text's UTF-8 form, until a storage
  // takes that text.
  QString m_fileBytesText;
  QByteArray m_fileBytes;
  // Pending text that differs from the file's: linking sets the file's text,
  // then the pending text as an edit.
  bool pendingTextIsAnEdit() const;
  // The text linking a storage sets first.
  QString firstStorageText() const;
  QString m_writtenText;  // the text the running save wrote
  // No undo stack of a storage has this hash.
  static constexpr std::uint64_t kNoSavedState = UINT64_MAX;
  std::uint64_t m_fileHash = 0;
  std::uint64_t m_savedHash = 0;
  bool m_windowsEdited = false;
  bool m_handlingChange = false;
  bool m_changePending = false;
  // The answer to a change of the file; one given while the file changed
  // again holds for that change too (one question for both).
  enum class FileChoice { merge, reload, keep };
  std::optional<FileChoice> m_foldedChoice;
  bool m_questionPutOff = false;  // the last reconcile's question waits with its window
  QDateTime m_refusedChangeDate;  // of the last change too large to read
  // The last version of the file read whose text the window did not take
  // (the user kept the window's text): the same bytes again ask nothing.
  std::optional<platform::FileStamp> m_declinedStamp;
  platform::FileDigest m_declinedDigest;
  bool m_restoredDraft = false;  // the pending text is a draft's
  bool m_tookFileText = false;   // the last reconcile took the file's text (merge or reload)
  bool m_replacing = false;
  std::unique_ptr<platform::FileMonitor> m_monitor;
};

}  // namespace app

#endif  // APP_ZRN_TEXT_DOCUMENT_H_
