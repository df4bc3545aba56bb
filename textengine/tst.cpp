// tst.cpp: ternary search tree operations and the completion walks over them.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "markup/char_class.h"
#include "textengine/case_patterns.h"
#include "textengine/tst_internal.h"
#include "textengine/word_scanners_internal.h"

static_assert(sizeof(qv_tst) == 5 * sizeof(void*), "the word list must stay in the padding");
static_assert(offsetof(qv_tst, payload) == sizeof(void*), "the word list must stay in the padding");

namespace textengine {
namespace {

[[noreturn]] void die_out_of_memory() {
  std::fputs("Out of memory for a completion tree node\n", stderr);
  std::exit(1);
}

qv_tst* make_node(char split) {
  auto* n = static_cast<qv_tst*>(std::calloc(1, sizeof(qv_tst)));
  if (n == nullptr) die_out_of_memory();
  n->split = split;
  return n;
}

int compare(char a, char b) { return int(int8_t(a)) - int(int8_t(b)); }

// The link (root pointer or a node's equal link) that holds the last byte of
// word, or null when the word's path is missing. Bytes are read in the order
// given by at(i).
template <class At>
qv_tst* find_node(const qv_tst* tree, std::size_t length, At at) {
  if (length == 0) return nullptr;
  auto* node = const_cast<qv_tst*>(tree);
  std::size_t i = 0;
  while (node != nullptr) {
    const int c = compare(at(i), node->split);
    if (c < 0) {
      node = node->low;
    } else if (c > 0) {
      node = node->high;
    } else if (i + 1 == length) {
      return node;
    } else {
      node = node->equal;
      ++i;
    }
  }
  return nullptr;
}

// Creates the path of word (bytes in the order of at(i)) and returns its last
// node.
template <class At>
qv_tst* make_path(qv_tst** tree, std::size_t length, At at) {
  qv_tst** link = tree;
  std::size_t i = 0;
  for (;;) {
    if (*link == nullptr) *link = make_node(at(i));
    qv_tst* node = *link;
    const int c = compare(at(i), node->split);
    if (c < 0) {
      link = &node->low;
    } else if (c > 0) {
      link = &node->high;
    } else if (i + 1 == length) {
      return node;
    } else {
      link = &node->equal;
      ++i;
    }
  }
}

template <class Visit>
void free_nodes(qv_tst* tree, Visit visit) {
  std::vector<qv_tst*> pending;
  if (tree != nullptr) pending.push_back(tree);
  while (!pending.empty()) {
    qv_tst* node = pending.back();
    pending.pop_back();
    for (qv_tst* child : {node->low, node->equal, node->high}) {
      if (child != nullptr) pending.push_back(child);
    }
    visit(node->payload);
    std::free(node);
  }
}

bool same_byte(char a, char b) {
  if (a == b) return true;
  const auto lower = [](char c) { return char_is_uppercase_letter(c) ? char(c + 32) : c; };
  return char_is_letter(a) && char_is_letter(b) && lower(a) == lower(b);
}

// --- the flat word list ------------------------------------------------------------
//
// A subsequence query has to consider every word, and a walk over the nodes
// spends its time waiting for scattered nodes to load. The flat list holds the
// words in tree order, each with the classes of its bytes, so a query is one
// pass over contiguous memory that dismisses most words on their classes
// alone. The root keeps the list; a word added or removed is put in or taken
// out in place (a move of the entries after it), and after kMaxEdits such
// edits the list is dropped and the next query lists the tree afresh, which
// costs about as much as that many edits.

// The order in which the tree lists its words: signed bytes, a prefix first.
bool tree_order(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const int c = compare(a[i], b[i])) return c < 0;
  }
  return a.size() < b.size();
}

// The class bit of a byte: a letter without case, a digit, other ASCII, or a
// byte of a multi-byte character.
uint32_t byte_class(char c) {
  if (char_is_uppercase_letter(c)) return 1u << (c - 'A');
  if (char_is_lowercase_letter(c)) return 1u << (c - 'a');
  if (char_is_digit(c)) return 1u << 26;
  return static_cast<unsigned char>(c) < 0x80 ? 1u << 27 : 1u << 28;
}

uint32_t classes_of(std::string_view word) {
  uint32_t classes = 0;
  for (const char c : word) classes |= byte_class(c);
  return classes;
}

class word_list {
 public:
  // Lists the words of the tree in order: low subtree, node, equal subtree,
  // high subtree.
  explicit word_list(const qv_tst* root) {
    struct frame {
      const qv_tst* node;
      std::size_t depth;
      bool emit;  // second visit: the node's own word and its equal subtree
    };
    std::string word;  // bytes [0, depth) of the current path
    std::vector<frame> stack;
    if (root != nullptr) stack.push_back({root, 0, false});
    while (!stack.empty()) {
      const frame f = stack.back();
      stack.pop_back();
      const qv_tst* n = f.node;
      if (!f.emit) {
        if (n->high) stack.push_back({n->high, f.depth, false});
        stack.push_back({n, f.depth, true});
        if (n->low) stack.push_back({n->low, f.depth, false});
        continue;
      }
      // A sibling's bytes at this depth and below are done with: the equal
      // subtree is listed before the high sibling writes here again.
      word.resize(f.depth);
      word.push_back(n->split);
      if (n->payload != nullptr) {
        spans_.push_back(store(word));
        classes_.push_back(classes_of(word));
      }
      if (n->equal) stack.push_back({n->equal, f.depth + 1, false});
    }
  }

  std::size_t size() const { return classes_.size(); }
  std::string_view word(std::size_t i) const {
    return {bytes_.data() + spans_[i].start, spans_[i].length};
  }

  // Puts in a word new to the tree, or takes out one just removed. False when
  // the list has taken its share of edits and should be dropped instead.
  bool insert(std::string_view w) {
    if (++edits_ > kMaxEdits) return false;
    const std::size_t at = position(w);
    const span stored = store(w);
    spans_.insert(spans_.begin() + std::ptrdiff_t(at), stored);
    classes_.insert(classes_.begin() + std::ptrdiff_t(at), classes_of(w));
    return true;
  }
  bool erase(std::string_view w) {
    if (++edits_ > kMaxEdits) return false;
    const std::size_t at = position(w);
    if (at == size() || word(at) != w) return false;
    // Its bytes stay behind until the list is built again.
    spans_.erase(spans_.begin() + std::ptrdiff_t(at));
    classes_.erase(classes_.begin() + std::ptrdiff_t(at));
    return true;
  }

  // Appends to out, in tree order, the words holding the pattern's bytes in
  // order (ASCII letters without regard to case).
  void subsequence_matches(std::string_view pattern, std::vector<std::string_view>& out) const {
    if (pattern.empty()) {
      for (std::size_t i = 0; i < size(); ++i) out.push_back(word(i));
      return;
    }
    const uint32_t needs = classes_of(pattern);
    std::string want(pattern);
    for (char& c : want) c = fold_byte(c);
    // First the words whose classes cover the pattern's, without branches
    // (most words drop out here), then the order of the bytes in those.
    std::vector<uint32_t> maybe(std::min<std::size_t>(size(), kScanBlock));
    for (std::size_t block = 0; block < size(); block += kScanBlock) {
      const std::size_t end = std::min(size(), block + kScanBlock);
      std::size_t count = 0;
      for (std::size_t i = block; i < end; ++i) {
        maybe[count] = uint32_t(i - block);
        count += (classes_[i] & needs) == needs;
      }
      for (std::size_t m = 0; m < count; ++m) {
        const std::size_t i = block + maybe[m];
        const char* c = folded_.data() + spans_[i].start;
        const char* const end_of_word = c + spans_[i].length;
        std::size_t p = 0;
        for (; c != end_of_word; ++c) {
          if (*c == want[p] && ++p == want.size()) {
            out.push_back(word(i));
            break;
          }
        }
      }
    }
  }

 private:
  static constexpr std::size_t kScanBlock = 4096;  // candidate indices kept in cache
  static constexpr std::size_t kMaxEdits = 128;

  struct span {
    std::size_t start;
    std::size_t length;
  };

  span store(std::string_view w) {
    const span stored{bytes_.size(), w.size()};
    bytes_ += w;
    for (const char c : w) folded_.push_back(fold_byte(c));
    return stored;
  }
  // Where w stands, or would stand, in tree order.
  std::size_t position(std::string_view w) const {
    std::size_t low = 0;
    std::size_t high = size();
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (tree_order(word(mid), w)) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return low;
  }

  std::string bytes_;
  std::string folded_;             // bytes_ with ASCII letters in lower case
  std::vector<span> spans_;        // the words, in tree order, in bytes_ and folded_
  std::vector<uint32_t> classes_;  // per word: the classes of its bytes
  std::size_t edits_ = 0;
};

// The root's list, or null.
word_list* cached_list(const qv_tst* root) {
  if (root == nullptr) return nullptr;
  return reinterpret_cast<word_list*>(static_cast<std::uintptr_t>(root->word_list));
}

// Frees the root's list, if it has one.
void drop_word_list(qv_tst* root) {
  if (word_list* list = cached_list(root)) {
    std::unique_ptr<word_list> owned(list);
    root->word_list = 0;
  }
}

// Keeps the root's list in step with a word the tree gained or lost.
void note_added(qv_tst* root, std::string_view word) {
  word_list* list = cached_list(root);
  if (list == nullptr) return;
  try {
    if (list->insert(word)) return;
  } catch (...) {
    // Out of memory midway: the list is dropped below.
  }
  drop_word_list(root);
}
void note_removed(qv_tst* root, std::string_view word) {
  word_list* list = cached_list(root);
  if (list != nullptr && !list->erase(word)) drop_word_list(root);
}

// The tree's word list, built and left in the root when missing. Should the
// address not fit the root's field, `spare` holds the list for this query.
const word_list& words_of(const qv_tst* root, std::unique_ptr<word_list>& spare) {
  if (word_list* list = cached_list(root)) return *list;
  auto list = std::make_unique<word_list>(root);
  const auto bits = reinterpret_cast<std::uintptr_t>(list.get());
  if (root == nullptr || (uint64_t(bits) >> 56) != 0) {
    spare = std::move(list);
    return *spare;
  }
  const_cast<qv_tst*>(root)->word_list = bits;
  return *list.release();
}

void subsequence_matches(const qv_tst* tree, std::string_view pattern,
                         std::vector<std::string_view>& out, std::unique_ptr<word_list>& spare) {
  words_of(tree, spare).subsequence_matches(pattern, out);
}

// --- the near walk -------------------------------------------------------------------
//
// The walk runs depth first over an explicit stack. The word built so far
// lives in one growable buffer: a frame at depth d relies on bytes [0, d) and,
// when it was entered along an equal link, first rewrites byte d - 1 (its
// parent's byte), since a sibling walked in between may have overwritten it.
// Frames only ever write at or beyond their own depth, so the prefix below
// stays intact.

class word_collector {
 public:
  void write(std::size_t at, char c) {
    if (buffer_.size() <= at) buffer_.resize(at + 1);
    buffer_[at] = c;
  }
  void produce(std::size_t length) { words_.emplace_back(buffer_.data(), length); }
  std::vector<std::string>& words() { return words_; }

 private:
  std::string buffer_;
  std::vector<std::string> words_;
};

constexpr int kNoByte = -1000;

// The pattern of the near walk: the rest of the typed text from `pos`, after
// an optional held byte that a transposition moved in front of it.
struct near_pattern {
  std::string_view text;
  std::size_t pos;
  int held;  // kNoByte when none

  std::size_t size() const { return (held != kNoByte ? 1 : 0) + (text.size() - pos); }
  char first() const { return held != kNoByte ? char(held) : text[pos]; }
  char second() const { return held != kNoByte ? text[pos] : text[pos + 1]; }
  near_pattern advanced() const {
    return held != kNoByte ? near_pattern{text, pos, kNoByte} : near_pattern{text, pos + 1, held};
  }
  // The first byte followed by the pattern from its third byte on.
  near_pattern transposed() const {
    return held != kNoByte ? near_pattern{text, pos + 1, held}
                           : near_pattern{text, pos + 2, int(text[pos])};
  }
};

// Words within `tolerance` edits of the pattern. A word may be produced more
// than once; the caller removes repeats.
void near_walk(const qv_tst* tree, std::string_view pattern, int tolerance, word_collector& out) {
  struct frame {
    const qv_tst* node;
    near_pattern p;
    int k;
    bool transpose;  // a transposition may start at this node
    bool siblings;   // also walk the node's low child and high sibling
    std::size_t depth;
    int parent_byte;
  };
  std::vector<frame> stack;
  if (tree != nullptr)
    stack.push_back({tree, {pattern, 0, kNoByte}, tolerance, true, true, 0, kNoByte});
  while (!stack.empty()) {
    const frame f = stack.back();
    stack.pop_back();
    if (f.parent_byte != kNoByte) out.write(f.depth - 1, char(f.parent_byte));
    const qv_tst* n = f.node;
    const near_pattern& p = f.p;
    const std::size_t left = p.size();
    const std::size_t next = f.depth + 1;
    auto push_equal = [&](near_pattern q, int k, bool transpose) {
      if (n->equal) stack.push_back({n->equal, q, k, transpose, true, next, n->split});
    };
    if (f.k == 0 && f.siblings) {
      // Without edits left only a node that matches the next pattern byte
      // does anything: search the siblings for it (in both cases of a
      // letter) instead of walking them all.
      if (left == 0) continue;
      const char b = p.first();
      const char other = char_is_uppercase_letter(b)   ? char(b + 32)
                         : char_is_lowercase_letter(b) ? char(b - 32)
                                                       : b;
      auto search = [&](char want) {
        const qv_tst* x = n;
        while (x != nullptr && compare(want, x->split) != 0) {
          x = compare(want, x->split) < 0 ? x->low : x->high;
        }
        if (x != nullptr) stack.push_back({x, p, 0, false, false, f.depth, f.parent_byte});
      };
      search(b);
      if (other != b) search(other);
      continue;
    }
    if (f.siblings) {
      if (n->high) stack.push_back({n->high, p, f.k, true, true, f.depth, kNoByte});
      if (n->low) stack.push_back({n->low, p, f.k, true, true, f.depth, kNoByte});
    }
    if (left == 0) continue;
    const bool match = same_byte(n->split, p.first());
    out.write(f.depth, n->split);
    if (f.k > 0) {
      // A pattern byte dropped; an extra byte in the word.
      stack.push_back({n, p.advanced(), f.k - 1, f.transpose, false, f.depth, kNoByte});
      if (!match) push_equal(p, f.k - 1, true);
    }
    if (match) {
      if (left > 1) {
        if (n->payload && left <= std::size_t(f.k) + 1) out.produce(next);
        push_equal(p.advanced(), f.k, true);
      } else {
        if (n->payload) out.produce(next);
        if (f.k > 0) push_equal(p, f.k, true);  // further copies of the last byte
      }
    } else if (f.k > 0) {
      // A substituted byte.
      if (left == 1 && n->payload) out.produce(next);
      push_equal(p.advanced(), f.k - 1, true);
    }
    if (f.k > 0 && f.transpose && left >= 2 && same_byte(n->split, p.second())) {
      push_equal(p.transposed(), f.k - 1, false);
    }
  }
}

void sort_unique(std::vector<std::string>& words) {
  std::sort(words.begin(), words.end(), tree_order);
  words.erase(std::unique(words.begin(), words.end()), words.end());
}

template <class Words>
char* join_lines(const Words& words) {
  std::size_t size = 1;
  for (const auto& w : words) size += w.size() + 1;
  char* out = static_cast<char*>(std::malloc(size));
  if (out == nullptr) return nullptr;
  char* at = out;
  bool first = true;
  for (const auto& w : words) {
    if (!first) *at++ = '\n';
    first = false;
    std::memcpy(at, w.data(), w.size());
    at += w.size();
  }
  *at = '\0';
  return out;
}

// Byte length of the well-formed character starting at p (1 for ASCII).
std::size_t character_length(const char* p) {
  const auto lead = static_cast<unsigned char>(*p);
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

void tst_insert(qv_tst** tree, std::string_view word, void* payload) {
  if (tree == nullptr || word.empty() || payload == nullptr) return;
  qv_tst* node = make_path(tree, word.size(), [&](std::size_t i) { return word[i]; });
  if (node->payload == nullptr) note_added(*tree, word);
  node->payload = payload;
}

void* tst_lookup(const qv_tst* tree, std::string_view word) {
  const qv_tst* n = find_node(tree, word.size(), [&](std::size_t i) { return word[i]; });
  return n ? n->payload : nullptr;
}

void* tst_match_suffix(const qv_tst* tree, std::string_view head, std::string_view tail,
                       uint64_t* offset) {
  void* found = nullptr;
  std::size_t i = head.size() + tail.size();
  auto at = [&](std::size_t k) { return k < head.size() ? head[k] : tail[k - head.size()]; };
  const qv_tst* node = tree;
  // Walking down from the last byte, the deepest payload is the longest match.
  while (node != nullptr && i > 0) {
    const int c = compare(at(i - 1), node->split);
    if (c < 0) {
      node = node->low;
    } else if (c > 0) {
      node = node->high;
    } else {
      --i;
      if (node->payload != nullptr) {
        found = node->payload;
        if (offset != nullptr) *offset = i;
      }
      node = node->equal;
    }
  }
  return found;
}

void* tst_match_suffix(const qv_tst* tree, std::string_view text, uint64_t* offset) {
  return tst_match_suffix(tree, text, {}, offset);
}

}  // namespace textengine

void qv_tst_insert(qv_tst** tree, const char* word, void* payload) noexcept {
  if (word != nullptr) textengine::tst_insert(tree, word, payload);
}

bool qv_tst_insert_reversed(qv_tst** tree, const char* word, void* payload) noexcept {
  if (tree == nullptr || word == nullptr || payload == nullptr || *word == '\0') return false;
  const std::string_view w(word);
  auto at = [&](std::size_t i) { return w[w.size() - 1 - i]; };
  qv_tst* node = textengine::make_path(tree, w.size(), at);
  if (node->payload != nullptr) {
    std::fputs("Payload already set for TST node\n", stderr);
    return false;
  }
  textengine::drop_word_list(*tree);
  node->payload = payload;
  return true;
}

void* qv_tst_lookup(const qv_tst* tree, const char* word) noexcept {
  return word == nullptr ? nullptr : textengine::tst_lookup(tree, word);
}

void* qv_tst_remove(qv_tst** tree, const char* word) noexcept {
  if (tree == nullptr || word == nullptr || *word == '\0') return nullptr;
  const std::string_view w(word);
  // The links followed to the word's last node, and whether each was an
  // equal link (a node reached through low or high ends the pruning).
  std::vector<std::pair<qv_tst**, bool>> path;
  qv_tst** link = tree;
  bool via_equal = false;
  std::size_t i = 0;
  for (;;) {
    qv_tst* node = *link;
    if (node == nullptr) return nullptr;
    path.emplace_back(link, via_equal);
    const int c = textengine::compare(w[i], node->split);
    if (c < 0) {
      link = &node->low;
      via_equal = false;
    } else if (c > 0) {
      link = &node->high;
      via_equal = false;
    } else if (i + 1 == w.size()) {
      break;
    } else {
      link = &node->equal;
      via_equal = true;
      ++i;
    }
  }
  qv_tst* last = *path.back().first;
  void* payload = last->payload;
  if (payload == nullptr) return nullptr;
  textengine::note_removed(*tree, w);
  last->payload = nullptr;
  while (!path.empty()) {
    auto [node_link, equal_link] = path.back();
    path.pop_back();
    qv_tst* node = *node_link;
    if (node->payload || node->low || node->equal || node->high) break;
    textengine::drop_word_list(node);  // the root, when its last word goes
    std::free(node);
    *node_link = nullptr;
    if (!equal_link) break;
  }
  return payload;
}

void* qv_tst_match_suffix(const qv_tst* tree, const char* text, uint64_t* offset) noexcept {
  if (text == nullptr) return nullptr;
  return textengine::tst_match_suffix(tree, text, offset);
}

void qv_tst_free(qv_tst* tree) noexcept {
  textengine::drop_word_list(tree);
  textengine::free_nodes(tree, [](void*) {});
}

void qv_tst_free_with_payloads(qv_tst* tree) noexcept {
  textengine::drop_word_list(tree);
  textengine::free_nodes(tree, [](void* payload) { std::free(payload); });
}

void qv_tst_add_lines(qv_tst** tree, const char* text, void* payload) noexcept {
  if (tree == nullptr || text == nullptr || payload == nullptr) return;
  const char* p = text;
  while (*p != '\0') {
    while (*p != '\0' && char_is_blank_or_line_end(*p)) ++p;
    const char* start = p;
    while (!char_is_line_end(*p)) ++p;
    const std::size_t n = std::size_t(p - start);
    if (n > 0 && n <= kTstMaxScannedWord) {
      textengine::tst_insert(tree, {start, n}, payload);
    }
  }
}

void qv_tst_add_words(qv_tst** tree, const char* text, void* payload) noexcept {
  if (tree == nullptr || text == nullptr || payload == nullptr) return;
  const char* p = text;
  for (;;) {
    while (*p != '\0' && char_is_blank_punctuation_or_line_end(*p)) ++p;
    if (*p == '\0') return;
    // Each East-Asian character is a word of its own, four-byte ones included.
    const uint64_t n =
        qv_match_cjk_char(p) > 0 ? textengine::character_length(p) : qv_match_word(p);
    if (n > 0) {
      if (n <= kTstMaxScannedWord) textengine::tst_insert(tree, {p, n}, payload);
      p += n;
      continue;
    }
    // No word here: move on until a letter starts.
    ++p;
    while (*p != '\0' && qv_match_letter(p) == 0) ++p;
  }
}

char* qv_tst_subsequence_matches(const qv_tst* tree, const char* pattern) noexcept {
  if (pattern == nullptr) return nullptr;
  try {
    std::unique_ptr<textengine::word_list> spare;
    std::vector<std::string_view> found;
    textengine::subsequence_matches(tree, pattern, found, spare);
    return textengine::join_lines(found);
  } catch (...) {
    return nullptr;
  }
}

char* qv_tst_all_matches(const qv_tst* tree, const char* pattern, int tolerance) noexcept {
  if (pattern == nullptr) return nullptr;
  try {
    using namespace textengine;
    std::unique_ptr<word_list> spare;
    std::vector<std::string_view> subsequences;
    subsequence_matches(tree, pattern, subsequences, spare);
    // Without edits the near walk finds only the pattern itself (letters in
    // either case), which is a subsequence match already.
    if (tolerance <= 0) return join_lines(subsequences);
    word_collector near;
    near_walk(tree, pattern, tolerance, near);
    if (near.words().empty()) return join_lines(subsequences);
    sort_unique(near.words());
    std::vector<std::string_view> all;
    all.reserve(subsequences.size() + near.words().size());
    std::set_union(subsequences.begin(), subsequences.end(), near.words().begin(),
                   near.words().end(), std::back_inserter(all), tree_order);
    return join_lines(all);
  } catch (...) {
    return nullptr;
  }
}
