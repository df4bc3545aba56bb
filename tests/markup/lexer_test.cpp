#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "markup/lexer_internal.h"
#include "markup/token.h"

namespace {

struct lexed {
  token_kind kind;
  std::size_t length;
  bool operator==(const lexed&) const = default;
};

void PrintTo(const lexed& t, std::ostream* os) {
  *os << "{" << int(t.kind) << ", " << t.length << "}";
}

// Lexes text[0, limit) the way the tokenizer does: the bytes between tokens
// become text tokens. Checks that the pieces tile the range without gaps.
std::vector<lexed> lex(std::string_view text, std::size_t limit = std::string_view::npos) {
  // A copy with a NUL right after the text, so that ASan sees any read past it.
  std::string buffer(text);
  const char* base = buffer.c_str();
  if (limit > buffer.size()) limit = buffer.size();
  lexer_cursor cur{base, base, nullptr, nullptr};
  std::vector<lexed> out;
  const char* text_start = base;
  for (;;) {
    token_kind k = markup_lex(&cur, base + limit);
    if (k == kind::root) break;
    EXPECT_GE(cur.start, text_start);
    EXPECT_GT(cur.cursor, cur.start) << "empty token";
    if (cur.start > text_start) out.push_back({kind::text, std::size_t(cur.start - text_start)});
    out.push_back({k, std::size_t(cur.cursor - cur.start)});
    text_start = cur.cursor;
    if (out.size() > 4 * text.size() + 4) {
      ADD_FAILURE() << "lexer does not advance";
      break;
    }
  }
  if (text_start < base + limit)
    out.push_back({kind::text, std::size_t(base + limit - text_start)});
  return out;
}

struct lex_case {
  std::string_view text;
  std::vector<lexed> want;
};

void check(const std::vector<lex_case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(lex(c.text), c.want) << "input: \"" << c.text << "\"";
}

using namespace kind;

TEST(MarkupLex, EmptyRangeGivesEndAtOnce) {
  lexer_cursor cur{"", nullptr, nullptr, nullptr};
  cur.cursor = cur.start;
  EXPECT_EQ(markup_lex(&cur, cur.cursor), kind::root);
  const char* text = "*a*";
  cur = {text, text + 3, nullptr, nullptr};
  EXPECT_EQ(markup_lex(&cur, text + 3), kind::root);
  EXPECT_EQ(markup_lex(&cur, text + 3), kind::root) << "stays at the end";
}

TEST(MarkupLex, EmphasisAndText) {
  check({{"abc *x* _y_\n",
          {{text, 4},
           {star, 1},
           {text, 1},
           {star, 1},
           {text, 1},
           {underscore, 1},
           {text, 1},
           {underscore, 1},
           {lineEnd, 1}}},
         {"", {}},
         {"plain words, here; ok? @ !", {{text, 26}}}});
}

// Text runs stop wherever a token may start: a space may start a blank run
// or a line end, '.' an ellipsis, '!' an image bracket, digits a list number.
TEST(MarkupLex, TextRunsStopWhereATokenMayStart) {
  check({{"one two three", {{text, 13}}},
         {"a 1. b", {{text, 2}, {listNumber, 2}, {text, 2}}},
         {"a  b", {{text, 1}, {spaceRun, 2}, {text, 1}}},
         {"a \tb", {{text, 1}, {spaceRun, 1}, {indentTab, 1}, {text, 1}}},
         {"a *b*", {{text, 2}, {star, 1}, {text, 1}, {star, 1}}},
         {"a \n b", {{text, 1}, {lineEnd, 2}, {text, 2}}},
         {"a \xC2\xA0"
          "b",
          {{text, 1}, {spaceRun, 3}, {text, 1}}},
         {"a\xC2\xA0"
          "b c",
          {{text, 6}}},
         {"x \xEF\xBF\xBC y", {{text, 2}, {objectReplacement, 3}, {text, 2}}},
         {"w #a", {{text, 2}, {hashMark, 1}, {text, 1}}},
         {"end ", {{text, 4}}},
         {"a.b. c", {{text, 6}}},
         {"a...b", {{text, 1}, {ellipsis, 3}, {text, 1}}},
         {"so. . . on", {{text, 2}, {ellipsis, 5}, {text, 3}}},
         {"wait... ok", {{text, 4}, {ellipsis, 3}, {text, 3}}},
         {"x!y ![z]", {{text, 4}, {bracketImage, 2}, {text, 1}, {bracketClose, 1}}},
         {"v12.5 and 3", {{text, 11}}},
         {"in 12. x", {{text, 3}, {listNumber, 3}, {text, 2}}},
         {"in 12.\xC2\xA0"
          "x",
          {{text, 3}, {listNumber, 3}, {text, 3}}},
         {"7.\n", {{listNumber, 2}, {lineEnd, 1}}},
         {"a (b) c", {{text, 2}, {parenOpen, 1}, {text, 1}, {parenClose, 1}, {text, 2}}}});
  // A run may go on past the limit; the text still ends there.
  EXPECT_EQ(lex("abc def", 5), (std::vector<lexed>{{text, 5}}));
}

TEST(MarkupLex, LineEnds) {
  check({
      {"a\n b", {{text, 1}, {lineEndSpace, 2}, {text, 1}}},
      {"a\r\n b", {{text, 1}, {lineEndSpace, 3}, {text, 1}}},
      {"a\r b", {{text, 1}, {lineEndSpace, 2}, {text, 1}}},
      {"a\n\rb", {{text, 1}, {lineEnd, 1}, {lineEnd, 1}, {text, 1}}},
      {"a\n  b", {{text, 1}, {lineEnd, 1}, {spaceRun, 2}, {text, 1}}},
      {"a\n \n", {{text, 1}, {lineEnd, 1}, {lineEnd, 2}}},
      {"a \n", {{text, 1}, {lineEnd, 2}}},
      {"a \r\n", {{text, 1}, {lineEnd, 3}}},
      // The one-space line end never takes the space of the next line.
      {"x \n y", {{text, 1}, {lineEnd, 2}, {text, 2}}},
      // A no-break space counts as visible after the line end's space.
      {"a\n \xC2\xA0", {{text, 1}, {lineEndSpace, 2}, {text, 2}}},
      // Well-formed multi-byte characters are visible; malformed ones are not.
      {"a\n \xC3\xA9", {{text, 1}, {lineEndSpace, 2}, {text, 2}}},
      {"a\n \xC3", {{text, 1}, {lineEnd, 1}, {text, 2}}},
      {"a\n \xE0\x80\x80", {{text, 1}, {lineEnd, 1}, {text, 4}}},
      {"a\n \xF4\x90\x80\x80", {{text, 1}, {lineEnd, 1}, {text, 5}}},
      {"a\n \xF4\x8F\xBF\xBF", {{text, 1}, {lineEndSpace, 2}, {text, 4}}},
      // NUL counts as visible: a line end and one space at the very end.
      {"a\n ", {{text, 1}, {lineEndSpace, 2}}},
      {"a\n \t", {{text, 1}, {lineEnd, 1}, {spaceRun, 1}, {indentTab, 1}}},
  });
}

TEST(MarkupLex, HardLineBreaks) {
  check({
      {"x  \n y", {{text, 1}, {lineBreakSpace, 4}, {text, 1}}},
      {"x  \r\n y", {{text, 1}, {lineBreakSpace, 5}, {text, 1}}},
      {"x  \ny", {{text, 1}, {lineBreak, 3}, {text, 1}}},
      // The whole blank run is measured before the lexer decides.
      {"x     \ny", {{text, 1}, {lineBreak, 6}, {text, 1}}},
      {"x \xC2\xA0\n", {{text, 1}, {lineBreak, 4}}},
      // A single no-break space before a line end stays text.
      {"x\xC2\xA0\ny", {{text, 3}, {lineEnd, 1}, {text, 1}}},
      // A backslash break never takes the next line's space.
      {"x\\\n y", {{text, 1}, {lineBreak, 2}, {text, 2}}},
      {"x\\\r\ny", {{text, 1}, {lineBreak, 3}, {text, 1}}},
  });
}

TEST(MarkupLex, BlankRunsAndTabs) {
  check({
      {"      x", {{indentSpaces, 4}, {spaceRun, 2}, {text, 1}}},
      {"     x", {{indentSpaces, 4}, {text, 2}}},
      {"    x", {{indentSpaces, 4}, {text, 1}}},
      {"        x", {{indentSpaces, 4}, {indentSpaces, 4}, {text, 1}}},
      {"   x", {{spaceRun, 3}, {text, 1}}},
      {"a  b", {{text, 1}, {spaceRun, 2}, {text, 1}}},
      {"a b", {{text, 3}}},
      {" \tx", {{spaceRun, 1}, {indentTab, 1}, {text, 1}}},
      {"\t\tx", {{indentTab, 1}, {indentTab, 1}, {text, 1}}},
      {"  \tx", {{spaceRun, 2}, {indentTab, 1}, {text, 1}}},
      {"\xC2\xA0\xC2\xA0x", {{spaceRun, 4}, {text, 1}}},
      {"\xC2\xA0 \xC2\xA0 x", {{indentSpaces, 6}, {text, 1}}},
      {"\xC2\xA0\tx", {{spaceRun, 2}, {indentTab, 1}, {text, 1}}},
      // A blank run that reaches the end of the text is no line break.
      {"x  ", {{text, 1}, {spaceRun, 2}}},
      {"x    ", {{text, 1}, {indentSpaces, 4}}},
      // A lone C2 byte ends a blank run like any other byte.
      {"  \xC2x", {{spaceRun, 2}, {text, 2}}},
  });
}

// Long runs are cut into indentSpaces tokens only when no line end follows
// the whole run; the decision holds for every piece of the run.
TEST(MarkupLex, LongBlankRuns) {
  static const struct {
    std::size_t blanks;
    std::string_view after;
    std::vector<lexed> tail;  // the tokens after the 250 indentSpaces
  } cases[] = {
      {1000, "x", {{text, 1}}},
      {1001, "x", {{text, 2}}},
      {1002, "x", {{spaceRun, 2}, {text, 1}}},
      {1003, "\t", {{spaceRun, 3}, {indentTab, 1}}},
      {1001, "\t", {{spaceRun, 1}, {indentTab, 1}}},
      {1000, "", {}},
  };
  for (const auto& c : cases) {
    const std::string input = std::string(c.blanks, ' ') + std::string(c.after);
    std::vector<lexed> want(250, lexed{indentSpaces, 4});
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(lex(input), want) << c.blanks << " blanks";
  }
  // Before a line end the whole run is one break, however long.
  EXPECT_EQ(lex(std::string(1000, ' ') + "\n"), (std::vector<lexed>{{lineBreak, 1001}}));
  // No-break spaces count as blanks throughout.
  std::string mixed;
  for (int i = 0; i < 300; ++i) mixed += i % 2 ? " " : "\xC2\xA0";
  std::vector<lexed> want(75, lexed{indentSpaces, 6});
  want.push_back({text, 1});
  EXPECT_EQ(lex(mixed + "x"), want);
}

TEST(MarkupLex, HeadingMarks) {
  check({
      {"# h", {{atxMarker1, 2}, {text, 1}}},
      {"### h", {{atxMarker3, 4}, {text, 1}}},
      {"###### h", {{atxMarker6, 7}, {text, 1}}},
      {"#\t \th", {{atxMarker1, 4}, {text, 1}}},
      {"#\xC2\xA0h", {{atxMarker1, 3}, {text, 1}}},
      {"# \xC2x", {{atxMarker1, 2}, {text, 2}}},
      {"#\t\n", {{atxMarker1, 1}, {indentTab, 1}, {lineEnd, 1}}},
      {"##  \n", {{atxMarker2, 2}, {lineBreak, 3}}},
      {"#", {{atxMarker1, 1}}},
      {"##\r\n", {{atxMarker2, 2}, {lineEnd, 2}}},
      {"#tag", {{hashMark, 1}, {text, 3}}},
      {"##x", {{hashMark, 1}, {hashMark, 1}, {text, 1}}},
      {"#\xC2x", {{hashMark, 1}, {text, 2}}},
      {"####### a", {{hashMark, 1}, {atxMarker6, 7}, {text, 1}}},
      {"#######", {{hashMark, 1}, {atxMarker6, 6}}},
      {"a # b #", {{text, 2}, {atxMarker1, 2}, {text, 2}, {atxMarker1, 1}}},
  });
}

TEST(MarkupLex, ListNumbers) {
  check({
      {"1. x", {{listNumber, 2}, {text, 2}}},
      {"12.\tx", {{listNumber, 3}, {indentTab, 1}, {text, 1}}},
      {"3.\n", {{listNumber, 2}, {lineEnd, 1}}},
      {"3.\r", {{listNumber, 2}, {lineEnd, 1}}},
      {"4.\xC2\xA0x", {{listNumber, 2}, {text, 3}}},
      {"1.x", {{text, 3}}},
      {"1.", {{text, 2}}},
      {"12)", {{text, 2}, {parenClose, 1}}},
      {"a1. x", {{text, 1}, {listNumber, 2}, {text, 2}}},
      {"1.2. x", {{text, 2}, {listNumber, 2}, {text, 2}}},
      {"2024 was", {{text, 8}}},
  });
}

TEST(MarkupLex, CharacterReferences) {
  check({
      {"&amp;", {{ampersandEntity, 5}}},
      {"&AMP;", {{ampersandEntity, 5}}},
      {"&aMp;", {{ampersandEntity, 5}}},
      {"&ampx;", {{htmlEntity, 6}}},
      {"&a1;", {{htmlEntity, 4}}},
      {"&copy; x", {{htmlEntity, 6}, {text, 2}}},
      {"&#123;", {{htmlEntity, 6}}},
      {"&#x1F;", {{htmlEntity, 6}}},
      {"&#XaB;", {{htmlEntity, 6}}},
      {"&#;", {{ampersand, 1}, {hashMark, 1}, {text, 1}}},
      {"&#12a;", {{ampersand, 1}, {hashMark, 1}, {text, 4}}},
      {"&#x;", {{ampersand, 1}, {hashMark, 1}, {text, 2}}},
      {"&#xZZ;", {{ampersand, 1}, {hashMark, 1}, {text, 4}}},
      {"&a_b;", {{ampersand, 1}, {text, 1}, {underscore, 1}, {text, 2}}},
      {"& x", {{ampersand, 1}, {text, 2}}},
      {"&", {{ampersand, 1}}},
  });
}

TEST(MarkupLex, Backslashes) {
  check({
      {"\\ ", {{escaped, 2}}},
      {"\\*", {{escaped, 2}}},
      {"\\~", {{escaped, 2}}},
      {"\\a", {{backslash, 1}, {text, 1}}},
      {"\\1", {{backslash, 1}, {text, 1}}},
      {"\\\t", {{backslash, 1}, {indentTab, 1}}},
      {"\\\xC3\xA9", {{backslash, 1}, {text, 2}}},
      {"\\", {{backslash, 1}}},
      {"\\\\(", {{mathParenOpen, 3}}},
      {"\\\\)", {{mathParenClose, 3}}},
      {"\\\\[", {{mathBracketOpen, 3}}},
      {"\\\\]", {{mathBracketClose, 3}}},
      {"\\\\x", {{escaped, 2}, {text, 1}}},
      {"\\\\\\(", {{escaped, 2}, {escaped, 2}}},
  });
}

TEST(MarkupLex, SingleMarkers) {
  static constexpr struct {
    std::string_view text;
    token_kind kind;
  } cases[] = {
      {"{++", criticAdditionOpen},
      {"++}", criticAdditionClose},
      {"{--", criticDeletionOpen},
      {"--}", criticDeletionClose},
      {"{>>", criticCommentOpen},
      {"<<}", criticCommentClose},
      {"{~~", criticSubstitutionOpen},
      {"~>", criticSubstitutionDivider},
      {"~~}", criticSubstitutionClose},
      {"{==", criticHighlightOpen},
      {"==}", criticHighlightClose},
      {"*", star},
      {"_", underscore},
      {"[", bracketOpen},
      {"]", bracketClose},
      {"[>", bracketAbbreviation},
      {"[^", bracketFootnote},
      {"[?", bracketGlossary},
      {"[#", bracketCitation},
      {"![", bracketImage},
      {"[%", bracketVariable},
      {"(", parenOpen},
      {")", parenClose},
      {"<", angleOpen},
      {">", angleClose},
      {"{{", bracesDoubleOpen},
      {"}}", bracesDoubleClose},
      {"`", backticks},
      {"`````", backticks},
      {":", colon},
      {"---", dashEm},
      {"--", dashEn},
      {"-", dashEn},
      {"...", ellipsis},
      {". . .", ellipsis},
      {"'", quoteSingleMark},
      {"\"", quoteDoubleMark},
      {"''", apostrophesDouble},
      {"<!--", htmlCommentOpen},
      {"-->", htmlCommentClose},
      {"$", mathDollar},
      {"$$", mathDollarDouble},
      {"=", equals},
      {"|", kind::pipe},
      {"|||", kind::pipe},
      {"+", plus},
      {"/", slash},
      {"^", caret},
      {"~", tilde},
      {"{{TOC}}", tocMarker},
      {"{{TOC:3}}", tocMarkerDepth},
      {"{{TOC:2-4}}", tocMarkerRange},
      {"{=", rawFilterOpen},
      {"{", braceOpen},
      {"}", braceClose},
      {"%", percent},
      {"\xEF\xBF\xBC", objectReplacement},
  };
  for (const auto& c : cases) {
    std::vector<lexed> want{{c.kind, c.text.size()}};
    EXPECT_EQ(lex(c.text), want) << "input: \"" << c.text << "\"";
  }
}

// Where a longer pattern fails part way, the longest shorter match wins and
// scanning resumes right after it.
TEST(MarkupLex, FallsBackToShorterMatches) {
  check({
      {"{+x", {{braceOpen, 1}, {plus, 1}, {text, 1}}},
      {"----", {{dashEm, 3}, {dashEn, 1}}},
      {"+++}", {{plus, 1}, {criticAdditionClose, 3}}},
      {"{{{", {{bracesDoubleOpen, 2}, {braceOpen, 1}}},
      {"$$$", {{mathDollarDouble, 2}, {mathDollar, 1}}},
      {"'''", {{apostrophesDouble, 2}, {quoteSingleMark, 1}}},
      {"<!---", {{htmlCommentOpen, 4}, {dashEn, 1}}},
      {"<!-x", {{angleOpen, 1}, {text, 1}, {dashEn, 1}, {text, 1}}},
      {"{==}", {{criticHighlightOpen, 3}, {braceClose, 1}}},
      {"{=}", {{rawFilterOpen, 2}, {braceClose, 1}}},
      {"{{TOC:23}}",
       {{bracesDoubleOpen, 2}, {text, 3}, {colon, 1}, {text, 2}, {bracesDoubleClose, 2}}},
      {"{{TOC:2-}}",
       {{bracesDoubleOpen, 2},
        {text, 3},
        {colon, 1},
        {text, 1},
        {dashEn, 1},
        {bracesDoubleClose, 2}}},
      {"{{toc}}", {{bracesDoubleOpen, 2}, {text, 3}, {bracesDoubleClose, 2}}},
      {"--->", {{dashEm, 3}, {angleClose, 1}}},
      {"~~>", {{tilde, 1}, {criticSubstitutionDivider, 2}}},
      {"~~", {{tilde, 1}, {tilde, 1}}},
      {"==", {{equals, 1}, {equals, 1}}},
      {"<<", {{angleOpen, 1}, {angleOpen, 1}}},
      {"{>", {{braceOpen, 1}, {angleClose, 1}}},
      {". .", {{text, 3}}},
      {"..", {{text, 2}}},
      {"....", {{ellipsis, 3}, {text, 1}}},
      {"!x", {{text, 2}}},
      {"[[>", {{bracketOpen, 1}, {bracketAbbreviation, 2}}},
      {"\xEF\xBF\xBD", {{text, 3}}},
  });
}

TEST(MarkupLex, NeverCutsIntoMultiByteCharacters) {
  // U+00E9, U+2019, U+1F600, an object replacement and malformed bytes.
  check({{"\xC3\xA9*\xE2\x80\x99*\xF0\x9F\x98\x80\xEF\xBF\xBC\xFF\xC2",
          {{text, 2},
           {star, 1},
           {text, 3},
           {star, 1},
           {text, 4},
           {objectReplacement, 3},
           {text, 2}}}});
}

TEST(MarkupLex, TokenStartingBeforeLimitMayEndAfterIt) {
  EXPECT_EQ(lex("a{++b", 2), (std::vector<lexed>{{text, 1}, {criticAdditionOpen, 3}}));
  EXPECT_EQ(lex("12. x", 1), (std::vector<lexed>{{listNumber, 3}}));
  EXPECT_EQ(lex("# heading", 1), (std::vector<lexed>{{atxMarker1, 2}}));
  // Text stops at the limit, and so does a run of digits.
  EXPECT_EQ(lex("abcdef", 3), (std::vector<lexed>{{text, 3}}));
  EXPECT_EQ(lex("123456 x", 2), (std::vector<lexed>{{text, 2}}));
}

TEST(MarkupLex, ScansARangeInsideText) {
  const std::string text = "ab *c* d";
  lexer_cursor cur{text.c_str() + 3, text.c_str() + 3, nullptr, nullptr};
  const char* limit = text.c_str() + 6;
  EXPECT_EQ(markup_lex(&cur, limit), star);
  EXPECT_EQ(cur.start - text.c_str(), 3);
  EXPECT_EQ(markup_lex(&cur, limit), star);
  EXPECT_EQ(cur.start - text.c_str(), 5);
  EXPECT_EQ(cur.cursor - text.c_str(), 6);
  EXPECT_EQ(markup_lex(&cur, limit), kind::root);
}

// Every byte value in every position: the lexer always advances, tiles the
// text, and never reads past the terminating NUL (ASan checks the reads).
TEST(MarkupLex, TilesArbitraryBytes) {
  std::string text;
  unsigned state = 12345;
  for (int i = 0; i < 20000; ++i) {
    state = state * 1103515245u + 12345u;
    static constexpr std::string_view alphabet = "# \t\n\r*_[]{}+-=~<>!`'\"&;\\.:0123456789|$%^/aZ";
    unsigned pick = (state >> 16) % (alphabet.size() + 8);
    if (pick < alphabet.size()) {
      text += alphabet[pick];
    } else {
      static constexpr unsigned char high[] = {0xC2, 0xA0, 0xEF, 0xBF, 0xBC, 0xE0, 0x80, 0xF4};
      text += char(high[pick - alphabet.size()]);
    }
  }
  std::size_t total = 0;
  for (const auto& t : lex(text)) total += t.length;
  EXPECT_EQ(total, text.size());
  // Same check on many short suffixes, each with its NUL right after it.
  for (std::size_t n = 0; n < 64; ++n) {
    std::string piece = text.substr(text.size() - 1 - n * 7, n);
    std::size_t sum = 0;
    for (const auto& t : lex(piece)) sum += t.length;
    EXPECT_GE(sum, piece.size());
  }
}

// The non-text tokens of text[0, end) as {kind, offset, length}, with each
// call's limit `window` bytes past the cursor (or at the end). Text runs are
// looked at several bytes at once only while enough bytes are left before
// the limit, so a window of one steps over them byte by byte.
std::vector<std::size_t> tokens_in_windows(const std::string& text, std::size_t window) {
  const char* base = text.c_str();
  const char* end = base + text.size();
  lexer_cursor cur{base, base, nullptr, nullptr};
  std::vector<std::size_t> out;
  while (cur.cursor < end) {
    const char* limit = std::min<const char*>(end, cur.cursor + window);
    const token_kind k = markup_lex(&cur, limit);
    if (k == kind::root) continue;  // a text run reached the limit
    out.insert(out.end(), {std::size_t(k), std::size_t(cur.start - base),
                           std::size_t(cur.cursor - cur.start)});
  }
  return out;
}

TEST(MarkupLex, TextRunsAlikeWhateverTheLimit) {
  // Mostly words and single spaces, so that runs cross many 16-byte windows
  // and end at every place in one.
  std::vector<std::string_view> pieces;
  static constexpr std::string_view kPieces =
      "a|Zq|word|longerwordsss| | | |  |,|;|?|@|\x01|.|1|12.|*|!|\t|\n|\xC2\xA0|\xC3\xA9|"
      "\xEF\xBF\xBC|\xEF|#";
  for (std::size_t at = 0; at < kPieces.size();) {
    const std::size_t bar = std::min(kPieces.find('|', at), kPieces.size());
    pieces.push_back(kPieces.substr(at, bar - at));
    at = bar + 1;
  }
  unsigned state = 2024;
  for (int round = 0; round < 40; ++round) {
    std::string text;
    while (text.size() < 600) {
      state = state * 1103515245u + 12345u;
      unsigned pick = (state >> 16) % 64;
      text += pick < pieces.size() ? pieces[pick] : pieces[pick % 5];
    }
    const auto whole = tokens_in_windows(text, text.size());
    for (std::size_t window : {1, 5, 16, 17, 18, 33}) {
      EXPECT_EQ(tokens_in_windows(text, window), whole) << "window " << window << ": " << text;
    }
  }
}

// A token as the tokenizer stores it: kind, offset and length; `line_end`
// gives the kind the lexer returned for a token that closes a line.
struct stored {
  int kind;
  std::size_t start;
  std::size_t length;
  int line_end;
  bool operator==(const stored&) const = default;
};

void PrintTo(const stored& t, std::ostream* os) {
  *os << "{" << t.kind << ", " << t.start << ", " << t.length << ", " << t.line_end << "}";
}

bool is_line_end(token_kind k) {
  return k == lineEnd || k == lineEndSpace || k == lineBreak || k == lineBreakSpace;
}

// The tokens of text[0, limit) from markup_lex called once per token, with
// text tokens between them and the blank of lineEndSpace and lineBreakSpace
// cut off as a spaceRun of its own.
std::vector<stored> by_single_calls(const char* base, const char* limit,
                                    lexer_cursor* left = nullptr) {
  lexer_cursor cur{base, base, nullptr, nullptr};
  std::vector<stored> out;
  const char* text_from = base;
  for (;;) {
    const token_kind k = markup_lex(&cur, limit);
    if (k == kind::root) break;
    if (cur.start > text_from)
      out.push_back({text, std::size_t(text_from - base), std::size_t(cur.start - text_from), 0});
    const bool carries = k == lineEndSpace || k == lineBreakSpace;
    const int stored_kind = k == lineEndSpace ? lineEnd : k == lineBreakSpace ? lineBreak : k;
    const std::size_t length = std::size_t(cur.cursor - cur.start) - (carries ? 1 : 0);
    out.push_back({stored_kind, std::size_t(cur.start - base), length, is_line_end(k) ? k : 0});
    if (carries) out.push_back({spaceRun, std::size_t(cur.cursor - 1 - base), 1, 0});
    text_from = cur.cursor;
  }
  if (text_from < limit)
    out.push_back({text, std::size_t(text_from - base), std::size_t(limit - text_from), 0});
  if (left != nullptr) *left = cur;
  return out;
}

// The same from markup_lex_lines, checking each line token: its extent,
// links and tail. With `stop_after` set, the sink stops the lexing after
// that many lines.
struct line_check {
  const char* base;
  std::vector<stored> out;
  std::size_t line_start = 0;
  int lines = 0;
  int stop_after = -1;
  bool ended = false;
};

bool check_line(void* context, token* line, token_kind k) {
  auto& c = *static_cast<line_check*>(context);
  EXPECT_FALSE(c.ended) << "a line after the last";
  ++c.lines;
  EXPECT_EQ(line->type, kind::root);
  EXPECT_EQ(line->next, nullptr);
  EXPECT_EQ(std::size_t(line->start), c.line_start);
  const token* last = nullptr;
  for (const token* t = line->child; t != nullptr; t = t->next) {
    EXPECT_EQ(t->prev, last);
    c.out.push_back({t->type, std::size_t(t->start), std::size_t(t->length), 0});
    last = t;
  }
  if (last != nullptr) {
    EXPECT_EQ(line->child->tail, last);
    EXPECT_EQ(std::size_t(line->start + line->length), std::size_t(last->start + last->length));
  } else {
    EXPECT_EQ(line->length, 0u);
  }
  if (k == kind::root) {
    c.ended = true;
  } else if (last == nullptr || !is_line_end(token_kind(last->type))) {
    ADD_FAILURE() << "a line given an end kind does not end with a line end";
    c.ended = true;
  } else {
    EXPECT_TRUE(is_line_end(k));
    c.out.back().line_end = k;
    // The next line starts where the line end stops: at a carried blank, if any.
    c.line_start = std::size_t(last->start + last->length);
  }
  token_drop_tree(line);
  return !c.ended && c.lines != c.stop_after;
}

std::vector<stored> by_lines(const char* base, const char* limit, int stop_after = -1,
                             lexer_cursor* left = nullptr) {
  lexer_cursor cur{base, base, nullptr, nullptr};
  line_check c{base, {}};
  c.stop_after = stop_after;
  markup_lex_lines(&cur, limit, base, check_line, &c);
  EXPECT_TRUE(c.ended || c.lines == stop_after);
  if (left != nullptr) *left = cur;
  return c.out;
}

// The tokens markup_lex gives from `cur` on to `limit`, as kind, start and end.
std::vector<stored> lexed_from(lexer_cursor cur, const char* base, const char* limit) {
  std::vector<stored> out;
  for (token_kind k; (k = markup_lex(&cur, limit)) != kind::root;)
    out.push_back({k, std::size_t(cur.start - base), std::size_t(cur.cursor - cur.start), 0});
  return out;
}

// Whole lines from one call each give the tokens that calls per token give,
// including lines that end at a limit inside the text.
TEST(MarkupLexLine, MatchesOneCallPerToken) {
  std::vector<std::string> texts = {
      "",
      "abc *x* _y_\n",
      "a\n b\n  c\n   d\n",
      "x  \n y\r\n\ttab\n",
      "        eight blanks then text\n          ten\n",
      "# h #\n1. item\n* [a](b) `c` {++d++}\n",
      "no line end at all",
      "\n\n\r\r\n",
      "\xC2\xA0   \xC2\xA0\xC2\xA0  \xC2\xA0   x\n            \n\t    y",
      "                  z",
  };
  // A line of more tokens than one slab holds.
  {
    std::string t;
    for (int i = 0; i < 1500; ++i) t += "*a";
    texts.push_back(t + "\nb\n");
  }
  // Many lines, with blanks carried into the next line.
  for (const char* line : {"a  \n b\n", "x\n", " \n", "c\\\n \t\n"}) {
    std::string t;
    for (int i = 0; i < 40; ++i) t += line;
    texts.push_back(t);
  }
  unsigned state = 777;
  for (int n = 0; n < 40; ++n) {
    std::string t;
    for (int i = 0; i < 300; ++i) {
      state = state * 1103515245u + 12345u;
      static constexpr std::string_view alphabet = "# \t\n\r*_[]{}+-=~<>!`'\"&;\\.:09|$aZ  \n";
      t += alphabet[(state >> 16) % alphabet.size()];
    }
    texts.push_back(t);
  }
  texts.push_back("        cut inside blanks");
  texts.push_back("a\n            ");
  for (const std::string& t : texts) {
    const char* base = t.c_str();
    for (std::size_t limit : {t.size(), t.size() / 2, t.size() / 3}) {
      lexer_cursor by_line{}, by_token{};
      EXPECT_EQ(by_lines(base, base + limit, -1, &by_line),
                by_single_calls(base, base + limit, &by_token))
          << "input: \"" << t << "\" limit " << limit;
      // Lexing on from where each stopped gives the same tokens.
      EXPECT_EQ(lexed_from(by_line, base, base + t.size()),
                lexed_from(by_token, base, base + t.size()))
          << "input: \"" << t << "\" limit " << limit;
    }
    // A sink that stops after some lines has had exactly those lines.
    const std::vector<stored> all = by_single_calls(base, base + t.size());
    for (int stop : {1, 3}) {
      std::vector<stored> first;
      int ends = 0;
      for (const stored& token : all) {
        if (ends == stop) break;
        first.push_back(token);
        if (token.line_end != 0) ++ends;
      }
      if (ends == stop) {
        EXPECT_EQ(by_lines(base, base + t.size(), stop), first) << t;
      }
    }
  }
}

// Every byte, alone, doubled and before each kind of follower, gives the same
// tokens line by line (which takes the frequent markers and line feeds
// without the scanner) as one call per token, with the limit at every byte.
TEST(MarkupLexLine, EveryByteAlikeWithoutTheScanner) {
  static constexpr std::string_view followers[] = {
      " ", "\n", "a", "|", "`", "\xC2\xA0", "\t", "\r", "0", "*", " x", std::string_view("\0", 1)};
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    std::string t = "x";
    for (std::string_view f : followers) {
      t += c;
      t += c;
      t += f;
      t += c;
      t += c;
      t += c;
      t += f;
    }
    const char* base = t.c_str();
    for (std::size_t limit = 0; limit <= t.size(); ++limit) {
      ASSERT_EQ(by_lines(base, base + limit), by_single_calls(base, base + limit))
          << "byte " << b << " limit " << limit;
    }
  }
  // Runs of every length up to 20 after text, a token and a line start.
  for (const char c : {'|', '`', '*', '\n'}) {
    std::string t;
    for (std::size_t n = 1; n <= 20; ++n)
      t += "ab" + std::string(n, c) + "c:" + std::string(n, c) + "\n" + std::string(n, c);
    const char* base = t.c_str();
    for (std::size_t limit = 0; limit <= t.size(); limit += 3) {
      ASSERT_EQ(by_lines(base, base + limit), by_single_calls(base, base + limit))
          << "runs of " << c << " limit " << limit;
    }
  }
}

}  // namespace
