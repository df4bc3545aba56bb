// links.h: link definitions, inline links, destinations and attribute lists,
// headers and table captions as link targets, and link resolution.
//
// Records found through an export_state belong to the state's engine; records
// made for one inline link belong to the caller (link_record_free).
#ifndef MARKUP_LINKS_H_
#define MARKUP_LINKS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "markup/token.h"

struct attribute;
struct export_state;
struct link_record;
struct zrn_engine;

// A new attribute list read from `text`, or null when no attribute starts it.
attribute* attributes_parse(const char* text) noexcept;
// The destination at source[position], at most `max` bytes, unescaped; with
// `validate`, null unless it is one URL. *out_position (may be null) moves
// past it.
char* url_from_source(const char* source, std::size_t position, std::size_t max,
                      std::size_t* out_position, bool validate) noexcept;
bool string_is_url(const char* text) noexcept;
#ifdef ZRN_COUNT_WORK
// Bytes the destination scanner has read for url_from_source() and inline
// links on this thread, for tests that bound the work (counted only in builds
// with ZRN_COUNT_WORK, those that build the tests).
std::uint64_t link_destination_bytes_scanned() noexcept;
#endif

// Records the link definition (or note definition) at the cursor; false when
// the block is no definition.
bool process_link_definition(zrn_engine* engine, token** cursor) noexcept;
char* link_definition_destination(const char* source, token** cursor, bool validate) noexcept;
void token_chain_mark_single_spaces(token* head, const char* source) noexcept;
void token_cursor_skip_blanks(token** cursor) noexcept;

// Destination, title and attribute text of an inline link (each may be null;
// the caller frees them).
void inline_link_parts(const token* parens, const char* source, char** destination, char** title,
                       char** attributes) noexcept;
link_record* inline_link_record(export_state* state, const token* parens,
                                const char* source) noexcept;

// The link record made for `header` (null: none), owned by engine->links.
link_record* header_link_record(zrn_engine* engine, token* header) noexcept;
// Records for every heading; `labels`, when given, receives each heading's
// label as its record holds it (null: no record), in the order of
// engine->headers, or stays empty.
void header_link_records(zrn_engine* engine, std::vector<const char*>* labels = nullptr) noexcept;
namespace markup {
// As header_link_record() and table_caption_link_record(), without putting
// the record on engine->links.
link_record* unlisted_header_link_record(zrn_engine* engine, token* header) noexcept;
link_record* unlisted_caption_link_record(zrn_engine* engine, token* table) noexcept;
// Asks for the memory that the headings a few places after `i` will read:
// each reads its token, its last children and its text, a chain of loads,
// each asked for once the one before has had time to arrive.
inline void prefetch_for_header(void* const* headers, std::uint64_t count, std::uint64_t i,
                                const char* source) noexcept {
  if (i + 12 < count) __builtin_prefetch(headers[i + 12]);
  if (i + 8 < count) __builtin_prefetch(static_cast<const token*>(headers[i + 8])->child);
  if (i + 4 < count) {
    const auto* h = static_cast<const token*>(headers[i + 4]);
    if (const token* first = h->child) {
      const auto* last = reinterpret_cast<const char*>(static_cast<const token*>(first->tail));
      __builtin_prefetch(last);
      __builtin_prefetch(last - sizeof(token));
    }
    if (source) __builtin_prefetch(source + h->start);
  }
}
}  // namespace markup
void table_caption_link_record(zrn_engine* engine, token* table) noexcept;
void table_caption_link_records(zrn_engine* engine) noexcept;

link_record* link_find(const export_state* state, const char* text) noexcept;
link_record* link_find(const export_state* state, std::string_view text) noexcept;

// Finds the target of a brackets or image token. *record is null when there
// is none; *skip is the number of following siblings the writer passes over;
// *is_inline is 1 when the record was made for this call (the caller frees it).
void resolve_link(const char* source, export_state* state, token* t, link_record** record,
                  std::int16_t* skip, std::uint8_t* is_inline) noexcept;

#endif  // MARKUP_LINKS_H_
