// zrn_engine.h: the markup engine wrapper. It parses the text it follows in
// the background after every edit into the preview HTML and the tables of a
// document database, for the kinds of result somebody observes, and answers
// export and text queries on the same settings.
//
// Threads. Every public operation is called on the main thread unless said
// otherwise. The wrapper's markup engine is used only on its serial queue
// "engine Q"; the main thread hops there synchronously (extension changes,
// direct queries), but engine Q never waits for the main thread. A request
// takes its snapshot of the text on the main thread (TextSource) and queues
// the run; the run parses, builds the preview HTML, rebuilds the observed
// tables in one transaction, posts kZRNEngineDBUpdatedNotification on engine
// Q, and queues the end of the run on the main thread, which clears
// isUpdating, asks for folder access when the assets' folder changed, and,
// when requests came during the run, makes one more request 100 ms later.
//
// Notifications (platform::NotificationCenter::defaultCenter(), sender: the
// wrapper's address):
//   kZRNEngineDBUpdatedNotification: a run (or updateDataForAssistantsWithText)
//     committed; posted on engine Q. Observers that touch widgets hop to main.
//   kZRNEngineNearestParentFolderUpdatedNotification: nearestParentFolder()
//     changed and the folder may be read; posted on the main thread.
//
// Lifetime: destroying the wrapper drops its queued runs and waits for a
// running one; no notice is posted afterwards. The database lives on while
// anyone holds database().
#ifndef PREVIEW_ENGINE_ZRN_ENGINE_H_
#define PREVIEW_ENGINE_ZRN_ENGINE_H_

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "markup/markup.h"
#include "preview/engine/address_sources.h"
#include "preview/engine/document_database.h"
#include "preview/engine/export.h"
#include "preview/engine/text_source.h"

struct header;

namespace platform {
class SerialQueue;
}

namespace preview {

inline const QString kZRNEngineDBUpdatedNotification =
    QStringLiteral("ZRNEngineDBUpdatedNotification");
inline const QString kZRNEngineNearestParentFolderUpdatedNotification =
    QStringLiteral("ZRNEngineNearestParentFolderUpdatedNotification");

// The 89-byte marker placed in the preview HTML at the caret.
inline constexpr const char kPreviewScrollMarker[] =
    "<span id=\"ZRNHTMLSCROLLPOINT\" style=\"font-size:0px;position:absolute;left:10px;\">.</span>";

class ZRNEngine {
 public:
  ZRNEngine();
  ~ZRNEngine();
  ZRNEngine(const ZRNEngine&) = delete;
  ZRNEngine& operator=(const ZRNEngine&) = delete;

  // --- the text followed ------------------------------------------------------
  // Connecting asks for a run at once (which does nothing while no kind of
  // result is observed); later runs follow the source's editing notice.
  void setConnectedTextStorage(TextSource* source);
  TextSource* connectedTextStorage() const;

  // --- observers: the first observer of a kind starts a background run -------
  void startObservingPreview();
  void stopObservingPreview();
  void startObservingAssets();
  void stopObservingAssets();
  void startObservingChanges();
  void stopObservingChanges();
  void startObservingReferences();
  void stopObservingReferences();
  void startObservingTOC();
  void stopObservingTOC();
  void startObservingData();
  void stopObservingData();

  // --- processing ---------------------------------------------------------------
  // A request for the source: nothing when every observed kind is up to date
  // with its undo-stack hash; marks a follow-up when a run is under way;
  // otherwise takes the snapshot and runs on engine Q (in the background, or
  // waiting for it).
  void processZRNFromTextStorage(TextSource* source, bool inBackground);
  // A whole run over `text` now (waiting for engine Q), without caret marker.
  void processZRNFromText(const QString& text);
  // Recomputes the extension flags; when they changed, replaces the markup
  // engine on engine Q (waiting for it) and forgets every stored hash.
  void setZRNExtensionsFromDefaults();
  // Every stored hash but the data table's becomes 0.
  void resetUndoStackHash();
  // Runs `work` on engine Q after everything queued before it, without
  // waiting; dropped once the wrapper is going. For writers of the database
  // that must not interleave with a run.
  void performOnEngineQueue(std::function<void()> work);

  // The extension flags of the processing settings (EXT_ keys); exactly
  // 0x121 with EXT_COMPATIBILITY on. Any thread.
  static std::uint64_t zrnExtensions();

  // --- results (any thread) -----------------------------------------------------
  QString previewHTML() const;  // null before the first preview run
  // The same as UTF-8, as the run keeps it: no decoding on the caller's thread.
  QByteArray previewHTMLUtf8() const;
  // The same with the web addresses its page may request (address_sources.h),
  // read together.
  PreviewContent previewContent() const;
  void setPreviewHTML(const QString& html);
  std::shared_ptr<DocumentDatabase> database() const;
  sqlite3* db() const;
  QString nearestParentFolder() const;
  bool isUpdating() const;
  bool needsFinalUpdate() const;
  std::uint64_t previewUndoStackHash() const;
  std::uint64_t assetUndoStackHash() const;
  std::uint64_t changeUndoStackHash() const;
  std::uint64_t referenceUndoStackHash() const;
  std::uint64_t tocUndoStackHash() const;
  std::uint64_t dataUndoStackHash() const;
  void setPreviewUndoStackHash(std::uint64_t hash);
  void setTocUndoStackHash(std::uint64_t hash);
  const void* undoStackPointer() const;

  // --- settings of the run (any thread) ---------------------------------------------
  QString tocSearchQuery() const;
  void setTocSearchQuery(const QString& query);
  QString transclusionFilePath() const;
  void setTransclusionFilePath(const QString& path);
  QString transclusionFolderPath() const;
  void setTransclusionFolderPath(const QString& path);
  QString cssPath() const;
  void setCssPath(const QString& path);
  void setDebugLogLevel(int level);

  // --- export -----------------------------------------------------------------------
  // The text in `format` (output_format): HTML as a page with CSS and links
  // when the settings ask; other formats as their writers make them; null
  // when the format cannot be produced (an empty text may give empty, not
  // null, output). Any thread.
  QByteArray exportText(const QString& text, int format) const;
  QByteArray exportToFormat(int format) const;
  std::unique_ptr<FileWrapper> fileWrapperForText(const QString& text, int format) const;
  std::unique_ptr<FileWrapper> fileWrapperForFormat(int format) const;
  static std::unique_ptr<FileWrapper> fileWrapperForZip(const QByteArray& zip);
  // The HTML with the CSS file (null: none) and the math and highlighting
  // links of the preview settings in its head, for the preview or for an
  // exported file (export.h); a fragment becomes a page.
  static QString addCSS(const QString& cssPath, const QString& html,
                        LinkTarget target = LinkTarget::preview);

  // --- text queries -------------------------------------------------------------------
  // The metadata value of `key` in `text`; null for an empty key or text, or
  // a missing key.
  QString metadataForKey(const QString& key, const QString& text);
  // The "tags" metadata value split into tags; nullopt when there is none.
  std::optional<QStringList> zrnTagsFromString(const QString& text) const;
  // A non-empty "tags" value split into tags, as `zrnTagsFromString` splits it.
  static QStringList tagsFromMetadataValue(QString value);
  // Brings `toc` up to date with the source's text (no notice).
  void ensureTOCUpdatedForTextView(TextSource* source);
  // {start of the nearest heading before / after range.location, 0}, or an
  // invalid range.
  Utf16Range headerRangeBeforeRange(Utf16Range range, TextSource* source);
  Utf16Range headerRangeAfterRange(Utf16Range range, TextSource* source);
  // Rebuilds `reference` and the completion labels from `text`; true when the
  // labels changed. Posts kZRNEngineDBUpdatedNotification.
  bool updateDataForAssistantsWithText(const QString& text);
  bool extractReferencesForAutocompletionFromString(const QString& text);
  QStringList autocompletionReferences() const;
  // Appends text and label of every heading of the chain, depth first.
  static void addHeader(const header* first, QStringList& labels);

  // --- folder access (Linux: not sandboxed) -------------------------------------------------
  static bool isSandboxed();
  // Stores the folder under "access folder - <path>".
  static void saveSecurityBookmarkForURL(const QString& folder, bool readOnly);
  // True when a stored folder (exactly this one; or, for the second, it or an
  // ancestor) is readable.
  static bool loadBookmarkHelper(const QString& folder);
  static bool loadSecurityBookmarkForFolder(const QString& folder);
  // True when the folder can be read; an unreadable folder is asked of the
  // user through the folder prompt (main thread).
  static bool getPermissionForFolder(const QString& folder, const QString& messageFormat,
                                     bool readOnly);
  // The open panel that asks for folders: (starting folder, message) → the
  // chosen folders, empty when cancelled. Without one every question answers
  // "cancelled". Set by the application (and by tests).
  using FolderPrompt = std::function<QStringList(const QString& folder, const QString& message)>;
  static void setFolderPrompt(FolderPrompt prompt);

  // --- strings --------------------------------------------------------------------------
  static QByteArray dataFromDString(const DString* text);
  // A new DString with a copy of the bytes; the caller frees it (d_string_free).
  static DString* DStringFromData(const QByteArray& data);
  static QString zrnVersion();

  struct State;

 private:
  std::shared_ptr<State> d;
  std::unique_ptr<platform::SerialQueue> m_queue;  // "engine Q"; ends before d's engine
};

}  // namespace preview

#endif  // PREVIEW_ENGINE_ZRN_ENGINE_H_
