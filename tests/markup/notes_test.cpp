/*
 * Exports short texts to HTML and checks how footnotes, glossary terms, abbreviations and
 * citations come out: their numbers, order, links and wording. One helper turns a text into a
 * string, which the tests compare whole or search for fragments. The last test drives an engine
 * directly, because it needs the definition blocks that remain after an export.
 */
#include "markup/notes.h"

#include <gtest/gtest.h>

#include <string>

#include "markup/engine.h"
#include "markup/engine_internal.h"
#include "markup/writers/convert.h"

namespace {

// Copies the output before freeing it. A failed export gives "<null>", so the assertion fails with
// readable text instead of crashing.
std::string html(const std::string& text, std::uint64_t flags = EXT_NOTES) {
  DString* out = zrn_text_export_data(text.c_str(), flags, OUTPUT_HTML, 0, nullptr);
  std::string result = out ? std::string(out->text, out->length) : "<null>";
  d_string_free(out, true);
  return result;
}

// The search resumes one byte after each hit, so overlapping matches count: "aa" is found twice in
// "aaa".
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// [^b] comes first and takes 1, [^a] takes 2, and [^B] matches b and reuses 1 without a second id.
// The list follows these numbers, not the order of the definitions.
TEST(Notes, NumberedInOrderOfFirstReference) {
  std::string out = html("x[^b] y[^a] z[^B].\n\n[^a]: A.\n\n[^b]: B.\n");
  EXPECT_NE(out.find("x<a href=\"#fn:1\" id=\"fnref:1\""), std::string::npos) << out;
  EXPECT_NE(out.find("y<a href=\"#fn:2\" id=\"fnref:2\""), std::string::npos) << out;
  EXPECT_NE(out.find("z<a href=\"#fn:1\" title"), std::string::npos) << out;
  EXPECT_LT(out.find("<li id=\"fn:1\">\n<p>B."), out.find("<li id=\"fn:2\">\n<p>A.")) << out;
}

TEST(Notes, InlineFootnoteNumberedAfterEarlierOnes) {
  std::string out = html("a[^d] b[^An inline note.]\n\n[^d]: D.\n");
  EXPECT_NE(out.find("<li id=\"fn:2\">\n<p>An inline note."), std::string::npos) << out;
}

// Both links show "term", the definition's spelling, even where the reference says "Term".
TEST(Notes, GlossaryFindsByLabelNotCase) {
  std::string out = html("see [?Term] and [?term].\n\n[?term]: Meaning.\n");
  EXPECT_EQ(count(out, "class=\"glossary\">term</a>"), 2u) << out;
}

TEST(Notes, InlineDefinitionsAreNotLookupKeys) {
  std::string out = html("[?(word) a meaning] then [?word].\n");
  EXPECT_EQ(count(out, "class=\"glossary\">word</a>"), 1u) << out;
  EXPECT_NE(out.find("then [?word]"), std::string::npos) << out;
}

TEST(Notes, UndefinedGlossaryWithoutTermWritesItsText) {
  EXPECT_EQ(html("a [?nothing] b\n"), "<p>a [?nothing] b</p>\n");
}

// The first use in the paragraph is expanded and later ones only get the abbr tag. The heading
// comes earlier but does not count as that first use.
TEST(Notes, AbbreviationsAsWholeWordsOutsideHeadingsAndCode) {
  std::string out = html("# HTML\n\nHTML, HTML5, XHTML, `HTML` and HTML.\n\n[>HTML]: Hyper\n");
  EXPECT_NE(out.find("<h1 id=\"html\">HTML</h1>"), std::string::npos) << out;
  EXPECT_NE(
      out.find("<p>Hyper (<abbr title=\"Hyper\">HTML</abbr>), HTML5, XHTML, <code>HTML</code> and "
               "<abbr title=\"Hyper\">HTML</abbr>.</p>"),
      std::string::npos)
      << out;
}

TEST(Notes, OneLetterAbbreviationIsNotSearched) {
  EXPECT_EQ(html("A b A.\n\n[>A]: Letter\n"), "<p>A b A.</p>\n");
}

// The inline form's label is its term, its text the expansion.
TEST(Notes, InlineAbbreviationThenItsUses) {
  // The inline form already counts as the first use, so the later W is not expanded again.
  EXPECT_EQ(html("An [>(W) Word Form] and W again.\n"),
            "<p>An Word Form (<abbr title=\"Word Form\">W</abbr>) and W again.</p>\n");
  // The inline text wins over the block definition of the same label: the title is "Hyper Text",
  // not "Hyper".
  std::string out = html("[>(HTML) Hyper Text] and [>HTML].\n\n[>HTML]: Hyper\n");
  EXPECT_NE(out.find("<abbr title=\"Hyper Text\">HTML</abbr>) and"), std::string::npos) << out;
}

// Without a bibliography an undefined citation becomes entry 1 itself; with the bibtex key its
// marker stays as typed and no entry is written.
TEST(Notes, CitationsWithAndWithoutBibliography) {
  std::string inline_cite = html("a [#undefined].\n");
  EXPECT_NE(inline_cite.find("<li id=\"cn:1\">"), std::string::npos) << inline_cite;
  std::string external = html("bibtex: refs.bib\n\na [#undefined].\n");
  EXPECT_NE(external.find("[#undefined]"), std::string::npos) << external;
  EXPECT_EQ(external.find("cn:1"), std::string::npos) << external;
}

TEST(Notes, DefinitionBlockSeenTwiceIsReported) {
  zrn_engine* engine = zrn_engine_from_text("[^a]: x\n", EXT_NOTES);
  DString* out = zrn_engine_export_data(engine, OUTPUT_HTML, nullptr);
  d_string_free(out, true);
  ASSERT_GT(engine->definition_blocks->count, 0u);
  auto* block = static_cast<token*>(engine->definition_blocks->items[0]);
  // The export has already handled this block and retyped it, which is what makes the second call
  // below report it.
  EXPECT_EQ(block->type, kind::emptyBlock);
  testing::internal::CaptureStderr();
  process_definition(engine, block);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "process 60\n");
  zrn_engine_dispose(engine, true);
}

}  // namespace
