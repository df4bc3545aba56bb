// lexer.re: the main lexer. re2c turns this file into lexer.cpp in the build
// tree; the interface is declared in lexer.h.
//
// At each position the longest pattern wins; when a longer pattern fails part
// way the scanner falls back to the longest shorter one that matched. Bytes
// that start no pattern are stepped over as text. Patterns never continue past
// a NUL byte, so the scan stops at the text's terminating NUL.
#include "markup/lexer_internal.h"

#include <array>
#include <cstdint>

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

// The scan of one token when no indentSpaces continues (continues_indent),
// on a cursor the caller keeps in registers.
[[gnu::always_inline]] inline token_kind lex_scan(lexer_cursor* s, const char* limit) {
  // Trailing contexts overlap (blank runs, heading marks), so re2c keeps them
  // in tag variables; context_marker only marks where the context of the last
  // indentSpaces began.
  /*!stags:re2c format = "const char* @@ = nullptr;\n  "; */
  for (;;) {
    if (s->cursor >= limit) return kind::root;
    s->start = s->cursor;
    if (kTextByte[static_cast<unsigned char>(*s->cursor)]) {
      s->cursor = after_text_run(s->cursor + 1);
      continue;
    }
    /*!re2c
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
      le " " / visible                      { return kind::lineEndSpace; }
      le                                    { return kind::lineEnd; }
      " " le                                { return kind::lineEnd; }
      blank blank+ le " " / visible         { return kind::lineBreakSpace; }
      blank blank+ le                       { return kind::lineBreak; }
      "\\" le                               { return kind::lineBreak; }
      "\t"                                  { return kind::indentTab; }
      blank{4} / blank* not_blank_or_le     {
        s->context_marker = s->cursor;
        return kind::indentSpaces;
      }
      blank{2,3} / not_blank_or_le          { return kind::spaceRun; }
      blank / "\t"                          { return kind::spaceRun; }

      // Heading marks: the blanks after the marks belong to the marker only
      // when visible text follows them.
      "#"     / [\x00\n\r]                  { return kind::atxMarker1; }
      "##"    / [\x00\n\r]                  { return kind::atxMarker2; }
      "###"   / [\x00\n\r]                  { return kind::atxMarker3; }
      "####"  / [\x00\n\r]                  { return kind::atxMarker4; }
      "#####" / [\x00\n\r]                  { return kind::atxMarker5; }
      "######" / [\x00\n\r]                 { return kind::atxMarker6; }
      "#"      blank_or_tab+ / not_blank_start { return kind::atxMarker1; }
      "##"     blank_or_tab+ / not_blank_start { return kind::atxMarker2; }
      "###"    blank_or_tab+ / not_blank_start { return kind::atxMarker3; }
      "####"   blank_or_tab+ / not_blank_start { return kind::atxMarker4; }
      "#####"  blank_or_tab+ / not_blank_start { return kind::atxMarker5; }
      "######" blank_or_tab+ / not_blank_start { return kind::atxMarker6; }
      "#"      / blank_or_tab+ [\x00\n\r]   { return kind::atxMarker1; }
      "##"     / blank_or_tab+ [\x00\n\r]   { return kind::atxMarker2; }
      "###"    / blank_or_tab+ [\x00\n\r]   { return kind::atxMarker3; }
      "####"   / blank_or_tab+ [\x00\n\r]   { return kind::atxMarker4; }
      "#####"  / blank_or_tab+ [\x00\n\r]   { return kind::atxMarker5; }
      "######" / blank_or_tab+ [\x00\n\r]   { return kind::atxMarker6; }
      "#"                                   { return kind::hashMark; }

      // List numbers. A digit run that is no list number is text; no later
      // digit of the same run can start one, so the whole run is skipped.
      [0-9]+ "." / ([ \t\n\r] | nbsp)       { return kind::listNumber; }
      [0-9]+                                { continue; }

      // Character references.
      "&" [aA] [mM] [pP] ";"                { return kind::ampersandEntity; }
      "&" [A-Za-z0-9]+ ";"                  { return kind::htmlEntity; }
      "&#" [0-9]+ ";"                       { return kind::htmlEntity; }
      "&#" [xX] [0-9A-Fa-f]+ ";"            { return kind::htmlEntity; }
      "&"                                   { return kind::ampersand; }

      // Backslashes.
      "\\\\("                               { return kind::mathParenOpen; }
      "\\\\)"                               { return kind::mathParenClose; }
      "\\\\["                               { return kind::mathBracketOpen; }
      "\\\\]"                               { return kind::mathBracketClose; }
      "\\" [ !-/:-@[-`{-~]                  { return kind::escaped; }
      "\\"                                  { return kind::backslash; }

      // CriticMarkup markers.
      "{++"                                 { return kind::criticAdditionOpen; }
      "++}"                                 { return kind::criticAdditionClose; }
      "{--"                                 { return kind::criticDeletionOpen; }
      "--}"                                 { return kind::criticDeletionClose; }
      "{>>"                                 { return kind::criticCommentOpen; }
      "<<}"                                 { return kind::criticCommentClose; }
      "{~~"                                 { return kind::criticSubstitutionOpen; }
      "~>"                                  { return kind::criticSubstitutionDivider; }
      "~~}"                                 { return kind::criticSubstitutionClose; }
      "{=="                                 { return kind::criticHighlightOpen; }
      "==}"                                 { return kind::criticHighlightClose; }

      // Markers and punctuation.
      "*"                                   { return kind::star; }
      "_"                                   { return kind::underscore; }
      "["                                   { return kind::bracketOpen; }
      "]"                                   { return kind::bracketClose; }
      "[>"                                  { return kind::bracketAbbreviation; }
      "[^"                                  { return kind::bracketFootnote; }
      "[?"                                  { return kind::bracketGlossary; }
      "[#"                                  { return kind::bracketCitation; }
      "!["                                  { return kind::bracketImage; }
      "[%"                                  { return kind::bracketVariable; }
      "("                                   { return kind::parenOpen; }
      ")"                                   { return kind::parenClose; }
      "<"                                   { return kind::angleOpen; }
      ">"                                   { return kind::angleClose; }
      "{{"                                  { return kind::bracesDoubleOpen; }
      "}}"                                  { return kind::bracesDoubleClose; }
      "`"+                                  { return kind::backticks; }
      ":"                                   { return kind::colon; }
      "---"                                 { return kind::dashEm; }
      "--"                                  { return kind::dashEn; }
      "-"                                   { return kind::dashEn; }
      "..."                                 { return kind::ellipsis; }
      ". . ."                               { return kind::ellipsis; }
      "'"                                   { return kind::quoteSingleMark; }
      "\""                                  { return kind::quoteDoubleMark; }
      "''"                                  { return kind::apostrophesDouble; }
      "<!--"                                { return kind::htmlCommentOpen; }
      "-->"                                 { return kind::htmlCommentClose; }
      "$"                                   { return kind::mathDollar; }
      "$$"                                  { return kind::mathDollarDouble; }
      "="                                   { return kind::equals; }
      "|"+                                  { return kind::pipe; }
      "+"                                   { return kind::plus; }
      "/"                                   { return kind::slash; }
      "^"                                   { return kind::caret; }
      "~"                                   { return kind::tilde; }
      "{{TOC}}"                             { return kind::tocMarker; }
      "{{TOC:" [0-9] "}}"                   { return kind::tocMarkerDepth; }
      "{{TOC:" [0-9] "-" [0-9] "}}"         { return kind::tocMarkerRange; }
      // "{==" is longer, so "{=" here is never followed by a second '='.
      "{="                                  { return kind::rawFilterOpen; }
      "{"                                   { return kind::braceOpen; }
      "}"                                   { return kind::braceClose; }
      "%"                                   { return kind::percent; }
      "\xEF\xBF\xBC"                        { return kind::objectReplacement; }

      // Runs of text (after_text_run) never reach the scanner.

      // Anything else (a lone blank, '!', '.', NUL, ...) is one byte of text.
      *                                     { continue; }
    */
  }
}

}  // namespace

token_kind markup_lex(lexer_cursor* caller, const char* limit) noexcept {
  lexer_cursor local = *caller;
  const token_kind type =
      continues_indent(&local, limit) ? kind::indentSpaces : lex_scan(&local, limit);
  *caller = local;
  return type;
}

token_kind markup_lex_line(lexer_cursor* caller, const char* limit, const char* text,
                           line_tokens* line) noexcept {
  lexer_cursor local = *caller;
  token* const parent = line->line;
  token* last = line->last;
  const char* text_from = line->text_from;
  auto add = [&](std::uint16_t type, const char* from, const char* to) {
    token* t = markup::new_token_in_text(type, static_cast<std::uint32_t>(from - text),
                                         static_cast<std::uint32_t>(to - from));
    if (t == nullptr) return;
    if (last != nullptr) {
      last->next = t;
      t->prev = last;
    } else {
      parent->child = t;
    }
    last = t;
  };
  // Only the caller's last token or an indentSpaces may be continued.
  token_kind type = continues_indent(&local, limit) ? kind::indentSpaces : lex_scan(&local, limit);
  for (;;) {
    if (type == kind::root) {
      if (text_from < limit) add(kind::text, text_from, limit);
      text_from = limit;
      break;
    }
    if (local.start > text_from) add(kind::text, text_from, local.start);
    text_from = local.cursor;
    if (type == kind::lineEnd || type == kind::lineBreak) {
      add(type, local.start, local.cursor);
      break;
    }
    if (type == kind::lineEndSpace || type == kind::lineBreakSpace) {
      add(type == kind::lineEndSpace ? kind::lineEnd : kind::lineBreak, local.start,
          local.cursor - 1);
      break;
    }
    add(type, local.start, local.cursor);
    if (type == kind::indentSpaces) {
      while (continues_indent(&local, limit)) {
        add(kind::indentSpaces, local.start, local.cursor);
        text_from = local.cursor;
      }
    }
    type = lex_scan(&local, limit);
  }
  *caller = local;
  line->last = last;
  line->text_from = text_from;
  return type;
}
