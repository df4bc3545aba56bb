// line_numbers_ruler_view.h: the editor's vertical ruler: numbers every line
// of the client's text, or its paragraphs (blocks that follow a blank line),
// right-aligned beside the first line fragment of each, and sizes itself to
// the widest number. Line starts follow each edit of the storage; paragraph
// starts are rebuilt before the next drawing. Main thread only.
#ifndef EDITOR_LAYOUT_LINE_NUMBERS_RULER_VIEW_H_
#define EDITOR_LAYOUT_LINE_NUMBERS_RULER_VIEW_H_

#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <memory>
#include <vector>

#include "platform/text/paragraph_index.h"
#include "platform/text/ruler_view.h"
#include "platform/text/text_values.h"

namespace editor {

class LineNumbersRulerView : public platform::RulerView {
  Q_OBJECT

 public:
  explicit LineNumbersRulerView(QWidget* parent = nullptr);
  ~LineNumbersRulerView() override;

  void setClientView(platform::TextView* client) override;
  bool countParasNotLines() const { return m_countParas; }
  void setCountParasNotLines(bool paras) { m_countParas = paras; }
  QColor textColor() const { return m_textColor; }
  void setTextColor(const QColor& color) { m_textColor = color; }
  QColor backgroundColor() const { return m_backgroundColor; }
  void setBackgroundColor(const QColor& color) { m_backgroundColor = color; }
  QColor alternateTextColor() const { return m_alternateTextColor; }
  void setAlternateTextColor(const QColor& color) { m_alternateTextColor = color; }
  platform::Font font() const { return m_font; }
  void setFont(const platform::Font& font) { m_font = font; }
  double zoomFactor() const { return m_zoomFactor; }

  // Drops the table of starts and redraws.
  void resetIndex();
  bool isLineInformationValid() const { return m_valid; }
  // Rebuilds the table and the thickness when they no longer match the text.
  void updateLineInformation();
  // Starts of the numbered lines (entry k starts line k + 1).
  std::vector<qsizetype> lineStarts();
  // The 0-based numbered line holding index; kNotFound without a table.
  qsizetype lineIndexForCharacterIndex(qsizetype index);
  // The thickness the widest number needs.
  double requiredThickness();
  void scaleUnitSquare(double factor) override;

 protected:
  void drawHashMarksAndLabels(QPainter& painter, const QRectF& rect) override;
  // Edits are followed through the client's layout manager when it tells them.
  void clientTextChanged() override {
    if (!m_editListener) update();
  }

 private:
  // A drawn number: its glyphs, shaped once, and its width.
  struct Label {
    QList<QGlyphRun> glyphs;
    double ascent = 0;
    double width = 0;
  };
  void followEdit(unsigned mask, platform::TextRange range, qsizetype delta);
  // Repaints the numbers of the paragraphs an edit relaid, and all below them
  // when lines came or went or those paragraphs changed height.
  void updateEditedBand(bool below);
  void rebuild();
  const Label& label(qsizetype number, const QFont& font);

  bool m_countParas = false;
  bool m_valid = false;
  platform::PositionList m_starts;
  QFont m_labelFont;
  QHash<qsizetype, Label> m_labels;  // for m_labelFont
  QColor m_textColor = QColor(128, 128, 128);
  QColor m_alternateTextColor = Qt::white;
  QColor m_backgroundColor = QColor(240, 240, 240);
  platform::Font m_font = platform::Font::fixedPitchFont(10);
  double m_zoomFactor = 1;
  std::shared_ptr<void> m_editListener;
};

}  // namespace editor

#endif  // EDITOR_LAYOUT_LINE_NUMBERS_RULER_VIEW_H_
