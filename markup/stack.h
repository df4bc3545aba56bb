// stack.h: a growable array of pointers, used as a stack, a list and a
// sortable array throughout the libraries.
//
// A stack never owns its items: stack_free() frees the slot array, not what
// the slots point to. Callers walk a stack from bottom to top by reading
// `count` and `items` directly. Not thread-safe.
#ifndef MARKUP_STACK_H_
#define MARKUP_STACK_H_

#include <cstdint>

struct stack {
  uint64_t count;     // items in use
  uint64_t capacity;  // slots allocated; count <= capacity
  void** items;       // item 0 is the bottom
};

// New empty stack; a capacity of 0 or less means 64. Null when allocation fails.
stack* stack_new(int32_t initial_capacity);
// Frees the slot array and the record; the items are not touched.
void stack_free(stack* s);
// Pushes a pointer (null allowed); a full stack doubles its capacity first.
// A growth that cannot be satisfied ends the process, as DString growth does.
void stack_push(stack* s, void* item);
// Removes and returns the top item; null when empty.
void* stack_pop(stack* s);
// The top item, not removed; null when empty.
void* stack_peek(stack* s);
// The item at `index` from the bottom; null when index >= count.
void* stack_item_at(stack* s, uint64_t index);
// Sorts the slots in place with qsort; `compare` receives pointers to two
// slots (each a pointer to a pointer to an item).
void stack_sort(stack* s, int (*compare)(const void*, const void*));

// Newly allocated copy of a NUL-terminated string, freed by the caller with
// free(); null for a null argument or when allocation fails.
char* string_duplicate(const char* str);

#endif  // MARKUP_STACK_H_
