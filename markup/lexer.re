// lexer.re: the main lexer. re2c turns this file into lexer.cpp and
// lexer_lines.h in the build tree; the interface is declared in
// lexer_internal.h.
//
// At each position the longest pattern wins; when a longer pattern fails part
// way the scanner falls back to the longest shorter one that matched. Bytes
// that start no pattern are stepped over as text. Patterns never continue past
// a NUL byte, so the scan stops at the text's terminating NUL.
#include "markup/lexer_internal.h"

#include "lexer_lines.h"  // generated from the header section below


// The patterns. Each use below sits in a `for (;;)` loop over the text and
// matches one pattern from `cur` (`mar` is re2c's marker): a token sets `type`
// and leaves the loop for `line_end` (a line end), `line_end_carrying` (a line
// end that carries a blank), `indent` (an indentSpaces) or `found` (any other
// token); `continue` steps over bytes of text. The scan
// is written out in each of the two lexers: re2c's computed gotos keep a
// function from being inlined, and markup_lex_lines keeps its cursor in
// registers from token to token. Both keep the cursor in local variables:
// through a record the compiler kept every step of the scan in memory.
/*!rules:re2c:tokens
  re2c:api:style = free-form;
  re2c:define:YYCTYPE = "unsigned char";
  re2c:define:YYCURSOR = "cur";
  re2c:define:YYMARKER = "mar";
  re2c:yyfill:enable = 0;
  re2c:tags = 1;
  re2c:indent:string = "  ";

  cont    = [\x80-\xBF];
  nbsp    = "\xC2\xA0";
  blank   = " " | nbsp;
  blank_or_tab = blank | "\t";
  le      = "\r\n" | "\n" | "\r";

  // Visible: ASCII other than tab, LF, CR and space (NUL and DEL count),
  // or one well-formed multi-byte UTF-8 sequence.
  visible = [\x00-\x08\x0B\x0C\x0E-\x1F\x21-\x7F]
          | [\xC2-\xDF] cont
          | "\xE0" [\xA0-\xBF] cont
          | [\xE1-\xEF] cont cont
          | "\xF0" [\x90-\xBF] cont cont
          | [\xF1-\xF3] cont cont cont
          | "\xF4" [\x80-\x8F] cont cont;

  // A byte that is neither a line end, NUL nor the start of a blank or tab.
  not_blank_start = [^\x00\n\r \t\xC2] | "\xC2" [^\xA0];
  // The byte after a blank run when that run is not followed by a line end.
  not_blank_or_le = [^\n\r \xC2] | "\xC2" [^\xA0];

  // Line ends and blanks.
  le " " / visible                      { type = kind::lineEndSpace; goto line_end_carrying; }
  le                                    { type = kind::lineEnd; goto line_end; }
  " " le                                { type = kind::lineEnd; goto line_end; }
  blank blank+ le " " / visible         { type = kind::lineBreakSpace; goto line_end_carrying; }
  blank blank+ le                       { type = kind::lineBreak; goto line_end; }
  "\\" le                               { type = kind::lineBreak; goto line_end; }
  "\t"                                  { type = kind::indentTab; goto found; }
  blank{4} / blank* not_blank_or_le     { type = kind::indentSpaces; goto indent; }
  blank{2,3} / not_blank_or_le          { type = kind::spaceRun; goto found; }
  blank / "\t"                          { type = kind::spaceRun; goto found; }

  // Heading marks: the blanks after the marks belong to the marker only
  // when visible text follows them.
  "#"     / [\x00\n\r]                  { type = kind::atxMarker1; goto found; }
  "##"    / [\x00\n\r]                  { type = kind::atxMarker2; goto found; }
  "###"   / [\x00\n\r]                  { type = kind::atxMarker3; goto found; }
  "####"  / [\x00\n\r]                  { type = kind::atxMarker4; goto found; }
  "#####" / [\x00\n\r]                  { type = kind::atxMarker5; goto found; }
  "######" / [\x00\n\r]                 { type = kind::atxMarker6; goto found; }
  "#"      blank_or_tab+ / not_blank_start { type = kind::atxMarker1; goto found; }
  "##"     blank_or_tab+ / not_blank_start { type = kind::atxMarker2; goto found; }
  "###"    blank_or_tab+ / not_blank_start { type = kind::atxMarker3; goto found; }
  "####"   blank_or_tab+ / not_blank_start { type = kind::atxMarker4; goto found; }
  "#####"  blank_or_tab+ / not_blank_start { type = kind::atxMarker5; goto found; }
  "######" blank_or_tab+ / not_blank_start { type = kind::atxMarker6; goto found; }
  "#"      / blank_or_tab+ [\x00\n\r]   { type = kind::atxMarker1; goto found; }
  "##"     / blank_or_tab+ [\x00\n\r]   { type = kind::atxMarker2; goto found; }
  "###"    / blank_or_tab+ [\x00\n\r]   { type = kind::atxMarker3; goto found; }
  "####"   / blank_or_tab+ [\x00\n\r]   { type = kind::atxMarker4; goto found; }
  "#####"  / blank_or_tab+ [\x00\n\r]   { type = kind::atxMarker5; goto found; }
  "######" / blank_or_tab+ [\x00\n\r]   { type = kind::atxMarker6; goto found; }
  "#"                                   { type = kind::hashMark; goto found; }

  // List numbers. A digit run that is no list number is text; no later
  // digit of the same run can start one, so the whole run is skipped.
  [0-9]+ "." / ([ \t\n\r] | nbsp)       { type = kind::listNumber; goto found; }
  [0-9]+                                { continue; }

  // Character references.
  "&" [aA] [mM] [pP] ";"                { type = kind::ampersandEntity; goto found; }
  "&" [A-Za-z0-9]+ ";"                  { type = kind::htmlEntity; goto found; }
  "&#" [0-9]+ ";"                       { type = kind::htmlEntity; goto found; }
  "&#" [xX] [0-9A-Fa-f]+ ";"            { type = kind::htmlEntity; goto found; }
  "&"                                   { type = kind::ampersand; goto found; }

  // Backslashes.
  "\\\\("                               { type = kind::mathParenOpen; goto found; }
  "\\\\)"                               { type = kind::mathParenClose; goto found; }
  "\\\\["                               { type = kind::mathBracketOpen; goto found; }
  "\\\\]"                               { type = kind::mathBracketClose; goto found; }
  "\\" [ !-/:-@[-`{-~]                  { type = kind::escaped; goto found; }
  "\\"                                  { type = kind::backslash; goto found; }

  // CriticMarkup markers.
  "{++"                                 { type = kind::criticAdditionOpen; goto found; }
  "++}"                                 { type = kind::criticAdditionClose; goto found; }
  "{--"                                 { type = kind::criticDeletionOpen; goto found; }
  "--}"                                 { type = kind::criticDeletionClose; goto found; }
  "{>>"                                 { type = kind::criticCommentOpen; goto found; }
  "<<}"                                 { type = kind::criticCommentClose; goto found; }
  "{~~"                                 { type = kind::criticSubstitutionOpen; goto found; }
  "~>"                                  { type = kind::criticSubstitutionDivider; goto found; }
  "~~}"                                 { type = kind::criticSubstitutionClose; goto found; }
  "{=="                                 { type = kind::criticHighlightOpen; goto found; }
  "==}"                                 { type = kind::criticHighlightClose; goto found; }

  // Markers and punctuation.
  "*"                                   { type = kind::star; goto found; }
  "_"                                   { type = kind::underscore; goto found; }
  "["                                   { type = kind::bracketOpen; goto found; }
  "]"                                   { type = kind::bracketClose; goto found; }
  "[>"                                  { type = kind::bracketAbbreviation; goto found; }
  "[^"                                  { type = kind::bracketFootnote; goto found; }
  "[?"                                  { type = kind::bracketGlossary; goto found; }
  "[#"                                  { type = kind::bracketCitation; goto found; }
  "!["                                  { type = kind::bracketImage; goto found; }
  "[%"                                  { type = kind::bracketVariable; goto found; }
  "("                                   { type = kind::parenOpen; goto found; }
  ")"                                   { type = kind::parenClose; goto found; }
  "<"                                   { type = kind::angleOpen; goto found; }
  ">"                                   { type = kind::angleClose; goto found; }
  "{{"                                  { type = kind::bracesDoubleOpen; goto found; }
  "}}"                                  { type = kind::bracesDoubleClose; goto found; }
  "`"+                                  { type = kind::backticks; goto found; }
  ":"                                   { type = kind::colon; goto found; }
  "---"                                 { type = kind::dashEm; goto found; }
  "--"                                  { type = kind::dashEn; goto found; }
  "-"                                   { type = kind::dashEn; goto found; }
  "..."                                 { type = kind::ellipsis; goto found; }
  ". . ."                               { type = kind::ellipsis; goto found; }
  "'"                                   { type = kind::quoteSingleMark; goto found; }
  "\""                                  { type = kind::quoteDoubleMark; goto found; }
  "''"                                  { type = kind::apostrophesDouble; goto found; }
  "<!--"                                { type = kind::htmlCommentOpen; goto found; }
  "-->"                                 { type = kind::htmlCommentClose; goto found; }
  "$"                                   { type = kind::mathDollar; goto found; }
  "$$"                                  { type = kind::mathDollarDouble; goto found; }
  "="                                   { type = kind::equals; goto found; }
  "|"+                                  { type = kind::pipe; goto found; }
  "+"                                   { type = kind::plus; goto found; }
  "/"                                   { type = kind::slash; goto found; }
  "^"                                   { type = kind::caret; goto found; }
  "~"                                   { type = kind::tilde; goto found; }
  "{{TOC}}"                             { type = kind::tocMarker; goto found; }
  "{{TOC:" [0-9] "}}"                   { type = kind::tocMarkerDepth; goto found; }
  "{{TOC:" [0-9] "-" [0-9] "}}"         { type = kind::tocMarkerRange; goto found; }
  // "{==" is longer, so "{=" here is never followed by a second '='.
  "{="                                  { type = kind::rawFilterOpen; goto found; }
  "{"                                   { type = kind::braceOpen; goto found; }
  "}"                                   { type = kind::braceClose; goto found; }
  "%"                                   { type = kind::percent; goto found; }
  "\xEF\xBF\xBC"                        { type = kind::objectReplacement; goto found; }

  // Runs of text (after_text_run) never reach the scanner.

  // Anything else (a lone blank, '!', '.', NUL, ...) is one byte of text.
  *                                     { continue; }
*/

/*!header:re2c:on*/
// lexer_lines.h: generated by re2c from markup/lexer.re. The line lexer as a
// template on its sink, so that a caller's sink is inlined into the scan.
#ifndef MARKUP_LEXER_LINES_H_
#define MARKUP_LEXER_LINES_H_

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "markup/lexer_internal.h"
#include "markup/token_slab_internal.h"

namespace markup::lexing {


// Bytes that start no pattern and may not follow one as part of it: letters,
// ',', ';', '?', '@', control bytes other than NUL, tab and line ends, DEL,
// and the bytes of multi-byte characters other than the lead bytes of a
// no-break space (C2) and of U+FFFC (EF).
inline constexpr std::array<bool, 256> kTextByte = [] {
  std::array<bool, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (unsigned char c : {',', ';', '?', '@'}) t[c] = true;
  for (int c = 0x01; c <= 0x1F; ++c) t[c] = c != '\t' && c != '\n' && c != '\r';
  for (int c = 0x7F; c <= 0xFF; ++c) t[c] = c != 0xC2 && c != 0xEF;
  return t;
}();
static_assert(!kTextByte[0] && !kTextByte[' '] && !kTextByte['0'] && kTextByte[0xC3]);

// Bytes after a single space that make it part of a pattern: another blank
// (or what may be the lead byte of a no-break space), a tab, a line end.
inline constexpr std::array<bool, 256> kSpaceJoins = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '\xC2'}) t[c] = true;
  return t;
}();

// The kind of the token the scanner gives for a byte that starts exactly
// one pattern, of that byte alone or a run of it (pipe and backticks); 0 for
// the others. These markers, the most frequent tokens with line feeds, are
// made without the scanner's dispatch (an indirect jump that mispredicts
// often), and so is a line feed no blank follows.
inline constexpr std::array<std::uint8_t, 256> kByteToken = [] {
  std::array<std::uint8_t, 256> t{};
  t['*'] = kind::star;
  t['_'] = kind::underscore;
  t[':'] = kind::colon;
  t[']'] = kind::bracketClose;
  t['('] = kind::parenOpen;
  t[')'] = kind::parenClose;
  t['"'] = kind::quoteDoubleMark;
  t['>'] = kind::angleClose;
  t['/'] = kind::slash;
  t['^'] = kind::caret;
  t['%'] = kind::percent;
  t['|'] = kind::pipe;
  t['`'] = kind::backticks;
  return t;
}();

// Steps over a run of bytes that the scanner would step over one by one as
// text: text bytes, and single spaces that no blank, tab or line end follows.
// Such a run starts no token, and stepping over it here is cheaper than a
// dispatch of the scanner per byte. While 17 bytes before `limit` are left,
// 16 are looked at at once: letters, and spaces before them, are text
// for certain; the first other byte is judged by the tables.
inline const char* after_text_run(const char* p, const char* limit) {
  for (;;) {
#if defined(__SSE2__)
    if (limit - p >= 17) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Letters have 0x41-0x5A or 0x61-0x7A; with bit 5 set, 0x61-0x7A
      // (bytes from 0x80 up are negative here).
      const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
      const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                           _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
      const auto text = static_cast<unsigned>(_mm_movemask_epi8(letter));
      const auto space =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
      const unsigned text_after =
          text >> 1 | unsigned{kTextByte[static_cast<unsigned char>(p[16])]} << 15;
      const unsigned run = text | (space & text_after);
      if (run == 0xFFFF) {
        p += 16;
        continue;
      }
      p += static_cast<unsigned>(__builtin_ctz(~run));  // a zero bit below bit 16
    }
#endif
    const auto c = static_cast<unsigned char>(*p);
    if (kTextByte[c]) {
      ++p;
    } else if (c == ' ' && kTextByte[static_cast<unsigned char>(p[1])]) {
      p += 2;
    } else if (c == ' ' && !kSpaceJoins[static_cast<unsigned char>(p[1])]) {
      return p + 1;
    } else {
      return p;
    }
  }
}

// Steps over four blanks (spaces or no-break spaces) at p; null when fewer
// than four blanks start there.
inline const char* after_four_blanks(const char* p) {
  for (int i = 0; i < 4; ++i) {
    if (p[0] == ' ') {
      p += 1;
    } else if (p[0] == '\xC2' && p[1] == '\xA0') {
      p += 2;
    } else {
      return nullptr;
    }
  }
  return p;
}

// A blank run that no line end follows gives one indentSpaces per four
// blanks, and deciding that takes a look at the run's end. Measuring the run
// again for every token would be quadratic in its length, so when the
// previous token was such an indentSpaces (its trailing context began at the
// cursor) and four more blanks follow, they are the next one: this takes them
// and returns true. Only an indentSpaces sets context_marker, and every other
// token moves the cursor past it, so the test can only pass right after one.
[[gnu::always_inline]] inline bool continues_indent(lexer_cursor* s, const char* limit) {
  if (s->context_marker == s->cursor && s->cursor < limit && s->cursor > s->start &&
      after_four_blanks(s->start) == s->cursor) {
    if (const char* next = after_four_blanks(s->cursor)) {
      s->start = s->cursor;
      s->cursor = s->context_marker = next;
      return true;
    }
  }
  return false;
}

// The bits a token_link holds for `t`: its address over 8, which fits 32
// bits below kTokenAddressLimit (no truncation to spend an instruction on).
inline std::uint64_t link_bits(const token* t) noexcept {
  static_assert(markup::kTokenAddressLimit == std::uintptr_t{1} << (32 + markup::kTokenLinkShift));
  const std::uint64_t bits = reinterpret_cast<std::uintptr_t>(t) >> markup::kTokenLinkShift;
#ifndef NDEBUG
  token_link link;
  link = const_cast<token*>(t);
  std::uint32_t held;
  std::memcpy(&held, &link, sizeof held);
  assert(bits == held);
#endif
  return bits;
}

// The thread's slab cursor, held in local variables while a range is lexed
// (through the thread-local record the compiler reloaded it for every token)
// and handed back by store(). Nothing else may take or free tokens on this
// thread between load() and store().
struct slot_cursor {
  char* next;
  char* end;  // next while the thread has freed slots to give first

  void load() noexcept {
    const markup::slab_detail::carver& c = markup::slab_detail::tls_carver;
    next = c.next;
    end = c.freed != nullptr ? next : c.end;
  }
  void store() const noexcept { markup::slab_detail::tls_carver.next = next; }

  // Storage for one token; null when no memory can be had.
  [[gnu::always_inline]] token* take() noexcept {
    if (next != end) [[likely]] {
      auto* t = reinterpret_cast<token*>(next);
      next += sizeof(token);
      ASAN_UNPOISON_MEMORY_REGION(t, sizeof(token));
      return t;
    }
    return take_slow();
  }

  // The end of the slab, or freed slots to take first.
  token* take_slow() noexcept {
    store();
    token* t = markup::token_slot_take();
    load();
    return t;
  }
};

// Makes `t` a token of kind `type` over [start, start + length) of a text
// shorter than kMaxTextBytes, as token_make leaves it (the flags 1, `tail`
// the token itself, which `self` holds as link bits), with the previous
// sibling `prev` (link bits; 0 for none). Written as whole words.
[[gnu::always_inline]] inline void fill_token(token* t, std::uint8_t type, std::uint32_t start,
                                              std::uint32_t length, std::uint64_t prev,
                                              std::uint64_t self) noexcept {
  static_assert(std::endian::native == std::endian::little && sizeof(token_offset) == 4 &&
                sizeof(token_link) == 4 && offsetof(token, next) == 0 &&
                offsetof(token, child) == 8 && offsetof(token, type) == 16 &&
                offsetof(token, may_open) == 17 && offsetof(token, may_close) == 18 &&
                offsetof(token, unpaired) == 19 && offsetof(token, start) == 20 &&
                offsetof(token, length) == 24 && offsetof(token, output_start) == 28 &&
                offsetof(token, output_length) == 32 && offsetof(token, prev) == 36 &&
                offsetof(token, tail) == 40 && offsetof(token, partner) == 44 &&
                sizeof(token) == 48);
  auto* bytes = reinterpret_cast<unsigned char*>(t);
  auto put = [bytes](std::size_t at, std::uint64_t word) { std::memcpy(bytes + at, &word, 8); };
  put(0, 0);
  put(8, 0);
  put(16, type | 0x01010100u | std::uint64_t{start} << 32);
  put(24, length);
  put(32, prev << 32);
  put(40, self);
}

// A line being made: its child chain so far.
struct line_chain {
  token* line;
  // Where the next child is linked: the line's `child`, then the last
  // child's `next` (at offset 0, so this is the last child itself).
  token** link;
  // The last child's link bits; 0 before the first. A whole word: spilled as
  // 32 bits and reloaded as 64, it stalled the reload behind the token stores.
  std::uint64_t last_bits;
};

// Appends a token of `type` over [from, to) of `text` to the line.
[[gnu::always_inline]] inline void append(slot_cursor& slots, line_chain& chain, std::uint8_t type,
                                          const char* from, const char* to,
                                          const char* text) noexcept {
  // take() written out: the null test then stays on the slow path (measured
  // faster than calling take()).
  token* t;
  if (slots.next != slots.end) [[likely]] {
    t = reinterpret_cast<token*>(slots.next);
    slots.next += sizeof(token);
    ASAN_UNPOISON_MEMORY_REGION(t, sizeof(token));
  } else {
    t = slots.take_slow();
    if (t == nullptr) return;
  }
  const std::uint64_t bits = link_bits(t);
  fill_token(t, type, static_cast<std::uint32_t>(from - text),
             static_cast<std::uint32_t>(to - from), chain.last_bits, bits);
  *chain.link = t;
  chain.link = reinterpret_cast<token**>(t);
  chain.last_bits = bits;
}

// Makes a line token starting at `from`, with no children yet; false when
// no token can be had (the token space is spent), and the lexing stops.
[[gnu::always_inline]] inline bool begin_line(slot_cursor& slots, line_chain& chain,
                                              const char* from, const char* text) noexcept {
  token* line = slots.take();
  if (line == nullptr) [[unlikely]]
    return false;
  fill_token(line, kind::root, static_cast<std::uint32_t>(from - text), 0, 0, link_bits(line));
  chain.line = line;
  chain.link = &line->child;
  chain.last_bits = 0;
  return true;
}

// Completes the line: its first child's tail, and its length up to `to`,
// where its last child ends.
[[gnu::always_inline]] inline void end_line(line_chain& chain, const char* to,
                                            const char* text) noexcept {
  token* line = chain.line;
  if (chain.link == &line->child) return;
  line->child->tail = reinterpret_cast<token*>(chain.link);
  auto* bytes = reinterpret_cast<unsigned char*>(line);
  std::uint32_t from;
  std::memcpy(&from, bytes + offsetof(token, start), sizeof from);
  const std::uint32_t length = static_cast<std::uint32_t>(to - text) - from;
  std::memcpy(bytes + offsetof(token, length), &length, sizeof length);
}

// Completes the line, whose last child ends at `to`, and gives it to the
// sink with the kind of its end; false when the sink stops the lexing.
template <class Sink>
[[gnu::always_inline]] inline bool hand_over(slot_cursor& slots, line_chain& chain, const char* to,
                                             const char* text, Sink& sink, token_kind end) noexcept {
  end_line(chain, to, text);
  // The sink may take and free tokens.
  slots.store();
  if (!sink(chain.line, end)) return false;
  slots.load();
  return true;
}

// markup_lex_lines with the sink called as sink(line, end), where it can be
// inlined. The sink is taken by value: its captures then lie in this frame,
// one load away per line rather than two through a reference.
template <class Sink>
void lex_lines(lexer_cursor* caller, const char* limit, const char* text, Sink sink) noexcept {
  slot_cursor slots;
  slots.load();
  line_chain chain;
  const char* start = caller->start;
  const char* cur = caller->cursor;
  const char* mar = caller->marker;
  const char* text_from = cur;  // the first byte in no token yet
  token_kind type;
  bool indent_open = false;  // the last token is an indentSpaces that may continue
  /*!stags:re2c format = "const char* @@ = nullptr;\n  "; */
  if (!begin_line(slots, chain, cur, text)) goto spent;
  // Only the caller's last token or an indentSpaces may be continued.
  if (continues_indent(caller, limit)) {
    start = caller->start;
    cur = caller->cursor;
    goto indent;
  }
scan:
  for (;;) {
    if (cur >= limit) {
      const char* to = text_from;
      if (text_from < limit) {
        append(slots, chain, kind::text, text_from, limit, text);
        to = limit;
      } else {
        indent_open = chain.link != &chain.line->child &&
                      reinterpret_cast<token*>(chain.link)->type == kind::indentSpaces;
      }
      hand_over(slots, chain, to, text, sink, kind::root);
      goto done;
    }
    // A run starts at a text byte, or at a single space before one (lone
    // spaces after tokens are common).
    if (kTextByte[static_cast<unsigned char>(*cur)] ||
        (*cur == ' ' && kTextByte[static_cast<unsigned char>(cur[1])])) {
      cur = after_text_run(cur + 1, limit);
      // A run ends before a byte that is no text byte: to the scanner.
      if (cur >= limit) continue;
    }
    start = cur;
    if (const std::uint8_t k = kByteToken[static_cast<unsigned char>(*cur)]) {
      const char c = *cur++;
      if (k == kind::pipe || k == kind::backticks) {
        while (*cur == c) ++cur;
      }
      type = static_cast<token_kind>(k);
      goto found;
    }
    if (*cur == '\n' && cur[1] != ' ') {
      ++cur;
      type = kind::lineEnd;
      goto line_end;
    }
    /*!use:re2c:tokens */
  }
found:
  if (start > text_from) append(slots, chain, kind::text, text_from, start, text);
  append(slots, chain, type, start, cur, text);
  text_from = cur;
  goto scan;
indent:
  if (start > text_from) append(slots, chain, kind::text, text_from, start, text);
  append(slots, chain, kind::indentSpaces, start, cur, text);
  // Four more blanks are the next indentSpaces: the pattern has looked at the
  // run's end (continues_indent).
  while (cur < limit) {
    const char* next = after_four_blanks(cur);
    if (next == nullptr) break;
    start = cur;
    cur = next;
    append(slots, chain, kind::indentSpaces, start, cur, text);
  }
  text_from = cur;
  goto scan;
line_end_carrying:
  // lineEndSpace or lineBreakSpace: the line ends before the blank, which
  // begins the next line.
  static_assert(kind::lineEnd == kind::lineEndSpace - 1 &&
                kind::lineBreak == kind::lineBreakSpace - 1);
  if (start > text_from) append(slots, chain, kind::text, text_from, start, text);
  append(slots, chain, type - 1, start, cur - 1, text);
  if (!hand_over(slots, chain, cur - 1, text, sink, type)) goto done;
  if (!begin_line(slots, chain, cur - 1, text)) goto spent;
  append(slots, chain, kind::spaceRun, cur - 1, cur, text);
  text_from = cur;
  goto scan;
line_end:
  if (start > text_from) append(slots, chain, kind::text, text_from, start, text);
  append(slots, chain, type, start, cur, text);
  if (!hand_over(slots, chain, cur, text, sink, type)) goto done;
  // No indentSpaces continues past a line end.
  if (!begin_line(slots, chain, cur, text)) goto spent;
  text_from = cur;
  goto scan;
spent:
  // No line token could be had: the lines handed over are all there is, and
  // whoever runs the parse learns of it from the slab (token_slots_refused).
  slots.store();
done:
  caller->start = start;
  caller->cursor = cur;
  caller->marker = mar;
  // As markup_lex leaves it: only an indentSpaces just taken may continue.
  caller->context_marker = indent_open ? cur : nullptr;
}


}  // namespace markup::lexing

#endif  // MARKUP_LEXER_LINES_H_
/*!header:re2c:off*/

namespace {

using markup::lexing::after_text_run;
using markup::lexing::continues_indent;
using markup::lexing::kTextByte;

// The scan of one token when no indentSpaces continues (continues_indent).
token_kind lex_scan(lexer_cursor* s, const char* limit) {
  // Trailing contexts overlap (blank runs, heading marks), so re2c keeps them
  // in tag variables; context_marker only marks where the context of the last
  // indentSpaces began.
  /*!stags:re2c format = "const char* @@ = nullptr;\n  "; */
  const char* cur = s->cursor;
  const char* mar = s->marker;
  const char* start = s->start;
  token_kind type;
  for (;;) {
    if (cur >= limit) {
      type = kind::root;
      goto done;
    }
    // A run starts at a text byte, or at a single space before one (lone
    // spaces after tokens are common).
    if (kTextByte[static_cast<unsigned char>(*cur)] ||
        (*cur == ' ' && kTextByte[static_cast<unsigned char>(cur[1])])) {
      cur = after_text_run(cur + 1, limit);
      // A run ends before a byte that is no text byte: to the scanner.
      if (cur >= limit) continue;
    }
    start = cur;
    /*!use:re2c:tokens */
  }
indent:
  s->context_marker = cur;
line_end:
line_end_carrying:
found:
done:
  s->start = start;
  s->cursor = cur;
  s->marker = mar;
  return type;
}


}  // namespace

token_kind markup_lex(lexer_cursor* caller, const char* limit) noexcept {
  lexer_cursor local = *caller;
  const token_kind type =
      continues_indent(&local, limit) ? kind::indentSpaces : lex_scan(&local, limit);
  *caller = local;
  return type;
}

void markup_lex_lines(lexer_cursor* s, const char* limit, const char* text, line_sink sink,
                      void* context) noexcept {
  auto call = [sink, context](token* line, token_kind end) { return sink(context, line, end); };
  markup::lexing::lex_lines(s, limit, text, call);
}
