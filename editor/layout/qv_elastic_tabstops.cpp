/*
 * Lines up tab-separated columns by giving neighbouring lines common tab stops. The text is split
 * into lines with their tab positions, and runs of lines that share a column become blocks. Each
 * block gets one stop per column, as wide as its widest cell, and deeper columns are then treated
 * within the block. The new paragraph styles are built in memory and written to the storage at the
 * end. alignTabStops() first widens an edited range to the tabbed blocks around it, while
 * alignAllTabStops() takes the whole text; both wrap the writes in one editing group.
 */
#include "editor/layout/qv_elastic_tabstops.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>
#include <algorithm>
#include <vector>

#include "editor/storage/qv_text_storage.h"

namespace editor::elastic {
namespace {

using platform::TextRange;

// A line of the range being aligned: its characters, its line feed (when it
// has one inside the range) and its tabs.
struct Line {
  qsizetype start = 0;
  qsizetype contentEnd = 0;  // before the line feed
  qsizetype end = 0;         // after the line feed
  // Positions count from the start of the storage, in ascending order; the tab at index c - 1 ends
  // column c.
  std::vector<qsizetype> tabs;
};

// A line feed at the end of the range does not add an empty line after it, and an empty range
// gives no lines.
std::vector<Line> scanLines(const QString& text, TextRange range) {
  std::vector<Line> lines;
  const qsizetype stop = std::min(range.end(), text.size());
  qsizetype i = range.location;
  while (i < stop) {
    Line line;
    line.start = i;
    while (i < stop && text[i] != u'\n') {
      if (text[i] == u'\t') line.tabs.push_back(i);
      ++i;
    }
    line.contentEnd = i;
    if (i < stop) ++i;  // the line feed
    line.end = i;
    lines.push_back(std::move(line));
  }
  return lines;
}

// Maximal runs [first, last] of lines with at least depth tabs.
std::vector<std::pair<size_t, size_t>> blocks(const std::vector<Line>& lines, size_t first,
                                              size_t last, int depth) {
  // Both bounds are inclusive. Tab counts of 1, 2, 2, 0, 1 give [0, 2] and [4, 4] at depth 1, and
  // [1, 2] at depth 2.
  std::vector<std::pair<size_t, size_t>> found;
  size_t i = first;
  while (i <= last && i < lines.size()) {
    if (lines[i].tabs.size() < size_t(depth)) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j + 1 <= last && j + 1 < lines.size() && lines[j + 1].tabs.size() >= size_t(depth)) ++j;
    found.emplace_back(i, j);
    i = j + 1;
  }
  return found;
}

TextRange lineRange(const QString& text, TextRange range) {
  // Position 0 is handled apart because lastIndexOf() takes -1 as the last character and would
  // search the whole text.
  qsizetype start = range.location > 0 ? text.lastIndexOf(u'\n', range.location - 1) + 1 : 0;
  // The last character inside the range decides, so a range that ends just after a line feed does
  // not pull in the next line. In "ab\ncd\nef" both {3, 3} and the empty range {4, 0} give {3, 3}.
  qsizetype last = range.length > 0 ? range.end() - 1 : range.location;
  qsizetype end = last < text.size() ? text.indexOf(u'\n', last) : -1;
  end = end < 0 ? text.size() : end + 1;
  return {start, std::max(start, end) - start};
}

double cellWidth(const QVTextStorage& storage, const Line& line, int column) {
  // Columns count from 1, and the line must have at least that many tabs. Column 1 runs from the
  // line's start, column 2 from just after the first tab.
  const qsizetype from = column == 1 ? line.start : line.tabs[size_t(column - 2)] + 1;
  const qsizetype to = line.tabs[size_t(column - 1)];
  double w = typesetWidth(storage, {from, to - from});
  // A first cell that opens with '>' also counts the head indent of its paragraph style, so its
  // column grows by that much.
  if (column == 1 && to > from && storage.characterAt(from) == u'>') {
    if (auto style = platform::paragraphStyleAttribute(storage.attributesAt(from, nullptr)))
      w += style->headIndent;
  }
  return w;
}

double widthOverLines(const QVTextStorage& storage, const std::vector<Line>& lines, size_t first,
                      size_t last, int column, double minCellWidth) {
  if (column <= 0) return 0;
  double widest = 0;
  for (size_t i = first; i <= last; ++i) {
    if (lines[i].tabs.size() >= size_t(column))
      widest = std::max(widest, cellWidth(storage, lines[i], column));
  }
  // The minimum scales with the zoom, so empty or narrow cells still give a column of that width.
  const double least = storage.zoomFactor() * minCellWidth;
  return widest > least ? widest : least;
}

// The paragraph style of a piece of one line: a run of one style, without
// the line feed, which keeps the style it had.
struct Piece {
  platform::ParagraphStyle style;
  TextRange range;
  // Set by addStop(); a piece that no block reached is not written back.
  bool touched = false;
};

std::vector<std::vector<Piece>> pieces(const QVTextStorage& storage,
                                       const std::vector<Line>& lines) {
  std::vector<std::vector<Piece>> all(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    // The entry stays empty but keeps its place, as the result is indexed like lines. A line
    // without tabs joins no block from depth 1 on.
    if (line.tabs.empty()) continue;
    storage.enumerateAttribute(platform::attr::paragraphStyle,
                               {line.start, line.contentEnd - line.start},
                               [&](const QVariant& value, TextRange r, bool&) {
                                 platform::ParagraphStyle style = storage.defaultParaStyle();
                                 if (value.canConvert<platform::ParagraphStyle>())
                                   style = value.value<platform::ParagraphStyle>();
                                 all[i].push_back({std::move(style), r});
                               });
  }
  return all;
}

void addStop(Piece& piece, int depth, double width, double zoom, std::uint64_t writingDirection,
             double minCellWidth) {
  platform::ParagraphStyle& style = piece.style;
  piece.touched = true;
  // The first column discards the old stops, so aligning again does not pile new ones on top.
  // Deeper columns build on the stop just added, hence the columns must come in ascending order.
  if (depth == 1) style.tabStops.clear();
  const double first = style.firstLineHeadIndent;
  double base = style.tabStops.empty() ? 0 : style.tabStops.back().location;
  // The first column is measured from the first-line indent, later ones from the stop before them.
  if (base == 0) base += first;
  // With zoom 1, a minimum of 20 and no indent, a first column 50 wide ends at 70, and a second
  // one 30 wide at 20 + 30 + 70 = 120. The minimum thus serves as the gap after each cell too.
  const double x = ((zoom * minCellWidth) + width) + base;
  style.tabStops.push_back({x, writingDirection == 2 ? platform::TextTab::Alignment::right
                                                     : platform::TextTab::Alignment::left});
  // At zoom 1, k is where the stop lands if the earlier columns all have the minimum width. With a
  // minimum of 20, widths 20 and 30 give x = 90 and k = 90, so wrapped text hangs at 90; widths 50
  // and 30 give 120 against 90, and it falls back to the first-line indent. Each deeper column
  // sets the indent anew, so the last one decides.
  const double k = ((double(2 * depth - 2) * minCellWidth + minCellWidth) + width) * zoom + first;
  style.headIndent = (x < 216 && x == k) ? x : first;
}

void configureLines(QVTextStorage& storage, const std::vector<Line>& lines, int depth,
                    std::uint64_t writingDirection, double minCellWidth) {
  // An empty list must leave here, as lines.size() - 1 below would wrap around.
  if (lines.empty()) return;
  const double zoom = storage.zoomFactor();
  std::vector<std::vector<Piece>> styles = pieces(storage, lines);
  // Work items: a depth and the lines it applies to. A block's deeper columns
  // are handled after the block itself, without recursion; the styles are
  // built in memory and written once.
  struct Item {
    int depth;
    size_t first, last;
  };
  std::vector<Item> work{{depth, 0, lines.size() - 1}};
  // For tab counts 1, 2, 2 the first item finds [0, 2] and sets stop 1 on the three lines. The
  // next finds [1, 2] at depth 2 and sets stop 2 there, and depth 3 finds nothing. The loop ends
  // because an item adds work only for blocks it found, and no line has endless tabs.
  while (!work.empty()) {
    const Item item = work.back();
    work.pop_back();
    auto found = blocks(lines, item.first, item.last, item.depth);
    // Blocks are pushed last to first, so the stack hands them back in text order.
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
      const auto [first, last] = *it;
      const double width = widthOverLines(storage, lines, first, last, item.depth, minCellWidth);
      for (size_t i = first; i <= last; ++i)
        for (Piece& piece : styles[i])
          addStop(piece, item.depth, width, zoom, writingDirection, minCellWidth);
      work.push_back({item.depth + 1, first, last});
    }
  }
  for (const auto& line : styles)
    for (const Piece& piece : line)
      if (piece.touched && piece.range.length > 0)
        storage.addAttribute(platform::attr::paragraphStyle, QVariant::fromValue(piece.style),
                             piece.range);
}

void alignAligner(QVTextStorage& storage, TextRange range, std::uint64_t writingDirection,
                  double minCellWidth) {
  alignTabStops(storage, range, writingDirection, minCellWidth);
}

// Widths of runs of text by font. Typing in one cell of a table measures
// every cell of its block again; all but the edited one are found here.
class RunWidths {
 public:
  double width(const platform::Font& font, const QString& text) {
    const double dpi = QGuiApplication::primaryScreen() != nullptr
                           ? QGuiApplication::primaryScreen()->logicalDotsPerInchY()
                           : 0;
    // Font metrics depend on the screen's resolution, so a change of it empties the cache. Without
    // a screen the value 0 stands in for one.
    if (dpi != m_dpi) {
      m_fonts.clear();
      m_dpi = dpi;
    }
    auto entry = std::find_if(m_fonts.begin(), m_fonts.end(),
                              [&](const Entry& e) { return e.font == font; });
    if (entry == m_fonts.end()) {
      // A full list is emptied before the new font goes in, and the iterator is taken afresh
      // because clearing and appending invalidate it.
      if (m_fonts.size() >= kFonts) m_fonts.clear();
      m_fonts.push_back({font, QFontMetricsF(font.toQFont()), {}});
      entry = m_fonts.end() - 1;
    }
    const auto found = entry->widths.constFind(text);
    if (found != entry->widths.cend()) return *found;
    // Long sessions would otherwise collect every text ever typed in a cell.
    if (entry->widths.size() >= kTexts) entry->widths.clear();
    const double w = entry->metrics.horizontalAdvance(text);
    entry->widths.insert(text, w);
    return w;
  }

 private:
  static constexpr std::size_t kFonts = 16;
  static constexpr qsizetype kTexts = 16384;
  struct Entry {
    platform::Font font;
    QFontMetricsF metrics;
    QHash<QString, double> widths;
  };
  std::vector<Entry> m_fonts;
  double m_dpi = -1;
};

}  // namespace

double typesetWidth(const platform::TextStorage& storage, TextRange range) {
  // Each thread has its own cache, so measuring needs no lock.
  thread_local RunWidths widths;
  double width = 0;
  const QString& text = storage.string();
  storage.enumerateAttributes(
      range, [&](const platform::Attributes& attributes, TextRange r, bool&) {
        // A run without a font attribute is measured in a default-constructed font; runs are
        // measured apart and their widths added.
        const platform::Font font = platform::fontAttribute(attributes).value_or(platform::Font{});
        width += widths.width(font, text.mid(r.location, r.length));
      });
  return width;
}

double widthOfCell(int column, TextRange range, const QVTextStorage& storage, double minCellWidth) {
  if (column <= 0) return 0;
  const std::vector<Line> lines = scanLines(storage.string(), range);
  // A range without lines has the same width as one whose cells are all narrower: the scaled
  // minimum.
  if (lines.empty()) return storage.zoomFactor() * minCellWidth;
  return widthOverLines(storage, lines, 0, lines.size() - 1, column, minCellWidth);
}

void configureTabStops(QVTextStorage& storage, int depth, TextRange range,
                       std::uint64_t writingDirection, double minCellWidth) {
  configureLines(storage, scanLines(storage.string(), range), depth, writingDirection,
                 minCellWidth);
}

void alignTabStops(QVTextStorage& storage, TextRange range, std::uint64_t writingDirection,
                   double minCellWidth) {
  const QString& text = storage.string();
  if (text.isEmpty()) return;
  const TextRange lines = lineRange(text, range);

  qsizetype start = lines.location;
  // The pair of line feeds must lie wholly before the edited lines, hence the - 2, and the guard
  // keeps the start position from going negative.
  const qsizetype blank = lines.location >= 2 ? text.lastIndexOf(u"\n\n", lines.location - 2) : -1;
  const qsizetype p = blank < 0 ? 0 : blank;
  const std::vector<Line> before = scanLines(text, {p, lines.location - p});
  if (!before.empty()) {
    auto found = blocks(before, 0, before.size() - 1, 1);
    // The nearest tabbed block above may share columns with the edited lines, so it is measured
    // again with them. Untabbed lines in between do no harm, as blocks() splits there.
    if (!found.empty()) start = before[found.back().first].start;
  }

  const qsizetype e = lines.end();
  qsizetype end = e;
  const qsizetype next = text.indexOf(u"\n\n", e);
  // The scan stops in front of the pair, so the last line found may lack its own line feed.
  const qsizetype q = next < 0 ? text.size() : next;
  const std::vector<Line> after = scanLines(text, {e, q - e});
  if (!after.empty()) {
    auto found = blocks(after, 0, after.size() - 1, 1);
    if (!found.empty()) end = after[found.front().second].end;
  }

  // Rounding to whole lines takes in that missing line feed: an end just before it moves one
  // further, while an end already after a line feed stays.
  const TextRange whole = lineRange(text, {start, end - start});
  storage.beginEditing();
  configureTabStops(storage, 1, whole, writingDirection, minCellWidth);
  storage.endEditing();
}

void alignAllTabStops(QVTextStorage& storage, std::uint64_t writingDirection, double minCellWidth) {
  storage.beginEditing();
  // An empty storage yields no lines and changes nothing.
  configureTabStops(storage, 1, {0, storage.length()}, writingDirection, minCellWidth);
  storage.endEditing();
}

// A plain function is registered, so the pointer stays valid for the whole run and nothing has to
// be kept alive for it.
void install() { QVElasticTabstops::setAligner(&alignAligner); }

}  // namespace editor::elastic
