// metadata.h: the metadata block at the top of a document: reading it into
// entries, testing for it, looking values up, listing keys and changing a
// value inside the text.
//
// Most operations come in three forms that differ only in how the text is
// given: an engine the caller keeps; a DString (a short-lived engine over the
// caller's string, which is never freed); a NUL-terminated text (copied into a
// short-lived engine). Short-lived engines use flags 0.
//
// Keys are compared in label form (letters lower-cased, blanks and most
// punctuation dropped): 'Base Header Level' finds 'baseheaderlevel'.
// Strings returned by the _copy, _keys and zrn_text_set_meta forms belong to
// the caller (free()); zrn_engine_meta_lookup returns a string the engine owns,
// valid until the engine is cleared, parsed again or disposed.
#ifndef MARKUP_METADATA_H_
#define MARKUP_METADATA_H_

#include <cstdint>

#include "markup/d_string.h"
#include "markup/engine.h"
#include "markup/token.h"

// Reads the lines of a `metadata` block into entries on the engine's
// `metadata` stack (called by block finishing).
void zrn_metadata_read_block(zrn_engine* engine, token* block) noexcept;

// Frees every entry of the engine's `metadata` stack and empties it.
void zrn_metadata_release(zrn_engine* engine) noexcept;

// True when the text begins with a metadata block; its length is stored in
// *end (0 without a block; end may be null). Reads the entries when the
// engine holds none; the engine's tree is the same before and after.
bool zrn_engine_has_metadata(zrn_engine* engine, uint64_t* end) noexcept;
bool zrn_dstring_probe_metadata(DString* text, uint64_t* end) noexcept;
bool zrn_text_probe_metadata(const char* text, uint64_t* end) noexcept;

// The value of the first entry with the key; null when there is none.
const char* zrn_engine_meta_lookup(zrn_engine* engine, const char* key) noexcept;
char* zrn_dstring_meta_lookup_copy(DString* text, const char* key) noexcept;
char* zrn_text_meta_lookup_copy(const char* text, const char* key) noexcept;

// Every key in block order, each followed by "\n"; null without metadata.
char* zrn_engine_meta_keys(zrn_engine* engine) noexcept;
char* zrn_dstring_meta_keys(DString* text) noexcept;
char* zrn_text_meta_keys(const char* text) noexcept;

// Sets the key's value inside the text: an existing value (continuation lines
// included) is replaced, a new key becomes the block's last line ("key:\t"
// value), and a text without a block gets a new block and a blank line before
// it. The engine form changes its source in place and forgets the entries it
// had read; the DString form changes the string; the text form returns a new
// text. Value may be null (an empty value). False or null for a null
// engine, text or key.
bool zrn_engine_set_meta(zrn_engine* engine, const char* key, const char* value) noexcept;
bool zrn_dstring_set_meta(DString* text, const char* key, const char* value) noexcept;
char* zrn_text_set_meta(const char* text, const char* key, const char* value) noexcept;

// Writes "'key': 'value'" for every entry to standard error.
void zrn_engine_meta_dump(zrn_engine* engine) noexcept;

#endif  // MARKUP_METADATA_H_
