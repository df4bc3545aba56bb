// case_patterns.cpp: case pattern codes and the greedy and recursive fuzzy
// scores.
#include "textengine/case_patterns.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "markup/char_class.h"

namespace textengine {
namespace {

char to_upper(char c) { return char_is_lowercase_letter(c) ? char(c - 'a' + 'A') : c; }
char to_lower(char c) { return char_is_uppercase_letter(c) ? char(c - 'A' + 'a') : c; }
bool same_letter(char a, char b) { return fold_byte(a) == fold_byte(b); }

uint64_t length_of(const char* text, uint64_t length) {
  return length == uint64_t(-1) ? std::strlen(text) : length;
}

// --- fuzzy scores ---------------------------------------------------------------
//
// Both scores reward matched bytes (more for runs of them, for matches at the
// start, after a blank or punctuation, and at a lower-to-upper case step) and
// charge for skipped bytes (more for the first three before any match).
// Scores are summed in 64 bits and clamped, and the run bonus stops doubling at
// kMaxRunShift, so long patterns never overflow.

constexpr int kMaxRunShift = 28;
constexpr int kLeadingAllowance = 3;
constexpr int kMaxBranchDepth = 3;  // take-or-skip alternatives tried above it

int64_t run_bonus(int run) { return run > 0 ? int64_t(4) << std::min(run, kMaxRunShift) : 0; }

// Bonus for a match of c after prev (prev is 0 at the start).
int64_t position_bonus(char c, const char* prev) {
  if (prev == nullptr) return 10;
  int64_t bonus = char_is_blank_or_punctuation(*prev) ? 10 : 0;
  if (char_is_uppercase_letter(c) && char_is_lowercase_letter(*prev)) bonus += 5;
  return bonus;
}

int64_t skip_cost(int& allowance) {
  const int64_t cost = allowance > 0 ? -4 : -1;
  allowance = std::max(allowance - 1, 0);
  return cost;
}

int32_t clamp32(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max()));
}

int64_t greedy_score(std::string_view pattern, std::string_view candidate) {
  int64_t score = 0;
  int run = 0;
  int allowance = kLeadingAllowance;
  const char* prev = nullptr;
  std::size_t p = 0;
  std::size_t i = 0;
  for (; i < candidate.size() && p < pattern.size(); ++i) {
    const char c = candidate[i];
    if (same_letter(c, pattern[p])) {
      score += run_bonus(run);
      ++p;
      ++run;
      score += position_bonus(c, prev);
      allowance = 0;
    } else {
      score += skip_cost(allowance) + 0;
      run = 0;
    }
    prev = &candidate[i];
  }
  if (i == candidate.size()) return score + (run > 0 ? 3 : 0);
  return score - int64_t(candidate.size() - i);
}

struct fuzzy_state {
  int run;
  const char* prev;
  int allowance;
  int depth;
};

// The score of the bytes left once the pattern is used up.
int64_t tail_score(std::string_view candidate, int run) {
  if (candidate.empty()) return run > 0 ? 3 : 0;
  return -int64_t(candidate.size());
}

// The recursive score. Above kMaxBranchDepth only the take branch remains, so
// that chain runs as a loop and the recursion depth stays bounded.
int64_t best_score(std::string_view pattern, std::string_view candidate, fuzzy_state s) {
  int64_t total = 0;
  for (;;) {
    int64_t d = 0;
    if (pattern.empty() || candidate.empty()) {
      if (candidate.empty()) return total + d + (s.run > 0 ? 3 : 0);
      return total + d - int64_t(candidate.size());
    }
    std::size_t q = 0;
    if (!same_letter(candidate[0], pattern[0])) {
      d += skip_cost(s.allowance);
      q = 1;
      while (q < candidate.size() && !same_letter(candidate[q], pattern[0])) {
        d += skip_cost(s.allowance);
        ++q;
      }
      if (q == candidate.size()) return total + d;  // used up without a match, run 0
      s.run = 0;
      s.prev = &candidate[q - 1];
    }
    const int64_t gain = run_bonus(s.run) + position_bonus(candidate[q], s.prev);
    const fuzzy_state taken{s.run + 1, &candidate[q], 0, s.depth + 1};
    if (s.depth > kMaxBranchDepth) {
      total += d + gain;
      pattern.remove_prefix(1);
      candidate.remove_prefix(q + 1);
      s = taken;
      continue;
    }
    const std::string_view after = candidate.substr(q + 1);
    const int64_t m = gain + (pattern.size() == 1 ? tail_score(after, taken.run)
                                                  : best_score(pattern.substr(1), after, taken));
    // Skipping the match only pays when the byte comes again. Otherwise the
    // skip branch charges every byte left at least 1, and 1 or 4 more, while
    // the take branch charges each at most 1 (its allowance is spent) and adds
    // a bonus: the take branch wins.
    const char first = fold_byte(pattern[0]);
    if (std::none_of(after.begin(), after.end(), [&](char c) { return fold_byte(c) == first; })) {
      return total + m + d;
    }
    const fuzzy_state skipped{0, &candidate[q], std::max(s.allowance - 1, 0), s.depth + 1};
    const int64_t w = best_score(pattern, after, skipped) - (s.allowance == 0 ? 1 : 4);
    return total + std::max(m, w) + d;
  }
}

// The positions of the scores, highest score first, equal scores in their
// given order. Scores usually span a range not much wider than their count,
// so they are placed by counting, which takes a fraction of a comparison
// sort's time; a wider range falls back to the stable sort.
std::vector<std::size_t> by_score(const std::vector<int64_t>& scores) {
  std::vector<std::size_t> order(scores.size());
  if (scores.empty()) return order;
  const auto [low, high] = std::minmax_element(scores.begin(), scores.end());
  const uint64_t span = uint64_t(*high) - uint64_t(*low);
  if (span > 4 * uint64_t(scores.size()) + 1024) {
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
    return order;
  }
  // starts[r]: where the scores of rank r (r = high - score) begin.
  std::vector<std::size_t> starts(std::size_t(span) + 2, 0);
  for (const int64_t s : scores) ++starts[std::size_t(*high - s) + 1];
  for (std::size_t r = 1; r < starts.size(); ++r) starts[r] += starts[r - 1];
  for (std::size_t i = 0; i < scores.size(); ++i)
    order[starts[std::size_t(*high - scores[i])]++] = i;
  return order;
}

}  // namespace
}  // namespace textengine

uint16_t qv_case_pattern(const char* word, uint64_t length) noexcept {
  if (word == nullptr) return QV_CASE_NONE;
  length = textengine::length_of(word, length);
  const bool first_upper = length > 0 && char_is_uppercase_letter(word[0]);
  if (length <= (first_upper ? 1u : 0u)) return first_upper ? QV_CASE_INITIAL : QV_CASE_NONE;
  bool lower = false;
  bool upper = false;
  for (uint64_t i = first_upper ? 1 : 0; i < length && word[i] != '\0'; ++i) {
    const char c = word[i];
    if (char_is_lowercase_letter(c)) lower = true;
    if (lower && (char_is_uppercase_letter(c) || upper)) return QV_CASE_MIXED;
    if (char_is_uppercase_letter(c)) upper = true;
  }
  if (lower) return first_upper ? QV_CASE_INITIAL : QV_CASE_LOWER;
  if (upper) return QV_CASE_UPPER;
  return first_upper ? QV_CASE_INITIAL : QV_CASE_NONE;
}

void qv_apply_case_pattern(char* text, uint64_t length, uint16_t code) noexcept {
  using textengine::to_lower;
  using textengine::to_upper;
  if (text == nullptr || code == QV_CASE_MIXED) return;
  length = textengine::length_of(text, length);
  uint64_t i = 0;
  while (i < length) {
    if (char_is_line_end(text[i])) return;  // an empty line ends it
    if (code != QV_CASE_UPPER && code != QV_CASE_LOWER && code != QV_CASE_INITIAL) return;
    const uint64_t line_start = i;
    for (; i < length && !char_is_line_end(text[i]); ++i) {
      if (code == QV_CASE_UPPER || (code == QV_CASE_INITIAL && i == line_start)) {
        text[i] = to_upper(text[i]);
      } else {
        text[i] = to_lower(text[i]);
      }
    }
    if (i >= length || text[i] == '\0') return;
    ++i;  // step over one line-end byte
  }
}

bool qv_is_subsequence(const char* pattern, const char* candidate) noexcept {
  if (pattern == nullptr || candidate == nullptr) return false;
  for (; *pattern != '\0'; ++pattern, ++candidate) {
    while (*candidate != '\0' && !textengine::same_letter(*candidate, *pattern)) ++candidate;
    if (*candidate == '\0') return false;
  }
  return true;
}

int32_t qv_fuzzy_score(const char* pattern, const char* candidate) noexcept {
  if (pattern == nullptr || candidate == nullptr) return 0;
  return textengine::clamp32(textengine::greedy_score(pattern, candidate));
}

int32_t qv_fuzzy_score_best(const char* pattern, const char* candidate) noexcept {
  if (pattern == nullptr || candidate == nullptr) return 0;
  return textengine::clamp32(
      textengine::best_score(pattern, candidate, {0, nullptr, textengine::kLeadingAllowance, 0}));
}

char* qv_fuzzy_match(const char* pattern, const char* candidates, bool full_scoring) noexcept {
  if (pattern == nullptr || candidates == nullptr) return nullptr;
  try {
    const std::string_view all(candidates);
    const std::string_view pat(pattern);
    std::vector<std::string_view> words;
    words.reserve(64);
    for (std::size_t start = 0; start < all.size();) {
      const std::size_t end = std::min(all.find('\n', start), all.size());
      words.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    std::vector<int64_t> scores(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
      scores[i] = full_scoring ? textengine::best_score(
                                     pat, words[i], {0, nullptr, textengine::kLeadingAllowance, 0})
                               : textengine::greedy_score(pat, words[i]);
    }
    const std::vector<std::size_t> order = textengine::by_score(scores);
    char* out = static_cast<char*>(std::malloc(all.size() + 1));
    if (out == nullptr) return nullptr;
    char* at = out;
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (k > 0) *at++ = '\n';
      const std::string_view w = words[order[k]];
      std::memcpy(at, w.data(), w.size());
      at += w.size();
    }
    *at = '\0';
    return out;
  } catch (...) {
    return nullptr;
  }
}
