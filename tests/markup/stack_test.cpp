/*
 * Exercises the pointer stack from creation through growth, access and sorting to release, then
 * the string copy helper. The stacks hold addresses of the tests' local variables, so freeing a
 * stack must leave those items alone.
 */
#include "markup/stack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

TEST(Stack, CapacityDefaultsAndDoubles) {
  // A request of zero or less falls back to 64 slots; a positive one is taken exactly.
  static const struct {
    int32_t asked;
    uint64_t capacity;
  } cases[] = {{0, 64}, {-5, 64}, {1, 1}, {10, 10}};
  for (const auto& c : cases) {
    stack* s = stack_new(c.asked);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->capacity, c.capacity) << c.asked;
    EXPECT_EQ(s->count, 0u);
    stack_free(s);
  }
  // Starting from one slot makes growth visible early: the second push doubles 1 to 2, the third 2
  // to 4.
  stack* s = stack_new(1);
  int items[3];
  stack_push(s, &items[0]);
  EXPECT_EQ(s->capacity, 1u);
  stack_push(s, &items[1]);
  EXPECT_EQ(s->capacity, 2u);
  stack_push(s, &items[2]);
  EXPECT_EQ(s->capacity, 4u);
  EXPECT_EQ(s->count, 3u);
  stack_free(s);
}

TEST(Stack, PushPopPeekItemAt) {
  stack* s = stack_new(0);
  int a = 1, b = 2;
  // Popping an empty stack must leave the count at zero.
  EXPECT_EQ(stack_pop(s), nullptr);
  EXPECT_EQ(stack_peek(s), nullptr);
  EXPECT_EQ(s->count, 0u);
  stack_push(s, &a);
  stack_push(s, &b);
  EXPECT_EQ(stack_peek(s), &b);
  EXPECT_EQ(stack_item_at(s, 0), &a);
  EXPECT_EQ(stack_item_at(s, 1), &b);
  EXPECT_EQ(stack_item_at(s, 2), nullptr);  // index equal to count
  EXPECT_EQ(stack_pop(s), &b);
  EXPECT_EQ(stack_pop(s), &a);
  EXPECT_EQ(stack_pop(s), nullptr);
  EXPECT_EQ(s->count, 0u);
  stack_free(s);
}

int compare_ints(const void* x, const void* y) {
  // The comparison receives pointers to slots, not the items.
  const int a = **static_cast<int* const*>(x);
  const int b = **static_cast<int* const*>(y);
  // Yields -1, 0 or 1 without a subtraction of the values, which could overflow; 5 against 1 gives
  // 1 - 0 = 1.
  return (a > b) - (a < b);
}

TEST(Stack, SortComparesThroughSlots) {
  int values[] = {5, 1, 4, 2, 3};
  stack* s = stack_new(2);
  for (int& v : values) stack_push(s, &v);
  stack_sort(s, compare_ints);
  for (uint64_t i = 0; i < s->count; ++i)
    EXPECT_EQ(*static_cast<int*>(stack_item_at(s, i)), static_cast<int>(i) + 1);
  stack_free(s);
  // The items were never owned by the stack.
  EXPECT_EQ(values[0], 5);
}

TEST(Stack, NullStackIsIgnored) {
  // Push, sort and free return nothing to compare, so for them the check is that the call comes
  // back.
  stack_push(nullptr, nullptr);
  EXPECT_EQ(stack_pop(nullptr), nullptr);
  EXPECT_EQ(stack_peek(nullptr), nullptr);
  EXPECT_EQ(stack_item_at(nullptr, 0), nullptr);
  stack_sort(nullptr, compare_ints);
  stack_free(nullptr);
}

TEST(StringDuplicate, CopiesOrReturnsNull) {
  char* copy = string_duplicate("text");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "text");
  std::free(copy);
  EXPECT_EQ(string_duplicate(nullptr), nullptr);
}

}  // namespace
