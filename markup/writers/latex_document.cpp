/*
 * Writes what surrounds the body of a LaTeX document: metadata definitions, glossary and acronym
 * declarations, the bibliography and the closing lines. latex_document_start must run before the
 * body and latex_document_end after it. The helpers in namespace latex take their opening and
 * closing text as parameters, and the bibliography sends its note contents back through
 * latex_export_token_chain. The `padded` and `current_citation` fields of the state are kept up to
 * date along the way for the shared padding and token code.
 */
#include "markup/writers/latex_document.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "markup/export_metadata.h"
#include "markup/export_state.h"
#include "markup/writers/latex_export.h"
#include "markup/writers/latex_text.h"
#include "markup/writers/token_rules.h"

using markup::put;
using markup::put_latex_escaped;

namespace {

// Keys that steer exports or belong to other formats: no definition.
bool is_quiet_key(std::string_view key) {
  static constexpr std::string_view keys[] = {"baseheaderlevel", "css",
                                              "htmlfooter",      "htmlheader",
                                              "htmlheaderlevel", "language",
                                              "latexbegin",      "latexconfig",
                                              "latexfooter",     "latexheaderlevel",
                                              "latexinput",      "latexleader",
                                              "latexmode",       "zrnfooter",
                                              "zrnheader",       "odfheader",
                                              "quoteslanguage",  "transcludebase",
                                              "xhtmlheader",     "xhtmlheaderlevel"};
  return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

// TeX names a command by letters alone; a key with any other byte cannot
// follow "\def\".
bool is_command_name(std::string_view key) {
  // With a key such as "key1", TeX would read "\def\key1{" as a definition of "\key" that expects
  // a "1" after it. The ranges are spelled out so that the locale plays no part.
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
}

// Null means the key is absent, while a key without a value gives "". put_config_input relies on
// the difference, because presence alone selects a source.
const char* metadata_value(const export_state* state, std::string_view key) {
  metadata_entry* entry = state->metadata_table.find(key);
  return entry ? (entry->value ? entry->value : "") : nullptr;
}

void put_metadata_definition(DString* out, std::string_view key, const char* value) {
  struct definition {
    std::string_view key, open;
    bool escaped;
  };
  // Values marked false are written as they stand so that TeX commands in them keep working; the
  // others are prose and get escaped. The `open` text of bibtex has two braces, so it needs two to
  // close: "refs" becomes "\def\bibliocommand{\bibliography{refs}}".
  static constexpr definition fixed[] = {{"title", "\\def\\mytitle{", true},
                                         {"latextitle", "\\def\\latextitle{", false},
                                         {"author", "\\def\\myauthor{", true},
                                         {"latexauthor", "\\def\\latexauthor{", false},
                                         {"date", "\\def\\mydate{", true},
                                         {"copyright", "\\def\\mycopyright{", true},
                                         {"bibtex", "\\def\\bibliocommand{\\bibliography{", false}};
  // The header value is TeX code for the preamble, so it is copied raw and wrapped in no
  // definition.
  if (key == "latexheader") {
    put(out, value);
    put(out, "\n");
    return;
  }
  for (const definition& d : fixed) {
    if (d.key != key) continue;
    put(out, d.open);
    if (d.escaped)
      put_latex_escaped(out, value);
    else
      put(out, value);
    put(out, key == "bibtex" ? "}}\n" : "}\n");
    return;
  }
  // Reached by keys outside the table. A key "city" with the value "Oslo" becomes
  // "\def\city{Oslo}"; quiet keys and names TeX cannot use are dropped without a message.
  if (is_quiet_key(key) || !is_command_name(key)) return;
  put(out, "\\def\\");
  put(out, key);
  put(out, "{");
  put_latex_escaped(out, value);
  put(out, "}\n");
}

}  // namespace

namespace latex {

// The document's own key wins over "latexconfig". With latexconfig "article" and part "footer" the
// result is "\input{zrn6-article-footer}". No line end is written; the returned source lets the
// caller choose one.
input_source put_config_input(DString* out, const export_state* state, std::string_view key,
                              std::string_view part) {
  if (const char* value = metadata_value(state, key)) {
    put(out, "\\input{");
    put(out, value);
    put(out, "}");
    return input_source::metadata;
  }
  if (const char* name = metadata_value(state, "latexconfig")) {
    put(out, "\\input{zrn6-");
    put(out, name);
    put(out, "-");
    put(out, part);
    put(out, "}");
    return input_source::config;
  }
  return input_source::none;
}

void put_bibliography(DString* out, const char* source, export_state* state, std::string_view open,
                      std::string_view close) {
  if (!state->used_citations || state->used_citations->count == 0) return;
  export_pad_newlines(out, 2, state);
  put(out, open);
  // put does not receive the state, so `padded` has to be set by hand after direct output for the
  // next padding call to start from the right count.
  state->padded = 0;
  for (std::uint64_t i = 0; i < state->used_citations->count; ++i) {
    auto* note = static_cast<note_record*>(state->used_citations->items[i]);
    // Citation numbers start at 1, so item 0 is citation 1. The field is set before the note's
    // content is exported and returns to 0 after the loop, which marks that no citation is being
    // written.
    state->current_citation = static_cast<std::int32_t>(i + 1);
    export_pad_newlines(out, 2, state);
    put(out, "\\bibitem{");
    if (note->label) put(out, note->label);
    put(out, "}\n");
    state->padded = 6;
    latex_export_token_chain(out, source, note->content, state);
  }
  state->current_citation = 0;
  export_pad_newlines(out, 1, state);
  put(out, close);
  state->padded = 0;
}

void put_document_end(DString* out, export_state* state, std::string_view before,
                      std::string_view after) {
  export_pad_newlines(out, 2, state);
  put(out, before);
  // A footer named in the metadata is followed by a blank line, one from the configuration by a
  // single line end, and without either nothing is added.
  switch (put_config_input(out, state, "latexfooter", "footer")) {
    case input_source::metadata:
      put(out, "\n\n");
      break;
    case input_source::config:
      put(out, "\n");
      break;
    case input_source::none:
      break;
  }
  put(out, after);
  state->padded = 0;
}

void put_acronym(DString* out, std::string_view label, const char* expansion) {
  put(out, "\\newacronym{");
  // The label is written twice: first in key form, as the name by which the acronym is referenced,
  // then escaped as the short form shown to readers. A missing expansion leaves the third group
  // empty.
  markup::put_latex_key(out, label);
  put(out, "}{");
  put_latex_escaped(out, label);
  put(out, "}{");
  put_latex_escaped(out, expansion ? expansion : "");
  put(out, "}");
}

}  // namespace latex

void latex_document_start(DString* out, const char* source, export_state* state) noexcept {
  if (!out || !state) return;
  try {
    // The leader comes before the definitions, so a "\def" from the metadata replaces a command of
    // the same name that the leader set. The "begin" input comes last and can use those
    // definitions, such as "\mytitle".
    if (latex::put_config_input(out, state, "latexleader", "leader") != latex::input_source::none)
      put(out, "\n");
    for (const auto& [key, entry] : state->metadata_table.entries())
      put_metadata_definition(out, key, entry->value ? entry->value : "");
    latex_export_glossary_declarations(out, source, state);
    if (latex::put_config_input(out, state, "latexbegin", "begin") != latex::input_source::none)
      put(out, "\n");
    state->padded = 1;
  } catch (...) {
  }
}

void latex_export_glossary_declarations(DString* out, const char* source,
                                        export_state* state) noexcept {
  if (!out || !state) return;
  try {
    std::vector<note_record*> entries;
    for (const auto& [key, record] : state->glossary_table.entries()) entries.push_back(record);
    auto text_of = [](const note_record* r) { return std::string_view(r->text ? r->text : ""); };
    // Sorting by text brings entries with equal text together, which the duplicate test below
    // depends on. The stable sort keeps their table order, so the first one in the table is the
    // one written.
    std::stable_sort(
        entries.begin(), entries.end(),
        [&](const note_record* a, const note_record* b) { return text_of(a) < text_of(b); });
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string_view text = text_of(entries[i]);
      // The glossaries package reports an error when a key is defined twice. Texts "b", "a", "a"
      // sort to "a", "a", "b" and give two declarations.
      if (i > 0 && text == text_of(entries[i - 1])) continue;
      put(out, "\\longnewglossaryentry{");
      markup::put_latex_key(out, text);
      put(out, "}{name={");
      put_latex_escaped(out, text);
      put(out, "}}{");
      // Without a source the entry is still declared, with an empty description, so references to
      // its key resolve.
      if (source) latex_export_token_chain(out, source, entries[i]->content, state);
      put(out, "}\n\n");
    }
    // Abbreviations follow in table order, unsorted and without a duplicate test.
    for (const auto& [key, record] : state->abbreviation_table.entries()) {
      latex::put_acronym(out, record->label ? record->label : "", record->text);
      put(out, "\n\n");
    }
  } catch (...) {
  }
}

void latex_export_bibliography(DString* out, const char* source, export_state* state) noexcept {
  if (!out || !source || !state) return;
  try {
    latex::put_bibliography(out, source, state, "\\begin{thebibliography}{0}",
                            "\\end{thebibliography}");
  } catch (...) {
  }
}

void latex_document_end(DString* out, const char* source, export_state* state) noexcept {
  (void)source;
  if (!out || !state) return;
  try {
    latex::put_document_end(out, state, "", "\\end{document}");
  } catch (...) {
  }
}
