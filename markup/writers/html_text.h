// html_text.h: text-level operations of the HTML writer: escaping (with the
// scrambling of e-mail addresses), smart typography, resolved links and
// images, and tables of contents.
//
// All output is appended to the given DString. Link and image writers are
// called after resolve_link() found a record; the caller keeps the record.
#ifndef MARKUP_WRITERS_HTML_TEXT_H_
#define MARKUP_WRITERS_HTML_TEXT_H_

#include <cstdint>
#include <string_view>

#include "markup/d_string.h"
#include "markup/token.h"
#include "markup/writers/token_rules.h"

struct export_state;
struct link_record;

// Appends one byte escaped for HTML. With `obfuscate` exactly 1, ASCII bytes
// other than line ends and the special characters become random decimal or
// hexadecimal character references; with `line_break`, line ends become
// "<br/>\n".
void html_escape_char(DString* out, char c, std::uint8_t obfuscate,
                      std::uint8_t line_break) noexcept;
// Each byte through html_escape_char; a null text appends nothing.
void html_escape_string(DString* out, const char* text, std::uint8_t obfuscate,
                        std::uint8_t line_break) noexcept;
void html_smart_typography(DString* out, std::uint16_t code, const export_state* state) noexcept;

void html_export_link(DString* out, const char* source, token* link, const link_record* record,
                      export_state* state) noexcept;
// `alone` is set when the image is the only content of its block: it is then
// written as a figure with its alt text as caption.
void html_export_image(DString* out, const char* source, token* image, const link_record* record,
                       export_state* state, std::uint8_t alone) noexcept;

void html_export_toc_list(DString* out, const char* source, export_state* state,
                          std::uint64_t* index, int current_level, int lowest,
                          int highest) noexcept;
void html_export_toc(DString* out, const char* source, export_state* state, int lowest,
                     int highest) noexcept;

// A malloc'd copy; null for null or when memory runs out.
char* html_string_copy(const char* text) noexcept;

namespace markup {
// Appends the bytes escaped for an attribute value or text (no flags).
void put_escaped(DString* out, std::string_view text);
void put_int(DString* out, long long n);
}  // namespace markup

#endif  // MARKUP_WRITERS_HTML_TEXT_H_
