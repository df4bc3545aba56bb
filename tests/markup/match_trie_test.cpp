/*
 * Builds small tries from pattern lists and checks what a search reports and what direct lookups
 * return. Patterns are added first, then the trie is linked, then it is searched; lookups by kind
 * or state work on a trie that was not linked. Search results come as a linked list whose first
 * node is a head without a match.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "markup/match_trie_internal.h"
#include "tests/support/test_support.h"

namespace {

using trie_ptr = std::unique_ptr<match_trie, test_support::c_free<&match_trie_free>>;

// Kinds count up from 1 in pattern order, because a lookup gives 0 for a state where no pattern
// ends.
trie_ptr make_trie(std::initializer_list<const char*> patterns) {
  trie_ptr trie(match_trie_new(0));
  std::uint16_t kind = 1;
  for (const char* p : patterns) EXPECT_TRUE(match_trie_add(trie.get(), p, kind++));
  match_trie_link(trie.get());
  return trie;
}

// "text@start" for each match found in the whole text.
std::vector<std::string> search(const match_trie* trie, const std::string& text) {
  std::vector<std::string> found;
  match* list = match_trie_search(trie, text.c_str(), 0, text.size());
  // Skips the head node; the list itself is null when nothing matched.
  for (const match* m = list ? list->next : nullptr; m; m = m->next)
    found.push_back(text.substr(m->start, m->length) + "@" + std::to_string(m->start));
  match_list_free(list);
  return found;
}

// The earliest start wins, then the longest match there, and the search goes on after its end. In
// "ushers", "she" takes bytes 1 to 3, so the longer "hers" at 2 overlaps it and is dropped.
TEST(MatchTrie, LeftmostLongestNonOverlapping) {
  static const struct {
    std::initializer_list<const char*> patterns;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {{"ab", "abc"}, "abcab", {"abc@0", "ab@3"}},
      {{"ab", "bc"}, "abc", {"ab@0"}},
      {{"b", "abc"}, "abd", {"b@1"}},
      {{"he", "she", "his", "hers"}, "ushers", {"she@1"}},
      {{"a", "aa"}, "aaa", {"aa@0", "a@2"}},
      {{"xyz"}, "xyxyz", {"xyz@2"}},  // needs the fallback from "xy" to "y"... to the root
      {{"abcd", "bc"}, "abcx", {"bc@1"}},
  };
  for (const auto& c : cases) {
    trie_ptr trie = make_trie(c.patterns);
    EXPECT_EQ(search(trie.get(), c.text), c.want) << c.text;
  }
}

TEST(MatchTrie, EmptyRangeAndNulEndTheSearch) {
  trie_ptr trie = make_trie({"ab"});
  EXPECT_EQ(match_trie_search(trie.get(), "ab", 0, 0), nullptr);
  const char text[] = "x\0ab";
  EXPECT_EQ(match_trie_search(trie.get(), text, 0, 4), nullptr);
  // The last argument is a length, not an end: 3 bytes from offset 1 reach the final b. The
  // reported start still counts from the beginning of the text.
  match* list = match_trie_search(trie.get(), "zzab", 1, 3);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(match_list_count(list), 1u);
  EXPECT_EQ(list->next->start, 2u);
  match_list_free(list);
}

TEST(MatchTrie, AddAndLookUp) {
  trie_ptr trie(match_trie_new(2));  // forces the state array to grow
  EXPECT_FALSE(match_trie_add(trie.get(), "", 1));
  EXPECT_FALSE(match_trie_add(trie.get(), nullptr, 1));
  EXPECT_FALSE(match_trie_add(nullptr, "a", 1));
  EXPECT_TRUE(match_trie_add(trie.get(), "abcdef", 3));
  EXPECT_TRUE(match_trie_add(trie.get(), "abcdef", 4));  // the later kind wins
  EXPECT_EQ(match_trie_kind_of(trie.get(), "abcdef"), 4);
  // A prefix of a pattern has a state but no kind, so it gives 0, while text that leaves the trie
  // gives 0xFFFF.
  EXPECT_EQ(match_trie_kind_of(trie.get(), "abc"), 0);
  EXPECT_EQ(match_trie_kind_of(trie.get(), "abx"), 0xFFFF);
  EXPECT_EQ(match_trie_state_of(trie.get(), 0, "q"), ~std::uint64_t{0});
  EXPECT_EQ(trie->states[match_trie_state_of(trie.get(), 0, "abcdef")].length, 6);
}

}  // namespace
