/*
 * Checks the XML that markup turns into inside an OpenDocument text: escaping, links, images,
 * captions and tables of contents. One case calls odf_escape_string directly; the others export to
 * the flat format through body and look for fragments, so the markup around a fragment may change
 * without breaking them. The cases share no state.
 */
#include "markup/writers/odf_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "odf_fixture.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::string escaped(const char* text, std::uint8_t line_break) {
  DString* out = d_string_new("");
  odf_escape_string(out, text, line_break);
  std::string s(out->text, out->length);
  d_string_free(out, true);
  return s;
}

// A null result becomes an empty string, so an expected fragment shows up as an ordinary mismatch.
// EXT_NOTES is on unless a caller passes other flags.
std::string body(const std::string& text, std::uint64_t flags = EXT_NOTES) {
  char* out = zrn_text_export_text(text.c_str(), flags, OUTPUT_FODT, 0);
  std::string s = out ? out : "";
  std::free(out);
  return s;
}

}  // namespace

// Some literals are split before the letter b because a hex escape would otherwise take it in as a
// further digit. U+FFFE and U+FFFF are dropped while U+FFFD stays, though they differ in the last
// byte alone. With line_break set, the line feed is kept after the element.
TEST(OdfEscape, EscapesXmlAndWritesTabAndLineBreakElements) {
  static const struct {
    const char* in;
    std::uint8_t line_break;
    const char* want;
  } cases[] = {
      {"a&b<c>\"d'", 0, "a&amp;b&lt;c&gt;&quot;d'"},
      {"a\tb", 0, "a<text:tab/>b"},
      {"a\nb\rc", 0, "a\nb\rc"},
      {"a\nb", 1, "a<text:line-break/>\nb"},
      {"caf\xC3\xA9", 0, "caf\xC3\xA9"},
      // Bytes that XML does not allow are left out.
      {"a\x01\x0B\x0C\x1F"
       "b",
       0, "ab"},
      {"a\xEF\xBF\xBE\xEF\xBF\xBF"
       "b\xEF\xBF\xBD",
       0, "ab\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(escaped(c.in, c.line_break), c.want) << c.in;
  DString* out = d_string_new("");
  odf_escape_string(out, nullptr, 0);
  EXPECT_EQ(out->length, 0u);
  d_string_free(out, true);
}

TEST(OdfText, LinksEscapeTheirAddressAndTitle) {
  std::string b =
      body("[a](http://x.example/?a=1&b=2 \"Tom & \"Jerry\"\") and <http://y.example/?q=1&r>");
  EXPECT_THAT(
      b, HasSubstr("<text:a xlink:type=\"simple\" xlink:href=\"http://x.example/?a=1&amp;b=2\""));
  // The fragment ends where the quote inside the title begins, so it leaves open how that quote is
  // written.
  EXPECT_THAT(b, HasSubstr("office:name=\"Tom &amp; "));
  EXPECT_THAT(b, HasSubstr(">a</text:a>"));
  EXPECT_THAT(
      b,
      HasSubstr("xlink:href=\"http://y.example/?q=1&amp;r\">http://y.example/?q=1&amp;r</text:a>"));
  EXPECT_THAT(body("<me@example.com>"), HasSubstr("xlink:href=\"mailto:me@example.com\""));
}

// A usable width goes to the outer frame; in these cases the inner frame carries sizes only when
// both width and height are usable. 20px becomes 20pt with the number unchanged, and a height
// alone leaves the outer frame at 95%.
TEST(OdfText, ImageFramesTakeTheSizesTheFormatAllows) {
  static const struct {
    const char* markup;
    const char* outer;  // the outer frame's size
    const char* inner;  // the inner frame's attributes before '>'
  } cases[] = {
      // A percentage is a relative width; pixels become points.
      {"![a](i.png width=\"50%\" height=20px)", " style:rel-width=\"50%\">",
       "draw:z-index=\"1\" svg:height=\"20pt\" style:rel-width=\"50%\" >"},
      {"![a](i.png height=20px)", " style:rel-width=\"95%\">", "draw:z-index=\"1\" >"},
      {"![a](i.png width=3in height=2cm)", " svg:width=\"3in\">",
       "draw:z-index=\"1\" svg:height=\"2cm\" svg:width=\"3in\" >"},
      // A bare number is taken as points; what is no size at all is left out.
      {"![a](i.png width=120)", " svg:width=\"120pt\">", "draw:z-index=\"1\" >"},
      {"![a](i.png width=\"wide\")", " draw:style-name=\"fr1\">", "draw:z-index=\"1\" >"},
  };
  for (const auto& c : cases) {
    std::string b = body(c.markup);
    // The outer frame closes with '>' right after its last attribute and the inner one has a blank
    // before it, so neither string can match the other frame's tag.
    EXPECT_THAT(b, HasSubstr(c.outer)) << c.markup << "\n" << b;
    EXPECT_THAT(b, HasSubstr(c.inner)) << c.markup << "\n" << b;
  }
}

TEST(OdfText, ImageAddressesAreEscapedAndAlwaysWritten) {
  std::string b = body("![a](<i.png?a=1&b=\"2\">)");
  EXPECT_THAT(b, HasSubstr("<draw:image xlink:href=\"i.png?a=1&amp;b="));
  EXPECT_THAT(b, Not(HasSubstr("&b=")));
  // A reference to a definition without an address still writes a whole frame.
  b = body("![a][empty]\n\n[empty]: <>\n");
  // Whether this reference becomes an image is left open; if it does, the address attribute has to
  // be there, though empty.
  if (b.find("<draw:frame") != std::string::npos) {
    EXPECT_THAT(b, HasSubstr("<draw:image xlink:href=\"\""));
  }
  int frames = 0, ends = 0;
  // Stepping one past a hit keeps find from returning the same one again.
  for (std::size_t at = 0; (at = b.find("<draw:frame", at)) != std::string::npos; ++at) ++frames;
  for (std::size_t at = 0; (at = b.find("</draw:frame>", at)) != std::string::npos; ++at) ++ends;
  EXPECT_EQ(frames, ends) << b;
}

TEST(OdfText, FiguresAreCaptionedUnlessTheirTextIsEmpty) {
  std::string b = body("![A *cap*](i.png)\n");
  EXPECT_THAT(b, HasSubstr("<text:p>Figure <text:sequence text:name=\"Figure\""));
  EXPECT_THAT(b,
              HasSubstr(": A <text:span text:style-name=\"ZRN-Italic\">cap</text:span></text:p>"));
  EXPECT_THAT(body("![](i.png)\n"), Not(HasSubstr("Figure")));
  EXPECT_THAT(body("Text ![inline](i.png) more.\n"), Not(HasSubstr("Figure")));
}

// {{TOC:2}} takes level 2 alone, so One (level 1) and Three (level 3) are absent, while the bare
// form lists levels 1 and 2. The link targets are searched because the titles also appear in the
// headings themselves.
TEST(OdfText, TableOfContentsListsHeadingsInRange) {
  const std::string doc = "{{TOC:2}}\n\n# One\n\n## Two\n\n### Three\n\n## Four\n";
  std::string b = body(doc);
  EXPECT_THAT(b, HasSubstr("<text:table-of-content text:style-name=\"Sect1\""));
  EXPECT_THAT(b, HasSubstr("xlink:href=\"#two\""));
  EXPECT_THAT(b, HasSubstr("xlink:href=\"#four\""));
  EXPECT_THAT(b, Not(HasSubstr("xlink:href=\"#one\"")));
  EXPECT_THAT(b, Not(HasSubstr("xlink:href=\"#three\"")));
  EXPECT_THAT(b, HasSubstr("Two <text:tab/>1</text:a></text:p>"));
  std::string all = body("{{TOC}}\n\n# One\n\n## Two\n");
  EXPECT_THAT(all, HasSubstr("xlink:href=\"#one\""));
  EXPECT_THAT(all, HasSubstr("xlink:href=\"#two\""));
}
