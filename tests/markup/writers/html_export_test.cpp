/*
 * Exports small texts to HTML and checks what comes out, for the most part through html(), which
 * does a whole export in one call. Tests of output ranges and CriticMarkup lists keep a zrn_engine
 * instead, because what they examine is left in the engine by the export: they export first, then
 * read the tree or list, and dispose of the engine last. Tables of examples give exact output,
 * while long or random output is searched for the parts that matter. Several tests feed in deep
 * nesting, many tables of contents or many notes to hold the export to its limits.
 */
#include "markup/writers/html_export.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <string_view>

#include "markup/engine.h"
#include "markup/engine_internal.h"
#include "markup/export_state.h"
#include "markup/writers/convert.h"

namespace {

// A failed export returns "<null>", which no expected output equals, so it differs from an export
// that wrote nothing.
std::string html(const std::string& text, std::uint64_t flags = 0) {
  DString* out = zrn_text_export_data(text.c_str(), flags, OUTPUT_HTML, 0, nullptr);
  if (!out) return "<null>";
  std::string result(out->text, out->length);
  d_string_free(out, true);
  return result;
}

// want is the whole output, compared to the last line feed; name is printed when a case fails.
struct example {
  const char* name;
  const char* markup;
  std::uint64_t flags;
  const char* want;
};

// Whole outputs of small documents, one behaviour each.
TEST(HtmlExport, Examples) {
  // Some results need a second look. Accepted changes give "x add  b" with two spaces, since the
  // deletion goes but the spaces on either side of it stay. Only the first reference to a footnote
  // has an id, as an id may occur once in a page, and the back link leads there. The first use of
  // an abbreviation is written out with the short form in brackets, later ones are only marked,
  // and XHTML and HTML5 are left alone as longer words.
  static const example cases[] = {
      {"blocks are separated by one blank line", "a\n\nb\n", 0, "<p>a</p>\n\n<p>b</p>\n"},
      {"tight list", "* a\n* b\n", 0, "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n"},
      {"loose list", "* a\n\n* b\n", 0, "<ul>\n<li><p>a</p></li>\n<li><p>b</p></li>\n</ul>\n"},
      {"raw html fence is copied", "```{=html}\n<b>x</b>\n```\n", 0, "<b>x</b>\n\n"},
      {"raw latex fence writes nothing", "```{=latex}\nx\n```\n\nafter\n", 0, "<p>after</p>\n"},
      {"fence info becomes the class", "```ruby\nputs 1\n```\n", 0,
       "<pre><code class=\"ruby\">puts 1\n</code></pre>\n"},
      {"definition lists in a row share one element", "Term\n: def\n\nTerm2\n: def2\n", 0,
       "<dl>\n<dt>Term</dt>\n<dd>def</dd>\n\n<dt>Term2</dt>\n<dd>def2</dd>\n</dl>\n\n"},
      {"critic markup shown", "x {++add++} {--del--} {~~a~>b~~}\n", EXT_CRITIC,
       "<p>x <ins>add</ins> <del>del</del> <del>a</del><ins>b</ins></p>\n"},
      {"critic markup accepted", "x {++add++} {--del--} {~~a~>b~~}\n",
       EXT_CRITIC | EXT_CRITIC_ACCEPT, "<p>x add  b</p>\n"},
      {"critic markup rejected", "x {++add++} {--del--} {~~a~>b~~}\n",
       EXT_CRITIC | EXT_CRITIC_REJECT, "<p>x  del a</p>\n"},
      {"critic markers without the option are text", "x {++add++}\n", 0, "<p>x {++add++}</p>\n"},
      {"footnote referred to twice", "a[^n] b[^n]\n\n[^n]: note\n", EXT_NOTES,
       "<p>a<a href=\"#fn:1\" id=\"fnref:1\" title=\"see footnote\" "
       "class=\"footnote\"><sup>1</sup></a> "
       "b<a href=\"#fn:1\" title=\"see footnote\" class=\"footnote\"><sup>1</sup></a></p>\n\n"
       "<div class=\"footnotes\">\n<hr />\n<ol>\n\n<li id=\"fn:1\">\n<p>note <a href=\"#fnref:1\" "
       "title=\"return to body\" class=\"reversefootnote\">&#160;&#8617;&#xfe0e;</a></p>\n</li>\n\n"
       "</ol>\n</div>\n"},
      {"abbreviations match whole words only",
       "HTML and XHTML and HTML5 and HTML.\n\n[>HTML]: Hyper\n", EXT_NOTES,
       "<p>Hyper (<abbr title=\"Hyper\">HTML</abbr>) and XHTML and HTML5 and "
       "<abbr title=\"Hyper\">HTML</abbr>.</p>\n"},
      {"smart comment opener", "y <!--\n", EXT_SMART, "<p>y &lt;!&#8211;</p>\n"},
      {"plain comment opener", "y <!--\n", 0, "<p>y &lt;!--</p>\n"},
      {"math and code span", "$x$ `$y$`\n", 0,
       "<p><span class=\"math\">\\(x\\)</span> <code>$y$</code></p>\n"},
      {"heading without labels", "# A\n", EXT_NO_LABELS, "<h1>A</h1>\n"},
      {"heading labels", "Setext\n------\n\n# Intro [intro-label]\n\n## Getting Started ##\n", 0,
       "<h2 id=\"setext\">Setext</h2>\n\n<h1 id=\"intro-label\">Intro</h1>\n\n"
       "<h2 id=\"gettingstarted\">Getting Started</h2>\n"},
      {"definition wins over a header", "See [Intro].\n\n[Intro]: http://def.example\n\n# Intro\n",
       0, "<p>See <a href=\"http://def.example\">Intro</a>.</p>\n\n<h1 id=\"intro\">Intro</h1>\n"},
      {"header reference", "See [Intro].\n\n# Intro\n", 0,
       "<p>See <a href=\"#intro\">Intro</a>.</p>\n\n<h1 id=\"intro\">Intro</h1>\n"},
      {"no header references without labels", "[Intro] link\n\n# Intro\n", EXT_NO_LABELS,
       "<p>[Intro] link</p>\n\n<h1>Intro</h1>\n"},
      {"smart quotes", "\"q\" 'r'\n", EXT_SMART, "<p>&#8220;q&#8221; &#8216;r&#8217;</p>\n"},
      {"german quotes from metadata", "quoteslanguage: german\n\n\"q\"\n", EXT_SMART,
       "<p>&#8222;q&#8220;</p>\n"},
      {"image attributes are escaped", "![a\"b](x\".png \"t<\")\n", 0,
       "<figure>\n<img src=\"x&quot;.png\" alt=\"a&quot;b\" title=\"t&lt;\" />\n"
       "<figcaption>a&quot;b</figcaption>\n</figure>\n"},
      {"figure without a paragraph tag before it", "| a |\n|---|\n|![x](y.png)|\n", 0,
       "<table>\n<colgroup>\n<col />\n</colgroup>\n\n<thead>\n<tr>\n\t<th> a "
       "</th>\n</tr>\n</thead>\n\n"
       "<tbody>\n<tr>\n\t<td><figure>\n<img src=\"y.png\" alt=\"x\" "
       "/>\n<figcaption>x</figcaption>\n"
       "</figure></td>\n</tr>\n</tbody>\n</table>\n"},
      {"table caption and label", "| a |\n|---|\n| 1 |\n[Sales][sales-2024]\n", 0,
       "<table id=\"sales-2024\">\n<caption style=\"caption-side: bottom;\">Sales</caption>\n"
       "<colgroup>\n<col />\n</colgroup>\n\n<thead>\n<tr>\n\t<th> a </th>\n</tr>\n</thead>\n\n"
       "<tbody>\n<tr>\n\t<td> 1 </td>\n</tr>\n</tbody>\n</table>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(html(c.markup, c.flags), c.want) << c.name;
}

TEST(HtmlExport, HeadingLevelsStayWithinOneToSix) {
  // The base is the level of a single #, so base - 1 is added to each: 1 + 2 = 3 and 4 + 2 = 6.
  EXPECT_EQ(html("Base Header Level: 3\n\n# One\n\n#### Four\n", EXT_NO_LABELS),
            "<h3>One</h3>\n\n<h6>Four</h6>\n");
  // 2 + (-4 - 1) = -3, which is raised to 1.
  EXPECT_EQ(html("Base Header Level: -4\n\n## Two\n", EXT_NO_LABELS), "<h1>Two</h1>\n");
}

TEST(HtmlExport, LanguageAttributeIsEscaped) {
  // The title is needed: a language alone does not produce a full page, and so no html element to
  // carry the attribute.
  std::string out = html("language: fr\" onload=\"x\ntitle: T\n\nbody\n");
  EXPECT_NE(out.find("lang=\"fr&quot; onload=&quot;x\""), std::string::npos) << out;
}

TEST(HtmlExport, RandomFootnoteNumbersAgree) {
  std::string out = html("a[^n]\n\n[^n]: note\n", EXT_NOTES | EXT_RANDOM_FOOT);
  std::smatch m;
  // The number is random, so it is read from the reference and then sought in the note's id and in
  // its back link.
  ASSERT_TRUE(std::regex_search(out, m, std::regex("href=\"#fn:([0-9]+)\" id=\"fnref:([0-9]+)\"")))
      << out;
  const std::string n = m[1];
  EXPECT_EQ(m[2], n);
  EXPECT_NE(out.find("<li id=\"fn:" + n + "\">"), std::string::npos) << out;
  EXPECT_NE(out.find("href=\"#fnref:" + n + "\""), std::string::npos) << out;
}

TEST(HtmlExport, RandomLabelsMatchTheTableOfContents) {
  // The list is written before the headings it points to, so a heading's random label has to be
  // settled by then and used again at the heading. The pattern accepts digits only, which a label
  // made from the title would not match.
  std::string out = html("{{TOC}}\n\n# One\n\n## Two\n", EXT_RANDOM_LABELS);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("<h1 id=\"([0-9]+)\">"))) << out;
  EXPECT_NE(out.find("<a href=\"#" + std::string(m[1]) + "\">One</a>"), std::string::npos) << out;
}

TEST(HtmlExport, Citations) {
  const char* text = "a [#c], [p. 4][#c], [notcited][#d].\n\n[#c]: Book.\n\n[#d]: Other.\n";
  // The second reference to a source has no id, and its locator goes before the number: (p. 4, 1).
  std::string out = html(text, EXT_NOTES);
  EXPECT_NE(
      out.find(
          "<a href=\"#cn:1\" id=\"cnref:1\" title=\"see citation\" class=\"citation\">(1)</a>"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("<a href=\"#cn:1\" title=\"see citation\" class=\"citation\">(p. 4, 1)</a>"),
            std::string::npos)
      << out;
  // A notcited reference leaves no trace in the text, but its source still takes the next number,
  // hence cn:2 below.
  EXPECT_EQ(out.find("notcited"), std::string::npos) << out;
  EXPECT_NE(out.find("<li id=\"cn:2\">"), std::string::npos) << out;  // still listed
}

TEST(HtmlExport, CompleteDocumentFromMetadata) {
  std::string page = html("title: T\n\nbody\n");
  // Searching backwards from position 0 can match only at the start, so this asks whether the page
  // begins with the doctype.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u) << page;
  EXPECT_EQ(html("title: T\n\nbody\n", EXT_SNIPPET), "<p>body</p>\n");
  // A title calls for a complete page; a language alone does not, and EXT_SNIPPET holds the page
  // back even with a title.
  EXPECT_EQ(html("language: fr\n\nbody\n"), "<p>body</p>\n");
}

// Output ranges: every written token records where its HTML lies.
TEST(HtmlExport, OutputRanges) {
  const char* text = "# Head\n\nSome *em* text.\n";
  zrn_engine* engine = zrn_engine_from_text(text, 0);
  DString* out = zrn_engine_export_data(engine, OUTPUT_HTML, nullptr);
  ASSERT_NE(out, nullptr);
  const std::string html_text(out->text, out->length);
  token* root = zrn_engine_tree_root(engine);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->output_start, 0u);
  EXPECT_EQ(root->output_length, html_text.size() - 1);  // the final line feed is added afterwards

  // Ranges are byte offsets into the whole output, so any token's HTML can be cut from the copy
  // made above.
  auto output_of = [&](const token* t) {
    return html_text.substr(t->output_start, t->output_length);
  };
  const token* heading = root->child;
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(output_of(heading), "<h1 id=\"head\">Head</h1>");
  // Other tokens may stand between two blocks, so the paragraph is found by its type and not by
  // its place.
  const token* paragraph = heading->next;
  while (paragraph && paragraph->type != kind::paragraph) paragraph = paragraph->next;
  ASSERT_NE(paragraph, nullptr);
  // The blank line before a later block lies inside its range.
  EXPECT_EQ(output_of(paragraph), "\n\n<p>Some <em>em</em> text.</p>");
  // Each child must lie within its parent: it starts no earlier and ends no later.
  for (const token* t = paragraph->child; t; t = t->next) {
    EXPECT_LE(paragraph->output_start, t->output_start);
    EXPECT_LE(t->output_start + t->output_length,
              paragraph->output_start + paragraph->output_length);
  }
  d_string_free(out, true);
  // The tokens examined above belong to the engine's tree, so the engine goes after the last look
  // at them.
  zrn_engine_dispose(engine, true);
}

// An engine whose tree no one reads after the export (a one-shot export's)
// writes the same HTML without recording output ranges in the tree.
TEST(HtmlExport, UnreadOutputRangesAreNotRecorded) {
  const char* text = "# Head\n\nSome *em* [link](http://x.y/) text.\n\n    code\n";
  zrn_engine* recorded = zrn_engine_from_text(text, EXT_NOTES);
  zrn_engine* unread = zrn_engine_from_text(text, EXT_NOTES);
  // Has to be set before the export, since ranges are recorded while the HTML is being written.
  unread->output_ranges_unread = true;
  DString* a = zrn_engine_export_data(recorded, OUTPUT_HTML, nullptr);
  DString* b = zrn_engine_export_data(unread, OUTPUT_HTML, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(a->text, a->length), std::string(b->text, b->length));
  // Shows that the same text does give ranges when they are wanted; without this, zeros in the
  // other tree would prove nothing.
  const token* heading = zrn_engine_tree_root(recorded)->child;
  EXPECT_GT(heading->output_length, 0u);
  // A std::function, because the walk calls itself: the loop follows the siblings and the
  // recursion goes down to the children.
  std::function<void(const token*)> none_recorded = [&](const token* t) {
    for (; t; t = t->next) {
      if (t->type == kind::codeIndented) continue;  // code tokens always record theirs
      // Both values are unsigned and small, so a sum of 0 means that both are 0.
      EXPECT_EQ(t->output_start + t->output_length, 0u) << t->type;
      if (t->child) none_recorded(t->child);
    }
  };
  none_recorded(zrn_engine_tree_root(unread));
  d_string_free(a, true);
  d_string_free(b, true);
  zrn_engine_dispose(recorded, true);
  zrn_engine_dispose(unread, true);
}

// The CriticMarkup changes met by the export are listed in document order.
TEST(HtmlExport, CriticTokensAreRecorded) {
  zrn_engine* engine = zrn_engine_from_text("a {++b++} c {--d--} {==e==}\n", EXT_CRITIC);
  DString* out = zrn_engine_export_data(engine, OUTPUT_HTML, nullptr);
  // The HTML is not needed here: the list of changes belongs to the engine and remains after the
  // output is freed.
  d_string_free(out, true);
  ASSERT_EQ(engine->critic_tokens->count, 3u);
  const std::uint16_t kinds[] = {kind::criticAddition, kind::criticDeletion, kind::criticHighlight};
  for (std::uint64_t i = 0; i < 3; ++i)
    EXPECT_EQ(static_cast<token*>(engine->critic_tokens->items[i])->type, kinds[i]) << i;
  zrn_engine_dispose(engine, true);
}

// Inside code every token records its range too, and the ranges tile the
// code element's content.
TEST(HtmlExport, OutputRangesInsideCode) {
  // The indentation marks the block as code and is not part of the output, so the content starts
  // at "a".
  zrn_engine* engine = zrn_engine_from_text("    a < b & c\n", 0);
  DString* out = zrn_engine_export_data(engine, OUTPUT_HTML, nullptr);
  const std::string html_text(out->text, out->length);
  EXPECT_EQ(html_text, "<pre><code>a &lt; b &amp; c\n</code></pre>\n");
  const token* code = zrn_engine_tree_root(engine)->child;
  ASSERT_NE(code, nullptr);
  std::string pieces;
  // Takes the leaves only, since a parent's range covers those of its children and its text would
  // be gathered twice.
  std::function<void(const token*)> collect = [&](const token* t) {
    for (; t; t = t->next) {
      if (t->child)
        collect(t->child);
      else
        pieces += html_text.substr(t->output_start, t->output_length);
    }
  };
  collect(code->child);
  // Equal to the content of the code element, so the leaf ranges leave no gap, do not overlap and
  // follow the order of the text. An escaped character counts at its written length: "<" takes the
  // four bytes of &lt;.
  EXPECT_EQ(pieces, "a &lt; b &amp; c\n");
  d_string_free(out, true);
  zrn_engine_dispose(engine, true);
}

TEST(HtmlExport, TableOfContents) {
  // In the first case B and C go into a list inside A's item, which closes before D. {{TOC:2}}
  // takes level two alone, so A and C are left out and B and D form the outer list. In the last
  // case the line of = signs makes B a level one header, so it stands beside A and not below it.
  static const example cases[] = {
      {"nested levels", "{{TOC}}\n\n# A\n\n## B\n\n## C\n\n# D\n", EXT_NO_LABELS,
       "<div class=\"TOC\">\n\n<ul>\n<li><a href=\"#a\">A</a>\n<ul>\n<li><a "
       "href=\"#b\">B</a></li>\n"
       "<li><a href=\"#c\">C</a></li>\n</ul>\n</li>\n<li><a "
       "href=\"#d\">D</a></li>\n</ul>\n</div>\n\n"
       "<h1>A</h1>\n\n<h2>B</h2>\n\n<h2>C</h2>\n\n<h1>D</h1>\n"},
      {"one level only", "{{TOC:2}}\n\n# A\n\n## B\n\n### C\n\n## D\n", EXT_NO_LABELS,
       "<div class=\"TOC\">\n\n<ul>\n<li><a href=\"#b\">B</a>\n<ul>\n</ul>\n</li>\n"
       "<li><a href=\"#d\">D</a></li>\n</ul>\n</div>\n\n"
       "<h1>A</h1>\n\n<h2>B</h2>\n\n<h3>C</h3>\n\n<h2>D</h2>\n"},
      {"setext header after a level one header", "{{TOC}}\n\n# A\n\nB\n===\n", EXT_NO_LABELS,
       "<div class=\"TOC\">\n\n<ul>\n<li><a href=\"#a\">A</a></li>\n<li><a href=\"#b\">B</a></li>\n"
       "</ul>\n</div>\n\n<h1>A</h1>\n\n<h1>B</h1>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(html(c.markup, c.flags), c.want) << c.name;
}

// Only the first tables of contents list the headers; the later ones are
// written as a table of contents of a text without headers.
TEST(HtmlExport, TablesOfContentsBeyondTheLimitAreEmpty) {
  std::string text;
  // Two more tables than the limit, each with a header of its own after it.
  for (std::uint32_t i = 0; i < kExpandedTocLimit + 2; ++i) text += "{{TOC}}\n\n# A\n\n";
  const std::string out = html(text, EXT_NO_LABELS);
  // A text without headers shows what an empty table looks like; the + 6 keeps the closing </div>,
  // which is six characters long.
  std::string empty = html("{{TOC}}\n");
  empty = empty.substr(0, empty.find("</div>") + 6);
  std::size_t listed = 0, empty_tocs = 0;
  for (std::size_t at = out.find("<li>"); at != std::string::npos; at = out.find("<li>", at + 1))
    ++listed;
  for (std::size_t at = out.find(empty); at != std::string::npos; at = out.find(empty, at + 1))
    ++empty_tocs;
  // Each expanded table lists the headers of the whole text, also those after it. With a limit of
  // 10, say, there would be 12 headers, 10 × 12 = 120 items and 2 empty tables.
  EXPECT_EQ(listed, kExpandedTocLimit * (kExpandedTocLimit + 2)) << out;
  EXPECT_EQ(empty_tocs, 2u) << out;
}

// A table of contents after each of 4,000 headers once made the output grow
// with their product (over 500 MB from 71 KB); it stays linear in the text.
TEST(HtmlExport, ManyTablesOfContentsStayLinear) {
  std::string text;
  // If every table listed every header, this would come to 4000 × 4000, or 16 million, entries.
  for (int i = 0; i < 4000; ++i) text += "# Heading " + std::to_string(i) + "\n\n{{TOC}}\n\n";
  const std::string out = html(text);
  // The bound is a multiple of the input's size, so it leaves room for tags and for the tables
  // that are expanded, but not for growth with the square of the headers.
  EXPECT_LT(out.size(), 64 * text.size());
}

// A count of zero or less gives an empty string.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Nesting deeper than the export goes is written as plain text, never lost.
TEST(HtmlExport, DeepNestingKeepsItsText) {
  // The closing text mirrors the opening one, except for block quotes, which have no closing mark.
  // The flags turn on the syntax a case needs, or its marks would be plain text at any depth.
  static const struct {
    const char* name;
    const char* open;
    const char* close;
    std::uint64_t flags;
  } cases[] = {
      {"brackets", "[", "]", 0},
      {"stars", "*a ", " a*", 0},
      {"parentheses", "(", ")", 0},
      {"additions", "{++", "++}", EXT_CRITIC},
      {"quotes", "\"a ", " a\"", EXT_SMART},
      {"block quotes", ">", "", 0},
  };
  for (const auto& c : cases) {
    for (int levels : {997, 998, 1200, 3000}) {
      const std::string text = repeat(c.open, levels) + " KEEPME " + repeat(c.close, levels) + "\n";
      const std::string out = html(text, c.flags);
      // Only the word is looked for, because the markup around it differs from case to case and
      // changes with the depth.
      EXPECT_NE(out.find("KEEPME"), std::string::npos) << c.name << " " << levels;
    }
  }
}

// Beyond the limit the markers come out as escaped text.
TEST(HtmlExport, MarkersBeyondTheNestingLimitAreText) {
  // The innermost brackets and the text between them lie beyond the limit, so they must come out
  // as written, with only the "<" escaped.
  const std::string out = html(repeat("[", 1100) + "a<b" + repeat("]", 1100) + "\n");
  EXPECT_NE(out.find("[[a&lt;b]]"), std::string::npos);
  // A "<" copied as it stands would read as the start of a b tag.
  EXPECT_EQ(out.find("<b"), std::string::npos);
}

TEST(HtmlExport, HeaderExplicitLabels) {
  // The last bracket gives the label and is taken out of the title; those before it stay as text.
  EXPECT_EQ(html("# Title [a][b][c]\n"), "<h1 id=\"c\">Title [a][b]</h1>\n");
  // A pair of brackets such as [text][ref] has the form of a reference link, so it is not taken as
  // a label. The label comes from the whole title instead, in lower case and without spaces or
  // brackets.
  const std::string reference = html("# Title [text][ref]\n");
  EXPECT_EQ(reference.rfind("<h1 id=\"titletextref\">", 0), 0u) << reference;
}

TEST(HtmlExport, EmailAddressesAreScrambled) {
  const std::string out = html("<a@b.c>\n");
  const std::string ref = "&#(x[0-9a-f]+|[0-9]+);";
  EXPECT_TRUE(std::regex_match(
      out, std::regex("<p><a href=\"(" + ref + "){12}\">(" + ref + "){5}</a></p>\n")))
      << out;
}

TEST(HtmlExport, EndListItems) {
  const std::string out =
      html("a[^x] b[^y] c[?t]\n\n[^x]: X.\n\n[^y]: Y.\n\n[?t]: Means.\n", EXT_NOTES);
  // Items at the end are separated by a blank line.
  EXPECT_NE(out.find("</li>\n\n<li id=\"fn:2\">"), std::string::npos) << out;
  // Glossary entries count from 1 on their own, whatever the number of footnotes, and show the
  // term ahead of its text.
  EXPECT_NE(out.find("<li id=\"gn:1\">\nt: <p>Means."), std::string::npos) << out;
}

// Note numbers beyond 32,767 once wrapped: back links pointed at negative
// numbers and note 65,536 lost its back link.
TEST(HtmlExport, BackLinksOfManyFootnotes) {
  // Just above 32,767, the largest signed 16-bit number, so the notes run past it by three.
  constexpr int kNotes = 32770;
  std::string text;
  for (int i = 1; i <= kNotes; ++i) {
    const std::string n = std::to_string(i);
    // The text of each note is its own number, so a note listed under a wrong number is noticed as
    // well as a wrong link.
    text += "a[^" + n + "]\n\n[^" + n + "]: " + n + ".\n\n";
  }
  const std::string out = html(text, EXT_NOTES);
  // The last number that fits in 16 bits with a sign, the first that does not, and the last note
  // of all.
  for (int n : {32767, 32768, kNotes}) {
    const std::string id = std::to_string(n);
    EXPECT_NE(out.find("<li id=\"fn:" + id + "\">\n<p>" + id + ". <a href=\"#fnref:" + id + "\""),
              std::string::npos)
        << n;
  }
  EXPECT_EQ(out.find("fnref:-"), std::string::npos);
}

}  // namespace
