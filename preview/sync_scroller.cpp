/*
 * Carries a user's scroll from the editor to the page and back through the scroll map. A scroll on
 * either side first sees whether the map is current; if not, it starts a rebuild and leaves a note
 * of which side has to follow, and meanwhile uses the old map if only the geometry changed. A
 * rebuild takes the text on the main thread, parses it and decodes the page's answer on a serial
 * queue, and returns to the main thread to pair them. Two generation counters tell the finished
 * map whether something changed on the way.
 */
#include "preview/sync_scroller.h"

#include <QCursor>
#include <cmath>
#include <utility>

#include "platform/app_environment.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "preview/page_scripts.h"
#include "preview/preview_view_controller.h"
#include "preview/scroll_event.h"

namespace preview {

SyncScroller::SyncScroller(platform::UserDefaults& defaults)
    : m_defaults(defaults),
      m_textCache(std::make_shared<TextCache>()),
      m_mapQ(std::make_unique<platform::SerialQueue>("scroll map Q")) {}

SyncScroller::~SyncScroller() = default;

void SyncScroller::linkToTextView(std::weak_ptr<EditorGeometry> textView) {
  m_textView = std::move(textView);
}

void SyncScroller::linkToWebViewController(PreviewViewController* pane) {
  m_pane = pane;
  // The lambda holds a bare this, so the token is kept as a member and goes when the scroller
  // does.
  m_callbackToken = platform::NotificationCenter::defaultCenter().addObserver(
      QString::fromLatin1(kPreviewWebViewCallback), pane,
      [this](const platform::Notification& n) { webCallback(n.userInfo); });
}

void SyncScroller::linkToEngine(std::weak_ptr<PreviewEngine> engine) {
  m_engine = std::move(engine);
}

// The settings are read on each call, so a change to them applies from the next scroll.
bool SyncScroller::isValidScrollAction() const {
  return preview::isValidScrollAction(
      InputEventMonitor::shared().current(),
      m_defaults.integerValue(QStringLiteral("syncScrollModifierKey")),
      m_defaults.boolValue(QStringLiteral("QVAlwaysSyncScroll")));
}

double SyncScroller::webViewHeight() const {
  return m_pane && m_pane->webView() ? m_pane->webView()->widget()->height() : 0;
}

// --- editor to page ------------------------------------------------------------

void SyncScroller::editorChangedBounds() {
  auto textView = m_textView.lock();
  if (!textView) return;
  if (isValidScrollAction()) {
    if (!m_pane || m_pane->isHidden()) return;
    // Scrolling the editor to follow the page also changes its bounds. Requiring the pointer to be
    // over the editor keeps that movement from being sent back to the page.
    if (textView->containsGlobalPoint(QCursor::pos())) scrollWebToMatchEdit();
    return;
  }
  // Plain scrolling changes neither the visible width nor the document height, so the map survives
  // it. A new width or height moves the blocks, and the map must be made again.
  const QSizeF size(textView->visibleRect().width(), textView->documentHeight());
  if (size != m_editorSize) {
    m_editorSize = size;
    invalidateScrollMap();
  }
}

void SyncScroller::scrollWebToMatchEdit() {
  // The rebuild finishes later, so this call goes on with the old map if it is still usable. The
  // note in m_pending makes followPendingScroll repeat the scroll with the new one.
  if (!m_scrollMapIsUpToDate) {
    updateScrollMap();
    m_pending = Pending::web;
  }
  if (!m_scrollMapIsUsable) return;
  auto textView = m_textView.lock();
  if (!textView || !m_pane) return;
  // A view pulled above its top edge reports a negative position, which counts as the top.
  const double y = std::max(textView->visibleRect().y(), 0.0);
  const double p = webAbsoluteFromEditorAbsolute(y);
  // Converting NaN to int below would be undefined.
  if (std::isnan(p)) return;
  // Set before the script is sent, so the page's reports of this very scroll already fall within
  // the time in which scrollEditToMatchWebOffset ignores them.
  m_lastEditScrollDate = QDateTime::currentDateTime().addMSecs(kEchoMs);
  PreviewPage* page = m_pane->webView();
  page->evaluateScript(
      editorFollowingScript(int(p)),
      [alive = std::weak_ptr<bool>(m_alive), pane = m_pane](const QVariant&, const QString& error) {
        if (!error.isEmpty())
          platform::systemLog("javascript error scrolling preview: %s", qUtf8Printable(error));
        // This runs after an error too, not only when the scroll succeeded. The pane may have gone
        // while the script ran, hence both checks.
        if (alive.lock() && pane)
          pane->webView()->evaluateScript(QString::fromLatin1(kListenerReenableScript));
      });
}

// --- page to editor ------------------------------------------------------------

void SyncScroller::webCallback(const QVariantMap& message) {
  for (auto it = message.constBegin(); it != message.constEnd(); ++it) {
    if (it.key() == QLatin1StringView(kScrollYKey)) {
      // Positions reported while the page follows the editor or scrolls by itself are dropped
      // unless the last input marks them as the user's.
      if (isValidScrollAction()) scrollEditToMatchWebOffset(float(it.value().toDouble()));
    } else if (it.key() == QLatin1StringView(kZoomChangedKey)) {
      invalidateScrollMap();
    }
  }
}

void SyncScroller::scrollEditToMatchWebOffset(double w) {
  if (!m_scrollMapIsUpToDate) {
    updateScrollMap();
    m_pending = Pending::edit;
    // The offset is stored because the page's position comes only with its reports; later reports
    // replace it, so the newest one is followed.
    m_pendingWebOffset = w;
  }
  if (!m_scrollMapIsUsable) return;
  // Still within the echo time of an editor-driven scroll: following this report would move the
  // editor the user is scrolling.
  if (m_lastEditScrollDate.isValid() && QDateTime::currentDateTime() < m_lastEditScrollDate) return;
  auto textView = m_textView.lock();
  if (!textView) return;
  const double e = editorAbsoluteFromWebAbsolute(w < 0 ? 0 : w);
  if (std::isnan(e)) return;
  const double zoom = textView->zoomFactor();
  // The position was worked out on the zoomed document height, while scrollToY gets it without the
  // zoom: 600 at zoom 1.5 becomes 400.
  textView->scrollToY(e / (zoom > 0 ? zoom : 1));
}

// --- positions -------------------------------------------------------------------

double SyncScroller::webAbsoluteFromEditorAbsolute(double y) const {
  auto textView = m_textView.lock();
  const double total = textView ? textView->documentHeight() * textView->zoomFactor() : 0;
  const double view = textView ? textView->viewportHeight() : 0;
  const double r = relativeScrollForOffset(y, total, view);
  const double q = webOffsetFromEditorOffset(m_scrollMap, m_bounds, r);
  return scrollOffsetForRelativeScroll(q, m_webTotalHeight, webViewHeight());
}

double SyncScroller::editorAbsoluteFromWebAbsolute(double w) const {
  auto textView = m_textView.lock();
  const double r = relativeScrollForOffset(w, m_webTotalHeight, webViewHeight());
  const double q = editorOffsetFromWebOffset(m_scrollMap, m_bounds, r);
  const double total = textView ? textView->documentHeight() * textView->zoomFactor() : 0;
  const double view = textView ? textView->viewportHeight() : 0;
  return scrollOffsetForRelativeScroll(q, total, view);
}

// --- the map ---------------------------------------------------------------------

// The text's parse and the page's answer are read on "scroll map Q"; main
// only takes the text and pairs the blocks with the editor's geometry. The
// map counts as up to date only when nothing invalidated it meanwhile.
void SyncScroller::updateScrollMap() {
  // One rebuild at a time. A change during it isn't lost, as the counters reveal it at the end.
  if (m_isUpdating || !m_pane) return;
  m_isUpdating = true;
  // Taken before the text and the page are read, so that any later change makes the numbers
  // differ.
  const std::uint64_t generation = m_mapGeneration, unusableGeneration = m_unusableGeneration;
  // Passes the blocks from the first queued job to the second. Both run on the same serial queue,
  // so it needs no lock.
  auto inputs = std::make_shared<std::shared_ptr<const TextBlocks>>();  // scroll map Q only
  if (auto textView = m_textView.lock()) {
    auto engine = m_engine.lock();
    // Queued before the page is asked, so the parse is done by the time the job for the answer
    // runs.
    m_mapQ->async([inputs, cache = m_textCache, text = textView->text(),
                   extensions = engine ? engine->extensions() : 0] {
      QByteArray utf8 = text.toUtf8();
      // After a mere resize or zoom the text is the same and its blocks are used again. A failed
      // parse leaves no blocks and is tried again next time.
      if (!cache->blocks || cache->extensions != extensions || cache->utf8 != utf8) {
        std::optional<TextBlocks> blocks = textBlocksForScrollMap(
            std::string_view(utf8.constData(), size_t(utf8.size())), extensions);
        cache->blocks = blocks ? std::make_shared<const TextBlocks>(std::move(*blocks)) : nullptr;
        cache->utf8 = std::move(utf8);
        cache->extensions = extensions;
      }
      *inputs = cache->blocks;
    });
  }
  m_pane->webView()->evaluateScript(
      blockRectanglesQuery(), [this, alive = std::weak_ptr<bool>(m_alive), inputs, generation,
                               unusableGeneration](const QVariant& answer, const QString& error) {
        if (!alive.lock()) return;
        if (!error.isEmpty()) {
          // Without this reset no later rebuild could start.
          m_isUpdating = false;
          platform::systemLog("javascript error updating scroll map: %s", qUtf8Printable(error));
          return;
        }
        m_mapQ->async([this, alive, inputs, generation, unusableGeneration, answer] {
          auto page =
              std::make_shared<const std::optional<PageBlocks>>(pageBlocksFromAnswer(answer));
          // The blocks are copied out of inputs here, still on the queue; the main thread gets a
          // pointer to data that no longer changes.
          platform::mainAsync([this, alive, text = *inputs, page, generation, unusableGeneration] {
            if (!alive.lock()) return;
            m_isUpdating = false;
            // If the parse failed, the editor was gone or the answer was malformed, the old map
            // and its flags stay as they are, and the next synchronised scroll tries again.
            if (text && *page) finishScrollMap(*text, **page, generation, unusableGeneration);
          });
        });
      });
}

void SyncScroller::finishScrollMap(const TextBlocks& text, const PageBlocks& page,
                                   std::uint64_t generation, std::uint64_t unusableGeneration) {
  auto textView = m_textView.lock();
  if (!textView) return;
  m_webTotalHeight = page.totalHeight;
  const double height = textView->documentHeight();
  const double inset = textView->textInsetHeight();
  // The rectangle of a range as fractions of the editor's height.
  auto fraction = [&](qsizetype start, qsizetype length) {
    QRectF r = textView->rectForRange(start, length);
    if (!(height > 0)) return QRectF(r.x(), 0, r.width(), 0);
    // The inset is added because the range's rectangle starts below it. With an inset of 10, a y
    // of 90 and a height of 1000 the block starts at 0.1.
    return QRectF(r.x(), relativeScrollForOffset(inset + r.y(), height, 0), r.width(),
                  r.height() / height);
  };
  m_scrollMap = buildScrollMap(text, page, m_pane ? m_pane->zoomFactor() : 1, fraction);
  m_bounds = ScrollBounds{};
  // A layout change during the rebuild raises only the first counter, so the map serves but is
  // rebuilt at the next scroll. A text change raises both, and the map is not used at all.
  m_scrollMapIsUpToDate = generation == m_mapGeneration;
  m_scrollMapIsUsable = unusableGeneration == m_unusableGeneration;
  // Has to come last, since it reads the flags and scrolls through the map set above.
  followPendingScroll();
}

// A scroll asked for while the map was out of date went with the map before,
// or not at all: once the map is made, the other side follows where the
// scrolled one stands now. A map made unusable meanwhile is made again first.
void SyncScroller::followPendingScroll() {
  if (m_pending == Pending::none) return;
  if (!m_scrollMapIsUsable) {
    // The note stays in m_pending, so the scroll is followed after the next rebuild.
    updateScrollMap();
    return;
  }
  // Cleared before the call, because the scroll sets it again if the map is already out of date
  // once more; clearing it afterwards would lose that request.
  switch (std::exchange(m_pending, Pending::none)) {
    case Pending::web:
      if (m_pane && !m_pane->isHidden()) scrollWebToMatchEdit();
      break;
    case Pending::edit:
      scrollEditToMatchWebOffset(m_pendingWebOffset);
      break;
    case Pending::none:
      break;
  }
}

}  // namespace preview
