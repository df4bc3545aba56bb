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
#include <memory>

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

// The range (-1, -1): no range.
inline constexpr range no_range = {QV_NOT_FOUND, QV_NOT_FOUND};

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

// The handle. Its fields are the text engine's own: clients go through the
// qv_ operations.
struct _Quivera;

// --- lifecycle and options --------------------------------------------------

// New handle holding a copy of text (length -1: NUL-terminated); null when it
// cannot be allocated. The caller frees it with qv_free.
_Quivera* qv_new(const char* text, uint64_t length, qv_options options) noexcept;
void qv_free(_Quivera* handle) noexcept;

// Owns a handle and frees it with qv_free.
struct qv_handle_free {
  void operator()(_Quivera* handle) const noexcept { qv_free(handle); }
};
using qv_handle_ptr = std::unique_ptr<_Quivera, qv_handle_free>;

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
