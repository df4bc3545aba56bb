// delimiters_internal.h: the inline delimiter rules and emphasis resolution.
//
// Between block parsing and pairing, one pass decides from the bytes around
// each delimiter whether it may open a pair, close one, or neither, and turns
// some delimiters into other kinds (an apostrophe inside a word, a hyphen that
// is no dash, a short superscript). After pairing, a second pass turns matched
// star and underscore pairs into emphasis and strong emphasis.
#ifndef MARKUP_DELIMITERS_INTERNAL_H_
#define MARKUP_DELIMITERS_INTERNAL_H_

#include "markup/engine.h"
#include "markup/token.h"

// The delimiter pass over the tree of one parse.
void zrn_engine_mark_delimiters(zrn_engine* engine, token* tree) noexcept;

// The emphasis pass over the chain and, recursively, its descendants.
void zrn_engine_resolve_emphasis(token* head) noexcept;

// The same two passes for one block of a tree's top level, as the whole-tree
// passes treat it.
void zrn_engine_mark_block_delimiters(zrn_engine* engine, token* block) noexcept;
void zrn_engine_resolve_block_emphasis(token* block) noexcept;

#endif  // MARKUP_DELIMITERS_INTERNAL_H_
