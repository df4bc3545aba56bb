// expansions.h: typed triggers that expand to longer texts, key bindings that
// insert texts, and the placeholders filled in when an expansion goes in.
//
// Triggers and bindings come from JSON expansions files (strict JSON: a
// repeated member name fails the file). The trigger tree stores each trigger
// reversed with its expansion as an owned, malloc'd payload; the key-binding
// tree stores the key byte followed by the modifier byte (none when 0).
// Placeholders: "%snippet:NAME%" (the expansion of the trigger ending NAME),
// "%clipboard", "%replaced" (the text a binding or typed-over selection
// replaces, inserted literally), "%|" (the caret, left in place and selected),
// and "%" with a strftime letter for the local date and time.
#ifndef TEXTENGINE_EXPANSIONS_H_
#define TEXTENGINE_EXPANSIONS_H_

#include <cstdint>

#include "textengine/handle.h"

struct DString;

// Modifier keys of a binding, summed into one byte.
typedef uint8_t qv_key_modifiers;
inline constexpr qv_key_modifiers QV_MODIFIER_SHIFT = 0x1;
inline constexpr qv_key_modifiers QV_MODIFIER_COMMAND = 0x2;
inline constexpr qv_key_modifiers QV_MODIFIER_OPTION = 0x4;
inline constexpr qv_key_modifiers QV_MODIFIER_CONTROL = 0x8;
inline constexpr qv_key_modifiers QV_MODIFIER_FUNCTION = 0x10;

// Adds every trigger and binding of the JSON text; "Invalid JSON...\n" on
// standard error when it is not strict JSON (nothing is added then).
void qv_load_expansions(_Quivera* handle, const char* json) noexcept;
// The largest expansions file read: room for tens of thousands of expansions.
inline constexpr uint64_t kExpansionsFileLimit = uint64_t{32} << 20;
// The same for a file; a file that cannot be opened changes nothing, nor does
// one larger than kExpansionsFileLimit, which is not read (one line naming it
// on standard error).
void qv_load_expansions_file(_Quivera* handle, const char* path) noexcept;

// Takes over the malloc'd expansion on success. False (the caller keeps the
// expansion) when an argument is missing or the trigger already has one.
bool qv_add_trigger(_Quivera* handle, const char* trigger, char* expansion) noexcept;
// Takes over the malloc'd expansion on success, replacing an earlier binding of
// the key. False when an argument is missing or key is not one ASCII byte.
bool qv_add_key_binding(_Quivera* handle, const char* key, qv_key_modifiers modifiers,
                        char* expansion) noexcept;
// Replaces (location, length) with the expansion bound to key and modifiers,
// selecting its caret placeholder; false when nothing is bound.
bool qv_handle_key_binding(_Quivera* handle, uint64_t location, uint64_t length, const char* key,
                           qv_key_modifiers modifiers) noexcept;

// The expansion typing filter of the edit path: may turn the edit into the
// expansion of the trigger just typed; returns the selection or (-1, -1).
range qv_check_trigger(_Quivera* handle, range* edit, DString* text) noexcept;
// Fills in the placeholders of text in place.
void qv_expand_placeholders(_Quivera* handle, DString* text) noexcept;
void qv_set_clipboard_callback(_Quivera* handle, qv_clipboard_callback callback) noexcept;

namespace textengine {

// Snippets a single expansion may insert; bounds snippets that refer to
// themselves, directly or through others.
inline constexpr int kMaxSnippetInsertions = 64;

// Bytes the expansions on this thread have copied while filling in
// placeholders: the text written and what each snippet's splice copies. Tests
// check that it stays linear in the text.
inline thread_local uint64_t expansion_bytes_copied = 0;

}  // namespace textengine

#endif  // TEXTENGINE_EXPANSIONS_H_
