// case_patterns.h: the letter case of a typed prefix, applied to completions,
// and fuzzy scores that order candidate words.
//
// Everything works on bytes and knows only ASCII letters; other bytes are
// neither upper- nor lower-case. Lengths of -1 mean "up to the NUL". Strings
// returned here belong to the caller, who frees them with free().
#ifndef TEXTENGINE_CASE_PATTERNS_H_
#define TEXTENGINE_CASE_PATTERNS_H_

#include <array>
#include <cstdint>

// Case pattern codes.
enum : uint16_t {
  QV_CASE_NONE = 0,     // first byte not upper-case, no letter follows
  QV_CASE_UPPER = 1,    // the letters after the first byte are all capitals
  QV_CASE_LOWER = 2,    // first byte not upper-case, letters all lower case
  QV_CASE_MIXED = 3,    // upper and lower case mixed after the first byte
  QV_CASE_INITIAL = 4,  // a capital followed by lower case (or alone)
};

uint16_t qv_case_pattern(const char* word, uint64_t length) noexcept;

// Re-cases the text in place, line by line, until a NUL, an empty line or the
// length: 1 upper-cases, 2 lower-cases, 4 capitalises each line's first byte
// and lower-cases the rest; other codes change nothing.
void qv_apply_case_pattern(char* text, uint64_t length, uint16_t code) noexcept;

// True when the pattern's bytes occur in the candidate in order, ASCII case
// ignored; an empty pattern gives true, a null argument false.
bool qv_is_subsequence(const char* pattern, const char* candidate) noexcept;

// One-pass greedy score of the candidate for the pattern; higher is better.
int32_t qv_fuzzy_score(const char* pattern, const char* candidate) noexcept;
// Best score over alternative alignments (tries taking and skipping a match
// down to a small depth).
int32_t qv_fuzzy_score_best(const char* pattern, const char* candidate) noexcept;

// The LF-separated candidates ordered by score, highest first, joined by LF
// without a final one. The flag picks qv_fuzzy_score_best() over
// qv_fuzzy_score(). Null for a null argument or when memory runs out.
char* qv_fuzzy_match(const char* pattern, const char* candidates, bool full_scoring) noexcept;

namespace textengine {

// Bytes with ASCII letters in lower case: two bytes match for completion
// (letters without regard to case, other bytes exactly) when their folded
// forms are equal.
inline constexpr std::array<char, 256> kFoldedBytes = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return t;
}();
static_assert(kFoldedBytes['Q'] == 'q' && kFoldedBytes['q'] == 'q' && kFoldedBytes['@'] == '@');

inline char fold_byte(char c) { return kFoldedBytes[static_cast<unsigned char>(c)]; }

}  // namespace textengine

#endif  // TEXTENGINE_CASE_PATTERNS_H_
