/*
 * Turns the token tree into HTML by looking up a writer for each token kind in one compile-time
 * table, kHtmlRules. Writers add their tags and send their children back through
 * html_export_token_chain, while code and math content goes to separate switches that keep the
 * source visible as typed. They share export_state: padded tracks line spacing, skip_count makes a
 * walk pass over siblings already handled, and tight_list decides on paragraph tags. Because a
 * writer leaves state behind for the next one, tokens have to be written in document order.
 */
#include "markup/writers/html_export.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "markup/engine_internal.h"
#include "markup/export_metadata.h"
#include "markup/export_state.h"
#include "markup/labels.h"
#include "markup/links.h"
#include "markup/notes.h"
#include "markup/raw_filters.h"
#include "markup/scanners_internal.h"
#include "markup/token_kind.h"
#include "markup/writers/html_text.h"
#include "markup/writers/shared_rules.h"
#include "markup/writers/token_rules.h"

using markup::export_chain_with;
using markup::export_token_with;
using markup::literal;
using markup::put;
using markup::put_escaped;
using markup::put_int;
using markup::token_rule;
using markup::token_rules;
using markup::write_literal;
using markup::write_source;

namespace {

// ---- small helpers ----------------------------------------------------------

struct note_texts {
  std::string_view back, footnote, citation, glossary;
};

// Rows follow the numbering of lang_attribute in html_document.cpp: English, Spanish, German,
// French, Dutch, Swedish, Hebrew.
constexpr note_texts kNoteTexts[7] = {
    {"return to body", "see footnote", "see citation", "see glossary"},
    {"Regresar al texto", "Ver nota a pie de página", "Ver referencia", "Ver glosario"},
    {"Zum Haupttext", "Siehe Fußnote", "Siehe Zitat", "Siehe Glossar"},
    {"Retour au texte principal", "Voir note de bas de page", "Voir citation", "Voir glossaire"},
    {"Ga terug naar tekstlichaam", "Zie vootnot", "Zie citaat", "Zie woordenlijst"},
    {"Återgå till textkroppen", "Se fotnot", "Se citat", "Se ordlista"},
    {"חזור/י לגוף הטקסט", "ראה/י הערה", "ראה/י ציטוט", "ראה/י מילון מונחים"}};

const note_texts& texts_for(const export_state* state) {
  // A language number above 6 falls back to row 0, which keeps the index inside the seven rows.
  return kNoteTexts[state->language <= 6 ? state->language : 0];
}

inline void put_source(DString* out, const char* source, const token* t) {
  put(out, std::string_view(source + t->start, t->length));
}

inline void pad(DString* out, int n, export_state* state) { export_pad_newlines(out, n, state); }

// Handed to the shared templates as the handler for constructs that show just their content. A
// token without children writes nothing.
inline void children(DString* out, const char* source, token* t, export_state* state) {
  if (t->child) html_export_token_chain(out, source, t->child, state);
}

constexpr token_rule export_link_or_image =
    markup::write_link_or_image<children, html_export_link, html_export_image>;

// The shown number of footnote n: n, or a random number drawn from its seed.
int footnote_target(int n, const export_state* state) {
  if (!(state->extension_flags & EXT_RANDOM_FOOT)) return n;
  // Seeding on each call makes the result depend on n and footnote_seed alone, so the reference,
  // the back link and the list item agree without a stored table. It also restarts the std::rand
  // sequence for the rest of the program.
  std::srand(unsigned(n + state->footnote_seed));
  return std::rand() % 32000 + 1;
}

// ---- blocks -----------------------------------------------------------------

void export_paragraph(DString* out, const char* source, token* t, export_state* state) {
  pad(out, 2, state);
  // Items of a tight list show their text without paragraph tags. A token whose first child is a
  // paragraph leaves the tags to that child, or they would be nested.
  const bool tags = !state->tight_list && !(t->child && t->child->type == kind::paragraph);
  if (tags) put(out, "<p>");
  children(out, source, t, state);
  const note_texts& texts = texts_for(state);
  // The counter drops by one for each paragraph of a note, and the link is written when it stood
  // at 1. With three paragraphs it goes 3, 2, 1, so the third gets the link, placed before its
  // closing tag. The list writer in html_document.cpp sets the counter for each note.
  auto back_link = [&](int n, std::string_view ref, std::string_view cls) {
    if (state->note_paragraphs_left-- != 1) return;
    put(out, " <a href=\"#");
    put(out, ref);
    put_int(out, n);
    put(out, "\" title=\"");
    put(out, texts.back);
    put(out, "\" class=\"");
    put(out, cls);
    put(out, "\">&#160;&#8617;&#xfe0e;</a>");
  };
  // Note numbers start at 1 and are 0 outside the end list of their kind, so ordinary body
  // paragraphs fail all three tests.
  if (state->current_citation) back_link(state->current_citation, "cnref:", "reversecitation");
  if (state->current_footnote)
    back_link(footnote_target(state->current_footnote, state), "fnref:", "reversefootnote");
  if (state->current_glossary) back_link(state->current_glossary, "gnref:", "reverseglossary");
  // A close_paragraph of 0 holds back one closing tag and is then set to 1 again, so the next
  // paragraph closes as usual.
  if (state->close_paragraph == 0)
    state->close_paragraph = 1;
  else if (tags)
    put(out, "</p>");
  state->padded = 0;
}

void export_heading(DString* out, const char* source, token* t, export_state* state, int level) {
  pad(out, 2, state);
  // Levels shifted by the base header level stay within what HTML has.
  if (level < 1) level = 1;
  if (level > 6) level = 6;
  const char digit = char('0' + level);
  put(out, "<h");
  d_string_append_char(out, digit);
  if (!(state->extension_flags & EXT_NO_LABELS)) {
    put(out, " id=\"");
    // The kept label is borrowed from the state and is not freed here. The one from header_label
    // is heap memory owned by this block.
    if (const char* kept = markup::kept_header_label(t, state)) {
      put_escaped(out, kept);
    } else {
      char* label = header_label(source, t, state);
      if (label) put_escaped(out, label);
      std::free(label);
    }
    put(out, "\"");
  }
  put(out, ">");
  // Comes before the children are written, so that closing markers do not show up in the heading
  // text.
  header_trim_trailing_markers(t, source);
  children(out, source, t, state);
  put(out, "</h");
  d_string_append_char(out, digit);
  put(out, ">");
  state->padded = 0;
}

void export_fenced_code(DString* out, const char* source, token* t, export_state* state) {
  pad(out, 2, state);
  char* language = nullptr;
  // The language is read from the tokens under the first child, the opening fence line, and either
  // level may be missing. The string is heap memory and is freed on both ways out.
  if (t->child && t->child->child) language = code_fence_language(t->child->child, source);
  // Starting at the second child keeps the opening fence line out of the code.
  token* content = t->child ? t->child->next : nullptr;
  // A true result means the block has been dealt with as raw content, so it gets no code tags.
  if (markup::export_raw_fenced_block(out, source, t, language, state, OUTPUT_HTML)) {
    std::free(language);
    return;
  }
  put(out, "<pre><code");
  if (language) {
    put(out, " class=\"");
    put_escaped(out, language);
    put(out, "\"");
  }
  put(out, ">");
  std::free(language);
  if (content) html_export_code_chain(out, source, content, state);
  put(out, "</code></pre>");
  state->padded = 0;
}

void export_list(DString* out, const char* source, token* t, export_state* state, bool tight,
                 std::string_view open, std::string_view close) {
  // Saved and put back at the end, so that a loose list nested in a tight one does not add
  // paragraph tags to the remaining items of the outer list.
  std::int16_t saved = state->tight_list;
  state->tight_list = tight ? 1 : 0;
  pad(out, 2, state);
  put(out, open);
  state->padded = 0;
  children(out, source, t, state);
  pad(out, 1, state);
  put(out, close);
  state->padded = 0;
  state->tight_list = saved;
}

void put_alignment_style(DString* out, const export_state* state) {
  const int column = state->column;
  // Columns past index 47 are set left without reading column_alignment. This test comes before
  // the one against column_count, so it holds for columns beyond the declared ones too.
  if (column > 47) {
    put(out, " style=\"text-align:left;\"");
    return;
  }
  if (column < 0 || column >= state->column_count) return;
  // For a cell, capital and small letters mean the same; the difference shows in the colgroup that
  // export_table writes.
  switch (state->column_alignment[column]) {
    case 'C':
    case 'c':
      put(out, " style=\"text-align:center;\"");
      break;
    case 'L':
    case 'l':
      put(out, " style=\"text-align:left;\"");
      break;
    case 'R':
    case 'r':
      put(out, " style=\"text-align:right;\"");
      break;
    default:
      break;
  }
}

void export_table(DString* out, const char* source, token* t, export_state* state) {
  pad(out, 2, state);
  put(out, "<table");
  bool caption = table_has_caption(t);
  if (caption) {
    // The caption is the sibling after the table. If a second bracket pair follows the first, it
    // supplies the id; otherwise the caption text does.
    token* c = t->next->child;
    token* label = c->next && c->next->type == kind::brackets ? c->next : c;
    char* id = label_from_token(source, label);
    put(out, " id=\"");
    if (id) put_escaped(out, id);
    put(out, "\">\n<caption style=\"caption-side: bottom;\">");
    std::free(id);
    // Takes the enclosing markers out before the children are written, so the brackets do not
    // appear in the caption.
    markup::consume_markers(c);
    if (c->child) html_export_token_chain(out, source, c->child, state);
    put(out, "</caption>\n");
  } else {
    put(out, ">\n");
  }
  state->padded = 2;
  // Has to run before the colgroup and the rows, as both read the column count and the alignment
  // letters from the state.
  table_alignment_string(source, t, state);
  put(out, "<colgroup>\n");
  for (int i = 0; i < state->column_count; ++i) {
    // Capital letters and N add the class extended. A letter without a case still yields a plain
    // col, so there are as many col elements as columns.
    switch (state->column_alignment[i]) {
      case 'C':
        put(out, "<col style=\"text-align:center;\" class=\"extended\"/>\n");
        break;
      case 'L':
      case 'N':
        put(out, "<col style=\"text-align:left;\" class=\"extended\"/>\n");
        break;
      case 'R':
        put(out, "<col style=\"text-align:right;\" class=\"extended\"/>\n");
        break;
      case 'c':
        put(out, "<col style=\"text-align:center;\"/>\n");
        break;
      case 'l':
        put(out, "<col style=\"text-align:left;\"/>\n");
        break;
      case 'r':
        put(out, "<col style=\"text-align:right;\"/>\n");
        break;
      default:
        put(out, "<col />\n");
        break;
    }
  }
  put(out, "</colgroup>\n");
  state->padded = 1;
  children(out, source, t, state);
  pad(out, 1, state);
  put(out, "</table>");
  state->padded = 0;
  // The caption was written inside the table, so the walk over the siblings must pass over it.
  // This is set after the children are written, because their own walk would otherwise use up the
  // count.
  state->skip_count = caption ? 1 : 0;
}

void export_table_cell(DString* out, const char* source, token* t, export_state* state) {
  const bool head = state->in_table_head;
  put(out, head ? "\t<th" : "\t<td");
  put_alignment_style(out, state);
  const token* separator = t->next;
  // The length of the separator is the number of columns the cell spans: two characters, as in ||,
  // give a colspan of 2.
  if (separator && separator->type == kind::tableCellSeparator && separator->length > 1) {
    put(out, " colspan=\"");
    put_int(out, (long long)separator->length);
    put(out, "\"");
  }
  put(out, ">");
  children(out, source, t, state);
  put(out, head ? "</th>\n" : "</td>\n");
  // The column moves on by the span, so after a cell at column 1 followed by || the next cell
  // reads its alignment from column 3. A last cell without a separator moves it by 1.
  state->column =
      static_cast<std::int16_t>(state->column + (separator ? int(separator->length) : 1));
}

void export_toc(DString* out, const char* source, token* t, export_state* state) {
  // For EPUB output the marker leaves no trace in the text, not even an empty block.
  if (state->output_format == OUTPUT_EPUB) return;
  pad(out, 2, state);
  put(out, "<div class=\"TOC\">\n");
  // The full range of levels stands unless toc_level_range changes it from the marker.
  int lowest = 1, highest = 6;
  markup::toc_level_range(source, t, &lowest, &highest);
  // Each table of contents repeats the heading list, so the number written in full is limited to
  // keep repeated markers from multiplying the output. Past the limit an empty list takes its
  // place.
  if (state->tocs_expanded < kExpandedTocLimit) {
    ++state->tocs_expanded;
    html_export_toc(out, source, state, lowest, highest);
  } else {
    put(out, "\n<ul>\n</ul>\n");
  }
  put(out, "</div>");
  state->padded = 0;
}

// ---- inline constructs --------------------------------------------------------

void export_angles(DString* out, const char* source, token* t, export_state* state) {
  // Cuts off the two angle brackets: a token of 20 characters starting at 50 gives the 18
  // characters from 51. Below 2 characters there is no inside to read.
  char* url = t->length >= 2 ? url_from_source(source, t->start + 1, t->length - 2, nullptr, true)
                             : nullptr;
  if (url) {
    const bool email = match_email_address(url) != 0;
    const std::uint8_t obfuscate = email ? 1 : 0;
    auto put_destination = [&] {
      // A mail address without the scheme gets mailto: in front, in the link target but not in the
      // visible text. One that already starts with it is not given a second.
      if (email && std::strncmp(url, "mailto:", 7) != 0)
        for (const char* p = "mailto:"; *p; ++p) html_escape_char(out, *p, 1, 0);
      for (const char* p = url; *p; ++p) html_escape_char(out, *p, obfuscate, 0);
    };
    put(out, "<a href=\"");
    put_destination();
    put(out, "\">");
    // The link text is the destination alone.
    for (const char* p = url; *p; ++p) html_escape_char(out, *p, obfuscate, 0);
    put(out, "</a>");
    std::free(url);
    return;
  }
  // Inline HTML is tried after the link test fails and is copied as it stands. What is neither
  // goes out as ordinary content in the last line.
  if (match_inline_html(source + t->start)) {
    put_source(out, source, t);
    return;
  }
  children(out, source, t, state);
}

void export_code_span(DString* out, const char* source, token* t, export_state* state) {
  const auto [open, close] = markup::code_span_trim(t, source);
  // Without a usable pair of backticks the content is written as normal text.
  if (!open) {
    children(out, source, t, state);
    return;
  }
  // A raw filter after the span turns it into raw output: the bytes between the backticks are
  // copied unescaped when the filter matches HTML and dropped when it does not. The filter token
  // is skipped either way, or it would be written as text.
  if (t->next && t->next->type == kind::rawFilter) {
    if (raw_token_matches_format(t->next, source, OUTPUT_HTML)) {
      // The content runs from the end of the opener to the start of the closer. An opener at 10 of
      // length 2 and a closer at 15 copy 3 bytes from 12; an empty span copies nothing.
      std::size_t from = open->start + open->length;
      if (close->start > from) d_string_append_bytes(out, source + from, close->start - from);
    }
    state->skip_count = 1;
    return;
  }
  put(out, "<code>");
  html_export_code_chain(out, source, t->child, state);
  put(out, "</code>");
}

void export_citation(DString* out, const char* source, token* t, export_state* state) {
  std::string locator;
  token* citation = t;
  bool silent = false;
  // The token is either the citation itself or the bracket pair in front of it. In the second case
  // the brackets hold the locator and the citation is the next sibling.
  if (t->type == kind::brackets) {
    citation = t->next;
    char* inner = token_inner_text(source, t);
    if (inner) {
      // A notcited reference is still looked up below, which enters it in the end list, but it
      // writes nothing in the text.
      if (markup::label_of(inner) == "notcited")
        silent = true;
      else
        locator = inner;
    }
    std::free(inner);
  }
  // Must be read before the lookup: a count that has grown afterwards marks a first reference.
  // Footnotes, glossary terms and abbreviations use the same test.
  const std::uint64_t used_before = state->used_citations->count;
  std::int16_t n16 = -1;
  const std::int64_t n = citation_ref_number(source, state, citation, &n16);
  // An unresolved citation is shown much as it was typed. Its markers are written by hand, so the
  // children are taken from the second one on, past the opening marker.
  if (n == -1) {
    put(out, "[#");
    if (citation->child && citation->child->next)
      html_export_token_chain(out, source, citation->child->next, state);
    put(out, "]");
  } else if (!silent) {
    const bool first = state->used_citations->count > used_before;
    put(out, "<a href=\"#cn:");
    put_int(out, n);
    // Ids must be unique in a page, so later references to the same entry have none and the back
    // link leads to the first.
    if (first) {
      put(out, "\" id=\"cnref:");
      put_int(out, n);
    }
    put(out, "\" title=\"");
    put(out, texts_for(state).citation);
    put(out, "\" class=\"citation\">(");
    if (!locator.empty()) {
      put_escaped(out, locator);
      put(out, ", ");
    }
    put_int(out, n);
    put(out, ")</a>");
  }
  // The citation behind the brackets was used up here, so the walk must not write it again. This
  // applies to silent and unresolved ones as well.
  if (t->type == kind::brackets) state->skip_count = 1;
}

void export_footnote(DString* out, const char* source, token* t, export_state* state) {
  const std::uint64_t used_before = state->used_footnotes->count;
  std::int16_t n16 = -1;
  const std::int64_t n = footnote_ref_number(source, state, t, &n16);
  if (n == -1) {
    put(out, "[^");
    if (t->child && t->child->next) html_export_token_chain(out, source, t->child->next, state);
    put(out, "]");
    return;
  }
  // The link and the id use the target, which may be a random number, while the reader sees n as
  // the mark.
  const int target = footnote_target(int(n), state);
  put(out, "<a href=\"#fn:");
  put_int(out, target);
  if (state->used_footnotes->count > used_before) {
    put(out, "\" id=\"fnref:");
    put_int(out, target);
  }
  put(out, "\" title=\"");
  put(out, texts_for(state).footnote);
  put(out, "\" class=\"footnote\"><sup>");
  put_int(out, n);
  put(out, "</sup></a>");
}

void export_glossary(DString* out, const char* source, token* t, export_state* state) {
  const std::uint64_t used_before = state->used_glossary->count;
  std::int16_t n16 = -1;
  const std::int64_t n = glossary_ref_number(source, state, t, &n16);
  if (n == -1) {
    put(out, "[?");
    if (!t->child)
      put_source(out, source, t);
    else if (t->child->next)
      html_export_token_chain(out, source, t->child->next, state);
    put(out, "]");
    return;
  }
  put(out, "<a href=\"#gn:");
  put_int(out, n);
  if (state->used_glossary->count > used_before) {
    put(out, "\" id=\"gnref:");
    put_int(out, n);
  }
  put(out, "\" title=\"");
  put(out, texts_for(state).glossary);
  put(out, "\" class=\"glossary\">");
  // Numbers start at 1 and the stack at 0, hence n - 1. The term shown comes from the record and
  // not from the words in the source.
  auto* record =
      static_cast<note_record*>(stack_item_at(state->used_glossary, std::uint64_t(n - 1)));
  if (record) html_escape_string(out, record->text, 0, 1);
  put(out, "</a>");
}

void export_abbreviation(DString* out, const char* source, token* t, export_state* state) {
  const std::uint64_t used_before = state->used_abbreviations->count;
  const std::uint64_t inline_before = state->inline_abbreviations->count;
  std::int16_t n16 = -1;
  const std::int64_t n = abbreviation_ref_number(source, state, t, &n16);
  if (n == -1) {
    put(out, "[>");
    if (t->child && t->child->next) html_export_token_chain(out, source, t->child->next, state);
    put(out, "]");
    return;
  }
  // Done before content() can run, so that the markers stay out of the abbreviation text.
  markup::consume_markers(t);
  auto* record =
      static_cast<note_record*>(stack_item_at(state->used_abbreviations, std::uint64_t(n - 1)));
  if (!record) return;
  auto content = [&] {
    if (t->child)
      children(out, source, t, state);
    else
      put_source(out, source, t);
  };
  auto expansion = [&] { html_escape_string(out, record->text, 0, 0); };
  // An inline definition takes its short form from the record's label, a first use of a listed one
  // takes it from the tree. Both give the expansion and then the short form in parentheses. Later
  // uses show just the short form, with the expansion as its title.
  if (state->inline_abbreviations->count > inline_before) {
    expansion();
    put(out, " (<abbr title=\"");
    expansion();
    put(out, "\">");
    html_escape_string(out, record->label, 0, 0);
    put(out, "</abbr>)");
  } else if (state->used_abbreviations->count > used_before) {
    expansion();
    put(out, " (<abbr title=\"");
    expansion();
    put(out, "\">");
    content();
    put(out, "</abbr>)");
  } else {
    put(out, "<abbr title=\"");
    expansion();
    put(out, "\">");
    content();
    put(out, "</abbr>");
  }
}

void export_variable(DString* out, const char* source, token* t, export_state* state) {
  char* name = token_inner_text(source, t);
  const char* value = metadata_variable_value(state, name);
  // The value is read after this, so it must not point into the name's buffer.
  std::free(name);
  if (value) {
    for (const char* p = value; *p; ++p) html_escape_char(out, *p, 0, 1);
  } else {
    // A variable without a metadata value keeps its own content in the text.
    children(out, source, t, state);
  }
}

// ---- CriticMarkup ---------------------------------------------------------------

constexpr markup::critic_marks kCriticMarks = {
    "<ins>",   "</ins>", "<del>",  "</del>", "<span class=\"critic comment\">",
    "</span>", "<mark>", "</mark>"};

void export_critic(DString* out, const char* source, token* t, export_state* state) {
  // The stack holds the token pointer itself, so the tree must stay alive for as long as the stack
  // is read.
  if (state->critic_tokens) stack_push(state->critic_tokens, t);
  markup::export_critic_pair(kCriticMarks, children, out, source, t, state);
}

// ---- one rule per kind -------------------------------------------------------------

constexpr token_rule write_blockquote =
    markup::write_block<children, "<blockquote>\n", "</blockquote>",
                        markup::block_layout{2, 2, 1, 0}>;

void write_code_indented(DString* out, const char* source, token* t, export_state* state) {
  pad(out, 2, state);
  put(out, "<pre><code>");
  if (t->child) html_export_code_chain(out, source, t->child, state);
  put(out, "</code></pre>");
  state->padded = 0;
}

constexpr token_rule write_definition_list =
    markup::write_definition_list<children, "<dl>\n", "</dl>\n">;

void write_definition(DString* out, const char* source, token* t, export_state* state) {
  pad(out, 2, state);
  put(out, "<dd>");
  std::int16_t saved = state->tight_list;
  // Paragraph tags require an empty block right after the first one and something after that. A
  // single block, even with a trailing empty one, is treated as tight. Otherwise the setting of
  // the surrounding list stays in force.
  if (t->child &&
      !(t->child->next && t->child->next->type == kind::emptyBlock && t->child->next->next))
    state->tight_list = 1;
  children(out, source, t, state);
  put(out, "</dd>");
  state->padded = 0;
  state->tight_list = saved;
}

constexpr token_rule write_definition_term =
    markup::write_block<children, "<dt>", "</dt>\n", markup::block_layout{2, -1, 0, 2}>;

void write_atx_heading(DString* out, const char* source, token* t, export_state* state) {
  // An offset of 3 from kind::heading with a base header level of 2 gives 3 + 2 - 1 = 4;
  // export_heading then limits the result to 1 through 6.
  export_heading(out, source, t, state, (t->type - kind::heading) + state->base_header_level - 1);
}

void write_setext_heading(DString* out, const char* source, token* t, export_state* state) {
  // The two underlined forms lie one level apart: with a base header level of 2 they become levels
  // 2 and 3.
  export_heading(out, source, t, state,
                 state->base_header_level + (t->type == kind::heading2Setext ? 1 : 0));
}

void write_html_block(DString* out, const char* source, token* t, export_state* state) {
  pad(out, 2, state);
  append_token_source_text(out, source, t);
  state->padded = 1;
}

void write_list(DString* out, const char* source, token* t, export_state* state) {
  const bool tight = t->type == kind::bulletListTight || t->type == kind::orderedListTight;
  const bool bullet = t->type == kind::bulletListTight || t->type == kind::bulletListLoose;
  export_list(out, source, t, state, tight, bullet ? "<ul>" : "<ol>", bullet ? "</ul>" : "</ol>");
}

constexpr token_rule write_list_item_paragraph =
    markup::write_block<children, "<li>", "</li>", markup::block_layout{1, 2, 0, 0}>;

void write_list_item_plain(DString* out, const char* source, token* t, export_state* state) {
  pad(out, 1, state);
  put(out, "<li>");
  // Follows the same rule as export_paragraph, including the held-back closing tag, for items
  // whose text is not wrapped in a paragraph token.
  const bool tags = !state->tight_list && !(t->child && t->child->type == kind::paragraph);
  if (tags) put(out, "<p>");
  state->padded = 2;
  children(out, source, t, state);
  if (state->close_paragraph == 0)
    state->close_paragraph = 1;
  else if (tags)
    put(out, "</p>");
  put(out, "</li>");
  state->padded = 0;
}

void write_table_head(DString* out, const char* source, token* t, export_state* state) {
  pad(out, 2, state);
  put(out, "<thead>\n");
  // export_table_cell reads this to choose header cells over data cells. It is cleared after the
  // children, or the body rows would come out as headers too.
  state->in_table_head = 1;
  children(out, source, t, state);
  state->in_table_head = 0;
  put(out, "</thead>\n");
  state->padded = 1;
}

constexpr token_rule write_table_body =
    markup::write_block<children, "<tbody>\n", "</tbody>", markup::block_layout{2, 2, 0, 0}>;

constexpr token_rule write_table_row = markup::write_table_row<children, "<tr>\n", "</tr>\n">;

void write_escaped(DString* out, const char* source, token* t, export_state* state) {
  // A backslash before a space gives a non-breaking space unless compatibility mode is on. Other
  // characters are escaped and lose the backslash. A token of one character counts as a space.
  const char c = t->length > 1 ? source[t->start + 1] : ' ';
  if ((state->extension_flags & EXT_COMPATIBILITY) || c != ' ')
    return html_escape_char(out, c, 0, 0);
  put(out, "&nbsp;");
}

void write_math(DString* out, const char* source, token* t, export_state* state) {
  put(out, "<span class=\"math\">");
  if (t->child) html_export_math_chain(out, source, t->child, state);
  put(out, "</span>");
}

constexpr markup::script_marks kScriptMarks = {"<sup>", "</sup>", "<sub>", "</sub>", "^", "~"};

void write_superscript_or_subscript(DString* out, const char* source, token* t,
                                    export_state* state) {
  markup::export_script(kScriptMarks, html_export_token, out, source, t, state);
}

// The shared rules go in first and the HTML ones are set after them. A new token kind that needs
// its own HTML gets an entry here, and also a case in write_code_token if copying its source would
// leave special characters unescaped.
constexpr token_rules kHtmlRules = [] {
  token_rules r;
  markup::set_shared_xml_rules(r);
  // Blocks.
  r.set({kind::root, kind::lineBulletItem, kind::lineNumberedItem, kind::braces, kind::rawFilter,
         kind::bracesDouble},
        children);
  r.set({kind::blockquote}, write_blockquote);
  r.set({kind::codeFenced}, export_fenced_code);
  r.set({kind::codeIndented}, write_code_indented);
  r.set({kind::definitionList}, write_definition_list);
  r.set({kind::definition}, write_definition);
  r.set({kind::definitionTerm}, write_definition_term);
  // Note definitions go through the paragraph writer, which leaves the tags to an inner paragraph
  // if that is their first child.
  r.set({kind::paragraph, kind::definitionCitation, kind::definitionGlossary,
         kind::definitionFootnote},
        export_paragraph);
  r.set({kind::heading1, kind::heading2, kind::heading3, kind::heading4, kind::heading5,
         kind::heading6},
        write_atx_heading);
  r.set({kind::heading1Setext, kind::heading2Setext}, write_setext_heading);
  r.set({kind::hr}, markup::write_hr<"<hr />">);
  r.set({kind::htmlBlock}, write_html_block);
  r.set({kind::bulletListTight, kind::bulletListLoose, kind::orderedListTight,
         kind::orderedListLoose},
        write_list);
  r.set({kind::listItemParagraph}, write_list_item_paragraph);
  r.set({kind::listItemPlain}, write_list_item_plain);
  r.set({kind::table}, export_table);
  r.set({kind::tableHead}, write_table_head);
  r.set({kind::tableBody}, write_table_body);
  r.set({kind::tableRow}, write_table_row);
  r.set({kind::tableCell}, export_table_cell);
  r.set({kind::toc}, export_toc);

  // CriticMarkup.
  r.set({kind::criticAddition, kind::criticDeletion, kind::criticComment,
         kind::criticSubstitutionAddition, kind::criticSubstitutionDeletion, kind::criticHighlight},
        export_critic);

  // Links, notes and other pairs.
  r.set({kind::angles}, export_angles);
  r.set({kind::codeSpan}, export_code_span);
  // export_citation serves brackets here and plain citations below, which is why it tests the type
  // of its token.
  r.set({kind::brackets}, markup::write_brackets<export_citation, export_link_or_image>);
  r.set({kind::image}, export_link_or_image);
  r.set({kind::citation}, markup::write_with_notes<export_citation, children>);
  r.set({kind::footnote}, markup::write_with_notes<export_footnote, children>);
  r.set({kind::glossary}, markup::write_with_notes<export_glossary, children>);
  r.set({kind::abbreviation}, markup::write_with_notes<export_abbreviation, children>);
  r.set({kind::variable}, export_variable);

  // Inline kinds.
  r.set({kind::emphasis, kind::parens, kind::quoteSingle, kind::quoteDouble, kind::subscript,
         kind::superscript, kind::starPair, kind::strong, kind::underscorePair},
        children);
  // The pair tokens above write just their children; the tags come from the open and close tokens
  // among those children.
  r.set_text<"<em>">({kind::emphasisOpen});
  r.set_text<"</em>">({kind::emphasisClose});
  r.set_text<"<strong>">({kind::strongOpen});
  r.set_text<"</strong>">({kind::strongClose});
  r.set({kind::backticks},
        markup::write_backticks<"<code>", "</code>", html_smart_typography, write_source>);
  r.set({kind::escaped}, write_escaped);
  r.set({kind::math}, write_math);
  r.set({kind::mathParenOpen}, markup::write_paired<"<span class=\"math\">\\(", "\\(">);
  r.set({kind::mathParenClose}, markup::write_paired<"\\)</span>", "\\)">);
  r.set({kind::mathBracketOpen}, markup::write_paired<"<span class=\"math\">\\[", "\\[">);
  r.set({kind::mathBracketClose}, markup::write_paired<"\\]</span>", "\\]">);
  r.set({kind::mathDollar, kind::mathDollarDouble},
        markup::write_math_dollar<"<span class=\"math\">\\(", "\\)</span>",
                                  "<span class=\"math\">\\[", "\\]</span>">);
  r.set({kind::caret, kind::tilde}, write_superscript_or_subscript);
  r.set({kind::lineBreak}, markup::write_line_break<"<br />\n", 1>);
  r.set({kind::star,       kind::underscore,    kind::htmlEntity,     kind::htmlComment,
         kind::pipe,       kind::plus,          kind::slash,          kind::atxMarker1,
         kind::atxMarker2, kind::atxMarker3,    kind::atxMarker4,     kind::atxMarker5,
         kind::atxMarker6, kind::tocMarker,     kind::tocMarkerDepth, kind::tocMarkerRange,
         kind::backslash,  kind::rawFilterOpen, kind::braceOpen,      kind::braceClose,
         kind::hashMark,   kind::listNumber,    kind::percent,        kind::textOther,
         kind::text},
        markup::rule_form::source);
  r.plain_text = put_escaped;
  return r;
}();

}  // namespace

void html_export_token_chain(DString* out, const char* source, token* head,
                             export_state* state) noexcept {
  export_chain_with(kHtmlRules, out, source, head, state);
}

void html_export_token(DString* out, const char* source, token* t, export_state* state) noexcept {
  export_token_with(kHtmlRules, out, source, t, state);
}

// ---- code and math modes ----------------------------------------------------------

namespace {

// Writes a token the way it was typed, with HTML characters escaped, so that markup inside code
// shows and has no effect. Kinds made of special characters have fixed texts, and other tokens
// without children are copied from the source. depth counts the nesting to keep the recursion
// within bounds.
void write_code_token(DString* out, const char* source, token* t, export_state* state, int depth) {
  switch (t->type) {
    case kind::criticCommentOpen:
      return put(out, "{&gt;&gt;");
    case kind::criticCommentClose:
      return put(out, "&lt;&lt;}");
    case kind::criticSubstitutionDivider:
      return put(out, "~&gt;");
    // The divider of a substitution can also arrive as two tokens, the end of the deletion and the
    // start of the addition. This case and the next one together give the same text as the divider
    // case.
    case kind::criticSubstitutionDeletionClose:
      return put(out, "~");
    case kind::criticSubstitutionAdditionOpen:
    case kind::angleClose:
      return put(out, "&gt;");
    case kind::angleOpen:
      return put(out, "&lt;");
    case kind::ampersand:
      return put(out, "&amp;");
    case kind::ampersandEntity:
      // The source already holds an entity and must be seen as one, so its ampersand is escaped
      // once more.
      return put(out, "&amp;amp;");
    case kind::quoteDoubleMark:
      return put(out, "&quot;");
    case kind::htmlCommentOpen:
      return put(out, "&lt;!--");
    case kind::htmlCommentClose:
      return put(out, "--&gt;");
    case kind::fenceMarker:
      // Neither the fence nor the token after it is part of the code. Marking that token as
      // consumed makes the walk write nothing for it, and it changes the tree.
      if (t->next) t->next->type = kind::consumed;
      return;
    case kind::escaped: {
      d_string_append_char(out, '\\');
      const char c = t->length > 1 ? source[t->start + 1] : ' ';
      // In code the backslash stays visible. A space after it is dropped when the following token
      // has been consumed.
      if (c == ' ' && t->next && t->next->type == kind::consumed) return;
      return html_escape_char(out, c, 0, 0);
    }
    case kind::htmlEntity:
      // The leading ampersand is escaped and the rest copied, so &copy; becomes &amp;copy; and the
      // reader sees the entity as typed.
      put(out, "&amp;");
      if (t->length > 1) d_string_append_bytes(out, source + t->start + 1, t->length - 1);
      return;
    case kind::mathParenOpen:
      // The text written has two backslashes, as code shows the delimiter in its source form; math
      // mode writes it with one.
      return put(out, "\\\\(");
    case kind::mathParenClose:
      return put(out, "\\\\)");
    case kind::mathBracketOpen:
      return put(out, "\\\\[");
    case kind::mathBracketClose:
      return put(out, "\\\\]");
    case kind::mathDollar:
      return put(out, "$");
    case kind::mathDollarDouble:
      return put(out, "$$");
    case kind::caret:
    case kind::tilde:
      if (t->child) {
        put(out, t->type == kind::caret ? "^" : "~");
        // This walk does not look at skip_count, unlike the one in the default case. At the depth
        // limit the mark is written without its children.
        for (token* c = t->child; c && depth < kExportDepthLimit; c = c->next) {
          markup::set_output_offset(c->output_start, out->length);
          write_code_token(out, source, c, state, depth + 1);
          markup::set_output_offset(c->output_length, out->length - std::uint64_t{c->output_start});
        }
        return;
      }
      return put_source(out, source, t);
    case kind::bulletMarker:
    case kind::numberMarker: {
      put_source(out, source, t);
      std::size_t p = t->start + t->length;
      // The blanks after a list marker belong to no token, so they are copied from the source to
      // keep the code's alignment. Without a next token the copy stops at the first character that
      // is not a blank, such as the terminating null.
      const std::size_t end = t->next ? t->next->start : SIZE_MAX;
      while (p < end && (source[p] == ' ' || source[p] == '\t'))
        d_string_append_char(out, source[p++]);
      return;
    }
    case kind::consumed:
      return;
    case kind::backticks:
      return put_source(out, source, t);
    default:
      if (t->child) {
        // Beyond the limit the nested content is left out, so that deep nesting cannot exhaust the
        // call stack.
        if (depth >= kExportDepthLimit) return;
        for (token* c = t->child; c; c = c->next) {
          if (state->skip_count > 0) {
            --state->skip_count;
            continue;
          }
          // Records where the token's output begins; the length is taken afterwards as the growth
          // of the buffer. If out grows from 100 to 130 bytes, the token gets start 100 and length
          // 30.
          markup::set_output_offset(c->output_start, out->length);
          write_code_token(out, source, c, state, depth + 1);
          markup::set_output_offset(c->output_length, out->length - std::uint64_t{c->output_start});
        }
        return;
      }
      return put_source(out, source, t);
  }
}

}  // namespace

// As walk_chain<html_export_code_token>, with the checks of its arguments
// made once for the chain.
void html_export_code_chain(DString* out, const char* source, token* head,
                            export_state* state) noexcept {
  if (!out || !source || !state) return;
  for (token* t = head; t; t = t->next) {
    // The count is shared with the other walks through the state. A skipped token gets no output
    // and no offsets.
    if (state->skip_count > 0) {
      --state->skip_count;
      continue;
    }
    markup::set_output_offset(t->output_start, out->length);
    // Caught for each token separately, so a failure cuts short one token and the chain goes on.
    // The length below is still recorded.
    try {
      write_code_token(out, source, t, state, 0);
    } catch (...) {
    }
    markup::set_output_offset(t->output_length, out->length - std::uint64_t{t->output_start});
  }
}

void html_export_code_token(DString* out, const char* source, token* t,
                            export_state* state) noexcept {
  // Math mode calls this for single tokens, outside the chain walk above, so it checks its
  // arguments itself.
  if (!out || !source || !t || !state) return;
  markup::set_output_offset(t->output_start, out->length);
  try {
    write_code_token(out, source, t, state, 0);
  } catch (...) {
  }
  markup::set_output_offset(t->output_length, out->length - std::uint64_t{t->output_start});
}

void html_export_math_chain(DString* out, const char* source, token* head,
                            export_state* state) noexcept {
  markup::walk_chain<html_export_math_token>(out, source, head, state);
}

void html_export_math_token(DString* out, const char* source, token* t,
                            export_state* state) noexcept {
  if (!out || !source || !t || !state) return;
  switch (t->type) {
    case kind::mathParenOpen:
      return put(out, "\\(");
    case kind::mathParenClose:
      return put(out, "\\)");
    case kind::mathBracketOpen:
      return put(out, "\\[");
    case kind::mathBracketClose:
      return put(out, "\\]");
    case kind::mathDollar:
      // Both ends of a dollar pair have the same kind, so position decides: the one with the
      // smaller start opens. A dollar sign without a partner stays as it is.
      if (!t->partner) return put(out, "$");
      return put(out, t->start < t->partner->start ? "\\(" : "\\)");
    case kind::mathDollarDouble:
      if (!t->partner) return put(out, "$$");
      return put(out, t->start < t->partner->start ? "\\[" : "\\]");
    default:
      // Everything else in a formula is escaped as in code, so a less-than sign comes out as an
      // entity and does not open a tag.
      return html_export_code_token(out, source, t, state);
  }
}
