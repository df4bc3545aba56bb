#include "markup/transclude.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "markup/files.h"
#include "markup/labels.h"
#include "markup/metadata.h"
#include "markup/scanners_internal.h"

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

// What a text's metadata says for transclusion: where its references start
// (the block's end), the folder of its "transclude base" value (empty when
// none), and whether its expansion must be looked at again for a block (a
// text without one whose first line names a file).
struct text_facts {
  std::uint64_t from = 0;
  std::string base;
  bool probe = false;
};

text_facts facts_of(DString* text, const char* source_path) {
  c_string source_folder;
  if (source_path) path_split(source_path, &source_folder.p, nullptr);
  text_facts f;
  f.from = read_metadata(text, source_folder.p, &f.base);
  if (f.from == 0) {
    const char* line_end = static_cast<const char*>(std::memchr(text->text, '\n', text->length));
    const std::string_view first(text->text, line_end
                                                 ? static_cast<std::size_t>(line_end - text->text)
                                                 : static_cast<std::size_t>(text->length));
    f.probe = first.find("{{") != std::string_view::npos;
  }
  return f;
}

// One transclusion or listing: the files read so far, the real paths of the
// files being included around the current text (the source document first),
// and what has been spent of the bounds.
struct walk {
  struct file {
    DString* text = nullptr;  // null: cannot be read
    bool too_large = false;
    std::unordered_map<std::string, text_facts> facts;  // by the path it was named by
  };
  std::unordered_map<std::string, file> files;  // by real path
  std::unordered_map<std::string, std::string> real_paths;
  std::vector<std::string> ancestors;
  stack* parents = nullptr;
  stack* manifest = nullptr;
  std::unordered_set<std::string> listed;  // real (else joined) paths in the manifest
  stack* inserted = nullptr;
  std::unordered_set<std::string> insertedFiles;  // real paths of the texts in `inserted`
  std::uint64_t bytes = 0;
  std::uint64_t inclusions = 0;
  bool stopped = false;

  walk() = default;
  walk(const walk&) = delete;
  walk& operator=(const walk&) = delete;
  ~walk() {
    for (auto& [path, f] : files) d_string_free(f.text, true);
  }

  // The file, read once and kept; null when it cannot be read. A file bigger
  // than what is left of the bound stops the walk.
  file* read(const std::string& real) {
    auto [it, fresh] = files.try_emplace(real);
    if (fresh) {
      const std::uint64_t left = kTranscludeByteLimit - std::min(bytes, kTranscludeByteLimit);
      it->second.text = read_file_text_limited(real.c_str(), left, &it->second.too_large);
    }
    if (it->second.too_large) stopped = true;
    return it->second.text ? &it->second : nullptr;
  }

  // The facts of a file's text named by `path` (its folder counts).
  static const text_facts& facts(file& f, const std::string& path) {
    auto [it, fresh] = f.facts.try_emplace(path);
    if (fresh) it->second = facts_of(f.text, path.c_str());
    return it->second;
  }

  // Counts one inclusion of `size` bytes, one level below the current text;
  // false (and stopped) past a bound.
  bool spend(std::uint64_t size) {
    if (stopped || inclusions + 1 > kTranscludeInclusionLimit ||
        ancestors.size() > kTranscludeDepthLimit ||
        size > kTranscludeByteLimit - std::min(bytes, kTranscludeByteLimit)) {
      stopped = true;
      return false;
    }
    ++inclusions;
    bytes += size;
    return true;
  }

  void record(const std::string& path, const std::string& key) {
    if (manifest && listed.insert(key).second) stack_push(manifest, markup::to_c_string(path));
  }

  // The real path of a joined path, looked up once; empty when it has none.
  const std::string& real_path(const std::string& path) {
    auto [it, fresh] = real_paths.try_emplace(path);
    if (fresh) {
      c_string real{path_resolve(path.c_str())};
      if (real.p) it->second = real.p;
    }
    return it->second;
  }

  bool is_ancestor(const std::string& real) const {
    return std::find(ancestors.begin(), ancestors.end(), real) != ancestors.end();
  }
};

// One reference: where its braces are and the path its name stands for.
struct reference {
  std::uint64_t start;  // of "{{"
  std::uint64_t stop;   // of "}}"
  std::string path;
};

// The next reference at or after `*pos`, passing over what is no reference
// (`*pos` moves past it); nothing when the text has no more.
std::optional<reference> next_reference(const DString* text, std::uint64_t* pos,
                                        const std::string& base, int format) {
  while (*pos < text->length) {
    const char* open = std::strstr(text->text + *pos, "{{");
    if (!open) break;
    const auto start = static_cast<std::uint64_t>(open - text->text);
    const char* close = std::strstr(open + 2, "}}");
    if (!close) break;
    const auto stop = static_cast<std::uint64_t>(close - text->text);
    if (stop - start > kMaxReference) {
      *pos = start + 2;
      continue;
    }
    std::string name(open + 2, close);
    if (name == "TOC") {
      *pos = stop + 2;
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
    return reference{start, stop, std::move(path)};
  }
  *pos = text->length;
  return std::nullopt;
}

// A reference whose file expansion would read: its real path and the file.
struct included {
  reference ref;
  std::string real;
  walk::file* file;
};

// The next reference that is no ancestor and whose file can be read, each
// reference met recorded in the manifest; `*pos` goes on past the braces of
// the last one met (where the search resumes when its name stays). Nothing
// at the text's end or once the walk has stopped.
std::optional<included> next_included(const DString* text, std::uint64_t* pos,
                                      const std::string& base, int format, walk& w) {
  while (!w.stopped) {
    std::optional<reference> ref = next_reference(text, pos, base, format);
    if (!ref) break;
    *pos = ref->start + 2;
    std::string real = w.real_path(ref->path);
    if (!real.empty() && w.is_ancestor(real)) continue;
    w.record(ref->path, real.empty() ? ref->path : real);
    walk::file* file = real.empty() ? nullptr : w.read(real);
    if (file) return included{std::move(*ref), std::move(real), file};
  }
  return std::nullopt;
}

// The text with its references expanded, appended to `out`. A reference stays
// as written when its file cannot be read, is the source document or a file
// that includes this text, or the walk has stopped at a bound.
void expand(const DString* text, const text_facts& facts, const std::string& inherited, int format,
            walk& w, DString* out) {
  const std::string& base = facts.base.empty() ? inherited : facts.base;
  std::uint64_t pos = facts.from;
  std::uint64_t copied = 0;
  while (!base.empty()) {
    std::optional<included> inc = next_included(text, &pos, base, format, w);
    if (!inc) break;
    const auto& [ref, real, file] = *inc;
    if (!w.spend(file->text->length)) continue;
    if (w.inserted && w.insertedFiles.insert(real).second) {
      DString* copy = d_string_new("");
      d_string_append_bytes(copy, file->text->text, file->text->length);
      stack_push(w.inserted, copy);
    }

    d_string_append_bytes(out, text->text + copied, ref.start - copied);
    const text_facts& inner = walk::facts(*file, ref.path);
    DString* expanded = d_string_new("");
    w.ancestors.push_back(real);
    if (w.parents) stack_push(w.parents, markup::to_c_string(real));
    expand(file->text, inner, base, format, w, expanded);
    if (w.parents) std::free(stack_pop(w.parents));
    w.ancestors.pop_back();
    // The included text's metadata block goes.
    std::uint64_t end = inner.from;
    if (inner.probe && match_metadata_line(expanded->text) != 0) {
      zrn_engine* probe = zrn_engine_from_dstring(expanded, 0);
      if (!zrn_engine_has_metadata(probe, &end)) end = 0;
      zrn_engine_dispose(probe, false);
    }
    d_string_append_bytes(out, expanded->text + end, expanded->length - end);
    d_string_free(expanded, true);
    pos = copied = ref.stop + 2;
  }
  d_string_append_bytes(out, text->text + copied, text->length - copied);
}

// Records every file that expansion of the text would meet, walking each
// file once for each folder its names resolve against.
void list(const DString* text, const text_facts& facts, const std::string& inherited, walk& w,
          std::unordered_set<std::string>& walked) {
  const std::string& base = facts.base.empty() ? inherited : facts.base;
  std::uint64_t pos = facts.from;
  while (!base.empty()) {
    std::optional<included> inc = next_included(text, &pos, base, OUTPUT_HTML, w);
    if (!inc) break;
    const auto& [ref, real, file] = *inc;
    pos = ref.stop + 2;  // expansion goes on after the included text
    const text_facts& inner = walk::facts(*file, ref.path);
    const std::string& inner_base = inner.base.empty() ? base : inner.base;
    if (!walked.insert(real + '\n' + inner_base).second || !w.spend(file->text->length)) continue;
    w.ancestors.push_back(real);
    list(file->text, inner, base, w, walked);
    w.ancestors.pop_back();
  }
}

// Sets up a walk: the source document and the given parents are its
// ancestors. Answers the base folder, the search folder with a trailing '/'
// (empty without one).
std::string start_walk(walk& w, const char* search_folder, const char* source_path, stack* parents,
                       stack* manifest) {
  const auto add_ancestor = [&w](const char* path) {
    c_string resolved{path_resolve(path)};
    w.ancestors.emplace_back(resolved.p ? resolved.p : path);
  };
  if (source_path && *source_path) add_ancestor(source_path);
  for (std::uint64_t i = 0; parents && i < parents->count; ++i)
    if (parents->items[i]) add_ancestor(static_cast<const char*>(parents->items[i]));
  w.parents = parents;
  w.manifest = manifest;
  if (!search_folder) return {};
  c_string joined{path_join(search_folder, nullptr)};
  return joined.p;
}

void report_stop(const char* what) {
  std::fprintf(stderr,
               "%s stopped: the included files add up to more than %llu MiB or %llu "
               "inclusions, or nest deeper than %llu levels; the remaining references stay as "
               "written.\n",
               what, static_cast<unsigned long long>(kTranscludeByteLimit >> 20),
               static_cast<unsigned long long>(kTranscludeInclusionLimit),
               static_cast<unsigned long long>(kTranscludeDepthLimit));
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

bool transclude_files(DString* text, const char* search_folder, const char* source_path, int format,
                      stack* parents, stack* manifest, stack* inserted) noexcept {
  if (!text) return true;
  walk w;
  const std::string base = start_walk(w, search_folder, source_path, parents, manifest);
  w.inserted = inserted;
  const text_facts facts = facts_of(text, source_path);
  DString* out = d_string_new("");
  expand(text, facts, base, format, w, out);
  std::swap(*text, *out);
  d_string_free(out, true);
  if (w.stopped) report_stop("Transclusion");
  return !w.stopped;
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
                                     const char* source_path, bool* complete) noexcept {
  if (complete) *complete = true;
  if (!text) return nullptr;
  stack* manifest = stack_new(0);
  walk w;
  const std::string base = start_walk(w, search_folder, source_path, nullptr, manifest);
  std::unordered_set<std::string> walked;
  list(text, facts_of(text, source_path), base, w, walked);
  if (w.stopped) report_stop("The list of included files");
  if (complete) *complete = !w.stopped;
  return manifest;
}

stack* zrn_engine_transclusion_list(zrn_engine* engine, const char* search_folder,
                                    const char* source_path, bool* complete) noexcept {
  return zrn_dstring_transclusion_list(zrn_engine_source_text(engine), search_folder, source_path,
                                       complete);
}

stack* zrn_text_transclusion_list(const char* text, const char* search_folder,
                                  const char* source_path, bool* complete) noexcept {
  if (complete) *complete = true;
  if (!text) return nullptr;
  DString* copy = d_string_new(text);
  stack* manifest = zrn_dstring_transclusion_list(copy, search_folder, source_path, complete);
  d_string_free(copy, true);
  return manifest;
}
