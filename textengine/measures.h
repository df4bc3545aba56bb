// measures.h: counts, word, line and paragraph bounds, byte/UTF-16
// conversion, indenting, outdenting and moving lines, the next list number,
// and the line-shift commands built on them.
//
// Apart from the line-shift commands every function works on a NUL-terminated
// text with byte offsets and needs no handle. Returned strings are malloc'd
// and belong to the caller.
#ifndef TEXTENGINE_MEASURES_H_
#define TEXTENGINE_MEASURES_H_

#include <cstdint>

#include "textengine/handle.h"

// UTF-16 units contributed by one byte of UTF-8: 1 for ASCII and two- or
// three-byte lead bytes, 2 for four-byte lead bytes, 0 otherwise.
extern const uint8_t qv_utf16_weights[256];

void qv_count_text(const char* text, uint64_t length, uint64_t* characters, uint64_t* words,
                   uint64_t* lines, uint64_t* paragraphs) noexcept;
uint64_t qv_line_start(const char* text, uint64_t offset) noexcept;
uint64_t qv_line_end(const char* text, uint64_t offset) noexcept;
range qv_word_range(const char* text, uint64_t location, uint64_t length) noexcept;
range qv_line_range(const char* text, uint64_t location, uint64_t length) noexcept;
range qv_paragraph_range(const char* text, uint64_t location, uint64_t length) noexcept;
range qv_previous_paragraph_start(const char* text, uint64_t location, uint64_t length) noexcept;
range qv_next_paragraph_start(const char* text, uint64_t location, uint64_t length) noexcept;

// UTF-16 length of the bytes before offset, and of length bytes from there
// (length -1: up to the NUL); offset -1 gives (-1, -1).
void qv_utf16_range_for_bytes(const char* text, range* out, uint64_t offset,
                              uint64_t length) noexcept;
// Byte range of a UTF-16 range; a location inside a surrogate pair maps to
// the start of its character, a pair cut by the end is left out.
void qv_byte_range_for_utf16(const char* text, uint64_t location, uint64_t length,
                             range* out) noexcept;
uint64_t qv_utf8_prefix_for_utf16(const char* text, uint64_t count) noexcept;
uint64_t qv_utf16_length(const char* bytes, uint64_t count) noexcept;

char* qv_indent_lines(const char* text, uint64_t location, uint64_t length) noexcept;
char* qv_outdent_lines(const char* text, uint64_t location, uint64_t length) noexcept;
char* qv_indent_string(const char* text) noexcept;
char* qv_outdent_string(const char* text) noexcept;
char* qv_lines_moved_up(const char* text, uint64_t location, uint64_t length,
                        uint64_t* out_location, uint64_t* out_length) noexcept;
char* qv_lines_moved_down(const char* text, uint64_t location, uint64_t length,
                          uint64_t* out_location, uint64_t* out_length) noexcept;
// The successor of the leading digits followed by "."; a number too large
// for 64 bits reads as the largest one, whose successor is 0.
char* qv_next_list_number(const char* digits) noexcept;

// Narrow a byte range of the handle's text in place.
void qv_trim_leading_blanks(const _Quivera* handle, range* r) noexcept;
void qv_trim_trailing_blanks(const _Quivera* handle, range* r) noexcept;
void qv_trim_blanks(const _Quivera* handle, range* r) noexcept;

#endif  // TEXTENGINE_MEASURES_H_
