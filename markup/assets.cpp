/*
 * Keeps an export's assets, pairing each source string with a random generated name. The table is
 * made on the first recorded source and hangs off the export state; later lookups go by exact
 * source string. Entries come from calloc and are released through one function, whether complete
 * or half built.
 */
#include "markup/assets.h"

#include <cstdlib>
#include <new>
#include <string>

#include "markup/export_state.h"
#include "markup/labels.h"
#include "markup/uuid.h"

asset_entry* asset_entry_new(const char* source) noexcept {
  if (!source) return nullptr;
  auto* e = static_cast<asset_entry*>(std::calloc(1, sizeof(asset_entry)));
  if (!e) return nullptr;
  e->source = markup::to_c_string(source);
  e->name = uuid_random_string();
  // The zeroed allocation leaves a failed copy null, so the half-built entry can be freed as
  // usual.
  if (!e->source || !e->name) {
    asset_entry_free(e);
    return nullptr;
  }
  return e;
}

void asset_entry_free(asset_entry* entry) noexcept {
  if (!entry) return;
  std::free(entry->source);
  std::free(entry->name);
  std::free(entry);
}

asset_entry* asset_find(const export_state* state, const char* source) noexcept {
  if (!state || !state->asset_table || !source) return nullptr;
  return state->asset_table->entries.find(source);
}

void asset_add(export_state* state, const char* source) noexcept {
  if (!state || !source || !*source) return;
  // An exception leaving this noexcept function would end the program, so it stops here.
  try {
    if (!state->asset_table) {
      state->asset_table = new (std::nothrow) asset_map;
      if (!state->asset_table) return;
    }
    if (asset_find(state, source)) return;
    asset_entry* e = asset_entry_new(source);
    if (!e) return;
    // Names come from rand(), which other code may reseed between two assets;
    // draw again until the name is new to this export.
    auto& names = state->asset_table->names;
    auto taken = [&](const char* name) { return names.contains(name); };
    // The old name is freed only once a new one exists, so a failed draw keeps a usable name.
    for (int tries = 0; tries < 16 && taken(e->name); ++tries) {
      char* name = uuid_random_string();
      if (!name) break;
      std::free(e->name);
      e->name = name;
    }
    if (taken(e->name)) {  // rand() keeps repeating: make the name unique by position
      // With 3 entries recorded, a repeated name N becomes N-3.
      std::string name =
          std::string(e->name) + "-" + std::to_string(state->asset_table->entries.size());
      std::free(e->name);
      e->name = markup::to_c_string(name);
      if (!e->name) {
        asset_entry_free(e);
        return;
      }
    }
    names.insert(e->name);
    state->asset_table->entries.add(e->source, e);
  } catch (...) {
  }
}

unsigned long asset_map_count(const asset_map* map) noexcept {
  return map ? map->entries.size() : 0;
}

// Valid indexes run from 0 to count - 1; others give null.
asset_entry* asset_map_entry_at(const asset_map* map, unsigned long index) noexcept {
  if (!map || index >= map->entries.size()) return nullptr;
  return map->entries.entries()[index].second;
}

void asset_map_free(asset_map* map) noexcept {
  if (!map) return;
  for (const auto& [key, entry] : map->entries.entries()) asset_entry_free(entry);
  delete map;
}
