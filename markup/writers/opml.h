// opml.h: the OPML writer. Every header at the top level of the document
// becomes an outline, nested by header level, whose text attribute holds the
// header's text and whose _note attribute holds the markup source of its
// section verbatim, so that the OPML reader can rebuild the text. Text before
// the first header goes into a ">>Preamble<<" outline, the metadata into a
// closing ">>Metadata<<" outline with one child per key.
//
// Every function appends to `out`; `source` is the engine's text and tokens
// belong to its tree. Not thread-safe: one export runs at a time.
#ifndef MARKUP_WRITERS_OPML_H_
#define MARKUP_WRITERS_OPML_H_

#include <cstdint>

#include "markup/d_string.h"
#include "markup/token.h"

struct export_state;

// The chain walker; the root token writes the whole document.
void opml_export_token_chain(DString* out, const char* source, token* first,
                             export_state* state) noexcept;
// A header opens an outline, the root writes the document, every other kind
// writes nothing; a null token writes nothing.
void opml_export_token(DString* out, const char* source, token* t, export_state* state) noexcept;
// source[start, start + length) escaped for an attribute value (see
// markup::outline::append_escaped for control bytes and invalid UTF-8).
void opml_append_escaped(DString* out, const char* source, std::uint64_t start,
                         std::uint64_t length) noexcept;
// Finishes the open outline's note, closes the outlines that `t` ends and,
// for a header, opens its element.
void opml_begin_outline(DString* out, const char* source, token* t, export_state* state) noexcept;
// The head with the metadata title; nothing without a title.
void opml_export_head(DString* out, export_state* state) noexcept;
// The Metadata outline; nothing without metadata.
void opml_export_metadata(DString* out, export_state* state) noexcept;

#endif  // MARKUP_WRITERS_OPML_H_
