// parse.h: the parse pipeline, from a byte range of an engine's source to a
// token tree.
//
// A parse runs in stages: the tokenizer runs the lexer over the range and
// groups its tokens into one token per line, classifying each line as soon as
// it is complete; the block parser reduces the line kinds to blocks, finishing
// each block as it is taken in; the delimiter pass marks what may open and
// close; the pairing walk runs the engine's four pairing tables; emphasis is
// resolved last. Token offsets are absolute offsets into the source, whatever
// range was parsed.
//
// Trees returned to the caller are freed with token_drop_chain() (or
// token_drop_tree() on the root).
#ifndef MARKUP_PARSE_H_
#define MARKUP_PARSE_H_

#include <cstdint>

#include "markup/engine.h"
#include "markup/token.h"

// Parses `length` bytes of the source from `start` (length -1: to the end)
// into a new tree, a `root` token whose children are the blocks; the caller
// owns it. An empty range gives a tree holding one `emptyBlock`; a length past
// the end is cut at the end. What the engine learned before is forgotten, but
// the tree of an earlier whole-text parse stays in `root` (callers may still
// hold it) until the next whole-text parse, clear or disposal. A range that
// does not start at 0 reads no metadata. Null for a null engine, when the
// start lies past the end of the source, or when the parse runs out of token
// space (no partial tree is handed out).
token* zrn_engine_parse_span(zrn_engine* engine, uint64_t start, uint64_t length) noexcept;

// Parses the whole source and keeps the tree in the engine's `root`; out of
// token space, `root` is null and the engine holds nothing of the parse. Null
// does nothing.
void zrn_engine_parse_whole(zrn_engine* engine) noexcept;

// The tree of a whole-text parse of `text` with the given extension
// flags. The caller owns the tree; its offsets refer to the text passed. Null
// for a null text or when the parse runs out of token space.
token* zrn_text_parse_tree(const char* text, uint64_t flags) noexcept;

#endif  // MARKUP_PARSE_H_
