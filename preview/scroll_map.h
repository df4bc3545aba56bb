// scroll_map.h: the scroll map between the editor and the page: pairs of
// relative positions (fractions of each side's scrollable height), built by
// pairing the n-th top-level block of each kind in the text with the n-th
// element of that kind on the page, and interpolated linearly between pairs.
// Pure functions; thread-safe.
#ifndef PREVIEW_SCROLL_MAP_H_
#define PREVIEW_SCROLL_MAP_H_

#include <QRectF>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace preview {

// Fractions held in single precision.
struct ScrollPair {
  float editOffset = 0;
  float webOffset = 0;
  bool operator==(const ScrollPair&) const = default;
};
using ScrollMap = std::vector<ScrollPair>;

struct ScrollBounds {
  double minWeb = 0, maxWeb = 1, minEdit = 0, maxEdit = 1;
};

// An element of the page's block rectangles list (edges relative to the view).
struct PageElement {
  QString tag;
  double top = 0;
  double bottom = 0;
};

// 0 when a is 0; a / max(total - view, 0), and 0 when that is 0.
double relativeScrollForOffset(double a, double total, double view);
// r held within 0 .. 1, times (total - view).
double scrollOffsetForRelativeScroll(double r, double total, double view);

// Sorts by page fraction, then edit fraction.
void sortScrollMap(ScrollMap& map);
// One cleaning pass over neighbours of the sorted map.
void cleanScrollMap(ScrollMap& map);

double webOffsetFromEditorOffset(const ScrollMap& map, const ScrollBounds& bounds, double x);
double editorOffsetFromWebOffset(const ScrollMap& map, const ScrollBounds& bounds, double x);

// The page's answer to the block rectangles query: [height, scrollY, JSON].
struct PageBlocks {
  double totalHeight = 0;
  double scrollY = 0;
  std::vector<PageElement> elements;
};
std::optional<PageBlocks> pageBlocksFromAnswer(const QVariant& answer);

// What the map needs of the editor: the rectangle of a UTF-16 range as
// fractions of the editor's height (y and height; see EditorGeometry).
using EditorFractionRect = std::function<QRectF(qsizetype start, qsizetype length)>;

// The text's top-level blocks as the pairing sees them: the kind (headings
// moved down by "baseheaderlevel"; one moved past level 6 pairs with
// nothing) and the UTF-16 range.
struct TextBlock {
  std::uint16_t kind = 0;
  qsizetype start = 0;
  qsizetype length = 0;
};
struct TextBlocks {
  std::vector<TextBlock> blocks;  // in text order
  bool metadataFirst = false;     // the first is metadata, and more follow
  TextBlock whole;                // the parsed text
};

// The blocks of the text (UTF-8) parsed with the markup extensions; nothing
// when the text does not parse. Needs no editor: any thread.
std::optional<TextBlocks> textBlocksForScrollMap(std::string_view utf8, std::uint64_t extensions);

// The sorted, cleaned map of the text's blocks against the page's blocks
// shown at `zoom`.
ScrollMap buildScrollMap(const TextBlocks& text, const PageBlocks& page, double zoom,
                         const EditorFractionRect& editorRect);

// Both steps in one.
std::optional<ScrollMap> buildScrollMap(std::string_view utf8, std::uint64_t extensions,
                                        const PageBlocks& page, double zoom,
                                        const EditorFractionRect& editorRect);

}  // namespace preview

#endif  // PREVIEW_SCROLL_MAP_H_
