// edit.h: the one edit path of the text engine, the multi-selection edit and
// its per-selection bookkeeping, the shadow text, the cached conversion
// between byte ranges and UTF-16 ranges, and the plain text accessors.
//
// Every change of the text goes through qv_replace, which runs the typing
// filters, records undo, keeps the shadow text and the counts, applies the
// edit and leaves the replaced and new ranges and the selection to show.
// Invariant: the shadow text holds exactly one byte per UTF-16 unit of the
// text (UTF-16 length as given by the byte weights of measures.h), so UTF-16
// offsets of the application are byte offsets into it.
#ifndef TEXTENGINE_EDIT_H_
#define TEXTENGINE_EDIT_H_

#include <cstdint>

#include "textengine/handle.h"

// --- editing ----------------------------------------------------------------

// Replaces the byte range (location, length; -1 = to the end) by text
// (text_length -1: NUL-terminated). Returns the selection to show, or (-1, -1)
// when the range lies outside the text or the edit was refused.
range qv_replace(_Quivera* handle, uint64_t location, uint64_t length, const char* text,
                 uint64_t text_length) noexcept;
// Replaces every selection, last first; returns the union of the new ranges.
range qv_replace_in_selections(_Quivera* handle, const char* text, uint64_t length) noexcept;
range qv_insert_at_start(_Quivera* handle, const char* text, uint64_t length) noexcept;
range qv_append(_Quivera* handle, const char* text, uint64_t length) noexcept;
range qv_insert(_Quivera* handle, uint64_t location, const char* text, uint64_t length) noexcept;
range qv_delete_range(_Quivera* handle, uint64_t location, uint64_t length) noexcept;
void qv_delete_backward(_Quivera* handle) noexcept;
void qv_delete_forward(_Quivera* handle) noexcept;

// Per-selection bookkeeping shared by the multi-selection edits and commands.
void qv_store_selection_results(_Quivera* handle, uint64_t index) noexcept;
void qv_shift_later_selections(_Quivera* handle, int64_t change, uint64_t index,
                               uint64_t count) noexcept;
range qv_union_selection_results(_Quivera* handle, uint64_t count) noexcept;

// --- text access ------------------------------------------------------------

int64_t qv_byte_length(const _Quivera* handle) noexcept;
int64_t qv_char_length(const _Quivera* handle) noexcept;
// The handle's own strings, not copies: do not hold them across edits.
DString* qv_text(const _Quivera* handle) noexcept;
DString* qv_shadow_text(const _Quivera* handle) noexcept;
// Points *out into the text at location, with *out_length the bytes available
// (at most length); null and -1 when location lies past the end.
void qv_text_at(const _Quivera* handle, uint64_t location, uint64_t length, const char** out,
                uint64_t* out_length) noexcept;
// *out receives a malloc'd NUL-terminated copy of the range (the caller frees
// it), null when the range lies outside the text.
void qv_text_in_range(const _Quivera* handle, uint64_t location, uint64_t length, char** out,
                      uint64_t* out_length) noexcept;
// The byte at offset; 0 at or past the text end.
int8_t qv_byte_at(const _Quivera* handle, uint64_t offset) noexcept;

// UTF-16 range of a byte range, through the handle's conversion cache;
// (-1, -1) when location lies past the text end.
void qv_char_range_for_bytes(_Quivera* handle, range* out, uint64_t location,
                             uint64_t length) noexcept;
// Byte range of a UTF-16 range, through the conversion cache.
void qv_byte_range_for_chars(_Quivera* handle, uint64_t location, uint64_t length,
                             range* out) noexcept;

// New DString with the shadow form of text (a leading byte-order mark gives
// nothing); the caller frees it with d_string_free.
DString* qv_shadow_of(const char* text) noexcept;

#endif  // TEXTENGINE_EDIT_H_
