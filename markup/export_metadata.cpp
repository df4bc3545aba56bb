/*
 * Creates and frees metadata entries, looks them up for a running export, and turns steering keys
 * into export settings. Entries are keyed by the label form of their source text, and the lookups
 * search the state's table for a normalized form of the name asked for. export_apply_metadata()
 * instead walks the engine's stack in order, so it also sees repeated keys that the table leaves
 * out. It overwrites settings the state took from the engine, so it has to run after the state is
 * made.
 */
#include "markup/export_metadata.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "markup/engine_internal.h"
#include "markup/export_state.h"
#include "markup/labels.h"

metadata_entry* metadata_entry_new(const char* source, std::size_t start,
                                   std::size_t length) noexcept {
  if (!source) return nullptr;
  auto* entry = static_cast<metadata_entry*>(std::calloc(1, sizeof(metadata_entry)));
  if (!entry) return nullptr;
  // The key is a range inside the source with no terminator of its own, so it is copied out first.
  char* raw = string_copy_n(source + start, length);
  entry->key = label_from_string(raw);
  std::free(raw);
  if (!entry->key) {
    std::free(entry);
    return nullptr;
  }
  entry->key_offset = start;
  return entry;
}

void metadata_entry_set_value(metadata_entry* entry, const char* text) noexcept {
  if (!entry || !text) return;
  // The old value goes before the new one is formed, so `text` must not point into it.
  std::free(entry->value);
  entry->value = clean_text(text, false, false);
}

void metadata_entry_free(metadata_entry* entry) noexcept {
  if (!entry) return;
  std::free(entry->key);
  std::free(entry->value);
  std::free(entry);
}

metadata_entry* metadata_find(const export_state* state, const char* key) noexcept {
  if (!state || !key) return nullptr;
  try {
    return state->metadata_table.find(markup::clean(key, true, false));
  } catch (...) {
    return nullptr;
  }
}

const char* metadata_variable_value(const export_state* state, const char* name) noexcept {
  if (!state || !name) return nullptr;
  try {
    metadata_entry* entry = state->metadata_table.find(markup::label_of(name));
    // Null means either that no entry has this name or that the entry has no value yet.
    return entry ? entry->value : nullptr;
  } catch (...) {
    return nullptr;
  }
}

namespace {

// Marks that no header level was given; a value of -10 in the text therefore counts as none.
constexpr int kUnsetLevel = -10;

// Leading blanks, an optional sign, then digits up to the first other byte.
std::int16_t read_int(const char* value) {
  if (!value) return 0;
  const char* p = value;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  // The bound stops reading at 999999 at most, so the product cannot overflow. Text without
  // leading digits gives 0, and "-2x" gives -2.
  long n = 0;
  while (*p >= '0' && *p <= '9' && n < 100000) n = n * 10 + (*p++ - '0');
  return static_cast<std::int16_t>(negative ? -n : n);
}

void apply_language(std::string_view v, export_state* state) {
  struct row {
    std::string_view name;
    std::uint16_t language, quotes;
  };
  static constexpr row rows[] = {{"de", 2, 3}, {"es", 1, 5}, {"fr", 3, 2},
                                 {"he", 6, 0}, {"nl", 4, 1}, {"sv", 5, 6}};
  // An unlisted language resets both fields to 0. As the quotes are set here too, a later
  // "language" entry overrides an earlier "quoteslanguage".
  state->language = 0;
  state->quote_style = 0;
  for (const row& r : rows)
    if (v == r.name) {
      state->language = r.language;
      state->quote_style = r.quotes;
    }
}

std::uint16_t quote_style_for(std::string_view v) {
  if (v == "dutch" || v == "nl") return 1;
  if (v == "french" || v == "fr") return 2;
  if (v == "german" || v == "de") return 3;
  if (v == "germanguillemets") return 4;
  if (v == "spanish" || v == "es") return 5;
  if (v == "swedish" || v == "sv") return 6;
  return 0;
}

}  // namespace

void export_apply_metadata(zrn_engine* engine, export_state* state) noexcept {
  if (!engine || !state || !engine->metadata || engine->metadata->count == 0) return;
  if (state->extension_flags & (EXT_COMPATIBILITY | EXT_SKIP_METADATA)) return;
  try {
    int pending = kUnsetLevel;
    // Kept from before the loop: a "latexmode" entry changes the state's format, but later entries
    // are still judged by the format asked for.
    const int format = state->output_format;
    for (std::uint64_t i = 0; i < engine->metadata->count; ++i) {
      auto* entry = static_cast<metadata_entry*>(engine->metadata->items[i]);
      if (!entry || !entry->key) continue;
      std::string_view key = entry->key;
      // A header-level key without a value thus gives level 0, not an unset level.
      const char* value = entry->value ? entry->value : "";
      if (key == "baseheaderlevel") {
        // The general level gives way to a format's own in either order: with baseheaderlevel 2
        // and htmlheaderlevel 3, HTML gets 3. Of several general levels the first counts.
        if (pending == kUnsetLevel) pending = read_int(value);
      } else if (key == "epubheaderlevel") {
        if (format == OUTPUT_EPUB) pending = read_int(value);
      } else if (key == "htmlheaderlevel" || key == "xhtmlheaderlevel") {
        if (format == OUTPUT_HTML) pending = read_int(value);
      } else if (key == "latexheaderlevel") {
        // Relies on the LaTeX formats being numbered in one run from OUTPUT_LATEX to
        // OUTPUT_MEMOIR.
        if (format >= OUTPUT_LATEX && format <= OUTPUT_MEMOIR) pending = read_int(value);
      } else if (key == "odfheaderlevel") {
        if (format == OUTPUT_FODT || format == OUTPUT_ODT) pending = read_int(value);
      } else if (key == "language") {
        apply_language(markup::label_of(value), state);
      } else if (key == "latexmode") {
        if (format == OUTPUT_LATEX) {
          std::string mode = markup::label_of(value);
          if (mode == "beamer")
            state->output_format = OUTPUT_BEAMER;
          else if (mode == "memoir")
            state->output_format = OUTPUT_MEMOIR;
        }
      } else if (key == "quoteslanguage") {
        state->quote_style = quote_style_for(markup::label_of(value));
      } else {
        if (key == "bibtex") {
          std::free(state->bibtex);
          state->bibtex = markup::to_c_string(value);
        }
        // A key not handled above, "bibtex" included, asks for a complete document unless a
        // snippet was requested.
        if (!(state->extension_flags & EXT_SNIPPET)) state->extension_flags |= EXT_COMPLETE;
      }
    }
    if (pending != kUnsetLevel) state->base_header_level = static_cast<std::int16_t>(pending);
  } catch (...) {
  }
}
