/*
 * Checks how JSON becomes a theme: which members are taken, which are refused for their type or
 * range, and what a slot holds when nothing set it. The text is parsed against a table of 256
 * style names, so a named object fills the slots that carry its name, while members outside such
 * an object are read back from slot 0 or from the theme itself. Defaults are lent as a raw pointer
 * and stay with the caller. A failed parse gives a null theme, so tests assert the pointer before
 * reading through it. Whole structs are compared where nothing else may differ.
 */
#include "textengine/theme.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "tests/support/test_support.h"

namespace {

using theme_ptr = std::unique_ptr<theme, test_support::c_free<&theme_free>>;

// A few of the editor's style names, by slot.
std::array<const char*, 256> style_names() {
  // The empty braces set all slots to null, so a slot not named below has no style name. A name
  // may sit in several slots, as with 51 and 52.
  std::array<const char*, 256> names{};
  names[50] = "blockquote";
  names[51] = names[52] = "codeBlock";
  names[62] = names[78] = "heading1";
  names[115] = "emphasis";
  return names;
}

// Parses with the table above. The table is a local that ends with this call, so a theme read here
// must not depend on it afterwards. A null result of the parser becomes an empty pointer.
theme_ptr read(const std::string& json, theme* defaults = nullptr) {
  const auto names = style_names();
  return theme_ptr(theme_read_string(json.c_str(), names.data(), 256, defaults));
}

bool same(color a, color b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

TEST(ThemeReadString, EmptyObjectGivesBlackOnWhite) {
  const theme_ptr t = read("{}");
  ASSERT_TRUE(t);
  EXPECT_TRUE(same(theme_foreground_color(t.get(), 0), color_black()));
  EXPECT_TRUE(same(theme_background_color(t.get(), 0), color_white()));
  // The black and white base colours don't count as a definition, not even for slot 0.
  for (int slot = 0; slot < 256; ++slot) EXPECT_FALSE(theme_style_is_defined(t.get(), slot));
  EXPECT_TRUE(same(theme_window_background_color(t.get()), color_white()));
  EXPECT_TRUE(same(theme_line_number_color(t.get()), color_black()));
  // An alpha of 0 shows a colour that was not set. The caret, sidebar and search field stay that
  // way, while the window background and line numbers above fall back to the base colours.
  EXPECT_EQ(theme_caret_color(t.get()).alpha, 0);
  EXPECT_EQ(theme_sidebar_background_color(t.get()).alpha, 0);
  EXPECT_EQ(theme_searchfield_text_color(t.get()).alpha, 0);
  EXPECT_EQ(theme_line_height(t.get()), 0);
}

TEST(ThemeReadString, WindowBackgroundIsSettledBeforeTextView) {
  // At the top level backgroundColor also becomes the window background and marks slot 0 as
  // defined.
  const theme_ptr root = read(R"({"backgroundColor": "#202020"})");
  ASSERT_TRUE(root);
  EXPECT_TRUE(same(theme_window_background_color(root.get()), color_from_hex_string("#202020")));
  EXPECT_TRUE(theme_style_is_defined(root.get(), 0));

  // Inside textView the same member comes too late for the window, which stays white. For the
  // caret the textView value wins, although the top-level caretColor stands later in the text.
  const theme_ptr view = read(R"({"textView": {"backgroundColor": "#202020",
                                               "caretColor": "#f00"},
                                  "caretColor": "#00f"})");
  ASSERT_TRUE(view);
  EXPECT_TRUE(same(theme_window_background_color(view.get()), color_white()));
  EXPECT_TRUE(same(theme_background_color(view.get(), 0), color_from_hex_string("#202020")));
  EXPECT_TRUE(same(theme_caret_color(view.get()), color_from_hex_string("#f00")));
  EXPECT_FALSE(theme_style_is_defined(view.get(), 0));  // textView does not mark slot 0
}

TEST(ThemeReadString, StyleMembersNeedTheirOwnTypes) {
  const theme_ptr t = read(R"({
    "blockquote": {"bold": true, "italic": 1, "leftIndent": 20, "underline": -2.9},
    "emphasis": {"bold": "1", "fontSize": "12"},
    "codeBlock": {"fontName": "Menlo", "fontSize": 11.5},
    "heading1": "#fff",
    "lightWindow": true, "darkWindow": 1, "lineHeight": 1.25})");
  ASSERT_TRUE(t);
  // The style flag takes a number and ignores true, so bold stays 0 while italic, given as 1, is
  // set.
  EXPECT_EQ(theme_bold(t.get(), 50), 0);
  EXPECT_EQ(theme_italic(t.get(), 50), 1);
  EXPECT_EQ(theme_left_indent(t.get(), 50), 20);
  // The text gives no first-line indent, so leftIndent supplies that value as well.
  EXPECT_EQ(theme_left_first_indent(t.get(), 50), 20);
  // A fraction is cut toward zero: -2.9 becomes -2, not -3.
  EXPECT_EQ(theme_underline(t.get(), 50), -2);
  // One accepted member is enough to define a style, even when another in the same object was
  // refused.
  EXPECT_TRUE(theme_style_is_defined(t.get(), 50));
  EXPECT_FALSE(theme_style_is_defined(t.get(), 115));  // every member of the wrong type
  // The single codeBlock object must reach both slots that bear its name.
  for (int slot : {51, 52}) {
    EXPECT_TRUE(theme_style_is_defined(t.get(), slot)) << slot;
    EXPECT_STREQ(theme_font_name(t.get(), slot), "Menlo");
    EXPECT_EQ(theme_font_size(t.get(), slot), 11.5f);
  }
  // heading1 was given as a colour string where an object is needed, so its slots stay undefined.
  EXPECT_FALSE(theme_style_is_defined(t.get(), 62));
  // The window flags follow the opposite rule to bold: they take true and ignore the number 1.
  EXPECT_EQ(theme_light_window(t.get()), 1);
  EXPECT_EQ(theme_dark_window(t.get()), 0);
  EXPECT_EQ(theme_line_height(t.get()), 1.25f);
}

TEST(ThemeReadString, FontNamesStayTerminated) {
  // 39 bytes and the closing NUL are the longest name that is kept whole.
  const std::string n39(39, 'a');
  const theme_ptr exact = read(R"({"fontName": ")" + n39 + "\"}");
  ASSERT_TRUE(exact);
  EXPECT_EQ(std::string(theme_font_name(exact.get(), 0)), n39);

  // Longer names are cut to fit the field with its NUL, never inside a character.
  const theme_ptr longer = read(R"({"fontName": ")" + std::string(60, 'b') + "\"}");
  ASSERT_TRUE(longer);
  EXPECT_EQ(std::string(theme_font_name(longer.get(), 0)), std::string(39, 'b'));
  // A plain cut at 39 bytes would keep \xC3 and lose \xA9, leaving half a character. The cut
  // therefore goes back to the 38 letters before it.
  const std::string accented = std::string(38, 'c') + "\xC3\xA9";  // 40 bytes
  const theme_ptr cut = read(R"({"fontName": ")" + accented + "\"}");
  ASSERT_TRUE(cut);
  EXPECT_EQ(std::string(theme_font_name(cut.get(), 0)), std::string(38, 'c'));
}

TEST(ThemeReadString, DefaultsFillWhatTheTextLeavesUnset) {
  theme_ptr defaults = read(R"({"fontName": "Courier", "fontSize": 14, "foregroundColor": "#333",
      "caretColor": "#f00", "windowBackgroundColor": "#eee", "lineNumberColor": "#999",
      "kerning": 0.5, "verticalPadding": 8})");
  ASSERT_TRUE(defaults);
  // Members the text sets itself win over the defaults: 12 over 14 and 4 over 8.
  const theme_ptr t = read(R"({"fontSize": 12, "verticalPadding": 4})", defaults.get());
  ASSERT_TRUE(t);
  EXPECT_STREQ(theme_font_name(t.get(), 0), "Courier");
  EXPECT_EQ(theme_font_size(t.get(), 0), 12);
  // The new theme has its own black foreground before the defaults are looked at, so #333 is not
  // taken over. The line number colour follows that black in the same way, and #999 is passed over
  // too.
  EXPECT_TRUE(same(theme_foreground_color(t.get(), 0), color_black()));  // own base colours
  EXPECT_TRUE(same(theme_caret_color(t.get()), color_from_hex_string("#f00")));
  EXPECT_TRUE(same(theme_window_background_color(t.get()), color_from_hex_string("#eee")));
  EXPECT_TRUE(same(theme_line_number_color(t.get()), color_black()));  // base foreground wins
  EXPECT_EQ(theme_kerning(t.get()), 0.5f);
  EXPECT_EQ(theme_vertical_padding(t.get()), 4);
}

TEST(ThemeReadString, InvalidTextLeavesTheDefaultsAlone) {
  theme_ptr defaults = read(R"({"fontName": "Courier"})");
  ASSERT_TRUE(defaults);
  // Keeps a copy of the whole struct, so any change to the defaults shows, not just one to the
  // font name. The comma before the closing brace is what makes the text invalid JSON.
  const theme before = *defaults;
  EXPECT_FALSE(read("{\"fontSize\": 12,}", defaults.get()));
  EXPECT_EQ(std::memcmp(&before, defaults.get(), sizeof before), 0);
}

TEST(ThemeInherit, StyleCopiesUnsetAttributesFromTheParent) {
  theme_ptr t = read(R"({"heading1": {"fontSize": 20, "bold": 1, "foregroundColor": "#00f",
                                      "fontName": "Georgia"}})");
  ASSERT_TRUE(t);
  // The parent slot comes first, the child second. Slot 63 has nothing of its own, so it must end
  // up equal to its parent byte for byte, defined flag included.
  theme_inherit_style(t.get(), 62, 63);
  EXPECT_TRUE(theme_style_is_defined(t.get(), 63));
  EXPECT_EQ(std::memcmp(&t->styles[62], &t->styles[63], sizeof(theme_style)), 0);

  // Slot 64 gets its own size and colour straight in the struct. Both must survive the call, while
  // bold and the font name, which are unset, come from slot 62.
  t->styles[64].fontSize = 16;
  t->styles[64].foregroundColor = color_from_hex_string("#0f0");
  theme_inherit_style(t.get(), 62, 64);
  EXPECT_EQ(theme_font_size(t.get(), 64), 16);
  EXPECT_EQ(theme_bold(t.get(), 64), 1);
  EXPECT_STREQ(theme_font_name(t.get(), 64), "Georgia");
  EXPECT_TRUE(same(theme_foreground_color(t.get(), 64), color_from_hex_string("#0f0")));

  theme_inherit_style(t.get(), 200, 201);  // neither defined: nothing happens
  EXPECT_FALSE(theme_style_is_defined(t.get(), 201));
}

TEST(ThemeInherit, MarkupColorsFillOnlyUnsetColours) {
  theme_ptr t = read(R"({"emphasis": {"markupForegroundColor": "#888",
                                      "markupBackgroundColor": "#111"}})");
  ASSERT_TRUE(t);
  // The parent's markup colours go into the child's ordinary colours. The foreground is already
  // #f00, so #888 is not used; the background is unset and takes #111.
  t->styles[121].foregroundColor = color_from_hex_string("#f00");
  theme_inherit_markup_colors(t.get(), 115, 121);
  EXPECT_TRUE(theme_style_is_defined(t.get(), 121));
  EXPECT_TRUE(same(theme_foreground_color(t.get(), 121), color_from_hex_string("#f00")));
  EXPECT_TRUE(same(theme_background_color(t.get(), 121), color_from_hex_string("#111")));
}

TEST(ThemeReadFile, BadFilesGiveTheNeutralResult) {
  // The lambda holds this table by reference, so it must outlive all the loads below.
  const auto names = style_names();
  auto load = [&](const char* name) {
    return theme_ptr(
        theme_read_file(test_support::data_path(name).c_str(), names.data(), 256, nullptr));
  };
  EXPECT_FALSE(load("theme_invalid.json"));
  EXPECT_FALSE(load("theme_repeated_member.json"));
  EXPECT_FALSE(load("theme_missing.json"));
  EXPECT_FALSE(load("theme_number_overflow.json"));  // beyond a double: not JSON

  // Members of the wrong type don't fail the file, as long as it is JSON. They leave no trace: the
  // theme equals the one read from an empty object.
  const theme_ptr wrong = load("theme_wrong_types.json");
  ASSERT_TRUE(wrong);
  const theme_ptr empty = read("{}");
  EXPECT_EQ(std::memcmp(wrong.get(), empty.get(), sizeof(theme)), 0);

  const theme_ptr huge = load("theme_huge_numbers.json");
  ASSERT_TRUE(huge);
  EXPECT_EQ(theme_font_size(huge.get(), 0), 0);  // out of float range: ignored
  EXPECT_EQ(theme_font_scale(huge.get(), 0), 0);
  EXPECT_EQ(theme_line_height(huge.get()), 0);
  EXPECT_EQ(theme_kerning(huge.get()), 0.5f);
  EXPECT_EQ(theme_underline(huge.get(), 0), 0);  // low 16 bits of a huge integer
  EXPECT_EQ(theme_superscript(huge.get(), 0), -3);
  // Only the low 16 bits are kept, so 70000 reads back as 4464.
  EXPECT_EQ(theme_text_alignment(huge.get(), 0), 70000 - 65536);
  EXPECT_EQ(theme_writing_direction(huge.get(), 0), 0);
  EXPECT_EQ(theme_bold(huge.get(), 0), 1);
  // This number is 2 to the power of 64. It lies far beyond a 64-bit integer but within the range
  // of a float, so it is kept, unlike the font size above.
  EXPECT_EQ(theme_left_indent(huge.get(), 50), 18446744073709551616.0f);
  EXPECT_EQ(theme_para_space(huge.get(), 50), 123456789012345678901234567890.0f);

  // A byte order mark before the first brace must not make the text invalid.
  const theme_ptr bom = load("theme_with_bom.json");
  ASSERT_TRUE(bom);
  EXPECT_STREQ(theme_font_name(bom.get(), 0), "Menlo");
  EXPECT_EQ(theme_dark_window(bom.get()), 1);
  EXPECT_EQ(theme_font_scale(bom.get(), 78), 1.5f);
}

// A theme file larger than its bound is left unread with one line naming it;
// one of exactly the bound is read.
TEST(ThemeReadFile, AFilePastTheBoundIsSkippedUnread) {
  const auto names = style_names();
  const std::string path = test_support::temp_path("huge.theme");
  // The sparse file claims 40 GiB without having that much data written. The constant is 64 bits
  // wide because 40 shifted left by 30 doesn't fit in a 32-bit int.
  test_support::make_sparse_file(path, std::uint64_t{40} << 30);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(theme_ptr(theme_read_file(path.c_str(), names.data(), 256, nullptr)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Skipping the theme file '" + path + "': it is larger than 16777216 bytes.\n");

  std::string text = R"({"foregroundColor": "#123456"})";
  // Blanks after the object are legal in JSON, so padding brings the file to exactly the limit
  // without changing what it says.
  text.resize(kThemeFileLimit, ' ');
  {
    // The stream lives in its own block, so it is flushed and closed before the file is read.
    // Truncating drops the 40 GiB left from the first half.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  testing::internal::CaptureStderr();
  const theme_ptr read = theme_ptr(theme_read_file(path.c_str(), names.data(), 256, nullptr));
  // A file that is accepted must print nothing.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(read);
  EXPECT_TRUE(same(theme_foreground_color(read.get(), 0), color_from_hex_string("#123456")));
  std::remove(path.c_str());
}

TEST(ThemeAccessors, NullThemeGivesNeutralValues) {
  EXPECT_FALSE(theme_style_is_defined(nullptr, 0));
  // The font name of a null theme is a null pointer, not an empty string, so it can't be compared
  // as a C string here.
  EXPECT_EQ(theme_font_name(nullptr, 0), nullptr);
  EXPECT_EQ(theme_caret_color(nullptr).alpha, 0);
  EXPECT_EQ(theme_read_string(nullptr, nullptr, 0, nullptr), nullptr);
  // A theme that never saw any JSON has the same base colours as one read from an empty object,
  // the markup background included.
  theme_ptr fresh(theme_new());
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(same(theme_foreground_color(fresh.get(), 0), color_black()));
  EXPECT_TRUE(same(fresh->styles[0].markupBackgroundColor, color_white()));
}

}  // namespace
