// scanners_internal.h: recognisers for line constructs (headings, fences, metadata,
// definitions, table rows) and inline constructs (attributes, e-mail
// addresses, URLs, link parts, raw HTML).
//
// Conventions for every recogniser declared below:
// (1) `text` points at the first byte to examine inside NUL-terminated UTF-8
//     text; a recogniser reads no further than that NUL.
// (2) The result is the number of bytes of the construct that starts there,
//     0 when there is none. The construct need not fill the text.
// (3) Where a construct ends with "an end of line", that is CR LF, LF, CR or
//     the terminating NUL; a line end is counted in the result, the NUL not.
// (4) Pure functions: no state, no allocation, safe on any thread.
#ifndef MARKUP_SCANNERS_INTERNAL_H_
#define MARKUP_SCANNERS_INTERNAL_H_

#include <cstddef>

// --- line constructs -----------------------------------------------------------

// '#' marks, blanks or tabs, then one visible character; bytes through it.
size_t match_atx_heading_marker(const char* text) noexcept;
// Up to three blanks, then two or more '=' or two or more '-', then an end of line.
size_t match_setext_underline(const char* text) noexcept;
// Up to three blanks, three or more backticks or tildes, blanks and tabs, end of line.
size_t match_fence_plain(const char* text) noexcept;
// As above with an info text holding no backtick and no apostrophe.
size_t match_fence_with_info(const char* text) noexcept;
// A metadata line (key, ':', value), or a line of three or more dashes and
// then a metadata line; bytes of the line or lines, line ends included.
size_t match_metadata_line(const char* text) noexcept;
// A key, ':', and nothing but blanks and tabs up to the end of line.
size_t match_metadata_key_only(const char* text) noexcept;
// A metadata key; its length includes trailing blanks and tabs.
size_t match_metadata_key(const char* text) noexcept;
// Up to three blanks, ':', then a blank, a tab or a visible character.
size_t match_definition_marker(const char* text) noexcept;
// A table separator row such as "|---|:--:|"; bytes through the end of line.
size_t match_table_separator_line(const char* text) noexcept;
// The alignment code of one separator cell: bit 1 left colon, 2 right colon,
// 4 both colons (instead of 1 and 2), 8 a trailing '+'; 0 for none or no cell.
size_t match_table_alignment_cell(const char* text) noexcept;
// "[>label]:" (and "[#", "[^", "[?", "[") followed by at least one character;
// bytes from the start to the end of the line's text.
size_t match_abbreviation_definition_start(const char* text) noexcept;
size_t match_citation_definition_start(const char* text) noexcept;
size_t match_footnote_definition_start(const char* text) noexcept;
size_t match_glossary_definition_start(const char* text) noexcept;
size_t match_link_definition_start(const char* text) noexcept;
// Whether the match above is not 0, without measuring the line.
bool abbreviation_definition_starts(const char* text) noexcept;
bool citation_definition_starts(const char* text) noexcept;
bool footnote_definition_starts(const char* text) noexcept;
bool glossary_definition_starts(const char* text) noexcept;
bool link_definition_starts(const char* text) noexcept;
// A complete link reference definition: label, destination, optional title;
// bytes through the line end (the destination or the title may stand on the
// following line).
size_t match_link_definition(const char* text) noexcept;

// --- inline constructs ---------------------------------------------------------

// Blanks and tabs with at most one line end among them; at least one byte.
size_t match_blank_run(const char* text) noexcept;
// ':', '_' or a letter, then letters, digits, ':', '_', '-' and '.'.
size_t match_attribute_key(const char* text) noexcept;
// Quoted text (quotes included) or a run of letters, digits, '-' and '.'.
size_t match_attribute_value(const char* text) noexcept;
// An optional separator, a key, '=', blanks and tabs, a value.
size_t match_attribute(const char* text) noexcept;
// The longest run of one or more attributes.
size_t match_attribute_list(const char* text) noexcept;
// An e-mail address, optionally after "mailto:" in any letter case.
size_t match_email_address(const char* text) noexcept;
// A scheme of letters and '-', "://" and a host; or an e-mail address.
size_t match_url(const char* text) noexcept;
// A run of characters other than NUL, tab, line ends and blanks.
size_t match_link_destination(const char* text) noexcept;
// The same, scanning no further than the character that reaches `max` bytes:
// the smaller of that run's length and `max`.
size_t match_link_destination_within(const char* text, size_t max) noexcept;
// A title in double quotes, apostrophes or parentheses, delimiters included.
size_t match_link_title(const char* text) noexcept;
// "<!--" ... "-->"; bytes through the closing '>'.
size_t match_html_comment(const char* text) noexcept;
// An HTML comment, or an opening or closing tag of any element name.
size_t match_inline_html(const char* text) noexcept;
// An opening or closing tag of a block-level element, in any letter case.
size_t match_html_block_tag(const char* text) noexcept;
// An HTML comment or tag, blanks and tabs, then a line end (included).
size_t match_html_tag_line(const char* text) noexcept;

#endif  // MARKUP_SCANNERS_INTERNAL_H_
