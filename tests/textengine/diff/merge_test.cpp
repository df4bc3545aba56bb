// Three-way merge: changes apart merge, changes that overlap or touch fail,
// and a change among repeated bytes or lines counts at every place it could
// stand. A change never lands on text the other side moved there.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tests/textengine/diff/diff_fixtures.h"
#include "textengine/diff/merge_p.h"
#include "textengine/textengine.h"

namespace {

using diff_fixtures::string_ptr;

// Lines joined by "|" written one per line: "x|a" is "x\na\n".
std::string lines(const std::string& bars) {
  std::string text;
  for (const char c : bars) text += c == '|' ? '\n' : c;
  return text + "\n";
}

// The merged text, or "<failed>".
std::string merged(const std::string& base, const std::string& ours, const std::string& theirs,
                   std::int64_t steps = -1) {
  string_ptr out(qv_diff_merge(base.data(), base.size(), ours.data(), ours.size(), theirs.data(),
                               theirs.size(), steps));
  return out ? std::string(out.get()) : "<failed>";
}

TEST(DiffMerge, MergesChangesApartAndFailsOnesThatMeet) {
  static const struct {
    const char* name;
    const char* base;
    const char* ours;
    const char* theirs;
    const char* want;
  } cases[] = {
      {"apart", "one two three four", "one 2 three four", "one two three 4", "one 2 three 4"},
      {"one side only", "one two", "one two", "one 2", "one 2"},
      {"neither side", "one two", "one two", "one two", "one two"},
      {"into an empty base", "", "ours", "theirs", "<failed>"},
      {"the same change", "one two three", "one 2 three", "one 2 three", "one 2 three"},
      {"the same insertion, and one more", "a b c", "a X b c!", "a X b c", "a X b c!"},
      {"insertions at one place", "a b c", "a X b c", "a Y b c", "<failed>"},
      {"overlapping replacements", "one two three", "one 2 3", "one too three", "<failed>"},
      {"insertion touching a deletion", "one two three", "one two, three", "one three", "<failed>"},
      {"insertion inside a deletion", "one two three", "one tw-o three", "one three", "<failed>"},
      {"deletion touching a replacement", "ab cd ef", "ab ef", "ab cd EF", "<failed>"},
      // The deleted "a" could be any of the three: the change to the first meets it.
      {"deletion among repeats", "xaaay", "xaay", "xbaay", "<failed>"},
      {"insertion among repeats", "x--y", "x---y", "x=-y", "<failed>"},
      {"repeats apart", "x--y z", "x---y z", "x--y Z", "x---y Z"},
      {"multi-byte characters", "caf\xC3\xA9 na\xC3\xAFve", "cafe na\xC3\xAFve",
       "caf\xC3\xA9 naive", "cafe naive"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merged(c.base, c.ours, c.theirs), c.want) << c.name;
    // Which side is which does not matter.
    EXPECT_EQ(merged(c.base, c.theirs, c.ours), c.want) << c.name << ", sides swapped";
  }
}

TEST(DiffMerge, FailsPastTheStepLimitAndOnAbsentTexts) {
  std::string base, rewritten;
  for (int i = 0; i < 200; ++i) {
    base += "line " + std::to_string(i) + " of the first text\n";
    rewritten += "row " + std::to_string(i * 7) + " in another text\n";
  }
  const std::string ours = "Top\n" + base;
  EXPECT_EQ(merged(base, ours, rewritten, 1000), "<failed>");
  EXPECT_EQ(merged(base, ours, base + "end\n", 1000), "Top\n" + base + "end\n");
  // The limit holds for the diffs inside a line too.
  std::string line, ours_line, theirs_line;
  for (int i = 0; i < 100; ++i) {
    const std::string word = "word" + std::to_string(i) + " ";
    line += word;
    ours_line += i % 30 == 5 ? "changed " : word;
    theirs_line += i == 98 ? "altered " : word;
  }
  const std::string want = ours_line.substr(0, ours_line.size() - 14) + "altered word99 ";
  EXPECT_EQ(merged(line, ours_line, theirs_line), want);
  EXPECT_EQ(merged(line, ours_line, theirs_line, 10), "<failed>");
  EXPECT_EQ(qv_diff_merge(nullptr, 0, "a", 1, "b", 1, -1), nullptr);
  EXPECT_EQ(qv_diff_merge("a", 1, "a", 1, nullptr, 0, -1), nullptr);
}

// Five short paragraphs written from an order such as "1 3 2+ 4 5": a
// digit is that base paragraph, "+" adds the writer's words to it and "*"
// stands for another program's rewrite of it.
std::string essay(const char* order, bool alike) {
  static const char* const distinct[] = {"",
                                         "The harbour lay still under the morning fog.",
                                         "Boats waited at the pier for the tide to turn.",
                                         "A gull circled over the fish market.",
                                         "Nets dried on the wall by the chandler's shop.",
                                         "By noon the fog had lifted from the bay."};
  std::string text;
  for (const char* c = order; *c; ++c) {
    if (*c < '1' || *c > '5') continue;
    const int n = *c - '0';
    std::string paragraph =
        alike ? "Paragraph " + std::to_string(n) + " of the essay on tides." : distinct[n];
    if (c[1] == '+') paragraph += " Then the rain came.";
    // The rewrite keeps the last words, so the writer's words at the end of
    // the paragraph do not touch the other program's change.
    if (c[1] == '*')
      paragraph = alike ? "Nobody has written a finer essay on tides."
                        : "Nobody on the quay could say when the tide would turn.";
    text += (text.empty() ? "" : "\n\n") + paragraph;
  }
  return text + "\n";
}

// The other program moves, copies or rewrites paragraphs while the writer
// adds words to one of them. The merge asks, or puts the words on the
// writer's own paragraph wherever that now stands; with a paragraph nobody
// touched between the two changes, it merges.
TEST(DiffMerge, ChangesStayOnTheirParagraphWhenTheOtherSideMovesText) {
  static const struct {
    const char* name;
    const char* theirs;
    const char* ours;
    const char* want;  // null: the merge must fail
    bool may_fail;
  } cases[] = {
      {"swap, typing in the first swapped", "1 3 2 4 5", "1 2+ 3 4 5", "1 3 2+ 4 5", true},
      {"swap, typing in the second swapped", "1 3 2 4 5", "1 2 3+ 4 5", "1 3+ 2 4 5", true},
      {"swap, typing in the one before", "1 3 2 4 5", "1+ 2 3 4 5", "1+ 3 2 4 5", true},
      {"swap, typing two paragraphs on", "1 3 2 4 5", "1 2 3 4 5+", "1 3 2 4 5+", false},
      {"to the top, typing in the one moved", "3 1 2 4 5", "1 2 3+ 4 5", "3+ 1 2 4 5", true},
      {"to the top, typing in the first", "3 1 2 4 5", "1+ 2 3 4 5", "3 1+ 2 4 5", true},
      {"to the top, typing at the end", "3 1 2 4 5", "1 2 3 4 5+", "3 1 2 4 5+", false},
      {"to the end, typing in the one moved", "1 3 4 5 2", "1 2+ 3 4 5", "1 3 4 5 2+", true},
      {"copied over the next, typing in the one copied", "1 2 2 4 5", "1 2+ 3 4 5", "1 2+ 2 4 5",
       true},
      {"copied over the next, typing in the one replaced", "1 2 2 4 5", "1 2 3+ 4 5", nullptr,
       false},
      {"copied over the next, typing at the end", "1 2 2 4 5", "1 2 3 4 5+", "1 2 2 4 5+", false},
      {"rewritten, typing in it", "1 2* 3 4 5", "1 2+ 3 4 5", nullptr, false},
      {"rewritten, typing two paragraphs on", "1 2* 3 4 5", "1 2 3 4+ 5", "1 2* 3 4+ 5", false},
      {"deleted, typing in it", "1 3 4 5", "1 2+ 3 4 5", nullptr, false},
  };
  for (const bool alike : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (alike ? ", paragraphs alike" : ""));
      const std::string base = essay("1 2 3 4 5", alike);
      const std::string want = c.want ? essay(c.want, alike) : "<failed>";
      for (const bool swapped : {false, true}) {
        const std::string ours = essay(c.ours, alike), theirs = essay(c.theirs, alike);
        const std::string got = swapped ? merged(base, theirs, ours) : merged(base, ours, theirs);
        if (c.may_fail && got == "<failed>") continue;
        EXPECT_EQ(got, want) << (swapped ? "sides swapped" : "");
      }
    }
  }
}

TEST(DiffMerge, TickingAnItemTheOtherSideSwappedNeverTicksItsNeighbour) {
  const std::string base =
      "- [ ] buy milk\n- [ ] pay the rent\n- [ ] call the plumber\n- [ ] write the report\n"
      "- [ ] water the plants\n";
  const std::string ours =
      "- [ ] buy milk\n- [ ] pay the rent\n- [x] call the plumber\n- [ ] write the report\n"
      "- [ ] water the plants\n";
  const std::string theirs =
      "- [ ] buy milk\n- [ ] pay the rent\n- [ ] write the report\n- [ ] call the plumber\n"
      "- [ ] water the plants\n";
  const std::string right =
      "- [ ] buy milk\n- [ ] pay the rent\n- [ ] write the report\n- [x] call the plumber\n"
      "- [ ] water the plants\n";
  for (const std::string& got : {merged(base, ours, theirs), merged(base, theirs, ours)}) {
    if (got != "<failed>") {
      EXPECT_EQ(got, right);
    }
  }
}

// Lines that repeat: a lone insertion or deletion could stand at any of the
// repeats, so a change of the other side among them conflicts, and one at
// their edge merges.
TEST(DiffMerge, RepeatedLinesCountAtEveryPlaceTheyCouldStand) {
  const std::string apples = "- one apple\n- one apple\n- one apple\n- one apple\n- two pears\n";
  const std::string essay = "Alpha.\n\nSame.\n\nBeta.\n\nSame.\n\nGamma.\n";
  static const struct {
    const char* name;
    std::string base, ours, theirs;
    const char* want;
  } cases[] = {
      {"item removed here, another changed there", apples,
       "- one apple\n- one apple\n- one apple\n- two pears\n",
       "- one apple\n- red apple\n- one apple\n- one apple\n- two pears\n", "<failed>"},
      {"item added here, another changed there", apples,
       "- one apple\n- one apple\n- one apple\n- one apple\n- one apple\n- two pears\n",
       "- one apple\n- one apple\n- red apple\n- one apple\n- two pears\n", "<failed>"},
      {"item removed here, the next line changed there", apples,
       "- one apple\n- one apple\n- one apple\n- two pears\n",
       "- one apple\n- one apple\n- one apple\n- one apple\n- two plums\n",
       "- one apple\n- one apple\n- one apple\n- two plums\n"},
      {"item added here, a line added after them there", apples,
       "- one apple\n- one apple\n- one apple\n- one apple\n- one apple\n- two pears\n",
       "- one apple\n- one apple\n- one apple\n- one apple\n- a lemon\n- two pears\n",
       "- one apple\n- one apple\n- one apple\n- one apple\n- one apple\n- a lemon\n"
       "- two pears\n"},
      {"an item removed on both sides, and one more change", apples + "\nNotes.\n",
       "- one apple\n- one apple\n- one apple\n- two pears\n\nNotes.\n",
       "- one apple\n- one apple\n- one apple\n- two pears\n\nMore notes.\n",
       "- one apple\n- one apple\n- one apple\n- two pears\n\nMore notes.\n"},
      {"repeated paragraph removed here, its twin changed there", essay,
       "Alpha.\n\nBeta.\n\nSame.\n\nGamma.\n",
       "Alpha.\n\nSame.\n\nBeta.\n\nSame again.\n\nGamma.\n",
       "Alpha.\n\nBeta.\n\nSame again.\n\nGamma.\n"},
      {"repeated paragraph changed on both sides, each its own", essay,
       "Alpha.\n\nSame, first.\n\nBeta.\n\nSame.\n\nGamma.\n",
       "Alpha.\n\nSame.\n\nBeta.\n\nSame, second.\n\nGamma.\n",
       "Alpha.\n\nSame, first.\n\nBeta.\n\nSame, second.\n\nGamma.\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merged(c.base, c.ours, c.theirs), c.want) << c.name;
    EXPECT_EQ(merged(c.base, c.theirs, c.ours), c.want) << c.name << ", sides swapped";
  }
}

TEST(DiffMerge, LinesWithoutALastLineFeedAndEmptyTexts) {
  static const struct {
    const char* name;
    const char* base;
    const char* ours;
    const char* theirs;
    const char* want;
  } cases[] = {
      {"last line changed, first line there", "one\ntwo\nthree", "one\ntwo\nthree!",
       "One\ntwo\nthree", "One\ntwo\nthree!"},
      {"line feed added at the end, first line there", "one\ntwo\nthree", "one\ntwo\nthree\n",
       "One\ntwo\nthree", "One\ntwo\nthree\n"},
      {"line added at the end on both sides", "one\ntwo", "one\ntwo\nmine", "one\ntwo\nyours",
       "<failed>"},
      {"base empty, one side writes", "", "", "new text\n", "new text\n"},
      {"everything deleted here, a line changed there", "one\n\ntwo\n", "", "one\n\nTwo\n",
       "<failed>"},
      {"everything deleted on both sides", "one\ntwo\n", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merged(c.base, c.ours, c.theirs), c.want) << c.name;
    EXPECT_EQ(merged(c.base, c.theirs, c.ours), c.want) << c.name << ", sides swapped";
  }
}

// Random line edits on both sides with at least one untouched line between
// them: the merge is both edits applied. Where lines repeat, a diff may pair
// them otherwise than the edit was made, and the merge may fail instead, but
// it never gives another text.
TEST(DiffMerge, EditsApartMergeToBothEditsInRandomTexts) {
  std::mt19937 random(75);
  const auto below = [&](std::size_t n) {
    return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
  };
  int fresh = 0, merged_repeats = 0;
  for (int round = 0; round < 3000; ++round) {
    const bool repeats = round % 2 == 1;
    const bool open_end = round % 3 == 0;  // the last line without a line feed
    const std::size_t count = 6 + below(20);
    const auto some_line = [&](const char* who) {
      static const char* const alphabet[] = {"a\n", "b\n", "\n"};
      return repeats && below(2) == 0 ? std::string(alphabet[below(3)])
                                      : who + std::to_string(fresh++) + "\n";
    };
    std::vector<std::string> base;
    for (std::size_t i = 0; i < count; ++i) base.push_back(some_line("base "));
    // Two ranges with at least one line between, a side for each; the
    // replacement lines end in a line feed, so an open last line is kept.
    const std::size_t limit = open_end ? count - 1 : count;
    std::size_t s1 = below(limit), e1 = s1 + below(3);
    std::size_t s2 = e1 + 1 + below(3), e2 = s2 + below(3);
    if (e1 > limit || e2 > limit) continue;
    const auto replacement = [&](const char* who) {
      std::vector<std::string> lines;
      for (std::size_t n = below(3); n > 0; --n) lines.push_back(some_line(who));
      return lines;
    };
    const std::vector<std::string> r1 = replacement("first "), r2 = replacement("second ");
    const auto apply = [&](bool first, bool second) {
      std::string text;
      for (std::size_t i = 0; i <= base.size(); ++i) {
        if (first && i == s1)
          for (const std::string& line : r1) text += line;
        if (second && i == s2)
          for (const std::string& line : r2) text += line;
        if (i == base.size()) break;
        if ((first && s1 <= i && i < e1) || (second && s2 <= i && i < e2)) continue;
        text += base[i];
      }
      if (open_end && !text.empty() && text.back() == '\n') text.pop_back();
      return text;
    };
    const std::string b = apply(false, false), one = apply(true, false), two = apply(false, true);
    const std::string want = apply(true, true);
    if (one == b || two == b) continue;
    SCOPED_TRACE("round " + std::to_string(round) + "\nbase:\n" + b + "\none:\n" + one +
                 "\ntwo:\n" + two);
    const std::string got = merged(b, one, two);
    EXPECT_EQ(merged(b, two, one), got);
    if (repeats && got == "<failed>") continue;
    merged_repeats += repeats;
    ASSERT_EQ(got, want);
  }
  // The repeats are not all turned away.
  EXPECT_GT(merged_repeats, 300);
}

// One side moves, swaps or copies lines while the other edits one line: the
// merge fails, or the edited line stands where the mover put that line (its
// original where it was copied), and nowhere else.
TEST(DiffMerge, AnEditFollowsItsLineWhenTheOtherSideMovesLinesInRandomTexts) {
  std::mt19937 random(7510);
  const auto below = [&](std::size_t n) {
    return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, n - 1)(random));
  };
  int merges = 0;
  for (int round = 0; round < 2000; ++round) {
    const int shape = round % 3;  // lines unlike, alike, or paragraphs between blank lines
    const std::size_t count = 4 + below(8);
    const auto line = [&](std::size_t n) {
      std::string text = shape == 0 ? "line " + std::to_string(n) + ": " +
                                          std::string(1 + n % 5, char('a' + n % 26)) + " ends"
                                    : "Paragraph " + std::to_string(n) + " of the essay on tides.";
      return text + (shape == 2 ? "\n\n" : "\n");
    };
    // The mover's lines as base line numbers; a copy is marked.
    std::vector<std::size_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = i;
    std::vector<bool> copied(count, false);
    const std::size_t a = below(count);
    std::size_t b = below(count);
    if (a == b) b = (a + 1) % count;
    switch (below(3)) {
      case 0:  // a neighbour swap
        b = a + 1 < count ? a + 1 : a - 1;
        std::swap(order[a], order[b]);
        break;
      case 1: {  // a line moved elsewhere
        const std::size_t moved = order[a];
        order.erase(order.begin() + std::ptrdiff_t(a));
        order.insert(order.begin() + std::ptrdiff_t(std::min(b, order.size())), moved);
        break;
      }
      default:  // a line copied over another
        order[b] = order[a];
        copied[b] = true;
        break;
    }
    const std::size_t edited = below(count);
    std::string base, mover, editor, want;
    bool found = false;
    for (std::size_t i = 0; i < count; ++i) {
      base += line(i);
      mover += line(order[i]);
    }
    // Words added at the end, or in the middle.
    std::string edited_line = line(edited);
    const std::size_t at = below(2) ? edited_line.find('\n') : edited_line.find(' ');
    edited_line.insert(at, " more words");
    for (std::size_t i = 0; i < count; ++i) editor += i == edited ? edited_line : line(i);
    for (std::size_t i = 0; i < count; ++i) {
      const bool own = order[i] == edited && !copied[i];
      found = found || own;
      want += own ? edited_line : line(order[i]);
    }
    if (mover == base) continue;
    if (!found) want = "<failed>";
    SCOPED_TRACE("round " + std::to_string(round) + "\nbase:\n" + base + "\nmover:\n" + mover +
                 "\neditor:\n" + editor);
    for (const std::string& got : {merged(base, editor, mover), merged(base, mover, editor)}) {
      if (got == "<failed>") continue;
      ++merges;
      ASSERT_EQ(got, want);
    }
  }
  EXPECT_GT(merges, 1000);
}

// A merge of paragraphs given as letters: `text` spells "|"-joined names
// out as lines. `want` null: the merge fails. Each case runs with the sides
// swapped too.
struct line_case {
  const char* name;
  const char* base;
  const char* ours;
  const char* theirs;
  const char* want;
};

template <std::size_t N>
void expect_merged_either_way(const line_case (&cases)[N],
                              std::string (*text)(const std::string&)) {
  for (const line_case& c : cases) {
    const std::string want = c.want ? text(c.want) : "<failed>";
    EXPECT_EQ(merged(text(c.base), text(c.ours), text(c.theirs)), want) << c.name;
    EXPECT_EQ(merged(text(c.base), text(c.theirs), text(c.ours)), want)
        << c.name << ", sides swapped";
  }
}

// A line that both sides took from its place and one of them put back
// elsewhere would stand twice, or come back after the other deleted it.
TEST(DiffMerge, ALineMovedOnOneSideAndMovedOrDeletedOnTheOtherConflicts) {
  static const line_case cases[] = {
      {"moved to two places", "x|a|b|c|d|e", "a|b|x|c|d|e", "a|b|c|d|x|e", nullptr},
      {"deleted here, moved there", "x|a|b|c|d|e", "a|b|c|d|e", "a|b|c|d|x|e", nullptr},
      {"moved to one place on both sides", "x|a|b|c|d|e|f|g", "a|b|x|c|d|e|f|g", "a|b|x|c|d|e|f|G",
       "a|b|x|c|d|e|f|G"},
      {"moved here, a line far from it changed there", "x|a|b|c|d|e|f|g", "a|b|x|c|d|e|f|g",
       "x|a|b|c|d|e|f|G", "a|b|x|c|d|e|f|G"},
      {"moved here, another line deleted there", "x|a|b|c|d|e|f|g", "a|b|x|c|d|e|f|g",
       "x|a|b|c|d|e|g", "a|b|x|c|d|e|g"},
      {"blank lines moved with paragraphs", "A||B||C||D||E||F", "B||A||C||D||E||F", "A||B||C||D||F",
       "B||A||C||D||F"},
  };
  expect_merged_either_way(cases, lines);
}

// The keeper's paragraph "X" as written, with a sentence added ("X1") and
// with a word changed ("X2"); "A" to "E" other paragraphs, "+" words added
// to one. Paragraphs joined by "|", one per line.
std::string harbour(const std::string& bars) {
  static const std::string keeper =
      "The keeper lit the lamp at dusk and watched the harbour until the boats came home.";
  static const char* const others[] = {
      "Fog rolled in from the sea before noon.", "The ferry was late on Tuesday.",
      "Gulls fought over the fish market scraps.", "A storm was forecast for the weekend.",
      "Nobody in the village remembered a colder winter."};
  std::string text, word;
  for (std::size_t at = 0; at <= bars.size(); ++at) {
    if (at < bars.size() && bars[at] != '|') {
      word += bars[at];
      continue;
    }
    std::string paragraph = word[0] == 'X' ? keeper : others[word[0] - 'A'];
    if (word == "X1") paragraph += " Every night.";
    if (word == "X2") paragraph.replace(paragraph.find("watched"), 7, "guarded");
    if (word.back() == '+') paragraph += " Then the rain came.";
    text += paragraph + "\n";
    word.clear();
  }
  return text;
}

// A line moved with an edit is still that line: where the other side moved
// or deleted it too, merged it would stand twice or come back. An edit in
// place, or a move apart from the other side's changes, still merges.
TEST(DiffMerge, ALineMovedWithAnEditIsStillThatLine) {
  static const line_case cases[] = {
      {"moved and edited to two places", "X|A|B|C|D|E", "A|B|X1|C|D|E", "A|B|C|D|X2|E", nullptr},
      {"moved and edited here, deleted there", "X|A|B|C|D|E", "A|B|C|D|X1|E", "A|B|C|D|E", nullptr},
      {"moved and edited here, moved there", "X|A|B|C|D|E", "A|B|X1|C|D|E", "A|B|C|D|X|E", nullptr},
      {"moved and edited here, another paragraph changed there", "X|A|B|C|D|E", "A|B|X1|C|D|E",
       "X|A|B|C|D|E+", "A|B|X1|C|D|E+"},
      {"moved and edited here, another paragraph deleted there", "X|A|B|C|D|E", "A|B|X1|C|D|E",
       "X|A|B|C|D", "A|B|X1|C|D"},
      {"deleted on both sides, another paragraph edited here", "X|A|B|C|D|E", "A|B|C|D|E+",
       "A|B|C|D|E", "A|B|C|D|E+"},
      {"edited in place on both sides apart", "X|A|B|C|D|E", "X1|A|B|C|D|E", "X|A|B|C|D+|E",
       "X1|A|B|C|D+|E"},
  };
  expect_merged_either_way(cases, harbour);
}

// Of lines that repeat, each side moves or deletes its own: a line is the
// base line the diff pairs it with, not any line that reads the same.
TEST(DiffMerge, ARepeatedLineIsJudgedByWhichOfTheRepeatsItIs) {
  static const line_case cases[] = {
      {"a rule moved here, the other rule deleted there", "A|---|B|C|D|---|E", "A|B|C|---|D|---|E",
       "A|---|B|C|D|E", "A|B|C|---|D|E"},
      {"an item moved here, its twin deleted there",
       "- [ ] milk|- [ ] eggs|- [ ] bread|- [ ] milk|- [ ] tea",
       "- [ ] eggs|- [ ] bread|- [ ] milk|- [ ] tea|- [ ] milk",
       "- [ ] milk|- [ ] eggs|- [ ] bread|- [ ] tea",
       "- [ ] eggs|- [ ] bread|- [ ] tea|- [ ] milk"},
      {"a rule moved here, the same rule deleted there", "A|---|B|C|D|---|E", "A|B|C|---|D|---|E",
       "A|B|C|D|---|E", nullptr},
      {"a rule moved to two places", "A|---|B|C|D|---|E", "A|B|C|---|D|---|E", "A|B|---|C|D|---|E",
       nullptr},
  };
  expect_merged_either_way(cases, lines);
}

// Long paragraphs of two letters, each changed on both sides apart: every
// comparison of a changed line with the others is a costly diff. One budget
// bounds them all: past it the merge fails, and with room it merges right.
TEST(DiffMerge, OneBudgetBoundsAllTheComparisonsOfAMerge) {
  std::mt19937 random(31);
  std::string base, ours, theirs, want;
  for (int line = 0; line < 5; ++line) {
    std::string text;
    for (int n = 0; n < 800; ++n) text += random() % 2 ? 'a' : 'b';
    const std::string typed = text + " AND WORDS TYPED AT THE END\n\n";
    const std::string changed = "A NEW START " + text.substr(20) + "\n\n";
    const std::string both = "A NEW START " + typed.substr(20);
    base += text + "\n\n";
    ours += typed;
    theirs += changed;
    want += both;
  }
  std::int64_t unlimited = -1;
  ASSERT_EQ(textengine::diff::merge(base, ours, theirs, unlimited), want);
  // What the merge takes, counted with a budget larger than it needs.
  const std::int64_t plenty = std::int64_t(1) << 40;
  std::int64_t left = plenty;
  ASSERT_EQ(textengine::diff::merge(base, ours, theirs, left), want);
  const std::int64_t needed = plenty - left;
  // A merge of one of the lines with another in its place, which diffs the
  // two about twice, takes a small part of that: a budget for each diff
  // would let the merge take many times what it is given.
  std::int64_t one = plenty;
  const std::string first = base.substr(0, 802), second = base.substr(802, 802);
  textengine::diff::merge(first, ours.substr(0, ours.find('\n') + 1), second, one);
  EXPECT_LT(plenty - one, needed / 8);
  // A diff may finish the round of its search that spends the last steps,
  // so a budget a little short of the need may still do.
  for (const std::int64_t budget : {needed / 8, needed / 2}) {
    std::int64_t steps = budget;
    EXPECT_EQ(textengine::diff::merge(base, ours, theirs, steps), std::nullopt) << budget;
    EXPECT_EQ(steps, 0) << budget;
    EXPECT_EQ(merged(base, ours, theirs, budget), "<failed>") << budget;
  }
  EXPECT_EQ(merged(base, ours, theirs, needed), want);
}

// "ours" with "^" where a position stands, and the merged text with "^"
// where it went; "<failed>" or, for a position the merge cannot place,
// "<unplaced>" or "<undecided>".
std::string placed(const std::string& base, const std::string& marked, const std::string& theirs,
                   std::int64_t steps = -1) {
  std::string ours = marked;
  const std::size_t at = ours.find('^');
  ours.erase(at, 1);
  std::uint64_t position = at;
  string_ptr out(qv_diff_merge_positions(base.data(), base.size(), ours.data(), ours.size(),
                                         theirs.data(), theirs.size(), steps, &position, 1));
  if (!out) return "<failed>";
  if (position == QV_DIFF_UNPLACED) return "<unplaced>";
  if (position == QV_DIFF_UNDECIDED) return "<undecided>";
  std::string text = out.get();
  return text.insert(position, "^");
}

// `text` with "^" after the first `after`.
std::string marked(std::string text, const std::string& after) {
  return text.insert(text.find(after) + after.size(), "^");
}

TEST(DiffMerge, PositionsOfOursStandWhereTheirTextWent) {
  const std::string essay = "One.\n\nTwo.\n\nThree.\n\nFour.\n";
  static const struct {
    const char* name;
    std::string base, ours, theirs;
    const char* want;
  } cases[] = {
      {"a change above", essay, "One.\n\nTwo. typed^\n\nThree.\n\nFour.\n",
       "One!\n\nTwo.\n\nThree.\n\nFour.\n", "One!\n\nTwo. typed^\n\nThree.\n\nFour.\n"},
      {"its paragraph swapped with the one before, no change of ours", essay,
       "One.\n\nTwo.^\n\nThree.\n\nFour.\n", "Two.\n\nOne.\n\nThree.\n\nFour.\n",
       "Two.^\n\nOne.\n\nThree.\n\nFour.\n"},
      {"its paragraph, changed here, swapped there", essay,
       "One.\n\nTwo. typed^\n\nThree.\n\nFour.\n", "Two.\n\nOne.\n\nThree.\n\nFour.\n", "<failed>"},
      {"the paragraph after it moved to the top", essay, "One.\n\nTwo. typed^\n\nThree.\n\nFour.\n",
       "Three.\n\nOne.\n\nTwo.\n\nFour.\n", "Three.\n\nOne.\n\nTwo. typed^\n\nFour.\n"},
      {"in a paragraph moved unchanged", essay, "One.\n\nTw^o.\n\nThree.\n\nFour. typed\n",
       "Two.\n\nOne.\n\nThree.\n\nFour.\n", "Tw^o.\n\nOne.\n\nThree.\n\nFour. typed\n"},
      {"in a paragraph rewritten", essay, "One.\n\nTw^o.\n\nThree.\n\nFour. typed\n",
       "One.\n\nSecond.\n\nThree.\n\nFour.\n", "One.\n\n^Second.\n\nThree.\n\nFour. typed\n"},
      {"in a paragraph deleted", essay, "One.\n\nTw^o.\n\nThree.\n\nFour. typed\n",
       "One.\n\nThree.\n\nFour.\n", "One.\n\n^Three.\n\nFour. typed\n"},
      {"at the start of the line after one deleted", essay,
       "One.\n\nTwo.\n\n^Three.\n\nFour. typed\n", "One.\n\nThree.\n\nFour.\n",
       "One.\n\n^Three.\n\nFour. typed\n"},
      {"after words typed in a line changed there too", "The quick brown fox jumps.\n",
       "The quick brown fox jumps high^.\n", "The slow brown fox jumps.\n",
       "The slow brown fox jumps high^.\n"},
      {"in a word the other side replaced", "The quick brown fox jumps.\n",
       "The qu^ick brown fox jumps high.\n", "The slow brown fox jumps.\n",
       "The ^slow brown fox jumps high.\n"},
      {"at the end, after a paragraph deleted there", essay,
       "One. typed\n\nTwo.\n\nThree.\n\nFour.\n^", "One.\n\nTwo.\n\nThree.\n",
       "One. typed\n\nTwo.\n\nThree.\n^"},
      {"at the start, before a paragraph deleted there", essay,
       "^One.\n\nTwo.\n\nThree.\n\nFour. typed\n", "Two.\n\nThree.\n\nFour.\n",
       "^Two.\n\nThree.\n\nFour. typed\n"},
      {"no change of ours", essay, "One.\n\nTwo.\n\nThr^ee.\n\nFour.\n",
       "Zero.\n\nOne.\n\nTwo.\n\nThree.\n\nFour.\n", "Zero.\n\nOne.\n\nTwo.\n\nThr^ee.\n\nFour.\n"},
      {"no change of theirs", essay, "One.\n\nTwo. typed^\n\nThree.\n\nFour.\n", essay,
       "One.\n\nTwo. typed^\n\nThree.\n\nFour.\n"},
      {"at the end", essay, "One.\n\nTwo.\n\nThree.\n\nFour. typed\n^",
       "One!\n\nTwo.\n\nThree.\n\nFour.\n", "One!\n\nTwo.\n\nThree.\n\nFour. typed\n^"},
      {"a conflict", essay, "One.\n\nTwo, typed^\n\nThree.\n\nFour.\n",
       "One.\n\nTwo!\n\nThree.\n\nFour.\n", "<failed>"},
  };
  for (const auto& c : cases) EXPECT_EQ(placed(c.base, c.ours, c.theirs), c.want) << c.name;
  // Many positions at once, one of them past the text.
  const std::string ours = "One.\n\nTwo.\n\nThree.\n\nFour. typed\n";
  const std::string theirs = "Two.\n\nOne.\n\nThree.\n\nFour.\n";
  std::uint64_t positions[] = {0, 8, ours.size(), ours.size() + 1};
  string_ptr out(qv_diff_merge_positions(essay.data(), essay.size(), ours.data(), ours.size(),
                                         theirs.data(), theirs.size(), -1, positions, 4));
  ASSERT_TRUE(out);
  EXPECT_STREQ(out.get(), "Two.\n\nOne.\n\nThree.\n\nFour. typed\n");
  EXPECT_EQ(positions[0], 6u);
  EXPECT_EQ(positions[1], 2u);
  EXPECT_EQ(positions[2], ours.size());
  EXPECT_EQ(positions[3], QV_DIFF_UNPLACED);
}

// A position in a paragraph only the other side changed follows the bytes
// they kept, goes to the start of the text that replaced its own, or to
// where its line was deleted; without the steps for the diff of the
// paragraph, to its column in the line at its place.
TEST(DiffMerge, PositionsInParagraphsOnlyTheOtherSideChanged) {
  const std::string head = "One.\n\nTwo.\n\nThree.\n\n", typed = "One. typed\n\nTwo.\n\nThree.\n\n";
  const std::string fourth = "The fourth paragraph has a few words in it.\n";
  const std::string changed = "The fourth paragraph has some words in it.\n";
  static const struct {
    const char* name;
    std::string ours, theirs, want;
    std::int64_t steps;
  } cases[] = {
      {"before the words they changed", typed + "The fourth para^graph has a few words in it.\n",
       head + changed, typed + "The fourth para^graph has some words in it.\n", -1},
      {"in the words they changed", typed + "The fourth paragraph has a f^ew words in it.\n",
       head + changed, typed + "The fourth paragraph has ^some words in it.\n", -1},
      {"after the words they changed", typed + "The fourth paragraph has a few wo^rds in it.\n",
       head + changed, typed + "The fourth paragraph has some wo^rds in it.\n", -1},
      {"at the start of the paragraph", typed + "^" + fourth, head + changed, typed + "^" + changed,
       -1},
      {"at its end", typed + "The fourth paragraph has a few words in it.^\n", head + changed,
       typed + "The fourth paragraph has some words in it.^\n", -1},
      {"in a paragraph they split", typed + "The fourth paragraph has a few wo^rds in it.\n",
       head + "The fourth paragraph has a few words.\n\nIn it.\n",
       typed + "The fourth paragraph has a few wo^rds.\n\nIn it.\n", -1},
      {"in a paragraph they deleted before one they changed",
       "One. typed\n\nTwo.\n\nThr^ee.\n\n" + fourth, "One.\n\nTwo.\n\n" + changed,
       "One. typed\n\nTwo.\n\n^" + changed, -1},
      {"without the steps for the diff", typed + "The fourth paragraph has a few wo^rds in it.\n",
       head + changed, typed + "The fourth paragraph has some wor^ds in it.\n", 20},
  };
  for (const auto& c : cases)
    EXPECT_EQ(placed(head + fourth, c.ours, c.theirs, c.steps), c.want) << c.name;
}

// Where the other side changed the words of lines, in a window with or
// without edits of its own, a position stays in its line: after the text it
// followed where the diff keeps that in the line, else at its column there,
// or the end of the line where that is shorter now. Where they deleted its
// line it goes where the line stood: past the new end, to the end.
TEST(DiffMerge, APositionStaysInItsLineWhereTheyChangedItsWords) {
  const std::string list =
      "# Packing\nWhat goes aboard:\n* rope, forty metres\n* a spare sail\n"
      "* charts of the northern bay\n* a lantern\n";
  const std::string dashed =
      "# Packing\n\nWhat goes aboard:\n\n- rope, forty metres\n- a spare sail\n"
      "- charts of the northern bay\n- a lantern\n";
  const auto log = [](const char* first, int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i)
      text += std::string(i % 5 == 0 ? first : "entry") + " " + std::to_string(i) +
              " of the harbour log\n";
    return text;
  };
  static const struct {
    const char* name;
    std::string base, ours, theirs, want;
  } cases[] = {
      {"a list reformatted, no edits of ours", list, marked(list, "charts of the "), dashed,
       marked(dashed, "charts of the ")},
      {"a list reformatted, an edit of ours", list, marked("Trip.\n" + list, "charts of the "),
       dashed, marked("Trip.\n" + dashed, "charts of the ")},
      {"the first words of lines around it changed, lines added above",
       std::string(log("entry", 0, 30)), marked(log("entry", 0, 30), "entry 12 of"),
       "A new line.\nAnother.\n" + log("ENTRY", 0, 30),
       marked("A new line.\nAnother.\n" + log("ENTRY", 0, 30), "entry 12 of")},
      {"its line rewritten whole among lines rewritten", "Alpha\nBravo\nbeta gamma\nDelta\n",
       "Alpha\nBravo\nbeta ga^mma\nDelta\n", "Alpha\nBRAVO\nXYZZY\nDELTA\n",
       "Alpha\nBRAVO\nXYZZY^\nDELTA\n"},
      {"the text cut in half, its line past the new end", log("entry", 0, 40),
       marked(log("entry", 0, 40), "entry 31 of"), log("entry", 0, 20), log("entry", 0, 20) + "^"},
  };
  for (const auto& c : cases) EXPECT_EQ(placed(c.base, c.ours, c.theirs), c.want) << c.name;
}

// Days whose lines repeat from day to day: a position stays in its own
// day's copy where the other program leaves it in place and moves another
// copy, follows its copy where that moves, and follows its day where two
// days swap; a line moved and reformatted at once is followed to its new
// form.
TEST(DiffMerge, APositionKeepsItsDayAsLinesAndDaysMove) {
  const std::string call = "- [ ] call the harbour master\n";
  const std::string monday = "## Monday\n\n" + call + "- [ ] mend the nets\n\n";
  const std::string tuesday = "## Tuesday\n\n" + call + "- [ ] fix the sail\n\n";
  const std::string wednesday = "## Wednesday\n\n- [ ] buy rope\n";
  const std::string without_call = "## Monday\n\n- [ ] mend the nets\n\n";
  const auto day = [](const char* name, const char* item) {
    return std::string("## ") + name + "\n\nNotes for the day.\n- [ ] " + item + "\n\n";
  };
  const std::string days = "# Week\n\n" + day("Monday", "mend the nets") +
                           day("Tuesday", "fix the sail") + "## Wednesday\n\nLast line.\n";
  const std::string swapped = "# Week\n\n" + day("Tuesday", "fix the sail") +
                              day("Monday", "mend the nets") + "## Wednesday\n\nLast line.\n";
  static const struct {
    const char* name;
    std::string base, ours, theirs, want;
  } cases[] = {
      {"its copy left while another moves to another day", monday + tuesday + wednesday,
       marked("Typed.\n\n" + monday + tuesday + wednesday, "Tuesday\n\n- [ ] call the harbour"),
       without_call + tuesday + wednesday + call,
       marked("Typed.\n\n" + without_call + tuesday + wednesday + call,
              "Tuesday\n\n- [ ] call the harbour")},
      {"its copy moved to a new day while another stands", monday + tuesday + wednesday,
       marked(monday + tuesday + wednesday, "Monday\n\n- [ ]"),
       without_call + tuesday + wednesday + "\n## Later\n\n" + call,
       marked(without_call + tuesday + wednesday + "\n## Later\n\n" + call, "Later\n\n- [ ]")},
      {"its day swapped with the day before", days, marked(days, "Tuesday\n\nNotes"), swapped,
       marked(swapped, "Tuesday\n\nNotes")},
      {"a heading moved and reformatted at once",
       "## Thursday\n- [ ] call the harbour master\nThe tide rose at noon.\n\n## Friday\n",
       "## Thurs^day\n- [ ] call the harbour master\nThe tide rose at noon.\n\n## Friday\n",
       "Rain all day.\nThe pilot kept on.\n\n## Thursday:\n* [ ] call the harbour master\n"
       "The tide rose at noon\n\n## Friday\n",
       "Rain all day.\nThe pilot kept on.\n\n## Thurs^day:\n* [ ] call the harbour master\n"
       "The tide rose at noon\n\n## Friday\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(placed(c.base, c.ours, c.theirs), c.want) << c.name;
}

// Placing a position diffs only the change of theirs it stands in: a long
// paragraph they rewrote costs no steps while the caret stands elsewhere,
// and a caret in it costs at most the steps set aside for placing.
TEST(DiffMerge, PlacingPositionsDiffsOnlyTheChangesTheyStandIn) {
  std::mt19937 random(7);
  std::string paragraph, rewritten;
  for (int i = 0; i < 4000; ++i) {
    const std::string word = "w" + std::to_string(random() % 100000) + " ";
    paragraph += word;
    rewritten += random() % 10 < 6 ? "r" + std::to_string(random() % 100000) + " " : word;
  }
  const std::string base = "One.\n\n" + paragraph + "\n\nThree.\n";
  const std::string ours = "One, typed.\n\n" + paragraph + "\n\nThree.\n";
  const std::string theirs = "One.\n\n" + rewritten + "\n\nThree.\n";
  const auto spent = [&](std::vector<std::uint64_t> positions) {
    std::int64_t steps = std::int64_t(1) << 40;
    const std::int64_t had = steps;
    EXPECT_TRUE(textengine::diff::merge(base, ours, theirs, steps, positions));
    EXPECT_NE(positions.empty() ? 0 : positions.front(), QV_DIFF_UNPLACED);
    return had - steps;
  };
  const std::int64_t plain = spent({});
  EXPECT_EQ(spent({3}), plain);
  EXPECT_LE(spent({20}), plain + (std::int64_t(1) << 22));
}

// A position in a line that stands once in ours and once in the merged text
// stays in that line at its offset, however the merge got there: a last line
// without a line break that they moved up, a line that stood twice in the
// base. Where its line stands twice on both sides, the merge's pairing of
// the copies keeps it in its own.
TEST(DiffMerge, APositionStaysInItsOwnLine) {
  const std::string notes =
      "Alpha paragraph about the harbour.\n\nBravo paragraph about the boats.\n\n"
      "Charlie paragraph about the nets.";
  const std::string swapped =
      "Alpha paragraph about the harbour.\n\nCharlie paragraph about the nets.\n\n"
      "Bravo paragraph about the boats.";
  const auto crlf = [](std::string text) {
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
      text.insert(at, "\r");
    return text;
  };
  const auto days = [](const char* monday, const char* tuesday, const char* first, bool swap) {
    const std::string notes_line = std::string(first) + "\n",
                      item = "- [ ] call the harbour master\n";
    return std::string("# Monday\n\n") + (swap ? item + notes_line : notes_line + item) +
           "\n# Tuesday" + monday + "\n\nNotes for the day." + tuesday + "\n- [ ] mend the nets\n";
  };
  static const struct {
    const char* name;
    std::string base, ours, theirs, want;
  } cases[] = {
      {"a last line without a line break, moved up", notes,
       "Alpha paragraph about the harbour. MINE\n\nBravo paragraph about the boats.\n\n"
       "Charlie paragraph about the ^nets.",
       swapped,
       "Alpha paragraph about the harbour. MINE\n\nCharlie paragraph about the ^nets.\n\n"
       "Bravo paragraph about the boats."},
      {"the same, with CR LF", crlf(notes),
       crlf("Alpha paragraph about the harbour. MINE\n\nBravo paragraph about the boats.\n\n"
            "Charlie paragraph about the ^nets."),
       crlf(swapped),
       crlf("Alpha paragraph about the harbour. MINE\n\nCharlie paragraph about the ^nets.\n\n"
            "Bravo paragraph about the boats.")},
      {"at the end of the last line, moved up", notes,
       "Alpha paragraph about the harbour. MINE\n\nBravo paragraph about the boats.\n\n"
       "Charlie paragraph about the nets.^",
       swapped,
       "Alpha paragraph about the harbour. MINE\n\nCharlie paragraph about the nets.^\n\n"
       "Bravo paragraph about the boats."},
      {"a line that stood twice in the base, now once", days("", "", "Notes for the day.", false),
       days("", " MINE", "Notes^ for the day.", false), days("", "", "Notes for the day.", true),
       days("", " MINE", "Notes^ for the day.", true)},
      {"a line that stands twice on both sides, its copy kept by the merge",
       days("", "", "Notes for the day.", false), days(" MINE", "", "Notes^ for the day.", false),
       days("", "", "Notes for the day.", true), days(" MINE", "", "Notes^ for the day.", true)},
  };
  for (const auto& c : cases) EXPECT_EQ(placed(c.base, c.ours, c.theirs), c.want) << c.name;
}

// Day notes whose days share lines: "N" is "Notes for the day.", "C" the
// checklist item "- [ ] call the harbour master", "T" "- [ ] TODO"; other
// letters are lines of their own, "+" the writer's words and "^" a position.
// Lines joined by "|".
std::string day_notes(const std::string& bars) {
  std::string text;
  for (std::size_t at = 0; at < bars.size(); ++at) {
    const char c = bars[at];
    text += c == '|'   ? std::string("\n")
            : c == 'N' ? std::string("Notes for the day.")
            : c == 'C' ? std::string("- [ ] call the harbour master")
            : c == 'T' ? std::string("- [ ] TODO")
            : c == '^' ? std::string("^")
            : c == '+' ? std::string(" MINE")
                       : std::string("Line ") + c;
  }
  return text + "\n";
}

// A position in one of lines that read the same stays in its own copy where
// the texts tell which: by their order where as many stand on each side,
// else where the merge kept or followed it, at the nearest copy they put
// elsewhere; undecided between two as near. Where they deleted its line it
// goes where that stood, never into another copy elsewhere; a copy beside
// it, that the deletion could as well have taken, is where it stood too.
TEST(DiffMerge, APositionInARepeatedLineStaysInACopyOfIt) {
  static const struct {
    const char* name;
    const char* base;
    const char* ours;
    const char* theirs;
    const char* want;
  } cases[] = {
      {"its copy deleted: where it stood", "M||N|C||S||U||N", "M||N^|C||S+||U||N", "M||C||S||U||N",
       "M||^C||S+||U||N"},
      {"its copy deleted, far from the other", "M||N|C||S||A|B|D|E|F|G||U||N",
       "M||N^|C||S+||A|B|D|E|F|G||U||N", "M||C||S||A|B|D|E|F|G||U||N",
       "M||^C||S+||A|B|D|E|F|G||U||N"},
      {"in the copy left while the other is deleted", "M||N|C||S||U||N", "M||N|C||S+||U||N^",
       "M||C||S||U||N", "M||C||S+||U||N^"},
      {"its copy swapped down, a copy added elsewhere", "M||N|C||S||U||N|D", "M||N^|C||S+||U||N|D",
       "M||C|N||S||U||N|D||H||N", "M||C|N^||S+||U||N|D||H||N"},
      {"one of two items moved down a line", "P||T|C|T", "P+||T^|C|T", "P||C|T|T", "P+||C|T^|T"},
      {"the same number of copies, in order", "A|B|N|C|N|D|N|E|F", "A|B|N|C|N^|D|N|E|F+",
       "N|A|B|C|N|D|N|E|F", "N|A|B|C|N^|D|N|E|F+"},
      {"two copies put as near", "A|B|N|C|D|E|F", "A|B|N^|C|D|E|F+", "N|A|B|C|D|N|E|F",
       "<undecided>"},
      {"two copies put, one nearer", "A|B|N|C|D|E|F", "A|B|N^|C|D|E|F+", "N|A|B|C|N|D|E|F",
       "N|A|B|C|N^|D|E|F+"},
      {"one of two copies side by side deleted", "A|N|N|B", "A+|N|N^|B", "A|N|B", "A+|N^|B"},
  };
  for (const auto& c : cases) {
    const std::string want = c.want[0] == '<' ? c.want : day_notes(c.want);
    EXPECT_EQ(placed(day_notes(c.base), day_notes(c.ours), day_notes(c.theirs)), want) << c.name;
  }
}

// The line of `text` holding offset `at`, without its line break: its start
// and its text; none at the end of a text whose last line is complete.
std::optional<std::pair<std::size_t, std::string>> line_holding(const std::string& text,
                                                                std::size_t at) {
  if (at >= text.size() && (text.empty() || text.back() == '\n')) return std::nullopt;
  const std::size_t start = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;
  std::size_t end = std::min(text.find('\n', at), text.size());
  if (end > start && end < text.size() && text[end - 1] == '\r') --end;
  return std::pair(start, text.substr(start, end - start));
}

// Where each line of a text (without its line break) starts.
class line_index {
 public:
  explicit line_index(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
      starts_[line_holding(text, at)->second].push_back(at);
      const std::size_t newline = text.find('\n', at);
      if (newline == std::string::npos) break;
      at = newline + 1;
    }
  }

  const std::vector<std::size_t>& of(const std::string& line) const {
    static const std::vector<std::size_t> none;
    const auto found = starts_.find(line);
    return found == starts_.end() ? none : found->second;
  }

  // Where `line` starts, if it stands once.
  std::optional<std::size_t> only(const std::string& line) const {
    const std::vector<std::size_t>& found = of(line);
    if (found.size() != 1) return std::nullopt;
    return found.front();
  }

 private:
  std::unordered_map<std::string, std::vector<std::size_t>> starts_;
};

// Random line edits, moves and in-line changes on both sides: the merge
// with positions gives the text the plain merge gives and, when it merges,
// places every position or leaves it undecided between copies of its line,
// never unplaced. A position in a line of ours that the other side
// left as it was (moved at most), or that ours added, stands at its offset
// in that line's copy in the merged text; each line holds a word of its own,
// so a position a line away does not pass. So does any position whose line
// stands once in ours and once in the merged text, and none whose line
// stands once in ours goes into another such line while its text stands in
// the merged text. The
// notes come with and without a last line break, with LF and CR LF, with
// characters of one to four bytes, and with lines that repeat.
TEST(DiffMerge, PlacedPositionsStayInTheirLineInRandomMerges) {
  const struct {
    const char* name;
    const char* eol;
    bool last_break;  // the texts end with a line break
    bool repeats;     // some lines read the same
    bool wide;        // characters of two to four bytes
  } variants[] = {
      {"LF", "\n", true, false, false},
      {"no last line break", "\n", false, false, false},
      {"CR LF, no last line break", "\r\n", false, false, true},
      {"repeated lines", "\n", true, true, false},
      {"repeated lines, no last line break, wide characters", "\n", false, true, true},
  };
  std::mt19937 random(58);
  const auto below = [&](std::size_t n) { return std::size_t(random() % n); };
  // A line, the base line it comes from (none: added) and whether its text
  // was changed.
  struct line {
    std::string text;
    std::size_t origin;
    bool changed;
  };
  constexpr std::size_t added = ~std::size_t(0);
  // Offsets in a line's text before its line break, at a character's start.
  const auto inside = [&](const std::string& text, std::size_t eol) {
    std::size_t at = below(text.size() - eol);
    while (at > 0 && (std::uint8_t(text[at]) & 0xC0) == 0x80) --at;
    return at;
  };
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    const std::string eol = v.eol;
    const auto edited = [&](std::vector<line> lines) {
      for (std::size_t n = 1 + below(3); n > 0; --n) {
        const std::size_t i = below(lines.size());
        std::string& text = lines[i].text;
        switch (below(5)) {
          case 0:
            lines.erase(lines.begin() + std::ptrdiff_t(i));
            break;
          case 1:
            lines.insert(lines.begin() + std::ptrdiff_t(i),
                         {"new " + std::to_string(below(99)) + eol, added, true});
            break;
          case 2:
            if (text.size() > eol.size() + 1)
              text.insert(inside(text, eol.size()), "X" + std::to_string(below(9)));
            lines[i].changed = true;
            break;
          case 3:
            std::swap(lines[i], lines[below(lines.size())]);
            break;
          default:
            if (text.size() > eol.size() + 3) {
              const std::size_t at = inside(text, eol.size() + 2);
              std::size_t to = at + 2;
              while ((std::uint8_t(text[to]) & 0xC0) == 0x80) ++to;
              text.erase(at, to - at);
            }
            lines[i].changed = true;
            break;
        }
        if (lines.empty()) lines.push_back({"x" + eol, added, true});
      }
      return lines;
    };
    const auto joined = [&](const std::vector<line>& lines) {
      std::string text;
      for (const line& l : lines) text += l.text;
      if (!v.last_break) text.resize(text.size() - eol.size());
      return text;
    };
    static const char* const wide[] = {"é", "€", "😀", "ß"};
    static const char* const repeated[] = {"Notes for the day.", "- [ ] TODO"};
    int merges = 0, checked = 0;
    for (int round = 0; round < 2000; ++round) {
      std::vector<line> lines;
      for (std::size_t i = 4 + below(8), n = 0; n < i; ++n) {
        std::string text;
        if (below(4) == 0) {
          text = "";
        } else if (v.repeats && below(3) == 0) {
          text = repeated[below(2)];
        } else {
          text = "line " + std::to_string(below(6)) + (v.wide ? wide[below(4)] : "") + " word" +
                 std::to_string(n) + (v.wide ? wide[below(4)] : "") + " end";
        }
        lines.push_back({text + eol, n, false});
      }
      const std::vector<line> mine = edited(lines), other = edited(lines);
      const std::string base = joined(lines), ours = joined(mine), theirs = joined(other);
      std::vector<std::uint64_t> positions(ours.size() + 1);
      for (std::size_t p = 0; p < positions.size(); ++p) positions[p] = p;
      string_ptr out(qv_diff_merge_positions(base.data(), base.size(), ours.data(), ours.size(),
                                             theirs.data(), theirs.size(), -1, positions.data(),
                                             positions.size()));
      const std::string text = out ? std::string(out.get()) : "<failed>";
      SCOPED_TRACE("base:\n" + base + "\nours:\n" + ours + "\ntheirs:\n" + theirs);
      ASSERT_EQ(text, merged(base, ours, theirs));
      if (!out) continue;
      ++merges;
      // The end of a text with a last line break is the end; without one, it
      // is the end of a line, checked with the others.
      if (v.last_break) {
        ASSERT_EQ(positions.back(), text.size());
      }
      for (std::size_t p = 0; p < positions.size(); ++p)
        ASSERT_TRUE(positions[p] <= text.size() || positions[p] == QV_DIFF_UNDECIDED) << p;
      const line_index in_ours(ours), in_merged(text);
      // By where each line came from.
      std::vector<bool> left_alone(lines.size(), false);
      for (const line& l : other)
        if (l.origin != added && !l.changed) left_alone[l.origin] = true;
      for (std::size_t i = 0, start = 0; i < mine.size(); start += mine[i++].text.size()) {
        const line& l = mine[i];
        if (l.origin != added && !left_alone[l.origin]) continue;
        const std::string own = l.text.substr(0, l.text.size() - eol.size());
        const std::optional<std::size_t> there = in_merged.only(own);
        if (!there || in_ours.only(own) != start) continue;
        for (std::size_t p = start; p < start + own.size(); ++p, ++checked)
          ASSERT_EQ(positions[p], *there + (p - start)) << p << "\nmerged:\n" << text;
      }
      // By the text of each line.
      for (std::size_t p = 0; p <= ours.size(); ++p) {
        const auto own = line_holding(ours, p);
        // A position between CR and LF is not followed.
        if (!own || p - own->first > own->second.size()) continue;
        const std::vector<std::size_t>& there = in_merged.of(own->second);
        if (there.size() == 1 && in_ours.only(own->second)) {
          ++checked;
          ASSERT_EQ(positions[p], there.front() + std::min(p - own->first, own->second.size()))
              << p << "\nmerged:\n"
              << text;
        } else if (positions[p] == QV_DIFF_UNDECIDED) {
          ASSERT_FALSE(there.empty()) << p << "\nmerged:\n" << text;
        } else if (in_ours.only(own->second) && !there.empty() && !own->second.empty()) {
          const auto landed = line_holding(text, std::size_t(positions[p]));
          if (!landed || landed->second == own->second || landed->second.empty()) continue;
          ASSERT_FALSE(in_merged.only(landed->second) && in_ours.only(landed->second))
              << p << " went into another line\nmerged:\n"
              << text;
        }
      }
    }
    EXPECT_GT(merges, 600);
    EXPECT_GT(checked, 20000);
  }
}

// Where a position of ours lands, judged by which line each line of the
// texts is: a line keeps its identity where it moves and gets a new one where
// it is edited or added. The other program moves, swaps, deletes, edits and
// adds lines, copies of repeated lines among them; the writer types into a
// line or two. Where no text could tell which of two copies went where, the
// changes are not made: see below.
struct identity_counts {
  int carets = 0, own = 0, undecided = 0, unplaced = 0;
  // Landed in a line of another text while its own line stands; in another
  // copy of its text when its own was deleted.
  int other_text = 0, copy_of_deleted = 0;
  // In another copy while its own stands where it stood and no copy of its
  // text moved (the diff paired the copies otherwise, as other lines moved
  // around them); where one did, the diff may take either for the one
  // moved.
  int copy_in_place = 0, copy_past_moved = 0;
  // In another copy where its own was moved; where copies stand side by
  // side, which reads the same whichever stands first.
  int copy_of_moved = 0, copy_side_by_side = 0;
};

identity_counts land_by_identity(unsigned seed, int rounds) {
  std::mt19937 random(seed);
  const auto below = [&](std::size_t n) { return std::size_t(random() % n); };
  struct line {
    std::string text;  // without its line break
    int id;
  };
  int next_id = 0;
  static const char* const repeated[] = {"Notes for the day.", "- [ ] TODO",
                                         "- [ ] call the harbour master"};
  const auto blank = [](const std::string& text) { return text.empty(); };
  const auto join = [](const std::vector<line>& lines) {
    std::string text;
    for (const line& l : lines) text += l.text + "\n";
    return text;
  };
  identity_counts counts;
  for (int round = 0; round < rounds; ++round) {
    std::vector<line> base;
    for (std::size_t n = 6 + below(10); n > 0; --n) {
      const std::size_t kind = below(10);
      const std::string text = kind < 2   ? ""
                               : kind < 6 ? repeated[below(3)]
                                          : "line " + std::to_string(next_id) + " of the day";
      base.push_back({text, next_id++});
    }
    // The writer types at the end of a line or two.
    std::vector<line> ours = base;
    std::unordered_map<int, line> typed;
    for (std::size_t n = 1 + below(2); n > 0; --n) {
      line& l = ours[below(ours.size())];
      if (blank(l.text) || typed.count(l.id) > 0) continue;
      const int was = l.id;
      l.text += " MINE" + std::to_string(n);
      l.id = next_id++;
      typed[was] = l;
    }
    if (typed.empty()) continue;
    // The other program's changes, none to a line the writer typed in.
    std::vector<line> theirs = base;
    std::vector<std::string> taken, added;  // added or moved
    std::set<int> moved;                    // the lines they moved
    // A line that stands once is deleted or edited; a copy of a line only
    // by a lone deletion, and no line beside a copy of itself is taken from
    // its place: the text reads the same whichever of the copies went.
    const std::size_t changes = 1 + below(3);
    const auto beside_a_copy = [&](std::size_t i) {
      return (i > 0 && theirs[i - 1].text == theirs[i].text) ||
             (i + 1 < theirs.size() && theirs[i + 1].text == theirs[i].text);
    };
    const auto may_take = [&](std::size_t i, bool deleted) {
      const line& l = theirs[i];
      const auto copies = std::count_if(theirs.begin(), theirs.end(),
                                        [&](const line& o) { return o.text == l.text; });
      return typed.count(l.id) == 0 &&
             (copies == 1 || (deleted && changes == 1 && !beside_a_copy(i)));
    };
    const auto may_add = [&](const std::string& text) {
      return std::find(taken.begin(), taken.end(), text) == taken.end();
    };
    for (std::size_t n = changes; n > 0 && !theirs.empty(); --n) {
      const std::size_t i = below(theirs.size());
      const std::size_t j = below(theirs.size());
      switch (below(6)) {
        case 0:  // a line moved
        case 1: {
          const line l = theirs[i];
          if (!may_add(l.text) || beside_a_copy(i)) break;
          added.push_back(l.text);
          moved.insert(l.id);
          theirs.erase(theirs.begin() + std::ptrdiff_t(i));
          theirs.insert(theirs.begin() + std::ptrdiff_t(std::min(j, theirs.size())), l);
          break;
        }
        case 2:  // two lines swapped
          if (!may_add(theirs[i].text) || !may_add(theirs[j].text) || beside_a_copy(i) ||
              beside_a_copy(j))
            break;
          added.push_back(theirs[i].text);
          added.push_back(theirs[j].text);
          moved.insert(theirs[i].id);
          moved.insert(theirs[j].id);
          std::swap(theirs[i], theirs[j]);
          break;
        case 3: {  // a copy of a repeated line added
          const std::string text = repeated[below(3)];
          if (!may_add(text)) break;
          added.push_back(text);
          theirs.insert(theirs.begin() + std::ptrdiff_t(i), {text, next_id++});
          break;
        }
        case 4:  // a line deleted
          if (!may_take(i, true)) break;
          taken.push_back(theirs[i].text);
          theirs.erase(theirs.begin() + std::ptrdiff_t(i));
          break;
        default:  // a line edited
          if (!may_take(i, false) || blank(theirs[i].text)) break;
          taken.push_back(theirs[i].text);
          theirs[i] = {theirs[i].text + " changed", next_id++};
          break;
      }
    }
    // The merge by identity: their lines, with the writer's typing.
    std::vector<line> want = theirs;
    std::size_t kept_typed = 0;
    for (line& l : want) {
      if (const auto t = typed.find(l.id); t != typed.end()) {
        l = t->second;
        ++kept_typed;
      }
    }
    if (kept_typed != typed.size()) continue;
    const std::string base_text = join(base), ours_text = join(ours), theirs_text = join(theirs);
    std::vector<std::uint64_t> positions;
    std::vector<std::pair<std::size_t, std::size_t>> from;  // line of ours, offset in it
    for (std::size_t n = 0, start = 0; n < ours.size(); start += ours[n++].text.size() + 1) {
      if (blank(ours[n].text)) continue;
      for (const std::size_t at : {std::size_t(0), below(ours[n].text.size() + 1)}) {
        positions.push_back(start + at);
        from.push_back({n, at});
      }
    }
    string_ptr out(qv_diff_merge_positions(base_text.data(), base_text.size(), ours_text.data(),
                                           ours_text.size(), theirs_text.data(), theirs_text.size(),
                                           -1, positions.data(), positions.size()));
    if (!out || std::string(out.get()) != join(want)) continue;
    std::vector<std::size_t> starts;
    for (std::size_t n = 0, start = 0; n < want.size(); start += want[n++].text.size() + 1)
      starts.push_back(start);
    // Copies side by side read the same whichever stands first.
    const auto copies_side_by_side = [](const std::vector<line>& lines, const std::string& text) {
      for (std::size_t k = 1; k < lines.size(); ++k)
        if (lines[k].text == text && lines[k - 1].text == text) return true;
      return false;
    };
    for (std::size_t p = 0; p < positions.size(); ++p) {
      ++counts.carets;
      const line& own = ours[from[p].first];
      if (positions[p] == QV_DIFF_UNDECIDED) {
        ++counts.undecided;
        continue;
      }
      if (positions[p] == QV_DIFF_UNPLACED) {
        ++counts.unplaced;
        continue;
      }
      const std::size_t n =
          std::size_t(std::upper_bound(starts.begin(), starts.end(), positions[p]) -
                      starts.begin()) -
          1;
      const line& landed = want[n];
      const bool stands =
          std::any_of(want.begin(), want.end(), [&](const line& l) { return l.id == own.id; });
      if (landed.id == own.id) {
        ++counts.own;
      } else if (landed.text != own.text) {
        if (stands) ++counts.other_text;
      } else if (!stands) {
        // Where its line stood: the line after the last one before it in
        // ours that the merged text holds.
        std::size_t stood = 0;
        for (std::size_t k = from[p].first; k-- > 0 && stood == 0;) {
          for (std::size_t w = 0; w < want.size(); ++w)
            if (want[w].id == ours[k].id) stood = w + 1;
        }
        if (n != stood) ++counts.copy_of_deleted;
      } else if (moved.count(own.id) > 0) {
        ++counts.copy_of_moved;
      } else if (copies_side_by_side(ours, own.text) || copies_side_by_side(want, own.text)) {
        ++counts.copy_side_by_side;
      } else if (std::any_of(moved.begin(), moved.end(), [&](int id) {
                   return std::any_of(ours.begin(), ours.end(), [&](const line& l) {
                     return l.id == id && l.text == own.text;
                   });
                 })) {
        ++counts.copy_past_moved;
      } else {
        ++counts.copy_in_place;
      }
    }
  }
  return counts;
}

// A caret never lands in a line of other text while its own line stands,
// goes where its line stood when the other program deleted it, and is
// always placed; where nothing tells between two copies it is left
// undecided rather than guessed. Several seeds, as the shapes that go wrong
// are rare. Where copies read the same, the merge's diff decides which copy
// is the caret's: the others are counted, not judged.
TEST(DiffMerge, APositionLandsInItsOwnLineByIdentityInRandomMerges) {
  for (const unsigned seed : {1u, 2u, 90u, 91u}) {
    const identity_counts c = land_by_identity(seed, 5000);
    SCOPED_TRACE(::testing::Message()
                 << "seed " << seed << ": " << c.carets << " carets: " << c.own
                 << " in their own line, " << c.undecided << " undecided, " << c.copy_of_moved
                 << " in another copy of a line moved, " << c.copy_past_moved
                 << " in another copy where a copy moved, " << c.copy_side_by_side
                 << " in a copy beside another, " << c.copy_in_place
                 << " in another copy where the diff pairs copies that stayed otherwise");
    EXPECT_GT(c.carets, 30000);
    EXPECT_EQ(c.unplaced, 0);
    EXPECT_EQ(c.other_text, 0);
    EXPECT_EQ(c.copy_of_deleted, 0);
  }
}

// *** Budget ***

// The budget the editor gives a merge.
constexpr std::int64_t kEditorSteps = std::int64_t(1) << 27;

// The merged text or "<failed>", and the steps the merge took of `budget`.
std::pair<std::string, std::int64_t> merged_counting(const std::string& base,
                                                     const std::string& ours,
                                                     const std::string& theirs,
                                                     std::int64_t budget = kEditorSteps) {
  std::int64_t left = budget;
  const std::optional<std::string> out = textengine::diff::merge(base, ours, theirs, left);
  return {out.value_or("<failed>"), budget - left};
}

// One long paragraph of random words on one line, between short ones. The
// writer types into it at a few places; the other program edits it lightly
// elsewhere, which merges inside the line, or rewrites it, which cannot
// merge there and must fail at a small part of the budget rather than
// spending all of it on diffs of the rewritten line.
TEST(DiffMerge, ALineRewrittenBeyondAMergeFailsAtASmallPartOfTheBudget) {
  std::mt19937 random(21);
  const auto word = [&] {
    std::string text;
    for (std::size_t n = 2 + random() % 8; n > 0; --n) text += char('a' + random() % 26);
    return text;
  };
  const std::size_t count = 1000;
  std::vector<std::string> words(count);
  for (std::string& w : words) w = word();
  const auto text = [](const std::vector<std::string>& list) {
    std::string line;
    for (const std::string& w : list) line += (line.empty() ? "" : " ") + w;
    return "Title\n\nBefore.\n\n" + line + "\n\nAfter.\n";
  };
  std::vector<std::string> typed = words;
  for (std::size_t i = 100; i < count; i += 300) typed[i] += " with words typed here";
  const auto edited = [&](int how) {
    std::vector<std::string> list = words;
    if (how == 0) std::reverse(list.begin(), list.end());
    for (std::size_t i = 0; i < count; ++i) {
      if (how == 1 && i % 5 < 3) list[i] = word();
      if (how == 2 && i % 30 == 15) list[i] += ",";
      if (how == 3 && i % 90 == 45) list[i] = "replaced";
    }
    return list;
  };
  const auto both = [&](int how) {
    std::vector<std::string> list = edited(how);
    for (std::size_t i = 100; i < count; i += 300) list[i] += " with words typed here";
    return text(list);
  };
  static const struct {
    const char* name;
    int how;
    bool merges;
  } cases[] = {
      {"words reversed", 0, false},
      {"60 % of the words replaced", 1, false},
      {"commas added", 2, true},
      {"a few words replaced", 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [got, spent] = merged_counting(text(words), text(typed), text(edited(c.how)));
    EXPECT_EQ(got, c.merges ? both(c.how) : "<failed>");
    if (!c.merges) {
      EXPECT_LT(spent, kEditorSteps / 16);
    }
  }
}

// A long line "x" + "ab" repeated + "y": one side changes both of its ends,
// the other its middle. Each diff of it compares the periodic text at every
// repeat, work that grows with the square of the line and that the budget
// counts: a short line merges, a long one fails early, and without a limit
// both merge.
TEST(DiffMerge, TheBudgetCountsTheComparisonsOfAPeriodicLine) {
  for (const std::size_t bytes : {1000, 16000}) {
    SCOPED_TRACE(bytes);
    std::string middle;
    while (middle.size() < bytes) middle += "ab";
    const std::string base = "x" + middle + "y\n", ours = "X" + middle + "Y\n";
    std::string theirs = base, want = ours;
    theirs.insert(1 + middle.size() / 2, "c");
    want.insert(1 + middle.size() / 2, "c");
    EXPECT_EQ(merged(base, ours, theirs), want);
    const auto [got, spent] = merged_counting(base, ours, theirs);
    if (bytes < 2000) {
      EXPECT_EQ(got, want);
    } else {
      EXPECT_EQ(got, "<failed>");
      EXPECT_LT(spent, kEditorSteps / 8);
    }
  }
}

// When the writer changed nothing the merge is their text, whatever it did;
// the positions are placed by a line diff of a bounded cost. After a small
// change they stand where their text went; after a rewrite of every line
// they are unplaced, at a small part of the budget.
TEST(DiffMerge, PlacingPositionsInAnUneditedTextStaysCheap) {
  std::string base, rewritten;
  for (int i = 0; i < 5000; ++i) {
    base += "line " + std::to_string(i) + " of the text\n";
    rewritten += "row " + std::to_string(i * 7) + " in another text\n";
  }
  const std::string top = "A new first line\n";
  const std::uint64_t at = base.size() / 2;
  for (const bool whole : {false, true}) {
    const std::string theirs = whole ? rewritten : top + base;
    std::int64_t left = kEditorSteps;
    std::uint64_t position = at;
    const std::optional<std::string> out =
        textengine::diff::merge(base, base, theirs, left, {&position, 1});
    EXPECT_EQ(out, theirs);
    EXPECT_EQ(position, whole ? QV_DIFF_UNPLACED : at + top.size());
    EXPECT_LT(kEditorSteps - left, kEditorSteps / 64);
  }
}

}  // namespace
