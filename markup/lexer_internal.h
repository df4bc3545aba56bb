// lexer_internal.h: the main lexer, which cuts a byte range of markup text into small
// tokens (markers, blank runs, line ends, list numbers, character references).
//
// The text is UTF-8 and must be followed by a NUL byte somewhere at or after
// the limit; the lexer looks ahead as far as its patterns need but never past
// that NUL. Bytes that start no token are text: the lexer steps over them and
// the caller makes text tokens of the stretches between the tokens it returns.
// The lexer keeps no state outside the cursor record and never allocates, so
// any number of cursors may be scanned at once.
#ifndef MARKUP_LEXER_INTERNAL_H_
#define MARKUP_LEXER_INTERNAL_H_

#include "markup/token.h"
#include "markup/token_kind.h"

// The record through which caller and lexer talk. All four point into the
// caller's text, which must outlive the cursor.
struct lexer_cursor {
  const char* start;           // set by the lexer: first byte of the token just matched
  const char* cursor;          // first byte to scan; after a match, one past the token
  const char* marker;          // the lexer's own: end of the longest match so far
  const char* context_marker;  // the lexer's own: where a trailing context begins
};

// Returns the kind of the next token at or after s->cursor and leaves it in
// [s->start, s->cursor). Returns 0 once s->cursor is at or past `limit` (one
// past the last byte of the range); the bytes from the end of the previous
// token to the limit are then text. A token that starts before the limit may
// end after it.
//
// lineBreakSpace and lineEndSpace include the one blank that begins the next
// line: the caller splits it off as a one-byte spaceRun.
token_kind markup_lex(lexer_cursor* s, const char* limit) noexcept;

// Takes each line token markup_lex_lines makes, with the kind the lexer gave
// the line's end (0: the line reaches the limit); false stops the lexing.
using line_sink = bool (*)(void* context, token* line, token_kind end);

// Runs markup_lex from s->cursor and makes a token of each line (kind root),
// handing each to `sink` as soon as it is complete, up to the line that
// reaches the limit. A line's children are its tokens: each stretch of text
// between tokens as a `text` token, each token with its kind and extent, and
// the line end last, lineBreakSpace and lineEndSpace as lineBreak and lineEnd
// one byte shorter; the blank these carry begins the next line as a spaceRun.
// A line starts at its first byte and ends with its last child; its first
// child's tail is its last. Offsets are taken from `text`, whose length is at
// most kMaxTextBytes. The sink may make and free tokens. On return `s` is as
// markup_lex leaves it after the last token taken. markup::lexing::lex_lines
// (lexer_lines.h, generated into the library's build tree) is the same lexer
// as a template on its sink.
void markup_lex_lines(lexer_cursor* s, const char* limit, const char* text, line_sink sink,
                      void* context) noexcept;

#endif  // MARKUP_LEXER_INTERNAL_H_
