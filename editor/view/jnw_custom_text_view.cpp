/*
 * Lays out and zooms an editable text column, keeps its settings in the user defaults, and adds
 * ruler switches, text streaming and printing. Font and line length give an ideal width; that
 * width, the raw paddings and the zoom give the side margins, while the visible height and line
 * height give the overscroll used as vertical inset. Frame changes only set m_needsResizing, and
 * the work happens in resize(), reached from a queued call or the next paint. The font must be
 * stored before widths and line heights are computed, and the zoom factor updated before margins
 * are, since each step reads the one before.
 */
#include "editor/view/jnw_custom_text_view.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFontMetricsF>
#include <QPrinter>
#include <QResizeEvent>
#include <QThread>
#include <cmath>
#include <limits>

#include "editor/layout/jnw_layout_manager.h"
#include "editor/layout/line_numbers_ruler_view.h"
#include "platform/alert.h"
#include "platform/text/ruler_view.h"
#include "platform/text/scroll_view.h"
#include "platform/user_defaults.h"
#include "platform/widgets/pasteboard.h"
#include "platform/widgets/print_panel.h"
#include "platform/widgets/workspace.h"

namespace editor {
namespace {

// The typewriter line as a fraction of the view; 0 or below reads as the
// middle.
double typewriterHeightFrom(double value) { return value > 0 ? value : 0.5; }

// The 26 lower-case letters and the first 13 capitals: 39 characters, the divisor in
// calculateIdealWidth(). Changing the sample means changing that number too.
constexpr char kIdealSample[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM";
// Stands for "no line length set". It is wider than ordinary views, so adjustHorizontalMargins()
// falls back to the plain padding.
constexpr double kNoIdealWidth = 10000;

}  // namespace

JNWCustomTextView::JNWCustomTextView(platform::TextStorage* storage,
                                     platform::UserDefaults* defaults, QWidget* parent)
    : platform::TextView(storage, parent),
      m_defaults(defaults ? defaults : &platform::UserDefaults::standard()) {
  // The text wraps to the width of the view but may grow downwards without limit.
  textContainer().setWidthTracksTextView(true);
  textContainer().setHeightTracksTextView(false);
  configure();
}

JNWCustomTextView::~JNWCustomTextView() { removeObservers(); }

// Runs once, from the constructor. The layout manager comes first because the later steps talk to
// it through layoutManager(), and the observers come last, after the settings have been read
// directly.
void JNWCustomTextView::configure() {
  auto layout = std::make_unique<JNWLayoutManager>();
  layout->setTextView(this);
  layout->setShowsInvisibleCharacters(m_defaults->boolValue("showInvisibles"));
  layout->setDelegate(this);
  setLayoutManager(std::move(layout));
  m_showLineBreaks = m_defaults->boolValue("showLineBreaks");
  layoutManager().setShowsLineBreakMarks(m_showLineBreaks);
  m_enableOverscrolling = m_defaults->boolValue("QVEnableOverscrolling");
  // Read before setFont(), whose adjustForOverscroll() can replace the inset height with the
  // overscroll; read later, the overscroll would pass for the raw padding.
  m_rawHorizontalPadding = textContainerInset().width();
  m_rawVerticalPadding = textContainerInset().height();
  setFont(platform::Font::systemFont(12));
  calculateIdealWidth();
  const double defaultZoom = m_defaults->doubleValue("defaultZoom");
  // scaleBy() multiplies the current factor, so the starting point has to be 1.
  m_zoomFactor = 1;
  if (m_defaults->boolValue("defaultAutoZoom")) {
    m_autoZoom = true;
    resetZoomFactor();
  } else {
    // A defaultZoom of 150 scales by 1.5; an unset or negative one starts the view at 1.1.
    scaleBy(defaultZoom / 100 > 0 ? float(defaultZoom / 100) : 1.1f);
  }
  // The member starts as false, so a stored "off" returns early here and nothing is written back
  // to the settings.
  setTypewriterMode(m_defaults->boolValue("typewriterMode"));
  m_typewriterHeight = typewriterHeightFrom(m_defaults->doubleValue("typewriterHeight"));
  m_debugLogLevel = int16_t(m_defaults->integerValue("QVDebugLevel"));
  addObservers();
  registerActions();
}

// Follows the three settings that can change from outside while the view lives. Each callback
// holds the view's pointer and its own copy of the key, and the tokens stay in m_observers until
// the destructor clears them.
void JNWCustomTextView::addObservers() {
  for (const char* key : {"lineLength", "typewriterHeight", "QVEnableOverscrolling"}) {
    const QString name = QString::fromLatin1(key);
    m_observers.push_back(m_defaults->observe(name, [this, name] { defaultChanged(name); }));
  }
}

void JNWCustomTextView::removeObservers() { m_observers.clear(); }

// Refreshes just what depends on the changed key. A new line length moves the margins at once but
// leaves the zoom as it is, even with auto zoom on.
void JNWCustomTextView::defaultChanged(const QString& key) {
  if (key == "lineLength") {
    calculateIdealWidth();
    adjustHorizontalMargins();
  } else if (key == "typewriterHeight") {
    m_typewriterHeight = typewriterHeightFrom(m_defaults->doubleValue(key));
    // The typewriter height enters only textContainerOrigin(), so the overscroll needs no new
    // calculation.
    invalidateTextContainerOrigin();
  } else if (key == "QVEnableOverscrolling") {
    m_defaults->boolValue(key) ? enableOverscrolling() : disableOverscrolling();
  }
}

// Binds action names to member functions, dropping the sender and any result. The names, with
// their trailing colon, must match those compared in validateToggle(), or a toggle loses its check
// mark.
void JNWCustomTextView::registerActions() {
  auto add = [this](const char* name, auto fn) {
    handleAction(QString::fromLatin1(name), [this, fn](QObject*) { (this->*fn)(); });
  };
  add("print:", &JNWCustomTextView::print);
  add("zoomIn:", &JNWCustomTextView::zoomIn);
  add("zoomOut:", &JNWCustomTextView::zoomOut);
  add("zoomDefault:", &JNWCustomTextView::zoomDefault);
  add("toggleAutoZoom:", &JNWCustomTextView::toggleAutoZoom);
  add("toggleTypewriterMode:", &JNWCustomTextView::toggleTypewriterMode);
  add("toggleStreamingPreview:", &JNWCustomTextView::toggleStreamingPreview);
  add("toggleShowLineNumbers:", &JNWCustomTextView::toggleShowLineNumbers);
  add("toggleShowParagraphNumbers:", &JNWCustomTextView::toggleShowParagraphNumbers);
  add("toggleShowInvisibles:", &JNWCustomTextView::toggleShowInvisibles);
  add("toggleShowLineBreaks:", &JNWCustomTextView::toggleShowLineBreaks);
}

// --- geometry ----------------------------------------------------------------

void JNWCustomTextView::setTextContainerInset(QSizeF inset) {
  // The inset is not handed to the base class as given: the width becomes line fragment padding in
  // sizeTextContainer(), and the height feeds the overscroll.
  m_rawHorizontalPadding = inset.width();
  m_rawVerticalPadding = inset.height();
  // A value that ordinary paddings do not produce, so adjustForOverscroll() sees a difference and
  // writes the inset again even when the result is what it was before.
  m_overscroll = -20;
  sizeTextContainer();
  adjustForOverscroll();
  invalidateTextContainerOrigin();
}

// Places the text vertically by mode, typewriter mode taking precedence. There, an overscroll of
// 290 gives an origin of 290 at height 0.5 and 145 at 0.25. With overscrolling, the base origin is
// moved up by whatever the overscroll adds beyond the raw padding, so the extra space does not
// push the first line down.
QPointF JNWCustomTextView::textContainerOrigin() const {
  const QPointF base = platform::TextView::textContainerOrigin();
  double y;
  if (m_typewriterMode)
    y = std::round(float(2 * m_overscroll * m_typewriterHeight));
  else if (m_enableOverscrolling)
    y = base.y() - (m_overscroll - m_rawVerticalPadding);
  else
    y = m_rawVerticalPadding;
  return {base.x(), y};
}

void JNWCustomTextView::setFont(const platform::Font& font) {
  platform::TextView::setFont(font);
  // Stored before the two calls below, because the ideal width and the line height are both
  // measured from m_defaultFont.
  m_defaultFont = font;
  calculateIdealWidth();
  adjustForOverscroll();
}

// The style's line height multiple goes into lineHeight(), and through it into the overscroll.
void JNWCustomTextView::setDefaultParagraphStyle(const platform::ParagraphStyle& style) {
  m_paragraphStyle = style;
  adjustForOverscroll();
}

// Keeps the horizontal inset at 0 and carries the side margin as line fragment padding, divided by
// the zoom so it stays constant on screen: a raw padding of 20 at zoom 2 becomes 10 units. The
// base setter is named explicitly, since the override calls this method and would recurse.
void JNWCustomTextView::sizeTextContainer() {
  platform::TextView::setTextContainerInset({0, textContainerInset().height()});
  textContainer().setLineFragmentPadding(m_rawHorizontalPadding / m_zoomFactor);
}

// Centres the column when it fits with its padding, else uses the padding alone. At zoom 1 with a
// viewport of 1000, padding 20 and ideal width 600, 620 is below 1000, so each side gets (1000 -
// 600) / 2 = 200.
void JNWCustomTextView::adjustHorizontalMargins() {
  const double width = viewport()->width() / zoom();
  const double padding = m_rawHorizontalPadding / m_zoomFactor;
  textContainer().setLineFragmentPadding(
      padding + m_idealWidth < width ? (width - m_idealWidth) * 0.5 : padding);
  invalidateTextContainerOrigin();
}

// Turns lineLength, a count of characters, into a width by way of the sample's average character
// width. A sample 273 wide gives 7 per character, so a length of 66 yields 462, plus 1 for slack,
// 463. A length of 0 means no limit. Callers adjust the margins themselves.
void JNWCustomTextView::calculateIdealWidth() {
  const double length = m_defaults->doubleValue("lineLength");
  if (length == 0) {
    m_idealWidth = kNoIdealWidth;
  } else {
    const platform::Font font =
        m_defaultFont.family.isEmpty() ? platform::Font{"Palatino", 14} : m_defaultFont;
    const double w = QFontMetricsF(font.toQFont()).horizontalAdvance(QLatin1String(kIdealSample));
    m_idealWidth = std::ceil(float(w * length / 39 + 1));
  }
  // Bit 4 of the debug level switches on the messages about width, overscroll and scaling.
  if (m_debugLogLevel & 4) qDebug("Ideal line width '%f'", m_idealWidth);
}

void JNWCustomTextView::layoutManagerSubstituteGlyphs(platform::LayoutManager&, platform::TextRange,
                                                      std::vector<platform::GlyphMark>& marks) {
  const platform::TextStorage& text = *textStorage();
  // Returning true drops the mark. Only the line-break sign on a lone carriage return is a
  // candidate; every other mark stays.
  std::erase_if(marks, [&](const platform::GlyphMark& mark) {
    const qsizetype i = mark.index;
    // The bounds test must stand before characterAt(), as a mark's index may lie at or past the
    // end of the text.
    if (mark.mark != u'\u00AC' || i >= text.length() || text.characterAt(i) != u'\r') return false;
    if (i + 1 < text.length() && text.characterAt(i + 1) == u'\n') return false;  // marks the pair
    return !(m_showLineBreaks &&
             textStorage()->attributesAt(i, nullptr).value(platform::attr::lineBreak).toBool());
  });
}

// A line height multiple of 0 means unset and counts as 1. The result is rounded down and does not
// include the zoom: a default height of 15 with a multiple of 1.2 gives 18.
double JNWCustomTextView::lineHeight() const {
  const double multiple =
      m_paragraphStyle.lineHeightMultiple == 0 ? 1 : m_paragraphStyle.lineHeightMultiple;
  auto& self = const_cast<JNWCustomTextView&>(*this);
  return std::floor(float(self.layoutManager().defaultLineHeightForFont(m_defaultFont) * multiple));
}

// Must run on the main thread, as it reads the widget tree. The value is atomic so that
// viewHeight() can read it from other threads without a lock.
void JNWCustomTextView::recordViewHeight() {
  platform::ScrollView* scroll = enclosingScrollView();
  m_lastViewHeight.store(scroll ? scroll->contentSize().height() : 0);
}

double JNWCustomTextView::viewHeight() const {
  // The application object must exist by now, since its thread is what counts as the main one. On
  // that thread the height is measured afresh at each call.
  if (QThread::currentThread() != QCoreApplication::instance()->thread())
    return m_lastViewHeight.load();
  const_cast<JNWCustomTextView*>(this)->recordViewHeight();
  return m_lastViewHeight.load();
}

// Computes the vertical inset for the current mode. With a view height of 600, a line height of 20
// and raw padding 5, typewriter mode at zoom 2 gives 290 / 2 = 145, overscrolling gives
// floor(292.5) - 1 = 291, and with both off it is the raw padding, 5. Call it after a change to
// font, paragraph style, zoom, mode or height.
void JNWCustomTextView::adjustForOverscroll() {
  const double old = m_overscroll;
  const double height = viewHeight();
  if (m_typewriterMode)
    m_overscroll = std::ceil(float((height - lineHeight()) * 0.5)) / m_zoomFactor;
  else if (!m_enableOverscrolling)
    m_overscroll = m_rawVerticalPadding;
  else
    m_overscroll = std::floor((m_rawVerticalPadding + height - lineHeight()) * 0.5) - 1;
  // The inset is written only on a real change. The base setter is used because the override would
  // store the overscroll as the raw padding.
  if (m_overscroll != old) {
    if (m_debugLogLevel & 4) qDebug("Adjust overscroll amount to '%f'", m_overscroll);
    platform::TextView::setTextContainerInset({textContainerInset().width(), m_overscroll});
  }
  updateGeometry();
}

void JNWCustomTextView::enableOverscrolling() {
  m_enableOverscrolling = true;
  adjustForOverscroll();
}

void JNWCustomTextView::disableOverscrolling() {
  m_enableOverscrolling = false;
  adjustForOverscroll();
}

// Only marks the view for a resize. Width matters when auto zoom or a line length makes the layout
// depend on it, height when the overscroll does; other size changes need no work here.
void JNWCustomTextView::changeFrameSize(QSizeF oldSize, QSizeF newSize) {
  if (oldSize.width() != newSize.width() &&
      (m_autoZoom || m_defaults->doubleValue("lineLength") != 0))
    m_needsResizing = true;
  if (oldSize.height() != newSize.height() && (m_enableOverscrolling || m_typewriterMode))
    m_needsResizing = true;
}

void JNWCustomTextView::resize() {
  // Cleared first, because scaleBy() may set it again during this pass. With auto zoom, passes
  // then repeat until the remaining factor falls inside the range scaleBy() ignores.
  m_needsResizing = false;
  if (m_autoZoom)
    setZoomToOptimalForWidth(viewport()->width());
  else
    adjustHorizontalMargins();
  adjustForOverscroll();
  invalidateTextContainerOrigin();
}

void JNWCustomTextView::layoutIfNeeded() {
  if (m_needsResizing) resize();
}

void JNWCustomTextView::resizeEvent(QResizeEvent* event) {
  platform::TextView::resizeEvent(event);
  // Recorded after the base class has handled the event, so other threads get the new height even
  // when no resize is due.
  recordViewHeight();
  changeFrameSize(event->oldSize(), event->size());
  // The deferred resize runs in the next layout pass, before painting.
  if (m_needsResizing)
    QMetaObject::invokeMethod(
        this, [this] { layoutIfNeeded(); }, Qt::QueuedConnection);
}

void JNWCustomTextView::paintEvent(QPaintEvent* event) {
  // A paint may arrive before the queued resize; doing it here keeps a frame from being drawn with
  // old margins. The queued call then finds the flag cleared.
  layoutIfNeeded();
  platform::TextView::paintEvent(event);
}

// Multiplies the current zoom by a factor, and is the one route by which the zoom actions change
// view and ruler together. Factors within half a percent of 1 are ignored, which stops repeated
// fitting from chasing rounding differences; 0 is ignored because it would collapse the scale.
void JNWCustomTextView::scaleBy(float factor) {
  if (factor == 0 || (factor > 0.995f && factor < 1.005f)) return;
  if (m_debugLogLevel & 4) qDebug("Scale by %f to %f", double(factor), m_zoomFactor * factor);
  // Updated before the margin and overscroll calls below, which divide by it.
  m_zoomFactor *= factor;
  scaleUnitSquare(factor);
  m_needsResizing = true;
  textContainer().setWidthTracksTextView(true);
  if (auto* ruler = lineNumbersRuler()) ruler->scaleUnitSquare(factor);
  adjustHorizontalMargins();
  adjustForOverscroll();
  // Scaling shifts the text under the viewport, so the selection is brought back into view.
  scrollRangeToVisible(selectedRange());
}

// Turns an absolute zoom into the relative factor scaleBy() takes: from 1.1 to 2.2 is a factor of
// 2. A zoom of 0 or less, as from an unset defaultZoom, means 1.
void JNWCustomTextView::setZoomFactorTo(float zoom) {
  const float target = zoom > 0 ? zoom : 1;
  scaleBy(float(target / m_zoomFactor));
}

// Picks the zoom at which the ideal width fills the given width. Without a ruler, a width of 1000,
// padding 20 and ideal width 480 give 960 / 480 = 2. A visible ruler scales with the text, so its
// present width on screen is added above the line and its unscaled thickness below. With no line
// length there is nothing to fit, and defaultZoom applies.
void JNWCustomTextView::setZoomToOptimalForWidth(double width) {
  if (m_defaults->doubleValue("lineLength") == 0) {
    setZoomFactorTo(float(m_defaults->doubleValue("defaultZoom") / 100));
    return;
  }
  platform::ScrollView* scroll = enclosingScrollView();
  const double t = scroll && scroll->rulersVisible() && scroll->verticalRuler()
                       ? scroll->verticalRuler()->ruleThickness()
                       : 0;
  setZoomFactorTo(
      float((width - 2 * m_rawHorizontalPadding + t * m_zoomFactor) / (t + m_idealWidth)));
}

void JNWCustomTextView::resetZoomFactor() {
  if (m_autoZoom) {
    setZoomToOptimalForWidth(viewport()->width());
    return;
  }
  // Going through 1 lets the ruler's scale be reset while the text is unscaled; the last call then
  // scales both by the same factor.
  setZoomFactorTo(1);
  if (auto* ruler = lineNumbersRuler()) {
    ruler->resetScale();
    ruler->resetIndex();
  }
  setZoomFactorTo(float(m_defaults->doubleValue("defaultZoom") / 100));
}

// Turns auto zoom off for this view only; the stored defaultAutoZoom setting is left alone, unlike
// in toggleAutoZoom().
void JNWCustomTextView::zoomDefault() {
  setZoomFactorTo(float(m_defaults->doubleValue("defaultZoom") / 100));
  m_autoZoom = false;
}

void JNWCustomTextView::toggleAutoZoom() {
  // Flipped before resetZoomFactor(), which reads it to choose between fitting the width and the
  // default zoom.
  m_autoZoom = !m_autoZoom;
  m_defaults->setValue("defaultAutoZoom", m_autoZoom);
  resetZoomFactor();
}

// An unchanged value returns early and writes no setting. Otherwise the mode is stored first, as
// the overscroll and the origin both depend on it, and the whole layout is then redone.
void JNWCustomTextView::setTypewriterMode(bool on) {
  if (on == m_typewriterMode) return;
  m_typewriterMode = on;
  m_defaults->setValue("typewriterMode", on);
  adjustForOverscroll();
  invalidateTextContainerOrigin();
  layoutManager().invalidateAllLayout();
}

void JNWCustomTextView::scrollRangeToVisible(platform::TextRange range) {
  m_isScrolling = true;
  // Typewriter scrolling applies only to an insertion point; a real selection scrolls the usual
  // way.
  if (!m_typewriterMode || range.length != 0) {
    platform::TextView::scrollRangeToVisible(range);
  } else {
    const QRectF r = layoutManager().boundingRectForCharacterRange({range.location, 0});
    // Scrolls to the middle of the caret's line: a line at 400 with a height of 17 gives 400 + 8 =
    // 408.
    scrollPoint({0, r.y() + std::floor(float(r.height() * 0.5))});
  }
  m_isScrolling = false;
}

// Works in unzoomed units, hence the division by the zoom. With 600 visible, padding 5, zoom 1 and
// a range at 1000 of height 20, top is 1000 and the result 1000 + 10 - 300 = 710. A range taller
// than the view starts at its top instead. Near the start of the text the result can be negative,
// which safeScrollPointForCenteringRange() corrects.
QPointF JNWCustomTextView::idealScrollPointForCenteringRange(platform::TextRange range) {
  const double visible = viewHeight() / m_zoomFactor;
  const QRectF r = layoutManager().boundingRectForCharacterRange(range);
  const double top = m_rawVerticalPadding - 5 / m_zoomFactor + r.y();
  if (visible < r.height()) return {0, std::floor(top)};
  return {0, std::floor(top + r.height() * 0.5 - visible * 0.5)};
}

QPointF JNWCustomTextView::safeScrollPointForCenteringRange(platform::TextRange range) {
  QPointF p = idealScrollPointForCenteringRange(range);
  p.setY(std::max(0.0, p.y()));
  // The bounds' height: the text's laid-out height with its insets.
  const double height = std::max(
      boundsSize().height(), layoutManager().usedRect().height() + 2 * textContainerOrigin().y());
  // Applied after the limit at 0, so the end of the content has the last word.
  p.setY(std::min(p.y(), height - viewHeight() / m_zoomFactor));
  return p;
}

void JNWCustomTextView::centerRange(platform::TextRange range) {
  // An empty range at the very end of the text passes, which centerBottomOfRange() needs for a
  // range reaching the end.
  if (range.isNotFound() || range.end() > textLength()) return;
  // The text that shows around the range once it is centred is laid out
  // first: estimated heights above it would move it off the centre.
  const double visible = viewHeight() / m_zoomFactor;
  layoutAroundRange(range, visible, visible * 0.5);
  scrollPoint(safeScrollPointForCenteringRange(range));
  viewport()->update();
}

// --- ruler, marks, streaming ---------------------------------------------------

platform::ScrollView* JNWCustomTextView::enclosingScrollView() const {
  // Climbs the whole parent chain, because the scroll view need not be the direct parent.
  for (QObject* p = parent(); p; p = p->parent())
    if (auto* scroll = qobject_cast<platform::ScrollView*>(p)) return scroll;
  return nullptr;
}

// Null without a scroll view, or when its vertical ruler is of another type, so callers test the
// result.
LineNumbersRulerView* JNWCustomTextView::lineNumbersRuler() const {
  platform::ScrollView* scroll = enclosingScrollView();
  return scroll ? qobject_cast<LineNumbersRulerView*>(scroll->verticalRuler()) : nullptr;
}

void JNWCustomTextView::addRulerViewToEnclosingScrollView() {
  platform::ScrollView* scroll = enclosingScrollView();
  if (!scroll) return;
  auto* ruler = new LineNumbersRulerView();
  scroll->setVerticalRuler(ruler);
  scroll->setHasVerticalRuler(true);
  scroll->setRulersVisible(m_defaults->boolValue("showLineNumbers"));
  ruler->setCountParasNotLines(m_defaults->boolValue("countParasNotLines"));
  // scaleBy() scales only a ruler that is already there, so a new one has to catch up with the
  // zoom reached so far.
  ruler->scaleUnitSquare(m_zoomFactor);
  m_needsResizing = true;
  layoutIfNeeded();
}

// Line and paragraph numbers share one ruler and differ only in its counting mode, so at most one
// of the two queries answers true.
bool JNWCustomTextView::rulerShowsLineNumbers() const {
  platform::ScrollView* scroll = enclosingScrollView();
  auto* ruler = lineNumbersRuler();
  return scroll && ruler && scroll->rulersVisible() && !ruler->countParasNotLines();
}

bool JNWCustomTextView::rulerShowsParagraphNumbers() const {
  platform::ScrollView* scroll = enclosingScrollView();
  auto* ruler = lineNumbersRuler();
  return scroll && ruler && scroll->rulersVisible() && ruler->countParasNotLines();
}

void JNWCustomTextView::setShowLineNumbers(bool show) {
  if (auto* ruler = lineNumbersRuler()) {
    // Taken before the mode is changed below. The index is reset only when numbers are to be shown
    // and the ruler was counting the other way.
    const bool reset = show && ruler->countParasNotLines();
    ruler->setCountParasNotLines(false);
    if (reset) ruler->resetIndex();
  }
  m_defaults->setValue("countParasNotLines", false);
  if (platform::ScrollView* scroll = enclosingScrollView()) scroll->setRulersVisible(show);
  invalidateTextContainerOrigin();
  m_needsResizing = true;
  layoutIfNeeded();
  // Both setters store the ruler's visibility under this key, while countParasNotLines records the
  // kind of number; addRulerViewToEnclosingScrollView() reads the pair.
  m_defaults->setValue("showLineNumbers", show);
}

// The mirror image of setShowLineNumbers(): a change to the steps or their order in one belongs in
// the other.
void JNWCustomTextView::setShowParagraphNumbers(bool show) {
  if (auto* ruler = lineNumbersRuler()) {
    const bool reset = show && !ruler->countParasNotLines();
    ruler->setCountParasNotLines(true);
    if (reset) ruler->resetIndex();
  }
  m_defaults->setValue("countParasNotLines", true);
  if (platform::ScrollView* scroll = enclosingScrollView()) scroll->setRulersVisible(show);
  invalidateTextContainerOrigin();
  m_needsResizing = true;
  layoutIfNeeded();
  m_defaults->setValue("showLineNumbers", show);
}

// While paragraph numbers show, the query answers false, so this switches the ruler to line
// numbers instead of hiding it.
void JNWCustomTextView::toggleShowLineNumbers() { setShowLineNumbers(!rulerShowsLineNumbers()); }

void JNWCustomTextView::toggleShowParagraphNumbers() {
  setShowParagraphNumbers(!rulerShowsParagraphNumbers());
}

void JNWCustomTextView::toggleShowInvisibles() {
  // The layout manager holds this state; the view keeps no copy, and validateToggle() asks the
  // same place.
  const bool show = !layoutManager().showsInvisibleCharacters();
  layoutManager().setShowsInvisibleCharacters(show);
  m_defaults->setValue("showInvisibles", show);
  viewport()->update();
}

void JNWCustomTextView::toggleShowLineBreaks() {
  m_showLineBreaks = !m_showLineBreaks;
  layoutManager().setShowsLineBreakMarks(m_showLineBreaks);
  m_defaults->setValue("showLineBreaks", m_showLineBreaks);
  viewport()->update();
}

void JNWCustomTextView::toggleStreamingPreview() {
  m_streamMarkedPreview = !m_streamMarkedPreview;
  // The outside previewer opens its streaming address when its desktop-file
  // id names an installed program; streaming keeps its switch either way.
  if (m_streamMarkedPreview) {
    const QString address = m_defaults->stringValue(kStreamingPreviewURLKey);
    const QString program = m_defaults->stringValue(kStreamingPreviewerKey);
    if (!address.isEmpty() && !program.isEmpty())
      platform::openUrlWithDesktopEntry(QUrl(address), program);
  }
  // Sends the current text as soon as streaming goes on, without waiting for an edit. When it goes
  // off, this returns early and the last text stays on the pasteboard.
  updateMarkedStream();
}

// Replaces the named pasteboard's contents with the entire text, so a long document is copied
// again at each change while streaming is on.
void JNWCustomTextView::updateMarkedStream() {
  if (!m_streamMarkedPreview) return;
  platform::Pasteboard& board = platform::Pasteboard::named("mkStreamingPreview");
  board.clearContents();
  board.setString(string());
}

void JNWCustomTextView::didChangeText() {
  platform::TextView::didChangeText();
  updateMarkedStream();
}

// --- printing ---------------------------------------------------------------------

QString JNWCustomTextView::stringFromHeaderTemplate(const QString& pattern,
                                                    const platform::PrintPageInfo& page) {
  return preview::stringFromHeaderTemplate(pattern,
                                           preview::defaultPageHeader(page.title, page.date),
                                           preview::defaultPageFooter(page.page, page.pageCount));
}

// Fills the stored template for one page; printText() calls this for each page's header. A
// subclass supplies the metadata by overriding printMetadata().
QString JNWCustomTextView::pageHeader(const platform::PrintPageInfo& page) {
  return preview::fillPageTemplate(m_defaults->stringValue("QV_PRINT_HEADER_TEMPLATE"), page.title,
                                   page.date, page.page, page.pageCount, printMetadata());
}

QString JNWCustomTextView::pageFooter(const platform::PrintPageInfo& page) {
  return preview::fillPageTemplate(m_defaults->stringValue("QV_PRINT_FOOTER_TEMPLATE"), page.title,
                                   page.date, page.page, page.pageCount, printMetadata());
}

bool JNWCustomTextView::printToPdf(const QString& path, const QString& title) {
  return printText(
      title, [&path](platform::PrintOperation& operation) { return operation.runToPdf(path); });
}

bool JNWCustomTextView::printOn(QPagedPaintDevice& device, const QString& title) {
  return printText(
      title, [&device](platform::PrintOperation& operation) { return operation.run(device); });
}

QString JNWCustomTextView::printTitle() const {
  QString title = window() ? window()->windowTitle() : QString();
  // Qt uses "[*]" in window titles as the place for the modified mark; it is a placeholder and
  // does not belong in a job name.
  return title.remove(QStringLiteral("[*]"));
}

bool JNWCustomTextView::print() {
  QPrinter printer(QPrinter::HighResolution);
  const QString title = printTitle();
  printer.setDocName(title);
  // A cancelled panel and a failed job both answer false, but only the failure goes on to show an
  // alert.
  if (!platform::runPrintPanel(printer, window())) return false;
  if (printOn(printer, title)) return true;
  // Told, not passed over: a PDF file that cannot be written, a printer that fails.
  const bool toFile = printer.outputFormat() == QPrinter::PdfFormat;
  platform::Alert alert;
  alert.messageText = QStringLiteral("The document could not be printed.");
  alert.informativeText =
      toFile ? QStringLiteral("The file \"%1\" could not be written.").arg(printer.outputFileName())
             : QStringLiteral("The printer \"%1\" did not take it.").arg(printer.printerName());
  platform::runAlert(alert);
  return false;
}

// Prints from a copy of the attributed text, so the operation does not touch the live storage. The
// copy is declared before the operation that refers to it and so outlives it, and the job has to
// finish inside run(), as both are gone on return.
bool JNWCustomTextView::printText(const QString& title,
                                  const std::function<bool(platform::PrintOperation&)>& run) {
  platform::BasicTextStorage copy;
  copy.setAttributedString(textStorage()->attributedSubstring({0, textStorage()->length()}));
  platform::PrintOperation operation(copy);
  operation.setTitle(title);
  if (m_defaults->boolValue("NSPrintHeaderAndFooter")) {
    operation.setHeader([this](const platform::PrintPageInfo& page) {
      return platform::AttributedString(pageHeader(page));
    });
    operation.setFooter([this](const platform::PrintPageInfo& page) {
      return platform::AttributedString(pageFooter(page));
    });
  }
  return run(operation);
}

bool JNWCustomTextView::validateToggle(const QString& action, platform::ItemState& item) const {
  if (action == "toggleAutoZoom:") {
    item.checked = m_autoZoom;
    // Without a line length there is no column width to fit, so the item is disabled.
    item.enabled = m_defaults->doubleValue("lineLength") != 0;
  } else if (action == "toggleShowInvisibles:") {
    item.checked = const_cast<JNWCustomTextView*>(this)->layoutManager().showsInvisibleCharacters();
  } else if (action == "toggleShowLineBreaks:") {
    item.checked = m_showLineBreaks;
  } else if (action == "toggleShowLineNumbers:") {
    item.checked = rulerShowsLineNumbers();
  } else if (action == "toggleShowParagraphNumbers:") {
    item.checked = rulerShowsParagraphNumbers();
  } else if (action == "toggleTypewriterMode:") {
    item.checked = m_typewriterMode;
  } else if (action == "toggleStreamingPreview:") {
    item.checked = m_streamMarkedPreview;
  } else {
    return false;
  }
  return true;
}

// The base class decides first and can refuse the action. The result of validateToggle() is not
// needed: for actions that are not its own it leaves the item as it is.
bool JNWCustomTextView::validateAction(const QString& action, platform::ItemState& item) const {
  if (!platform::Responder::validateAction(action, item)) return false;
  validateToggle(action, item);
  return true;
}

void JNWCustomTextView::keyDown(const platform::KeyEvent& event) {
  // Keys without characters go straight to the base class, since front() needs a non-empty string.
  if (event.charactersIgnoringModifiers.isEmpty()) {
    platform::TextView::keyDown(event);
    return;
  }
  const char16_t key = event.charactersIgnoringModifiers.front().unicode();
  if (key == platform::keychar::enter || key == platform::keychar::newline ||
      key == platform::keychar::carriageReturn) {
    // Bits outside the mask are dropped, and the rest must equal Command, or Command with Shift,
    // exactly; other combinations fall through to the base class.
    const std::uint64_t flags = event.modifierFlags & 0x9E0000;
    if (flags == platform::modifier::command) {
      // Moving to the paragraph's end first opens a new line below without splitting the current
      // one.
      doCommand(platform::TextAction::moveToEndOfParagraph);
      insertText(QStringLiteral("\n"));
      return;
    }
    if (flags == (platform::modifier::command | platform::modifier::shift)) {
      // The newline goes in front of the paragraph and leaves the caret after it; the step left
      // puts the caret on the new empty line above.
      doCommand(platform::TextAction::moveToBeginningOfParagraph);
      insertText(QStringLiteral("\n"));
      doCommand(platform::TextAction::moveLeft);
      return;
    }
  }
  platform::TextView::keyDown(event);
}

}  // namespace editor
