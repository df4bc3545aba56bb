// text_view.cpp: the view's interface: storage and layout, appearance,
// geometry and drawing, selections, text units and edits through the storage.
// Keys and mouse are in text_view_input.cpp, the standard actions in
// text_view_actions.cpp, the completion list in text_view_completion.cpp.
#include "platform/text/text_view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "platform/notification_center.h"
#include "platform/text/text_view_p.h"
#include "platform/widgets/pasteboard.h"

namespace platform {

namespace {

constexpr int kBlinkInterval = 500;  // ms
// The find indicator stays opaque, then fades out; redrawn once a frame.
constexpr qint64 kFindIndicatorHold = 200;  // ms
constexpr qint64 kFindIndicatorFade = 800;  // ms
// With 200 ms held and 800 ms fading, the indicator lives for one second; a 16 ms frame redraws it
// about 60 times in that second.
constexpr int kFindIndicatorFrame = 16;     // ms

}  // namespace

using textview::isWordCharacter;

// --- construction ------------------------------------------------------------

TextView::TextView(TextStorage* storage, QWidget* parent)
    : QAbstractScrollArea(parent),
      m_layoutManager(std::make_unique<LayoutManager>()),
      m_container(std::make_unique<TextContainer>()),
      m_font(Font::systemFont(12)) {
  m_container->setTextView(this);
  // The delegate, default font and invalidation handler are in place before setTextStorage()
  // connects the text, so notices raised by that step already reach the view.
  attachLayoutManager();
  setTextStorage(storage);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setAcceptDrops(true);
  setAcceptDrops(true);
  // paintEvent() fills the background itself, so Qt need not fill it beforehand.
  viewport()->setAutoFillBackground(false);
  m_primarySelection = Pasteboard::primarySelection();
  m_blink.setInterval(kBlinkInterval);
  connect(&m_blink, &QTimer::timeout, this, [this] {
    m_caretOn = !m_caretOn;
    for (const QRectF& r : caretRects()) updateBoundsRect(r);
  });
  m_findIndicatorFrames.setInterval(kFindIndicatorFrame);
  // The frame timer ends itself: once hold and fade have passed, hideFindIndicator() stops it and
  // clears the range.
  connect(&m_findIndicatorFrames, &QTimer::timeout, this, [this] {
    if (m_findIndicatorClock.elapsed() >= kFindIndicatorHold + kFindIndicatorFade) {
      hideFindIndicator();
    } else {
      updateFindIndicatorArea();
    }
  });
  updateContainerSize();
}

TextView::~TextView() {
  // The handler captures this view and the delegate points to it, so both are cut before the
  // storage is detached; a notice raised while detaching then cannot call into a view being
  // destroyed. The storage holds plain pointers to its layout managers, so the link has to end
  // here.
  m_layoutManager->setInvalidationHandler({});
  m_layoutManager->setDelegate(nullptr);
  m_layoutManager->replaceTextStorage(nullptr);
}

// Gives the current layout manager everything it needs from the view except the storage, which the
// callers connect afterwards. The constructor and setLayoutManager() share it, so a replaced
// manager is set up just like the first.
void TextView::attachLayoutManager() {
  m_layoutManager->setTextContainer(m_container.get());
  m_layoutManager->setDelegate(this);
  m_layoutManager->setDefaultFont(m_font);
  m_layoutManager->setInvalidationHandler(
      [this](const LayoutInvalidation& inv) { layoutInvalidated(inv); });
}

void TextView::setTextStorage(TextStorage* storage) {
  if (storage == nullptr) {
    // The view's own storage is made on the first null and then kept, so a later null brings back
    // the same storage with whatever text it holds.
    if (!m_ownStorage) m_ownStorage = std::make_unique<BasicTextStorage>();
    storage = m_ownStorage.get();
  }
  m_storage = storage;
  m_layoutManager->replaceTextStorage(storage);
  // Taking the new storage's generation as already handled keeps layoutInvalidated() from
  // adjusting the fresh selection for an edit made before the storage was attached.
  m_adjustedGeneration = storage->paragraphs().generation();
  // Old offsets mean nothing in the new text, so selection, anchor and marked range start over.
  // They are set directly, without the selection notices that setSelectedRanges() would send.
  m_selections = {TextRange{0, 0}};
  m_anchor = 0;
  m_marked = kNotFoundRange;
  updateScrollBars();
  viewport()->update();
}

void TextView::setLayoutManager(std::unique_ptr<LayoutManager> layoutManager) {
  if (!layoutManager) return;
  // The old manager is detached in the same order as in the destructor, before the assignment
  // below destroys it. The storage, container and selections stay and pass to the new one.
  m_layoutManager->setInvalidationHandler({});
  m_layoutManager->setDelegate(nullptr);
  m_layoutManager->replaceTextStorage(nullptr);
  m_layoutManager = std::move(layoutManager);
  attachLayoutManager();
  m_layoutManager->replaceTextStorage(m_storage);
  updateScrollBars();
  viewport()->update();
}

// --- appearance --------------------------------------------------------------

void TextView::setFont(const Font& font) {
  m_font = font;
  m_layoutManager->setDefaultFont(font);
  // typingAttributes() reads m_font, so the new font must be stored before this call.
  m_layoutManager->setExtraLineFragmentAttributes(typingAttributes());
  updateScrollBars();
  viewport()->update();
}

void TextView::setBackgroundColor(const QColor& color) {
  m_backgroundColor = color;
  viewport()->update();
}

void TextView::setTextColor(const QColor& color) {
  m_textColor = color;
  viewport()->update();
}

void TextView::setSelectionColor(const QColor& color) {
  m_selectionColor = color;
  viewport()->update();
}

void TextView::setSelectedTextColor(const QColor& color) {
  m_selectedTextColor = color;
  viewport()->update();
}

void TextView::setInsertionPointColor(const QColor& color) {
  m_insertionPointColor = color;
  viewport()->update();
}

// Built from the view's font and text colour alone; the attributes of the text around the caret
// play no part.
Attributes TextView::typingAttributes() const {
  Attributes attributes;
  attributes.insert(attr::font, QVariant::fromValue(m_font));
  attributes.insert(attr::foregroundColor, QVariant::fromValue(Color::fromQColor(m_textColor)));
  return attributes;
}

// --- geometry ----------------------------------------------------------------

void TextView::setTextContainerInset(QSizeF inset) {
  m_inset = inset;
  invalidateTextContainerOrigin();
}

QPointF TextView::textContainerOrigin() const { return {m_inset.width(), m_inset.height()}; }

void TextView::invalidateTextContainerOrigin() {
  updateContainerSize();
  updateScrollBars();
  viewport()->update();
}

void TextView::updateContainerSize() {
  if (!m_container->widthTracksTextView()) return;
  // The container is measured in unzoomed units: a viewport 800 pixels wide at zoom 2 with an
  // inset of 5 gives 800 / 2 - 10 = 390. The floor of 1 keeps the width positive when the view is
  // narrower than its insets.
  const double width = std::max(1.0, viewport()->width() / m_zoom - 2 * m_inset.width());
  // Setting a new width drops the layout, so an unchanged width is left alone.
  if (width != m_container->size().width())
    m_container->setSize({width, m_container->size().height()});
}

QSizeF TextView::boundsSize() {
  return {viewport()->width() / m_zoom, std::max(m_documentHeight, viewport()->height() / m_zoom)};
}

// Bounds coordinates are unzoomed and start at the top of the document, while the scroll bar
// counts zoomed pixels. A bar value of 300 at zoom 1.5 therefore means a top of 200.
QRectF TextView::visibleRect() const {
  return {0, verticalScrollBar()->value() / m_zoom, viewport()->width() / m_zoom,
          viewport()->height() / m_zoom};
}

QPointF TextView::viewportToBounds(QPointF point) const {
  return {point.x() / m_zoom, (point.y() + verticalScrollBar()->value()) / m_zoom};
}

QPointF TextView::boundsToViewport(QPointF point) const {
  return {point.x() * m_zoom, point.y() * m_zoom - verticalScrollBar()->value()};
}

void TextView::updateBoundsRect(const QRectF& rect) {
  const QPointF a = boundsToViewport(rect.topLeft());
  const QPointF b = boundsToViewport(rect.bottomRight());
  // Rounding outwards and adding two pixels on each side covers the fractions lost in zooming and
  // the soft edges of what was drawn.
  viewport()->update(QRectF(a, b).toAlignedRect().adjusted(-2, -2, 2, 2));
}

double TextView::contentHeight() {
  return m_layoutManager->usedRect().height() + textContainerOrigin().y() + m_inset.height();
}

int TextView::scrollMaximumFor(double height) const {
  // A height of 1000 at zoom 1.5 in a viewport of 600 pixels gives 1500 - 600 = 900; text that
  // fits gives 0.
  return std::max(0, int(std::ceil(height * m_zoom)) - viewport()->height());
}

// Reads the content height afresh and fits the scroll bar to it. The height may still include
// estimates for text not yet laid out, so this is called again whenever layout may have changed
// it. Qt pulls the bar's value back into the new range, so code that wants to scroll further must
// call this first.
void TextView::updateScrollBars() {
  const double old = m_documentHeight;
  m_documentHeight = contentHeight();
  QScrollBar* bar = verticalScrollBar();
  const int maximum = scrollMaximumFor(m_documentHeight);
  bar->setRange(0, maximum);
  bar->setPageStep(std::max(1, viewport()->height()));
  bar->setSingleStep(20);
  if (std::abs(old - m_documentHeight) > 0.01) {
    emit frameChanged();
  }
}

void TextView::scaleUnitSquare(double factor) {
  // Written as a negation so that a NaN factor is turned away along with zero and negative ones.
  if (!(factor > 0)) return;
  // The top is saved in unzoomed units and put back at the new zoom, so the same height stays at
  // the upper edge: a top of 200 becomes a bar value of 300 at zoom 1.5.
  const double top = visibleRect().top();
  m_zoom *= factor;
  updateContainerSize();
  updateScrollBars();
  verticalScrollBar()->setValue(int(std::lround(top * m_zoom)));
  viewport()->update();
  emit frameChanged();
}

void TextView::setZoom(double zoom) {
  if (zoom > 0) scaleUnitSquare(zoom / m_zoom);
}

void TextView::scrollPoint(QPointF point) {
  // The range is refreshed first, because setValue() clamps to it and a stale maximum would stop
  // the scroll short.
  updateScrollBars();
  verticalScrollBar()->setValue(int(std::lround(point.y() * m_zoom)));
}

// Notes the character at the top of the view and the top of its line, in container coordinates.
// movedSince() later asks for the same character's line again, and the difference tells how far
// layout has pushed it.
TextView::ShownLine TextView::shownLine() {
  LayoutManager& lm = *m_layoutManager;
  const QPointF top(0, visibleRect().top() - textContainerOrigin().y());
  const qsizetype index = lm.characterIndexForPoint(top);
  return {index, lm.lineFragmentForCharacter(index).rect.top()};
}

double TextView::movedSince(const ShownLine& shown) {
  return m_layoutManager->lineFragmentForCharacter(shown.index).rect.top() - shown.top;
}

void TextView::scrollRangeToVisible(TextRange range) {
  // Text laid out here above the view moves what the view shows; the view
  // follows its top line, so that a range already in view stays put.
  const ShownLine shown = shownLine();
  // The text that shows above the range once it is scrolled to the bottom is
  // laid out first: estimated heights there would move the range off the
  // view when they are laid out.
  QRectF rect = layoutAroundRange(range, visibleRect().height(), 0);
  // The layout manager answers in container coordinates; the origin is added before comparing with
  // visibleRect(), which is in bounds coordinates.
  rect.translate(textContainerOrigin());
  updateScrollBars();
  if (const double moved = movedSince(shown); std::abs(moved) >= 0.5)
    verticalScrollBar()->setValue(verticalScrollBar()->value() + int(std::lround(moved * m_zoom)));
  // visibleRect() is read again here because the correction above may have moved the bar.
  const QRectF visible = visibleRect();
  if (rect.top() < visible.top())
    scrollPoint({0, rect.top()});
  else if (rect.bottom() > visible.bottom())
    scrollPoint({0, std::min(rect.top(), rect.bottom() - visible.height())});
}

// Gives the range's rectangle once the stretch from above its bottom to below it is laid out.
// Replacing estimated heights can shift the range, which moves the stretch too, so it is measured
// again until the top moves by less than half a unit, for at most three passes.
QRectF TextView::layoutAroundRange(TextRange range, double above, double below) {
  LayoutManager& lm = *m_layoutManager;
  QRectF rect = lm.boundingRectForCharacterRange(range);
  for (int pass = 0; pass < 3; ++pass) {
    lm.ensureLayoutForRect(QRectF(0, rect.bottom() - above, 1, above + below));
    const QRectF again = lm.boundingRectForCharacterRange(range);
    const bool settled = std::abs(again.top() - rect.top()) < 0.5;
    rect = again;
    if (settled) break;
  }
  return rect;
}

// Lays out what is on screen before it is painted, while holding one paragraph in place. Real
// heights replacing estimates above that paragraph would push it down or up, so the scroll bar is
// moved by the same amount. The moved view may show other text that is not laid out yet, hence up
// to three passes.
void TextView::layoutViewport() {
  LayoutManager& lm = *m_layoutManager;
  if (m_storage == nullptr) return;
  const QPointF origin = textContainerOrigin();
  for (int pass = 0; pass < 3; ++pass) {
    const QRectF area = visibleRect().translated(-origin);
    // Keep the caret's paragraph still when it is on screen, else the top one.
    const qsizetype caretParagraph = lm.paragraphForCharacter(m_selections.front().location);
    const double caretTop = lm.paragraphTop(caretParagraph);
    const qsizetype anchor = caretTop >= area.top() && caretTop < area.bottom()
                                 ? caretParagraph
                                 : lm.paragraphAtY(area.top());
    const double before = lm.paragraphTop(anchor);
    lm.ensureLayoutForRect(area);
    const double moved = lm.paragraphTop(anchor) - before;
    // The bar's range must take in the new height before its value is moved below, or the
    // correction could be clamped.
    updateScrollBars();
    if (std::abs(moved) < 0.5) break;
    QScrollBar* bar = verticalScrollBar();
    // Without the blocker the new value would reach scrollContentsBy() and ask for another repaint
    // from within the current one; the paint that follows reads the bar's value anyway.
    const QSignalBlocker block(bar);
    bar->setValue(bar->value() + int(std::lround(moved * m_zoom)));
  }
}

// --- drawing -----------------------------------------------------------------

void TextView::paintEvent(QPaintEvent* event) {
  // Layout comes first because it may move the scroll bar, and the painter's translation below
  // uses the bar's value.
  layoutViewport();
  QPainter painter(viewport());
  painter.fillRect(event->rect(), m_backgroundColor);
  // From here on drawing uses bounds coordinates: the shift is divided by the zoom because it is
  // applied inside the scaled system.
  painter.scale(m_zoom, m_zoom);
  painter.translate(0, -verticalScrollBar()->value() / m_zoom);
  for (const QRect& r : event->region()) {
    // QRect's bottomRight() is the last pixel inside, (99, 49) for a 100 by 50 rectangle at the
    // origin, so one is added to reach the true edge.
    const QRectF dirty(viewportToBounds(r.topLeft()),
                       viewportToBounds(r.bottomRight() + QPoint(1, 1)));
    painter.save();
    painter.setClipRect(dirty);
    drawRect(painter, dirty);
    painter.restore();
  }
}

// Paints in layers from back to front: text background, selection, glyphs, selected glyphs,
// spelling marks, find indicator, marked-text underline and carets. The order matters, since the
// selection fill would hide glyphs drawn before it. Only characters meeting the dirty rectangle
// are asked for, which keeps a small repaint cheap in a long text.
void TextView::drawRect(QPainter& painter, const QRectF& dirty) {
  LayoutManager& lm = *m_layoutManager;
  const QPointF origin = textContainerOrigin();
  const TextRange range = lm.characterRangeForRect(dirty.translated(-origin));
  lm.drawBackgroundForCharacterRange(painter, range, origin);
  // A view without focus shows its selection in a lighter shade.
  const QColor selection = hasFocus() ? m_selectionColor : m_selectionColor.lighter(110);
  for (const TextRange& s : m_selections) {
    if (s.length == 0) continue;
    const TextRange cut = intersectionRange(s, range);
    if (cut.length == 0) continue;
    // The visible part alone: a selection of the whole text must not lay it all out.
    for (const QRectF& r : lm.selectionRectsForCharacterRange(cut)) {
      if (r.translated(origin).intersects(dirty)) painter.fillRect(r.translated(origin), selection);
    }
  }
  lm.drawGlyphsForCharacterRange(painter, range, origin);
  if (m_selectedTextColor.isValid()) {
    // Selected glyphs drawn again in their colour, clipped to the selection.
    for (const TextRange& s : m_selections) {
      const TextRange cut = intersectionRange(s, range);
      if (s.length == 0 || cut.length == 0) continue;
      for (const QRectF& r : lm.selectionRectsForCharacterRange(cut)) {
        const QRectF at = r.translated(origin);
        if (!at.intersects(dirty)) continue;
        painter.save();
        painter.setClipRect(at, Qt::IntersectClip);
        // The selection is filled again to cover the glyphs already drawn in their own colours;
        // their soft edges would otherwise show around the recoloured ones.
        painter.fillRect(at, selection);
        lm.drawGlyphsForCharacterRange(painter, cut, origin, m_selectedTextColor);
        painter.restore();
      }
    }
  }
  if (m_checking.continuousSpelling) drawSpellingMarks(painter, range, origin);
  if (!m_findIndicator.isNotFound()) drawFindIndicator(painter, range, origin, dirty);
  if (hasMarkedText()) {
    painter.save();
    painter.setPen(QPen(m_textColor, 1));
    for (const LineFragment& line : lm.lineFragmentsForCharacterRange(m_marked)) {
      // Each line underlines only its own share of the marked range, two units below its baseline.
      const TextRange cut = intersectionRange(line.characterRange, m_marked);
      if (cut.length == 0) continue;
      const QRectF r = lm.boundingRectForCharacterRange(cut).translated(origin);
      const double y = line.rect.top() + line.baselineOffset + 2 + origin.y();
      painter.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
    }
    painter.restore();
  }
  if (m_caretOn && hasFocus()) {
    // A caret exists for each empty range only, and it shows during the lit half of the blink
    // while the view has focus.
    for (const QRectF& r : caretRects())
      if (r.intersects(dirty)) drawInsertionPoint(painter, r);
  }
  if (m_dropIndex >= 0) {
    drawInsertionPoint(painter, lm.caretRectForCharacter(m_dropIndex).translated(origin));
  }
}

// --- find indicator ------------------------------------------------------------

void TextView::showFindIndicatorForRange(TextRange range) {
  const qsizetype length = textLength();
  if (range.isNotFound() || range.location < 0 || range.location > length || range.length <= 0)
    return;
  // An indicator still showing elsewhere is removed first, so that its old place is redrawn before
  // the range is overwritten.
  hideFindIndicator();
  // The length is cut to the text's end by subtraction, so a very large length cannot overflow a
  // sum.
  m_findIndicator = {range.location, std::min(range.length, length - range.location)};
  m_findIndicatorClock.start();
  m_findIndicatorFrames.start();
  updateFindIndicatorArea();
}

double TextView::findIndicatorOpacity() const {
  // At 600 ms the fade has run for 400 of its 800 ms, so the opacity is 0.5; during the hold the
  // value is negative or zero and the box stays opaque.
  const qint64 fading = m_findIndicatorClock.elapsed() - kFindIndicatorHold;
  if (fading <= 0) return 1;
  return std::max(0.0, 1 - double(fading) / double(kFindIndicatorFade));
}

void TextView::updateFindIndicatorArea() {
  if (m_findIndicator.isNotFound()) return;
  const QPointF origin = textContainerOrigin();
  // The margins match those of the box in drawFindIndicator(); smaller ones here would leave
  // traces of its border behind.
  for (const QRectF& r : m_layoutManager->selectionRectsForCharacterRange(m_findIndicator))
    updateBoundsRect(r.translated(origin).adjusted(-2, -1, 2, 1));
}

void TextView::hideFindIndicator() {
  m_findIndicatorFrames.stop();
  // The area is worked out from m_findIndicator, so it must be marked for redrawing before the
  // range is cleared.
  updateFindIndicatorArea();
  m_findIndicator = kNotFoundRange;
}

// A rounded yellow box with the range's text drawn on it in black, at the
// fade's opacity.
void TextView::drawFindIndicator(QPainter& painter, TextRange range, QPointF origin,
                                 const QRectF& dirty) {
  const TextRange cut = intersectionRange(m_findIndicator, range);
  const double opacity = findIndicatorOpacity();
  if (cut.length == 0 || opacity <= 0) return;
  LayoutManager& lm = *m_layoutManager;
  painter.save();
  painter.setOpacity(opacity);
  painter.setRenderHint(QPainter::Antialiasing);
  for (const QRectF& r : lm.selectionRectsForCharacterRange(cut)) {
    const QRectF box = r.translated(origin).adjusted(-2, -1, 2, 1);
    if (!box.intersects(dirty)) continue;
    QPainterPath path;
    path.addRoundedRect(box, 3, 3);
    painter.fillPath(path, QColor(255, 222, 0));
    painter.save();
    // Glyphs are clipped to the rounded box, so the black copy does not spill over neighbouring
    // text. The inner save and restore lift that clip again before the next line's box.
    painter.setClipPath(path, Qt::IntersectClip);
    lm.drawGlyphsForCharacterRange(painter, cut, origin, Qt::black);
    painter.restore();
  }
  painter.restore();
}

void TextView::drawInsertionPoint(QPainter& painter, const QRectF& rect) {
  painter.fillRect(rect, m_insertionPointColor);
}

std::vector<QRectF> TextView::caretRects() {
  std::vector<QRectF> rects;
  for (const TextRange& s : m_selections) {
    if (s.length != 0) continue;
    rects.push_back(
        m_layoutManager->caretRectForCharacter(s.location).translated(textContainerOrigin()));
  }
  return rects;
}

void TextView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateContainerSize();
  // The scroll bar comes or goes on laid-out lines only: a new width drops
  // the layout, and were estimates to hide a bar that the laid-out text
  // brought (narrowing the view), the wider view's paint would bring it back,
  // and so on without end.
  const bool needed = scrollMaximumFor(contentHeight()) > 0;
  // layoutViewport() updates the scroll bars itself, but only after real heights have replaced
  // estimates; when the bar's presence does not change, the cheaper update is enough.
  if (needed != (verticalScrollBar()->maximum() > 0))
    layoutViewport();
  else
    updateScrollBars();
  emit frameChanged();
}

// The whole viewport is repainted instead of shifting pixels, and paintEvent() then lays out
// whatever text has come into view.
void TextView::scrollContentsBy(int, int) { viewport()->update(); }

// --- storage and layout notices ----------------------------------------------

void TextView::layoutInvalidated(const LayoutInvalidation& inv) {
  // Selections follow a character change once the layout manager has taken it
  // (so that placing carets does not meet stale paragraph heights).
  if (m_storage != nullptr && m_storage->isProcessingEditing() &&
      (m_storage->editedMask() & editmask::characters) != 0 &&
      m_storage->paragraphs().generation() != m_adjustedGeneration) {
    // Remembering the generation makes the adjustment run once per processed character change,
    // however many invalidations arrive for it. Applying the shift twice would move the selections
    // too far.
    m_adjustedGeneration = m_storage->paragraphs().generation();
    adjustSelectionsForEdit(m_storage->editedRange(), m_storage->changeInLength());
    if (!m_findIndicator.isNotFound()) {
      // The flashed text has moved: drop the box, its old place redrawn.
      m_findIndicatorFrames.stop();
      m_findIndicator = kNotFoundRange;
      viewport()->update();
    }
  }
  const QPointF origin = textContainerOrigin();
  if (inv.heightChanged) {
    // One scroll-bar update for a burst of changes (it sums every paragraph's height).
    if (!m_scrollBarsPending) {
      m_scrollBarsPending = true;
      QMetaObject::invokeMethod(
          this,
          [this] {
            // Cleared before the update, so that a height change arising from the update can queue
            // another one.
            m_scrollBarsPending = false;
            updateScrollBars();
          },
          Qt::QueuedConnection);
    }
    const QRectF visible = visibleRect();
    // A changed height moves everything below it, so the repaint runs from there to the bottom of
    // the view; otherwise the changed strip alone is enough.
    updateBoundsRect(QRectF(0, inv.top + origin.y(), visible.width(),
                            visible.bottom() - inv.top - origin.y() + 1));
  } else {
    updateBoundsRect(QRectF(0, inv.top + origin.y(), visibleRect().width(), inv.bottom - inv.top));
  }
}

// Carries selections, marked range and anchor over a change, given the edited range in the new
// text and the change in length. Replacing three characters at 4 by five gives {4, 5} and delta 2,
// so the old end is 9 - 2 = 7: index 4 stays, 5 falls inside the replaced text and goes to 9, and
// 10 becomes 12. An index right at the start of an insertion stays before it.
void TextView::adjustSelectionsForEdit(TextRange edited, qsizetype delta) {
  const qsizetype oldEnd = edited.end() - delta;
  auto adjust = [&](qsizetype i) {
    if (i <= edited.location) return i;
    if (i >= oldEnd) return i + delta;
    return edited.end();
  };
  std::vector<TextRange> moved;
  for (const TextRange& s : m_selections) {
    const qsizetype a = adjust(s.location), b = adjust(s.end());
    moved.push_back({a, std::max<qsizetype>(b - a, 0)});
  }
  if (hasMarkedText()) {
    const qsizetype a = adjust(m_marked.location), b = adjust(m_marked.end());
    // Marked text that the edit has removed entirely stops being marked.
    m_marked = b > a ? TextRange{a, b - a} : kNotFoundRange;
  }
  m_anchor = std::clamp<qsizetype>(adjust(m_anchor), 0, m_storage->length());
  if (moved == m_selections) return;
  if (m_inEdit) {
    m_selections = std::move(moved);  // the edit sets its own selection afterwards
    return;
  }
  // A change made outside the view's own edits goes through the full path, so the result is
  // clamped, merged, redrawn and announced.
  setSelectedRanges(std::move(moved));
}

// --- selection ---------------------------------------------------------------

void TextView::setSelectedRange(TextRange range) {
  // The anchor is set first; setSelectedRanges() keeps it as long as it lies within the first
  // range.
  m_anchor = range.location;
  setSelectedRanges({range});
}

// Brings any list of ranges into the form the rest of the view relies on: inside the text,
// ascending, not overlapping, and never empty. Touching ranges are joined, so {2, 3} and {5, 2}
// become {2, 5}, and a caret inside or at the edge of a range is absorbed by it.
void TextView::setSelectedRanges(std::vector<TextRange> ranges) {
  const qsizetype n = m_storage != nullptr ? m_storage->length() : 0;
  for (TextRange& r : ranges) {
    // The location is clamped before the length, so n - r.location cannot be negative: in a text
    // of 10, {8, 5} becomes {8, 2}.
    r.location = std::clamp<qsizetype>(r.location, 0, n);
    r.length = std::clamp<qsizetype>(r.length, 0, n - r.location);
  }
  std::sort(ranges.begin(), ranges.end(), [](const TextRange& a, const TextRange& b) {
    // At equal locations the longer range comes first, so a caret at its start is met afterwards
    // and absorbed.
    return a.location != b.location ? a.location < b.location : a.length > b.length;
  });
  std::vector<TextRange> merged;
  for (const TextRange& r : ranges) {
    if (!merged.empty()) {
      TextRange& last = merged.back();
      const bool caretInside = r.length == 0 && r.location >= last.location &&
                               r.location <= last.end() &&
                               (last.length > 0 || r.location == last.location);
      if (caretInside || (r.length > 0 && r.location < last.end()) ||
          (r.length > 0 && last.length > 0 && r.location == last.end())) {
        last = unionRange(last, r);
        continue;
      }
      if (last.length == 0 && r.length > 0 && r.location == last.location) {
        last = r;
        continue;
      }
    }
    merged.push_back(r);
  }
  // Other code calls m_selections.front() without a test, so an empty list becomes a caret at 0.
  if (merged.empty()) merged.push_back({0, 0});
  if (merged == m_selections) return;
  // The old area is marked before the ranges are swapped and the new one after; both need
  // redrawing.
  updateSelectionArea(m_selections);
  m_selections = std::move(merged);
  if (m_anchor < m_selections.front().location || m_anchor > m_selections.front().end())
    m_anchor = m_selections.front().location;
  updateSelectionArea(m_selections);
  noteSelectionChanged();
}

void TextView::updateSelectionArea(const std::vector<TextRange>& ranges) {
  const QPointF origin = textContainerOrigin();
  const QRectF visible = visibleRect();
  for (const TextRange& r : ranges) {
    QRectF area;
    if (r.length == 0) {
      area = m_layoutManager->caretRectForCharacter(r.location).translated(origin);
    } else {
      // Cutting the range to the visible characters keeps a selection of the whole text from
      // laying all of it out.
      for (const QRectF& rect : m_layoutManager->selectionRectsForCharacterRange(intersectionRange(
               r, m_layoutManager->characterRangeForRect(visible.translated(-origin))))) {
        area = area.united(rect.translated(origin));
      }
    }
    if (!area.isNull()) updateBoundsRect(area);
  }
}

void TextView::noteSelectionChanged() {
  // The caret is lit and the blink restarted, so that it stays visible for a full interval after
  // each move.
  m_caretOn = true;
  if (hasFocus()) m_blink.start();
  emit selectionChanged();
  postNotification(kTextViewSelectionDidChangeNotification);
}

void TextView::postNotification(const QString& name) {
  NotificationCenter::defaultCenter().post(name, this);
}

// --- text units --------------------------------------------------------------

qsizetype TextView::previousCharacterBoundary(qsizetype index) const {
  const TextStorage& text = *m_storage;
  if (index <= 0) return 0;
  index = std::min(index, text.length());
  if (index >= 2 && text.characterAt(index - 1) == u'\n' && text.characterAt(index - 2) == u'\r')
    return index - 2;
  if (index >= 2 && text.characterAt(index - 1).isLowSurrogate() &&
      text.characterAt(index - 2).isHighSurrogate())
    return index - 2;
  return index - 1;
}

qsizetype TextView::nextCharacterBoundary(qsizetype index) const {
  const TextStorage& text = *m_storage;
  const qsizetype n = text.length();
  // An index at or past the end gives the end, so repeated steps forward stop there.
  if (index >= n) return n;
  if (index + 1 < n && text.characterAt(index) == u'\r' && text.characterAt(index + 1) == u'\n')
    return index + 2;
  if (index + 1 < n && text.characterAt(index).isHighSurrogate() &&
      text.characterAt(index + 1).isLowSurrogate())
    return index + 2;
  return index + 1;
}

TextRange TextView::wordRangeAt(qsizetype index) const {
  const TextStorage& text = *m_storage;
  const qsizetype n = text.length();
  if (n == 0) return {0, 0};
  index = std::clamp<qsizetype>(index, 0, n);
  qsizetype at = index;
  // An index just after a word counts as part of it. In "foo  bar", index 3 steps back and gives
  // {0, 3}, index 4 gives the two spaces {3, 2}, and the end, 8, gives {5, 3}.
  if (at == n || (!isWordCharacter(text.characterAt(at)) && at > 0 &&
                  isWordCharacter(text.characterAt(at - 1))))
    --at;
  if (at < 0) return {0, 0};
  auto same = [&](QChar c) {
    if (isWordCharacter(text.characterAt(at))) return isWordCharacter(c);
    if (text.characterAt(at) == u' ' || text.characterAt(at) == u'\t')
      return c == u' ' || c == u'\t';
    return false;
  };
  // Anything that is neither a word character nor a space or tab, such as punctuation or a line
  // break, stands alone as one character.
  if (!isWordCharacter(text.characterAt(at)) &&
      !(text.characterAt(at) == u' ' || text.characterAt(at) == u'\t'))
    return {at, nextCharacterBoundary(at) - at};
  qsizetype start = at, end = at + 1;
  while (start > 0 && same(text.characterAt(start - 1))) --start;
  while (end < n && same(text.characterAt(end))) ++end;
  return {start, end - start};
}

TextRange TextView::paragraphRangeAt(qsizetype index) const {
  return m_storage->paragraphRange(index);
}

TextRange TextView::rangeForUserCompletion() const {
  const TextRange s = m_selections.front();
  if (s.length > 0) return s;
  const TextStorage& text = *m_storage;
  // With only a caret, the range runs from the start of the word to the caret and leaves out what
  // follows: in "foo bar" with the caret at 6 it is {4, 2}. With no word character before the
  // caret it is empty.
  qsizetype start = s.location;
  while (start > 0 && isWordCharacter(text.characterAt(start - 1))) --start;
  return {start, s.location - start};
}

// --- editing -----------------------------------------------------------------

bool TextView::shouldChangeTextInRanges(const std::vector<TextRange>&, const QStringList&) {
  return m_editable;
}

void TextView::replaceCharacters(TextRange range, const QString& text) {
  m_storage->replaceCharacters(range, text);
}

// Takes one string per range, with the ranges ascending, and makes all replacements or none. It
// neither sets the selection nor announces the change; after a true result the caller does both,
// as replaceRanges() shows.
bool TextView::replaceCharactersInRanges(const std::vector<TextRange>& ranges,
                                         const QStringList& strings) {
  if (!m_editable || m_storage == nullptr || ranges.empty() ||
      qsizetype(ranges.size()) != strings.size())
    return false;
  if (!shouldChangeTextInRanges(ranges, strings)) return false;
  // While this flag is set, adjustSelectionsForEdit() stores moved selections silently. It stays
  // on through endEditing(), because that is where the storage processes the change and the
  // adjustment happens.
  m_inEdit = true;
  m_storage->beginEditing();
  // Working from last to first keeps the offsets of the ranges still to be replaced valid. The
  // surrounding bracket gathers all replacements into one processing pass.
  for (qsizetype i = strings.size() - 1; i >= 0; --i) replaceCharacters(ranges[i], strings[i]);
  m_storage->endEditing();
  m_inEdit = false;
  return true;
}

// Puts the same text in place of every range and leaves a caret after each copy. The carets are
// worked out beforehand from the old offsets, since the ranges no longer fit the text once it has
// changed.
void TextView::replaceRanges(std::vector<TextRange> ranges, const QString& text) {
  if (!m_editable || m_storage == nullptr || ranges.empty()) return;
  std::sort(ranges.begin(), ranges.end(),
            [](const TextRange& a, const TextRange& b) { return a.location < b.location; });
  QStringList strings;
  for (std::size_t i = 0; i < ranges.size(); ++i) strings << text;
  std::vector<TextRange> carets;
  qsizetype shift = 0;
  for (const TextRange& r : ranges) {
    // Here shift is the length gained by earlier replacements. Replacing {2, 1} and {6, 1} by two
    // characters puts the first caret at 4, makes shift 1, and puts the second at 6 + 1 + 2 = 9.
    carets.push_back({r.location + shift + text.size(), 0});
    shift += text.size() - r.length;
  }
  if (!replaceCharactersInRanges(ranges, strings)) return;
  m_goalX.reset();
  // The selection is set before didChangeText(), so whoever listens for the text change finds the
  // new carets in place.
  setSelectedRanges(carets);
  m_anchor = m_selections.front().location;
  didChangeText();
  scrollRangeToVisible(m_selections.front());
}

void TextView::insertText(const QString& text, TextRange replacementRange) {
  std::vector<TextRange> ranges;
  // An explicit range wins over marked text, and marked text over the selections, so committing
  // input-method text replaces its provisional form.
  if (!replacementRange.isNotFound())
    ranges = {replacementRange};
  else if (hasMarkedText())
    ranges = {m_marked};
  else
    ranges = m_selections;
  // The marked range has been copied by now if it was needed; clearing it before the edit leaves
  // nothing marked for adjustSelectionsForEdit() to carry along.
  m_marked = kNotFoundRange;
  replaceRanges(std::move(ranges), text);
  checkTypedText(text);
}

void TextView::didChangeText() {
  emit textChanged();
  postNotification(kTextDidChangeNotification);
}

}  // namespace platform
