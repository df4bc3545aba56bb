// text_util_internal.h: byte classes and UTF-16 weight helpers shared inside the text
// engine. ASCII only: every byte of 0x80 and above is in no class.
#ifndef TEXTENGINE_TEXT_UTIL_INTERNAL_H_
#define TEXTENGINE_TEXT_UTIL_INTERNAL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "markup/char_class.h"

namespace textengine {

// Thin names over the shared character classes.
inline bool is_line_end_byte(char c) { return char_is_line_end(c); }

inline bool is_blank(char c) { return char_is_space_or_tab(c); }

inline bool is_ascii_punct(char c) { return char_is_punctuation(c); }

// Blank, ASCII punctuation or line-end byte.
inline bool is_separator(char c) { return char_is_blank_punctuation_or_line_end(c); }

inline bool is_ascii_letter(char c) { return char_is_letter(c); }

// UTF-16 length of count bytes (the sum of their weights).
uint64_t utf16_weight_sum(const char* bytes, uint64_t count) noexcept;

// From byte start, the offset of the first byte whose weight would take the
// running UTF-16 length past units, stopping at limit or the NUL; *reached
// receives the UTF-16 length of the bytes passed.
uint64_t utf16_seek(const char* text, uint64_t start, uint64_t units, uint64_t limit,
                    uint64_t* reached) noexcept;

// The separator row under a table's header row, of the same length: "|"
// stays, the byte before a "|" becomes a tab, the byte after it a space, and
// every other byte "-".
std::string table_separator_row(std::string_view row);

}  // namespace textengine

#endif  // TEXTENGINE_TEXT_UTIL_INTERNAL_H_
