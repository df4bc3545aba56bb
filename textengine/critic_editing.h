// critic_editing.h: CriticMarkup in the editor: wrapping selections in change
// markup, change tracking while typing, and finding the change at, after or
// before a position.
//
// All of it rests on a small token tree of the markers of the whole text,
// kept in the handle and rebuilt when needed: markers are children of a root
// (kind 0) spanning the text; paired markers become the first and last child
// of a pair token of the change's kind. The kinds below are the text engine's
// own numbers, independent of the markup engine's token kinds.
// Thread safety: handles are used by one thread at a time; the one pairing
// table shared by all handles is built once, safely, on first use.
#ifndef TEXTENGINE_CRITIC_EDITING_H_
#define TEXTENGINE_CRITIC_EDITING_H_

#include <cstdint>

#include "textengine/handle.h"

struct DString;

// Change kinds (pair tokens of the tree; also the kinds of wrapping).
enum : uint16_t {
  QV_CRITIC_ADDITION = 1,       // {++ ++}
  QV_CRITIC_DELETION = 2,       // {-- --}
  QV_CRITIC_SUBSTITUTION = 3,   // {~~ ~> ~~}
  QV_CRITIC_SUBSTITUTION2 = 4,  // the same markup; never produced in the tree
  QV_CRITIC_HIGHLIGHT = 5,      // {== ==}
  QV_CRITIC_COMMENT = 6,        // {>> <<}
};

// Marker kinds of the tree.
enum : uint16_t {
  QV_CRITIC_ADD_OPEN = 7,
  QV_CRITIC_ADD_CLOSE = 8,
  QV_CRITIC_DEL_OPEN = 9,
  QV_CRITIC_DEL_CLOSE = 10,
  QV_CRITIC_COMMENT_OPEN = 11,
  QV_CRITIC_COMMENT_CLOSE = 12,
  QV_CRITIC_SUB_OPEN = 13,
  QV_CRITIC_SUB_DIVIDER = 14,  // "~>", two bytes
  QV_CRITIC_SUB_CLOSE = 15,
  QV_CRITIC_HIGHLIGHT_OPEN = 16,
  QV_CRITIC_HIGHLIGHT_CLOSE = 17,
};

// Stores a copy of the strftime template of the stamp comment (null removes
// it). Placeholders of expansions work in it too.
void qv_set_critic_stamp(_Quivera* handle, const char* stamp) noexcept;
// The template becomes "%Y-%m-%d %H:%M:%S".
void qv_init_critic_stamp(_Quivera* handle) noexcept;
// Frees the template and the tree.
void qv_free_critic_state(_Quivera* handle) noexcept;

// Wraps the string in the markup of kind 1-6 and adds the stamp comment;
// other kinds change nothing.
void qv_wrap_critic_markup(_Quivera* handle, DString* text, uint16_t kind) noexcept;

// Finds the next marker from *cursor up to end: returns its kind, points
// *marker at it with *length its size, and moves *cursor past it; 0 when no
// marker is left (*cursor is then end).
uint16_t qv_scan_critic_markers(const char** cursor, const char* end, const char** marker,
                                uint64_t* length) noexcept;
void qv_rebuild_critic_tree(_Quivera* handle) noexcept;

// The gate of the edit path under TRACK_CHANGES: false when the edit would
// touch a change's markers, lie inside a deletion, a highlight or the old part
// of a substitution. Every change the edit overlaps is checked.
bool qv_edit_allowed(_Quivera* handle, uint64_t location, uint64_t length, const char* text,
                     uint64_t text_length) noexcept;
// The tracking step of the edit path: rewrites an edit outside any change
// into CriticMarkup and returns the caret to show, or (-1, -1) for none.
range qv_track_changes(_Quivera* handle, range* edit, DString* text) noexcept;

// Wrap every selection in a change of the kind (5 commands and their worker).
void qv_apply_critic_addition(_Quivera* handle) noexcept;
void qv_apply_critic_deletion(_Quivera* handle) noexcept;
void qv_apply_critic_substitution(_Quivera* handle) noexcept;
void qv_apply_critic_highlight(_Quivera* handle) noexcept;
void qv_apply_critic_comment(_Quivera* handle) noexcept;
void qv_apply_critic_markup(_Quivera* handle, uint16_t kind) noexcept;

// Lookups; each rebuilds the tree first. (-1, -1) when there is no change.
range qv_critic_change_at(_Quivera* handle, uint64_t location, uint64_t length) noexcept;
// The next change after location, wrapping to the first.
void qv_next_critic_change_range(_Quivera* handle, uint64_t location, range* out) noexcept;
// The previous change before location, wrapping to the last.
void qv_previous_critic_change_range(_Quivera* handle, uint64_t location, range* out) noexcept;

#endif  // TEXTENGINE_CRITIC_EDITING_H_
