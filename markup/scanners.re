// scanners.re: recognisers for line and inline constructs. re2c turns this
// file into scanners.cpp in the build tree; the interface is declared in
// scanners.h.
//
// Every recogniser is one longest-match scan from the given byte. No pattern
// continues past a NUL byte, so a scan never reads beyond the text's end.
#include <array>

#include "markup/scanners_internal.h"

namespace {

using cursor_t = const unsigned char*;

inline cursor_t as_cursor(const char* text) { return reinterpret_cast<cursor_t>(text); }

// The length of a match that ends with an end of line: a line end counts,
// the terminating NUL does not.
inline size_t through_eol(cursor_t start, cursor_t end) {
  size_t n = size_t(end - start);
  return end[-1] == '\0' ? n - 1 : n;
}

// Steps over a run of line characters (line_char below): ASCII other than
// NUL, LF and CR, and well-formed multi-byte sequences (mb below). ASCII is
// taken a byte at a time without a scanner dispatch.
inline cursor_t after_line_chars(cursor_t p) {
  auto cont = [](unsigned char c) { return c >= 0x80 && c <= 0xBF; };
  for (;;) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c == 0 || c == '\n' || c == '\r') return p;
      ++p;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(p[1])) return p;
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (!(c == 0xE0 ? p[1] >= 0xA0 && p[1] <= 0xBF : cont(p[1])) || !cont(p[2])) return p;
      p += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      const bool second = c == 0xF0   ? p[1] >= 0x90 && p[1] <= 0xBF
                          : c == 0xF4 ? p[1] >= 0x80 && p[1] <= 0x8F
                                      : cont(p[1]);
      if (!second || !cont(p[2]) || !cont(p[3])) return p;
      p += 4;
    } else {
      return p;
    }
  }
}

}  // namespace

/*!re2c
  re2c:api:style = free-form;
  re2c:define:YYCTYPE = "unsigned char";
  re2c:define:YYCURSOR = "p";
  re2c:define:YYMARKER = "marker";
  re2c:yyfill:enable = 0;
  re2c:indent:string = "  ";
  re2c:indent:top = 1;

  cont     = [\x80-\xBF];
  nbsp     = "\xC2\xA0";
  blank    = " " | nbsp;
  w        = blank | "\t";
  le       = "\r\n" | "\n" | "\r";
  eol      = le | "\x00";
  indent   = blank{0,3};

  // One well-formed multi-byte UTF-8 sequence.
  mb       = [\xC2-\xDF] cont
           | "\xE0" [\xA0-\xBF] cont
           | [\xE1-\xEF] cont cont
           | "\xF0" [\x90-\xBF] cont cont
           | [\xF1-\xF3] cont cont cont
           | "\xF4" [\x80-\x8F] cont cont;
  // Any character of a line: ASCII other than NUL, LF and CR, or a
  // well-formed multi-byte sequence.
  line_char = [\x01-\x09\x0B\x0C\x0E-\x7F] | mb;
  // A visible character: ASCII other than blank, tab, NUL, LF and CR, or a
  // well-formed multi-byte sequence.
  visible  = [\x01-\x08\x0B\x0C\x0E-\x1F\x21-\x7F] | mb;
*/

// --- line constructs -------------------------------------------------------------

size_t match_atx_heading_marker(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  (void)marker;
  /*!re2c
    "#"+ w+ visible  { return size_t(p - start); }
    *                { return 0; }
  */
}

size_t match_setext_underline(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  (void)marker;
  /*!re2c
    indent ("="{2,} | "-"{2,}) eol  { return through_eol(start, p); }
    *                               { return 0; }
  */
}

size_t match_fence_plain(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  (void)marker;
  /*!re2c
    indent ("`"{3,} | "~"{3,}) w* eol  { return through_eol(start, p); }
    *                                  { return 0; }
  */
}

size_t match_fence_with_info(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  (void)marker;
  /*!re2c
    info_char = [\x01-\x09\x0B\x0C\x0E-\x26\x28-\x5F\x61-\x7F] | mb;
    indent ("`"{3,} | "~"{3,}) info_char+ eol  { return through_eol(start, p); }
    *                                          { return 0; }
  */
}

/*!re2c
  meta_key  = [A-Za-z0-9] ([A-Za-z0-9 \t\-._] | nbsp)*;
  meta_line = meta_key ":" line_char* eol;
*/

size_t match_metadata_line(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  /*!re2c
    meta_line                             { return through_eol(start, p); }
    indent "-"{3,} le meta_line           { return through_eol(start, p); }
    *                                     { return 0; }
  */
}

size_t match_metadata_key_only(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  /*!re2c
    meta_key ":" w* eol  { return through_eol(start, p); }
    *                    { return 0; }
  */
}

size_t match_metadata_key(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  (void)marker;
  /*!re2c
    meta_key  { return size_t(p - start); }
    *         { return 0; }
  */
}

size_t match_definition_marker(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  (void)marker;
  /*!re2c
    indent ":" (w | visible)  { return size_t(p - start); }
    *                         { return 0; }
  */
}

namespace {

// Byte classes of a separator row: cell body, blank or tab, the first byte
// of a no-break space.
enum : unsigned char { kOtherByte = 0, kBodyByte = 1, kBlankByte = 2, kNbspLead = 3 };

constexpr auto kSeparatorClass = [] {
  std::array<unsigned char, 256> c{};
  for (unsigned char b : {'-', '+', ':', '='}) c[b] = kBodyByte;
  c[' '] = c['\t'] = kBlankByte;
  c[0xC2] = kNbspLead;
  return c;
}();

// Steps over blanks, tabs and no-break spaces (w above).
inline cursor_t after_blanks(cursor_t p) {
  for (;;) {
    const unsigned char k = kSeparatorClass[*p];
    if (k == kBlankByte) {
      ++p;
    } else if (k == kNbspLead && p[1] == 0xA0) {
      p += 2;
    } else {
      return p;
    }
  }
}

// Steps over a cell body and the blanks after it; null when there is no body.
inline cursor_t after_cell(cursor_t p) {
  if (kSeparatorClass[*p] != kBodyByte) return nullptr;
  do ++p;
  while (kSeparatorClass[*p] == kBodyByte);
  return after_blanks(p);
}

}  // namespace

// ("|" w* | w+)? cell_body w* "|" (w* cell_body w* "|")* (w* cell_body)? w* eol,
// by hand: the classes of the pattern do not overlap, so one greedy pass
// decides it, without a state machine's dispatch per byte.
size_t match_table_separator_line(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p;
  if (*p == '|') ++p;
  p = after_cell(after_blanks(p));
  if (p == nullptr || *p != '|') return 0;
  for (;;) {
    p = after_blanks(p + 1);
    cursor_t cell = after_cell(p);
    if (cell == nullptr) break;
    p = cell;
    if (*p != '|') break;
  }
  // The end of line: CR LF, LF and CR count, the NUL does not.
  if (*p == '\r' && p[1] == '\n') return size_t(p + 2 - start);
  if (*p == '\n' || *p == '\r') return size_t(p + 1 - start);
  return *p == '\0' ? size_t(p - start) : 0;
}

size_t match_table_alignment_cell(const char* text) noexcept {
  cursor_t p = as_cursor(text), marker;
  (void)marker;
  /*!re2c
    align_dashes = [\-=]+;
    cell_end = w* ("|" | eol);
    w* ":" align_dashes cell_end          { return 1; }
    w* align_dashes ":" cell_end          { return 2; }
    w* ":" align_dashes ":" cell_end      { return 4; }
    w* align_dashes "+" cell_end          { return 8; }
    w* ":" align_dashes "+" cell_end      { return 9; }
    w* align_dashes ":+" cell_end         { return 10; }
    w* ":" align_dashes ":+" cell_end     { return 12; }
    *                                     { return 0; }
  */
}

/*!re2c
  // A definition label: characters other than NUL, LF, CR and ']', not
  // ending in a backslash.
  label_char  = [\x01-\x09\x0B\x0C\x0E-\x5C\x5E-\x7F] | mb;
  label_last  = [\x01-\x09\x0B\x0C\x0E-\x5B\x5E-\x7F] | mb;
  label       = label_char* label_last;
*/

// What a definition start gives: the bytes from the start to the end of
// the line's text when kMeasure, else 1.
template <bool kMeasure>
size_t start_value([[maybe_unused]] cursor_t start, [[maybe_unused]] cursor_t p) {
  if constexpr (kMeasure) return size_t(after_line_chars(p) - start);
  return 1;
}

template <bool kMeasure>
size_t abbreviation_definition_start(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  /*!re2c
    indent "[>" label "]:" line_char  { return start_value<kMeasure>(start, p); }
    *                                { return 0; }
  */
}

size_t match_abbreviation_definition_start(const char* text) noexcept {
  return abbreviation_definition_start<true>(text);
}

bool abbreviation_definition_starts(const char* text) noexcept {
  return abbreviation_definition_start<false>(text) != 0;
}

template <bool kMeasure>
size_t citation_definition_start(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  /*!re2c
    indent "[#" label "]:" line_char  { return start_value<kMeasure>(start, p); }
    *                                { return 0; }
  */
}

size_t match_citation_definition_start(const char* text) noexcept {
  return citation_definition_start<true>(text);
}

bool citation_definition_starts(const char* text) noexcept {
  return citation_definition_start<false>(text) != 0;
}

template <bool kMeasure>
size_t footnote_definition_start(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  /*!re2c
    indent "[^" label "]:" line_char  { return start_value<kMeasure>(start, p); }
    *                                { return 0; }
  */
}

size_t match_footnote_definition_start(const char* text) noexcept {
  return footnote_definition_start<true>(text);
}

bool footnote_definition_starts(const char* text) noexcept {
  return footnote_definition_start<false>(text) != 0;
}

template <bool kMeasure>
size_t glossary_definition_start(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  /*!re2c
    indent "[?" label "]:" line_char  { return start_value<kMeasure>(start, p); }
    *                                { return 0; }
  */
}

size_t match_glossary_definition_start(const char* text) noexcept {
  return glossary_definition_start<true>(text);
}

bool glossary_definition_starts(const char* text) noexcept {
  return glossary_definition_start<false>(text) != 0;
}

template <bool kMeasure>
size_t link_definition_start(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  /*!re2c
    indent "[" label "]:" line_char  { return start_value<kMeasure>(start, p); }
    *                               { return 0; }
  */
}

size_t match_link_definition_start(const char* text) noexcept {
  return link_definition_start<true>(text);
}

bool link_definition_starts(const char* text) noexcept {
  return link_definition_start<false>(text) != 0;
}

size_t match_link_definition(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  /*!re2c
    dest_char   = [\x01-\x08\x0B\x0C\x0E-\x1F\x21-\x7F] | [\xC2] [\x80-\x9F\xA1-\xBF]
                | [\xC3-\xDF] cont | "\xE0" [\xA0-\xBF] cont | [\xE1-\xEF] cont cont
                | "\xF0" [\x90-\xBF] cont cont | [\xF1-\xF3] cont cont cont
                | "\xF4" [\x80-\x8F] cont cont;
    dq_char     = [\x01-\x09\x0B\x0C\x0E-\x21\x23-\x7F] | mb;
    sq_char     = [\x01-\x09\x0B\x0C\x0E-\x26\x28-\x7F] | mb;
    paren_char  = [\x01-\x09\x0B\x0C\x0E-\x28\x2A-\x7F] | mb;
    def_title   = "\"" dq_char* "\"" | "'" sq_char* "'" | "(" paren_char* ")";

    indent "[" label "]:" w* (le w*)? dest_char+ (w* le? def_title)? w* eol
        { return through_eol(start, p); }
    *   { return 0; }
  */
}

// --- inline constructs -----------------------------------------------------------

/*!re2c
  sep        = w* le? w*;
  attr_key   = [:_A-Za-z] [A-Za-z0-9:_\-.]*;
  quoted     = "\"" dq_char* "\"" | "'" sq_char* "'";
  attr_value = quoted | [A-Za-z0-9\-.]+;
  attribute  = sep attr_key "=" w* attr_value;
*/

size_t match_blank_run(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  (void)marker;
  /*!re2c
    w+ | w* le w*  { return size_t(p - start); }
    *              { return 0; }
  */
}

size_t match_attribute_key(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  (void)marker;
  /*!re2c
    attr_key  { return size_t(p - start); }
    *         { return 0; }
  */
}

size_t match_attribute_value(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  /*!re2c
    attr_value  { return size_t(p - start); }
    *           { return 0; }
  */
}

size_t match_attribute(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  /*!re2c
    attribute  { return size_t(p - start); }
    *          { return 0; }
  */
}

size_t match_attribute_list(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  /*!re2c
    attribute+  { return size_t(p - start); }
    *           { return 0; }
  */
}

/*!re2c
  // A host runs to the first NUL, tab, line end, space, '>', no-break space or
  // malformed byte.
  host_char = [\x01-\x08\x0B\x0C\x0E-\x1F\x21-\x3D\x3F-\x7F] | [\xC2] [\x80-\x9F\xA1-\xBF]
            | [\xC3-\xDF] cont | "\xE0" [\xA0-\xBF] cont | [\xE1-\xEF] cont cont
            | "\xF0" [\x90-\xBF] cont cont | [\xF1-\xF3] cont cont cont
            | "\xF4" [\x80-\x8F] cont cont;
  email = 'mailto:'? [!$%+\-./0-9A-Z_a-z~]+ "@" host_char+;
*/

size_t match_email_address(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  /*!re2c
    email  { return size_t(p - start); }
    *      { return 0; }
  */
}

size_t match_url(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  /*!re2c
    [A-Za-z\-]+ "://" host_char+ | email  { return size_t(p - start); }
    *                                     { return 0; }
  */
}

size_t match_link_destination(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  /*!re2c
    dest_char+  { return size_t(p - start); }
    *           { return 0; }
  */
}

namespace {
// The length of the destination character at `text`; 0 when none starts there.
size_t link_destination_char(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  (void)marker;
  /*!re2c
    dest_char  { return size_t(p - start); }
    *          { return 0; }
  */
}
}  // namespace

size_t match_link_destination_within(const char* text, size_t max) noexcept {
  size_t length = 0;
  while (length < max) {
    const size_t n = link_destination_char(text + length);
    if (n == 0) break;
    length += n;
  }
  return length < max ? length : max;
}

size_t match_link_title(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  /*!re2c
    def_title  { return size_t(p - start); }
    *          { return 0; }
  */
}

/*!re2c
  // Comment content: no '>', NUL or malformed byte; a line end is followed by
  // neither another line end nor '>', and a '-' after a line end is content.
  // The first content character is no line end and no '-'. The comment closes
  // at the first '>', which two or more dashes must precede.
  comment_char  = [\x01-\x09\x0B\x0C\x0E-\x3D\x3F-\x7F] | mb;
  comment_first = [\x01-\x09\x0B\x0C\x0E-\x2C\x2E-\x3D\x3F-\x7F] | mb;
  html_comment  = "<!--" comment_first (comment_char | le comment_char)* "--" ">";

  tag_name      = [A-Za-z] [A-Za-z0-9\-]*;
  bool_attr     = 'allowfullscreen' | 'autoplay' | 'controls' | 'loop' | 'muted';
  tag_attr      = sep (bool_attr | attr_key "=" w* attr_value);
  open_tag      = "<" tag_name tag_attr* w* "/"? ">";
  close_tag     = "</" tag_name w* ">";
  inline_html   = html_comment | open_tag | close_tag;

  block_name    = 'address' | 'article' | 'aside' | 'blockquote' | 'canvas' | 'center'
                | 'dd' | 'dir' | 'div' | 'dl' | 'dt' | 'fieldset' | 'figcaption' | 'figure'
                | 'footer' | 'form' | 'frameset' | 'h1' | 'h2' | 'h3' | 'h4' | 'h5' | 'h6'
                | 'header' | 'hgroup' | 'hr' | 'isindex' | 'li' | 'main' | 'menu' | 'nav'
                | 'noframes' | 'noscript' | 'ol' | 'output' | 'p' | 'pre' | 'section'
                | 'table' | 'tbody' | 'td' | 'tfoot' | 'th' | 'thead' | 'tr' | 'ul' | 'video';
*/

size_t match_html_comment(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  /*!re2c
    html_comment  { return size_t(p - start); }
    *             { return 0; }
  */
}

size_t match_inline_html(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  /*!re2c
    inline_html  { return size_t(p - start); }
    *            { return 0; }
  */
}

size_t match_html_block_tag(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  /*!re2c
    "<" "/"? block_name tag_attr* "/"? ">"  { return size_t(p - start); }
    *                                       { return 0; }
  */
}

size_t match_html_tag_line(const char* text) noexcept {
  cursor_t p = as_cursor(text), start = p, marker;
  /*!re2c
    inline_html w* le  { return size_t(p - start); }
    *                  { return 0; }
  */
}
