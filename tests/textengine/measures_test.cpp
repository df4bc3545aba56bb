// Tests of counts, word/line/paragraph bounds, conversions and line helpers.
#include "textengine/measures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "markup/char_class.h"
#include "tests/support/test_support.h"
#include "text_fixture.h"
#include "textengine/handle_internal.h"

namespace {

using cstr = std::unique_ptr<char, test_support::c_free<&std::free>>;

// Field order matters: the expected values in the tables below are filled by position, so {5, 2,
// 3, 2} reads as chars, words, lines, paras.
struct counts {
  uint64_t chars, words, lines, paras;
};

counts count(const std::string& s) {
  counts c{};
  qv_count_text(s.c_str(), s.size(), &c.chars, &c.words, &c.lines, &c.paras);
  return c;
}

TEST(CountText, CountsCharactersWordsLinesParagraphs) {
  // In "a\n\nb\n" the first LF ends the word a, the second closes its paragraph because it follows
  // an LF, and the last LF ends b's word, line and paragraph, which gives 5 characters, 2 words, 3
  // lines and 2 paragraphs.
  static const struct {
    const char* text;
    counts want;
  } cases[] = {
      {"one two", {7, 2, 1, 1}},
      {"a\n\nb\n", {5, 2, 3, 2}},
      {"don't", {5, 1, 1, 1}},
      {"word ", {5, 1, 1, 1}},
      {"word\t", {5, 1, 1, 1}},
      {"", {0, 0, 0, 0}},
      {"a\r\nb", {4, 2, 2, 1}},
      {"\xC3\xA9t\xC3\xA9", {3, 1, 1, 1}},  // two-byte characters count once
      {"\xF0\x9F\x98\x80", {2, 1, 1, 1}},   // a four-byte character is two units
  };
  for (const auto& t : cases) {
    const counts c = count(t.text);
    EXPECT_EQ(c.chars, t.want.chars) << t.text;
    EXPECT_EQ(c.words, t.want.words) << t.text;
    EXPECT_EQ(c.lines, t.want.lines) << t.text;
    EXPECT_EQ(c.paras, t.want.paras) << t.text;
  }
}

// The byte-at-a-time count the block count must match.
counts count_simply(const char* text, uint64_t length) {
  // Matches UTF-8 continuation bytes, 0x80 to 0xBF.
  const auto cont = [](uint8_t b) { return b >= 0x80 && b < 0xC0; };
  const auto sep = [](uint8_t b) { return char_is_blank_punctuation_or_line_end(b); };
  const auto ends = [](uint8_t b) { return b == '\n' || b == '\r'; };
  counts c{};
  // Besides giving zeros for empty input, this return guarantees that the loop runs at least once,
  // so p[i - 1] after it is a valid read.
  if (length == 0 || text[0] == 0) return c;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  bool content = false;
  uint64_t i = 0;
  for (; i < length && p[i]; ++i) {
    const uint8_t b = p[i];
    const bool more = i + 1 < length;
    // Each byte that is not a continuation counts once, and a continuation byte counts when two
    // more follow it. F0 9F 98 80 therefore gives 2 (F0 and 9F), while E2 80 94 gives 1. Stray
    // bytes follow the same rule: after an ASCII letter, 80 80 80 80 adds 2.
    if (!cont(b) || (more && cont(p[i + 1]) && i + 2 < length && cont(p[i + 2]))) ++c.chars;
    // The CR of a CR LF pair is skipped and its LF counts, so the pair is one line. If the length
    // cuts the text between the two, more is false and the CR counts by itself.
    if (b == '\n' || (b == '\r' && !(more && p[i + 1] == '\n'))) ++c.lines;
    if (i > 0) {
      // A word is counted where it ends, at the first separator after a non-separator. Apostrophe
      // and hyphen do not end one, so "don't" stays a single word.
      if (sep(b) && !sep(p[i - 1]) && b != '\'' && b != '-') ++c.words;
      // A paragraph closes at a line end that directly follows an LF. Clearing content keeps
      // further blank lines from counting the same paragraph again.
      if (ends(b) && p[i - 1] == '\n' && content) {
        ++c.paras;
        content = false;
      }
    }
    if (!char_is_space_or_tab(b) && !char_is_line_end(b)) content = true;
  }
  // Text that ends in a line end has had its last line and word counted in the loop, so at most a
  // paragraph is still open. Otherwise the unfinished line and paragraph are added here, and the
  // word only if the last byte is no separator: "word " was already counted at its space.
  if (ends(p[i - 1])) {
    if (content) ++c.paras;
  } else {
    ++c.lines;
    ++c.paras;
    if (!sep(p[i - 1])) ++c.words;
  }
  return c;
}

// Random texts of pieces that matter to the count, across block bounds, some
// cut short by their length or by a NUL inside.
TEST(CountText, MatchesTheByteAtATimeCount) {
  static const char* const pieces[] = {
      "a",
      "word",
      "Z9",
      " ",
      "\t",
      "\n",
      "\r",
      "\r\n",
      "\n\n",
      "'",
      "-",
      ".",
      "@",
      "[",
      "`",
      "{",
      "~",
      "\x7F",
      "\x01",
      "\xC3\xA9",
      "\xE2\x80\x94",
      "\xF0\x9F\x98\x80",
      "\x80",
      "\xBF\xBF",
      "\x80\x80\x80\x80",
      "\xFF",
      "\xF8",
      "\xF0\x9F",
      "\xC3",
  };
  // The fixed seed gives the same sequence on each run, so the round number in a failure message
  // is enough to reproduce the text.
  std::mt19937 random(27);
  for (int round = 0; round < 4000; ++round) {
    std::string s;
    // The target may be 0, which yields an empty string. Pieces are appended whole, so a text can
    // pass its target by up to 3 bytes.
    const size_t target = random() % 300;
    while (s.size() < target) s += pieces[random() % std::size(pieces)];
    // The NUL goes inside the string while the length still reaches past it, so both counts have
    // to stop at the NUL. The empty check avoids a modulo by zero.
    if (round % 7 == 0 && !s.empty()) s[random() % s.size()] = '\0';
    uint64_t length = s.size();
    // The + 1 allows the full size as a length and keeps the modulo valid for an empty string. The
    // cut can fall inside a character or between CR and LF.
    if (round % 5 == 0) length = random() % (s.size() + 1);
    counts got{};
    qv_count_text(s.c_str(), length, &got.chars, &got.words, &got.lines, &got.paras);
    const counts want = count_simply(s.c_str(), length);
    ASSERT_EQ(got.chars, want.chars) << "round " << round;
    ASSERT_EQ(got.words, want.words) << "round " << round;
    ASSERT_EQ(got.lines, want.lines) << "round " << round;
    ASSERT_EQ(got.paras, want.paras) << "round " << round;
  }
}

TEST(Bounds, LineRangeTakesTheLineEnd) {
  // In the last two cases, {0, 4} ends at offset 4, right after the LF, and takes one line; {2, 3}
  // ends at 5, has d inside it and takes both lines, 8 bytes.
  static const struct {
    const char* text;
    uint64_t location, length;
    range want;
  } cases[] = {
      {"abc\r\ndef", 1, 0, {0, 5}},  // CR LF belongs to the line
      {"abc\rdef", 1, 0, {0, 4}},    // a lone CR too
      {"abc\ndef", 5, 0, {4, 3}},    // last line without line end
      {"abc\ndef\n", 0, 4, {0, 4}},  // ending just after LF stays on the line
      {"abc\ndef\n", 2, 3, {0, 8}},  // touching the next line takes it
  };
  for (const auto& t : cases) {
    const range r = qv_line_range(t.text, t.location, t.length);
    EXPECT_EQ(r.location, t.want.location) << t.text << " @" << t.location;
    EXPECT_EQ(r.length, t.want.length) << t.text << " @" << t.location;
  }
}

TEST(Bounds, WordRange) {
  // Offsets and lengths are bytes, so "caf\xC3\xA9" is 5 long. A partial selection grows to the
  // whole word: {5, 2} in "one two" becomes {4, 3}. Between the comma and the space of "a, b" no
  // word touches the caret, and the result is empty at that place.
  static const struct {
    const char* text;
    uint64_t location, length;
    range want;
  } cases[] = {
      {"say don't go", 5, 0, {4, 5}},
      {"one two", 0, 0, {0, 3}},
      {"one two", 5, 2, {4, 3}},
      {"caf\xC3\xA9 bar", 1, 0, {0, 5}},  // bytes above 0x7F are word bytes
      {"a, b", 2, 0, {2, 0}},
  };
  for (const auto& t : cases) {
    const range r = qv_word_range(t.text, t.location, t.length);
    EXPECT_EQ(r.location, t.want.location) << t.text << " @" << t.location;
    EXPECT_EQ(r.length, t.want.length) << t.text << " @" << t.location;
  }
}

TEST(Bounds, ParagraphsAndTheirStarts) {
  // The blank lines are at offsets 8 and 15. A paragraph's range includes its own last LF but not
  // the blank line after it, so the first is {0, 8} and "three\n" is {9, 6}. The next start after
  // offset 1 is the blank line at 8, and from there it is 9.
  const char* text = "one\ntwo\n\nthree\n\nfour";
  const range first = qv_paragraph_range(text, 1, 0);
  EXPECT_EQ(first.location, 0u);
  EXPECT_EQ(first.length, 8u);
  const range middle = qv_paragraph_range(text, 10, 0);
  EXPECT_EQ(middle.location, 9u);
  EXPECT_EQ(middle.length, 6u);
  EXPECT_EQ(qv_next_paragraph_start(text, 1, 0).location, 8u);
  EXPECT_EQ(qv_next_paragraph_start(text, 8, 0).location, 9u);
  EXPECT_EQ(qv_previous_paragraph_start(text, 12, 0).location, 9u);
  EXPECT_EQ(qv_previous_paragraph_start(text, 5, 0).location, 0u);
}

TEST(Conversions, FourByteCharacters) {
  // In bytes the emoji takes 0 to 3, a is 4 and the e-acute 5 to 6; in UTF-16 units they take 0 to
  // 1, 2 and 3. A length of QV_NOT_FOUND means up to the end of the text.
  const char* text =
      "\xF0\x9F\x98\x80"
      "a\xC3\xA9";  // U+1F600, a, e-acute: 4 units
  range r;
  qv_byte_range_for_utf16(text, 1, 0, &r);  // inside the surrogate pair
  EXPECT_EQ(r.location, 0u);
  qv_byte_range_for_utf16(text, 0, 1, &r);
  EXPECT_EQ(r.length, 0u);  // half a pair is left out
  qv_byte_range_for_utf16(text, 0, 2, &r);
  EXPECT_EQ(r.length, 4u);
  qv_byte_range_for_utf16(text, 2, QV_NOT_FOUND, &r);
  EXPECT_EQ(r.location, 4u);
  EXPECT_EQ(r.length, 3u);  // ends exactly at the text end
  qv_utf16_range_for_bytes(text, &r, 4, QV_NOT_FOUND);
  EXPECT_EQ(r.location, 2u);
  EXPECT_EQ(r.length, 2u);
  EXPECT_EQ(qv_utf8_prefix_for_utf16(text, 3), 5u);
  EXPECT_EQ(qv_utf16_length(text, 7), 4u);
}

TEST(LineRewriting, IndentAndOutdent) {
  // The empty first line gets a tab too, but nothing is added after the final LF. Each temporary
  // cstr lives until its statement ends, so the compared pointer is still valid.
  EXPECT_STREQ(cstr(qv_indent_lines("\nabc\n", 0, 5)).get(), "\t\n\tabc\n");
  // One level is a tab or up to four spaces: six spaces leave two, and "\t  tab" loses only its
  // tab.
  EXPECT_STREQ(cstr(qv_outdent_lines("      six\n\t  tab", 0, 16)).get(), "  six\n  tab");
  EXPECT_STREQ(cstr(qv_outdent_string("  a\n b\nc")).get(), "a\nb\nc");
}

TEST(LineRewriting, MovesLines) {
  uint64_t at = 0, len = 0;
  // The returned string replaces the bytes given by at and len, here the first 4, "a\nb\n"; the
  // line c is not part of it.
  cstr up(qv_lines_moved_up("a\nb\nc", 2, 0, &at, &len));
  EXPECT_STREQ(up.get(), "b\na\n");
  EXPECT_EQ(at, 0u);
  EXPECT_EQ(len, 4u);
  cstr first_up(qv_lines_moved_up("a\nb", 0, 0, &at, &len));
  EXPECT_STREQ(first_up.get(), "a\n\n");  // the first line stays, an empty line follows
  cstr last_down(qv_lines_moved_down("a\nb", 2, 0, &at, &len));
  EXPECT_STREQ(last_down.get(), "\nb");  // an empty line comes before the last line
  EXPECT_EQ(at, 2u);
  cstr down(qv_lines_moved_down("a\nb\nc", 0, 0, &at, &len));
  EXPECT_STREQ(down.get(), "b\na\n");
}

TEST(NextListNumber, FormatsTheSuccessor) {
  // Leading zeros are dropped. 18446744073709551615 is the largest 64-bit value, so adding one
  // wraps to 0, and longer numbers, read as that same value, give 0 as well.
  static const struct {
    const char* digits;
    const char* want;
  } cases[] = {
      {"9", "10."},
      {"007", "8."},
      {"99999999", "100000000."},  // did not fit a 10-byte buffer
      {"999999999999", "1000000000000."},
      {"18446744073709551615", "0."},
      {"99999999999999999999999", "0."},  // too large reads as the largest number
  };
  for (const auto& t : cases) EXPECT_STREQ(cstr(qv_next_list_number(t.digits)).get(), t.want);
}

}  // namespace

namespace {

using text_fixture::make;
using text_fixture::mirrored;
using text_fixture::text;

struct shifted {
  std::string text;
  range selection;
  int undo_steps;
};

shifted shift(void (*command)(_Quivera*), const char* start, range selection) {
  auto h = make(start, text_fixture::command);
  qv_set_selections(h.get(), &selection, 1);
  // Marks the undo position after the selection is set, so that only steps made by the command are
  // counted.
  qv_undo_entry* before = qv_undo_stack_pointer(h.get());
  command(h.get());
  // Text and selection are copied before the undo loop, which would otherwise put the old text
  // back first.
  shifted out{text(h.get()), qv_last_selected_range(h.get()), 0};
  while (qv_undo_stack_pointer(h.get()) != before && qv_undo(h.get())) ++out.undo_steps;
  EXPECT_EQ(text(h.get()), start);
  return out;
}

TEST(LineShift, EachCommandIsOneUndoStep) {
  // Selections follow their text. Indenting "a\nb" puts one tab before the selection and one
  // inside it, so {0, 3} becomes {1, 4}. Moving "one" below "two\n" adds 4 to its caret, from 1 to
  // 5.
  static const struct {
    const char* name;
    void (*command)(_Quivera*);
    const char* start;
    range selection;
    const char* want;
    range want_selection;
  } cases[] = {
      {"indent two lines", qv_shift_right, "a\nb\nc", {0, 3}, "\ta\n\tb\nc", {1, 4}},
      {"outdent keeps the caret in its text", qv_shift_left, "\tab\nc", {2, 0}, "ab\nc", {1, 0}},
      {"move a middle line up", qv_shift_up, "one\ntwo\nsix", {5, 1}, "two\none\nsix", {1, 1}},
      {"move a line down", qv_shift_down, "one\ntwo\nsix", {1, 0}, "two\none\nsix", {5, 0}},
      {"first line up adds a line", qv_shift_up, "one\ntwo", {0, 0}, "one\n\ntwo", {0, 0}},
  };
  for (const auto& t : cases) {
    const shifted got = shift(t.command, t.start, t.selection);
    EXPECT_EQ(got.text, t.want) << t.name;
    EXPECT_EQ(got.selection.location, t.want_selection.location) << t.name;
    EXPECT_EQ(got.selection.length, t.want_selection.length) << t.name;
    EXPECT_EQ(got.undo_steps, 1) << t.name;
  }
}

TEST(LineShift, EverySelectionShifts) {
  auto h = make("a\nb\nc\n", text_fixture::command);
  // The carets are on a and c. The first moves by its own tab to 1, the second by both tabs from 4
  // to 6, and b, which has no caret, stays as it was.
  const range carets[] = {{0, 0}, {4, 0}};
  qv_set_selections(h.get(), carets, 2);
  qv_shift_right(h.get());
  EXPECT_EQ(text(h.get()), "\ta\nb\n\tc\n");
  EXPECT_EQ(textengine::selections(h.get())->items[0].location, 1u);
  EXPECT_EQ(textengine::selections(h.get())->items[1].location, 6u);
}

// Two carets in the indentation of the last line: the step for the second
// shortens the text under the first, whose step must still read inside it.
TEST(LineShift, CaretsOnOneLineStayInsideTheText) {
  const std::string start = "abc\n        ";
  for (auto* command : {qv_shift_left, qv_shift_right, qv_shift_up, qv_shift_down}) {
    auto h = make(start, text_fixture::command);
    const range carets[] = {{10, 0}, {11, 0}};
    qv_set_selections(h.get(), carets, 2);
    command(h.get());
    // The size is taken after the command, since the bound to keep is that of the changed text,
    // not of start.
    const uint64_t z = text(h.get()).size();
    for (uint64_t i = 0; i < textengine::selections(h.get())->count; ++i) {
      const range r = textengine::selections(h.get())->items[i];
      EXPECT_LE(r.location + r.length, z) << text(h.get());
    }
    // A single undo has to take back the steps of both carets.
    EXPECT_TRUE(qv_undo(h.get()));
    EXPECT_EQ(text(h.get()), start);
  }
}

// Under change tracking an edit that would touch a change's markers is
// refused: the shift changes neither the text nor the selection.
TEST(LineShift, AStepChangeTrackingRefusesLeavesTextAndSelection) {
  const std::string start = "{++a++}\nb\n{--c--}\n";
  for (auto* command : {qv_shift_left, qv_shift_right, qv_shift_up, qv_shift_down}) {
    // {0, 3} covers the opening marker of the addition, and {10, 2} lies in that of the deletion,
    // which begins at offset 10.
    for (const range selection : {range{0, 3}, range{10, 2}}) {
      auto h = make(start, text_fixture::command | TRACK_CHANGES);
      qv_set_selections(h.get(), &selection, 1);
      command(h.get());
      EXPECT_EQ(text(h.get()), start);
      const range r = qv_last_selected_range(h.get());
      EXPECT_EQ(r.location, selection.location);
      EXPECT_EQ(r.length, selection.length);
    }
  }
}

// A moved line whose list renumbering reaches past it (to a number with one
// more digit): the results still describe the whole change.
TEST(LineShift, ResultsCoverTheRenumberingPastTheMovedLines) {
  // The ten items carry the numbers 1, 1, 2 to 9, so renumbering turns "9. j" into "10. j" and the
  // text grows far from the moved line.
  const std::string start =
      "Intro\n\n1. a\n1. b\n2. c\n3. d\n4. e\n5. f\n6. g\n7. h\n8. i\n9. j\n\nEnd\n";
  {
    // Runs through each offset including the end of the text, with a new handle for each command
    // so that no earlier edit carries over.
    for (uint64_t caret = 0; caret <= start.size(); ++caret) {
      for (auto* command : {qv_shift_up, qv_shift_down}) {
        auto h = make(start, text_fixture::command);
        const range r{caret, 0};
        qv_set_selections(h.get(), &r, 1);
        command(h.get());
        EXPECT_EQ(mirrored(start, h.get()), text(h.get())) << start << " caret " << caret;
      }
    }
  }
}

// Two carets move one line: the step of the earlier caret moves the line the
// step of the later one has already moved.
TEST(LineShift, ResultsCoverStepsThatMoveTheSameLine) {
  for (const std::string start : {"1. x", "a\n1. x\nb"}) {
    for (uint64_t first = 0; first <= start.size(); ++first) {
      // Starting at first + 1 keeps the two carets distinct and in ascending order. The pairs
      // include carets on different lines as well as on the same one.
      for (uint64_t second = first + 1; second <= start.size(); ++second) {
        for (auto* command : {qv_shift_up, qv_shift_down}) {
          auto h = make(start, text_fixture::command);
          const range carets[] = {{first, 0}, {second, 0}};
          qv_set_selections(h.get(), carets, 2);
          command(h.get());
          EXPECT_EQ(mirrored(start, h.get()), text(h.get()))
              << start << ": " << first << ", " << second;
        }
      }
    }
  }
}

}  // namespace
