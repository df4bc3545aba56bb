// stack_fast_internal.h: inline push and pop for the hot loops of the parse, the same
// as stack_push() and stack_pop() on a non-null stack.
#ifndef MARKUP_STACK_FAST_INTERNAL_H_
#define MARKUP_STACK_FAST_INTERNAL_H_

#include "markup/stack.h"

namespace markup {

inline void push_fast(stack* s, void* item) {
  if (s->count < s->capacity) [[likely]] {
    s->items[s->count++] = item;
  } else {
    stack_push(s, item);
  }
}

// The top item, removed; null when empty.
inline void* pop_fast(stack* s) { return s->count != 0 ? s->items[--s->count] : nullptr; }

}  // namespace markup

#endif  // MARKUP_STACK_FAST_INTERNAL_H_
