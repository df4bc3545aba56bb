/*
 * Builds an EPUB 3 archive in memory from a finished HTML export and the engine that produced it,
 * and can write it to disk. epub_package drives the work: it makes a fresh export state, reads the
 * assets, adapts a copy of the HTML, generates the package and navigation documents and zips them.
 * The HTML export has to run first, because its assets and label seed are taken from the engine.
 * Two pairings must hold: manifest paths with archive member names, and content ids with
 * navigation links, which are numbered separately by the same rule.
 */
#include "markup/writers/epub.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "markup/assets.h"
#include "markup/engine_internal.h"
#include "markup/export_metadata.h"
#include "markup/export_state.h"
#include "markup/files.h"
#include "markup/labels.h"
#include "markup/token_kind.h"
#include "markup/uuid.h"
#include "markup/writers/html_export.h"
#include "markup/writers/html_text.h"
#include "markup/writers/package.h"

using markup::put;

namespace {

// The whole content of the mimetype member. It has no final newline because EPUB allows nothing
// but these bytes there.
constexpr std::string_view kMimetype = "application/epub+zip";
// The full-path here must stay equal to the member name under which epub_package stores the
// package document.
constexpr std::string_view kContainer =
    "<?xml version=\"1.0\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "<rootfiles>\n"
    "<rootfile full-path=\"OEBPS/main.opf\" media-type=\"application/oebps-package+xml\" />\n"
    "</rootfiles>\n"
    "</container>\n";

// Gives null both for an absent key and for an entry without a value, so callers have one test for
// using their default. The string still belongs to the metadata entry and must not be freed.
const char* meta_value(const export_state* state, const char* key) {
  metadata_entry* entry = metadata_find(state, key);
  return entry && entry->value ? entry->value : nullptr;
}

// The state's language number is the index into the table, so 3 gives "fr"; a number past the end
// falls back to "en". The order of the codes therefore matters.
std::string_view language_code(std::uint16_t language) {
  static constexpr std::string_view codes[] = {"en", "es", "de", "fr", "nl", "sv", "he"};
  return language < std::size(codes) ? codes[language] : "en";
}

// CCYY-MM-DDThh:mm:ssZ, the only form the modification date may take.
bool is_utc_timestamp(std::string_view v) {
  // In the shape a "d" stands for one digit and every other character for itself. The equal length
  // checked next keeps both indexes in range.
  static constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
  if (v.size() != shape.size()) return false;
  for (std::size_t i = 0; i < v.size(); ++i)
    if (shape[i] == 'd' ? (v[i] < '0' || v[i] > '9') : v[i] != shape[i]) return false;
  return true;
}

// A W3C date: CCYY, CCYY-MM or CCYY-MM-DD, optionally with a time.
bool is_w3c_date(std::string_view v) {
  // Looser than a full date check: four leading digits, then only characters that a date or time
  // can contain. "2023-05" passes, while "5 May 2023" fails at its second character.
  if (v.size() < 4) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (v[i] < '0' || v[i] > '9') return false;
  for (char c : v)
    if (!((c >= '0' && c <= '9') || c == '-' || c == ':' || c == 'T' || c == 'Z' || c == '+' ||
          c == '.'))
      return false;
  return true;
}

// Produces the same 20-character form that is_utc_timestamp accepts, so either source can fill the
// modification date. The buffer has room for it and the terminating null.
std::string now_utc() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

// Named entities that XHTML without a DTD does not know, as numbers; the
// text is rewritten in one pass.
void number_named_entities(DString* text) {
  struct entity {
    std::string_view name, number;
  };
  static constexpr entity entities[] = {
      {"&nbsp;", "&#160;"},   {"&copy;", "&#169;"},   {"&reg;", "&#174;"},
      {"&mdash;", "&#8212;"}, {"&ndash;", "&#8211;"}, {"&hellip;", "&#8230;"},
      {"&lsquo;", "&#8216;"}, {"&rsquo;", "&#8217;"}, {"&ldquo;", "&#8220;"},
      {"&rdquo;", "&#8221;"}, {"&laquo;", "&#171;"},  {"&raquo;", "&#187;"},
      {"&trade;", "&#8482;"},
  };
  // A view of the DString's own buffer, so the result is collected in a separate string and the
  // DString is changed only after the last read from the view.
  std::string_view in(text->text, text->length);
  std::string out;
  std::size_t copied = 0;
  // Text between matches is copied in runs, with "copied" marking the end of what has been taken
  // over. For "a&nbsp;b" the match is at 1, "a" and "&#160;" are appended, copied becomes 7, and
  // the final append adds "b". Entities not in the table, such as "&amp;", stay as they are.
  for (std::size_t at = in.find('&'); at != std::string_view::npos; at = in.find('&', at + 1)) {
    for (const entity& e : entities) {
      if (in.compare(at, e.name.size(), e.name) != 0) continue;
      if (out.empty()) out.reserve(in.size() + in.size() / 16);
      out.append(in.substr(copied, at - copied));
      out.append(e.number);
      copied = at + e.name.size();
      break;
    }
  }
  // Any replacement moves copied past zero, so zero means nothing matched and the text can be left
  // untouched.
  if (copied == 0) return;
  out.append(in.substr(copied));
  d_string_erase(text, 0, UINT64_MAX);
  d_string_append_bytes(text, out.data(), out.size());
}

// An element that refers to an asset left out of the package: an image
// becomes its alternative text, a style sheet link goes, any other element
// keeps an empty value.
std::string without_reference(std::string_view element, std::size_t value_at,
                              std::size_t value_length) {
  // An image without an alt attribute vanishes entirely. With one, the text between the quotes is
  // returned; the 6 is the length of the marker, including its leading space and opening quote.
  if (element.starts_with("<img")) {
    std::size_t alt = element.find(" alt=\"");
    if (alt == std::string_view::npos) return "";
    std::size_t end = element.find('"', alt + 6);
    return std::string(element.substr(alt + 6, end - alt - 6));
  }
  if (element.starts_with("<link")) return "";
  // value_at is the offset of the opening quote and value_length includes both quotes, so the pair
  // added here replaces the whole quoted value.
  std::string kept(element.substr(0, value_at));
  kept += "\"\"";
  kept += element.substr(value_at + value_length);
  return kept;
}

// The extension of a stored asset's member name: readers pick the decoder by
// it. Empty for unknown types.
std::string member_extension(const char* source) {
  std::string_view type = epub_media_type(source);
  // Leaving early for unknown types also guarantees that the path has a dot: a known type is only
  // found through an extension, so the rfind below cannot fail. "pics/Map.PNG" gives ".png".
  if (type == "application/octet-stream") return "";
  std::string_view p(source);
  std::string ext(p.substr(p.rfind('.')));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return ext;
}

// One pass over the content document: references to stored assets take the
// member's extension, references to assets left out are removed.
void rewrite_asset_references(DString* html, const package_assets& assets,
                              const std::vector<std::string>& extensions) {
  // The keys are views of the entries' names and the values point into extensions, so both
  // arguments must outlive the maps. extensions runs parallel to assets.stored, index by index.
  std::map<std::string_view, const std::string*> stored;
  for (std::size_t i = 0; i < assets.stored.size(); ++i)
    stored.emplace(assets.stored[i].entry->name, &extensions[i]);
  std::set<std::string_view> missing;
  for (const asset_entry* entry : assets.missing) missing.insert(entry->name);
  if (stored.empty() && missing.empty()) return;

  constexpr std::string_view marker = "\"assets/";
  constexpr std::size_t kNameLength = 36;
  std::string_view in(html->text, html->length);
  std::string out;
  out.reserve(in.size() + in.size() / 64);
  std::size_t copied = 0;
  for (std::size_t at = in.find(marker); at != std::string_view::npos;
       at = in.find(marker, at + 1)) {
    const std::size_t name_at = at + marker.size();
    // A reference counts only when exactly 36 characters lie between the marker and a closing
    // quote; anything else is left as it stands. The bounds test comes first so that the quote can
    // be read.
    if (name_at + kNameLength >= in.size() || in[name_at + kNameLength] != '"') continue;
    std::string_view name = in.substr(name_at, kNameLength);
    if (auto it = stored.find(name); it != stored.end()) {
      // Copies up to the end of the name but not its closing quote, so the extension lands inside
      // the attribute value and the quote follows with the next run.
      out.append(in.substr(copied, name_at + kNameLength - copied));
      out.append(*it->second);
      copied = name_at + kNameLength;
    } else if (missing.count(name)) {
      std::size_t close = in.find('>', at);
      if (close == std::string_view::npos) continue;
      out.append(in.substr(copied, at - copied));
      copied = at;
      // The start of the element is looked for in the output, not the input, because earlier parts
      // of the same element may already have been rewritten there. The element is then cut from
      // the output, completed from the input up to its ">", and put back without the reference.
      std::size_t open = out.rfind('<');
      if (open == std::string::npos) continue;
      std::string element = out.substr(open);
      const std::size_t value_at = element.size();
      element.append(in.substr(at, close + 1 - at));
      out.resize(open);
      // The value's length is 8 for the marker with its opening quote, 36 for the name and 1 for
      // the closing quote, 45 in all.
      out.append(without_reference(element, value_at, marker.size() + kNameLength + 1));
      copied = close + 1;
      // Continues the search after the element, whose remaining text has already been consumed.
      at = close;
    }
  }
  out.append(in.substr(copied));
  d_string_erase(html, 0, UINT64_MAX);
  d_string_append_bytes(html, out.data(), out.size());
}

// Gives each id its first use; later uses of the same id become "id-2",
// "id-3"... The navigation list makes the same choice for its links, header
// by header, so both stay in step.
class unique_ids {
 public:
  // A generated id is recorded too, so it cannot clash with a later literal one: the sequence "a",
  // "a", "a-2" becomes "a", "a-2", "a-2-2". The result depends on the order of the calls.
  std::string next(const std::string& id) {
    if (used_.insert(id).second) return id;
    for (int n = 2;; ++n) {
      std::string candidate = id + "-" + std::to_string(n);
      if (used_.insert(candidate).second) return candidate;
    }
  }

 private:
  std::set<std::string> used_;
};

void make_ids_unique(DString* html) {
  unique_ids ids;
  // The leading space keeps attributes such as data-id from matching.
  constexpr std::string_view marker = " id=\"";
  std::string_view in(html->text, html->length);
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = in.find(marker); at != std::string_view::npos;
       at = in.find(marker, at + 1)) {
    const std::size_t start = at + marker.size();
    const std::size_t end = in.find('"', start);
    if (end == std::string_view::npos) break;
    std::string id(in.substr(start, end - start));
    std::string unique = ids.next(id);
    // An id seen for the first time needs no edit; it stays in the pending run and is copied with
    // the next change.
    if (unique == id) continue;
    if (out.empty()) out.reserve(in.size() + 64);
    out.append(in.substr(copied, start - copied));
    out.append(unique);
    copied = end;
  }
  if (copied == 0) return;
  out.append(in.substr(copied));
  d_string_erase(html, 0, UINT64_MAX);
  d_string_append_bytes(html, out.data(), out.size());
}

// XHTML documents need a title.
void ensure_title(DString* html, const char* title) {
  // Only the part before "</head>" is searched, so a title element in the body, for example within
  // an inline SVG, does not count. A document without a head is left alone.
  std::string_view text(html->text, html->length);
  std::size_t head_end = text.find("</head>");
  if (head_end == std::string_view::npos ||
      text.substr(0, head_end).find("<title>") != std::string_view::npos)
    return;
  DString* element = d_string_new("\t<title>");
  html_escape_string(element, title ? title : "Untitled", 0, 0);
  d_string_append(element, "</title>\n");
  d_string_insert(html, head_end, element->text);
  d_string_free(element, true);
}

}  // namespace

// The extension is compared in lower case, so "A.JPG" gives "image/jpeg". The returned pointer
// refers to a string literal: it is null-terminated, remains valid and must not be freed.
const char* epub_media_type(const char* path) noexcept {
  if (!path) return "application/octet-stream";
  std::string_view p(path);
  std::size_t dot = p.rfind('.');
  std::string ext = dot == std::string_view::npos ? "" : std::string(p.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  struct row {
    std::string_view ext, type;
  };
  static constexpr row rows[] = {
      {"png", "image/png"}, {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"},
      {"gif", "image/gif"}, {"svg", "image/svg+xml"}, {"webp", "image/webp"},
      {"css", "text/css"},
  };
  for (const row& r : rows)
    if (ext == r.ext) return r.type.data();
  return "application/octet-stream";
}

char* epub_mimetype() noexcept { return markup::to_c_string(kMimetype); }

char* epub_container_xml() noexcept { return markup::to_c_string(kContainer); }

namespace {

// The package document; `stored` lists the assets in the archive.
DString* package_opf(export_state* state, const stack* stored,
                     const std::vector<std::string>& extensions) {
  // With stored null, the manifest lists just the navigation and content documents. Otherwise
  // extensions needs an element for each stored asset, in the same order.
  DString* out = d_string_new("");
  put(out, "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"no\"?>\n");
  put(out,
      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
      "unique-identifier=\"pub-id\">\n");
  put(out, "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n");
  put(out, "<dc:identifier id=\"pub-id\">urn:uuid:");
  if (const char* uuid = meta_value(state, "uuid")) {
    html_escape_string(out, uuid, 0, 0);
  } else {
    // Without uuid metadata each call draws a new identifier, so two packages of the same text
    // differ; a document that should keep its identity across exports has to carry the key.
    char* fresh = uuid_random_string();
    put(out, fresh);
    std::free(fresh);
  }
  put(out, "</dc:identifier>\n");
  if (const char* title = meta_value(state, "title")) {
    put(out, "<dc:title>");
    html_escape_string(out, title, 0, 0);
    put(out, "</dc:title>\n");
  } else {
    put(out, "<dc:title>Untitled</dc:title>\n");
  }
  if (const char* author = meta_value(state, "author")) {
    put(out, "<dc:creator>");
    html_escape_string(out, author, 0, 0);
    put(out, "</dc:creator>\n");
  }
  put(out, "<dc:language>");
  if (const char* language = meta_value(state, "language"))
    html_escape_string(out, language, 0, 0);
  else
    put(out, language_code(state->language));
  put(out, "</dc:language>\n");
  // The modification date has one fixed form; another "date" is the
  // publication date when it is a W3C date.
  const char* date = meta_value(state, "date");
  // For example, "2024-03-01T10:00:00Z" fills only the modification date, "2024-03-01" becomes
  // dc:date with the current time as modification date, and "spring 2024" is used for neither.
  if (date && !is_utc_timestamp(date) && is_w3c_date(date)) {
    put(out, "<dc:date>");
    html_escape_string(out, date, 0, 0);
    put(out, "</dc:date>\n");
  }
  put(out, "<meta property=\"dcterms:modified\">");
  put(out, date && is_utc_timestamp(date) ? std::string(date) : now_utc());
  put(out, "</meta>\n");
  put(out, "</metadata>\n<manifest>\n");
  put(out,
      "<item id=\"nav\" href=\"nav.xhtml\" properties=\"nav\" "
      "media-type=\"application/xhtml+xml\"/>\n");
  put(out, "<item id=\"main\" href=\"main.xhtml\" media-type=\"application/xhtml+xml\"/>\n");
  for (std::uint64_t i = 0; stored && i < stored->count; ++i) {
    auto* asset = static_cast<const asset_entry*>(stored->items[i]);
    // The href is relative to the OEBPS folder and must match the member name built in
    // epub_package. The "asset-" prefix keeps the XML id valid even when a name begins with a
    // digit.
    d_string_append_format(out, "<item id=\"asset-%s\" href=\"assets/%s%s\" media-type=\"%s\"/>\n",
                           asset->name, asset->name, extensions[i].c_str(),
                           epub_media_type(asset->source));
  }
  put(out, "</manifest>\n<spine>\n<itemref idref=\"main\"/></spine>\n</package>\n");
  return out;
}

DString* nav_xhtml(zrn_engine* engine, export_state* state) {
  DString* out = d_string_new("");
  put(out,
      "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" "
      "xmlns:epub=\"http://www.idpf.org/2007/ops\">\n<head>\n<title>");
  const char* title = meta_value(state, "title");
  if (title)
    html_escape_string(out, title, 0, 0);
  else
    put(out, "Untitled");
  put(out, "</title>\n</head>\n<body>\n<nav epub:type=\"toc\">\n<h2>Table of Contents</h2>\n");
  // The list links into main.xhtml by header label, so it depends on the state having been set up
  // as for the content document.
  if (state->header_list && state->header_list->count > 0) {
    const char* source = engine->source->text;
    epub_nav_list_all(out, &source, state);
  } else {
    // A navigation list may not be empty: the content document stands alone.
    put(out, "\n<ol>\n<li><a href=\"main.xhtml\">");
    if (title)
      html_escape_string(out, title, 0, 0);
    else
      put(out, "Untitled");
    put(out, "</a></li>\n</ol>\n");
  }
  put(out, "</nav>\n</body>\n</html>\n");
  return out;
}

// The seed is the one zrn_engine_export_tree saved after writing the HTML, so that labels made
// here can agree with the ids in the content. The caller disposes of the state.
export_state* package_state(zrn_engine* engine) {
  export_state* state = export_state_make(engine, OUTPUT_EPUB);
  if (!state) return nullptr;
  state->label_seed = engine->label_seed;
  export_apply_metadata(engine, state);
  return state;
}

}  // namespace

char* epub_package_opf(export_state* state) noexcept {
  if (!state) return nullptr;
  // Freeing with false releases the wrapper but hands its character buffer to the caller.
  return d_string_free(package_opf(state, nullptr, {}), false);
}

char* epub_nav_xhtml(zrn_engine* engine, export_state* state) noexcept {
  if (!engine || !engine->source || !state) return nullptr;
  return d_string_free(nav_xhtml(engine, state), false);
}

namespace {
// The ids of the navigation list being written, in step with the content
// document's.
thread_local unique_ids* nav_ids = nullptr;
}  // namespace

// The index is shared by all levels of the recursion, and on return it stands on the last header
// handled, so the caller's own loop step moves to the next one. For levels 1, 2, 1 the second
// header goes into a nested list, the third ends that list, and the outer loop then writes it.
void epub_nav_list(DString* out, const char* source, export_state* state, std::uint64_t* index,
                   int level) noexcept {
  if (!out || !source || !state || !index || !state->header_list) return;
  stack* headers = state->header_list;
  put(out, "\n<ol>\n");
  for (std::uint64_t& i = *index; i < headers->count; ++i) {
    auto* h = static_cast<token*>(headers->items[i]);
    const int l = header_level_for_kind(h->type);
    if (l < level) {
      // This header belongs to an outer list. Stepping back cancels the increment the outer loop
      // is about to make, without which the header would be skipped.
      --i;
      break;
    }
    // header_label is called with the counter at this header's position in the list;
    // epub_nav_list_all puts the old value back afterwards.
    state->label_counter = static_cast<std::int32_t>(i);
    char* label = header_label(source, h, state);
    put(out, "<li><a href=\"main.xhtml#");
    if (label) {
      // An exception leaving a noexcept function would end the program, so a failed allocation
      // costs only the link's target.
      try {
        markup::put_escaped(out, nav_ids ? nav_ids->next(label) : std::string(label));
      } catch (...) {
      }
    }
    put(out, "\">");
    std::free(label);
    html_export_token_chain(out, source, h->child, state);
    put(out, "</a>");
    // Looks one header ahead: a deeper one opens a nested list before this item is closed, since
    // XHTML wants the inner list inside its parent item.
    if (i + 1 < headers->count &&
        header_level_for_kind(static_cast<token*>(headers->items[i + 1])->type) > l) {
      ++i;
      epub_nav_list(out, source, state, index, l + 1);
    }
    put(out, "</li>\n");
  }
  put(out, "</ol>\n");
}

void epub_nav_list_all(DString* out, const char* const* source, export_state* state) noexcept {
  if (!out || !source || !state) return;
  const std::int32_t saved = state->label_counter;
  std::uint64_t index = 0;
  try {
    // One set of ids serves the whole list, so repeated labels get the same suffixes as in
    // make_ids_unique. When epub_nav_list is called directly there is no set, and labels are used
    // unchanged.
    unique_ids ids;
    nav_ids = &ids;
    epub_nav_list(out, *source, state, &index, 0);
  } catch (...) {
  }
  // Reached after success and after an exception alike; the set has gone out of scope by now, so
  // the pointer must not survive.
  nav_ids = nullptr;
  state->label_counter = saved;
}

DString* epub_package(DString* html, zrn_engine* engine, const char* asset_folder) noexcept {
  if (!html || !engine || !engine->source) return nullptr;
  export_state* state = package_state(engine);
  if (!state) return nullptr;
  package_assets assets = package_read_assets(engine, asset_folder, "EPUB");

  // The edits work on a copy, leaving the caller's HTML as it was. References are rewritten before
  // ids are made unique, so ids in removed elements no longer take part in the numbering.
  DString* content = d_string_new("");
  d_string_append_bytes(content, html->text, html->length);
  number_named_entities(content);
  std::vector<std::string> extensions;
  for (const package_asset& a : assets.stored)
    extensions.push_back(member_extension(a.entry->source));
  rewrite_asset_references(content, assets, extensions);
  make_ids_unique(content);
  ensure_title(content, meta_value(state, "title"));

  stack* stored = stack_new(0);
  for (const package_asset& a : assets.stored) stack_push(stored, a.entry);
  DString* opf = package_opf(state, stored, extensions);
  DString* nav = nav_xhtml(engine, state);
  stack_free(stored);

  DString* out = nullptr;
  if (zip_heap_writer* zip = zip_new_heap_writer()) {
    // A member that cannot be added is reported and the archive goes on without it.
    auto add = [&](const char* name, const DString* data, int level) {
      if (!zip_writer_add(zip, name, data->text, data->length, level))
        std::fprintf(stderr, "Error adding asset to zip.\n");
    };
    // EPUB requires this member to come first and uncompressed, hence level 0, so that readers can
    // recognise the format from the leading bytes. Nothing may be added before it, not even the
    // folders.
    if (!zip_writer_add(zip, "mimetype", kMimetype.data(), kMimetype.size(), 0))
      std::fprintf(stderr, "Error adding asset to zip.\n");
    for (const char* folder : {"OEBPS/", "META-INF/"})
      if (!zip_writer_add_folder(zip, folder)) std::fprintf(stderr, "Error adding asset to zip.\n");
    if (!zip_writer_add(zip, "META-INF/container.xml", kContainer.data(), kContainer.size(), 9))
      std::fprintf(stderr, "Error adding asset to zip.\n");
    add("OEBPS/main.opf", opf, 9);
    add("OEBPS/nav.xhtml", nav, 9);
    add("OEBPS/main.xhtml", content, 9);
    for (std::size_t i = 0; i < assets.stored.size(); ++i) {
      const package_asset& a = assets.stored[i];
      // Must give the same path as the manifest's href, or readers will not find the asset.
      add(("OEBPS/assets/" + std::string(a.entry->name) + extensions[i]).c_str(), a.data, 9);
    }
    out = zip_writer_finish(zip);
  }
  d_string_free(opf, true);
  d_string_free(nav, true);
  d_string_free(content, true);
  export_state_dispose(state);
  return out;
}

bool epub_write_file(const char* path, DString* html, zrn_engine* engine,
                     const char* asset_folder) noexcept {
  if (!path) return false;
  DString* package = epub_package(html, engine, asset_folder);
  // Nothing is written when the package could not be built.
  bool ok = package && package_write_file(path, package);
  d_string_free(package, true);
  return ok;
}
