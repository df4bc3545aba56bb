// itmz_grammar.y: the grammar of an iThoughts map as the reader takes it.
// Terminal codes are the iThoughts lexer's kinds 1-11, in this order; the end
// symbol is 0. Generated into the build tree by lemon; what it offers is
// declared in outline_grammar_internal.h.
//
// Lists of topics are left-recursive, so a list of any length takes one
// stack entry and only nesting fills the stack.

%name itmz_parser_lemon
%token_prefix ITMZ_
%token_type {token*}
%extra_argument {bool* accepted}
%stack_size 100
%start_symbol map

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

%token MAP_OPEN MAP_CLOSE TOPICS_OPEN TOPICS_CLOSE TOPIC_OPEN TOPIC_CLOSE PREAMBLE_TOPIC
       METADATA_TOPIC TOPIC_EMPTY RELATIONSHIPS_OPEN RELATIONSHIPS_CLOSE.

map ::= MAP_OPEN MAP_CLOSE. { *accepted = true; }
map ::= MAP_OPEN topicsPart MAP_CLOSE. { *accepted = true; }
map ::= MAP_OPEN relationships MAP_CLOSE. { *accepted = true; }
map ::= MAP_OPEN topicsPart relationships MAP_CLOSE. { *accepted = true; }

topicsPart ::= TOPICS_OPEN someTopics TOPICS_CLOSE.
topicsPart ::= TOPICS_OPEN TOPICS_CLOSE.
topicsPart ::= someTopics.

someTopics ::= topic.
someTopics ::= someTopics topic.

topics ::= .
topics ::= topics topic.

topic ::= TOPIC_OPEN topics TOPIC_CLOSE.
topic ::= PREAMBLE_TOPIC TOPIC_CLOSE.
topic ::= METADATA_TOPIC topics TOPIC_CLOSE.
topic ::= TOPIC_EMPTY.

relationships ::= RELATIONSHIPS_OPEN RELATIONSHIPS_CLOSE.

%code {
static_assert(ITMZ_MAP_OPEN == itmz_kind::itmzMapOpen &&
                  ITMZ_TOPIC_EMPTY == itmz_kind::itmzTopicEmpty &&
                  ITMZ_RELATIONSHIPS_CLOSE == itmz_kind::itmzRelationshipsClose,
              "terminal codes are the lexer's kinds");

itmz_parser* itmz_parser_new(void* (*allocate)(std::size_t)) noexcept {
  return static_cast<itmz_parser*>(itmz_parser_lemonAlloc(allocate));
}

void itmz_parser_free(itmz_parser* parser, void (*release)(void*)) noexcept {
  if (parser != nullptr) itmz_parser_lemonFree(parser, release);
}

void itmz_parser_feed(itmz_parser* parser, int kind, token* t, bool* accepted) noexcept {
  itmz_parser_lemon(parser, kind, t, accepted);
}
}
