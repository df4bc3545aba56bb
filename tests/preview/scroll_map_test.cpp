// The scroll map: positions, cleaning, interpolation and pairing of text
// blocks with page elements.
#include "preview/scroll_map.h"

#include <gtest/gtest.h>

#include "markup/engine.h"

using namespace preview;

TEST(ScrollMap, RelativeAndAbsolutePositions) {
  EXPECT_EQ(relativeScrollForOffset(0, 100, 50), 0);
  EXPECT_EQ(relativeScrollForOffset(25, 100, 50), 0.5);
  EXPECT_EQ(relativeScrollForOffset(25, 40, 50), 0) << "nothing to scroll";
  EXPECT_EQ(scrollOffsetForRelativeScroll(0.5, 100, 50), 25);
  EXPECT_EQ(scrollOffsetForRelativeScroll(1.5, 100, 50), 50);
  EXPECT_EQ(scrollOffsetForRelativeScroll(-1, 100, 50), 0);
}

TEST(ScrollMap, CleaningLooksAtNeighboursOnly) {
  static const struct {
    ScrollMap in, out;
  } cases[] = {
      // equal page fractions: the second goes, unless its edit fraction is 1
      {{{0, 0}, {0.2f, 0.5f}, {0.3f, 0.5f}, {1, 1}}, {{0, 0}, {0.2f, 0.5f}, {1, 1}}},
      {{{0, 0}, {0.4f, 1}, {1, 1}}, {{0, 0}, {1, 1}}},
      // an edit fraction above the next one's goes
      {{{0, 0}, {0.6f, 0.3f}, {0.5f, 0.4f}, {1, 1}}, {{0, 0}, {0.5f, 0.4f}, {1, 1}}},
  };
  for (const auto& c : cases) {
    ScrollMap map = c.in;
    cleanScrollMap(map);
    EXPECT_EQ(map, c.out);
  }
}

TEST(ScrollMap, InterpolatesBetweenAnchors) {
  const ScrollMap map{{0, 0}, {0.5f, 0.25f}, {0.8f, 0.9f}};
  const ScrollBounds b;
  EXPECT_DOUBLE_EQ(webOffsetFromEditorOffset(map, b, 0.25), 0.125);
  EXPECT_NEAR(webOffsetFromEditorOffset(map, b, 0.65), 0.575, 1e-6);
  EXPECT_DOUBLE_EQ(webOffsetFromEditorOffset(map, b, 0.9), 0.9) << "beyond the last anchor";
  EXPECT_EQ(webOffsetFromEditorOffset(map, b, -1), 0);
  EXPECT_EQ(webOffsetFromEditorOffset(map, b, 2), 1);
  EXPECT_DOUBLE_EQ(editorOffsetFromWebOffset(map, b, 0.125), 0.25);
  // beyond the last anchor: towards (1, 1)
  EXPECT_NEAR(editorOffsetFromWebOffset(map, b, 0.95), 0.8 + 0.2 * 0.05 / 0.1, 1e-6);
}

namespace {

// A page whose elements of each tag sit at the given tops, 10 high; H = 1000.
PageBlocks page(std::initializer_list<std::pair<const char*, double>> elements) {
  PageBlocks p;
  p.totalHeight = 1000;
  p.elements.push_back({"BODY", 0, 1000});
  for (const auto& [tag, top] : elements) p.elements.push_back({tag, top, top + 10});
  return p;
}

// The map's page fractions, one point per character of text on the editor side.
std::vector<float> webFractions(const std::string& text, const PageBlocks& p) {
  const double height = double(text.size());
  auto rect = [&](qsizetype start, qsizetype length) {
    return QRectF(0, start / height, 1, length / height);
  };
  const auto map = buildScrollMap(text, EXT_NOTES, p, 1, rect);
  std::vector<float> out;
  if (map)
    for (const auto& pair : *map) out.push_back(pair.webOffset * 1000);
  return out;
}

bool has(const std::vector<float>& v, float x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace

TEST(ScrollMap, PairsTopLevelBlocksOfEachKindInOrder) {
  const auto map = webFractions("# A\n\n# B\n\n> # quoted\n\n# C\n",
                                page({{"H1", 100}, {"H1", 300}, {"H1", 500}}));
  for (float top : {100.f, 300.f, 500.f}) EXPECT_TRUE(has(map, top)) << top;
  // counts that differ pair nothing of that kind
  const auto none = webFractions("# A\n\n# B\n", page({{"H1", 100}}));
  EXPECT_FALSE(has(none, 100.f));
}

TEST(ScrollMap, BothBulletListFormsPairWithUl) {
  const auto map = webFractions("* a\n* b\n\npara\n\n* c\n\n* d\n",
                                page({{"P", 200}, {"UL", 100}, {"UL", 400}}));
  EXPECT_TRUE(has(map, 100.f));
  EXPECT_TRUE(has(map, 400.f));
}

TEST(ScrollMap, MetadataPairsTheBodyTopWithTheFirstBlockEnd) {
  const std::string text = "Title: T\n\n# A\n";
  const double height = double(text.size());
  PageBlocks p = page({{"H1", 300}});
  p.elements[0].top = 50;
  auto rect = [&](qsizetype start, qsizetype length) {
    return QRectF(0, start / height, 1, length / height);
  };
  const auto map = buildScrollMap(text, 0, p, 1, rect);
  ASSERT_TRUE(map);
  // the block that follows the metadata is the blank line after it
  const float editEnd = float((text.find("\n\n") + 2) / height);
  EXPECT_NE(std::find(map->begin(), map->end(), ScrollPair{editEnd, 0.05f}), map->end());
}

TEST(ScrollMap, BaseHeaderLevelMovesHeadingsAndDropsThosePastSix) {
  const auto raised =
      webFractions("Base Header Level: 2\n\n# A\n\n# B\n", page({{"H2", 100}, {"H2", 300}}));
  EXPECT_TRUE(has(raised, 100.f));
  EXPECT_TRUE(has(raised, 300.f));
  // A level-6 heading raised by one is no rule: the one rule still pairs.
  const auto rule = webFractions("baseheaderlevel: 2\n\n###### Six\n\n---\n\nend\n",
                                 page({{"H6", 100}, {"HR", 300}, {"P", 400}}));
  EXPECT_TRUE(has(rule, 300.f));
  EXPECT_FALSE(has(rule, 100.f)) << "the raised heading pairs with nothing";
}

TEST(ScrollMap, PageAnswerIsRead) {
  const QVariantList answer{1234.5, 10,
                            R"([{"BODY":{"top":0,"bottom":5}},{"DIV":{"top":7,"bottom":9}}])"};
  const auto p = pageBlocksFromAnswer(answer);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->totalHeight, 1234.5);
  ASSERT_EQ(p->elements.size(), 2u);
  EXPECT_EQ(p->elements[1].tag, "DIV");
  EXPECT_EQ(p->elements[1].bottom, 9);
  EXPECT_FALSE(pageBlocksFromAnswer(QVariantList{1, 2}));
}
