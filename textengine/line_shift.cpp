// line_shift.cpp: outdent, indent, move up and move down the lines of every
// selection, each command as one undo step.
#include "textengine/line_shift.h"

#include <algorithm>
#include <cstdlib>

#include "markup/d_string.h"
#include "textengine/cleanup.h"
#include "textengine/command_frame.h"
#include "textengine/edit.h"
#include "textengine/handle_internal.h"
#include "textengine/measures.h"
#include "textengine/selection.h"
#include "textengine/undo.h"

using textengine::text_of;

namespace {

enum class shift { left = 1, right, up, down };

uint64_t end_of(range r) { return r.location + r.length; }

int64_t length_of(const _Quivera* h) { return static_cast<int64_t>(h->smart_string->text->length); }

// Change tracking can refuse a step's edit (it would touch a change's
// markers): the text is as it was, and so is the selection.
bool refused(_Quivera* h, range s) {
  if (h->new_range.location != QV_NOT_FOUND) return false;
  h->selection = s;
  h->replaced_range = h->new_range = {s.location, 0};
  return true;
}

// One step on selection s; sets the primary selection. False when change
// tracking refused it.
bool run_step(_Quivera* h, shift mode, range s) {
  const char* text = text_of(h)->text;
  // A step for a later selection on the same line can have shortened the
  // text under this one.
  if (!qv_clamp_range(h, &s)) s = {text_of(h)->length, 0};
  const uint64_t l = s.location;
  const uint64_t n = s.length;
  if (mode == shift::left || mode == shift::right) {
    const range block = qv_line_range(text, l, n);
    const range f1 = qv_line_range(text, l, 0);
    const range f2 = qv_line_range(text, end_of(block), 0);
    char* replacement = mode == shift::left ? qv_outdent_lines(text, block.location, block.length)
                                            : qv_indent_lines(text, block.location, block.length);
    if (!replacement) return true;
    qv_replace(h, block.location, block.length, replacement, static_cast<uint64_t>(-1));
    std::free(replacement);
    if (refused(h, s)) return false;
    const uint64_t replacement_length = h->new_range.length;
    text = text_of(h)->text;
    const range g1 = qv_line_range(text, block.location, 0);
    const range g2 = qv_line_range(text, block.location + replacement_length, 0);
    const int64_t start = static_cast<int64_t>(l) + static_cast<int64_t>(end_of(g1)) -
                          static_cast<int64_t>(end_of(f1));
    const int64_t end = static_cast<int64_t>(l + n) + static_cast<int64_t>(end_of(g2)) -
                        static_cast<int64_t>(end_of(f2));
    // Outdenting can pull the start before its line; keep it inside the text.
    const int64_t z = length_of(h);
    const int64_t a = start < 0 ? 0 : (start > z ? z : start);
    const int64_t b = end < a ? a : (end > z ? z : end);
    h->selection = {static_cast<uint64_t>(a), static_cast<uint64_t>(b - a)};
    return true;
  }
  uint64_t at = 0, len = 0;
  if (mode == shift::up) {
    const uint64_t line_start = qv_line_start(text, l);
    char* replacement = qv_lines_moved_up(text, l, n, &at, &len);
    if (!replacement) return true;
    qv_replace(h, at, len, replacement, static_cast<uint64_t>(-1));
    std::free(replacement);
    if (refused(h, s)) return false;
    h->selection = {at + l - line_start, n};
    return true;
  }
  uint64_t e = l + n;
  if (n > 0 && (text[e - 1] == '\n' || text[e - 1] == '\r' || text[e - 1] == '\0')) --e;
  const uint64_t h2 = end_of(qv_line_range(text, e, 0));
  char* replacement = qv_lines_moved_down(text, l, n, &at, &len);
  if (!replacement) return true;
  qv_replace(h, at, len, replacement, static_cast<uint64_t>(-1));
  std::free(replacement);
  if (refused(h, s)) return false;
  const int64_t v = static_cast<int64_t>(at + h->new_range.length) -
                    (static_cast<int64_t>(h2) - static_cast<int64_t>(l + n));
  h->selection = v < static_cast<int64_t>(n) ? range{0, n} : range{static_cast<uint64_t>(v) - n, n};
  return true;
}

// A change of the text as one span: old_span in the text before it,
// new_span in the text after it (both start at the same place).
struct change {
  range old_span = no_range;
  range new_span = no_range;
};

// Adds an edit that replaced `replaced` (in the text as c leaves it) by
// `inserted`: the span from the start of either to the end of either, mapped
// back through c and forward through the edit.
void compose(change& c, range replaced, range inserted) {
  if (replaced.location == QV_NOT_FOUND) return;
  if (c.old_span.location == QV_NOT_FOUND) {
    c = {replaced, inserted};
    return;
  }
  const int64_t grown =
      static_cast<int64_t>(c.new_span.length) - static_cast<int64_t>(c.old_span.length);
  const int64_t growth =
      static_cast<int64_t>(inserted.length) - static_cast<int64_t>(replaced.length);
  const uint64_t from = std::min(c.new_span.location, replaced.location);
  const uint64_t to = std::max(end_of(c.new_span), end_of(replaced));
  c.old_span = {from, static_cast<uint64_t>(static_cast<int64_t>(to) - grown) - from};
  c.new_span = {from, static_cast<uint64_t>(static_cast<int64_t>(to) + growth) - from};
}

void shift_lines(_Quivera* h, shift mode) {
  if (!h) return;
  if (!(h->options & ENABLE_COMMANDS)) {
    qv_reset_result_ranges(h);
    return;
  }
  qv_range_array* sel = h->selections;
  qv_range_array_validate(sel, h->smart_string->text->length);
  if (sel->count == 0) return;
  // One undo step, with the typing filters off for the command's own edits.
  textengine::command_scope scope(h);
  const uint64_t count = sel->count;
  // A step can move lines into the text an earlier step (of a later
  // selection) changed, so the whole command's change is composed edit by
  // edit rather than spanned over the selections.
  change total;
  for (uint64_t i = count; i-- > 0;) {
    const int64_t before = length_of(h);
    if (!run_step(h, mode, sel->items[i])) {
      qv_store_selection_results(h, i);
      continue;
    }
    const range step_replaced = h->replaced_range;
    const range step_new = h->new_range;
    compose(total, step_replaced, step_new);
    const int64_t d1 = length_of(h) - before;
    qv_store_selection_results(h, i);
    qv_shift_later_selections(h, d1, i, count);
    const int64_t before_lists = length_of(h);
    range restore = sel->items[i];
    qv_cleanup_lists(h, step_new.location, step_new.length, &restore);
    const int64_t d2 = length_of(h) - before_lists;
    if (h->replaced_range.location == QV_NOT_FOUND) {
      h->replaced_range = step_replaced;
      h->new_range = step_new;
    } else {
      compose(total, h->replaced_range, h->new_range);
      change step{step_replaced, step_new};
      compose(step, h->replaced_range, h->new_range);
      h->replaced_range = step.old_span;
      h->new_range = step.new_span;
      qv_store_selection_results(h, i);
    }
    qv_shift_later_selections(h, d2, i, count);
  }
  h->replaced_range = total.old_span;
  h->new_range = total.new_span;
}

}  // namespace

void qv_shift_left(_Quivera* h) noexcept { shift_lines(h, shift::left); }
void qv_shift_right(_Quivera* h) noexcept { shift_lines(h, shift::right); }
void qv_shift_up(_Quivera* h) noexcept { shift_lines(h, shift::up); }
void qv_shift_down(_Quivera* h) noexcept { shift_lines(h, shift::down); }

void qv_trim_leading_blanks(const _Quivera* h, range* r) noexcept {
  if (!h || !r || r->location == QV_NOT_FOUND) return;
  const char* text = text_of(h)->text;
  while (r->length > 0 && (text[r->location] == ' ' || text[r->location] == '\t')) {
    ++r->location;
    --r->length;
  }
}

void qv_trim_trailing_blanks(const _Quivera* h, range* r) noexcept {
  if (!h || !r || r->location == QV_NOT_FOUND) return;
  const char* text = text_of(h)->text;
  while (r->length > 0) {
    const char c = text[r->location + r->length - 1];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    --r->length;
  }
}

void qv_trim_blanks(const _Quivera* h, range* r) noexcept {
  qv_trim_leading_blanks(h, r);
  qv_trim_trailing_blanks(h, r);
}
