// Tests of the edit path: qv_replace, the multi-selection edit, the shadow
// text, the conversion cache and the text accessors.
#include "textengine/edit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <random>
#include <string>

#include "text_fixture.h"
#include "textengine/handle_internal.h"
#include "textengine/measures.h"

namespace {

using text_fixture::make;
using text_fixture::shadow;
using text_fixture::text;

// Both checks are non-fatal, so a wrong location and a wrong length are reported together under
// one label, and the calls that build on this edit still run.
void expect_range(range got, range want, const char* what) {
  EXPECT_EQ(got.location, want.location) << what;
  EXPECT_EQ(got.length, want.length) << what;
}

// The steps share one text, so their order matters: "abc" grows to "abcd", the two refused edits
// leave it alone, and the next edit starts from those four bytes. A location equal to the length
// is valid, one beyond it is not.
TEST(Replace, ChecksTheRangeAgainstTheText) {
  auto h = make("abc", text_fixture::command);
  expect_range(qv_replace(h.get(), 3, 0, "d", 1), {4, 0}, "append at the end");
  expect_range(qv_replace(h.get(), 5, 0, "x", 1), no_range, "past the end");
  expect_range(qv_replace(h.get(), 2, 3, "x", 1), no_range, "length past the end");
  // The largest length means "to the end", while the explicit length 3 above is refused. From
  // offset 1 it removes "bcd", leaving "a" plus "x" and the caret at 2.
  expect_range(qv_replace(h.get(), 1, UINT64_MAX - 0, "x", 1), {2, 0}, "length -1 to the end");
  EXPECT_EQ(text(h.get()), "ax");
  // Here -1 has two meanings: as the range length it reaches the end, which from offset 2 of "ax"
  // is zero bytes, and as the text length it has the terminated string measured.
  expect_range(qv_replace(h.get(), 2, QV_NOT_FOUND, "yz", QV_NOT_FOUND), {4, 0}, "at Z with -1");
  EXPECT_EQ(text(h.get()), "axyz");
  expect_range(qv_replace(nullptr, 0, 0, "x", 1), no_range, "null handle");
  expect_range(qv_replace(h.get(), 0, 0, nullptr, 1), no_range, "null text");
}

TEST(Replace, TypingOneByteSetsTheResults) {
  auto h = make("ab", text_fixture::typing);
  // Clearing the flag first means the dirty check below can only pass because of the edit itself.
  qv_set_clean(h.get());
  expect_range(qv_replace(h.get(), 1, 0, "x", 1), {2, 0}, "selection");
  // The replaced range is in offsets of the text before the edit, the new range in offsets of the
  // text after it. An insertion therefore replaces nothing at 1 and leaves one new byte there.
  expect_range(qv_replaced_range(h.get()), {1, 0}, "replaced");
  expect_range(qv_new_range(h.get()), {1, 1}, "new");
  expect_range(qv_last_selected_range(h.get()), {2, 0}, "primary selection");
  EXPECT_EQ(textengine::last_typed(h.get()), 'x');
  EXPECT_TRUE(qv_is_dirty(h.get()));
  // Two characters arriving at once are no keystroke, so the remembered "x" has to be gone
  // afterwards.
  qv_replace(h.get(), 0, 0, "yz", 2);
  EXPECT_EQ(textengine::last_typed(h.get()), 0);
}

// An edit before the selection shifts it, one inside it changes its length, and one reaching its
// end collapses it to a caret after the new text. With selection {3, 6} and edit {4, 3} to "Z",
// three bytes go and one comes, so the length drops from 6 to 4. With {4, 4} and edit {2, 4}, only
// bytes 6 and 7 survive, and they now follow the "Z" at 3.
TEST(Replace, KeepSelectionFollowsTheEdit) {
  static const struct {
    const char* name;
    range selection, edit;
    const char* text;
    // In offsets of the edited text. An insertion exactly at the selection's start leaves the
    // numbers as they were, so the selection then covers the inserted bytes.
    range want;
  } cases[] = {
      {"insert before shifts", {4, 2}, {1, 0}, "XY", {6, 2}},
      {"insert at its start stays", {4, 2}, {4, 0}, "XY", {4, 2}},
      {"edit over its end collapses", {2, 3}, {3, 4}, "Z", {4, 0}},
      {"edit after stays", {1, 1}, {5, 1}, "Z", {1, 1}},
      {"delete ending at its start shifts", {6, 2}, {4, 2}, "", {4, 2}},
      {"delete ending at the caret at the end", {10, 0}, {8, 2}, "", {8, 0}},
      {"delete of its last bytes collapses", {8, 2}, {9, 1}, "", {9, 0}},
      // The selection never ends past the text.
      {"edit inside it resizes it", {3, 6}, {4, 3}, "Z", {3, 4}},
      {"edit at its start resizes it", {3, 6}, {3, 2}, "Z", {3, 5}},
      {"edit over its start keeps the rest", {4, 4}, {2, 4}, "Z", {3, 2}},
  };
  for (const auto& t : cases) {
    // A fresh handle for each row keeps its offsets relative to the same ten digits.
    auto h = make("0123456789", text_fixture::command | KEEP_SELECTION);
    qv_set_primary_selection(h.get(), t.selection);
    qv_replace(h.get(), t.edit.location, t.edit.length, t.text, QV_NOT_FOUND);
    expect_range(qv_last_selected_range(h.get()), t.want, t.name);
  }
}

// Going from the last caret back means an insertion never moves a position still to be edited: "X"
// goes in at 5 first, and offset 2 is still right for the second one.
TEST(ReplaceInSelections, EditsTheLastSelectionFirst) {
  auto h = make("abcdefg", text_fixture::command);
  const range carets[] = {{2, 0}, {5, 0}};
  qv_set_selections(h.get(), carets, 2);
  // The union runs from the first "X" through the second and includes the untouched "cde" between
  // them: 1 + 3 + 1 = 5 bytes.
  expect_range(qv_replace_in_selections(h.get(), "X", QV_NOT_FOUND), {2, 5}, "new union");
  EXPECT_EQ(text(h.get()), "abXcdeXfg");
  // Measured in the old text, where the two carets enclose only "cde".
  expect_range(qv_replaced_range(h.get()), {2, 3}, "replaced union");
  range* ranges = nullptr;
  uint64_t count = 0;
  qv_last_selected_ranges(h.get(), &ranges, &count);
  // Fatal, because the checks below index the array and would read past it if fewer ranges came
  // back.
  ASSERT_EQ(count, 2u);
  expect_range(ranges[0], {3, 0}, "first caret");
  // The second caret sits after its own "X" and is pushed on by the earlier one: 5 + 1 + 1 = 7.
  expect_range(ranges[1], {7, 0}, "second caret");
  // The array belongs to the caller and is released with free.
  std::free(ranges);
}

TEST(Delete, RemovesWholeCharactersPerSelection) {
  // The literal is split because a hex escape swallows every hex digit after it: "\xA9b" would be
  // read as one escape.
  auto h = make(
      "a\xC3\xA9"
      "b\xF0\x9F\x98\x80",
      text_fixture::command);
  // Each caret stands just after a multi-byte character: é fills bytes 1 and 2, the emoji bytes 4
  // to 7. Deleting one byte per caret would leave broken UTF-8 behind.
  const range carets[] = {{3, 0}, {8, 0}};
  qv_set_selections(h.get(), carets, 2);
  qv_delete_backward(h.get());
  EXPECT_EQ(text(h.get()), "ab");
  qv_select_range(h.get(), 0, 0);
  qv_delete_forward(h.get());
  EXPECT_EQ(text(h.get()), "b");
}

// The é takes two bytes but one UTF-16 unit, the emoji four bytes and two units, and "a" one of
// each, which gives three "x" and the letter.
TEST(ShadowText, OneBytePerUtf16Unit) {
  auto h = make(
      "\xC3\xA9\xF0\x9F\x98\x80"
      "a",
      text_fixture::command);
  EXPECT_EQ(shadow(h.get()), "xxxa");
  // Counts UTF-16 units, not characters: the text has three characters and four units.
  EXPECT_EQ(qv_char_length(h.get()), 4);
  qv_replace(h.get(), 2, 4, "\xE2\x80\x94", 3);  // the four-byte character by a dash
  EXPECT_EQ(shadow(h.get()), "xxa");
}

// A pasted U+FEFF is a character like any other: the shadow text must keep
// one byte for it, or every later offset is off by one.
TEST(ShadowText, StaysInStepAfterPastingAByteOrderMark) {
  auto h = make("ab", text_fixture::command);
  // Three bytes go into the text but only one into the shadow.
  qv_replace(h.get(), 1, 0, "\xEF\xBB\xBF", 3);
  EXPECT_EQ(shadow(h.get()), "axb");
  // The start of a text is tried separately because that is where decoders commonly drop U+FEFF as
  // a signature.
  qv_replace(h.get(), 0, 0,
             "\xEF\xBB\xBF"
             "c",
             4);
  EXPECT_EQ(shadow(h.get()), "xcaxb");
  range r;
  // The end offset adds up any drift: nine bytes must convert to five units.
  qv_char_range_for_bytes(h.get(), &r, qv_byte_length(h.get()), 0);
  EXPECT_EQ(static_cast<int64_t>(r.location), qv_char_length(h.get()));
}

// A location equal to the length converts, and one past it gives no_range. A length past the end
// is cut instead, unlike in qv_replace, which refuses it.
TEST(Conversions, EndsAndPastTheEnd) {
  auto h = make("a\xC3\xA9", text_fixture::command);
  range r;
  qv_char_range_for_bytes(h.get(), &r, 3, 0);
  expect_range(r, {2, 0}, "at the end");
  qv_char_range_for_bytes(h.get(), &r, 4, 0);
  expect_range(r, no_range, "past the end");
  qv_byte_range_for_chars(h.get(), 3, 0, &r);
  expect_range(r, no_range, "units past the end");
  qv_byte_range_for_chars(h.get(), 1, 5, &r);
  expect_range(r, {1, 2}, "length cut at the end");
}

// Conversions through the cache must agree with counting from the start,
// whatever was converted before, including locations inside surrogate pairs.
TEST(Conversions, CacheAgreesWithCountingFromTheStart) {
  // The fixed seed makes a failure repeatable. One handle serves all 3000 conversions, so each
  // starts from whatever the cache kept from those before.
  std::mt19937 rng(7);
  std::string s;
  const char* pieces[] = {"a", "\xC3\xA9", "\xE2\x80\x94", "\xF0\x9F\x98\x80", "\n"};
  for (int i = 0; i < 400; ++i) s += pieces[rng() % 5];
  auto h = make(s, text_fixture::command);
  const uint64_t units = static_cast<uint64_t>(qv_char_length(h.get()));
  for (int i = 0; i < 3000; ++i) {
    range got, want;
    if (rng() % 2) {
      // The range includes the end itself, and an offset may fall between the halves of a
      // surrogate pair.
      const uint64_t u = rng() % (units + 1);
      const uint64_t k = rng() % 8;
      qv_byte_range_for_chars(h.get(), u, k, &got);
      // The reference gets its length already cut to the text, since the handle's version does
      // that cutting itself.
      qv_byte_range_for_utf16(s.c_str(), u, u + k > units ? units - u : k, &want);
    } else {
      // Byte offsets are not aligned to characters, so conversions starting in the middle of one
      // are compared too.
      const uint64_t b = rng() % (s.size() + 1);
      const uint64_t k = rng() % 8;
      qv_char_range_for_bytes(h.get(), &got, b, k);
      qv_utf16_range_for_bytes(s.c_str(), &want, b, b + k > s.size() ? s.size() - b : k);
    }
    ASSERT_EQ(got.location, want.location) << "step " << i;
    ASSERT_EQ(got.length, want.length) << "step " << i;
  }
}

// Edits anywhere, even inside characters or with malformed bytes, keep the
// shadow text equal to the shadow of the whole text built afresh.
TEST(ShadowText, IncrementalUpdatesMatchARebuild) {
  std::mt19937 rng(11);
  // The same handle takes all 500 edits, so a shadow that goes wrong once stays wrong and is
  // caught on that step.
  auto h = make("start \xC3\xA9\xF0\x9F\x98\x80\n", text_fixture::typing);
  for (int step = 0; step < 500; ++step) {
    std::string piece;
    // Up to three bytes from 1 to 255: NUL is left out, while stray lead and continuation bytes
    // are common and can complete or split a character already in the text.
    for (unsigned n = rng() % 4; n > 0; --n) piece += static_cast<char>(1 + rng() % 255);
    const uint64_t z = static_cast<uint64_t>(qv_byte_length(h.get()));
    const uint64_t at = rng() % (z + 1);
    // About a quarter of the steps may also remove bytes; the length never passes the end, so
    // qv_replace does not refuse the edit.
    const uint64_t len = rng() % 4 == 0 ? rng() % (z - at + 1) : 0;
    qv_replace(h.get(), at, len, piece.data(), piece.size());
    // Undo changes the text by another route and has to keep the shadow in step as well.
    if (step % 7 == 0) qv_undo(h.get());
    auto fresh = make(text(h.get()), text_fixture::command);
    ASSERT_EQ(shadow(h.get()), shadow(fresh.get())) << "step " << step;
    range chars;
    qv_char_range_for_bytes(h.get(), &chars, 0, QV_NOT_FOUND);
    ASSERT_EQ(static_cast<int64_t>(chars.length), qv_char_length(h.get()));
  }
}

// The shadow of a whole text, against a byte-at-a-time build: ASCII bytes
// stay, every other byte gives as many "x" as it has UTF-16 units.
TEST(ShadowText, MatchesTheByteAtATimeForm) {
  static const char* const pieces[] = {
      "plain words ",     "a",    "\r\n", "\t",       "\xC3\xA9", "\xE2\x80\x94",
      "\xF0\x9F\x98\x80", "\x80", "\xFF", "\xF8\x88", "\xF0\x9F", "\x7F",
  };
  std::mt19937 rng(22);
  for (int round = 0; round < 300; ++round) {
    std::string s;
    const size_t target = rng() % 200;
    while (s.size() < target) s += pieces[rng() % std::size(pieces)];
    std::string want;
    for (const char c : s) {
      // Plain char may be signed, and a byte of 0x80 or more would then be a negative index into
      // the weights.
      const auto b = static_cast<uint8_t>(c);
      // One of the two appends adds nothing: ASCII takes the first, every other byte the second,
      // possibly with a count of zero.
      want.append(b < 0x80 ? 1 : 0, c).append(b < 0x80 ? 0 : qv_utf16_weights[b], 'x');
    }
    auto h = make("", text_fixture::command);
    qv_replace(h.get(), 0, 0, s.data(), s.size());
    ASSERT_EQ(shadow(h.get()), want) << "round " << round;
  }
}

// A replacement of the whole text hands the text the new bytes' buffer: the
// change, the counts, the shadow, undo and later edits must not tell.
TEST(Replace, TheWholeTextTakesTheNewBytes) {
  // Twelve bytes, so one replacement (over 5 MiB) is longer than the old text and the other (eight
  // bytes) shorter.
  const std::string before = "old \xC3\xA9 text\n";
  std::string large;
  while (large.size() < (std::size_t{5} << 20)) large += "a line \xE2\x80\x94 of text\n";
  std::string small = "new \xF0\x9F\x98\x80";
  for (const std::string* after : {&large, &small}) {
    auto h = make(before, text_fixture::command);
    qv_replace(h.get(), 0, before.size(), after->data(), after->size());
    EXPECT_EQ(text(h.get()), *after);
    EXPECT_EQ(text_fixture::mirrored(before, h.get()), *after);
    EXPECT_EQ(shadow(h.get()), shadow(make(*after, text_fixture::command).get()));
    uint64_t characters = 0, words = 0, lines = 0, paragraphs = 0;
    // Counted from the bytes alone, independently of the totals the handle keeps. Lines and
    // paragraphs are filled in but not compared.
    qv_count_text(after->data(), after->size(), &characters, &words, &lines, &paragraphs);
    EXPECT_EQ(qv_char_count(h.get()), static_cast<int64_t>(characters));
    EXPECT_EQ(qv_word_count(h.get()), static_cast<int64_t>(words));
    ASSERT_TRUE(qv_undo(h.get()));
    EXPECT_EQ(text(h.get()), before);
    EXPECT_EQ(shadow(h.get()), shadow(make(before, text_fixture::command).get()));
    ASSERT_TRUE(qv_redo(h.get()));
    EXPECT_EQ(text(h.get()), *after);
    // Offset 4 is a character boundary in both texts. Inserting there shows that the text can
    // still grow after a whole replacement, an undo and a redo.
    qv_replace(h.get(), 4, 0, "new ", 4);
    EXPECT_EQ(text(h.get()), after->substr(0, 4) + "new " + after->substr(4));
    EXPECT_EQ(shadow(h.get()), shadow(make(text(h.get()), text_fixture::command).get()));
  }
}

TEST(TextAccess, StaysInsideTheText) {
  auto h = make("abc", text_fixture::command);
  EXPECT_EQ(qv_byte_at(h.get(), 1), 'b');
  EXPECT_EQ(qv_byte_at(h.get(), 3), 0);
  EXPECT_EQ(qv_byte_at(h.get(), 1u << 30), 0);
  const char* p = nullptr;
  uint64_t n = 0;
  // The length is cut to the two bytes left after offset 1. The result is a pointer with a count,
  // so the string is built from both.
  qv_text_at(h.get(), 1, 10, &p, &n);
  EXPECT_EQ(std::string(p, n), "bc");
  // A location past the end sets both outputs, to null and QV_NOT_FOUND, so that neither keeps the
  // values of the call before.
  qv_text_at(h.get(), 4, 1, &p, &n);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(n, QV_NOT_FOUND);
  char* copy = nullptr;
  // Unlike qv_text_at, this returns a terminated copy that the caller frees.
  qv_text_in_range(h.get(), 1, QV_NOT_FOUND, &copy, &n);
  EXPECT_STREQ(copy, "bc");
  std::free(copy);
  // A null handle gives -1, which can't be mistaken for the length of an empty text.
  EXPECT_EQ(qv_byte_length(nullptr), -1);
  EXPECT_EQ(qv_char_length(nullptr), -1);
}

}  // namespace
