/*
 * Compares the word-case helpers and the fuzzy matcher with tables of worked results and with
 * slower reference code written here. plain_best is the reference for the best score, and a stable
 * sort over the single-pair scores is the reference for the order of a candidate list. A changed
 * scoring rule therefore has to be carried into plain_best and the score tables as well as the
 * engine. The random inputs come from fixed seeds, so a failing round comes back on the next run.
 */
#include "textengine/case_patterns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Frees the buffer the matcher hands over, which the test owns. A null result becomes "(null)", so
// it can be told from an empty string.
std::string matched(const char* pattern, const char* candidates, bool full) {
  std::unique_ptr<char, decltype(&std::free)> out(qv_fuzzy_match(pattern, candidates, full),
                                                  &std::free);
  return out ? std::string(out.get()) : std::string("(null)");
}

TEST(CasePattern, ClassifiesWords) {
  static const struct {
    const char* word;
    uint16_t code;
  } cases[] = {
      {"Hello", QV_CASE_INITIAL}, {"HELLO", QV_CASE_UPPER}, {"hello", QV_CASE_LOWER},
      {"hELLo", QV_CASE_MIXED},   {"H", QV_CASE_INITIAL},   {"42", QV_CASE_NONE},
      {"", QV_CASE_NONE},         {"h", QV_CASE_LOWER},     {"HeLLo", QV_CASE_MIXED},
      {"1abc", QV_CASE_LOWER},    {"1ABC", QV_CASE_UPPER},  {"H2O", QV_CASE_UPPER},
  };
  // The length is the largest uint64_t, so the end of the word has to come from its NUL.
  for (const auto& t : cases) EXPECT_EQ(qv_case_pattern(t.word, uint64_t(-1)), t.code) << t.word;
  EXPECT_EQ(qv_case_pattern("HELlo", 3), QV_CASE_UPPER);  // only the given length counts
}

TEST(ApplyCasePattern, RecasesLineByLine) {
  static const struct {
    const char* text;
    uint16_t code;
    const char* want;
  } cases[] = {
      {"hELLO", QV_CASE_INITIAL, "Hello"},
      {"one\ntwo", QV_CASE_UPPER, "ONE\nTWO"},
      {"one\r\ntwo", QV_CASE_UPPER, "ONE\r\ntwo"},  // the LF of the pair is an empty line
      {"one\n\ntwo", QV_CASE_UPPER, "ONE\n\ntwo"},
      {"aBC\ndEF", QV_CASE_INITIAL, "Abc\nDef"},
      {"MiXed", QV_CASE_MIXED, "MiXed"},
      {"ABC\nDEF", QV_CASE_LOWER, "abc\ndef"},
      {"abc", QV_CASE_NONE, "abc"},
      {"\xC3\xA9t\xC3\xA9", QV_CASE_UPPER, "\xC3\xA9T\xC3\xA9"},  // ASCII only
  };
  for (const auto& t : cases) {
    // Recasing works in place, and a string literal must not be written to, so each row gets its
    // own copy.
    std::string text = t.text;
    qv_apply_case_pattern(text.data(), uint64_t(-1), t.code);
    EXPECT_EQ(text, t.want) << t.text;
  }
  std::string part = "abcdef";
  qv_apply_case_pattern(part.data(), 3, QV_CASE_UPPER);
  EXPECT_EQ(part, "ABCdef");
}

// The greedy scores add up by the rules spelled out in plain_best. For "ab" in "xab" the skipped
// "x" costs 4, "a" earns nothing, "b" right after it earns 4 << 1 = 8 and ending on a match adds
// 3, giving 7. For "fb" in "fooBar" it is 10 at the start, 2 off for "oo", 5 for a capital after a
// small letter and 2 off for the unused "ar", giving 11.
TEST(FuzzyScore, GreedyAndBestScores) {
  static const struct {
    const char* pattern;
    const char* candidate;
    int32_t greedy;
  } cases[] = {
      {"ab", "ab", 21}, {"ab", "xab", 7}, {"ab", "a b", 22}, {"fb", "fooBar", 11},
      {"", "abc", -3},  {"ab", "", 0},    {"zz", "ab", -8},
  };
  for (const auto& t : cases) {
    EXPECT_EQ(qv_fuzzy_score(t.pattern, t.candidate), t.greedy) << t.pattern << "/" << t.candidate;
  }
  EXPECT_EQ(qv_fuzzy_score_best("ab", "ab"), 21);
  // The best alignment takes the "b" after punctuation, the greedy one the first.
  EXPECT_EQ(qv_fuzzy_score("b", "ab-b"), -6);
  // Passing over the first "b" pays: three skipped bytes cost 4 each, then the match earns 10 for
  // the "-" before it and 3 for ending the candidate, so -12 + 13 = 1.
  EXPECT_EQ(qv_fuzzy_score_best("b", "ab-b"), 1);
  EXPECT_GE(qv_fuzzy_score_best("fb", "fooBar"), qv_fuzzy_score("fb", "fooBar"));
}

// The best score branches to a fixed depth and follows one chain below it: a
// recursion one level per matched byte would overflow the stack here.
TEST(FuzzyScore, LongInputsStayBounded) {
  const std::string long_word(100000, 'a');
  const int32_t greedy = qv_fuzzy_score(long_word.c_str(), long_word.c_str());
  const int32_t best = qv_fuzzy_score_best(long_word.c_str(), long_word.c_str());
  EXPECT_GT(greedy, 0);  // a run bonus that cannot wrap around
  EXPECT_GT(best, 0);
}

// The recursive score as its rules read, without shortcuts: take the next
// match of the first pattern byte, or skip it, down to depth 3.
struct plain_state {
  // Matches in unbroken succession up to this point; they set the bonus of the next one.
  int run;
  int prev;  // the byte before, -1 at the start
  // Skipped bytes that still cost 4 instead of 1. It starts at 3 and a match sets it to 0, so only
  // a gap before the first match is dear.
  int allowance;
  int depth;
};

int64_t plain_best(const std::string& p, const std::string& c, plain_state s) {
  const auto fold = [](char x) { return x >= 'A' && x <= 'Z' ? char(x + 32) : x; };
  const auto punct_or_blank = [](int x) { return x == ' ' || x == '-' || x == '.'; };
  int64_t d = 0;
  // When the candidate is used up, a match on its last byte earns 3 and unmatched pattern bytes
  // cost nothing. When only the pattern is used up, each byte left over costs 1.
  if (p.empty() || c.empty()) {
    if (c.empty()) return d + (s.run > 0 ? 3 : 0);
    return d - int64_t(c.size());
  }
  std::size_t q = 0;
  // A match on the very first byte leaves run and prev as they came, so a streak goes on; a
  // skipped byte ends it.
  if (fold(c[0]) != fold(p[0])) {
    auto skip = [&] {
      d += s.allowance > 0 ? -4 : -1;
      s.allowance = std::max(s.allowance - 1, 0);
    };
    skip();
    for (q = 1; q < c.size() && fold(c[q]) != fold(p[0]); ++q) skip();
    if (q == c.size()) return d;
    s.run = 0;
    s.prev = (unsigned char)c[q - 1];
  }
  // The bonus doubles along a streak: 8, 16, 32. The patterns tried here have at most four bytes,
  // so the shift stays small.
  int64_t bonus = s.run > 0 ? int64_t(4) << s.run : 0;
  if (s.prev < 0) {
    bonus += 10;
  } else {
    if (punct_or_blank(s.prev)) bonus += 10;
    if (c[q] >= 'A' && c[q] <= 'Z' && s.prev >= 'a' && s.prev <= 'z') bonus += 5;
  }
  const int64_t m =
      plain_best(p.substr(1), c.substr(q + 1), {s.run + 1, (unsigned char)c[q], 0, s.depth + 1}) +
      bonus;
  // From depth 4 on the match is taken without trying the skip, which bounds the number of
  // branches.
  if (s.depth > 3) return m + d;
  // Passing over a match costs as much as any other skipped byte, and the pattern stays whole for
  // the rest.
  const int64_t w =
      plain_best(p, c.substr(q + 1),
                 {0, (unsigned char)c[q], std::max(s.allowance - 1, 0), s.depth + 1}) -
      (s.allowance == 0 ? 1 : 4);
  return std::max(m, w) + d;
}

TEST(FuzzyScore, BestScoreAgreesWithThePlainRecursion) {
  std::mt19937 rng(17);
  static const char alphabet[] = "aabbcAB -.";  // repeats, so matches come again
  auto random_text = [&](int max) {
    std::string s;
    // The length runs from 0 to max, so empty patterns and candidates turn up too; the - 1 leaves
    // out the closing NUL of alphabet.
    for (int n = int(rng() % (max + 1)); n > 0; --n) s += alphabet[rng() % (sizeof alphabet - 1)];
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string pattern = random_text(4);
    const std::string candidate = random_text(12);
    EXPECT_EQ(qv_fuzzy_score_best(pattern.c_str(), candidate.c_str()),
              plain_best(pattern, candidate, {0, -1, 3, 0}))
        << "'" << pattern << "' in '" << candidate << "'";
  }
}

TEST(FuzzyMatch, OrdersCandidatesByScore) {
  EXPECT_EQ(matched("tw", "one\ntwo", false), "two\none");
  EXPECT_EQ(matched("tw", "one\ntwo\n", true), "two\none");  // a final LF adds nothing
  EXPECT_EQ(matched("x", "", false), "");
  EXPECT_EQ(matched("b", "abc\n\nb", false), "b\n\nabc");  // the empty line is a candidate
  EXPECT_EQ(matched("x", nullptr, false), "(null)");
}

TEST(FuzzyMatch, EqualScoresKeepTheirOrderHoweverFarTheScoresSpread) {
  std::mt19937 rng(3);
  // A long run of matches scores in the billions; the other candidates tie a lot.
  const std::string run(20, 'a');
  static const char* const pieces[] = {"a", "b", "xa", "ab", "-a", "ba", "bb", ""};
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> words;
    for (int n = int(rng() % 30); n > 0; --n) words.push_back(pieces[rng() % std::size(pieces)]);
    // The long run goes in last, so the top score has to travel past all the ties to reach the
    // front.
    if (round % 2 == 1) words.push_back(run);
    const std::string pattern = round % 2 == 1 ? run : "ab";
    std::string candidates;
    for (std::size_t i = 0; i < words.size(); ++i) candidates += (i ? "\n" : "") + words[i];
    for (const bool full : {false, true}) {
      std::vector<std::string> want = words;
      // A final LF ends the last line and does not start an empty one, so a last word of "" after
      // other words is no candidate.
      if (!candidates.empty() && candidates.back() == '\n') want.pop_back();  // the final LF
      auto score = [&](const std::string& w) {
        return full ? qv_fuzzy_score_best(pattern.c_str(), w.c_str())
                    : qv_fuzzy_score(pattern.c_str(), w.c_str());
      };
      // Equal scores must keep their input order, which std::sort would not promise.
      std::stable_sort(want.begin(), want.end(), [&](const std::string& a, const std::string& b) {
        return score(a) > score(b);
      });
      std::string joined;
      for (std::size_t i = 0; i < want.size(); ++i) joined += (i ? "\n" : "") + want[i];
      EXPECT_EQ(matched(pattern.c_str(), candidates.c_str(), full), joined) << round;
    }
  }
}

TEST(IsSubsequence, IgnoresCaseKeepsOrder) {
  EXPECT_TRUE(qv_is_subsequence("", "abc"));
  EXPECT_TRUE(qv_is_subsequence("AC", "abc"));
  EXPECT_FALSE(qv_is_subsequence("ca", "abc"));
  EXPECT_FALSE(qv_is_subsequence("abcd", "abc"));
}

}  // namespace
