// preview_view_controller.h: the live preview of one document window.
//
// The pane shows a PreviewPage and keeps it in step with the window's markup
// engine wrapper: each wrapper notice either refreshes the body of the page
// shown or reloads the whole page. One update is in flight at a time; every
// request meanwhile folds into one final update with the newest HTML: a
// reload when a reload was among them (a new style sheet is not lost), else
// a refresh.
//
// A refresh sends the page only the top-level blocks whose HTML changed (see
// body_blocks.h and resources/preview.js), or the whole body when the pane has
// no block list for the page, when more than half of the blocks changed or when
// the body is not self-contained. An update stays in flight until the page
// reports the frame that shows it painted ("framePainted"), or a time-out.
//
// The page script carries the page settings (page_scripts.h) and the libraries
// they need: when a page setting changes, the page loads again, as Refresh
// Preview loads it.
//
// Threads: wrapper notices may arrive on any thread and only queue a task for
// the main thread; block extraction, escaping and comparison run on "preview
// Q"; everything else runs on the main thread. Queued tasks and completions do
// nothing once the pane is gone.
#ifndef PREVIEW_PREVIEW_VIEW_CONTROLLER_H_
#define PREVIEW_PREVIEW_VIEW_CONTROLLER_H_

#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "platform/dispatch.h"
#include "platform/observation.h"
#include "preview/body_blocks.h"
#include "preview/editor_geometry.h"
#include "preview/page_scripts.h"
#include "preview/preview_engine.h"
#include "preview/preview_page.h"

namespace platform {
class UserDefaults;
}

namespace preview {

// Posted on the default notification centre for every message of the page,
// with the pane as sender and the message's dictionary as user info.
inline constexpr char kPreviewWebViewCallback[] = "PreviewWebViewCallback";

class PreviewViewController : public QWidget {
  Q_OBJECT
 public:
  // The pane shows `page` (its widget becomes the pane's child and is owned by
  // it). Settings are read from `defaults`, which must outlive the pane.
  PreviewViewController(PreviewPage* page, platform::UserDefaults& defaults,
                        QWidget* parent = nullptr);
  ~PreviewViewController() override;

  PreviewPage* webView() const { return m_page; }

  // The wrapper whose notices drive the pane; null stops them.
  void setZRNEngine(std::shared_ptr<PreviewEngine> engine);
  void setLinkedTextView(std::weak_ptr<EditorGeometry> textView);

  QUrl baseURL() const;
  // A URL other than the current one loads the page again through the file.
  void setBaseURL(const QUrl& url);
  QUrl sandboxDirectory() const;
  void setSandboxDirectory(const QUrl& folder);
  QString cssPath() const;
  void setCssPath(const QString& path);

  bool locked() const { return m_locked; }
  // Unlocking loads the page again from the wrapper.
  void setLocked(bool locked);
  bool enabled() const { return m_enabled; }
  void setEnabled(bool enabled) { m_enabled = enabled; }
  bool isUpdating() const;
  void setIsUpdating(bool updating);
  bool needsFinalUpdate() const;
  void setNeedsFinalUpdate(bool needed);
  double zoomFactor() const { return m_zoomFactor; }

  // Answer to the wrapper's updated notice; any thread.
  void zrnEngineUpdated();
  void refreshWithHTML(const QString& html, double offset);
  void reloadWithHTML(const QString& html, double offset);
  void loadHTMLFromZRNEngine();
  void loadHTMLFromFile();
  void updateSandboxAccess();
  void loadCompleteHTML();
  void completePreviewWithOffset(double offset);
  void scrollToProperPositionWithOffset(double offset);
  void scrollToMatchTextViewWithOffset(double offset);
  void scrollToPoint(QPointF point, double offset);
  void updateCurrentScrollPosition();
  void resetStoredScrollPosition() { m_storedScrollPosition = {}; }
  QPointF storedScrollPosition() const { return m_storedScrollPosition; }
  // Where the middle of the caret's line sits in the visible editor, 0 at the
  // top edge and 1 at the bottom; 0 without an editor text view.
  static double cursorHeightPercentage(const EditorGeometry* textView);

  // Whether the page may navigate to the URL: the program's own loads only. A
  // link to an anchor of the document (the base URL with a fragment) scrolls
  // the page to it instead; other links open in the default application.
  bool decidePolicyForNavigation(const QUrl& url, bool byProgram);

  void reloadPreview();
  // Where a printout's "%key" words come from: asked once per print job, when
  // it starts, for the document's metadata as it is then. None: such words
  // are printed as they stand.
  void setPrintMetadata(std::function<MetadataLookup()> source) {
    m_printMetadata = std::move(source);
  }
  // Prints the page with header and footer (by the settings) where the panel
  // says, titled with the document's metadata Title, else the window's name
  // (as the text's printout is); done gets whether it was printed. Nothing
  // follows once the pane is gone.
  void print(const PrintPanel& panel, std::function<void(bool ok)> done = {});
  // "print:": the print panel, then the page on the chosen printer: a PDF
  // file is written where the panel says, a printer gets the page through
  // the print system. done gets whether it was printed.
  void print(std::function<void(bool ok)> done = {});
  void zoomIn();
  void zoomOut();
  void zoomPreviewIn() { zoomIn(); }
  void zoomPreviewOut() { zoomOut(); }
  void zoomPreviewDefault() { setZoomFactorTo(1.0); }
  void scaleBy(double factor);
  void setZoomFactorTo(double factor);

  void viewWillAppear();
  void viewWillDisappear();
  // Waits up to kShutdownWait for an update in flight ("preview timed out"
  // when it outlasts that), then lets go of the page; no update starts after.
  void shutdownWebView();
  static constexpr std::chrono::milliseconds kShutdownWait{1500};

  // How long an update waits for the page's painted frame.
  static constexpr std::chrono::milliseconds kPaintTimeout{250};
  // A page whose HTML is larger loads with an empty body, and the body comes
  // in one DOM operation after the load: the engine's parser would take the
  // document in slices, laying out and painting it again after each.
  static constexpr qsizetype kLoadedBodyLimit = 1 << 20;
  // What the page costs, in bytes of memory (the web engine's page process
  // and the pane's copies) for each byte of preview HTML it shows, as
  // measured: about 360 bytes a byte of text, whose HTML is about twice as
  // long.
  static constexpr double kPageBytesPerHtmlByte = 200;
  // The largest page shown whatever the memory free: the page process ends
  // when its own heaps pass about 5 GB (a page of 40 MB of HTML did, one of
  // 30 MB took 4.9 GB), so no page may need more than about 4 GB.
  static constexpr qsizetype kLargestPageHtml = qsizetype{20} << 20;
  // The page shown in place of one that does not fit (pageFits): one line
  // that says the document is too large to preview.
  static const QByteArray& tooLargeToPreviewHtml();
  // Whether a page of `htmlBytes` of HTML is no larger than kLargestPageHtml
  // and fits in `room` bytes of free memory while the pane shows one of
  // `shownBytes` (whose memory it frees).
  static bool pageFits(qsizetype htmlBytes, qsizetype shownBytes, std::int64_t room);
  // Where the free memory is read from (platform::availableMemory unless a
  // test says otherwise).
  void setMemoryRoomSource(std::function<std::int64_t()> room) { m_memoryRoom = std::move(room); }

  // Whether the pane holds a block list for the page shown (for tests).
  bool hasBlockList() const { return m_sentBlocks != nullptr; }
  // The number of the last body update sent; the page's "framePainted" message
  // carries it (for benchmarks).
  qint64 lastUpdateSeq() const { return m_seq; }

 protected:
  // Whether the pane's window is the key window.
  virtual bool isKeyWindow() const;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct RefreshPlan;
  using Addresses = std::shared_ptr<const AddressSources>;
  // The name its window shows, without the edited mark.
  QString documentName() const;
  void engineUpdatedOnMain();
  // Loads the page again when the page settings are no longer those it was loaded with.
  void pageSettingsChanged();
  // The wrapper's content as it is.
  PreviewContent engineContent() const;
  // The content for the page: the wrapper's, or the one line when its page
  // does not fit (pageFits); notes the size the page is given.
  PreviewContent previewContent() const;
  void startPageLoad(const QString& page, Addresses addresses);
  // The web addresses the page may request once it shows `next`'s content
  // (whose HTML sentHtml() gives, asked for only when needed).
  void useAddresses(Addresses next, const std::function<QByteArray()>& sentHtml);
  void reloadWith(const QString& html, Addresses addresses, double offset);
  void didFinishNavigation(bool ok);
  void navigationFailed(const char* what);
  void sendRefresh(std::shared_ptr<const RefreshPlan> plan, double offset);
  // The refresh of refreshWithHTML, from the HTML or the wrapper's UTF-8, with
  // the web addresses its page may request.
  void refreshWith(std::variant<QString, QByteArray> html, Addresses addresses, double offset);
  void pageMessage(const QVariant& body);
  void framePainted(qint64 seq);
  void finishUpdate(double offset);
  void logDebug(const char* text) const;
  void logError(const char* text) const;
  std::weak_ptr<bool> life() const { return m_alive; }

  PreviewPage* m_page;
  QPointer<QWidget> m_pageWidget;
  platform::UserDefaults& m_defaults;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  platform::SerialQueue m_previewQ{"preview Q"};
  std::shared_ptr<PreviewEngine> m_engine;
  platform::ObservationToken m_updatedToken;
  platform::ObservationToken m_folderToken;
  std::vector<platform::ObservationToken> m_settingsTokens;
  std::weak_ptr<EditorGeometry> m_linkedTextView;

  mutable std::recursive_mutex m_mutex;  // the flags, m_locked, m_baseURL, m_htmlToInsert
  bool m_isUpdating = false;
  bool m_needsFinalUpdate = false;
  bool m_needsFinalReload = false;  // a reload was among the folded requests
  std::optional<QString> m_htmlToInsert;
  std::shared_ptr<const AddressSources> m_addressesToInsert;  // those of m_htmlToInsert
  // The HTML of a large page loaded with an empty body, for the body refresh
  // that follows the load, and its addresses (main thread).
  std::optional<QByteArray> m_deferredBody;
  std::shared_ptr<const AddressSources> m_deferredAddresses;
  // The web addresses the page may request (null: any), and whether they
  // bridge checked content to unchecked content (main thread).
  std::shared_ptr<const AddressSources> m_pageAddresses;
  bool m_bridgingAddresses = false;
  QUrl m_baseURL;
  QUrl m_sandboxDirectory;
  QString m_cssPath;
  PageSettings m_pageSettings;  // those of the page script last loaded (main thread)
  bool m_locked = false;
  bool m_enabled = false;
  bool m_shuttingDown = false;
  double m_zoomFactor = 1.0;
  QPointF m_storedScrollPosition;
  double m_cursorOffset = 0;
  bool m_pageLoaded = false;  // a page loaded since the page was last placed
  QByteArray m_logContext;

  // Page patching: the generation counts page loads; the blocks are those the
  // page holds for that generation (null: send the whole body).
  int m_pageGeneration = 0;
  std::shared_ptr<const BodyBlocks> m_sentBlocks;
  qint64 m_seq = 0;  // last update sent
  std::function<std::int64_t()> m_memoryRoom;
  mutable qsizetype m_shownHtmlBytes = 0;  // the HTML size of the content last handed out
  qint64 m_paintedSeq = -1;                // last update the page painted
  qint64 m_awaitSeq = 0;                   // the update whose painted frame ends the one in flight
  std::optional<double> m_awaitingPaint;   // the offset of the update waiting to finish
  qint64 m_paintWait = 0;                  // identifies that wait, for its time-out
  std::function<MetadataLookup()> m_printMetadata;
};

}  // namespace preview

#endif  // PREVIEW_PREVIEW_VIEW_CONTROLLER_H_
