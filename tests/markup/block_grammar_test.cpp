#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>

#include "markup/block_grammar_internal.h"
#include "markup/engine.h"
#include "markup/engine_internal.h"
#include "markup/markup.h"
#include "markup/parse_internal.h"
#include "markup/token_kind.h"
#include "parse_tree_dump.h"

namespace {

using markup::engine_ptr;

// Feeds lines of the given kinds (each one byte of a one-line text) and
// returns the blocks left in the engine, as a dump `depth` levels below them.
// The engine's text holds one 'x' per line so that finishing has bytes to
// look at.
std::string parse_kinds(std::initializer_list<int> kinds, int depth = 0) {
  const std::string text(kinds.size(), 'x');
  engine_ptr engine(zrn_engine_from_text(text.c_str(), 0));
  engine->depth = 1;
  markup_parser* parser = markup_parser_new(std::malloc);
  std::uint64_t at = 0;
  for (int k : kinds) {
    token* line = token_make(static_cast<std::uint16_t>(k), at, 1);
    token_add_child(line, token_make(kind::text, at, 1));
    markup_parser_feed(parser, k, line, engine.get());
    ++at;
  }
  markup_parser_feed(parser, 0, nullptr, engine.get());
  markup_parser_free(parser, std::free);
  std::string out = parse_test::dump_chain(engine->root, depth);
  token_drop_chain(engine->root);
  engine->root = nullptr;
  return out;
}

TEST(BlockGrammar, ResolvesConflictsAndClasses) {
  static const struct {
    std::initializer_list<int> kinds;
    const char* want;
  } cases[] = {
      // A lone separator is a table header, not a paragraph of rows.
      {{kind::lineTableSeparator}, "table@0+1"},
      {{kind::lineTableRow, kind::lineTableRow}, "paragraph@0+2"},
      {{kind::lineTableRow, kind::lineTableSeparator, kind::lineTableRow, kind::lineBlank,
        kind::lineTableRow},
       "table@0+5"},
      // Shift before reduce: a paragraph takes in every continuation line.
      {{kind::linePlain, kind::lineIndentTab, kind::lineTableRow, kind::lineHtmlCommentEnd},
       "paragraph@0+4"},
      {{kind::linePlain, kind::lineUnderlineEquals}, "heading1Setext@0+2"},
      {{kind::linePlain, kind::lineBlank, kind::lineUnderlineEquals},
       "paragraph@0+1 emptyBlock@1+1 hr@2+1"},
      {{kind::lineMetadataDashes, kind::linePlain}, "hr@0+1 paragraph@1+1"},
      {{kind::lineMetadataDashes, kind::lineMetadata, kind::lineUnderlineDashes}, "metadata@0+3"},
      // Fences take the lines of other classes as content.
      {{kind::lineFence3, kind::lineHeading1, kind::lineQuote, kind::lineRule, kind::lineFence3},
       "codeFenced@0+5"},
      {{kind::lineHtmlBlock, kind::linePlain, kind::lineHeading2, kind::lineBlank, kind::linePlain},
       "htmlBlock@0+3 emptyBlock@3+1 paragraph@4+1"},
      {{kind::lineHtmlCommentStart, kind::lineBlank, kind::lineFence3},
       "htmlBlock@0+2 codeFenced@2+1"},
      {{kind::lineIndentSpaces, kind::lineBlank, kind::lineIndentTab, kind::lineBlank},
       "codeIndented@0+3"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_kinds(c.kinds), c.want);
}

TEST(BlockGrammar, BuildsEachConstruct) {
  // Each group of lines the grammar builds, over several lines and next to
  // other blocks; the dumps go one level below the blocks.
  using namespace kind;
  static const struct {
    std::initializer_list<int> kinds;
    const char* want;
  } cases[] = {
      {{lineBulletItem, linePlain, lineBulletItem, lineBlank, lineIndentTab, linePlain,
        lineBulletItem},
       "bulletListLoose@0+7{listItemPlain@0+2 listItemParagraph@2+4 listItemPlain@6+1}"},
      {{lineNumberedItem, lineNumberedItem, lineBlank, lineBlank, linePlain},
       "orderedListTight@0+4{listItemPlain@0+1 listItemParagraph@1+3} paragraph@4+1{text@4+1}"},
      {{linePlain, lineBlank, lineBlank, lineBlank, linePlain, lineBlank, linePlain},
       "paragraph@0+1{text@0+1} emptyBlock@1+3{text@1+1 text@2+1 text@3+1} paragraph@4+1{text@4+1} "
       "emptyBlock@5+1{text@5+1} paragraph@6+1{text@6+1}"},
      {{lineBlank, linePlain}, "emptyBlock@0+1{text@0+1} paragraph@1+1{text@1+1}"},
      {{lineBlank, lineBlank, lineHeading1},
       "emptyBlock@0+2{text@0+1 text@1+1} heading1@2+1{text@2+1}"},
      {{lineTableRow, lineTableSeparator, lineTableRow, lineTableRow, lineBlank, lineTableRow,
        lineTableSeparator, lineTableRow, lineBlank, lineBlank},
       "table@0+8{tableHead@0+2 tableBody@2+3 tableBody@5+4} emptyBlock@9+1{text@9+1}"},
      {{lineTableSeparator, lineTableRow, lineBlank, linePlain},
       "table@0+2{tableHead@0+1 tableBody@1+2} paragraph@3+1{text@3+1}"},
      {{lineHtmlCommentStart, linePlain, lineBlank, lineHeading1, lineRule, lineHtmlBlock,
        lineHtmlCommentEnd, linePlain},
       "htmlBlock@0+7{text@0+1 text@1+1 text@2+1 text@3+1 lineRule@4+1 lineHtmlBlock@5+1 text@6+1} "
       "paragraph@7+1{text@7+1}"},
      {{lineHtmlBlock, linePlain, lineQuote, lineRule, lineHtmlBlock, lineBlank},
       "htmlBlock@0+5{lineHtmlBlock@0+1 text@1+1 text@2+1 lineRule@3+1 lineHtmlBlock@4+1} "
       "emptyBlock@5+1{text@5+1}"},
      {{lineMetadata, lineMetadata, linePlain, lineHeading2, lineUnderlineDashes},
       "metadata@0+5{lineMetadata@0+1 lineMetadata@1+1 linePlain@2+1 lineHeading2@3+1 "
       "lineUnderlineDashes@4+1}"},
      {{lineQuote, linePlain, lineQuote, lineBlank, lineQuote},
       "blockquote@0+3{paragraph@0+3} emptyBlock@3+1{text@3+1} blockquote@4+1{paragraph@4+1}"},
      {{lineFootnoteDefinition, linePlain, lineBlank, lineIndentSpaces, linePlain, lineBlank,
        linePlain},
       "definitionFootnote@0+6{paragraph@0+6} paragraph@6+1{text@6+1}"},
      {{linePlain, lineDefinition, linePlain, lineBlank, lineIndentTab, lineDefinition},
       "definitionList@0+6{definitionTerm@0+1 definition@1+4 definition@5+1}"},
      {{lineFenceInfo4, lineFence3, lineBlank, lineHtmlCommentEnd, lineFenceLong, linePlain},
       "codeFenced@0+5{lineFenceClosing@0+1 lineFence3@1+1 text@2+1 text@3+1 lineFenceClosing@4+1} "
       "paragraph@5+1{text@5+1}"},
      {{lineFenceLong, lineFence4, lineFenceInfo3, lineHeading1},
       "codeFenced@0+4{lineFenceClosing@0+1 lineFence4@1+1 lineFenceInfo3@2+1 text@3+1}"},
      {{lineIndentSpaces, lineBlank, lineIndentTab, lineBlank, lineBlank, linePlain},
       "codeIndented@0+3{text@0+1 text@1+1 text@2+1} paragraph@5+1{text@5+1}"},
      {{lineLinkDefinition, linePlain, lineAbbreviationDefinition, lineCitationDefinition,
        lineBlank, lineIndentTab, lineGlossaryDefinition, lineToc, lineHeading6},
       "definitionLink@0+2{text@0+1 text@1+1} definitionAbbreviation@2+1{text@2+1} "
       "definitionCitation@3+3{text@3+1 text@4+1 text@5+1} definitionGlossary@6+1{paragraph@6+1} "
       "toc@7+1{lineToc@7+1} heading6@8+1{text@8+1}"},
      {{linePlain, lineUnderlineDashes, lineTableRow, lineTableRow, lineUnderlineEquals},
       "heading2Setext@0+2{text@0+1 setextMarkerDashes@1+1} heading1Setext@2+3{text@2+1 text@3+1 "
       "setextMarkerEquals@4+1}"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_kinds(c.kinds, 1), c.want);
}

TEST(BlockGrammar, DropsLinesNoClassifierGives) {
  // Kind 40 and the class kinds are syntax errors: the line is dropped (and
  // freed) and parsing goes on.
  EXPECT_EQ(parse_kinds({40, kind::linePlain}), "paragraph@1+1");
  EXPECT_EQ(parse_kinds({kind::lineContinuation, kind::linePlain}), "paragraph@1+1");
  // An end symbol in the start state fails the parse and leaves nothing.
  testing::internal::CaptureStderr();
  EXPECT_EQ(parse_kinds({}), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Parser failed to successfully parse.\n");
}

// The blocks of `text`'s lines, one level deep, as a full dump: fed line by
// line to a parser, or parsed by zrn_engine_parse_lines.
std::string parse_lines(const std::string& text, bool through_parser) {
  engine_ptr engine(zrn_engine_from_text(text.c_str(), EXT_NOTES));
  engine->depth = 1;
  token* lines = zrn_engine_tokenize(engine.get(), 0, text.size(), false);
  engine->metadata_allowed = false;
  if (through_parser) {
    markup_parser* parser = markup_parser_new(std::malloc);
    ++engine->depth;
    token* line = lines->child;
    lines->child = nullptr;
    while (line != nullptr) {
      token* next = line->next;
      line->next = nullptr;
      line->prev = nullptr;
      line->tail = line;
      if (next != nullptr) next->prev = nullptr;
      markup_parser_feed(parser, line->type, line, engine.get());
      line = next;
    }
    markup_parser_feed(parser, 0, nullptr, engine.get());
    markup_parser_free(parser, std::free);
    --engine->depth;
    if (engine->root != nullptr) token_add_child(lines, engine->root);
    engine->root = nullptr;
  } else {
    zrn_engine_parse_lines(engine.get(), lines);
  }
  std::string out = parse_test::dump(lines);
  token_drop_tree(lines);
  return out;
}

TEST(BlockGrammar, ParseLinesMatchesTheParser) {
  // Plain lines then blank lines are reduced without a parser; the blocks
  // must be those the parser makes, for those sequences and the ones next
  // to them.
  static const char* const texts[] = {
      "one line",       "a *b*\nc `d`\n  e\n",
      "a\nb\n\n\n",     "<div>\nx\n\n",
      "<!-- c -->\n\n", "a | b\nc\n",
      "a\n\nb\n",       "\na\n",
      "a\n===\n",       "a\n: d\n",
      "a\n    b\n\n",   "a\n- b\n",
      "a\n> b\n",       "\n\n",
  };
  for (const char* text : texts) {
    EXPECT_EQ(parse_lines(text, false), parse_lines(text, true)) << text;
  }
}

TEST(BlockGrammar, NullParserIsHarmless) { markup_parser_free(nullptr, std::free); }

}  // namespace
