// document_lists.h: lists read from a markup engine after a whole-text HTML
// export with asset recording: the heading tree, the CriticMarkup changes, the
// labels the text defines, the local files it uses and the keys of its
// bibliography. Nothing here uses Qt.
//
// Conventions:
// (1) Every function expects an engine on which zrn_engine_export_data() has
//     just run with OUTPUT_HTML_ASSETS; an engine that parsed nothing gives
//     empty lists (never null stacks, except for a null engine).
// (2) Lists are stacks of owned items (NUL-terminated strings or `header`
//     records) that belong to the caller, freed with the matching _free
//     function.
// (3) Offsets and lengths in `header` records are UTF-16 code units of the
//     engine's source: every byte weighs 1 (ASCII and lead bytes 0xC0-0xEF),
//     2 (lead bytes 0xF0-0xF7) or 0 (continuation bytes and 0xF8-0xFF).
// (4) An engine is used by one thread at a time; these functions keep no state.
#ifndef PREVIEW_ENGINE_DOCUMENT_LISTS_H_
#define PREVIEW_ENGINE_DOCUMENT_LISTS_H_

#include <cstdint>

#include "markup/markup.h"

// One node of the heading tree, also used for one CriticMarkup change.
struct header {
  char* text;           // heading text without markup, or the change's source text
  char* label;          // the heading's identifier; null for a change
  std::uint16_t level;  // token kind of the heading (62-67, 78, 79) or change (98-103)
  std::uint64_t start;  // UTF-16 offset in the source
  std::uint64_t len;    // UTF-16 length: the heading's section, or the change's text
  header* child;        // first child heading; null for a change
  header* next;         // next sibling heading; null for a change
};

// A new record with copies of text and label (either may be null), level 0;
// null when memory runs out.
header* header_new(const char* text, const char* label, std::uint64_t start,
                   std::uint64_t len) noexcept;
// Frees the record, its strings, its child subtree and its next chain.
void header_free(header* h) noexcept;

// Appends the text of a token (or of the token and all its next siblings):
// plain text as it stands, markers of emphasis, lists, quotes and heading
// labels left out, other tokens by their children.
void header_append_token_text(DString* out, const char* source, const token* t) noexcept;
void header_append_token_chain_text(DString* out, const char* source, const token* t) noexcept;

// The text of a heading token as its tree node holds it: its children's
// text, trailing blanks removed, into `out` (emptied first).
void header_heading_text(DString* out, const char* source, const token* heading) noexcept;

// The heading tree from the engine's header stack, starting at *index and
// taking headings of at least `required_level` (0 takes all); *index is left
// on the last heading taken. `state` makes the labels (null: no labels).
header* header_tree_build(zrn_engine* engine, export_state* state, std::uint64_t* index,
                          int required_level) noexcept;
// The whole heading tree (first top-level node), with labels made as an
// HTML export without smart typography makes them; null without headings.
header* header_tree_from_engine(zrn_engine* engine) noexcept;
// The engine's header token stack (borrowed).
stack* header_token_stack(zrn_engine* engine) noexcept;

// CriticMarkup changes in text order; a change directly followed by a comment,
// and the two halves of a substitution, give one record.
stack* critic_change_list_from_engine(zrn_engine* engine) noexcept;
void critic_change_list_free(stack* list) noexcept;

// Labels of abbreviations, citations, footnotes, glossary entries and link
// definitions, in that order, then "%" and each metadata key. Duplicates
// stay. Marks the labels' delimiter tokens consumed.
stack* reference_label_list_from_engine(zrn_engine* engine) noexcept;
void reference_label_list_free(stack* list) noexcept;

// Local files the text uses, as written (relative or absolute): the "css" and
// "bibtex" metadata values, link definition targets and image paths that are
// not addresses or fragments, then, when `folder` and `file` (the document's
// own path) are both given, every file that transclusion of the text would
// include, each file read once and within the transclusion bounds;
// `*complete` (may be null) turns false when that list stopped at a bound.
// Either path may be null.
stack* asset_list_from_engine(zrn_engine* engine, const char* folder, const char* file,
                              bool* complete = nullptr) noexcept;
void asset_list_free(stack* list) noexcept;

// Entry keys of the "bibtex" file (found relative to `folder`, with ".bib"
// added when needed); empty when there is none or it cannot be read.
stack* bibtex_key_list_from_engine(zrn_engine* engine, const char* folder) noexcept;

// Byte offsets to UTF-16 offsets of one text. Queries in rising order cost
// the bytes between them; a query behind the last restarts from the start.
// Offsets past the text's length count as its end.
struct utf16_cursor {
  const char* text;
  std::uint64_t length;
  std::uint64_t byte = 0;
  std::uint64_t unit = 0;

  utf16_cursor(const char* t, std::uint64_t n) : text(t), length(n) {}
  std::uint64_t units_at(std::uint64_t offset) noexcept;
};

// The byte offset of a UTF-16 offset of a NUL-terminated text of `length`
// bytes, as qv_utf8_prefix_for_utf16 answers it.
std::uint64_t utf8_offset_for_utf16(const char* text, std::uint64_t length,
                                    std::uint64_t units) noexcept;

#endif  // PREVIEW_ENGINE_DOCUMENT_LISTS_H_
