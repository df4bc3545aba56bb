// odf_text.h: text-level operations of the OpenDocument writer: escaping
// with tab and line-break elements, smart typography, code and math content,
// resolved links, images in frames, and the table of contents.
//
// All output is appended to the given DString and is XML: bytes that XML does
// not allow (control characters other than tab and line ends, and the
// non-characters U+FFFE and U+FFFF) are left out. Link and image writers are
// called after resolve_link() found a record; the caller keeps the record.
#ifndef MARKUP_WRITERS_ODF_TEXT_H_
#define MARKUP_WRITERS_ODF_TEXT_H_

#include <cstdint>
#include <string_view>

#include "markup/d_string.h"
#include "markup/token.h"

struct export_state;
struct link_record;

// Appends one byte escaped for OpenDocument XML: a tab becomes "<text:tab/>";
// with `line_break`, a line end becomes "<text:line-break/>\n".
void odf_escape_char(DString* out, char c, std::uint8_t line_break) noexcept;
// Each byte through odf_escape_char; a null text appends nothing.
void odf_escape_string(DString* out, const char* text, std::uint8_t line_break) noexcept;
void odf_smart_typography(DString* out, std::uint16_t code, const export_state* state) noexcept;

// Code content: code blocks and code spans, lines joined by line-break
// elements; runs of spaces and tabs are written as "<text:s/>" and
// "<text:tab/>" elements where the format would fold them.
void odf_export_verbatim_token(DString* out, const char* source, token* t,
                               export_state* state) noexcept;
void odf_export_verbatim_chain(DString* out, const char* source, token* head,
                               export_state* state) noexcept;
// Math content: the delimiters as "\(", "\)", "\[", "\]", the rest as code.
void odf_export_math_token(DString* out, const char* source, token* t,
                           export_state* state) noexcept;
void odf_export_math_chain(DString* out, const char* source, token* head,
                           export_state* state) noexcept;

void odf_export_link(DString* out, const char* source, token* link, const link_record* record,
                     export_state* state) noexcept;
// An image in a frame; with `figure`, a numbered caption from its text.
void odf_export_image(DString* out, const char* source, token* image, const link_record* record,
                      export_state* state, std::uint8_t figure) noexcept;

// A table-of-contents section of the headers from `lowest` to `highest`
// level; label_counter is kept.
void odf_export_toc(DString* out, const char* source, export_state* state, int lowest,
                    int highest) noexcept;
void odf_toc_entries(DString* out, const char* source, export_state* state, std::uint64_t* index,
                     int current_level, int lowest, int highest) noexcept;

namespace markup {
// Appends text as XML character data: "&", "<" and ">" as references, bytes
// that XML does not allow left out, everything else as it is.
void put_xml_text(DString* out, std::string_view text);
// The same for an attribute value, with '"' as a reference too.
void put_xml_attribute(DString* out, std::string_view text);
}  // namespace markup

#endif  // MARKUP_WRITERS_ODF_TEXT_H_
