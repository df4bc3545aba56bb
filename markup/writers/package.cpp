/*
 * Sorts the exported assets into stored and missing, rewrites references to the missing ones, and
 * writes finished bytes to disk. Reading the assets comes first, because the missing list it fills
 * drives the rewriting of the text. The entries stay with the engine's table, which must outlive
 * the result.
 */
#include "markup/writers/package.h"

#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "markup/engine_internal.h"
#include "markup/files.h"

// Moving a package_assets leaves the source's vector empty, so each data string is freed once.
package_assets::~package_assets() {
  for (package_asset& a : stored) d_string_free(a.data, true);
}

package_assets package_read_assets(zrn_engine* engine, const char* folder,
                                   const char* package_name) {
  package_assets out;
  auto* table = static_cast<asset_map*>(engine->assets);
  const unsigned long count = asset_map_count(table);
  for (unsigned long i = 0; i < count; ++i) {
    asset_entry* entry = asset_map_entry_at(table, i);
    if (!entry) continue;
    DString* data = nullptr;
    if (folder) {
      char* path = path_join(folder, entry->source);
      data = read_file_text(path);
      std::free(path);
    }
    // An empty file counts as missing, as does every asset when no folder is given.
    if (data && data->length > 0) {
      out.stored.push_back({entry, data});
    } else {
      d_string_free(data, true);
      std::fprintf(stderr, "Unable to store '%s' in %s\n", entry->source, package_name);
      out.missing.push_back(entry);
    }
  }
  return out;
}

std::string package_restore_missing_addresses(std::string_view text, const package_assets& assets,
                                              std::string_view attribute, std::string_view folder,
                                              void (*escape)(DString*, std::string_view)) {
  if (assets.missing.empty()) return std::string(text);
  std::unordered_map<std::string_view, const char*> missing;
  for (const asset_entry* entry : assets.missing) missing.emplace(entry->name, entry->source);
  const std::string marker = std::string(attribute) + std::string(folder);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  DString* address = d_string_new("");
  for (std::size_t at = text.find(marker); at != std::string_view::npos;
       at = text.find(marker, at + 1)) {
    const std::size_t name_at = at + marker.size();
    const std::size_t close = text.find('"', name_at);
    if (close == std::string_view::npos) break;
    auto it = missing.find(text.substr(name_at, close - name_at));
    // The copied position is left alone, so this reference goes out unchanged with a later piece.
    if (it == missing.end()) continue;
    out.append(text.substr(copied, at - copied));
    out.append(attribute);
    d_string_erase(address, 0, UINT64_MAX);
    escape(address, it->second);
    out.append(address->text, address->length);
    // Copying resumes at the closing quote. With attribute src=" and folder assets/, a missing
    // a.png whose source is img/a.png turns src="assets/a.png" into src="img/a.png".
    copied = close;
  }
  d_string_free(address, true);
  out.append(text.substr(copied));
  return out;
}

bool package_write_file(const char* path, const DString* bytes) noexcept {
  FILE* f = std::fopen(path, "w");
  if (!f) {
    std::perror(path);
    return false;
  }
  bool ok = std::fwrite(bytes->text, 1, bytes->length, f) == bytes->length;
  // Calling fclose first in the test closes the file even after a short write, and its result
  // counts because buffered bytes may fail only then.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::perror(path);
  return ok;
}
