// opml_grammar.y: the grammar of an OPML document as the reader takes it.
// Terminal codes are the OPML lexer's kinds 1-16, in this order; the end
// symbol is 0. Generated into the build tree by lemon; what it offers is
// declared in outline_grammar_internal.h.
//
// Lists of outlines are left-recursive, so a list of any length takes one
// stack entry and only nesting fills the stack.

%name opml_parser_lemon
%token_prefix OPML_
%token_type {token*}
%extra_argument {bool* accepted}
%stack_size 100
%start_symbol document

%include {
#include "markup/readers/outline_grammar_internal.h"

#include <cstdio>

#include "markup/readers/outline_lexer_internal.h"
}

%syntax_error {
  (void)yymajor;
  (void)yyminor;
  (void)accepted;
  std::fputs("Parser syntax error.\n", stderr);
}

%parse_failure {
  (void)accepted;
  std::fputs("Parser failed to successfully parse.\n", stderr);
}

%stack_overflow { (void)accepted; }

// Tokens are borrowed: nothing is freed.
%token_destructor { (void)$$; (void)accepted; }

%token XML_DECLARATION BLANK OPEN CLOSE HEAD_OPEN HEAD_CLOSE TITLE_OPEN TITLE_CLOSE
       BODY_OPEN BODY_CLOSE OUTLINE_OPEN OUTLINE_CLOSE PREAMBLE_OUTLINE METADATA_OUTLINE
       OUTLINE_EMPTY HEAD_EMPTY.

document ::= opml. { *accepted = true; }
document ::= XML_DECLARATION opml. { *accepted = true; }
document ::= opml BLANK. { *accepted = true; }
document ::= XML_DECLARATION opml BLANK. { *accepted = true; }

opml ::= OPEN head body CLOSE.
opml ::= OPEN body CLOSE.

head ::= HEAD_OPEN HEAD_CLOSE.
head ::= HEAD_OPEN TITLE_OPEN TITLE_CLOSE HEAD_CLOSE.
head ::= HEAD_EMPTY.

body ::= BODY_OPEN outlines BODY_CLOSE.

outlines ::= .
outlines ::= outlines outline.

someOutlines ::= outline.
someOutlines ::= someOutlines outline.

outline ::= OUTLINE_OPEN outlines OUTLINE_CLOSE.
outline ::= PREAMBLE_OUTLINE OUTLINE_CLOSE.
outline ::= METADATA_OUTLINE someOutlines OUTLINE_CLOSE.
outline ::= OUTLINE_EMPTY.

%code {
static_assert(OPML_HEAD_EMPTY == opml_kind::opmlHeadEmpty &&
                  OPML_OUTLINE_EMPTY == opml_kind::opmlOutlineEmpty &&
                  OPML_XML_DECLARATION == opml_kind::opmlXmlDeclaration,
              "terminal codes are the lexer's kinds");

opml_parser* opml_parser_new(void* (*allocate)(std::size_t)) noexcept {
  return static_cast<opml_parser*>(opml_parser_lemonAlloc(allocate));
}

void opml_parser_free(opml_parser* parser, void (*release)(void*)) noexcept {
  if (parser != nullptr) opml_parser_lemonFree(parser, release);
}

void opml_parser_feed(opml_parser* parser, int kind, token* t, bool* accepted) noexcept {
  opml_parser_lemon(parser, kind, t, accepted);
}
}
