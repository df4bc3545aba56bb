// edit_internal.h: edit-path helpers shared by the undo history and the
// handle inside the text engine.
#ifndef TEXTENGINE_EDIT_INTERNAL_H_
#define TEXTENGINE_EDIT_INTERNAL_H_

#include <cstdint>

#include "textengine/handle.h"

struct DString;

namespace textengine {

// Makes room in s for length bytes and the NUL: at least double the buffer,
// or the length with 1/64 of slack, whichever is larger.
void reserve_text(DString* s, uint64_t length);

// Replaces length bytes at position of s by count bytes left for the caller
// to write (the tail moved once); answers where they start.
char* open_gap(DString* s, uint64_t position, uint64_t length, uint64_t count);

// Replaces length bytes at position of s by count bytes, moving the tail once.
void splice(DString* s, uint64_t position, uint64_t length, const char* bytes, uint64_t count);

// Empties the shadow text and builds it from the whole text.
void rebuild_shadow_text(_Quivera* handle);

// Applies an already decided replacement of (location, length) by count
// bytes: shadow text, counts, conversion cache, text and CriticMarkup tree,
// in that order. Records nothing and runs no filter. holder, when given,
// holds the bytes; replacing the whole text, the text takes its buffer and
// leaves it the old one.
void apply_replacement(_Quivera* handle, uint64_t location, uint64_t length, const char* bytes,
                       uint64_t count, DString* holder = nullptr);

}  // namespace textengine

#endif  // TEXTENGINE_EDIT_INTERNAL_H_
