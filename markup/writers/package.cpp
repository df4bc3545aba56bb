#include "markup/writers/package.h"

#include <cstdio>
#include <cstdlib>

#include "markup/engine_internal.h"
#include "markup/files.h"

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

bool package_write_file(const char* path, const DString* bytes) noexcept {
  FILE* f = std::fopen(path, "w");
  if (!f) {
    std::perror(path);
    return false;
  }
  bool ok = std::fwrite(bytes->text, 1, bytes->length, f) == bytes->length;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::perror(path);
  return ok;
}
