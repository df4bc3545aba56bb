// shared_rules.h: decisions that every writer (HTML, OpenDocument, LaTeX,
// Beamer, Memoir) makes the same way, whatever it writes around them: when
// an image stands alone as a figure, how a code span is trimmed, where a raw
// block's source lies, what a CriticMarkup pair becomes under the export's
// flags, which headers a table of contents lists, a citation's locator, image
// sizes in points, and the token rules alike in every writer, with the smart
// typography of each writer's own forms.
//
// The decisions may change the tree as the writers do: markers become
// `consumed`, tokens are narrowed.
#ifndef MARKUP_WRITERS_SHARED_RULES_H_
#define MARKUP_WRITERS_SHARED_RULES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "markup/d_string.h"
#include "markup/engine.h"
#include "markup/export_state.h"
#include "markup/links.h"
#include "markup/token.h"
#include "markup/token_kind.h"
#include "markup/writers/html_text.h"
#include "markup/writers/token_rules.h"

struct export_state;

namespace markup {

// The pair's opening marker and its partner become `consumed`.
void consume_markers(token* t) noexcept;

// The image is the only content of its block: no previous sibling, then at
// most one parens or brackets, at most one lineEnd, and nothing more or a
// final lineBreak.
bool image_stands_alone(const token* image) noexcept;

// The opening and closing backticks of a code span, after trimming: the
// blanks next to them are consumed or cut off and both markers become
// `consumed`. Null markers (and nothing changed) for an unpaired span or a
// null source.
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

// A fenced block's raw content for `format`: false unless the block's
// language is a raw filter ("{=..."). When the filter accepts the format the
// block's source is appended as by `append_raw_block`; otherwise nothing is
// written. Frees nothing it did not take.
bool export_raw_fenced_block(DString* out, const char* source, const token* block,
                             const char* language, export_state* state, int format) noexcept;

// What a CriticMarkup pair token becomes under the flags. `content` writes
// the children (with their markers unless they were consumed), the others
// wrap the children in the writer's mark of an insertion, deletion, comment
// or highlight. Markers are consumed where the pair is resolved.
enum class critic_output : std::uint8_t { nothing, content, inserted, deleted, comment, marked };
critic_output critic_decide(token* t, std::uint64_t flags) noexcept;

// What a writer puts around CriticMarkup content.
struct critic_marks {
  std::string_view insert_open, insert_close;
  std::string_view delete_open, delete_close;
  std::string_view comment_open, comment_close;
  std::string_view highlight_open, highlight_close;
};

// One CriticMarkup pair by the state's flags, as `critic_decide` tells:
// nothing, its children written by `children`, or them wrapped in `marks`.
void export_critic_pair(const critic_marks& marks, token_rule children, DString* out,
                        const char* source, token* t, export_state* state);

// The locator of a citation written as a brackets token before the citation
// token: its inner text, or `silent` when it reads "notcited".
void citation_locator(const char* source, const token* brackets, std::string& locator,
                      bool& silent);

// An image dimension, lower-cased, whose trailing "px" becomes "pt".
std::string dimension_in_points(std::string_view value);

// The heading levels a table-of-contents block lists: 1-6 for the plain
// marker, the digit of a depth marker for both, the two digits of a range.
void toc_level_range(const char* source, const token* toc, int* lowest, int* highest) noexcept;

// A chain from `head` on through `Token`, honouring the skip count; the
// depth is left to `Token`.
template <void (*Token)(DString*, const char*, token*, export_state*) noexcept>
void walk_chain(DString* out, const char* source, token* head, export_state* state) noexcept {
  if (!out || !source || !state) return;
  for (token* t = head; t; t = t->next) {
    if (state->skip_count > 0) {
      --state->skip_count;
      continue;
    }
    Token(out, source, t, state);
  }
}

// ---- blocks ------------------------------------------------------------------

// Where a block's output sits among the newlines around it: the padding before
// its opening, the `padded` count set after it, the padding before its
// closing and the `padded` count at the end. 0 pads nothing; -1 leaves
// `padded` as the children left it.
struct block_layout {
  int pad_open = 2;
  int inside = 2;
  int pad_close = 0;
  int after = 0;
};

// A block written as `Open`, its children and `Close`, laid out by `Layout`.
template <token_rule Children, literal Open, literal Close, block_layout Layout>
void write_block(DString* out, const char* source, token* t, export_state* state) {
  if constexpr (Layout.pad_open > 0) export_pad_newlines(out, Layout.pad_open, state);
  put(out, Open.view());
  if constexpr (Layout.inside >= 0) state->padded = std::int16_t(Layout.inside);
  Children(out, source, t, state);
  if constexpr (Layout.pad_close > 0) export_pad_newlines(out, Layout.pad_close, state);
  put(out, Close.view());
  if constexpr (Layout.after >= 0) state->padded = std::int16_t(Layout.after);
}

// Neighbouring definition lists share one opening and closing.
template <token_rule Children, literal Open, literal Close>
void write_definition_list(DString* out, const char* source, token* t, export_state* state) {
  export_pad_newlines(out, 2, state);
  if (!(t->prev && t->prev->type == kind::definitionList)) put(out, Open.view());
  state->padded = 2;
  Children(out, source, t, state);
  export_pad_newlines(out, 1, state);
  if (!(t->next && t->next->type == kind::definitionList)) put(out, Close.view());
  state->padded = 1;
}

// A table row: its cells are counted from the first.
template <token_rule Children, literal Open, literal Close>
void write_table_row(DString* out, const char* source, token* t, export_state* state) {
  put(out, Open.view());
  state->column = 0;
  Children(out, source, t, state);
  put(out, Close.view());
}

// A horizontal rule: `Text` as a block of its own.
template <literal Text>
void write_hr(DString* out, const char*, token*, export_state* state) {
  export_pad_newlines(out, 2, state);
  put(out, Text.view());
  state->padded = 0;
}

// ---- inline kinds ------------------------------------------------------------

// A line break inside its chain: `Text`, after which `padded` is `Padded`;
// nothing at the end of its chain.
template <literal Text, int Padded>
void write_line_break(DString* out, const char*, token* t, export_state* state) {
  if (!t->next) return;
  put(out, Text.view());
  state->padded = std::int16_t(Padded);
}

// A marker: `Paired` when it has a partner, else `Alone`.
template <literal Paired, literal Alone>
void write_paired(DString* out, const char*, token* t, export_state*) {
  put(out, t->partner ? Paired.view() : Alone.view());
}

// "$" and "$$": inline and display math, opened or closed by their place;
// as written without a partner.
template <literal InlineOpen, literal InlineClose, literal DisplayOpen, literal DisplayClose>
void write_math_dollar(DString* out, const char*, token* t, export_state*) {
  const bool display = t->type == kind::mathDollarDouble;
  if (!t->partner) return put(out, display ? "$$" : "$");
  if (t->start < t->partner->start)
    return put(out, display ? DisplayOpen.view() : InlineOpen.view());
  put(out, display ? DisplayClose.view() : InlineClose.view());
}

// What a writer puts for superscripts (caret) and subscripts (tilde).
struct script_marks {
  std::string_view sup_open, sup_close, sub_open, sub_close;
  std::string_view lone_caret, lone_tilde;
};

// A caret or tilde: a paired marker opens or closes by its place; a lone
// single one is written as `lone_caret` or `lone_tilde`; otherwise it wraps
// its one child, written by `token_writer`.
void export_script(const script_marks& marks, token_rule token_writer, DString* out,
                   const char* source, token* t, export_state* state);

// Writers of a resolved link and image (the caller keeps the record).
using link_writer = void (*)(DString* out, const char* source, token* link,
                             const link_record* record, export_state* state) noexcept;
using image_writer = void (*)(DString* out, const char* source, token* image,
                              const link_record* record, export_state* state,
                              std::uint8_t figure) noexcept;

// A brackets or image token resolved to its target and written by the
// writer's own link or image writer; without a target, its children.
template <token_rule Children, link_writer Link, image_writer Image>
void write_link_or_image(DString* out, const char* source, token* t, export_state* state) {
  link_record* record = nullptr;
  std::int16_t skip = 0;
  std::uint8_t is_inline = 0;
  resolve_link(source, state, t, &record, &skip, &is_inline);
  if (!record) return Children(out, source, t, state);
  if (t->type == kind::image)
    Image(out, source, t, record, state, image_stands_alone(t) ? 1 : 0);
  else
    Link(out, source, t, record, state);
  if (is_inline) link_record_free(record);
  state->skip_count = skip;
}

// Brackets followed by a citation are its locator (with the notes
// extension); other brackets are links.
template <token_rule Citation, token_rule Link>
void write_brackets(DString* out, const char* source, token* t, export_state* state) {
  if ((state->extension_flags & EXT_NOTES) && t->next && t->next->type == kind::citation)
    return Citation(out, source, t, state);
  Link(out, source, t, state);
}

// Notes, citations, glossary entries and abbreviations: their own output with
// the notes extension, else their contents.
template <token_rule Rule, token_rule Children>
void write_with_notes(DString* out, const char* source, token* t, export_state* state) {
  if (state->extension_flags & EXT_NOTES) return Rule(out, source, t, state);
  Children(out, source, t, state);
}

// ---- rules alike in every writer -----------------------------------------

// Sets the rules that read alike in every writer: bracket markers,
// punctuation, blanks, line ends and the markers and blocks that write nothing.
constexpr void set_common_rules(token_rules& r) {
  r.set_text<"[">({kind::bracketOpen});
  r.set_text<"]">({kind::bracketClose});
  r.set_text<"[>">({kind::bracketAbbreviation});
  r.set_text<"[^">({kind::bracketFootnote});
  r.set_text<"[?">({kind::bracketGlossary});
  r.set_text<"[#">({kind::bracketCitation});
  r.set_text<"![">({kind::bracketImage});
  r.set_text<"[%">({kind::bracketVariable});
  r.set_text<"(">({kind::parenOpen});
  r.set_text<")">({kind::parenClose});
  r.set_text<":">({kind::colon});
  r.set_text<"=">({kind::equals});
  r.set_text<"\t">({kind::indentTab});
  r.set_text<" ">({kind::indentSpaces, kind::spaceRun});
  r.set({kind::lineEnd}, rule_form::line_end);
  r.set({kind::lineUnderlineDashes, kind::emptyBlock,         kind::metadata,
         kind::fenceMarker,         kind::quoteMarker,        kind::headingMarker1,
         kind::headingMarker2,      kind::headingMarker3,     kind::headingMarker4,
         kind::headingMarker5,      kind::headingMarker6,     kind::setextMarkerEquals,
         kind::setextMarkerDashes,  kind::bulletMarker,       kind::numberMarker,
         kind::definitionMarker,    kind::tableCellSeparator, kind::consumed,
         kind::headingLabel,        kind::objectReplacement},
        rule_form::nothing);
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

// Backticks: a pair opens and closes code as `Open` and `Close`; backticks
// paired with two apostrophes open a smart quotation; otherwise `Plain`.
template <literal Open, literal Close, typography_rule Smart, token_rule Plain>
void write_backticks(DString* out, const char* source, token* t, export_state* state) {
  if (t->partner && t->partner->type != kind::apostrophesDouble)
    return put(out, t->start < t->partner->start ? Open.view() : Close.view());
  if (t->partner && smart_typography(state)) return Smart(out, kind::smartDoubleOpen, state);
  Plain(out, source, t, state);
}

// ---- XML-based writers ------------------------------------------------------

// An apostrophe: a numeric character reference with smart typography.
void write_apostrophe(DString* out, const char* source, token* t, export_state* state);
// The markers of an HTML comment, their dashes typographic with smart typography.
void write_html_comment_open(DString* out, const char* source, token* t, export_state* state);
void write_html_comment_close(DString* out, const char* source, token* t, export_state* state);

// The rules that the XML-based writers share over the common ones:
// CriticMarkup markers that reach the writer as plain text, escaped angle
// brackets and ampersands, and smart typography by numeric character
// references in the export's quote style.
constexpr void set_shared_xml_rules(token_rules& r) {
  set_common_rules(r);
  r.set_text<"{++">({kind::criticAdditionOpen});
  r.set_text<"++}">({kind::criticAdditionClose});
  r.set_text<"{--">({kind::criticDeletionOpen});
  r.set_text<"--}">({kind::criticDeletionClose});
  r.set_text<"{&gt;&gt;">({kind::criticCommentOpen});
  r.set_text<"&lt;&lt;}">({kind::criticCommentClose});
  r.set_text<"{~~">({kind::criticSubstitutionOpen});
  r.set_text<"~&gt;">({kind::criticSubstitutionDivider});
  r.set_text<"~">({kind::criticSubstitutionDeletionClose});
  r.set_text<"&gt;">({kind::criticSubstitutionAdditionOpen});
  r.set_text<"~~}">({kind::criticSubstitutionClose});
  r.set_text<"{==">({kind::criticHighlightOpen});
  r.set_text<"==}">({kind::criticHighlightClose});
  r.set_text<"&lt;">({kind::angleOpen});
  r.set_text<"&gt;">({kind::angleClose});
  r.set_text<"{{">({kind::bracesDoubleOpen});
  r.set_text<"}}">({kind::bracesDoubleClose});
  r.set_text<"&amp;">({kind::ampersand, kind::ampersandEntity});
  r.set({kind::apostrophe}, write_apostrophe);
  r.set({kind::dashEm, kind::dashEn, kind::ellipsis}, write_smart_dash<html_smart_typography>);
  r.set({kind::quoteSingleMark}, write_smart_quote<html_smart_typography, "'">);
  r.set({kind::quoteDoubleMark}, write_smart_quote<html_smart_typography, "&quot;">);
  r.set({kind::apostrophesDouble}, write_smart_apostrophes<html_smart_typography>);
  r.set({kind::htmlCommentOpen}, write_html_comment_open);
  r.set({kind::htmlCommentClose}, write_html_comment_close);
}

}  // namespace markup

#endif  // MARKUP_WRITERS_SHARED_RULES_H_
