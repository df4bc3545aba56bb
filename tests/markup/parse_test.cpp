#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "markup/d_string.h"
#include "markup/delimiters_internal.h"
#include "markup/engine.h"
#include "markup/engine_internal.h"
#include "markup/markup.h"
#include "markup/parse_internal.h"
#include "markup/scan_count_internal.h"
#include "markup/token_kind.h"
#include "markup/writers/convert.h"
#include "parse_tree_dump.h"
#include "tests/support/test_support.h"

namespace {

using parse_test::dump;
using parse_test::dump_chain;
using parse_test::kind_name;

using tree_ptr = markup::token_tree_ptr;

using markup::engine_ptr;

// The blocks of a whole-text parse, `depth` levels deep.
std::string blocks(const std::string& text, std::uint64_t flags = 0, int depth = 1) {
  tree_ptr tree(zrn_text_parse_tree(text.c_str(), flags));
  return tree ? dump_chain(tree->child, depth) : "(null)";
}

// The kinds of the classified lines of a text, blank-separated.
std::string line_kinds(const std::string& text, std::uint64_t flags = 0) {
  engine_ptr engine(zrn_engine_from_text(text.c_str(), flags));
  tree_ptr lines(zrn_engine_tokenize(engine.get(), 0, text.size(), false));
  std::string out;
  for (token* l = lines->child; l != nullptr; l = l->next) {
    if (!out.empty()) out += ' ';
    out += kind_name(l->type);
  }
  return out;
}

struct shape_case {
  const char* text;
  std::uint64_t flags;
  int depth;
  const char* want;
};

void expect_shapes(const std::vector<shape_case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(blocks(c.text, c.flags, c.depth), c.want) << "text: " << c.text;
  }
}

// --- Line classification ------------------------------------------------------

TEST(LineClassification, GivesEachLineItsKind) {
  static const struct {
    const char* text;
    std::uint64_t flags;
    const char* want;
  } cases[] = {
      {"Title: My doc\nBase Header Level: 2\n\nx", 0,
       "lineMetadata lineMetadata lineBlank linePlain"},
      // A first line holding only a key and a colon turns metadata off.
      {"Title:\nKey: v", 0, "linePlain linePlain"},
      {"http://x.y: z\nKey: v", 0, "linePlain linePlain"},
      {"# Head\nKey: v", 0, "lineHeading1 linePlain"},
      {"Key: v", EXT_COMPATIBILITY, "linePlain"},
      {"---\nKey: v", 0, "lineMetadataDashes lineMetadata"},
      {"x\n---", 0, "linePlain lineUnderlineDashes"},
      {"x\n==", 0, "linePlain lineUnderlineEquals"},
      {"* * *\n___\n- - -\n***", 0, "lineRule lineRule lineRule lineRule"},
      {"- -\n- -\r\n* *", 0, "lineBulletItem lineBulletItem lineBulletItem"},
      {"-x\n+ x\n_ x\n- x", 0, "linePlain lineBulletItem linePlain lineBulletItem"},
      {"1. x\n1.x\n12.", 0, "lineNumberedItem linePlain linePlain"},
      {"\t \n    x\n\tx", 0, "lineBlank lineIndentSpaces lineIndentTab"},
      {"> q\n  > q", 0, "lineQuote lineQuote"},
      {"a | b\n|---|---|\n---|---", 0, "lineTableRow lineTableSeparator lineTableSeparator"},
      {"a | b", EXT_COMPATIBILITY, "linePlain"},
      {"<!--\n<!-- x\n-->\n--> x", 0,
       "lineHtmlCommentStart linePlain lineHtmlCommentEnd linePlain"},
      {"<div>\n<span>", 0, "lineHtmlBlock linePlain"},
      {"```\n````\n`````\n```js\n````js\n``````js", 0,
       "lineFence3 lineFence4 lineFenceLong lineFenceInfo3 lineFenceInfo4 lineFenceInfoLong"},
      {"```", EXT_COMPATIBILITY, "linePlain"},
      {": x\n:x\n:", 0, "lineDefinition lineDefinition linePlain"},
      {"[a]: x\n[a] x", 0, "lineLinkDefinition linePlain"},
      {"[>A]: b\n[#c]: d\n[^e]: f\n[?g]: h", EXT_NOTES,
       "lineAbbreviationDefinition lineCitationDefinition lineFootnoteDefinition "
       "lineGlossaryDefinition"},
      // Without notes a note definition is a link definition when complete.
      {"[^e]: f\n[^e]: f g", 0, "lineLinkDefinition linePlain"},
      {"{{TOC}}\n{{TOC:2}}", 0, "lineToc lineToc"},
      {"{{TOC}}", EXT_COMPATIBILITY, "linePlain"},
      {"#### x\n####### x\n#x", 0, "lineHeading4 linePlain linePlain"},
      {"", 0, "lineBlank"},
  };
  for (const auto& c : cases) EXPECT_EQ(line_kinds(c.text, c.flags), c.want) << c.text;
}

// A line is a table row by any pipe token from its lead on, wherever it
// stands and whatever leads the line.
TEST(LineClassification, FindsPipesAnywhereInTheLine) {
  static const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"a |\nab|\r\nabcdefghijklmnopqrstuvwxyz |", "lineTableRow lineTableRow lineTableRow"},
      {"abcdefghijklmnopqrstuvwxyz\nabcdefghijklmnopqrstuvwxyz|x", "linePlain lineTableRow"},
      // Escaped '|' bytes are no pipe tokens.
      {"a \\| b\n`x` \\|", "linePlain linePlain"},
      {"-x | y\n1.x|y\n*x|\n#x|", "lineTableRow lineTableRow lineTableRow lineTableRow"},
      {"<!-- |\n<!-- x", "lineTableRow linePlain"},
      {"   a|\n  \xC2\xA0|--|", "lineTableRow lineTableRow"},
      {"|\n||\n|-|\n-|-\n -|-",
       "lineTableRow lineTableRow lineTableSeparator lineTableSeparator "
       "lineTableSeparator"},
  };
  for (const auto& c : cases) EXPECT_EQ(line_kinds(c.text), c.want) << c.text;
  // Lines taken out of quotes and list items are classified again.
  EXPECT_EQ(blocks("> a | b\n> |--|--|", 0, 3),
            "blockquote@0+8{table@2+6{tableHead@2+15{tableRow@2+6 lineTableSeparator@10+7}}}");
  EXPECT_EQ(blocks("- x\n\n    a | b\n    |--|--|\n", 0, 3),
            "bulletListLoose@0+27{listItemParagraph@0+27{paragraph@0+4{bulletMarker@0+1 text@2+1 "
            "lineEnd@3+1} emptyBlock@4+1{lineEnd@4+1} table@9+6{tableHead@9+18} emptyBlock@27+0}}");
}

// Random lines: plain ones hold no pipe token, table rows and separators do.
TEST(LineClassification, TableRowsAreTheLinesWithPipes) {
  static const char* pieces[] = {
      "a",    "bc ",  "|",   "||", "\\|", "`",        "`|`", "-",  "--",  ":",
      "*",    "1.",   "#",   ">",  "[",   "]:",       " ",   "  ", "\t",  "\n",
      "\r\n", "<!--", "-->", "+",  "=",   "\xC2\xA0", "```", "_",  "    "};
  std::uint32_t seed = 3;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  int rows = 0;
  int plain = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int n = static_cast<int>(next() % 40);
    for (int i = 0; i < n; ++i) text += pieces[next() % std::size(pieces)];
    for (std::uint64_t flags : {std::uint64_t{0}, std::uint64_t{EXT_NOTES | EXT_CRITIC}}) {
      engine_ptr engine(zrn_engine_from_text(text.c_str(), flags));
      tree_ptr lines(zrn_engine_tokenize(engine.get(), 0, text.size(), false));
      for (token* l = lines->child; l != nullptr; l = l->next) {
        bool pipe = false;
        for (token* t = l->child; t != nullptr; t = t->next) pipe = pipe || t->type == kind::pipe;
        if (l->type == kind::linePlain) {
          EXPECT_FALSE(pipe) << text;
          ++plain;
        } else if (l->type == kind::lineTableRow || l->type == kind::lineTableSeparator) {
          EXPECT_TRUE(pipe) << text;
          ++rows;
        }
      }
    }
  }
  EXPECT_GT(rows, 100);
  EXPECT_GT(plain, 100);
}

TEST(LineClassification, MarksHeadingRunsByTheirOwnLevel) {
  EXPECT_EQ(blocks("## two ##\n## two #####", 0, 1),
            "heading2@0+10{headingMarker2@0+3 text@3+4 headingMarker2@7+2 lineEnd@9+1} "
            "heading2@10+12{headingMarker2@10+3 text@13+4 headingMarker5@17+5}");
}

TEST(LineClassification, ListMarkerLosesTheBlankAfterIt) {
  // A text token loses its leading blanks; a run of blanks is cut out.
  EXPECT_EQ(blocks("- x", 0, 2), "bulletListTight@0+3{listItemPlain@0+3{lineBulletItem@0+3}}");
  EXPECT_EQ(blocks("-   x", 0, 3),
            "bulletListTight@0+5{listItemPlain@0+5{lineBulletItem@0+5{bulletMarker@0+1 "
            "text@4+1}}}");
  EXPECT_EQ(blocks("- x", 0, 3),
            "bulletListTight@0+3{listItemPlain@0+3{lineBulletItem@0+3{bulletMarker@0+1 "
            "text@2+1}}}");
}

// --- Block grammar ------------------------------------------------------------

TEST(BlockGrammar, BuildsEveryBlockConstruct) {
  expect_shapes({
      {"Para one\nline two\n\nPara", 0, 1,
       "paragraph@0+18{text@0+8 lineEnd@8+1 text@9+8 lineEnd@17+1} emptyBlock@18+1{lineEnd@18+1} "
       "paragraph@19+4{text@19+4}"},
      {"# H1\n## H2 ##\n###### H6", 0, 1,
       "heading1@0+5{headingMarker1@0+2 text@2+2 lineEnd@4+1} heading2@5+9{headingMarker2@5+3 "
       "text@8+3 headingMarker2@11+2 lineEnd@13+1} heading6@14+9{headingMarker6@14+7 text@21+2}"},
      {"Title\n=====\n\nSub\n---\n", 0, 1,
       "heading1Setext@0+12{text@0+5 lineEnd@5+1 setextMarkerEquals@6+6} "
       "emptyBlock@12+1{lineEnd@12+1} heading2Setext@13+8{text@13+3 lineEnd@16+1 "
       "setextMarkerDashes@17+4} emptyBlock@21+0"},
      {"***\n- - -\n___\n", 0, 1,
       "hr@0+4{lineRule@0+4} hr@4+6{lineRule@4+6} hr@10+4{lineRule@10+4} emptyBlock@14+0"},
      // A dashes underline with no paragraph above it is a rule.
      {"x\n\n---\n", 0, 1,
       "paragraph@0+2{text@0+1 lineEnd@1+1} emptyBlock@2+1{lineEnd@2+1} "
       "hr@3+4{setextMarkerDashes@3+4} emptyBlock@7+0"},
      // Lazy continuation: the plain line stays in the quote.
      {"> a\nb\n> c\n\nd", 0, 1,
       "blockquote@0+10{paragraph@2+8} emptyBlock@10+1{lineEnd@10+1} paragraph@11+1{text@11+1}"},
      {"> > nested\n", 0, 2, "blockquote@0+11{blockquote@2+9{paragraph@4+7}} emptyBlock@11+0"},
      {"```\ncode\n\n```\n", 0, 1,
       "codeFenced@0+14{lineFenceClosing@0+4 text@4+4 lineEnd@8+1 lineEnd@9+1 "
       "lineFenceClosing@10+4} emptyBlock@14+0"},
      // A longer fence closes only at a fence at least as long.
      {"````\n```\n`````\n", 0, 1,
       "codeFenced@0+15{lineFenceClosing@0+5 lineFence3@5+4 lineFenceClosing@9+6} "
       "emptyBlock@15+0"},
      // A fence with an info text ends an open fence and opens a new one.
      {"```\nx\n```js\ny", 0, 1,
       "codeFenced@0+6{lineFenceClosing@0+4 text@4+1 lineEnd@5+1} "
       "codeFenced@6+7{lineFenceClosing@6+6 text@12+1}"},
      {"```\nkeep  \n", 0, 2,
       "codeFenced@0+11{lineFenceClosing@0+4{fenceMarker@0+3 lineEnd@3+1} text@4+4 "
       "lineBreak@8+3}"},
      {"    code\n\n    more\n\n\npara", 0, 1,
       "codeIndented@0+19{text@4+4 lineEnd@8+1 lineEnd@9+1 text@14+4 lineEnd@18+1} "
       "paragraph@21+4{text@21+4}"},
      {"```\n  keep\n```", 0, 1,
       "codeFenced@0+14{lineFenceClosing@0+4 spaceRun@4+2 text@6+4 lineEnd@10+1 "
       "lineFenceClosing@11+3}"},
      {"\t\tx\n", 0, 1, "codeIndented@0+4{indentTab@1+1 text@2+1 lineEnd@3+1}"},
      {"x\n\t\ty\n", 0, 1,
       "paragraph@0+6{text@0+1 lineEnd@1+1 text@4+1 lineEnd@5+1} emptyBlock@6+0"},
      {"<div>\nx\n\ny", 0, 1,
       "htmlBlock@0+8{lineHtmlBlock@0+6 text@6+1 lineEnd@7+1} emptyBlock@8+1{lineEnd@8+1} "
       "paragraph@9+1{text@9+1}"},
      {"<!--\nx\n\n-->\ny", 0, 1,
       "htmlBlock@0+12{htmlCommentOpen@0+4 lineEnd@4+1 text@5+1 lineEnd@6+1 lineEnd@7+1 "
       "htmlCommentClose@8+3 lineEnd@11+1} paragraph@12+1{text@12+1}"},
      // A paragraph whose first line is only a tag becomes an HTML block.
      {"<span>\ntext\n", 0, 0, "htmlBlock@0+12 emptyBlock@12+0"},
      {"Term\n: def one\nmore\n\n: def two", 0, 1,
       "definitionList@0+30{definitionTerm@0+5 definition@5+16 definition@21+9}"},
      {"Term one\nTerm two\n: Def", 0, 2,
       "definitionList@0+23{definitionTerm@0+9{text@0+8 lineEnd@8+1} definitionTerm@9+9{text@9+8 "
       "lineEnd@17+1} definition@18+5{definitionMarker@18+1 text@20+3}}"},
      // Blanks before the colon stay out of the definition.
      {"Term\n  : def\n", 0, 3,
       "definitionList@0+13{definitionTerm@0+5{text@0+4 lineEnd@4+1} "
       "definition@5+8{paragraph@5+8{definitionMarker@7+1 text@9+3 lineEnd@12+1} "
       "emptyBlock@13+0}}"},
      {"| a | b |\n|---|---|\n| 1 | 2 |\n\n| 3 |\n\n", 0, 1,
       "table@0+37{tableHead@0+20 tableBody@20+11 tableBody@31+7} emptyBlock@38+0"},
      {"| a |\n| b |\n", 0, 0, "paragraph@0+12 emptyBlock@12+0"},
      {"|---|\n", 0, 1, "table@0+6{tableHead@0+6} emptyBlock@6+0"},
      {"[a]: http://x.y \"T\"\n", 0, 0, "definitionLink@0+20 emptyBlock@20+0"},
      {"{{TOC}}\n", 0, 1, "toc@0+8{lineToc@0+8} emptyBlock@8+0"},
      {"---\nTitle: x\n---\nText", 0, 1,
       "metadata@0+17{lineMetadataDashes@0+4 lineMetadata@4+9 lineUnderlineDashes@13+4} "
       "paragraph@17+4{text@17+4}"},
      {"---\nplain\n", 0, 1,
       "hr@0+4{lineMetadataDashes@0+4} paragraph@4+6{text@4+5 lineEnd@9+1} emptyBlock@10+0"},
      {"Title: x\nAuthor: y\n\nText", 0, 1,
       "metadata@0+19{lineMetadata@0+9 lineMetadata@9+10} emptyBlock@19+1{lineEnd@19+1} "
       "paragraph@20+4{text@20+4}"},
      {"Title: x\n\nText", EXT_COMPATIBILITY, 0, "paragraph@0+9 emptyBlock@9+1 paragraph@10+4"},
      {"[^1]: Note\n    more\n", EXT_NOTES, 1,
       "definitionFootnote@0+20{paragraph@0+20 emptyBlock@20+0}"},
      {"[?term]: Gloss\n", EXT_NOTES, 1, "definitionGlossary@0+15{paragraph@0+15 emptyBlock@15+0}"},
      {"[#cite]: Cite\n", EXT_NOTES, 0, "definitionCitation@0+14"},
      {"[>HTML]: Hyper\n", EXT_NOTES, 0, "definitionAbbreviation@0+15 emptyBlock@15+0"},
      {"", 0, 1, "emptyBlock@0+0"},
  });
}

TEST(BlockGrammar, ListItemsAndTightness) {
  expect_shapes({
      // The indented line after a blank line joins the first item.
      {"- a\n  b\n\n    c\nd\n\n- e", 0, 2,
       "bulletListLoose@0+21{listItemParagraph@0+18{paragraph@0+8 emptyBlock@8+1 "
       "paragraph@13+4 emptyBlock@17+1} listItemPlain@18+3{lineBulletItem@18+3}}"},
      {"1. one\n2. two\n", 0, 1, "orderedListTight@0+14{listItemPlain@0+7 listItemParagraph@7+7}"},
      {"- a\n\n- b\n", 0, 1, "bulletListLoose@0+9{listItemParagraph@0+5 listItemParagraph@5+4}"},
      // After a blank line only indented lines continue an item.
      {"* x\n\n  y\n", 0, 1,
       "bulletListTight@0+5{listItemParagraph@0+5} paragraph@5+4{text@7+1 lineEnd@8+1} "
       "emptyBlock@9+0"},
      {"- a\n    - b\n", 0, 3,
       "bulletListTight@0+12{listItemParagraph@0+12{paragraph@0+4{bulletMarker@0+1 text@2+1 "
       "lineEnd@3+1} bulletListTight@8+4{listItemParagraph@8+4}}}"},
  });
}

TEST(BlockGrammar, TableRowsAreCutIntoCells) {
  EXPECT_EQ(blocks("|---|\n| a | b |\nx || y\n", 0, -1),
            "table@0+23{tableHead@0+6{lineTableSeparator@0+6{tableCellSeparator@0+1 "
            "tableCell@1+3{dashEm@1+3} tableCellSeparator@4+1 lineEnd@5+1}} "
            "tableBody@6+17{tableRow@6+10{tableCellSeparator@6+1 tableCell@7+3{text@7+3} "
            "tableCellSeparator@10+1 tableCell@11+3{text@11+3} tableCellSeparator@14+1 "
            "lineEnd@15+1} tableRow@16+7{tableCell@16+2{text@16+2} tableCellSeparator@18+2 "
            "tableCell@20+2{text@20+2} lineEnd@22+1}}}");
}

// Whether every child chain under `t` is linked both ways and its head
// names its last token.
bool chains_linked(const token* t) {
  for (const token* c = t->child; c != nullptr; c = c->next) {
    if (c == t->child ? c->prev != nullptr : c->prev->next != c) return false;
    if (c->next == nullptr && t->child->tail != c) return false;
    if (!chains_linked(c)) return false;
  }
  return true;
}

// Blocks of one line, which finishing takes a shorter way, against blocks
// the general steps finish (leading blanks, indentation, more lines), and
// cells at the very end of the text.
TEST(BlockGrammar, OneLineBlocksGiveTheirLineContents) {
  const std::vector<shape_case> cases = {
      {"x", 0, -1, "paragraph@0+1{text@0+1}"},
      {"x\n", 0, -1, "paragraph@0+2{text@0+1 lineEnd@1+1} emptyBlock@2+0"},
      {"  x\n", 0, -1, "paragraph@0+4{text@2+1 lineEnd@3+1} emptyBlock@4+0"},
      {"x\n\ny\n", 0, -1,
       "paragraph@0+2{text@0+1 lineEnd@1+1} emptyBlock@2+1{lineEnd@2+1} "
       "paragraph@3+2{text@3+1 lineEnd@4+1} emptyBlock@5+0"},
      {"x\n  \n\ny", 0, -1,
       "paragraph@0+2{text@0+1 lineEnd@1+1} emptyBlock@2+4{lineBreak@2+3 "
       "lineEnd@5+1} paragraph@6+1{text@6+1}"},
      {"# H\n", 0, -1, "heading1@0+4{headingMarker1@0+2 text@2+1 lineEnd@3+1} emptyBlock@4+0"},
      {"> x", 0, -1, "blockquote@0+3{paragraph@2+1{text@2+1}}"},
      {"- x\n", 0, -1,
       "bulletListTight@0+4{listItemParagraph@0+4{paragraph@0+4{bulletMarker@0+1 "
       "text@2+1 lineEnd@3+1} emptyBlock@4+0}}"},
      {"\tx\n", 0, -1, "codeIndented@0+3{text@1+1 lineEnd@2+1}"},
      {"|-|\n| a | b", 0, -1,
       "table@0+11{tableHead@0+4{lineTableSeparator@0+4{tableCellSeparator@0+1 "
       "tableCell@1+1{dashEn@1+1} tableCellSeparator@2+1 lineEnd@3+1}} "
       "tableBody@4+7{"
       "tableRow@4+7{tableCellSeparator@4+1 tableCell@5+3{text@5+3} "
       "tableCellSeparator@8+1 tableCell@9+2{text@9+2}}}}"},
      {"|-|\n| a | b *c*", 0, -1,
       "table@0+15{tableHead@0+4{lineTableSeparator@0+4{tableCellSeparator@0+1 "
       "tableCell@1+1{dashEn@1+1} tableCellSeparator@2+1 lineEnd@3+1}} tableBody@4+11{"
       "tableRow@4+11{tableCellSeparator@4+1 tableCell@5+3{text@5+3} tableCellSeparator@8+1 "
       "tableCell@9+6{text@9+3 emphasis@12+3{emphasisOpen@12+1 text@13+1 "
       "emphasisClose@14+1}}}}}"},
  };
  expect_shapes(cases);
  for (const auto& c : cases) {
    tree_ptr tree(zrn_text_parse_tree(c.text, c.flags));
    EXPECT_TRUE(tree && chains_linked(tree.get())) << c.text;
  }
}

// A table that opens a list item keeps its head first (the writers read the
// column alignments from its last row), and the blank left after the marker
// opens no cell.
TEST(BlockGrammar, TableOpeningAListItemKeepsItsHeadFirst) {
  static constexpr struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"- | a |\n    |:--|\n",
       "listItemPlain@0+18{bulletMarker@0+1 table@2+6{tableHead@2+16{tableRow@2+6{text@2+0 "
       "tableCellSeparator@2+1 tableCell@3+3 tableCellSeparator@6+1 lineEnd@7+1} "
       "lineTableSeparator@12+6{tableCellSeparator@12+1 tableCell@13+3 tableCellSeparator@16+1 "
       "lineEnd@17+1}}} emptyBlock@18+0}"},
      {"1. | a |\n    |:--|\n",
       "listItemPlain@0+19{numberMarker@0+2 table@3+6{tableHead@3+16{tableRow@3+6{text@3+0 "
       "tableCellSeparator@3+1 tableCell@4+3 tableCellSeparator@7+1 lineEnd@8+1} "
       "lineTableSeparator@13+6{tableCellSeparator@13+1 tableCell@14+3 tableCellSeparator@17+1 "
       "lineEnd@18+1}}} emptyBlock@19+0}"},
  };
  for (const auto& c : cases) {
    tree_ptr tree(zrn_text_parse_tree(c.text, 0));
    ASSERT_TRUE(tree && tree->child && tree->child->child) << c.text;
    EXPECT_EQ(dump(tree->child->child, 4), c.want) << c.text;

    DString* html = zrn_text_export_data(c.text, 0, OUTPUT_HTML, 0, nullptr);
    ASSERT_TRUE(html) << c.text;
    const std::string out = html->text;
    d_string_free(html, true);
    EXPECT_NE(out.find("<colgroup>\n<col style=\"text-align:left;\"/>\n</colgroup>"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("<th style=\"text-align:left;\"> a </th>\n</tr>"), std::string::npos) << out;
    EXPECT_EQ(out.find("<th></th>"), std::string::npos) << out;
    EXPECT_EQ(out.find(":--"), std::string::npos) << out;
  }
}

// --- Inline content -----------------------------------------------------------

TEST(Inline, PairsAndEmphasisShapes) {
  expect_shapes({
      {"*a* **b** ***c***", 0, 2,
       "paragraph@0+17{emphasis@0+3{emphasisOpen@0+1 text@1+1 emphasisClose@2+1} text@3+1 "
       "strong@4+5{strongOpen@4+2 text@6+1 strongClose@7+2} text@9+1 "
       "strong@10+7{strongOpen@10+2 emphasis@12+3 strongClose@15+2}}"},
      {"_a_ __b__", 0, 1, "paragraph@0+9{emphasis@0+3 text@3+1 strong@4+5}"},
      // A star between blanks neither opens nor closes.
      {"a * b *", 0, 1, "paragraph@0+7{text@0+2 star@2+1 text@3+3 star@6+1}"},
      // An apostrophe after punctuation and before a word-ending 's'.
      {"x.'s y", 0, 1, "paragraph@0+6{text@0+2 apostrophe@2+1 text@3+3}"},
      {"snake_case_word", 0, 1,
       "paragraph@0+15{text@0+5 underscore@5+1 text@6+4 underscore@10+1 text@11+4}"},
      {"don't it's 'quoted' \"dq\"", 0, 1,
       "paragraph@0+24{text@0+3 apostrophe@3+1 text@4+4 apostrophe@8+1 text@9+2 "
       "quoteSingle@11+8 text@19+1 quoteDouble@20+4}"},
      {"x^2 y and H~2~O", 0, 2,
       "paragraph@0+15{text@0+1 caret@1+2{text@2+1} text@3+8 subscript@11+3{tilde@11+1 "
       "text@12+1 tilde@13+1} text@14+1}"},
      {"x^2 y and H~2~O", EXT_COMPATIBILITY, 1,
       "paragraph@0+15{text@0+1 text@1+1 text@2+9 text@11+1 text@12+1 text@13+1 text@14+1}"},
      // Code spans need runs of equal length and are never empty.
      {"`code` ``a`b`` ```x``", 0, 2,
       "paragraph@0+21{codeSpan@0+6{backticks@0+1 text@1+4 backticks@5+1} text@6+1 "
       "codeSpan@7+7{backticks@7+2 text@9+1 backticks@10+1 text@11+1 backticks@12+2} text@14+1 "
       "backticks@15+3 text@18+1 backticks@19+2}"},
      {"*`a*`", 0, 2,
       "paragraph@0+5{star@0+1 codeSpan@1+4{backticks@1+1 text@2+1 star@3+1 "
       "backticks@4+1}}"},
      {"[link](http://x) ![img](y.png)", 0, 1,
       "paragraph@0+30{brackets@0+6 parens@6+10 text@16+1 image@17+6 parens@23+7}"},
      {"[^fn] [#cit] [?g] [>a] [%v]", EXT_NOTES, 1,
       "paragraph@0+27{footnote@0+5 text@5+1 citation@6+6 text@12+1 glossary@13+4 text@17+1 "
       "abbreviation@18+4 text@22+1 variable@23+4}"},
      {"[^fn] [#cit]", 0, 1, "paragraph@0+12{brackets@0+5 text@5+1 brackets@6+6}"},
      {"[[[a]]]", 0, 3,
       "paragraph@0+7{brackets@0+7{bracketOpen@0+1 brackets@1+5{bracketOpen@1+1 "
       "brackets@2+3 bracketClose@5+1} bracketClose@6+1}}"},
      {"[]", 0, 1, "paragraph@0+2{brackets@0+2}"},
      {"**", 0, 1, "paragraph@0+2{star@0+1 star@1+1}"},
      // A closer inside a pair never reaches an opener outside it.
      {"[a *b] c*", 0, 2,
       "paragraph@0+9{brackets@0+6{bracketOpen@0+1 text@1+2 star@3+1 text@4+1 "
       "bracketClose@5+1} text@6+2 star@8+1}"},
      {"$x$ and \\\\(y\\\\) $$z$$", 0, 1,
       "paragraph@0+21{math@0+3 text@3+5 math@8+7 text@15+1 math@16+5}"},
      {"$x$ and \\\\(y\\\\)", EXT_COMPATIBILITY, 1,
       "paragraph@0+15{mathDollar@0+1 text@1+1 mathDollar@2+1 text@3+5 mathParenOpen@8+3 "
       "text@11+1 mathParenClose@12+3}"},
      {"<!-- c --> <http://a.b>", 0, 1, "paragraph@0+23{htmlComment@0+10 text@10+1 angles@11+12}"},
      {"{=html} {x} {}", 0, 1,
       "paragraph@0+14{rawFilter@0+7 text@7+1 braces@8+3 text@11+1 braceOpen@12+1 "
       "braceClose@13+1}"},
      {"a-b 1-2", EXT_SMART, 1, "paragraph@0+7{text@0+1 text@1+1 text@2+3 dashEn@5+1 text@6+1}"},
      {"a-b", 0, 1, "paragraph@0+3{text@0+1 dashEn@1+1 text@2+1}"},
  });
}

TEST(Inline, CriticMarkupPairsOnlyWhenAsked) {
  const char* text = "{++a++} {--d--} {~~o~>n~~} {>>c<<} {==h==}";
  EXPECT_EQ(blocks(text, EXT_CRITIC, 1),
            "paragraph@0+42{criticAddition@0+7 text@7+1 criticDeletion@8+7 text@15+1 "
            "criticSubstitutionDeletion@16+5 criticSubstitutionAddition@21+5 text@26+1 "
            "criticComment@27+7 text@34+1 criticHighlight@35+7}");
  // Without the flag the markers stay, the substitution divider split in two.
  EXPECT_EQ(blocks("{~~o~>n~~}", 0, 1),
            "paragraph@0+10{criticSubstitutionOpen@0+3 text@3+1 "
            "criticSubstitutionDeletionClose@4+1 criticSubstitutionAdditionOpen@5+1 text@6+1 "
            "criticSubstitutionClose@7+3}");
}

TEST(Inline, StarAndBacktickQuotePairsAreLinkedNotWrapped) {
  tree_ptr tree(zrn_text_parse_tree("``quote'' and *a*", 0));
  token* para = tree->child;
  token* open = para->child;
  ASSERT_EQ(open->type, kind::backticks);
  ASSERT_NE(open->partner, nullptr);
  EXPECT_EQ(open->partner->type, kind::apostrophesDouble);
  EXPECT_EQ(open->partner->partner, open);
  EXPECT_EQ(open->unpaired, 0);
}

TEST(Inline, StarsInsideTableHeadKeepBothFlags) {
  tree_ptr tree(zrn_text_parse_tree("| a*b |\n|---|\n", 0));
  token* row = tree->child->child->child;  // table, head, first row
  ASSERT_EQ(kind_name(row->type), "tableRow");
  token* cell = row->child->next;
  ASSERT_EQ(kind_name(cell->type), "tableCell");
  token* star = cell->child->next;
  ASSERT_EQ(star->type, kind::star);
  EXPECT_NE(star->may_open, 0);
  EXPECT_NE(star->may_close, 0);
}

// In a list item the pairing links "_" 4 with "_" 6 and "*" 5 with "*" 7, two
// pairs that cross. The first becomes emphasis; the second stays text, and
// every token keeps a range inside its parent (a run from 7 back to 5 once
// gave a length below zero and dropped the "*" from the HTML).
TEST(Inline, CrossingEmphasisPairsStayText) {
  const char* text = "1. >_*_*#\n";
  tree_ptr tree(zrn_text_parse_tree(text, 0));
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(dump(tree->child->child->child, 2),
            "paragraph@0+10{numberMarker@0+2 text@3+0 angleClose@3+1 "
            "emphasis@4+3{emphasisOpen@4+1 star@5+1 emphasisClose@6+1} star@7+1 atxMarker1@8+1 "
            "lineEnd@9+1}");
  std::vector<const token*> todo{tree.get()};
  while (!todo.empty()) {
    const token* t = todo.back();
    todo.pop_back();
    for (const token* c = t->child; c != nullptr; c = c->next) {
      EXPECT_GE(c->start, t->start) << kind_name(c->type);
      EXPECT_LE(c->start + c->length, t->start + t->length) << kind_name(c->type);
      todo.push_back(c);
    }
  }
  DString* html = zrn_text_export_data(text, 0, OUTPUT_HTML, 0, nullptr);
  ASSERT_NE(html, nullptr);
  EXPECT_STREQ(html->text, "<ol>\n<li>&gt;<em>*</em>*#</li>\n</ol>\n");
  d_string_free(html, true);
}

// --- Pairing tables -----------------------------------------------------------

struct pairing : ::testing::Test {
  markup::pair_table_ptr table{pair_table_new()};
  markup::stack_ptr open{stack_new(8)};

  // A container over tokens of the given kinds, each `width` bytes, side by
  // side from offset 0.
  static tree_ptr row(std::initializer_list<std::uint16_t> kinds, std::uint64_t width = 1) {
    tree_ptr parent(token_make(kind::paragraph, 0, 0));
    std::uint64_t at = 0;
    for (std::uint16_t k : kinds) {
      token_add_child(parent.get(), token_make(k, at, width));
      at += width;
    }
    return parent;
  }
};

TEST_F(pairing, OptionsAccumulatePerPairKind) {
  pair_table_add(table.get(), kind::star, kind::star, kind::starPair, PAIR_ALLOW_EMPTY);
  pair_table_add(table.get(), kind::underscore, kind::underscore, kind::starPair, PAIR_MAKE_PARENT);
  EXPECT_EQ(table->allow_empty[kind::starPair], 1);
  EXPECT_EQ(table->make_parent[kind::starPair], 1);
  EXPECT_EQ(table->same_length[kind::starPair], 0);
  pair_table_add(table.get(), 300, kind::star, kind::starPair, 0);  // out of range: ignored
  EXPECT_EQ(table->pair_kind[kind::star][kind::star], kind::starPair);
}

TEST_F(pairing, EmptyPairNeedsTheOption) {
  pair_table_add(table.get(), kind::star, kind::star, kind::starPair, 0);
  tree_ptr p = row({kind::star, kind::star, kind::text, kind::star});
  pair_tokens_in_tree(p.get(), table.get(), open.get(), 0);
  // The second star stops its search at the first; it then opens and pairs
  // with the last one.
  token* a = p->child;
  token* b = a->next;
  EXPECT_EQ(a->partner, nullptr);
  EXPECT_EQ(b->partner, b->next->next);
  EXPECT_EQ(open->count, 0u);
}

TEST_F(pairing, SameLengthPassesOverOtherLengths) {
  pair_table_add(table.get(), kind::backticks, kind::backticks, kind::codeSpan,
                 PAIR_SAME_LENGTH | PAIR_MAKE_PARENT);
  tree_ptr p(token_make(kind::paragraph, 0, 0));
  token_add_child(p.get(), token_make(kind::backticks, 0, 2));
  token_add_child(p.get(), token_make(kind::text, 2, 1));
  token_add_child(p.get(), token_make(kind::backticks, 3, 3));
  pair_tokens_in_tree(p.get(), table.get(), open.get(), 0);
  EXPECT_EQ(dump(p.get()), "paragraph@0+6{backticks@0+2 text@2+1 backticks@3+3}");
  EXPECT_EQ(p->child->partner, nullptr);
}

TEST_F(pairing, NestedPairsMatchInsideOutAndWrap) {
  pair_table_add(table.get(), kind::bracketOpen, kind::bracketClose, kind::brackets, 5);
  tree_ptr p = row(
      {kind::bracketOpen, kind::bracketOpen, kind::text, kind::bracketClose, kind::bracketClose});
  pair_tokens_in_tree(p.get(), table.get(), open.get(), 0);
  EXPECT_EQ(dump(p.get()),
            "paragraph@0+5{brackets@0+5{bracketOpen@0+1 brackets@1+3{bracketOpen@1+1 text@2+1 "
            "bracketClose@3+1} bracketClose@4+1}}");
  // Each parent is out of pairing; the opener inside it (its copy) and the
  // closer are linked to each other, and the run is a whole chain.
  for (token* parent : {p->child, static_cast<token*>(p->child->child->next)}) {
    SCOPED_TRACE(parent->start);
    token* opener = parent->child;
    token* closer = opener->tail;
    EXPECT_EQ(parent->partner, nullptr);
    EXPECT_EQ(parent->unpaired, 0);
    EXPECT_EQ(parent->may_open, 0);
    EXPECT_EQ(parent->may_close, 0);
    EXPECT_EQ(closer->type, kind::bracketClose);
    EXPECT_EQ(opener->partner, closer);
    EXPECT_EQ(closer->partner, opener);
    EXPECT_EQ(opener->unpaired, 0);
    EXPECT_EQ(closer->unpaired, 0);
    EXPECT_EQ(opener->prev, nullptr);
    EXPECT_EQ(opener->next->prev, opener);
    EXPECT_EQ(closer->next, nullptr);
  }
}

TEST_F(pairing, ManyOpenersWithoutCloserStayLinear) {
  pair_table_add(table.get(), kind::bracketOpen, kind::bracketClose, kind::brackets, 5);
  pair_table_add(table.get(), kind::parenOpen, kind::parenClose, kind::parens, 5);
  tree_ptr p(token_make(kind::paragraph, 0, 0));
  const int n = 200000;
  for (int i = 0; i < n; ++i) token_add_child(p.get(), token_make(kind::bracketOpen, i, 1));
  for (int i = 0; i < n; ++i) token_add_child(p.get(), token_make(kind::parenClose, n + i, 1));
  token_add_child(p.get(), token_make(kind::bracketClose, 2 * n, 1));
  pair_tokens_in_tree(p.get(), table.get(), open.get(), 0);
  // The parens found no opener without scanning; the last bracket still pairs.
  EXPECT_EQ(p->child->next->type, kind::bracketOpen);
  EXPECT_EQ(p->child->tail->type, kind::brackets);
}

TEST_F(pairing, EqualLengthPairsFoundAfterLongVainScans) {
  pair_table_add(table.get(), kind::backticks, kind::backticks, kind::codeSpan,
                 PAIR_SAME_LENGTH | PAIR_MAKE_PARENT);
  // 2000 runs of two that cannot close, then 4000 single backticks pairing
  // among themselves, each first one passing over every run of two; then a
  // run of two still finds the nearest run of two.
  tree_ptr p(token_make(kind::paragraph, 0, 0));
  std::uint64_t at = 0;
  auto add = [&](std::uint64_t length, bool may_close) {
    token* t = token_make(kind::backticks, at, length);
    t->may_close = may_close ? 1 : 0;
    token_add_child(p.get(), t);
    token_add_child(p.get(), token_make(kind::text, at + length, 1));
    at += length + 1;
  };
  for (int i = 0; i < 2000; ++i) add(2, false);
  for (int i = 0; i < 4000; ++i) add(1, true);
  add(2, true);
  pair_tokens_in_tree(p.get(), table.get(), open.get(), 0);
  // The last run of two wraps the last opening run of two, its text and the
  // spans of single backticks after it.
  const token* last = p->child->tail->prev;
  ASSERT_EQ(last->type, kind::codeSpan);
  EXPECT_EQ(last->start, 1999u * 3u);
  int spans = 0;
  for (const token* t = last->child; t != nullptr; t = t->next) spans += t->type == kind::codeSpan;
  EXPECT_EQ(spans, 2000);
}

// --- Pathological inputs --------------------------------------------------------
//
// Inputs that once took time quadratic in their length. Each parses and
// exports with scans that look at a few bytes and open tokens per byte of the
// text (a scan of the whole run or stack at each delimiter would look at some
// n * n / 2), and keeps the shape given: the blocks two levels deep and how
// many tokens of one kind the tree holds.

std::string repeat(std::string_view piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

int count_kind(const token* tree, std::uint16_t type) {
  int n = 0;
  std::vector<const token*> todo{tree};
  while (!todo.empty()) {
    const token* t = todo.back();
    todo.pop_back();
    n += t->type == type;
    for (const token* c = t->child; c != nullptr; c = c->next) todo.push_back(c);
  }
  return n;
}

TEST(Pathological, InputsParseAndExportInLinearWork) {
  constexpr int n = 100000;
  constexpr std::uint64_t flags = EXT_NOTES | EXT_CRITIC | EXT_SMART;
  static const struct {
    const char* name;
    std::string text;
    const char* blocks;
    std::uint16_t counted;
    int count;
  } cases[] = {
      {"stars around a word", repeat("*", n) + "x" + repeat("*", n),
       "paragraph@0+200001{strong@0+200001}", kind::strong, n / 2},
      {"underscores around a word", repeat("_", n) + "x" + repeat("_", n),
       "paragraph@0+200001{strong@0+200001}", kind::strong, n / 2},
      {"stars and underscores alternating", repeat("*_", n),
       "paragraph@0+200000{star@0+1 underscore@1+1 star@2+1 underscore@3+1 star@4+1 underscore@5+1 "
       "star@6+1 underscore@7+1",
       kind::emphasis, 0},
      {"star run after a long word", repeat("a", n) + repeat("*", n),
       "paragraph@0+200000{text@0+100000 star@100000+1", kind::emphasis, 0},
      {"backtick runs of two, then single backticks", repeat(" ``", n / 2) + repeat(" x`", n / 2),
       "paragraph@0+300000{text@0+1 backticks@1+2", kind::codeSpan, n / 4},
      {"brackets, then parens that close nothing", repeat("[", 999) + repeat(")", n),
       "paragraph@0+100999{bracketOpen@0+1", kind::parens, 0},
      {"nested brackets", repeat("[", n) + "x" + repeat("]", n),
       "paragraph@0+200001{brackets@0+200001}", kind::brackets, n},
      {"double quotes", repeat("\"", 2 * n), "paragraph@0+200000{quoteDouble@0+2",
       kind::quoteDouble, n},
      {"CriticMarkup openers", repeat("{++ ", n / 2), "paragraph@0+200000{criticAdditionOpen@0+3",
       kind::criticAddition, 0},
      {"carets", repeat("^", 2 * n), "paragraph@0+200000{caret@0+1", kind::superscript, 0},
  };
  for (const auto& c : cases) {
    markup::inline_scan_steps = 0;
    tree_ptr tree(zrn_text_parse_tree(c.text.c_str(), flags));
    DString* html = zrn_text_export_data(c.text.c_str(), flags, OUTPUT_HTML, 0, nullptr);
    ASSERT_NE(tree, nullptr) << c.name;
    ASSERT_NE(html, nullptr) << c.name;
    d_string_free(html, true);
    // Two parses: the tree's and the export's.
    EXPECT_LE(markup::inline_scan_steps, 2 * 4 * c.text.size()) << c.name;
    EXPECT_EQ(dump_chain(tree->child, 1).substr(0, std::string_view(c.blocks).size()), c.blocks)
        << c.name;
    EXPECT_EQ(count_kind(tree.get(), c.counted), c.count) << c.name;
  }
}

// --- Parse driver -------------------------------------------------------------

TEST(ParseSpan, RangesOutsideTheTextGiveNull) {
  engine_ptr engine(zrn_engine_from_text("abc", 0));
  EXPECT_EQ(zrn_engine_parse_span(engine.get(), 4, 1), nullptr);
  EXPECT_EQ(zrn_engine_parse_span(engine.get(), UINT64_MAX, 1), nullptr);
  EXPECT_EQ(zrn_engine_parse_span(nullptr, 0, 1), nullptr);
  // A range reaching past the end is cut at the end; an empty range still
  // gives a tree.
  tree_ptr tail(zrn_engine_parse_span(engine.get(), 1, 100));
  EXPECT_EQ(dump(tail.get()), "root@1+2{paragraph@1+2{text@1+2}}");
  tree_ptr empty(zrn_engine_parse_span(engine.get(), 3, 0));
  EXPECT_EQ(dump(empty.get()), "root@3+0{emptyBlock@3+0}");
}

TEST(ParseSpan, RangeNotAtStartReadsNoMetadata) {
  const std::string text = "x\nTitle: t\nKey: v\n";
  engine_ptr engine(zrn_engine_from_text(text.c_str(), 0));
  tree_ptr tree(zrn_engine_parse_span(engine.get(), 2, static_cast<std::uint64_t>(-1)));
  EXPECT_EQ(dump(tree.get(), 1), "root@2+16{paragraph@2+16 emptyBlock@18+0}");
  EXPECT_EQ(engine->flags & EXT_SKIP_METADATA, 0u);  // restored after the parse
  // From offset 0 the same lines are a metadata block.
  tree_ptr whole(zrn_engine_parse_span(engine.get(), 0, static_cast<std::uint64_t>(-1)));
  EXPECT_EQ(dump(whole.get(), 0), "root@0+18");
  EXPECT_EQ(kind_name(whole->child->type), "paragraph");
  tree_ptr meta(zrn_text_parse_tree("Title: t\nKey: v\n", 0));
  EXPECT_EQ(kind_name(meta->child->type), "metadata");
}

TEST(ParseSpan, KeepsTheWholeTextTreeCallersHold) {
  engine_ptr engine(zrn_engine_from_text("# Head\n\n*a*\n", 0));
  zrn_engine_parse_whole(engine.get());
  token* held = zrn_engine_tree_root(engine.get());
  const std::string before = dump(held);
  tree_ptr range(zrn_engine_parse_span(engine.get(), 8, 3));
  // Reading the held tree after the range parse is safe and unchanged.
  EXPECT_EQ(dump(held), before);
  EXPECT_EQ(zrn_engine_tree_root(engine.get()), held);
  // A new whole-text parse replaces it.
  zrn_engine_parse_whole(engine.get());
  EXPECT_EQ(dump(zrn_engine_tree_root(engine.get())), before);
}

// A whole-text parse frees the tree it replaces while it builds the new one:
// whether the text grew or shrank, the new tree is what a fresh engine gives
// (and the leak checker sees nothing of the old one left).
TEST(ParseSpan, WholeTextParseReplacesTheEarlierTree) {
  engine_ptr engine(zrn_engine_from_text("# A\n\n* b\n* c\n\n> d\n", 0));
  zrn_engine_parse_whole(engine.get());
  DString* source = zrn_engine_source_text(engine.get());
  for (const char* text : {"# A\n\n* b\n* c\n\n> d\n\ne *f*\n\n| g |\n|---|\n\nh\n", "x\n", "",
                           "1. a\n\n   b\n\n[^n]: note\n"}) {
    source->length = 0;
    source->text[0] = '\0';
    d_string_append(source, text);
    zrn_engine_parse_whole(engine.get());
    tree_ptr fresh(zrn_text_parse_tree(text, 0));
    EXPECT_EQ(dump(zrn_engine_tree_root(engine.get())), dump(fresh.get())) << text;
  }
}

TEST(ParseSpan, HeadersAndTablesAreRegistered) {
  engine_ptr engine(zrn_engine_from_text("# A\n\nB\n---\n\n|x|\n|-|\n\n[a]: b\n", 0));
  zrn_engine_parse_whole(engine.get());
  ASSERT_EQ(engine->headers->count, 2u);
  EXPECT_EQ(kind_name(static_cast<token*>(engine->headers->items[0])->type), "heading1");
  EXPECT_EQ(kind_name(static_cast<token*>(engine->headers->items[1])->type), "heading2Setext");
  ASSERT_EQ(engine->tables->count, 1u);
  ASSERT_EQ(engine->definition_blocks->count, 1u);
  EXPECT_EQ(kind_name(static_cast<token*>(engine->definition_blocks->items[0])->type),
            "definitionLink");
  EXPECT_EQ(engine->depth, 0);
}

TEST(ParseSpan, DeepNestingCompletesWithinTheBound) {
  static const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"quotes",
       [] {
         std::string s;
         for (int i = 0; i < 5000; ++i) s += "> ";
         return s + "deep\n";
       }()},
      {"list markers",
       [] {
         std::string s;
         for (int i = 0; i < 5000; ++i) s += "- ";
         return s + "x\n";
       }()},
      {"indented items",
       [] {
         std::string s;
         for (int i = 0; i < 1100; ++i) s += std::string(4 * i, ' ') + "- item\n";
         return s;
       }()},
      {"brackets", [] { return std::string(100000, '[') + "x" + std::string(100000, ']'); }()},
      {"emphasis",
       [] {
         std::string s;
         for (int i = 0; i < 20000; ++i) s += "*a ";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    tree_ptr tree(zrn_text_parse_tree(c.text.c_str(), 0));
    ASSERT_NE(tree, nullptr) << c.name;
    EXPECT_EQ(tree->start, 0u) << c.name;
  }
}

TEST(ParseSpan, NullArgumentsAreNeutral) {
  zrn_engine_parse_whole(nullptr);
  EXPECT_EQ(zrn_text_parse_tree(nullptr, 0), nullptr);
  EXPECT_EQ(zrn_engine_tokenize(nullptr, 0, 0, false), nullptr);
  zrn_engine_classify_line(nullptr, nullptr);
  zrn_engine_parse_lines(nullptr, nullptr);
}

TEST(Tokenize, StopsAfterTheFirstBlankLine) {
  engine_ptr engine(zrn_engine_from_text("a\nb\n\nc\n", 0));
  tree_ptr lines(zrn_engine_tokenize(engine.get(), 0, 7, true));
  EXPECT_EQ(dump(lines.get(), 1), "root@0+5{linePlain@0+2 linePlain@2+2 lineBlank@4+1}");
}

TEST(Tokenize, LineEndSpaceGivesItsBlankToTheNextLine) {
  engine_ptr engine(zrn_engine_from_text("a\n b", 0));
  tree_ptr lines(zrn_engine_tokenize(engine.get(), 0, 4, false));
  EXPECT_EQ(dump(lines.get()),
            "root@0+4{linePlain@0+2{text@0+1 lineEnd@1+1} linePlain@2+2{spaceRun@2+1 text@3+1}}");
}

}  // namespace

namespace {

// Every token of the tree in preorder with its flags and its partner (by
// preorder number; pairs of no parent of their own show only there).
std::string full_dump(const token* root) {
  std::vector<std::pair<const token*, int>> order;
  std::unordered_map<const token*, int> number;
  std::vector<std::pair<const token*, int>> pending{{root, 0}};
  while (!pending.empty()) {
    const auto [t, depth] = pending.back();
    pending.pop_back();
    number[t] = static_cast<int>(order.size());
    order.emplace_back(t, depth);
    std::vector<const token*> children;
    for (const token* c = t->child; c != nullptr; c = c->next) children.push_back(c);
    for (auto c = children.rbegin(); c != children.rend(); ++c) pending.emplace_back(*c, depth + 1);
  }
  std::string out;
  for (const auto& [t, depth] : order) {
    const auto partner = number.find(t->partner);
    out += std::to_string(depth) + ' ' + dump(t, 0) + " o" + std::to_string(t->may_open) + " c" +
           std::to_string(t->may_close) + " u" + std::to_string(t->unpaired) + " p" +
           (t->partner == nullptr     ? "-"
            : partner == number.end() ? "?"
                                      : std::to_string(partner->second)) +
           '\n';
  }
  return out;
}

// Parsing block by block must give the tree that the stages give when each
// runs over the whole tree in turn.
// The tree of the stages run one by one over the whole tree.
std::string staged_tree(const std::string& text, std::uint64_t flags) {
  engine_ptr engine(zrn_engine_from_text(text.c_str(), flags));
  tree_ptr staged(zrn_engine_tokenize(engine.get(), 0, text.size(), false));
  zrn_engine_parse_lines(engine.get(), staged.get());
  zrn_engine_mark_delimiters(engine.get(), staged.get());
  markup::stack_ptr open(stack_new(8));
  for (const pair_table* table : {engine->critic_pairs, engine->comment_pairs,
                                  engine->bracket_pairs, engine->emphasis_pairs}) {
    zrn_engine_pair_blocks(staged.get(), table, open.get());
  }
  zrn_engine_resolve_emphasis(staged->child);
  return full_dump(staged.get());
}

std::string parsed_tree(const std::string& text, std::uint64_t flags) {
  engine_ptr engine(zrn_engine_from_text(text.c_str(), flags));
  tree_ptr parsed(zrn_engine_parse_span(engine.get(), 0, static_cast<std::uint64_t>(-1)));
  return full_dump(parsed.get());
}

TEST(ParseSpan, MatchesTheStagesRunOverTheWholeTree) {
  const std::string text = test_support::read_data("parse_mixed.txt");
  for (std::uint64_t flags : {std::uint64_t{0}, std::uint64_t{EXT_NOTES | EXT_CRITIC | EXT_SMART},
                              std::uint64_t{EXT_COMPATIBILITY}}) {
    const std::string parsed = parsed_tree(text, flags);
    EXPECT_EQ(parsed, staged_tree(text, flags)) << "flags " << flags;
    EXPECT_NE(parsed.find("strong"), std::string::npos);
  }
}

// Openers that sit deep inside a block, or only in some blocks, still pair.
TEST(ParseSpan, PairsOpenersNestedDeepInABlock) {
  static constexpr struct {
    const char* text;
    const char* pair;
  } cases[] = {
      {"* a\n    * {++b++} and *c*\n", "criticAddition"},
      {"> > x <!-- y --> z\n", "htmlComment"},
      {"| a | [b] |\n|---|---|\n| `c` | d |\n", "codeSpan"},
      {"plain\n\nTerm\n: def _e_ f\n", "emphasis"},
      {"a ++} b ]\n\n{--c--}\n", "criticDeletion"},
  };
  for (const auto& c : cases) {
    const std::uint64_t flags = EXT_CRITIC | EXT_NOTES;
    const std::string parsed = parsed_tree(c.text, flags);
    EXPECT_EQ(parsed, staged_tree(c.text, flags)) << c.text;
    EXPECT_NE(parsed.find(c.pair), std::string::npos) << c.text << "\n" << parsed;
  }
}

// Whether every token of the tree has an empty output range (the parse
// borrows it on some tokens and must give it back).
bool output_ranges_empty(const token* head) {
  for (const token* t = head; t != nullptr; t = t->next) {
    if (t->output_start != 0 || t->output_length != 0) return false;
    if (!output_ranges_empty(t->child)) return false;
  }
  return true;
}

// Lists and tables are paired item by item and row by row, passing over the
// parts with no opener and closer of a table, and every block passes over the
// tables that could not pair in it; pairs found twice (a nested item pairs
// again what its outer item left open), pairs across items of one line, runs
// wrapped by an earlier table and openers with no closer of their table in
// the block must come out as the stages give them.
TEST(ParseSpan, BlocksPairAsTheStagesDo) {
  static const char* fixed[] = {
      "* a\n    * *x _y* z_\n* b\n",
      "* plain\n    1. `c` and [l](u)\n        * **s**\n* {++a++}\n",
      "| h | *e* |\n|---|---|\n| a | b |\n| [x *y](z) | _u_ |\n",
      "1. [*a] b*\n2. c\n\n    para *d*\n",
      "* a\n\n    > q *e*\n\n* b ^c^ d\n",
      "``q'' and `c` and $d\n",
      "# Head `c` and ``q''\n\nonly `` here\n\nonly '' there\n",
      "a ] b ) c\n\n[ d ( e\n\n{~~x~>y~~} and ~> z\n",
      "Term\n: def `c` and \"q\" and $m$\n",
      "<!-- a\n\nb --> and <c> <!-- d -->\n",
      // Emphasis inside links, quotes, code, math, scripts and braces, and
      // quotes and brackets inside emphasis.
      "A *a [b *c* d](u \"t *e* f\") g* h\n",
      "\"q *a* **b** q\" and 'r _c_ r' x \"*d\" e*\n",
      "`*a*` and $*b*$ and \\(*c*\\) *d `e` f*\n",
      "x^*a*^ and ~_b_~ and {*c*} **d *e* f**\n",
      "***a*** and *b **c** d* and __*e*__ and *\"f* g\"\n",
      "# H *a* \"*b*\"\n\n> q 'x *y*' z\n\nTerm\n: d *e* [f *g*](h)\n",
      // Pairs at every depth from one to five levels below the block, and
      // only at odd or only at even depths: the delimiter pass takes two
      // levels at a time.
      "* a *b*\n    * c `d`\n        * e [f](g)\n            * h _i_\n                * j *k*\n",
      "* a\n    * c `d`\n        * e\n            * h _i_\n                * j\n",
      "* a *b*\n    * c\n        * e [f](g)\n            * h\n                * j *k*\n",
      "> * a\n>     > * b *c*\n>     >     | x | *y* |\n>     >     |---|---|\n",
      "| a `b` | c |\n|---|---|\n| d | *e* _f_ |\n\n* x\n\n    | *y* | z |\n    |---|---|\n",
  };
  static const char* pieces[] = {
      "* ", "    * ", "1. ", "    ", "| ",   " |",  "|---|---|\n", "\n", "\n\n", "*",   "**",
      "_",  "`",      "``",  "''",   "[",    "]",   "(u)",         "a ", "b",    "{++", "++}",
      "^",  "~",      "\"",  "'",    "<!--", "-->", "[^",          "> ", "# ",   "<",   ">",
      "$",  "\\(",    "\\)", "{~~",  "~>",   "~~}", "Term\n: ",    "{{", "}}",   " \n", "\t\n"};
  std::vector<std::string> texts(std::begin(fixed), std::end(fixed));
  // Emphasis in a table cell just within, and just past, the pairing's depth
  // limit (a cell lies three levels below its table).
  for (int brackets : {996, 997}) {
    const std::string deep = std::string(brackets, '[') + "*b*" + std::string(brackets, ']');
    texts.push_back("| a | " + deep + " |\n|---|---|\n| *c* | d |\n");
  }
  std::uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = static_cast<int>(next() % 80);
    for (int i = 0; i < n; ++i) text += pieces[next() % std::size(pieces)];
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    for (std::uint64_t flags : {std::uint64_t{0}, std::uint64_t{EXT_NOTES | EXT_CRITIC | EXT_SMART},
                                std::uint64_t{EXT_COMPATIBILITY}}) {
      EXPECT_EQ(parsed_tree(text, flags), staged_tree(text, flags)) << text;
      tree_ptr tree(zrn_text_parse_tree(text.c_str(), flags));
      EXPECT_TRUE(output_ranges_empty(tree.get())) << text;
    }
  }
}

}  // namespace

namespace {

// Random mixes of markup pieces, parsed whole and in random ranges with
// several flag sets: the sanitizers catch what goes wrong.
TEST(ParseSpan, SurvivesRandomMarkup) {
  static const char* pieces[] = {
      "a",   "b ",  "1. ",     "\n",       "\n\n", "\t",       "    ",  "*",     "_",     "`",
      "```", "[",   "]",       "(",        ")",    "<",        ">",     "{",     "}",     "![",
      "^",   "~",   "$",       "$$",       "#",    "## ",      "|",     "|---|", ":",     "- ",
      "+ ",  "> ",  "=",       "---\n",    "\"",   "'",        "''",    "\\",    "\\\\(", "{++",
      "++}", "{~~", "~>",      "~~}",      "{>>",  "<<}",      "<!--",  "-->",   "[^",    "[#",
      "[?",  "[>",  "{{TOC}}", "Key: v\n", "\r\n", "\xc2\xa0", "<div>", "&amp;", "{=",    "%"};
  std::uint32_t seed = 1;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = static_cast<int>(next() % 120);
    for (int i = 0; i < n; ++i) text += pieces[next() % std::size(pieces)];
    for (std::uint64_t flags : {std::uint64_t{0}, std::uint64_t{EXT_NOTES | EXT_CRITIC | EXT_SMART},
                                std::uint64_t{EXT_COMPATIBILITY}}) {
      engine_ptr engine(zrn_engine_from_text(text.c_str(), flags));
      zrn_engine_parse_whole(engine.get());
      ASSERT_NE(zrn_engine_tree_root(engine.get()), nullptr) << text;
      EXPECT_EQ(engine->depth, 0);
      tree_ptr range(zrn_engine_parse_span(engine.get(), next() % (text.size() + 1), next() % 64));
      ASSERT_NE(range, nullptr) << text;
    }
  }
}

}  // namespace

namespace {

TEST(ParseSpan, NestingLimitLeavesInnermostLinesUnparsed) {
  std::string text;
  for (int i = 0; i < 1005; ++i) text += "> ";
  text += "deep\n";
  tree_ptr tree(zrn_text_parse_tree(text.c_str(), 0));
  int quotes = 0;
  const token* t = tree->child;
  while (t != nullptr && t->type == kind::blockquote) {
    ++quotes;
    t = t->child;
  }
  // Each of the 1000 levels of block parsing made one quote; the parse inside
  // the last one was refused, so its remaining markers were never parsed.
  EXPECT_EQ(quotes, 1000);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(kind_name(t->type), "quoteMarker");
}

}  // namespace
