/*
 * Fixes what each markup recogniser accepts and how many bytes it takes. A recogniser gets a
 * NUL-terminated text and answers for a match at its very start, with 0 for no match; the
 * alignment cell is the exception, as it returns a code instead of a length. The tables run
 * through one helper that calls the recogniser on a fresh copy of the text. Two tests go beyond
 * fixed rows: one compares the table separator with a regular expression on generated rows, and
 * the last runs the recognisers on every prefix of mixed inputs. Lengths are in bytes, so a
 * character outside ASCII counts for two to four.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "markup/scanners_internal.h"

namespace {

using scanner = size_t (*)(const char*) noexcept;

// The number wanted is a byte length, or 0 for no match, except in the alignment cell table, where
// it is a code.
struct scan_case {
  std::string_view text;
  size_t want;
};

// Runs each case on a copy of its text, so that the terminating NUL follows
// the text directly and ASan catches any read past it.
void check(scanner scan, const std::vector<scan_case>& cases) {
  // A failed row does not stop the loop, so one run reports every wrong row of a table.
  for (const auto& c : cases) {
    const std::string text(c.text);
    EXPECT_EQ(scan(text.c_str()), c.want) << "input: \"" << c.text << "\"";
  }
}

// --- line constructs -------------------------------------------------------------

TEST(Scanners, AtxHeadingMarker) {
  // The length takes in the marks, the blank and the first character of the title, which proves
  // that there is one: "### Title" gives 3 + 1 + 1 = 5. That character is taken whole, so é makes
  // "# é" 4 bytes long, and a lone C3 is refused. Seven marks are accepted here; a limit on the
  // level is not this function's concern.
  check(match_atx_heading_marker, {
                                      {"# a", 3},
                                      {"#\ta", 3},
                                      {"### Title", 5},
                                      {"####### a", 9},
                                      {"# \xC3\xA9t\xC3\xA9", 4},
                                      {"#\xC2\xA0x", 4},
                                      {"#a", 0},
                                      {"# ", 0},
                                      {"# \n", 0},
                                      {"#  \t\r\n", 0},
                                      {"# \xC3", 0},
                                      {"a # b", 0},
                                  });
}

TEST(Scanners, SetextUnderline) {
  // At least two equal signs or two hyphens are needed, with up to three blanks before them and
  // nothing but the line end after. The line end is part of the length, and so is a no-break space
  // at two bytes: three of them, two hyphens and a line feed make 9. A missing line end is fine at
  // the end of the text.
  check(match_setext_underline, {
                                    {"==\n", 3},
                                    {"===", 3},
                                    {"--\r\n", 4},
                                    {"   ---\n", 7},
                                    {"\xC2\xA0\xC2\xA0\xC2\xA0--\n", 9},
                                    {"=\n", 0},
                                    {"= =\n", 0},
                                    {"--- \n", 0},
                                    {"    ---\n", 0},
                                    {"\t---\n", 0},
                                    {"=-\n", 0},
                                    {"--x\n", 0},
                                });
}

TEST(Scanners, Fences) {
  // Both recognisers run on each text, because the two overlap: a fence followed by blanks matches
  // both, as "```  \t" does with 7 and 7. A caller that has to tell them apart must therefore
  // settle the order itself. The information text may not hold a backtick or a single quote, and a
  // malformed byte in it refuses the line.
  static constexpr struct {
    std::string_view text;
    size_t plain, info;
  } cases[] = {
      {"```\n", 4, 0},         {"```", 3, 0},
      {"~~~~~\r\n", 7, 7},  // the info may hold tildes
      {"   ````\n", 8, 0},     {"``` x\n", 0, 6},
      {"```{=html}\n", 0, 11}, {"~~~ python\n", 0, 11},
      {"```js`\n", 0, 0},      {"```it's\n", 0, 0},
      {"```  \t\n", 7, 7},     {"``\n", 0, 0},
      {"    ```\n", 0, 0},     {"```\xC3\xA9\n", 0, 6},
      {"```x\xC3\n", 0, 0},    {"````js\n", 0, 7},
  };
  for (const auto& c : cases) {
    const std::string text(c.text);
    EXPECT_EQ(match_fence_plain(text.c_str()), c.plain) << text;
    EXPECT_EQ(match_fence_with_info(text.c_str()), c.info) << text;
  }
}

TEST(Scanners, MetadataLine) {
  check(match_metadata_line, {
                                 {"Title: My doc\n", 14},
                                 {"a:b\n", 4},
                                 {"My Title: x\n", 12},
                                 {"Title:", 6},
                                 {"Title:\r\nnext", 8},
                                 {"key_1-2.x: \xC3\xA9\n", 14},
                                 {"http://example.com\n", 19},
                                 {"---\nT: x\n", 9},
                                 {"---\r\nT: x", 9},
                                 {"---\rT: x\n", 9},
                                 {"  -----\nT: x\n", 13},
                                 {"_x: v\n", 0},
                                 {"\xC3\x89t\xC3\xA9: v\n", 0},
                                 {"Title\n", 0},
                                 {"Title: x\xFF\n", 0},
                                 {"---", 0},
                                 {"---\n", 0},
                                 {"---\n\nT: x\n", 0},
                                 {"---\nplain text\n", 0},
                                 {"--- \nT: x\n", 0},
                                 {"--\nT: x\n", 0},
                             });
}

TEST(Scanners, MetadataKey) {
  // Matches when nothing but blanks stands between the colon and the line end, and counts those
  // blanks and the line end: "Title: \t\n" is 6 + 2 + 1 = 9.
  check(match_metadata_key_only, {
                                     {"Title:\n", 7},
                                     {"Title: \t\n", 9},
                                     {"Title:", 6},
                                     {"Title: x\n", 0},
                                     {"Title\n", 0},
                                 });
  // Gives the length before the colon, which has to be there but is not counted. Blanks in front
  // of the colon are included: "My Title : x" gives 9 for 8 letters and spaces plus one more
  // space, so a caller wanting the bare key still has to trim it.
  check(match_metadata_key, {
                                {"Title: x", 5},
                                {"My Title : x", 9},
                                {"a\t\xC2\xA0: x", 4},
                                {"base-url.x_y: z", 12},
                                {"_x: v", 0},
                                {": v", 0},
                            });
}

TEST(Scanners, DefinitionMarker) {
  // Counts the indent, the colon and one character after it, to show that the line has content. A
  // blank is enough for that character, so ": \n" gives 2, but a line end or the end of the text
  // is not.
  check(match_definition_marker, {
                                     {": x", 2},
                                     {":x", 2},
                                     {"::", 2},
                                     {": \n", 2},
                                     {":\tx", 2},
                                     {"   : x", 5},
                                     {":\xC3\xA9", 3},
                                     {":\n", 0},
                                     {":", 0},
                                     {":\xC3", 0},
                                     {"    : x", 0},
                                 });
}

TEST(Scanners, TableSeparatorLine) {
  // A row needs at least one bar after a cell: "-|" is enough, while "---" and "|---" are not.
  // Blanks may stand before the first cell but not before a leading bar, and a cell may not be
  // empty or hold a blank inside. The length covers trailing blanks and the line end: "  ---|---
  // \r\n" is 2 + 3 + 1 + 3 + 2 + 2 = 13.
  check(match_table_separator_line,
        {
            {"|---|---|\n", 10}, {"---|---", 7},      {"- | -\n", 6},       {"-|", 2},
            {":|", 2},           {"| --|-- |\n", 10}, {"|:--:|--+|=|", 12}, {"  ---|---  \r\n", 13},
            {"\t|---|", 0},      {"---", 0},          {"|---", 0},          {"|-", 0},
            {" |--|", 0},        {"| |", 0},          {"|---|x", 0},        {"|---||---|", 0},
            {"|-- -|", 0},       {"+--+--+", 0},      {"|a|b|", 0},
        });
  // No-break spaces count as blanks; their lone bytes do not. Each kind of
  // line end counts, CR LF as one.
  check(match_table_separator_line, {
                                        {"|\xC2\xA0--\xC2\xA0|", 8},
                                        {"\xC2\xA0--|--\xC2\xA0", 9},
                                        {"|--\xC2|", 0},
                                        {"|--\xA0|", 0},
                                        {"\xC2--|", 0},
                                        {"|--|\r", 5},
                                        {"|--|\r\n|--|", 6},
                                        {"|--|\n\r", 5},
                                        {"|--|  --  |\t\n", 13},
                                        {"|--|--", 6},
                                        {"|--|--x", 0},
                                        {"|--|  ", 6},
                                        {"|", 0},
                                        {"||", 0},
                                        {"", 0},
                                        {"--|\xC3\xA9", 0},
                                    });
}

// The separator pattern as a regular expression over bytes; random rows of
// the bytes that matter get the same length from both.
TEST(Scanners, TableSeparatorLineMatchesItsPattern) {
  // A blank is an alternation and not a bracket set, because a no-break space is two bytes. In a
  // set over bytes, C2 or A0 alone would pass as a blank.
  const std::string w = "(?: |\t|\xC2\xA0)";
  const std::string body = "[-+:=]+";
  // The pair CR LF comes before the single characters in the last group. With CR first, "--|" and
  // CR LF would match as 4 bytes rather than 5.
  const std::regex pattern("^(?:\\|" + w + "*|" + w + "+)?" + body + w + "*\\|(?:" + w + "*" +
                           body + w + "*\\|)*(?:" + w + "*" + body + ")?" + w +
                           "*(?:\r\n|\n|\r|$)");
  // Bars appear twice among the 16 pieces to make valid rows more likely. The lone C2 is the first
  // half of a no-break space, there to catch code that looks at one byte of the pair.
  static const char* pieces[] = {"|",  "|",  "-",        "--",   ":", "+",    "=",  " ",
                                 "\t", "  ", "\xC2\xA0", "\xC2", "x", "\r\n", "\n", "\r"};
  // A fixed start makes each run produce the same rows, so a failure can be repeated.
  std::uint32_t seed = 7;
  // The comma expression first stores the new state and then returns bits 16 to 30 of it. The
  // multiplication wraps at 32 bits, which is defined for this unsigned type. From 7 the state
  // becomes 3429651764, the value returned is 19564, and 19564 % 12 makes the first row 4 pieces
  // long.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  int matched = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    // Between 0 and 11 pieces, so the empty text is among the possible inputs.
    const int n = static_cast<int>(next() % 12);
    for (int i = 0; i < n; ++i) text += pieces[next() % std::size(pieces)];
    std::smatch m;
    // The pattern needs at least one body character and one bar, so a match is never empty and 0
    // can stand for no match without doubt.
    const size_t want = std::regex_search(text, m, pattern) ? size_t(m.length(0)) : 0;
    EXPECT_EQ(match_table_separator_line(text.c_str()), want) << "input: \"" << text << "\"";
    if (want != 0) ++matched;
  }
  // If nearly every random row failed to match, the comparison would be of 0 with 0 and prove
  // little. This guards the choice of pieces and the start value when either is changed.
  EXPECT_GT(matched, 100);
}

TEST(Scanners, TableAlignmentCell) {
  // The answer is a sum of flags and not a length: 1 for a colon on the left, 2 for one on the
  // right, 4 in place of both when there are two, and 8 more for a trailing plus. So ":--:+" gives
  // 4 + 8 = 12. A plain "---" gives 0, the same as text that is no cell at all, and a caller
  // cannot tell the two apart from the answer.
  check(match_table_alignment_cell, {
                                        {":--", 1},
                                        {"--:", 2},
                                        {":-:", 4},
                                        {"---+", 8},
                                        {":--+", 9},
                                        {"--:+", 10},
                                        {":--:+", 12},
                                        {":=-=", 1},
                                        {"  :-: |x", 4},
                                        {"-:\n", 2},
                                        {"---", 0},
                                        {"-:-", 0},
                                        {":--:x", 0},
                                        {":", 0},
                                        {"::", 0},
                                        {"x", 0},
                                    });
}

TEST(Scanners, DefinitionStarts) {
  // Rows name their own recogniser, since the kinds share one shape and differ in the mark after
  // the bracket. The length runs to the end of the line without the line end: "[>HTML]: Hyper
  // Text" is 8 + 1 + 10 = 19. The link form takes "[^1]: x" and "[>]: x" as well, so it does not
  // by itself exclude the other kinds. Something must follow the colon, if only a blank: "[^1]:
  // \xFF" gives 6 and "[^1]:\xFF" gives 0.
  static constexpr struct {
    scanner scan;
    std::string_view text;
    size_t want;
  } cases[] = {
      {match_abbreviation_definition_start, "[>HTML]: Hyper Text", 19},
      {match_abbreviation_definition_start, "[>HTML]: Hyper Text\nnext", 19},
      {match_abbreviation_definition_start, "   [>a]: x", 10},
      {match_abbreviation_definition_start, "[>HTML]:\n", 0},
      {match_abbreviation_definition_start, "[>HTML]:", 0},
      {match_abbreviation_definition_start, "[>a]b]: x", 0},
      {match_abbreviation_definition_start, "[>a\\]: x", 0},
      {match_abbreviation_definition_start, "[>]: x", 0},
      {match_abbreviation_definition_start, "[>a] : x", 0},
      {match_abbreviation_definition_start, "    [>a]: x", 0},
      {match_abbreviation_definition_start, "[>a\\b]: x", 9},
      {match_abbreviation_definition_start, "[>a[b]: x", 9},
      {match_abbreviation_definition_start, "[>a]: x\xFFy", 7},
      {match_citation_definition_start, "[#doe]: Doe 2001", 16},
      {match_citation_definition_start, "[>doe]: Doe 2001", 0},
      {match_footnote_definition_start, "[^1]: Note", 10},
      {match_footnote_definition_start, "[^\xC3\xA9]: ", 7},
      {match_footnote_definition_start, "[1]: Note", 0},
      {match_glossary_definition_start, "[?term]: meaning", 16},
      {match_glossary_definition_start, "[?term\n]: meaning", 0},
      {match_link_definition_start, "[a]: x", 6},
      {match_link_definition_start, "[>]: x", 6},
      {match_link_definition_start, "[ ]: x", 6},
      {match_link_definition_start, "[^1]: x", 7},
      {match_link_definition_start, "[]: x", 0},
      {match_link_definition_start, "[a]:", 0},
      // The rest of the line ends at a line end, NUL, or a byte that begins
      // no well-formed character; each multi-byte form is taken whole.
      {match_footnote_definition_start, "[^1]: a\r\nb", 7},
      {match_footnote_definition_start, "[^1]: \xC3\xA9\xE0\xA0\x80\xED\x9F\xBFx", 15},
      {match_footnote_definition_start, "[^1]: \xF0\x90\x80\x80\xF3\xBF\xBF\xBF\xF4\x8F\xBF\xBF",
       18},
      {match_footnote_definition_start, "[^1]: a\xE0\x9F\x80", 7},
      {match_footnote_definition_start, "[^1]: a\xF0\x8F\x80\x80", 7},
      {match_footnote_definition_start, "[^1]: a\xF4\x90\x80\x80", 7},
      {match_footnote_definition_start, "[^1]: a\xC1\x80", 7},
      {match_footnote_definition_start, "[^1]: a\xE1\x80", 7},
      {match_footnote_definition_start, "[^1]: a\xF5\x80\x80\x80", 7},
      {match_footnote_definition_start, "[^1]: \xFF", 6},
      {match_footnote_definition_start, "[^1]:\xFF", 0},
      {match_link_definition_start, "[a]: x\ty\x7F", 9},
  };
  // The classifier's predicates: whether each match is not 0.
  using predicate = bool (*)(const char*) noexcept;
  // Pairs each recogniser with its yes-or-no form, so the rows above test both without a second
  // table. A new kind of definition has to be added here too, or its predicate goes untested.
  const std::pair<scanner, predicate> predicates[] = {
      {match_abbreviation_definition_start, abbreviation_definition_starts},
      {match_citation_definition_start, citation_definition_starts},
      {match_footnote_definition_start, footnote_definition_starts},
      {match_glossary_definition_start, glossary_definition_starts},
      {match_link_definition_start, link_definition_starts},
  };
  for (const auto& c : cases) {
    const std::string text(c.text);
    EXPECT_EQ(c.scan(text.c_str()), c.want) << text;
    for (const auto& [scan, starts] : predicates) {
      // Function pointers are compared to find the predicate that belongs to the row; the other
      // pairs are passed over.
      if (scan == c.scan) {
        EXPECT_EQ(starts(text.c_str()), c.want != 0) << text;
      }
    }
  }
}

TEST(Scanners, LinkDefinition) {
  // Unlike the start form, this one has to account for everything up to the line end, so stray
  // text after the destination or the title gives 0. One line break may stand between the colon
  // and the destination. A title may follow on the next line, but only without indent: for an
  // indented one the match stops after the first line, at 7, and leaves the title out.
  check(match_link_definition, {
                                   {"[a]: x.y \"T\"\n", 13},
                                   {"[a]: x.y 'T'", 12},
                                   {"[a]: x.y (T)\n", 13},
                                   {"[a]: x.y \"\"", 11},
                                   {"[a]: x.y \"it's (x)\"", 19},
                                   {"[a]:\n  x.y", 10},
                                   {"[a]:\r\nx.y\r\n", 11},
                                   {"[a]: x\"T\"", 9},
                                   {"[a]: <x>", 8},
                                   {"[a]: x  \t\n", 10},
                                   {"[a]: x\n\"T\"\n", 11},
                                   {"[a]: x\n  \"T\"\n", 7},
                                   {"   [a]: x", 9},
                                   {"[a]: x y", 0},
                                   {"[a]: x \"T\" width=40", 0},
                                   {"[a]: <x y>", 0},
                                   {"[a]: x (T (nested))", 0},
                                   {"[a]: x\xC2\xA0y", 0},
                                   {"[a]: x \"T\n\"", 0},
                                   {"[a]:\n\nx", 0},
                                   {"[a]:", 0},
                                   {"[a]: x\xFF", 0},
                                   {"[a] : x", 0},
                               });
}

// --- inline constructs -----------------------------------------------------------

TEST(Scanners, BlankRun) {
  // Takes blanks with at most one line end among them, so the run cannot cross an empty line: "
  // \n\n" stops after 2. CR LF counts as one line end, which makes "\r\n\t" 3 bytes.
  check(match_blank_run, {
                             {" \n a", 3},
                             {" \n\n", 2},
                             {"\t \xC2\xA0x", 4},
                             {"\r\n\t", 3},
                             {"\n", 1},
                             {"a", 0},
                             {"", 0},
                         });
}

TEST(Scanners, AttributeParts) {
  // The length ends before the equal sign, which this function does not ask for: "_x" alone is a
  // key of 2. A key may begin with a letter, an underscore or a colon, but not with a digit or a
  // hyphen.
  check(match_attribute_key, {
                                 {"width=4", 5},
                                 {":a_b-c.d1=", 9},
                                 {"_x", 2},
                                 {"1a", 0},
                                 {"-a", 0},
                             });
  // A quoted value is counted with its quotes, so an empty one gives 2 and stays distinct from no
  // match. It must close on its own line and may hold the other kind of quote. An unquoted value
  // ends at the first character it cannot hold: "x/y" gives 1.
  check(match_attribute_value, {
                                   {"40 x", 2},
                                   {"1.5em", 5},
                                   {"\"a b\" c", 5},
                                   {"'it \"q\"'", 8},
                                   {"\"\"", 2},
                                   {"\"\xC3\xA9\"", 4},
                                   {"x/y", 1},
                                   {"\"a\nb\"", 0},
                                   {"\"a", 0},
                                   {"\"\xFF\"", 0},
                                   {"/", 0},
                               });
}

TEST(Scanners, Attribute) {
  // Blanks are allowed before the key, with one line end at most, and after the equal sign, but
  // not between the key and the sign. The match may end in the middle of a word: " a=x/y" gives 4,
  // so a caller still has to look at what follows.
  check(match_attribute, {
                             {" width=40", 9},
                             {"width=40", 8},
                             {" a= 1", 5},
                             {" a=x/y", 4},
                             {" a=\"x y\"", 8},
                             {"\n a=1", 5},
                             {" a =1", 0},
                             {" a", 0},
                             {" a=", 0},
                             {" 1a=1", 0},
                             {" a=\"x\ny\"", 0},
                             {" a=\n1", 0},
                             {"\n\na=1", 0},
                         });
  // The list ends after the last complete attribute and leaves what follows uncounted, even the
  // blank: " a=1 b" gives 4. No blank is needed between two attributes when the first value is
  // quoted. An empty line ends the list, because the blanks before an attribute hold one line end
  // at most.
  check(match_attribute_list, {
                                  {" a=1 b=2 c=3", 12},
                                  {" a=\"1\"b=\"2\"", 11},
                                  {" a=1\n b=2", 9},
                                  {" a=1\n\n b=2", 4},
                                  {" a=1 b", 4},
                                  {" x", 0},
                              });
}

TEST(Scanners, EmailAddress) {
  // The part before the sign is limited to ASCII, while the part after it takes almost anything up
  // to a blank, a '>' or a malformed byte. That is why "a@@b" matches in full, with the second
  // sign as part of the address. A "mailto:" in any case is counted in the length.
  static constexpr scan_case cases[] = {
      {"a@b", 3},          {"mailto:a@b", 10}, {"MailTo:a@b", 10}, {"a.b+c@d.e", 9},
      {"a@b c", 3},        {"a@b>", 3},        {"a@@b", 4},        {"a@b\"<c", 6},
      {"a@b\xC2\xA0x", 3}, {"a@b\xC3\xA9", 5}, {"a@b\xC3", 3},     {"@b", 0},
      {"a@", 0},           {"a@ b", 0},        {"mailto:ab", 0},   {"a b@c", 0},
      {"\"a\"@b", 0},      {"\xC3\xA9@b", 0},
  };
  // Copied into a vector because the helper takes one, while the table stays a constant array that
  // both calls share.
  check(match_email_address, {std::begin(cases), std::end(cases)});
  // An e-mail address is a URL of its own length.
  check(match_url, {std::begin(cases), std::end(cases)});
}

TEST(Scanners, Url) {
  check(match_url, {
                       {"x://y/z?a=b&c=d", 15},
                       {"x://y z", 5},
                       {"x://y>", 5},
                       {"HTTPS://Example.com/(a)[b]\\", 27},
                       {"-x://a", 6},
                       {"x://", 0},
                       {"x:// y", 0},
                       {"x://>", 0},
                       {"x:/y", 0},
                       {"x:y", 0},
                       {"a.b://c", 0},
                       {"x_y://a", 0},
                       {"1x://a", 0},
                       {"www.example.com", 0},
                   });
}

TEST(Scanners, LinkDestinationAndTitle) {
  // The destination runs to the first blank or malformed byte and does not stop at a bracket:
  // "x)y" gives 3. The literal with the no-break space is split in two because a hexadecimal
  // escape takes as many digits as follow, and the b would otherwise be read as part of it.
  check(match_link_destination, {
                                    {"x)y", 3},
                                    {"<a b>", 2},
                                    {"a\tb", 1},
                                    {"a\xC2\xA0"
                                     "b",
                                     1},
                                    {"\xC3\xA9x\xFF", 3},
                                    {" x", 0},
                                    {"", 0},
                                });
  // A title ends at the first closing mark and brackets are not balanced: "(t (u))" gives 6 and
  // leaves the last bracket. The length includes both marks, so an empty quoted title gives 2. A
  // title does not cross a line end.
  check(match_link_title, {
                              {"(t (u))", 6},
                              {"\"it's\"", 6},
                              {"'say \"x\"'", 9},
                              {"\"\"", 2},
                              {"(a\tb)", 5},
                              {"\"open", 0},
                              {"\"a\nb\"", 0},
                              {"(a\nb)", 0},
                              {"x", 0},
                          });
}

// The bounded form gives the whole run's length cut at the bound, for every
// bound, including one that falls inside a multi-byte character.
TEST(Scanners, LinkDestinationWithinABound) {
  // The texts include one that stops at a blank, one at a malformed byte, one that does not match
  // and an empty one, so the bound is tried on both sides of the natural end.
  static constexpr std::string_view inputs[] = {"x)y z",
                                                "<b>x</b> y",
                                                "\xC3\xA9x\xFF",
                                                "a\xE2\x82\xAC"
                                                "b\tc",
                                                " x",
                                                ""};
  for (std::string_view input : inputs) {
    const std::string text(input);
    // The unbounded function supplies the expected length, so this test relies on the table test
    // for it being right.
    const std::size_t whole = match_link_destination(text.c_str());
    // Runs two past the size of the text to show that a generous bound adds nothing. In "a€b", a
    // tab and c, the whole run is 1 + 3 + 1 = 5; a bound of 2 gives 2, one byte into the euro
    // sign, and a bound of 8 still gives 5.
    for (std::size_t max = 0; max <= text.size() + 2; ++max) {
      EXPECT_EQ(match_link_destination_within(text.c_str(), max), std::min(whole, max))
          << text << " max " << max;
    }
  }
}

TEST(Scanners, HtmlComment) {
  // The body must not be empty, must not begin with a line end or a third hyphen, and must not
  // hold a '>' before the end. One line break at a time is allowed, but an empty line refuses the
  // comment. Directly after a line break the closing "-->" is not recognised, while "--->" is,
  // since its first hyphen serves as the content of that line.
  static constexpr scan_case cases[] = {
      {"<!-- a -->", 10},  {"<!--x-->", 8},       {"<!-- a -->tail", 10},   {"<!-- a -- b -->", 15},
      {"<!-- a --->", 11}, {"<!-- a\nb -->", 12}, {"<!-- a\r\n b -->", 14}, {"<!-- a\n--->", 11},
      {"<!-- a\n-->", 0},  {"<!-- a > b -->", 0}, {"<!-- a\n\nb -->", 0},   {"<!-- a\n>b -->", 0},
      {"<!---->", 0},      {"<!---x -->", 0},     {"<!--\na -->", 0},       {"<!-- a ->", 0},
      {"<!-- a", 0},       {"<!-- \xFF -->", 0},  {"<!-x -->", 0},
  };
  check(match_html_comment, {std::begin(cases), std::end(cases)});
  // The same rows again, because the inline form must take a comment exactly as the comment
  // recogniser does.
  check(match_inline_html, {std::begin(cases), std::end(cases)});
}

TEST(Scanners, InlineHtmlTags) {
  // Attributes without a value are accepted for certain names in any case, such as "controls" and
  // "Autoplay", but not for "hidden". Since attributes need no blank before them, "<ab="1">" reads
  // as the tag a with the attribute b. A line break may come before an attribute but not before
  // the closing '>'. Closing tags take no attributes, and declarations, processing instructions
  // and CDATA are not matched.
  check(match_inline_html, {
                               {"<span class=\"x\">", 16},
                               {"<a href=\"x\" title='y'>text", 22},
                               {"<br/>", 5},
                               {"<br />", 6},
                               {"<img src=x.png\n alt=\"\">", 23},
                               {"<video controls Autoplay>", 25},
                               {"<ab=\"1\">", 8},
                               {"<my-tag>", 8},
                               {"</span >", 8},
                               {"</SPAN>", 7},
                               {"<b\t>", 4},
                               {"<a href=\"x\"\n>", 0},
                               {"<div hidden>", 0},
                               {"</span class=\"x\">", 0},
                               {"<1a>", 0},
                               {"< a>", 0},
                               {"<a href =\"x\">", 0},
                               {"<a/ >", 0},
                               {"<!DOCTYPE html>", 0},
                               {"<?xml version=\"1.0\"?>", 0},
                               {"<![CDATA[x]]>", 0},
                           });
}

TEST(Scanners, HtmlBlockTag) {
  // Works from a fixed set of names: "div" and "h1" are in it, "span", "script" and "h7" are not.
  // Its rules differ from the inline ones in both directions: a closing tag may carry attributes
  // here, but no blank may stand before the '>' or the "/>".
  check(match_html_block_tag, {
                                  {"<div>", 5},
                                  {"<div>text", 5},
                                  {"<DIV>", 5},
                                  {"</P>", 4},
                                  {"<div controls/>", 15},
                                  {"<div class=\"x\">", 15},
                                  {"</div class=\"x\">", 16},
                                  {"<divx=\"1\">", 10},
                                  {"<h1>", 4},
                                  {"<figcaption>", 12},
                                  {"<video>", 7},
                                  {"<hr/>", 5},
                                  {"<span class=\"x\">", 0},
                                  {"<div >", 0},
                                  {"<div />", 0},
                                  {"<div class=\"x\" >", 0},
                                  {"<divx>", 0},
                                  {"<h7>", 0},
                                  {"<script>", 0},
                                  {"<!-- x -->", 0},
                                  {"<a href=\"x\"\n>", 0},
                              });
}

TEST(Scanners, HtmlTagLine) {
  // The tag or comment must be alone on its line, and its name need not be a block name. Trailing
  // blanks and the line end are counted: "<span> \t\r\n" is 6 + 2 + 2 = 10. The line end has to be
  // present, so "<span>" at the end of the text gives 0.
  check(match_html_tag_line, {
                                 {"<span>\n", 7},
                                 {"<span> \t\r\nx", 10},
                                 {"</div>\r", 7},
                                 {"<!-- x -->\n", 11},
                                 {"<span>x\n", 0},
                                 {"<span>", 0},
                                 {"<a href=\"x\"\n>\n", 0},
                             });
}

// Each recogniser on every prefix of a mixed input: no read past the NUL.
TEST(Scanners, StopAtTheEndOfEveryPrefix) {
  // A new recogniser of this signature belongs in this list as well as in a table of its own. The
  // bounded destination takes a second argument and is not part of it.
  static constexpr scanner all[] = {match_atx_heading_marker,
                                    match_setext_underline,
                                    match_fence_plain,
                                    match_fence_with_info,
                                    match_metadata_line,
                                    match_metadata_key_only,
                                    match_metadata_key,
                                    match_definition_marker,
                                    match_table_separator_line,
                                    match_table_alignment_cell,
                                    match_abbreviation_definition_start,
                                    match_citation_definition_start,
                                    match_footnote_definition_start,
                                    match_glossary_definition_start,
                                    match_link_definition_start,
                                    match_link_definition,
                                    match_blank_run,
                                    match_attribute_key,
                                    match_attribute_value,
                                    match_attribute,
                                    match_attribute_list,
                                    match_email_address,
                                    match_url,
                                    match_link_destination,
                                    match_link_title,
                                    match_html_comment,
                                    match_inline_html,
                                    match_html_block_tag,
                                    match_html_tag_line};
  // An input added here must not begin with an alignment cell that has colons or a plus. That
  // recogniser returns a code, which can exceed the text's length: ":-:" is 3 bytes and gives 4,
  // so the comparison below would fail without any read past the end.
  static constexpr std::string_view inputs[] = {"[a]:\n  x.y \"T\"\n",
                                                "<div class=\"x\" controls/>\n",
                                                "<!-- a\n--->\n",
                                                "---\nT: x\xC3\xA9\n",
                                                "|:--:|--+|\n",
                                                "mailto:a@b\xF0\x9F\x98\x80",
                                                "### x\n",
                                                " a=\"1\"b='2'\n"};
  for (std::string_view input : inputs) {
    // Prefixes are cut byte by byte, so some end inside é or the four-byte character, where a
    // recogniser meets the NUL in place of the next byte. Starting at 0 includes the empty text.
    for (size_t n = 0; n <= input.size(); ++n) {
      const std::string text(input.substr(0, n));
      for (scanner scan : all) EXPECT_LE(scan(text.c_str()), n) << text;
    }
  }
}

}  // namespace
