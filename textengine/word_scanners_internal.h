// word_scanners_internal.h: what a word is for completion: runs of letters, of word
// characters (letters, apostrophe, hyphen-minus) and of East-Asian characters.
//
// Each scanner reads well-formed UTF-8 from a position inside a NUL-terminated
// text while the characters belong to its class and returns the number of
// bytes read; it never reads past the first character that does not belong.
// A malformed sequence or the NUL ends the run. A null text gives 0.
#ifndef TEXTENGINE_WORD_SCANNERS_INTERNAL_H_
#define TEXTENGINE_WORD_SCANNERS_INTERNAL_H_

#include <cstdint>

// Letters as Unicode 7.0 categorised them (Lu, Ll, Lt, Lm, Lo).
uint64_t qv_match_letter(const char* text) noexcept;
// Letters, "'" and "-", in any order.
uint64_t qv_match_word(const char* text) noexcept;
// CJK, Hangul, kana, ideographic punctuation and fullwidth forms.
uint64_t qv_match_cjk_char(const char* text) noexcept;

#endif  // TEXTENGINE_WORD_SCANNERS_INTERNAL_H_
