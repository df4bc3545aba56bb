// block_grammar_internal.h: the block parser generated from block_grammar.y.
//
// A parser serves one level of one parse: it is fed the line tokens of that
// level in order, each with its line kind as the symbol, and then the end
// symbol 0. Its reductions build block tokens over the lines, finish them and
// start the nested parses of list items, definitions and blockquotes; at the
// end the chain of blocks is left in the engine's `root`.
//
// The parser takes ownership of every line it is fed. Its stack has 100
// entries; the grammar needs at most a dozen.
#ifndef MARKUP_BLOCK_GRAMMAR_INTERNAL_H_
#define MARKUP_BLOCK_GRAMMAR_INTERNAL_H_

#include <cstddef>

struct token;
struct zrn_engine;
struct markup_parser;

// New parser holding only its start state, allocated with `allocate`; null
// when the allocation fails.
markup_parser* markup_parser_new(void* (*allocate)(std::size_t)) noexcept;

// Releases the parser with `release`; values left on its stack are not freed.
// Null does nothing.
void markup_parser_free(markup_parser* parser, void (*release)(void*)) noexcept;

// Performs every reduction the symbol calls for, then shifts it. `symbol` is a
// line kind (1-40) with its line token, or 0 with null to end the parse.
void markup_parser_feed(markup_parser* parser, int symbol, token* line,
                        zrn_engine* engine) noexcept;

#endif  // MARKUP_BLOCK_GRAMMAR_INTERNAL_H_
