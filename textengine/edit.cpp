// edit.cpp: qv_replace and the multi-selection edit, the shadow text, the
// byte/UTF-16 conversion cache and the text accessors.
#include "textengine/edit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "markup/d_string.h"
#include "textengine/critic_editing.h"
#include "textengine/edit_internal.h"
#include "textengine/enter.h"
#include "textengine/expansions.h"
#include "textengine/handle_internal.h"
#include "textengine/measures.h"
#include "textengine/selection.h"
#include "textengine/text_util_internal.h"
#include "textengine/typing_filters.h"
#include "textengine/undo.h"

using textengine::text_of;

namespace {

bool is_no_range(range r) { return r.location == QV_NOT_FOUND && r.length == QV_NOT_FOUND; }

// The typing filters in the order they are offered an edit: each runs under
// its option bits, until one answers with a selection.
struct typing_filter {
  qv_options options;
  range (*run)(_Quivera*, range*, DString*) noexcept;
};

constexpr typing_filter kTypingFilters[] = {
    {SMART_EXPANSION, qv_check_trigger},
    {SMART_PAIRS | SMART_PERIOD, qv_smart_pairs},
    {SMART_TAB_PLACEHOLDER, qv_tab_to_placeholder},
    {SMART_TABS, qv_table_tab},
    {SMART_ENTER, qv_enter_continuation},
};

// Writes the shadow form of count bytes to out, which has room for their
// UTF-16 length: one byte per UTF-16 unit, ASCII copied and every other unit
// an "x". Built from the same weights as the conversions, so shadow offsets
// and converted UTF-16 offsets always agree.
void write_shadow(char* o, const char* bytes, uint64_t count) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes);
  const auto put = [&o](uint8_t b) {
    if (b < 0x80) {
      *o++ = static_cast<char>(b);
      return;
    }
    const uint8_t w = qv_utf16_weights[b];
    if (w > 0) o[0] = 'x';
    if (w > 1) o[1] = 'x';
    o += w;
  };
  uint64_t i = 0;
  // Plain ASCII runs copy eight bytes at a time.
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (!(word & 0x8080808080808080ULL)) {
      std::memcpy(o, &word, 8);
      o += 8;
      continue;
    }
    for (int k = 0; k < 8; ++k) put(p[i + k]);
  }
  for (; i < count; ++i) put(p[i]);
}

// --- conversion cache -----------------------------------------------------------
// The cache pairs a byte offset with the UTF-16 length of the bytes before it,
// so a conversion near an earlier one counts only the bytes in between, in
// either direction.

bool cache_valid(const qv_smart_string* s) {
  return s->cached_bytes.location != QV_NOT_FOUND && s->cached_chars.location != QV_NOT_FOUND;
}

void cache_clear(qv_smart_string* s) {
  s->cached_bytes = no_range;
  s->cached_chars = no_range;
}

// UTF-16 length of the bytes before byte b.
uint64_t units_before(const qv_smart_string* s, uint64_t b, uint64_t* from) {
  const char* text = s->text->text;
  if (cache_valid(s)) {
    const uint64_t cb = s->cached_bytes.location;
    const uint64_t cu = s->cached_chars.location;
    if (b >= cb) {
      *from = cb;
      return cu + textengine::utf16_weight_sum(text + cb, b - cb);
    }
    if (cb - b < b) {
      *from = cb;
      return cu - textengine::utf16_weight_sum(text + b, cb - b);
    }
  }
  *from = 0;
  return textengine::utf16_weight_sum(text, b);
}

// The byte where UTF-16 unit u begins (the start of its character) and, in
// *exact, the UTF-16 length of the bytes before that byte.
uint64_t byte_for_units(const qv_smart_string* s, uint64_t u, uint64_t* exact, uint64_t* from) {
  const char* text = s->text->text;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  uint64_t reached = 0;
  if (cache_valid(s)) {
    const uint64_t cb = s->cached_bytes.location;
    const uint64_t cu = s->cached_chars.location;
    *from = cb;
    if (u >= cu) {
      const uint64_t b = textengine::utf16_seek(text, cb, u - cu, UINT64_MAX, &reached);
      *exact = cu + reached;
      return b;
    }
    if (cu - u < u) {
      // Walk back while the bytes before still end past u.
      uint64_t j = cb;
      uint64_t units = cu;
      while (j > 0 && units - qv_utf16_weights[p[j - 1]] > u) units -= qv_utf16_weights[p[--j]];
      // Bytes before j end at or before u; the character at j - 1 holds u.
      const uint64_t b = j - 1;
      *exact = units - qv_utf16_weights[p[b]];
      return b;
    }
  }
  *from = 0;
  const uint64_t b = textengine::utf16_seek(text, 0, u, UINT64_MAX, &reached);
  *exact = reached;
  return b;
}

// Keeps the cache when it already sits just before the new range, else
// moves it to the new pair.
void cache_update(qv_smart_string* s, range bytes, range chars) {
  const range c = s->cached_chars;
  if (cache_valid(s) && c.location != 0 && chars.location >= c.location) {
    const bool keep =
        chars.length > 0 ? qv_range_intersects(chars, c) : chars.location <= qv_range_end(c);
    if (keep) return;
  }
  s->cached_bytes = bytes;
  s->cached_chars = chars;
}

// --- applying an edit -------------------------------------------------------------

void update_shadow(_Quivera* h, uint64_t location, uint64_t length, const char* bytes,
                   uint64_t count) {
  range chars;
  qv_char_range_for_bytes(h, &chars, location, length);
  if (chars.location == QV_NOT_FOUND) return;
  const uint64_t units = textengine::utf16_weight_sum(bytes, count);
  write_shadow(textengine::open_gap(h->shadow, chars.location, chars.length, units), bytes, count);
}

// Text before location stays as it is, so the cache may keep a pair at or
// before it; a pair after it would go stale.
void cache_before_edit(_Quivera* h, uint64_t location) {
  qv_smart_string* s = h->smart_string;
  if (!cache_valid(s) || location >= s->cached_bytes.location) return;
  uint64_t from = 0;
  const uint64_t u = units_before(s, location, &from);
  s->cached_bytes = {location, 0};
  s->cached_chars = {u, 0};
}

// Byte length of the character that starts at or covers offset.
uint64_t char_length_at(const char* text, uint64_t offset, uint64_t end) {
  uint64_t n = 1;
  while (offset + n < end && (static_cast<uint8_t>(text[offset + n]) & 0xC0) == 0x80) ++n;
  return n;
}

uint64_t char_start_before(const char* text, uint64_t offset) {
  uint64_t start = offset - 1;
  while (start > 0 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

enum class direction { backward, forward };

void delete_one(_Quivera* h, direction dir) {
  qv_range_array* sel = h->selections;
  qv_range_array_validate(sel, text_of(h)->length);
  if (sel->count == 0) return;
  for (uint64_t k = sel->count; k-- > 0;) {
    range s = sel->items[k];
    const char* text = text_of(h)->text;
    const uint64_t z = text_of(h)->length;
    if (s.length == 0) {
      if (dir == direction::backward) {
        if (s.location == 0) break;
        const uint64_t start = char_start_before(text, s.location);
        s = {start, s.location - start};
      } else {
        if (s.location >= z) break;
        s.length = char_length_at(text, s.location, z);
      }
    }
    const int64_t before = static_cast<int64_t>(z);
    qv_replace(h, s.location, s.length, "", 0);
    qv_store_selection_results(h, k);
    qv_shift_later_selections(h, static_cast<int64_t>(text_of(h)->length) - before, k, sel->count);
  }
}

}  // namespace

namespace textengine {

void reserve_text(DString* s, uint64_t length) {
  if (length < s->buffer_size) return;
  // Doubling keeps typing amortised; a large insertion (a whole text set or
  // loaded) gets its size with modest slack instead of the next power of two.
  constexpr uint64_t kMaxStep = uint64_t{100} << 20;
  const uint64_t doubled = s->buffer_size + std::min(s->buffer_size, kMaxStep);
  const uint64_t size = std::max(doubled, length + 1 + length / 64);
  if (char* grown = static_cast<char*>(std::realloc(s->text, size))) {
    s->text = grown;
    s->buffer_size = size;
    // The bytes past the text are written next.
    markup::prepare_for_writing(grown + s->length, length + 1 - s->length);
  }  // else the string's own growth reports the failure
}

char* open_gap(DString* s, uint64_t position, uint64_t length, uint64_t count) {
  if (count > length) {
    reserve_text(s, s->length - length + count);
    if (s->length - length + count >= s->buffer_size) {
      // As the string's own growth reports it.
      std::fprintf(stderr, "Error reallocating memory for d_string. Current buffer size %lu.\n",
                   static_cast<unsigned long>(s->buffer_size));
      std::exit(1);
    }
  }
  std::memmove(s->text + position + count, s->text + position + length,
               s->length - position - length + 1);
  s->length = s->length - length + count;
  return s->text + position;
}

void splice(DString* s, uint64_t position, uint64_t length, const char* bytes, uint64_t count) {
  if (count > length) reserve_text(s, s->length - length + count);
  const uint64_t common = length < count ? length : count;
  if (common) std::memmove(s->text + position, bytes, common);
  if (count > length) {
    d_string_insert_bytes(s, position + common, bytes + common, count - common);
  } else if (length > count) {
    d_string_erase(s, position + common, length - common);
  }
}

void rebuild_shadow_text(_Quivera* h) {
  if (!h->shadow) return;
  d_string_erase(h->shadow, 0, h->shadow->length);
  cache_clear(h->smart_string);
  const DString* text = text_of(h);
  const uint64_t units = utf16_weight_sum(text->text, text->length);
  write_shadow(open_gap(h->shadow, 0, 0, units), text->text, text->length);
  h->smart_string->cached_bytes = {0, 0};
  h->smart_string->cached_chars = {0, 0};
}

void apply_replacement(_Quivera* h, uint64_t location, uint64_t length, const char* bytes,
                       uint64_t count, DString* holder) {
  if ((h->options & SHADOW_TEXT) && h->shadow) update_shadow(h, location, length, bytes, count);
  if (h->options & KEEP_COUNTS) qv_update_statistics(h, {location, length}, bytes, count);
  cache_before_edit(h, location);
  DString* text = text_of(h);
  if (holder != nullptr && holder->text == bytes && holder->length == count && location == 0 &&
      length == text->length) {
    // The whole text replaced: the holder's buffer becomes the text's.
    std::swap(text->text, holder->text);
    std::swap(text->buffer_size, holder->buffer_size);
    std::swap(text->length, holder->length);
  } else {
    splice(text, location, length, bytes, count);
  }
  // The window around an edit does not see the whole text, so the counts can
  // drift; one that falls below zero is counted afresh.
  if ((h->options & KEEP_COUNTS) &&
      (h->char_count < 0 || h->word_count < 0 || h->line_count < 0 || h->para_count < 0))
    qv_recount_statistics(h);
  if (h->options & TRACK_CHANGES) qv_rebuild_critic_tree(h);
  // Undo and redo change the text here too: the words of the text must follow.
  if (h->options & SMART_INTERNAL_COMPLETE) h->internal_current = 0;
}

}  // namespace textengine

// --- editing ------------------------------------------------------------------------

range qv_replace(_Quivera* h, uint64_t location, uint64_t length, const char* text,
                 uint64_t text_length) noexcept {
  if (!h || !text) return no_range;
  const uint64_t z = text_of(h)->length;
  if (h->options & SMART_DEBUG) {
    std::fprintf(stderr, "libQuivera Debug (%p)\n", static_cast<void*>(h));
    std::fprintf(stderr, "%s\n", "qv_replace");
    std::fprintf(stderr, "qv length: %lu\n", static_cast<unsigned long>(z));
    std::fprintf(stderr, "range: %lu(%lu)\n", static_cast<unsigned long>(location),
                 static_cast<unsigned long>(length));
    if (text_length != QV_NOT_FOUND)
      std::fprintf(stderr, "new text length: %lu\n", static_cast<unsigned long>(text_length));
    // The new text need not be NUL-terminated when its length is given.
    const int shown = text_length == QV_NOT_FOUND ? static_cast<int>(std::strlen(text))
                                                  : static_cast<int>(text_length);
    std::fprintf(stderr, "=======\n%.*s\n=======\n", shown, text);
  }
  if (location > z) return no_range;
  if (length == QV_NOT_FOUND) {
    length = z - location;
  } else if (length > z - location) {
    return no_range;
  }
  range edit = {location, length};
  const range before = edit;
  range result = no_range;
  if (text_length == QV_NOT_FOUND) text_length = std::strlen(text);

  if (!qv_edit_allowed(h, location, length, text, text_length)) {
    h->replaced_range = no_range;
    h->new_range = no_range;
    h->last_typed = 0;
  } else {
    DString* d = d_string_new("");
    if (!d) return no_range;
    textengine::reserve_text(d, text_length);
    if (text_length) d_string_append_bytes(d, text, text_length);
    const uint8_t typed = text_length == 1 ? static_cast<uint8_t>(text[0]) : 0;

    const qv_options o = h->options;
    for (const typing_filter& f : kTypingFilters) {
      if (!is_no_range(result)) break;
      if (o & f.options) result = f.run(h, &edit, d);
    }
    if ((h->options & TRACK_CHANGES) && (edit.length || d->length))
      result = qv_track_changes(h, &edit, d);
    if (edit.location > z || edit.length > z - edit.location) {
      // A filter widened the edit past the text: apply the edit as asked.
      edit = before;
      d_string_erase(d, 0, d->length);
      if (text_length) d_string_append_bytes(d, text, text_length);
      result = no_range;
    }

    if (is_no_range(result)) result = {edit.location + d->length, 0};
    if (h->options & RECORD_UNDO)
      qv_record_undo(h, edit.location, edit.length, d, 1, before, result);
    const uint64_t inserted = d->length;
    textengine::apply_replacement(h, edit.location, edit.length, d->text, inserted, d);
    h->replaced_range = edit;
    h->new_range = {edit.location, inserted};
    h->dirty = 1;
    h->last_typed = typed;
    d_string_free(d, true);
  }

  if (!(h->options & KEEP_SELECTION)) {
    h->selection = result;
    if (h->selection_results->count == 0) qv_range_array_push(h->selection_results, 0, 0);
    h->selection_results->items[0] = result;
  } else if (!is_no_range(h->replaced_range)) {
    const range e = h->replaced_range;
    const uint64_t inserted = h->new_range.length;
    range s = h->selection;
    const range old = s;
    // A selection starting where removed bytes end moves with the text after
    // them; one starting where an insertion goes stays in place; one whose
    // end was replaced collapses after the result. One that holds the edit
    // grows or shrinks with it, and one whose start was replaced keeps the
    // rest after the result, so that it never ends past the text.
    const uint64_t s_end = qv_range_end(s);
    const uint64_t e_end = qv_range_end(e);
    const bool after = s.location > e_end || (e.length && s.location == e_end);
    if (s.location != QV_NOT_FOUND) {
      if (after) {
        s.location = s.location - e.length + inserted;
      } else if (s_end > e.location && s_end <= e_end) {
        s = {qv_range_end(result), 0};
      } else if (e_end < s_end && e.location >= s.location) {
        if (e.length || e.location > s.location) s.length = s.length - e.length + inserted;
      } else if (e_end < s_end && e_end > s.location) {
        s = {e.location + inserted, s_end - e_end};
      }
    }
    if (!qv_range_equal(s, old)) {
      h->selection = s;
      if (h->selection_results->count == 0) qv_range_array_push(h->selection_results, 0, 0);
      h->selection_results->items[0] = s;
    }
  }
  if (h->options & SMART_INTERNAL_COMPLETE) h->internal_current = 0;
  return result;
}

range qv_replace_in_selections(_Quivera* h, const char* text, uint64_t length) noexcept {
  if (!h || !text) return no_range;
  qv_range_array* sel = h->selections;
  qv_range_array_validate(sel, text_of(h)->length);
  if (sel->count == 0)
    return qv_replace(h, h->selection.location, h->selection.length, text, length);
  const uint8_t pending = h->pending_pair;
  if (length == QV_NOT_FOUND) length = std::strlen(text);
  const uint64_t count = sel->count;
  for (uint64_t i = count; i-- > 0;) {
    h->pending_pair = pending;
    h->replaced_range = qv_range_array_get(h->selection_replaced, i);
    h->new_range = qv_range_array_get(h->selection_new, i);
    h->selection = qv_range_array_get(h->selection_results, i);
    const uint64_t before = text_of(h)->length;
    const range s = sel->items[i];
    qv_replace(h, s.location, s.length, text, length);
    qv_store_selection_results(h, i);
    qv_shift_later_selections(
        h, static_cast<int64_t>(text_of(h)->length) - static_cast<int64_t>(before), i, count);
  }
  return qv_union_selection_results(h, count);
}

range qv_insert_at_start(_Quivera* h, const char* text, uint64_t length) noexcept {
  return qv_replace(h, 0, 0, text, length);
}

range qv_append(_Quivera* h, const char* text, uint64_t length) noexcept {
  if (!h) return no_range;
  return qv_replace(h, text_of(h)->length, 0, text, length);
}

range qv_insert(_Quivera* h, uint64_t location, const char* text, uint64_t length) noexcept {
  return qv_replace(h, location, 0, text, length);
}

range qv_delete_range(_Quivera* h, uint64_t location, uint64_t length) noexcept {
  return qv_replace(h, location, length, "", 0);
}

void qv_delete_backward(_Quivera* h) noexcept {
  if (h) delete_one(h, direction::backward);
}

void qv_delete_forward(_Quivera* h) noexcept {
  if (h) delete_one(h, direction::forward);
}

namespace {

void store_at(qv_range_array* a, uint64_t index, range r) {
  while (a->count <= index) qv_range_array_push(a, QV_NOT_FOUND, QV_NOT_FOUND);
  if (a->count > index) a->items[index] = r;
}

}  // namespace

void qv_store_selection_results(_Quivera* h, uint64_t index) noexcept {
  if (!h) return;
  store_at(h->selections, index, h->selection);
  store_at(h->selection_results, index, h->selection);
  store_at(h->selection_replaced, index, h->replaced_range);
  store_at(h->selection_new, index, h->new_range);
}

void qv_shift_later_selections(_Quivera* h, int64_t change, uint64_t index,
                               uint64_t count) noexcept {
  if (!h || change == 0) return;
  for (qv_range_array* a : {h->selections, h->selection_new, h->selection_results}) {
    for (uint64_t j = index + 1; j < count && j < a->count; ++j) {
      if (a->items[j].location != QV_NOT_FOUND)
        a->items[j].location += static_cast<uint64_t>(change);
    }
  }
}

range qv_union_selection_results(_Quivera* h, uint64_t count) noexcept {
  if (!h || count == 0) return no_range;
  // From the first selection that has a range to the last: one whose edit
  // change tracking refused has none.
  auto span = [&](const qv_range_array* a) -> range {
    range first = no_range;
    range last = no_range;
    for (uint64_t i = 0; i < count; ++i) {
      const range r = qv_range_array_get(a, i);
      if (r.location == QV_NOT_FOUND) continue;
      if (first.location == QV_NOT_FOUND) first = r;
      last = r;
    }
    if (first.location == QV_NOT_FOUND) return no_range;
    return {first.location, qv_range_end(last) - first.location};
  };
  h->replaced_range = span(h->selection_replaced);
  h->new_range = span(h->selection_new);
  return h->new_range;
}

// --- text access ----------------------------------------------------------------

int64_t qv_byte_length(const _Quivera* h) noexcept {
  return h ? static_cast<int64_t>(text_of(h)->length) : -1;
}

int64_t qv_char_length(const _Quivera* h) noexcept {
  if (!h || !(h->options & SHADOW_TEXT) || !h->shadow) return -1;
  return static_cast<int64_t>(h->shadow->length);
}

DString* qv_text(const _Quivera* h) noexcept { return h ? text_of(h) : nullptr; }

DString* qv_shadow_text(const _Quivera* h) noexcept { return h ? h->shadow : nullptr; }

void qv_text_at(const _Quivera* h, uint64_t location, uint64_t length, const char** out,
                uint64_t* out_length) noexcept {
  if (!out || !out_length) return;
  if (!h || location > text_of(h)->length) {
    *out = nullptr;
    *out_length = QV_NOT_FOUND;
    return;
  }
  const uint64_t available = text_of(h)->length - location;
  *out = text_of(h)->text + location;
  *out_length = length < available ? length : available;
}

void qv_text_in_range(const _Quivera* h, uint64_t location, uint64_t length, char** out,
                      uint64_t* out_length) noexcept {
  if (!h || !out) return;
  const uint64_t z = text_of(h)->length;
  uint64_t n = length;
  if (length == QV_NOT_FOUND) n = location > z ? 0 : z - location;
  *out = d_string_copy_substring(text_of(h), location, n);
  if (out_length) *out_length = n;
}

int8_t qv_byte_at(const _Quivera* h, uint64_t offset) noexcept {
  if (!h || offset >= text_of(h)->length) return 0;
  return static_cast<int8_t>(text_of(h)->text[offset]);
}

void qv_char_range_for_bytes(_Quivera* h, range* out, uint64_t location, uint64_t length) noexcept {
  if (!h || !out) return;
  qv_smart_string* s = h->smart_string;
  const uint64_t z = s->text->length;
  if (location > z) {
    *out = no_range;
    return;
  }
  if (length > z - location) length = z - location;
  uint64_t from = 0;
  const uint64_t u = units_before(s, location, &from);
  if (h->debug_level & 0x2) {
    std::fprintf(stderr, "Calculate character range for bytes (%lu:%lu) -- (%lu:%lu requested)\n",
                 static_cast<unsigned long>(from), static_cast<unsigned long>(length),
                 static_cast<unsigned long>(location), static_cast<unsigned long>(length));
  }
  const uint64_t k = textengine::utf16_weight_sum(s->text->text + location, length);
  *out = {u, k};
  cache_update(s, {location, length}, *out);
}

void qv_byte_range_for_chars(_Quivera* h, uint64_t location, uint64_t length, range* out) noexcept {
  if (!h || !out) return;
  qv_smart_string* s = h->smart_string;
  if ((h->options & SHADOW_TEXT) && h->shadow) {
    const uint64_t units = h->shadow->length;
    if (location > units) {
      *out = no_range;
      return;
    }
    if (length > units - location) length = units - location;
  }
  uint64_t exact = 0;
  uint64_t from = 0;
  const uint64_t b = byte_for_units(s, location, &exact, &from);
  if (h->debug_level & 0x2) {
    std::fprintf(stderr, "Calculate byte range for characters (%lu:%lu) -- (%lu:%lu requested)\n",
                 static_cast<unsigned long>(from), static_cast<unsigned long>(length),
                 static_cast<unsigned long>(location), static_cast<unsigned long>(length));
  }
  const uint64_t end = textengine::utf16_seek(s->text->text, b, length, s->text->length, nullptr);
  *out = {b, end - b};
  // Cache the pair that really corresponds: inside a surrogate pair the byte
  // is the start of the character, one unit before the location asked for.
  cache_update(s, *out, {exact, length});
}

DString* qv_shadow_of(const char* text) noexcept {
  if (!text) return nullptr;
  try {
    const uint64_t n = std::strlen(text);
    std::string shadow(textengine::utf16_weight_sum(text, n), '\0');
    write_shadow(shadow.data(), text, n);
    DString* out = d_string_new("");
    if (!out) return nullptr;
    const size_t skip = shadow.size() >= 1 && n >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0;
    d_string_append_bytes(out, shadow.data() + skip, shadow.size() - skip);
    return out;
  } catch (...) {
    return nullptr;
  }
}
