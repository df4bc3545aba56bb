// Tests of ranges, range arrays and the selection commands.
#include "textengine/selection.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "text_fixture.h"
#include "textengine/handle_internal.h"

namespace {

using text_fixture::make;
using array_ptr = std::unique_ptr<qv_range_array, test_support::c_free<&qv_range_array_free>>;

// Builds an array by pushing the ranges in the order given, validates it against a text of the
// given length, and copies out only the items that count still covers. A set that validation drops
// therefore comes back as an empty vector. The copy is made before the array's owner frees it.
std::vector<range> validated(std::vector<range> in, uint64_t length) {
  array_ptr a(qv_range_array_new(0));
  for (const range& r : in) qv_range_array_push(a.get(), r.location, r.length);
  qv_range_array_validate(a.get(), length);
  return std::vector<range>(a->items, a->items + a->count);
}

TEST(RangeArray, ValidationSortsOrDropsTheSet) {
  static const struct {
    std::vector<range> in;
    std::vector<range> want;
  } cases[] = {
      {{{5, 2}, {0, 3}}, {{0, 3}, {5, 2}}},
      {{{0, 3}, {2, 2}}, {}},                // overlapping: all dropped
      {{{0, 3}, {3, 0}}, {{0, 3}, {3, 0}}},  // touching is fine
      {{{0, 3}, {8, 5}}, {}},                // the last passes the end
      {{{9, 2}}, {}},
  };
  for (const auto& t : cases) {
    const auto got = validated(t.in, 10);
    // The sizes must agree before the loop, since it indexes both vectors by the same i.
    ASSERT_EQ(got.size(), t.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].location, t.want[i].location);
      EXPECT_EQ(got[i].length, t.want[i].length);
    }
  }
  // Here the single range ends at 20 in a text of 10. Besides the count going to 0, the first slot
  // must read as QV_NOT_FOUND, so code that looks at items[0] without checking count sees no stale
  // range.
  array_ptr a(qv_range_array_new(2));
  qv_range_array_push(a.get(), 0, 20);
  qv_range_array_validate(a.get(), 10);
  EXPECT_EQ(a->count, 0u);
  EXPECT_EQ(a->items[0].location, QV_NOT_FOUND);
  EXPECT_EQ(qv_range_array_get(a.get(), 0).location, QV_NOT_FOUND);
  // The array was made with 2, so forty pushes also test its growth. The last push has location
  // 39; pop returns and removes it, which leaves 38 as the last.
  for (int i = 0; i < 40; ++i) qv_range_array_push(a.get(), static_cast<uint64_t>(i), 1);
  EXPECT_EQ(qv_range_array_pop(a.get()).location, 39u);
  EXPECT_EQ(qv_range_array_last(a.get()).location, 38u);
}

TEST(Ranges, Relations) {
  // {2, 3} covers 2 to 4 and ends at 5, so a range starting at 5 only touches it. An empty range
  // strictly inside, at 3, does intersect.
  EXPECT_FALSE(qv_range_intersects({2, 3}, {5, 1}));
  EXPECT_TRUE(qv_range_intersects({3, 0}, {2, 3}));
  // The end position is treated differently by the two checks: an empty range at 5 is not within
  // {2, 3}, yet qv_range_contains accepts 5 as a position in it.
  EXPECT_FALSE(qv_range_within({5, 0}, {2, 3}));
  EXPECT_TRUE(qv_range_within({4, 0}, {2, 3}));
  EXPECT_TRUE(qv_range_contains(5, {2, 3}));
  // The ranges span 0 to 5 and 3 to 8, so they share 3 to 5: location 3, length 2.
  const range i = qv_range_intersection({0, 5}, {3, 5});
  EXPECT_EQ(i.location, 3u);
  EXPECT_EQ(i.length, 2u);
  EXPECT_EQ(qv_range_intersection({0, 3}, {3, 2}).location, QV_NOT_FOUND);
  // The union also takes in the gap between the ranges: 0 to 2 and 4 to 5 give 0 to 5.
  const range u = qv_range_union({4, 1}, {0, 2});
  EXPECT_EQ(u.length, 5u);
}

TEST(Selections, GrowAndShrinkStepByStep) {
  const char* text = "intro\n\nSome words here.\nnext line\n\nlast";
  auto h = make(text, text_fixture::command);
  const range caret = {9, 0};  // inside "Some"
  qv_set_selections(h.get(), &caret, 1);
  // Word, sentence, line, paragraph, whole text.
  const range expected[] = {{7, 4}, {7, 16}, {7, 17}, {7, 27}, {0, 39}};
  // Each result is set again as the selection before the next step. Setting the range that is
  // already selected must not lose the smaller steps, or the way back below would have nothing to
  // return to.
  for (const range& want : expected) {
    qv_increase_selection(h.get());
    const range got = qv_last_selected_range(h.get());
    EXPECT_EQ(got.location, want.location);
    EXPECT_EQ(got.length, want.length);
    qv_set_selections(h.get(), &got, 1);
  }
  // Shrinking visits the same ranges in reverse and ends at the original caret, 9, not at the
  // start of the word.
  const range back[] = {{7, 27}, {7, 17}, {7, 16}, {7, 4}, {9, 0}};
  for (const range& want : back) {
    const range now = qv_last_selected_range(h.get());
    qv_set_selections(h.get(), &now, 1);
    qv_decrease_selection(h.get());
    const range got = qv_last_selected_range(h.get());
    EXPECT_EQ(got.location, want.location);
    EXPECT_EQ(got.length, want.length);
  }
}

// Every qv_set_selections call used to append to the remembered selections,
// so the array grew with every command the editor ran.
TEST(Selections, RememberedSelectionsStayBounded) {
  auto h = make("one two three", text_fixture::command);
  for (int i = 0; i < 1000; ++i) {
    // The second caret cycles through 4, 5 and 6, so each call brings a set that differs from the
    // one before. Only the two ranges of the latest call may remain.
    const range two[] = {{0, 0}, {static_cast<uint64_t>(4 + i % 3), 0}};
    qv_set_selections(h.get(), two, 2);
  }
  EXPECT_EQ(textengine::remembered_selections(h.get())->count, 2u);
}

TEST(Selections, CommandsNeedEnableCommands) {
  // These options lack ENABLE_COMMANDS. The selection array still takes the caret, as the last
  // check shows, but no primary selection or replaced range is reported.
  auto h = make("one two", KEEP_COUNTS);
  const range caret = {1, 0};
  qv_set_selections(h.get(), &caret, 1);
  qv_set_primary_selection(h.get(), caret);
  qv_increase_selection(h.get());
  EXPECT_EQ(qv_last_selected_range(h.get()).location, QV_NOT_FOUND);
  EXPECT_EQ(qv_replaced_range(h.get()).location, QV_NOT_FOUND);
  EXPECT_EQ(textengine::selections(h.get())->items[0].location, 1u);
}

TEST(Selections, SelectRangeOutsideTheTextClearsThePrimary) {
  auto h = make("abc", text_fixture::command);
  qv_select_range(h.get(), 1, 1);
  EXPECT_EQ(textengine::selections(h.get())->count, 1u);
  // The range 2 to 7 passes the end of a 3-byte text. The earlier selection must go too, instead
  // of staying or being clamped.
  qv_select_range(h.get(), 2, 5);
  EXPECT_EQ(textengine::selections(h.get())->count, 0u);
  EXPECT_EQ(qv_last_selected_range(h.get()).location, QV_NOT_FOUND);
  // A length of QV_NOT_FOUND is cut to what the text still holds: 3 - 1 = 2. A location past the
  // end, such as 4, can't be clamped and returns false.
  range r = {1, QV_NOT_FOUND};
  EXPECT_TRUE(qv_clamp_range(h.get(), &r));
  EXPECT_EQ(r.length, 2u);
  r = {4, 0};
  EXPECT_FALSE(qv_clamp_range(h.get(), &r));
}

TEST(Selections, ParagraphMoves) {
  auto h = make("one\n\ntwo\n\nthree", text_fixture::command);
  const range carets[] = {{1, 0}, {6, 0}};
  qv_set_selections(h.get(), carets, 2);
  // Each caret moves by itself to the empty line that follows its paragraph: 1 goes to 4 and 6
  // goes to 9. The primary selection stays with the first caret.
  qv_select_next_paragraph(h.get());
  EXPECT_EQ(textengine::selections(h.get())->items[0].location, 4u);
  EXPECT_EQ(textengine::selections(h.get())->items[1].location, 9u);
  EXPECT_EQ(qv_last_selected_range(h.get()).location, 4u);
}

}  // namespace
