#include "markup/writers/html_export.h"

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
#include "markup/scanners.h"
#include "markup/token_kind.h"
#include "markup/writers/html_text.h"

using markup::put;
using markup::put_escaped;
using markup::put_int;

namespace {

// ---- small helpers ----------------------------------------------------------

struct note_texts {
  std::string_view back, footnote, citation, glossary;
};

constexpr note_texts kNoteTexts[7] = {
    {"return to body", "see footnote", "see citation", "see glossary"},
    {"Regresar al texto", "Ver nota a pie de página", "Ver referencia", "Ver glosario"},
    {"Zum Haupttext", "Siehe Fußnote", "Siehe Zitat", "Siehe Glossar"},
    {"Retour au texte principal", "Voir note de bas de page", "Voir citation", "Voir glossaire"},
    {"Ga terug naar tekstlichaam", "Zie vootnot", "Zie citaat", "Zie woordenlijst"},
    {"Återgå till textkroppen", "Se fotnot", "Se citat", "Se ordlista"},
    {"חזור/י לגוף הטקסט", "ראה/י הערה", "ראה/י ציטוט", "ראה/י מילון מונחים"}};

const note_texts& texts_for(const export_state* state) {
  return kNoteTexts[state->language <= 6 ? state->language : 0];
}

inline void put_source(DString* out, const char* source, const token* t) {
  put(out, std::string_view(source + t->start, t->length));
}

inline void pad(DString* out, int n, export_state* state) { export_pad_newlines(out, n, state); }

inline void children(DString* out, const char* source, token* t, export_state* state) {
  if (t->child) html_export_token_chain(out, source, t->child, state);
}

void consume_markers(token* t) {
  if (t && t->child) {
    if (t->child->partner) t->child->partner->type = kind::consumed;
    t->child->type = kind::consumed;
  }
}

// The shown number of footnote n: n, or a random number drawn from its seed.
int footnote_target(int n, const export_state* state) {
  if (!(state->extension_flags & EXT_RANDOM_FOOT)) return n;
  std::srand(unsigned(n + state->footnote_seed));
  return std::rand() % 32000 + 1;
}

// ---- blocks -----------------------------------------------------------------

void export_paragraph(DString* out, const char* source, token* t, export_state* state) {
  pad(out, 2, state);
  const bool tags = !state->tight_list && !(t->child && t->child->type == kind::paragraph);
  if (tags) put(out, "<p>");
  children(out, source, t, state);
  const note_texts& texts = texts_for(state);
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
  if (state->current_citation) back_link(state->current_citation, "cnref:", "reversecitation");
  if (state->current_footnote)
    back_link(footnote_target(state->current_footnote, state), "fnref:", "reversefootnote");
  if (state->current_glossary) back_link(state->current_glossary, "gnref:", "reverseglossary");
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
    char* label = header_label(source, t, state);
    put(out, " id=\"");
    if (label) put_escaped(out, label);
    put(out, "\"");
    std::free(label);
  }
  put(out, ">");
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
  if (t->child && t->child->child) language = code_fence_language(t->child->child, source);
  token* content = t->child ? t->child->next : nullptr;
  if (language && std::strncmp(language, "{=", 2) == 0) {
    if (raw_filter_matches_format(language, OUTPUT_HTML) && t->child) {
      token* last = t->child->tail;
      const bool closed =
          last && (last->type == kind::lineFence3 || last->type == kind::lineFence4 ||
                   last->type == kind::lineFenceLong || last->type == kind::lineFenceClosing);
      if (closed && content && last != t->child) {
        d_string_append_bytes(out, source + content->start, last->start - content->start);
        state->padded = 1;
      } else if (content) {
        std::size_t from = t->child->start + t->child->length;
        std::size_t to = t->start + t->length;
        if (to > from) d_string_append_bytes(out, source + from, to - from);
        state->padded = 0;
      }
    }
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
  if (column > 47) {
    put(out, " style=\"text-align:left;\"");
    return;
  }
  if (column < 0 || column >= state->column_count) return;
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
    token* c = t->next->child;
    token* label = c->next && c->next->type == kind::brackets ? c->next : c;
    char* id = label_from_token(source, label);
    put(out, " id=\"");
    if (id) put_escaped(out, id);
    put(out, "\">\n<caption style=\"caption-side: bottom;\">");
    std::free(id);
    consume_markers(c);
    if (c->child) html_export_token_chain(out, source, c->child, state);
    put(out, "</caption>\n");
  } else {
    put(out, ">\n");
  }
  state->padded = 2;
  table_alignment_string(source, t, state);
  put(out, "<colgroup>\n");
  for (int i = 0; i < state->column_count; ++i) {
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
  state->skip_count = caption ? 1 : 0;
}

void export_table_cell(DString* out, const char* source, token* t, export_state* state) {
  const bool head = state->in_table_head;
  put(out, head ? "\t<th" : "\t<td");
  put_alignment_style(out, state);
  const token* separator = t->next;
  if (separator && separator->type == kind::tableCellSeparator && separator->length > 1) {
    put(out, " colspan=\"");
    put_int(out, (long long)separator->length);
    put(out, "\"");
  }
  put(out, ">");
  children(out, source, t, state);
  put(out, head ? "</th>\n" : "</td>\n");
  state->column =
      static_cast<std::int16_t>(state->column + (separator ? int(separator->length) : 1));
}

void export_toc(DString* out, const char* source, token* t, export_state* state) {
  if (state->output_format == OUTPUT_EPUB) return;
  pad(out, 2, state);
  put(out, "<div class=\"TOC\">\n");
  int lowest = 1, highest = 6;
  const token* marker = t->child ? (t->child->child ? t->child->child : t->child) : nullptr;
  if (marker && marker->type != kind::tocMarker) {
    auto digit = [&](std::size_t offset) {
      return offset < t->length ? source[t->start + offset] - '0' : 0;
    };
    lowest = digit(6);
    highest = marker->type == kind::tocMarkerRange ? digit(8) : lowest;
  }
  html_export_toc(out, source, state, lowest, highest);
  put(out, "</div>");
  state->padded = 0;
}

// ---- inline constructs --------------------------------------------------------

// The image is the only content of its block.
bool image_alone(const token* t) {
  if (t->prev) return false;
  const token* n = t->next;
  if (n && (n->type == kind::parens || n->type == kind::brackets)) n = n->next;
  if (n && n->type == kind::lineEnd) n = n->next;
  return !n || (n->type == kind::lineBreak && !n->next);
}

void export_link_or_image(DString* out, const char* source, token* t, export_state* state) {
  link_record* record = nullptr;
  std::int16_t skip = 0;
  std::uint8_t is_inline = 0;
  resolve_link(source, state, t, &record, &skip, &is_inline);
  if (!record) {
    children(out, source, t, state);
    return;
  }
  if (t->type == kind::image)
    html_export_image(out, source, t, record, state, image_alone(t) ? 1 : 0);
  else
    html_export_link(out, source, t, record, state);
  if (is_inline) link_record_free(record);
  state->skip_count = skip;
}

void export_angles(DString* out, const char* source, token* t, export_state* state) {
  char* url = t->length >= 2 ? url_from_source(source, t->start + 1, t->length - 2, nullptr, true)
                             : nullptr;
  if (url) {
    const bool email = match_email_address(url) != 0;
    const std::uint8_t obfuscate = email ? 1 : 0;
    auto put_destination = [&] {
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
  if (match_inline_html(source + t->start)) {
    put_source(out, source, t);
    return;
  }
  children(out, source, t, state);
}

void export_code_span(DString* out, const char* source, token* t, export_state* state) {
  token* open = t->child;
  token* close = open ? open->partner : nullptr;
  if (!open || !close) {
    children(out, source, t, state);
    return;
  }
  auto trim_inner = [&](token* inner, bool leading) {
    if (!inner || inner == open || inner == close) return;
    switch (inner->type) {
      case kind::indentTab:
      case kind::indentSpaces:
      case kind::spaceRun:
      case kind::lineEnd:
        inner->type = kind::consumed;
        break;
      case kind::text:
        if (inner->length == 0) break;
        if (leading) {
          token_trim_leading_blanks(inner, source);
        } else {
          while (inner->length && (source[inner->start + inner->length - 1] == ' ' ||
                                   source[inner->start + inner->length - 1] == '\t'))
            --inner->length;
        }
        break;
      default:
        break;
    }
  };
  trim_inner(open->next, true);
  trim_inner(close->prev, false);
  open->type = kind::consumed;
  close->type = kind::consumed;
  if (t->next && t->next->type == kind::rawFilter) {
    if (raw_token_matches_format(t->next, source, OUTPUT_HTML)) {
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
  if (t->type == kind::brackets) {
    citation = t->next;
    char* inner = token_inner_text(source, t);
    if (inner) {
      if (markup::label_of(inner) == "notcited")
        silent = true;
      else
        locator = inner;
    }
    std::free(inner);
  }
  const std::uint64_t used_before = state->used_citations->count;
  std::int16_t n16 = -1;
  const std::int64_t n = citation_ref_number(source, state, citation, &n16);
  if (n == -1) {
    put(out, "[#");
    if (citation->child && citation->child->next)
      html_export_token_chain(out, source, citation->child->next, state);
    put(out, "]");
  } else if (!silent) {
    const bool first = state->used_citations->count > used_before;
    put(out, "<a href=\"#cn:");
    put_int(out, n);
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
  consume_markers(t);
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
  std::free(name);
  if (value) {
    for (const char* p = value; *p; ++p) html_escape_char(out, *p, 0, 1);
  } else {
    children(out, source, t, state);
  }
}

// ---- CriticMarkup ---------------------------------------------------------------

void export_critic(DString* out, const char* source, token* t, export_state* state) {
  if (state->critic_tokens) stack_push(state->critic_tokens, t);
  const std::uint64_t f = state->extension_flags;
  const bool critic = f & EXT_CRITIC, accept = f & EXT_CRITIC_ACCEPT,
             reject = f & EXT_CRITIC_REJECT;
  auto wrapped = [&](std::string_view open, std::string_view close) {
    put(out, open);
    children(out, source, t, state);
    put(out, close);
  };
  switch (t->type) {
    case kind::criticAddition:
      if (reject) return;
      if (!critic) return children(out, source, t, state);
      consume_markers(t);
      if (accept) return children(out, source, t, state);
      return wrapped("<ins>", "</ins>");
    case kind::criticDeletion:
      if (accept) return;
      if (!critic) return children(out, source, t, state);
      consume_markers(t);
      if (reject) return children(out, source, t, state);
      return wrapped("<del>", "</del>");
    case kind::criticComment:
      if (accept || reject) return;
      if (!critic) return children(out, source, t, state);
      consume_markers(t);
      return wrapped("<span class=\"critic comment\">", "</span>");
    case kind::criticSubstitutionAddition:
      if (critic && t->prev && t->prev->type == kind::criticSubstitutionDeletion) {
        consume_markers(t);
        if (reject) return;
        if (accept) return children(out, source, t, state);
        return wrapped("<ins>", "</ins>");
      }
      return children(out, source, t, state);
    case kind::criticSubstitutionDeletion:
      if (critic && t->next && t->next->type == kind::criticSubstitutionAddition) {
        consume_markers(t);
        if (accept) return;
        if (reject) return children(out, source, t, state);
        return wrapped("<del>", "</del>");
      }
      return children(out, source, t, state);
    case kind::criticHighlight:
      if (accept || reject) {
        consume_markers(t);
        return children(out, source, t, state);
      }
      if (critic) {
        consume_markers(t);
        return wrapped("<mark>", "</mark>");
      }
      return children(out, source, t, state);
    default:
      return;
  }
}

void unknown_kind(const char* source, const token* t) {
  std::fprintf(stderr, "Unknown token type: %d (%lu:%lu)\n", t->type,
               static_cast<unsigned long>(t->start), static_cast<unsigned long>(t->length));
  token_describe(t, source);
}

// Writes the token's own output (its range is recorded by the caller).
void write_token(DString* out, const char* source, token* t, export_state* state) {
  const std::uint64_t flags = state->extension_flags;
  const bool smart = flags & EXT_SMART;
  switch (t->type) {
    // Blocks.
    case kind::root:
    case kind::lineBulletItem:
    case kind::lineNumberedItem:
    case kind::braces:
    case kind::rawFilter:
    case kind::bracesDouble:
      return children(out, source, t, state);
    case kind::blockquote:
      pad(out, 2, state);
      put(out, "<blockquote>\n");
      state->padded = 2;
      children(out, source, t, state);
      pad(out, 1, state);
      put(out, "</blockquote>");
      state->padded = 0;
      return;
    case kind::codeFenced:
      return export_fenced_code(out, source, t, state);
    case kind::codeIndented:
      pad(out, 2, state);
      put(out, "<pre><code>");
      if (t->child) html_export_code_chain(out, source, t->child, state);
      put(out, "</code></pre>");
      state->padded = 0;
      return;
    case kind::definitionList:
      pad(out, 2, state);
      if (!(t->prev && t->prev->type == kind::definitionList)) put(out, "<dl>\n");
      state->padded = 2;
      children(out, source, t, state);
      pad(out, 1, state);
      if (!(t->next && t->next->type == kind::definitionList)) put(out, "</dl>\n");
      state->padded = 1;
      return;
    case kind::definition: {
      pad(out, 2, state);
      put(out, "<dd>");
      std::int16_t saved = state->tight_list;
      if (t->child &&
          !(t->child->next && t->child->next->type == kind::emptyBlock && t->child->next->next))
        state->tight_list = 1;
      children(out, source, t, state);
      put(out, "</dd>");
      state->padded = 0;
      state->tight_list = saved;
      return;
    }
    case kind::definitionTerm:
      pad(out, 2, state);
      put(out, "<dt>");
      children(out, source, t, state);
      put(out, "</dt>\n");
      state->padded = 2;
      return;
    case kind::paragraph:
    case kind::definitionCitation:
    case kind::definitionGlossary:
    case kind::definitionFootnote:
      return export_paragraph(out, source, t, state);
    case kind::heading1:
    case kind::heading2:
    case kind::heading3:
    case kind::heading4:
    case kind::heading5:
    case kind::heading6:
      return export_heading(out, source, t, state,
                            (t->type - kind::heading) + state->base_header_level - 1);
    case kind::heading1Setext:
      return export_heading(out, source, t, state, state->base_header_level);
    case kind::heading2Setext:
      return export_heading(out, source, t, state, state->base_header_level + 1);
    case kind::hr:
      pad(out, 2, state);
      put(out, "<hr />");
      state->padded = 0;
      return;
    case kind::htmlBlock:
      pad(out, 2, state);
      append_token_source_text(out, source, t);
      state->padded = 1;
      return;
    case kind::bulletListTight:
      return export_list(out, source, t, state, true, "<ul>", "</ul>");
    case kind::bulletListLoose:
      return export_list(out, source, t, state, false, "<ul>", "</ul>");
    case kind::orderedListTight:
      return export_list(out, source, t, state, true, "<ol>", "</ol>");
    case kind::orderedListLoose:
      return export_list(out, source, t, state, false, "<ol>", "</ol>");
    case kind::listItemParagraph:
      pad(out, 1, state);
      put(out, "<li>");
      state->padded = 2;
      children(out, source, t, state);
      put(out, "</li>");
      state->padded = 0;
      return;
    case kind::listItemPlain: {
      pad(out, 1, state);
      put(out, "<li>");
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
      return;
    }
    case kind::table:
      return export_table(out, source, t, state);
    case kind::tableHead:
      pad(out, 2, state);
      put(out, "<thead>\n");
      state->in_table_head = 1;
      children(out, source, t, state);
      state->in_table_head = 0;
      put(out, "</thead>\n");
      state->padded = 1;
      return;
    case kind::tableBody:
      pad(out, 2, state);
      put(out, "<tbody>\n");
      state->padded = 2;
      children(out, source, t, state);
      put(out, "</tbody>");
      state->padded = 0;
      return;
    case kind::tableRow:
      put(out, "<tr>\n");
      state->column = 0;
      children(out, source, t, state);
      put(out, "</tr>\n");
      return;
    case kind::tableCell:
      return export_table_cell(out, source, t, state);
    case kind::toc:
      return export_toc(out, source, t, state);

    // CriticMarkup.
    case kind::criticAddition:
    case kind::criticDeletion:
    case kind::criticComment:
    case kind::criticSubstitutionAddition:
    case kind::criticSubstitutionDeletion:
    case kind::criticHighlight:
      return export_critic(out, source, t, state);
    case kind::criticAdditionOpen:
      return put(out, "{++");
    case kind::criticAdditionClose:
      return put(out, "++}");
    case kind::criticDeletionOpen:
      return put(out, "{--");
    case kind::criticDeletionClose:
      return put(out, "--}");
    case kind::criticCommentOpen:
      return put(out, "{&gt;&gt;");
    case kind::criticCommentClose:
      return put(out, "&lt;&lt;}");
    case kind::criticSubstitutionOpen:
      return put(out, "{~~");
    case kind::criticSubstitutionDivider:
      return put(out, "~&gt;");
    case kind::criticSubstitutionDeletionClose:
      return put(out, "~");
    case kind::criticSubstitutionAdditionOpen:
      return put(out, "&gt;");
    case kind::criticSubstitutionClose:
      return put(out, "~~}");
    case kind::criticHighlightOpen:
      return put(out, "{==");
    case kind::criticHighlightClose:
      return put(out, "==}");

    // Links, notes and other pairs.
    case kind::angles:
      return export_angles(out, source, t, state);
    case kind::codeSpan:
      return export_code_span(out, source, t, state);
    case kind::brackets:
      if ((flags & EXT_NOTES) && t->next && t->next->type == kind::citation)
        return export_citation(out, source, t, state);
      return export_link_or_image(out, source, t, state);
    case kind::image:
      return export_link_or_image(out, source, t, state);
    case kind::citation:
      if (flags & EXT_NOTES) return export_citation(out, source, t, state);
      return children(out, source, t, state);
    case kind::footnote:
      if (flags & EXT_NOTES) return export_footnote(out, source, t, state);
      return children(out, source, t, state);
    case kind::glossary:
      if (flags & EXT_NOTES) return export_glossary(out, source, t, state);
      return children(out, source, t, state);
    case kind::abbreviation:
      if (flags & EXT_NOTES) return export_abbreviation(out, source, t, state);
      return children(out, source, t, state);
    case kind::variable:
      return export_variable(out, source, t, state);

    // Inline kinds.
    case kind::emphasis:
    case kind::parens:
    case kind::quoteSingle:
    case kind::quoteDouble:
    case kind::subscript:
    case kind::superscript:
    case kind::starPair:
    case kind::strong:
    case kind::underscorePair:
      return children(out, source, t, state);
    case kind::emphasisOpen:
      return put(out, "<em>");
    case kind::emphasisClose:
      return put(out, "</em>");
    case kind::strongOpen:
      return put(out, "<strong>");
    case kind::strongClose:
      return put(out, "</strong>");
    case kind::bracketOpen:
      return put(out, "[");
    case kind::bracketClose:
      return put(out, "]");
    case kind::bracketAbbreviation:
      return put(out, "[>");
    case kind::bracketFootnote:
      return put(out, "[^");
    case kind::bracketGlossary:
      return put(out, "[?");
    case kind::bracketCitation:
      return put(out, "[#");
    case kind::bracketImage:
      return put(out, "![");
    case kind::bracketVariable:
      return put(out, "[%");
    case kind::parenOpen:
      return put(out, "(");
    case kind::parenClose:
      return put(out, ")");
    case kind::angleOpen:
      return put(out, "&lt;");
    case kind::angleClose:
      return put(out, "&gt;");
    case kind::bracesDoubleOpen:
      return put(out, "{{");
    case kind::bracesDoubleClose:
      return put(out, "}}");
    case kind::ampersand:
    case kind::ampersandEntity:
      return put(out, "&amp;");
    case kind::colon:
      return put(out, ":");
    case kind::equals:
      return put(out, "=");
    case kind::indentTab:
      return put(out, "\t");
    case kind::indentSpaces:
    case kind::spaceRun:
      return put(out, " ");
    case kind::apostrophe:
      if (smart) return put(out, "&#8217;");
      return put_source(out, source, t);
    case kind::dashEm:
    case kind::dashEn:
    case kind::ellipsis:
      if (smart) return html_smart_typography(out, t->type, state);
      return put_source(out, source, t);
    case kind::quoteSingleMark:
      if (t->partner && smart)
        return html_smart_typography(
            out, t->start < t->partner->start ? kind::smartSingleOpen : kind::smartSingleClose,
            state);
      return put(out, "'");
    case kind::quoteDoubleMark:
      if (t->partner && smart)
        return html_smart_typography(
            out, t->start < t->partner->start ? kind::smartDoubleOpen : kind::smartDoubleClose,
            state);
      return put(out, "&quot;");
    case kind::apostrophesDouble:
      if (t->partner && smart) return html_smart_typography(out, kind::smartDoubleClose, state);
      return put(out, "''");
    case kind::backticks:
      if (t->partner && t->partner->type != kind::apostrophesDouble)
        return put(out, t->start < t->partner->start ? "<code>" : "</code>");
      if (t->partner && smart) return html_smart_typography(out, kind::smartDoubleOpen, state);
      return put_source(out, source, t);
    case kind::escaped: {
      const char c = t->length > 1 ? source[t->start + 1] : ' ';
      if ((flags & EXT_COMPATIBILITY) || c != ' ') return html_escape_char(out, c, 0, 0);
      return put(out, "&nbsp;");
    }
    case kind::htmlCommentOpen:
      return put(out, smart ? "&lt;!&#8211;" : "&lt;!--");
    case kind::htmlCommentClose:
      return put(out, smart ? "&#8211;&gt;" : "--&gt;");
    case kind::math:
      put(out, "<span class=\"math\">");
      if (t->child) html_export_math_chain(out, source, t->child, state);
      put(out, "</span>");
      return;
    case kind::mathParenOpen:
      return put(out, t->partner ? "<span class=\"math\">\\(" : "\\(");
    case kind::mathParenClose:
      return put(out, t->partner ? "\\)</span>" : "\\)");
    case kind::mathBracketOpen:
      return put(out, t->partner ? "<span class=\"math\">\\[" : "\\[");
    case kind::mathBracketClose:
      return put(out, t->partner ? "\\]</span>" : "\\]");
    case kind::mathDollar:
      if (!t->partner) return put(out, "$");
      return put(out, t->start < t->partner->start ? "<span class=\"math\">\\(" : "\\)</span>");
    case kind::mathDollarDouble:
      if (!t->partner) return put(out, "$$");
      return put(out, t->start < t->partner->start ? "<span class=\"math\">\\[" : "\\]</span>");
    case kind::caret:
    case kind::tilde: {
      const bool sup = t->type == kind::caret;
      if (t->partner)
        return put(out, t->start < t->partner->start ? (sup ? "<sup>" : "<sub>")
                                                     : (sup ? "</sup>" : "</sub>"));
      if (t->length == 1) return put(out, sup ? "^" : "~");
      put(out, sup ? "<sup>" : "<sub>");
      html_export_token(out, source, t->child, state);
      put(out, sup ? "</sup>" : "</sub>");
      return;
    }
    case kind::lineBreak:
      if (t->next) {
        put(out, "<br />\n");
        state->padded = 1;
      }
      return;
    case kind::lineEnd:
      if (t->next) d_string_append_char(out, '\n');
      return;
    case kind::star:
    case kind::underscore:
    case kind::htmlEntity:
    case kind::htmlComment:
    case kind::pipe:
    case kind::plus:
    case kind::slash:
    case kind::atxMarker1:
    case kind::atxMarker2:
    case kind::atxMarker3:
    case kind::atxMarker4:
    case kind::atxMarker5:
    case kind::atxMarker6:
    case kind::tocMarker:
    case kind::tocMarkerDepth:
    case kind::tocMarkerRange:
    case kind::backslash:
    case kind::rawFilterOpen:
    case kind::braceOpen:
    case kind::braceClose:
    case kind::hashMark:
    case kind::listNumber:
    case kind::percent:
    case kind::textOther:
    case kind::text:
      return put_source(out, source, t);
    case kind::lineUnderlineDashes:
    case kind::emptyBlock:
    case kind::metadata:
    case kind::fenceMarker:
    case kind::quoteMarker:
    case kind::headingMarker1:
    case kind::headingMarker2:
    case kind::headingMarker3:
    case kind::headingMarker4:
    case kind::headingMarker5:
    case kind::headingMarker6:
    case kind::setextMarkerEquals:
    case kind::setextMarkerDashes:
    case kind::bulletMarker:
    case kind::numberMarker:
    case kind::definitionMarker:
    case kind::tableCellSeparator:
    case kind::consumed:
    case kind::headingLabel:
    case kind::objectReplacement:
      return;
    default:
      return unknown_kind(source, t);
  }
}

}  // namespace

void html_export_token_chain(DString* out, const char* source, token* head,
                             export_state* state) noexcept {
  if (!out || !source || !state || state->depth >= kExportDepthLimit) return;
  ++state->depth;
  for (token* t = head; t; t = t->next) {
    if (state->skip_count > 0) {
      --state->skip_count;
      continue;
    }
    html_export_token(out, source, t, state);
  }
  --state->depth;
}

void html_export_token(DString* out, const char* source, token* t, export_state* state) noexcept {
  if (!out || !source || !t || !state) return;
  t->output_start = out->length;
  try {
    write_token(out, source, t, state);
  } catch (...) {
  }
  t->output_length = out->length - t->output_start;
}

// ---- code and math modes ----------------------------------------------------------

namespace {

void write_code_token(DString* out, const char* source, token* t, export_state* state, int depth) {
  switch (t->type) {
    case kind::criticCommentOpen:
      return put(out, "{&gt;&gt;");
    case kind::criticCommentClose:
      return put(out, "&lt;&lt;}");
    case kind::criticSubstitutionDivider:
      return put(out, "~&gt;");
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
      return put(out, "&amp;amp;");
    case kind::quoteDoubleMark:
      return put(out, "&quot;");
    case kind::htmlCommentOpen:
      return put(out, "&lt;!--");
    case kind::htmlCommentClose:
      return put(out, "--&gt;");
    case kind::fenceMarker:
      if (t->next) t->next->type = kind::consumed;
      return;
    case kind::escaped: {
      d_string_append_char(out, '\\');
      const char c = t->length > 1 ? source[t->start + 1] : ' ';
      if (c == ' ' && t->next && t->next->type == kind::consumed) return;
      return html_escape_char(out, c, 0, 0);
    }
    case kind::htmlEntity:
      put(out, "&amp;");
      if (t->length > 1) d_string_append_bytes(out, source + t->start + 1, t->length - 1);
      return;
    case kind::mathParenOpen:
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
        for (token* c = t->child; c && depth < kExportDepthLimit; c = c->next) {
          c->output_start = out->length;
          write_code_token(out, source, c, state, depth + 1);
          c->output_length = out->length - c->output_start;
        }
        return;
      }
      return put_source(out, source, t);
    case kind::bulletMarker:
    case kind::numberMarker: {
      put_source(out, source, t);
      std::size_t p = t->start + t->length;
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
        if (depth >= kExportDepthLimit) return;
        for (token* c = t->child; c; c = c->next) {
          if (state->skip_count > 0) {
            --state->skip_count;
            continue;
          }
          c->output_start = out->length;
          write_code_token(out, source, c, state, depth + 1);
          c->output_length = out->length - c->output_start;
        }
        return;
      }
      return put_source(out, source, t);
  }
}

}  // namespace

void html_export_code_chain(DString* out, const char* source, token* head,
                            export_state* state) noexcept {
  if (!out || !source || !state) return;
  for (token* t = head; t; t = t->next) {
    if (state->skip_count > 0) {
      --state->skip_count;
      continue;
    }
    html_export_code_token(out, source, t, state);
  }
}

void html_export_code_token(DString* out, const char* source, token* t,
                            export_state* state) noexcept {
  if (!out || !source || !t || !state) return;
  t->output_start = out->length;
  try {
    write_code_token(out, source, t, state, 0);
  } catch (...) {
  }
  t->output_length = out->length - t->output_start;
}

void html_export_math_chain(DString* out, const char* source, token* head,
                            export_state* state) noexcept {
  if (!out || !source || !state) return;
  for (token* t = head; t; t = t->next) {
    if (state->skip_count > 0) {
      --state->skip_count;
      continue;
    }
    html_export_math_token(out, source, t, state);
  }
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
      if (!t->partner) return put(out, "$");
      return put(out, t->start < t->partner->start ? "\\(" : "\\)");
    case kind::mathDollarDouble:
      if (!t->partner) return put(out, "$$");
      return put(out, t->start < t->partner->start ? "\\[" : "\\]");
    default:
      return html_export_code_token(out, source, t, state);
  }
}
