/*
 * Turns a line-height multiple into line geometry and passes storage edits on to listeners. The
 * unscaled height of a line's first font comes from defaultLineHeightAt() and is scaled in
 * adjustLineFragment(). The empty last line and the tab arrows apply the same floor in single
 * precision, so all three agree on where a line ends. The multiple is read both at layout and at
 * drawing, so after a change the text needs a new layout before arrows and lines match again.
 */
#include "editor/layout/jnw_layout_manager.h"

#include <QFontMetricsF>
#include <cmath>

#include "platform/text/text_storage.h"

namespace editor {

std::shared_ptr<void> JNWLayoutManager::addEditListener(EditListener listener) {
  auto handle = std::make_shared<EditListener>(std::move(listener));
  // The list holds a weak link, so the returned handle is the sole owner: a caller that discards
  // it loses the listener at once.
  m_listeners.push_back(handle);
  return handle;
}

void JNWLayoutManager::processEditingForTextStorage(platform::TextStorage& storage, unsigned mask,
                                                    platform::TextRange range,
                                                    qsizetype changeInLength,
                                                    platform::TextRange invalidatedRange) {
  // The platform's pass runs before the listeners because the line-number ruler reads
  // lastInvalidation() from this object during its notice.
  platform::LayoutManager::processEditingForTextStorage(storage, mask, range, changeInLength,
                                                        invalidatedRange);
  std::erase_if(m_listeners, [](const auto& weak) { return weak.expired(); });
  // The loop runs over a copy, since a listener may add another one and so reallocate m_listeners.
  // The lock keeps each listener alive while it runs, even if its handle is dropped meanwhile.
  const auto listeners = m_listeners;
  for (const auto& weak : listeners)
    if (auto listener = weak.lock()) (*listener)(mask, range, changeInLength);
}

bool JNWLayoutManager::shouldBreakLineByWordBeforeCharacter(qsizetype index) {
  // No line starts by word at a link: its text stays on one line with the
  // word before it where it can (a link wider than a line is still broken
  // anywhere).
  if (platform::TextStorage* storage = textStorage()) {
    if (index >= 0 && index < storage->length() &&
        storage->attribute(platform::attr::link, index).isValid())
      return false;
  }
  return platform::LayoutManager::shouldBreakLineByWordBeforeCharacter(index);
}

double JNWLayoutManager::fixedLineHeightForFont(const QFont& font) const {
  // With a multiple of 1.5 and a default height of 15 the product 22.5 becomes 22.
  return std::floor(float(m_lineHeight * defaultLineHeightForFont(font)));
}

double JNWLayoutManager::defaultLineHeightAt(qsizetype index) {
  // The empty last line has no character: the view's font serves, as for
  // its height; a character without a font has the layout's default font.
  platform::TextStorage* storage = textStorage();
  if (storage == nullptr || index >= storage->length())
    return defaultLineHeightForFont(extraLineFont());
  const std::optional<platform::Font> font =
      platform::fontAttribute(storage->attributesAt(index, nullptr));
  if (!font) return defaultLineHeightForFont(defaultFont());
  // One entry is enough for runs of lines in one font. The paint device is part of the key because
  // metrics depend on it; the multiple is not, as the cached height is unscaled.
  if (m_lastFont != font || m_lastFontDevice != paintDevice()) {
    m_lastFont = font;
    m_lastFontDevice = paintDevice();
    m_lastFontLineHeight = defaultLineHeightForFont(*font);
  }
  return m_lastFontLineHeight;
}

void JNWLayoutManager::adjustLineFragment(platform::LineFragment& line) {
  const double d = defaultLineHeightAt(line.characterRange.location);
  const double f = std::floor(float(m_lineHeight * d));
  // A line that is already taller, say through a larger font further along, keeps its height.
  line.usedRect.setHeight(std::max(line.usedRect.height(), f));
  // For d = 16 and a multiple of 1.5, f is 24 and the baseline rises by floor(4.8) = 4.
  line.baselineOffset -= std::floor(float((f - d) * 0.6));
  platform::LayoutManager::adjustLineFragment(line);
}

QFont JNWLayoutManager::extraLineFont() const {
  return m_textView != nullptr ? m_textView->font().toQFont() : defaultFont();
}

void JNWLayoutManager::adjustExtraLineFragment(QRectF& rect, QRectF& usedRect) {
  const double height = fixedLineHeightForFont(extraLineFont());
  rect.setHeight(height);
  usedRect.setHeight(height);
}

void JNWLayoutManager::drawBackgroundForCharacterRange(QPainter& painter, platform::TextRange range,
                                                       QPointF origin) {
  platform::LayoutManager::drawBackgroundForCharacterRange(painter, range, origin);
  if (showsInvisibleCharacters()) drawTabArrows(painter, range, origin);
}

// Each arrow sits at the bottom of its line box, raised by 60% of the spacing
// the line-height multiple adds.
void JNWLayoutManager::drawTabArrows(QPainter& painter, platform::TextRange range, QPointF origin) {
  platform::TextStorage* storage = textStorage();
  if (storage == nullptr) return;
  const QString& text = storage->string();
  const qsizetype end = std::min(range.end(), text.size());
  static const QString arrow = QStringLiteral("\u21E5");
  for (qsizetype i = std::max<qsizetype>(range.location, 0); i < end; ++i) {
    if (text[i] != u'\t') continue;
    // A tab for which layout gives no rectangle gets no arrow.
    const std::vector<QRectF> boxes = selectionRectsForCharacterRange({i, 1});
    if (boxes.empty()) continue;
    const QRectF box = boxes.front();
    const platform::Attributes attributes = storage->attributesAt(i, nullptr);
    const std::optional<platform::Font> own = platform::fontAttribute(attributes);
    const QFont font = own ? own->toQFont() : defaultFont();
    const QColor color = platform::colorAttribute(attributes, platform::attr::foregroundColor)
                             .value_or(platform::Color::black())
                             .toQColor();
    const double hh = defaultLineHeightForFont(font);
    const double m = std::floor(float(m_lineHeight * hh));
    const double a = QFontMetricsF(font).height();
    // This places the arrow's top. With hh = 16, m = 24 and a = 16 it is 4 below the box's top, so
    // the arrow ends at 20 of 24, the same raise of 4 that the text gets.
    const double dy = ((origin.y() - a) + m) - std::floor(float((m - hh) * 0.6));
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(box.translated(origin.x(), dy),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, arrow);
    painter.restore();
  }
}

}  // namespace editor
