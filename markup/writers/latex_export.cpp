/*
 * Renders a tree of parsed tokens as LaTeX text. A constant table maps token kinds to rules, and a
 * rule typically writes an opening command, sends the token's children back through
 * latex_export_token_chain and then closes what it opened. Rules talk to each other through the
 * export state: padded counts the newlines that already end the output, skip_count tells the walk
 * how many following siblings have been dealt with, and the column fields carry a table's layout
 * from the table to its cells. Note and citation rules look up a numbered record and write its
 * text or a command that refers to it. Code goes through two separate walks with their own
 * switches, because verbatim text needs its source unchanged while code inside \texttt needs
 * LaTeX's special characters escaped.
 */
#include "markup/writers/latex_export.h"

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
#include "markup/writers/latex_document.h"
#include "markup/writers/latex_text.h"
#include "markup/writers/shared_rules.h"
#include "markup/writers/token_rules.h"

using markup::consume_markers;
using markup::export_chain_with;
using markup::export_token_with;
using markup::literal;
using markup::put;
using markup::put_latex_escaped;
using markup::token_rule;
using markup::token_rules;
using markup::write_literal;
using markup::write_nothing;
using markup::write_source;

namespace {

// Copies the token's bytes without escaping, so the caller must want raw source or have dealt with
// LaTeX's special characters itself.
inline void put_source(DString* out, const char* source, const token* t) {
  put(out, std::string_view(source + t->start, t->length));
}

// Tops the output up to n newlines, counting those that state->padded says are there. A rule that
// ends in text therefore has to set padded back to 0, or the next block would be joined to it.
inline void pad(DString* out, int n, export_state* state) { export_pad_newlines(out, n, state); }

// Has the signature of a rule, so it serves both as a table entry for kinds that add nothing of
// their own and as the body argument of the shared templates. It goes through the public chain
// function because the table, defined further down, refers to this one.
void children(DString* out, const char* source, token* t, export_state* state) {
  if (t->child) latex_export_token_chain(out, source, t->child, state);
}

// ---- blocks -----------------------------------------------------------------

void write_paragraph(DString* out, const char* source, token* t, export_state* state) {
  // Two newlines make the blank line that LaTeX reads as a paragraph break.
  pad(out, 2, state);
  children(out, source, t, state);
  state->padded = 0;
}

constexpr token_rule write_blockquote =
    markup::write_block<children, "\\begin{quote}\n", "\\end{quote}",
                        markup::block_layout{2, 2, 1, 0}>;

void write_list(DString* out, const char* source, token* t, export_state* state) {
  // Tight and loose lists share one environment; whether a list is loose makes no difference to
  // the command written here.
  const bool bullet = t->type == kind::bulletListTight || t->type == kind::bulletListLoose;
  pad(out, 2, state);
  put(out, bullet ? "\\begin{itemize}" : "\\begin{enumerate}");
  // No newline has been written yet. Claiming one makes a following request for two add just one,
  // so the first item starts on the next line with no blank line before it.
  state->padded = 1;
  children(out, source, t, state);
  pad(out, 2, state);
  put(out, bullet ? "\\end{itemize}" : "\\end{enumerate}");
  state->padded = 0;
}

// The closing text is empty because LaTeX ends an \item at the next one or at the end of the
// environment.
constexpr token_rule write_list_item =
    markup::write_block<children, "\\item ", "", markup::block_layout{2, 2, 0, 0}>;

constexpr token_rule write_definition_list =
    markup::write_definition_list<children, "\\begin{description}\n", "\\end{description}\n">;

constexpr token_rule write_definition_term =
    markup::write_block<children, "\\item[", "]", markup::block_layout{2, -1, 0, 0}>;

void write_heading(DString* out, const char* source, token* t, export_state* state) {
  // Index 0 stands for level 2. A heading level and base level that add up to 4 pick index 2,
  // \section; a sum of 1 is raised to 2 and gives \part, and a sum of 9 is lowered to 8 and gives
  // \subparagraph.
  static constexpr std::string_view commands[] = {
      "\\part{",          "\\chapter{",   "\\section{",     "\\subsection{",
      "\\subsubsection{", "\\paragraph{", "\\subparagraph{"};
  pad(out, 2, state);
  // Levels shifted past the sectioning commands take the nearest one, so
  // that the heading's closing brace always has its opening.
  int level = header_level_for_kind(t->type) + state->base_header_level;
  if (level < 2) level = 2;
  if (level > 8) level = 8;
  put(out, commands[level - 2]);
  // The label first: finding it marks an explicit label, which then writes nothing.
  const bool labelled = !(state->extension_flags & EXT_NO_LABELS);
  char* label = labelled ? header_label(source, t, state) : nullptr;
  // Has to happen before the children are walked, since the closing markers would otherwise
  // already be in the output.
  header_trim_trailing_markers(t, source);
  children(out, source, t, state);
  // Removes blanks that the heading's text left in the output, so that the closing brace follows
  // the last word directly.
  trim_trailing_blanks(out);
  put(out, "}");
  if (labelled) {
    put(out, "\n\\label{");
    latex_escape_label(out, label);
    put(out, "}");
  }
  // The label string is owned here. With labels switched off it is null, which free accepts.
  std::free(label);
  state->padded = 0;
}

void write_code_indented(DString* out, const char* source, token* t, export_state* state) {
  pad(out, 2, state);
  put(out, "\\begin{verbatim}\n");
  if (t->child) latex_export_verbatim_chain(out, source, t->child, state);
  put(out, "\\end{verbatim}");
  state->padded = 0;
}

void write_code_fenced(DString* out, const char* source, token* t, export_state* state) {
  // Uses the document's own output format and no indentation; both are parameters so that another
  // caller can share the function with different choices.
  latex_export_fenced_code(out, source, t, state, state->output_format, false);
}

void write_toc(DString* out, const char* source, token* t, export_state* state) {
  pad(out, 2, state);
  // The marker is the first grandchild when there is one, otherwise the first child.
  const token* marker = t->child ? (t->child->child ? t->child->child : t->child) : nullptr;
  if (marker && (marker->type == kind::tocMarkerDepth || marker->type == kind::tocMarkerRange)) {
    // Offsets count from the start of the token: in "{{TOC:2-3}}" byte 6 is the 2 and byte 8 the
    // 3. A range uses its upper end, so this example sets tocdepth to 3 - 2 = 1, and "{{TOC:4}}"
    // sets it to 2. A token too short for the offset counts as digit 0.
    const std::size_t offset = marker->type == kind::tocMarkerRange ? 8 : 6;
    const int digit = offset < t->length ? source[t->start + offset] - '0' : 0;
    char line[48];
    std::snprintf(line, sizeof line, "\\setcounter{tocdepth}{%d}\n", digit - 2);
    put(out, line);
  }
  put(out, "\\tableofcontents");
  state->padded = 0;
}

// ---- tables -------------------------------------------------------------------

void write_table(DString* out, const char* source, token* t, export_state* state) {
  pad(out, 2, state);
  put(out,
      "\\begin{table}[htbp]\n\\begin{minipage}{\\linewidth}\n"
      "\\setlength{\\tymax}{0.5\\linewidth}\n\\centering\n\\small\n");
  const bool caption = table_has_caption(t);
  if (caption) {
    // The caption is the table's next sibling, and table_has_caption is what permits reading that
    // sibling and its first child here without a null test.
    token* first = t->next->child;
    token* second = first->next && first->next->type == kind::brackets ? first->next : nullptr;
    put(out, "\\caption");
    if (second) {
      // The second bracket gives the short caption; escaped, it cannot end
      // the optional argument early.
      char* inner = token_inner_text(source, second);
      put(out, "[");
      markup::put_latex_optional(out, inner ? inner : "");
      put(out, "]");
      std::free(inner);
    }
    put(out, "{");
    // With two brackets the label comes from the second, so "[Long text][short]" is labelled from
    // "short" while the first bracket still supplies the full caption.
    char* label = label_from_token(source, second ? second : first);
    consume_markers(first);
    children(out, source, first, state);
    put(out, "}\n\\label{");
    latex_escape_label(out, label);
    put(out, "}\n");
    std::free(label);
  }
  // Must run before the children: it prepares the column_count and column_alignment that
  // write_table_head and write_table_cell read.
  table_alignment_string(source, t, state);
  children(out, source, t, state);
  pad(out, 1, state);
  // The tabulary environment closed here was opened by write_table_head, which knows the column
  // specification. The two have to be changed together.
  put(out, "\n\\end{tabulary}\n\\end{minipage}\n\\end{table}");
  // The caption is a sibling that has now been written, so the walk must pass over it or it would
  // appear again below the table. Without a caption the field is set to 0 rather than left alone,
  // because rules run for the children write to it too.
  state->skip_count = caption ? 1 : 0;
  state->padded = 0;
}

void write_table_head(DString* out, const char* source, token* t, export_state* state) {
  pad(out, 2, state);
  put(out, "\\begin{tabulary}{\\textwidth}{@{}");
  // Stops at 48 columns, matching write_table_cell, which reads alignments at indexes 0 to 47.
  for (int i = 0; i < state->column_count && i < 48; ++i) {
    char c = state->column_alignment[i];
    // Upper-case letters are tabulary's wrapping columns, so a column marked N becomes a wrapping
    // left-aligned one. A letter outside the list falls back to plain l.
    if (c == 'N') c = 'L';
    // strchr also finds the terminating zero of its string, so a zero byte would pass as a valid
    // letter without the second test.
    if (!std::strchr("CLRclr", c) || c == '\0') c = 'l';
    d_string_append_char(out, c);
  }
  put(out, "@{}} \\toprule\n");
  // Set just while the head's children are written, so that rules called for them can tell head
  // cells from body cells.
  state->in_table_head = 1;
  children(out, source, t, state);
  state->in_table_head = 0;
  put(out, "\\midrule\n");
  // The \midrule line ended in a newline, which the next padding has to count.
  state->padded = 1;
}

constexpr token_rule write_table_body =
    markup::write_block<children, "", "\\bottomrule", markup::block_layout{2, 2, 0, 0}>;

constexpr token_rule write_table_row = markup::write_table_row<children, "", "\\\\\n">;

void write_table_cell(DString* out, const char* source, token* t, export_state* state) {
  const token* separator = t->next && t->next->type == kind::tableCellSeparator ? t->next : nullptr;
  // The separator's length is the number of columns the cell covers: length 1 is an ordinary cell,
  // length 3 gives \multicolumn{3}{.
  const bool span = separator && separator->length >= 2;
  if (span) {
    char head[48];
    std::snprintf(head, sizeof head, "\\multicolumn{%lu}{",
                  static_cast<unsigned long>(separator->length));
    put(out, head);
    // The column is checked before the array is read; one outside 0 to 47 is treated as
    // left-aligned.
    const char c =
        state->column >= 0 && state->column <= 47 ? state->column_alignment[state->column] : 'l';
    // \multicolumn gets the plain column letters, so the wrapping L and R are reduced to l and r
    // here.
    if (state->column > 47 || c == 'L' || c == 'l')
      put(out, "l}{");
    else if (c == 'R' || c == 'r')
      put(out, "r}{");
    else
      put(out, "c}{");
  }
  children(out, source, t, state);
  if (span) put(out, "}");
  // The ampersand is written only when another cell follows, so a separator at the end of a row
  // does not open an extra column. The column index moves on by the separator's length: a cell in
  // column 1 that spans two columns leaves the next one at column 3.
  if (separator && separator->next && separator->next->type == kind::tableCell) {
    put(out, "&");
    state->column = static_cast<std::int16_t>(state->column + separator->length);
  } else if (!separator) {
    state->column = static_cast<std::int16_t>(state->column + 1);
  }
}

// ---- links, notes and other pairs ---------------------------------------------

// Brackets or an image without a target: their children in a group.
void braced_children(DString* out, const char* source, token* t, export_state* state) {
  put(out, "{");
  children(out, source, t, state);
  put(out, "}");
}

constexpr markup::token_rule export_link_or_image =
    markup::write_link_or_image<braced_children, latex_export_link, latex_export_image>;

void write_angles(DString* out, const char* source, token* t, export_state* state) {
  // Tries three readings in turn: a URL, then inline HTML, then ordinary text. The length test
  // keeps t->length - 2 from wrapping below zero, as the length is reduced by the two angle
  // brackets.
  char* url = t->length >= 2 ? url_from_source(source, t->start + 1, t->length - 2, nullptr, true)
                             : nullptr;
  if (url) {
    put(out, "\\href{");
    // A bare mail address gets the scheme in the link target alone; the visible text stays as the
    // author typed it.
    if (match_email_address(url) && std::strncmp(url, "mailto:", 7) != 0) put(out, "mailto:");
    markup::put_latex_url(out, url);
    put(out, "}{");
    put_latex_escaped(out, url);
    put(out, "}");
    std::free(url);
    return;
  }
  // Text that is neither a URL nor HTML is exported through its children. HTML tags other than
  // comments write nothing.
  if (!match_inline_html(source + t->start)) return children(out, source, t, state);
  // The inside of a comment is copied raw, which lets an author pass LaTeX through. The 7 is the
  // four bytes of "<!--" plus the three of "-->": "<!--\newpage-->" is 15 bytes long, so 8 are
  // copied starting at offset 4.
  if (match_html_comment(source + t->start) && t->length >= 7)
    d_string_append_bytes(out, source + t->start + 4, t->length - 7);
}

void write_code_span(DString* out, const char* source, token* t, export_state* state) {
  if (!markup::code_span_trim(t, source).open) return children(out, source, t, state);
  const token* open = t->child;
  const token* close = open->partner;
  // A raw filter after the span decides whether its text belongs to this format. On a match the
  // bytes between the markers are copied unescaped, otherwise nothing is written. In both cases
  // the filter token itself is skipped, or it would be printed as text.
  if (t->next && t->next->type == kind::rawFilter) {
    if (raw_token_matches_format(t->next, source, state->output_format)) {
      const std::size_t from = open->start + open->length;
      if (close->start > from) d_string_append_bytes(out, source + from, close->start - from);
    }
    state->skip_count = 1;
    return;
  }
  put(out, "\\texttt{");
  latex_export_code_span_chain(out, source, t->child, state);
  put(out, "}");
}

void write_math(DString* out, const char* source, token* t, export_state* state) {
  token* open = t->child;
  token* close = open ? open->partner : nullptr;
  // Without a pair of markers there is no formula to cut out, so the children are exported as they
  // come.
  if (!open || !close) return children(out, source, t, state);
  const std::size_t from = open->start + open->length;
  // A formula that starts with \begin brings its own environment, such as equation, and math
  // delimiters around it would be an error in LaTeX. Otherwise the delimiters go through their own
  // table rules. The formula's text is copied raw, as escaping would destroy it.
  const bool environment = std::strncmp(source + from, "\\begin", 6) == 0;
  if (!environment) latex_export_token(out, source, open, state);
  if (close->start > from) d_string_append_bytes(out, source + from, close->start - from);
  if (!environment) latex_export_token(out, source, close, state);
}

void write_variable(DString* out, const char* source, token* t, export_state* state) {
  char* name = token_inner_text(source, t);
  const char* value = metadata_variable_value(state, name);
  // The value is used after the name is freed, so metadata_variable_value must not return a
  // pointer into the name it was given.
  std::free(name);
  if (value) {
    // The value is escaped as plain text, so markup inside it is not interpreted.
    put_latex_escaped(out, value);
    return;
  }
  put(out, "{");
  children(out, source, t, state);
  put(out, "}");
}

// "{[" marker, the reference's text after its opening marker, "]}".
void write_unresolved(DString* out, const char* source, token* t, export_state* state,
                      std::string_view marker) {
  put(out, "{[");
  put(out, marker);
  // The first child is the opening marker, which the marker argument already stands for, so the
  // walk starts at the second. A token without children is written from its source, and one with a
  // single child adds nothing between the brackets.
  if (!t->child)
    put_latex_escaped(out, std::string_view(source + t->start, t->length));
  else if (t->child->next)
    latex_export_token_chain(out, source, t->child->next, state);
  put(out, "]}");
}

void export_footnote(DString* out, const char* source, token* t, export_state* state) {
  // Has to be read before footnote_ref_number, which can add the note to the used stack; the
  // comparison further down then tells a first use from a repeat.
  const std::uint64_t used_before = state->used_footnotes->count;
  std::int16_t n16 = -1;
  const std::int64_t n = footnote_ref_number(source, state, t, &n16);
  // Reference numbers start at 1 and stack positions at 0. A number below 1 means that the
  // reference was not resolved.
  auto* record =
      n < 1 ? nullptr
            : static_cast<note_record*>(stack_item_at(state->used_footnotes, std::uint64_t(n - 1)));
  if (!record) return write_unresolved(out, source, t, state, "\\^{}");
  // Read before the guard is built, so that it tells whether some other note encloses this
  // reference. The guard then registers this note as open until the function returns.
  const bool inside_note = !state->open_notes.empty();
  const auto index = static_cast<std::size_t>(n - 1);
  auto& written = state->notes_written;
  const bool was_written = index < written.size() && written[index];
  const open_note_guard guard(state, record);
  // A repeated reference in the body still gets the full \footnote, because an earlier writing
  // counts only when inside_note holds as well.
  if (guard.reentered() || (inside_note && was_written)) {
    // Inside its own text, or inside another note once its text is out, the
    // note is shown by its mark: writing the text at each such reference
    // doubles the output per level of a chain of notes.
    char mark[40];
    std::snprintf(mark, sizeof mark, "\\footnotemark[%lld]", static_cast<long long>(n));
    return put(out, mark);
  }
  put(out, "\\footnote{");
  // With padded at 2 the first paragraph finds its blank line already counted and starts right
  // after the opening brace.
  if (state->used_footnotes->count > used_before) state->padded = 2;
  latex_export_token_chain(out, source, record->content, state);
  put(out, "}");
  try {
    // Nested notes may have grown the vector during the walk, so its size is tested afresh. The
    // reference names the vector rather than an element, so it survives that growth.
    if (index >= written.size()) written.resize(index + 1);
    written[index] = true;
  } catch (...) {
    // Unrecorded, the note is written in full again next time.
  }
}

// An entry defined at the point of use is declared here, on its first use, directly before the
// \gls that refers to it. Other entries get just the \gls, as their declarations come from
// latex_export_glossary_declarations.
void export_glossary(DString* out, const char* source, token* t, export_state* state) {
  const std::uint64_t used_before = state->used_glossary->count;
  const std::uint64_t inline_before = state->inline_glossary->count;
  std::int16_t n16 = -1;
  const std::int64_t n = glossary_ref_number(source, state, t, &n16);
  auto* record =
      n < 1 ? nullptr
            : static_cast<note_record*>(stack_item_at(state->used_glossary, std::uint64_t(n - 1)));
  if (!record) return write_unresolved(out, source, t, state, "?");
  const std::string_view term = record->text ? record->text : "";
  const bool first = state->used_glossary->count > used_before;
  // Both stacks must have grown during the lookup: the term is new to the document and its
  // definition was given in this very reference.
  if (first && state->inline_glossary->count > inline_before) {
    put(out, "\\newglossaryentry{");
    markup::put_latex_key(out, term);
    put(out, "}{name={");
    put_latex_escaped(out, term);
    put(out, "}, description={");
    // The description is one paragraph: no blank line may open it.
    state->padded = 2;
    latex_export_token_chain(out, source, record->content, state);
    put(out, "}}");
  }
  put(out, "\\gls{");
  markup::put_latex_key(out, term);
  put(out, "}");
}

void export_abbreviation(DString* out, const char* source, token* t, export_state* state) {
  const std::uint64_t inline_before = state->inline_abbreviations->count;
  std::int16_t n16 = -1;
  const std::int64_t n = abbreviation_ref_number(source, state, t, &n16);
  auto* record = n < 1 ? nullptr
                       : static_cast<note_record*>(
                             stack_item_at(state->used_abbreviations, std::uint64_t(n - 1)));
  if (!record) return write_unresolved(out, source, t, state, ">");
  // The key is the record's label, whereas a glossary entry is keyed by its text; here the text is
  // the expansion. The key must be the same in the declaration and in \gls. The empty fallback
  // avoids building a view from a null pointer.
  const std::string_view label = record->label ? record->label : "";
  if (state->inline_abbreviations->count > inline_before)
    latex::put_acronym(out, label, record->text);
  put(out, "\\gls{");
  markup::put_latex_key(out, label);
  put(out, "}");
}

// A locator's text in an optional argument; its first "\]\[" separates two
// optional arguments.
void put_locator(DString* out, std::string_view locator) {
  // The separator is four bytes long, hence the + 4 below. A locator of see\]\[p. 4 becomes
  // see][p. 4, and with the brackets that export_citation adds around it LaTeX receives [see][p.
  // 4].
  const std::size_t split = locator.find("\\]\\[");
  if (split == std::string_view::npos) return markup::put_latex_optional(out, locator);
  markup::put_latex_optional(out, locator.substr(0, split));
  put(out, "][");
  markup::put_latex_optional(out, locator.substr(split + 4));
}

void export_citation(DString* out, const char* source, token* t, export_state* state) {
  std::string locator;
  bool silent = false;
  token* citation = t;
  // A citation may follow a bracket that holds its locator. Then t is the bracket and the citation
  // is its next sibling, which the last line of the function makes the walk skip.
  if (t->type == kind::brackets) {
    citation = t->next;
    markup::citation_locator(source, t, locator, silent);
  }
  std::int16_t n16 = -1;
  const std::int64_t n = citation_ref_number(source, state, citation, &n16);
  auto* record =
      n < 1 ? nullptr
            : static_cast<note_record*>(stack_item_at(state->used_citations, std::uint64_t(n - 1)));
  char* key = clean_token_inner_text(source, citation, false);
  // These views point into key, so it can be freed only after the last one has been written.
  std::string_view key_text = key ? key : "";
  if (!key_text.empty() && key_text.front() == '#') key_text.remove_prefix(1);
  if (silent) {
    put(out, "~\\nocite{");
    // The label of a resolved record is preferred; the typed key is the fallback for a citation
    // without a record, leaving it to LaTeX to resolve.
    put(out, record && record->label ? std::string_view(record->label) : key_text);
    put(out, "}");
  } else {
    bool textual = false;
    // A trailing semicolon asks for the textual form: "#alpha;" gives \citet{alpha}, while
    // "#alpha" gives ~\citep{alpha}, whose tie keeps the citation on the line of the preceding
    // word.
    if (!key_text.empty() && key_text.back() == ';') {
      key_text.remove_suffix(1);
      textual = true;
    }
    put(out, textual ? "\\citet" : "~\\citep");
    if (!locator.empty()) {
      put(out, "[");
      put_locator(out, locator);
      put(out, "]");
    }
    put(out, "{");
    put(out, record && record->label ? std::string_view(record->label) : key_text);
    put(out, "}");
  }
  std::free(key);
  if (t->type == kind::brackets) state->skip_count = 1;
}

// Opening and closing text in pairs. \sout, \hl and \cmnote are not part of the LaTeX kernel, so
// the document's configuration has to provide them.
constexpr markup::critic_marks kCriticMarks = {"\\underline{", "}", "\\sout{", "}",
                                               "\\cmnote{",    "}", "\\hl{",   "}"};

void write_critic(DString* out, const char* source, token* t, export_state* state) {
  markup::export_critic_pair(kCriticMarks, children, out, source, t, state);
}

// ---- inline kinds -------------------------------------------------------------------

void write_atx_marker(DString* out, const char* source, token* t, export_state*) {
  for (std::size_t i = 0; i < t->length; ++i) {
    const char c = source[t->start + i];
    if (c == '#')
      put(out, "\\#");
    else
      latex_escape_char(out, c);
  }
}

void write_pipe(DString* out, const char*, token* t, export_state*) {
  for (std::size_t i = 0; i < t->length; ++i) put(out, "\\textbar{}");
}

void write_brace(DString* out, const char* source, token* t, export_state*) {
  d_string_append_char(out, '\\');
  put_source(out, source, t);
}

void write_escaped(DString* out, const char* source, token* t, export_state* state) {
  // Takes the character after the backslash. A token with nothing after it counts as an escaped
  // space.
  const char c = t->length > 1 ? source[t->start + 1] : ' ';
  if (c != ' ') return latex_escape_char(out, c);
  // An escaped space is a non-breaking one, except in compatibility mode, where it stays an
  // ordinary space.
  put(out, (state->extension_flags & EXT_COMPATIBILITY) ? " " : "~");
}

void write_html_entity(DString* out, const char* source, token* t, export_state*) {
  // Entities are shown as typed, not converted: "&#169;" becomes \&\#169; and "&copy;" becomes
  // \&copy;. The numeric form is separate because its # needs a backslash too.
  if (t->length > 1 && source[t->start + 1] == '#') {
    put(out, "\\&\\#");
    if (t->length > 2) d_string_append_bytes(out, source + t->start + 2, t->length - 2);
    return;
  }
  d_string_append_char(out, '\\');
  put_source(out, source, t);
}

constexpr markup::script_marks kScriptMarks = {
    "\\textsuperscript{", "}", "\\textsubscript{", "}", "\\^{}", "\\ensuremath{\\sim}"};

void write_superscript_or_subscript(DString* out, const char* source, token* t,
                                    export_state* state) {
  markup::export_script(kScriptMarks, latex_export_token, out, source, t, state);
}

void write_toc_marker(DString* out, const char* source, token* t, export_state*) {
  // Writes the marker back as visible text, so "{{TOC:2-3}}" reads the same in the output.
  // write_toc does not walk its children, so this rule is not used for a table of contents it
  // produces.
  put(out, "\\{\\{TOC");
  if (t->type != kind::tocMarker && t->length > 6) {
    put(out, ":");
    d_string_append_char(out, source[t->start + 6]);
    if (t->type == kind::tocMarkerRange && t->length > 8) {
      put(out, "-");
      d_string_append_char(out, source[t->start + 8]);
    }
  }
  put(out, "\\}\\}");
}

// Built at compile time. A new token kind needs an entry here, and also a case in the code span
// walk if it can occur in code and its source holds characters special to LaTeX.
constexpr token_rules kLatexRules = [] {
  token_rules r;
  markup::set_common_rules(r);
  // Blocks.
  r.set(
      {kind::root, kind::lineBulletItem, kind::lineNumberedItem, kind::braces, kind::bracesDouble},
      children);
  r.set({kind::paragraph, kind::definition, kind::definitionCitation, kind::definitionGlossary,
         kind::definitionFootnote},
        write_paragraph);
  r.set({kind::blockquote}, write_blockquote);
  r.set({kind::bulletListTight, kind::bulletListLoose, kind::orderedListTight,
         kind::orderedListLoose},
        write_list);
  r.set({kind::listItemParagraph, kind::listItemPlain}, write_list_item);
  r.set({kind::definitionList}, write_definition_list);
  r.set({kind::definitionTerm}, write_definition_term);
  r.set({kind::hr}, markup::write_hr<"\\begin{center}\\rule{3in}{0.4pt}\\end{center}">);
  r.set({kind::heading1, kind::heading2, kind::heading3, kind::heading4, kind::heading5,
         kind::heading6, kind::heading1Setext, kind::heading2Setext},
        write_heading);
  r.set({kind::codeIndented}, write_code_indented);
  r.set({kind::codeFenced}, write_code_fenced);
  r.set({kind::table}, write_table);
  r.set({kind::tableHead}, write_table_head);
  r.set({kind::tableBody}, write_table_body);
  r.set({kind::tableRow}, write_table_row);
  r.set({kind::tableCell}, write_table_cell);
  r.set({kind::toc}, write_toc);

  // CriticMarkup.
  r.set({kind::criticAddition, kind::criticDeletion, kind::criticComment,
         kind::criticSubstitutionAddition, kind::criticSubstitutionDeletion, kind::criticHighlight},
        write_critic);
  // The code span walk repeats these marker strings in its switch; a change to one belongs in
  // both.
  r.set({kind::criticAdditionOpen}, write_literal<"\\{++">);
  r.set({kind::criticAdditionClose}, write_literal<"++\\}">);
  r.set({kind::criticDeletionOpen}, write_literal<"\\{--">);
  r.set({kind::criticDeletionClose}, write_literal<"--\\}">);
  r.set({kind::criticCommentOpen}, write_literal<"\\{>>">);
  r.set({kind::criticCommentClose}, write_literal<"<<\\}">);
  r.set({kind::criticSubstitutionOpen}, write_literal<"\\{~~">);
  r.set({kind::criticSubstitutionDivider}, write_literal<"~>">);
  r.set({kind::criticSubstitutionDeletionClose}, write_literal<"~">);
  r.set({kind::criticSubstitutionAdditionOpen}, write_literal<">">);
  r.set({kind::criticSubstitutionClose}, write_literal<"~~\\}">);
  r.set({kind::criticHighlightOpen}, write_literal<"\\{==">);
  r.set({kind::criticHighlightClose}, write_literal<"==\\}">);

  // Links, notes and other pairs. Markers written as text are escaped.
  r.set({kind::bracketFootnote}, write_literal<"[\\^{}">);
  r.set({kind::bracketCitation}, write_literal<"[\\#">);
  r.set({kind::brackets}, markup::write_brackets<export_citation, export_link_or_image>);
  r.set({kind::image}, export_link_or_image);
  r.set({kind::angles}, write_angles);
  r.set({kind::codeSpan}, write_code_span);
  r.set({kind::math}, write_math);
  r.set({kind::variable}, write_variable);
  r.set({kind::citation}, markup::write_with_notes<export_citation, children>);
  r.set({kind::footnote}, markup::write_with_notes<export_footnote, children>);
  r.set({kind::glossary}, markup::write_with_notes<export_glossary, children>);
  r.set({kind::abbreviation}, markup::write_with_notes<export_abbreviation, children>);

  // Inline kinds.
  r.set({kind::emphasis, kind::parens, kind::quoteSingle, kind::quoteDouble, kind::subscript,
         kind::superscript, kind::starPair, kind::strong, kind::underscorePair},
        children);
  // The markers write the command and its brace, while the emphasis token itself merely walks its
  // children. Braces balance because an open and a close marker come as a pair.
  r.set({kind::emphasisOpen}, write_literal<"\\emph{">);
  r.set({kind::strongOpen}, write_literal<"\\textbf{">);
  r.set({kind::emphasisClose, kind::strongClose}, write_literal<"}">);
  // Copying text unescaped relies on LaTeX's special characters arriving as tokens of their own,
  // which the rules below escape.
  r.set({kind::text, kind::textOther, kind::star, kind::plus, kind::backticks, kind::listNumber,
         kind::rawFilter, kind::rawFilterOpen},
        write_source);
  r.set({kind::underscore}, write_literal<"\\_">);
  r.set({kind::angleOpen}, write_literal<"<">);
  r.set({kind::angleClose}, write_literal<">">);
  r.set({kind::bracesDoubleOpen}, write_literal<"\\{\\{">);
  r.set({kind::bracesDoubleClose}, write_literal<"\\}\\}">);
  r.set({kind::braceOpen, kind::braceClose}, write_brace);
  r.set({kind::ampersand, kind::ampersandEntity}, write_literal<"\\&">);
  r.set({kind::hashMark}, write_literal<"\\#">);
  r.set({kind::percent}, write_literal<"\\%">);
  r.set({kind::backslash}, write_literal<"\\textbackslash{}">);
  // Unlike a bare slash, \slash lets LaTeX break the line after it.
  r.set({kind::slash}, write_literal<"\\slash{}">);
  r.set({kind::pipe}, write_pipe);
  r.set({kind::atxMarker1, kind::atxMarker2, kind::atxMarker3, kind::atxMarker4, kind::atxMarker5,
         kind::atxMarker6},
        write_atx_marker);
  r.set({kind::lineBreak}, markup::write_line_break<"\\\\\n", 1>);
  r.set({kind::escaped}, write_escaped);
  r.set({kind::htmlEntity}, write_html_entity);
  r.set({kind::htmlCommentOpen}, write_literal<"<!--">);
  r.set({kind::htmlCommentClose}, write_literal<"-->">);
  r.set({kind::apostrophe}, write_literal<"'">);
  r.set({kind::dashEm, kind::dashEn, kind::ellipsis},
        markup::write_smart_dash<latex_smart_typography>);
  r.set({kind::quoteSingleMark}, markup::write_smart_quote<latex_smart_typography, "'">);
  r.set({kind::quoteDoubleMark}, markup::write_smart_quote<latex_smart_typography, "''">);
  r.set({kind::apostrophesDouble}, markup::write_smart_apostrophes<latex_smart_typography>);
  r.set({kind::mathParenOpen}, write_literal<"\\(">);
  r.set({kind::mathParenClose}, write_literal<"\\)">);
  r.set({kind::mathBracketOpen}, write_literal<"\\[">);
  r.set({kind::mathBracketClose}, write_literal<"\\]">);
  // The first string is for a dollar sign that has a partner and so delimits math, the second for
  // a lone one, which must be escaped or it would start math mode.
  r.set({kind::mathDollar}, markup::write_paired<"$", "\\$">);
  r.set({kind::mathDollarDouble}, markup::write_paired<"$$", "\\$\\$">);
  r.set({kind::caret, kind::tilde}, write_superscript_or_subscript);
  r.set({kind::tocMarker, kind::tocMarkerDepth, kind::tocMarkerRange}, write_toc_marker);
  // Raw HTML blocks and comments are dropped.
  r.set({kind::htmlBlock, kind::htmlComment}, write_nothing);
  r.plain_text = put_latex_escaped;
  return r;
}();

}  // namespace

void latex_export_token_chain(DString* out, const char* source, token* head,
                              export_state* state) noexcept {
  export_chain_with(kLatexRules, out, source, head, state);
}

void latex_export_token(DString* out, const char* source, token* t, export_state* state) noexcept {
  export_token_with(kLatexRules, out, source, t, state);
}

void latex_export_fenced_code(DString* out, const char* source, token* t, export_state* state,
                              int format, bool indent) noexcept {
  if (!out || !source || !t || !state) return;
  // The function is noexcept, so an exception leaving it would end the program. Instead the block
  // is cut short and the output written so far stays.
  try {
    pad(out, 2, state);
    char* language = nullptr;
    // The first child is the opening fence line, and its own first child is where the language is
    // looked for. The result may be null; otherwise it is owned here and freed on both ways out.
    if (t->child && t->child->child) language = code_fence_language(t->child->child, source);
    // A block addressed to a raw format is dealt with completely by this call, so no environment
    // may be opened before it.
    if (markup::export_raw_fenced_block(out, source, t, language, state, format)) {
      std::free(language);
      return;
    }
    if (indent) put(out, "\\begin{adjustwidth}{2.5em}{2.5em}\n");
    // verbatim has no language option, so a block that names a language uses lstlisting. The
    // closing command below tests the same variable to stay paired.
    if (language) {
      put(out, "\\begin{lstlisting}[language=");
      put(out, language);
      put(out, "]\n");
    } else {
      put(out, "\\begin{verbatim}\n");
    }
    // Starts at the second child to leave out the opening fence line.
    if (t->child && t->child->next) latex_export_verbatim_chain(out, source, t->child->next, state);
    put(out, language ? "\\end{lstlisting}" : "\\end{verbatim}");
    if (indent) put(out, "\n\\end{adjustwidth}");
    std::free(language);
    state->padded = 0;
  } catch (...) {
  }
}

// ---- code modes -----------------------------------------------------------------

namespace {

// Code nested deeper than the walk's limit is written as its source.
bool too_deep(DString* out, const char* source, token* t, export_state* state) {
  // A result of true means the token has already been written and the caller must stop. Both code
  // walks raise state->depth around each descent, so this test bounds their recursion.
  if (state->depth < kExportDepthLimit) return false;
  put_source(out, source, t);
  return true;
}

}  // namespace

void latex_export_verbatim_chain(DString* out, const char* source, token* head,
                                 export_state* state) noexcept {
  markup::walk_chain<latex_export_verbatim_token>(out, source, head, state);
}

void latex_export_verbatim_token(DString* out, const char* source, token* t,
                                 export_state* state) noexcept {
  if (!out || !source || !t || !state) return;
  switch (t->type) {
    case kind::fenceMarker:
      // Retypes the token after the fence so that the walk writes nothing on reaching it. The
      // change remains in the tree afterwards.
      if (t->next) t->next->type = kind::consumed;
      return;
    case kind::consumed:
      return;
    // Listed apart from the default case so that these kinds are copied from the source even when
    // they have children.
    case kind::escaped:
    case kind::htmlEntity:
    case kind::percent:
      // Verbatim text is written as it stands.
      return put_source(out, source, t);
    case kind::caret:
    case kind::tilde:
      if (!t->child) return put_source(out, source, t);
      put(out, t->type == kind::caret ? "\\^{}" : "\\ensuremath{\\sim}");
      break;
    case kind::bulletMarker:
    case kind::numberMarker: {
      put_source(out, source, t);
      // The blanks after a list marker belong to no token, so they are copied by hand. With a
      // one-byte marker at 10 and the next token at 14, bytes 11 to 13 are added if blank. Without
      // a next token the loop ends at the first byte that is not a blank, at the latest the
      // terminating zero.
      std::size_t p = t->start + t->length;
      const std::size_t end = t->next ? t->next->start : SIZE_MAX;
      while (p < end && (source[p] == ' ' || source[p] == '\t'))
        d_string_append_char(out, source[p++]);
      return;
    }
    default:
      if (!t->child) return put_source(out, source, t);
      break;
  }
  if (too_deep(out, source, t, state)) return;
  ++state->depth;
  latex_export_verbatim_chain(out, source, t->child, state);
  --state->depth;
}

void latex_export_code_span_chain(DString* out, const char* source, token* head,
                                  export_state* state) noexcept {
  markup::walk_chain<latex_export_code_span_token>(out, source, head, state);
}

void latex_export_code_span_token(DString* out, const char* source, token* t,
                                  export_state* state) noexcept {
  if (!out || !source || !t || !state) return;
  // Kinds with a set replacement put it here and are finished after the switch. Cases that leave
  // it empty and do not return go on to the children.
  std::string_view fixed;
  switch (t->type) {
    case kind::criticAdditionOpen:
      fixed = "\\{++";
      break;
    case kind::criticAdditionClose:
      fixed = "++\\}";
      break;
    case kind::criticDeletionOpen:
      fixed = "\\{--";
      break;
    case kind::criticDeletionClose:
      fixed = "--\\}";
      break;
    case kind::criticCommentOpen:
      fixed = "\\{>>";
      break;
    case kind::criticCommentClose:
      fixed = "<<\\}";
      break;
    case kind::criticSubstitutionOpen:
      fixed = "\\{~~";
      break;
    case kind::criticSubstitutionDivider:
      fixed = "~>";
      break;
    case kind::criticSubstitutionDeletionClose:
      fixed = "~";
      break;
    case kind::criticSubstitutionAdditionOpen:
      fixed = ">";
      break;
    case kind::criticSubstitutionClose:
      fixed = "~~\\}";
      break;
    case kind::criticHighlightOpen:
      fixed = "\\{==";
      break;
    case kind::criticHighlightClose:
      fixed = "==\\}";
      break;
    case kind::emphasisOpen:
    case kind::emphasisClose:
      // Emphasis has no meaning in code, so the marker is put back as the character that was
      // typed, with the underscore escaped.
      fixed = t->length && source[t->start] == '_' ? "\\_" : "*";
      break;
    case kind::underscore:
      fixed = "\\_";
      break;
    case kind::angleOpen:
      fixed = "<";
      break;
    case kind::angleClose:
      fixed = ">";
      break;
    case kind::bracesDoubleOpen:
      fixed = "\\{\\{";
      break;
    case kind::bracesDoubleClose:
      fixed = "\\}\\}";
      break;
    case kind::ampersand:
    case kind::ampersandEntity:
      fixed = "\\&";
      break;
    case kind::mathDollar:
      fixed = "\\$";
      break;
    case kind::mathDollarDouble:
      fixed = "\\$\\$";
      break;
    case kind::dashEm:
      // The empty groups keep LaTeX from joining the hyphens into a dash, so code shows the
      // hyphens themselves.
      fixed = "-{}-{}-";
      break;
    case kind::dashEn:
      fixed = t->length == 1 ? "-" : "-{}-";
      break;
    case kind::slash:
      fixed = "\\slash{}";
      break;
    case kind::tocMarker:
      fixed = "\\{\\{TOC\\}\\}";
      break;
    case kind::backslash:
      fixed = "\\textbackslash{}";
      break;
    case kind::braceOpen:
      fixed = "\\{";
      break;
    case kind::braceClose:
      fixed = "\\}";
      break;
    case kind::percent:
      fixed = "\\%";
      break;
    case kind::consumed:
      return;
    case kind::escaped: {
      // In code the backslash is part of the text, so it is shown before the character, unlike in
      // write_escaped, which drops it. A backslash and space before a consumed token leaves just
      // the backslash.
      put(out, "\\textbackslash{}");
      const char c = t->length > 1 ? source[t->start + 1] : ' ';
      if (c == ' ' && t->next && t->next->type == kind::consumed) return;
      return latex_escape_char(out, c);
    }
    case kind::htmlEntity:
      return write_html_entity(out, source, t, state);
    case kind::atxMarker1:
    case kind::atxMarker2:
    case kind::atxMarker3:
    case kind::atxMarker4:
    case kind::atxMarker5:
    case kind::atxMarker6:
    case kind::hashMark:
      d_string_append_char(out, '\\');
      return put_source(out, source, t);
    case kind::mathParenOpen:
    case kind::mathParenClose:
    case kind::mathBracketOpen:
    case kind::mathBracketClose:
      // Puts the delimiter back as typed: for the three bytes \\( it writes two backslashes and
      // then byte 2, the parenthesis.
      put(out, "\\textbackslash{}\\textbackslash{}");
      if (t->length > 2) d_string_append_char(out, source[t->start + 2]);
      return;
    case kind::caret:
    case kind::tilde:
      // The mark stands for the character itself; fixed stays empty so that any children are still
      // written after it.
      put(out, t->type == kind::caret ? "\\^{}" : "\\ensuremath{\\sim}");
      break;
    default:
      if (!t->child) return put_source(out, source, t);
      break;
  }
  // Returning here means that a token with a fixed replacement does not have its children written
  // as well.
  if (!fixed.empty()) return put(out, fixed);
  if (!t->child || too_deep(out, source, t, state)) return;
  ++state->depth;
  latex_export_code_span_chain(out, source, t->child, state);
  --state->depth;
}
