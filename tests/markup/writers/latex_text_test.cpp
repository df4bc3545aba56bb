/*
 * Checks the helpers that put escaped text, quotes, sizes, links and images into LaTeX, calling
 * them directly instead of converting a whole text. Tests with a table give each case a new, empty
 * string, so no output runs into the next; the others write to the fixture's out_ and read it back
 * through text(). The fixture's state_ carries the quote style and goes to the link and image
 * writers as well.
 */
#include "markup/writers/latex_text.h"

#include <gtest/gtest.h>

#include <string>

#include "markup/export_state.h"
#include "markup/token_kind.h"
#include "markup/writers/shared_rules.h"
#include "text_writer_fixture.h"

namespace {

class LatexText : public TextWriterTest {};

// The two escapes differ in one byte: a label keeps "_" as it stands, a string writes "\_". A
// newline becomes a TeX line break followed by the newline, and bytes outside ASCII pass through
// unchanged.
TEST_F(LatexText, EscapesEverySpecialByte) {
  static const struct {
    const char* in;
    const char* string;  // latex_escape_string
    const char* label;   // latex_escape_label
  } cases[] = {
      {"a_b & c", "a\\_b \\& c", "a_b \\& c"},
      {"#$%{}", "\\#\\$\\%\\{\\}", "\\#\\$\\%\\{\\}"},
      {"a/b<c>", "a\\slash{}b$<$c$>$", "a\\slash{}b$<$c$>$"},
      {"\\^|~", "\\textbackslash{}\\^{}\\textbar{}\\ensuremath{\\sim}",
       "\\textbackslash{}\\^{}\\textbar{}\\ensuremath{\\sim}"},
      {"one\ntwo", "one\\\\\ntwo", "one\\\\\ntwo"},
      {"caf\xC3\xA9", "caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    DString* out = d_string_new("");
    latex_escape_string(out, c.in);
    EXPECT_STREQ(out->text, c.string) << c.in;
    d_string_free(out, true);
    out = d_string_new("");
    latex_escape_label(out, c.in);
    EXPECT_STREQ(out->text, c.label) << c.in;
    d_string_free(out, true);
  }
  // Null input writes nothing, and a null output is ignored.
  latex_escape_string(out_, nullptr);
  latex_escape_label(out_, nullptr);
  latex_escape_char(nullptr, 'a');
  EXPECT_EQ(text(), "");
}

// The style picks the marks, so the same TeX quotes can change sides: `` opens in style 0 and
// closes in style 3. Dashes, the ellipsis and the apostrophe are checked in style 0, and a code
// that is no typography writes nothing.
TEST_F(LatexText, SmartTypographyFollowsTheQuoteStyle) {
  static const struct {
    std::uint16_t style, code;
    const char* want;
  } cases[] = {
      {0, kind::smartDoubleOpen, "``"},
      {0, kind::smartDoubleClose, "''"},
      {0, kind::smartSingleOpen, "`"},
      {3, kind::smartDoubleOpen, "\xE2\x80\x9E"},
      {3, kind::smartDoubleClose, "``"},
      {3, kind::smartSingleOpen, "\xE2\x80\x9A"},
      {2, kind::smartDoubleOpen, "\xC2\xAB"},
      {4, kind::smartSingleClose, "\xE2\x80\xB9"},
      {6, kind::smartDoubleOpen, "''"},
      {9, kind::smartDoubleOpen, "``"},  // out of range: English
      {0, kind::dashEm, "---"},
      {0, kind::dashEn, "--"},
      {0, kind::ellipsis, "{\\ldots}"},
      {0, kind::apostrophe, "'"},
      {0, kind::text, ""},
  };
  for (const auto& c : cases) {
    DString* out = d_string_new("");
    // state_ is shared by all rows, so each sets its own style before the call.
    state_.quote_style = c.style;
    latex_smart_typography(out, c.code, &state_);
    EXPECT_STREQ(out->text, c.want) << c.style << " " << c.code;
    d_string_free(out, true);
  }
}

// Only the unit changes, not the number: 100PX becomes 100pt. Units come out in lower case, and
// text that is no dimension is returned as it is.
TEST_F(LatexText, DimensionPxBecomesPt) {
  static const struct {
    const char* in;
    const char* want;
  } cases[] = {{"100PX", "100pt"}, {"50%", "50%"}, {"3Cm", "3cm"}, {"x", "x"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(markup::dimension_in_points(c.in), c.want) << c.in;
}

// A percentage becomes a fraction of the text block: 50% gives 0.5000\textwidth. A missing side
// gets its default limit together with keepaspectratio, which goes away once both sides are given.
// Of two widths the later counts, so 3cm replaces 1px.
TEST_F(LatexText, ImageSizes) {
  static const struct {
    const char* attributes;
    const char* want;
  } cases[] = {
      {nullptr,
       "\\includegraphics[keepaspectratio,width=\\textwidth,height=0.75\\textheight]{a.png}"},
      {"width=\"50%\"",
       "\\includegraphics[keepaspectratio,width=0.5000\\textwidth,height=0.75\\textheight]{a.png}"},
      {"width=200px height=100px", "\\includegraphics[width=200pt,height=100pt]{a.png}"},
      {"height=\"40%\" width=1px width=3cm",
       "\\includegraphics[width=3cm,height=0.4000\\textheight]{a.png}"},
  };
  for (const auto& c : cases) {
    DString* out = d_string_new("");
    // The last argument is 0 for the bare graphic; the figure tests below pass 1.
    latex_export_image(out, nullptr, nullptr, record("a.png", nullptr, c.attributes), &state_, 0);
    EXPECT_STREQ(out->text, c.want) << (c.attributes ? c.attributes : "(none)");
    d_string_free(out, true);
  }
}

TEST_F(LatexText, ExternalLinkRepeatsItsAddressInAFootnote) {
  latex_export_link(out_, nullptr, nullptr, record("http://x.org/a_b/c"), &state_);
  EXPECT_EQ(text(),
            "\\href{http://x.org/a_b/c}{}\\footnote{\\href{http://x.org/a_b/c}{"
            "http:\\slash{}\\slash{}x.org\\slash{}a\\_b\\slash{}c}}");
}

// The "#" is dropped and the label keeps its underscore, as a reference must match the label
// exactly.
TEST_F(LatexText, InternalLinkWithoutTextIsAReference) {
  latex_export_link(out_, nullptr, nullptr, record("#intro_part"), &state_);
  EXPECT_EQ(text(), "\\autoref{intro_part}");
}

// TeX reads "#", "%" and "&" inside an argument as markup: a URL written
// as it stands breaks the document or cuts the address short.
TEST_F(LatexText, UrlSpecialsAreEscapedInsideHref) {
  // Braces in the target become percent codes whose own "%" is then escaped, so "{" ends up as
  // \%7B; a bare brace would upset the argument's nesting. The visible text writes them as \{ and
  // \} instead.
  latex_export_link(out_, nullptr, nullptr, record("http://x.org/a%20b?q=1&r=2#top{}"), &state_);
  const std::string target = "http://x.org/a\\%20b?q=1\\&r=2\\#top\\%7B\\%7D";
  EXPECT_EQ(text(), "\\href{" + target + "}{}\\footnote{\\href{" + target +
                        "}{http:\\slash{}\\slash{}x.org\\slash{}a\\%20b?q=1\\&r=2\\#top\\{\\}}}");
}

// A bare "]" would end the optional argument of \caption early, so it is put in braces; "[" needs
// none.
TEST_F(LatexText, FigureTitleIsEscapedInTheShortCaption) {
  latex_export_image(out_, nullptr, nullptr, record("a.png", "50% of [x] & _y_"), &state_, 1);
  EXPECT_EQ(text(),
            "\\begin{figure}[htbp]\n\\centering\n"
            "\\includegraphics[keepaspectratio,width=\\textwidth,height=0.75\\textheight]{a.png}\n"
            "\\caption[50\\% of [x{]} \\& \\_y\\_]{}\n\\end{figure}");
}

TEST_F(LatexText, FigureWithoutTitleOrTextHasNoCaption) {
  latex_export_image(out_, nullptr, nullptr, record("a.png"), &state_, 1);
  EXPECT_EQ(text().find("\\caption"), std::string::npos) << text();
  // Shows that a figure was written at all, so the missing caption is not just missing output.
  EXPECT_NE(text().find("\\end{figure}"), std::string::npos) << text();
}

// Every other byte becomes "-" and its two hexadecimal digits, so one accented letter gives two
// codes. The end "-231" is "#" as 23 followed by the plain digit 1.
TEST_F(LatexText, GlossaryKeysKeepLettersAndDigitsOnly) {
  markup::put_latex_key(out_, "Caf\xC3\xA9 a_b#1");
  EXPECT_EQ(text(), "Caf-c3-a9-20a-5fb-231");
}

}  // namespace
