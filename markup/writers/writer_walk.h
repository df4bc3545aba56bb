// writer_walk.h: steps of the token walk that the text writers share, where
// only the words they write differ: marker handling, lone images, code span
// trimming, raw fenced blocks, citation locators and CriticMarkup.
#ifndef MARKUP_WRITERS_WRITER_WALK_H_
#define MARKUP_WRITERS_WRITER_WALK_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "markup/d_string.h"
#include "markup/engine.h"
#include "markup/export_state.h"
#include "markup/token.h"
#include "markup/token_kind.h"
#include "markup/writers/token_rules.h"

namespace markup {

// The pair's opening marker and its partner become `consumed`.
void consume_markers(token* t) noexcept;

// The image is the only content of its block: no previous sibling, then at
// most its attributes or label, a line end, and a final line break.
bool image_alone(const token* t) noexcept;

// Prepares a code span for writing: blanks next to the backticks are dropped
// and the backticks become `consumed`. False when the span is unpaired.
bool trim_code_span(token* t, const char* source) noexcept;

// A fenced block's raw content for `format`: false unless the block's
// language is a raw filter ("{=..."). When the filter accepts the format the
// source between the fences is copied and `padded` set (1 after a closing
// fence, else 0); otherwise nothing is written. Frees nothing it did not take.
bool export_raw_fenced_block(DString* out, const char* source, token* t, const char* language,
                             export_state* state, int format) noexcept;

// The locator of a citation written as a brackets token before the citation
// token: its inner text, or `silent` when it reads "notcited".
void citation_locator(const char* source, const token* brackets, std::string& locator,
                      bool& silent);

// What a writer puts around CriticMarkup content.
struct critic_marks {
  std::string_view insert_open, insert_close;
  std::string_view delete_open, delete_close;
  std::string_view comment_open, comment_close;
  std::string_view highlight_open, highlight_close;
};

// One CriticMarkup pair by the state's flags: marked up, accepted, rejected
// or, without the CriticMarkup flag, its children as written. `chain` writes
// a child chain.
void export_critic_pair(const critic_marks& marks, token_rule chain_rule, DString* out,
                        const char* source, token* t, export_state* state);

// ---- rules alike in every text writer ------------------------------------

// A line end inside a chain; nothing at the end of its chain.
inline void write_line_end(DString* out, const char*, token* t, export_state*) {
  if (t->next) d_string_append_char(out, '\n');
}

// Sets the rules that read alike in the text writers: bracket markers,
// punctuation, blanks, line ends and the markers and blocks that write nothing.
constexpr void set_common_rules(token_rules& r) {
  r.set({kind::bracketOpen}, write_literal<"[">);
  r.set({kind::bracketClose}, write_literal<"]">);
  r.set({kind::bracketAbbreviation}, write_literal<"[>">);
  r.set({kind::bracketFootnote}, write_literal<"[^">);
  r.set({kind::bracketGlossary}, write_literal<"[?">);
  r.set({kind::bracketCitation}, write_literal<"[#">);
  r.set({kind::bracketImage}, write_literal<"![">);
  r.set({kind::bracketVariable}, write_literal<"[%">);
  r.set({kind::parenOpen}, write_literal<"(">);
  r.set({kind::parenClose}, write_literal<")">);
  r.set({kind::colon}, write_literal<":">);
  r.set({kind::equals}, write_literal<"=">);
  r.set({kind::indentTab}, write_literal<"\t">);
  r.set({kind::indentSpaces, kind::spaceRun}, write_literal<" ">);
  r.set({kind::lineEnd}, write_line_end);
  r.set({kind::lineUnderlineDashes, kind::emptyBlock,         kind::metadata,
         kind::fenceMarker,         kind::quoteMarker,        kind::headingMarker1,
         kind::headingMarker2,      kind::headingMarker3,     kind::headingMarker4,
         kind::headingMarker5,      kind::headingMarker6,     kind::setextMarkerEquals,
         kind::setextMarkerDashes,  kind::bulletMarker,       kind::numberMarker,
         kind::definitionMarker,    kind::tableCellSeparator, kind::consumed,
         kind::headingLabel,        kind::objectReplacement},
        write_nothing);
}

// ---- smart typography ------------------------------------------------------

// A writer's typographic forms of dashes, ellipses, apostrophes and quotes.
using typography_rule = void (*)(DString* out, std::uint16_t code,
                                 const export_state* state) noexcept;

inline bool smart_typography(const export_state* state) {
  return state->extension_flags & EXT_SMART;
}

// Dashes and ellipses: typographic with smart typography, else as written.
template <typography_rule Smart>
void write_smart_dash(DString* out, const char* source, token* t, export_state* state) {
  if (smart_typography(state)) return Smart(out, t->type, state);
  put(out, std::string_view(source + t->start, t->length));
}

// A paired quote mark with smart typography opens or closes by its place
// before or after its partner; otherwise it is written as `Plain`.
template <typography_rule Smart, literal Plain>
void write_smart_quote(DString* out, const char*, token* t, export_state* state) {
  if (!t->partner || !smart_typography(state)) return put(out, Plain.view());
  const bool single = t->type == kind::quoteSingleMark;
  const bool open = t->start < t->partner->start;
  Smart(out,
        single ? (open ? kind::smartSingleOpen : kind::smartSingleClose)
               : (open ? kind::smartDoubleOpen : kind::smartDoubleClose),
        state);
}

// Two apostrophes that close a quotation.
template <typography_rule Smart>
void write_smart_apostrophes(DString* out, const char*, token* t, export_state* state) {
  if (t->partner && smart_typography(state)) return Smart(out, kind::smartDoubleClose, state);
  put(out, "''");
}

}  // namespace markup

#endif  // MARKUP_WRITERS_WRITER_WALK_H_
