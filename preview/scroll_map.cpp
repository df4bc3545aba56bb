/*
 * Builds and reads the table that ties scroll positions in the editor to positions on the page.
 * The text is parsed into top-level blocks with UTF-16 ranges, the page's answer is decoded into
 * tagged rectangles, and blocks and elements of matching kinds are paired into points given as
 * fractions of height. The points are sorted and thinned, and two lookup functions interpolate
 * between them, one for each direction. Nothing is kept between calls, so the parse can run on
 * another thread than the pairing, which has to ask the editor for rectangles.
 */
#include "preview/scroll_map.h"

#include <QJsonDocument>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "markup/engine.h"
#include "markup/metadata.h"
#include "markup/parse.h"
#include "markup/token.h"
#include "markup/token_kind.h"

namespace preview {

// The result has no upper limit: an offset of 150 in a total of 1000 with a view of 500 gives 0.3,
// but 600 gives 1.2. A view of 0 turns it into a plain fraction of the total height.
double relativeScrollForOffset(double a, double total, double view) {
  if (a == 0) return 0;
  const double span = std::max(total - view, 0.0);
  return span == 0 ? 0 : a / span;
}

double scrollOffsetForRelativeScroll(double r, double total, double view) {
  return std::clamp(r, 0.0, 1.0) * (total - view);
}

void sortScrollMap(ScrollMap& map) {
  std::stable_sort(map.begin(), map.end(), [](const ScrollPair& a, const ScrollPair& b) {
    if (a.webOffset != b.webOffset) return a.webOffset < b.webOffset;
    return a.editOffset < b.editOffset;
  });
}

// Positions to remove are collected against the order the pass starts with,
// then removed together.
void cleanScrollMap(ScrollMap& map) {
  if (map.size() < 2) return;
  std::vector<bool> remove(map.size(), false);
  for (size_t i = 0; i + 1 < map.size(); ++i) {
    const ScrollPair& a = map[i];
    const ScrollPair& b = map[i + 1];
    // Two points at one page position would leave the way back to the editor ambiguous. The first
    // stays, having the smaller edit fraction after the sort, unless the second sits at the
    // editor's very end: of (0.9, 1) and (1, 1) the latter is kept.
    if (a.webOffset == b.webOffset) {
      if (b.editOffset == 1.0f)
        remove[i] = true;
      else
        remove[i + 1] = true;
    }
    // Going down the page must not go up in the editor, so the point that runs ahead is dropped:
    // with edit fractions 0.2, 0.6, 0.5 the 0.6 goes.
    if (a.editOffset > b.editOffset) remove[i] = true;
  }
  ScrollMap kept;
  kept.reserve(map.size());
  for (size_t i = 0; i < map.size(); ++i)
    if (!remove[i]) kept.push_back(map[i]);
  map = std::move(kept);
}

// Finds the first pair at or beyond x and interpolates from the pair before it. With (0, 0), (0.5,
// 0.25), (1, 1) as edit and web fractions, x = 0.75 gives 0.25 + 0.75 * 0.25 / 0.5 = 0.625. The
// divisor can't be zero, as the earlier pair lies below x and the found one doesn't.
double webOffsetFromEditorOffset(const ScrollMap& map, const ScrollBounds& b, double x) {
  if (x <= 0) return b.minWeb;
  if (x >= 1) return b.maxWeb;
  ScrollPair prev;
  for (const ScrollPair& p : map) {
    if (p.editOffset >= x) {
      const double r = prev.webOffset + (double(p.webOffset) - prev.webOffset) *
                                            (x - prev.editOffset) /
                                            (double(p.editOffset) - prev.editOffset);
      // Pairs may hold page fractions outside 0 .. 1, so the result is held within the bounds.
      return std::clamp(r, b.minWeb, b.maxWeb);
    }
    prev = p;
  }
  // No pair reaches x, as with an empty map: both sides are taken to scroll in proportion.
  return x;
}

// The same walk with the sides swapped, but the result is not held within the bounds;
// scrollOffsetForRelativeScroll limits it when it becomes an offset.
double editorOffsetFromWebOffset(const ScrollMap& map, const ScrollBounds& b, double x) {
  if (x <= 0) return b.minEdit;
  if (x >= 1) return b.maxEdit;
  ScrollPair prev;
  for (const ScrollPair& p : map) {
    if (p.webOffset >= x)
      return prev.editOffset + (double(p.editOffset) - prev.editOffset) * (x - prev.webOffset) /
                                   (double(p.webOffset) - prev.webOffset);
    prev = p;
  }
  if (map.empty()) return x;
  const ScrollPair& last = map.back();
  // Past the last pair the line runs on to (1, 1): with a last pair of edit 0.6 and web 0.8, x =
  // 0.9 gives 0.6 + 0.4 * 0.1 / 0.2 = 0.8.
  return last.editOffset +
         (1 - double(last.editOffset)) * (x - last.webOffset) / (1 - double(last.webOffset));
}

// Only an answer that isn't a list of three is refused. JSON that doesn't parse just leaves the
// elements empty, and the map then has little more than its end points.
std::optional<PageBlocks> pageBlocksFromAnswer(const QVariant& answer) {
  const QVariantList list = answer.toList();
  if (list.size() != 3) return std::nullopt;
  PageBlocks page;
  page.totalHeight = float(list[0].toDouble());
  page.scrollY = float(list[1].toDouble());
  const QVariantList elements =
      QJsonDocument::fromJson(list[2].toString().toUtf8()).toVariant().toList();
  for (const QVariant& e : elements) {
    const QVariantMap m = e.toMap();
    // An element is an object with its tag as the single key and its edges as the value; first()
    // also needs the map not to be empty.
    if (m.size() != 1) continue;
    const QVariantMap rect = m.first().toMap();
    page.elements.push_back(
        {m.firstKey(), rect.value("top").toDouble(), rect.value("bottom").toDouble()});
  }
  return page;
}

namespace {

// Collects the pairs of one build. It refers to the caller's page and callback, so it must not
// outlive the call that creates it.
struct Builder {
  const PageBlocks& page;
  double zoom;
  const EditorFractionRect& editorRect;
  ScrollMap map;

  double pageFraction(double edge) const {
    // Adding scrollY turns an edge relative to the view into one relative to the page, and
    // dividing the height by the zoom brings it to the same scale. An edge at 100 with scrollY
    // 300, height 1600 and zoom 2 gives 400 / 800 = 0.5.
    return relativeScrollForOffset(edge + page.scrollY, page.totalHeight / zoom, 0);
  }
  QRectF rectOf(const TextBlock& b) const { return editorRect(b.start, b.length); }
  void add(double edit, double web) { map.push_back({float(edit), float(web)}); }

  // The k-th block of the kind pairs with the k-th element of the tag, when
  // both sides count the same, non-zero number.
  void pairKind(const std::vector<TextBlock>& text, std::uint16_t kind, const QString& tag) {
    // Tight and loose lists are separate kinds in the text but share one tag on the page, so the
    // tight kind stands for both.
    auto belongs = [kind](const TextBlock& t) {
      if (t.kind == kind) return true;
      if (kind == std::uint16_t(token_kind::bulletListTight))
        return t.kind == std::uint16_t(token_kind::bulletListLoose);
      if (kind == std::uint16_t(token_kind::orderedListTight))
        return t.kind == std::uint16_t(token_kind::orderedListLoose);
      return false;
    };
    const size_t blocks = size_t(std::count_if(text.begin(), text.end(), belongs));
    const size_t elements =
        size_t(std::count_if(page.elements.begin(), page.elements.end(),
                             [&](const PageElement& e) { return e.tag == tag; }));
    // With unequal counts, say 3 paragraphs against 4 P elements, there is no telling which one is
    // extra, and pairing by number could shift the rest. The kind is left out as a whole.
    if (blocks == 0 || blocks != elements) return;
    size_t n = 0;
    for (const TextBlock& t : text) {
      if (!belongs(t)) continue;
      while (page.elements[n].tag != tag) ++n;
      // The equal counts checked above guarantee that the search for the next element of this tag
      // ends inside the list.
      const PageElement& e = page.elements[n++];
      const QRectF r = rectOf(t);
      add(r.y(), pageFraction(e.top));
      add(r.y() + r.height(), pageFraction(e.bottom));
    }
  }
};

}  // namespace

std::optional<TextBlocks> textBlocksForScrollMap(std::string_view utf8, std::uint64_t extensions) {
  // The engine takes a terminated C string, which a string_view need not be.
  const std::string text(utf8);
  zrn_engine* engine = zrn_engine_from_text(text.c_str(), extensions);
  if (!engine) return std::nullopt;
  // Disposes of the engine on every return below. The result holds only numbers, no tokens, so it
  // can outlive the engine.
  struct Dispose {
    zrn_engine* e;
    ~Dispose() { zrn_engine_dispose(e, true); }
  } dispose{engine};

  int baseLevel = 1;
  if (const char* value = zrn_engine_meta_lookup(engine, "baseheaderlevel"))
    baseLevel = std::atoi(value);
  zrn_engine_parse_whole(engine);
  token* root = zrn_engine_tree_root(engine);
  if (!root) return std::nullopt;
  const token* first = root->type == std::uint16_t(token_kind::root) ? root->child : root;

  // UTF-16 offsets from UTF-8 ones, in one pass as the blocks come in text
  // order: each byte weighs 1 (ASCII and lead bytes of 2 and 3), 0
  // (continuation) or 2 (lead byte of 4: a surrogate pair).
  std::uint64_t byte = 0;
  qsizetype unit = 0;
  auto utf16 = [&](std::uint64_t to) {
    to = std::min<std::uint64_t>(to, utf8.size());
    // Going backwards starts the count afresh. The last call, for the whole text, does so after
    // the blocks have moved the counter on.
    if (to < byte) {
      byte = 0;
      unit = 0;
    }
    for (; byte < to; ++byte) {
      const auto c = static_cast<unsigned char>(utf8[byte]);
      // For example, characters of one, two and four bytes make 7 bytes and 1 + 1 + 2 = 4 units.
      unit += c < 0x80 ? 1 : c < 0xC0 ? 0 : c < 0xF0 ? 1 : 2;
    }
    return unit;
  };
  auto blockOf = [&](const token* t, std::uint16_t kind) {
    const qsizetype start = utf16(t->start);
    return TextBlock{kind, start, utf16(t->start + t->length) - start};
  };

  // Headings move down by the base level. One moved past level 6 keeps its
  // own kind and takes part in no pairing: as a number it would land on other
  // kinds (a level-6 heading raised by one is the rule's kind).
  const int heading1 = int(token_kind::heading1), heading6 = int(token_kind::heading6);
  TextBlocks out;
  out.metadataFirst = first && first->type == std::uint16_t(token_kind::metadata) && first->next;
  // Only the top level is walked; a paragraph inside a list item is not a block of its own here.
  for (const token* t = first; t; t = t->next) {
    std::uint16_t kind = t->type;
    if (baseLevel != 1 && kind >= heading1 && kind <= heading6) {
      // With a base level of 3, a level-2 heading becomes level 4, while a level-5 one would be 7
      // and is taken out of the pairing.
      const int raised = kind + baseLevel - 1;
      kind = raised >= heading1 && raised <= heading6
                 ? std::uint16_t(raised)
                 : std::uint16_t(token_kind::heading);  // no block has this kind
    }
    // Blocks of kinds that never pair are kept too, since buildScrollMap finds the block after the
    // metadata by its index.
    out.blocks.push_back(blockOf(t, kind));
  }
  out.whole = blockOf(root, root->type);
  return out;
}

ScrollMap buildScrollMap(const TextBlocks& text, const PageBlocks& page, double zoom,
                         const EditorFractionRect& editorRect) {
  Builder b{page, zoom > 0 ? zoom : 1, editorRect, {}};
  b.map.reserve(64);
  // The two ends always correspond, which gives the interpolation something to work with even when
  // no block pairs.
  b.add(0, 0);
  b.add(1, 1);
  // The top of the first page element is tied to the end of the block that follows the metadata.
  if (text.metadataFirst && text.blocks.size() > 1 && !page.elements.empty()) {
    const QRectF r = b.rectOf(text.blocks[1]);
    b.add(r.y() + r.height(), b.pageFraction(page.elements.front().top));
  }
  // A closing DIV has no block of its own to pair with, so its top is tied to the end of the whole
  // text.
  if (!page.elements.empty() && page.elements.back().tag == QLatin1StringView("DIV")) {
    const QRectF r = b.rectOf(text.whole);
    b.add(r.y() + r.height(), b.pageFraction(page.elements.back().top));
  }
  static const struct {
    token_kind kind;
    const char* tag;
  } kinds[] = {{token_kind::heading1, "H1"},
               {token_kind::heading2, "H2"},
               {token_kind::heading3, "H3"},
               {token_kind::heading4, "H4"},
               {token_kind::heading5, "H5"},
               {token_kind::heading6, "H6"},
               {token_kind::hr, "HR"},
               {token_kind::paragraph, "P"},
               {token_kind::table, "TABLE"},
               {token_kind::orderedListTight, "OL"},
               {token_kind::bulletListTight, "UL"}};
  for (const auto& k : kinds)
    b.pairKind(text.blocks, std::uint16_t(k.kind), QString::fromLatin1(k.tag));

  sortScrollMap(b.map);
  // Removing a point makes new neighbours that may be out of order in turn: edit fractions 0.5,
  // 0.6, 0.4 lose 0.6 in the first pass and 0.5 in the second. The sort has to come first, as a
  // pass compares neighbours only.
  for (int pass = 0; pass < 3; ++pass) cleanScrollMap(b.map);
  // A member of a local object is not moved implicitly, so without the move the map would be
  // copied.
  return std::move(b.map);
}

std::optional<ScrollMap> buildScrollMap(std::string_view utf8, std::uint64_t extensions,
                                        const PageBlocks& page, double zoom,
                                        const EditorFractionRect& editorRect) {
  const std::optional<TextBlocks> text = textBlocksForScrollMap(utf8, extensions);
  if (!text) return std::nullopt;
  return buildScrollMap(*text, page, zoom, editorRect);
}

}  // namespace preview
