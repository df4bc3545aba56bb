// qv_text_file_manager.h: the text-file service: type identifiers (dynamic
// ones decoded), reading text from a file, the OPML and iThoughts
// conversions, title guesses and file tags.
//
// Type identifiers come from the document controller's table and the MIME
// database; a file "conforms to text" when its MIME type inherits text/plain.
// The conversions go through the markup engine's conversion interface and
// answer nothing for formats whose writers are not in this build.
//
// Class operations are stateless and may run on any thread. Trace messages
// go to the logging category "quivera.files" at its debug level.
//
// A manager can also be bound to one file and one text view: it loads the
// file into the view, writes the view's text back (atomically, on its queue
// "file Q"), follows the file through a FileMonitor and merges another
// program's changes or offers to reload, keeping the selection by its
// surrounding text. The binding's state lives on the main thread; "file Q"
// only reads and writes files and hands the results back to the main queue,
// so no lock is held across a hop between the two. Bound operations are
// main-thread only.
#ifndef APP_QV_TEXT_FILE_MANAGER_H_
#define APP_QV_TEXT_FILE_MANAGER_H_

#include <QByteArray>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "editor/textfile/jnw_text_engine.h"
#include "platform/alert.h"
#include "platform/text/text_values.h"

namespace editor {
class QVTextStorage;
class QVTextView;
}  // namespace editor
namespace platform {
class FileMonitor;
class SerialQueue;
class UserDefaults;
}  // namespace platform

namespace app {

inline constexpr char kTextType[] = "public.text";
inline constexpr char kZarnithTextType[] = "net.zarnith.text";
inline constexpr char kOPMLType[] = "net.zarnith.opml";
inline constexpr char kITMZType[] = "com.toketaware.uti.ithoughts.itmz";

class QVTextFileManager {
 public:
  enum FileTypeCode : std::uint64_t { none = 0, plainText = 1, opml = 2, itmz = 4 };

  explicit QVTextFileManager(platform::UserDefaults* defaults = nullptr);
  ~QVTextFileManager();
  QVTextFileManager(const QVTextFileManager&) = delete;
  QVTextFileManager& operator=(const QVTextFileManager&) = delete;

  // --- binding to a file and a text view --------------------------------------
  // Binds the file and the view and loads the file's text; false (and
  // unbound) when it cannot be read, or when the view keeps text that the
  // file it showed could not take. The same file and view again: true.
  bool monitorFileAtURL(const QString& path, editor::QVTextView* view, bool syncingTags);
  // Unbinds: with `save` the view's text is written first (and waited for);
  // the view is emptied unless it holds text that differs from the last text
  // read or written (a failed save, or edits not saved).
  void stopMonitoringFileWithSave(bool save, bool disableEditing, bool syncingTags);
  void stopMonitoringWithSaveIfNeeded(bool save, bool syncingTags) {
    stopMonitoringFileWithSave(save, true, syncingTags);
  }
  bool loadTextViewFromFileSyncingTags(bool syncingTags);
  // The view's change notice (connected while bound).
  void textViewDidChange();
  // Queues a write of the view's text when it has unsaved changes; false when
  // nothing is to be written or a save is already running (then one follow-up
  // save runs a second after it).
  bool saveTextViewToFile();
  // Another program changed the file (the monitor calls this).
  void presentedItemDidChange();
  // The selection of the bound view, kept across a replacement of its text.
  void saveSelection();
  void restoreSelection();
  // Runs what "file Q" holds and the main-queue results it handed back.
  void waitForFileQueue();

  const QString& presentedItemURL() const { return m_path; }
  const std::optional<QString>& originalText() const { return m_originalText; }
  bool isSaving() const { return m_isSaving; }
  bool saveWithEdit = false;
  bool saveWithUndoCoalescing = false;
  // Every "\n" as "\r\n" / as "\r"; the empty string for nothing.
  static QString convertStringToWindows(const std::optional<QString>& text);
  static QString convertStringToOldMac(const std::optional<QString>& text);
  // What writes the bytes on "file Q" (an atomic save); false with the cause.
  std::function<bool(const QString& path, const QByteArray& data, QString* error)> writeData;

  static std::optional<QString> decodedDynUTI(const QString& identifier);
  // Null only for a dynamic identifier that does not decode.
  static std::optional<QString> standardizeUTI(const QString& identifier);

  // Whether the text has an exact UTF-8 form (no unpaired surrogate) and,
  // for a NUL-terminated conversion, no NUL; else false with the cause.
  static bool checkEncodable(const QString& text, bool nulTerminated, QString* error);

  // The largest file the program can open when `room` bytes of memory are
  // free: what a document costs for each byte of its file against three
  // quarters of the room (platform::largestInputFor). Without a room, the
  // memory free now, and under an address-space limit no more than the token
  // space left holds (markup::largest_text_for_token_space).
  static std::int64_t largestReadableFile(std::int64_t room);
  static std::int64_t largestReadableFile();
  // Bytes of memory the program takes for each byte of a file it opens, as
  // measured (whole program, Release): 28 with the preview hidden, 52 with it
  // shown and the page refused (the page's own cost is the preview's to
  // check), about 40 for an outline's file. The preview may be shown at any
  // time, so the larger figure, with a little to spare, holds for every file.
  static constexpr double kTextBytesPerFileByte = 56;

  // The markup of an outline's or a map's bytes; nothing when the reader
  // refuses them or the archive holds no readable map.
  static std::optional<QString> ZRNTextFromOPMLData(const QByteArray& data);
  static std::optional<QString> ZRNTextFromITMZData(const QByteArray& data);
  // The same with the map held to what a document may cost: the text the
  // archive declares for it is checked against `largest` (largestReadableFile)
  // before it is inflated; a larger one gives nothing and, in `*error`, the
  // alert's text for the file at `path` that is too large to open, naming
  // the size the archive declares.
  static std::optional<QString> ZRNTextFromITMZData(const QByteArray& data, const QString& path,
                                                    std::int64_t largest, QString* error);
  static std::optional<QByteArray> OPMLDataFromZRNText(const QString& text);
  static std::optional<QByteArray> ITMZDataFromZRNText(const QString& text);

  // The file's text, or nothing when it is not a readable text file (by the
  // extension allow list, its MIME type and the type deny list).
  std::optional<QString> readTextFromFileURL(const QString& path);
  // The file's bytes decoded as text whatever the type; sets fileType to 1.
  std::optional<QString> readTextFromFileURL(const QString& path, const QString& type);
  std::uint64_t fileType() const { return m_fileType; }

  // A selection kept across a change of the text: its ends in UTF-16 units and
  // the text following each end, at most 25 units; and, where `byLine`, the
  // line of its start (counted from 0), its column there in units, and that
  // line with the two before and after it.
  struct SavedSelection {
    std::uint64_t startOffset = 0;
    std::uint64_t stopOffset = 0;
    QString startSuffix;
    QString stopSuffix;
    std::uint64_t startLine = 0;
    std::uint64_t startColumn = 0;
    QStringList linesAround;
    bool byLine = false;
  };
  static SavedSelection saveRange(const QString& text, platform::TextRange range);
  // The range of the text that best matches a saved selection: each suffix is
  // looked up by the fuzzy match near its old byte place, falling back on the
  // old positions. Where the text cannot follow the selection, a selection
  // saved `byLine` starts at its line and column instead (within that line's
  // length; the end of the text past its last line) and keeps its length:
  // where neither suffix is found, or where of its line and the lines around
  // it at least two are not blank and none stands in the text any more (the
  // text was rewritten there). Near the end of the text it goes to the end.
  // A suffix longer than the match's pattern limit in UTF-8 (25 units of CJK
  // text are 75 bytes) is looked up by its longest prefix of whole
  // characters that fits.
  static platform::TextRange restoreRangeFromStartOffset(const QString& text,
                                                         const SavedSelection& saved);

  // A window's merge of the file's new text (JNWTextEngine::mergeIntoWindow),
  // with the selections of its views, in `text` when it is replaced. Each end
  // goes where the merge puts it (mergeIntoWindow), edited window or not;
  // one the merge cannot place is found by the text around it, near where
  // the other end went, as restoreRangeFromStartOffset finds it. Ends that
  // come out reversed meet where the start went.
  struct ViewMerge {
    editor::JNWTextEngine::MergeOutcome outcome = editor::JNWTextEngine::MergeOutcome::failed;
    QString text;
    std::vector<platform::TextRange> selections;
  };
  static ViewMerge mergeIntoView(const QString& priorFileText, const QString& fileText,
                                 const QString& viewText,
                                 const std::vector<platform::TextRange>& selections);

  // The question for a file another program changed, after a merge of the
  // window's text with it came out as `outcome` (failed, or undecided, which
  // has Merge for its first button; undecided is never a failure); `merging`
  // false: none was tried. Cancel, which keeps the window's text, is the
  // default.
  static platform::Alert fileChangedQuestion(editor::JNWTextEngine::MergeOutcome outcome,
                                             bool merging);

  // The "title" metadata, else the first line trimmed; nothing when empty.
  static std::optional<QString> guessTitleForString(const std::optional<QString>& text);
  // A title made safe as a file name: no "/", no control characters, no
  // leading dots, at most 200 characters and 200 bytes on disk; nothing when
  // nothing is left.
  static std::optional<QString> fileNameForTitle(const QString& title);

  // Tags, each trimmed and composed: the "tags" metadata split at commas, the
  // #hashtags, both together, and the file's tags. The file variants read the
  // file's text and answer nothing when it cannot be read.
  static QSet<QString> zrnTagsForString(const std::optional<QString>& text);
  static QSet<QString> textTagsForString(const std::optional<QString>& text);
  static QSet<QString> combinedTagsForString(const std::optional<QString>& text);
  std::optional<QSet<QString>> zrnTagsForFile(const QString& path);
  std::optional<QSet<QString>> textTagsForFile(const QString& path);
  std::optional<QSet<QString>> combinedTagsForFile(const QString& path);
  static QSet<QString> fileTagsForFile(const QString& path);
  // The same for the text of a view (empty for none), and for the bound view
  // and file.
  static QSet<QString> zrnTagsForTextView(const editor::QVTextView* view);
  static QSet<QString> textTagsForTextView(const editor::QVTextView* view);
  static QSet<QString> combinedTagsForTextView(const editor::QVTextView* view);
  QSet<QString> zrnTags() const { return zrnTagsForTextView(m_view); }
  QSet<QString> textTags() const { return textTagsForTextView(m_view); }
  QSet<QString> combinedTags() const { return combinedTagsForTextView(m_view); }
  QSet<QString> fileTags() const;

  // Which side wins when the metadata tags and the file's tags differ (the
  // user is asked, with "syncTags" on); the losing set becomes the winning
  // one. The results of JNWTextEngine::resolveZarnithTags.
  static short resolveMetaTags(QSet<QString>& metaTags, QSet<QString>& fileTags,
                               platform::UserDefaults* defaults = nullptr);
  // Reconciles the file's tags with the "tags" metadata of the text: on
  // result 1 the file gets the metadata tags, on result 2 the text's metadata
  // gets the file's tags (a block is added when the text has none).
  static short reconcileTags(const QString& path, QString& text,
                             platform::UserDefaults* defaults = nullptr);
  // The same for the text of a storage, which result 2 replaces as one edit
  // (with what was typed while the user was asked).
  short ensureMatchingTagsForFile(const QString& path, editor::QVTextStorage& storage);
  // The same for the text of a view, which is told of the replacement.
  short ensureMatchingTagsForFile(const QString& path, editor::QVTextView& view);

 private:
  platform::UserDefaults& defaults() const;
  void writeFinished(const QString& path, const QString& text, bool ok, const QString& error);
  // Tells the user that a save of the program's own failed.
  void refuseSave(const QString& path, const QString& cause) const;
  void handleFileText(const std::optional<QString>& fileText);
  void replaceViewText(const QString& text);
  platform::SerialQueue& fileQueue();

  platform::UserDefaults* m_defaults;
  std::uint64_t m_fileType = none;
  // The binding, on the main thread.
  QString m_path;
  editor::QVTextView* m_view = nullptr;
  std::optional<QString> m_originalText;
  const void* m_undoStackPointer = nullptr;
  const void* m_writtenUndoStackPointer = nullptr;
  bool m_isSaving = false;
  bool m_needsFinalSave = false;
  bool m_handlingChange = false;
  bool m_changePending = false;
  bool m_unbinding = false;
  bool m_keptText = false;  // the last unbinding left text not in the file
  SavedSelection m_selection;
  std::unique_ptr<platform::FileMonitor> m_monitor;
  std::shared_ptr<QVTextFileManager*> m_alive;
  std::unique_ptr<QObject> m_viewObserver;
  // Last: it finishes its queued work before the rest goes.
  std::unique_ptr<platform::SerialQueue> m_fileQueue;
};

}  // namespace app

#endif  // APP_QV_TEXT_FILE_MANAGER_H_
