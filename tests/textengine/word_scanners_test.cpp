#include <gtest/gtest.h>

#include "textengine/word_scanners_internal.h"

namespace {

TEST(WordScanners, MeasureRunsOfTheirClass) {
  static const struct {
    const char* text;
    uint64_t letter, word, cjk;
  } cases[] = {
      {"don't stop", 3, 5, 0},
      {"don\xE2\x80\x99t", 3, 3, 0},  // typographic apostrophe ends the word
      {"well-known.", 4, 10, 0},
      {"a--b c", 1, 4, 0},
      {"-", 0, 1, 0},
      {"'", 0, 1, 0},
      {"abc123", 3, 3, 0},
      {"1abc", 0, 0, 0},
      {"e\xCC\x81x", 1, 1, 0},         // combining accent is not a letter
      {"\xC3\xA9t\xC3\xA9", 5, 5, 0},  // precomposed letters are
      {"\xE6\xBC\xA2\xE5\xAD\x97"
       "a",
       7, 7, 6},                                      // two ideographs, then a Latin letter
      {"\xE3\x80\x81\xE3\x80\x82", 0, 0, 6},          // ideographic comma and full stop
      {"\xEF\xBC\xA1!", 3, 3, 3},                     // fullwidth A
      {"\xE2\xBC\x80", 0, 0, 0},                      // Kangxi radical: outside both
      {"\xF0\xA0\x80\x80\xF0\xAF\xA0\x80", 8, 8, 8},  // Extension B and compatibility supplement
      {"\xCA\xBC"
       "a",
       3, 3, 0},  // modifier letter apostrophe is a letter
      {"a\xE2\x80\x91"
       "b",
       1, 1, 0},                              // non-breaking hyphen is not a word joiner
      {"\xE2\x85\xA0", 0, 0, 0},              // Roman numeral one: a letter number
      {"\xE1\xA2\x85\xE1\xA2\x86", 6, 6, 0},  // Mongolian letters that were Lo in 7.0
      {"\xE0\xA2\xB3", 0, 0, 0},              // Arabic letter added after 7.0
      {"\xE0\xA0\x80", 3, 3, 0},              // Samaritan letter alaf
      {"a\x80", 1, 1, 0},                     // lone continuation byte ends the run
      {"a\xC0\x80", 1, 1, 0},                 // overlong NUL
      {"a\xED\xA0\x80", 1, 1, 0},             // encoded surrogate
      {"a\xF5\x80\x80\x80", 1, 1, 0},         // beyond U+10FFFF
      {"\xE6\xBC", 0, 0, 0},                  // truncated by the NUL
      {"", 0, 0, 0},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(qv_match_letter(t.text), t.letter) << t.text;
    EXPECT_EQ(qv_match_word(t.text), t.word) << t.text;
    EXPECT_EQ(qv_match_cjk_char(t.text), t.cjk) << t.text;
  }
  EXPECT_EQ(qv_match_word(nullptr), 0u);
}

TEST(WordScanners, CjkBlocksHaveTheirExactBounds) {
  static const struct {
    const char* text;
    bool cjk;
  } cases[] = {
      {"\xE2\xBA\x80", true},       // U+2E80
      {"\xE2\xBB\xBF", true},       // U+2EFF
      {"\xE2\xBF\xBF", false},      // U+2FFF
      {"\xE3\x80\x80", true},       // U+3000
      {"\xE9\xBF\xBF", true},       // U+9FFF
      {"\xEA\x80\x80", false},      // U+A000
      {"\xEA\x9C\x9F", true},       // U+A71F
      {"\xEA\x9C\xA0", false},      // U+A720
      {"\xEA\xB0\x80", true},       // U+AC00
      {"\xED\x9E\xAF", true},       // U+D7AF
      {"\xED\x9E\xB0", false},      // U+D7B0
      {"\xEF\xB8\xB0", true},       // U+FE30
      {"\xEF\xB9\x90", false},      // U+FE50
      {"\xEF\xBF\xAF", true},       // U+FFEF
      {"\xEF\xBF\xB0", false},      // U+FFF0
      {"\xF0\xAA\x9B\x9F", true},   // U+2A6DF
      {"\xF0\xAA\x9B\xA0", false},  // U+2A6E0
      {"\xF0\xAF\xA8\x9F", true},   // U+2FA1F
  };
  for (const auto& t : cases) EXPECT_EQ(qv_match_cjk_char(t.text) > 0, t.cjk) << t.text;
}

}  // namespace
