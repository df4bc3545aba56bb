#include "markup/writers/convert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "markup/engine_internal.h"
#include "markup/labels.h"
#include "markup/parse_internal.h"
#include "markup/readers/outline_readers.h"
#include "markup/token_slab_internal.h"
#include "markup/writers/epub.h"
#include "markup/writers/export_dispatch.h"
#include "markup/writers/itmz.h"
#include "markup/writers/odf_package.h"
#include "markup/writers/package.h"
#include "markup/writers/textbundle.h"

namespace {

// Formats whose writer this library has.
bool text_format_available(int format) {
  if (format == OUTPUT_FODT || format == OUTPUT_ODT) return true;
  return format == OUTPUT_HTML || format == OUTPUT_HTML_ASSETS || format == OUTPUT_MARKUP ||
         format == OUTPUT_EPUB || format == OUTPUT_TEXTBUNDLE ||
         format == OUTPUT_TEXTBUNDLE_COMPRESSED || format == OUTPUT_OPML || format == OUTPUT_ITMZ ||
         format == OUTPUT_LATEX || format == OUTPUT_BEAMER || format == OUTPUT_MEMOIR;
}

// A string over `text` that borrows it: unless it imports an outline, an
// export only reads its source, so the text-taking entry points need no
// copy. Never freed with its text.
DString borrowed(const char* text) {
  const std::uint64_t length = std::strlen(text);
  return DString{const_cast<char*>(text), length + 1, length};
}

// Parses the whole text and exports it; null for unavailable formats.
DString* export_body(zrn_engine* engine, int format) {
  if (!engine || !engine->source || !text_format_available(format)) return nullptr;
  if (format == OUTPUT_MARKUP) {
    // An outline that could not be converted for want of tokens is no markup.
    const markup::token_space_watch watch;
    zrn_engine_import_outline(engine, 0, engine->source->length);
    return watch.spent() ? nullptr : d_string_new(engine->source->text);
  }
  zrn_engine_parse_whole(engine);
  // A failed parse (the token space was spent) exports nothing.
  if (!engine->root) return nullptr;
  DString* out = d_string_new("");
  if (!out) return nullptr;
  zrn_reserve_export_output(out, engine->source->length);
  if (!zrn_engine_export_tree(out, engine, format)) {
    d_string_free(out, true);
    return nullptr;
  }
  return out;
}

// Runs `fn` on an engine of its own over `text`. No token outlives the call,
// so the tree goes with the arena's slabs instead of being walked to be freed
// (the other records still are), and the exports need not write its output
// ranges, which no one can read.
template <class Fn>
auto with_engine(DString* text, std::uint64_t flags, int language, Fn fn) {
  markup::token_arena arena;
  zrn_engine* engine = text ? zrn_engine_from_dstring(text, flags) : nullptr;
  if (engine != nullptr) engine->output_ranges_unread = true;
  zrn_engine_use_language(engine, static_cast<std::uint16_t>(language));
  auto result = fn(engine);
  if (engine != nullptr) engine->root = nullptr;
  zrn_engine_dispose(engine, false);
  return result;
}

// The package of a zipped format made from its HTML export; the export itself
// for the others.
DString* package(DString* html, zrn_engine* engine, int format, const char* asset_folder) {
  DString* out = nullptr;
  switch (format) {
    case OUTPUT_EPUB:
      out = epub_package(html, engine, asset_folder);
      break;
    case OUTPUT_TEXTBUNDLE:
    case OUTPUT_TEXTBUNDLE_COMPRESSED:
      out = textbundle_package(html, engine, asset_folder);
      break;
    case OUTPUT_ITMZ:
      out = itmz_package(html, engine);
      break;
    case OUTPUT_FODT:
      out = fodt_package(html, engine);
      break;
    case OUTPUT_ODT:
      out = odt_package(html, engine, asset_folder);
      break;
    default:
      return html;
  }
  d_string_free(html, true);
  return out;
}

bool is_package(int format) {
  if (format == OUTPUT_FODT || format == OUTPUT_ODT) return true;
  return format == OUTPUT_EPUB || format == OUTPUT_TEXTBUNDLE ||
         format == OUTPUT_TEXTBUNDLE_COMPRESSED || format == OUTPUT_ITMZ;
}

}  // namespace

// Taken at once: growing by copying costs more, and pages never written are
// never faulted in. A large output is written in huge pages where the system
// allows them, one fault for every 2 MB instead of one for every 4 KB.
void zrn_reserve_export_output(DString* out, std::uint64_t source_length) noexcept {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 36;
  if (out == nullptr || source_length >= kLimit) return;
  const std::uint64_t wanted = source_length / 2 * 5 + 4096;
  if (wanted <= out->buffer_size) return;
  if (char* grown = static_cast<char*>(std::realloc(out->text, wanted))) {
    out->text = grown;
    out->buffer_size = wanted;
    markup::prefer_huge_pages(grown, wanted);
  }
}

DString* zrn_engine_export_data(zrn_engine* engine, int format, const char* asset_folder) noexcept {
  if (format == OUTPUT_FODT) return fodt_export(engine);
  DString* out = export_body(engine, format);
  if (out && is_package(format)) {
    // The packages export note and header texts again.
    const markup::token_space_watch watch;
    out = package(out, engine, format, asset_folder);
    if (out && watch.spent()) {
      d_string_free(out, true);
      return nullptr;
    }
    return out;
  }
  if (out && format != OUTPUT_MARKUP) d_string_append_char(out, '\n');
  return out;
}

DString* zrn_dstring_export_data(DString* text, std::uint64_t flags, int format, int language,
                                 const char* asset_folder) noexcept {
  return with_engine(text, flags, language, [&](zrn_engine* e) {
    return zrn_engine_export_data(e, format, asset_folder);
  });
}

DString* zrn_text_export_data(const char* text, std::uint64_t flags, int format, int language,
                              const char* asset_folder) noexcept {
  if (!text) return nullptr;
  if (markup::parse_replaces_source(flags)) {
    DString* copy = d_string_new(text);
    DString* out = zrn_dstring_export_data(copy, flags, format, language, asset_folder);
    d_string_free(copy, true);
    return out;
  }
  DString source = borrowed(text);
  return zrn_dstring_export_data(&source, flags, format, language, asset_folder);
}

char* zrn_engine_export_text(zrn_engine* engine, int format) noexcept {
  DString* out = export_body(engine, format);
  if (!out) return nullptr;
  d_string_append_char(out, '\n');
  return d_string_free(out, false);
}

char* zrn_dstring_export_text(DString* text, std::uint64_t flags, int format,
                              int language) noexcept {
  return with_engine(text, flags, language,
                     [&](zrn_engine* e) { return zrn_engine_export_text(e, format); });
}

char* zrn_text_export_text(const char* text, std::uint64_t flags, int format,
                           int language) noexcept {
  if (!text) return nullptr;
  if (markup::parse_replaces_source(flags)) {
    DString* copy = d_string_new(text);
    char* out = zrn_dstring_export_text(copy, flags, format, language);
    d_string_free(copy, true);
    return out;
  }
  DString source = borrowed(text);
  return zrn_dstring_export_text(&source, flags, format, language);
}

bool zrn_engine_export_file(zrn_engine* engine, int format, const char* asset_folder,
                            const char* path) noexcept {
  if (!path) return false;
  if (format == OUTPUT_TEXTBUNDLE) {
    // The bundle as a folder at the path.
    DString* html = export_body(engine, format);
    bool ok = html && textbundle_write_folder(path, html, engine, asset_folder);
    d_string_free(html, true);
    return ok;
  }
  DString* out = zrn_engine_export_data(engine, format, asset_folder);
  if (!out) return false;
  bool ok = package_write_file(path, out);
  d_string_free(out, true);
  return ok;
}

bool zrn_dstring_export_file(DString* text, std::uint64_t flags, int format, int language,
                             const char* asset_folder, const char* path) noexcept {
  return with_engine(text, flags, language, [&](zrn_engine* e) {
    return zrn_engine_export_file(e, format, asset_folder, path);
  });
}

char* zrn_library_version() noexcept { return markup::to_c_string("6.7.0"); }
