// tst.cpp: ternary search tree operations and the completion walks over them.
#include "textengine/tst.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "markup/char_class.h"
#include "textengine/word_scanners.h"

static_assert(sizeof(qv_tst) == 5 * sizeof(void*), "the class masks must stay in the padding");
static_assert(offsetof(qv_tst, payload) == sizeof(void*), "the class masks must stay in the padding");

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

// The class bit of a byte for the subtree masks: a letter without case, a
// digit, other ASCII, or a byte of a multi-byte character.
uint32_t byte_class(char c) {
  if (char_is_uppercase_letter(c)) return 1u << (c - 'A');
  if (char_is_lowercase_letter(c)) return 1u << (c - 'a');
  if (char_is_digit(c)) return 1u << 26;
  return static_cast<unsigned char>(c) < 0x80 ? 1u << 27 : 1u << 28;
}

// Byte classes as the subtree masks keep them: letters, and one class for
// every other byte.
constexpr uint32_t kLetterClasses = (1u << 26) - 1;
uint32_t around_classes(uint32_t classes) {
  return (classes & kLetterClasses) | ((classes & ~kLetterClasses) != 0 ? 1u << 26 : 0);
}

// Creates the path of word (bytes in the order of at(i)) and returns its last
// node; every node of the word gets the classes of the bytes from its
// position on, and so does every node passed on the way in its subtree mask.
template <class At>
qv_tst* make_path(qv_tst** tree, std::size_t length, At at) {
  std::vector<uint32_t> rest(length + 1, 0);
  for (std::size_t i = length; i-- > 0;) rest[i] = rest[i + 1] | byte_class(at(i));
  qv_tst** link = tree;
  std::size_t i = 0;
  for (;;) {
    if (*link == nullptr) *link = make_node(at(i));
    qv_tst* node = *link;
    const int c = compare(at(i), node->split);
    node->around |= around_classes(rest[i]);
    if (c == 0) node->below |= rest[i];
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

// --- walks ------------------------------------------------------------------------
//
// Both walks run depth first over an explicit stack. The word built so far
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
  void add(std::string&& word) { words_.push_back(std::move(word)); }
  std::string_view prefix(std::size_t length) const { return {buffer_.data(), length}; }
  std::vector<std::string>& words() { return words_; }

 private:
  std::string buffer_;
  std::vector<std::string> words_;
};

constexpr int kNoByte = -1000;

// The subsequence walk over one subtree: a depth-first walk over an explicit
// stack that produces the words in tree order (low, node, equal, high), so
// its list comes out sorted and without repeats.
class subsequence_walker {
 public:
  struct frame {
    const qv_tst* node;
    std::size_t consumed;
    std::size_t depth;
    int parent_byte;
    bool emit;  // second visit: the node's own word and its equal subtree
  };

  // needs[p]: the classes the pattern still needs from position p on;
  // needs_around[p] the same as the subtree masks keep them.
  subsequence_walker(std::string_view pattern, const uint32_t* needs, const uint32_t* needs_around)
      : pattern_(pattern), needs_(needs), needs_around_(needs_around) {}

  bool done() const { return stack_.empty(); }
  word_collector& out() { return out_; }
  // The word built so far: the bytes a frame at `depth` relies on.
  std::string_view prefix(std::size_t depth) { return out_.prefix(depth); }

  void start(const frame& f, std::string_view prefix) {
    for (std::size_t i = 0; i < prefix.size(); ++i) out_.write(i, prefix[i]);
    stack_.push_back(f);
  }

  // The next frame, without taking it.
  const frame& next() const { return stack_.back(); }
  void skip() { stack_.pop_back(); }

  // Handles one frame, then starts loading the node of the next one.
  void step() {
    const frame f = stack_.back();
    stack_.pop_back();
    const qv_tst* n = f.node;
    if (!f.emit) {
      // Nothing in the node's subtrees can complete the pattern.
      const uint32_t around = needs_around_[f.consumed];
      if ((n->around & around) == around) {
        if (f.parent_byte != kNoByte) out_.write(f.depth - 1, char(f.parent_byte));
        if (n->high) stack_.push_back({n->high, f.consumed, f.depth, kNoByte, false});
        if ((n->below & needs_[f.consumed]) == needs_[f.consumed]) {
          stack_.push_back({n, f.consumed, f.depth, kNoByte, true});
        }
        if (n->low) stack_.push_back({n->low, f.consumed, f.depth, kNoByte, false});
      }
    } else {
      const std::size_t consumed =
          f.consumed + (f.consumed < pattern_.size() && same_byte(n->split, pattern_[f.consumed]));
      out_.write(f.depth, n->split);
      if (n->payload != nullptr && consumed == pattern_.size()) out_.produce(f.depth + 1);
      if (n->equal) stack_.push_back({n->equal, consumed, f.depth + 1, n->split, false});
    }
    if (!stack_.empty()) __builtin_prefetch(stack_.back().node);
  }

 private:
  std::string_view pattern_;
  const uint32_t* needs_;
  const uint32_t* needs_around_;
  std::vector<frame> stack_;
  word_collector out_;
};

// The walk is bound by the latency of loading nodes. So it walks the top of
// the tree alone and hands each subtree that starts kSplitDepth bytes down to
// one of kLanes walkers that take steps in turn: while one waits for a node,
// the others' nodes load. The subtrees' words are then put back in place.
constexpr std::size_t kSplitDepth = 2;
constexpr std::size_t kLanes = 12;

void subsequence_walk(const qv_tst* tree, std::string_view pattern, word_collector& out) {
  std::vector<uint32_t> needs(pattern.size() + 1, 0);
  for (std::size_t i = pattern.size(); i-- > 0;) needs[i] = needs[i + 1] | byte_class(pattern[i]);
  std::vector<uint32_t> needs_around(needs.size());
  std::transform(needs.begin(), needs.end(), needs_around.begin(), around_classes);
  using frame = subsequence_walker::frame;
  struct task {
    frame start;
    std::string prefix;
    std::size_t position;  // the number of top words that come before its words
  };
  std::vector<task> tasks;
  subsequence_walker top(pattern, needs.data(), needs_around.data());
  if (tree != nullptr) top.start({tree, 0, 0, kNoByte, false}, {});
  while (!top.done()) {
    const frame& f = top.next();
    if (!f.emit && f.depth == kSplitDepth && f.parent_byte != kNoByte) {
      // The prefix ends with the byte of the node above, which the frame
      // would write itself.
      tasks.push_back({f, std::string(top.prefix(f.depth - 1)), top.out().words().size()});
      tasks.back().prefix.push_back(char(f.parent_byte));
      tasks.back().start.parent_byte = kNoByte;
      top.skip();
      continue;
    }
    top.step();
  }
  std::vector<std::vector<std::string>> found(tasks.size());
  std::vector<std::pair<subsequence_walker, std::size_t>> lanes;  // walker, task
  std::size_t next_task = 0;
  for (std::size_t i = 0; i < kLanes && next_task < tasks.size(); ++i, ++next_task) {
    lanes.emplace_back(subsequence_walker(pattern, needs.data(), needs_around.data()), next_task);
    lanes.back().first.start(tasks[next_task].start, tasks[next_task].prefix);
  }
  while (!lanes.empty()) {
    for (std::size_t i = 0; i < lanes.size();) {
      auto& [walker, t] = lanes[i];
      walker.step();
      if (!walker.done()) {
        ++i;
        continue;
      }
      found[t] = std::move(walker.out().words());
      walker.out().words().clear();
      if (next_task < tasks.size()) {
        t = next_task++;
        walker.start(tasks[t].start, tasks[t].prefix);
        ++i;
      } else {
        lanes.erase(lanes.begin() + std::ptrdiff_t(i));
      }
    }
  }
  std::vector<std::string>& top_words = top.out().words();
  std::size_t taken = 0;
  for (std::size_t t = 0; t <= tasks.size(); ++t) {
    const std::size_t until = t < tasks.size() ? tasks[t].position : top_words.size();
    for (; taken < until; ++taken) out.add(std::move(top_words[taken]));
    if (t < tasks.size()) {
      for (std::string& w : found[t]) out.add(std::move(w));
    }
  }
}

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

bool tree_order(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const int c = compare(a[i], b[i])) return c < 0;
  }
  return a.size() < b.size();
}

void sort_unique(std::vector<std::string>& words) {
  std::sort(words.begin(), words.end(), tree_order);
  words.erase(std::unique(words.begin(), words.end()), words.end());
}

char* join_lines(const std::vector<std::string>& words) {
  std::size_t size = 1;
  for (const std::string& w : words) size += w.size() + 1;
  std::string joined;
  joined.reserve(size);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += words[i];
  }
  char* out = static_cast<char*>(std::malloc(joined.size() + 1));
  if (out != nullptr) std::memcpy(out, joined.c_str(), joined.size() + 1);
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
  make_path(tree, word.size(), [&](std::size_t i) { return word[i]; })->payload = payload;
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
  last->payload = nullptr;
  while (!path.empty()) {
    auto [node_link, equal_link] = path.back();
    path.pop_back();
    qv_tst* node = *node_link;
    if (node->payload || node->low || node->equal || node->high) break;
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
  textengine::free_nodes(tree, [](void*) {});
}

void qv_tst_free_with_payloads(qv_tst* tree) noexcept {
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
    textengine::word_collector out;
    textengine::subsequence_walk(tree, pattern, out);
    return textengine::join_lines(out.words());
  } catch (...) {
    return nullptr;
  }
}

char* qv_tst_all_matches(const qv_tst* tree, const char* pattern, int tolerance) noexcept {
  if (pattern == nullptr) return nullptr;
  try {
    using namespace textengine;
    word_collector subsequences;
    subsequence_walk(tree, pattern, subsequences);
    word_collector near;
    near_walk(tree, pattern, std::max(tolerance, 0), near);
    if (near.words().empty()) return join_lines(subsequences.words());
    sort_unique(near.words());
    std::vector<std::string> all;
    all.reserve(subsequences.words().size() + near.words().size());
    std::set_union(subsequences.words().begin(), subsequences.words().end(), near.words().begin(),
                   near.words().end(), std::back_inserter(all), tree_order);
    return join_lines(all);
  } catch (...) {
    return nullptr;
  }
}
