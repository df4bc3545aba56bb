/*
 * Checks the HTML writer's building blocks one call at a time: escaping characters and strings,
 * appending integers, smart typography, links and images. The tests driven by a table make a fresh
 * DString for each case and free it with d_string_free(out, true); most others write to the
 * fixture's out_ and read it back through text(). The typography, link and image calls also take
 * the fixture's state_: quote_style is set to choose the quotes, and close_paragraph is set before
 * a figure and checked afterwards, because the export may change it.
 */
#include "markup/writers/html_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "markup/export_state.h"
#include "markup/labels.h"
#include "text_writer_fixture.h"

namespace {

class HtmlText : public TextWriterTest {};

TEST_F(HtmlText, EscapeChar) {
  static const struct {
    char c;
    std::uint8_t obfuscate, line_break;
    const char* want;
  } cases[] = {
      {'<', 1, 0, "&lt;"},     {'>', 0, 0, "&gt;"}, {'&', 1, 0, "&amp;"}, {'"', 0, 0, "&quot;"},
      {'\n', 0, 1, "<br/>\n"}, {'\n', 0, 0, "\n"},  {'\r', 1, 0, "\r"},   {'a', 0, 0, "a"},
      {'\xC3', 1, 0, "\xC3"},  {'a', 2, 0, "a"},
  };
  for (const auto& c : cases) {
    DString* out = d_string_new("");
    html_escape_char(out, c.c, c.obfuscate, c.line_break);
    // The character is printed as a number, so that a newline or a lone byte stays readable in the
    // failure message.
    EXPECT_STREQ(out->text, c.want) << int(c.c);
    d_string_free(out, true);
  }
}

// Each special character at every place of texts longer than the stretches
// the escaper checks at once.
TEST_F(HtmlText, EscapesSpecialCharactersAtEveryPlace) {
  static const struct {
    char c;
    const char* entity;
  } specials[] = {{'"', "&quot;"}, {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}};
  for (const auto& special : specials) {
    for (std::size_t at = 0; at < 40; ++at) {
      std::string text(40, 'x'), want;
      text[at] = special.c;
      // Since 39 is odd, the two positions never coincide and every text holds two special
      // characters: at 0 they are the first and last, at 19 they are neighbours at 19 and 20.
      text[39 - at] = special.c;
      for (char c : text) want += c == special.c ? special.entity : std::string(1, c);
      DString* out = d_string_new("");
      html_escape_string(out, text.c_str(), 0, 0);
      // Comparing by out->length rather than up to the terminator checks the recorded length
      // together with the bytes.
      EXPECT_EQ(std::string(out->text, out->length), want) << special.c << " at " << at;
      d_string_free(out, true);
    }
  }
}

// Numbers written into a buffer with room and into one that has to grow.
TEST_F(HtmlText, PutInt) {
  // LLONG_MIN is the case that simple negation cannot handle: its magnitude is one more than
  // LLONG_MAX.
  static const struct {
    long long n;
    const char* want;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {1234567, "1234567"},
      {-42, "-42"},
      {LLONG_MAX, "9223372036854775807"},
      {LLONG_MIN, "-9223372036854775808"},
  };
  for (const auto& c : cases) {
    // A room of 3 holds "x", one digit and the terminator, so "7" just fits while "-42" needs 5
    // bytes and must make the buffer grow.
    for (std::uint64_t room : {64, 3}) {
      DString* out = d_string_new("");
      char* grown = static_cast<char*>(std::realloc(out->text, room));
      ASSERT_NE(grown, nullptr);
      out->text = grown;
      // The recorded size has to follow the realloc, or put_int would judge the room by the old
      // capacity.
      out->buffer_size = room;
      // Two bytes copy the terminator along with "x"; the length set next leaves it out.
      std::memcpy(out->text, "x", 2);
      out->length = 1;
      markup::put_int(out, c.n);
      EXPECT_EQ(std::string(out->text), std::string("x") + c.want) << room;
      EXPECT_EQ(out->length, std::strlen(c.want) + 1);
      d_string_free(out, true);
    }
  }
}

TEST_F(HtmlText, ObfuscatedCharactersAreReferences) {
  html_escape_string(out_, "ab@c", 1, 0);
  // regex_match must cover the whole text, so each of the four characters, '@' included, has to be
  // one reference. Hexadecimal and decimal are both accepted because the form varies.
  EXPECT_TRUE(std::regex_match(text(), std::regex("(&#(x[0-9a-f]+|[0-9]+);){4}"))) << text();
}

TEST_F(HtmlText, SmartTypographyByQuoteStyle) {
  // The same code gives different marks by style: &#8220; opens in style 0 but closes in style 3.
  // The unlisted style 9 falls back to the result of style 0, and a code that is not typographic
  // writes nothing.
  static const struct {
    std::uint16_t style, code;
    const char* want;
  } cases[] = {
      {0, kind::smartDoubleOpen, "&#8220;"},  {3, kind::smartDoubleOpen, "&#8222;"},
      {3, kind::smartDoubleClose, "&#8220;"}, {2, kind::smartSingleOpen, "&#39;"},
      {2, kind::smartSingleClose, "&#8217;"}, {4, kind::smartSingleOpen, "&#8250;"},
      {9, kind::smartDoubleOpen, "&#8220;"},  {0, kind::dashEm, "&#8212;"},
      {0, kind::ellipsis, "&#8230;"},         {0, kind::text, ""},
  };
  for (const auto& c : cases) {
    DString* out = d_string_new("");
    state_.quote_style = c.style;
    html_smart_typography(out, c.code, &state_);
    EXPECT_STREQ(out->text, c.want) << c.style << " " << c.code;
    d_string_free(out, true);
  }
}

TEST_F(HtmlText, LinkEscapesItsAttributes) {
  // A raw quote would end the attribute early. The quotes around the data-x value are delimiters
  // and are written anew, while the characters inside are escaped.
  html_export_link(out_, nullptr, nullptr, record("a?b=1&c=\"2\"", "T \"q\"", "data-x=\"<y>\""),
                   &state_);
  EXPECT_EQ(
      text(),
      "<a href=\"a?b=1&amp;c=&quot;2&quot;\" title=\"T &quot;q&quot;\" data-x=\"&lt;y&gt;\"></a>");
}

TEST_F(HtmlText, LinkWithoutDestinationOrTitle) {
  // A null destination still gives an empty href, whereas an empty title drops the attribute.
  html_export_link(out_, nullptr, nullptr, record(nullptr, ""), &state_);
  EXPECT_EQ(text(), "<a href=\"\"></a>");
}

TEST_F(HtmlText, ImageSizesAndStyle) {
  // A size in "px" or without a unit becomes a plain attribute, so 200px gives height="200";
  // others, including the upper-case 300PX, go into the style. A later width replaces an earlier
  // one, even across the two forms. Single quotes are not delimiters and stay in the value.
  static const struct {
    const char* attributes;
    const char* want;
  } cases[] = {
      {"width=\"50%\" height=200px", "<img src=\"x.png\" height=\"200\" style=\"width:50%;\" />"},
      {"width=\"50%\" width=100", "<img src=\"x.png\" width=\"100\" />"},
      {"width=300PX", "<img src=\"x.png\" style=\"width:300PX;\" />"},
      {"class=big data=x", "<img src=\"x.png\" class=\"big\" data=\"x\" />"},
      {"alt='a\"b'", "<img src=\"x.png\" alt=\"'a&quot;b'\" />"},
  };
  for (const auto& c : cases) {
    DString* out = d_string_new("");
    html_export_image(out, nullptr, nullptr, record("x.png", nullptr, c.attributes), &state_, 0);
    EXPECT_STREQ(out->text, c.want) << c.attributes;
    d_string_free(out, true);
  }
}

TEST_F(HtmlText, ImageEscapesSourceAndTitle) {
  html_export_image(out_, nullptr, nullptr, record("a\"onerror=\"x.png", "<t>"), &state_, 0);
  EXPECT_EQ(text(), "<img src=\"a&quot;onerror=&quot;x.png\" title=\"&lt;t&gt;\" />");
}

TEST_F(HtmlText, FigureTakesBackOnlyAParagraphTag) {
  d_string_append(out_, "<p>");
  // The flag stands for a "</p>" still owed. Removing the "<p>" must also clear it, or a closing
  // tag without an opening one would follow.
  state_.close_paragraph = 1;
  html_export_image(out_, nullptr, nullptr, record("x.png"), &state_, 1);
  EXPECT_EQ(text(), "<figure>\n<img src=\"x.png\" />\n</figure>");
  EXPECT_EQ(state_.close_paragraph, 0);

  // In a table cell or a tight list item no "<p>" precedes the image.
  DString* cell = d_string_new("\t<td>");
  // The first export cleared the flag, so it is set again to show that it survives when no "<p>"
  // is removed.
  state_.close_paragraph = 1;
  html_export_image(cell, nullptr, nullptr, record("x.png"), &state_, 1);
  EXPECT_STREQ(cell->text, "\t<td><figure>\n<img src=\"x.png\" />\n</figure>");
  EXPECT_EQ(state_.close_paragraph, 1);
  d_string_free(cell, true);
}

}  // namespace
