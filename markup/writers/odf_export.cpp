/*
 * Writes OpenDocument text XML from the token tree. The two entry points at the end look up each
 * token's kind in kOdfRules; a rule writes its element and sends the token's children back through
 * the chain function. Rules talk to each other through the export_state: block_kind picks
 * paragraph styles and tells whether a note is open, padded tracks line ends, column and
 * in_table_head serve the table cells, and skip_count makes the walk pass over tokens a rule has
 * already dealt with. Notes are written in place, inside the text that refers to them, so a
 * reference can pull a whole block tree into a paragraph.
 */
#include "markup/writers/odf_export.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "markup/engine.h"
#include "markup/export_metadata.h"
#include "markup/export_state.h"
#include "markup/labels.h"
#include "markup/links.h"
#include "markup/notes.h"
#include "markup/raw_filters.h"
#include "markup/scanners_internal.h"
#include "markup/token_kind.h"
#include "markup/writers/html_text.h"
#include "markup/writers/odf_text.h"
#include "markup/writers/shared_rules.h"
#include "markup/writers/token_rules.h"

using markup::export_chain_with;
using markup::export_token_with;
using markup::literal;
using markup::put;
using markup::put_int;
using markup::put_xml_attribute;
using markup::put_xml_text;
using markup::token_rule;
using markup::token_rules;
using markup::write_literal;
using markup::write_nothing;

namespace {

// ---- small helpers ----------------------------------------------------------

inline void pad(DString* out, int n, export_state* state) { export_pad_newlines(out, n, state); }

inline void children(DString* out, const char* source, token* t, export_state* state) {
  if (t->child) odf_export_token_chain(out, source, t->child, state);
}

constexpr token_rule write_link_or_image =
    markup::write_link_or_image<children, odf_export_link, odf_export_image>;

void write_text(DString* out, const char* source, token* t, export_state*) {
  put_xml_text(out, std::string_view(source + t->start, t->length));
}

// Sets block_kind while `write` runs, then restores it.
template <class Fn>
void inside_block(export_state* state, std::uint16_t block, Fn write) {
  // The old value lives on the call stack, so blocks can nest. A `return` inside `write` leaves
  // just the callable, and the restore below still runs.
  const std::uint16_t saved = state->block_kind;
  state->block_kind = block;
  write();
  state->block_kind = saved;
}

// Citations open their notes with block_kind set to footnote, so they count here as well; an
// abbreviation does not.
bool inside_note(const export_state* state) {
  return state->block_kind == kind::footnote || state->block_kind == kind::glossary;
}

// ---- blocks -----------------------------------------------------------------

void write_paragraph(DString* out, const char* source, token* t, export_state* state) {
  pad(out, 2, state);
  // A paragraph does not know its parent: the enclosing rule has set block_kind through
  // inside_block, and the style follows from that.
  switch (state->block_kind) {
    case kind::blockquote:
    case kind::definition:
      put(out, "<text:p text:style-name=\"Quotations\">");
      break;
    case kind::abbreviation:
    case kind::footnote:
    case kind::glossary:
      put(out, "<text:p text:style-name=\"Footnote\">");
      break;
    default:
      put(out, "<text:p text:style-name=\"Standard\">");
      break;
  }
  children(out, source, t, state);
  put(out, "</text:p>");
  state->padded = 0;
}

void write_blockquote(DString* out, const char* source, token* t, export_state* state) {
  pad(out, 2, state);
  // The quotation has no element of its own, its paragraphs just take another style. Claiming two
  // line ends here stops the first paragraph from padding again.
  state->padded = 2;
  inside_block(state, kind::blockquote, [&] { children(out, source, t, state); });
  state->padded = 0;
}

// The list itself gets no element: terms and definitions come out as plain paragraphs.
constexpr token_rule write_definition_list = markup::write_definition_list<children, "", "">;

constexpr token_rule write_definition_term =
    markup::write_block<children, "<text:p><text:span text:style-name=\"ZRN-Bold\">",
                        "</text:span></text:p>\n", markup::block_layout{2, -1, 0, 2}>;

void write_definition(DString* out, const char* source, token* t, export_state* state) {
  pad(out, 2, state);
  inside_block(state, kind::definition, [&] {
    // Paragraph children write their own text:p, and paragraphs do not nest directly in ODF.
    // Inline content has no such wrapper and gets one here.
    if (t->child && t->child->type == kind::paragraph) return children(out, source, t, state);
    put(out, "<text:p text:style-name=\"Quotations\">");
    children(out, source, t, state);
    put(out, "</text:p>");
  });
  state->padded = 0;
}

void write_list(DString* out, const char* source, token* t, export_state* state) {
  // Tight and loose lists share a style; whatever is not a bullet list is numbered by L2.
  const bool bullet = t->type == kind::bulletListTight || t->type == kind::bulletListLoose;
  pad(out, 2, state);
  put(out, bullet ? "<text:list text:style-name=\"L1\">" : "<text:list text:style-name=\"L2\">");
  state->padded = 1;
  children(out, source, t, state);
  pad(out, 2, state);
  put(out, "</text:list>");
  state->padded = 0;
}

constexpr token_rule write_list_item_paragraph =
    markup::write_block<children, "<text:list-item>\n", "</text:list-item>",
                        markup::block_layout{2, 2, 0, 0}>;

void write_list_item_plain(DString* out, const char* source, token* t, export_state* state) {
  pad(out, 2, state);
  put(out, "<text:list-item>\n");
  // A list item holds text through paragraphs, so inline content needs a text:p around it. When
  // the first child is a paragraph, it writes its own and the wrapper is left out. An item without
  // children gets an empty paragraph.
  const bool wrap = !(t->child && t->child->type == kind::paragraph);
  if (wrap) put(out, "<text:p text:style-name=\"P1\">\n");
  state->padded = 2;
  children(out, source, t, state);
  if (wrap) put(out, "</text:p>");
  put(out, "</text:list-item>");
  state->padded = 0;
}

// Code keeps its lines; the style is the template's preformatted paragraph.
void write_code_paragraph(DString* out, const char* source, token* content, export_state* state) {
  put(out, "<text:p text:style-name=\"Preformatted_20_Text\">");
  // A null `content`, from a block without lines, leaves an empty paragraph.
  if (content) odf_export_verbatim_chain(out, source, content, state);
  put(out, "</text:p>");
  state->padded = 0;
}

void write_code_indented(DString* out, const char* source, token* t, export_state* state) {
  pad(out, 2, state);
  write_code_paragraph(out, source, t->child, state);
}

void write_code_fenced(DString* out, const char* source, token* t, export_state* state) {
  pad(out, 2, state);
  char* language = nullptr;
  // The first child is the opening fence and its child the language; the content starts at the
  // fence's next sibling. The raw export sees the language first, and only if it declines the
  // block is the content written as preformatted text.
  if (t->child && t->child->child) language = code_fence_language(t->child->child, source);
  const bool raw = markup::export_raw_fenced_block(out, source, t, language, state, OUTPUT_ODT);
  std::free(language);
  if (!raw) write_code_paragraph(out, source, t->child ? t->child->next : nullptr, state);
}

void write_heading(DString* out, const char* source, token* t, export_state* state) {
  // The base level counts from 1: a level 2 heading stays at 2 with base 1 and becomes 4 with base
  // 3.
  int level = header_level_for_kind(t->type) - 1 + state->base_header_level;
  // Outline levels run from 1 to 10.
  if (level < 1) level = 1;
  // A level 6 heading with base 6 would come out as 11 and is held at 10.
  if (level > 10) level = 10;
  pad(out, 2, state);
  put(out, "<text:h text:outline-level=\"");
  put_int(out, level);
  put(out, "\">");
  // Has to run before the children are written, or the closing "#" marks would end up in the
  // heading text.
  header_trim_trailing_markers(t, source);
  if (!(state->extension_flags & EXT_NO_LABELS)) {
    char* label = header_label(source, t, state);
    put(out, "<text:bookmark text:name=\"");
    if (label) put_xml_attribute(out, label);
    put(out, "\"/>");
    std::free(label);
  }
  children(out, source, t, state);
  constexpr std::string_view tab = "<text:tab/>";
  // Blanks and tab elements can alternate at the end, so both are cut until a round changes
  // nothing. "A<text:tab/> " is 13 bytes: the first round drops the blank (12) and the 11-byte tab
  // (1), and the second leaves 1 and ends the loop. UINT64_MAX forces the first round. The loop
  // cannot eat into the heading's start tag or bookmark, as neither ends in a blank or a tab
  // element.
  for (std::uint64_t before = UINT64_MAX; before != out->length;) {
    before = out->length;
    trim_trailing_blanks(out);
    const std::string_view text(out->text, out->length);
    if (text.ends_with(tab)) {
      out->length -= tab.size();
      out->text[out->length] = '\0';
    }
  }
  put(out, "</text:h>");
  state->padded = 0;
}

// ---- tables -----------------------------------------------------------------

void write_table(DString* out, const char* source, token* t, export_state* state) {
  pad(out, 2, state);
  put(out, "<table:table>\n");
  state->padded = 2;
  // Has to come first: the loop below reads column_count, and the cells read column_alignment.
  table_alignment_string(source, t, state);
  for (int i = 0; i < state->column_count; ++i) put(out, "<table:table-column/>\n");
  state->padded = 1;
  children(out, source, t, state);
  pad(out, 1, state);
  put(out, "</table:table>\n");
  const bool caption = table_has_caption(t);
  if (caption) {
    token* c = t->next->child;
    // In "[Caption][label]" the second pair of brackets names the table; with no second pair the
    // label is made from the caption's own text.
    token* label_token = c->next && c->next->type == kind::brackets ? c->next : c;
    char* label = label_from_token(source, label_token);
    auto put_label = [&] {
      if (label) put_xml_attribute(out, label);
    };
    // The caption is a bookmarked range, so that references reach it.
    put(out, "<text:p><text:bookmark-start text:name=\"");
    // The start and end marks are paired by name, so both must write the same label. A null label
    // leaves both names empty.
    put_label();
    put(out,
        "\"/>Table <text:sequence text:name=\"Table\" text:formula=\"ooow:Table+1\" "
        "style:num-format=\"1\"> Update Fields to calculate numbers</text:sequence>:");
    // Keeps the caption's own brackets out of the text written next.
    markup::consume_markers(c);
    if (c->child) odf_export_token_chain(out, source, c->child, state);
    put(out, "<text:bookmark-end text:name=\"");
    put_label();
    put(out, "\"/></text:p>\n");
    std::free(label);
  }
  // The caption is the table's next sibling and has been written above; the count makes the walk
  // pass over it instead of printing it twice.
  state->skip_count = caption ? 1 : 0;
  state->padded = 0;
}

void write_table_head(DString* out, const char* source, token* t, export_state* state) {
  pad(out, 2, state);
  // Read by write_table_cell, which then uses the heading style and ignores the column's
  // alignment.
  state->in_table_head = 1;
  children(out, source, t, state);
  state->in_table_head = 0;
  state->padded = 1;
}

constexpr token_rule write_table_body =
    markup::write_block<children, "", "", markup::block_layout{2, 2, 0, 0}>;

constexpr token_rule write_table_row =
    markup::write_table_row<children, "<table:table-row>\n", "</table:table-row>\n">;

void write_table_cell(DString* out, const char* source, token* t, export_state* state) {
  put(out, "<table:table-cell");
  const token* separator = t->next;
  // The separator's length is the span: "||" after a cell makes it cover two columns.
  if (separator && separator->type == kind::tableCellSeparator && separator->length > 1) {
    put(out, " table:number-columns-spanned=\"");
    put_int(out, (long long)separator->length);
    put(out, "\"");
  }
  if (state->in_table_head) {
    put(out, ">\n<text:p text:style-name=\"Table_20_Heading\"");
  } else {
    put(out, ">\n<text:p");
    // A column outside 0 to 47 is not looked up in the alignment array and counts as left-aligned.
    const char letter =
        state->column >= 0 && state->column <= 47 ? state->column_alignment[state->column] : 'L';
    switch (letter) {
      case 'C':
      case 'c':
        put(out, " text:style-name=\"ZRN-Table-Center\"");
        break;
      case 'R':
      case 'r':
        put(out, " text:style-name=\"ZRN-Table-Right\"");
        break;
      default:
        put(out, " text:style-name=\"ZRN-Table\"");
        break;
    }
  }
  put(out, ">");
  children(out, source, t, state);
  put(out, "</text:p>\n</table:table-cell>\n");
  // Moves on by the columns this cell covered, so the next cell reads the right alignment: from
  // column 0, a cell followed by "||" leads to column 2. The last cell has no separator and counts
  // as one.
  state->column =
      static_cast<std::int16_t>(state->column + (separator ? int(separator->length) : 1));
}

void write_toc(DString* out, const char* source, token* t, export_state* state) {
  pad(out, 2, state);
  int lowest = 1, highest = 6;
  markup::toc_level_range(source, t, &lowest, &highest);
  // Each listing repeats every heading: past the limit the index stays empty.
  if (state->tocs_expanded < kExpandedTocLimit) {
    ++state->tocs_expanded;
    odf_export_toc(out, source, state, lowest, highest);
  } else {
    // With 1 as the lowest level and 0 as the highest, no heading falls in the range.
    odf_export_toc(out, source, state, 1, 0);
  }
  state->padded = 1;
}

// ---- links, images, code, variables ------------------------------------------

void write_angles(DString* out, const char* source, token* t, export_state* state) {
  // The length test guards the subtraction, which is unsigned and would wrap for a token shorter
  // than its two angle brackets.
  char* url = t->length >= 2 ? url_from_source(source, t->start + 1, t->length - 2, nullptr, true)
                             : nullptr;
  if (url) {
    put(out, "<text:a xlink:type=\"simple\" xlink:href=\"");
    // A bare mail address gets the scheme in the link target; the visible text below stays the
    // address as written.
    if (match_email_address(url) && std::strncmp(url, "mailto:", 7) != 0) put(out, "mailto:");
    put_xml_attribute(out, url);
    put(out, "\">");
    odf_escape_string(out, url, 0);
    put(out, "</text:a>");
    std::free(url);
    return;
  }
  const char* at = source + t->start;
  if (!match_inline_html(at)) return children(out, source, t, state);
  // An HTML comment's text stays visible, as text; other tags go.
  const std::size_t comment = match_html_comment(at);
  // "<!--" and "-->" take seven bytes, so the text starts at 4 and is comment - 7 long: "<!--x-->"
  // has 8 bytes and yields "x". A comment that runs past this token is not written.
  if (comment >= 7 && comment <= t->length)
    put_xml_text(out, std::string_view(at + 4, comment - 7));
}

void write_code_span(DString* out, const char* source, token* t, export_state* state) {
  const auto [open, close] = markup::code_span_trim(t, source);
  // Without an opening run of backticks there is no code to set apart, and the children are
  // written like other text.
  if (!open) return children(out, source, t, state);
  if (t->next && t->next->type == kind::rawFilter) {
    // A raw filter after the span decides its fate. On a match the bytes between the backticks are
    // copied without XML escaping, so they must already be valid markup; otherwise the span is
    // left out. Either way the filter token is skipped, or it would show up as text.
    if (raw_token_matches_format(t->next, source, OUTPUT_FODT)) {
      const std::uint64_t from = open->start + open->length;
      if (close->start > from) d_string_append_bytes(out, source + from, close->start - from);
    }
    state->skip_count = 1;
    return;
  }
  put(out, "<text:span text:style-name=\"Source_20_Text\">");
  odf_export_verbatim_chain(out, source, t->child, state);
  put(out, "</text:span>");
}

void write_variable(DString* out, const char* source, token* t, export_state* state) {
  char* name = token_inner_text(source, t);
  // `name` is just the lookup key and is freed at once; the value is not freed here. Without a
  // value the variable stays visible as it was typed.
  const char* value = metadata_variable_value(state, name);
  std::free(name);
  if (value)
    odf_escape_string(out, value, 1);
  else
    children(out, source, t, state);
}

void write_math(DString* out, const char* source, token* t, export_state* state) {
  put(out, "<text:span text:style-name=\"math\">");
  if (t->child) odf_export_math_chain(out, source, t->child, state);
  put(out, "</text:span>");
}

// ---- notes --------------------------------------------------------------------

// A note element around `body`: its citation shows the number.
template <class Fn>
void write_note(DString* out, std::string_view id_prefix, long long n, long long id_suffix,
                std::string_view note_class, Fn body) {
  // The id is the prefix and number, with a suffix when one is given: "fn2" for a first reference,
  // "fn2-1450" for a repeat at output length 1450. A negative suffix means none.
  put(out, "<text:note text:id=\"");
  put(out, id_prefix);
  put_int(out, n);
  if (id_suffix >= 0) {
    put(out, "-");
    put_int(out, id_suffix);
  }
  put(out, "\" text:note-class=\"");
  put(out, note_class);
  put(out, "\"><text:note-citation>");
  put_int(out, n);
  put(out, "</text:note-citation><text:note-body>");
  body();
  put(out, "</text:note-body></text:note>");
}

// Where notes cannot nest, a reference shows its number as a note anchor.
void write_note_anchor(DString* out, long long n) {
  put(out, "<text:span text:style-name=\"Footnote_20_anchor\">");
  put_int(out, n);
  put(out, "</text:span>");
}

void write_unnumbered(DString* out, const char* source, token* t, export_state* state,
                      std::string_view marker) {
  // `marker` stands in for the first child, the opener, so the chain starts at the second.
  put(out, marker);
  if (t->child && t->child->next) odf_export_token_chain(out, source, t->child->next, state);
  put(out, "]");
}

void export_footnote(DString* out, const char* source, token* t, export_state* state) {
  // Must be read before the number is asked for: that call can add the note to the used list, and
  // a grown count is how the first reference is told from a repeat.
  const std::uint64_t used_before = state->used_footnotes->count;
  std::int16_t n16 = -1;
  const std::int64_t n = footnote_ref_number(source, state, t, &n16);
  if (n == -1) return write_unnumbered(out, source, t, state, "[^");
  // A note inside a note (or itself) would repeat without end.
  if (inside_note(state)) return write_note_anchor(out, n);
  auto* record =
      static_cast<note_record*>(stack_item_at(state->used_footnotes, std::uint64_t(n - 1)));
  // Every reference repeats the note; a repeat's id adds where it stands in
  // the output, which no other note shares.
  const bool first = state->used_footnotes->count > used_before;
  const long long suffix = first ? -1 : (long long)out->length;
  inside_block(state, kind::footnote, [&] {
    write_note(out, "fn", n, suffix, "footnote", [&] {
      if (record && record->content) odf_export_token_chain(out, source, record->content, state);
    });
  });
}

void export_glossary(DString* out, const char* source, token* t, export_state* state) {
  const std::uint64_t used_before = state->used_glossary->count;
  std::int16_t n16 = -1;
  const std::int64_t n = glossary_ref_number(source, state, t, &n16);
  if (n == -1) {
    put(out, "[?");
    // A token without children has no opener to drop, so its source text is written whole.
    if (!t->child)
      write_text(out, source, t, state);
    else if (t->child->next)
      odf_export_token_chain(out, source, t->child->next, state);
    put(out, "]");
    return;
  }
  auto* record =
      static_cast<note_record*>(stack_item_at(state->used_glossary, std::uint64_t(n - 1)));
  inside_block(state, kind::glossary, [&] {
    // The term itself appears at each reference, while its note is attached just once, when this
    // call has put it on the used list.
    if (record) odf_escape_string(out, record->text, 1);
    if (state->used_glossary->count > used_before) {
      // Notes are footnotes or endnotes; the glossary's are footnotes.
      write_note(out, "gn", n, -1, "footnote", [&] {
        if (record && record->content) odf_export_token_chain(out, source, record->content, state);
      });
    }
  });
}

void export_abbreviation(DString* out, const char* source, token* t, export_state* state) {
  const std::uint64_t used_before = state->used_abbreviations->count;
  std::int16_t n16 = -1;
  const std::int64_t n = abbreviation_ref_number(source, state, t, &n16);
  if (n == -1) return write_unnumbered(out, source, t, state, "[>");
  markup::consume_markers(t);
  auto* record =
      static_cast<note_record*>(stack_item_at(state->used_abbreviations, std::uint64_t(n - 1)));
  if (!record) return;
  // The first use spells the term out with its short form in parentheses, as in "HyperText Markup
  // Language (HTML)"; later uses give just "HTML".
  if (state->used_abbreviations->count > used_before) {
    inside_block(state, kind::abbreviation, [&] {
      odf_escape_string(out, record->text, 1);
      put(out, " (");
      odf_escape_string(out, record->label, 0);
      put(out, ")");
    });
  } else {
    odf_escape_string(out, record->label, 1);
  }
}

void export_citation(DString* out, const char* source, token* t, export_state* state) {
  token* citation = t;
  bool not_cited = false;
  // `t` is either the citation or the brackets before it, in which case the citation is the next
  // sibling and must exist. The brackets' text is looked at here for the "notcited" label.
  if (t->type == kind::brackets) {
    citation = t->next;
    char* inner = token_inner_text(source, t);
    if (inner && markup::label_of(inner) == "notcited") not_cited = true;
    std::free(inner);
  }
  const std::uint64_t used_before = state->used_citations->count;
  std::int16_t n16 = -1;
  const std::int64_t n = citation_ref_number(source, state, citation, &n16);
  if (n == -1) {
    write_unnumbered(out, source, citation, state, "[#");
  } else {
    inside_block(state, kind::footnote, [&] {
      // An unchanged count means the source was cited before, so a reference to its endnote is
      // enough. "notcited" suppresses just this reference: a first use still writes the endnote.
      if (state->used_citations->count == used_before) {
        if (not_cited) return;
        put(out,
            "<text:span text:style-name=\"Footnote_20_anchor\"><text:note-ref "
            "text:note-class=\"endnote\" text:reference-format=\"text\" text:ref-name=\"cite");
        // The reference name must equal the id that write_note builds from "cite" and the same
        // number, or the reference finds no note.
        put_int(out, n);
        put(out, "\">");
        put_int(out, n);
        put(out, "</text:note-ref></text:span>");
        return;
      }
      auto* record =
          static_cast<note_record*>(stack_item_at(state->used_citations, std::uint64_t(n - 1)));
      write_note(out, "cite", n, -1, "endnote", [&] {
        if (record && record->content) odf_export_token_chain(out, source, record->content, state);
      });
    });
  }
  // The citation after the brackets has been handled here, numbered or not, and must not be
  // written again.
  if (t->type == kind::brackets) state->skip_count = 1;
}

// ---- CriticMarkup -------------------------------------------------------------

constexpr std::string_view kSpanClose = "</text:span>";
constexpr markup::critic_marks kCriticMarks = {
    "<text:span text:style-name=\"Underline\">", kSpanClose,
    "<text:span text:style-name=\"Strike\">",    kSpanClose,
    "<text:span text:style-name=\"Comment\">",   kSpanClose,
    "<text:span text:style-name=\"Highlight\">", kSpanClose};

void write_critic(DString* out, const char* source, token* t, export_state* state) {
  markup::export_critic_pair(kCriticMarks, children, out, source, t, state);
}

// ---- inline tokens -------------------------------------------------------------

void write_escaped(DString* out, const char* source, token* t, export_state* state) {
  // A backslash with nothing after it is treated like an escaped space.
  const char c = t->length > 1 ? source[t->start + 1] : ' ';
  // Outside compatibility mode an escaped space becomes U+00A0, the no-break space, which is the
  // two UTF-8 bytes below.
  if ((state->extension_flags & EXT_COMPATIBILITY) || c != ' ') return odf_escape_char(out, c, 0);
  put(out, "\xC2\xA0");
}

constexpr markup::script_marks kScriptMarks = {"<text:span text:style-name=\"ZRN-Superscript\">",
                                               "</text:span>",
                                               "<text:span text:style-name=\"ZRN-Subscript\">",
                                               "</text:span>",
                                               "^",
                                               "~"};

void write_superscript_or_subscript(DString* out, const char* source, token* t,
                                    export_state* state) {
  markup::export_script(kScriptMarks, odf_export_token, out, source, t, state);
}

void write_plain(DString* out, std::string_view text) { put_xml_text(out, text); }

constexpr token_rules kOdfRules = [] {
  token_rules r;
  // The shared rules go in first, so a kind set again below ends up with the ODF rule.
  markup::set_shared_xml_rules(r);
  // Blocks.
  r.set(
      {kind::root, kind::lineBulletItem, kind::lineNumberedItem, kind::braces, kind::bracesDouble},
      children);
  r.set({kind::paragraph, kind::definitionCitation, kind::definitionGlossary,
         kind::definitionFootnote},
        write_paragraph);
  r.set({kind::blockquote}, write_blockquote);
  r.set({kind::definitionList}, write_definition_list);
  r.set({kind::definitionTerm}, write_definition_term);
  r.set({kind::definition}, write_definition);
  r.set({kind::bulletListTight, kind::bulletListLoose, kind::orderedListTight,
         kind::orderedListLoose},
        write_list);
  r.set({kind::listItemParagraph}, write_list_item_paragraph);
  r.set({kind::listItemPlain}, write_list_item_plain);
  // ODF has no rule element here: the line comes from the style of an empty paragraph.
  r.set({kind::hr}, markup::write_hr<"<text:p text:style-name=\"Horizontal_20_Line\"/>">);
  r.set({kind::codeIndented}, write_code_indented);
  r.set({kind::codeFenced}, write_code_fenced);
  r.set({kind::heading1, kind::heading2, kind::heading3, kind::heading4, kind::heading5,
         kind::heading6, kind::heading1Setext, kind::heading2Setext},
        write_heading);
  r.set({kind::table}, write_table);
  r.set({kind::tableHead}, write_table_head);
  r.set({kind::tableBody}, write_table_body);
  r.set({kind::tableRow}, write_table_row);
  r.set({kind::tableCell}, write_table_cell);
  r.set({kind::toc}, write_toc);

  // Links, notes, code and math.
  r.set({kind::brackets}, markup::write_brackets<export_citation, write_link_or_image>);
  r.set({kind::image}, write_link_or_image);
  r.set({kind::angles}, write_angles);
  r.set({kind::codeSpan}, write_code_span);
  r.set({kind::variable}, write_variable);
  r.set({kind::math}, write_math);
  r.set({kind::footnote}, markup::write_with_notes<export_footnote, children>);
  r.set({kind::glossary}, markup::write_with_notes<export_glossary, children>);
  r.set({kind::abbreviation}, markup::write_with_notes<export_abbreviation, children>);
  r.set({kind::citation}, markup::write_with_notes<export_citation, children>);

  // CriticMarkup.
  r.set({kind::criticAddition, kind::criticDeletion, kind::criticComment,
         kind::criticSubstitutionAddition, kind::criticSubstitutionDeletion, kind::criticHighlight},
        write_critic);

  // Inline kinds.
  r.set({kind::emphasis, kind::parens, kind::quoteSingle, kind::quoteDouble, kind::subscript,
         kind::superscript, kind::starPair, kind::strong, kind::underscorePair},
        children);
  // Opening and closing marks are tokens of their own, so each opener here relies on its closer to
  // end the span. Both closers can share one rule because both openers start a text:span.
  r.set({kind::emphasisOpen}, write_literal<"<text:span text:style-name=\"ZRN-Italic\">">);
  r.set({kind::strongOpen}, write_literal<"<text:span text:style-name=\"ZRN-Bold\">">);
  r.set({kind::emphasisClose, kind::strongClose}, write_literal<"</text:span>">);
  r.set({kind::text,       kind::textOther,      kind::underscore,     kind::pipe,
         kind::rawFilter,  kind::rawFilterOpen,  kind::atxMarker1,     kind::atxMarker2,
         kind::atxMarker3, kind::atxMarker4,     kind::atxMarker5,     kind::atxMarker6,
         kind::tocMarker,  kind::tocMarkerDepth, kind::tocMarkerRange, kind::backslash,
         kind::braceOpen,  kind::braceClose,     kind::hashMark,       kind::listNumber,
         kind::percent},
        write_text);
  r.set({kind::star}, write_literal<"*">);
  r.set({kind::plus}, write_literal<"+">);
  r.set({kind::slash}, write_literal<"/">);
  r.set({kind::htmlEntity}, [](DString* out, const char* source, token* t, export_state*) {
    // XML predefines just five entities, so a name such as "&copy;" would break the document. The
    // "&" is escaped and the rest written as text, which shows the entity as typed.
    put(out, "&amp;");
    if (t->length > 1) put_xml_text(out, std::string_view(source + t->start + 1, t->length - 1));
  });
  r.set({kind::indentTab}, write_literal<"<text:tab/>">);
  r.set({kind::lineBreak}, markup::write_line_break<"<text:line-break/>\n", 0>);
  r.set({kind::escaped}, write_escaped);
  r.set({kind::backticks},
        markup::write_backticks<"<text:span text:style-name=\"Source_20_Text\">", "</text:span>",
                                odf_smart_typography, write_text>);
  r.set({kind::mathParenOpen},
        markup::write_paired<"<text:span text:style-name=\"math\">\\(", "\\(">);
  r.set({kind::mathParenClose}, markup::write_paired<"\\)</text:span>", "\\)">);
  r.set({kind::mathBracketOpen},
        markup::write_paired<"<text:span text:style-name=\"math\">\\[", "\\[">);
  r.set({kind::mathBracketClose}, markup::write_paired<"\\]</text:span>", "\\]">);
  r.set({kind::mathDollar, kind::mathDollarDouble},
        markup::write_math_dollar<"<text:span text:style-name=\"math\">\\(", "\\)</text:span>",
                                  "<text:span text:style-name=\"math\">\\[", "\\]</text:span>">);
  r.set({kind::caret, kind::tilde}, write_superscript_or_subscript);
  // Raw HTML is dropped.
  r.set({kind::htmlBlock, kind::htmlComment}, write_nothing);
  r.plain_text = write_plain;
  return r;
}();

}  // namespace

// Rules call back into these two functions for nested tokens, so children sent through them meet
// the same table at any depth.
void odf_export_token_chain(DString* out, const char* source, token* head,
                            export_state* state) noexcept {
  export_chain_with(kOdfRules, out, source, head, state);
}

void odf_export_token(DString* out, const char* source, token* t, export_state* state) noexcept {
  export_token_with(kOdfRules, out, source, t, state);
}
