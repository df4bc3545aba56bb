// d_string.h: the growable byte string of the libraries.
//
// A DString keeps a NUL behind its last byte at all times and measures
// everything in bytes. Positions and lengths are unsigned 64-bit; the all-ones
// value (-1) means "the rest of the text" or "the whole NUL-terminated string"
// where an operation says so.
//
// Conventions: every operation accepts a null DString and then does nothing
// (returning null or 0). Growth that cannot be satisfied prints
// "Error reallocating memory for d_string. Current buffer size %lu.\n" and
// ends the process with status 1; no operation reports it to its caller.
// Not thread-safe: a DString belongs to one thread at a time.
#ifndef MARKUP_D_STRING_H_
#define MARKUP_D_STRING_H_

#include <cstddef>
#include <cstdint>

struct DString {
  char* text;            // the buffer; text[length] is always NUL
  uint64_t buffer_size;  // bytes allocated for text; at least length + 1
  uint64_t length;       // bytes in use, not counting the NUL
};

// New string holding a copy of `str` (null reads as ""); the buffer starts at
// 1024 bytes and doubles until the text fits. Null when allocation fails.
DString* d_string_new(const char* str);

namespace markup {
// Asks the system to back the whole 2 MB pages inside the range with huge
// pages, for memory about to be written through: a fault for every 2 MB
// instead of one for every 4 KB. Only a hint; ranges below 4 MB are left
// alone.
void prefer_huge_pages(void* memory, std::size_t bytes) noexcept;
// For fresh memory about to be written whole: huge pages as above, and its
// pages made present in one call instead of a fault for every 4 KB (64 KB
// and up). Only a hint: memory already written keeps its contents.
void prepare_for_writing(void* memory, std::size_t bytes) noexcept;
}  // namespace markup

// Frees the record. With `free_text` also frees the buffer and returns null;
// otherwise returns the buffer, which the caller now owns and frees with free().
char* d_string_free(DString* ds, bool free_text);

// Appends a NUL-terminated string; null or "" changes nothing.
void d_string_append(DString* ds, const char* str);
namespace d_string_detail {
// d_string_append_char when the buffer may have to grow.
void append_char_growing(DString* ds, char c);
}  // namespace d_string_detail

// Appends one byte; the byte 0 is ignored. Inline while the buffer has room.
inline void d_string_append_char(DString* ds, char c) {
  if (ds == nullptr || c == '\0') return;
  const uint64_t length = ds->length;
  if (length + 1 < ds->buffer_size) [[likely]] {
    char* at = ds->text + length;
    at[0] = c;
    at[1] = '\0';
    ds->length = length + 1;
    return;
  }
  d_string_detail::append_char_growing(ds, c);
}
// Appends exactly `len` bytes (NULs included); len -1 appends the whole
// NUL-terminated string. A null `bytes` changes nothing.
void d_string_append_bytes(DString* ds, const char* bytes, uint64_t len);
// Appends printf-style formatted text; nothing when it formats to nothing.
void d_string_append_format(DString* ds, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Inserts a NUL-terminated string at position 0; null or "" changes nothing.
void d_string_prepend(DString* ds, const char* str);
// Inserts before the byte at `pos`; a position past the end appends.
void d_string_insert(DString* ds, uint64_t pos, const char* str);
// Inserts one byte (position clamped to the end); the byte 0 is ignored.
void d_string_insert_char(DString* ds, uint64_t pos, char c);
// Inserts `len` bytes as they are, NULs included (position clamped to the
// end); len -1 inserts the whole NUL-terminated string.
void d_string_insert_bytes(DString* ds, uint64_t pos, const char* bytes, uint64_t len);
// Inserts printf-style formatted text at `pos`, as d_string_insert.
void d_string_insert_format(DString* ds, uint64_t pos, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Removes `len` bytes at `pos`. A position past the end or a length of 0
// changes nothing; len -1, or a range reaching the end, cuts the text at `pos`.
void d_string_erase(DString* ds, uint64_t pos, uint64_t len);

// New NUL-terminated copy of the range (len -1: to the end), freed by the
// caller with free(). A range outside the text prints two lines to standard
// error and returns null.
char* d_string_copy_substring(DString* ds, uint64_t start, uint64_t len);

// Replaces every occurrence of `search` that begins inside the range by
// `replace`; text inserted by a replacement is never searched again. Returns
// the total change of the length (negative when the text shrank).
int64_t d_string_replace_in_range(DString* ds, uint64_t start, uint64_t len, const char* search,
                                  const char* replace);

#endif  // MARKUP_D_STRING_H_
