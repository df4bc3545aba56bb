// sync_scroller.h: keeps the editor and the preview page of one window
// scrolled to the same place, through the scroll map (scroll_map.h).
//
// The window wires it: linkToTextView, linkToWebViewController (whose page it
// drives and whose "PreviewWebViewCallback" notices it follows) and
// linkToEngine; the editor's text view calls editorChangedBounds() when its
// scroll position or visible size changes, textViewChangedBounds() when the
// text view resizes, editorChangedFrame() when its scroll view does,
// textViewDidChange() after each text change; the pane's page calls
// webChangedFrame(). A text change only marks the map out of date; the next
// synchronised scroll starts the rebuild, which parses the text and reads the
// page's answer on a queue of its own, and is followed once the map is made. All links are weak:
// completions and delayed work do nothing once the scroller, the editor or the pane is gone. Main
// thread only.
#ifndef PREVIEW_SYNC_SCROLLER_H_
#define PREVIEW_SYNC_SCROLLER_H_

#include <QDateTime>
#include <QPoint>
#include <QPointer>
#include <memory>

#include "platform/dispatch.h"
#include "platform/observation.h"
#include "preview/editor_geometry.h"
#include "preview/preview_engine.h"
#include "preview/scroll_map.h"

namespace platform {
class UserDefaults;
}

namespace preview {

class PreviewViewController;

class SyncScroller {
 public:
  explicit SyncScroller(platform::UserDefaults& defaults);
  ~SyncScroller();
  SyncScroller(const SyncScroller&) = delete;
  SyncScroller& operator=(const SyncScroller&) = delete;

  void linkToTextView(std::weak_ptr<EditorGeometry> textView);
  void linkToWebViewController(PreviewViewController* pane);
  void linkToEngine(std::weak_ptr<PreviewEngine> engine);

  bool isUpdating() const { return m_isUpdating; }
  bool scrollMapIsUpToDate() const { return m_scrollMapIsUpToDate; }
  const ScrollMap& scrollMap() const { return m_scrollMap; }

  bool isValidScrollAction() const;

  void editorChangedBounds();
  // The text view's height also changes whenever its lazy layout replaces
  // estimated heights, as scrolling into text not shown before does: the map
  // is then rebuilt at the next synchronised scroll but serves until then.
  void textViewChangedBounds() { markScrollMapOutOfDate(); }
  void editorChangedFrame() { invalidateScrollMap(); }
  void webChangedFrame() { invalidateScrollMap(); }
  void textViewDidChange() { invalidateScrollMap(); }
  void webCallback(const QVariantMap& message);

  // Out of date and unusable until rebuilt.
  void invalidateScrollMap() {
    markScrollMapOutOfDate();
    ++m_unusableGeneration;
    m_scrollMapIsUsable = false;
  }
  void scrollWebToMatchEdit();
  void scrollEditToMatchWebOffset(double w);
  void updateScrollMap();

  double webAbsoluteFromEditorAbsolute(double y) const;
  double editorAbsoluteFromWebAbsolute(double w) const;

  // Page reports within this time after an editor-driven page scroll are the
  // page's answer to it.
  static constexpr qint64 kEchoMs = 500;

 private:
  double webViewHeight() const;
  void markScrollMapOutOfDate() {
    m_scrollMapIsUpToDate = false;
    ++m_mapGeneration;
  }
  void finishScrollMap(const TextBlocks& text, const PageBlocks& page, std::uint64_t generation,
                       std::uint64_t unusableGeneration);
  void followPendingScroll();

  // The last text parsed for the map and its blocks; scroll map Q only.
  struct TextCache {
    QByteArray utf8;
    std::uint64_t extensions = 0;
    std::shared_ptr<const TextBlocks> blocks;
  };
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  platform::UserDefaults& m_defaults;
  std::weak_ptr<EditorGeometry> m_textView;
  QPointer<PreviewViewController> m_pane;
  std::weak_ptr<PreviewEngine> m_engine;
  platform::ObservationToken m_callbackToken;
  bool m_isUpdating = false;
  bool m_scrollMapIsUpToDate = false;
  bool m_scrollMapIsUsable = false;  // up to date, or out of date by geometry alone
  ScrollMap m_scrollMap;
  ScrollBounds m_bounds;
  double m_webTotalHeight = 0;
  QSizeF m_editorSize;
  QDateTime m_lastEditScrollDate;
  // The last synchronised scroll asked for while the map was out of date:
  // the page to follow the editor, or the editor the page's position.
  enum class Pending { none, web, edit };
  Pending m_pending = Pending::none;
  double m_pendingWebOffset = 0;
  std::uint64_t m_mapGeneration = 0;       // counts the changes that put the map out of date
  std::uint64_t m_unusableGeneration = 0;  // counts those that make it unusable
  std::shared_ptr<TextCache> m_textCache;
  // Last: it goes first, finishing what is queued before the rest goes.
  std::unique_ptr<platform::SerialQueue> m_mapQ;
};

}  // namespace preview

#endif  // PREVIEW_SYNC_SCROLLER_H_
