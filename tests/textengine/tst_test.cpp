/*
 * Checks a ternary search tree that maps byte strings to payload pointers, through insertion,
 * removal, exact and suffix lookup, and two queries that list matching words. Small fixed cases
 * come first; the random tests then keep a std::set as a model next to the tree and compare the
 * two. A query returns one newline-separated string, which text_of frees and lines_of splits for
 * comparison. The listed order is that of signed bytes, so expected lists must be sorted the same
 * way. The random generators have fixed seeds, and failure messages name the pattern concerned.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "textengine/case_patterns.h"
#include "textengine/tst_internal.h"

namespace {

// A tree that frees its nodes (payloads are markers owned by the test).
struct tree {
  // Inserts and removals take the address of root, since they can change it: the first word
  // creates it and removing the last one sets it back to null.
  qv_tst* root = nullptr;
  ~tree() { qv_tst_free(root); }
};

// Payloads are compared by address alone, so it matters only that the two markers are distinct
// objects.
int marker_a = 1;
int marker_b = 2;
void* const kA = &marker_a;
void* const kB = &marker_b;

// Takes over the malloc'd list and frees it on return. A null list turns into "(null)", which
// keeps it apart from a query that found nothing and returned an empty string.
std::string text_of(char* list) {
  std::unique_ptr<char, decltype(&std::free)> owned(list, &std::free);
  return owned ? std::string(owned.get()) : std::string("(null)");
}

// Splits at newlines; an empty text gives no lines at all. "a\nb" gives two, but "a\n" gives "a"
// and an empty line, so a stray newline at the end of a list makes a comparison fail.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

TEST(Tst, InsertReplacesPayloadLookupFindsExactWords) {
  tree t;
  qv_tst_insert(&t.root, "cat", kA);
  qv_tst_insert(&t.root, "cat", kB);
  qv_tst_insert(&t.root, "", kA);  // never stored
  EXPECT_EQ(qv_tst_lookup(t.root, "cat"), kB);
  EXPECT_EQ(qv_tst_lookup(t.root, "ca"), nullptr);
  EXPECT_EQ(qv_tst_lookup(t.root, "cats"), nullptr);
  EXPECT_EQ(qv_tst_lookup(t.root, ""), nullptr);
  // An empty pattern matches all words, so this lists the whole tree: "cat" once despite two
  // inserts, and no entry for the empty word.
  EXPECT_EQ(text_of(qv_tst_subsequence_matches(t.root, "")), "cat");
}

TEST(Tst, InsertReversedKeepsTheFirstPayload) {
  tree t;
  EXPECT_TRUE(qv_tst_insert_reversed(&t.root, "adr", kA));
  // The refused insert prints a message. Capturing it keeps it out of the test output and lets its
  // exact text be checked.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(qv_tst_insert_reversed(&t.root, "adr", kB));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Payload already set for TST node\n");
  EXPECT_FALSE(qv_tst_insert_reversed(&t.root, "", kB));
  // "adr" is stored backwards, so it is found as "rda". It still has the first payload, whereas
  // qv_tst_insert would have replaced it.
  EXPECT_EQ(qv_tst_lookup(t.root, "rda"), kA);
}

TEST(Tst, RemovePrunesOnlyTheRemovedWord) {
  tree t;
  qv_tst_insert(&t.root, "cat", kA);
  qv_tst_insert(&t.root, "cab", kB);
  // "ca" is the path shared by the two longer words, so each removal may take away only the last
  // branch and must leave the payload at "a" alone.
  qv_tst_insert(&t.root, "ca", kA);
  EXPECT_EQ(qv_tst_remove(&t.root, "cab"), kB);
  EXPECT_EQ(qv_tst_lookup(t.root, "cab"), nullptr);
  EXPECT_EQ(qv_tst_lookup(t.root, "cat"), kA);
  // "cow" shares its first letter with stored words but isn't one itself, so nothing is removed.
  EXPECT_EQ(qv_tst_remove(&t.root, "cow"), nullptr);
  EXPECT_EQ(qv_tst_remove(&t.root, "cat"), kA);
  EXPECT_EQ(qv_tst_lookup(t.root, "ca"), kA);  // the shorter word keeps its path
  EXPECT_EQ(qv_tst_remove(&t.root, "ca"), kA);
  EXPECT_EQ(t.root, nullptr);
}

TEST(Tst, MatchSuffixFindsTheLongestTrigger) {
  tree t;
  // Triggers are stored backwards so that the search can start at the last byte of the text and
  // walk toward its beginning.
  qv_tst_insert_reversed(&t.root, "w", kA);
  qv_tst_insert_reversed(&t.root, "btw", kB);
  uint64_t offset = 99;
  // Both "w" and "btw" end this text. The longer one wins, and offset tells where it starts: 1,
  // just after the "x".
  EXPECT_EQ(qv_tst_match_suffix(t.root, "xbtw", &offset), kB);
  EXPECT_EQ(offset, 1u);
  // The path w, t leads toward "btw" but breaks at "x", so the search must fall back to the
  // shorter "w" it passed, at offset 2.
  EXPECT_EQ(qv_tst_match_suffix(t.root, "xtw", &offset), kA);
  EXPECT_EQ(offset, 2u);
  // A trigger counts only at the very end of the text, so the "x" after "btw" rules it out.
  EXPECT_EQ(qv_tst_match_suffix(t.root, "btwx", &offset), nullptr);
  EXPECT_EQ(qv_tst_match_suffix(t.root, "", &offset), nullptr);
}

TEST(Tst, AddLinesStoresOneEntryPerLine) {
  tree t;
  qv_tst_add_lines(&t.root, "word\n  two words \r\n\n", kA);
  // Blanks before a line and the carriage return are dropped, but the blank after "words" stays.
  // The empty line adds no entry.
  EXPECT_EQ(text_of(qv_tst_subsequence_matches(t.root, "")), "two words \nword");
}

TEST(Tst, AddWordsFollowsTheWordScanners) {
  tree t;
  // The input mixes an apostrophe and a hyphen inside words, digits directly before letters, and
  // three- and four-byte characters without blanks between them. Of "123abc" only "abc" is kept.
  qv_tst_add_words(&t.root,
                   "Don't stop: well-known 123abc \xE6\xBC\xA2\xE5\xAD\x97, "
                   "\xF0\xA0\x80\x80\xF0\xA0\x80\x81 \xE3\x80\x81x",
                   kA);
  const std::string all = text_of(qv_tst_subsequence_matches(t.root, ""));
  // Bytes 0x80-0xFF order first; each East-Asian character, four-byte ones
  // too, is a word of its own.
  EXPECT_EQ(lines_of(all), (std::vector<std::string>{
                               "\xE3\x80\x81",
                               "\xE5\xAD\x97",
                               "\xE6\xBC\xA2",
                               "\xF0\xA0\x80\x80",
                               "\xF0\xA0\x80\x81",
                               "Don't",
                               "abc",
                               "stop",
                               "well-known",
                               "x",
                           }));
}

TEST(Tst, LongWordsNeitherOverflowNorExhaustTheStack) {
  tree t;
  const std::string huge(300000, 'q');
  // One node per byte means a walk that called itself for each byte would go 300,000 calls deep.
  // Lookup, both queries, the removal and the final free all have to cope with this chain.
  qv_tst_insert(&t.root, huge.c_str(), kA);  // a chain of 300,000 nodes
  EXPECT_EQ(qv_tst_lookup(t.root, huge.c_str()), kA);
  EXPECT_EQ(text_of(qv_tst_subsequence_matches(t.root, "qq")), huge);
  EXPECT_EQ(text_of(qv_tst_all_matches(t.root, "qqq", 1)), huge);
  const std::string text = "short " + std::string(5000, 'z') + " tail";
  qv_tst_add_words(&t.root, text.c_str(), kB);  // the 5,000-letter run is skipped
  // The skipped run must not be stored in a shortened form that hides the loss, nor stop the scan:
  // "tail" after it is still added.
  EXPECT_EQ(qv_tst_lookup(t.root, std::string(5000, 'z').c_str()), nullptr);
  EXPECT_EQ(qv_tst_lookup(t.root, "tail"), kB);
  EXPECT_EQ(qv_tst_remove(&t.root, huge.c_str()), kA);
}

TEST(Tst, SubsequenceMatchesKeepTheOrderOfThePattern) {
  tree t;
  for (const char* w : {"about", "table", "bat", "Abba", "bca"}) qv_tst_insert(&t.root, w, kA);
  // "bat" and "bca" hold both letters, but no "b" comes after the "a", so they are left out. Case
  // makes no difference to the match.
  EXPECT_EQ(text_of(qv_tst_subsequence_matches(t.root, "ab")), "Abba\nabout\ntable");
  EXPECT_EQ(text_of(qv_tst_subsequence_matches(t.root, "AB")), "Abba\nabout\ntable");
  EXPECT_EQ(text_of(qv_tst_subsequence_matches(t.root, "zz")), "");
  // A null tree gives an empty list, not a null pointer.
  EXPECT_EQ(text_of(qv_tst_subsequence_matches(nullptr, "a")), "");
}

TEST(Tst, AllMatchesAddWordsWithinTheTolerance) {
  tree t;
  for (const char* w : {"from", "farm", "forms", "for", "foam", "fjord", "film", "form"}) {
    qv_tst_insert(&t.root, w, kA);
  }
  EXPECT_EQ(text_of(qv_tst_all_matches(t.root, "form", 0)), "form\nforms");
  // One edit turns "form" into "farm" or "foam" by a changed letter, into "for" by a dropped one
  // and into "from" by swapping two neighbours.
  EXPECT_EQ(text_of(qv_tst_all_matches(t.root, "form", 1)), "farm\nfoam\nfor\nform\nforms\nfrom");
  // Two edits reach further.
  const std::string two = text_of(qv_tst_all_matches(t.root, "form", 2));
  // "film" differs from "form" in two letters, so it needs a tolerance of 2 and is missing from
  // the list above.
  EXPECT_NE(two.find("film"), std::string::npos);
}

TEST(Tst, SubsequenceMatchesAgreeWithABruteForceScanAfterRemovals) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> length(1, 7);
  std::uniform_int_distribution<int> letter(0, 5);  // few letters: many shared paths
  std::set<std::string> words;
  tree t;
  for (int i = 0; i < 400; ++i) {
    std::string w;
    // A word is all lowercase or, for every third i, all uppercase. With six letters repeats are
    // likely; the set and the tree both keep a repeated word once.
    for (int n = length(rng); n > 0; --n) w += char((i % 3 ? 'a' : 'A') + letter(rng));
    words.insert(w);
    qv_tst_insert(&t.root, w.c_str(), kA);
  }
  std::vector<std::string> all(words.begin(), words.end());
  // The shuffle makes the removals run in an order unrelated to the sorted one, so nodes with and
  // without neighbours go in mixed order.
  std::shuffle(all.begin(), all.end(), rng);
  for (std::size_t i = 0; i < all.size() / 2; ++i) {
    EXPECT_EQ(qv_tst_remove(&t.root, all[i].c_str()), kA);
    words.erase(all[i]);
  }
  // The patterns range from one that fits all words to "z", which fits none, as the words use only
  // a to f in either case.
  for (const char* pattern : {"", "a", "ab", "fa", "CAB", "eeee", "abcdef", "z"}) {
    std::set<std::string> want;
    for (const std::string& w : words) {
      // The expected set comes from testing each remaining word on its own, without walking the
      // tree.
      if (qv_is_subsequence(pattern, w.c_str())) want.insert(w);
    }
    const std::vector<std::string> got =
        lines_of(text_of(qv_tst_subsequence_matches(t.root, pattern)));
    // Comparing sets hides order and repeats, so the size check is what catches a word listed
    // twice.
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), want) << pattern;
    EXPECT_EQ(got.size(), want.size()) << pattern;  // no repeats
  }
}

// Queries keep a list of the tree's words in its root; every change of the
// words between two queries must show in the second.
TEST(Tst, QueriesFollowEveryChangeOfTheWords) {
  std::mt19937 rng(31);
  std::uniform_int_distribution<int> length(1, 4);
  std::uniform_int_distribution<int> letter(0, 3);
  auto random_word = [&] {
    std::string w;
    // Each letter picks its own case, and words have at most four letters from a to d. So few
    // words exist that the steps often hit one already stored.
    for (int n = length(rng); n > 0; --n) w += char((rng() % 2 ? 'a' : 'A') + letter(rng));
    return w;
  };
  tree t;
  std::set<std::string> words;
  for (int step = 0; step < 600; ++step) {
    const std::string w = random_word();
    // Two of the four values fall to the default, so removals are about as frequent as both kinds
    // of insert together and the tree can run empty.
    switch (rng() % 4) {
      case 0:
        qv_tst_insert(&t.root, w.c_str(), words.count(w) ? kB : kA);  // new or a payload change
        words.insert(w);
        break;
      case 1: {
        const std::string reversed(w.rbegin(), w.rend());
        testing::internal::CaptureStderr();  // a repeat prints its message
        // The insert succeeds only if the reversed word was not stored yet, so the model is asked
        // before the word is added to it.
        EXPECT_EQ(qv_tst_insert_reversed(&t.root, w.c_str(), kA), !words.count(reversed));
        testing::internal::GetCapturedStderr();
        words.insert(reversed);
        break;
      }
      default:
        // The erase both updates the model and tells whether the word was there; the tree must
        // return a payload in exactly those cases.
        EXPECT_EQ(qv_tst_remove(&t.root, w.c_str()) != nullptr, words.erase(w) == 1) << w;
    }
    if (words.empty()) {
      EXPECT_EQ(t.root, nullptr);
    }
    // Every third step, starting with the first, uses the empty pattern and so compares the
    // complete word list.
    const std::string pattern = step % 3 ? std::string(1, char('a' + letter(rng))) : "";
    std::vector<std::string> want;
    for (const std::string& word : words) {
      if (qv_is_subsequence(pattern.c_str(), word.c_str())) want.push_back(word);
    }
    std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                          [](char x, char y) { return int8_t(x) < int8_t(y); });
    });
    const char* query = step % 2 ? "all" : "subsequence";
    // With a tolerance of 0 both queries must give the same list, so odd and even steps can share
    // one expected result.
    const std::string got = text_of(step % 2 ? qv_tst_all_matches(t.root, pattern.c_str(), 0)
                                             : qv_tst_subsequence_matches(t.root, pattern.c_str()));
    EXPECT_EQ(lines_of(got), want) << query << " '" << pattern << "' at step " << step;
  }
}

// The near walk written as plain recursion over the nodes, word by word as
// the tree lists them: the reference the stack-based walk must agree with.
class near_reference {
 public:
  // The matches go into the caller's set, which must outlive this object. A set is needed because
  // different edits can lead to the same word.
  explicit near_reference(std::set<std::string>& out) : out_(out) {}

  // Walks from node n with p as the rest of the pattern and k edits left. transpose tells whether
  // a swap may start at this node, and siblings whether its low and high neighbours are to be
  // tried too.
  void walk(const qv_tst* n, const std::string& p, int k, bool transpose, bool siblings) {
    if (n == nullptr) return;
    // low and high hold other letters for the same position in the word, so they get the pattern
    // and the edits untouched. The call that drops a pattern byte stays on n and turns this off; a
    // sibling drops bytes in its own visit.
    if (siblings) {
      walk(n->low, p, k, true, true);
      walk(n->high, p, k, true, true);
    }
    if (p.empty()) return;
    const bool match = same(n->split, p[0]);
    const std::size_t left = p.size();
    if (k > 0) {
      // Spends one edit on a pattern byte that the word lacks, and stays on the same node.
      walk(n, p.substr(1), k - 1, transpose, false);
      // Spends one edit on a letter that the word has in addition, and moves down with the pattern
      // unchanged.
      if (!match) equal(n, p, k - 1, true);
    }
    if (match) {
      if (left > 1) {
        // The word may end here if the left - 1 pattern bytes still open can be dropped with k
        // edits. For "form" with k = 1, the "r" of "for" is reached with "rm" left: 2 <= 1 + 1, so
        // "for" is a match.
        if (n->payload != nullptr && left <= std::size_t(k) + 1) produce(n);
        equal(n, p.substr(1), k, true);
      } else {
        if (n->payload != nullptr) produce(n);
        // The last pattern byte is kept, not used up, so that longer words below this node can
        // still be reached.
        if (k > 0) equal(n, p, k, true);
      }
    } else if (k > 0) {
      // A letter that differs is taken as a replacement. If it stands for the last pattern byte, a
      // word that ends at this node is complete.
      if (left == 1 && n->payload != nullptr) produce(n);
      equal(n, p.substr(1), k - 1, true);
    }
    // Takes the second pattern byte now and leaves the first for the node below: with "orm" left
    // and "r" at this node, "om" remains. The false keeps the node directly below from starting
    // another swap; its low and high neighbours are walked with true again.
    if (k > 0 && transpose && left >= 2 && same(n->split, p[1])) {
      equal(n, p.substr(0, 1) + p.substr(2), k - 1, false);
    }
  }

 private:
  // Only ASCII letters are compared without case. Other bytes, such as the two of an accented
  // letter, must be equal.
  static bool same(char a, char b) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    const auto letter = [&](char c) { return fold(c) >= 'a' && fold(c) <= 'z'; };
    return a == b || (letter(a) && letter(b) && fold(a) == fold(b));
  }
  // word_ holds the letters on the path above n, so the letter of n itself completes the word.
  void produce(const qv_tst* n) { out_.insert(word_ + n->split); }
  // Adds this node's letter for the walk below and takes it off again, so that word_ is unchanged
  // for the caller's next branch.
  void equal(const qv_tst* n, const std::string& p, int k, bool transpose) {
    word_ += n->split;
    walk(n->equal, p, k, transpose, true);
    word_.pop_back();
  }

  std::set<std::string>& out_;
  std::string word_;
};

// Signed byte order, as the tree lists its words.
bool tree_order(const std::string& a, const std::string& b) {
  // A plain char may be signed or unsigned depending on the platform. The cast fixes the order:
  // 0xC3 counts as -61 and comes before all ASCII letters.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return int8_t(x) < int8_t(y); });
}

TEST(Tst, AllMatchesAgreeWithReferenceWalksOverRandomTrees) {
  std::mt19937 rng(23);
  // Shared prefixes, both cases, a hyphen, a blank and a two-byte letter.
  static const char* const pieces[] = {"a", "b", "c", "A", "B", "x", "-", " ", "\xC3\xA9"};
  // The upper bound of the distribution is inclusive, hence the - 1. The accented letter is one
  // piece but two bytes, so a text can have more bytes than pieces.
  std::uniform_int_distribution<int> piece(0, std::size(pieces) - 1);
  auto random_text = [&](int min, int max) {
    std::string s;
    for (int n = std::uniform_int_distribution<int>(min, max)(rng); n > 0; --n) {
      s += pieces[piece(rng)];
    }
    return s;
  };
  for (int round = 0; round < 40; ++round) {
    tree t;
    std::set<std::string> words;
    for (int i = 0; i < 80; ++i) {
      const std::string w = random_text(1, 7);
      words.insert(w);
      qv_tst_insert(&t.root, w.c_str(), kA);
    }
    if (round % 2 == 1) {  // removals follow the inserts
      std::vector<std::string> all(words.begin(), words.end());
      std::shuffle(all.begin(), all.end(), rng);
      for (std::size_t i = 0; i < all.size() / 2; ++i) {
        qv_tst_remove(&t.root, all[i].c_str());
        words.erase(all[i]);
      }
    }
    for (int q = 0; q < 12; ++q) {
      const std::string pattern = random_text(0, 4);
      // The twelve queries of a round use the tolerances 0, 1 and 2 four times each.
      const int tolerance = q % 3;
      std::set<std::string> want;
      for (const std::string& w : words) {
        if (qv_is_subsequence(pattern.c_str(), w.c_str())) want.insert(w);
      }
      std::set<std::string> near;
      // The reference walks the nodes of the tree under test, so it depends on their links and
      // payloads. That is why each word it finds is checked against the model: a removed word that
      // kept its payload would show up here.
      near_reference(near).walk(t.root, pattern, tolerance, true, true);
      for (const std::string& w : near) {
        EXPECT_TRUE(words.count(w)) << "near match of a word not stored: " << w;
      }
      // The query must list subsequence matches together with near ones, each word once, so the
      // two sets are merged before sorting.
      want.insert(near.begin(), near.end());
      std::vector<std::string> sorted(want.begin(), want.end());
      std::sort(sorted.begin(), sorted.end(), tree_order);
      EXPECT_EQ(lines_of(text_of(qv_tst_all_matches(t.root, pattern.c_str(), tolerance))), sorted)
          << "pattern '" << pattern << "' tolerance " << tolerance << " round " << round;
    }
  }
}

}  // namespace
