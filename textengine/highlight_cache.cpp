// highlight_cache.cpp: the block tokens of the last highlighting parse and
// the range an edit needs re-highlighted.
#include "textengine/highlight_cache.h"

#include <cstring>

#include "markup/d_string.h"
#include "markup/engine.h"
#include "markup/parse.h"
#include "markup/token.h"
#include "markup/token_kind.h"
#include "textengine/handle_internal.h"

namespace {

// Answers each edit from the block tokens of the last parse, so that a small change needs only the
// blocks near it parsed again. qv_set_highlight_tree installs a chain of sibling blocks on the
// handle, and qv_highlight_range_for_edit asks qv_highlight_blocks_for_edit, which finds the
// touched blocks through qv_blocks_around and widens them to neighbours the edit could change. The
// cursor points into the chain, so tree, cursor and valid flag are replaced or cleared together.
// Whenever no pair of bounding blocks can be found, the answer is this constant.
constexpr range everything = {0, QV_NOT_FOUND};

uint64_t end_of(const token* t) { return t->start + t->length; }

bool is_list(uint16_t type) {
  return type == kind::bulletListTight || type == kind::bulletListLoose ||
         type == kind::orderedListTight || type == kind::orderedListLoose;
}

bool is_line_break(uint16_t type) {
  return type == kind::lineBreak || type == kind::lineBreakSpace || type == kind::lineEnd;
}

token* last_child(token* t) {
  if (!t || !t->child) return nullptr;
  token* c = t->child;
  while (c->next) c = c->next;
  return c;
}

// Minus the line ends that close a list whose last item ends in an empty
// block: the next parse starts after them.
int64_t list_end_correction(token* g) {
  if (!is_list(g->type)) return 0;
  token* empty = last_child(last_child(g));
  if (!empty || empty->type != kind::emptyBlock) return 0;
  int64_t c = 0;
  for (token* t = empty->child; t; t = t->next) {
    // Text after a line end resets the sum, so only the trailing run counts: breaks of 1, text,
    // then two breaks of 1 give -2.
    c = is_line_break(t->type) ? c - static_cast<int64_t>(t->length) : 0;
  }
  return c;
}

}  // namespace

void qv_init_highlight_cache(_Quivera* h) noexcept {
  if (!h) return;
  h->highlight_start = 0;
  // The pointer is overwritten without dropping a chain, so a handle that already owns one must be
  // freed first.
  h->highlight_tree = nullptr;
  h->highlight_cursor = nullptr;
  h->highlight_valid = 0;
  h->options |= SHADOW_TEXT;
}

void qv_free_highlight_tree(_Quivera* h) noexcept {
  if (!h) return;
  token_drop_chain(h->highlight_tree);
  h->highlight_tree = nullptr;
  h->highlight_cursor = nullptr;
  h->highlight_valid = 0;
}

void qv_set_markup_extensions(_Quivera* h, uint64_t extensions) noexcept {
  if (h) h->markup_extensions = extensions;
}

void qv_set_markup_language(_Quivera* h, int16_t language) noexcept {
  if (h) h->markup_language = language;
}

void qv_set_highlight_tree(_Quivera* h, token* first, uint64_t start) noexcept {
  if (!h) return;
  // Handing back the chain already held must not free it. A null chain still counts as a valid
  // parse; later queries then find no block and ask for everything.
  if (h->highlight_tree != first) token_drop_chain(h->highlight_tree);
  h->highlight_tree = first;
  h->highlight_cursor = first;
  h->highlight_start = start;
  h->highlight_valid = 1;
}

token* qv_take_highlight_tree(_Quivera* h) noexcept {
  if (!h) return nullptr;
  token* tree = h->highlight_tree;
  h->highlight_tree = nullptr;
  h->highlight_cursor = nullptr;
  h->highlight_valid = 0;
  return tree;
}

void qv_parse_for_highlighting(_Quivera* h, bool shadow) noexcept {
  if (!h) return;
  DString* source = shadow ? h->shadow : h->smart_string->text;
  if (!source) return;
  zrn_engine* engine = zrn_engine_from_dstring(source, h->markup_extensions);
  if (!engine) return;
  if (token* root = zrn_engine_parse_span(engine, 0, source->length)) {
    token* blocks = root->child;
    // The blocks are cut loose before the root is dropped, so they outlive it. Clearing prev marks
    // the first block as the start for backward walks. If the parse gives no root, the old tree
    // stays.
    root->child = nullptr;
    if (blocks) blocks->prev = nullptr;
    qv_set_highlight_tree(h, blocks, 0);
    token_drop_tree(root);
  }
  zrn_engine_dispose(engine, false);
}

void qv_blocks_around(_Quivera* h, uint64_t p, uint64_t n, token** first, token** last) noexcept {
  if (!h || !first || !last) return;
  *first = *last = nullptr;
  const uint64_t e = p + n;
  token* f = nullptr;
  if (token* c = h->highlight_cursor) {
    if (p < c->start) {
      f = c->prev;
      while (f && f->start > p) f = f->prev;
    } else if (end_of(c) >= p) {
      f = c;
    } else {
      // Ends are inclusive when walking forward: with blocks 0-5 and 5-9, position 5 stops at the
      // first, since text added there may join it.
      f = c->next;
      while (f && end_of(f) < p) f = f->next;
    }
  } else if (h->highlight_valid) {
    f = h->highlight_tree;
    while (f && end_of(f) < p) f = f->next;
  }
  if (!f) return;
  *first = f;
  token* g = nullptr;
  if (end_of(f) >= e) {
    g = (e == end_of(f) && f->next) ? f->next : f;
  } else {
    token* t = f->next;
    while (t && end_of(t) < e) t = t->next;
    // Takes one block beyond the one holding the edit's end. With blocks 0-5, 5-9 and 9-12,
    // replacing 2-7 gives the first and the third. If no block reaches the end, last stays null.
    if (t) g = t->next ? t->next : t;
  }
  *last = g;
}

range qv_highlight_range_for_edit(_Quivera* h, uint64_t p, uint64_t n, uint64_t m) noexcept {
  const range r = qv_highlight_blocks_for_edit(h, p, n, m);
  if (r.length == QV_NOT_FOUND) return r;
  // A fence can pair with one far outside the range and turn the text between into code or back,
  // so local blocks are not enough.
  if (r.length >= 3 && qv_range_has_fence(h, r.location, r.length)) return everything;
  return r;
}

range qv_highlight_blocks_for_edit(_Quivera* h, uint64_t p, uint64_t n, uint64_t m) noexcept {
  if (!h || !h->highlight_valid || p < h->highlight_start) return everything;
  token* f = nullptr;
  token* g = nullptr;
  qv_blocks_around(h, p, n, &f, &g);
  if (!f || !g) return everything;
  // The deletion starts at the first block and leaves at most one unit of the last, so both may
  // vanish and their neighbours become the bounds. For one block 10-20, deleting 9 units at 10
  // qualifies, as 9 + 1 >= 10.
  if (m == 0 && p == f->start && n + 1 >= end_of(g) - p) {
    f = f->prev;
    g = g->next;
    if (!f || !g) return everything;
  } else if (token* after = g->next) {
    // Whether indented lines are code depends on the block before them, so an edit there must
    // parse them again, even across an empty block.
    if (after->type == kind::emptyBlock && after->next && after->next->type == kind::codeIndented) {
      g = after->next;
    } else if (after->type == kind::codeIndented) {
      g = after;
    }
  }
  if (f->type == kind::emptyBlock && f->prev) f = f->prev;
  if (g->type == kind::emptyBlock && g->next) g = g->next;
  if (g->next && g->next->start == end_of(g)) g = g->next;
  const int64_t c = list_end_correction(g);
  // Tree offsets predate the edit, so the length is adjusted to the new text: blocks spanning
  // 10-40, 3 units replaced by 5 and a correction of -1 give 30 + 5 - 3 - 1 = 31. Signed
  // arithmetic lets a negative result become 0.
  const int64_t length = static_cast<int64_t>(end_of(g) - f->start) + static_cast<int64_t>(m) -
                         static_cast<int64_t>(n) + c;
  h->highlight_cursor = f;
  return {f->start, length > 0 ? static_cast<uint64_t>(length) : 0};
}

bool qv_range_has_fence(_Quivera* h, uint64_t location, uint64_t length) noexcept {
  if (!h || !h->shadow) return false;
  const DString* s = h->shadow;
  if (location >= s->length) return false;
  uint64_t end = location + length;
  if (end > s->length) end = s->length;
  // A fence may start anywhere up to the range's end and run past it.
  const char* p = s->text + location;
  const char* stop = s->text + end;
  while ((p = static_cast<const char*>(std::memchr(p, '`', static_cast<size_t>(stop - p))))) {
    // Looking ahead past stop relies on the NUL after the text: a NUL at p[1] ends the test before
    // p[2] is read.
    if (p[1] == '`' && p[2] == '`') return true;
    if (++p >= stop) break;
  }
  return false;
}
