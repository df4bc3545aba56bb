// line_breaking.cpp: the lines of a paragraph, or of one piece of a huge
// paragraph, on its QTextLayout: where each line ends and where it stands.
#include <QTextBoundaryFinder>
#include <QTextOption>
#include <algorithm>
#include <functional>
#include <optional>

#include "platform/text/layout_manager.h"
#include "platform/text/layout_manager_p.h"

namespace platform {

namespace {

using layoutmanager::kLineSeparator;

// --- justified lines ----------------------------------------------------------

// Justified text is spread at its blanks only. A line with no blank inside
// (one long word, a heading's first word in a narrow view) would have its
// letters spread apart instead, so it is narrowed to its natural width and
// kept at its natural side. Answers how far to move the line.
template <typename SetWidth>
double keepLetterSpacing(const QTextLayout& layout, QTextLine& line, double width,
                         qsizetype contents, const SetWidth& setWidth) {
  if (layout.textOption().alignment() != Qt::AlignJustify) return 0;
  const qsizetype start = line.textStart();
  const qsizetype length = line.textLength();
  if (start + length >= contents) return 0;  // the last line is not spread
  const QString text = layout.text();
  qsizetype end = start + length;
  while (end > start && text.at(end - 1).isSpace()) --end;
  for (qsizetype i = start; i < end; ++i) {
    if (text.at(i).isSpace()) return 0;
  }
  const double natural = line.naturalTextWidth();
  line.setLineWidth(natural);
  if (line.textLength() != length) {  // never break the line elsewhere
    setWidth(line, width);
    return 0;
  }
  return layout.textOption().textDirection() == Qt::RightToLeft ? width - natural : 0;
}

// --- long runs ---------------------------------------------------------------

// Breaking by word, QTextLayout measures a line up to the next place where it
// may break before it falls back to breaking anywhere; inside a run with no
// such place each line costs the rest of the run, and a long run costs the
// square of its length. In a long paragraph, a line that starts far from any
// place to break is laid out breaking anywhere, and kept when no place to break
// came within reach of its end: breaking by word would have given that line too.
constexpr qsizetype kLongParagraph = 4096;  // shorter paragraphs are laid out by word alone
constexpr qsizetype kLongRun = 64;          // a run this long is tried breaking anywhere

class WordBreaks {
 public:
  // Places where a line may end breaking by word: a superset of those
  // QTextLayout uses is safe (it only means more lines are laid out by word).
  // No line breaks between two ASCII letters or digits, so in ASCII text
  // every other place will do; other text asks the line-breaking rules, and
  // adds both sides of every blank.
  explicit WordBreaks(const QString& text) : m_text(text) {
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) return;
    m_at.assign(std::size_t(text.size()) + 1, false);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    for (qsizetype p = finder.toNextBoundary(); p >= 0; p = finder.toNextBoundary())
      m_at[std::size_t(p)] = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
      if (text.at(i).isSpace()) m_at[std::size_t(i)] = m_at[std::size_t(i) + 1] = true;
    }
    m_at.back() = true;
  }
  // The first place after from (the text's end at most); asked with from
  // never decreasing.
  qsizetype nextAfter(qsizetype from) {
    const qsizetype n = m_text.size();
    m_next = std::clamp(from + 1, m_next, n);
    if (m_at.empty()) {
      const char16_t* chars = reinterpret_cast<const char16_t*>(m_text.constData());
      while (m_next < n && isAsciiAlnum(chars[m_next - 1]) && isAsciiAlnum(chars[m_next])) ++m_next;
    } else {
      while (!m_at[std::size_t(m_next)]) ++m_next;
    }
    return m_next;
  }

 private:
  static bool isAsciiAlnum(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
  }

  QString m_text;
  std::vector<bool> m_at;  // empty for ASCII text
  qsizetype m_next = 0;
};

// Sets a line's width breaking by word, or anywhere where that gives the same
// line for less.
class LineBreaker {
 public:
  LineBreaker(QTextLayout& layout, qsizetype contents) : m_layout(layout), m_length(contents) {
    if (contents < kLongParagraph) return;
    m_byWord = layout.textOption();
    m_anywhere = m_byWord;
    m_anywhere.setWrapMode(QTextOption::WrapAnywhere);
    m_breaks.emplace(layout.text());
  }
  ~LineBreaker() { use(false); }
  LineBreaker(const LineBreaker&) = delete;
  LineBreaker& operator=(const LineBreaker&) = delete;

  void setWidth(QTextLine& line, double width) {
    if (!m_breaks) {
      line.setLineWidth(width);
      return;
    }
    const qsizetype start = line.textStart();
    const qsizetype next = m_breaks->nextAfter(start);
    if (next - start > kLongRun) {
      use(true);
      line.setLineWidth(width);
      const qsizetype end = start + line.textLength();
      if (end >= m_length || next > end + 1) return;
    }
    use(false);
    line.setLineWidth(width);
  }

 private:
  void use(bool anywhere) {
    if (!m_breaks || anywhere == m_usingAnywhere) return;
    m_layout.setTextOption(anywhere ? m_anywhere : m_byWord);
    m_usingAnywhere = anywhere;
  }

  QTextLayout& m_layout;
  qsizetype m_length;
  QTextOption m_byWord;
  QTextOption m_anywhere;
  std::optional<WordBreaks> m_breaks;
  bool m_usingAnywhere = false;
};

// --- breaks the hook refuses --------------------------------------------------

// Keeps a line from ending by word where the layout manager refuses the
// break (before a link's characters): the line ends at the last place on it
// where a break is allowed, else it is broken anywhere (a link wider than a
// line). Only a refused line looks for its places to break, so text where
// every break is allowed costs one question a line.
class RefusedBreaks {
 public:
  RefusedBreaks(QTextLayout& layout, qsizetype contents,
                const std::function<bool(qsizetype)>& allowed)
      : m_layout(layout), m_length(contents), m_allowed(allowed) {}

  // Called once the line is laid out at width.
  void mend(QTextLine& line, double width) {
    const qsizetype start = line.textStart();
    const qsizetype end = start + line.textLength();
    if (end <= start || end >= m_length) return;
    if (m_text.isNull()) m_text = m_layout.text();
    if (m_text.at(end - 1) == QChar(kLineSeparator) || m_allowed(end)) return;
    // The places QTextLayout may break by word on the line, the text after it
    // read as context.
    const qsizetype to = std::min(m_text.size(), end + kContext);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, m_text.constData() + start, to - start);
    finder.setPosition(end - start);
    if (!finder.isAtBoundary()) return;  // broken anywhere: no place to break fits
    while (finder.toPreviousBoundary() > 0) {
      const qsizetype p = start + finder.position();
      if (m_allowed(p) && endAt(line, width, p)) return;
    }
    const QTextOption option = m_layout.textOption();
    QTextOption anywhere = option;
    anywhere.setWrapMode(QTextOption::WrapAnywhere);
    m_layout.setTextOption(anywhere);
    line.setLineWidth(width);
    m_layout.setTextOption(option);
  }

 private:
  static constexpr qsizetype kContext = 32;

  // Lays the line out to end at p, a place to break that fits: the column
  // count is one of glyphs, so it is corrected where glyphs and characters
  // differ (ligatures, split vowels).
  static bool endAt(QTextLine& line, double width, qsizetype p) {
    const qsizetype wanted = p - line.textStart();
    qsizetype columns = wanted;
    for (int tries = 0; tries < 4 && columns > 0; ++tries) {
      line.setNumColumns(int(columns), width);
      const qsizetype got = line.textLength();
      if (got == wanted) return true;
      columns += wanted - got;
    }
    return false;
  }

  QTextLayout& m_layout;
  qsizetype m_length;
  const std::function<bool(qsizetype)>& m_allowed;
  QString m_text;
};

}  // namespace

// --- the layout loop ---------------------------------------------------------
//
// Each line is made at the width its indents leave, in steps: (1) broken by
// word, or in a long run of a long paragraph anywhere where that gives the
// same line for less (LineBreaker); (2) a line that would end by word where
// the break hook refuses (before a link's characters) ends at the last place
// on it the hook allows, else anywhere (RefusedBreaks); (3) a justified line
// with no blank inside is narrowed to its natural width (keepLetterSpacing),
// or set again at the full width through steps 1 and 2 when narrowing moves
// its end; (4) the line becomes a fragment the delegate may adjust, placed
// below the one before. The hook's answers are kept with the piece: the same
// answers give the same lines.

void LayoutManager::layOutLines(qsizetype paragraph, const ParagraphSpan& span,
                                const ParagraphLayout& pl, std::size_t piece, PieceLayout& result) {
  // x is measured from the padding edge inside the layout, so that tab stops
  // and indents share one origin; rectangles are in container terms.
  QTextLayout& layout = *result.layout;
  const ParagraphStyle& style = pl.style;
  const bool first = piece == 0;
  const bool last = piece + 1 == pl.pieces.size();
  const TextRange para = span.range;
  const double padding = m_container != nullptr ? m_container->lineFragmentPadding() : 0;
  const double width = m_container != nullptr ? m_container->size().width() : 0;
  const double textWidth = std::max(1.0, width - 2 * padding);
  double y = first && paragraph > 0 ? style.paragraphSpacingBefore : 0;
  layout.beginLayout();
  LineBreaker breaker(layout, span.contents);
  const std::function<bool(qsizetype)> allowed = [this, &para, &result](qsizetype i) {
    const bool answer = shouldBreakLineByWordBeforeCharacter(para.location + i);
    result.breakAnswers.emplace_back(i, answer);
    return answer;
  };
  RefusedBreaks refused(layout, span.contents, allowed);
  const auto setWidth = [&](QTextLine& line, double lineWidth) {
    breaker.setWidth(line, lineWidth);
    refused.mend(line, lineWidth);
  };
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    const qsizetype i = qsizetype(result.lines.size());
    const double left = i == 0 && first ? style.firstLineHeadIndent : style.headIndent;
    const double right = style.tailIndent <= 0 ? textWidth + style.tailIndent : style.tailIndent;
    const double lineWidth = std::max(1.0, right - left);
    setWidth(line, lineWidth);
    const double shift = keepLetterSpacing(layout, line, lineWidth, span.contents, setWidth);
    const double natural = line.height();
    const double height =
        style.lineHeightMultiple > 0 ? natural * style.lineHeightMultiple : natural;
    LineFragment fragment;
    fragment.rect = QRectF(0, y, width, height);
    fragment.usedRect = QRectF(padding + left + shift + (line.naturalTextRect().left() - line.x()),
                               y, line.naturalTextWidth(), height);
    fragment.baselineOffset = line.ascent() + (height - natural);
    const qsizetype start = line.textStart();
    const qsizetype length = line.textLength();
    const bool lastOfParagraph = start + length >= span.contents;
    fragment.characterRange = {para.location + start,
                               lastOfParagraph ? para.end() - para.location - start : length};
    adjustLineFragment(fragment);
    QRectF rect = fragment.rect;
    QRectF used = fragment.usedRect;
    rect.setHeight(std::max(used.height(), 0.0));
    if (span.isExtra) adjustExtraLineFragment(rect, used);
    line.setPosition(QPointF(left + shift, y + fragment.baselineOffset - line.ascent()));
    result.lines.push_back({rect, used, fragment.baselineOffset, start, length, i});
    y += rect.height();
  }
  result.height = y + (last ? style.paragraphSpacing : 0);
  layout.endLayout();
}

}  // namespace platform
