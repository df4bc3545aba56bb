// latex_text.h: text-level operations of the LaTeX writer: escaping, smart
// typography, resolved links and images, image dimensions and the unused
// itemised table of contents.
//
// All output is appended to the given DString; a null output does nothing.
// Link and image writers are called after resolve_link() found a record; the
// caller keeps the record.
#ifndef MARKUP_WRITERS_LATEX_TEXT_H_
#define MARKUP_WRITERS_LATEX_TEXT_H_

#include <cstdint>
#include <string_view>

#include "markup/d_string.h"
#include "markup/token.h"

struct export_state;
struct link_record;

// Appends one byte escaped for LaTeX text; line ends become "\\" line breaks,
// bytes of multi-byte characters pass unchanged.
void latex_escape_char(DString* out, char c) noexcept;
// Each byte through latex_escape_char; a null text appends nothing.
void latex_escape_string(DString* out, const char* text) noexcept;
// As latex_escape_string, but underscores stay bare: for cross-reference targets.
void latex_escape_label(DString* out, const char* text) noexcept;
// A dash, ellipsis, apostrophe or smart quote (token kinds and the smart
// codes) in the state's quote style; other codes append nothing.
void latex_smart_typography(DString* out, std::uint16_t code, const export_state* state) noexcept;

void latex_export_link(DString* out, const char* source, token* link, const link_record* record,
                       export_state* state) noexcept;
// With `figure`, the image stands alone in its paragraph and becomes a
// figure with caption and label.
void latex_export_image(DString* out, const char* source, token* image, const link_record* record,
                        export_state* state, std::uint8_t figure) noexcept;

// The headers as nested itemize lists with references to their labels.
void latex_toc_list(DString* out, const char* source, export_state* state) noexcept;

namespace markup {
// Appends the bytes escaped for LaTeX text.
void put_latex_escaped(DString* out, std::string_view text);
// Appends a URL for an argument of \href: the bytes TeX would read as
// markup ("#", "%", "&", "\", "{", "}", "~", "^", "_") are escaped so that
// hyperref still links to the URL as written.
void put_latex_url(DString* out, std::string_view url);
// Appends a glossary or acronym key that TeX reads back as written: ASCII
// letters and digits stay, every other byte becomes "-" and two hex digits.
void put_latex_key(DString* out, std::string_view text);
// Appends text for an optional argument: escaped, with "]" hidden in braces.
void put_latex_optional(DString* out, std::string_view text);
}  // namespace markup

#endif  // MARKUP_WRITERS_LATEX_TEXT_H_
