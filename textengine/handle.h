// handle.h: the text-engine handle, its option bits and the range records.
//
// One handle holds the UTF-8 text of one editor together with its selections,
// undo chain, typing-filter state, completion and highlighting trees and the
// shadow text. Outside the text engine the handle is opaque: callers go
// through the qv_ operations only.
//
// Conventions:
// (1) Every operation accepts a null handle and then does nothing and returns
//     its neutral value: 0 or false, null, -1 for lengths, (-1, -1) for ranges.
// (2) Positions and lengths are unsigned 64-bit byte counts into the UTF-8
//     text unless said otherwise; a length of (uint64_t)-1 means "to the end".
// (3) A handle is used by one thread at a time; nothing in it is locked.
#ifndef TEXTENGINE_HANDLE_H_
#define TEXTENGINE_HANDLE_H_

#include <cstdint>

struct DString;
struct token;
struct qv_tst;
struct qv_undo_entry;

// --- ranges -----------------------------------------------------------------

// A byte range {location, length}; (-1, -1) means "no range".
struct range {
  uint64_t location;
  uint64_t length;
};

inline constexpr uint64_t QV_NOT_FOUND = UINT64_MAX;

// A growable array of ranges; count in use, capacity allocated.
struct qv_range_array {
  uint64_t count;
  uint64_t capacity;
  range* items;
};

// --- options ----------------------------------------------------------------

typedef uint64_t qv_options;

inline constexpr qv_options KEEP_COUNTS = 0x1;
inline constexpr qv_options SMART_PAIRS = 0x2;
inline constexpr qv_options SMART_PERIOD = 0x4;
inline constexpr qv_options SMART_TABS = 0x8;
inline constexpr qv_options SMART_ENTER = 0x10;
inline constexpr qv_options SMART_ENTER_LIST = 0x20;
inline constexpr qv_options SMART_ENTER_LIST_2X = 0x40;
inline constexpr qv_options SMART_ENTER_LIST_SAME = 0x80;
inline constexpr qv_options SMART_ENTER_BLOCKQUOTE = 0x100;
inline constexpr qv_options SMART_ENTER_INDENT = 0x200;
inline constexpr qv_options SMART_ENTER_HEADER = 0x400;
inline constexpr qv_options SMART_ENTER_HEADER_TC = 0x800;
inline constexpr qv_options SMART_ENTER_HEADER_HASH = 0x1000;
inline constexpr qv_options SMART_ENTER_TABLE = 0x2000;
inline constexpr qv_options SMART_TAB_PLACEHOLDER = 0x4000;
inline constexpr qv_options SMART_EXPANSION = 0x8000;
inline constexpr qv_options REQUIRE_DELIMITER = 0x10000;
inline constexpr qv_options PRESERVE_DELIMITER = 0x20000;
inline constexpr qv_options RECORD_UNDO = 0x40000;
inline constexpr qv_options SMART_HISTORY_UNDO = 0x80000;
inline constexpr qv_options TRACK_CHANGES = 0x200000;
inline constexpr qv_options SHADOW_TEXT = 0x400000;
inline constexpr qv_options SMART_INTERNAL_COMPLETE = 0x800000;
inline constexpr qv_options SMART_EXTERNAL_COMPLETE = 0x1000000;
inline constexpr qv_options ENABLE_COMMANDS = 0x2000000;
inline constexpr qv_options SMART_DEBUG = 0x4000000;
inline constexpr qv_options SMART_ENTER_LINEBREAK = 0x8000000;
inline constexpr qv_options SMART_ZRN_TAB_LIST = 0x10000000;
inline constexpr qv_options SMART_ZRN_MINUS_BULLET = 0x20000000;
inline constexpr qv_options SMART_ZRN_PLUS_BULLET = 0x40000000;
inline constexpr qv_options SMART_ZRN_STRONG_UNDER = 0x80000000ULL;
inline constexpr qv_options SMART_ZRN_EMPH_UNDER = 0x100000000ULL;
inline constexpr qv_options KEEP_SELECTION = 0x200000000ULL;

// --- the handle -------------------------------------------------------------

// Supplies the clipboard text: on true *text holds a malloc'd NUL-terminated
// UTF-8 string of *length bytes, which the text engine frees.
typedef bool (*qv_clipboard_callback)(char** text, uint64_t* length);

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

// --- lifecycle and options --------------------------------------------------

// New handle holding a copy of text (length -1: NUL-terminated); null when it
// cannot be allocated. The caller frees it with qv_free.
_Quivera* qv_new(const char* text, uint64_t length, qv_options options) noexcept;
void qv_free(_Quivera* handle) noexcept;

qv_options qv_get_options(const _Quivera* handle) noexcept;
// Replaces the option set; RECORD_UNDO keeps its current value. Counts become
// 0 when KEEP_COUNTS goes off and are recounted when it comes on.
void qv_set_options(_Quivera* handle, qv_options options) noexcept;
bool qv_options_are_enabled(const _Quivera* handle, qv_options bits) noexcept;
void qv_enable_options(_Quivera* handle, qv_options bits) noexcept;
void qv_disable_options(_Quivera* handle, qv_options bits) noexcept;
void qv_toggle_options(_Quivera* handle, qv_options bits) noexcept;

bool qv_is_dirty(const _Quivera* handle) noexcept;
void qv_set_clean(_Quivera* handle) noexcept;
void qv_set_debug_level(_Quivera* handle, int level) noexcept;
void qv_set_undo_coalesce_level(_Quivera* handle, int16_t level) noexcept;

range qv_replaced_range(const _Quivera* handle) noexcept;
range qv_new_range(const _Quivera* handle) noexcept;

#endif  // TEXTENGINE_HANDLE_H_
