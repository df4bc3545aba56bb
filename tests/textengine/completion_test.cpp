/*
 * Exercises word completion through the handle API. Candidates come from a tree of the words in
 * the text, which follows edits, from a tree filled by the caller, and from a separate custom word
 * list with its own query. A query returns one newline-joined string or null, and list() turns
 * that into a value the tests can compare. The last test rebuilds the expected string from the
 * matches of the two trees and compares it with the real query over seeded random input.
 */
#include "textengine/completion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/textengine/text_fixture.h"
#include "textengine/case_patterns.h"
#include "textengine/handle_internal.h"
#include "textengine/tst_internal.h"

namespace {

using text_fixture::make;

constexpr qv_options kBoth = SMART_INTERNAL_COMPLETE | SMART_EXTERNAL_COMPLETE | SHADOW_TEXT;

// Takes ownership of s and frees it after copying. Null becomes "(null)", which keeps a refused
// query apart from one that found nothing and returned an empty string.
std::string list(char* s) {
  std::string out = s ? std::string(s) : std::string("(null)");
  std::free(s);
  return out;
}

// Both flags are off here, so an empty prefix is refused and the plain score orders the words.
std::string completions(_Quivera* h, const char* prefix, int tolerance = 0) {
  return list(qv_fuzzy_completions(h, prefix, false, false, tolerance));
}

TEST(Completion, InternalWordsOfferLongerWordsButNotThePrefix) {
  auto h =
      make("the completion of a complete compass; comp", SMART_INTERNAL_COMPLETE | SHADOW_TEXT);
  const std::string got = completions(h.get(), "comp");
  // After "comp", compass has 3 bytes left, complete 4 and completion 6.
  EXPECT_EQ(got.rfind("compass", 0), 0u) << got;  // the shortest tail scores best
  EXPECT_NE(got.find("complete\n"), std::string::npos) << got;
  EXPECT_NE(got.find("completion"), std::string::npos) << got;
  // The prefix itself stands in the text as a word. This catches it on any line but the last, and
  // the check on the final byte catches it there, since no longer word ends in p.
  EXPECT_EQ(got.find("comp\n"), std::string::npos) << got;
  EXPECT_NE(got.back(), 'p') << got;
}

TEST(Completion, InternalTreeFollowsEdits) {
  auto h = make("alpha", SMART_INTERNAL_COMPLETE | SHADOW_TEXT);
  EXPECT_EQ(completions(h.get(), "alp"), "alpha");
  // Offset 5 is the end of "alpha"; the leading space makes "alpine" a word of its own.
  qv_replace(h.get(), 5, 0, " alpine", 7);
  EXPECT_EQ(completions(h.get(), "alp"), "alpha\nalpine");
}

TEST(Completion, InternalTreeFollowsUndoAndRedo) {
  auto h = make("alpha", SMART_INTERNAL_COMPLETE | SHADOW_TEXT | RECORD_UNDO);
  qv_replace(h.get(), 5, 0, " alpine", 7);
  EXPECT_EQ(completions(h.get(), "alp"), "alpha\nalpine");
  // Undo has to take the word out of the tree as well as out of the text, and redo has to put it
  // back.
  ASSERT_TRUE(qv_undo(h.get()));
  EXPECT_EQ(completions(h.get(), "alp"), "alpha");
  ASSERT_TRUE(qv_redo(h.get()));
  EXPECT_EQ(completions(h.get(), "alp"), "alpha\nalpine");
}

// Matching ignores case, and the prefix then decides the case of the result. An initial capital
// also lowers the rest, so "Mix" turns the stored "mIxEd" into "Mixed".
TEST(Completion, CaseOfThePrefixIsApplied) {
  auto h = make("", kBoth);
  qv_add_completion_word_list(h.get(), "mIxEd\nplain\n");
  EXPECT_EQ(completions(h.get(), "Pla"), "Plain");
  EXPECT_EQ(completions(h.get(), "PLA"), "PLAIN");
  EXPECT_EQ(completions(h.get(), "pla"), "plain");
  EXPECT_EQ(completions(h.get(), "Mix"), "Mixed");
  EXPECT_EQ(completions(h.get(), "mIX"), "mIxEd");  // mixed case changes nothing
}

TEST(Completion, EmptyPrefixNeedsTheMatchEmptyFlag) {
  auto h = make("beta gamma", kBoth);
  qv_add_completion_word(h.get(), "alpha");
  EXPECT_EQ(completions(h.get(), ""), "(null)");
  // The fourth argument lets an empty prefix match each word, from the caller's tree and from the
  // text alike.
  const std::string all = list(qv_fuzzy_completions(h.get(), "", false, true, 0));
  EXPECT_NE(all.find("alpha"), std::string::npos);
  EXPECT_NE(all.find("beta"), std::string::npos);
  EXPECT_NE(all.find("gamma"), std::string::npos);
  // Two newlines in a row would mean an empty candidate.
  EXPECT_EQ(all.find("\n\n"), std::string::npos);
}

TEST(Completion, ExternalListsCanBeReplaced) {
  auto h = make("", SMART_EXTERNAL_COMPLETE | SHADOW_TEXT);
  qv_add_completion_words_from_text(h.get(), "zebra zealot");
  EXPECT_EQ(completions(h.get(), "ze"), "zebra\nzealot");
  qv_replace_completion_words_from_text(h.get(), "zenith");
  EXPECT_EQ(completions(h.get(), "ze"), "zenith");
  // A word list is split at line ends only, so "zone one" stays one entry, while the from_text
  // calls split at spaces.
  qv_replace_completion_word_list(h.get(), "zone one\n");
  EXPECT_EQ(completions(h.get(), "zo"), "zone one");
  EXPECT_EQ(completions(h.get(), "xyz"), "");
}

TEST(Completion, NearMatchesFollowTheTolerance) {
  auto h = make("", SMART_EXTERNAL_COMPLETE | SHADOW_TEXT);
  qv_add_completion_word_list(h.get(), "from\nfarm\nforms\nfilm");
  EXPECT_EQ(completions(h.get(), "form", 0), "forms");
  // With one error allowed, "from" passes as a swap of two neighbouring letters and "farm" as one
  // changed letter. "film" changes two letters of "form" and stays out.
  const std::string near = completions(h.get(), "form", 1);
  for (const char* w : {"from", "farm", "forms"}) {
    EXPECT_NE(near.find(w), std::string::npos) << w << " in " << near;
  }
  EXPECT_EQ(near.find("film"), std::string::npos) << near;
}

TEST(Completion, CustomWordsAreSubsequencesOnly) {
  auto h = make("", kBoth);
  qv_add_custom_completion_word(h.get(), "Xylophone");
  qv_add_custom_completion_word(h.get(), "xenon");
  // Letters must appear in order but may have gaps: x and n both occur in "Xylophone". The result
  // does not follow the order of adding, as "xenon" was added second.
  EXPECT_EQ(list(qv_fuzzy_custom_completions(h.get(), "xn", false, false)), "xenon\nXylophone");
  EXPECT_EQ(list(qv_fuzzy_custom_completions(h.get(), "xlo", false, false)), "Xylophone");
  qv_erase_custom_completions(h.get());
  EXPECT_EQ(list(qv_fuzzy_custom_completions(h.get(), "x", false, false)), "");
  EXPECT_EQ(list(qv_fuzzy_custom_completions(h.get(), "", false, false)), "(null)");
}

TEST(Completion, NullArgumentsGiveNull) {
  EXPECT_EQ(qv_fuzzy_completions(nullptr, "a", false, false, 0), nullptr);
  auto h = make("", kBoth);
  EXPECT_EQ(qv_fuzzy_completions(h.get(), nullptr, false, false, 0), nullptr);
  // The last two calls have no result to check; the test passes if they return.
  qv_add_completion_word(h.get(), nullptr);
  qv_add_completion_word_list(nullptr, "x");
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start < text.size();) {
    // The clamp handles a last line without a newline: find gives npos, end becomes the text size,
    // and start then moves past it and ends the loop. Empty text gives no lines.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The candidates as the plain steps give them: the matches of each tree,
// external first, ordered by score (ties keep that order), then re-cased.
std::string reference_completions(_Quivera* h, const std::string& prefix, bool full, int k) {
  std::vector<std::string> words;
  for (const qv_tst* tree : {static_cast<const qv_tst*>(*textengine::external_completions(h)),
                             textengine::internal_completions(h)}) {
    const std::vector<std::string> found =
        split_lines(list(qv_tst_all_matches(tree, prefix.c_str(), k)));
    words.insert(words.end(), found.begin(), found.end());
  }
  auto score = [&](const std::string& w) {
    return full ? qv_fuzzy_score_best(prefix.c_str(), w.c_str())
                : qv_fuzzy_score(prefix.c_str(), w.c_str());
  };
  // The sort must be stable, because words with equal scores would otherwise come out in an
  // unspecified order and the comparison below would fail.
  std::stable_sort(words.begin(), words.end(),
                   [&](const std::string& a, const std::string& b) { return score(a) > score(b); });
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) joined += (i > 0 ? "\n" : "") + words[i];
  const uint16_t code = qv_case_pattern(prefix.c_str(), uint64_t(-1));
  // Lower and mixed case prefixes leave the words as stored.
  if (code == QV_CASE_UPPER || code == QV_CASE_INITIAL) {
    qv_apply_case_pattern(joined.data(), joined.size(), code);
  }
  return joined;
}

TEST(Completion, AgreesWithTheReferenceOverRandomWordsAndPrefixes) {
  std::mt19937 rng(5);
  static const char* const pieces[] = {"a", "b", "c", "d", "A", "B", "-", "\xC3\xA9", "ab"};
  std::uniform_int_distribution<int> piece(0, std::size(pieces) - 1);
  auto random_word = [&](int min, int max) {
    std::string s;
    for (int n = std::uniform_int_distribution<int>(min, max)(rng); n > 0; --n) {
      s += pieces[piece(rng)];
    }
    return s;
  };
  for (int round = 0; round < 30; ++round) {
    std::string text;
    // Every seventh word, starting with the first, is followed by a comma and a space instead of a
    // space.
    for (int i = 0; i < 40; ++i) text += random_word(1, 5) + (i % 7 ? " " : ", ");
    auto h = make(text, kBoth);
    for (int i = 0; i < 60; ++i) qv_add_completion_word(h.get(), random_word(1, 6).c_str());
    for (int q = 0; q < 10; ++q) {
      // Only the first query of a round may draw an empty prefix, which the match-empty flag below
      // makes valid.
      const std::string prefix = random_word(q == 0 ? 0 : 1, 4);
      const bool full = q % 2 == 1;
      // With full alternating and k cycling through 0, 1 and 2, the first six queries cover each
      // pairing of the two.
      const int k = q % 3;
      const std::string got = list(qv_fuzzy_completions(h.get(), prefix.c_str(), full, true, k));
      EXPECT_EQ(got, reference_completions(h.get(), prefix, full, k))
          << "prefix '" << prefix << "' tolerance " << k << " full " << full << " round " << round;
    }
  }
}

}  // namespace
