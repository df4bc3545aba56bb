// labels.h: the two normal forms of text used as keys and identifiers (the
// label and the cleaned text), header labels, and reading the source text of
// tokens.
//
// Every string returned here is newly allocated with malloc and belongs to
// the caller; null arguments give null.
#ifndef MARKUP_LABELS_H_
#define MARKUP_LABELS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "markup/d_string.h"
#include "markup/token.h"

struct export_state;

// ASCII letters lower-cased, digits and '-', '.', ':', '_' kept, multi-byte
// characters kept whole, every other byte dropped.
char* label_from_string(const char* text) noexcept;
char* label_from_token(const char* source, const token* t) noexcept;

// The header's label: explicit, random (EXT_RANDOM_LABELS) or from its text.
char* header_label(const char* source, token* header, export_state* state) noexcept;
// The token that gives the header an explicit label (marked headingLabel), or
// null.
token* header_explicit_label_token(token* header, const char* source) noexcept;
// Prepares a header's children for writing: drops trailing markers and blanks.
void header_trim_trailing_markers(token* header, const char* source) noexcept;

// White space collapsed and trimmed; optionally ASCII lower-cased; with
// `unescape`, "&amp;" becomes '&' and backslashes go, else a backslash before
// a line end is a hard line break.
char* clean_text(const char* text, bool lower_case, bool unescape) noexcept;
char* clean_text_range(const char* source, std::size_t start, std::size_t length,
                       bool lower_case) noexcept;
char* clean_token_inner_text(const char* source, const token* t, bool lower_case) noexcept;
char* clean_token_text(const char* source, const token* t, bool lower_case) noexcept;

// The source text inside the token's delimiters; null without children.
char* token_inner_text(const char* source, const token* t) noexcept;

// Appends the token's source text, descending into HTML blocks and emphasis,
// leaving out emphasis markers, quote markers and consumed tokens.
void append_token_source_text(DString* out, const char* source, const token* t) noexcept;
void append_chain_source_text(DString* out, const char* source, const token* head) noexcept;

// A copy of at most `max` bytes, ending early at a NUL.
char* string_copy_n(const char* text, std::size_t max) noexcept;

// Leading indentation of a chain becomes `consumed`; the first text token
// loses its leading blanks.
void token_chain_consume_indent(token* head, const char* source) noexcept;

namespace markup {
// The label header_label() gives `header` when it is the one its link record
// holds, without a copy (it lives as long as the engine's records); null when
// header_label() has to form it. Advances as header_label() does.
const char* kept_header_label(const token* header, export_state* state) noexcept;
std::string label_of(std::string_view text);
std::string clean(std::string_view text, bool lower_case, bool unescape);
// The same forms written to `out`, which has room for text.size() bytes (a
// form is never longer than its text); the length written.
std::size_t label_into(std::string_view text, char* out);
std::size_t clean_into(std::string_view text, bool lower_case, bool unescape, char* out);
// The same forms in a malloc'd NUL-terminated string; null when memory runs
// out.
char* c_label(std::string_view text) noexcept;
char* c_clean(std::string_view text, bool lower_case, bool unescape) noexcept;
// The source text inside the token's delimiters, ending early at a NUL;
// empty without children.
std::string_view inner_text_view(const char* source, const token* t);
// The inner text range of a token, or false without children.
bool inner_range(const char* source, const token* t, std::size_t& start, std::size_t& length);
// A malloc'd NUL-terminated copy; null when memory runs out.
char* to_c_string(std::string_view text) noexcept;
}  // namespace markup

#endif  // MARKUP_LABELS_H_
