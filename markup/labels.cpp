#include "markup/labels.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "markup/engine_internal.h"
#include "markup/export_state.h"
#include "markup/token_kind.h"

namespace markup {

char* to_c_string(std::string_view text) noexcept {
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) return nullptr;
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

namespace {

// `count` bytes (from one to two words) as a word from each end.
template <class Word>
inline void copy_ends(char* to, const char* from, std::size_t count) {
  Word first, last;
  std::memcpy(&first, from, sizeof(Word));
  std::memcpy(&last, from + count - sizeof(Word), sizeof(Word));
  std::memcpy(to, &first, sizeof(Word));
  std::memcpy(to + count - sizeof(Word), &last, sizeof(Word));
}

// Up to 16 bytes from `from` to `to`, in overlapping moves.
inline void copy_small(char* to, const char* from, std::size_t count) {
  if (count >= 8)
    copy_ends<std::uint64_t>(to, from, count);
  else if (count >= 4)
    copy_ends<std::uint32_t>(to, from, count);
  else if (count >= 2)
    copy_ends<std::uint16_t>(to, from, count);
  else if (count == 1)
    to[0] = from[0];
}

#ifdef __SSE2__
// The 16 bytes of `p` (`size` long) from i < size on; near the end the last
// 16, of which the first *done are already done; in a text shorter than 16,
// its bytes from i on with NULs after them, copied to `room`.
inline __m128i block_at(const char* p, std::size_t size, std::size_t i, char* room,
                        unsigned* done) {
  *done = 0;
  if (i + 16 <= size) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
  if (size >= 16) {
    *done = unsigned(i - (size - 16));
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + size - 16));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(room), _mm_setzero_si128());
  copy_small(room, p + i, size - i);
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(room));
}
#endif

}  // namespace

std::size_t label_into(std::string_view text, char* out) {
  // What a byte becomes when no continuation byte follows it: itself, its
  // lower case, or nothing (0).
  static constexpr auto kept_as = [] {
    std::array<char, 256> k{};
    for (int c = 'a'; c <= 'z'; ++c) k[c] = char(c);
    for (int c = '0'; c <= '9'; ++c) k[c] = char(c);
    for (int c = 'A'; c <= 'Z'; ++c) k[c] = char(c - 'A' + 'a');
    for (char c : {'-', '.', ':', '_'}) k[static_cast<unsigned char>(c)] = c;
    return k;
  }();
  const char* p = text.data();
  const std::size_t size = text.size();
  auto continues = [&](std::size_t i) {
    return i < size && (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80;
  };
  std::size_t n = 0;
  for (std::size_t i = 0; i < size;) {
#ifdef __SSE2__
    {
      // Its ASCII bytes other than NUL are kept or dropped each by itself,
      // save the last before a continuation byte, which the byte path takes.
      alignas(16) char room[16];
      unsigned d;
      const __m128i v = block_at(p, size, i, room, &d);
      const unsigned odd = unsigned(_mm_movemask_epi8(v) |
                                    _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
      const unsigned left = 16 - d;
      const unsigned first_odd = (odd >> d) ? unsigned(__builtin_ctz(odd >> d)) : left;
      unsigned take = first_odd;
      if (take && continues(i + first_odd)) --take;
      if (take) {
        // Letters (either case once 0x20 is set), digits and ':', '-', '.',
        // '_'; letters lower-cased. Signed compares: every byte taken is
        // ASCII.
        const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
        const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                             _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
        const __m128i digit_colon = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                                  _mm_cmplt_epi8(v, _mm_set1_epi8(':' + 1)));
        const __m128i marks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')),
                                                        _mm_cmpeq_epi8(v, _mm_set1_epi8('.'))),
                                           _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
        const __m128i kept = _mm_or_si128(_mm_or_si128(letter, digit_colon), marks);
        alignas(16) char lowered[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(lowered),
                        _mm_or_si128(v, _mm_and_si128(letter, _mm_set1_epi8(0x20))));
        // The kept bytes go out a run at a time.
        const unsigned all = (1u << (d + take)) - 1;
        unsigned bits = unsigned(_mm_movemask_epi8(kept)) & all & ~((1u << d) - 1);
        while (bits) {
          const unsigned from = unsigned(__builtin_ctz(bits));
          const unsigned length = unsigned(__builtin_ctz(~(bits >> from)));
          copy_small(out + n, lowered + from, length);
          n += length;
          bits &= ~(((1u << length) - 1) << from);
        }
        i += take;
        continue;
      }
    }
#else
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    // Eight ASCII bytes, none NUL, and no continuation byte after them: each
    // byte becomes what the table says.
    if (i + 8 < size) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      const bool ascii = (w & kHighs) == 0 && ((w - kOnes) & ~w & kHighs) == 0;
      if (ascii && !continues(i + 8)) {
        for (int j = 0; j < 8; ++j) {
          const char kept = kept_as[static_cast<unsigned char>(p[i + j])];
          out[n] = kept;
          n += kept != 0;
        }
        i += 8;
        continue;
      }
    }
#endif
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == 0) break;
    if (continues(i + 1)) {
      // A byte with continuation bytes after it: the character survives whole.
      out[n++] = char(c);
      while (continues(i + 1)) out[n++] = p[++i];
      ++i;
      continue;
    }
    const char kept = kept_as[c];
    out[n] = kept;
    n += kept != 0;
    ++i;
  }
  return n;
}

std::string label_of(std::string_view text) {
  std::string out(text.size(), '\0');
  out.resize(label_into(text, out.data()));
  return out;
}

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

namespace {

// Bytes that end a run of cleaned text: white space, a backslash, an
// ampersand and NUL.
constexpr auto kSpecial = [] {
  std::array<bool, 256> k{};
  for (unsigned char c : {' ', '\t', '\n', '\r', '\\', '&', '\0'}) k[c] = true;
  return k;
}();

// Copies the run of bytes that need no care from p[i] on to out[n] on, each
// through `as`; returns the new length of out, and in *last the index of the
// run's last byte. Out has room for `size` bytes and n <= i.
std::size_t copy_run(const char* p, std::size_t size, std::size_t i, bool lower_case,
                     const char* as, char* out, std::size_t n, std::size_t* last) {
#ifdef __SSE2__
  // Sixteen bytes at a time: bytes up to ' ' (control bytes included), '\\'
  // and '&' stop the block; the bytes before the first are kept. A full block
  // is stored whole, as out has room for every byte of the input before its
  // end.
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i before_a = _mm_set1_epi8('A' - 1), after_z = _mm_set1_epi8('Z' + 1);
  const __m128i case_bit = _mm_set1_epi8(0x20);
  // Near the end (8 bytes or more left) the block is the text's last 16
  // bytes, of which the first `d` are done; the bytes kept are moved from a
  // copy, as out may have no room for the whole block there.
  while (i + 16 <= size || (size >= 16 && i + 8 <= size)) {
    alignas(16) char room[16];
    unsigned d;
    __m128i v = block_at(p, size, i, room, &d);
    const __m128i stop =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, space), v),
                     _mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, amp)));
    if (lower_case) {
      // Signed compares: bytes from 0x80 up are below 'A'.
      const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, before_a), _mm_cmplt_epi8(v, after_z));
      v = _mm_or_si128(v, _mm_and_si128(upper, case_bit));
    }
    // A single space between two bytes of the run stays as it is.
    const unsigned all_stops = unsigned(_mm_movemask_epi8(stop));
    const unsigned lone_spaces =
        unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, space))) & ~(all_stops >> 1) & 0x7FFF;
    const unsigned stops = (all_stops & ~lone_spaces) >> d;
    const unsigned kept = stops ? unsigned(__builtin_ctz(stops)) : 16 - d;
    if (i + 16 <= size) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), v);
    } else {
      alignas(16) char block[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(block), v);
      copy_small(out + n, block + d, kept);
    }
    i += kept;
    n += kept;
    if (stops == 0 || i == size) continue;
    // A control byte other than white space goes on with the run.
    if (kSpecial[static_cast<unsigned char>(p[i])]) {
      *last = i - 1;
      return n;
    }
    out[n++] = as[static_cast<unsigned char>(p[i++])];
  }
#else
  (void)lower_case;
#endif
  while (i < size && !kSpecial[static_cast<unsigned char>(p[i])])
    out[n++] = as[static_cast<unsigned char>(p[i++])];
  *last = i - 1;
  return n;
}

}  // namespace

// One pass: white space runs become one pending space that is written only
// before the next visible byte, so leading and trailing runs vanish. An '&'
// is ordinary text here, so cleaning never joins two words.
std::size_t clean_into(std::string_view text, bool lower_case, bool unescape, char* out) {
  // Runs of bytes that need no care are copied through a table (lower-casing
  // or not): anything but white space, a backslash, an ampersand and NUL.
  constexpr const auto& special = kSpecial;
  static constexpr auto same = [] {
    std::array<char, 256> k{};
    for (int c = 0; c < 256; ++c) k[c] = char(c);
    return k;
  }();
  static constexpr auto lower = [] {
    std::array<char, 256> k = same;
    for (int c = 'A'; c <= 'Z'; ++c) k[c] = char(c - 'A' + 'a');
    return k;
  }();
  const std::array<char, 256>& as = lower_case ? lower : same;
  const char* p = text.data();
  const std::size_t size = text.size();
  std::size_t n = 0;
  bool pending_space = false;
  for (std::size_t i = 0; i < size; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (!special[c]) {
      if (pending_space) {
        out[n++] = ' ';
        pending_space = false;
      }
      out[n++] = as[c];
      n = copy_run(p, size, i + 1, lower_case, as.data(), out, n, &i);
      continue;
    }
    if (c == 0) break;
    if (is_space(char(c))) {
      if (n != 0 && out[n - 1] != '\n') pending_space = true;
      continue;
    }
    if (unescape) {
      if (c == '\\') continue;
      if (c == '&' && text.substr(i, 5) == "&amp;") i += 4;
    } else if (c == '\\' && i + 1 < size && (p[i + 1] == '\n' || p[i + 1] == '\r')) {
      // Hard line break: the line end and the blanks after it belong to it.
      ++i;
      if (p[i] == '\r' && i + 1 < size && p[i + 1] == '\n') ++i;
      while (i + 1 < size && (p[i + 1] == ' ' || p[i + 1] == '\t')) ++i;
      out[n++] = '\n';
      pending_space = false;
      continue;
    }
    if (pending_space) {
      out[n++] = ' ';
      pending_space = false;
    }
    out[n++] = char(c);
  }
  while (n != 0 && is_space(out[n - 1])) --n;
  return n;
}

std::string clean(std::string_view text, bool lower_case, bool unescape) {
  std::string out(text.size(), '\0');
  out.resize(clean_into(text, lower_case, unescape, out.data()));
  return out;
}

// A malloc'd NUL-terminated result of `form` over `text`; null when memory
// runs out.
template <class Form>
char* c_string_of(std::string_view text, Form form) noexcept {
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) return nullptr;
  out[form(text, out)] = '\0';
  return out;
}

char* c_label(std::string_view text) noexcept { return c_string_of(text, label_into); }

char* c_clean(std::string_view text, bool lower_case, bool unescape) noexcept {
  return c_string_of(text, [&](std::string_view t, char* out) {
    return clean_into(t, lower_case, unescape, out);
  });
}

std::string_view inner_text_view(const char* source, const token* t) {
  std::size_t start = 0, length = 0;
  if (!inner_range(source, t, start, length)) return {};
  return {source + start, strnlen(source + start, length)};
}

bool inner_range(const char* source, const token* t, std::size_t& start, std::size_t& length) {
  if (!source || !t || !t->child) return false;
  const token* first = t->child;
  std::size_t skip = first->partner ? first->partner->length : first->length;
  std::size_t trail = first->partner ? first->partner->length : 1;
  start = t->start + skip;
  length = t->length >= skip + trail ? t->length - skip - trail : 0;
  return true;
}

}  // namespace markup

using markup::to_c_string;

char* label_from_string(const char* text) noexcept {
  if (!text) return nullptr;
  return markup::c_label(text);
}

char* label_from_token(const char* source, const token* t) noexcept {
  if (!source || !t) return nullptr;
  return markup::c_label(std::string_view(source + t->start, t->length));
}

char* clean_text(const char* text, bool lower_case, bool unescape) noexcept {
  if (!text) return nullptr;
  return markup::c_clean(text, lower_case, unescape);
}

char* clean_text_range(const char* source, std::size_t start, std::size_t length,
                       bool lower_case) noexcept {
  if (!source) return nullptr;
  return markup::c_clean(std::string_view(source + start, length), lower_case, false);
}

char* token_inner_text(const char* source, const token* t) noexcept {
  std::size_t start = 0, length = 0;
  if (!markup::inner_range(source, t, start, length)) return nullptr;
  return string_copy_n(source + start, length);
}

char* clean_token_inner_text(const char* source, const token* t, bool lower_case) noexcept {
  std::size_t start = 0, length = 0;
  if (!markup::inner_range(source, t, start, length)) return nullptr;
  return clean_text_range(source, start, length, lower_case);
}

char* clean_token_text(const char* source, const token* t, bool lower_case) noexcept {
  if (!source || !t) return nullptr;
  return clean_text_range(source, t->start, t->length, lower_case);
}

char* string_copy_n(const char* text, std::size_t max) noexcept {
  if (!text) return nullptr;
  return to_c_string(std::string_view(text, strnlen(text, max)));
}

token* header_explicit_label_token(token* header, const char* source) noexcept {
  if (!header || !header->child || !source) return nullptr;
  for (token* t = header->child->tail; t; t = t->prev) {
    switch (t->type) {
      case kind::brackets: {
        // Brackets directly before: an odd run makes these a reference's second half.
        int before = 0;
        for (token* p = t->prev; p && p->type == kind::brackets; p = p->prev) ++before;
        if (before % 2 == 1) return nullptr;
        t->type = kind::headingLabel;
        return t;
      }
      case kind::headingLabel:
        return t;
      case kind::text:
        if (t->length == 0 || (t->length == 1 && source[t->start] == ' ')) continue;
        return nullptr;
      case kind::indentTab:
      case kind::indentSpaces:
      case kind::spaceRun:
      case kind::headingMarker1:
      case kind::headingMarker2:
      case kind::headingMarker3:
      case kind::headingMarker4:
      case kind::headingMarker5:
      case kind::headingMarker6:
      case kind::setextMarkerEquals:
      case kind::setextMarkerDashes:
      case kind::consumed:
      case kind::lineBreak:
      case kind::lineEnd:
        continue;
      default:
        return nullptr;
    }
  }
  return nullptr;
}

const char* markup::kept_header_label(const token* header, export_state* state) noexcept {
  if (!header || !state || (state->extension_flags & EXT_RANDOM_LABELS) || !state->header_list)
    return nullptr;
  const std::size_t i = state->header_label_next;
  if (i < state->header_labels.size() && i < state->header_list->count &&
      state->header_list->items[i] == header && state->header_labels[i]) {
    state->header_label_next = i + 1;
    return state->header_labels[i];
  }
  return nullptr;
}

char* header_label(const char* source, token* header, export_state* state) noexcept {
  if (!source || !header) return nullptr;
  if (const char* kept = markup::kept_header_label(header, state)) return to_c_string(kept);
  if (token* label = header_explicit_label_token(header, source))
    return label_from_token(source, label);
  if (state && (state->extension_flags & EXT_RANDOM_LABELS)) {
    std::srand(unsigned(state->label_seed + state->label_counter));
    int n = std::rand() % 32000 + 1;
    ++state->label_counter;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", n);
    return to_c_string(buf);
  }
  std::size_t length = header->length;
  if (header->child) {
    const token* last = header->child->tail;
    if (last && (last->type == kind::setextMarkerEquals || last->type == kind::setextMarkerDashes))
      length = last->start - header->start;
  }
  return markup::c_label(std::string_view(source + header->start, length));
}

namespace {
bool is_line_end_kind(std::uint16_t k) {
  return k == kind::lineBreak || k == kind::lineBreakSpace || k == kind::lineEnd ||
         k == kind::lineEndSpace;
}
}  // namespace

void header_trim_trailing_markers(token* header, const char* source) noexcept {
  if (!header || !header->child || !source) return;
  for (token* t = header->child->tail; t; t = t->prev) {
    switch (t->type) {
      case kind::indentTab:
      case kind::indentSpaces:
      case kind::spaceRun:
        t->type = kind::text;
        token_trim_trailing_blanks(t, source);
        continue;
      case kind::headingMarker1:
      case kind::headingMarker2:
      case kind::headingMarker3:
      case kind::headingMarker4:
      case kind::headingMarker5:
      case kind::headingMarker6:
      case kind::headingLabel:
        continue;
      case kind::setextMarkerEquals:
      case kind::setextMarkerDashes:
        if (t->prev && is_line_end_kind(t->prev->type)) t->prev->type = kind::spaceRun;
        continue;
      case kind::text:
        token_trim_trailing_blanks(t, source);
        if (t->length) return;
        continue;
      default:
        if (is_line_end_kind(t->type)) {
          token_trim_trailing_blanks(t, source);
          continue;
        }
        return;
    }
  }
}

void append_token_source_text(DString* out, const char* source, const token* t) noexcept {
  if (!out || !source || !t) return;
  switch (t->type) {
    case kind::htmlBlock:
    case kind::emphasis:
    case kind::strong:
      append_chain_source_text(out, source, t->child);
      return;
    case kind::emphasisOpen:
    case kind::emphasisClose:
    case kind::strongOpen:
    case kind::strongClose:
    case kind::quoteMarker:
    case kind::consumed:
      return;
    default:
      d_string_append_bytes(out, source + t->start, t->length);
  }
}

void append_chain_source_text(DString* out, const char* source, const token* head) noexcept {
  for (const token* t = head; t; t = t->next) append_token_source_text(out, source, t);
}

void token_chain_consume_indent(token* head, const char* source) noexcept {
  for (token* t = head; t; t = t->next) {
    switch (t->type) {
      case kind::indentTab:
      case kind::indentSpaces:
      case kind::spaceRun:
        t->type = kind::consumed;
        continue;
      case kind::consumed:
        continue;
      case kind::text:
        token_trim_leading_blanks(t, source);
        return;
      default:
        return;
    }
  }
}
