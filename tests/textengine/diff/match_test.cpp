/*
 * Checks approximate pattern matching at three levels: the top-level match by expected location,
 * the bitap matcher under it, and the plain forward and backward bitap searches. The expected
 * results follow from a score that adds errors divided by pattern length to bytes from the
 * expected location divided by the match distance, accepted up to a threshold. Small helpers turn
 * strings into pointer and length arguments and returned pointers into offsets, so a miss reads as
 * -1 throughout. Tests that tune the score create their own settings object, so no change reaches
 * another test.
 */
#include "textengine/diff/match.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tests/support/test_support.h"

namespace {

using settings_ptr = std::unique_ptr<qv_dmp_settings, test_support::c_free<&qv_dmp_settings_free>>;

const std::string kFox = "The quick brown fox jumps over the lazy dog";

std::int64_t match(const std::string& text, const std::string& pattern, std::int64_t location,
                   const qv_dmp_settings* settings = nullptr) {
  return qv_match_main(text.c_str(), text.size(), pattern.c_str(), pattern.size(), location,
                       settings);
}

// The pointer must come from a search of this same, unchanged string, since the offset is a
// pointer difference within its buffer.
std::int64_t offset(const char* hit, const std::string& text) {
  return hit ? hit - text.c_str() : -1;
}

// The threshold 0.5 and distance 1000 pinned here are the numbers behind the scores in the tests
// that pass no settings.
TEST(MatchSettings, StartWithTheDefaults) {
  settings_ptr s(qv_dmp_settings_new());
  ASSERT_NE(s, nullptr);
  EXPECT_FLOAT_EQ(s->match_threshold, 0.5f);
  EXPECT_EQ(s->match_distance, 1000);
  EXPECT_EQ(s->match_max_bits, 31);
  EXPECT_FLOAT_EQ(s->patch_delete_threshold, 0.5f);
  EXPECT_EQ(s->patch_margin, 4);
}

// Location 1000 in a six-byte text still finds "def" at 3: unclamped, 997 bytes would score 0.997,
// over 0.5. In the last row the exact "abc" 26 bytes away scores 0.026, while one error in three
// bytes costs at least 0.33.
TEST(MatchMain, FindsBestLocation) {
  static const struct {
    const char* name;
    std::string text, pattern;
    std::int64_t location, want;
  } cases[] = {
      {"exact at the location", kFox, "quick", 4, 4},
      {"exact elsewhere", kFox, "fox", 0, 16},
      {"one error", kFox, "fxo", 16, 16},
      {"transposed letters", kFox, "quikc", 0, 4},
      {"whole text", "abcdef", "abcdef", 1000, 0},
      {"location past the end", "abcdef", "def", 1000, 3},
      {"nothing close", "abcdef", "xyz", 2, -1},
      {"exact far beats one error near", "abc12345678901234567890abbc", "abc", 26, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(match(c.text, c.pattern, c.location), c.want) << c.name;
}

TEST(MatchMain, ThresholdLimitsErrorsAndDistance) {
  settings_ptr strict(qv_dmp_settings_new());
  strict->match_threshold = 0.1f;
  // One error in six bytes already scores 1/6.
  EXPECT_EQ(match("abcdef xyz", "abcdeg", 0), 0);
  EXPECT_EQ(match("abcdef xyz", "abcdeg", 0, strict.get()), -1);
  // A unique exact occurrence 400 bytes away scores 0.4.
  const std::string far = std::string(400, '-') + "needle" + std::string(100, '-');
  EXPECT_EQ(match(far, "needle", 0), 400);
  EXPECT_EQ(match(far, "needle", 0, strict.get()), -1);
  // Moving the expected location to 350 leaves 50 bytes, a score of 0.05, which passes even the
  // strict 0.1.
  EXPECT_EQ(match(far, "needle", 350, strict.get()), 400);
}

TEST(MatchMain, RefusesInvalidRequests) {
  // Capture has to start before the calls, because the messages are compared as one string in call
  // order.
  testing::internal::CaptureStderr();
  EXPECT_EQ(qv_match_main(nullptr, 0, "a", 1, 0, nullptr), -1);
  EXPECT_EQ(qv_match_main("a", 1, nullptr, 0, 0, nullptr), -1);
  EXPECT_EQ(qv_match_main("", 0, "a", 1, 0, nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Invalid match request.\nInvalid match request.\nEmpty text for match.\n");
}

TEST(MatchBitap, ScoresByDistance) {
  // Distance 0: only the expected location itself can score below 1.
  settings_ptr loose(qv_dmp_settings_new());
  loose->match_threshold = 0.9f;
  const std::string text = "abcdefghijklmnop";
  EXPECT_EQ(offset(qv_match_bitap(text.c_str(), "fgh", 5, 0, text.size(), 3, loose.get()), text),
            5);
  // One byte off at distance 0 is refused although the settings still hold 1000, so the distance
  // argument decides. With 1000 passed below, the same hit scores 0.001.
  EXPECT_EQ(offset(qv_match_bitap(text.c_str(), "fgh", 4, 0, text.size(), 3, loose.get()), text),
            -1);
  EXPECT_EQ(offset(qv_match_bitap(text.c_str(), "fgh", 4, 1000, text.size(), 3, loose.get()), text),
            5);
  // One error in five bytes plus four bytes of distance gives 0.2 + 0.004, under 0.5.
  EXPECT_EQ(qv_match_bitap_offset(text.c_str(), "efxhi", 0, text.size(), 5, nullptr), 4);
}

TEST(BitapSearch, FindsExactAndApproximateOccurrences) {
  const std::string text = "hello world, hello moon";
  EXPECT_EQ(offset(qv_bitap_find(text.c_str(), "hello", 5), text), 0);
  EXPECT_EQ(offset(qv_bitap_find(text.c_str(), "moon", 4), text), 19);
  EXPECT_EQ(offset(qv_bitap_find(text.c_str(), "mars", 4), text), -1);
  EXPECT_EQ(offset(qv_bitap_find(text.c_str(), "", 0), text), 0);
  EXPECT_EQ(offset(qv_bitap_rfind(text.c_str(), text.size(), "hello", 5), text), 13);
  // Only the first 12 bytes are searched, which leaves out the second "hello" at 13.
  EXPECT_EQ(offset(qv_bitap_rfind(text.c_str(), 12, "hello", 5), text), 0);
  // The match ends at the d (one inserted byte): start = end - 4 + 1.
  EXPECT_EQ(offset(qv_bitap_find_fuzzy(text.c_str(), "wrld", 4, 1), text), 7);
  // "mxxn" needs two substitutions to become "moon", one more than allowed.
  EXPECT_EQ(offset(qv_bitap_find_fuzzy(text.c_str(), "mxxn", 4, 1), text), -1);
  // With the first pattern byte missing, the backward search answers the r.
  const std::string hello = "hello world";
  EXPECT_EQ(offset(qv_bitap_rfind_fuzzy(hello.c_str(), hello.size(), "wrld", 4, 1), hello), 8);
  EXPECT_EQ(offset(qv_bitap_rfind_fuzzy(text.c_str(), text.size(), "helo", 4, 1), text), 13);
  EXPECT_EQ(offset(qv_bitap_rfind_fuzzy(text.c_str(), text.size(), "hxllo", 5, 0), text), -1);
}

// The text does contain the pattern, so a null result here means refusal, not a miss; the message,
// once per function, confirms it.
TEST(BitapSearch, RefusesPatternsOver31Bytes) {
  const std::string pattern(40, 'a');
  const std::string text(100, 'a');
  testing::internal::CaptureStderr();
  EXPECT_EQ(qv_bitap_find(text.c_str(), pattern.c_str(), pattern.size()), nullptr);
  EXPECT_EQ(qv_bitap_rfind(text.c_str(), text.size(), pattern.c_str(), pattern.size()), nullptr);
  EXPECT_EQ(qv_bitap_find_fuzzy(text.c_str(), pattern.c_str(), pattern.size(), 2), nullptr);
  EXPECT_EQ(qv_bitap_rfind_fuzzy(text.c_str(), text.size(), pattern.c_str(), pattern.size(), 2),
            nullptr);
  const std::string message = "bitap search pattern > 31 characters.\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), message + message + message + message);
  // 31 bytes still work.
  EXPECT_EQ(offset(qv_bitap_find(text.c_str(), pattern.c_str(), 31), text), 0);
}

}  // namespace
