// raw_filters.h: small shared operations of the writers: raw-output filters,
// table alignments and captions, fenced-code languages, output trimming, and
// the XML scanning that the outline readers need.
//
// Strings returned here are malloc'd and belong to the caller.
#ifndef MARKUP_RAW_FILTERS_H_
#define MARKUP_RAW_FILTERS_H_

#include <cstddef>
#include <cstdint>

#include "markup/d_string.h"
#include "markup/token.h"

struct export_state;

// Whether raw source marked with `filter` is written in `format`.
bool raw_filter_matches_format(const char* filter, int format) noexcept;
// For a rawFilter token, whether its filter matches; false for other kinds.
bool raw_token_matches_format(const token* t, const char* source, int format) noexcept;

// Fills the state's column alignment letters and count from the table's
// separator row, which becomes `consumed`.
void table_alignment_string(const char* source, token* table, export_state* state) noexcept;
// Whether the block after the table is its caption.
bool table_has_caption(const token* table) noexcept;

// The first word after the token on its line, or null.
char* code_fence_language(const token* t, const char* source) noexcept;
// Removes trailing spaces and tabs.
void trim_trailing_blanks(DString* text) noexcept;

// The index just past the first character reference to a line feed or a
// carriage return ("&#10;", "&#xD;"...) that starts at or before `length`, or -1.
long find_xml_newline_entity(const char* text, std::size_t length) noexcept;
// Appends text[start, start + length) with &amp; &apos; &gt; &lt; &quot; and
// the decimal and hexadecimal references to characters of XML decoded, in one
// pass (so "&amp;#233;" gives "&#233;"). Anything else after an '&' (another
// named entity, a reference to no character) is copied as it is. A reference
// that starts inside the range is decoded whole.
void append_xml_unescaped(DString* out, const char* text, std::size_t start,
                          std::size_t length) noexcept;
std::size_t xml_name_length(const char* text) noexcept;
std::size_t xml_skip_whitespace(const char* text) noexcept;
std::size_t xml_quoted_length(const char* text) noexcept;
std::size_t xml_equals_quote_offset(const char* text) noexcept;
// Reads the next attribute at `position`; frees and replaces *name and *value.
std::size_t xml_next_attribute(const char* tag, std::size_t position, char** name,
                               char** value) noexcept;
// The value of the attribute named `name` (ASCII case ignored), or null.
char* xml_attribute_value(const char* tag, std::size_t position, const char* name) noexcept;

#endif  // MARKUP_RAW_FILTERS_H_
