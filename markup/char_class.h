// char_class.h: ASCII character classes and the UTF-8 validity check.
//
// One 256-entry table of class bits serves every byte test of the libraries.
// All classes are ASCII-only: bytes 0x80-0xFF belong to no class, so
// multi-byte UTF-8 characters are never letters, digits, punctuation or
// blanks for these tests. Each predicate is one look-up and a mask.
#ifndef MARKUP_CHAR_CLASS_H_
#define MARKUP_CHAR_CLASS_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace char_class {

inline constexpr std::uint8_t kBlank = 0x01;        // space, tab
inline constexpr std::uint8_t kPunctuation = 0x02;  // the 32 ASCII punctuation marks
inline constexpr std::uint8_t kLetter = 0x04;       // A-Z, a-z
inline constexpr std::uint8_t kDigit = 0x08;        // 0-9
inline constexpr std::uint8_t kLineEnd = 0x10;      // NUL, LF, CR
inline constexpr std::uint8_t kWordJoiner = 0x20;   // apostrophe, hyphen-minus
inline constexpr std::uint8_t kUpper = 0x40;        // A-Z
inline constexpr std::uint8_t kLower = 0x80;        // a-z

inline constexpr std::array<std::uint8_t, 256> table = [] {
  std::array<std::uint8_t, 256> t{};
  t[' '] = t['\t'] = kBlank;
  for (int c = 0x21; c <= 0x7E; ++c) {
    const bool punct =
        c <= 0x2F || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || c >= 0x7B;
    if (punct) t[c] = kPunctuation;
  }
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kLetter | kUpper;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kLetter | kLower;
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
  t[0x00] = t['\n'] = t['\r'] = kLineEnd;
  t['\''] |= kWordJoiner;
  t['-'] |= kWordJoiner;
  return t;
}();

static_assert(table['A'] == 0x44 && table['z'] == 0x84);
static_assert(table['\''] == 0x22 && table['-'] == 0x22);
static_assert(table[0x80] == 0 && table[0xFF] == 0 && table[0x01] == 0);

constexpr bool has(int c, std::uint8_t mask) {
  return (table[static_cast<std::uint8_t>(c)] & mask) != 0;
}

}  // namespace char_class

constexpr bool char_is_space_or_tab(int c) { return char_class::has(c, 0x01); }
constexpr bool char_is_punctuation(int c) { return char_class::has(c, 0x02); }
constexpr bool char_is_letter(int c) { return char_class::has(c, 0x04); }
constexpr bool char_is_digit(int c) { return char_class::has(c, 0x08); }
constexpr bool char_is_letter_or_digit(int c) { return char_class::has(c, 0x0C); }
constexpr bool char_is_line_end(int c) { return char_class::has(c, 0x10); }
constexpr bool char_is_letter_apostrophe_hyphen(int c) { return char_class::has(c, 0x24); }
constexpr bool char_is_uppercase_letter(int c) { return char_class::has(c, 0x40); }
constexpr bool char_is_lowercase_letter(int c) { return char_class::has(c, 0x80); }
constexpr bool char_is_blank_or_punctuation(int c) { return char_class::has(c, 0x03); }
constexpr bool char_is_blank_or_line_end(int c) { return char_class::has(c, 0x11); }
constexpr bool char_is_blank_punctuation_or_line_end(int c) { return char_class::has(c, 0x13); }

// Whether the byte at `p` belongs to a CR LF pair: an LF after a CR, or a CR
// before an LF. The caller guarantees that the neighbour read exists.
bool char_in_crlf_pair(const char* p);

// The lead byte of the first invalid UTF-8 sequence of a NUL-terminated
// string, or null when the string is valid. Overlong forms, surrogates,
// U+FFFE, U+FFFF and code points above U+10FFFF are invalid.
const char* utf8_find_invalid(const char* str);
// The length (1-4) of the valid UTF-8 sequence that starts at `p`, reading at
// most `available` bytes; 0 when it is invalid by the rules above.
std::size_t utf8_sequence_length(const char* p, std::size_t available);

#endif  // MARKUP_CHAR_CLASS_H_
