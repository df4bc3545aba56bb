// Tests of the highlight cache over hand-built block chains.
#include "textengine/highlight_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "markup/token.h"
#include "markup/token_kind.h"
#include "text_fixture.h"
#include "textengine/handle_internal.h"

namespace {

using text_fixture::make;

// Blocks of "para one\n\npara two\n\nthree\n": paragraph, empty, paragraph,
// empty, paragraph.
token* blocks() {
  const struct {
    uint16_t type;
    uint64_t start, length;
  } shape[] = {{kind::paragraph, 0, 9},
               {kind::emptyBlock, 9, 1},
               {kind::paragraph, 10, 9},
               {kind::emptyBlock, 19, 1},
               {kind::paragraph, 20, 6}};
  token* head = nullptr;
  for (const auto& b : shape) {
    token* t = token_make(b.type, b.start, b.length);
    if (!head) {
      head = t;
    } else {
      token_chain_append(head, t);
    }
  }
  return head;
}

constexpr const char* text = "para one\n\npara two\n\nthree\n";

TEST(HighlightCache, AnswersEverythingWithoutATree) {
  auto h = make(text, SHADOW_TEXT);
  const range r = qv_highlight_range_for_edit(h.get(), 3, 0, 1);
  EXPECT_EQ(r.location, 0u);
  EXPECT_EQ(r.length, QV_NOT_FOUND);
}

TEST(HighlightCache, TypingInsideAParagraph) {
  auto h = make(text, SHADOW_TEXT);
  qv_set_highlight_tree(h.get(), blocks(), 0);
  const range r = qv_highlight_range_for_edit(h.get(), 12, 0, 1);
  EXPECT_EQ(r.location, 10u);
  EXPECT_EQ(r.length, 11u);  // the paragraph with its empty line, one byte longer
}

TEST(HighlightCache, DeletingABlockTakesItsNeighbours) {
  auto h = make(text, SHADOW_TEXT);
  qv_set_highlight_tree(h.get(), blocks(), 0);
  const range r = qv_highlight_range_for_edit(h.get(), 10, 9, 0);
  EXPECT_EQ(r.location, 0u);
  EXPECT_EQ(r.length, 17u);  // from the first paragraph to the last, less the 9 bytes
}

TEST(HighlightCache, EditBeforeTheStartOrNearAFence) {
  auto h = make("``` x\n\npara\n", SHADOW_TEXT);
  token* b = token_make(kind::paragraph, 7, 5);
  qv_set_highlight_tree(h.get(), b, 7);
  EXPECT_EQ(qv_highlight_range_for_edit(h.get(), 2, 0, 1).length, QV_NOT_FOUND);
  auto g = make("a\n\n``x\n", SHADOW_TEXT);
  token* c = token_make(kind::paragraph, 0, 3);
  token_chain_append(c, token_make(kind::paragraph, 3, 4));
  qv_set_highlight_tree(g.get(), c, 0);
  qv_replace(g.get(), 3, 0, "`", 1);
  // Typing the third backquote of a fence: everything after it changes.
  EXPECT_EQ(qv_highlight_range_for_edit(g.get(), 3, 0, 1).length, QV_NOT_FOUND);
  // The blocks around it, for a caller that checks the fences after parsing them.
  const range blocks = qv_highlight_blocks_for_edit(g.get(), 3, 0, 1);
  EXPECT_EQ(blocks.location, 0u);
  EXPECT_EQ(blocks.length, 8u);
}

TEST(HighlightCache, TakeDetachesTheTree) {
  auto h = make(text, SHADOW_TEXT);
  qv_set_highlight_tree(h.get(), blocks(), 0);
  token* tree = qv_take_highlight_tree(h.get());
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(qv_take_highlight_tree(h.get()), nullptr);
  EXPECT_EQ(qv_highlight_range_for_edit(h.get(), 3, 0, 1).length, QV_NOT_FOUND);
  token_drop_chain(tree);
}

}  // namespace

namespace {

TEST(HighlightCache, ParsesTheShadowText) {
  auto h = text_fixture::make("\xC3\xA9t\xC3\xA9 one\n\nsecond para\n", SHADOW_TEXT);
  qv_parse_for_highlighting(h.get(), true);
  ASSERT_NE(textengine::highlight_tree(h.get()), nullptr);
  EXPECT_TRUE(textengine::highlight_valid(h.get()));
  // Offsets are UTF-16 offsets: the second paragraph starts at unit 9, byte 11.
  const range r = qv_highlight_range_for_edit(h.get(), 12, 0, 1);
  EXPECT_EQ(r.location, 9u);
  qv_parse_for_highlighting(nullptr, true);
}

}  // namespace
