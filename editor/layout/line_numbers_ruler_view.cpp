/*
 * Keeps a sorted table of the character positions where numbered lines start, and paints a number
 * beside each visible one. The table is either patched in place by followEdit() or marked stale
 * through m_valid, and updateLineInformation() rebuilds a stale one on the next query or drawing.
 * The ruler's thickness follows from the number of entries, so it is set again after a rebuild or
 * a change of count. Drawing takes its positions from the client's layout manager and its shaped
 * digits from a cache that belongs to one font.
 */
#include "editor/layout/line_numbers_ruler_view.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "editor/layout/jnw_layout_manager.h"
#include "platform/text/text_view.h"

namespace editor {

LineNumbersRulerView::LineNumbersRulerView(QWidget* parent) : platform::RulerView(parent) {}

LineNumbersRulerView::~LineNumbersRulerView() = default;

void LineNumbersRulerView::setClientView(platform::TextView* client) {
  platform::RulerView::setClientView(client);
  // Dropping the handle ends the notices from the former client. It must also go when the new
  // client has no JNWLayoutManager, because clientTextChanged() repaints by itself only while no
  // handle is held.
  m_editListener.reset();
  m_valid = false;
  if (!client) return;
  if (auto* layout = dynamic_cast<JNWLayoutManager*>(&client->layoutManager())) {
    // The listener goes with the ruler; the layout manager keeps only a weak link.
    m_editListener =
        layout->addEditListener([this](unsigned mask, platform::TextRange range, qsizetype delta) {
          followEdit(mask, range, delta);
        });
  }
}

void LineNumbersRulerView::resetIndex() {
  m_valid = false;
  update();
}

void LineNumbersRulerView::followEdit(unsigned mask, platform::TextRange range, qsizetype delta) {
  if (!clientView()) return;
  // A change of attributes moves no line start but can move baselines, so a repaint is enough.
  if (!(mask & platform::editmask::characters)) {
    updateEditedBand(false);
    return;
  }
  // A stale table cannot be patched, and a paragraph start depends on the line before it, which
  // may lie outside the edit.
  if (!m_valid || m_countParas) {
    m_valid = false;
    update();
    return;
  }
  // Starts inside the old edited characters go; later ones shift; the new
  // characters' line feeds add theirs.
  const qsizetype oldEnd = range.end() - delta;
  const platform::TextView& text = *clientView();
  // A start at s stems from the line feed at s - 1, so those above range.location and up to oldEnd
  // go. In "ab\ncd\nef" the starts are 0, 3 and 6; replacing the four characters from 2 by "X"
  // gives range {2, 1}, delta -3 and oldEnd 6, which drops 3 and 6. The entry 0 is never above a
  // location, so it stays.
  const qsizetype firstGone = m_starts.upperBound(range.location);
  const qsizetype firstKept = std::max(firstGone, m_starts.upperBound(oldEnd));
  std::vector<qsizetype> added;
  for (qsizetype i = range.location; i < range.end() && i < text.textLength(); ++i)
    if (text.characterAt(i) == u'\n') added.push_back(i + 1);
  const qsizetype count = m_starts.size();
  m_starts.replace(firstGone, firstKept, added, delta);
  if (m_starts.size() != count) {
    const double thickness = requiredThickness();
    if (thickness != ruleThickness()) setRuleThickness(thickness);
  }
  // The count alone would not do here: replacing one line feed by another leaves it equal although
  // an entry went and one came.
  updateEditedBand(firstGone != firstKept || !added.empty());
}

void LineNumbersRulerView::updateEditedBand(bool below) {
  platform::TextView* client = clientView();
  const platform::LayoutInvalidation& inv = client->layoutManager().lastInvalidation();
  // The edit relaid no paragraph, so there is no band to derive; a change in the numbering still
  // needs the full repaint.
  if (inv.firstParagraph < 0) {
    if (below) update();
    return;
  }
  const double originY = client->textContainerOrigin().y();
  const double top = std::floor(convertFromClient({0, inv.top + originY}).y()) - 2;
  // Everything under the edit is renumbered or shifted, so the repaint reaches from the band's top
  // to the ruler's bottom.
  if (below || inv.heightChanged) {
    update(QRect(0, int(top), width(), std::max(0, height() - int(top))));
    return;
  }
  const double bottom = std::ceil(convertFromClient({0, inv.bottom + originY}).y()) + 2;
  update(QRect(0, int(top), width(), int(bottom - top)));
}

void LineNumbersRulerView::rebuild() {
  std::vector<qsizetype> starts;
  platform::TextView* client = clientView();
  if (!client) {
    m_starts = platform::PositionList();
    return;
  }
  const QString& text = client->string();
  // Position 0 is a start even in an empty text, which therefore shows the number 1. A line feed
  // at the very end adds a start equal to the text's length, for the empty last line.
  starts.push_back(0);
  if (!m_countParas) {
    for (qsizetype i = text.indexOf(u'\n'); i >= 0; i = text.indexOf(u'\n', i + 1))
      starts.push_back(i + 1);
    m_starts = platform::PositionList(std::move(starts));
    return;
  }
  // A paragraph starts at the first non-blank line after a blank line.
  bool afterBlank = false;
  qsizetype lineStart = 0;
  // The loop runs one step past the last character so that a last line without a line feed is
  // examined too. For "a\n\nb\nc" the result is 0 and 3.
  for (qsizetype i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != u'\n') continue;
    // Blank means empty: a line holding a space or a tab does not separate paragraphs.
    const bool blank = i == lineStart;
    if (!blank && afterBlank && lineStart > 0) starts.push_back(lineStart);
    afterBlank = blank;
    lineStart = i + 1;
  }
  m_starts = platform::PositionList(std::move(starts));
}

void LineNumbersRulerView::updateLineInformation() {
  if (m_valid) return;
  rebuild();
  // The flag is set before the thickness, so a call that comes back here from the resize returns
  // at once.
  m_valid = true;
  setRuleThickness(requiredThickness());
}

std::vector<qsizetype> LineNumbersRulerView::lineStarts() {
  updateLineInformation();
  return m_starts.toVector();
}

qsizetype LineNumbersRulerView::lineIndexForCharacterIndex(qsizetype index) {
  updateLineInformation();
  if (m_starts.empty()) return platform::kNotFound;
  // The last start not above index owns it: with starts 0, 3 and 6, index 3 has two entries at or
  // below it and yields 1.
  return m_starts.upperBound(index) - 1;
}

double LineNumbersRulerView::requiredThickness() {
  const qsizetype n = m_starts.size();
  // Adding 1 before the logarithm makes the step fall in the right place: 99 entries give 2 digits
  // and 100 give 3.
  const double digits = n > 0 ? std::ceil(std::log10(double(n) + 1)) : 1;
  const double w = QFontMetricsF(m_font.toQFont()).horizontalAdvance(QLatin1Char('0'));
  // With a digit width of 7, 100 entries need 3 x 7 + 8 = 29, and 44 at a zoom of 1.5. Font and
  // margin are measured unzoomed and scaled together here.
  return std::ceil(float(std::max(std::ceil(w + 8), std::ceil(digits * w + 8)) * m_zoomFactor));
}

void LineNumbersRulerView::scaleUnitSquare(double factor) {
  platform::RulerView::scaleUnitSquare(factor);
  // Factors accumulate, so zooming by 2 and then by 0.5 returns to 1. The table is marked stale
  // only to have the thickness computed again.
  m_zoomFactor *= factor;
  m_valid = false;
  m_labels.clear();
  update();
}

void LineNumbersRulerView::drawHashMarksAndLabels(QPainter& painter, const QRectF& rect) {
  painter.fillRect(rect, m_backgroundColor);
  painter.fillRect(QRectF(width() - 1, 0, 1, height()), QColor(200, 200, 200));
  platform::TextView* client = clientView();
  if (!client) return;
  updateLineInformation();
  if (m_starts.empty()) return;
  const QRectF visible = client->visibleRect().translated(-client->textContainerOrigin());
  const platform::TextRange chars = client->layoutManager().characterRangeForRect(visible);
  QFont font = m_font.toQFont();
  font.setPointSizeF(m_font.pointSize * m_zoomFactor);
  painter.setFont(font);
  painter.setPen(m_textColor);
  const QFontMetricsF metrics(font);
  // Drawing begins with the line that holds the first visible character; its start may lie above
  // the view when the line is wrapped.
  qsizetype k = lineIndexForCharacterIndex(chars.location);
  double last = -1;
  // The bound includes chars.end() so that an empty last line, which starts at the text's length,
  // gets its number.
  for (; k >= 0 && k < m_starts.size() && m_starts[k] <= chars.end(); ++k) {
    const qsizetype start = m_starts[k];
    const platform::LineFragment fragment = client->layoutManager().lineFragmentForCharacter(start);
    // The number shares the baseline of its line's text, wherever the line
    // spacing puts that in the fragment.
    const QPointF base =
        convertFromClient(fragment.rect.topLeft() + QPointF(0, fragment.baselineOffset) +
                          client->textContainerOrigin());
    const double y = std::round(base.y());
    // The reference holds only until the next call of label(), which may clear or rehash the
    // cache.
    const Label& shown = label(k + 1, font);
    const double x = width() - shown.width - 5;
    // Of several starts whose baselines round to the same y, the first alone can be drawn.
    if (y != last &&
        rect.adjusted(-4, -4, 4, 4)
            .intersects(QRectF(x, y - metrics.ascent(), shown.width, metrics.height()))) {
      // The glyphs lie on a baseline at their layout's ascent.
      const QPointF at(x, y - shown.ascent);
      for (const QGlyphRun& run : shown.glyphs) painter.drawGlyphRun(at, run);
    }
    last = y;
  }
}

// Numbers are shaped once for the font they are drawn in; a screenful is
// redrawn at every keystroke.
const LineNumbersRulerView::Label& LineNumbersRulerView::label(qsizetype number,
                                                               const QFont& font) {
  if (font != m_labelFont) {
    m_labels.clear();
    m_labelFont = font;
  }
  // The cache is emptied rather than trimmed, which bounds it while one screen's numbers are
  // quickly shaped again.
  if (m_labels.size() > 4096) m_labels.clear();
  auto it = m_labels.find(number);
  if (it != m_labels.end()) return *it;
  Label made;
  const QString text = QString::number(number);
  made.width = QFontMetricsF(font).horizontalAdvance(text);
  QTextLayout layout(text, font);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  if (line.isValid()) {
    made.ascent = line.ascent();
    made.glyphs = layout.glyphRuns();
  }
  return *m_labels.insert(number, std::move(made));
}

}  // namespace editor
