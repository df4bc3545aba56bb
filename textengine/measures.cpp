// measures.cpp: counts, bounds of words, lines and paragraphs, byte/UTF-16
// conversion and the line rewriting helpers.
#include "textengine/measures.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "textengine/text_util_internal.h"

namespace {

using textengine::is_blank;
using textengine::is_line_end_byte;
using textengine::is_separator;
bool is_letter(char c) { return textengine::is_ascii_letter(c); }

// The whole UTF-16 cost of a character sits on its lead byte and continuation bytes cost nothing,
// so summing over bytes gives units. C3 A9 weighs 1 + 0; F0 9F 98 80 weighs 2 + 0 + 0 + 0, a
// surrogate pair.
constexpr uint8_t weight_of(int b) {
  if (b < 0x80) return 1;
  if (b < 0xC0) return 0;
  if (b < 0xF0) return 1;
  if (b < 0xF8) return 2;
  return 0;
}

bool is_lf_or_cr(char c) { return c == '\n' || c == '\r'; }

bool is_continuation(uint8_t b) { return b >= 0x80 && b < 0xC0; }

// A byte that belongs to a word for the bounds of qv_word_range.
bool is_word_part(char c) { return is_letter(c) || c == '\'' || c == '-' || !is_separator(c); }

// The copy comes from malloc, so whoever receives it from the line rewriting functions releases it
// with free. Null means the allocation failed.
char* copy_out(std::string_view s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}

// Length of the line end at p (CR LF is two bytes), 0 when p holds none.
uint64_t line_end_length(const char* text, uint64_t p) {
  // Reading p + 1 needs no length: the byte at p is a CR, so the next one is at worst the
  // terminating NUL.
  if (text[p] == '\r') return text[p + 1] == '\n' ? 2 : 1;
  return text[p] == '\n' ? 1 : 0;
}

// End of the paragraph at or after x, including its last line end.
uint64_t paragraph_forward_end(const char* text, uint64_t x) {
  // The paragraph keeps its own line end but not the blank line after it: for "a\n\nb" and x = 0
  // the LF at 1 is followed by another line end, so the result is 2. A line holding only spaces
  // does not separate paragraphs here.
  for (uint64_t p = x; text[p]; ++p) {
    const uint64_t le = line_end_length(text, p);
    if (!le) continue;
    if (is_lf_or_cr(text[p + le]) || text[p + le] == '\0') return p + le;
    // Moves to the last byte of the line end; the loop's own increment then steps past it, so CR
    // LF is handled as one.
    p += le - 1;
  }
  return std::strlen(text);
}

// Start of the paragraph that ends at y.
uint64_t paragraph_backward_start(const char* text, uint64_t y) {
  if (y == 0) return 0;
  int count = 0;
  uint64_t remembered = 0;
  // Walks back until two line ends stand with nothing between them. In "a\n\nb" from y = 4, the LF
  // at 2 sets remembered to 3 and the LF at 1 makes the count 2, so 3 is returned. Byte 0 is not
  // examined; reaching it means the paragraph starts the text.
  for (uint64_t i = y - 1; i > 0; --i) {
    const char c = text[i];
    // A CR LF pair is counted at its LF. Its CR then matches neither branch, so it neither adds to
    // the count nor resets it.
    if (c == '\n' || (c == '\r' && text[i + 1] != '\n')) {
      if (count == 0) remembered = i + 1;
      if (++count == 2) return remembered;
    } else if (c != '\r') {
      count = 0;
    }
  }
  return 0;
}

}  // namespace

const uint8_t qv_utf16_weights[256] = {
#define W4(b) weight_of(b), weight_of(b + 1), weight_of(b + 2), weight_of(b + 3)
#define W16(b) W4(b), W4(b + 4), W4(b + 8), W4(b + 12)
    W16(0x00), W16(0x10), W16(0x20), W16(0x30), W16(0x40), W16(0x50), W16(0x60), W16(0x70),
    W16(0x80), W16(0x90), W16(0xA0), W16(0xB0), W16(0xC0), W16(0xD0), W16(0xE0), W16(0xF0),
#undef W16
#undef W4
};

namespace textengine {

// Sums exactly count bytes and does not stop at a NUL, so the caller must keep the range inside
// the text. A range that cuts a character after its lead byte still gets that character's full
// weight.
uint64_t utf16_weight_sum(const char* bytes, uint64_t count) noexcept {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes);
  uint64_t sum = 0;
  uint64_t i = 0;
  // Plain ASCII runs weigh one unit a byte; take them eight at a time.
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    // Copying into a word allows any alignment of p + i, which a cast pointer would not.
    std::memcpy(&word, p + i, 8);
    if (!(word & 0x8080808080808080ULL)) {
      sum += 8;
      continue;
    }
    for (int k = 0; k < 8; ++k) sum += qv_utf16_weights[p[i + k]];
  }
  for (; i < count; ++i) sum += qv_utf16_weights[p[i]];
  return sum;
}

// Returns the byte offset reached after at most the given number of units, stopping early at limit
// or at the NUL. Zero-weight continuation bytes are taken along with their lead, so in "aéb" two
// units lead to byte 3, just before the b.
uint64_t utf16_seek(const char* text, uint64_t start, uint64_t units, uint64_t limit,
                    uint64_t* reached) noexcept {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  uint64_t running = 0;
  uint64_t i = start;
  for (; i < limit && p[i]; ++i) {
    const uint8_t w = qv_utf16_weights[p[i]];
    // A character that would overshoot is left out whole: one unit into a four-byte character
    // stays before its lead byte, and reached then tells the caller how many units were really
    // covered.
    if (running + w > units) break;
    running += w;
  }
  if (reached) *reached = running;
  return i;
}

}  // namespace textengine

namespace {

// Class bits of the 64 bytes of a block, bit k for byte k; bits past the end
// of the text stay clear.
struct block_masks {
  uint64_t cont = 0;     // UTF-8 continuation byte
  uint64_t sep = 0;      // blank, ASCII punctuation or line end
  uint64_t lf = 0;       // LF
  uint64_t cr = 0;       // CR
  uint64_t content = 0;  // neither blank nor line end
  uint64_t joiner = 0;   // apostrophe or hyphen-minus
};

// Set bits of x, inline: without a popcount instruction in the target the
// library call costs more than this.
constexpr uint64_t bits_set(uint64_t x) {
  // Adds neighbouring bits into pairs, then nibbles, then bytes; the multiplication collects the
  // eight byte counts in the top byte, where the largest sum, 64, fits.
  x -= (x >> 1) & 0x5555555555555555ULL;
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return (x * 0x0101010101010101ULL) >> 56;
}

// The cast must come before the shift, since k runs to 63 and an int could not hold the bit.
constexpr uint64_t bit_of(bool b, int k) { return static_cast<uint64_t>(b) << k; }

// Bits are only ORed in, so the masks must start at zero. It serves the short last block and must
// sort bytes into the same classes as classify_block, or counts would change with a byte's
// position in the text.
void classify_bytes(const uint8_t* p, int count, block_masks* m) {
  for (int k = 0; k < count; ++k) {
    const uint8_t b = p[k];
    m->cont |= bit_of(is_continuation(b), k);
    m->sep |= bit_of(is_separator(static_cast<char>(b)), k);
    m->lf |= bit_of(b == '\n', k);
    m->cr |= bit_of(b == '\r', k);
    m->content |=
        bit_of(!is_blank(static_cast<char>(b)) && !is_line_end_byte(static_cast<char>(b)), k);
    m->joiner |= bit_of(b == '\'' || b == '-', k);
  }
}

#if defined(__SSE2__)
// The classes of 64 bytes, none of them NUL, sixteen at a time.
void classify_block(const uint8_t* p, block_masks* m) {
  const auto splat = [](char c) { return _mm_set1_epi8(c); };
  const auto mask = [](__m128i v) { return static_cast<uint64_t>(_mm_movemask_epi8(v)); };
  for (int k = 0; k < 64; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    // A continuation byte is one whose top two bits are 10, whatever the other six are.
    const __m128i cont = _mm_cmpeq_epi8(_mm_and_si128(v, splat(char(0xC0))), splat(char(0x80)));
    const __m128i lf = _mm_cmpeq_epi8(v, splat('\n'));
    const __m128i cr = _mm_cmpeq_epi8(v, splat('\r'));
    const __m128i blank =
        _mm_or_si128(_mm_cmpeq_epi8(v, splat(' ')), _mm_cmpeq_epi8(v, splat('\t')));
    // Signed compares: bytes of 0x80 and above are negative, in no range.
    const __m128i printable =
        _mm_and_si128(_mm_cmpgt_epi8(v, splat(0x20)), _mm_cmplt_epi8(v, splat(0x7F)));
    const __m128i digit =
        _mm_and_si128(_mm_cmpgt_epi8(v, splat('0' - 1)), _mm_cmplt_epi8(v, splat('9' + 1)));
    // Setting bit 0x20 turns A to Z into a to z, so one range test covers both cases. The
    // neighbours stay outside: '@' becomes 0x60, just below 'a', and '[' becomes 0x7B, just above
    // 'z'.
    const __m128i folded = _mm_or_si128(v, splat(0x20));
    const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, splat('a' - 1)),
                                         _mm_cmplt_epi8(folded, splat('z' + 1)));
    const __m128i punct = _mm_andnot_si128(_mm_or_si128(digit, letter), printable);
    const __m128i ends = _mm_or_si128(lf, cr);
    const __m128i joiner =
        _mm_or_si128(_mm_cmpeq_epi8(v, splat('\'')), _mm_cmpeq_epi8(v, splat('-')));
    m->cont |= mask(cont) << k;
    m->sep |= mask(_mm_or_si128(_mm_or_si128(blank, punct), ends)) << k;
    m->lf |= mask(lf) << k;
    m->cr |= mask(cr) << k;
    // The complement also sets the 48 bits above the sixteen lanes; without the 0xFFFF they would
    // mark bytes of later lanes as content.
    m->content |= (~mask(_mm_or_si128(blank, ends)) & 0xFFFF) << k;
    m->joiner |= mask(joiner) << k;
  }
}
#else
void classify_block(const uint8_t* p, block_masks* m) { classify_bytes(p, 64, m); }
#endif

}  // namespace

// Counts 64 bytes at a time from masks of their classes. A paragraph ends at
// an LF or CR right after an LF when some content byte came since the last
// such place; after one, there is no content whether it counted or not.
void qv_count_text(const char* text, uint64_t length, uint64_t* characters, uint64_t* words,
                   uint64_t* lines, uint64_t* paragraphs) noexcept {
  // The outputs are written even for a null or empty text, which gives four zeros.
  uint64_t chars = 0, word_count = 0, line_count = 0, paras = 0;
  if (text && text[0] && length != 0) {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    // The text ends at its first NUL; bytes past the end read as NUL.
    if (const void* nul = std::memchr(text, 0, length))
      length = static_cast<uint64_t>(static_cast<const char*>(nul) - text);
    // Lets the last block look one or two bytes ahead without reading beyond the text.
    const auto at = [&](uint64_t i) -> uint8_t { return i < length ? p[i] : 0; };
    // This flag, sep_before and lf_before carry the state of one block into the next, so words,
    // line ends and paragraphs that straddle a 64-byte border are counted once.
    bool content = false;
    uint64_t sep_before = 1;  // the first byte ends no word
    uint64_t lf_before = 0;
    for (uint64_t i = 0; i < length; i += 64) {
      block_masks m;
      const uint64_t count = length - i < 64 ? length - i : 64;
      if (count == 64) {
        classify_block(p + i, &m);
      } else {
        classify_bytes(p + i, static_cast<int>(count), &m);
      }
      // A full block needs its own case because shifting a 64-bit value by 64 is undefined.
      const uint64_t valid = count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
      const uint64_t next1 = is_continuation(at(i + 64));
      const uint64_t next2 = is_continuation(at(i + 65));
      // A continuation byte followed by two more counts as a second unit.
      const uint64_t cont1 = (m.cont >> 1) | (next1 << 63);
      const uint64_t cont2 = (m.cont >> 2) | (next1 << 62) | (next2 << 63);
      // Characters here are UTF-16 units. In F0 9F 98 80 the lead counts one and 9F, with two
      // continuations after it, counts another; E2 82 AC has no such byte and gives one. The valid
      // mask is needed because the complement of cont also sets bits past the end.
      chars += bits_set((valid & ~m.cont) | (m.cont & cont1 & cont2));
      const uint64_t lf_after = (m.lf >> 1) | (uint64_t{at(i + 64) == '\n'} << 63);
      // Each LF ends a line, and a CR does so only when no LF follows, so CR LF counts once even
      // when the pair spans two blocks.
      line_count += bits_set(m.lf | (m.cr & ~lf_after));
      const uint64_t prev_sep = (m.sep << 1) | sep_before;
      // A word is counted at the first separator after it. In "don't stop " the apostrophe is
      // masked out as a joiner, so only the two spaces count; in "a, b" the space after the comma
      // adds nothing because a separator precedes it.
      word_count += bits_set(m.sep & ~prev_sep & ~m.joiner);
      // In CR LF text a blank line shows up as the CR right after an LF; the LF that follows this
      // CR is not a second break.
      uint64_t breaks = (m.lf | m.cr) & ((m.lf << 1) | lf_before);
      uint64_t since = m.content;  // content bytes after the last break
      while (breaks) {
        const int k = std::countr_zero(breaks);
        const uint64_t below = (uint64_t{1} << k) - 1;
        // Content may come from an earlier block or from this one below the break. Further blank
        // lines find neither and add nothing.
        if (content || (since & below)) ++paras;
        content = false;
        // Drops the content already credited to the paragraph just closed, so what is left belongs
        // to the next one.
        since &= ~below;
        breaks &= breaks - 1;
      }
      if (since) content = true;
      sep_before = m.sep >> 63;
      lf_before = m.lf >> 63;
    }
    const char last = static_cast<char>(p[length - 1]);
    // Closes what the end of the text leaves open. For "a\n\nb" the loop has found two lines, one
    // word and one paragraph; the final b, with no line end after it, brings these to three, two
    // and two.
    if (is_lf_or_cr(last)) {
      if (content) ++paras;
    } else {
      ++line_count;
      ++paras;
      if (!is_separator(last)) ++word_count;
    }
  }
  if (characters) *characters = chars;
  if (words) *words = word_count;
  if (lines) *lines = line_count;
  if (paragraphs) *paragraphs = paras;
}

uint64_t qv_line_start(const char* text, uint64_t offset) noexcept {
  if (!text) return 0;
  while (offset > 0 && !is_lf_or_cr(text[offset - 1])) --offset;
  return offset;
}

// Gives the offset of the line end itself, not the place after it. The scan has no other bound
// than is_line_end_byte, so offset must lie within the text.
uint64_t qv_line_end(const char* text, uint64_t offset) noexcept {
  if (!text) return 0;
  while (!is_line_end_byte(text[offset])) ++offset;
  return offset;
}

range qv_word_range(const char* text, uint64_t location, uint64_t length) noexcept {
  if (!text) return {QV_NOT_FOUND, QV_NOT_FOUND};
  // Grows the range outwards to whole words. In "say don't go" a caret at 6 moves the start back
  // to 4 and the end on to 9, giving {4, 5}.
  uint64_t start = location;
  while (start > 0 && is_word_part(text[start - 1])) --start;
  // A selection first gives up its trailing separators, though not past location, so "don't " with
  // its space yields just the word.
  uint64_t end = location + length;
  while (end > location && is_separator(text[end - 1])) --end;
  while (text[end] && is_word_part(text[end])) ++end;
  return {start, end - start};
}

range qv_line_range(const char* text, uint64_t location, uint64_t length) noexcept {
  if (!text) return {QV_NOT_FOUND, QV_NOT_FOUND};
  uint64_t start = location;
  while (start > 0 && !is_line_end_byte(text[start - 1])) --start;
  uint64_t e = location + length;
  // A range that already includes its last line end must not pull in the next line: in "ab\ncd\n"
  // the range {0, 3} stays {0, 3}, where searching from 3 would reach 6.
  if (length > 0 && is_line_end_byte(text[e - 1])) --e;
  const uint64_t p = qv_line_end(text, e);
  const uint64_t end = p + line_end_length(text, p);
  return {start, end - start};
}

range qv_paragraph_range(const char* text, uint64_t location, uint64_t length) noexcept {
  if (!text) return {QV_NOT_FOUND, QV_NOT_FOUND};
  // Finds the paragraph at each end of the range separately, then joins them. In "a\n\nb\n\nc" the
  // range {0, 4} gets its start 0 from the first and its end 5 from the second, giving {0, 5}.
  const uint64_t e = paragraph_forward_end(text, location);
  const uint64_t s = paragraph_backward_start(text, e);
  const uint64_t a = location + length;
  const uint64_t t = paragraph_backward_start(text, a);
  const uint64_t e2 = paragraph_forward_end(text, t);
  // On a blank line the neighbouring paragraphs do not enclose the range, so its own bounds are
  // kept: a caret at 2 in "a\n\nb" returns {2, 0}.
  const uint64_t start = s < a ? s : location;
  const uint64_t end = location < e2 ? e2 : a;
  return {start, end - start};
}

// Returns a caret, a range of length zero. It stops at the blank line between paragraphs as well
// as at their starts: in "a\n\nb" repeated calls go from 3 to 2 and then to 0.
range qv_previous_paragraph_start(const char* text, uint64_t location, uint64_t length) noexcept {
  if (!text) return {QV_NOT_FOUND, QV_NOT_FOUND};
  const uint64_t p = qv_paragraph_range(text, location, length).location;
  // From inside a paragraph the first stop is its own start.
  if (p < location) return {p, 0};
  uint64_t i = p;
  while (i > 0 && (is_blank(text[i - 1]) || is_line_end_byte(text[i - 1]))) --i;
  if (i == 0) return {0, 0};
  uint64_t q = i;
  while (is_blank(text[q])) ++q;
  if (text[q]) ++q;
  // The caret already stands on the stop just found and would not move, so the start of the
  // paragraph before it is taken.
  if (q == location) {
    return {location > 0 ? qv_paragraph_range(text, location - 1, 0).location : 0, 0};
  }
  return {q, 0};
}

range qv_next_paragraph_start(const char* text, uint64_t location, uint64_t length) noexcept {
  if (!text) return {QV_NOT_FOUND, QV_NOT_FOUND};
  const range r = qv_paragraph_range(text, location, length);
  // The first stop is the end of the current paragraph. From there, on the blank line, the
  // paragraph range is empty and the scan below skips to the next text: in "a\n\nb" a caret goes
  // from 0 to 2 and then to 3.
  if (r.location + r.length > location + length) return {r.location + r.length, 0};
  uint64_t i = r.location;
  while (text[i] && (is_blank(text[i]) || is_line_end_byte(text[i]))) ++i;
  return {i, 0};
}

void qv_utf16_range_for_bytes(const char* text, range* out, uint64_t offset,
                              uint64_t length) noexcept {
  if (!out) return;
  if (!text || offset == QV_NOT_FOUND) {
    *out = {QV_NOT_FOUND, QV_NOT_FOUND};
    return;
  }
  out->location = textengine::utf16_weight_sum(text, offset);
  // QV_NOT_FOUND as the length means everything up to the end of the text; offset must therefore
  // not lie past the NUL.
  if (length == QV_NOT_FOUND) length = std::strlen(text + offset);
  out->length = textengine::utf16_weight_sum(text + offset, length);
}

void qv_byte_range_for_utf16(const char* text, uint64_t location, uint64_t length,
                             range* out) noexcept {
  if (!out) return;
  if (!text || location == QV_NOT_FOUND) {
    *out = {QV_NOT_FOUND, QV_NOT_FOUND};
    return;
  }
  const uint64_t start = textengine::utf16_seek(text, 0, location, UINT64_MAX, nullptr);
  // The length is counted from the byte where start landed. A location past the end stops at the
  // NUL and gives an empty range there.
  const uint64_t end = textengine::utf16_seek(text, start, length, UINT64_MAX, nullptr);
  *out = {start, end - start};
}

uint64_t qv_utf8_prefix_for_utf16(const char* text, uint64_t count) noexcept {
  if (!text) return 0;
  return textengine::utf16_seek(text, 0, count, UINT64_MAX, nullptr);
}

uint64_t qv_utf16_length(const char* bytes, uint64_t count) noexcept {
  return bytes ? textengine::utf16_weight_sum(bytes, count) : 0;
}

// --- rewriting lines ----------------------------------------------------------

char* qv_indent_lines(const char* text, uint64_t location, uint64_t length) noexcept {
  if (!text) return nullptr;
  // A throwing string allocation must not leave a noexcept function, which would end the program;
  // it becomes a null result instead.
  try {
    const std::string_view in(text + location, length);
    // The first line gets its tab before the loop, so even an empty range yields a single tab.
    std::string out = "\t";
    out.reserve(length + 16);
    for (size_t i = 0; i < in.size(); ++i) {
      out += in[i];
      // No tab follows a line end that closes the range, as it would land on the line after it:
      // "a\nb\n" becomes "\ta\n\tb\n".
      if (in[i] == '\n' && i + 1 < in.size()) out += '\t';
    }
    return copy_out(out);
  } catch (...) {
    return nullptr;
  }
}

char* qv_outdent_lines(const char* text, uint64_t location, uint64_t length) noexcept {
  if (!text) return nullptr;
  try {
    const std::string_view in(text + location, length);
    std::string out;
    out.reserve(length);
    size_t i = 0;
    bool line_start = true;
    while (i < in.size()) {
      if (line_start) {
        // Cleared before anything is removed, so a line loses one level at most: a single tab or
        // up to four spaces. Six spaces leave two, and a tab followed by spaces keeps the spaces.
        line_start = false;
        if (in[i] == '\t') {
          ++i;
          continue;
        }
        size_t spaces = 0;
        while (spaces < 4 && i + spaces < in.size() && in[i + spaces] == ' ') ++spaces;
        i += spaces;
        continue;
      }
      out += in[i];
      if (in[i] == '\n' && i + 1 < in.size()) line_start = true;
      ++i;
    }
    return copy_out(out);
  } catch (...) {
    return nullptr;
  }
}

char* qv_indent_string(const char* text) noexcept {
  return text ? qv_indent_lines(text, 0, std::strlen(text)) : nullptr;
}

char* qv_outdent_string(const char* text) noexcept {
  return text ? qv_outdent_lines(text, 0, std::strlen(text)) : nullptr;
}

// Returns the text to put in place of the range reported through out_location and out_length. For
// "a\nb\nc" with the caret at 2 that is "b\na\n" for the range {0, 4}; text itself is not changed.
char* qv_lines_moved_up(const char* text, uint64_t location, uint64_t length,
                        uint64_t* out_location, uint64_t* out_length) noexcept {
  if (!text) return nullptr;
  try {
    const range block = qv_line_range(text, location, length);
    range previous = {0, 0};
    if (block.location > 0) previous = qv_line_range(text, block.location - 1, 0);
    std::string out(text + block.location, block.length);
    // A last line without a line end would otherwise run into the line it moves above: "a\nb"
    // becomes "b\na\n".
    if (!out.empty() && out.back() != '\n') out += '\n';
    // With no line above to trade places with, the block gets an empty line after it instead.
    if (block.location == 0) out += '\n';
    out.append(text + previous.location, previous.length);
    if (out_location) *out_location = previous.location;
    if (out_length) *out_length = block.location + block.length - previous.location;
    return copy_out(out);
  } catch (...) {
    return nullptr;
  }
}

// The mirror of qv_lines_moved_up: the line below is put first and the reported range begins at
// the block. For "a\nb\nc" with the caret at 0 the result is "b\na\n" for {0, 4}.
char* qv_lines_moved_down(const char* text, uint64_t location, uint64_t length,
                          uint64_t* out_location, uint64_t* out_length) noexcept {
  if (!text) return nullptr;
  try {
    const range block = qv_line_range(text, location, length);
    const uint64_t block_end = block.location + block.length;
    range next = {block_end, 0};
    if (block_end < std::strlen(text)) next = qv_line_range(text, block_end, 0);
    std::string out(text + next.location, next.length);
    // Supplies the LF a last line lacks before the block is appended. When nothing follows the
    // block, next is empty and this LF becomes an empty line above it.
    if (out.empty() || out.back() != '\n') out += '\n';
    out.append(text + block.location, block.length);
    if (out_location) *out_location = block.location;
    if (out_length) *out_length = next.location + next.length - block.location;
    return copy_out(out);
  } catch (...) {
    return nullptr;
  }
}

// Reads only the leading digits and returns the successor with a period, in memory the caller
// frees: "12. x" gives "13.", and a string without leading digits gives "1.".
char* qv_next_list_number(const char* digits) noexcept {
  if (!digits) return nullptr;
  uint64_t n = 0;
  for (const char* p = digits; *p >= '0' && *p <= '9'; ++p) {
    const uint64_t d = static_cast<uint64_t>(*p - '0');
    // Tested before multiplying, because n * 10 + d would wrap silently in unsigned arithmetic.
    if (n > (UINT64_MAX - d) / 10) {
      n = UINT64_MAX;
      while (p[1] >= '0' && p[1] <= '9') ++p;
      break;
    }
    n = n * 10 + d;
  }
  // Twenty digits, the period and the NUL: every successor fits.
  char* out = static_cast<char*>(std::malloc(24));
  if (!out) return nullptr;
  std::snprintf(out, 24, "%llu.", static_cast<unsigned long long>(n + 1));
  return out;
}
