// Tests of the smart-pair, placeholder and table-Tab filters and the counts,
// driven through qv_replace as the editor types.
#include "textengine/typing_filters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "text_fixture.h"
#include "textengine/handle_internal.h"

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
  qv_set_primary_selection(h.get(), {caret, 0});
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
  qv_set_primary_selection(h.get(), {2, 4});
  qv_replace(h.get(), 2, 4, "{", 1);
  EXPECT_EQ(text(h.get()), "a {word} b");
  EXPECT_EQ(qv_last_selected_range(h.get()).location, 8u);
}

// A pending pair left over from an earlier edit must not make Backspace
// delete a byte that is not the closer.
TEST(SmartPairs, BackspaceChecksTheCloserIsStillThere) {
  auto h = make("  ", pairs);
  qv_set_primary_selection(h.get(), {1, 0});
  type(h.get(), "(");
  // The editor moved the caret and edited elsewhere without the filter.
  qv_disable_options(h.get(), SMART_PAIRS | SMART_PERIOD);
  qv_replace(h.get(), 0, 0, "(x", 2);
  qv_enable_options(h.get(), SMART_PAIRS | SMART_PERIOD);
  EXPECT_EQ(text(h.get()), "(x () ");
  qv_set_primary_selection(h.get(), {2, 0});
  qv_replace(h.get(), 1, 1, "", 0);
  EXPECT_EQ(text(h.get()), "( () ");
}

// One step of an edit script: select a range, or replace one as typed.
struct step {
  bool select;
  uint64_t location;
  uint64_t length;
  const char* text;
};

constexpr step select_at(uint64_t location) { return {true, location, 0, ""}; }
constexpr step put(uint64_t location, const char* text, uint64_t length = 0) {
  return {false, location, length, text};
}

// A pending pair counts only for an edit at the caret between that pair: an
// edit elsewhere, or after the selection moved, is applied as asked, and undo
// takes every script back to its first text.
TEST(SmartPairs, PendingPairOnlyAtItsCaret) {
  static const struct {
    const char* name;
    const char* start;
    std::vector<step> steps;
    const char* want;
    range want_selection;
  } cases[] = {
      {"space after the caret moved",
       " world",
       {put(0, "("), select_at(3), put(3, " ")},
       "()  world",
       {4, 0}},
      {"enter after the caret moved",
       " world",
       {put(0, "("), select_at(3), put(3, "\n")},
       "() \nworld",
       {4, 0}},
      {"space elsewhere without moving", " world", {put(0, "("), put(4, " ")}, "() w orld", {5, 0}},
      {"tab at the end of a fresh pair",
       "",
       {put(0, "'"), put(2, "\t"), put(3, "\t")},
       "''\t\t",
       {4, 0}},
      {"enter at the end of a fresh pair", "", {put(0, "\""), put(2, "\n")}, "\"\"\n", {3, 0}},
      {"enter at the caret of a fresh pair", "", {put(0, "\""), put(1, "\n")}, "\"\n", {2, 0}},
      {"space at the caret of a fresh pair", "", {put(0, "("), put(1, " ")}, "( ", {2, 0}},
      {"reselecting the caret keeps the pair",
       "",
       {put(0, "("), select_at(1), put(1, " ")},
       "( ",
       {2, 0}},
      {"backspace after the caret moved",
       "  ",
       {put(1, "("), select_at(1), put(0, "", 1)},
       "() ",
       {0, 0}},
  };
  for (const auto& t : cases) {
    auto h = make(t.start, text_fixture::typing);
    for (const step& s : t.steps) {
      if (s.select) {
        qv_select_range(h.get(), s.location, s.length);
      } else {
        qv_replace(h.get(), s.location, s.length, s.text, std::strlen(s.text));
      }
    }
    EXPECT_EQ(text(h.get()), t.want) << t.name;
    const range got = qv_last_selected_range(h.get());
    EXPECT_EQ(got.location, t.want_selection.location) << t.name;
    EXPECT_EQ(got.length, t.want_selection.length) << t.name;
    while (qv_undo(h.get())) {
    }
    EXPECT_EQ(text(h.get()), t.start) << t.name;
  }
}

// A blank typed at another insertion point while a pair is pending replaces
// nothing there; setting two selections also ends the pending pair.
TEST(SmartPairs, PendingPairLeavesOtherInsertionPointsAlone) {
  auto h = make(" (b) \xF0\x9F\x98\x80", pairs);
  qv_set_primary_selection(h.get(), {0, 0});
  type(h.get(), "(");
  EXPECT_EQ(text(h.get()), "() (b) \xF0\x9F\x98\x80");
  const range points[] = {{1, 0}, {7, 0}};
  qv_set_selections(h.get(), points, 2);
  qv_replace_in_selections(h.get(), "\n", QV_NOT_FOUND);
  EXPECT_EQ(text(h.get()), "(\n) (b) \n\xF0\x9F\x98\x80");
}

TEST(SmartPairs, AssignedPairsReplaceTheDefaults) {
  auto h = make(" ", pairs);
  qv_assign_smart_pairs(h.get(), "[]**");
  qv_set_primary_selection(h.get(), {0, 0});
  type(h.get(), "[");
  EXPECT_EQ(text(h.get()), "[] ");
  qv_set_primary_selection(h.get(), {3, 0});
  type(h.get(), "(");
  EXPECT_EQ(text(h.get()), "[] (");
  auto off = make(" ", SMART_PERIOD);
  qv_assign_smart_pairs(off.get(), "[]");
  EXPECT_EQ(textengine::closer_for(off.get(), '['), 0);
  EXPECT_EQ(textengine::opener_for(off.get(), '.'), '.');
}

TEST(TabFilters, PlaceholderThenTableRow) {
  auto h = make("a %| b\nc", SMART_TAB_PLACEHOLDER | SMART_TABS);
  qv_set_primary_selection(h.get(), {7, 0});
  type(h.get(), "\t");  // wraps to the start of the text
  EXPECT_EQ(text(h.get()), "a %| b\nc");
  const range s = qv_last_selected_range(h.get());
  EXPECT_EQ(s.location, 2u);
  EXPECT_EQ(s.length, 2u);

  auto t = make("| a ", SMART_TAB_PLACEHOLDER | SMART_TABS);
  qv_set_primary_selection(t.get(), {4, 0});
  type(t.get(), "\t");
  EXPECT_EQ(text(t.get()), "| a \t| ");
  EXPECT_EQ(qv_last_selected_range(t.get()).location, 7u);
}

TEST(TabFilters, TabAfterEnterIndentsTheNewItem) {
  auto h = make("* one", SMART_TABS | SMART_ENTER | SMART_ENTER_LIST);
  qv_set_primary_selection(h.get(), {5, 0});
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
  qv_set_primary_selection(h.get(), {3, 0});
  type(h.get(), "s");
  EXPECT_EQ(qv_word_count(h.get()), 2);
  qv_set_primary_selection(h.get(), {1, 0});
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

// The window around an edit can make a count drift below zero, which the
// info bar would show as a huge number: such a count is taken afresh.
TEST(Statistics, NeverFallBelowZero) {
  auto h = make("a  \n \n ", KEEP_COUNTS);
  qv_replace(h.get(), 0, 1, " ", 1);
  qv_replace(h.get(), 6, 1, "", 0);
  EXPECT_EQ(text(h.get()), "   \n \n");
  EXPECT_EQ(qv_para_count(h.get()), 0);
  EXPECT_EQ(qv_word_count(h.get()), 0);
  EXPECT_EQ(qv_line_count(h.get()), 2);
}

// The counts move by the count of five bytes around each edit, before and
// after it: checked against that window cut from a copy of the text, for
// edits inside, at either end and over the whole text.
TEST(Statistics, MoveByTheWindowAroundEachEdit) {
  static const char* const pieces[] = {
      "a", "word ", "\n", "\n\n", "\r\n", "-", "'", "\xC3\xA9", "\xF0\x9F\x98\x80", "\x80", " "};
  std::mt19937 rng(21);
  auto h = make("start text\n\nmore", KEEP_COUNTS);
  const auto counts_of = [](const std::string& s) {
    uint64_t c[4];
    qv_count_text(s.c_str(), s.size(), &c[0], &c[1], &c[2], &c[3]);
    return std::vector<int64_t>(c, c + 4);
  };
  std::vector<int64_t> want = counts_of(text(h.get()));
  for (int step = 0; step < 400; ++step) {
    const std::string before = text(h.get());
    std::string piece;
    for (unsigned n = rng() % 5; n > 0; --n) piece += pieces[rng() % std::size(pieces)];
    uint64_t at = rng() % (before.size() + 1);
    uint64_t len = rng() % 3 == 0 ? rng() % (before.size() - at + 1) : 0;
    if (step % 13 == 0) at = 0, len = before.size();
    qv_replace(h.get(), at, len, piece.data(), piece.size());
    const uint64_t start = at > 5 ? at - 5 : 0;
    const uint64_t end = std::min<uint64_t>(at + len + 5, before.size());
    std::string window = before.substr(start, end - start);
    const std::vector<int64_t> old = counts_of(window);
    const std::vector<int64_t> now = counts_of(window.replace(at - start, len, piece));
    for (int k = 0; k < 4; ++k) want[k] += now[k] - old[k];
    ASSERT_EQ(qv_char_count(h.get()), want[0]) << "step " << step;
    ASSERT_EQ(qv_word_count(h.get()), want[1]) << "step " << step;
    ASSERT_EQ(qv_line_count(h.get()), want[2]) << "step " << step;
    ASSERT_EQ(qv_para_count(h.get()), want[3]) << "step " << step;
  }
}

}  // namespace
