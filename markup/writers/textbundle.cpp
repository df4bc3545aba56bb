/*
 * Builds a zip in memory from an export: the bundle description, the Markdown source, the HTML and
 * the asset files, which the two write functions then save as one file or unpack into a folder.
 * The Markdown is a copy of the engine's source, edited in place while the token tree still holds
 * offsets into the original. A running shift bridges the two, so replacements must go from the
 * start of the text to its end. Which assets the bundle holds must be settled before the
 * references are rewritten, since only those may point into "assets/".
 */
#include "markup/writers/textbundle.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "markup/assets.h"
#include "markup/engine_internal.h"
#include "markup/export_metadata.h"
#include "markup/export_state.h"
#include "markup/files.h"
#include "markup/labels.h"
#include "markup/token_kind.h"
#include "markup/writers/html_text.h"
#include "markup/writers/package.h"

namespace {

// Both the archive's info.json and `textbundle_info_json` take their bytes from here, so the two
// cannot differ.
constexpr std::string_view kInfo =
    "{\n"
    "\t\"version\": 2,\n"
    "\t\"type\": \"net.daringfireball.markdown\",\n"
    "\t\"transient\": false,\n"
    "\t\"creatorIdentifier\": \"org.quivera.editor\"\n"
    "}";

// The names of the assets the bundle holds; null while every recorded asset
// counts (the rewrite on its own, without a package).
thread_local const std::set<std::string_view>* stored_names = nullptr;

// The asset recorded for `source` that the bundle holds, or null: a reference
// to an asset left out keeps its address.
const asset_entry* find_asset(zrn_engine* engine, std::string_view source) {
  auto* table = static_cast<asset_map*>(engine->assets);
  const unsigned long count = asset_map_count(table);
  for (unsigned long i = 0; i < count; ++i) {
    const asset_entry* entry = asset_map_entry_at(table, i);
    // The first entry with this address settles the search: if the bundle lacks it, the result is
    // null and later entries are not tried.
    if (entry && source == entry->source)
      return !stored_names || stored_names->count(entry->name) ? entry : nullptr;
  }
  return nullptr;
}

// Replaces `search` inside the token's range (moved by the shift) by the
// asset's place in the bundle.
void rewrite(DString* markup, const token* t, std::int64_t* shift, const std::string& search,
             const asset_entry* asset) {
  if (search.empty()) return;
  // Replacing "pic.png" (7 bytes) by "assets/a1.png" (13 bytes) moves everything after it by 6,
  // which the shift carries to the tokens that follow.
  const std::string reference = std::string("assets/") + asset->name;
  const auto start = static_cast<std::uint64_t>(static_cast<std::int64_t>(t->start) + *shift);
  *shift += d_string_replace_in_range(markup, start, t->length, search.c_str(), reference.c_str());
}

// The path of an inline destination: the text alone, or the part before a
// title, without angle brackets.
std::string destination_path(std::string_view inner) {
  // For example, `pic.png "Title"` gives `pic.png`, and `<my pic.png> "Title"` gives `my pic.png`.
  // Blank input gives an empty string.
  std::string cleaned = markup::clean(inner, false, true);
  std::size_t begin = cleaned.find_first_not_of(" \t\n");
  if (begin == std::string::npos) return "";
  cleaned.erase(0, begin);
  if (cleaned.front() == '<') {
    std::size_t close = cleaned.find('>');
    // Without a closing bracket the text is returned whole, with its "<".
    return close == std::string::npos ? cleaned : cleaned.substr(1, close - 1);
  }
  return cleaned.substr(0, cleaned.find_first_of(" \t\n"));
}

// Compares token addresses, not text: a block counts only if the engine recorded that very token
// as a definition. Without a record the answer is false.
bool is_definition_block(zrn_engine* engine, const token* t) {
  const stack* blocks = engine->definition_blocks;
  for (std::uint64_t i = 0; blocks && i < blocks->count; ++i)
    if (blocks->items[i] == t) return true;
  return false;
}

}  // namespace

char* textbundle_info_json() noexcept { return markup::to_c_string(kInfo); }

void textbundle_rewrite_asset_references(token* head, DString* markup, zrn_engine* engine,
                                         std::int64_t* shift) noexcept {
  if (!markup || !engine || !shift) return;
  // Building strings can throw, and nothing may leave a noexcept function. An exception ends the
  // walk of this chain only; replacements already made stay, and a calling level goes on with its
  // next token.
  try {
    const char* source = engine->source->text;
    for (token* t = head; t; t = t->next) {
      if (t->type == kind::image && t->next && t->next->type == kind::parens) {
        token* parens = t->next;
        // Room for both parentheses; a shorter token would make the unsigned `length - 2` wrap
        // around.
        if (parens->length >= 2) {
          std::string_view inner(source + parens->start + 1, parens->length - 2);
          // The whole text is tried before the cut path, because an address may contain blanks:
          // `my pic.png` is found whole, while `destination_path` would stop at `my`.
          std::string full = markup::clean(inner, false, true);
          std::string path = destination_path(inner);
          if (const asset_entry* a = find_asset(engine, full))
            rewrite(markup, parens, shift, full, a);
          else if (const asset_entry* b = find_asset(engine, path))
            rewrite(markup, parens, shift, path, b);
        }
        // The parentheses are dealt with here, so the loop steps over them instead of descending
        // into them.
        t = parens;
      } else if (t->type == kind::emptyBlock && is_definition_block(engine, t)) {
        const stack* links = engine->links;
        for (std::uint64_t i = 0; links && t->child && i < links->count; ++i) {
          auto* link = static_cast<link_record*>(links->items[i]);
          if (!link || !link->label_token || !link->url) continue;
          // The block's first child is its label; a link record belongs to this block when its
          // label token starts at the same source offset.
          if (link->label_token->start != t->child->start) continue;
          if (const asset_entry* a = find_asset(engine, link->url))
            rewrite(markup, t, shift, link->url, a);
        }
      } else if (t->child && t->type != kind::image) {
        // The same shift goes down into the children, so that replacements made there also move
        // the tokens after this one.
        textbundle_rewrite_asset_references(t->child, markup, engine, shift);
      }
    }
  } catch (...) {
  }
}

void textbundle_markdown_text(DString* markup, zrn_engine* engine) noexcept {
  if (!markup || !engine || !engine->source || !engine->root) return;
  std::int64_t shift = 0;
  token* block = engine->root->child;
  token_skip_to_kind(&block, kind::metadata);
  const stack* entries = engine->metadata;
  for (std::uint64_t i = 0; block && entries && i < entries->count; ++i) {
    auto* entry = static_cast<metadata_entry*>(entries->items[i]);
    if (!entry || !entry->key || !entry->value || std::string_view(entry->key) != "css") continue;
    if (const asset_entry* a = find_asset(engine, entry->value))
      rewrite(markup, block, &shift, entry->value, a);
  }
  // The shift left by the metadata is passed on, as the blocks after it have moved in the copy.
  textbundle_rewrite_asset_references(engine->root->child, markup, engine, &shift);
}

DString* textbundle_package(DString* html, zrn_engine* engine, const char* asset_folder) noexcept {
  if (!html || !engine || !engine->source) return nullptr;
  zip_heap_writer* zip = zip_new_heap_writer();
  if (!zip) return nullptr;
  // A failed addition is only reported and packaging goes on; the result is null only when the
  // writer cannot be created or finished.
  if (!zip_writer_add(zip, "info.json", kInfo.data(), kInfo.size(), 9))
    std::fprintf(stderr, "Error adding JSON info to zip.\n");
  if (!zip_writer_add_folder(zip, "assets/"))
    std::fprintf(stderr, "Error adding assets directory to zip.\n");
  package_assets assets = package_read_assets(engine, asset_folder, "TextBundle");
  std::set<std::string_view> stored;
  // The set holds views of the entries' names, not copies, so it depends on the entries staying
  // alive.
  for (const package_asset& a : assets.stored) stored.insert(a.entry->name);
  DString* markup = d_string_new("");
  d_string_append_bytes(markup, engine->source->text, engine->source->length);
  // Points at a local set, so it is reset right after the rewrite; a later rewrite on this thread
  // would otherwise read a dead object.
  stored_names = &stored;
  textbundle_markdown_text(markup, engine);
  stored_names = nullptr;
  if (!zip_writer_add(zip, "text.markdown", markup->text, markup->length, 9))
    std::fprintf(stderr, "Error adding content to zip.\n");
  d_string_free(markup, true);
  bool added = false;
  if (assets.missing.empty()) {
    added = zip_writer_add(zip, "text.html", html->text, html->length, 9);
  } else {
    // The HTML in `html` stays as it is; only the copy put into the archive gets other addresses
    // for the assets that are missing.
    const std::string kept = package_restore_missing_addresses(
        std::string_view(html->text, html->length), assets, "=\"", "assets/", markup::put_escaped);
    added = zip_writer_add(zip, "text.html", kept.data(), kept.size(), 9);
  }
  if (!added) std::fprintf(stderr, "Error adding content to zip.\n");
  for (const package_asset& a : assets.stored) {
    const std::string name = std::string("assets/") + a.entry->name;
    if (!zip_writer_add(zip, name.c_str(), a.data->text, a.data->length, 9))
      std::fprintf(stderr, "Error adding asset '%s' to zip.\n", name.c_str());
  }
  return zip_writer_finish(zip);
}

bool textbundle_write_file(const char* path, DString* html, zrn_engine* engine,
                           const char* asset_folder) noexcept {
  if (!path) return false;
  DString* package = textbundle_package(html, engine, asset_folder);
  bool ok = package && package_write_file(path, package);
  d_string_free(package, true);
  return ok;
}

bool textbundle_write_folder(const char* path, DString* html, zrn_engine* engine,
                             const char* asset_folder) noexcept {
  if (!path) return false;
  // The folder is unpacked from the same archive that `textbundle_write_file` saves, so both forms
  // hold the same entries.
  DString* package = textbundle_package(html, engine, asset_folder);
  bool ok = package && zip_extract_all(package->text, package->length, path);
  d_string_free(package, true);
  return ok;
}
