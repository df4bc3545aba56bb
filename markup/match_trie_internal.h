// match_trie_internal.h: a multi-pattern byte matcher (trie with fallback links) that
// finds the leftmost-longest, non-overlapping occurrences of its patterns in
// one pass over a text.
//
// A trie owns its states; a match list returned by match_trie_search belongs
// to the caller, who frees it with match_list_free. Not thread-safe.
#ifndef MARKUP_MATCH_TRIE_INTERNAL_H_
#define MARKUP_MATCH_TRIE_INTERNAL_H_

#include <cstddef>
#include <cstdint>

struct match_trie_state {
  std::uint8_t byte;     // the byte on the edge into this state
  std::uint16_t kind;    // match kind of the pattern ending here; 0 = none
  std::uint16_t length;  // length of that pattern (the state's depth)
  std::uint64_t children[256];
  std::uint64_t fallback;  // longest proper suffix that is a path; 0 = root
};

struct match_trie {
  std::uint64_t count;     // states in use
  std::uint64_t capacity;  // states allocated
  match_trie_state* states;
};

// One match. The list handed out begins with an empty sentinel (start, length
// and kind 0); the matches follow it in text order.
struct match {
  std::uint64_t start;
  std::uint64_t length;
  std::uint16_t kind;
  match* next;
  match* prev;
};

// A trie holding only the root, with room for `reserve` states (below 2: 256).
// Null when allocation fails.
match_trie* match_trie_new(int reserve) noexcept;
void match_trie_free(match_trie* trie) noexcept;

// Adds a pattern; a pattern added twice keeps the later kind. False for a null
// trie or pattern or an empty pattern.
bool match_trie_add(match_trie* trie, const char* pattern, std::uint16_t kind) noexcept;
bool match_trie_add_below(match_trie* trie, std::uint64_t state, const char* pattern,
                          std::uint16_t kind, std::uint16_t length) noexcept;

// Computes every fallback link anew; call after the last add, before searching.
void match_trie_link(match_trie* trie) noexcept;

// Leftmost-longest, non-overlapping matches in text[start, start + length),
// stopping early at a NUL; null when there is none or the length is 0.
match* match_trie_search(const match_trie* trie, const char* text, std::size_t start,
                         std::size_t length) noexcept;
void match_list_free(match* list) noexcept;
std::size_t match_list_count(const match* list) noexcept;

// The state reached from `state` by the pattern's bytes; all ones when a byte
// has no edge.
std::uint64_t match_trie_state_of(const match_trie* trie, std::uint64_t state,
                                  const char* pattern) noexcept;
// The kind stored at the pattern's state; 0xFFFF when the pattern is no path.
std::uint16_t match_trie_kind_of(const match_trie* trie, const char* pattern) noexcept;

// Debug output to standard error.
void match_list_describe(const match* list, const char* text) noexcept;
void match_trie_describe(const match_trie* trie) noexcept;

#endif  // MARKUP_MATCH_TRIE_INTERNAL_H_
