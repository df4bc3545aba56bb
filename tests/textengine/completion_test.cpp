#include "textengine/completion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/textengine/text_fixture.h"

namespace {

using text_fixture::make;

constexpr qv_options kBoth = SMART_INTERNAL_COMPLETE | SMART_EXTERNAL_COMPLETE | SHADOW_TEXT;

std::string list(char* s) {
  std::string out = s ? std::string(s) : std::string("(null)");
  std::free(s);
  return out;
}

std::string completions(_Quivera* h, const char* prefix, int tolerance = 0) {
  return list(qv_fuzzy_completions(h, prefix, false, false, tolerance));
}

TEST(Completion, InternalWordsOfferLongerWordsButNotThePrefix) {
  auto h =
      make("the completion of a complete compass; comp", SMART_INTERNAL_COMPLETE | SHADOW_TEXT);
  const std::string got = completions(h.get(), "comp");
  EXPECT_EQ(got.rfind("compass", 0), 0u) << got;  // the shortest tail scores best
  EXPECT_NE(got.find("complete\n"), std::string::npos) << got;
  EXPECT_NE(got.find("completion"), std::string::npos) << got;
  EXPECT_EQ(got.find("comp\n"), std::string::npos) << got;
  EXPECT_NE(got.back(), 'p') << got;
}

TEST(Completion, InternalTreeFollowsEdits) {
  auto h = make("alpha", SMART_INTERNAL_COMPLETE | SHADOW_TEXT);
  EXPECT_EQ(completions(h.get(), "alp"), "alpha");
  qv_replace(h.get(), 5, 0, " alpine", 7);
  EXPECT_EQ(completions(h.get(), "alp"), "alpha\nalpine");
}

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
  const std::string all = list(qv_fuzzy_completions(h.get(), "", false, true, 0));
  EXPECT_NE(all.find("alpha"), std::string::npos);
  EXPECT_NE(all.find("beta"), std::string::npos);
  EXPECT_NE(all.find("gamma"), std::string::npos);
  EXPECT_EQ(all.find("\n\n"), std::string::npos);
}

TEST(Completion, ExternalListsCanBeReplaced) {
  auto h = make("", SMART_EXTERNAL_COMPLETE | SHADOW_TEXT);
  qv_add_completion_words_from_text(h.get(), "zebra zealot");
  EXPECT_EQ(completions(h.get(), "ze"), "zebra\nzealot");
  qv_replace_completion_words_from_text(h.get(), "zenith");
  EXPECT_EQ(completions(h.get(), "ze"), "zenith");
  qv_replace_completion_word_list(h.get(), "zone one\n");
  EXPECT_EQ(completions(h.get(), "zo"), "zone one");
  EXPECT_EQ(completions(h.get(), "xyz"), "");
}

TEST(Completion, NearMatchesFollowTheTolerance) {
  auto h = make("", SMART_EXTERNAL_COMPLETE | SHADOW_TEXT);
  qv_add_completion_word_list(h.get(), "from\nfarm\nforms\nfilm");
  EXPECT_EQ(completions(h.get(), "form", 0), "forms");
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
  qv_add_completion_word(h.get(), nullptr);
  qv_add_completion_word_list(nullptr, "x");
}

}  // namespace
