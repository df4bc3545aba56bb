/*
 * Tests the diff from its parts to its whole: computing a list of equal, deleted and inserted
 * pieces, cleaning it up, and measuring or rendering it. The lists are C structures with an owner,
 * so the tests build them from values, run one function and copy the result back into values to
 * compare. Cleanups consume the list they get and return the new head. Table cases fix exact
 * lists, while random and large inputs check what must hold for any diff: the list rebuilds both
 * texts and keeps its edits in a regular shape.
 */
#include "textengine/diff/diff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/textengine/diff/diff_fixtures.h"
#include "textengine/diff/diff_list.h"

namespace {

using namespace diff_fixtures;

nodes diff_main(const std::string& a, const std::string& b) {
  // The temporary owner lives until the end of the statement, so the nodes are copied before the
  // list is freed.
  return to_nodes(diff_ptr(qv_diff_main(a.data(), b.data(), a.size(), b.size())).get());
}

// Runs a list-taking cleanup on a list built from `in`.
template <qv_diff* (*Cleanup)(qv_diff*)>
nodes cleaned(const nodes& in) {
  // The built list is handed over raw because the cleanup owns it from then on; only the head it
  // returns may be freed.
  return to_nodes(diff_ptr(Cleanup(to_list(in))).get());
}

// Checks the promised shape of a cleaned list.
void expect_main_shape(const nodes& list, bool check_utf8) {
  // Stops this helper early, since front() and back() need at least one node.
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.front().op, E);
  EXPECT_EQ(list.back().op, E);
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Only equalities may be empty, as those at the two ends often are.
    if (list[i].op != E) {
      EXPECT_FALSE(list[i].text.empty()) << "empty edit at " << i;
    }
    if (list[i].op == D && i + 1 < list.size()) {
      EXPECT_NE(list[i + 1].op, D) << i;
    }
    // An equality must follow an insert, so in a replacement the delete comes first.
    if (list[i].op == I && i + 1 < list.size()) {
      EXPECT_EQ(list[i + 1].op, E) << i;
    }
    if (check_utf8 && !list[i].text.empty()) {
      EXPECT_FALSE(is_continuation(list[i].text.front()))
          << "node " << i << " starts mid-character";
    }
  }
}

// The lists begin and end with an equality, empty if need be. When an insert could go in two
// places, as in a to aba, it stays at the end: "a" is kept and "ba" inserted.
TEST(DiffMain, GivesCleanedLists) {
  static const struct {
    const char* name;
    std::string a, b;
    nodes want;
  } cases[] = {
      {"identical", "abc", "abc", {{E, "abc"}}},
      {"both empty", "", "", {{E, ""}}},
      {"all deleted", "abc", "", {{E, ""}, {D, "abc"}, {E, ""}}},
      {"all inserted", "", "abc", {{E, ""}, {I, "abc"}, {E, ""}}},
      {"inner insert", "abc", "abxc", {{E, "ab"}, {I, "x"}, {E, "c"}}},
      {"replacement", "a cat b", "a dog b", {{E, "a "}, {D, "cat"}, {I, "dog"}, {E, " b"}}},
      // The edit slides left once and then stays: this used to loop forever.
      {"insert repeating the prefix", "a", "aba", {{E, "a"}, {I, "ba"}, {E, ""}}},
      {"delete repeating the prefix", "aba", "a", {{E, "a"}, {D, "ba"}, {E, ""}}},
      {"insert repeating the suffix", "a", "aaa", {{E, "a"}, {I, "aa"}, {E, ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(diff_main(c.a, c.b), c.want) << c.name;
}

TEST(DiffMain, KeepsEditsOnCharacterBoundaries) {
  static const struct {
    const char* name;
    std::string a, b;
    nodes want;
  } cases[] = {
      // é (C3 A9) against è (C3 A8): the lead byte leaves the equality.
      {"changed character",
       "\xC3\xA9",
       "\xC3\xA8",
       {{E, ""}, {D, "\xC3\xA9"}, {I, "\xC3\xA8"}, {E, ""}}},
      {"changed character in a word",
       "x\xC3\xA9y",
       "x\xC3\xA8y",
       {{E, "x"}, {D, "\xC3\xA9"}, {I, "\xC3\xA8"}, {E, "y"}}},
      // An insert standing alone whose ends cut characters: the bytes moved
      // out of the equalities must reach both texts (aèb to aéèb lost è).
      {"lone insert inside characters",
       "a\xC3\xA8"
       "b",
       "a\xC3\xA9\xC3\xA8"
       "b",
       {{E, "a"}, {D, "\xC3\xA8"}, {I, "\xC3\xA9\xC3\xA8"}, {E, "b"}}},
      {"lone delete inside characters",
       "a\xC3\xA9\xC3\xA8"
       "b",
       "a\xC3\xA8"
       "b",
       {{E, "a"}, {D, "\xC3\xA9\xC3\xA8"}, {I, "\xC3\xA8"}, {E, "b"}}},
      {"four-byte characters",
       "\xF0\x9F\x98\x80!",
       "\xF0\x9F\x98\x81!",
       {{E, ""}, {D, "\xF0\x9F\x98\x80"}, {I, "\xF0\x9F\x98\x81"}, {E, "!"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(diff_main(c.a, c.b), c.want) << c.name;
}

TEST(DiffMain, AbsentTextGivesNoList) {
  // Null is not the same as empty text: two empty texts give one empty equality, but a null text
  // gives no list, even with length 0.
  EXPECT_EQ(qv_diff_main(nullptr, "a", 0, 1), nullptr);
  EXPECT_EQ(qv_diff_main("a", nullptr, 1, 0), nullptr);
  EXPECT_EQ(qv_diff_core(nullptr, "a", 0, 1), nullptr);
  EXPECT_EQ(qv_diff_main_cstr("a", nullptr), nullptr);
}

TEST(DiffMain, ReadsOnlyTheGivenLengths) {
  // Only "abc" and "abd" may be compared; the bytes after the given length would show up as
  // further edits.
  EXPECT_EQ(to_nodes(diff_ptr(qv_diff_main("abcXXX", "abdYYY", 3, 3)).get()),
            (nodes{{E, "ab"}, {D, "c"}, {I, "d"}, {E, ""}}));
}

// Differential: for random pairs, the list rebuilds both texts exactly and has
// the promised shape; the semantic cleanup keeps both texts too.
TEST(DiffMain, RebuildsBothTextsForRandomPairs) {
  // Runs 2000 pairs for each of the two alphabets. A failed ASSERT only leaves the lambda, and the
  // driver then sees the fatal failure and stops.
  for_random_pairs(1, 2000, [](const std::string& a, const std::string& b) {
    diff_ptr list(qv_diff_main(a.data(), b.data(), a.size(), b.size()));
    ASSERT_EQ(text1_of(list.get()), a);
    ASSERT_EQ(text2_of(list.get()), b);
    expect_main_shape(to_nodes(list.get()), true);
    // The list is released first because the cleanup takes it over; keeping it in the owner as
    // well would free it twice.
    list.reset(qv_diff_cleanup_semantic(list.release()));
    ASSERT_EQ(text1_of(list.get()), a);
    ASSERT_EQ(text2_of(list.get()), b);
    // The full shape is not checked again here, only that no node starts inside a character.
    for (const node& x : to_nodes(list.get())) {
      ASSERT_FALSE(!x.text.empty() && is_continuation(x.text.front())) << "semantic cut " << x;
    }
  });
}

TEST(DiffMain, CompletesForTextsThatDifferEverywhere) {
  std::string a, b;
  for (int i = 0; i < 2000; ++i) {
    // The two letters differ at each index: they would be equal only where 4i + 3 is a multiple of
    // 26, and 4i + 3 is odd. So the texts have no common prefix or suffix to strip.
    a += static_cast<char>('a' + (i * 7) % 26);
    b += static_cast<char>('a' + (i * 11 + 3) % 26);
  }
  diff_ptr list(qv_diff_main(a.data(), b.data(), a.size(), b.size()));
  EXPECT_EQ(text1_of(list.get()), a);
  EXPECT_EQ(text2_of(list.get()), b);
}

TEST(DiffCore, SplitsAroundPrefixAndSuffix) {
  const auto list = to_nodes(diff_ptr(qv_diff_core("abXcd", "abYcd", 5, 5)).get());
  EXPECT_EQ(list, (nodes{{E, "ab"}, {D, "X"}, {I, "Y"}, {E, "cd"}}));
}

// This step returns its list without cleanup, so no empty equalities are added at the ends. In the
// half-match case the shared "345678" is 6 of the longer text's 10 bytes, and the parts before and
// after it are compared on their own.
TEST(DiffCompute, FindsContainmentAndFallsBack) {
  static const struct {
    const char* name;
    std::string a, b;
    nodes want;
  } cases[] = {
      {"empty first", "", "abc", {{I, "abc"}}},
      {"empty second", "abc", "", {{D, "abc"}}},
      {"short inside long", "abc", "xabcy", {{I, "x"}, {E, "abc"}, {I, "y"}}},
      {"long around short", "xabcy", "abc", {{D, "x"}, {E, "abc"}, {D, "y"}}},
      {"single byte not found", "a", "b", {{D, "a"}, {I, "b"}}},
      {"bisected", "cat", "map", {{D, "c"}, {I, "m"}, {E, "a"}, {D, "t"}, {I, "p"}}},
      {"half-match",
       "1234567890",
       "a345678z",
       {{D, "12"}, {I, "a"}, {E, "345678"}, {D, "90"}, {I, "z"}}},
  };
  for (const auto& c : cases) {
    diff_ptr list(qv_diff_compute(c.a.data(), c.b.data(), c.a.size(), c.b.size()));
    EXPECT_EQ(to_nodes(list.get()), c.want) << c.name;
  }
}

// Long contained texts are located by their first bytes; in repetitive text
// that gives many false starts, after which a linear search takes over. The
// occurrence found must be the first, as a plain search finds it.
TEST(DiffCompute, LocatesLongContainedTextsAtTheirFirstOccurrence) {
  std::string sections;
  for (int i = 0; i < 300; ++i)
    sections += "Section " + std::to_string(i % 7) + " text that repeats.\n";
  static const struct {
    const char* name;
    std::string text, pattern;
  } cases[] = {
      {"repeated block", sections, sections.substr(5000, 3000)},
      {"long run before the match", std::string(20000, 'a') + "b", std::string(100, 'a') + "b"},
      {"false starts then match", std::string(3000, 'x') + "y" + std::string(90, 'x') + "z",
       std::string(90, 'x') + "z"},
  };
  for (const auto& c : cases) {
    // The plain string search is the reference for the first occurrence.
    const std::size_t at = c.text.find(c.pattern);
    ASSERT_NE(at, std::string::npos) << c.name;
    diff_ptr list(
        qv_diff_compute(c.text.data(), c.pattern.data(), c.text.size(), c.pattern.size()));
    // The pattern is the second text, so what surrounds it is deleted. In the last two cases the
    // match reaches the end of the text, and an empty delete is expected there.
    EXPECT_EQ(to_nodes(list.get()), (nodes{{D, c.text.substr(0, at)},
                                           {E, c.pattern},
                                           {D, c.text.substr(at + c.pattern.size())}}))
        << c.name;
  }
}

TEST(DiffMain, RebuildsLargeRepetitiveTexts) {
  std::string a;
  for (int i = 0; i < 2000; ++i)
    a += "Item " + std::to_string(i) + ": the same words again and again.\n";
  std::string b = a;
  // Goes from the back to the front, so an edit does not land on one made before it. Each replaces
  // 0, 7 or 14 bytes, which makes some of them pure insertions, and brings in a two-byte
  // character.
  for (int i = 9; i >= 0; --i)
    b.replace(b.size() * (2 * i + 1) / 20, 7 * (i % 3),
              "\xC3\xA9"
              "dit " +
                  std::to_string(i));
  diff_ptr list(qv_diff_main(a.data(), b.data(), a.size(), b.size()));
  EXPECT_EQ(text1_of(list.get()), a);
  EXPECT_EQ(text2_of(list.get()), b);
  expect_main_shape(to_nodes(list.get()), true);
}

// Under a step limit a diff that runs out is coarser, never wrong: whatever
// part it gave up on, the list rebuilds both texts and keeps its shape.
TEST(DiffStepLimit, ADiffThatRunsOutStillRebuildsBothTexts) {
  int cut = 0;
  // The driver adds one to the seed for the second alphabet, so seeds 3 and 4 are used here and 1
  // and 2 in the earlier random test.
  for_random_pairs(3, 300, [&](const std::string& a, const std::string& b) {
    for (const std::int64_t steps : {0, 1, 5, 20, 80, 300}) {
      SCOPED_TRACE(testing::Message() << steps << " steps");
      // The limit is not passed to the diff: it applies through this object, which must exist
      // before the call and is asked afterwards whether the steps ran out.
      const textengine::diff::bisect_step_limit limit(steps);
      diff_ptr list(qv_diff_main(a.data(), b.data(), a.size(), b.size()));
      cut += limit.ran_out();
      ASSERT_EQ(text1_of(list.get()), a);
      ASSERT_EQ(text2_of(list.get()), b);
      expect_main_shape(to_nodes(list.get()), true);
      list.reset(qv_diff_cleanup_semantic(list.release()));
      ASSERT_EQ(text1_of(list.get()), a);
      ASSERT_EQ(text2_of(list.get()), b);
    }
  });
  // There are 3600 diffs, from 300 pairs, two alphabets and six limits. If few of them ran out,
  // the checks above would say little about diffs cut short.
  EXPECT_GT(cut, 1000);
}

// A periodic text matches the half-match seed at every repeat, and each
// match is compared at length: work in proportion to the square of the
// length that the limit must count. The same edit in plain text is cheap.
TEST(DiffStepLimit, CountsTheHalfMatchComparisons) {
  std::string periodic, plain;
  // Unsigned overflow wraps, so this simple generator gives the same letters in each run. Both
  // texts grow by one byte per turn and end at 4000.
  for (unsigned x = 1; plain.size() < 4000; x = x * 1103515245 + 12345) {
    periodic += "ab"[plain.size() % 2];
    plain += char('a' + (x >> 16) % 26);
  }
  for (const std::string* middle : {&plain, &periodic}) {
    SCOPED_TRACE(middle == &plain ? "plain" : "periodic");
    // Both ends changed.
    const std::string a = "x" + *middle + "y", b = "X" + *middle + "Y";
    // Each text has 4002 bytes, so the limit is 16 times 8004, or 128064 steps. The plain pair
    // must stay within it and the periodic one must not.
    const textengine::diff::bisect_step_limit limit(16 * std::int64_t(a.size() + b.size()));
    diff_ptr list(qv_diff_main(a.data(), b.data(), a.size(), b.size()));
    EXPECT_EQ(limit.ran_out(), middle == &periodic);
    EXPECT_EQ(text1_of(list.get()), a);
    EXPECT_EQ(text2_of(list.get()), b);
  }
}

TEST(DiffBisect, HandlesTinyAndDisjointTexts) {
  // Without anything in common the result is one delete and one insert, and both are there even
  // when empty.
  EXPECT_EQ(to_nodes(diff_ptr(qv_diff_bisect("", "", 0, 0)).get()), (nodes{{D, ""}, {I, ""}}));
  EXPECT_EQ(to_nodes(diff_ptr(qv_diff_bisect("a", "", 1, 0)).get()), (nodes{{D, "a"}, {I, ""}}));
  EXPECT_EQ(to_nodes(diff_ptr(qv_diff_bisect("ab", "cd", 2, 2)).get()),
            (nodes{{D, "ab"}, {I, "cd"}}));
}

// Neighbouring edits are gathered into one delete and one insert, and what these share moves into
// the equalities: "adc" against "abc" leaves d and b. An edit slides when that uses up an
// equality. In the last case "ac" slides over c and joins b as "bca", which then slides over a and
// becomes "abc".
TEST(DiffCleanupMerge, MergesRunsAndSlidesEdits) {
  static const struct {
    const char* name;
    nodes in, want;
  } cases[] = {
      {"runs joined",
       {{D, "a"}, {I, "b"}, {D, "c"}, {I, "d"}},
       {{E, ""}, {D, "ac"}, {I, "bd"}, {E, ""}}},
      {"equalities joined", {{E, "a"}, {E, "b"}}, {{E, "ab"}}},
      {"shared prefix and suffix factored",
       {{D, "a"}, {I, "abc"}, {D, "dc"}},
       {{E, "a"}, {D, "d"}, {I, "b"}, {E, "c"}}},
      {"empty edits vanish", {{E, "a"}, {D, ""}, {I, ""}, {E, "b"}}, {{E, "ab"}}},
      {"empty equality joins runs", {{D, "a"}, {E, ""}, {D, "b"}}, {{E, ""}, {D, "ab"}, {E, ""}}},
      {"slide left", {{E, "a"}, {I, "ba"}, {E, "c"}}, {{E, ""}, {I, "ab"}, {E, "ac"}}},
      {"slide right", {{E, "c"}, {I, "ab"}, {E, "a"}}, {{E, "ca"}, {I, "ba"}, {E, ""}}},
      // Edits at either end of the list stay: sliding them into the empty end
      // equalities used to go on forever.
      {"edit at the end stays", {{E, "a"}, {I, "ba"}, {E, ""}}, {{E, "a"}, {I, "ba"}, {E, ""}}},
      {"edit at the start stays", {{E, ""}, {I, "ab"}, {E, "a"}}, {{E, ""}, {I, "ab"}, {E, "a"}}},
      {"slide left then merge",
       {{E, "a"}, {D, "b"}, {E, "c"}, {D, "ac"}, {E, "x"}},
       {{E, ""}, {D, "abc"}, {E, "acx"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(cleaned<qv_diff_cleanup_merge>(c.in), c.want) << c.name;
}

// An equality goes when it is no longer than the edits on either side; its text is then both
// deleted and inserted. "12" stays because only one byte is deleted after it. In the backpass
// case, removing "f" makes the edit after "cd" two bytes long, and so "cd" goes as well.
TEST(DiffCleanupSemantic, TurnsShortEqualitiesIntoEdits) {
  static const struct {
    const char* name;
    nodes in, want;
  } cases[] = {
      {"nothing to eliminate",
       {{D, "ab"}, {I, "cd"}, {E, "12"}, {D, "e"}},
       {{D, "ab"}, {I, "cd"}, {E, "12"}, {D, "e"}}},
      {"simple elimination",
       {{D, "a"}, {E, "b"}, {D, "c"}},
       {{E, ""}, {D, "abc"}, {I, "b"}, {E, ""}}},
      {"backpass elimination",
       {{D, "ab"}, {E, "cd"}, {D, "e"}, {E, "f"}, {I, "g"}},
       {{E, ""}, {D, "abcdef"}, {I, "cdfg"}, {E, ""}}},
      {"word boundaries",
       {{E, "The c"}, {D, "ow and the c"}, {E, "at."}},
       {{E, "The "}, {D, "cow and the "}, {E, "cat."}}},
  };
  for (const auto& c : cases) EXPECT_EQ(cleaned<qv_diff_cleanup_semantic>(c.in), c.want) << c.name;
}

// Sliding moves bytes from one side of an edit to the other without changing either text. "The c"
// + "ow and the c" + "at." moves one byte to the left, so that the edit starts and ends at a word.
// The start and end of the text count as the best boundaries.
TEST(DiffCleanupSemanticLossless, SlidesEditsToBoundaries) {
  static const struct {
    const char* name;
    nodes in, want;
  } cases[] = {
      {"blank lines",
       {{E, "AAA\r\n\r\nBBB"}, {I, "\r\nDDD\r\n\r\nBBB"}, {E, "\r\nEEE"}},
       {{E, "AAA\r\n\r\n"}, {I, "BBB\r\nDDD\r\n\r\n"}, {E, "BBB\r\nEEE"}}},
      {"line ends",
       {{E, "AAA\r\nBBB"}, {I, " DDD\r\nBBB"}, {E, " EEE"}},
       {{E, "AAA\r\n"}, {I, "BBB DDD\r\n"}, {E, "BBB EEE"}}},
      {"words",
       {{E, "The c"}, {I, "ow and the c"}, {E, "at."}},
       {{E, "The "}, {I, "cow and the "}, {E, "cat."}}},
      {"alphanumerics",
       {{E, "The-c"}, {I, "ow-and-the-c"}, {E, "at."}},
       {{E, "The-"}, {I, "cow-and-the-"}, {E, "cat."}}},
      {"to the start", {{E, "a"}, {D, "a"}, {E, "ax"}}, {{E, ""}, {D, "a"}, {E, "aax"}}},
      {"to the end", {{E, "xa"}, {D, "a"}, {E, "a"}}, {{E, "xaa"}, {D, "a"}, {E, ""}}},
      // One byte to the right scores as well (ties move right) but would cut
      // é (C3 A9) from è (C3 A8): whole characters only.
      {"whole characters",
       {{E, "aa"}, {I, "\xC3\xA9"}, {E, "\xC3\xA8\xC3\xA8"}},
       {{E, "aa"}, {I, "\xC3\xA9"}, {E, "\xC3\xA8\xC3\xA8"}}},
      {"over whole characters",
       {{E, "\xC3\xA9"}, {I, "\xC3\xA9x"}, {E, "\xC3\xA9"}},
       {{E, "\xC3\xA9\xC3\xA9"}, {I, "x\xC3\xA9"}, {E, ""}}},
      {"common tail of different characters",
       {{E, "a\xC3\xA9"}, {I, "\xD0\xA9"}, {E, " b"}},
       {{E, "a\xC3\xA9"}, {I, "\xD0\xA9"}, {E, " b"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleaned<qv_diff_cleanup_semantic_lossless>(c.in), c.want) << c.name;
  }
}

// Bytes taken out of an equality belong to both texts, so they go into the delete as well as the
// insert. That is why a lone insert that cuts characters comes back with a delete beside it.
TEST(DiffFixUtf8Boundaries, MovesCutSequencesIntoBothTexts) {
  static const struct {
    const char* name;
    nodes in, want;
  } cases[] = {
      {"lone insert",
       {{E, "a\xC3"},
        {I, "\xA9\xC3"},
        {E,
         "\xA8"
         "b"}},
       {{E, "a"}, {D, "\xC3\xA8"}, {I, "\xC3\xA9\xC3\xA8"}, {E, "b"}}},
      {"replacement",
       {{E, "a\xC3"}, {D, "\xA9"}, {I, "\xA8"}, {E, "b"}},
       {{E, "a"}, {D, "\xC3\xA9"}, {I, "\xC3\xA8"}, {E, "b"}}},
      // The equality between two runs is used up: the runs join.
      {"runs joined",
       {{E, "x\xE4"}, {D, "\xB8"}, {I, "\xB9"}, {E, "\xAD"}, {I, "y"}, {E, "z"}},
       {{E, "x"}, {D, "\xE4\xB8\xAD"}, {I, "\xE4\xB9\xADy"}, {E, "z"}}},
      {"already whole",
       {{E, "a"}, {I, "\xC3\xA9"}, {E, "b"}},
       {{E, "a"}, {I, "\xC3\xA9"}, {E, "b"}}},
  };
  for (const auto& c : cases) {
    const nodes got = cleaned<qv_diff_fix_utf8_boundaries>(c.in);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// A delete directly followed by an insert becomes one substitution; in the other order they stay
// two changes. Texts are copied as they are, even when they contain marker characters.
TEST(DiffToCritic, RendersEditsAsCriticMarkup) {
  static const struct {
    const char* name;
    nodes in;
    const char* want;
  } cases[] = {
      {"substitution", {{E, "a "}, {D, "cat"}, {I, "dog"}, {E, " b"}}, "a {~~cat~>dog~~} b"},
      {"addition", {{E, "a"}, {I, "x"}, {E, "b"}}, "a{++x++}b"},
      {"deletion", {{E, "a"}, {D, "x"}, {E, "b"}}, "a{--x--}b"},
      {"insert before delete", {{I, "x"}, {D, "y"}}, "{++x++}{--y--}"},
      {"no escaping", {{I, "~~}"}}, "{++~~}++}"},
  };
  for (const auto& c : cases) {
    diff_ptr list(to_list(c.in));
    EXPECT_EQ(take(qv_diff_to_critic(list.get())), c.want) << c.name;
  }
  // No list gives an empty string, not null, which take() would show differently.
  EXPECT_EQ(take(qv_diff_to_critic(nullptr)), "");
}

TEST(DiffMeasures, MapsLocationsAndCountsChanges) {
  diff_ptr replaced(to_list({{D, "a"}, {I, "1234"}, {E, "xyz"}}));
  // Offset 2 in "axyz" is the y, which stands at 5 in "1234xyz".
  EXPECT_EQ(qv_diff_x_index(replaced.get(), 2), 5u);
  diff_ptr deleted(to_list({{E, "a"}, {D, "1234"}, {E, "xyz"}}));
  // Offset 3 lies inside the deleted text, so it maps to the place where that text was, 1. Offset
  // 7 is the z, which moves up by the 4 deleted bytes.
  EXPECT_EQ(qv_diff_x_index(deleted.get(), 3), 1u);
  EXPECT_EQ(qv_diff_x_index(deleted.get(), 7), 3u);

  // A delete and an insert side by side count as the longer of the two, 4. With an equality
  // between them they add up to 7.
  static const struct {
    nodes in;
    std::uint64_t want;
  } cases[] = {
      {{{D, "abc"}, {I, "1234"}, {E, "xyz"}}, 4},
      {{{E, "xyz"}, {D, "abc"}, {I, "1234"}}, 4},
      {{{D, "abc"}, {E, "xyz"}, {I, "1234"}}, 7},
  };
  for (const auto& c : cases) {
    diff_ptr list(to_list(c.in));
    EXPECT_EQ(qv_diff_levenshtein(list.get()), c.want) << testing::PrintToString(c.in);
  }
}

// The prefix is taken first and the suffix may use only what is left: for "aaa" and "aa" the
// prefix takes both bytes of the shorter text, so the suffix is 0.
TEST(CommonPrefixSuffix, NeverOverlaps) {
  static const struct {
    const char* a;
    const char* b;
    std::uint64_t prefix, suffix;
  } cases[] = {
      {"abcxyz", "abcdxyz", 3, 3}, {"aaa", "aa", 2, 0}, {"abc", "abc", 3, 0},
      {"xabc", "yabc", 0, 3},      {"", "abc", 0, 0},   {"1234", "xyz", 0, 0},
  };
  for (const auto& c : cases) {
    // Starting at 99 shows whether both results are written, also when they are 0 or a text is
    // null.
    std::uint64_t prefix = 99, suffix = 99;
    qv_common_prefix_suffix(c.a, c.b, &prefix, &suffix);
    EXPECT_EQ(prefix, c.prefix) << c.a << " / " << c.b;
    EXPECT_EQ(suffix, c.suffix) << c.a << " / " << c.b;
  }
  std::uint64_t prefix = 99, suffix = 99;
  qv_common_prefix_suffix(nullptr, "a", &prefix, &suffix);
  EXPECT_EQ(prefix, 0u);
  EXPECT_EQ(suffix, 0u);
  EXPECT_EQ(qv_common_prefix("abc", "abd"), 2u);
  EXPECT_EQ(qv_common_suffix("xbc", "abc"), 2u);
}

TEST(KmpSearch, FindsFirstOccurrence) {
  // "ababc" first fits for four bytes at 0 and then fails; the search must reuse that partial
  // match to find it at 2. An empty pattern is found at the start, and one longer than the text is
  // not found.
  const std::string text = "abababcab";
  static const struct {
    const char* pattern;
    std::int64_t want;  // -1: none
  } cases[] = {{"ababc", 2}, {"ab", 0}, {"cab", 6}, {"abd", -1}, {"", 0}, {"abababcabx", -1}};
  for (const auto& c : cases) {
    const char* hit = qv_kmp_search(text.data(), text.size(), c.pattern, std::strlen(c.pattern));
    // A miss is null, which must not take part in the pointer subtraction.
    EXPECT_EQ(hit ? hit - text.data() : -1, c.want) << c.pattern;
  }
}

// The score depends on the bytes next to the split, from 6 at an edge of the text through blank
// lines, line ends, sentence ends and spaces down to 0 inside a word. A multi-byte character
// counts like punctuation, 1.
TEST(DiffBoundaryScore, RanksSplitPoints) {
  static const struct {
    const char* one;
    const char* two;
    int want;
  } cases[] = {
      {"", "a", 6},    {"a\n\n", "b", 5}, {"a", "\r\n\r\nb", 5}, {"a\n", "b", 4},
      {"a.", " b", 3}, {"a ", "b", 2},    {"a", "-b", 1},        {"a", "\xC3\xA9", 1},
      {"ab", "cd", 0}, {"\n\n", "b", 4},  // the first byte is never read
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv_diff_boundary_score(c.one, c.two), c.want)
        << '"' << c.one << "\" | \"" << c.two << '"';
  }
}

TEST(DiffNodes, EditTextsInPlace) {
  diff_ptr node(qv_diff_new(E, "bcXX", 2));
  EXPECT_STREQ(node->text, "bc");
  qv_diff_prepend_text(node.get(), "a", 1);
  qv_diff_append_text(node.get(), "de", 2);
  EXPECT_STREQ(node->text, "abcde");
  qv_diff_drop_front(node.get(), 2);
  qv_diff_drop_back(node.get(), 1);
  EXPECT_STREQ(node->text, "cd");
  // Dropping more than the node holds leaves an empty text.
  qv_diff_drop_back(node.get(), 10);
  EXPECT_STREQ(node->text, "");
  // The last two bytes start a three-byte character that is not complete, so both count as the
  // tail; a text that ends in a whole character has none.
  EXPECT_EQ(qv_utf8_tail_length("a\xE4\xB8", 3), 2u);
  EXPECT_EQ(qv_utf8_tail_length("ab", 2), 0u);

  // Appending to a null list starts one. The list holds copies, so the node and the list are freed
  // independently.
  diff_ptr list(qv_diff_list_append_copy(nullptr, node.get()));
  list.reset(qv_diff_list_append_copy(list.release(),
                                      to_nodes(node.get()).empty() ? nullptr : node.get()));
  EXPECT_EQ(to_nodes(list.get()), (nodes{{E, ""}, {E, ""}}));
}

}  // namespace
