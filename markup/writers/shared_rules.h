// shared_rules.h: decisions that every writer makes the same way, whatever
// it writes around them: when an image stands alone as a figure, how a code
// span is trimmed, where a raw block's source lies, what a CriticMarkup pair
// becomes under the export's flags, which headers a table of contents lists,
// and the token rules of smart typography, whose character references every
// XML-based writer shares.
//
// The decisions may change the tree as the writers do: markers become
// `consumed`, tokens are narrowed.
#ifndef MARKUP_WRITERS_SHARED_RULES_H_
#define MARKUP_WRITERS_SHARED_RULES_H_

#include <cstdint>

#include "markup/d_string.h"
#include "markup/token.h"

struct export_state;

namespace markup {

// The image is the only content of its block: no previous sibling, then at
// most one parens or brackets, at most one lineEnd, and nothing more or a
// final lineBreak.
bool image_stands_alone(const token* image) noexcept;

// The opening and closing backticks of a code span, after trimming: the
// blanks next to them are consumed or cut off and both markers become
// `consumed`. Null markers (and nothing changed) for an unpaired span.
struct code_span_markers {
  token* open = nullptr;
  token* close = nullptr;
};
code_span_markers code_span_trim(token* span, const char* source) noexcept;

// Appends the source of the raw fenced block `block` (its lines between the
// fences, or everything after the opening line when it is not closed) and
// sets `padded` to 1 or 0 accordingly. Writes nothing for a block without
// content.
void append_raw_block(DString* out, const char* source, const token* block,
                      export_state* state) noexcept;

// What a CriticMarkup pair token becomes under the flags. `content` writes
// the children (with their markers unless they were consumed), the others
// wrap the children in the writer's mark of an insertion, deletion, comment
// or highlight. Markers are consumed where the pair is resolved.
enum class critic_output : std::uint8_t { nothing, content, inserted, deleted, comment, marked };
critic_output critic_decide(token* t, std::uint64_t flags) noexcept;

// The heading levels a table-of-contents block lists: 1-6 for the plain
// marker, the digit of a depth marker for both, the two digits of a range.
void toc_level_range(const char* source, const token* toc, int* lowest, int* highest) noexcept;

// Token rules of smart typography (EXT_SMART): numeric character references
// by the export's quote style; the source, or its plain form, otherwise.
void write_apostrophe(DString* out, const char* source, token* t, export_state* state);
void write_dash_or_ellipsis(DString* out, const char* source, token* t, export_state* state);
void write_quote_single_mark(DString* out, const char* source, token* t, export_state* state);
void write_quote_double_mark(DString* out, const char* source, token* t, export_state* state);
void write_apostrophes_double(DString* out, const char* source, token* t, export_state* state);
void write_html_comment_open(DString* out, const char* source, token* t, export_state* state);
void write_html_comment_close(DString* out, const char* source, token* t, export_state* state);

}  // namespace markup

#endif  // MARKUP_WRITERS_SHARED_RULES_H_
