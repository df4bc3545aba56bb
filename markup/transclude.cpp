#include "markup/transclude.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "markup/files.h"
#include "markup/labels.h"
#include "markup/metadata.h"

namespace {

// Longest name between the braces, in bytes.
constexpr std::uint64_t kMaxReference = 999;

struct c_string {
  char* p = nullptr;
  ~c_string() { std::free(p); }
};

std::string_view extension_for(int format) {
  switch (format) {
    case OUTPUT_HTML:
    case OUTPUT_EPUB:
    case OUTPUT_HTML_ASSETS:
      return ".html";
    case OUTPUT_LATEX:
    case OUTPUT_BEAMER:
    case OUTPUT_MEMOIR:
      return ".tex";
    case OUTPUT_FODT:
    case OUTPUT_ODT:
      return ".fodt";
    default:
      return ".txt";
  }
}

// The metadata block's end and, when set, the folder its "transclude base"
// names (relative to `source_folder`).
std::uint64_t read_metadata(DString* text, const char* source_folder, std::string* base) {
  zrn_engine* engine = zrn_engine_from_dstring(text, EXT_TRANSCLUDE);
  std::uint64_t end = 0;
  if (zrn_engine_has_metadata(engine, &end)) {
    if (const char* value = zrn_engine_meta_lookup(engine, "transclude base")) {
      // Without a source folder the value is taken as it stands.
      c_string joined{source_folder && *source_folder ? path_join(source_folder, value)
                                                      : markup::to_c_string(value)};
      if (joined.p) *base = joined.p;
    }
  } else {
    end = 0;
  }
  zrn_engine_dispose(engine, false);
  return end;
}

bool holds(const stack* s, std::uint64_t count, const std::string& path) {
  for (std::uint64_t i = 0; i < count; ++i)
    if (path == static_cast<const char*>(s->items[i])) return true;
  return false;
}

void transclude(DString* text, std::string base, const char* source_path, int format,
                stack* parents, stack* manifest) {
  c_string source_folder;
  if (source_path) path_split(source_path, &source_folder.p, nullptr);
  const bool has_base = !base.empty();
  std::string meta_base;
  std::uint64_t pos = read_metadata(text, source_folder.p, &meta_base);
  if (!meta_base.empty())
    base = meta_base;
  else if (!has_base)
    return;

  const std::uint64_t entry_count = parents->count;
  while (pos < text->length) {
    const char* open = std::strstr(text->text + pos, "{{");
    if (!open) break;
    const auto start = static_cast<std::uint64_t>(open - text->text);
    const char* close = std::strstr(open + 2, "}}");
    if (!close) break;
    const auto stop = static_cast<std::uint64_t>(close - text->text);
    if (stop - start > kMaxReference) {
      pos = start + 2;
      continue;
    }
    std::string name(open + 2, close);
    if (name == "TOC") {
      pos = stop + 2;
      continue;
    }
    if (format != OUTPUT_MARKUP && name.size() >= 2 && name.ends_with(".*"))
      name.replace(name.size() - 2, 2, extension_for(format));
    std::string path = name;
    if (name.empty() || name[0] != '/') {
      path = base;
      if (path.empty() || path.back() != '/') path += '/';
      path += name;
    }
    if (holds(parents, entry_count, path)) {
      pos = start + 2;
      continue;
    }
    char* owned = markup::to_c_string(path);
    stack_push(parents, owned);
    if (manifest && !holds(manifest, manifest->count, path))
      stack_push(manifest, markup::to_c_string(path));
    if (DString* included = read_file_text(path.c_str())) {
      d_string_erase(text, start, stop + 2 - start);
      transclude(included, base, path.c_str(), format, parents, manifest);
      zrn_engine* probe = zrn_engine_from_dstring(included, 0);
      std::uint64_t end = 0;
      if (zrn_engine_has_metadata(probe, &end)) d_string_erase(included, 0, end);
      zrn_engine_dispose(probe, false);
      d_string_insert_bytes(text, start, included->text, included->length);
      pos = start + included->length;
      d_string_free(included, true);
    } else {
      pos = start + 2;
    }
    std::free(stack_pop(parents));
  }
  while (parents->count > entry_count) std::free(stack_pop(parents));
}

// The value of `key` in the text's metadata, and the block's end.
std::string meta_value(DString* text, const char* key, bool* found, std::uint64_t* end) {
  zrn_engine* engine = zrn_engine_from_dstring(text, 0);
  std::string value;
  *found = false;
  *end = 0;
  if (zrn_engine_has_metadata(engine, end)) {
    if (const char* v = zrn_engine_meta_lookup(engine, key)) {
      value = v;
      *found = true;
    }
  }
  zrn_engine_dispose(engine, false);
  return value;
}

}  // namespace

void transclude_files(DString* text, const char* search_folder, const char* source_path, int format,
                      stack* parents, stack* manifest) noexcept {
  if (!text) return;
  std::string base;
  if (search_folder) {
    c_string joined{path_join(search_folder, nullptr)};
    base = joined.p;
  }
  stack* own = parents ? nullptr : stack_new(0);
  transclude(text, base, source_path, format, parents ? parents : own, manifest);
  stack_free(own);
}

void insert_zrnheader_value(DString* text) noexcept {
  if (!text) return;
  bool found = false;
  std::uint64_t end = 0;
  std::string value = meta_value(text, "zrnheader", &found, &end);
  // The blank line after the value keeps it out of the body's first paragraph.
  if (found) d_string_insert(text, end, ("\n\n" + value + "\n\n").c_str());
}

void append_zrnfooter_value(DString* text) noexcept {
  if (!text) return;
  bool found = false;
  std::uint64_t end = 0;
  std::string value = meta_value(text, "zrnfooter", &found, &end);
  if (found) d_string_append(text, ("\n\n" + value).c_str());
}

stack* zrn_dstring_transclusion_list(DString* text, const char* search_folder,
                                     const char* source_path) noexcept {
  if (!text) return nullptr;
  DString* copy = d_string_new("");
  d_string_append_bytes(copy, text->text, text->length);
  stack* manifest = stack_new(0);
  transclude_files(copy, search_folder, source_path, OUTPUT_HTML, nullptr, manifest);
  d_string_free(copy, true);
  return manifest;
}

stack* zrn_engine_transclusion_list(zrn_engine* engine, const char* search_folder,
                                    const char* source_path) noexcept {
  return zrn_dstring_transclusion_list(zrn_engine_source_text(engine), search_folder, source_path);
}

stack* zrn_text_transclusion_list(const char* text, const char* search_folder,
                                  const char* source_path) noexcept {
  if (!text) return nullptr;
  DString* copy = d_string_new(text);
  stack* manifest = zrn_dstring_transclusion_list(copy, search_folder, source_path);
  d_string_free(copy, true);
  return manifest;
}
