// lexer.re: the main lexer. re2c turns this file into lexer.cpp in the build
// tree; the interface is declared in lexer.h.
//
// At each position the longest pattern wins; when a longer pattern fails part
// way the scanner falls back to the longest shorter one that matched. Bytes
// that start no pattern are stepped over as text. Patterns never continue past
// a NUL byte, so the scan stops at the text's terminating NUL.
#include "markup/lexer_internal.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "markup/char_class.h"
#include "markup/token_slab_internal.h"

namespace {

// Bytes that start no pattern and may not follow one as part of it: letters,
// ',', ';', '?', '@', control bytes other than NUL, tab and line ends, DEL,
// and the bytes of multi-byte characters other than the lead bytes of a
// no-break space (C2) and of U+FFFC (EF).
constexpr std::array<bool, 256> kTextByte = [] {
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
constexpr std::array<bool, 256> kSpaceJoins = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '\xC2'}) t[c] = true;
  return t;
}();

// Steps over a run of bytes that the scanner would step over one by one as
// text: text bytes, and single spaces that no blank, tab or line end follows.
// Such a run starts no token, and stepping over it here is a table look-up
// per byte instead of a dispatch of the scanner.
inline const char* after_text_run(const char* p) {
  for (;;) {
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

// The patterns. Each use below sits in a `for (;;)` loop over the text and
// matches one pattern: a token sets `type` and leaves the loop for `line_end`
// (a line end), `indent` (an indentSpaces) or `found` (any other token);
// `continue` steps over bytes of text. The scan is written out in each of the
// two lexers: re2c's computed gotos keep a function from being inlined, and
// markup_lex_lines keeps its cursor in registers from token to token.
/*!rules:re2c:tokens
  re2c:api:style = free-form;
  re2c:define:YYCTYPE = "unsigned char";
  re2c:define:YYCURSOR = "s->cursor";
  re2c:define:YYMARKER = "s->marker";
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
  le " " / visible                      { type = kind::lineEndSpace; goto line_end; }
  le                                    { type = kind::lineEnd; goto line_end; }
  " " le                                { type = kind::lineEnd; goto line_end; }
  blank blank+ le " " / visible         { type = kind::lineBreakSpace; goto line_end; }
  blank blank+ le                       { type = kind::lineBreak; goto line_end; }
  "\\" le                               { type = kind::lineBreak; goto line_end; }
  "\t"                                  { type = kind::indentTab; goto found; }
  blank{4} / blank* not_blank_or_le     {
    s->context_marker = s->cursor;
    type = kind::indentSpaces;
    goto indent;
  }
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

// The scan of one token when no indentSpaces continues (continues_indent).
token_kind lex_scan(lexer_cursor* s, const char* limit) {
  // Trailing contexts overlap (blank runs, heading marks), so re2c keeps them
  // in tag variables; context_marker only marks where the context of the last
  // indentSpaces began.
  /*!stags:re2c format = "const char* @@ = nullptr;\n  "; */
  token_kind type;
  for (;;) {
    if (s->cursor >= limit) return kind::root;
    s->start = s->cursor;
    if (kTextByte[static_cast<unsigned char>(*s->cursor)]) {
      s->cursor = after_text_run(s->cursor + 1);
      continue;
    }
    /*!use:re2c:tokens */
  }
line_end:
indent:
found:
  return type;
}

// Makes a lexer's tokens from the thread's open slab. The slab cursor is held
// here in registers and written back by store(): the record stores would
// otherwise make the compiler reload it for every token. Nothing else may
// take or free tokens on this thread between load() and store().
class line_carver {
 public:
  line_carver() noexcept : c_(markup::slab_detail::tls_carver) { load(); }
  line_carver(const line_carver&) = delete;
  line_carver& operator=(const line_carver&) = delete;
  ~line_carver() { store(); }

  // A token of kind `type` over [start, start + length) of a text shorter
  // than kMaxTextBytes, with `prev` as its previous sibling; null when no
  // memory can be had.
  token* make(std::uint16_t type, std::uint32_t start, std::uint32_t length, token* prev) noexcept {
    token* t;
    if (next_ != end_) [[likely]] {
      t = reinterpret_cast<token*>(next_);
      next_ += sizeof(token);
      ASAN_UNPOISON_MEMORY_REGION(t, sizeof(token));
    } else {
      // The end of the slab, or freed slots to take first.
      store();
      t = markup::token_slot_take();
      load();
      if (t == nullptr) return nullptr;
    }
    static_assert(std::endian::native == std::endian::little && sizeof(token_offset) == 4 &&
                  offsetof(token, may_open) == offsetof(token, type) + 1 &&
                  offsetof(token, may_close) == offsetof(token, type) + 2 &&
                  offsetof(token, unpaired) == offsetof(token, type) + 3 &&
                  offsetof(token, length) == offsetof(token, start) + 4);
    *t = token{};
    const std::uint32_t head = type | 1u << 8 | 1u << 16 | 1u << 24;
    const std::uint64_t range = start | std::uint64_t{length} << 32;
    auto* bytes = reinterpret_cast<unsigned char*>(t);
    std::memcpy(bytes + offsetof(token, type), &head, sizeof head);
    std::memcpy(bytes + offsetof(token, start), &range, sizeof range);
    t->prev = prev;
    t->tail = t;
    return t;
  }

  // Hands the slab cursor back to the thread, and takes it again.
  void store() noexcept { c_.next = next_; }
  void load() noexcept {
    next_ = c_.next;
    end_ = c_.freed != nullptr ? next_ : c_.end;
  }

 private:
  markup::slab_detail::carver& c_;
  char* next_;
  char* end_;  // next_ while the thread has freed slots to give first
};

}  // namespace

token_kind markup_lex(lexer_cursor* caller, const char* limit) noexcept {
  lexer_cursor local = *caller;
  const token_kind type =
      continues_indent(&local, limit) ? kind::indentSpaces : lex_scan(&local, limit);
  *caller = local;
  return type;
}

void markup_lex_lines(lexer_cursor* caller, const char* limit, const char* text, line_sink sink,
                      void* context) noexcept {
  lexer_cursor local = *caller;
  line_carver carve;
  token* line = nullptr;
  token* last = nullptr;
  const char* text_from = local.cursor;
  auto add = [&](std::uint16_t type, const char* from, const char* to) {
    token* t = carve.make(type, static_cast<std::uint32_t>(from - text),
                          static_cast<std::uint32_t>(to - from), last);
    if (t == nullptr) return;
    if (last != nullptr) {
      last->next = t;
    } else {
      line->child = t;
    }
    last = t;
  };
  auto begin_line = [&](bool carries) {
    const char* from = carries ? local.cursor - 1 : local.cursor;
    line = carve.make(kind::root, static_cast<std::uint32_t>(from - text), 0, nullptr);
    last = nullptr;
    if (carries) add(kind::spaceRun, from, local.cursor);
    text_from = local.cursor;
  };
  auto end_line = [&](token_kind end) {
    if (last != nullptr) {
      line->child->tail = last;
      const std::uint64_t to = last->start + last->length;
      line->length = to >= line->start ? to - line->start : 0;
    }
    // The sink may take and free tokens.
    carve.store();
    const bool more = sink(context, line, end);
    carve.load();
    return more;
  };
  /*!stags:re2c format = "const char* @@ = nullptr;\n  "; */
  lexer_cursor* const s = &local;
  token_kind type;
  bool carries;
  begin_line(false);
  // Only the caller's last token or an indentSpaces may be continued.
  if (continues_indent(s, limit)) goto indent;
scan:
  for (;;) {
    if (s->cursor >= limit) {
      if (text_from < limit) add(kind::text, text_from, limit);
      end_line(kind::root);
      goto done;
    }
    s->start = s->cursor;
    if (kTextByte[static_cast<unsigned char>(*s->cursor)]) {
      s->cursor = after_text_run(s->cursor + 1);
      continue;
    }
    /*!use:re2c:tokens */
  }
found:
  if (s->start > text_from) add(kind::text, text_from, s->start);
  add(type, s->start, s->cursor);
  text_from = s->cursor;
  goto scan;
indent:
  if (s->start > text_from) add(kind::text, text_from, s->start);
  add(kind::indentSpaces, s->start, s->cursor);
  while (continues_indent(s, limit)) add(kind::indentSpaces, s->start, s->cursor);
  text_from = s->cursor;
  goto scan;
line_end:
  if (s->start > text_from) add(kind::text, text_from, s->start);
  carries = type == kind::lineEndSpace || type == kind::lineBreakSpace;
  add(type == kind::lineEndSpace    ? kind::lineEnd
      : type == kind::lineBreakSpace ? kind::lineBreak
                                     : type,
      s->start, carries ? s->cursor - 1 : s->cursor);
  if (end_line(type)) {
    // No indentSpaces continues past a line end.
    begin_line(carries);
    goto scan;
  }
done:
  *caller = local;
}
