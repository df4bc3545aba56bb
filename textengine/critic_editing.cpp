// critic_editing.cpp: CriticMarkup wrapping, the edit gate, change tracking
// and change lookups over the handle's marker tree.
#include "textengine/critic_editing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "markup/d_string.h"
#include "markup/pair_table.h"
#include "markup/stack.h"
#include "markup/token.h"
#include "textengine/edit.h"
#include "textengine/expansions.h"
#include "textengine/handle_internal.h"
#include "textengine/selection.h"

namespace textengine {
namespace {

// Wraps text in CriticMarkup, decides whether an edit may touch existing changes, and rewrites
// edits so that they are recorded as changes. A scanner finds the markers, and a rebuild pairs
// them into a tree on the handle whose children are whole changes or stray markers. The gate reads
// that tree as it stands, so it must match the text when an edit is checked; the lookups rebuild
// it first. Tracking only rewrites the edit and its text, leaving the caller to apply them, while
// the apply commands replace the selections themselves.
constexpr const char* kDefaultStamp = "%Y-%m-%d %H:%M:%S";

// The two parts are put around the text as they are. "cat" as an addition becomes "{++cat++}", and
// "cat" as a substitution becomes "{~~cat~>%|~~}".
struct markup_pair {
  std::string_view open;
  std::string_view close;
};

// Opening and closing text by change kind (index 0 unused).
constexpr markup_pair kMarkup[] = {
    {"", ""},           {"{++", "++}"}, {"{--", "--}"}, {"{~~", "~>%|~~}"},
    {"{~~", "~>%|~~}"}, {"{==", "==}"}, {"{>>", "<<}"},
};

// The pairing rules of the marker tree, built once for the process; the
// initialisation of a function-local static is thread-safe.
const pair_table* critic_pair_table() {
  static const pair_table* const table = [] {
    pair_table* t = pair_table_new();
    // A null result is kept for the life of the process; the rebuild then leaves the markers
    // unpaired.
    if (t == nullptr) return t;
    // A matched pair is gathered under a parent token with the kind of the change. The rest of the
    // code depends on this: a child of the root that has children is a change, and one without is
    // a stray marker. Empty changes such as "{++++}" pair as well.
    constexpr uint16_t options = PAIR_ALLOW_EMPTY | PAIR_MAKE_PARENT;
    pair_table_add(t, QV_CRITIC_ADD_OPEN, QV_CRITIC_ADD_CLOSE, QV_CRITIC_ADDITION, options);
    pair_table_add(t, QV_CRITIC_DEL_OPEN, QV_CRITIC_DEL_CLOSE, QV_CRITIC_DELETION, options);
    pair_table_add(t, QV_CRITIC_COMMENT_OPEN, QV_CRITIC_COMMENT_CLOSE, QV_CRITIC_COMMENT, options);
    pair_table_add(t, QV_CRITIC_SUB_OPEN, QV_CRITIC_SUB_CLOSE, QV_CRITIC_SUBSTITUTION, options);
    pair_table_add(t, QV_CRITIC_HIGHLIGHT_OPEN, QV_CRITIC_HIGHLIGHT_CLOSE, QV_CRITIC_HIGHLIGHT,
                   options);
    return t;
  }();
  return table;
}

range range_of(const token* t) { return {t->start, t->length}; }
// One past the last byte, so two changes touch when the end of one equals the start of the next.
uint64_t end_of(const token* t) { return t->start + t->length; }

// --- the gate ---------------------------------------------------------------------

enum class gate { untracked, refused, tracked };

// Whether one change allows an edit that overlaps it (the edit then lies
// inside it and is not tracked).
bool change_allows(const token* x, range edit) {
  // x must have children; evaluate_gate skips those that have none. The first child is the opening
  // marker, and the last sibling stands in when it has no partner.
  const token* open = x->child;
  const token* close = open->partner != nullptr ? open->partner : open->tail;
  // Changing part of a marker would break the pair. In "{++cat++}" at offset 0, an edit of {4, 1}
  // lies in the text and passes, while {2, 2} reaches into the opening marker and is refused.
  if (qv_range_intersects(edit, range_of(open)) ||
      (close != nullptr && qv_range_intersects(edit, range_of(close)))) {
    return false;
  }
  switch (x->type) {
    case QV_CRITIC_ADDITION:
    case QV_CRITIC_COMMENT:
      return true;
    case QV_CRITIC_SUBSTITUTION:
      // Only the new text, after the divider, may change.
      for (const token* c = open; c != nullptr; c = c->next) {
        if (c->type == QV_CRITIC_SUB_DIVIDER) {
          // In "{~~old~>new~~}" at offset 0 the divider starts at 6, so an edit of {9, 1} passes
          // and one of {4, 1} is refused.
          return !qv_range_intersects(edit, range_of(c)) && c->start < edit.location;
        }
      }
      return false;
    default:  // deletions and highlights
      return false;
  }
}

// Checks every change the edit overlaps. Stray markers (children without
// children of their own) are plain text: they neither refuse an edit nor
// keep it from being tracked.
gate evaluate_gate(const _Quivera* h, range edit, uint64_t new_length) {
  // An edit that removes and inserts nothing needs no record, even with tracking on.
  if (!(h->options & TRACK_CHANGES) || (edit.length == 0 && new_length == 0)) {
    return gate::untracked;
  }
  token* root = h->critic_tree;
  if (root == nullptr) return gate::tracked;
  const token* first = token_first_child_in_range(root, edit.location, edit.length);
  const token* last = token_last_child_in_range(root, edit.location, edit.length);
  bool inside_change = false;
  // Walks the siblings up to and including last. One refusal decides for the whole edit, even if
  // it also overlaps changes that would allow it.
  for (const token* x = first; x != nullptr; x = x == last ? nullptr : x->next) {
    if (x->child == nullptr) continue;
    if (!qv_range_intersects(edit, range_of(x))) continue;
    if (!change_allows(x, edit)) return gate::refused;
    inside_change = true;
  }
  return inside_change ? gate::untracked : gate::tracked;
}

// --- wrapping ---------------------------------------------------------------------

std::string expanded_stamp(_Quivera* h) {
  // The placeholders are expanded in a copy, so the handle keeps its pattern for the next change.
  DString* stamp = d_string_new(h->critic_stamp);
  if (stamp == nullptr) return {};
  qv_expand_placeholders(h, stamp);
  std::string s(stamp->text, stamp->length);
  d_string_free(stamp, true);
  return s;
}

// kind indexes kMarkup unchecked, so callers pass 1 to 6. With a stamp S, "cat" as an addition
// gives "{++cat++}{>>S<<}", with the stamp in a comment of its own. A null or empty stamp adds
// nothing.
std::string wrapped(_Quivera* h, std::string_view text, uint16_t kind) {
  const markup_pair& m = kMarkup[kind];
  std::string out;
  out.reserve(text.size() + 32);
  out.append(m.open).append(text);
  if (h->critic_stamp == nullptr || *h->critic_stamp == '\0') return out.append(m.close);
  const std::string stamp = expanded_stamp(h);
  if (kind == QV_CRITIC_COMMENT) {
    // In a comment the stamp goes inside, set off only when there is text before it: "{>>note -
    // S<<}", but "{>>S<<}" for empty text.
    if (out.size() > m.open.size()) out += " - ";
    return out.append(stamp).append("<<}");
  }
  return out.append(m.close).append("{>>").append(stamp).append("<<}");
}

// s must not point into d, whose bytes are erased before s is appended.
void set_text(DString* d, std::string_view s) {
  d_string_erase(d, 0, d->length);
  d_string_append_bytes(d, s.data(), s.size());
}

const token* child_starting_at(token* root, uint64_t offset) {
  const token* t = token_child_at_offset(root, offset);
  return t != nullptr && t->start == offset ? t : nullptr;
}

const token* child_ending_at(token* root, uint64_t end) {
  if (end == 0) return nullptr;
  // The end is exclusive, so the last byte of the token is looked up: a change of {4, 9} ends at
  // 13 and is found at 12.
  const token* t = token_child_at_offset(root, end - 1);
  return t != nullptr && end_of(t) == end ? t : nullptr;
}

// --- lookups ----------------------------------------------------------------------

range change_at(token* root, range r) {
  token* f = token_first_child_in_range(root, r.location, r.length);
  token* g = token_last_child_in_range(root, r.location, r.length);
  if (f == nullptr) return no_range;
  if (f == g) {
    if (f->child == nullptr) return no_range;
    if (qv_range_within(r, range_of(f))) {
      // Goes one level down, so a range that lies wholly inside a nested change gets that change
      // instead of the one around it.
      token* inner = token_first_child_in_range(f, r.location, r.length);
      if (inner != nullptr && inner == token_last_child_in_range(f, r.location, r.length) &&
          inner->child != nullptr && qv_range_within(r, range_of(inner))) {
        return range_of(inner);
      }
    }
    return range_of(f);
  }
  // A stray marker before the last child found means there is no common answer. Otherwise the
  // result runs from the first change to the end of the last, including plain text between them:
  // {0, 9} and {12, 9} give {0, 21}.
  for (const token* t = f; t != nullptr && t != g; t = t->next) {
    if (t->child == nullptr) return no_range;
  }
  if (g == nullptr) return no_range;
  return {f->start, end_of(g) - f->start};
}

// Both edges count as outside: for a change of {4, 9}, offsets 5 to 12 are inside, and 4 and 13
// are not.
bool strictly_inside(const token* t, uint64_t p) { return t->start < p && p < end_of(t); }

// The first change after location (forward) or the last before it, skipping
// one that holds location strictly inside, and wrapping around the text.
void neighbour_change(_Quivera* h, uint64_t location, bool forward, range* out) {
  // Set before the other checks, so the caller gets a defined answer whenever there is somewhere
  // to write it.
  if (out != nullptr) *out = no_range;
  if (h == nullptr || out == nullptr) return;
  qv_rebuild_critic_tree(h);
  token* root = h->critic_tree;
  if (root == nullptr) return;
  const uint64_t size = text_of(h)->length;
  const uint64_t p = std::min(location, size);
  const range after{p, size - p};
  const range before{0, p};
  auto find = [&](range r) {
    return forward ? token_first_child_in_range(root, r.location, r.length)
                   : token_last_child_in_range(root, r.location, r.length);
  };
  const token* t = find(forward ? after : before);
  if (t != nullptr && strictly_inside(t, p)) t = forward ? t->next : t->prev;
  // Nothing is left on the wanted side, so the same search runs on the other part of the text,
  // which starts again from the far end.
  if (t == nullptr) t = find(forward ? before : after);
  if (t != nullptr) *out = range_of(t);
}

}  // namespace
}  // namespace textengine

using namespace textengine;

// The handle owns a copy made by strdup. The old stamp is freed before the new one is copied, so
// stamp must not be the handle's own pointer. Null turns stamping off.
void qv_set_critic_stamp(_Quivera* handle, const char* stamp) noexcept {
  if (handle == nullptr) return;
  std::free(handle->critic_stamp);
  handle->critic_stamp = stamp != nullptr ? strdup(stamp) : nullptr;
}

// Goes through the setter, which frees the old value, so critic_stamp must already be null or a
// malloc'd string.
void qv_init_critic_stamp(_Quivera* handle) noexcept { qv_set_critic_stamp(handle, kDefaultStamp); }

void qv_free_critic_state(_Quivera* handle) noexcept {
  if (handle == nullptr) return;
  std::free(handle->critic_stamp);
  handle->critic_stamp = nullptr;
  token_drop_tree(handle->critic_tree);
  handle->critic_tree = nullptr;
}

void qv_wrap_critic_markup(_Quivera* handle, DString* text, uint16_t kind) noexcept {
  if (handle == nullptr || text == nullptr || kind < 1 || kind > 6) return;
  try {
    // The wrapped string is complete before text is erased, so an exception while building it
    // leaves text as it was.
    set_text(text, wrapped(handle, {text->text, text->length}, kind));
  } catch (...) {
  }
}

// Returns the kind of the next marker and moves the cursor behind it, so repeated calls walk the
// text. At the end it returns 0 with the cursor on end; marker and length are then not written.
uint16_t qv_scan_critic_markers(const char** cursor, const char* end, const char** marker,
                                uint64_t* length) noexcept {
  if (cursor == nullptr || *cursor == nullptr || end == nullptr) return 0;
  const char* p = *cursor;
  auto found = [&](uint16_t kind, uint64_t n) {
    if (marker != nullptr) *marker = p;
    if (length != nullptr) *length = n;
    *cursor = p + n;
    return kind;
  };
  while (p < end) {
    const std::size_t left = std::size_t(end - p);
    const char c = p[0];
    // Near the end the missing bytes read as NUL, which matches no marker, so nothing past end is
    // read.
    const char c1 = left > 1 ? p[1] : '\0';
    const char c2 = left > 2 ? p[2] : '\0';
    // A backslash hides the next byte, so the brace in "\{++" opens nothing. Before a line feed it
    // hides nothing.
    if (c == '\\' && left > 1 && c1 != '\n') {
      p += 2;
      continue;
    }
    // Markers do not share bytes: in "{--}" the first three are taken as an opening, and the "}"
    // left over closes nothing.
    if (c == '{' && left > 2 && c1 == c2) {
      switch (c1) {
        case '+':
          return found(QV_CRITIC_ADD_OPEN, 3);
        case '-':
          return found(QV_CRITIC_DEL_OPEN, 3);
        case '=':
          return found(QV_CRITIC_HIGHLIGHT_OPEN, 3);
        case '>':
          return found(QV_CRITIC_COMMENT_OPEN, 3);
        case '~':
          return found(QV_CRITIC_SUB_OPEN, 3);
        default:
          break;
      }
    }
    if (left > 2 && c1 == c && c2 == '}') {
      switch (c) {
        case '+':
          return found(QV_CRITIC_ADD_CLOSE, 3);
        case '-':
          return found(QV_CRITIC_DEL_CLOSE, 3);
        case '<':
          return found(QV_CRITIC_COMMENT_CLOSE, 3);
        case '=':
          return found(QV_CRITIC_HIGHLIGHT_CLOSE, 3);
        case '~':
          return found(QV_CRITIC_SUB_CLOSE, 3);
        default:
          break;
      }
    }
    // Tested at each tilde, so in "~~>" the first is passed over and the second starts the
    // divider.
    if (c == '~' && c1 == '>' && left > 1) return found(QV_CRITIC_SUB_DIVIDER, 2);
    ++p;
  }
  *cursor = end;
  return 0;
}

void qv_rebuild_critic_tree(_Quivera* handle) noexcept {
  if (handle == nullptr) return;
  token_drop_tree(handle->critic_tree);
  handle->critic_tree = nullptr;
  const DString* text = text_of(handle);
  // The root spans the whole text, and the markers are added in text order, as the pairing and the
  // sibling walks expect. Without a root the tree stays null, which the gate takes as no changes
  // and the lookups as nothing found.
  token* root = token_make(0, 0, text->length);
  if (root == nullptr) return;
  const char* cursor = text->text;
  const char* const end = text->text + text->length;
  const char* marker = nullptr;
  uint64_t length = 0;
  while (const uint16_t kind = qv_scan_critic_markers(&cursor, end, &marker, &length)) {
    if (token* t = token_make(kind, uint64_t(marker - text->text), length)) {
      token_add_child(root, t);
    }
  }
  if (const pair_table* table = critic_pair_table()) {
    if (stack* open = stack_new(0)) {
      pair_tokens_in_tree(root, table, open, 0);
      stack_free(open);
    }
  }
  handle->critic_tree = root;
}

// The content of the new text does not matter, only its length. An edit that will be tracked is
// allowed too; only a refusal gives false.
bool qv_edit_allowed(_Quivera* handle, uint64_t location, uint64_t length, const char*,
                     uint64_t text_length) noexcept {
  if (handle == nullptr) return false;
  return evaluate_gate(handle, {location, length}, text_length) != gate::refused;
}

// Rewrites edit and text so that applying them records the change, and returns the caret to set
// afterwards. no_range means they are to be applied as given. The edit must lie inside the text,
// because the old bytes are read from there.
range qv_track_changes(_Quivera* handle, range* edit, DString* text) noexcept {
  if (handle == nullptr || edit == nullptr || text == nullptr) return no_range;
  try {
    if (evaluate_gate(handle, *edit, text->length) != gate::tracked) return no_range;
    const uint64_t l = edit->location;
    const uint64_t n = edit->length;
    const std::string typed(text->text, text->length);
    const std::string old(text_of(handle)->text + l, n);
    if (n == 0) {
      set_text(text, wrapped(handle, typed, QV_CRITIC_ADDITION));
      // The caret goes after the typed text and before "++}": typing "ab" at 5 gives 5 + 3 + 2 =
      // 10, so further typing falls inside the same addition.
      return {l + 3 + typed.size(), 0};
    }
    if (!typed.empty()) {
      std::string rewritten = "{~~" + old + "~>" + typed + "~~}";
      rewritten += wrapped(handle, "", QV_CRITIC_COMMENT);
      set_text(text, rewritten);
      // The 5 counts "{~~" and "~>". Replacing "old" at 0 with "new" gives "{~~old~>new~~}" and a
      // caret at 11, just before the closing marker.
      return {l + n + typed.size() + 5, 0};
    }
    token* root = handle->critic_tree;
    if (root != nullptr) {
      // A deletion right before a change moves that change's opening marker
      // in front of the deleted bytes; one right after a deletion moves its
      // closing marker behind them.
      const token* after = child_starting_at(root, l + n);
      if (after != nullptr &&
          (after->type == QV_CRITIC_SUBSTITUTION || after->type == QV_CRITIC_DELETION)) {
        // In "ab{--cd--}", deleting {0, 2} becomes an edit of {0, 5} with "{--ab", which gives
        // "{--abcd--}".
        set_text(text, (after->type == QV_CRITIC_SUBSTITUTION ? "{~~" : "{--") + old);
        *edit = {l, n + 3};
        return {l, 0};
      }
      const token* before = child_ending_at(root, l);
      // Substitutions are not extended from this side, since bytes put before their closing marker
      // would join the new text.
      if (before != nullptr && before->type == QV_CRITIC_DELETION && l >= 3) {
        // In "{--cd--}ab", deleting {8, 2} becomes an edit of {5, 5} with "ab--}". The result is
        // "{--cdab--}" with the caret behind it at 10.
        set_text(text, old + "--}");
        *edit = {l - 3, n + 3};
        return {l + n, 0};
      }
    }
    set_text(text, wrapped(handle, old, QV_CRITIC_DELETION));
    return {l, 0};
  } catch (...) {
    return no_range;
  }
}

void qv_apply_critic_markup(_Quivera* handle, uint16_t kind) noexcept {
  if (handle == nullptr || kind < 1 || kind > 6) return;
  try {
    qv_range_array* selections = handle->selections;
    qv_range_array_validate(selections, text_of(handle)->length);
    const uint64_t count = selections->count;
    const qv_options saved = handle->options;
    // Goes from last to first, so a replacement does not move the selections still to be handled;
    // those already done are shifted afterwards.
    for (uint64_t i = count; i-- > 0;) {
      const range sel = selections->items[i];
      const std::string copy(text_of(handle)->text + sel.location, sel.length);
      if (!qv_edit_allowed(handle, sel.location, sel.length, copy.c_str(), copy.size())) {
        // Refused: this selection changes nothing and stays as it is.
        handle->selection = sel;
        handle->replaced_range = handle->new_range = no_range;
        qv_store_selection_results(handle, i);
        continue;
      }
      // Tracking is off during the replacement, or the new markup would itself be recorded as a
      // change. The gate above needs the option still set.
      handle->options &= ~TRACK_CHANGES;
      const uint64_t before = text_of(handle)->length;
      const std::string markup = wrapped(handle, copy, kind);
      qv_replace(handle, sel.location, sel.length, markup.c_str(), markup.size());
      // All opening markers are three bytes long, so the caret lands right behind the copied text:
      // a selection of {2, 3} gives 8.
      handle->selection = {sel.location + sel.length + 3, 0};
      qv_store_selection_results(handle, i);
      qv_shift_later_selections(handle, int64_t(text_of(handle)->length - before), i, count);
      handle->options = saved;
    }
    qv_union_selection_results(handle, count);
    // The gate does not rebuild the tree, so with tracking on it must match the new text before
    // the next edit.
    if (handle->options & TRACK_CHANGES) qv_rebuild_critic_tree(handle);
  } catch (...) {
  }
}

void qv_apply_critic_addition(_Quivera* handle) noexcept {
  qv_apply_critic_markup(handle, QV_CRITIC_ADDITION);
}
void qv_apply_critic_deletion(_Quivera* handle) noexcept {
  qv_apply_critic_markup(handle, QV_CRITIC_DELETION);
}
void qv_apply_critic_substitution(_Quivera* handle) noexcept {
  qv_apply_critic_markup(handle, QV_CRITIC_SUBSTITUTION);
}
void qv_apply_critic_highlight(_Quivera* handle) noexcept {
  qv_apply_critic_markup(handle, QV_CRITIC_HIGHLIGHT);
}
void qv_apply_critic_comment(_Quivera* handle) noexcept {
  qv_apply_critic_markup(handle, QV_CRITIC_COMMENT);
}

range qv_critic_change_at(_Quivera* handle, uint64_t location, uint64_t length) noexcept {
  if (handle == nullptr) return no_range;
  // The stored tree may be older than the text, so it is built anew on each call, at the cost of a
  // scan of the whole text.
  qv_rebuild_critic_tree(handle);
  if (handle->critic_tree == nullptr) return no_range;
  return change_at(handle->critic_tree, {location, length});
}

void qv_next_critic_change_range(_Quivera* handle, uint64_t location, range* out) noexcept {
  neighbour_change(handle, location, true, out);
}

void qv_previous_critic_change_range(_Quivera* handle, uint64_t location, range* out) noexcept {
  neighbour_change(handle, location, false, out);
}
