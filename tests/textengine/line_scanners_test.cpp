// Tests of the line scanners.
#include <gtest/gtest.h>

#include "textengine/line_scanners_internal.h"

namespace {

using scanner = size_t (*)(const char*) noexcept;

// A scanner returns the bytes it matched from the start of the text, or 0 for no match. A line
// ending is counted, so "1.\n" gives 3. Where a line ends at the end of the text, its NUL counts
// as one byte: "# " gives 3 and an empty blank line gives 1, which keeps a match apart from a
// refusal. The marker scanners leave it out, so "3." gives 2. Leading spaces stop at 3 and the
// heading level at 6, however long the run.
TEST(LineScanners, MatchLengths) {
  static const struct {
    const char* name;
    scanner scan;
    const char* text;
    size_t want;
  } cases[] = {
      {"heading six", qv_match_atx_heading, "###### a\n", 9},
      {"heading seven", qv_match_atx_heading, "####### a\n", 0},
      {"hash then letter", qv_match_atx_heading, "#a\n", 0},
      {"hash at text end", qv_match_atx_heading, "# ", 3},
      {"heading malformed", qv_match_atx_heading, "# a\xC0\x80\n", 0},
      {"bullet alone", qv_match_list_item_line, "*\nmore", 2},
      {"number alone", qv_match_list_item_line, "1.\n", 3},
      {"number then digit", qv_match_list_item_line, "1.2 x\n", 0},
      {"indented dash", qv_match_list_item_line, "  - word\n", 9},
      {"number marker before LF", qv_match_number_marker, "1.\n", 0},
      {"number marker", qv_match_number_marker, "12. x", 3},
      {"number marker at end", qv_match_number_marker, "3.", 2},
      {"table line", qv_match_table_line, "a | b\n", 6},
      {"no pipe", qv_match_table_line, "a b\n", 0},
      {"bare pipe", qv_match_table_line, "|", 2},
      {"pipe row", qv_match_pipe_row_line, "  | a\r\n", 7},
      {"metadata", qv_match_metadata_line, "Title: x\n", 9},
      {"metadata after dashes", qv_match_metadata_line, "  ---\nkey: v\n", 13},
      {"dashes then empty line", qv_match_metadata_line, "---\n\n", 0},
      {"no-break space key", qv_match_metadata_line,
       "a\xC2\xA0"
       "b: c",
       8},
      {"quote markers", qv_match_quote_markers, "> > > x", 5},
      {"quote four spaces", qv_match_quote_markers, "    > x", 0},
      {"quote line", qv_match_quote_line, " > a\n", 5},
      {"blank CR LF", qv_match_blank_line, "  \r\n", 4},
      {"blank at end", qv_match_blank_line, "", 1},
      {"rest at LF", qv_match_rest_of_line, "\n", 1},
      {"indent", qv_match_indent, " \t x", 3},
      {"leading spaces", qv_count_leading_spaces, "     x", 3},
      {"atx level", qv_atx_level, "########", 6},
      {"quote marker", qv_quote_marker_length, "  >", 3},
  };
  for (const auto& t : cases) EXPECT_EQ(t.scan(t.text), t.want) << t.name;
}

TEST(LineScanners, BulletCharacters) {
  // The sum of 3 expects each call to return exactly 1, not just some nonzero value.
  EXPECT_EQ(qv_is_bullet_char('*') + qv_is_bullet_char('+') + qv_is_bullet_char('-'), 3);
  EXPECT_EQ(qv_is_bullet_char('.'), 0);
}

// Stepping over lines by the rest-of-line length must always advance, even
// over malformed UTF-8, or a caller's loop never ends.
TEST(LineScanners, RestOfLineAdvancesOverMalformedBytes) {
  // Four lines of 3, 7, 2 and 3 bytes; the last has no line ending, and the middle two begin with
  // bytes that cannot start a UTF-8 character.
  const char text[] = "ok\n\xFF\xFE bad\n\x80\nend";
  size_t lines = 0;
  for (size_t at = 0; at < sizeof text - 1; ++lines) {
    const size_t n = qv_match_rest_of_line(text + at);
    // This must be an ASSERT: with EXPECT, a length of 0 would leave the offset where it is and
    // the loop would not end.
    ASSERT_GT(n, 0u) << "at " << at;
    at += n;
  }
  EXPECT_EQ(lines, 4u);
  EXPECT_EQ(qv_match_list_item_line("* \xFF\n"), 0u);  // whole-line scanners still refuse
}

}  // namespace
