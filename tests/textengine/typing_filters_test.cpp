// Tests of the smart-pair, placeholder and table-Tab filters and the counts,
// driven through qv_replace as the editor types.
#include "textengine/typing_filters.h"

#include <gtest/gtest.h>

#include <string>

#include "text_fixture.h"

namespace {

using text_fixture::make;
using text_fixture::text;
using text_fixture::type;

constexpr qv_options pairs = SMART_PAIRS | SMART_PERIOD | RECORD_UNDO | KEEP_COUNTS;

// Text and caret after typing keys at a caret.
struct typed {
  std::string text;
  uint64_t caret;
};

typed type_at(const char* start, uint64_t caret, const char* keys, qv_options options = pairs) {
  auto h = make(start, options);
  h->selection = {caret, 0};
  type(h.get(), keys);
  return {text(h.get()), qv_last_selected_range(h.get()).location};
}

TEST(SmartPairs, TypingOpenersAndClosers) {
  static const struct {
    const char* name;
    const char* start;
    uint64_t caret;
    const char* keys;
    const char* want;
    uint64_t want_caret;
  } cases[] = {
      {"opener between blanks", "  ", 1, "(", " () ", 2},
      {"closer steps over", "  ", 1, "()", " () ", 3},
      {"backspace removes both", "  ", 1, "(\b", "  ", 1},
      {"space replaces the fresh closer", "  ", 1, "( ", " (  ", 3},
      {"quote after a letter stays single", "a", 1, "\"", "a\"", 2},
      {"paren after a letter before a blank", "a ", 1, "(", "a() ", 2},
      {"paren at the end after a letter", "a", 1, "(", "a()", 2},
      {"quote after a quote", "\" ", 1, "\"", "\"\" ", 2},
      {"opener before a letter", "b", 0, "(", "(b", 1},
      {"period steps over a period", "a.", 1, ".", "a.", 2},
      {"period after a period", "a.", 2, ".", "a..", 3},
      {"apostrophe after a letter stays single", "it ", 2, "'s", "it's ", 4},
  };
  for (const auto& t : cases) {
    const typed got = type_at(t.start, t.caret, t.keys);
    EXPECT_EQ(got.text, t.want) << t.name;
    EXPECT_EQ(got.caret, t.want_caret) << t.name;
  }
}

TEST(SmartPairs, WrapsASelection) {
  auto h = make("a word b", pairs);
  h->selection = {2, 4};
  qv_replace(h.get(), 2, 4, "{", 1);
  EXPECT_EQ(text(h.get()), "a {word} b");
  EXPECT_EQ(qv_last_selected_range(h.get()).location, 8u);
}

// A pending pair left over from an earlier edit must not make Backspace
// delete a byte that is not the closer.
TEST(SmartPairs, BackspaceChecksTheCloserIsStillThere) {
  auto h = make("  ", pairs);
  h->selection = {1, 0};
  type(h.get(), "(");
  // The editor moved the caret and edited elsewhere without the filter.
  qv_disable_options(h.get(), SMART_PAIRS | SMART_PERIOD);
  qv_replace(h.get(), 0, 0, "(x", 2);
  qv_enable_options(h.get(), SMART_PAIRS | SMART_PERIOD);
  EXPECT_EQ(text(h.get()), "(x () ");
  h->selection = {2, 0};
  qv_replace(h.get(), 1, 1, "", 0);
  EXPECT_EQ(text(h.get()), "( () ");
}

// A blank typed at another insertion point while a pair is pending replaces
// nothing there: only the closer right after its opener gives way.
TEST(SmartPairs, PendingPairLeavesOtherInsertionPointsAlone) {
  auto h = make(" (b) \xF0\x9F\x98\x80", pairs);
  h->selection = {0, 0};
  type(h.get(), "(");
  EXPECT_EQ(text(h.get()), "() (b) \xF0\x9F\x98\x80");
  const range points[] = {{1, 0}, {7, 0}};
  qv_set_selections(h.get(), points, 2);
  qv_replace_in_selections(h.get(), "\n", QV_NOT_FOUND);
  EXPECT_EQ(text(h.get()), "(\n (b) \n\xF0\x9F\x98\x80");
}

TEST(SmartPairs, AssignedPairsReplaceTheDefaults) {
  auto h = make(" ", pairs);
  qv_assign_smart_pairs(h.get(), "[]**");
  h->selection = {0, 0};
  type(h.get(), "[");
  EXPECT_EQ(text(h.get()), "[] ");
  h->selection = {3, 0};
  type(h.get(), "(");
  EXPECT_EQ(text(h.get()), "[] (");
  auto off = make(" ", SMART_PERIOD);
  qv_assign_smart_pairs(off.get(), "[]");
  EXPECT_EQ(off->openers[static_cast<uint8_t>('[')], 0);
  EXPECT_EQ(off->closers[static_cast<uint8_t>('.')], '.');
}

TEST(TabFilters, PlaceholderThenTableRow) {
  auto h = make("a %| b\nc", SMART_TAB_PLACEHOLDER | SMART_TABS);
  h->selection = {7, 0};
  type(h.get(), "\t");  // wraps to the start of the text
  EXPECT_EQ(text(h.get()), "a %| b\nc");
  const range s = qv_last_selected_range(h.get());
  EXPECT_EQ(s.location, 2u);
  EXPECT_EQ(s.length, 2u);

  auto t = make("| a ", SMART_TAB_PLACEHOLDER | SMART_TABS);
  t->selection = {4, 0};
  type(t.get(), "\t");
  EXPECT_EQ(text(t.get()), "| a \t| ");
  EXPECT_EQ(qv_last_selected_range(t.get()).location, 7u);
}

TEST(TabFilters, TabAfterEnterIndentsTheNewItem) {
  auto h = make("* one", SMART_TABS | SMART_ENTER | SMART_ENTER_LIST);
  h->selection = {5, 0};
  type(h.get(), "\n");
  EXPECT_EQ(text(h.get()), "* one\n* ");
  type(h.get(), "\t");
  EXPECT_EQ(text(h.get()), "* one\n\t* ");
  EXPECT_EQ(qv_last_selected_range(h.get()).location, 9u);
  type(h.get(), "\t");
  EXPECT_EQ(text(h.get()), "* one\n\t\t* ");
  EXPECT_EQ(qv_last_selected_range(h.get()).location, 10u);
}

TEST(Statistics, FollowTheEdits) {
  auto h = make("one two", KEEP_COUNTS);
  EXPECT_EQ(qv_word_count(h.get()), 2);
  h->selection = {3, 0};
  type(h.get(), "s");
  EXPECT_EQ(qv_word_count(h.get()), 2);
  h->selection = {1, 0};
  type(h.get(), " ");
  EXPECT_EQ(qv_word_count(h.get()), 3);
  EXPECT_EQ(qv_char_count(h.get()), 9);
  qv_set_options(h.get(), 0);
  EXPECT_EQ(qv_word_count(h.get()), 0);
  qv_set_options(h.get(), KEEP_COUNTS);
  EXPECT_EQ(qv_word_count(h.get()), 3);
  auto none = make("x", 0);
  EXPECT_EQ(qv_char_count(none.get()), -1);
  EXPECT_EQ(qv_para_count(nullptr), -1);
}

}  // namespace
