/*
 * Tests reading colors from hex text, writing them back, the digit readers beneath, and formatting
 * into an allocated string. The tables pin down how malformed input is read as closely as valid
 * input, since most of it yields a color and not an error. Strings returned by the functions under
 * test belong to the caller, and the tests free them.
 */
#include "textengine/color.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct rgba {
  int r, g, b, a;
};

// The braces compile only if each channel converts to int without narrowing.
rgba components(color c) { return {c.red, c.green, c.blue, c.alpha}; }

// In the short forms a digit is read twice, so the alpha 8 in "#F008" becomes 0x88 = 136. A digit
// count that fits no form, such as the five of "#12345", gives opaque black.
TEST(ColorFromHexString, ReadsEveryFormAndFallsBackToBlack) {
  static const struct {
    const char* text;
    rgba want;
  } cases[] = {
      {"#F00", {255, 0, 0, 255}},
      {"#F008", {255, 0, 0, 136}},
      {"#FF000080", {255, 0, 0, 128}},
      {"##ff0000", {255, 0, 0, 255}},
      {"ff0000", {255, 0, 0, 255}},
      {"#12345", {0, 0, 0, 255}},
      {"", {0, 0, 0, 255}},
      {"#GG0000", {0, 0, 0, 255}},
      {"#0x0000", {0, 0, 0, 255}},  // the pair "0x" reads 0
      {"#1G2H3I", {1, 2, 3, 255}},  // a digit pair stops at the non-digit
      {"#abc", {0xAA, 0xBB, 0xCC, 255}},
      {"red", {0, 0xEE, 0xDD, 255}},  // three "digits": r reads 0, e and d read twice
  };
  for (const auto& t : cases) {
    const rgba got = components(color_from_hex_string(t.text));
    EXPECT_EQ(got.r, t.want.r) << t.text;
    EXPECT_EQ(got.g, t.want.g) << t.text;
    EXPECT_EQ(got.b, t.want.b) << t.text;
    EXPECT_EQ(got.a, t.want.a) << t.text;
  }
  // Even without any text the fallback must be opaque.
  EXPECT_EQ(components(color_from_hex_string(nullptr)).a, 255);
}

// The alpha pair is written even when the color is opaque, so the text always has eight digits.
TEST(ColorToHexString, WritesUpperCaseWithAlpha) {
  auto text = [](color c) {
    std::unique_ptr<char, decltype(&std::free)> s(color_to_hex_string(c), &std::free);
    return std::string(s.get());
  };
  EXPECT_EQ(text(color_white()), "#FFFFFFFF");
  EXPECT_EQ(text(color_clear()), "#FFFFFF00");
  EXPECT_EQ(text(color_black()), "#000000FF");
  EXPECT_EQ(text(color_from_hex_string("#a0b1c2d3")), "#A0B1C2D3");
}

TEST(HexReaders, FollowTheNumberRule) {
  EXPECT_EQ(hex_string_value("0x1A"), 26u);
  EXPECT_EQ(hex_string_value("1A"), 26u);
  EXPECT_EQ(hex_string_value(""), 0u);
  EXPECT_EQ(hex_string_value("z1"), 0u);
  EXPECT_EQ(hex_string_value("0X1A"), 0u);                // only a lower-case x is skipped
  EXPECT_EQ(hex_string_value("123456789"), 0x23456789u);  // higher digits wrap
  // A single digit stands for itself doubled, that is times 17: A gives 10 * 17 = 170 and 7 gives
  // 119. Two digits read as a plain hex number, and a length of 3 gives 0.
  EXPECT_EQ(hex_component_value("A", 1), 170);
  EXPECT_EQ(hex_component_value("7", 1), 119);
  EXPECT_EQ(hex_component_value("1F", 2), 31);
  EXPECT_EQ(hex_component_value("1G", 2), 1);
  EXPECT_EQ(hex_component_value("0x", 2), 0);
  EXPECT_EQ(hex_component_value("F", 2), 15);  // stops at the NUL
  EXPECT_EQ(hex_component_value("FF", 3), 0);
}

// The function under test takes a va_list, so a variadic wrapper has to build one, and va_end must
// follow in the same function.
int format(char** out, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int n = string_format_allocated(out, fmt, args);
  va_end(args);
  return n;
}

TEST(StringFormatAllocated, AllocatesOnlyForNonEmptyText) {
  char* out = nullptr;
  EXPECT_EQ(format(&out, "%s-%d", "ab", 42), 5);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "ab-42");
  std::free(out);
  // This address is only compared, never followed. It shows that empty output leaves the caller's
  // pointer unwritten, so there is nothing to free.
  char* untouched = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(format(&untouched, "%s", ""), 0);
  EXPECT_EQ(untouched, reinterpret_cast<char*>(0x1));
}

}  // namespace
