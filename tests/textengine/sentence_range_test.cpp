// Tests of the sentence range. «...» marks the range asked about and, in the
// result, the sentence range.
#include "textengine/sentence_range.h"

#include <gtest/gtest.h>

#include <string>

#include "command_fixture.h"
#include "textengine/handle_internal.h"

namespace {

using command_fixture::mark;
using command_fixture::unmark;
using text_fixture::command;

TEST(SentenceRange, Cases) {
  // An empty pair of marks asks about a caret; only the last case asks about a range with content,
  // one that crosses a blank line.
  static const struct {
    const char* name;
    const char* before;
    const char* want;  // null: no block holds the range
  } cases[] = {
      {"middle sentence without the blank before it", "One. Two wo«»rds. Three.",
       "One. «Two words.» Three."},
      {"first sentence", "Fi«»rst one. Second.", "«First one.» Second."},
      {"decimal point is no mark", "Pay 3.5 eu«»ros now. Yes.", "«Pay 3.5 euros now.» Yes."},
      {"question and exclamation together", "Really?! Ye«»s.", "Really?! «Yes.»"},
      {"marks close the sentence they follow", "Wh«»at?! Next.", "«What?!» Next."},
      {"semicolon ends a sentence", "a; b«» c; d", "a; «b c;» d"},
      // A paragraph's last sentence without a mark runs to the block's end.
      {"bounded by the paragraph", "One two\n\nthr«»ee four\n", "One two\n\n«three four\n»"},
      {"bounded by an emphasis span", "Go *to t«»he* end.", "Go «*to the*» end."},
      {"heading content without marks", "## Head«»ing here ##\n", "## «Heading here» ##\n"},
      {"inverted mark opens a sentence", "Hola. \u00BFQu\u00E9 t«»al? Bien.",
       "Hola. «\u00BFQu\u00E9 tal?» Bien."},
      {"range over two paragraphs has no block", "«a\n\nb»", nullptr},
  };
  for (const auto& t : cases) {
    // unmark gives the plain text and the marked range. The result is marked into the same text
    // again, so a failure shows the sentence in place instead of bare offsets.
    const auto m = unmark(t.before);
    auto h = text_fixture::make(m.text, command);
    const range r = qv_sentence_range(h.get(), m.selections[0].location, m.selections[0].length);
    // Without a block both fields hold QV_NOT_FOUND, and the loop moves on, as there is no range
    // to mark in the text.
    if (!t.want) {
      EXPECT_EQ(r.location, QV_NOT_FOUND) << t.name;
      EXPECT_EQ(r.length, QV_NOT_FOUND) << t.name;
      continue;
    }
    EXPECT_EQ(mark(m.text, {r}), t.want) << t.name;
  }
  EXPECT_EQ(qv_sentence_range(nullptr, 0, 0).location, QV_NOT_FOUND);
}

TEST(SentenceRange, LeavesTheHighlightTreeAlone) {
  auto h = text_fixture::make("One. Two.", command);
  // The tree spans all 9 bytes of the text. The two queries, one of them with a length far past
  // the end, must keep this very tree, its cursor and its valid flag, so the comparisons are by
  // pointer.
  token* tree = token_make(kind::paragraph, 0, 9);
  qv_set_highlight_tree(h.get(), tree, 0);
  qv_sentence_range(h.get(), 6, 0);
  qv_sentence_range(h.get(), 0, 9999);
  EXPECT_EQ(textengine::highlight_tree(h.get()), tree);
  EXPECT_EQ(textengine::highlight_cursor(h.get()), tree);
  EXPECT_TRUE(textengine::highlight_valid(h.get()));
}

TEST(SentenceRange, GrowsTheSelectionBetweenWordAndLine) {
  auto h = text_fixture::make("One. Two words here. Three.\nNext line.", command);
  // "One. Two " takes 9 bytes, so the caret at 10 stands inside "words". The sentence then runs
  // from 5 to 20, and the line adds the text on both sides and the newline.
  const range caret = {10, 0};
  qv_set_selections(h.get(), &caret, 1);
  const char* want[] = {"One. Two «words» here. Three.\nNext line.",
                        "One. «Two words here.» Three.\nNext line.",
                        "«One. Two words here. Three.\n»Next line."};
  for (const char* w : want) {
    // The steps follow each other with no new qv_set_selections call between them, so each grows
    // from the selection the previous one left.
    qv_increase_selection(h.get());
    EXPECT_EQ(command_fixture::marked_text(h.get()), w);
  }
}

}  // namespace
