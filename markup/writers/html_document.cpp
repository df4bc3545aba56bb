/*
 * Writes what surrounds the converted body of an HTML page: the head built from the metadata, the
 * closing tags with an optional raw footer, and the numbered lists of referenced notes. The three
 * list functions differ just in the stack, counter and markup they hand to export_end_list, which
 * writes the note contents through html_export_token_chain. They must run after the body, because
 * the references met there fill the used stacks. While a list is written, the note number and the
 * paragraph countdown in export_state tell the paragraph writer when to add a back link.
 */
#include "markup/writers/html_document.h"

#include <cstdlib>
#include <string_view>

#include "markup/assets.h"
#include "markup/engine_internal.h"
#include "markup/export_metadata.h"
#include "markup/export_state.h"
#include "markup/token_kind.h"
#include "markup/token_slab_internal.h"
#include "markup/writers/html_export.h"
#include "markup/writers/html_text.h"

using markup::put;
using markup::put_escaped;
using markup::put_int;

namespace {

// Keys that steer the conversion or are written elsewhere get no meta element; htmlfooter, for
// one, is written by html_document_end. The keys css, title, htmlheader and xhtmlheader are not
// listed because html_document_start tests for them first.
bool is_quiet_key(std::string_view key) {
  static constexpr std::string_view keys[] = {
      "baseheaderlevel",  "bibliostyle", "bibtex",         "htmlfooter",     "htmlheaderlevel",
      "language",         "latexbegin",  "latexconfig",    "latexfooter",    "latexheader",
      "latexheaderlevel", "latexinput",  "latexleader",    "latexmode",      "zrnfooter",
      "zrnheader",        "odfheader",   "quoteslanguage", "transcludebase", "xhtmlheaderlevel"};
  for (std::string_view k : keys)
    if (k == key) return true;
  return false;
}

// The numbering is that of kNoteTexts in html_export.cpp, so 2 means German in both and a new
// language has to be added to both. An unknown number gives en.
std::string_view lang_attribute(std::uint16_t language) {
  switch (language) {
    case 1:
      return "es";
    case 2:
      return "de";
    case 3:
      return "fr";
    case 4:
      return "nl";
    case 5:
      return "sv";
    case 6:
      return "he";
    default:
      return "en";
  }
}

struct end_list {
  stack* used;
  // Selects the state member that holds the current note number for this kind of list. A nonzero
  // value there tells export_paragraph which kind of back link to write.
  std::int32_t export_state::*number;
  std::string_view opening;
  std::string_view item_id;  // "fn:", "gn:", "cn:"
  bool glossary;
};

void export_end_list(DString* out, const char* source, export_state* state, const end_list& list) {
  if (!list.used || list.used->count == 0) return;
  export_pad_newlines(out, 2, state);
  put(out, list.opening);
  // Notes met while writing the list join it: its items and count are read
  // afresh each round.
  for (std::uint64_t i = 0; i < list.used->count; ++i) {
    void* const* notes = list.used->items;
    const std::uint64_t count = list.used->count;
    // Records and their contents lie far apart: asked for a few notes ahead.
    if (i + 8 < count) __builtin_prefetch(notes[i + 8]);
    // From the fifth round on, this record was itself asked for four rounds earlier, so reading
    // its content pointer should seldom wait.
    if (i + 4 < count) markup::prefetch_ahead_of(static_cast<note_record*>(notes[i + 4])->content);
    auto* note = static_cast<note_record*>(notes[i]);
    const int n = int(i + 1);
    state->padded = 0;
    export_pad_newlines(out, 2, state);
    int id = n;
    // Must use the same seed and formula as footnote_target in html_export.cpp. Note 3 with
    // footnote_seed 100 seeds with 103 on both sides, so the links in the text carry the id
    // written here.
    if (list.item_id == "fn:" && (state->extension_flags & EXT_RANDOM_FOOT)) {
      std::srand(unsigned(n + state->footnote_seed));
      id = std::rand() % 32000 + 1;
    }
    put(out, "<li id=\"");
    put(out, list.item_id);
    put_int(out, id);
    put(out, "\">\n");
    // Higher than the 2 newlines a paragraph asks for, so the first block of the note adds no
    // blank lines after the opening tag.
    state->padded = 6;
    if (list.glossary) {
      html_escape_string(out, note->text, 0, 1);
      put(out, ": ");
    }
    // Counts top-level paragraphs. export_paragraph counts down from here and adds the back link
    // when it finds 1, so a note with two paragraphs gets it in the second.
    int paragraphs = 0;
    for (const token* t = note->content; t; t = t->next)
      if (t->type == kind::paragraph) ++paragraphs;
    state->note_paragraphs_left = paragraphs;
    state->*list.number = n;
    html_export_token_chain(out, source, note->content, state);
    export_pad_newlines(out, 1, state);
    put(out, "</li>");
  }
  state->padded = 0;
  export_pad_newlines(out, 2, state);
  put(out, "</ol>\n</div>");
  state->padded = 0;
  // With the number back at 0, paragraphs written later carry no back link.
  state->*list.number = 0;
  state->note_paragraphs_left = -1;
}

}  // namespace

void html_document_start(DString* out, const char* source, export_state* state) noexcept {
  (void)source;
  if (!out || !state) return;
  // An exception leaving a noexcept function would end the program, so it stops here and out keeps
  // what was written so far.
  try {
    put(out, "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"");
    // A language key with a value wins over the language number in the state.
    if (metadata_entry* lang = state->metadata_table.find("language"); lang && lang->value) {
      put(out, " lang=\"");
      put_escaped(out, lang->value);
      put(out, "\"");
    } else {
      put(out, " lang=\"");
      put(out, lang_attribute(state->language));
      put(out, "\"");
    }
    put(out, ">\n<head>\n\t<meta charset=\"utf-8\"/>\n");
    for (const auto& [key, entry] : state->metadata_table.entries()) {
      const char* value = entry->value ? entry->value : "";
      if (key == "css") {
        put(out, "\t<link type=\"text/css\" rel=\"stylesheet\" href=\"");
        if (state->store_assets) {
          // The asset is added before the lookup, since the link uses its stored name under
          // assets/ and not the original value.
          asset_add(state, value);
          put(out, "assets/");
          if (asset_entry* a = asset_find(state, value)) put(out, a->name);
        } else {
          html_escape_string(out, value, 0, 0);
        }
        put(out, "\"/>\n");
      } else if (key == "htmlheader" || key == "xhtmlheader") {
        // Written without escaping, so that tags in the header text take effect in the page.
        put(out, value);
        put(out, "\n");
      } else if (key == "title") {
        put(out, "\t<title>");
        html_escape_string(out, value, 0, 1);
        put(out, "</title>\n");
      } else if (!is_quiet_key(key)) {
        put(out, "\t<meta name=\"");
        put_escaped(out, key);
        put(out, "\" content=\"");
        put_escaped(out, value);
        put(out, "\"/>\n");
      }
    }
    put(out, "</head>\n<body>\n\n");
  } catch (...) {
  }
}

void html_document_end(DString* out, const char* source, export_state* state) noexcept {
  (void)source;
  if (!out || !state) return;
  // Like the header keys, the footer is written without escaping, and it goes in before the body
  // is closed.
  if (metadata_entry* footer = state->metadata_table.find("htmlfooter"); footer && footer->value) {
    put(out, footer->value);
    put(out, "\n");
  }
  put(out, "\n\n</body>\n</html>\n");
}

void html_export_footnotes(DString* out, const char* source, export_state* state) noexcept {
  if (!out || !state) return;
  try {
    export_end_list(out, source, state,
                    {state->used_footnotes, &export_state::current_footnote,
                     "<div class=\"footnotes\">\n<hr />\n<ol>", "fn:", false});
  } catch (...) {
  }
}

void html_export_glossary(DString* out, const char* source, export_state* state) noexcept {
  if (!out || !state) return;
  try {
    export_end_list(out, source, state,
                    {state->used_glossary, &export_state::current_glossary,
                     "<div class=\"glossary\">\n<hr />\n<ol>", "gn:", true});
  } catch (...) {
  }
}

void html_export_citations(DString* out, const char* source, export_state* state) noexcept {
  if (!out || !state) return;
  try {
    export_end_list(out, source, state,
                    {state->used_citations, &export_state::current_citation,
                     "<div class=\"citations\">\n<hr />\n<ol>", "cn:", false});
  } catch (...) {
  }
}
