/*
 * Turns text, links, images and header lists into HTML appended to a DString. Plain text goes
 * through put_escaped, which copies the stretches between special bytes whole, while
 * html_escape_char handles single bytes when scrambling or line breaks are wanted. Link text,
 * captions and contents entries go back to html_export_token_chain, so the writer recurses through
 * this code. The export_state carries what outlives a call: paragraph closing, asset recording,
 * the label counter and the nesting depth. Link and image writers need a resolved record and write
 * nothing without one.
 */
#include "markup/writers/html_text.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "markup/assets.h"
#include "markup/engine_internal.h"
#include "markup/export_state.h"
#include "markup/labels.h"
#include "markup/raw_filters.h"
#include "markup/token_kind.h"
#include "markup/uuid.h"
#include "markup/writers/html_export.h"

namespace markup {

namespace {

// The entity of a byte that HTML escapes in text and attribute values; empty
// for any other byte.
std::string_view entity_of(char c) {
  switch (c) {
    case '"':
      return "&quot;";
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    default:
      return {};
  }
}

// Position of the first byte of `text` at or after `from` that has an
// entity; the text's size when none has. Sixteen bytes at a time where the
// processor allows.
std::size_t next_special(std::string_view text, std::size_t from) {
  std::size_t i = from;
#ifdef __SSE2__
  // The block loop and the byte loop below must look for the same four bytes as entity_of. A byte
  // found here but unknown there would be dropped from the output, since put_escaped writes its
  // entity in its place.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i amp = _mm_set1_epi8('&');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  // The bound keeps each 16-byte load inside the text, and the load accepts an unaligned address
  // because `from` can be any position.
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, amp)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)));
    // The mask has one bit per byte, lowest first, so counting its trailing zeros gives the offset
    // of the first match. With i = 16 and a "<" at byte 21, the mask's lowest set bit is bit 5 and
    // the result is 21.
    if (const int bits = _mm_movemask_epi8(hit)) return i + unsigned(__builtin_ctz(unsigned(bits)));
  }
#endif
  // Takes the last bytes that do not fill a block, or the whole text where SSE2 is absent.
  for (; i < text.size(); ++i)
    if (!entity_of(text[i]).empty()) return i;
  return text.size();
}

}  // namespace

// For "a<b" the first stop is 1: "a" and "&lt;" are written and run becomes 2. The next search
// returns 3, the size, so the loop ends and the last put writes "b". Text without special bytes
// goes out in a single put.
void put_escaped(DString* out, std::string_view text) {
  std::size_t run = 0;  // start of the bytes not yet written
  for (std::size_t i = next_special(text, 0); i < text.size(); i = next_special(text, run)) {
    put(out, text.substr(run, i - run));
    put(out, entity_of(text[i]));
    run = i + 1;
  }
  put(out, text.substr(run));
}

void put_int(DString* out, long long n) {
  // Written in place when the buffer has room for any number.
  const std::uint64_t length = out->length;
  // The longest long long has 20 characters, sign included, so 24 bytes hold any number. The
  // strict comparison leaves one more byte for the terminator, which must be written here because
  // to_chars adds none.
  if (length + 24 < out->buffer_size) {
    char* at = out->text + length;
    char* end = std::to_chars(at, at + 24, n).ptr;
    *end = '\0';
    out->length = length + std::uint64_t(end - at);
    return;
  }
  // Without that room the digits are formed on the stack and put appends them.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  put(out, std::string_view(buf, std::size_t(end - buf)));
}

}  // namespace markup

using markup::put;
using markup::put_escaped;

void html_escape_char(DString* out, char c, std::uint8_t obfuscate,
                      std::uint8_t line_break) noexcept {
  if (!out) return;
  switch (c) {
    case '\n':
    case '\r':
      if (line_break)
        put(out, "<br/>\n");
      else
        d_string_append_char(out, c);
      return;
    case '"':
      put(out, "&quot;");
      return;
    case '&':
      put(out, "&amp;");
      return;
    case '<':
      put(out, "&lt;");
      return;
    case '>':
      put(out, "&gt;");
      return;
    default:
      break;
  }
  // Plain char may be signed, which would make bytes from 128 up negative. The unsigned copy lets
  // the test below pass them through unchanged, so multi-byte UTF-8 sequences stay whole.
  unsigned char u = static_cast<unsigned char>(c);
  // One random draw per byte picks the notation: "a" (97) becomes "&#x61;" or "&#97;". The longest
  // result, for 127, has six characters and fits the buffer.
  if (obfuscate == 1 && u < 128) {
    char buf[16];
    int len = (lagged_random_next() & 1) ? std::snprintf(buf, sizeof buf, "&#x%x;", u)
                                         : std::snprintf(buf, sizeof buf, "&#%d;", u);
    d_string_append_bytes(out, buf, std::uint64_t(len));
    return;
  }
  d_string_append_char(out, c);
}

void html_escape_string(DString* out, const char* text, std::uint8_t obfuscate,
                        std::uint8_t line_break) noexcept {
  if (!out || !text) return;
  // With both flags off, the byte-by-byte path would produce the same output, so the faster block
  // search takes over.
  if (!obfuscate && !line_break) {
    put_escaped(out, text);
    return;
  }
  for (const char* p = text; *p; ++p) html_escape_char(out, *p, obfuscate, line_break);
}

void html_smart_typography(DString* out, std::uint16_t code, const export_state* state) noexcept {
  if (!out) return;
  // Rows are single open, single close, double open and double close; columns are the quote_style
  // values 0 to 6. Style 2, for example, encloses double quotes in "&#171;" and "&#187;". The row
  // order must match the indexes used in the switch.
  static constexpr std::string_view quotes[4][7] = {
      {"&#8216;", "&#8216;", "&#39;", "&#8218;", "&#8250;", "&#8216;", "&#8217;"},
      {"&#8217;", "&#8217;", "&#8217;", "&#8216;", "&#8249;", "&#8217;", "&#8217;"},
      {"&#8220;", "&#8222;", "&#171;", "&#8222;", "&#187;", "&#171;", "&#8221;"},
      {"&#8221;", "&#8221;", "&#187;", "&#8220;", "&#171;", "&#187;", "&#8221;"}};
  // A null state or a style above 6 falls back to column 0, which keeps the table index in range.
  int style = state && state->quote_style <= 6 ? state->quote_style : 0;
  switch (code) {
    case kind::apostrophe:
      put(out, "&#8217;");
      return;
    case kind::dashEm:
      put(out, "&#8212;");
      return;
    case kind::dashEn:
      put(out, "&#8211;");
      return;
    case kind::ellipsis:
      put(out, "&#8230;");
      return;
    case kind::smartSingleOpen:
      put(out, quotes[0][style]);
      return;
    case kind::smartSingleClose:
      put(out, quotes[1][style]);
      return;
    case kind::smartDoubleOpen:
      put(out, quotes[2][style]);
      return;
    case kind::smartDoubleClose:
      put(out, quotes[3][style]);
      return;
    default:
      return;
  }
}

namespace {

// The children of a link or image, under the depth guard and skip count.
void export_link_text(DString* out, const char* source, token* t, export_state* state) {
  if (!t->child) return;
  // Widening works on the token after the marker: one that starts at 12 with length 3 becomes
  // start 11, length 4. A marker of one byte has no second character to give.
  if (t->type != kind::image && t->child->length >= 2 && t->child->next) {
    // The marker's second character ("^" of "[^", "#" of "[#") joins the
    // text; the "[" of an image's "![" does not.
    --t->child->next->start;
    ++t->child->next->length;
  }
  html_export_token_chain(out, source, t->child, state);
}

void put_attributes(DString* out, const attribute* a) {
  for (; a; a = a->next) {
    // An attribute without a key is skipped, while one without a value is still written, as
    // key="".
    if (!a->key) continue;
    put(out, " ");
    put_escaped(out, a->key);
    put(out, "=\"");
    if (a->value) put_escaped(out, a->value);
    put(out, "\"");
  }
}

// A width or height is plain when it is digits, optionally followed by "px".
bool plain_size(const char* value, std::string& digits) {
  std::size_t n = 0;
  while (value[n] >= '0' && value[n] <= '9') ++n;
  if (n == 0) return false;
  if (value[n] == '\0' || (std::strcmp(value + n, "px") == 0)) {
    digits.assign(value, n);
    return true;
  }
  return false;
}

}  // namespace

void html_export_link(DString* out, const char* source, token* link, const link_record* record,
                      export_state* state) noexcept {
  if (!out || !record || !state) return;
  // An exception leaving a noexcept function would end the program, so it stops here and `out`
  // keeps what was written so far.
  try {
    put(out, "<a href=\"");
    if (record->url) put_escaped(out, record->url);
    put(out, "\"");
    if (record->title && *record->title) {
      put(out, " title=\"");
      put_escaped(out, record->title);
      put(out, "\"");
    }
    put_attributes(out, record->attributes);
    put(out, ">");
    if (link && source) export_link_text(out, source, link, state);
    put(out, "</a>");
  } catch (...) {
  }
}

void html_export_image(DString* out, const char* source, token* image, const link_record* record,
                       export_state* state, std::uint8_t alone) noexcept {
  if (!out || !record || !state) return;
  try {
    const bool figure = !(state->extension_flags & EXT_COMPATIBILITY) && alone;
    if (figure) {
      // The paragraph's "<p>" gives way to the figure; where the block wrote
      // no "<p>" (tight list item, table cell) there is nothing to take back.
      if (out->length >= 3 && std::memcmp(out->text + out->length - 3, "<p>", 3) == 0) {
        out->length -= 3;
        out->text[out->length] = '\0';
        // The opening tag is gone, so the flag that asks for the matching "</p>" must be cleared
        // with it.
        state->close_paragraph = 0;
      }
      put(out, "<figure>\n");
    }
    put(out, "<img src=\"");
    if (record->url) {
      if (state->store_assets) {
        // The asset is added before the lookup so that its name is there to be written. The HTML
        // then points to "assets/" plus that name instead of the URL.
        asset_add(state, record->url);
        put(out, "assets/");
        if (asset_entry* a = asset_find(state, record->url)) put(out, a->name);
      } else {
        // Recording alone notes the asset but keeps the original URL in the output.
        if (state->record_assets) asset_add(state, record->url);
        put_escaped(out, record->url);
      }
    }
    put(out, "\"");
    if (image && source) {
      put(out, " alt=\"");
      // The alternative text is gathered in a temporary buffer first because it has to be escaped
      // as an attribute value; exporting the children would put tags inside the quotes.
      DString* alt = d_string_new("");
      append_chain_source_text(alt, source, image->child);
      put_escaped(out, std::string_view(alt->text, alt->length));
      d_string_free(alt, true);
      put(out, "\"");
    }
    if (record->label_token && source && !(state->extension_flags & EXT_COMPATIBILITY)) {
      char* id = label_from_token(source, record->label_token);
      put(out, " id=\"");
      if (id) put_escaped(out, id);
      put(out, "\"");
      std::free(id);
    }
    if (record->title && *record->title) {
      put(out, " title=\"");
      put_escaped(out, record->title);
      put(out, "\"");
    }
    std::string style_width, style_height, digits;
    bool has_width = false, has_height = false;
    for (const attribute* a = record->attributes; a; a = a->next) {
      if (!a->key) continue;
      const char* value = a->value ? a->value : "";
      const bool is_width = std::strcmp(a->key, "width") == 0;
      const bool is_height = std::strcmp(a->key, "height") == 0;
      if (is_width || is_height) {
        // A plain size becomes an HTML attribute, which takes a bare number, so "120px" is written
        // as width="120". Other values, such as "50%", are held back for the style attribute. If a
        // key repeats, a later plain size cancels the style value held for it.
        if (plain_size(value, digits)) {
          (is_width ? has_width : has_height) = false;
          put(out, " ");
          put(out, a->key);
          put(out, "=\"");
          put(out, digits);
          put(out, "\"");
        } else {
          (is_width ? style_width : style_height) = value;
          (is_width ? has_width : has_height) = true;
        }
        continue;
      }
      put(out, " ");
      put_escaped(out, a->key);
      put(out, "=\"");
      put_escaped(out, value);
      put(out, "\"");
    }
    // Held sizes share one style attribute, height first whatever their order in the source: width
    // "50%" alone gives style="width:50%;".
    if (has_width || has_height) {
      put(out, " style=\"");
      if (has_height) {
        put(out, "height:");
        put_escaped(out, style_height);
        put(out, ";");
      }
      if (has_width) {
        put(out, "width:");
        put_escaped(out, style_width);
        put(out, ";");
      }
      put(out, "\"");
    }
    put(out, " />");
    if (figure) {
      // "![]" is three bytes long, so an image token no longer than that gets no caption.
      if (image && image->length > 3 && source) {
        put(out, "\n<figcaption>");
        export_link_text(out, source, image, state);
        put(out, "</figcaption>");
      }
      put(out, "\n</figure>");
    }
  } catch (...) {
  }
}

// Writes one list level and calls itself for deeper headers, with `index` shared by the nested
// calls. For levels 1, 2, 1 the outer call writes header 0 and moves to 1 for the inner call. That
// call writes header 1, meets header 2 at a higher level, steps back to 1 and returns; the outer
// loop's increment then reaches 2.
void html_export_toc_list(DString* out, const char* source, export_state* state,
                          std::uint64_t* index, int current_level, int lowest,
                          int highest) noexcept {
  if (!out || !source || !state || !index || !state->header_list) return;
  if (state->depth >= kExportDepthLimit) return;
  ++state->depth;
  put(out, "\n<ul>\n");
  stack* headers = state->header_list;
  for (; *index < headers->count; ++*index) {
    auto* h = static_cast<token*>(headers->items[*index]);
    int level = header_level_for_kind(h->type);
    if (level < lowest || level > highest) continue;
    if (level < current_level) {
      // The break skips this loop's increment but the caller's loop still makes its own, so
      // without the step back this header would be missed.
      --*index;
      break;
    }
    // The counter is set to the header's position before the label is requested, as header_label
    // receives the same state.
    state->label_counter = std::int32_t(*index);
    char* label = header_label(source, h, state);
    put(out, "<li><a href=\"#");
    if (label) put_escaped(out, label);
    put(out, "\">");
    std::free(label);
    header_trim_trailing_markers(h, source);
    html_export_token_chain(out, source, h->child, state);
    trim_trailing_blanks(out);
    put(out, "</a>");
    if (*index + 1 < headers->count) {
      auto* next = static_cast<token*>(headers->items[*index + 1]);
      if (header_level_for_kind(next->type) > level) {
        // The nested call starts at the deeper header, and its list is written before this item's
        // "</li>" so that it nests inside the item.
        ++*index;
        html_export_toc_list(out, source, state, index, level + 1, lowest, highest);
        trim_trailing_blanks(out);
      }
    }
    put(out, "</li>\n");
  }
  put(out, "</ul>\n");
  --state->depth;
}

void html_export_toc(DString* out, const char* source, export_state* state, int lowest,
                     int highest) noexcept {
  if (!state) return;
  // The list walk overwrites the label counter, so it is put back for the export that continues
  // after the table of contents.
  std::int32_t saved = state->label_counter;
  std::uint64_t index = 0;
  html_export_toc_list(out, source, state, &index, 0, lowest, highest);
  state->label_counter = saved;
}

char* html_string_copy(const char* text) noexcept {
  return text ? markup::to_c_string(text) : nullptr;
}
