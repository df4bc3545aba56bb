#include "textengine/case_patterns.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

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
    std::string text = t.text;
    qv_apply_case_pattern(text.data(), uint64_t(-1), t.code);
    EXPECT_EQ(text, t.want) << t.text;
  }
  std::string part = "abcdef";
  qv_apply_case_pattern(part.data(), 3, QV_CASE_UPPER);
  EXPECT_EQ(part, "ABCdef");
}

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
  EXPECT_EQ(qv_fuzzy_score_best("b", "ab-b"), 1);
  EXPECT_GE(qv_fuzzy_score_best("fb", "fooBar"), qv_fuzzy_score("fb", "fooBar"));
}

TEST(FuzzyScore, LongInputsStayBoundedAndFast) {
  const std::string long_word(100000, 'a');
  const auto start = std::chrono::steady_clock::now();
  const int32_t greedy = qv_fuzzy_score(long_word.c_str(), long_word.c_str());
  const int32_t best = qv_fuzzy_score_best(long_word.c_str(), long_word.c_str());
  EXPECT_GT(greedy, 0);  // a run bonus that cannot wrap around
  EXPECT_GT(best, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(FuzzyMatch, OrdersCandidatesByScore) {
  EXPECT_EQ(matched("tw", "one\ntwo", false), "two\none");
  EXPECT_EQ(matched("tw", "one\ntwo\n", true), "two\none");  // a final LF adds nothing
  EXPECT_EQ(matched("x", "", false), "");
  EXPECT_EQ(matched("b", "abc\n\nb", false), "b\n\nabc");  // the empty line is a candidate
  EXPECT_EQ(matched("x", nullptr, false), "(null)");
}

TEST(IsSubsequence, IgnoresCaseKeepsOrder) {
  EXPECT_TRUE(qv_is_subsequence("", "abc"));
  EXPECT_TRUE(qv_is_subsequence("AC", "abc"));
  EXPECT_FALSE(qv_is_subsequence("ca", "abc"));
  EXPECT_FALSE(qv_is_subsequence("abcd", "abc"));
}

}  // namespace
