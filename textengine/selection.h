// selection.h: range values, growable range arrays and the selections of a
// handle with the commands that grow, shrink and move them.
//
// Ranges are plain values. A range array owns its items; qv_range_array_free
// frees both. Selections are kept sorted and non-overlapping: validation drops
// the whole set when any range overlaps another or passes the text end.
#ifndef TEXTENGINE_SELECTION_H_
#define TEXTENGINE_SELECTION_H_

#include <cstdint>

#include "textengine/handle.h"

// --- range values -----------------------------------------------------------

range qv_make_range(uint64_t location, uint64_t length) noexcept;
uint64_t qv_range_end(range r) noexcept;
bool qv_range_equal(range a, range b) noexcept;
// B.location < A.end and A.location < B.end: touching ends do not intersect.
bool qv_range_intersects(range a, range b) noexcept;
// A non-empty: A lies inside B; A empty: B.location <= A.location < B.end.
bool qv_range_within(range a, range b) noexcept;
// B.location <= position <= B.end.
bool qv_range_contains(uint64_t position, range b) noexcept;
// The common part; (-1, -1) when the ranges do not overlap.
range qv_range_intersection(range a, range b) noexcept;
range qv_range_union(range a, range b) noexcept;

// --- range arrays -----------------------------------------------------------

// New empty array (capacity 16 when 0 or less is asked); null on failure.
qv_range_array* qv_range_array_new(int64_t capacity) noexcept;
void qv_range_array_free(qv_range_array* array) noexcept;
void qv_range_array_push(qv_range_array* array, uint64_t location, uint64_t length) noexcept;
range qv_range_array_get(const qv_range_array* array, uint64_t index) noexcept;
range qv_range_array_last(const qv_range_array* array) noexcept;
range qv_range_array_pop(qv_range_array* array) noexcept;
void qv_range_array_sort(qv_range_array* array) noexcept;
// Sorts the ranges and empties the array unless they lie inside text_length
// and do not overlap. An emptied array has count 0 and slot 0 (-1, -1).
void qv_range_array_validate(qv_range_array* array, uint64_t text_length) noexcept;

// --- selections -------------------------------------------------------------

void qv_set_selections(_Quivera* handle, const range* ranges, uint64_t count) noexcept;
void qv_select_range(_Quivera* handle, uint64_t location, uint64_t length) noexcept;
// Sets the primary selection, which single-selection operations use and
// edits otherwise set; a pending smart pair ends when it moves.
void qv_set_primary_selection(_Quivera* handle, range selection) noexcept;
// False when r->location lies past the text end; otherwise cuts the length
// (-1 or too long) to end at the text end.
bool qv_clamp_range(const _Quivera* handle, range* r) noexcept;
void qv_clear_selections(_Quivera* handle) noexcept;
range qv_last_selected_range(const _Quivera* handle) noexcept;
// *ranges receives a malloc'd copy of the selections (the caller frees it).
void qv_last_selected_ranges(const _Quivera* handle, range** ranges, uint64_t* count) noexcept;
void qv_reset_result_ranges(_Quivera* handle) noexcept;

// Selection commands; without ENABLE_COMMANDS they only reset the result ranges.
void qv_increase_selection(_Quivera* handle) noexcept;
void qv_decrease_selection(_Quivera* handle) noexcept;
void qv_select_previous_paragraph(_Quivera* handle) noexcept;
void qv_select_next_paragraph(_Quivera* handle) noexcept;

#endif  // TEXTENGINE_SELECTION_H_
