// case_convert.h: title and sentence case of UTF-8 text.
//
// A generated scanner cuts the text into tokens (small words, capitals words,
// words kept as typed, other words, punctuation, quotes, addresses, words with
// non-ASCII letters); the converter applies one case action per token kind,
// carrying a capitalise-next flag from token to token. Only ASCII letters change,
// except the first letter of a word with non-ASCII letters. The functions keep
// no state outside their arguments: conversions may run on several threads.
#ifndef TEXTENGINE_CASE_CONVERT_H_
#define TEXTENGINE_CASE_CONVERT_H_

#include <cstddef>
#include <cstdint>

// Scanner position over a NUL-terminated text; all four start at its first byte.
struct qv_case_scanner_state {
  const char* start;  // first byte of the current token
  const char* cur;    // cursor; after a call, one past the token
  const char* ptr;    // back-up position for a longer candidate match
  const char* ctx;    // where a trailing context began
};

// Token kinds of the scanner.
enum qv_case_token : int {
  QV_CASE_END = 0,
  QV_CASE_SMALL = 1,
  QV_CASE_CAPITALS = 2,
  QV_CASE_KEEP = 3,
  QV_CASE_WORD = 4,
  QV_CASE_SMALL_FINAL = 5,
  QV_CASE_SENTENCE_END = 6,
  QV_CASE_OPEN_QUOTE = 7,
  QV_CASE_CLOSE_QUOTE = 8,
  QV_CASE_PUNCTUATION = 9,
  QV_CASE_ADDRESS = 10,
  QV_CASE_NON_ASCII_WORD = 11,
};

// Modes of qv_case_convert.
inline constexpr int QV_CASE_MODE_TITLE = 1;
inline constexpr int QV_CASE_MODE_SENTENCE = 2;

// Each returns a new NUL-terminated string that the caller frees with free(),
// holding `length` bytes of `text` (which need not be terminated there)
// converted; spaces and tabs at both ends of the result are removed. Null for
// a null text or an unknown mode.
char* qv_case_convert(const char* text, size_t length, int mode);
char* qv_title_case_text(const char* text, size_t length);
char* qv_sentence_case_text(const char* text, size_t length);

// The text up to its first line end (LF, CR or NUL) converted, followed by
// the line end and the rest unchanged. Caller frees.
char* qv_case_convert_line(const char* text, int mode);
char* qv_title_case_line(const char* text);
char* qv_sentence_case_line(const char* text);

// Next token kind; the token is [state->start, state->cur). `end` bounds the
// text, which must be NUL-terminated at or before it.
int qv_case_scanner(qv_case_scanner_state* state, const char* end);

// 4 when the word equals its case folding or differs from it only in its
// first code point, else 3.
int qv_case_word_class(const char* word, size_t length);

// Debug dump of the scanner to standard error.
void qv_case_scanner_dump(const char* base, const char* last_stop, const char* out,
                          const qv_case_scanner_state* state);

#endif  // TEXTENGINE_CASE_CONVERT_H_
