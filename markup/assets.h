// assets.h: the images and style sheets met during an export, each under a
// generated name that is unique within the export.
//
// The table belongs to the export_state during a run and then to the engine
// (its `assets`), which frees it with asset_map_free when it is cleared.
#ifndef MARKUP_ASSETS_H_
#define MARKUP_ASSETS_H_

struct export_state;
struct asset_map;

struct asset_entry {
  char* source;  // the path or address as the document wrote it (the key)
  char* name;    // generated name: a version-4 UUID, no extension
};

// Records `source` under a new generated name unless it is already recorded.
void asset_add(export_state* state, const char* source) noexcept;
// The entry for exactly `source`, or null.
asset_entry* asset_find(const export_state* state, const char* source) noexcept;
// A new entry with a copy of the source and a new generated name.
asset_entry* asset_entry_new(const char* source) noexcept;
void asset_entry_free(asset_entry* entry) noexcept;

// The entries in the order they were first recorded (for packagers).
unsigned long asset_map_count(const asset_map* map) noexcept;
asset_entry* asset_map_entry_at(const asset_map* map, unsigned long index) noexcept;
// Frees every entry and the table; null does nothing.
void asset_map_free(asset_map* map) noexcept;

#endif  // MARKUP_ASSETS_H_
