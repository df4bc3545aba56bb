// markup_commands.cpp: emphasis and strong toggles, links, ATX levels,
// CriticMarkup accept, reject and navigation, range export and text blocks.
#include "textengine/markup_commands.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "markup/char_class.h"
#include "markup/critic.h"
#include "markup/d_string.h"
#include "markup/engine.h"
#include "markup/parse.h"
#include "markup/stack.h"
#include "markup/token.h"
#include "markup/writers/convert.h"
#include "textengine/command_frame.h"
#include "textengine/critic_editing.h"
#include "textengine/edit.h"
#include "textengine/handle_internal.h"
#include "textengine/line_scanners_internal.h"
#include "textengine/measures.h"
#include "textengine/selection.h"

using textengine::text_of;

namespace {

using textengine::command_scope;

uint64_t length_of(const _Quivera* h) { return h->smart_string->text->length; }
uint64_t end_of(const token* t) { return t->start + t->length; }
uint64_t end_of(range r) { return r.location + r.length; }

// Turned off, commands leave the handle with its result ranges reset, so a caller doesn't read the
// results of an earlier command.
bool commands_enabled(_Quivera* h) {
  if (h->options & ENABLE_COMMANDS) return true;
  qv_reset_result_ranges(h);
  return false;
}

// --- text blocks ----------------------------------------------------------------

bool is_container(uint16_t type) {
  // These blocks hold other blocks. collect_blocks goes down into them, so the markup lands inside
  // each item or cell instead of around the whole list or table.
  switch (type) {
    case kind::root:
    case kind::blockquote:
    case kind::definitionList:
    case kind::bulletListTight:
    case kind::bulletListLoose:
    case kind::orderedListTight:
    case kind::orderedListLoose:
    case kind::listItemParagraph:
    case kind::listItemPlain:
    case kind::table:
    case kind::tableHead:
    case kind::tableBody:
    case kind::tableRow:
      return true;
    default:
      return false;
  }
}

bool is_text_block(uint16_t type) {
  // The content of one of these is wrapped as a unit. Types in neither list, headings aside, are
  // skipped by collect_blocks and their text is copied through unchanged.
  switch (type) {
    case kind::lineBulletItem:
    case kind::lineNumberedItem:
    case kind::definition:
    case kind::paragraph:
    case kind::definitionTerm:
    case kind::tableCell:
      return true;
    default:
      return false;
  }
}

// Relies on the six heading kinds having consecutive values.
bool is_heading(uint16_t type) { return type >= kind::heading1 && type <= kind::heading6; }

// Where a block's content begins: past a leading space run and a marker.
uint64_t content_start(const token* block) {
  const token* c = block->child;
  if (!c) return block->start;
  // The space run is stepped over only when something follows it, so c stays non-null for the
  // tests below.
  if (c->type == kind::spaceRun && c->next) c = c->next;
  if (c->type == kind::quoteMarker || c->type == kind::bulletMarker ||
      c->type == kind::numberMarker)
    return end_of(c);
  return c->start;
}

// Pushes a new token for the part of block inside r, its bounds trimmed. With a block at 10 to 30
// and r at 15 to 50, the token starts out as 15 to 30. A block whose content lies outside r, as
// when r covers just its list marker, adds nothing.
void push_block(stack* out, token* block, uint64_t start, range r, const char* source) {
  const uint64_t s = std::max(start, r.location);
  const uint64_t e = std::min(end_of(block), end_of(r));
  if (s >= e) return;
  token* t = token_make(block->type, s, e - s);
  if (!t) return;
  // The child link borrows the parsed block so that toggle can look through its inline tokens. The
  // tree still owns it, which is why qv_text_blocks_free cuts the link before dropping the token.
  t->child = block;
  // A heading is trimmed twice: first to bring a closing run of '#' to the end, where the loop can
  // strip it, then to drop the blanks that stood between title and run.
  if (is_heading(block->type)) {
    token_trim_blanks(t, source);
    while (t->length > 0 && source[t->start + t->length - 1] == '#') --t->length;
  }
  token_trim_blanks(t, source);
  stack_push(out, t);
}

// Walks a sibling chain in text order and pushes the text blocks and headings that overlap r,
// going down through containers. The order matters to toggle, which copies the text between blocks
// from front to back.
void collect_blocks(token* t, range r, const char* source, stack* out) {
  for (; t; t = t->next) {
    if (!(t->start < end_of(r) && r.location < end_of(t))) continue;
    if (is_container(t->type)) {
      collect_blocks(t->child, r, source, out);
    } else if (is_text_block(t->type)) {
      push_block(out, t, content_start(t), r, source);
    } else if (is_heading(t->type)) {
      // A heading's content begins after its first child; without children the whole token counts
      // as content.
      push_block(out, t, t->child ? end_of(t->child) : t->start, r, source);
    }
  }
}

// --- emphasis and strong ----------------------------------------------------------

bool is_marker_byte(char c) { return c == '*' || c == '_'; }

// Marker positions (relative to base) of every token of `type` under t that
// overlaps r: `width` bytes at each end, those inside r only.
void collect_unwraps(const token* t, uint16_t type, uint64_t width, range r,
                     std::vector<uint64_t>& out) {
  for (; t; t = t->next) {
    if (!(t->start < end_of(r) && r.location < end_of(t))) continue;
    // The length test keeps the opening and closing markers from overlapping.
    if (t->type == type && t->length >= 2 * width) {
      for (uint64_t i = 0; i < width; ++i) {
        // For a token at 10 of length 8 and a width of 2, the passes give 10 and 16, then 11 and
        // 17. With r starting at 8 they are stored as 2, 8, 3 and 9, hence the sort in toggle.
        for (uint64_t p : {t->start + i, end_of(t) - width + i}) {
          if (p >= r.location && p < end_of(r)) out.push_back(p - r.location);
        }
      }
    }
    // Children are searched whatever the type of t, since a token of the wanted type may sit
    // inside another kind or inside its own.
    collect_unwraps(t->child, type, width, r, out);
  }
}

void set_results(_Quivera* h, range replaced, range inserted, range selection) {
  h->replaced_range = replaced;
  h->new_range = inserted;
  h->selection = selection;
}

// Replaces (location, length) by text; the caret lands at caret.
void replace_with_caret(_Quivera* h, uint64_t location, uint64_t length, std::string_view text,
                        uint64_t caret) {
  qv_replace(h, location, length, text.data(), text.size());
  h->selection = {caret, 0};
}

// Adds or removes one kind of marker around s. The range is trimmed of blanks and grown over
// adjoining marker bytes, and the runs at its two ends decide between wrapping and unwrapping. An
// empty selection is mostly settled by the length of the run around the caret; the rest goes
// through the block-wise rewrite.
void toggle(_Quivera* h, range s, bool strong, qv_options options) {
  const std::string m = strong ? ((options & SMART_ZRN_STRONG_UNDER) ? "__" : "**")
                               : ((options & SMART_ZRN_EMPH_UNDER) ? "_" : "*");
  const uint64_t k = m.size();
  const char* text = text_of(h)->text;
  const uint64_t z = length_of(h);

  // Blanks at the edges are left outside, because a Markdown delimiter next to a blank on its
  // inner side does not open or close emphasis.
  range r = s;
  while (r.length > 0 && char_is_blank_or_line_end(text[r.location])) {
    ++r.location;
    --r.length;
  }
  while (r.length > 0 && char_is_blank_or_line_end(text[end_of(r) - 1])) --r.length;
  bool grew_back = false;
  // Selecting just the word in "**word**" must find its markers too: the range 2 to 6 grows to 0
  // to 8, giving left and right of 2 and d of 8.
  while (r.location > 0 && is_marker_byte(text[r.location - 1])) {
    --r.location;
    ++r.length;
    grew_back = true;
  }
  while (end_of(r) < z && is_marker_byte(text[end_of(r)])) ++r.length;
  const uint64_t d = r.length;
  uint64_t left = 0;
  while (left < d && is_marker_byte(text[r.location + left])) ++left;
  uint64_t right = 0;
  while (right < d && is_marker_byte(text[end_of(r) - 1 - right])) ++right;
  const bool only_markers = left == d;

  std::string open = m;
  std::string close = m;
  // Equal runs of k mean this kind is present, and runs of 3 mean both kinds are, so the markers
  // are to come off and nothing is put in their place. "**a**" loses its markers under strong,
  // while emphasis finds runs of 2 against a k of 1 and adds its own. When the range is all
  // markers, left counts both sides together, hence 6 and 2 * k.
  if (left == right && left > 0 && d >= 2 * k) {
    if ((only_markers && (left == 6 || left == 2 * k)) ||
        (!only_markers && (left == 3 || left == k)))
      open = close = "";
  }

  const uint64_t at = r.location;
  // An empty selection can only have grown over marker bytes, so here d is the length of the
  // marker run touching the caret.
  if (s.length == 0) {
    if (d == 0) return replace_with_caret(h, at, 0, m + m, at + k);
    // The caret stands just before a run, as at the end of a word being typed, so it moves past
    // the markers and the text stays as it is.
    if (!grew_back && (left == 3 || left == k)) {
      return set_results(h, no_range, no_range, {at + k, 0});
    }
    // Six bytes are both kinds around nothing. Strong takes out the middle four and leaves one
    // marker on each side; emphasis takes out two and leaves two on each side. The caret ends up
    // in the middle.
    if (d == 6)
      return strong ? replace_with_caret(h, at + 1, 4, "", at + 1)
                    : replace_with_caret(h, at + 2, 2, "", at + 2);
    // Four bytes are an empty strong pair: strong deletes it, and emphasis adds a byte on each
    // side of the middle, making three and three.
    if (d == 4)
      return strong ? replace_with_caret(h, at, 4, "", at)
                    : replace_with_caret(h, at + 2, 0, m + m, at + 3);
    // Two bytes are an empty emphasis pair: emphasis deletes it, and strong puts four bytes in the
    // middle, with the caret between them.
    if (d == 2)
      return strong ? replace_with_caret(h, at + 1, 0, m + m, at + 3)
                    : replace_with_caret(h, at, 2, "", at);
  }

  std::string copy(text + r.location, r.length);
  auto engine = textengine::engine_for(h, h->smart_string->text);
  qv_text_blocks* blocks =
      engine ? qv_text_blocks_in_range(engine.get(), r.location, r.length) : nullptr;
  // With no block to go by, as in an empty range or after a failed parse, the range is wrapped as
  // one piece.
  if (!blocks || blocks->blocks->count == 0) {
    copy = open + copy + close;
  } else {
    // Built from the front in one pass (the blocks come in text order): each
    // block is wrapped, and the markers of the same kind inside it dropped.
    const uint16_t type = strong ? kind::strong : kind::emphasis;
    std::string out;
    out.reserve(copy.size() + blocks->blocks->count * (open.size() + close.size()));
    uint64_t done = 0;
    std::vector<uint64_t> removals;
    for (uint64_t i = 0; i < blocks->blocks->count; ++i) {
      const token* b = static_cast<token*>(blocks->blocks->items[i]);
      // push_block clipped the blocks to r, so this difference can't wrap below zero. In "- a\n-
      // b" with blocks at 2 and 6, the bytes before and between them are copied as they are, and
      // the result is "- **a**\n- **b**".
      const uint64_t bs = b->start - r.location;
      out.append(copy, done, bs - done);
      out += open;
      removals.clear();
      collect_unwraps(b->child->child, type, k, {b->start, b->length}, removals);
      std::sort(removals.begin(), removals.end());
      // A position met twice would make p - kept below wrap around.
      removals.erase(std::unique(removals.begin(), removals.end()), removals.end());
      // kept is the offset of the next byte not yet handled. For "a**b**" with removals 1, 2, 4
      // and 5 the loop copies "a" and "b" and skips the rest.
      uint64_t kept = 0;
      for (const uint64_t p : removals) {
        out.append(copy, bs + kept, p - kept);
        kept = p + 1;
      }
      out.append(copy, bs + kept, b->length - kept);
      out += close;
      done = bs + b->length;
    }
    out.append(copy, done);
    copy = std::move(out);
  }
  qv_text_blocks_free(blocks);
  qv_replace(h, r.location, r.length, copy.data(), copy.size());
  // Selects what lies between the outer markers: "word" at 5 becomes "**word**" and the selection
  // is 7 with length 4.
  h->selection = {r.location + open.size(), copy.size() - open.size() - close.size()};
}

void make_link(_Quivera* h, range s, qv_options options) {
  if (s.length > 0) {
    const std::string replacement =
        "[" + std::string(text_of(h)->text + s.location, s.length) + "]()";
    // The caret goes between the parentheses, ready for the address: "site" at 10 becomes
    // "[site]()", 8 bytes long, and the caret lands at 17.
    return replace_with_caret(h, s.location, s.length, replacement,
                              s.location + replacement.size() - 1);
  }
  const std::string_view link = (options & SMART_TAB_PLACEHOLDER) ? "[](%|)" : "[]()";
  replace_with_caret(h, s.location, 0, link, s.location + 1);
}

// Runs worker on every selection, last first, as one undo step.
void for_each_selection(_Quivera* h,
                        const std::function<void(_Quivera*, range, qv_options)>& worker) {
  if (!h || !commands_enabled(h)) return;
  qv_range_array* sel = h->selections;
  qv_range_array_validate(sel, length_of(h));
  if (sel->count == 0) return;
  command_scope scope(h);
  const uint64_t count = sel->count;
  // Going from last to first keeps the positions of the selections still to come valid, since an
  // edit moves just the text behind it.
  for (uint64_t i = count; i-- > 0;) {
    const int64_t before = static_cast<int64_t>(length_of(h));
    worker(h, sel->items[i], scope.options());
    // A toggle can reach back over markers before its selection: an earlier
    // selection running into what it replaced now ends where that begins.
    const range replaced = h->replaced_range;
    // A worker that merely moved the caret replaced nothing and has nothing to clip. Otherwise,
    // with a replacement at 6, an earlier selection 3 to 8 becomes 3 to 6, and one at 7 to 8
    // becomes empty at 6.
    for (uint64_t j = 0; j < i && replaced.location != QV_NOT_FOUND; ++j) {
      range& e = sel->items[j];
      if (end_of(e) <= replaced.location) continue;
      e.location = std::min(e.location, replaced.location);
      e.length = replaced.location - e.location;
    }
    // The next worker overwrites the handle's result ranges, so they are stored under i first. The
    // selections after i then move by the change in length, which is negative when markers were
    // removed.
    qv_store_selection_results(h, i);
    qv_shift_later_selections(h, static_cast<int64_t>(length_of(h)) - before, i, count);
  }
  qv_union_selection_results(h, count);
}

// --- ATX levels ---------------------------------------------------------------------

// Rewrites the heading line [start, end) of s to one more or one fewer "#";
// false when its level cannot move that way.
bool shift_heading(std::string& s, uint64_t start, uint64_t& end, bool up) {
  // Level 6 is the deepest and level 1 the shallowest; a heading already there is left alone.
  const uint64_t level = qv_atx_level(s.c_str() + start);
  if (up ? level > 5 : level <= 1) return false;
  if (up) {
    s.insert(start, 1, '#');
    ++end;
  } else {
    s.erase(start, 1);
    --end;
  }
  // Counted after the change, so a closing run can be made to match. Raising "## Title ##" gives
  // "### Title ##" with end at 12; the run at 10 grows to three bytes and end becomes 13.
  uint64_t opening = 0;
  while (start + opening < end && s[start + opening] == '#') ++opening;
  uint64_t last = end;
  while (last > start && char_is_space_or_tab(s[last - 1])) --last;
  uint64_t run = last;
  while (run > start + opening && s[run - 1] == '#') --run;
  // A closing run stands apart from the title: "C#" is no closing hash.
  if (run == last || run <= start + opening || !char_is_space_or_tab(s[run - 1])) return true;
  s.replace(run, last - run, opening, '#');
  end = end - (last - run) + opening;
  return true;
}

void change_atx_level(_Quivera* h, uint64_t location, uint64_t length, bool up) {
  if (!h || !commands_enabled(h)) return;
  range r = {location, length};
  if (!qv_clamp_range(h, &r)) return qv_reset_result_ranges(h);
  const range lines = qv_line_range(text_of(h)->text, r.location, r.length);
  const std::string old(text_of(h)->text + lines.location, lines.length);
  // Line by line into a new text, so many headings cost one pass.
  std::string copy;
  copy.reserve(old.size() + old.size() / 8);
  bool changed = false;
  uint64_t pos = 0;
  while (pos < old.size()) {
    uint64_t end = pos;
    while (end < old.size() && old[end] != '\n' && old[end] != '\r') ++end;
    // "\r\n" is taken as one line end, and a lone "\r" or "\n" also counts. An empty line still
    // moves pos forward by its line end, so the loop finishes.
    uint64_t next = end;
    if (next < old.size() && old[next] == '\r') ++next;
    if (next < old.size() && old[next] == '\n') ++next;
    // The line with its line end, as the heading scanners expect to see it.
    std::string line(old.substr(pos, next - pos));
    uint64_t line_end = end - pos;
    if (qv_match_atx_heading(old.c_str() + pos) && shift_heading(line, 0, line_end, up))
      changed = true;
    copy += line;
    pos = next;
  }
  // Returns before the command scope is opened, so a call that changes no heading edits nothing,
  // yet the lines still become the selection.
  if (!changed) return set_results(h, no_range, no_range, lines);
  command_scope scope(h);
  qv_replace(h, lines.location, lines.length, copy.data(), copy.size());
  h->selection = {lines.location, copy.size()};
}

// --- CriticMarkup -------------------------------------------------------------------

void settle_critic_change(_Quivera* h, uint64_t location, uint64_t length, bool accept) {
  if (!h || !commands_enabled(h)) return;
  range r = {location, length};
  if (!qv_clamp_range(h, &r)) return qv_reset_result_ranges(h);
  const range c = qv_critic_change_at(h, r.location, r.length);
  if (c.location == QV_NOT_FOUND) return qv_reset_result_ranges(h);
  // The change is settled in a copy and put back with one replacement, so the text isn't edited
  // piecemeal.
  auto copy = textengine::dstring_of(text_of(h)->text + c.location, c.length);
  if (!copy) return;
  if (accept) {
    critic_accept_range(copy.get(), 0, copy->length);
  } else {
    critic_reject_range(copy.get(), 0, copy->length);
  }
  command_scope scope(h);
  // Settling a change is no edit to track: the gate would refuse it.
  const qv_options tracking = h->options & TRACK_CHANGES;
  h->options &= ~TRACK_CHANGES;
  qv_replace(h, c.location, c.length, copy->text, copy->length);
  // tracking holds the flag as it was, so this turns it back on only if it was on before.
  h->options |= tracking;
  if (tracking) qv_rebuild_critic_tree(h);
}

// --- export ---------------------------------------------------------------------------

DString* export_range(_Quivera* h, uint64_t location, uint64_t length, int format) {
  if (!h || !commands_enabled(h)) return nullptr;
  range r = {location, length};
  if (!qv_clamp_range(h, &r)) {
    qv_reset_result_ranges(h);
    return nullptr;
  }
  // An empty range stands for the whole text.
  if (r.length == 0) r = {0, length_of(h)};
  auto copy = textengine::dstring_of(text_of(h)->text + r.location, r.length);
  if (!copy) return nullptr;
  // The engine reads the copy, so it is declared after it and destroyed before it.
  auto engine = textengine::engine_for(h, copy.get());
  if (!engine) return nullptr;
  zrn_engine_use_language(engine.get(), static_cast<uint16_t>(h->markup_language));
  return zrn_engine_export_data(engine.get(), format, nullptr);
}

}  // namespace

qv_text_blocks* qv_text_blocks_in_range(zrn_engine* engine, uint64_t location,
                                        uint64_t length) noexcept {
  if (!engine || !zrn_engine_source_text(engine)) return nullptr;
  // Zeroed memory lets qv_text_blocks_free handle a list that is only half built.
  auto* list = static_cast<qv_text_blocks*>(std::calloc(1, sizeof(qv_text_blocks)));
  if (!list) return nullptr;
  list->blocks = stack_new(0);
  // The whole source is parsed even for a small range, because what a line means in Markdown can
  // depend on the lines before it. The tree is kept in the list, as the block tokens point into
  // it.
  list->tree = zrn_engine_parse_span(engine, 0, zrn_engine_source_text(engine)->length);
  if (!list->blocks || !list->tree) {
    qv_text_blocks_free(list);
    return nullptr;
  }
  try {
    collect_blocks(list->tree, {location, length}, zrn_engine_source_text(engine)->text,
                   list->blocks);
  } catch (...) {
    qv_text_blocks_free(list);
    return nullptr;
  }
  return list;
}

void qv_text_blocks_free(qv_text_blocks* list) noexcept {
  if (!list) return;
  if (list->blocks) {
    while (auto* t = static_cast<token*>(stack_pop(list->blocks))) {
      t->child = nullptr;  // borrowed from the tree
      token_drop_tree(t);
    }
    stack_free(list->blocks);
  }
  token_drop_chain(list->tree);
  std::free(list);
}

void qv_add_emphasis(_Quivera* h) noexcept {
  // An exception leaving a noexcept function would end the program, so it stops here and the
  // command simply ends.
  try {
    for_each_selection(h, [](_Quivera* x, range s, qv_options o) { toggle(x, s, false, o); });
  } catch (...) {
  }
}

void qv_add_strong(_Quivera* h) noexcept {
  try {
    for_each_selection(h, [](_Quivera* x, range s, qv_options o) { toggle(x, s, true, o); });
  } catch (...) {
  }
}

void qv_make_link(_Quivera* h) noexcept {
  try {
    for_each_selection(h, make_link);
  } catch (...) {
  }
}

void qv_increase_atx_level(_Quivera* h, uint64_t location, uint64_t length) noexcept {
  try {
    change_atx_level(h, location, length, true);
  } catch (...) {
  }
}

void qv_decrease_atx_level(_Quivera* h, uint64_t location, uint64_t length) noexcept {
  try {
    change_atx_level(h, location, length, false);
  } catch (...) {
  }
}

void qv_accept_critic_change(_Quivera* h, uint64_t location, uint64_t length) noexcept {
  try {
    settle_critic_change(h, location, length, true);
  } catch (...) {
  }
}

void qv_reject_critic_change(_Quivera* h, uint64_t location, uint64_t length) noexcept {
  try {
    settle_critic_change(h, location, length, false);
  } catch (...) {
  }
}

void qv_select_next_critic_change(_Quivera* h, uint64_t location, uint64_t length) noexcept {
  if (!h || !commands_enabled(h)) return;
  const uint64_t z = length_of(h);
  // Testing location first keeps z - location from wrapping, and the sum is formed only once it is
  // known to fit. With z of 100, a location of 90 and a length of 20, the search starts at 100.
  const uint64_t end = location > z || length > z - location ? z : location + length;
  qv_next_critic_change_range(h, end, &h->selection);
}

void qv_select_previous_critic_change(_Quivera* h, uint64_t location) noexcept {
  if (!h || !commands_enabled(h)) return;
  qv_previous_critic_change_range(h, location, &h->selection);
}

DString* qv_export_range_to_html(_Quivera* h, uint64_t location, uint64_t length) noexcept {
  try {
    return export_range(h, location, length, OUTPUT_HTML);
  } catch (...) {
    return nullptr;
  }
}

DString* qv_export_range_to_latex(_Quivera* h, uint64_t location, uint64_t length) noexcept {
  try {
    return export_range(h, location, length, OUTPUT_LATEX);
  } catch (...) {
    return nullptr;
  }
}
