// line_scanners.cpp: forward-only recognisers of Markdown line kinds.
#include <cstdint>

#include "textengine/line_scanners_internal.h"

namespace {

using byte = unsigned char;

bool is_blank(byte c) { return c == ' ' || c == '\t'; }
bool is_digit(byte c) { return c >= '0' && c <= '9'; }
bool is_alnum(byte c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
bool in(byte c, byte lo, byte hi) { return c >= lo && c <= hi; }

// Length of the line end at p (NUL counts as one byte), 0 when p holds none.
size_t line_end_at(const byte* p) {
  // Counting NUL as a line end is what stops the scanning loops at the end of the text.
  if (*p == '\0' || *p == '\n') return 1;
  if (*p == '\r') return p[1] == '\n' ? 2 : 1;
  return 0;
}

// Length of one well-formed UTF-8 character other than NUL, LF and CR at p;
// 0 for a line end or a malformed sequence.
size_t char_at(const byte* p) {
  const byte b = p[0];
  if (b == 0 || b == '\n' || b == '\r') return 0;
  if (b < 0x80) return 1;
  // Continuation bytes are tested left to right and NUL is not one, so a truncated sequence never
  // leads to a read beyond the terminator.
  auto cont = [&](int i) { return in(p[i], 0x80, 0xBF); };
  if (in(b, 0xC2, 0xDF)) return cont(1) ? 2 : 0;
  // The narrower second-byte ranges refuse overlong forms after E0 and F0, surrogates after ED,
  // and values above U+10FFFF after F4. ED must be handled before the general E1-EF case, which
  // would accept it.
  if (b == 0xE0) return in(p[1], 0xA0, 0xBF) && cont(2) ? 3 : 0;
  if (b == 0xED) return in(p[1], 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (in(b, 0xE1, 0xEF)) return cont(1) && cont(2) ? 3 : 0;
  if (b == 0xF0) return in(p[1], 0x90, 0xBF) && cont(2) && cont(3) ? 4 : 0;
  if (in(b, 0xF1, 0xF3)) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b == 0xF4) return in(p[1], 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Well-formed characters through the line end: the length, or 0 when a
// malformed byte comes first.
size_t valid_rest(const byte* p) {
  size_t i = 0;
  for (;;) {
    // Tested before char_at, which returns 0 for line ends as well as malformed bytes. A match is
    // at least 1 long, so 0 can only mean failure.
    if (const size_t le = line_end_at(p + i)) return i + le;
    const size_t n = char_at(p + i);
    if (!n) return 0;
    i += n;
  }
}

// Whole-line match: prefix bytes already matched, then the rest of line.
size_t with_rest(const byte* p, size_t prefix) {
  const size_t rest = valid_rest(p + prefix);
  return rest ? prefix + rest : 0;
}

size_t blanks(const byte* p) {
  size_t i = 0;
  while (is_blank(p[i])) ++i;
  return i;
}

const byte* bytes(const char* s) { return reinterpret_cast<const byte*>(s); }

// A key line of metadata: key, ":" and the rest of line.
size_t key_line(const byte* p) {
  const size_t key = qv_match_metadata_key(reinterpret_cast<const char*>(p));
  if (!key || p[key] != ':') return 0;
  // For "Title: X" and a line feed, the key is 5 bytes, the prefix 6 and the rest 3, giving 9.
  return with_rest(p, key + 1);
}

}  // namespace

size_t qv_match_atx_heading(const char* s) noexcept {
  if (!s) return 0;
  const byte* p = bytes(s);
  size_t hashes = 0;
  while (p[hashes] == '#' && hashes < 7) ++hashes;
  // The count runs to seven so that a seventh hash is noticed and refused. A blank must follow, so
  // hashes directly before a line end do not match.
  if (hashes < 1 || hashes > 6 || !is_blank(p[hashes])) return 0;
  return with_rest(p, hashes + 1);
}

size_t qv_atx_level(const char* s) noexcept {
  if (!s) return 0;
  size_t n = 0;
  while (n < 6 && s[n] == '#') ++n;
  // Nothing after the hashes is checked and the count stops at six, so seven hashes also give 6.
  return n;
}

size_t qv_match_blank_line(const char* s) noexcept {
  if (!s) return 0;
  const byte* p = bytes(s);
  const size_t b = blanks(p);
  const size_t le = line_end_at(p + b);
  return le ? b + le : 0;
}

size_t qv_match_rest_of_line(const char* s) noexcept {
  if (!s) return 0;
  // Malformed bytes are stepped over too, so that a loop over lines always
  // advances; the whole-line scanners are the ones that refuse such lines.
  const byte* p = bytes(s);
  size_t i = 0;
  while (!line_end_at(p + i)) ++i;
  // The terminator is included, so "ab" gives 3, one past the NUL; a loop over lines must check
  // for the end of the text before reading on.
  return i + line_end_at(p + i);
}

size_t qv_match_list_item_line(const char* s) noexcept {
  if (!s) return 0;
  const byte* p = bytes(s);
  size_t i = blanks(p);
  if (qv_is_bullet_char(static_cast<char>(p[i]))) {
    ++i;
  } else {
    const size_t start = i;
    while (is_digit(p[i])) ++i;
    if (i == start || p[i] != '.') return 0;
    ++i;
  }
  // An empty item is accepted with no blank after its marker. Otherwise a blank is required, which
  // keeps "1.5 kg" from being a list item.
  if (const size_t le = line_end_at(p + i)) return i + le;
  if (!is_blank(p[i])) return 0;
  return with_rest(p, i + 1);
}

int qv_is_bullet_char(char c) noexcept { return c == '*' || c == '+' || c == '-'; }

size_t qv_match_number_marker(const char* s) noexcept {
  if (!s) return 0;
  const byte* p = bytes(s);
  size_t i = 0;
  while (is_digit(p[i])) ++i;
  if (i == 0 || p[i] != '.') return 0;
  const byte after = p[i + 1];
  // The blank is required but not counted: "12. x" gives 3. A NUL may follow the dot, but a line
  // feed may not.
  return after == ' ' || after == '\t' || after == '\0' ? i + 1 : 0;
}

size_t qv_match_indent(const char* s) noexcept { return s ? blanks(bytes(s)) : 0; }

size_t qv_match_metadata_key(const char* s) noexcept {
  if (!s) return 0;
  const byte* p = bytes(s);
  if (!is_alnum(p[0])) return 0;
  size_t i = 1;
  for (;;) {
    const byte c = p[i];
    if (is_alnum(c) || is_blank(c) || c == '-' || c == '.' || c == '_') {
      ++i;
    } else if (c == 0xC2 && p[i + 1] == 0xA0) {
      // C2 A0 is the UTF-8 no-break space, allowed within a key and stepped over as a pair.
      i += 2;
    } else {
      // Blanks before the colon belong to the length: "Key : v" gives 4.
      return i;
    }
  }
}

size_t qv_match_metadata_line(const char* s) noexcept {
  if (!s) return 0;
  const byte* p = bytes(s);
  if (const size_t n = key_line(p)) return n;
  size_t i = 0;
  while (i < 3 && p[i] == ' ') ++i;
  const size_t dashes = i;
  while (p[i] == '-') ++i;
  if (i - dashes < 3) return 0;
  // NUL is not accepted after the dashes, since the key line is read from the next byte and would
  // lie beyond the terminator.
  if (p[i] == '\n') {
    ++i;
  } else if (p[i] == '\r') {
    i += p[i + 1] == '\n' ? 2 : 1;
  } else {
    return 0;
  }
  const size_t second = key_line(p + i);
  // Both lines are counted: "---" with its line feed is 4 and "A: b" with its own is 5, giving 9.
  return second ? i + second : 0;
}

size_t qv_count_leading_spaces(const char* s) noexcept {
  if (!s) return 0;
  size_t n = 0;
  while (n < 3 && s[n] == ' ') ++n;
  return n;
}

size_t qv_match_table_line(const char* s) noexcept {
  if (!s) return 0;
  const byte* p = bytes(s);
  // A malformed line gives n = 0, so the search for a pipe does not run.
  const size_t n = valid_rest(p);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '|') return n;
  }
  return 0;
}

size_t qv_match_pipe_row_line(const char* s) noexcept {
  if (!s) return 0;
  const byte* p = bytes(s);
  const size_t b = blanks(p);
  return p[b] == '|' ? with_rest(p, b + 1) : 0;
}

size_t qv_quote_marker_length(const char* s) noexcept {
  if (!s) return 0;
  // At most three spaces may precede the marker. The length ends at ">", without any blank after
  // it.
  size_t spaces = 0;
  while (spaces < 3 && s[spaces] == ' ') ++spaces;
  return s[spaces] == '>' ? spaces + 1 : 0;
}

size_t qv_match_quote_markers(const char* s) noexcept {
  if (!s) return 0;
  // A space between markers counts as the indent of the next one: "> > x" gives 1 + 2 = 3.
  size_t total = 0;
  while (const size_t n = qv_quote_marker_length(s + total)) total += n;
  return total;
}

size_t qv_match_quote_line(const char* s) noexcept {
  if (!s) return 0;
  const byte* p = bytes(s);
  const size_t b = blanks(p);
  // Any run of spaces and tabs may come first here, unlike the three spaces qv_quote_marker_length
  // allows.
  return p[b] == '>' ? with_rest(p, b + 1) : 0;
}
