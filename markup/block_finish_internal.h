// block_finish_internal.h: turning a reduced block's line tokens into its contents.
//
// When the block parser takes in a block, the block's children are still
// whole line tokens. Finishing replaces each line by the tokens inside it,
// without the indentation that only placed the line, wraps setext underlines
// as markers, cuts table rows into cells, marks definition-list terms and
// takes the blank lines of tables and definition lists out of the output.
// Metadata blocks go to the metadata reader instead.
#ifndef MARKUP_BLOCK_FINISH_INTERNAL_H_
#define MARKUP_BLOCK_FINISH_INTERNAL_H_

#include "markup/engine.h"
#include "markup/token.h"

// Finishes the block; null or a block without children is left alone. Every
// block is finished exactly once, when the grammar takes it in.
void zrn_engine_finish_block(zrn_engine* engine, token* block) noexcept;

// The ':' that opens a definition line, past the blanks before it; the
// line's first child when there is no such colon. The line must have
// children.
token* definition_line_marker(token* line) noexcept;

#endif  // MARKUP_BLOCK_FINISH_INTERNAL_H_
