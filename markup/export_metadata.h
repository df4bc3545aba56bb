// export_metadata.h: metadata entries, their lookup during an export and the
// keys that steer an export (header levels, language, quotes, LaTeX mode,
// bibliography, complete document).
//
// Entries belong to the engine's `metadata` stack; strings returned by the
// lookups belong to the entry.
#ifndef MARKUP_EXPORT_METADATA_H_
#define MARKUP_EXPORT_METADATA_H_

#include <cstddef>
#include <cstdint>

struct export_state;
struct zrn_engine;

struct metadata_entry {
  char* key;                 // label form of the key
  char* value;               // cleaned value; null until set
  std::uint64_t key_offset;  // byte offset of the key in the source
};

// New entry whose key is the label form of source[start, start + length);
// null when allocation fails.
metadata_entry* metadata_entry_new(const char* source, std::size_t start,
                                   std::size_t length) noexcept;
// Replaces the value by the cleaned text; a null text does nothing.
void metadata_entry_set_value(metadata_entry* entry, const char* text) noexcept;
void metadata_entry_free(metadata_entry* entry) noexcept;

// The entry whose key equals the cleaned, lower-cased key text, or null.
metadata_entry* metadata_find(const export_state* state, const char* key) noexcept;
// The value of the entry named by the label form of `name`, or null.
const char* metadata_variable_value(const export_state* state, const char* name) noexcept;
// Applies the steering keys of the engine's metadata to the state.
void export_apply_metadata(zrn_engine* engine, export_state* state) noexcept;

#endif  // MARKUP_EXPORT_METADATA_H_
