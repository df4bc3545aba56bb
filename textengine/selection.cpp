// selection.cpp: range values, range arrays and the selections of a handle.
#include "textengine/selection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "markup/d_string.h"
#include "textengine/handle_internal.h"
#include "textengine/measures.h"
#include "textengine/sentence_range.h"

using textengine::text_of;

namespace {

// Both fields must match: a range with a real location and length QV_NOT_FOUND is not the empty
// marker, since qv_clamp_range reads that length as "to the end of the text".
bool is_no_range(range r) { return r.location == QV_NOT_FOUND && r.length == QV_NOT_FOUND; }

// Empties an array: count 0 and slot 0 (-1, -1).
void empty_array(qv_range_array* array) {
  array->count = 0;
  if (array->capacity > 0) array->items[0] = no_range;
}

// Cuts an array back to slot 0, whose old value stays; an empty array first gets a (-1, -1) entry,
// so slot 0 is filled either way.
void set_count_one(qv_range_array* array) {
  if (!array) return;
  if (array->count == 0) {
    qv_range_array_push(array, QV_NOT_FOUND, QV_NOT_FOUND);
    return;
  }
  array->count = 1;
}

// Length in bytes. The handle is dereferenced unchecked, so callers test it for null first.
uint64_t length_of(const _Quivera* handle) { return handle->smart_string->text->length; }

// The range remembered for selection i before a grow or shrink step.
range remember(_Quivera* handle, uint64_t i, range s) {
  qv_range_array* memory = handle->remembered_selections;
  const range o = qv_range_array_get(memory, i);
  range r;
  // Nothing is remembered yet for this index, either because the array is shorter or because the
  // slot holds only padding.
  if (is_no_range(o)) {
    r = s;
  } else if (qv_range_intersects(o, s)) {
    // The smaller range wins when s lies inside o; otherwise o stays. With o = (4, 3), a grown s =
    // (0, 20) keeps (4, 3), while a caret at (5, 0) replaces it.
    r = qv_range_within(s, o) ? s : o;
  } else {
    // Ranges that merely touch count as related, which covers a caret at either edge: s = (4, 0)
    // next to o = (4, 3) keeps o. A selection elsewhere starts afresh with s.
    r = (qv_range_end(s) == o.location || qv_range_end(o) == s.location) ? o : s;
  }
  while (memory->count <= i) qv_range_array_push(memory, QV_NOT_FOUND, QV_NOT_FOUND);
  memory->items[i] = r;
  return r;
}

// Returns the first unit around s that is strictly longer than s: word, then the shorter of line
// and sentence, then the longer of them, then paragraph, then the whole text. Only lengths are
// compared, and a selection of the whole text gives itself again.
range grow(_Quivera* handle, uint64_t i, range s) {
  // Called for its effect on the stored slot, which shrink later uses as its centre; the result is
  // not needed here.
  remember(handle, i, s);
  const char* text = text_of(handle)->text;
  const range w = qv_word_range(text, s.location, s.length);
  if (w.length > s.length) return w;
  const range ln = qv_line_range(text, s.location, s.length);
  const range sn = qv_sentence_range(handle, s.location, s.length);
  const bool have_sentence = !is_no_range(sn);
  if (have_sentence && sn.length < ln.length) {
    if (sn.length > s.length) return sn;
    // This branch needs a sentence shorter than the line, so a one-byte line here means an empty
    // sentence; a caret on such a line stays put instead of taking in that single byte.
    if (ln.length > s.length) return (s.length == 0 && ln.length == 1) ? s : ln;
  } else {
    if (ln.length > s.length) return ln;
    if (have_sentence && sn.length > s.length) return sn;
  }
  const range p = qv_paragraph_range(text, s.location, s.length);
  if (p.length > s.length) return p;
  return {0, length_of(handle)};
}

// Walks the units of grow from large to small, but measures them around the remembered range r,
// not around s, so the selection closes in on where growing began. With r = (4, 3), a 40-byte
// paragraph, a 20-byte line and a 12-byte sentence, a selection of 40 bytes steps to 20, then 12,
// then the word if it is shorter, then r.
range shrink(_Quivera* handle, uint64_t i, range s) {
  const range r = remember(handle, i, s);
  const char* text = text_of(handle)->text;
  const range p = qv_paragraph_range(text, r.location, r.length);
  if (p.length < s.length) return p;
  const range ln = qv_line_range(text, r.location, r.length);
  range sn = qv_sentence_range(handle, r.location, r.length);
  // Without a sentence the line stands in for both units, so the two tests below compare the same
  // length.
  if (is_no_range(sn)) sn = ln;
  const range longer = sn.length > ln.length ? sn : ln;
  const range shorter = sn.length > ln.length ? ln : sn;
  if (longer.length < s.length) return longer;
  if (shorter.length < s.length) return shorter;
  const range w = qv_word_range(text, r.location, r.length);
  if (w.length < s.length) return w;
  return r;
}

enum class step { grow, shrink, previous_paragraph, next_paragraph };

void run_selection_command(_Quivera* handle, step kind) {
  if (!handle) return;
  // With commands disabled the selection array is left alone, but the three single result ranges
  // are cleared, so no earlier result remains in them.
  if (!(handle->options & ENABLE_COMMANDS)) {
    qv_reset_result_ranges(handle);
    return;
  }
  qv_range_array* sel = handle->selections;
  // Must come before the loop: the text may have changed since the ranges were set, and the
  // measuring functions get these offsets unchecked. It also sorts, so index i follows text order
  // from here on.
  qv_range_array_validate(sel, length_of(handle));
  if (sel->count == 0) return;
  handle->pending_pair = 0;
  for (uint64_t i = 0; i < sel->count; ++i) {
    const range s = sel->items[i];
    switch (kind) {
      case step::grow:
        sel->items[i] = grow(handle, i, s);
        break;
      case step::shrink:
        sel->items[i] = shrink(handle, i, s);
        break;
      case step::previous_paragraph:
        sel->items[i] = qv_previous_paragraph_start(text_of(handle)->text, s.location, s.length);
        break;
      case step::next_paragraph:
        sel->items[i] = qv_next_paragraph_start(text_of(handle)->text, s.location, s.length);
        break;
    }
  }
  // The primary selection follows item 0, which was the first range in text order when the loop
  // began.
  handle->selection = sel->items[0];
}

}  // namespace

// --- range values -------------------------------------------------------------

range qv_make_range(uint64_t location, uint64_t length) noexcept { return {location, length}; }

// One past the last byte. The sum is unsigned and wraps for huge values, so ranges from outside
// need a bounds check before their end is used.
uint64_t qv_range_end(range r) noexcept { return r.location + r.length; }

bool qv_range_equal(range a, range b) noexcept {
  return a.location == b.location && a.length == b.length;
}

// Ranges are half-open, so touching ones do not intersect: (0, 3) and (3, 2) give false. An empty
// range strictly inside another does intersect it.
bool qv_range_intersects(range a, range b) noexcept {
  return b.location < qv_range_end(a) && a.location < qv_range_end(b);
}

// An empty a must start before the end of b: (5, 0) is not within (0, 5), though the non-empty (4,
// 1) is.
bool qv_range_within(range a, range b) noexcept {
  if (a.length > 0) return a.location >= b.location && qv_range_end(a) <= qv_range_end(b);
  return b.location <= a.location && a.location < qv_range_end(b);
}

// Both ends count, unlike in qv_range_within: position 5 is contained in (0, 5), as a caret may
// stand after the last byte.
bool qv_range_contains(uint64_t position, range b) noexcept {
  return b.location <= position && position <= qv_range_end(b);
}

// Touching ranges yield no_range, not an empty range. For (2, 6) and (5, 10) the start is 5 and
// the nearer end 8, giving (5, 3).
range qv_range_intersection(range a, range b) noexcept {
  if (a.location >= qv_range_end(b) || b.location >= qv_range_end(a)) return no_range;
  const uint64_t start = std::max(a.location, b.location);
  return {start, std::min(qv_range_end(a), qv_range_end(b)) - start};
}

// Covers any gap between the two as well: (0, 2) and (5, 1) give (0, 6). no_range gets no special
// treatment here.
range qv_range_union(range a, range b) noexcept {
  const uint64_t start = std::min(a.location, b.location);
  return {start, std::max(qv_range_end(a), qv_range_end(b)) - start};
}

// --- range arrays -------------------------------------------------------------

qv_range_array* qv_range_array_new(int64_t capacity) noexcept {
  if (capacity <= 0) capacity = 16;
  auto* array = static_cast<qv_range_array*>(std::malloc(sizeof(qv_range_array)));
  if (!array) return nullptr;
  array->items = static_cast<range*>(std::malloc(sizeof(range) * static_cast<size_t>(capacity)));
  if (!array->items) {
    std::free(array);
    return nullptr;
  }
  array->count = 0;
  array->capacity = static_cast<uint64_t>(capacity);
  // Slot 0 is set although count is 0, so code that reads it without checking the count finds
  // no_range.
  array->items[0] = no_range;
  return array;
}

void qv_range_array_free(qv_range_array* array) noexcept {
  if (!array) return;
  std::free(array->items);
  std::free(array);
}

// Doubles the capacity when full. If that allocation fails the range is dropped without a report;
// an unchanged count is the only sign.
void qv_range_array_push(qv_range_array* array, uint64_t location, uint64_t length) noexcept {
  if (!array) return;
  if (array->count == array->capacity) {
    const uint64_t capacity = array->capacity ? array->capacity * 2 : 16;
    auto* items = static_cast<range*>(std::realloc(array->items, sizeof(range) * capacity));
    if (!items) return;  // the array keeps its old items
    array->items = items;
    array->capacity = capacity;
  }
  array->items[array->count++] = {location, length};
}

range qv_range_array_get(const qv_range_array* array, uint64_t index) noexcept {
  if (!array || index >= array->count) return no_range;
  return array->items[index];
}

range qv_range_array_last(const qv_range_array* array) noexcept {
  if (!array || array->count == 0) return no_range;
  return array->items[array->count - 1];
}

// The capacity is kept, so a later push reuses the slot.
range qv_range_array_pop(qv_range_array* array) noexcept {
  if (!array || array->count == 0) return no_range;
  return array->items[--array->count];
}

// Orders by location alone; ranges with the same start end up in no fixed order.
void qv_range_array_sort(qv_range_array* array) noexcept {
  if (!array || array->count < 2) return;
  std::sort(array->items, array->items + array->count,
            [](const range& a, const range& b) { return a.location < b.location; });
}

// All or nothing: one range outside the text, or one overlapping its successor, empties the whole
// array. Survivors of two or more are left sorted. Touching ranges pass, so (0, 3) and (3, 2)
// stay, while (2, 4) given twice fails because its end 6 lies past the next start 2.
void qv_range_array_validate(qv_range_array* array, uint64_t text_length) noexcept {
  if (!array) return;
  if (array->count == 0) {
    if (text_length != UINT64_MAX && text_length != UINT64_MAX - 1 && array->capacity > 0)
      array->items[0] = no_range;
    return;
  }
  auto ends_inside = [&](range r) {
    // Subtracting after the location test avoids the wrap that location + length could suffer with
    // huge values.
    return r.location <= text_length && r.length <= text_length - r.location;
  };
  if (!ends_inside(array->items[0])) {
    empty_array(array);
    return;
  }
  if (array->count == 1) return;
  qv_range_array_sort(array);
  for (uint64_t i = 0; i < array->count; ++i) {
    const range r = array->items[i];
    if (!ends_inside(r) ||
        (i + 1 < array->count && qv_range_end(r) > array->items[i + 1].location)) {
      empty_array(array);
      return;
    }
  }
}

// --- selections ---------------------------------------------------------------

void qv_set_selections(_Quivera* handle, const range* ranges, uint64_t count) noexcept {
  if (!handle || !ranges) return;
  // Compared before anything changes: pending_pair survives only when the single new range equals
  // the current primary selection.
  if (count != 1 || !qv_range_equal(ranges[0], handle->selection)) handle->pending_pair = 0;
  handle->selections->count = 0;
  set_count_one(handle->selection_replaced);
  set_count_one(handle->selection_new);
  set_count_one(handle->selection_results);
  qv_range_array* memory = handle->remembered_selections;
  for (uint64_t i = 0; i < count; ++i) {
    qv_range_array_push(handle->selections, ranges[i].location, ranges[i].length);
    // One remembered slot per selection index: a slot that exists keeps its
    // value, so the array is bounded by the largest selection count.
    if (i >= memory->count) qv_range_array_push(memory, ranges[i].location, ranges[i].length);
    // These three arrays already hold slot 0, so the new entries follow it: with two selections
    // each ends with three entries.
    qv_range_array_push(handle->selection_replaced, QV_NOT_FOUND, QV_NOT_FOUND);
    qv_range_array_push(handle->selection_new, QV_NOT_FOUND, QV_NOT_FOUND);
    qv_range_array_push(handle->selection_results, QV_NOT_FOUND, QV_NOT_FOUND);
  }
  // Runs after the loop because the check needs the complete set; it may sort or empty the
  // selections, but not the remembered ranges.
  qv_range_array_validate(handle->selections, length_of(handle));
}

void qv_select_range(_Quivera* handle, uint64_t location, uint64_t length) noexcept {
  if (!handle) return;
  if (!qv_range_equal({location, length}, handle->selection)) handle->pending_pair = 0;
  handle->selections->count = 0;
  set_count_one(handle->selection_replaced);
  set_count_one(handle->selection_new);
  set_count_one(handle->selection_results);
  qv_range_array_push(handle->selections, location, length);
  qv_range_array_validate(handle->selections, length_of(handle));
  // A range outside the text was rejected, so the primary selection is cleared too. An accepted
  // range is not copied into it here.
  if (handle->selections->count == 0) handle->selection = no_range;
}

// Stores the range without checking it against the text length.
void qv_set_primary_selection(_Quivera* handle, range selection) noexcept {
  if (!handle) return;
  if (!qv_range_equal(selection, handle->selection)) handle->pending_pair = 0;
  handle->selection = selection;
}

// Returns false and leaves r untouched when it starts past the end of the text. In a text of 10
// bytes (7, 8) becomes (7, 3), and a start at 10 is accepted with length 0.
bool qv_clamp_range(const _Quivera* handle, range* r) noexcept {
  if (!handle || !r) return false;
  const uint64_t z = length_of(handle);
  if (r->location > z) return false;
  if (r->length == QV_NOT_FOUND || r->length > z - r->location) r->length = z - r->location;
  return true;
}

// The primary selection and the remembered ranges stay as they were.
void qv_clear_selections(_Quivera* handle) noexcept {
  if (!handle) return;
  handle->pending_pair = 0;
  handle->selections->count = 0;
  set_count_one(handle->selection_replaced);
  set_count_one(handle->selection_new);
  set_count_one(handle->selection_results);
}

range qv_last_selected_range(const _Quivera* handle) noexcept {
  return handle ? handle->selection : no_range;
}

// Hands out a malloc'd copy that the caller frees. With no selections the block still has room for
// one range, so a null pointer means the allocation failed; the count is 0 in both cases.
void qv_last_selected_ranges(const _Quivera* handle, range** ranges, uint64_t* count) noexcept {
  if (!handle || !ranges || !count) return;
  const uint64_t n = handle->selections->count;
  *ranges = static_cast<range*>(std::malloc(sizeof(range) * (n ? n : 1)));
  *count = *ranges ? n : 0;
  if (*ranges && n) std::memcpy(*ranges, handle->selections->items, sizeof(range) * n);
}

void qv_reset_result_ranges(_Quivera* handle) noexcept {
  if (!handle) return;
  handle->selection = no_range;
  handle->replaced_range = no_range;
  handle->new_range = no_range;
}

void qv_increase_selection(_Quivera* handle) noexcept { run_selection_command(handle, step::grow); }

void qv_decrease_selection(_Quivera* handle) noexcept {
  run_selection_command(handle, step::shrink);
}

void qv_select_previous_paragraph(_Quivera* handle) noexcept {
  run_selection_command(handle, step::previous_paragraph);
}

void qv_select_next_paragraph(_Quivera* handle) noexcept {
  run_selection_command(handle, step::next_paragraph);
}
