/*
 * Exercises platform::RegularExpression: matching, captures, search ranges, templates, escaping
 * and use from several threads. A TextRange is a location and a length in UTF-16 units, not a
 * start and an end, and it indexes the whole text even when the search covers only a part. Reading
 * a group takes the searched text again, so the tests keep that text beside the match.
 */
#include "platform/regular_expression.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <atomic>
#include <thread>
#include <vector>

using namespace platform;

namespace {
// The editor's hashtag pattern, a hard case of look-around and classes.
const QString kHashtag =
    QStringLiteral("(?<=^|\\s)([#][^\\Z\\s\"'`#!?,.;:()\\[\\]{}\\-]+)(?=[\\s\\Z]|$)");
}  // namespace

// In "baaab aa", "a+" matches three units from 1 and two from 6, hence {1, 3} and {6, 2}. In the
// last case "é" is unit 0 and the emoji units 1 and 2, which puts "b" at 3, although it is byte 6
// of the UTF-8 text.
TEST(RegularExpression, FindsMatchesWithUtf16Ranges) {
  static const struct {
    const char* pattern;
    std::uint32_t options;
    const char* text;
    std::vector<TextRange> want;  // whole-match ranges
  } cases[] = {
      {"a+", 0, "baaab aa", {{1, 3}, {6, 2}}},
      {"A", regex_option::caseInsensitive, "aA", {{0, 1}, {1, 1}}},
      {"^x", 0, "x\nx", {{0, 1}}},
      {"^x", regex_option::anchorsMatchLines, "x\nx", {{0, 1}, {2, 1}}},
      {"a.b", 0, "a\nb", {}},
      {"a.b", regex_option::dotMatchesLineSeparators, "a\nb", {{0, 3}}},
      {"a.c", regex_option::ignoreMetacharacters, "abc a.c", {{4, 3}}},
      {"x*", 0, "ab", {{0, 0}, {1, 0}, {2, 0}}},  // empty matches step forward
      // "é" is one UTF-16 unit, "😀" two.
      {"b",
       0,
       "\xC3\xA9\xF0\x9F\x98\x80"
       "b",
       {{3, 1}}},
  };
  for (const auto& c : cases) {
    const RegularExpression re(QString::fromUtf8(c.pattern), c.options);
    ASSERT_TRUE(re.isValid()) << c.pattern;
    std::vector<TextRange> got;
    for (const RegexMatch& m : re.matches(QString::fromUtf8(c.text))) got.push_back(m.range());
    EXPECT_EQ(got, c.want) << c.pattern << " in " << c.text;
  }
}

// Patterns that backtrack exponentially would run for ages on a short line.
TEST(RegularExpression, SearchWithinATimeLimitStopsARunawayPattern) {
  // The final "!" keeps $ from matching after the letters, so a backtracking search tries one way
  // after another of cutting them into \w+ pieces: 40 letters alone allow 2^39.
  const QString text = QString(40, u'a') + u'!';
  bool visited = false;
  EXPECT_FALSE(RegularExpression(R"((\w+\s?)+$)")
                   .enumerateMatchesWithin(text, std::chrono::milliseconds(50),
                                           [&](const RegexMatch&) { return visited = true; }));
  EXPECT_FALSE(visited);
  std::vector<TextRange> found;
  // The same text with a harmless pattern finishes in time and reports true. The visitor returns
  // true to go on to the next match.
  EXPECT_TRUE(RegularExpression("a+|!").enumerateMatchesWithin(text, std::chrono::seconds(60),
                                                               [&](const RegexMatch& m) {
                                                                 found.push_back(m.range());
                                                                 return true;
                                                               }));
  EXPECT_EQ(found, (std::vector<TextRange>{{0, 40}, {40, 1}}));
}

TEST(RegularExpression, HashtagPatternFromTheEditor) {
  const RegularExpression re(kHashtag);
  ASSERT_TRUE(re.isValid()) << re.errorText().toStdString();
  // "#two" fails because a comma follows it, and "#no" because a letter stands before it. "#four"
  // needs no line option: the newline satisfies the \s in the look-behind.
  const QString text = "#one two #two,x a#no #three\n#four";
  QStringList tags;
  for (const RegexMatch& m : re.matches(text)) tags << m.captured(text, 1);
  EXPECT_EQ(tags, (QStringList{"#one", "#three", "#four"}));
}

TEST(RegularExpression, CaptureGroupsAndMissingGroups) {
  const RegularExpression re("(\\d+)[^\\d]+(\\d+)|(x)", regex_option::dotMatchesLineSeparators |
                                                            regex_option::anchorsMatchLines);
  EXPECT_EQ(re.captureGroupCount(), 3);
  const QString footer = "Page 3 of 12";
  const auto m = re.firstMatch(footer);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->captured(footer, 1), "3");
  EXPECT_EQ(m->captured(footer, 2), "12");
  // The first alternative matched, so group 3 took no part. It still counts in
  // captureGroupCount(), but its location is kNotFound.
  EXPECT_EQ(m->range(3).location, kNotFound);
  EXPECT_FALSE(re.firstMatch("no digits"));
}

// The range's start counts as the start of input for \A, also inside a
// look-behind (the elastic tab stops' line pattern), and its end as \z.
TEST(RegularExpression, SearchRangeBounds) {
  const QString text = "ab#tag";
  const RegularExpression start("\\A#\\w+");
  // {2, 4} covers "#tag", and \A holds at 2 only because the range starts there. Over the whole
  // text, or without anchoring bounds, "ab" stands before the "#" and \A fails.
  EXPECT_TRUE(start.firstMatch(text, TextRange{2, 4}));
  EXPECT_FALSE(start.firstMatch(text));
  EXPECT_FALSE(start.firstMatch(text, TextRange{2, 4}, match_option::withoutAnchoringBounds));

  const RegularExpression lineStart("(?<=\\A|\\n)#");
  EXPECT_TRUE(lineStart.firstMatch(text, TextRange{2, 4}));
  EXPECT_FALSE(lineStart.firstMatch(text));

  const RegularExpression end("ta\\z");
  // {3, 2} covers "ta", so \z holds at 5 although a "g" follows in the text.
  EXPECT_TRUE(end.firstMatch(text, TextRange{3, 2}));
  EXPECT_EQ(RegularExpression("a").numberOfMatches("aaaa", TextRange{1, 2}), 2u);
  // The range would end at 8, past the 4 units. It is not cut to fit, which would find the "a" at
  // 3.
  EXPECT_EQ(RegularExpression("a").numberOfMatches("aaaa", TextRange{3, 5}), 0u);  // outside
}

TEST(RegularExpression, AnchoredMatchesOnlyAtTheRangeStart) {
  const RegularExpression re("b");
  // The search starts at 0 by default, so the "b" at 1 is refused until the range itself starts at
  // 1.
  EXPECT_FALSE(re.firstMatch("ab", std::nullopt, match_option::anchored));
  EXPECT_TRUE(re.firstMatch("ab", TextRange{1, 1}, match_option::anchored));
}

TEST(RegularExpression, ReplacesWithTemplates) {
  // The closing-hash rewrite of a heading.
  const RegularExpression heading("(?:\\A|\\n+)(#+)[ \\t]*(.*?)([ ]*#+[ ]*)$",
                                  regex_option::anchorsMatchLines);
  // Group 1 is "##", the lazy group 2 stops at "Title", and group 3 takes " #", which the template
  // drops in favour of a second $1.
  EXPECT_EQ(heading.replacingMatches("## Title #", "$1 $2 $1"), "## Title ##");

  const RegularExpression pair("(a)(b)");
  // The match is the "ab" inside "xaby", so x and y frame each result. The pattern has two groups,
  // so "$12" is group 1 followed by a plain 2.
  static const struct {
    const char* templ;
    const char* want;
  } cases[] = {
      {"$2$1", "xbay"}, {"\\$1", "x$1y"},
      {"$12", "xa2y"},  // only one digit names an existing group
      {"$", "x$y"},     {"$0!", "xab!y"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pair.replacingMatches("xaby", c.templ), QString(c.want)) << c.templ;
  // The first "ab" lies outside the range and is copied unchanged.
  EXPECT_EQ(pair.replacingMatches("abab", "-", TextRange{2, 2}), "ab-");
}

TEST(RegularExpression, InvalidPatternMatchesNothing) {
  const RegularExpression re("([unclosed");
  EXPECT_FALSE(re.isValid());
  EXPECT_FALSE(re.errorText().isEmpty());
  EXPECT_TRUE(re.matches("[unclosed").empty());
  EXPECT_EQ(re.replacingMatches("text", "x"), "text");
}

TEST(RegularExpression, EscapingRoundTrips) {
  const QString literal = "a.b*c (d) [e] $f \\g ^h|i #j";
  const RegularExpression re(RegularExpression::escapedPattern(literal));
  const auto m = re.firstMatch("xx" + literal);
  ASSERT_TRUE(m);
  // The "xx" in front shifts the match to 2, and the full length shows that each metacharacter was
  // taken as plain text.
  EXPECT_EQ(m->range(), (TextRange{2, literal.size()}));
  EXPECT_EQ(
      RegularExpression("x").replacingMatches("x", RegularExpression::escapedTemplate("$1\\")),
      "$1\\");
}

TEST(RegularExpression, SharedAcrossThreads) {
  // One const object serves all four threads without a lock. Each repeat of the text holds one
  // tag, hence 200. The workers only count mismatches, and the check runs after the joins.
  const RegularExpression re(kHashtag);
  const QString text = QString("#tag word ").repeated(200);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 20; ++k)
        if (re.numberOfMatches(text) != 200) ++wrong;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}
