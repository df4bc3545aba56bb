// parse_internal.h: the stages of the parse pipeline and the block grammar's
// reduction helpers, for the pipeline itself and its tests.
#ifndef MARKUP_PARSE_INTERNAL_H_
#define MARKUP_PARSE_INTERNAL_H_

#include <cstdint>

#include "markup/engine.h"
#include "markup/pair_table.h"
#include "markup/parse.h"
#include "markup/stack.h"
#include "markup/token.h"

// A `root` token whose children are the classified line tokens of the range;
// with stop_at_blank the tokenizing ends after the first blank line.
token* zrn_engine_tokenize(zrn_engine* engine, uint64_t start, uint64_t length,
                           bool stop_at_blank) noexcept;

// Sets the line token's kind from its first tokens (and the kinds of some of
// its children).
void zrn_engine_classify_line(zrn_engine* engine, token* line) noexcept;

// Replaces the parent's children (line tokens) by the blocks built from them.
// At nesting depth 1000 the lines are left as they are. Nested parses recurse:
// a text nested to that depth needs about 1 MB of call stack (more under the
// sanitizers), so parse on threads with a few megabytes of stack.
void zrn_engine_parse_lines(zrn_engine* engine, token* parent) noexcept;

// Pairs the inline tokens of the blocks of `tree` that may hold pairs.
void zrn_engine_pair_blocks(token* tree, const pair_table* table, stack* open) noexcept;

// Nested parses started by the block grammar's reductions.
void zrn_engine_parse_list_item(zrn_engine* engine, token* item) noexcept;
void zrn_engine_parse_definition(zrn_engine* engine, token* definition) noexcept;
void zrn_engine_parse_blockquote(zrn_engine* engine, token* quote) noexcept;

// Turns a tight list into a loose one when its items hold paragraphs, and
// items whose first block is no paragraph into `listItemPlain`.
void list_mark_tightness(token* list) noexcept;

// Turns a paragraph that begins with a block-level HTML tag, or with a tag or
// comment alone on its first line, into an `htmlBlock`.
void paragraph_to_html_block(zrn_engine* engine, token* paragraph) noexcept;

namespace markup::grammar {

// Reduction helpers of the block grammar (block_grammar.y). Each takes chains
// of line tokens and returns the value of the rule.
// Links `more` after the chain `head`; both heads know their last token.
// Either may be null: a reduction that could not have a token for its block
// (the token space is spent) gives null, having freed its lines.
inline token* chain(token* head, token* more) noexcept {
  if (head == nullptr) return more;
  if (more == nullptr) return head;
  token* last = head->tail;
  last->next = more;
  more->prev = last;
  head->tail = more->tail;
  return head;
}
token* make_block(token* lines, uint16_t type) noexcept;
token* make_block_with_tail(token* lines, token* tail_line, uint16_t type) noexcept;
token* first_block(zrn_engine* engine, token* block) noexcept;
token* append_block(zrn_engine* engine, token* blocks, token* block) noexcept;
token* make_header(zrn_engine* engine, token* lines, uint16_t type) noexcept;
token* make_blockquote(zrn_engine* engine, token* lines) noexcept;
token* make_definition_block(zrn_engine* engine, token* lines, uint16_t type, bool nested) noexcept;
token* make_definition_entry(zrn_engine* engine, token* line, token* body) noexcept;
token* make_fenced_code(token* lines) noexcept;
token* extend_fence(token* body, token* line) noexcept;
token* close_fence(token* body, token* line) noexcept;
token* make_list(token* items, uint16_t type) noexcept;
token* make_list_item(zrn_engine* engine, token* line, token* tail, uint16_t type) noexcept;
token* make_paragraph(zrn_engine* engine, token* lines) noexcept;
token* make_table(zrn_engine* engine, token* lines) noexcept;

}  // namespace markup::grammar

#endif  // MARKUP_PARSE_INTERNAL_H_
