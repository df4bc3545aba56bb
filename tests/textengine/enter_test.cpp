// Tests of the Enter continuation, typed through qv_replace.
#include "textengine/enter.h"

#include <gtest/gtest.h>

#include <string>

#include "text_fixture.h"

namespace {

using text_fixture::make;
using text_fixture::text;

// Each row below combines SMART_ENTER with the flag of the construct under test; variants such as
// SMART_ENTER_LIST_2X are added on top.
constexpr qv_options lists = SMART_ENTER | SMART_ENTER_LIST;
constexpr qv_options headers = SMART_ENTER | SMART_ENTER_HEADER;

// Enter goes in as a single LF at the caret, and the handle decides what surrounds it. An item
// with text gets a new marker, while an empty one is taken away or moved out a level without any
// line break: "a\n    * " loses four spaces and becomes "a\n* ".
TEST(EnterContinuation, Rules) {
  static const struct {
    const char* name;
    qv_options options;
    const char* start;
    uint64_t caret;  // -1: the end of the text
    const char* want;
    // Counted in the edited text, and not always its end. For "9. x" the four bytes are followed
    // by LF and "10. ", five more, so the caret is at 9. For "1.\nmore" it is 5, after the new
    // "2." and before the old line break.
    uint64_t want_caret;
  } cases[] = {
      {"bullet item continues", lists, "* one", QV_NOT_FOUND, "* one\n* ", 8},
      {"text after the caret moves down", lists, "* one two", 5, "* one\n*  two", 8},
      {"indented enumerator", lists, "  3. x", QV_NOT_FOUND, "  3. x\n  4. ", 12},
      {"empty outer item ends the list", lists, "a\n* ", QV_NOT_FOUND, "a\n", 2},
      {"empty item outdents by four spaces", lists, "a\n    * ", QV_NOT_FOUND, "a\n* ", 4},
      {"tab-indented empty item", lists, "a\n\t* ", QV_NOT_FOUND, "a\n* ", 4},
      {"enumerator before LF is not empty", lists, "1.\nmore", 2, "1.\n2.\nmore", 5},
      {"nine becomes ten", lists, "9. x", QV_NOT_FOUND, "9. x\n10. ", 9},
      {"large enumerator", lists, "99999999. x", QV_NOT_FOUND, "99999999. x\n100000000. ", 23},
      {"two times", lists | SMART_ENTER_LIST_2X, "* a", QV_NOT_FOUND, "* a\n\n* ", 7},
      {"same list keeps items together", lists | SMART_ENTER_LIST_2X | SMART_ENTER_LIST_SAME,
       "x\n* a", QV_NOT_FOUND, "x\n* a\n* ", 8},
      {"same list after an empty line", lists | SMART_ENTER_LIST_SAME, "* a\n\n* b", QV_NOT_FOUND,
       "* a\n\n* b\n\n* ", 12},
      {"heading with closing hashes", headers | SMART_ENTER_HEADER_HASH, "## Title", QV_NOT_FOUND,
       "## Title ##\n\n", 13},
      {"heading keeps its hash count", headers | SMART_ENTER_HEADER_HASH, "## Title ####",
       QV_NOT_FOUND, "## Title ##\n\n", 13},
      {"empty heading is removed", headers, "x\n# ", QV_NOT_FOUND, "x\n", 2},
      {"caret in the heading marks", headers, "x\n## Title", 4, "x\n##\n Title", 5},
      {"first row gets a separator", SMART_ENTER | SMART_ENTER_TABLE, "| a | b |", QV_NOT_FOUND,
       "| a | b |\n| -\t| -\t| \n| ", 23},
      {"next row", SMART_ENTER | SMART_ENTER_TABLE, "| a |\n| b |", QV_NOT_FOUND,
       "| a |\n| b |\n| ", 14},
      {"empty row ends the table", SMART_ENTER | SMART_ENTER_TABLE, "| a |\n| ", QV_NOT_FOUND,
       "| a |\n", 6},
      {"quote continues", SMART_ENTER | SMART_ENTER_BLOCKQUOTE, "> a", QV_NOT_FOUND, "> a\n> ", 6},
      {"empty quote ends", SMART_ENTER | SMART_ENTER_BLOCKQUOTE, "x\n>", QV_NOT_FOUND, "x\n", 2},
      {"nested empty quote loses a level", SMART_ENTER | SMART_ENTER_BLOCKQUOTE, "x\n> >",
       QV_NOT_FOUND, "x\n>", 3},
      {"indentation kept", SMART_ENTER | SMART_ENTER_INDENT, "  a", QV_NOT_FOUND, "  a\n  ", 6},
      {"blank indented line outdents", SMART_ENTER | SMART_ENTER_INDENT, "a\n\t\t", QV_NOT_FOUND,
       "a\n\t", 3},
      {"hard line break continues", SMART_ENTER | SMART_ENTER_LINEBREAK, "a  \nb", QV_NOT_FOUND,
       "a  \nb  \n", 8},
      {"start of a line is never changed", lists, "* one", 0, "\n* one", 1},
  };
  for (const auto& t : cases) {
    auto h = make(t.start, t.options);
    // qv_replace refuses a location past the end, so the marker is turned into a real offset
    // first.
    const uint64_t caret = t.caret == QV_NOT_FOUND ? std::string(t.start).size() : t.caret;
    // The returned caret stands after the added marker, not just after the LF, so the next typed
    // byte becomes the item's text.
    const range got = qv_replace(h.get(), caret, 0, "\n", 1);
    EXPECT_EQ(text(h.get()), t.want) << t.name;
    EXPECT_EQ(got.location, t.want_caret) << t.name;
    EXPECT_EQ(got.length, 0u) << t.name;
  }
}

// Enter typed over a selection in a table row: the caret ends the new row,
// which holds the rest of the line less the bytes typed over.
TEST(EnterContinuation, TableRowOverASelection) {
  // In the second row, " |" at bytes 9 and 10 is typed over. What is left of the line, " c |",
  // moves behind the new "| ", and the caret ends up at 6 + 3 + 1 + 6 = 16. In the last row the
  // selection takes in the line break and "z", so nothing is left to move down.
  static const struct {
    const char* name;
    const char* start;
    range selection;
    const char* want;
    uint64_t want_caret;
  } cases[] = {
      {"first row", "x\n\n| a |s%| b", {8, 2}, "x\n\n| a |\n| -\t| \t| --\n| | b", 26},
      {"next row", "| a |\n| b | c |", {9, 2}, "| a |\n| b\n|  c |", 16},
      {"past the line end", "| a |\n| b |\nz", {9, 4}, "| a |\n| b\n| ", 12},
  };
  for (const auto& t : cases) {
    auto h = make(t.start, SMART_ENTER | SMART_ENTER_TABLE);
    const range got = qv_replace(h.get(), t.selection.location, t.selection.length, "\n", 1);
    EXPECT_EQ(text(h.get()), t.want) << t.name;
    // Bytes typed over must not count towards the new row: adding the two removed in the second
    // case would give 18, past the end of a 16-byte text.
    EXPECT_EQ(got.location, t.want_caret) << t.name;
    // States the bound on its own, so a failure shows whether the caret has left the text or is
    // merely misplaced inside it.
    EXPECT_LE(got.location, std::string(t.want).size()) << t.name;
  }
}

// Title case changes the words around the brackets, while the lower-case "two" and the capitals of
// "CITIES" must both survive.
TEST(EnterContinuation, TitleCaseKeepsBracketedText) {
  auto h = make("# a tale of [two CITIES] here", headers | SMART_ENTER_HEADER_TC);
  qv_replace(h.get(), qv_byte_length(h.get()), 0, "\n", 1);
  const std::string t = text(h.get());
  EXPECT_NE(t.find("[two CITIES]"), std::string::npos) << t;
  // The first word gets a capital even though it is an article.
  EXPECT_EQ(t.substr(0, 4), "# A ") << t;
  // A heading is followed by an empty line, hence two line breaks for one Enter.
  EXPECT_EQ(t.substr(t.size() - 2), "\n\n");
}

TEST(EnterContinuation, TitleCaseKeepsBracketsWhereOffsetsShift) {
  // Blanks before the title and a first letter whose capital is shorter in
  // UTF-8 both move the converted text against the typed one.
  static const struct {
    // In the last row the dotless i takes two bytes and its capital "I" one, so the bracket starts
    // at byte 12 as typed but at byte 11 once converted. Copying the bracketed text back by its
    // typed offset would land one byte off.
    const char* line;
    const char* want;
  } cases[] = {
      {"#   [Bracketed Text] tale end", "#   [Bracketed Text] Tale End\n\n"},
      {"#\t [keep THIS] of two", "#\t [keep THIS] of Two\n\n"},
      {"# \u0131stanbul [keep THIS] now", "# Istanbul [keep THIS] Now\n\n"},
  };
  for (const auto& t : cases) {
    auto h = make(t.line, headers | SMART_ENTER_HEADER_TC);
    qv_replace(h.get(), qv_byte_length(h.get()), 0, "\n", 1);
    // Comparing the whole text also shows that the blanks after the hash are kept and that "of"
    // stays in lower case.
    EXPECT_EQ(text(h.get()), t.want) << t.line;
  }
}

}  // namespace
