/*
 * Converts short texts to the body of a flat OpenDocument file and looks for the XML that each
 * construct must give. body() runs the conversion, and most checks search its result for a
 * fragment, so the markup around it may change freely. Where repetition is the point, as with
 * notes, columns and captions, count() tells how often a fragment occurs. No office program is
 * needed here.
 */
#include "markup/writers/odf_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "odf_fixture.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Copies the buffer before freeing it; a null result becomes an empty string. CriticMarkup is off
// unless a test passes its own flags, which replace the default rather than add to it.
std::string body(const std::string& text, std::uint64_t flags = EXT_NOTES | EXT_SMART) {
  char* out = zrn_text_export_text(text.c_str(), flags, OUTPUT_FODT, 0);
  std::string s = out ? out : "";
  std::free(out);
  return s;
}

// Counts matches that do not overlap. The text searched for must not be empty, since the position
// moves on by its length.
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

}  // namespace

// The same words take another paragraph style according to the block around them. In lists the
// blank line between items decides: without one the item is tight and takes P1, with one it is
// loose and takes Standard.
TEST(OdfExport, ParagraphStylesFollowTheEnclosingBlock) {
  static const struct {
    const char* markup;
    const char* want;
  } cases[] = {
      {"Plain words.\n", "<text:p text:style-name=\"Standard\">Plain words.</text:p>"},
      {"> Quoted words.\n", "<text:p text:style-name=\"Quotations\">Quoted words.</text:p>"},
      {"Term\n: Defined words.\n", "<text:p text:style-name=\"Quotations\">Defined words."},
      {"Text[^n].\n\n[^n]: Note words.\n",
       "<text:note-body><text:p text:style-name=\"Footnote\">Note words.</text:p>"},
      {"- Tight item\n- Other\n", "<text:list-item>\n<text:p text:style-name=\"P1\">\nTight item"},
      {"- Loose item\n\n- Other\n",
       "<text:list-item>\n<text:p text:style-name=\"Standard\">Loose item"},
      {"1. One\n2. Two\n", "<text:list text:style-name=\"L2\">"},
      {"Term\n: Words.\n",
       "<text:p><text:span text:style-name=\"ZRN-Bold\">Term</text:span></text:p>"},
      {"***\n", "<text:p text:style-name=\"Horizontal_20_Line\"/>"},
  };
  for (const auto& c : cases) EXPECT_THAT(body(c.markup), HasSubstr(c.want)) << c.markup;
}

TEST(OdfExport, CodeUsesTheTemplatesPreformattedStyle) {
  // Indented and fenced code must come out alike. The style is named by its internal name, in
  // which OpenDocument writes a space as _20_, the hexadecimal code of the blank.
  for (const char* doc : {"    a <b> & c\n    second\n", "```\na <b> & c\nsecond\n```\n"}) {
    std::string b = body(doc);
    EXPECT_THAT(b, HasSubstr("<text:p text:style-name=\"Preformatted_20_Text\">a &lt;b&gt; &amp; "
                             "c<text:line-break/>second"))
        << doc;
    // The display name with a real space would match no style, so it may not appear.
    EXPECT_THAT(b, Not(HasSubstr("Preformatted Text")));
  }
  EXPECT_THAT(body("A `<code> & span` here.\n"),
              HasSubstr("<text:span text:style-name=\"Source_20_Text\">&lt;code&gt; &amp; "
                        "span</text:span>"));
  // Raw blocks for this format are copied; others are left out.
  EXPECT_THAT(body("```{=odt}\n<text:p>raw</text:p>\n```\n"), HasSubstr("<text:p>raw</text:p>"));
  EXPECT_THAT(body("```{=html}\n<b>raw</b>\n```\n"), Not(HasSubstr("raw")));
}

// The format folds runs of white space into one space and drops it at the
// start of a line, so code spells out what it must keep.
TEST(OdfExport, CodeKeepsItsWhiteSpace) {
  // Within a line the first blank of a run is a plain space and the rest become one text:s
  // element: three blanks give a space and a count of 2, and two give a space and a text:s without
  // count, which means one. At the start of a line all blanks go into the element. In the first
  // row 8 blanks less the 4 that mark the code leave a count of 4.
  static const struct {
    const char* markup;
    const char* want;
  } cases[] = {
      {"    def f(h):\n        return h * 2\n",
       "def f(h):<text:line-break/><text:s text:c=\"4\"/>return h * 2<text:line-break/>"},
      {"```\n  two  spaces\n\tTab\n```\n",
       "<text:p text:style-name=\"Preformatted_20_Text\"><text:s text:c=\"2\"/>two <text:s/>"
       "spaces<text:line-break/><text:tab/>Tab"},
      {"    a\tb   c\n", "a<text:tab/>b <text:s text:c=\"2\"/>c"},
      {"    x\n      \n    y\n", "x<text:line-break/><text:s text:c=\"2\"/><text:line-break/>y"},
      // A hard line break keeps its two spaces.
      {"    a  \n    b\n", "a <text:s/><text:line-break/>b"},
      // Markers that are markup elsewhere keep their spacing too.
      {"```\n# heading  marker\n- item  one\n```\n",
       "# heading <text:s/>marker<text:line-break/>- item <text:s/>one"},
      {"A `a  b` span.\n",
       "<text:span text:style-name=\"Source_20_Text\">a <text:s/>b</text:span>"},
  };
  for (const auto& c : cases) EXPECT_THAT(body(c.markup), HasSubstr(c.want)) << c.markup;
  // Prose still folds its blanks.
  EXPECT_THAT(body("Two  spaces.\n"), HasSubstr(">Two spaces.</text:p>"));
}

TEST(OdfExport, HeadingsCarryLevelsAndBookmarks) {
  // The tab after "Three" must reach neither the heading nor its bookmark.
  std::string b = body("# One\n\n### Three\t\n");
  EXPECT_THAT(
      b,
      HasSubstr("<text:h text:outline-level=\"1\"><text:bookmark text:name=\"one\"/>One</text:h>"));
  EXPECT_THAT(
      b,
      HasSubstr(
          "<text:h text:outline-level=\"3\"><text:bookmark text:name=\"three\"/>Three</text:h>"));
  // 1 + 3 - 1 = 3.
  EXPECT_THAT(body("Base Header Level: 3\n\n# One\n"), HasSubstr("outline-level=\"3\""));
  EXPECT_THAT(body("# One\n", EXT_NO_LABELS), Not(HasSubstr("bookmark")));
}

// Each column gets an element of its own, and the separator row picks the style of the body cells;
// a column without colons takes the plain one. The header row has its own style whatever the
// alignment.
TEST(OdfExport, TablesWriteColumnsAlignmentsAndABookmarkedCaption) {
  std::string b = body("| a | b | c |\n|:-:|--:|---|\n| 1 | 2 | 3 |\n[Caption words][label]\n");
  EXPECT_EQ(count(b, "<table:table-column/>\n"), 3) << b;
  EXPECT_THAT(b, HasSubstr("<text:p text:style-name=\"Table_20_Heading\"> a </text:p>"));
  EXPECT_THAT(b, HasSubstr("<text:p text:style-name=\"ZRN-Table-Center\"> 1 </text:p>"));
  EXPECT_THAT(b, HasSubstr("<text:p text:style-name=\"ZRN-Table-Right\"> 2 </text:p>"));
  EXPECT_THAT(b, HasSubstr("<text:p text:style-name=\"ZRN-Table\"> 3 </text:p>"));
  // The bookmark opens before the word "Table" and closes after the caption, so a reference to the
  // label covers the number as well.
  EXPECT_THAT(b, HasSubstr("<text:p><text:bookmark-start text:name=\"label\"/>Table "));
  EXPECT_THAT(b, HasSubstr("Caption words<text:bookmark-end text:name=\"label\"/></text:p>"));
  // The caption line is taken up by the table and must not come again as a paragraph.
  EXPECT_EQ(count(b, "Caption words"), 1);
}

// Footnotes, citations and glossary terms are each referred to twice, and each kind treats the
// second reference in its own way. Ids must differ throughout the document, so a repeated footnote
// needs a new one.
TEST(OdfExport, NotesCarryCitationsAndIdsOfTheirOwn) {
  std::string b =
      body("A[^n] b[^n] c[#s] d[#s] e[?t] f[?t].\n\n[^n]: Note.\n\n[#s]: Source.\n\n[?t]: Term.\n");
  // Every footnote reference repeats the note, each under its own id.
  EXPECT_EQ(count(b, "text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"), 3)
      << b;
  // The closing quote keeps this from matching the repeat, whose id goes on with a hyphen.
  EXPECT_EQ(count(b, "<text:note text:id=\"fn1\""), 1);
  EXPECT_EQ(count(b, "<text:note text:id=\"fn1-"), 1);
  // A citation is one endnote; later citations refer to it.
  EXPECT_EQ(
      count(b, "<text:note text:id=\"cite1\" text:note-class=\"endnote\"><text:note-citation>1"),
      1);
  EXPECT_THAT(b,
              HasSubstr("<text:note-ref text:note-class=\"endnote\" text:reference-format=\"text\" "
                        "text:ref-name=\"cite1\">1</text:note-ref>"));
  // The glossary's note comes with its first use, as a footnote.
  EXPECT_EQ(count(b, "<text:note text:id=\"gn1\" text:note-class=\"footnote\">"), 1);
  EXPECT_THAT(b, Not(HasSubstr("note-class=\"glossary\"")));
  // The blank after "text:note" leaves out note-citation, note-body and note-ref, so this pairs
  // each opened note with one citation mark.
  EXPECT_EQ(count(b, "<text:note "), count(b, "<text:note-citation>"));
}

TEST(OdfExport, NotesInsideNotesDoNotNest) {
  // A footnote that refers to itself twice would otherwise repeat without end.
  std::string b = body("Text[^a].\n\n[^a]: See [^a] and [^a].\n");
  // Only the reference in the body opens a note; the two inside it are written as its number in
  // the anchor style.
  EXPECT_EQ(count(b, "<text:note "), 1) << b;
  EXPECT_THAT(b, HasSubstr("See <text:span text:style-name=\"Footnote_20_anchor\">1</text:span>"));
}

// The first use gives the full words with the short form in parentheses, and the later plain word
// stays short.
TEST(OdfExport, AbbreviationsAreSpelledOutOnFirstUse) {
  std::string b = body("Use [>HTML] and HTML.\n\n[>HTML]: Hypertext Markup Language\n");
  EXPECT_THAT(b, HasSubstr("Use Hypertext Markup Language (HTML) and HTML."));
}

// The language in the metadata picks the quotation marks. With no flags the quotes stay straight
// and are merely escaped for XML.
TEST(OdfExport, SmartTypographyFollowsTheQuoteStyle) {
  EXPECT_THAT(body("Language: de\n\n\"Wort\" -- und --- dann...\n"),
              HasSubstr("&#8222;Wort&#8220; &#8211; und &#8212; dann&#8230;"));
  EXPECT_THAT(body("\"Word\" isn't\n", 0), HasSubstr("&quot;Word&quot; isn't"));
}

// Accepting drops deletions, rejecting drops additions, and both drop the comment and the
// highlight's span but keep its words. The blanks on either side of a dropped edit remain, hence
// two in a row.
TEST(OdfExport, CriticMarkupFollowsTheFlags) {
  const std::string doc = "a {++add++} {--del--} {~~old~>new~~} {==mark==}{>>note<<}\n";
  static const struct {
    std::uint64_t flags;
    const char* want;
  } cases[] = {
      {EXT_CRITIC,
       "a <text:span text:style-name=\"Underline\">add</text:span> <text:span "
       "text:style-name=\"Strike\">del</text:span> <text:span "
       "text:style-name=\"Strike\">old</text:span>"
       "<text:span text:style-name=\"Underline\">new</text:span> <text:span "
       "text:style-name=\"Highlight\">mark</text:span><text:span "
       "text:style-name=\"Comment\">note</text:span>"},
      {EXT_CRITIC | EXT_CRITIC_ACCEPT, "a add  new mark"},
      {EXT_CRITIC | EXT_CRITIC_REJECT, "a  del old mark"},
  };
  for (const auto& c : cases) EXPECT_THAT(body(doc, c.flags), HasSubstr(c.want)) << c.flags;
}

// Math is kept as its TeX source in a span, with "<" escaped for XML. A backslash before a blank
// becomes a no-break space, the two bytes looked for in the last check.
TEST(OdfExport, InlineMarksBecomeSpans) {
  std::string b = body("*i* **b** H~2~O x^2^ \\\\(a<b\\\\) \\ z\n", EXT_NOTES);
  EXPECT_THAT(b, HasSubstr("<text:span text:style-name=\"ZRN-Italic\">i</text:span>"));
  EXPECT_THAT(b, HasSubstr("<text:span text:style-name=\"ZRN-Bold\">b</text:span>"));
  EXPECT_THAT(b, HasSubstr("H<text:span text:style-name=\"ZRN-Subscript\">2</text:span>O"));
  EXPECT_THAT(b, HasSubstr("x<text:span text:style-name=\"ZRN-Superscript\">2</text:span>"));
  EXPECT_THAT(b, HasSubstr("<text:span text:style-name=\"math\">\\(a&lt;b\\)</text:span>"));
  EXPECT_THAT(b, HasSubstr("\xC2\xA0z"));
}

TEST(OdfExport, TextKeepsOnlyWhatXmlAllows) {
  // The literal is split because a hexadecimal escape takes every hex digit that follows: "\x01b"
  // would be one character and swallow the b. XML 1.0 allows neither control character, so both
  // must vanish and leave "abc".
  std::string b = body(
      "a\x01"
      "b\x0C"
      "c <!-- x < y --> d\n");
  EXPECT_THAT(b, HasSubstr("abc"));
  // The comment's text is left out, and with it a bare "<" that would break the XML.
  EXPECT_THAT(b, Not(HasSubstr("x < y")));
}
