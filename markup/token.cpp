// token.cpp: token records, chains and trees.
#include "markup/token.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "markup/char_class.h"
#include "markup/token_slab_internal.h"
#include "markup/token_wrap_internal.h"

namespace {

// Builds, links, cuts, searches, frees and prints the sibling chains and child trees that describe
// ranges of a source text. Appending relies on the `tail` kept on a chain's head, so operations
// that change a chain's end or its head have to renew that field, by taking over a known tail or
// by walking the chain. Freeing goes through one non-recursive walk that hands tokens to a release
// object, which may be shared by several trees. The search functions expect siblings in source
// order, because they stop at the first child that starts too late.
token* chain_head(token* t) {
  while (t->prev != nullptr) t = t->prev;
  return t;
}

token* chain_last(token* t) {
  while (t->next != nullptr) t = t->next;
  return t;
}

// Offset of the first byte past the token. Both fields read back as 64-bit values, so the sum is
// not cut to 32 bits.
uint64_t end_of(const token* t) { return t->start + t->length; }

// How far ahead in memory the freeing walk prefetches (kFreeWalkAhead in
// token_slab_internal.h). A walk that runs alone, as when a whole tree is
// dropped, gains from reading further ahead; one that runs between steps of a
// parse (a reparse frees the old tree as it goes) does not.
constexpr std::size_t kFreeAhead = markup::kFreeWalkAhead;
// In bytes, added to the address of the current token: 4096 is about 85 tokens of 48 bytes.
constexpr std::size_t kFreeAheadAlone = 4096;

// Frees `t` and its descendants without recursion, touching each token once:
// a token with children is freed after them, and while its children are
// freed it waits on a list threaded through the `child` fields (a whole
// pointer, on the line the walk has just read). The sibling
// chain is prefetched on the way down, so that it is in cache on the way back.
// `t`'s siblings are not touched. One prefetch per token suffices: the walk
// mostly steps through memory by less than a cache line.
template <std::size_t ahead>
void free_tree_with(token* t, markup::token_walk_release& release) {
  if (t->child == nullptr) {  // the common case of a leaf: no walk
    release.add(t);
    return;
  }
  markup::token_walk_release::counted counted = release.counted_start();
  // Read now, because `t` itself is released before the walk ends.
  token* const after = t->next;  // the first token not to free on t's own level
  token* waiting = nullptr;
  token* current = t;
  token* stop = after;
  for (;;) {
    while (current != stop) {
      // The address may lie past the last token; a prefetch of an unusable address does not fault.
      __builtin_prefetch(reinterpret_cast<const char*>(current) + ahead);
      if (token* child = current->child) {
        __builtin_prefetch(current->next);
        // The child pointer has just been read into `child`, so its field can hold the link to the
        // previously waiting parent.
        current->child = waiting;
        waiting = current;
        current = child;
        // Below `t`'s own level a chain is freed whole, up to its null end.
        stop = nullptr;
        continue;
      }
      // The link must be read before the token is released, as its storage may then be reused.
      token* next = current->next;
      release.add_counted(current, counted);
      current = next;
    }
    if (waiting == nullptr) break;
    // The children of the most recent waiting token are all gone, so it leaves the list, and the
    // walk resumes at its next sibling.
    token* parent = waiting;
    waiting = parent->child;
    current = parent->next;
    // An empty list means the parent is `t` itself, whose siblings must survive: `current` then
    // equals `after`, the inner loop does nothing and the walk ends.
    stop = waiting == nullptr ? after : nullptr;
    release.add_counted(parent, counted);
  }
  release.counted_end(counted);
}

void free_tree(token* t) {
  markup::token_walk_release release;
  free_tree_with<kFreeAhead>(t, release);
}

bool kind_in(uint16_t type, const std::vector<int>& kinds) {
  for (int k : kinds)
    if (k == type) return true;
  return false;
}

// Consumes the arguments of a list that the caller has started and will end. The guard on `count`
// matters because a negative number cast to size_t would ask for a huge reservation.
std::vector<int> read_kinds(int count, va_list args) {
  std::vector<int> kinds;
  kinds.reserve(count > 0 ? static_cast<size_t>(count) : 0);
  for (int i = 0; i < count; ++i) kinds.push_back(va_arg(args, int));
  return kinds;
}

}  // namespace

token* token_make(uint16_t type, uint64_t start, uint64_t length) {
  return markup::new_token(type, start, length);
}

// The copy names the same children as the original, so dropping both as trees would free those
// children twice.
token* token_clone(const token* t) {
  if (t == nullptr) return nullptr;
  token* copy = markup::token_slot_take();
  if (copy == nullptr) return nullptr;
  *copy = *t;
  return copy;
}

token* token_make_parent(token* chain, uint16_t type) {
  if (chain == nullptr) return token_make(type, 0, 0);
  token* last = chain_last(chain);
  // The span runs from the first token's start to the last one's end: tokens at 10..14 and 14..20
  // give start 10 and length 10. Gaps between them are covered too.
  token* parent = token_make(type, chain->start, end_of(last) - chain->start);
  // The chain has not been changed yet, so the caller still holds it intact when this fails.
  if (parent == nullptr) return nullptr;
  chain->prev = nullptr;
  chain->tail = last;
  parent->child = chain;
  return parent;
}

// `head` must be the real head, since only its `tail` is consulted and renewed. When `t` heads a
// longer chain, that chain's last token becomes the new tail.
void token_chain_append(token* head, token* t) {
  if (head == nullptr || t == nullptr) return;
  token* last = head->tail != nullptr ? head->tail : chain_last(head);
  last->next = t;
  t->prev = last;
  head->tail = t->tail != nullptr ? t->tail : chain_last(t);
}

void token_add_child(token* parent, token* child) {
  if (parent == nullptr || child == nullptr) return;
  if (parent->child == nullptr) {
    parent->child = child;
    child->prev = nullptr;
    if (child->tail == nullptr) child->tail = chain_last(child);
  } else {
    token_chain_append(parent->child, child);
  }
  const uint64_t end = end_of(parent->child->tail);
  // Only the end moves, never the start: a parent at 5 whose last child ends at 12 gets length 7.
  // The test keeps an end before the start from wrapping to a huge length.
  parent->length = end >= parent->start ? end - parent->start : 0;
}

void token_detach(token* t) {
  if (t == nullptr) return;
  token* prev = t->prev;
  token* next = t->next;
  if (prev != nullptr) prev->next = next;
  if (next != nullptr) next->prev = prev;
  // Either neighbour will do, because the repair walks to both ends of the chain; it must follow
  // the relinking above, or it would still reach `t`.
  if (token* rest = prev != nullptr ? prev : next) token_chain_fix_tail(rest);
  t->next = nullptr;
  t->prev = nullptr;
  // The token is now a chain of one, so it is its own tail; its children and partner stay as they
  // were.
  t->tail = t;
}

void token_chain_fix_tail(token* t) {
  if (t == nullptr) return;
  chain_head(t)->tail = chain_last(t);
}

void token_drop_tree(token* t) {
  if (t != nullptr) free_tree(t);
}

// One release object serves the whole chain, and each `next` is saved before its token goes.
void token_drop_chain(token* head) {
  markup::token_walk_release release;
  while (head != nullptr) {
    token* next = head->next;
    free_tree_with<kFreeAhead>(head, release);
    head = next;
  }
}

void markup::drop_tree_with(token* t, token_walk_release& release) noexcept {
  free_tree_with<kFreeAhead>(t, release);
}

void markup::drop_block_chain(token* head) noexcept {
  token_walk_release release;
  while (head != nullptr) {
    token* next = head->next;
    if (next != nullptr) {
      __builtin_prefetch(next->next);
      __builtin_prefetch(next->child);
    }
    free_tree_with<kFreeAheadAlone>(head, release);
    head = next;
  }
}

void token_drop_first_child(token* parent) {
  if (parent == nullptr || parent->child == nullptr) return;
  token* first = parent->child;
  token* next = first->next;
  if (next != nullptr) {
    next->prev = nullptr;
    // The old head carried the chain's tail, so the new head has to inherit it before the old one
    // is freed.
    next->tail = first->tail != nullptr ? first->tail : chain_last(next);
  }
  parent->child = next;
  free_tree(first);
}

void token_drop_last_child(token* parent) {
  if (parent == nullptr || parent->child == nullptr) return;
  token* head = parent->child;
  token* last = head->tail != nullptr ? head->tail : chain_last(head);
  if (last == head) {
    parent->child = nullptr;
  } else {
    last->prev->next = nullptr;
    head->tail = last->prev;
  }
  free_tree(last);
}

void token_chain_drop_last(token* head) {
  if (head == nullptr) return;
  token* last = head->tail != nullptr ? head->tail : chain_last(head);
  // Freeing the only token would leave the caller's `head` pointing at released storage.
  if (last == head) return;
  last->prev->next = nullptr;
  head->tail = last->prev;
  free_tree(last);
}

void token_drop_run(token* first, token* last) {
  if (first == nullptr || last == nullptr) return;
  token* before = first->prev;
  token* after = last->next;
  if (before != nullptr) before->next = after;
  if (after != nullptr) after->prev = before;
  // Ends the run here; otherwise freeing the chain from `first` would go on into the tokens after
  // `last`. `last` must be reachable from `first` through `next`.
  last->next = nullptr;
  if (token* rest = before != nullptr ? before : after) token_chain_fix_tail(rest);
  token_drop_chain(first);
}

token* token_wrap_run(token* first, token* last, uint16_t type) {
  if (first == nullptr || last == nullptr) return first;
  return markup::wrap_run(first, last, type);
}

void token_break_at_char(token* t, const char* source, char c) {
  if (t == nullptr || source == nullptr || t->length < 2) return;
  const uint64_t start = t->start;
  const uint64_t end = start + t->length;
  token* current = t;
  // The bound leaves out the last byte, so a separator there stays in the final piece.
  for (uint64_t i = start; i + 1 < end; ++i) {
    if (source[i] != c) continue;
    // Each piece first reaches to the old end and is shortened when the next separator turns up.
    // With '|', "a|b|c" at 0..5 becomes 0..1, 2..3 and 4..5, while "a||b" yields an empty piece in
    // the middle.
    token* piece = token_make(t->type, i + 1, end - (i + 1));
    if (piece == nullptr) return;
    piece->next = current->next;
    current->next = piece;
    current->length = i - current->start;
    current = piece;
  }
}

void token_carve_range(token* t, uint64_t start, uint64_t length, uint16_t type) {
  if (t == nullptr) return;
  const uint64_t token_end = end_of(t);
  const uint64_t range_end = start + length;
  // The range must lie inside the token; the last test catches a sum that wrapped around.
  if (start < t->start || range_end > token_end || range_end < start) return;

  auto link_after = [](token* at, token* added) {
    added->next = at->next;
    if (at->next != nullptr) at->next->prev = added;
    at->next = added;
    added->prev = at;
  };

  // Carving 13..17 out of a token at 10..20 leaves `t` as 10..13, followed by the carved token and
  // a rest of the old type at 17..20.
  if (start > t->start) {
    token* carved = token_make(type, start, length);
    if (carved == nullptr) return;
    link_after(t, carved);
    if (range_end < token_end) {
      token* rest = token_make(t->type, range_end, token_end - range_end);
      if (rest != nullptr) link_after(carved, rest);
    }
    t->length = start - t->start;
  } else {
    // A range at the token's start needs no token before it, so `t` itself takes the new type and
    // references to it now reach the carved part.
    if (range_end < token_end) {
      token* rest = token_make(t->type, range_end, token_end - range_end);
      if (rest == nullptr) return;
      link_after(t, rest);
    }
    t->length = length;
    t->type = type;
  }
}

// Ranges are half-open: with children at 0..4 and 4..9, offset 4 finds the second. An offset in a
// gap between children finds none.
token* token_child_at_offset(token* parent, uint64_t offset) {
  if (parent == nullptr || offset < parent->start || offset > end_of(parent)) return nullptr;
  for (token* c = parent->child; c != nullptr; c = c->next) {
    if (c->start > offset) break;
    if (offset < end_of(c)) return c;
  }
  return nullptr;
}

token* token_first_child_in_range(token* parent, uint64_t start, uint64_t length) {
  if (parent == nullptr) return nullptr;
  const uint64_t end = start + length;
  if (end < parent->start || start > end_of(parent)) return nullptr;
  for (token* c = parent->child; c != nullptr; c = c->next) {
    // Two half-open ranges overlap when each starts before the other ends, so a child ending
    // exactly at `start` does not count.
    if (c->start < end && start < end_of(c)) return c;
    if (c->start > start) break;
  }
  return nullptr;
}

token* token_last_child_in_range(token* parent, uint64_t start, uint64_t length) {
  if (parent == nullptr) return nullptr;
  const uint64_t end = start + length;
  if (end < parent->start || start > end_of(parent)) return nullptr;
  token* found = nullptr;
  for (token* c = parent->child; c != nullptr && c->start <= end; c = c->next) {
    // Later matches replace earlier ones, so the last overlapping child remains when the loop
    // ends.
    if (c->start < end && start < end_of(c)) found = c;
  }
  return found;
}

void token_trim_leading_blanks(token* t, const char* source) {
  if (t == nullptr || source == nullptr) return;
  while (t->length > 0 && char_is_space_or_tab(source[t->start])) {
    // Start and length move together, which keeps the token's end where it was.
    ++t->start;
    --t->length;
  }
}

void token_trim_trailing_blanks(token* t, const char* source) {
  if (t == nullptr || source == nullptr) return;
  while (t->length > 0 && char_is_blank_or_line_end(source[t->start + t->length - 1])) --t->length;
}

void token_trim_blanks(token* t, const char* source) {
  if (t == nullptr || t->length == 0) return;
  // If this empties the token, the trailing pass finds length 0 and reads nothing.
  token_trim_leading_blanks(t, source);
  token_trim_trailing_blanks(t, source);
}

token* token_take_kind(token** cursor, uint16_t type) {
  if (cursor == nullptr || *cursor == nullptr || (*cursor)->type != type) return nullptr;
  token* t = *cursor;
  *cursor = t->next;
  return t;
}

// The extra arguments are read as int, so each must be passed as one. The cursor moves only on a
// match.
token* token_take_any_kind(token** cursor, int count, ...) {
  if (cursor == nullptr || *cursor == nullptr || count <= 0) return nullptr;
  va_list args;
  va_start(args, count);
  const std::vector<int> kinds = read_kinds(count, args);
  va_end(args);
  if (!kind_in((*cursor)->type, kinds)) return nullptr;
  token* t = *cursor;
  *cursor = t->next;
  return t;
}

void token_skip_to_kind(token** cursor, uint16_t type) {
  if (cursor == nullptr) return;
  while (*cursor != nullptr && (*cursor)->type != type) *cursor = (*cursor)->next;
}

void token_skip_to_any_kind(token** cursor, int count, ...) {
  if (cursor == nullptr) return;
  va_list args;
  va_start(args, count);
  const std::vector<int> kinds = read_kinds(count, args);
  va_end(args);
  while (*cursor != nullptr && !kind_in((*cursor)->type, kinds)) *cursor = (*cursor)->next;
}

// Recurses once per tree level, unlike the freeing walk, so very deep trees cost call stack. The
// text is printed with an explicit length because a token's range has no NUL of its own.
void token_describe_at_depth(const token* t, uint16_t depth, const char* source) {
  if (t == nullptr) return;
  for (uint16_t i = 0; i < depth; ++i) std::fputc('\t', stderr);
  if (source != nullptr) {
    std::fprintf(stderr, "* (%d) %lu:%lu\t'%.*s'\n", t->type, static_cast<unsigned long>(t->start),
                 static_cast<unsigned long>(t->length), static_cast<int>(t->length),
                 source + t->start);
  } else {
    std::fprintf(stderr, "* (%d) %lu:%lu\n", t->type, static_cast<unsigned long>(t->start),
                 static_cast<unsigned long>(t->length));
  }
  for (const token* c = t->child; c != nullptr; c = c->next)
    token_describe_at_depth(c, static_cast<uint16_t>(depth + 1), source);
}

void token_describe(const token* t, const char* source) { token_describe_at_depth(t, 0, source); }

void token_chain_describe_at_depth(const token* head, uint16_t depth, const char* source) {
  for (const token* t = head; t != nullptr; t = t->next) token_describe_at_depth(t, depth, source);
}

void token_chain_describe(const token* head, const char* source) {
  std::fprintf(stderr, "=====>\n");
  token_chain_describe_at_depth(head, 0, source);
  std::fprintf(stderr, "<=====\n");
}
