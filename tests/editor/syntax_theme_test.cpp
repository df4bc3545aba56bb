// The theme bridge: the element-name table and the inheritance pass.
#include "editor/theme/syntax_theme.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "textengine/textengine.h"

namespace {

using theme_ptr = std::unique_ptr<theme, decltype(&theme_free)>;

// A failed load gives an empty pointer, for which theme_free is not called. Tests assert the
// result before they use it.
theme_ptr load(const char* json) { return {syntax_theme_load(json, nullptr), theme_free}; }

// Compares the bytes of the whole struct, so alpha has to match as well as the three colour parts.
bool sameColor(color a, color b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Slots 51 and 52 carry the same name but must hold different pointers: each slot has a string of
// its own, not one shared by both.
TEST(SyntaxTheme, ElementNamesNameEachSlotSeparately) {
  EXPECT_EQ(syntax_theme_style_count(), 256);
  char** names = syntax_theme_element_names();
  ASSERT_NE(names, nullptr);
  static const struct {
    int slot;
    const char* name;
  } cases[] = {{51, "codeBlock"}, {52, "codeBlock"},    {78, "heading1"},   {129, "markup"},
               {170, "html"},     {173, "htmlComment"}, {118, "linkParens"}};
  for (const auto& c : cases) {
    ASSERT_NE(names[c.slot], nullptr) << c.slot;
    EXPECT_STREQ(names[c.slot], c.name) << c.slot;
  }
  // A slot without a name holds null, so code walking the table has to check before it reads a
  // string.
  EXPECT_EQ(names[0], nullptr);
  EXPECT_EQ(names[218], nullptr);
  EXPECT_NE(names[51], names[52]);
  syntax_theme_element_names_free(names);
}

// The emphasis element sets its own markup colour, so slots 132 and 133 turn red. Slot 134 falls
// back to the markup style, where #888888 is 136 in each part. Slots 218 and 219 stay undefined
// even though a markup style exists.
TEST(SyntaxTheme, MarkersTakeTheirElementsMarkupColour) {
  auto t = load(R"({"markup": {"foregroundColor": "#888888"},
                    "emphasis": {"markupForegroundColor": "#ff0000"}})");
  ASSERT_TRUE(t);
  EXPECT_TRUE(sameColor(theme_foreground_color(t.get(), 132), color{255, 0, 0, 255}));
  EXPECT_TRUE(sameColor(theme_foreground_color(t.get(), 133), color{255, 0, 0, 255}));
  // A marker without an element colour takes the markup style.
  EXPECT_TRUE(sameColor(theme_foreground_color(t.get(), 134), color{136, 136, 136, 255}));
  EXPECT_FALSE(theme_style_is_defined(t.get(), 218));
  EXPECT_FALSE(theme_style_is_defined(t.get(), 219));
}

// Inheritance works property by property: slot 63 keeps its own size of 16 and still takes bold
// from the heading style, while slot 62 takes both and gets size 20.
TEST(SyntaxTheme, HeadingsInheritTheHeadingStyle) {
  auto t = load(R"({"heading": {"bold": 1, "fontSize": 20},
                    "heading2": {"fontSize": 16}})");
  ASSERT_TRUE(t);
  for (int slot : {61, 62, 63, 64, 65, 66, 67, 78, 79}) {
    EXPECT_TRUE(theme_style_is_defined(t.get(), uint8_t(slot))) << slot;
    EXPECT_TRUE(theme_bold(t.get(), uint8_t(slot))) << slot;
  }
  EXPECT_EQ(theme_font_size(t.get(), 63), 16);
  EXPECT_EQ(theme_font_size(t.get(), 62), 20);
}

// Fixes the order of the inheritance pass. Slot 118 has the underline from parens but not the
// italic from pairs, while slot 117 has that italic. Were pairs passed down to parens first, the
// italic would reach slot 118 too.
TEST(SyntaxTheme, LinkParensInheritFromParensBeforeParensInheritFromPairs) {
  auto t = load(R"({"pairs": {"italic": 1, "foregroundColor": "#00ff00"},
                    "parens": {"underline": 1}})");
  ASSERT_TRUE(t);
  EXPECT_EQ(theme_underline(t.get(), 118), 1);
  EXPECT_FALSE(theme_italic(t.get(), 118));
  EXPECT_TRUE(theme_italic(t.get(), 117));
}

// Slot 54 comes out bold although the definition style sets bold to 0, so an explicit 0 does not
// switch off a parent's bold.
TEST(SyntaxTheme, BoldParentKeepsChildBold) {
  auto t = load(R"({"definitionList": {"bold": 1}, "definition": {"bold": 0}})");
  ASSERT_TRUE(t);
  EXPECT_TRUE(theme_bold(t.get(), 54));
}

// Malformed JSON, a null string and a missing file all give a null theme.
TEST(SyntaxTheme, BadJsonLoadsNothing) {
  EXPECT_EQ(syntax_theme_load("{not json", nullptr), nullptr);
  EXPECT_EQ(syntax_theme_load(nullptr, nullptr), nullptr);
  EXPECT_EQ(syntax_theme_load_file("/nonexistent/theme.theme", nullptr), nullptr);
}

}  // namespace
