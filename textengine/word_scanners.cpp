// word_scanners.cpp: the scanners decode one character at a time and test its
// code point against sorted range tables.
#include <algorithm>
#include <array>
#include <span>

#include "textengine/word_scanners_internal.h"

namespace textengine {
namespace {

// Measures how many bytes at the start of a text belong to one character class. The three qv_match
// functions differ only in the test they hand to scan, which adds up the widths from decode until
// a character fails the test or decode returns 0. Ranges include both ends, and their order is
// checked at compile time because the lookup is a binary search.
struct code_range {
  char32_t first;
  char32_t last;
};

constexpr code_range kLetters[] = {
#include "textengine/letter_ranges.inc"
};
// Pins the size of the included table, so adding or removing a range there must change this number
// too.
static_assert(std::size(kLetters) == 537);

constexpr code_range kEastAsian[] = {
    {0x2E80, 0x2EFF}, {0x3000, 0x9FFF}, {0xA700, 0xA71F},   {0xAC00, 0xD7AF},   {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F}, {0xFF00, 0xFFEF}, {0x20000, 0x2A6DF}, {0x2F800, 0x2FA1F},
};

// Ranges may be adjacent but may not share a code point.
constexpr bool sorted(std::span<const code_range> ranges) {
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].first > ranges[i].last) return false;
    if (i > 0 && ranges[i - 1].last >= ranges[i].first) return false;
  }
  return true;
}
static_assert(sorted(kLetters) && sorted(kEastAsian));

// Only the last range starting at or below c can hold it: 0x2F00 lands on {0x2E80, 0x2EFF}, whose
// end is too low, so the result is false.
bool in_ranges(std::span<const code_range> ranges, char32_t c) {
  const auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                   [](char32_t v, const code_range& r) { return v < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

// Decodes the well-formed character at p into c and returns its byte length;
// 0 at the NUL or at a malformed sequence (stray continuation, truncation,
// overlong form, surrogate, beyond U+10FFFF).
unsigned decode(const unsigned char* p, char32_t& c) {
  const unsigned char lead = p[0];
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (lead == 0) return 0;
  if (lead < 0x80) {
    c = lead;
    return 1;
  }
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) {
    // A NUL is no continuation byte, so testing left to right stops before reading past the
    // terminator.
    if (!cont(p[1])) return 0;
    // For example, C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
    c = char32_t(lead & 0x1F) << 6 | (p[1] & 0x3F);
    return 2;
  }
  if (lead < 0xF0) {
    if (!cont(p[1]) || !cont(p[2])) return 0;
    // E0 80..9F would encode values below 0x800, which fit in two bytes; ED A0..BF would give the
    // surrogates D800..DFFF.
    if (lead == 0xE0 && p[1] < 0xA0) return 0;
    if (lead == 0xED && p[1] >= 0xA0) return 0;
    c = char32_t(lead & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    return 3;
  }
  if (lead < 0xF5) {
    if (!cont(p[1]) || !cont(p[2]) || !cont(p[3])) return 0;
    if (lead == 0xF0 && p[1] < 0x90) return 0;
    if (lead == 0xF4 && p[1] > 0x8F) return 0;
    c = char32_t(lead & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
        (p[3] & 0x3F);
    return 4;
  }
  return 0;
}

template <class Member>
uint64_t scan(const char* text, Member member) {
  if (text == nullptr) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  uint64_t n = 0;
  char32_t c = 0;
  while (const unsigned width = decode(p + n, c)) {
    if (!member(c)) break;
    n += width;
  }
  return n;
}

bool is_letter(char32_t c) { return in_ranges(kLetters, c); }

}  // namespace
}  // namespace textengine

uint64_t qv_match_letter(const char* text) noexcept {
  return textengine::scan(text, textengine::is_letter);
}

// The marks need no letter beside them: "-a-" gives 3.
uint64_t qv_match_word(const char* text) noexcept {
  return textengine::scan(
      text, [](char32_t c) { return c == U'\'' || c == U'-' || textengine::is_letter(c); });
}

// The ideographic space U+3000 is in the table, so it does not end a run.
uint64_t qv_match_cjk_char(const char* text) noexcept {
  return textengine::scan(
      text, [](char32_t c) { return textengine::in_ranges(textengine::kEastAsian, c); });
}
