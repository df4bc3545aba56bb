// itmz.h: the iThoughts writer. The map's central topic carries the document's
// title; below it every header at the top level becomes a topic, nested by
// header level, with the header's text and the markup source of its section
// as note, as in the OPML writer (opml.h), plus a Preamble and a Metadata
// topic. Every topic gets a fresh random identifier. The map is packed as the
// one member "mapdata.xml" of a zip archive.
//
// Every function appends to `out`; `source` is the engine's text. Not
// thread-safe: one export runs at a time (identifiers draw from rand()).
#ifndef MARKUP_WRITERS_ITMZ_H_
#define MARKUP_WRITERS_ITMZ_H_

#include <cstdint>

#include "markup/d_string.h"
#include "markup/token.h"

struct export_state;
struct zrn_engine;

// The chain walker; the root token writes the whole map.
void itmz_export_token_chain(DString* out, const char* source, token* first,
                             export_state* state) noexcept;
// A header opens a topic, the root writes the map, other kinds write nothing.
void itmz_export_token(DString* out, const char* source, token* t, export_state* state) noexcept;
// The escaping of opml_append_escaped.
void itmz_append_escaped(DString* out, const char* source, std::uint64_t start,
                         std::uint64_t length) noexcept;
// As opml_begin_outline, with topic elements.
void itmz_begin_topic(DString* out, const char* source, token* t, export_state* state) noexcept;
// The central topic's start tag, with the metadata title as text.
void itmz_export_root_topic(DString* out, export_state* state) noexcept;
// The Preamble topic's start tag, when the document has a Preamble.
void itmz_export_preamble_start(DString* out, token* root, export_state* state) noexcept;
// The Metadata topic; nothing without metadata.
void itmz_export_metadata(DString* out, export_state* state) noexcept;

// A new DString holding the zip archive with the member "mapdata.xml" (the
// map, deflated at level 9); empty when the archive cannot be finished
// (reported on standard error). The caller keeps `xml`; `engine` is unused.
DString* itmz_package(const DString* xml, zrn_engine* engine) noexcept;

#endif  // MARKUP_WRITERS_ITMZ_H_
