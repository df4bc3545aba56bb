// handle_internal.h: the fields of the text-engine handle, for the text
// engine's own sources, and read-only views of them for white-box tests and
// benchmarks. Clients use the qv_ operations.
#ifndef TEXTENGINE_HANDLE_INTERNAL_H_
#define TEXTENGINE_HANDLE_INTERNAL_H_

#include <cstdint>

#include "textengine/handle.h"

// The owner of the text and of the byte/UTF-16 conversion cache.
// Invariant: cached_chars.location is the UTF-16 length of the bytes before
// cached_bytes.location, or both ranges are (-1, -1).
struct qv_smart_string {
  DString* text;
  range cached_bytes;
  range cached_chars;
};

struct _Quivera {
  qv_smart_string* smart_string;  // the UTF-8 text; never null while the handle lives
  qv_options options;
  uint8_t debug_level;      // bit 0x2 traces range conversions
  uint8_t dirty;            // set by every applied edit, cleared by qv_set_clean
  uint8_t last_typed;       // the one byte the last edit inserted, else 0
  uint8_t table_tab_state;  // bit 0: a Tab indented a fresh list item
  range replaced_range;     // old text the last edit replaced
  range new_range;          // text the last edit inserted
  range selection;          // the primary selection
  qv_range_array* selections;
  qv_range_array* remembered_selections;  // per selection index, for grow and shrink
  qv_range_array* selection_replaced;     // per selection: replaced range of its last edit
  qv_range_array* selection_new;          // per selection: new range of its last edit
  qv_range_array* selection_results;      // per selection: selection its last edit left
  int64_t char_count;
  int64_t word_count;
  int64_t line_count;
  int64_t para_count;
  uint8_t openers[256];  // smart pairs: closing byte per opening byte, 0 = none
  uint8_t closers[256];  // smart pairs: opening byte per closing byte, 0 = none
  uint8_t pending_pair;  // an opener was inserted with its closer, caret between
  qv_tst* external_completions;
  qv_tst* internal_completions;
  uint8_t internal_current;  // the internal completion tree matches the text
  qv_tst* custom_completions;
  qv_tst* triggers;      // expansion triggers, stored reversed; owns payloads
  qv_tst* key_bindings;  // owns payloads
  char* replaced_text;   // owned; text a binding or typed-over selection replaced
  uint64_t typing_start;
  uint8_t trigger_tails[256];
  qv_undo_entry* first_undo;
  qv_undo_entry* undo_pointer;
  int32_t coalesce_level;
  uint64_t undo_generation;
  uint64_t markup_extensions;
  int16_t markup_language;
  token* critic_tree;
  char* critic_stamp;  // owned strftime template, or null
  uint64_t highlight_start;
  token* highlight_tree;  // owned chain of block tokens, in shadow offsets
  token* highlight_cursor;
  uint8_t highlight_valid;
  DString* shadow;  // one byte per UTF-16 unit of the text
  qv_clipboard_callback clipboard;
};

namespace textengine {

// The handle's text.
inline DString* text_of(const _Quivera* h) { return h->smart_string->text; }

// Views of the handle's state for white-box tests and benchmarks.
inline uint8_t last_typed(const _Quivera* h) { return h->last_typed; }
inline uint8_t debug_level(const _Quivera* h) { return h->debug_level; }
inline int32_t coalesce_level(const _Quivera* h) { return h->coalesce_level; }
inline uint8_t closer_for(const _Quivera* h, uint8_t opener) { return h->openers[opener]; }
inline uint8_t opener_for(const _Quivera* h, uint8_t closer) { return h->closers[closer]; }
inline const qv_range_array* selections(const _Quivera* h) { return h->selections; }
inline const qv_range_array* remembered_selections(const _Quivera* h) {
  return h->remembered_selections;
}
inline qv_tst** external_completions(_Quivera* h) { return &h->external_completions; }
inline const qv_tst* internal_completions(const _Quivera* h) { return h->internal_completions; }
inline const qv_tst* triggers(const _Quivera* h) { return h->triggers; }
inline const qv_tst* key_bindings(const _Quivera* h) { return h->key_bindings; }
inline const char* replaced_text(const _Quivera* h) { return h->replaced_text; }
inline qv_undo_entry* first_undo(const _Quivera* h) { return h->first_undo; }
inline qv_undo_entry* undo_pointer(const _Quivera* h) { return h->undo_pointer; }
inline const token* highlight_tree(const _Quivera* h) { return h->highlight_tree; }
inline const token* highlight_cursor(const _Quivera* h) { return h->highlight_cursor; }
inline bool highlight_valid(const _Quivera* h) { return h->highlight_valid != 0; }

}  // namespace textengine

#endif  // TEXTENGINE_HANDLE_INTERNAL_H_
