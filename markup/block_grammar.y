// block_grammar.y: the block grammar. Input symbols are line kinds (terminal
// codes equal the kinds 1-40), the end symbol is 0; every value is a token
// pointer: a line token, the head of a chain of lines, or a block made over
// such a chain. Generated into the build tree by lemon; what it offers is
// declared in block_grammar_internal.h.
//
// The rules are written for few reductions per line: a group of lines takes
// each further line directly (there is no nonterminal for one more line of a
// group), and each kind of block is made and added to the blocks by one rule.
// The blocks are the same as with such nonterminals.
//
// Conflicts are settled by precedence so that the generator reports none:
// every line kind binds tighter than every rule, so a shift beats a
// reduction (each construct takes in as many lines as it can), and of the two
// reductions a lone table separator allows, the table header wins.

%name markup_parser_lemon
%token_prefix LEMON_
%token_type {token*}
%default_type {token*}
%extra_argument {zrn_engine* engine}
%stack_size 100
%start_symbol document

%include {
#include "markup/block_grammar_internal.h"

#include <cassert>
#include <cstdio>

#include "markup/block_finish_internal.h"
#include "markup/engine_internal.h"
#include "markup/parse_internal.h"
#include "markup/token.h"
#include "markup/token_kind.h"

using namespace markup::grammar;

namespace {
// The metadata block over its lines, with the closing dashes as its last child.
token* make_metadata_block(token* lines, token* dashes) {
  token* block = make_block(lines, kind::metadata);
  if (block == nullptr) token_drop_tree(dashes);
  token_add_child(block, dashes);
  return block;
}
}  // namespace
}

%token_destructor { token_drop_tree($$); (void)engine; }

%syntax_error { (void)yymajor; (void)yyminor; }

%parse_failure {
  std::fputs("Parser failed to successfully parse.\n", stderr);
}

%stack_overflow { (void)engine; }

// Terminal codes are the line kinds 1-40, in this order.
%token LINE_RULE LINE_UNDERLINE_EQUALS LINE_UNDERLINE_DASHES LINE_METADATA_DASHES
  LINE_CONTINUATION LINE_PLAIN LINE_INDENT_TAB LINE_INDENT_SPACES LINE_TABLE_ROW
  LINE_TABLE_SEPARATOR LINE_SPECIAL LINE_HTML_BLOCK LINE_HEADING1 LINE_HEADING2
  LINE_HEADING3 LINE_HEADING4 LINE_HEADING5 LINE_HEADING6 LINE_QUOTE
  LINE_BULLET_ITEM LINE_NUMBERED_ITEM LINE_ABBREVIATION_DEFINITION
  LINE_CITATION_DEFINITION LINE_FOOTNOTE_DEFINITION LINE_GLOSSARY_DEFINITION
  LINE_LINK_DEFINITION LINE_TOC LINE_DEFINITION LINE_METADATA LINE_FENCE
  LINE_FENCE3 LINE_FENCE4 LINE_FENCE_LONG LINE_FENCE_INFO3 LINE_FENCE_INFO4
  LINE_FENCE_INFO_LONG LINE_HTML_COMMENT_END LINE_BLANK LINE_HTML_COMMENT_START
  LINE_UNUSED_40.

// Precedence markers: never fed, numbered after the line kinds.
%left PREC_RULE.
%left PREC_TABLE_HEADER.
%right LINE_RULE LINE_UNDERLINE_EQUALS LINE_UNDERLINE_DASHES LINE_METADATA_DASHES
  LINE_CONTINUATION LINE_PLAIN LINE_INDENT_TAB LINE_INDENT_SPACES LINE_TABLE_ROW
  LINE_TABLE_SEPARATOR LINE_SPECIAL LINE_HTML_BLOCK LINE_HEADING1 LINE_HEADING2
  LINE_HEADING3 LINE_HEADING4 LINE_HEADING5 LINE_HEADING6 LINE_QUOTE
  LINE_BULLET_ITEM LINE_NUMBERED_ITEM LINE_ABBREVIATION_DEFINITION
  LINE_CITATION_DEFINITION LINE_FOOTNOTE_DEFINITION LINE_GLOSSARY_DEFINITION
  LINE_LINK_DEFINITION LINE_TOC LINE_DEFINITION LINE_METADATA LINE_FENCE
  LINE_FENCE3 LINE_FENCE4 LINE_FENCE_LONG LINE_FENCE_INFO3 LINE_FENCE_INFO4
  LINE_FENCE_INFO_LONG LINE_HTML_COMMENT_END LINE_BLANK LINE_HTML_COMMENT_START
  LINE_UNUSED_40.

// Class kinds: a line that has no action of its own is taken as its class.
%fallback LINE_RULE LINE_UNDERLINE_EQUALS LINE_UNDERLINE_DASHES LINE_METADATA_DASHES.
%fallback LINE_CONTINUATION LINE_PLAIN LINE_INDENT_TAB LINE_INDENT_SPACES
  LINE_TABLE_ROW LINE_TABLE_SEPARATOR.
%fallback LINE_SPECIAL LINE_HTML_BLOCK LINE_HEADING1 LINE_HEADING2 LINE_HEADING3
  LINE_HEADING4 LINE_HEADING5 LINE_HEADING6 LINE_QUOTE LINE_BULLET_ITEM
  LINE_NUMBERED_ITEM LINE_ABBREVIATION_DEFINITION LINE_CITATION_DEFINITION
  LINE_FOOTNOTE_DEFINITION LINE_GLOSSARY_DEFINITION LINE_LINK_DEFINITION
  LINE_TOC LINE_DEFINITION LINE_METADATA.
%fallback LINE_FENCE LINE_FENCE3 LINE_FENCE4 LINE_FENCE_LONG LINE_FENCE_INFO3
  LINE_FENCE_INFO4 LINE_FENCE_INFO_LONG.

// --- Document and blocks ------------------------------------------------------
// Each kind of block has two rules of `blocks`: as the first block, and after
// the blocks before it. Making a block and adding it is one reduction.

document ::= blocks(B). [PREC_RULE] { engine->root = B; }

blocks(A) ::= LINE_HEADING1(B). [PREC_RULE] {
  A = first_block(engine, make_header(engine, B, kind::heading1));
}
blocks(A) ::= blocks(B) LINE_HEADING1(C). [PREC_RULE] {
  A = append_block(engine, B, make_header(engine, C, kind::heading1));
}
blocks(A) ::= LINE_HEADING2(B). [PREC_RULE] {
  A = first_block(engine, make_header(engine, B, kind::heading2));
}
blocks(A) ::= blocks(B) LINE_HEADING2(C). [PREC_RULE] {
  A = append_block(engine, B, make_header(engine, C, kind::heading2));
}
blocks(A) ::= LINE_HEADING3(B). [PREC_RULE] {
  A = first_block(engine, make_header(engine, B, kind::heading3));
}
blocks(A) ::= blocks(B) LINE_HEADING3(C). [PREC_RULE] {
  A = append_block(engine, B, make_header(engine, C, kind::heading3));
}
blocks(A) ::= LINE_HEADING4(B). [PREC_RULE] {
  A = first_block(engine, make_header(engine, B, kind::heading4));
}
blocks(A) ::= blocks(B) LINE_HEADING4(C). [PREC_RULE] {
  A = append_block(engine, B, make_header(engine, C, kind::heading4));
}
blocks(A) ::= LINE_HEADING5(B). [PREC_RULE] {
  A = first_block(engine, make_header(engine, B, kind::heading5));
}
blocks(A) ::= blocks(B) LINE_HEADING5(C). [PREC_RULE] {
  A = append_block(engine, B, make_header(engine, C, kind::heading5));
}
blocks(A) ::= LINE_HEADING6(B). [PREC_RULE] {
  A = first_block(engine, make_header(engine, B, kind::heading6));
}
blocks(A) ::= blocks(B) LINE_HEADING6(C). [PREC_RULE] {
  A = append_block(engine, B, make_header(engine, C, kind::heading6));
}
blocks(A) ::= LINE_RULE(B). [PREC_RULE] { A = first_block(engine, make_block(B, kind::hr)); }
blocks(A) ::= blocks(B) LINE_RULE(C). [PREC_RULE] {
  A = append_block(engine, B, make_block(C, kind::hr));
}
blocks(A) ::= LINE_METADATA_DASHES(B). [PREC_RULE] {
  A = first_block(engine, make_block(B, kind::hr));
}
blocks(A) ::= blocks(B) LINE_METADATA_DASHES(C). [PREC_RULE] {
  A = append_block(engine, B, make_block(C, kind::hr));
}
blocks(A) ::= LINE_TOC(B). [PREC_RULE] { A = first_block(engine, make_block(B, kind::toc)); }
blocks(A) ::= blocks(B) LINE_TOC(C). [PREC_RULE] {
  A = append_block(engine, B, make_block(C, kind::toc));
}
blocks(A) ::= quoteLines(B). [PREC_RULE] { A = first_block(engine, make_blockquote(engine, B)); }
blocks(A) ::= blocks(B) quoteLines(C). [PREC_RULE] {
  A = append_block(engine, B, make_blockquote(engine, C));
}
blocks(A) ::= abbreviationDefinition(B). [PREC_RULE] {
  A = first_block(engine, make_definition_block(engine, B, kind::definitionAbbreviation, false));
}
blocks(A) ::= blocks(B) abbreviationDefinition(C). [PREC_RULE] {
  A = append_block(engine, B,
                   make_definition_block(engine, C, kind::definitionAbbreviation, false));
}
blocks(A) ::= citationDefinition(B). [PREC_RULE] {
  A = first_block(engine, make_definition_block(engine, B, kind::definitionCitation, false));
}
blocks(A) ::= blocks(B) citationDefinition(C). [PREC_RULE] {
  A = append_block(engine, B, make_definition_block(engine, C, kind::definitionCitation, false));
}
blocks(A) ::= footnoteDefinition(B). [PREC_RULE] {
  A = first_block(engine, make_definition_block(engine, B, kind::definitionFootnote, true));
}
blocks(A) ::= blocks(B) footnoteDefinition(C). [PREC_RULE] {
  A = append_block(engine, B, make_definition_block(engine, C, kind::definitionFootnote, true));
}
blocks(A) ::= glossaryDefinition(B). [PREC_RULE] {
  A = first_block(engine, make_definition_block(engine, B, kind::definitionGlossary, true));
}
blocks(A) ::= blocks(B) glossaryDefinition(C). [PREC_RULE] {
  A = append_block(engine, B, make_definition_block(engine, C, kind::definitionGlossary, true));
}
blocks(A) ::= linkDefinition(B). [PREC_RULE] {
  A = first_block(engine, make_definition_block(engine, B, kind::definitionLink, false));
}
blocks(A) ::= blocks(B) linkDefinition(C). [PREC_RULE] {
  A = append_block(engine, B, make_definition_block(engine, C, kind::definitionLink, false));
}
blocks(A) ::= definitionListBlock(B). [PREC_RULE] {
  A = first_block(engine, make_block(B, kind::definitionList));
}
blocks(A) ::= blocks(B) definitionListBlock(C). [PREC_RULE] {
  A = append_block(engine, B, make_block(C, kind::definitionList));
}
blocks(A) ::= LINE_BLANK(B). [PREC_RULE] {
  A = first_block(engine, make_block(B, kind::emptyBlock));
}
blocks(A) ::= blocks(B) LINE_BLANK(C). [PREC_RULE] {
  A = append_block(engine, B, make_block(C, kind::emptyBlock));
}
blocks(A) ::= blankRun(B). [PREC_RULE] { A = first_block(engine, make_block(B, kind::emptyBlock)); }
blocks(A) ::= blocks(B) blankRun(C). [PREC_RULE] {
  A = append_block(engine, B, make_block(C, kind::emptyBlock));
}
blocks(A) ::= fencedCode(B). [PREC_RULE] { A = first_block(engine, make_fenced_code(B)); }
blocks(A) ::= blocks(B) fencedCode(C). [PREC_RULE] {
  A = append_block(engine, B, make_fenced_code(C));
}
blocks(A) ::= htmlLines(B). [PREC_RULE] { A = first_block(engine, make_block(B, kind::htmlBlock)); }
blocks(A) ::= blocks(B) htmlLines(C). [PREC_RULE] {
  A = append_block(engine, B, make_block(C, kind::htmlBlock));
}
blocks(A) ::= htmlCommentBlock(B). [PREC_RULE] {
  A = first_block(engine, make_block(B, kind::htmlBlock));
}
blocks(A) ::= blocks(B) htmlCommentBlock(C). [PREC_RULE] {
  A = append_block(engine, B, make_block(C, kind::htmlBlock));
}
blocks(A) ::= indentedCode(B). [PREC_RULE] {
  A = first_block(engine, make_block(B, kind::codeIndented));
}
blocks(A) ::= blocks(B) indentedCode(C). [PREC_RULE] {
  A = append_block(engine, B, make_block(C, kind::codeIndented));
}
blocks(A) ::= bulletList(B). [PREC_RULE] {
  A = first_block(engine, make_list(B, kind::bulletListTight));
}
blocks(A) ::= blocks(B) bulletList(C). [PREC_RULE] {
  A = append_block(engine, B, make_list(C, kind::bulletListTight));
}
blocks(A) ::= orderedList(B). [PREC_RULE] {
  A = first_block(engine, make_list(B, kind::orderedListTight));
}
blocks(A) ::= blocks(B) orderedList(C). [PREC_RULE] {
  A = append_block(engine, B, make_list(C, kind::orderedListTight));
}
blocks(A) ::= metadataLines(B). [PREC_RULE] {
  A = first_block(engine, make_block(B, kind::metadata));
}
blocks(A) ::= blocks(B) metadataLines(C). [PREC_RULE] {
  A = append_block(engine, B, make_block(C, kind::metadata));
}
blocks(A) ::= metadataLines(B) LINE_UNDERLINE_DASHES(C). [PREC_RULE] {
  A = first_block(engine, make_metadata_block(B, C));
}
blocks(A) ::= blocks(B) metadataLines(C) LINE_UNDERLINE_DASHES(D). [PREC_RULE] {
  A = append_block(engine, B, make_metadata_block(C, D));
}
blocks(A) ::= paragraphLines(B). [PREC_RULE] { A = first_block(engine, make_paragraph(engine, B)); }
blocks(A) ::= blocks(B) paragraphLines(C). [PREC_RULE] {
  A = append_block(engine, B, make_paragraph(engine, C));
}
blocks(A) ::= setextHeading1(B). [PREC_RULE] {
  A = first_block(engine, make_header(engine, B, kind::heading1Setext));
}
blocks(A) ::= blocks(B) setextHeading1(C). [PREC_RULE] {
  A = append_block(engine, B, make_header(engine, C, kind::heading1Setext));
}
blocks(A) ::= setextHeading2(B). [PREC_RULE] {
  A = first_block(engine, make_header(engine, B, kind::heading2Setext));
}
blocks(A) ::= blocks(B) setextHeading2(C). [PREC_RULE] {
  A = append_block(engine, B, make_header(engine, C, kind::heading2Setext));
}
blocks(A) ::= tableHeader(B) tableSections(C). [PREC_RULE] {
  A = first_block(engine, make_table(engine, chain(B, C)));
}
blocks(A) ::= blocks(B) tableHeader(C) tableSections(D). [PREC_RULE] {
  A = append_block(engine, B, make_table(engine, chain(C, D)));
}
blocks(A) ::= tableHeader(B). [PREC_RULE] { A = first_block(engine, make_table(engine, B)); }
blocks(A) ::= blocks(B) tableHeader(C). [PREC_RULE] {
  A = append_block(engine, B, make_table(engine, C));
}

// --- Line groups --------------------------------------------------------------

continuationLines(A) ::= continuationLines(B) LINE_CONTINUATION(C). [PREC_RULE] { A = chain(B, C); }
continuationLines(A) ::= continuationLines(B) LINE_HTML_COMMENT_END(C). [PREC_RULE] {
  A = chain(B, C);
}
continuationLines(A) ::= LINE_CONTINUATION(B). [PREC_RULE] { A = B; }
continuationLines(A) ::= LINE_HTML_COMMENT_END(B). [PREC_RULE] { A = B; }

blankLines(A) ::= blankLines(B) LINE_BLANK(C). [PREC_RULE] { A = chain(B, C); }
blankLines(A) ::= LINE_BLANK(B). [PREC_RULE] { A = B; }
blankRun(A) ::= LINE_BLANK(B) LINE_BLANK(C). [PREC_RULE] { A = chain(B, C); }
blankRun(A) ::= blankRun(B) LINE_BLANK(C). [PREC_RULE] { A = chain(B, C); }

indentedLine(A) ::= LINE_INDENT_TAB(B). [PREC_RULE] { A = B; }
indentedLine(A) ::= LINE_INDENT_SPACES(B). [PREC_RULE] { A = B; }

chunks(A) ::= chunks(B) blankLines(C) indentedLine(D) continuationLines(E). [PREC_RULE] {
  D->type = kind::lineContinuation;
  A = chain(chain(chain(B, C), D), E);
}
chunks(A) ::= chunks(B) blankLines(C) indentedLine(D). [PREC_RULE] {
  D->type = kind::lineContinuation;
  A = chain(chain(B, C), D);
}
chunks(A) ::= chunks(B) blankLines(C). [PREC_RULE] { A = chain(B, C); }
chunks(A) ::= blankLines(B) indentedLine(C) continuationLines(D). [PREC_RULE] {
  C->type = kind::lineContinuation;
  A = chain(chain(B, C), D);
}
chunks(A) ::= blankLines(B) indentedLine(C). [PREC_RULE] {
  C->type = kind::lineContinuation;
  A = chain(B, C);
}
chunks(A) ::= blankLines(B). [PREC_RULE] { A = B; }

itemTail(A) ::= continuationLines(B) chunks(C). [PREC_RULE] { A = chain(B, C); }
definitionTail(A) ::= continuationLines(B) chunks(C). [PREC_RULE] { A = chain(B, C); }
definitionTail(A) ::= continuationLines(B). [PREC_RULE] { A = B; }
definitionBody(A) ::= definitionTail(B). [PREC_RULE] { A = B; }
definitionBody(A) ::= chunks(B). [PREC_RULE] { A = B; }

quoteLines(A) ::= quoteLines(B) LINE_QUOTE(C). [PREC_RULE] { A = chain(B, C); }
quoteLines(A) ::= quoteLines(B) LINE_CONTINUATION(C). [PREC_RULE] { A = chain(B, C); }
quoteLines(A) ::= LINE_QUOTE(B). [PREC_RULE] { A = B; }

// --- Definitions and definition lists -----------------------------------------

abbreviationDefinition(A) ::= LINE_ABBREVIATION_DEFINITION(B) continuationLines(C). [PREC_RULE] {
  A = chain(B, C);
}
abbreviationDefinition(A) ::= LINE_ABBREVIATION_DEFINITION(B). [PREC_RULE] { A = B; }
citationDefinition(A) ::= LINE_CITATION_DEFINITION(B) definitionBody(C). [PREC_RULE] {
  A = chain(B, C);
}
citationDefinition(A) ::= LINE_CITATION_DEFINITION(B). [PREC_RULE] { A = B; }
footnoteDefinition(A) ::= LINE_FOOTNOTE_DEFINITION(B) definitionBody(C). [PREC_RULE] {
  A = chain(B, C);
}
footnoteDefinition(A) ::= LINE_FOOTNOTE_DEFINITION(B). [PREC_RULE] { A = B; }
glossaryDefinition(A) ::= LINE_GLOSSARY_DEFINITION(B) definitionBody(C). [PREC_RULE] {
  A = chain(B, C);
}
glossaryDefinition(A) ::= LINE_GLOSSARY_DEFINITION(B). [PREC_RULE] { A = B; }
linkDefinition(A) ::= LINE_LINK_DEFINITION(B) continuationLines(C). [PREC_RULE] { A = chain(B, C); }
linkDefinition(A) ::= LINE_LINK_DEFINITION(B). [PREC_RULE] { A = B; }

definitionListBlock(A) ::= paragraphLines(B) definitions(C). [PREC_RULE] {
  if (B != nullptr) B->type = kind::definitionTerm;
  A = chain(B, C);
}
definitions(A) ::= definitions(B) definitionEntry(C). [PREC_RULE] { A = chain(B, C); }
definitions(A) ::= definitionEntry(B). [PREC_RULE] { A = B; }
definitionEntry(A) ::= LINE_DEFINITION(B) definitionBody(C). [PREC_RULE] {
  A = make_definition_entry(engine, B, C);
}
definitionEntry(A) ::= LINE_DEFINITION(B). [PREC_RULE] { A = make_block(B, kind::definition); }

// --- Fenced code --------------------------------------------------------------

fencedCode(A) ::= fence3Body(B) LINE_FENCE3(C). [PREC_RULE] { A = close_fence(B, C); }
fencedCode(A) ::= fence3Body(B) LINE_FENCE4(C). [PREC_RULE] { A = close_fence(B, C); }
fencedCode(A) ::= fence3Body(B) LINE_FENCE_LONG(C). [PREC_RULE] { A = close_fence(B, C); }
fencedCode(A) ::= fence4Body(B) LINE_FENCE4(C). [PREC_RULE] { A = close_fence(B, C); }
fencedCode(A) ::= fence4Body(B) LINE_FENCE_LONG(C). [PREC_RULE] { A = close_fence(B, C); }
fencedCode(A) ::= fenceLongBody(B) LINE_FENCE_LONG(C). [PREC_RULE] { A = close_fence(B, C); }
fencedCode(A) ::= fence3Body(B). [PREC_RULE] { A = B; }
fencedCode(A) ::= fence4Body(B). [PREC_RULE] { A = B; }
fencedCode(A) ::= fenceLongBody(B). [PREC_RULE] { A = B; }

fence3Body(A) ::= LINE_FENCE3(B). [PREC_RULE] { A = B; }
fence3Body(A) ::= LINE_FENCE_INFO3(B). [PREC_RULE] { A = B; }
fence3Body(A) ::= fence3Body(B) LINE_CONTINUATION(C). [PREC_RULE] { A = extend_fence(B, C); }
fence3Body(A) ::= fence3Body(B) LINE_BLANK(C). [PREC_RULE] { A = extend_fence(B, C); }
fence3Body(A) ::= fence3Body(B) LINE_SPECIAL(C). [PREC_RULE] { A = extend_fence(B, C); }
fence3Body(A) ::= fence3Body(B) LINE_RULE(C). [PREC_RULE] { A = extend_fence(B, C); }
fence3Body(A) ::= fence3Body(B) LINE_HTML_BLOCK(C). [PREC_RULE] { A = extend_fence(B, C); }
fence3Body(A) ::= fence3Body(B) LINE_HTML_COMMENT_START(C). [PREC_RULE] { A = extend_fence(B, C); }
fence3Body(A) ::= fence3Body(B) LINE_HTML_COMMENT_END(C). [PREC_RULE] { A = extend_fence(B, C); }

fence4Body(A) ::= LINE_FENCE4(B). [PREC_RULE] { A = B; }
fence4Body(A) ::= LINE_FENCE_INFO4(B). [PREC_RULE] { A = B; }
fence4Body(A) ::= fence4Body(B) LINE_CONTINUATION(C). [PREC_RULE] { A = extend_fence(B, C); }
fence4Body(A) ::= fence4Body(B) LINE_BLANK(C). [PREC_RULE] { A = extend_fence(B, C); }
fence4Body(A) ::= fence4Body(B) LINE_SPECIAL(C). [PREC_RULE] { A = extend_fence(B, C); }
fence4Body(A) ::= fence4Body(B) LINE_RULE(C). [PREC_RULE] { A = extend_fence(B, C); }
fence4Body(A) ::= fence4Body(B) LINE_HTML_BLOCK(C). [PREC_RULE] { A = extend_fence(B, C); }
fence4Body(A) ::= fence4Body(B) LINE_HTML_COMMENT_START(C). [PREC_RULE] { A = extend_fence(B, C); }
fence4Body(A) ::= fence4Body(B) LINE_HTML_COMMENT_END(C). [PREC_RULE] { A = extend_fence(B, C); }
fence4Body(A) ::= fence4Body(B) LINE_FENCE3(C). [PREC_RULE] { A = extend_fence(B, C); }
fence4Body(A) ::= fence4Body(B) LINE_FENCE_INFO3(C). [PREC_RULE] { A = extend_fence(B, C); }

fenceLongBody(A) ::= LINE_FENCE_LONG(B). [PREC_RULE] { A = B; }
fenceLongBody(A) ::= LINE_FENCE_INFO_LONG(B). [PREC_RULE] { A = B; }
fenceLongBody(A) ::= fenceLongBody(B) LINE_CONTINUATION(C). [PREC_RULE] { A = extend_fence(B, C); }
fenceLongBody(A) ::= fenceLongBody(B) LINE_BLANK(C). [PREC_RULE] { A = extend_fence(B, C); }
fenceLongBody(A) ::= fenceLongBody(B) LINE_SPECIAL(C). [PREC_RULE] { A = extend_fence(B, C); }
fenceLongBody(A) ::= fenceLongBody(B) LINE_RULE(C). [PREC_RULE] { A = extend_fence(B, C); }
fenceLongBody(A) ::= fenceLongBody(B) LINE_HTML_BLOCK(C). [PREC_RULE] { A = extend_fence(B, C); }
fenceLongBody(A) ::= fenceLongBody(B) LINE_HTML_COMMENT_START(C). [PREC_RULE] {
  A = extend_fence(B, C);
}
fenceLongBody(A) ::= fenceLongBody(B) LINE_HTML_COMMENT_END(C). [PREC_RULE] {
  A = extend_fence(B, C);
}
fenceLongBody(A) ::= fenceLongBody(B) LINE_FENCE3(C). [PREC_RULE] { A = extend_fence(B, C); }
fenceLongBody(A) ::= fenceLongBody(B) LINE_FENCE_INFO3(C). [PREC_RULE] { A = extend_fence(B, C); }
fenceLongBody(A) ::= fenceLongBody(B) LINE_FENCE4(C). [PREC_RULE] { A = extend_fence(B, C); }
fenceLongBody(A) ::= fenceLongBody(B) LINE_FENCE_INFO4(C). [PREC_RULE] { A = extend_fence(B, C); }

// --- HTML ---------------------------------------------------------------------

htmlLines(A) ::= htmlLines(B) LINE_CONTINUATION(C). [PREC_RULE] { A = chain(B, C); }
htmlLines(A) ::= htmlLines(B) LINE_SPECIAL(C). [PREC_RULE] { A = chain(B, C); }
htmlLines(A) ::= htmlLines(B) LINE_RULE(C). [PREC_RULE] { A = chain(B, C); }
htmlLines(A) ::= htmlLines(B) LINE_HTML_BLOCK(C). [PREC_RULE] { A = chain(B, C); }
htmlLines(A) ::= LINE_HTML_BLOCK(B). [PREC_RULE] { A = B; }

htmlCommentBlock(A) ::= htmlCommentLines(B) LINE_HTML_COMMENT_END(C). [PREC_RULE] {
  A = chain(B, C);
}
htmlCommentBlock(A) ::= htmlCommentLines(B). [PREC_RULE] { A = B; }
htmlCommentLines(A) ::= htmlCommentLines(B) LINE_CONTINUATION(C). [PREC_RULE] { A = chain(B, C); }
htmlCommentLines(A) ::= htmlCommentLines(B) LINE_BLANK(C). [PREC_RULE] { A = chain(B, C); }
htmlCommentLines(A) ::= htmlCommentLines(B) LINE_SPECIAL(C). [PREC_RULE] { A = chain(B, C); }
htmlCommentLines(A) ::= htmlCommentLines(B) LINE_RULE(C). [PREC_RULE] { A = chain(B, C); }
htmlCommentLines(A) ::= htmlCommentLines(B) LINE_HTML_BLOCK(C). [PREC_RULE] { A = chain(B, C); }
htmlCommentLines(A) ::= LINE_HTML_COMMENT_START(B). [PREC_RULE] { A = B; }

// --- Indented code ------------------------------------------------------------

indentedCode(A) ::= indentedCode(B) indentedLine(C). [PREC_RULE] { A = chain(B, C); }
indentedCode(A) ::= indentedCode(B) LINE_BLANK(C). [PREC_RULE] { A = chain(B, C); }
indentedCode(A) ::= indentedLine(B). [PREC_RULE] { A = B; }

// --- Lists --------------------------------------------------------------------

bulletList(A) ::= bulletList(B) LINE_BULLET_ITEM(C) itemTail(D). [PREC_RULE] {
  A = chain(B, make_list_item(engine, C, D, kind::listItemParagraph));
}
bulletList(A) ::= bulletList(B) LINE_BULLET_ITEM(C) continuationLines(D). [PREC_RULE] {
  A = chain(B, make_list_item(engine, C, D, kind::listItemPlain));
}
bulletList(A) ::= bulletList(B) LINE_BULLET_ITEM(C) chunks(D). [PREC_RULE] {
  A = chain(B, make_list_item(engine, C, D, kind::listItemParagraph));
}
bulletList(A) ::= bulletList(B) LINE_BULLET_ITEM(C). [PREC_RULE] {
  A = chain(B, make_block(C, kind::listItemPlain));
}
bulletList(A) ::= LINE_BULLET_ITEM(B) itemTail(C). [PREC_RULE] {
  A = make_list_item(engine, B, C, kind::listItemParagraph);
}
bulletList(A) ::= LINE_BULLET_ITEM(B) continuationLines(C). [PREC_RULE] {
  A = make_list_item(engine, B, C, kind::listItemPlain);
}
bulletList(A) ::= LINE_BULLET_ITEM(B) chunks(C). [PREC_RULE] {
  A = make_list_item(engine, B, C, kind::listItemParagraph);
}
bulletList(A) ::= LINE_BULLET_ITEM(B). [PREC_RULE] { A = make_block(B, kind::listItemPlain); }

orderedList(A) ::= orderedList(B) LINE_NUMBERED_ITEM(C) itemTail(D). [PREC_RULE] {
  A = chain(B, make_list_item(engine, C, D, kind::listItemParagraph));
}
orderedList(A) ::= orderedList(B) LINE_NUMBERED_ITEM(C) continuationLines(D). [PREC_RULE] {
  A = chain(B, make_list_item(engine, C, D, kind::listItemPlain));
}
orderedList(A) ::= orderedList(B) LINE_NUMBERED_ITEM(C) chunks(D). [PREC_RULE] {
  A = chain(B, make_list_item(engine, C, D, kind::listItemParagraph));
}
orderedList(A) ::= orderedList(B) LINE_NUMBERED_ITEM(C). [PREC_RULE] {
  A = chain(B, make_block(C, kind::listItemPlain));
}
orderedList(A) ::= LINE_NUMBERED_ITEM(B) itemTail(C). [PREC_RULE] {
  A = make_list_item(engine, B, C, kind::listItemParagraph);
}
orderedList(A) ::= LINE_NUMBERED_ITEM(B) continuationLines(C). [PREC_RULE] {
  A = make_list_item(engine, B, C, kind::listItemPlain);
}
orderedList(A) ::= LINE_NUMBERED_ITEM(B) chunks(C). [PREC_RULE] {
  A = make_list_item(engine, B, C, kind::listItemParagraph);
}
orderedList(A) ::= LINE_NUMBERED_ITEM(B). [PREC_RULE] { A = make_block(B, kind::listItemPlain); }

// --- Metadata, paragraphs and headings ----------------------------------------

metadataLines(A) ::= metadataLines(B) LINE_METADATA(C). [PREC_RULE] { A = chain(B, C); }
metadataLines(A) ::= metadataLines(B) LINE_CONTINUATION(C). [PREC_RULE] { A = chain(B, C); }
metadataLines(A) ::= metadataLines(B) LINE_SPECIAL(C). [PREC_RULE] { A = chain(B, C); }
metadataLines(A) ::= LINE_METADATA_DASHES(B) LINE_METADATA(C). [PREC_RULE] { A = chain(B, C); }
metadataLines(A) ::= LINE_METADATA(B). [PREC_RULE] { A = B; }

paragraphLines(A) ::= LINE_PLAIN(B) continuationLines(C). [PREC_RULE] { A = chain(B, C); }
paragraphLines(A) ::= tableRows(B). [PREC_RULE] { A = B; }
paragraphLines(A) ::= LINE_TABLE_SEPARATOR(B). [PREC_RULE] { A = B; }
paragraphLines(A) ::= LINE_PLAIN(B). [PREC_RULE] { A = B; }
paragraphLines(A) ::= LINE_HTML_COMMENT_END(B). [PREC_RULE] { A = B; }
paragraphLines(A) ::= definitions(B). [PREC_RULE] { A = B; }

setextHeading1(A) ::= paragraphLines(B) LINE_UNDERLINE_EQUALS(C). [PREC_RULE] { A = chain(B, C); }
setextHeading2(A) ::= paragraphLines(B) LINE_UNDERLINE_DASHES(C). [PREC_RULE] { A = chain(B, C); }

// --- Tables -------------------------------------------------------------------

tableHeader(A) ::= tableRows(B) LINE_TABLE_SEPARATOR(C). [PREC_RULE] {
  A = make_block_with_tail(B, C, kind::tableHead);
}
tableHeader(A) ::= LINE_TABLE_SEPARATOR(B). [PREC_TABLE_HEADER] {
  A = make_block(B, kind::tableHead);
}
tableRows(A) ::= tableRows(B) LINE_TABLE_ROW(C). [PREC_RULE] { A = chain(B, C); }
tableRows(A) ::= LINE_TABLE_ROW(B). [PREC_RULE] { A = B; }
tableSections(A) ::= tableSections(B) tableRowGroups(C) LINE_BLANK(D). [PREC_RULE] {
  A = chain(B, make_block_with_tail(C, D, kind::tableBody));
}
tableSections(A) ::= tableSections(B) tableRowGroups(C). [PREC_RULE] {
  A = chain(B, make_block(C, kind::tableBody));
}
tableSections(A) ::= tableRowGroups(B) LINE_BLANK(C). [PREC_RULE] {
  A = make_block_with_tail(B, C, kind::tableBody);
}
tableSections(A) ::= tableRowGroups(B). [PREC_RULE] { A = make_block(B, kind::tableBody); }
tableRowGroups(A) ::= tableRowGroups(B) tableRows(C). [PREC_RULE] { A = chain(B, C); }
tableRowGroups(A) ::= tableRowGroups(B) LINE_TABLE_SEPARATOR(C). [PREC_RULE] { A = chain(B, C); }
tableRowGroups(A) ::= tableRows(B). [PREC_RULE] { A = B; }
tableRowGroups(A) ::= LINE_TABLE_SEPARATOR(B). [PREC_RULE] { A = B; }

%code {
markup_parser* markup_parser_new(void* (*allocate)(std::size_t)) noexcept {
  return static_cast<markup_parser*>(markup_parser_lemonAlloc(allocate));
}

void markup_parser_free(markup_parser* parser, void (*release)(void*)) noexcept {
  if (parser != nullptr) markup_parser_lemonFree(parser, release);
}

void markup_parser_feed(markup_parser* parser, int symbol, token* line,
                        zrn_engine* engine) noexcept {
  markup_parser_lemon(parser, symbol, line, engine);
}
}
