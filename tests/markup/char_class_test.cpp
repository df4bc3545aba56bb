/*
 * Checks the byte classes and the UTF-8 scan that the markup code reads text with. The class
 * predicates are compared with member strings written out by hand, byte by byte, and then the
 * combined masks and CR LF pairs are probed at their edges. The UTF-8 cases pair a text with the
 * offset where the scan must stop. The tests share no state and can run in any order.
 */
#include "markup/char_class.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(CharClass, PredicatesFollowTheTable) {
  constexpr std::string_view upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  constexpr std::string_view lower = "abcdefghijklmnopqrstuvwxyz";
  const std::string letters = std::string(upper) + std::string(lower);
  const struct {
    const char* name;
    bool (*fn)(int);
    std::string members;  // exactly the bytes that test true
  } cases[] = {
      {"space_or_tab", char_is_space_or_tab, " \t"},
      {"punctuation", char_is_punctuation, "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"},
      {"letter", char_is_letter, letters},
      {"digit", char_is_digit, "0123456789"},
      {"letter_apostrophe_hyphen", char_is_letter_apostrophe_hyphen, letters + "'-"},
      {"uppercase", char_is_uppercase_letter, std::string(upper)},
      {"lowercase", char_is_lowercase_letter, std::string(lower)},
  };
  for (const auto& c : cases) {
    for (int b = 1; b < 256; ++b) {
      // A byte of 0x80 or more matches nothing here, as the member strings are pure ASCII, so the
      // loop also proves that high bytes test false.
      const bool want = c.members.find(static_cast<char>(b)) != std::string::npos;
      EXPECT_EQ(c.fn(b), want) << c.name << " byte " << b;
    }
    // NUL counts as a line end in the combined masks, yet must belong to none of these classes.
    EXPECT_FALSE(c.fn(0)) << c.name;
  }
}

TEST(CharClass, HighBytesBelongToNoClass) {
  for (int b = 0x80; b < 0x100; ++b) EXPECT_EQ(char_class::table[b], 0) << b;
  EXPECT_FALSE(char_is_letter(0xC3));       // lead byte of an accented Latin letter
  EXPECT_FALSE(char_is_punctuation(0xE2));  // lead byte of a typographic quote
  EXPECT_FALSE(char_is_letter_apostrophe_hyphen(0xE2));
  EXPECT_TRUE(char_is_letter(static_cast<char>('a')));
  // Where char is signed, 0xE1 arrives as -31, which must not be used as a table index as it
  // stands.
  EXPECT_FALSE(char_is_letter(static_cast<char>(0xE1)));  // signed char input
}

TEST(CharClass, CombinedMasks) {
  EXPECT_TRUE(char_is_line_end('\0'));
  EXPECT_TRUE(char_is_line_end('\n'));
  EXPECT_TRUE(char_is_line_end('\r'));
  EXPECT_FALSE(char_is_line_end(' '));
  EXPECT_TRUE(char_is_blank_or_line_end('\0'));
  EXPECT_TRUE(char_is_blank_or_line_end('\t'));
  EXPECT_FALSE(char_is_blank_or_line_end('.'));
  EXPECT_TRUE(char_is_blank_or_punctuation('.'));
  EXPECT_FALSE(char_is_blank_or_punctuation('\n'));
  EXPECT_TRUE(char_is_blank_punctuation_or_line_end('\n'));
  EXPECT_TRUE(char_is_letter_or_digit('7'));
  EXPECT_FALSE(char_is_letter_or_digit('_'));
  // Vertical tab is white space to isspace() but not here.
  EXPECT_FALSE(char_is_space_or_tab('\v'));
}

TEST(CharClass, CrLfPairs) {
  // Offsets 1 and 2 hold the pair, 4 the lone LF and 6 the lone CR; every probed byte has a
  // neighbour on both sides.
  const char text[] = "a\r\nb\nc\rd";
  EXPECT_TRUE(char_in_crlf_pair(text + 1));   // CR before LF
  EXPECT_TRUE(char_in_crlf_pair(text + 2));   // LF after CR
  EXPECT_FALSE(char_in_crlf_pair(text + 4));  // lone LF
  EXPECT_FALSE(char_in_crlf_pair(text + 6));  // lone CR
  EXPECT_FALSE(char_in_crlf_pair(text + 3));
}

TEST(Utf8FindInvalid, ValidAndInvalidSequences) {
  static const struct {
    const char* text;
    // Offset of the first byte of the bad sequence, not of the byte that breaks it: "ab\xE2\x80"
    // gives 2, though the NUL that cuts it short is at 4.
    int invalid_at;  // -1: valid
  } cases[] = {
      {"", -1},
      {"plain ascii", -1},
      {"caf\xC3\xA9 \xE2\x80\x9C \xF0\x9F\x98\x80", -1},
      {"\xEF\xB7\x90 \xF0\x9F\xBF\xBE", -1},  // other noncharacters are accepted
      {"\xF4\x8F\xBF\xBD", -1},               // U+10FFFD
      {"a\xC0\x80", 1},                       // overlong two-byte form
      {"\xC1\xBF", 0},
      {"\xED\xA0\x80", 0},      // surrogate
      {"x\xEF\xBF\xBF", 1},     // U+FFFF
      {"\xEF\xBF\xBE", 0},      // U+FFFE
      {"\xE0\x9F\xBF", 0},      // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", 0},  // overlong four-byte form
      {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0},
      {"ok\x80", 2},  // stray continuation byte
      {"\xFF", 0},
      {"ab\xE2\x80", 2},  // cut short by the NUL
      {"\xC3", 0},
  };
  for (const auto& c : cases) {
    const char* found = utf8_find_invalid(c.text);
    if (c.invalid_at < 0) {
      EXPECT_EQ(found, nullptr) << c.text;
    } else {
      // For char pointers EXPECT_EQ compares addresses, so the result must point into the given
      // text.
      EXPECT_EQ(found, c.text + c.invalid_at) << c.text;
    }
  }
  // Null gives the same answer as valid text.
  EXPECT_EQ(utf8_find_invalid(nullptr), nullptr);
}

}  // namespace
