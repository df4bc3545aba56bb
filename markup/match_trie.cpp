/*
 * Builds a byte trie in one growing array and scans text with it, collecting the candidate hits
 * and then reducing them to a list without overlaps. States refer to one another by index, with 0
 * serving both as the root and as "no edge", which works because no edge leads back to the root.
 * Adding patterns creates the states, linking fills in their fallbacks, and searching follows
 * both. Patterns added after linking need another link pass, or their states have no fallback to
 * continue from.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "markup/match_trie_internal.h"

namespace {

// Failure needs its own value, since 0 is a valid state: the root.
constexpr std::uint64_t kNone = ~std::uint64_t{0};

// Storage comes from malloc or realloc, so a new state must be cleared before its edges, kind or
// fallback are read.
void zero_state(match_trie_state& s, std::uint8_t byte) {
  std::memset(&s, 0, sizeof s);
  s.byte = byte;
}

// May move the array, so a reference or pointer to a state must not be kept across a call; indices
// stay valid. On failure the old array and capacity are untouched.
bool grow(match_trie* trie) {
  std::uint64_t capacity = trie->capacity * 2;
  auto* states = static_cast<match_trie_state*>(
      std::realloc(trie->states, capacity * sizeof(match_trie_state)));
  if (!states) return false;
  trie->states = states;
  trie->capacity = capacity;
  return true;
}

// The state reached by walking `bytes` from the root, or kNone.
std::uint64_t walk(const match_trie* trie, const unsigned char* bytes, std::size_t n) {
  std::uint64_t s = 0;
  for (std::size_t i = 0; i < n; ++i) {
    s = trie->states[s].children[bytes[i]];
    if (s == 0) return kNone;
  }
  return s;
}

// Because calloc clears the node, next and prev are null until the caller links it.
match* new_match(std::uint64_t start, std::uint64_t length, std::uint16_t kind) {
  auto* m = static_cast<match*>(std::calloc(1, sizeof(match)));
  if (!m) return nullptr;
  m->start = start;
  m->length = length;
  m->kind = kind;
  return m;
}

}  // namespace

match_trie* match_trie_new(int reserve) noexcept {
  // A capacity of at least 2 leaves room for the root and lets doubling make progress. Each state
  // holds 256 eight-byte edges, over 2 KB, so a large reserve is costly.
  std::uint64_t capacity = reserve < 2 ? 256 : std::uint64_t(reserve);
  auto* trie = static_cast<match_trie*>(std::calloc(1, sizeof(match_trie)));
  if (!trie) return nullptr;
  trie->states = static_cast<match_trie_state*>(std::malloc(capacity * sizeof(match_trie_state)));
  if (!trie->states) {
    std::free(trie);
    return nullptr;
  }
  trie->capacity = capacity;
  trie->count = 1;
  zero_state(trie->states[0], 0);
  return trie;
}

void match_trie_free(match_trie* trie) noexcept {
  if (!trie) return;
  std::free(trie->states);
  std::free(trie);
}

// `length` is the depth already reached at `state`; adding "abc" below a state at depth 2 with
// length 2 stores 5. Search subtracts this value to find where a match starts, so it must count
// from the root. If growth fails, the states made so far remain as a path but carry no kind.
bool match_trie_add_below(match_trie* trie, std::uint64_t state, const char* pattern,
                          std::uint16_t kind, std::uint16_t length) noexcept {
  if (!trie || !pattern || !*pattern || state >= trie->count) return false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern); *p; ++p) {
    std::uint64_t next = trie->states[state].children[*p];
    if (next == 0) {
      if (trie->count == trie->capacity && !grow(trie)) return false;
      next = trie->count++;
      zero_state(trie->states[next], *p);
      trie->states[state].children[*p] = next;
    }
    state = next;
    ++length;
  }
  trie->states[state].kind = kind;
  trie->states[state].length = length;
  return true;
}

bool match_trie_add(match_trie* trie, const char* pattern, std::uint16_t kind) noexcept {
  return match_trie_add_below(trie, 0, pattern, kind, 0);
}

// Depth-first over the trie with the path kept in a buffer; for each state
// deeper than 1 the proper suffixes of its path are tried, longest first.
void match_trie_link(match_trie* trie) noexcept {
  if (!trie) return;
  try {
    for (std::uint64_t i = 0; i < trie->count; ++i) trie->states[i].fallback = 0;
    std::vector<unsigned char> path;
    // An explicit stack replaces recursion; next_byte remembers where to resume a state's edges,
    // and 256 means all were tried.
    struct frame {
      std::uint64_t state;
      int next_byte;
    };
    std::vector<frame> todo{{0, 0}};
    while (!todo.empty()) {
      frame& f = todo.back();
      if (f.next_byte == 256) {
        todo.pop_back();
        // The root's frame put no byte on the path, so the path is already empty when that frame
        // is popped.
        if (!path.empty()) path.pop_back();
        continue;
      }
      int b = f.next_byte++;
      std::uint64_t child = trie->states[f.state].children[b];
      if (child == 0) continue;
      path.push_back(static_cast<unsigned char>(b));
      if (path.size() > 1) {
        // With "she" and "he" added, the path "sh" falls back to the state of "h", and "she" to
        // that of "he". The walk uses child edges only, so it doesn't matter which fallbacks are
        // already set.
        for (std::size_t cut = 1; cut < path.size(); ++cut) {
          std::uint64_t s = walk(trie, path.data() + cut, path.size() - cut);
          if (s == kNone) continue;
          if (s == child) {
            std::string suffix(path.begin() + long(cut), path.end());
            std::fprintf(
                stderr, "Recursive trie fallback detected at state %lu('%c') - suffix:'%s'!\n",
                static_cast<unsigned long>(child), trie->states[child].byte, suffix.c_str());
            s = 0;
          }
          trie->states[child].fallback = s;
          break;
        }
      }
      // The push may reallocate the stack and invalidate `f`, so it comes last in the loop body.
      todo.push_back({child, 0});
    }
  } catch (...) {
  }
}

match* match_trie_search(const match_trie* trie, const char* text, std::size_t start,
                         std::size_t length) noexcept {
  if (!trie || !text || length == 0) return nullptr;
  try {
    // Raw matches come ordered by their end; for one end, longest first.
    struct raw {
      std::uint64_t start, length;
      std::uint16_t kind;
    };
    std::vector<raw> raws;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::uint64_t s = 0;
    for (std::size_t i = start; i < start + length && bytes[i]; ++i) {
      // On a missing edge, fallbacks shorten the current path until one can continue with this
      // byte or the root is reached.
      unsigned char c = bytes[i];
      while (s != 0 && trie->states[s].children[c] == 0) s = trie->states[s].fallback;
      // At the root a missing edge gives 0, so the scan simply stays there.
      s = trie->states[s].children[c];
      // Shorter patterns ending at the same byte are found along the fallback chain. In "ushers",
      // the "e" at index 3 yields "she" at 4 - 3 = 1 and then "he" at 4 - 2 = 2.
      for (std::uint64_t f = s; f != 0; f = trie->states[f].fallback) {
        const match_trie_state& st = trie->states[f];
        if (st.kind) raws.push_back({i + 1 - st.length, st.length, st.kind});
      }
    }
    if (raws.empty()) return nullptr;
    // Leftmost first, longest first for one start; then take greedily.
    std::sort(raws.begin(), raws.end(), [](const raw& a, const raw& b) {
      return a.start != b.start ? a.start < b.start : a.length > b.length;
    });
    match* head = new_match(0, 0, 0);
    if (!head) return nullptr;
    match* tail = head;
    std::uint64_t covered = 0;  // end of the last taken match
    bool any = false;
    for (const raw& r : raws) {
      // Once "she" at 1 is taken, covered is 4 and "he" at 2 is dropped; a match starting exactly
      // at 4 would be kept.
      if (any && r.start < covered) continue;
      match* m = new_match(r.start, r.length, r.kind);
      if (!m) break;
      m->prev = tail;
      tail->next = m;
      tail = m;
      covered = r.start + r.length;
      any = true;
    }
    return head;
  } catch (...) {
    return nullptr;
  }
}

// Pass the sentinel that search returned; starting from a later node would leave the earlier ones
// allocated.
void match_list_free(match* list) noexcept {
  while (list) {
    match* next = list->next;
    std::free(list);
    list = next;
  }
}

std::size_t match_list_count(const match* list) noexcept {
  std::size_t n = 0;
  // Steps over the sentinel, which is not a match.
  if (list) list = list->next;
  for (; list; list = list->next) ++n;
  return n;
}

// Follows child edges only, without fallbacks; an empty pattern returns `state` itself.
std::uint64_t match_trie_state_of(const match_trie* trie, std::uint64_t state,
                                  const char* pattern) noexcept {
  if (!trie || !pattern || state >= trie->count) return kNone;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern); *p; ++p) {
    state = trie->states[state].children[*p];
    if (state == 0) return kNone;
  }
  return state;
}

// A path that is merely a prefix of some pattern gives 0, unlike the value for no path.
std::uint16_t match_trie_kind_of(const match_trie* trie, const char* pattern) noexcept {
  std::uint64_t s = match_trie_state_of(trie, 0, pattern);
  return s == kNone ? 0xFFFF : trie->states[s].kind;
}

// `text` must be the pointer given to the search, as match offsets count from its beginning and
// not from the search's start.
void match_list_describe(const match* list, const char* text) noexcept {
  if (!list || !text) return;
  for (const match* m = list->next; m; m = m->next)
    std::fprintf(stderr, "'%.*s'(%d) at %lu:%lu\n", int(m->length), text + m->start, m->kind,
                 static_cast<unsigned long>(m->start),
                 static_cast<unsigned long>(m->start + m->length));
}

// Writes a Graphviz graph: double circles mark states where a pattern ends, and "fail" edges show
// fallbacks other than the root.
void match_trie_describe(const match_trie* trie) noexcept {
  if (!trie) return;
  std::fprintf(stderr, "digraph dfa {\n");
  for (std::uint64_t i = 0; i < trie->count; ++i)
    if (trie->states[i].kind)
      std::fprintf(stderr, "\"%lu\" [shape=doublecircle]\n", static_cast<unsigned long>(i));
  for (std::uint64_t i = 0; i < trie->count; ++i) {
    for (int b = 0; b < 256; ++b) {
      std::uint64_t c = trie->states[i].children[b];
      if (c)
        std::fprintf(stderr, "\"%lu\" -> \"%lu\" [label=\"%c\"]\n", static_cast<unsigned long>(i),
                     static_cast<unsigned long>(c), b);
    }
    if (trie->states[i].fallback)
      std::fprintf(stderr, "\"%lu\" -> \"%lu\" [label=\"fail\"]\n", static_cast<unsigned long>(i),
                   static_cast<unsigned long>(trie->states[i].fallback));
  }
  std::fprintf(stderr, "}\n");
}
