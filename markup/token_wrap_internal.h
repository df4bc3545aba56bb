// token_wrap_internal.h: grouping a run of siblings under a parent, inline
// for the callers that wrap often (table cells).
#ifndef MARKUP_TOKEN_WRAP_INTERNAL_H_
#define MARKUP_TOKEN_WRAP_INTERNAL_H_

#include <cstdint>

#include "markup/token.h"
#include "markup/token_slab_internal.h"

namespace markup {

// The rest of wrap_run() once `copy`, a new slot, holds first's fields as
// the run keeps them. Callers that change first just before wrapping fill the
// copy before they write: a whole-token read of fields just written narrower
// waits for those writes to reach the cache.
inline token* wrap_run_into(token* first, token* copy, token* last, std::uint16_t type) noexcept {
  token* const after = last->next;

  // The copy takes over first's place inside the run, with its children,
  // kind, ranges and partner; first becomes the parent.
  token* const run_last = first == last ? copy : last;
  copy->prev = nullptr;
  copy->tail = run_last;
  if (first == last) copy->next = nullptr;
  if (copy->next != nullptr) copy->next->prev = copy;
  run_last->next = nullptr;

  first->child = copy;
  first->type = static_cast<std::uint8_t>(type);
  first->length = run_last->start + run_last->length - first->start;
  first->next = after;
  first->may_open = 0;
  first->may_close = 0;
  if (copy->partner != nullptr) {
    copy->partner->partner = copy;
    first->partner = nullptr;
  }

  if (after != nullptr) {
    after->prev = first;
  } else {
    token* head = first;
    while (head->prev != nullptr) head = head->prev;
    head->tail = first;
  }
  return first;
}

// token_wrap_run() for a run given by two tokens (neither null).
inline token* wrap_run(token* first, token* last, std::uint16_t type) noexcept {
  token* copy = token_slot_take();
  if (copy == nullptr) return first;
  *copy = *first;
  return wrap_run_into(first, copy, last, type);
}

}  // namespace markup

#endif  // MARKUP_TOKEN_WRAP_INTERNAL_H_
