// outline_lexer.re: the lexers of the OPML and iThoughts readers. re2c turns
// this file into outline_lexer.cpp in the build tree; the interface is
// declared in outline_lexer_internal.h.
//
// At each position the longest pattern wins, and of two equally long ones
// the first written. A tag whose end runs into a NUL byte does not match, so
// only its '<' is stepped over, like any byte that starts no pattern.
#include "markup/readers/outline_lexer_internal.h"

namespace {

using cursor_t = const unsigned char*;

inline cursor_t as_cursor(const char* text) { return reinterpret_cast<cursor_t>(text); }
inline const char* as_text(cursor_t p) { return reinterpret_cast<const char*>(p); }

// Whether the tag that ends just before `end` closes itself ("/>").
inline bool self_closing(cursor_t end) { return end[-2] == '/'; }

inline bool xml_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '_' || c == ':' || c == '-' || c == '.';
}
inline unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Whether [p, p + n) equals `word` (lower case) without regard to case.
bool equal_folded(cursor_t p, std::size_t n, const char* word) {
  std::size_t i = 0;
  for (; i < n && word[i]; ++i)
    if (lower(p[i]) != static_cast<unsigned char>(word[i])) return false;
  return i == n && !word[i];
}

// The kind of a topic tag that the special pattern below matched: the first
// attribute whose name ends in "text" and whose double-quoted value is the
// Preamble's or the Metadata's decides. The pattern has checked the tag's
// form, so the walk only reads names and values.
int special_topic_kind(cursor_t p, cursor_t end) {
  while (p < end) {
    while (p < end && xml_space(*p)) ++p;
    const cursor_t name = p;
    while (p < end && name_char(*p)) ++p;
    const std::size_t name_length = std::size_t(p - name);
    if (name_length == 0) break;
    cursor_t q = p;
    while (q < end && xml_space(*q)) ++q;
    if (q == end || *q != '=') continue;
    ++q;
    while (q < end && xml_space(*q)) ++q;
    const unsigned char quote = *q;
    cursor_t close = q + 1;
    while (close < end && *close != quote) ++close;
    p = close + 1;
    if (quote != '"' || name_length < 4 || !equal_folded(name + name_length - 4, 4, "text"))
      continue;
    const std::size_t value_length = std::size_t(close - q - 1);
    if (equal_folded(q + 1, value_length, "&gt;&gt;preamble&lt;&lt;"))
      return itmz_kind::itmzPreambleTopic;
    if (equal_folded(q + 1, value_length, "&gt;&gt;metadata&lt;&lt;"))
      return itmz_kind::itmzMetadataTopic;
  }
  return itmz_kind::itmzTopicOpen;  // not reached: the pattern holds a special value
}

// Whether a '>' comes after `cur` before the next NUL: every tag ends with
// one, so without it no tag can match at `cur`. The answer is kept in the
// scanner until the cursor passes the byte it found.
bool tag_can_end(outline_scanner* s, cursor_t cur) {
  if (!s->tag_end || as_cursor(s->tag_end) < cur) {
    // A plain loop: a checked strcspn would read to the text's end each time.
    cursor_t p = cur;
    while (*p != '\0' && *p != '>') ++p;
    s->tag_end = as_text(p);
  }
  return *s->tag_end == '>';
}

}  // namespace

/*!re2c
  re2c:api:style = free-form;
  re2c:define:YYCTYPE = "unsigned char";
  re2c:define:YYCURSOR = "cur";
  re2c:define:YYMARKER = "mar";
  re2c:yyfill:enable = 0;
  re2c:indent:string = "  ";

  ws = [ \t\n\r]+;
  tag_rest = [^>\x00]* ">";  // through the first '>'

  name = [A-Za-z_:] [A-Za-z0-9._:-]*;
  quoted = ["] [^"\x00]* ["] | ['] [^'\x00]* ['];
  attribute = name (ws? "=" ws? quoted)?;
  text_name = ([A-Za-z_:] [A-Za-z0-9._:-]*)? 'text';
  preamble_value = '"&gt;&gt;Preamble&lt;&lt;"';
  metadata_value = '"&gt;&gt;Metadata&lt;&lt;"';
*/

int opml_lex(outline_scanner* s, const char* limit) noexcept {
  using namespace opml_kind;
  cursor_t cur = as_cursor(s->cursor);
  cursor_t mar = cur;
  const cursor_t end = as_cursor(limit);
  cursor_t start = cur;
  int kind = root;
  for (;;) {
    if (cur >= end) break;
    if (*cur == '<' && !tag_can_end(s, cur)) {
      ++cur;
      continue;
    }
    start = cur;
    /*!re2c
      '<?xml' tag_rest { kind = opmlXmlDeclaration; break; }
      ws { kind = opmlBlank; break; }
      '<opml' tag_rest { kind = opmlOpen; break; }
      '</opml>' { kind = opmlClose; break; }
      '<head' tag_rest { kind = self_closing(cur) ? opmlHeadEmpty : opmlHeadOpen; break; }
      '</head>' { kind = opmlHeadClose; break; }
      '<title' tag_rest { kind = opmlTitleOpen; break; }
      '</title>' { kind = opmlTitleClose; break; }
      '<body' tag_rest { kind = opmlBodyOpen; break; }
      '</body>' { kind = opmlBodyClose; break; }
      '<outline' ws? 'text' ws? "=" ws? preamble_value ws? '_note' ws? "=" ws?
          ["] [^"\x00]* ["] ws? ">" { kind = opmlPreambleOutline; break; }
      '<outline' ws? 'text' ws? "=" ws? metadata_value ws? ">" {
        kind = opmlMetadataOutline;
        break;
      }
      '<outline' tag_rest { kind = self_closing(cur) ? opmlOutlineEmpty : opmlOutlineOpen; break; }
      '</outline>' { kind = opmlOutlineClose; break; }
      * { continue; }
    */
  }
  s->start = as_text(start);
  s->cursor = as_text(cur);
  s->marker = as_text(mar);
  return kind;
}

int itmz_lex(outline_scanner* s, const char* limit) noexcept {
  using namespace itmz_kind;
  cursor_t cur = as_cursor(s->cursor);
  cursor_t mar = cur;
  const cursor_t end = as_cursor(limit);
  cursor_t start = cur;
  int kind = root;
  for (;;) {
    if (cur >= end) break;
    if (*cur == '<' && !tag_can_end(s, cur)) {
      ++cur;
      continue;
    }
    start = cur;
    /*!re2c
      '<iThoughts' tag_rest { kind = itmzMapOpen; break; }
      '</iThoughts>' { kind = itmzMapClose; break; }
      '<topics>' { kind = itmzTopicsOpen; break; }
      '</topics>' { kind = itmzTopicsClose; break; }
      '<topic' (ws? attribute)* ws? text_name ws? "=" ws? (preamble_value | metadata_value)
          (ws? attribute)* ws? ">" {
        kind = special_topic_kind(start + 6, cur - 1);
        break;
      }
      '<topic' tag_rest { kind = self_closing(cur) ? itmzTopicEmpty : itmzTopicOpen; break; }
      '</topic>' { kind = itmzTopicClose; break; }
      '<relationships>' { kind = itmzRelationshipsOpen; break; }
      '</relationships>' { kind = itmzRelationshipsClose; break; }
      ws { kind = itmzBlank; break; }
      * { continue; }
    */
  }
  s->start = as_text(start);
  s->cursor = as_text(cur);
  s->marker = as_text(mar);
  return kind;
}
