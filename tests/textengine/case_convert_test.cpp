/*
 * Checks the case converter at three levels: whole texts turned into title or sentence case,
 * single tokens as the scanner classifies and measures them, and single words as the word
 * classifier judges them. Text goes in as a pointer and a byte length, except in the line
 * variants, which take a terminated string. Converted text comes back as a malloc'd string that
 * the caller frees. The scanner instead works in place, moving pointers in a state that the caller
 * sets to the start of the text.
 */
#include "textengine/case_convert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string convert(const std::string& text, int mode) {
  char* out = qv_case_convert(text.data(), text.size(), mode);
  EXPECT_NE(out, nullptr) << text;
  // A null result has already failed the test above; the empty string stands in because a
  // std::string can't be built from null, and the remaining cases still run.
  std::string result = out != nullptr ? out : "";
  std::free(out);
  return result;
}

TEST(CaseConvert, TitleAndSentenceCase) {
  // Small words stay lower in titles except at an edge: "the end of" gives "The End Of", and a
  // colon also starts afresh, as in "This: A Test". Capitals survive in mixed text (NASA), but a
  // text wholly in capitals is lowered first. Outer blanks are dropped, so the result can be
  // shorter than the input.
  static const struct {
    const char* input;
    const char* title;
    const char* sentence;
  } cases[] = {
      {"the lord of the rings", "The Lord of the Rings", "The lord of the rings"},
      {"THE QUICK BROWN FOX", "The Quick Brown Fox", "The quick brown fox"},
      {"what is this: a test of the system", "What Is This: A Test of the System",
       "What is this: A test of the system"},
      {"the end of", "The End Of", "The end of"},
      {"notes on (the) art of war", "Notes on (The) Art of War", "Notes on (the) art of war"},
      {"see e.g. the notes", "See e.g. the Notes", "See e.g. the notes"},
      {"files in /usr/local are old", "Files in /usr/local Are Old", "Files in /usr/local are old"},
      {"the iPhone and the caf\xC3\xA9", "The iPhone and the Caf\xC3\xA9",
       "The iPhone and the Caf\xC3\xA9"},
      {"q&a with at&t", "Q&A With AT&T", "Q&A with AT&T"},
      {"TV shows and NASA", "TV Shows and NASA", "TV shows and NASA"},
      {"first one. second one? third!", "First One. Second One? Third!",
       "First one. Second one? Third!"},
      {"o'neil and mcdonald", "O'neil and Mcdonald", "O'neil and mcdonald"},
      {"  padded title  ", "Padded Title", "Padded title"},
      {"\tpadded\t", "Padded", "Padded"},
      {"a Title OF Things", "A Title oF Things", "A Title oF Things"},
      {"we met Hello and James' dog", "We Met Hello and James' Dog", "We met Hello and James' dog"},
      {"a question of?!", "A Question Of?!", "A question of?!"},
      {"the end of-days", "The End Of-Days", "The end of-days"},
      {"mail me@example.com today", "Mail me@example.com Today", "Mail me@example.com today"},
      {"the 1990s and 3rd place", "The 1990s and 3rd Place", "The 1990s and 3rd place"},
      {"a line.\nnext line", "A Line.\nNext Line", "A line.\nnext line"},
      {"he said \"yes\" to it", "He Said \"Yes\" to It", "He said \"yes\" to it"},
      // Cyrillic without ASCII letters is copied and leaves the flag set.
      {"\xD0\xBF\xD1\x80\xD0\xB8 word", "\xD0\xBF\xD1\x80\xD0\xB8 Word",
       "\xD0\xBF\xD1\x80\xD0\xB8 Word"},
      {"z\xC3\xBCrich and na\xC3\xAFve", "Z\xC3\xBCrich and Na\xC3\xAFve",
       "Z\xC3\xBCrich and Na\xC3\xAFve"},
      {"", "", ""},
      {"   ", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convert(c.input, QV_CASE_MODE_TITLE), c.title) << c.input;
    EXPECT_EQ(convert(c.input, QV_CASE_MODE_SENTENCE), c.sentence) << c.input;
  }
}

TEST(CaseConvert, ScannerKinds) {
  // Lengths are in bytes and include blanks that belong to the token: " (  x" gives 4, and the
  // three-letter word of the last case gives 5, as two of its letters take two bytes each. What
  // follows a small word decides its kind: "of: x" ends a phrase after 2 bytes, while "of:x" is
  // one address of 4.
  static const struct {
    const char* text;
    int kind;
    int length;
  } cases[] = {
      {"of", QV_CASE_SMALL_FINAL, 2},
      {"of the", QV_CASE_SMALL, 2},
      {"of: x", QV_CASE_SMALL_FINAL, 2},
      {"of:x", QV_CASE_ADDRESS, 4},
      {"of?x", QV_CASE_SMALL_FINAL, 2},
      {"of, x", QV_CASE_SMALL, 2},
      {"of\") x", QV_CASE_SMALL_FINAL, 2},
      {"ofx", QV_CASE_WORD, 3},
      {"NASA's x", QV_CASE_CAPITALS, 6},
      {"Don't x", QV_CASE_KEEP, 5},
      {"iPhone", QV_CASE_KEEP, 6},
      {"rock'n'roll", QV_CASE_WORD, 11},
      {"100 x", QV_CASE_KEEP, 3},
      {". x", QV_CASE_SENTENCE_END, 1},
      {".x", QV_CASE_PUNCTUATION, 1},
      {" (  x", QV_CASE_OPEN_QUOTE, 4},
      {") x", QV_CASE_CLOSE_QUOTE, 2},
      {"\xC2\xAB x", QV_CASE_CLOSE_QUOTE, 3},
      {"\xC3\xA9t\xC3\xA9", QV_CASE_NON_ASCII_WORD, 5},
  };
  for (const auto& c : cases) {
    // Each case needs a fresh state, since the scanner moves its pointers. After the call, start
    // and cur enclose the token found.
    qv_case_scanner_state s{c.text, c.text, c.text, c.text};
    const int kind = qv_case_scanner(&s, c.text + std::string(c.text).size());
    EXPECT_EQ(kind, c.kind) << c.text;
    // No leading byte may be skipped here; otherwise the length below would belong to a later
    // token.
    EXPECT_EQ(s.start, c.text) << c.text;
    EXPECT_EQ(s.cur - s.start, c.length) << c.text;
  }
}

TEST(CaseConvert, SkipsBytesThatBeginNoToken) {
  const char text[] = "  7 \xE2\x80\x94 word";
  qv_case_scanner_state s{text, text, text, text};
  // The limit leaves out the terminating null. The scanner passes over 8 bytes: two blanks, the
  // lone digit, a blank, the three-byte dash and another blank.
  EXPECT_EQ(qv_case_scanner(&s, text + sizeof text - 1), QV_CASE_WORD);
  EXPECT_STREQ(s.start, "word");
}

TEST(CaseConvert, LengthBoundsTheInput) {
  const char text[] = "one two three";
  char* out = qv_title_case_text(text, 7);  // "one two", not terminated there
  EXPECT_STREQ(out, "One Two");
  std::free(out);
  out = qv_sentence_case_text(text, 3);
  EXPECT_STREQ(out, "One");
  std::free(out);
  // Null text gives null even with a nonzero length, and so does mode 7 below. Empty text differs:
  // it gives an allocated empty string, as the table of whole texts requires.
  EXPECT_EQ(qv_case_convert(nullptr, 3, QV_CASE_MODE_TITLE), nullptr);
  EXPECT_EQ(qv_case_convert(text, 3, 7), nullptr);
}

TEST(CaseConvert, AsciiTitleKeepsByteOffsets) {
  // Each byte of an ASCII title keeps its offset: only letter case changes.
  const std::string title = "notes [on the] war of it";
  char* out = qv_title_case_text(title.data(), title.size());
  // Fatal, because the loop below indexes the result up to the title's size.
  ASSERT_EQ(std::string(out).size(), title.size());
  // Setting bit 0x20 makes both cases of an ASCII letter equal: 'N' (0x4E) and 'n' (0x6E) both
  // become 0x6E. Other bytes change alike on both sides, so equal ones still compare equal.
  for (size_t i = 0; i < title.size(); ++i) EXPECT_EQ(out[i] | 0x20, title[i] | 0x20) << i;
  std::free(out);
}

TEST(CaseConvert, LineVariantsConvertTheFirstLineOnly) {
  char* out = qv_title_case_line("the first line\nthe second line");
  EXPECT_STREQ(out, "The First Line\nthe second line");
  std::free(out);
  // The line ends before the \r, so the whole \r\n pair is kept and REST stays in capitals
  // although the first line is lowered.
  out = qv_sentence_case_line("THE FIRST\r\nREST");
  EXPECT_STREQ(out, "The first\r\nREST");
  std::free(out);
}

// A word keeps its spelling when it has a capital after its first code point. That first step is a
// code point, not a byte: the capital and small forms of the first letter in the third case differ
// only in their second byte, yet the word is still an ordinary one.
TEST(CaseConvert, WordClass) {
  static const struct {
    const char* word;
    int want;
  } cases[] = {
      {"caf\xC3\xA9", QV_CASE_WORD},  // equals its folding
      {"Caf\xC3\xA9", QV_CASE_WORD},  // differs only in the first code point
      {"\xC3\x89mile", QV_CASE_WORD}, {"caF\xC3\xA9", QV_CASE_KEEP},  // a capital after the first
      {"ZÜRICH", QV_CASE_KEEP},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qv_case_word_class(c.word, std::string(c.word).size()), c.want) << c.word;
}

TEST(CaseConvert, ScannerDump) {
  const char text[] = "ab cd";
  // Filled in by hand, with no scan, so that the printed offsets are known: cur lies 2 bytes past
  // the text's start, and the last stop passed below lies 1 past it.
  qv_case_scanner_state s{text, text + 2, text, text};
  testing::internal::CaptureStderr();
  qv_case_scanner_dump(text, text + 1, "Ab", &s);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "s->start 0\ns->cur 2\ns->ptr 0\ns->ctx 0\nlast_stop 1\nout:'Ab'\nOverall len 2\n\n");
}

}  // namespace
