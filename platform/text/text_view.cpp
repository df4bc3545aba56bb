#include "platform/text/text_view.h"

#include <QApplication>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "platform/notification_center.h"
#include "platform/widgets/gui_key_event.h"
#include "platform/widgets/pasteboard.h"

namespace platform {

namespace {

constexpr int kBlinkInterval = 500;  // ms

bool isWordCharacter(QChar c) { return c.isLetterOrNumber() || c == u'_' || c.isMark(); }

// Private-use key characters (arrows, function keys) and control characters
// type nothing.
QString typedText(const QString& characters) {
  QString out;
  for (QChar c : characters) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7F || (u >= 0xF700 && u <= 0xF8FF)) continue;
    out += c;
  }
  return out;
}

TextRange rangeBetween(qsizetype a, qsizetype b) { return {std::min(a, b), std::abs(a - b)}; }

}  // namespace

// --- key mapping --------------------------------------------------------------

std::optional<StandardAction> standardActionForKeyEvent(const KeyEvent& event) {
  if (event.charactersIgnoringModifiers.isEmpty()) return std::nullopt;
  const char16_t c = event.charactersIgnoringModifiers.front().unicode();
  const std::uint64_t m = event.modifierFlags;
  const bool shift = (m & modifier::shift) != 0;
  const bool command = (m & modifier::command) != 0;
  const bool option = (m & modifier::option) != 0;
  const bool control = (m & modifier::control) != 0;
  auto move = [&](TextAction a) { return StandardAction{a, shift}; };
  switch (c) {
    case keychar::leftArrow:
      return move(command  ? TextAction::moveToBeginningOfLine
                  : option ? TextAction::moveWordLeft
                           : TextAction::moveLeft);
    case keychar::rightArrow:
      return move(command  ? TextAction::moveToEndOfLine
                  : option ? TextAction::moveWordRight
                           : TextAction::moveRight);
    case keychar::upArrow:
      return move(command  ? TextAction::moveToBeginningOfDocument
                  : option ? TextAction::moveToBeginningOfParagraph
                           : TextAction::moveUp);
    case keychar::downArrow:
      return move(command  ? TextAction::moveToEndOfDocument
                  : option ? TextAction::moveToEndOfParagraph
                           : TextAction::moveDown);
    case keychar::home:
      return move(command ? TextAction::moveToBeginningOfDocument
                          : TextAction::moveToBeginningOfLine);
    case keychar::end:
      return move(command ? TextAction::moveToEndOfDocument : TextAction::moveToEndOfLine);
    case keychar::pageUp:
      return move(TextAction::pageUp);
    case keychar::pageDown:
      return move(TextAction::pageDown);
    case keychar::deleteBackward:
    case keychar::backspace:
      return StandardAction{command  ? TextAction::deleteToBeginningOfLine
                            : option ? TextAction::deleteWordBackward
                                     : TextAction::deleteBackward};
    case keychar::forwardDelete:
    case keychar::deleteCharacter:
      return StandardAction{option ? TextAction::deleteWordForward : TextAction::deleteForward};
    case keychar::carriageReturn:
    case keychar::enter:
    case keychar::newline:
      if (command || control) return std::nullopt;
      return StandardAction{TextAction::insertNewline};
    case keychar::tab:
      if (command || control || option) return std::nullopt;
      return StandardAction{TextAction::insertTab};
    case keychar::backTab:
      return StandardAction{TextAction::insertBacktab};
    case keychar::escape:
      return StandardAction{option ? TextAction::complete : TextAction::cancelOperation};
    default:
      break;
  }
  if (command && !option && !control) {
    switch (QChar(c).toLower().unicode()) {
      case u'a':
        return StandardAction{TextAction::selectAll};
      case u'c':
        return StandardAction{TextAction::copy};
      case u'x':
        return StandardAction{TextAction::cut};
      case u'v':
        return StandardAction{TextAction::paste};
      default:
        break;
    }
  }
  return std::nullopt;
}

// --- construction -------------------------------------------------------------

TextView::TextView(TextStorage* storage, QWidget* parent)
    : QAbstractScrollArea(parent),
      layoutManager_(std::make_unique<LayoutManager>()),
      container_(std::make_unique<TextContainer>()),
      font_(Font::systemFont(12)) {
  container_->setTextView(this);
  attachLayoutManager();
  setTextStorage(storage);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setAttribute(Qt::WA_InputMethodEnabled);
  viewport()->setCursor(Qt::IBeamCursor);
  viewport()->setAcceptDrops(true);
  setAcceptDrops(true);
  viewport()->setAutoFillBackground(false);
  blink_.setInterval(kBlinkInterval);
  connect(&blink_, &QTimer::timeout, this, [this] {
    caretOn_ = !caretOn_;
    for (const QRectF& r : caretRects()) updateBoundsRect(r);
  });
  updateContainerSize();
}

TextView::~TextView() {
  layoutManager_->setInvalidationHandler({});
  layoutManager_->setDelegate(nullptr);
  layoutManager_->replaceTextStorage(nullptr);
}

void TextView::attachLayoutManager() {
  layoutManager_->setTextContainer(container_.get());
  layoutManager_->setDelegate(this);
  layoutManager_->setDefaultFont(font_);
  layoutManager_->setInvalidationHandler(
      [this](const LayoutInvalidation& inv) { layoutInvalidated(inv); });
}

void TextView::setTextStorage(TextStorage* storage) {
  if (storage == nullptr) {
    if (!ownStorage_) ownStorage_ = std::make_unique<BasicTextStorage>();
    storage = ownStorage_.get();
  }
  storage_ = storage;
  layoutManager_->replaceTextStorage(storage);
  adjustedGeneration_ = storage->paragraphs().generation();
  selections_ = {TextRange{0, 0}};
  anchor_ = 0;
  marked_ = kNotFoundRange;
  updateScrollBars();
  viewport()->update();
}

void TextView::setLayoutManager(std::unique_ptr<LayoutManager> layoutManager) {
  if (!layoutManager) return;
  layoutManager_->setInvalidationHandler({});
  layoutManager_->setDelegate(nullptr);
  layoutManager_->replaceTextStorage(nullptr);
  layoutManager_ = std::move(layoutManager);
  attachLayoutManager();
  layoutManager_->replaceTextStorage(storage_);
  updateScrollBars();
  viewport()->update();
}

// --- appearance ---------------------------------------------------------------

void TextView::setFont(const Font& font) {
  font_ = font;
  layoutManager_->setDefaultFont(font);
  layoutManager_->setExtraLineFragmentAttributes(typingAttributes());
  updateScrollBars();
  viewport()->update();
}

void TextView::setBackgroundColor(const QColor& color) {
  backgroundColor_ = color;
  viewport()->update();
}

void TextView::setTextColor(const QColor& color) {
  textColor_ = color;
  viewport()->update();
}

void TextView::setSelectionColor(const QColor& color) {
  selectionColor_ = color;
  viewport()->update();
}

void TextView::setInsertionPointColor(const QColor& color) {
  insertionPointColor_ = color;
  viewport()->update();
}

Attributes TextView::typingAttributes() const {
  Attributes attributes;
  attributes.insert(attr::font, QVariant::fromValue(font_));
  attributes.insert(attr::foregroundColor, QVariant::fromValue(Color::fromQColor(textColor_)));
  return attributes;
}

// --- geometry -----------------------------------------------------------------

void TextView::setTextContainerInset(QSizeF inset) {
  inset_ = inset;
  invalidateTextContainerOrigin();
}

QPointF TextView::textContainerOrigin() const { return {inset_.width(), inset_.height()}; }

void TextView::invalidateTextContainerOrigin() {
  updateContainerSize();
  updateScrollBars();
  viewport()->update();
}

void TextView::updateContainerSize() {
  if (!container_->widthTracksTextView()) return;
  const double width = std::max(1.0, viewport()->width() / zoom_ - 2 * inset_.width());
  if (width != container_->size().width())
    container_->setSize({width, container_->size().height()});
}

QSizeF TextView::boundsSize() {
  return {viewport()->width() / zoom_, std::max(documentHeight_, viewport()->height() / zoom_)};
}

QRectF TextView::visibleRect() const {
  return {0, verticalScrollBar()->value() / zoom_, viewport()->width() / zoom_,
          viewport()->height() / zoom_};
}

QPointF TextView::viewportToBounds(QPointF point) const {
  return {point.x() / zoom_, (point.y() + verticalScrollBar()->value()) / zoom_};
}

QPointF TextView::boundsToViewport(QPointF point) const {
  return {point.x() * zoom_, point.y() * zoom_ - verticalScrollBar()->value()};
}

void TextView::updateBoundsRect(const QRectF& rect) {
  const QPointF a = boundsToViewport(rect.topLeft());
  const QPointF b = boundsToViewport(rect.bottomRight());
  viewport()->update(QRectF(a, b).toAlignedRect().adjusted(-2, -2, 2, 2));
}

void TextView::updateScrollBars() {
  const double old = documentHeight_;
  documentHeight_ =
      layoutManager_->usedRect().height() + textContainerOrigin().y() + inset_.height();
  QScrollBar* bar = verticalScrollBar();
  const int maximum = std::max(0, int(std::ceil(documentHeight_ * zoom_)) - viewport()->height());
  bar->setRange(0, maximum);
  bar->setPageStep(std::max(1, viewport()->height()));
  bar->setSingleStep(20);
  if (std::abs(old - documentHeight_) > 0.01) {
    emit frameDidChange();
    postNotification(kViewFrameDidChangeNotification);
  }
}

void TextView::scaleUnitSquare(double factor) {
  if (!(factor > 0)) return;
  const double top = visibleRect().top();
  zoom_ *= factor;
  updateContainerSize();
  updateScrollBars();
  verticalScrollBar()->setValue(int(std::lround(top * zoom_)));
  viewport()->update();
  emit frameDidChange();
  postNotification(kViewFrameDidChangeNotification);
}

void TextView::setZoom(double zoom) {
  if (zoom > 0) scaleUnitSquare(zoom / zoom_);
}

void TextView::scrollPoint(QPointF point) {
  updateScrollBars();
  verticalScrollBar()->setValue(int(std::lround(point.y() * zoom_)));
}

void TextView::scrollRangeToVisible(TextRange range) {
  const QRectF rect =
      layoutManager_->boundingRectForCharacterRange(range).translated(textContainerOrigin());
  updateScrollBars();
  const QRectF visible = visibleRect();
  if (rect.top() < visible.top())
    scrollPoint({0, rect.top()});
  else if (rect.bottom() > visible.bottom())
    scrollPoint({0, std::min(rect.top(), rect.bottom() - visible.height())});
}

void TextView::layoutViewport() {
  LayoutManager& lm = *layoutManager_;
  if (storage_ == nullptr) return;
  const QPointF origin = textContainerOrigin();
  for (int pass = 0; pass < 3; ++pass) {
    const QRectF area = visibleRect().translated(-origin);
    // Keep the caret's paragraph still when it is on screen, else the top one.
    const qsizetype caretParagraph = lm.paragraphForCharacter(selections_.front().location);
    const double caretTop = lm.paragraphTop(caretParagraph);
    const qsizetype anchor = caretTop >= area.top() && caretTop < area.bottom()
                                 ? caretParagraph
                                 : lm.paragraphAtY(area.top());
    const double before = lm.paragraphTop(anchor);
    lm.ensureLayoutForRect(area);
    const double moved = lm.paragraphTop(anchor) - before;
    updateScrollBars();
    if (std::abs(moved) < 0.5) break;
    QScrollBar* bar = verticalScrollBar();
    const QSignalBlocker block(bar);
    bar->setValue(bar->value() + int(std::lround(moved * zoom_)));
  }
}

// --- drawing ------------------------------------------------------------------

void TextView::paintEvent(QPaintEvent* event) {
  layoutViewport();
  QPainter painter(viewport());
  painter.fillRect(event->rect(), backgroundColor_);
  painter.scale(zoom_, zoom_);
  painter.translate(0, -verticalScrollBar()->value() / zoom_);
  for (const QRect& r : event->region()) {
    const QRectF dirty(viewportToBounds(r.topLeft()),
                       viewportToBounds(r.bottomRight() + QPoint(1, 1)));
    painter.save();
    painter.setClipRect(dirty);
    drawRect(painter, dirty);
    painter.restore();
  }
}

void TextView::drawRect(QPainter& painter, const QRectF& dirty) {
  LayoutManager& lm = *layoutManager_;
  const QPointF origin = textContainerOrigin();
  const TextRange range = lm.characterRangeForRect(dirty.translated(-origin));
  lm.drawBackgroundForCharacterRange(painter, range, origin);
  const QColor selection = hasFocus() ? selectionColor_ : selectionColor_.lighter(110);
  for (const TextRange& s : selections_) {
    if (s.length == 0) continue;
    const TextRange cut = intersectionRange(s, range);
    if (cut.length == 0) continue;
    // The visible part alone: a selection of the whole text must not lay it all out.
    for (const QRectF& r : lm.selectionRectsForCharacterRange(cut)) {
      if (r.translated(origin).intersects(dirty)) painter.fillRect(r.translated(origin), selection);
    }
  }
  lm.drawGlyphsForCharacterRange(painter, range, origin);
  if (hasMarkedText()) {
    painter.save();
    painter.setPen(QPen(textColor_, 1));
    for (const LineFragment& line : lm.lineFragmentsForCharacterRange(marked_)) {
      const TextRange cut = intersectionRange(line.characterRange, marked_);
      if (cut.length == 0) continue;
      const QRectF r = lm.boundingRectForCharacterRange(cut).translated(origin);
      const double y = line.rect.top() + line.baselineOffset + 2 + origin.y();
      painter.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
    }
    painter.restore();
  }
  if (caretOn_ && hasFocus()) {
    for (const QRectF& r : caretRects())
      if (r.intersects(dirty)) drawInsertionPoint(painter, r);
  }
  if (dropIndex_ >= 0) {
    drawInsertionPoint(painter, lm.caretRectForCharacter(dropIndex_).translated(origin));
  }
}

void TextView::drawInsertionPoint(QPainter& painter, const QRectF& rect) {
  painter.fillRect(rect, insertionPointColor_);
}

std::vector<QRectF> TextView::caretRects() {
  std::vector<QRectF> rects;
  for (const TextRange& s : selections_) {
    if (s.length != 0) continue;
    rects.push_back(
        layoutManager_->caretRectForCharacter(s.location).translated(textContainerOrigin()));
  }
  return rects;
}

void TextView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateContainerSize();
  updateScrollBars();
  emit frameDidChange();
  postNotification(kViewFrameDidChangeNotification);
}

void TextView::scrollContentsBy(int, int) { viewport()->update(); }

// --- storage and layout notices -----------------------------------------------

void TextView::layoutInvalidated(const LayoutInvalidation& inv) {
  // Selections follow a character change once the layout manager has taken it
  // (so that placing carets does not meet stale paragraph heights).
  if (storage_ != nullptr && storage_->isProcessingEditing() &&
      (storage_->editedMask() & editmask::characters) != 0 &&
      storage_->paragraphs().generation() != adjustedGeneration_) {
    adjustedGeneration_ = storage_->paragraphs().generation();
    adjustSelectionsForEdit(storage_->editedRange(), storage_->changeInLength());
  }
  const QPointF origin = textContainerOrigin();
  if (inv.heightChanged) {
    // One scroll-bar update for a burst of changes (it sums every paragraph's height).
    if (!scrollBarsPending_) {
      scrollBarsPending_ = true;
      QMetaObject::invokeMethod(
          this,
          [this] {
            scrollBarsPending_ = false;
            updateScrollBars();
          },
          Qt::QueuedConnection);
    }
    const QRectF visible = visibleRect();
    updateBoundsRect(QRectF(0, inv.top + origin.y(), visible.width(),
                            visible.bottom() - inv.top - origin.y() + 1));
  } else {
    updateBoundsRect(QRectF(0, inv.top + origin.y(), visibleRect().width(), inv.bottom - inv.top));
  }
}

void TextView::adjustSelectionsForEdit(TextRange edited, qsizetype delta) {
  const qsizetype oldEnd = edited.end() - delta;
  auto adjust = [&](qsizetype i) {
    if (i <= edited.location) return i;
    if (i >= oldEnd) return i + delta;
    return edited.end();
  };
  std::vector<TextRange> moved;
  for (const TextRange& s : selections_) {
    const qsizetype a = adjust(s.location), b = adjust(s.end());
    moved.push_back({a, std::max<qsizetype>(b - a, 0)});
  }
  if (hasMarkedText()) {
    const qsizetype a = adjust(marked_.location), b = adjust(marked_.end());
    marked_ = b > a ? TextRange{a, b - a} : kNotFoundRange;
  }
  anchor_ = std::clamp<qsizetype>(adjust(anchor_), 0, storage_->length());
  if (moved == selections_) return;
  if (inEdit_) {
    selections_ = std::move(moved);  // the edit sets its own selection afterwards
    return;
  }
  setSelectedRanges(std::move(moved));
}

// --- selection ----------------------------------------------------------------

void TextView::setSelectedRange(TextRange range) {
  anchor_ = range.location;
  setSelectedRanges({range});
}

void TextView::setSelectedRanges(std::vector<TextRange> ranges) {
  const qsizetype n = storage_ != nullptr ? storage_->length() : 0;
  for (TextRange& r : ranges) {
    r.location = std::clamp<qsizetype>(r.location, 0, n);
    r.length = std::clamp<qsizetype>(r.length, 0, n - r.location);
  }
  std::sort(ranges.begin(), ranges.end(), [](const TextRange& a, const TextRange& b) {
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
  if (merged.empty()) merged.push_back({0, 0});
  if (merged == selections_) return;
  updateSelectionArea(selections_);
  selections_ = std::move(merged);
  if (anchor_ < selections_.front().location || anchor_ > selections_.front().end())
    anchor_ = selections_.front().location;
  updateSelectionArea(selections_);
  selectionChanged();
}

void TextView::updateSelectionArea(const std::vector<TextRange>& ranges) {
  const QPointF origin = textContainerOrigin();
  const QRectF visible = visibleRect();
  for (const TextRange& r : ranges) {
    QRectF area;
    if (r.length == 0) {
      area = layoutManager_->caretRectForCharacter(r.location).translated(origin);
    } else {
      for (const QRectF& rect : layoutManager_->selectionRectsForCharacterRange(intersectionRange(
               r, layoutManager_->characterRangeForRect(visible.translated(-origin))))) {
        area = area.united(rect.translated(origin));
      }
    }
    if (!area.isNull()) updateBoundsRect(area);
  }
}

void TextView::selectionChanged() {
  caretOn_ = true;
  if (hasFocus()) blink_.start();
  emit selectionDidChange();
  postNotification(kTextViewSelectionDidChangeNotification);
}

void TextView::postNotification(const QString& name) {
  NotificationCenter::defaultCenter().post(name, this);
}

// --- text units ---------------------------------------------------------------

qsizetype TextView::previousCharacterBoundary(qsizetype index) const {
  const QString& text = storage_->string();
  if (index <= 0) return 0;
  index = std::min(index, text.size());
  if (index >= 2 && text[index - 1] == u'\n' && text[index - 2] == u'\r') return index - 2;
  if (index >= 2 && text[index - 1].isLowSurrogate() && text[index - 2].isHighSurrogate())
    return index - 2;
  return index - 1;
}

qsizetype TextView::nextCharacterBoundary(qsizetype index) const {
  const QString& text = storage_->string();
  const qsizetype n = text.size();
  if (index >= n) return n;
  if (index + 1 < n && text[index] == u'\r' && text[index + 1] == u'\n') return index + 2;
  if (index + 1 < n && text[index].isHighSurrogate() && text[index + 1].isLowSurrogate())
    return index + 2;
  return index + 1;
}

TextRange TextView::wordRangeAt(qsizetype index) const {
  const QString& text = storage_->string();
  const qsizetype n = text.size();
  if (n == 0) return {0, 0};
  index = std::clamp<qsizetype>(index, 0, n);
  qsizetype at = index;
  if (at == n || (!isWordCharacter(text[at]) && at > 0 && isWordCharacter(text[at - 1]))) --at;
  if (at < 0) return {0, 0};
  auto same = [&](QChar c) {
    if (isWordCharacter(text[at])) return isWordCharacter(c);
    if (text[at] == u' ' || text[at] == u'\t') return c == u' ' || c == u'\t';
    return false;
  };
  if (!isWordCharacter(text[at]) && !(text[at] == u' ' || text[at] == u'\t'))
    return {at, nextCharacterBoundary(at) - at};
  qsizetype start = at, end = at + 1;
  while (start > 0 && same(text[start - 1])) --start;
  while (end < n && same(text[end])) ++end;
  return {start, end - start};
}

TextRange TextView::paragraphRangeAt(qsizetype index) const {
  return storage_->paragraphRange(index);
}

TextRange TextView::rangeForUserCompletion() const {
  const TextRange s = selections_.front();
  if (s.length > 0) return s;
  const QString& text = storage_->string();
  qsizetype start = s.location;
  while (start > 0 && isWordCharacter(text[start - 1])) --start;
  return {start, s.location - start};
}

// --- movement -----------------------------------------------------------------

qsizetype TextView::destinationFor(TextAction action, qsizetype from, double* goalX) {
  LayoutManager& lm = *layoutManager_;
  const QString& text = storage_->string();
  const qsizetype n = text.size();
  const ParagraphIndex& paragraphs = storage_->paragraphs();
  switch (action) {
    case TextAction::moveLeft:
      return previousCharacterBoundary(from);
    case TextAction::moveRight:
      return nextCharacterBoundary(from);
    case TextAction::moveWordLeft: {
      qsizetype i = from;
      while (i > 0 && !isWordCharacter(text[i - 1])) --i;
      while (i > 0 && isWordCharacter(text[i - 1])) --i;
      return i;
    }
    case TextAction::moveWordRight: {
      qsizetype i = from;
      while (i < n && !isWordCharacter(text[i])) ++i;
      while (i < n && isWordCharacter(text[i])) ++i;
      return i;
    }
    case TextAction::moveToBeginningOfLine:
      return lm.lineFragmentForCharacter(from).characterRange.location;
    case TextAction::moveToEndOfLine: {
      const LineFragment line = lm.lineFragmentForCharacter(from);
      qsizetype contentsEnd = 0;
      const TextRange para = paragraphs.range(paragraphs.paragraphAt(from), &contentsEnd);
      qsizetype end = line.characterRange.end();
      if (end >= para.end()) {
        end = contentsEnd;
      } else if (end > line.characterRange.location &&
                 (text[end - 1] == u' ' || text[end - 1] == u'\t')) {
        // A wrapped line: stop before the blank it broke at, so the caret stays on this line.
        --end;
      }
      return std::max(end, line.characterRange.location);
    }
    case TextAction::moveToBeginningOfParagraph: {
      qsizetype p = paragraphs.paragraphAt(from);
      if (paragraphs.start(p) == from && p > 0) --p;
      return paragraphs.start(p);
    }
    case TextAction::moveToEndOfParagraph: {
      qsizetype p = paragraphs.paragraphAt(from);
      qsizetype contentsEnd = 0;
      paragraphs.range(p, &contentsEnd);
      if (contentsEnd == from && p + 1 < paragraphs.count()) paragraphs.range(p + 1, &contentsEnd);
      return contentsEnd;
    }
    case TextAction::moveToBeginningOfDocument:
      return 0;
    case TextAction::moveToEndOfDocument:
      return n;
    case TextAction::moveUp:
    case TextAction::moveDown:
    case TextAction::pageUp:
    case TextAction::pageDown: {
      const QRectF caret = lm.caretRectForCharacter(from);
      const double x = goalX != nullptr && *goalX >= 0 ? *goalX : caret.left();
      if (goalX != nullptr) *goalX = x;
      const double page = visibleRect().height();
      double y = 0;
      if (action == TextAction::moveUp)
        y = caret.top() - 1;
      else if (action == TextAction::moveDown)
        y = caret.bottom() + 1;
      else if (action == TextAction::pageUp)
        y = caret.center().y() - page;
      else
        y = caret.center().y() + page;
      if (y < 0) return 0;
      if (y >= lm.usedRect().height()) return n;
      double fraction = 0;
      qsizetype index = lm.characterIndexForPoint({x, y}, &fraction);
      if (fraction > 0.5 && index < n && !ParagraphIndex::isBreak(text[index].unicode()))
        index = nextCharacterBoundary(index);
      return index;
    }
    default:
      return from;
  }
}

void TextView::moveSelections(TextAction action, bool extend) {
  const bool vertical = action == TextAction::moveUp || action == TextAction::moveDown ||
                        action == TextAction::pageUp || action == TextAction::pageDown;
  double goal = vertical && goalX_ ? *goalX_ : -1;
  std::vector<TextRange> next;
  qsizetype newAnchor = anchor_;
  for (std::size_t i = 0; i < selections_.size(); ++i) {
    const TextRange s = selections_[i];
    if (!extend && s.length > 0 &&
        (action == TextAction::moveLeft || action == TextAction::moveRight)) {
      next.push_back({action == TextAction::moveLeft ? s.location : s.end(), 0});
      continue;
    }
    const qsizetype fixed = i == 0 ? anchor_ : s.location;
    const qsizetype moving = (i == 0 ? (anchor_ == s.location ? s.end() : s.location) : s.end());
    double g = goal;
    const qsizetype to =
        destinationFor(action,
                       extend || s.length == 0 ? moving
                       : (action == TextAction::moveLeft || action == TextAction::moveUp ||
                          action == TextAction::pageUp || action == TextAction::moveWordLeft ||
                          action == TextAction::moveToBeginningOfLine ||
                          action == TextAction::moveToBeginningOfParagraph)
                           ? s.location
                           : s.end(),
                       vertical ? &g : nullptr);
    if (i == 0 && vertical) goal = g;
    if (extend) {
      next.push_back(rangeBetween(fixed, to));
      if (i == 0) newAnchor = fixed;
    } else {
      next.push_back({to, 0});
      if (i == 0) newAnchor = to;
    }
  }
  if (action == TextAction::pageUp || action == TextAction::pageDown) {
    const double page = visibleRect().height();
    scrollPoint({0, visibleRect().top() + (action == TextAction::pageUp ? -page : page)});
  }
  setSelectedRanges(std::move(next));
  anchor_ = newAnchor;
  goalX_ = vertical ? std::optional<double>(goal) : std::nullopt;
  const TextRange first = selections_.front();
  scrollRangeToVisible({anchor_ == first.location ? first.end() : first.location, 0});
}

// --- editing ------------------------------------------------------------------

bool TextView::shouldChangeTextInRanges(const std::vector<TextRange>&, const QStringList&) {
  return editable_;
}

void TextView::replaceCharacters(TextRange range, const QString& text) {
  storage_->replaceCharacters(range, text);
}

void TextView::replaceRanges(std::vector<TextRange> ranges, const QString& text) {
  if (!editable_ || storage_ == nullptr || ranges.empty()) return;
  std::sort(ranges.begin(), ranges.end(),
            [](const TextRange& a, const TextRange& b) { return a.location < b.location; });
  QStringList strings;
  for (std::size_t i = 0; i < ranges.size(); ++i) strings << text;
  if (!shouldChangeTextInRanges(ranges, strings)) return;
  std::vector<TextRange> carets;
  qsizetype shift = 0;
  for (const TextRange& r : ranges) {
    carets.push_back({r.location + shift + text.size(), 0});
    shift += text.size() - r.length;
  }
  inEdit_ = true;
  storage_->beginEditing();
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) replaceCharacters(*it, text);
  storage_->endEditing();
  inEdit_ = false;
  goalX_.reset();
  setSelectedRanges(carets);
  anchor_ = selections_.front().location;
  didChangeText();
  scrollRangeToVisible(selections_.front());
}

void TextView::insertText(const QString& text, TextRange replacementRange) {
  std::vector<TextRange> ranges;
  if (!replacementRange.isNotFound())
    ranges = {replacementRange};
  else if (hasMarkedText())
    ranges = {marked_};
  else
    ranges = selections_;
  marked_ = kNotFoundRange;
  replaceRanges(std::move(ranges), text);
}

void TextView::didChangeText() {
  emit textDidChange();
  postNotification(kTextDidChangeNotification);
}

void TextView::deleteSelections(TextAction action) {
  std::vector<TextRange> ranges;
  for (const TextRange& s : selections_) {
    if (s.length > 0) {
      ranges.push_back(s);
      continue;
    }
    qsizetype from = s.location, to = s.location;
    switch (action) {
      case TextAction::deleteBackward:
        from = previousCharacterBoundary(s.location);
        break;
      case TextAction::deleteForward:
        to = nextCharacterBoundary(s.location);
        break;
      case TextAction::deleteWordBackward:
        from = destinationFor(TextAction::moveWordLeft, s.location, nullptr);
        break;
      case TextAction::deleteWordForward:
        to = destinationFor(TextAction::moveWordRight, s.location, nullptr);
        break;
      case TextAction::deleteToBeginningOfLine:
        from = destinationFor(TextAction::moveToBeginningOfLine, s.location, nullptr);
        if (from == to) from = previousCharacterBoundary(s.location);
        break;
      default:
        break;
    }
    if (to > from) ranges.push_back({from, to - from});
  }
  // Neighbouring carets may reach into each other's deletion.
  std::sort(ranges.begin(), ranges.end(),
            [](const TextRange& a, const TextRange& b) { return a.location < b.location; });
  std::vector<TextRange> merged;
  for (const TextRange& r : ranges) {
    if (!merged.empty() && r.location <= merged.back().end())
      merged.back() = unionRange(merged.back(), r);
    else
      merged.push_back(r);
  }
  replaceRanges(std::move(merged), QString());
}

void TextView::doCommand(TextAction action, bool extendSelection) {
  switch (action) {
    case TextAction::moveLeft:
    case TextAction::moveRight:
    case TextAction::moveUp:
    case TextAction::moveDown:
    case TextAction::moveWordLeft:
    case TextAction::moveWordRight:
    case TextAction::moveToBeginningOfLine:
    case TextAction::moveToEndOfLine:
    case TextAction::moveToBeginningOfParagraph:
    case TextAction::moveToEndOfParagraph:
    case TextAction::moveToBeginningOfDocument:
    case TextAction::moveToEndOfDocument:
    case TextAction::pageUp:
    case TextAction::pageDown:
      moveSelections(action, extendSelection);
      break;
    case TextAction::deleteBackward:
    case TextAction::deleteForward:
    case TextAction::deleteWordBackward:
    case TextAction::deleteWordForward:
    case TextAction::deleteToBeginningOfLine:
      deleteSelections(action);
      break;
    case TextAction::insertNewline:
      insertText(QStringLiteral("\n"));
      break;
    case TextAction::insertTab:
      insertText(QStringLiteral("\t"));
      break;
    case TextAction::insertBacktab:
      break;
    case TextAction::selectAll:
      setSelectedRange({0, storage_->length()});
      break;
    case TextAction::selectWord: {
      std::vector<TextRange> ranges;
      for (const TextRange& s : selections_) {
        const TextRange a = wordRangeAt(s.location);
        ranges.push_back(s.length > 0 ? unionRange(a, wordRangeAt(s.end() - 1)) : a);
      }
      setSelectedRanges(std::move(ranges));
      break;
    }
    case TextAction::selectParagraph: {
      std::vector<TextRange> ranges;
      for (const TextRange& s : selections_)
        ranges.push_back(unionRange(paragraphRangeAt(s.location),
                                    paragraphRangeAt(std::max(s.end() - 1, s.location))));
      setSelectedRanges(std::move(ranges));
      break;
    }
    case TextAction::cancelOperation:
      if (isCompleting()) finishCompletion(textmovement::cancel, true);
      break;
    case TextAction::complete:
      complete();
      break;
    case TextAction::copy:
      copy();
      break;
    case TextAction::cut:
      cut();
      break;
    case TextAction::paste:
      paste();
      break;
  }
}

void TextView::keyDown(const KeyEvent& event) { interpretKeyEvent(event); }

void TextView::interpretKeyEvent(const KeyEvent& event) {
  if (const auto action = standardActionForKeyEvent(event)) {
    doCommand(action->action, action->extendSelection);
    return;
  }
  if ((event.modifierFlags & (modifier::command | modifier::control)) != 0) return;
  const QString text = typedText(event.characters);
  if (!text.isEmpty()) insertText(text);
}

// --- composition --------------------------------------------------------------

void TextView::setMarkedText(const QString& text, TextRange selected, TextRange replacementRange) {
  if (!editable_ || storage_ == nullptr) return;
  const TextRange target = !replacementRange.isNotFound() ? replacementRange
                           : hasMarkedText()              ? marked_
                                                          : selections_.front();
  if (!shouldChangeTextInRanges({target}, {text})) return;
  inEdit_ = true;
  storage_->beginEditing();
  replaceCharacters(target, text);
  storage_->endEditing();
  inEdit_ = false;
  marked_ = text.isEmpty() ? kNotFoundRange : TextRange{target.location, text.size()};
  const qsizetype at = std::clamp<qsizetype>(selected.location, 0, text.size());
  setSelectedRange(
      {target.location + at, std::clamp<qsizetype>(selected.length, 0, text.size() - at)});
  didChangeText();
  viewport()->update();
}

void TextView::unmarkText() {
  if (!hasMarkedText()) return;
  marked_ = kNotFoundRange;
  viewport()->update();
}

void TextView::inputMethodEvent(QInputMethodEvent* event) {
  if (!editable_) {
    event->ignore();
    return;
  }
  const QString commit = event->commitString();
  const QString preedit = event->preeditString();
  TextRange replacement = kNotFoundRange;
  if (event->replacementLength() > 0 && !hasMarkedText()) {
    const qsizetype caret = selections_.front().location;
    replacement = {std::max<qsizetype>(caret + event->replacementStart(), 0),
                   event->replacementLength()};
  }
  if (!commit.isEmpty() || !replacement.isNotFound() || (preedit.isEmpty() && hasMarkedText()))
    insertText(commit, replacement);
  if (!preedit.isEmpty()) {
    qsizetype cursor = preedit.size();
    for (const QInputMethodEvent::Attribute& a : event->attributes())
      if (a.type == QInputMethodEvent::Cursor) cursor = a.start;
    setMarkedText(preedit, {cursor, 0});
  }
  event->accept();
}

QVariant TextView::inputMethodQuery(Qt::InputMethodQuery query) const {
  auto* self = const_cast<TextView*>(this);
  const TextRange s = selections_.front();
  const TextRange para = storage_->paragraphRange(s.location);
  switch (query) {
    case Qt::ImEnabled:
      return editable_;
    case Qt::ImCursorRectangle: {
      const QRectF caret =
          self->layoutManager_->caretRectForCharacter(s.end()).translated(textContainerOrigin());
      const QRectF r(boundsToViewport(caret.topLeft()), boundsToViewport(caret.bottomRight()));
      return r.translated(viewport()->pos());
    }
    case Qt::ImFont:
      return font_.toQFont();
    case Qt::ImCursorPosition:
      return int(s.end() - para.location);
    case Qt::ImAnchorPosition:
      return int(s.location - para.location);
    case Qt::ImSurroundingText:
      return storage_->string().mid(para.location, para.length);
    case Qt::ImCurrentSelection:
      return storage_->string().mid(s.location, s.length);
    case Qt::ImHints:
      return int(Qt::ImhMultiLine);
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

// --- mouse --------------------------------------------------------------------

qsizetype TextView::insertionIndexForViewportPoint(QPointF point) {
  const QPointF p = viewportToBounds(point) - textContainerOrigin();
  double fraction = 0;
  qsizetype index = layoutManager_->characterIndexForPoint(p, &fraction);
  const QString& text = storage_->string();
  if (fraction > 0.5 && index < text.size() && !ParagraphIndex::isBreak(text[index].unicode()))
    index = nextCharacterBoundary(index);
  return index;
}

void TextView::selectWithGranularity(qsizetype anchorIndex, qsizetype index,
                                     Granularity granularity, bool add) {
  TextRange a{anchorIndex, 0}, b{index, 0};
  if (granularity == Granularity::word) {
    a = wordRangeAt(anchorIndex);
    b = wordRangeAt(index);
  } else if (granularity == Granularity::paragraph) {
    a = paragraphRangeAt(anchorIndex);
    b = paragraphRangeAt(index);
  }
  const TextRange r = unionRange(a, b);
  std::vector<TextRange> ranges = add ? dragBase_ : std::vector<TextRange>{};
  ranges.push_back(r);
  setSelectedRanges(std::move(ranges));
  if (!add) anchor_ = index >= anchorIndex ? r.location : r.end();
}

void TextView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  if (isCompleting()) finishCompletion(textmovement::other, false);
  const qsizetype index = insertionIndexForViewportPoint(event->position());
  const std::uint64_t flags = modifierFlagsFromQt(event->modifiers());
  const bool triple = lastDoubleClick_.isValid() &&
                      lastDoubleClick_.elapsed() < QApplication::doubleClickInterval() &&
                      (event->position() - lastDoubleClickPos_).manhattanLength() < 6;
  goalX_.reset();
  dragging_ = true;
  dragAdds_ = (flags & modifier::command) != 0;
  dragBase_ = dragAdds_ ? selections_ : std::vector<TextRange>{};
  if (triple) {
    lastDoubleClick_.invalidate();
    dragGranularity_ = Granularity::paragraph;
    dragAnchor_ = index;
    selectWithGranularity(index, index, dragGranularity_, dragAdds_);
    return;
  }
  dragGranularity_ = Granularity::character;
  if ((flags & modifier::shift) != 0) {
    dragAnchor_ = anchor_;
    const qsizetype fixed = anchor_;
    setSelectedRanges({rangeBetween(fixed, index)});
    anchor_ = fixed;
    return;
  }
  dragAnchor_ = index;
  if (dragAdds_) {
    std::vector<TextRange> ranges = selections_;
    ranges.push_back({index, 0});
    setSelectedRanges(std::move(ranges));
  } else {
    setSelectedRange({index, 0});
  }
}

void TextView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const qsizetype index = insertionIndexForViewportPoint(event->position());
  lastDoubleClick_.start();
  lastDoubleClickPos_ = event->position();
  dragging_ = true;
  dragGranularity_ = Granularity::word;
  dragAnchor_ = index;
  selectWithGranularity(index, index, dragGranularity_, dragAdds_);
}

void TextView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || (event->buttons() & Qt::LeftButton) == 0) return;
  const QPointF pos = event->position();
  if (pos.y() < 0)
    verticalScrollBar()->setValue(verticalScrollBar()->value() + int(pos.y()));
  else if (pos.y() > viewport()->height())
    verticalScrollBar()->setValue(verticalScrollBar()->value() +
                                  int(pos.y() - viewport()->height()));
  const qsizetype index = insertionIndexForViewportPoint(pos);
  if (dragGranularity_ == Granularity::character && !dragAdds_) {
    const qsizetype fixed = dragAnchor_;
    setSelectedRanges({rangeBetween(fixed, index)});
    anchor_ = fixed;
  } else {
    selectWithGranularity(dragAnchor_, index, dragGranularity_, dragAdds_);
  }
}

void TextView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
}

// --- focus and events ---------------------------------------------------------

void TextView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  caretOn_ = true;
  blink_.start();
  viewport()->update();
}

void TextView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  blink_.stop();
  viewport()->update();
}

bool TextView::focusNextPrevChild(bool) { return false; }

bool TextView::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (standardActionForKeyEvent(keyEventFromQt(*key))) {
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void TextView::keyPressEvent(QKeyEvent* event) {
  if (isCompleting()) {
    const int row = completionList_->currentRow();
    switch (event->key()) {
      case Qt::Key_Up:
      case Qt::Key_Down: {
        const int count = completionList_->count();
        const int next =
            event->key() == Qt::Key_Up ? std::max(row - 1, 0) : std::min(row + 1, count - 1);
        completionList_->setCurrentRow(next);
        return;
      }
      case Qt::Key_Return:
      case Qt::Key_Enter:
        finishCompletion(textmovement::returnKey, true);
        return;
      case Qt::Key_Tab:
        finishCompletion(textmovement::tab, true);
        return;
      case Qt::Key_Backtab:
        finishCompletion(textmovement::backtab, true);
        return;
      case Qt::Key_Escape:
        finishCompletion(textmovement::cancel, true);
        return;
      case Qt::Key_Left:
        finishCompletion(textmovement::left, true);
        return;
      case Qt::Key_Right:
        finishCompletion(textmovement::right, true);
        return;
      default:
        finishCompletion(textmovement::other, false);
        break;
    }
  }
  const KeyEvent key = keyEventFromQt(*event);
  if (key.isModifierKeyOnly) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  keyDown(key);
  event->accept();
}

// --- clipboard and drop -------------------------------------------------------

void TextView::copy() {
  QStringList parts;
  for (const TextRange& s : selections_)
    if (s.length > 0) parts << storage_->string().mid(s.location, s.length);
  if (parts.isEmpty()) return;
  Pasteboard& board = Pasteboard::general();
  board.clearContents();
  board.setString(parts.join(u'\n'));
}

void TextView::cut() {
  copy();
  std::vector<TextRange> ranges;
  for (const TextRange& s : selections_)
    if (s.length > 0) ranges.push_back(s);
  replaceRanges(std::move(ranges), QString());
}

void TextView::paste() { pasteAsPlainText(); }

void TextView::pasteAsPlainText() {
  const QString text = Pasteboard::general().string();
  if (!text.isEmpty()) insertText(text);
}

bool TextView::concludeDragOperation(const QMimeData& data) {
  QString text;
  if (data.hasUrls()) {
    QStringList urls;
    for (const QUrl& url : data.urls())
      urls << (url.isLocalFile() ? url.toLocalFile() : url.toString());
    text = urls.join(u'\n');
  } else if (data.hasText()) {
    text = data.text();
  }
  if (text.isEmpty()) return false;
  insertText(text);
  return true;
}

void TextView::dragEnterEvent(QDragEnterEvent* event) {
  if (editable_ && event->mimeData() != nullptr &&
      (event->mimeData()->hasText() || event->mimeData()->hasUrls()))
    event->acceptProposedAction();
}

void TextView::dragMoveEvent(QDragMoveEvent* event) {
  const qsizetype index = insertionIndexForViewportPoint(event->position());
  if (index != dropIndex_) {
    dropIndex_ = index;
    viewport()->update();
  }
  event->acceptProposedAction();
}

void TextView::dragLeaveEvent(QDragLeaveEvent*) {
  dropIndex_ = -1;
  viewport()->update();
}

void TextView::dropEvent(QDropEvent* event) {
  const qsizetype index = insertionIndexForViewportPoint(event->position());
  dropIndex_ = -1;
  setSelectedRange({index, 0});
  if (event->mimeData() != nullptr && concludeDragOperation(*event->mimeData()))
    event->acceptProposedAction();
  viewport()->update();
}

// --- completion ---------------------------------------------------------------

TextRange TextView::completionRangeForPartialWordRange(TextRange range) { return range; }

QStringList TextView::completionsForPartialWordRange(TextRange, int*) { return {}; }

void TextView::insertCompletion(const QString& word, TextRange range, int movement, bool isFinal) {
  if (!isFinal) return;
  if (movement == textmovement::returnKey || movement == textmovement::tab ||
      movement == textmovement::backtab)
    insertText(word, range);
}

bool TextView::isCompleting() const {
  return completionList_ != nullptr && completionList_->isVisible();
}

void TextView::complete() {
  if (!editable_ || storage_ == nullptr) return;
  const TextRange range = completionRangeForPartialWordRange(rangeForUserCompletion());
  if (range.isNotFound() || range.end() > storage_->length()) return;
  int index = -1;
  const QStringList words = completionsForPartialWordRange(range, &index);
  if (words.isEmpty()) return;
  completionRange_ = range;
  completionOriginal_ = storage_->string().mid(range.location, range.length);
  if (completionList_ == nullptr) {
    completionList_ = new QListWidget(viewport());
    completionList_->setFocusPolicy(Qt::NoFocus);
    connect(completionList_, &QListWidget::currentRowChanged, this, [this](int row) {
      if (row >= 0 && isCompleting())
        insertCompletion(completionList_->item(row)->text(), completionRange_, textmovement::other,
                         false);
    });
    connect(completionList_, &QListWidget::itemActivated, this,
            [this](QListWidgetItem*) { finishCompletion(textmovement::returnKey, true); });
  }
  {
    const QSignalBlocker block(completionList_);
    completionList_->clear();
    completionList_->addItems(words);
  }
  const QRectF caret =
      layoutManager_->caretRectForCharacter(range.end()).translated(textContainerOrigin());
  const QPointF at = boundsToViewport(caret.bottomLeft());
  const int rows = std::min<int>(int(words.size()), 8);
  completionList_->setGeometry(
      int(at.x()), int(at.y()) + 2, 240,
      rows * completionList_->sizeHintForRow(0) + 2 * completionList_->frameWidth());
  completionList_->show();
  completionList_->raise();
  if (index >= 0 && index < words.size()) completionList_->setCurrentRow(index);
}

void TextView::finishCompletion(int movement, bool isFinal) {
  if (!isCompleting()) return;
  const int row = completionList_->currentRow();
  const QString word = row >= 0 ? completionList_->item(row)->text() : completionOriginal_;
  const TextRange range = completionRange_;
  completionList_->hide();
  completionRange_ = kNotFoundRange;
  insertCompletion(word, range, movement, isFinal);
}

}  // namespace platform
