// stack.cpp: growable pointer array.
#include "markup/stack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Manages a heap-allocated record with a separate slot array that grows by doubling, plus an
// unrelated helper that copies strings. A push writes at `count` and raises it, and a pop only
// lowers it, so the slots below `count` are the live ones. The calls that read or remove an item
// answer null for a null or empty stack.
constexpr uint64_t kDefaultCapacity = 64;
}  // namespace

stack* stack_new(int32_t initial_capacity) {
  const uint64_t capacity =
      initial_capacity <= 0 ? kDefaultCapacity : static_cast<uint64_t>(initial_capacity);
  auto* s = static_cast<stack*>(std::malloc(sizeof(stack)));
  if (s == nullptr) return nullptr;
  s->items = static_cast<void**>(std::malloc(capacity * sizeof(void*)));
  // Without slots the record is useless, so it is freed as well and the caller sees a single kind
  // of failure.
  if (s->items == nullptr) {
    std::free(s);
    return nullptr;
  }
  s->count = 0;
  s->capacity = capacity;
  return s;
}

void stack_free(stack* s) {
  if (s == nullptr) return;
  std::free(s->items);
  std::free(s);
}

void stack_push(stack* s, void* item) {
  if (s == nullptr) return;
  if (s->count == s->capacity) {
    // A full stack of 64 slots grows to 128, which keeps the average push cheap; 0 doubled would
    // stay 0, hence the fallback.
    const uint64_t capacity = s->capacity ? s->capacity * 2 : kDefaultCapacity;
    auto* grown = static_cast<void**>(std::realloc(s->items, capacity * sizeof(void*)));
    if (grown == nullptr) {
      std::fprintf(stderr, "Error reallocating memory for stack. Current capacity %lu.\n",
                   static_cast<unsigned long>(s->capacity));
      std::exit(1);
    }
    s->items = grown;
    s->capacity = capacity;
  }
  s->items[s->count++] = item;
}

void* stack_pop(stack* s) {
  if (s == nullptr || s->count == 0) return nullptr;
  return s->items[--s->count];
}

void* stack_peek(stack* s) {
  if (s == nullptr || s->count == 0) return nullptr;
  return s->items[s->count - 1];
}

void* stack_item_at(stack* s, uint64_t index) {
  if (s == nullptr || index >= s->count) return nullptr;
  return s->items[index];
}

void stack_sort(stack* s, int (*compare)(const void*, const void*)) {
  if (s == nullptr || compare == nullptr || s->count < 2) return;
  std::qsort(s->items, s->count, sizeof(void*), compare);
}

char* string_duplicate(const char* str) {
  if (str == nullptr) return nullptr;
  const size_t len = std::strlen(str);
  char* copy = static_cast<char*>(std::malloc(len + 1));
  if (copy == nullptr) return nullptr;
  // The extra byte is the terminating NUL.
  std::memcpy(copy, str, len + 1);
  return copy;
}
