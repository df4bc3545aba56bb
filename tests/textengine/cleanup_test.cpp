// Tests of the cleanup commands. Each case cleans the whole text; «...» marks
// the selection handed in and, in the result, the selection it became.
#include "textengine/cleanup.h"

#include <gtest/gtest.h>

#include <string>

#include "command_fixture.h"

namespace {

using command_fixture::mark;
using command_fixture::one_undo_restores;
using command_fixture::unmark;
using text_fixture::command;
using text_fixture::text;

using cleanup_command = void (*)(_Quivera*, uint64_t, uint64_t, range*);

// One row of a table: the command, the options it needs beyond the usual command set, and the
// marked text before and after.
struct cleanup_case {
  const char* name;
  cleanup_command run;
  qv_options options;
  std::string before;
  std::string after;
};

// Runs one row and checks the text, the selection, the reported ranges and the undo. The location
// and length count bytes of the text without its marks; the defaults cover the whole text.
void check(const cleanup_case& t, uint64_t location = 0, uint64_t length = QV_NOT_FOUND) {
  const auto m = unmark(t.before);
  auto h = text_fixture::make(m.text, command | t.options);
  // Only the first marked selection is used; a row without marks gets a caret at 0.
  range selection = m.selections.empty() ? range{0, 0} : m.selections[0];
  t.run(h.get(), location, length, &selection);
  // The command has written the new selection back through the pointer, so one string comparison
  // covers both the text and where the selection went.
  EXPECT_EQ(mark(text(h.get()), {selection}), t.after) << t.name;
  // An unchanged text must report no replaced range. The return also skips the undo check, since
  // there is no step to take back.
  if (text(h.get()) == m.text) {
    EXPECT_EQ(qv_replaced_range(h.get()).location, QV_NOT_FOUND) << t.name;
    return;
  }
  // The handle keeps its own record of the selection, which must agree with the range written back
  // to the caller.
  EXPECT_EQ(qv_last_selected_range(h.get()).location, selection.location) << t.name;
  EXPECT_TRUE(one_undo_restores(h.get(), m.text)) << t.name;
}

// The first bullet of a list decides for all its items, and numbering starts at 1 whatever the
// first number was. In the eleven-item row "1." grows to "10." and "11.", one byte each, so the
// selection on "k" has to move two bytes on. A nested list counts from 1 by itself, and the outer
// one then goes on at 3.
TEST(Cleanup, Lists) {
  static const cleanup_case cases[] = {
      {"one bullet per list", qv_cleanup_lists, 0, "«»* a\n- b\n+ c\n", "«»* a\n* b\n* c\n"},
      {"first bullet wins", qv_cleanup_lists, 0, "- a\n* b\n«»", "- a\n- b\n«»"},
      {"enumeration renumbered", qv_cleanup_lists, 0, "3. a\n3. b\n7. «c»\n",
       "1. a\n2. b\n3. «c»\n"},
      {"selection follows a longer number", qv_cleanup_lists, 0,
       "1. a\n1. b\n1. c\n1. d\n1. e\n"
       "1. f\n1. g\n1. h\n1. i\n1. j\n1. «k»\n",
       "1. a\n2. b\n3. c\n4. d\n5. e\n6. f\n7. g\n8. h\n9. i\n10. j\n11. «k»\n"},
      {"nested enumeration restarts", qv_cleanup_lists, 0,
       "«»1. a\n4. b\n    5. x\n    6. y\n9. c\n", "«»1. a\n2. b\n    1. x\n    2. y\n3. c\n"},
      {"loose list", qv_cleanup_lists, 0, "«»2. a\n\n2. b\n", "«»1. a\n\n2. b\n"},
      {"clean list changes nothing", qv_cleanup_lists, 0, "«»* a\n* b\n", "«»* a\n* b\n"},
  };
  for (const auto& t : cases) check(t);
}

TEST(Cleanup, OnlyTheBlocksOfTheRangeChange) {
  // Byte 22 is the start of "5. d", the last item of the second list. Touching one item is enough
  // to renumber its whole list, including "5. c" before the range, while the first list keeps its
  // two 5s.
  check({"second list only", qv_cleanup_lists, 0, "«»5. a\n5. b\n\npara\n\n5. c\n5. d\n",
         "«»5. a\n5. b\n\npara\n\n1. c\n2. d\n"},
        22, 2);
}

// A plain line end inside a paragraph becomes one space, and for CR LF both bytes go. Two spaces
// or a backslash before the line end mark a hard break, which must survive. The ">" of a continued
// quote line and the indent of a continued list item vanish with the join. Runs of spaces shrink
// to one, or to two after a period.
TEST(Cleanup, Paragraphs) {
  static const cleanup_case cases[] = {
      {"three lines become one", qv_cleanup_paragraphs, 0, "«»one\ntwo\nthree\n",
       "«»one two three\n"},
      {"hard line break stays", qv_cleanup_paragraphs, 0, "«»one  \ntwo\nthree\n",
       "«»one  \ntwo three\n"},
      {"backslash break stays", qv_cleanup_paragraphs, 0, "«»one\\\ntwo\n", "«»one\\\ntwo\n"},
      {"blockquote continuation", qv_cleanup_paragraphs, 0, "«»> one\n> two\n", "«»> one two\n"},
      {"period keeps two spaces", qv_cleanup_paragraphs, 0, "«»a.    b\nc\n", "«»a.  b c\n"},
      {"space runs shrink", qv_cleanup_paragraphs, 0, "«»a      b\n", "«»a b\n"},
      {"CR LF kept", qv_cleanup_paragraphs, 0, "«»a\r\nb\r\n", "«»a b\r\n"},
      {"plain list item", qv_cleanup_paragraphs, 0, "«»* a\n  b\n", "«»* a b\n"},
      {"selection after the paragraph moves", qv_cleanup_paragraphs, 0, "a\nb\n\n«c»\n",
       "a b\n\n«c»\n"},
  };
  for (const auto& t : cases) check(t);
}

// When adding rows, keep digits and the letters a to f away from the end of a \x escape: C++ reads
// every hex digit that follows as part of the same escape.
TEST(Cleanup, PlaceholdersNeverMeetDocumentBytes) {
  // Whatever bytes protected breaks are stood in for, a document holding them
  // comes out with only the cleanup's own changes; even bytes that are not
  // UTF-8 at all survive.
  static const cleanup_case cases[] = {
      {"control bytes", qv_cleanup_paragraphs, 0, "«»a\x01 \x02.\x03\nb\x04|\n",
       "«»a\x01 \x02.\x03 b\x04|\n"},
      {"bytes that are no UTF-8", qv_cleanup_paragraphs, 0, "«»x\xFF\x01y\xFF\xFF\x03.\nz\n",
       "«»x\xFF\x01y\xFF\xFF\x03. z\n"},
      {"table with such bytes", qv_cleanup_tables, 0, "«»| a\xFF\x04 | b\x04 |\n|---|---|\n",
       "«»| a\xFF\x04\t| b\x04\t|  \n| ---\t| ---\t|  \n"},
  };
  for (const auto& t : cases) check(t);
}

// An em dash becomes three hyphens and an en dash two. Numeric references to these characters are
// treated like the characters themselves, but the named &hellip; and the reference &#38; stay as
// written.
TEST(Cleanup, TypographyAndEntities) {
  static const cleanup_case cases[] = {
      {"dashes, ellipsis, quotes", qv_cleanup_smart_typography, 0,
       "«»a \u2014 b \u2026 \u2018q\u2019 \u201Cd\u201D \u2013 \u201Eg\u201C\n",
       "«»a --- b ... 'q' \"d\" -- \"g\"\n"},
      {"numeric references", qv_cleanup_html_entities, 0,
       "«»&#8230; &hellip; &#8220;x&#8221; &#8212; &#8216;y&#8217; &#8211; &#38;\n",
       "«»... &hellip; \"x\" --- 'y' -- &#38;\n"},
      {"selection after the change moves", qv_cleanup_smart_typography, 0, "x\u2026 «y»\n",
       "x... «y»\n"},
  };
  for (const auto& t : cases) check(t);
}

// A metadata line becomes key, colon, tab, trimmed value and two spaces; a continuation line
// starts with a tab instead of a key. A table cell is trimmed and closed with a tab, and the row
// ends in two spaces, placed before the CR where there is one. A cell spanning two columns gets
// two tabs before its "||", and an escaped pipe does not end a cell.
TEST(Cleanup, MetadataAndTables) {
  static const cleanup_case cases[] = {
      {"metadata aligned", qv_cleanup_metadata, 0,
       "«»Title  :   The Title\nAuthor: Me\n  and you\n\nText\n",
       "«»Title:\tThe Title  \nAuthor:\tMe  \n\tand you  \n\nText\n"},
      {"no metadata block", qv_cleanup_metadata, 0, "«»Text\n", "«»Text\n"},
      {"table aligned", qv_cleanup_tables, 0, "«»| a | b |\n|---|---|\n|  1|2 |\n",
       "«»| a\t| b\t|  \n| ---\t| ---\t|  \n| 1\t| 2\t|  \n"},
      {"escaped pipes untouched", qv_cleanup_tables, 0, "«»| a \\| b | c |\n|---|---|\n",
       "«»| a \\| b\t| c\t|  \n| ---\t| ---\t|  \n"},
      {"CR LF metadata keeps its line ends", qv_cleanup_metadata, 0, "«»A: b\r\nC:  d\r\n\r\nx\r\n",
       "«»A:\tb  \r\nC:\td  \r\n\r\nx\r\n"},
      {"CR LF table keeps its line ends", qv_cleanup_tables, 0, "«»| a | b |\r\n|---|---|\r\n",
       "«»| a\t| b\t|  \r\n| ---\t| ---\t|  \r\n"},
      {"spanning cell", qv_cleanup_tables, 0, "«»| a || b |\n|---|---|---|\n",
       "«»| a\t\t|| b\t|  \n| ---\t| ---\t| ---\t|  \n"},
  };
  for (const auto& t : cases) check(t);
}

// Numbers turn into "*" unless an option names another bullet, and plus goes before minus when
// both are set. In the nested row the range covers the whole text, yet only the list holding the
// selection changes type. The two spacing commands leave the numbers themselves as they are.
TEST(Cleanup, ListTypeAndMarkerSpacing) {
  static const cleanup_case cases[] = {
      {"bullets to numbers", qv_toggle_list_type, 0, "«»* a\n* b\n", "«»1. a\n2. b\n"},
      {"numbers to bullets", qv_toggle_list_type, 0, "«»3. a\n4. b\n", "«»* a\n* b\n"},
      {"plus wins over minus", qv_toggle_list_type, SMART_ZRN_MINUS_BULLET | SMART_ZRN_PLUS_BULLET,
       "«»1. a\n2. b\n", "«»+ a\n+ b\n"},
      {"innermost list only", qv_toggle_list_type, 0, "* a\n    * «x»\n    * y\n* b\n",
       "* a\n    1. «x»\n    2. y\n* b\n"},
      {"code block changes nothing", qv_toggle_list_type, 0, "«»```\n* a\n```\n",
       "«»```\n* a\n```\n"},
      {"one tab after markers", qv_list_indent_to_tab, 0, "«»*   a\n* b\n", "«»*\ta\n*\tb\n"},
      {"one space after markers", qv_list_indent_to_space, 0, "«»1.\ta\n2.  b\n", "«»1. a\n2. b\n"},
      {"paragraph changes nothing", qv_list_indent_to_space, 0, "«»text  here\n", "«»text  here\n"},
  };
  for (const auto& t : cases) check(t);
}

// The single steps have to work together here: several kinds of change in one call, still taken
// back by one undo in check.
TEST(Cleanup, Full) {
  static const cleanup_case cases[] = {
      {"lists, paragraphs, typography", qv_cleanup_full, 0,
       "«»* a\n- b\n\nsome\ntext \u2014 here &#8230;\n", "«»* a\n* b\n\nsome text --- here ...\n"},
      {"metadata and table", qv_cleanup_full, 0, "«»Title:  T\n\n| a | b |\n|---|---|\n",
       "«»Title:\tT  \n\n| a\t| b\t|  \n| ---\t| ---\t|  \n"},
  };
  for (const auto& t : cases) check(t);
}

// A walk after the first can find blocks the edits joined to the range's own
// (a list that changed type meets its neighbour; a reflowed line becomes a
// table row): the text replaced and its replacement cover them too.
TEST(Cleanup, WalksOverBlocksTheEditsJoined) {
  static const cleanup_case cases[] = {
      {"joins the list before", qv_toggle_list_type, 0, "- one\n2. «»b", "- one\n- «»b"},
      {"joins the list after", qv_toggle_list_type, 0, "- «»a\n1. b\n", "1. «»a\n2. b\n"},
      {"renumbers a longer number before", qv_toggle_list_type, 0, "10. x\n- «»b\n",
       "1. x\n2. «»b\n"},
      {"reflowed line joins a table", qv_cleanup_full, 0, "|\n«}\n|»", "|\n«} |»"},
  };
  for (const auto& t : cases) {
    // Here the marks give the range to clean as well as the selection, so every row needs one. In
    // the "10. x" row the number before the caret loses a byte and "- " grows by one into "2. ",
    // so the caret stays at byte 8. In the table row the joined "} |" holds a pipe, which lets it
    // follow the "|" line as a row.
    const range r = unmark(t.before).selections[0];
    check(t, r.location, r.length);
  }
}

// A refused request must leave the text as it was, and the ranges read here must say that nothing
// happened.
TEST(Cleanup, RefusedRequests) {
  auto h = text_fixture::make("* a\n- b\n", RECORD_UNDO);
  range selection = {0, 0};
  qv_cleanup_lists(h.get(), 0, QV_NOT_FOUND, &selection);
  EXPECT_EQ(text(h.get()), "* a\n- b\n");
  EXPECT_EQ(qv_last_selected_range(h.get()).location, QV_NOT_FOUND);

  // This handle has the command options, so the refusals below come from the arguments: location
  // 99 lies beyond the 8 bytes of text, and 11 is not a mode that changes it.
  auto g = text_fixture::make("* a\n- b\n", command);
  qv_cleanup_lists(g.get(), 99, 0, &selection);
  EXPECT_EQ(text(g.get()), "* a\n- b\n");
  EXPECT_EQ(qv_new_range(g.get()).location, QV_NOT_FOUND);
  qv_cleanup(g.get(), 0, QV_NOT_FOUND, 11, &selection);
  EXPECT_EQ(text(g.get()), "* a\n- b\n");
  qv_cleanup_lists(nullptr, 0, 0, &selection);
}

TEST(Cleanup, LineShiftRenumbersLists) {
  auto h = text_fixture::make("1. a\n2. b\n", command);
  // The first line takes 5 bytes with its LF, so this covers "2. b" without its line end.
  const range line_two = {5, 4};
  qv_set_selections(h.get(), &line_two, 1);
  qv_shift_up(h.get());
  // Moving the line alone would give "2. b" above "1. a". The renumbering belongs to the same undo
  // step as the move.
  EXPECT_EQ(text(h.get()), "1. b\n2. a\n");
  EXPECT_TRUE(one_undo_restores(h.get(), "1. a\n2. b\n"));
}

}  // namespace

namespace {

// Large enough that the result goes in as many pieces; still one undo step.
TEST(Cleanup, LargeTextInPieces) {
  // Every item starts as "7.", so the numbers grow by one byte from 10, two from 100 and three
  // from 1000: 90 + 1800 + 6003 = 7893 bytes in all. The other changes keep the length.
  std::string before;
  std::string after;
  for (int i = 1; i <= 3000; ++i) {
    before += "7. item \u2014 " + std::to_string(i) + "\nmore\n\n";
    after += std::to_string(i) + ". item --- " + std::to_string(i) + " more\n\n";
  }
  auto h = text_fixture::make(before, command);
  // A caret at the very end has to take up the shift of every change before it, so an error in any
  // piece shows in its final location.
  range selection = {before.size(), 0};
  qv_cleanup_full(h.get(), 0, QV_NOT_FOUND, &selection);
  EXPECT_EQ(text(h.get()), after);
  EXPECT_EQ(selection.location, after.size());
  // The reported range must span all the pieces together, not just the last one written.
  EXPECT_EQ(qv_new_range(h.get()).location, 0u);
  EXPECT_EQ(qv_new_range(h.get()).length, after.size());
  EXPECT_TRUE(one_undo_restores(h.get(), before));
  // Redo has to bring back the whole result in one step as well.
  EXPECT_TRUE(qv_redo(h.get()));
  EXPECT_EQ(text(h.get()), after);
}

// Double angle marks become the straight double quote, single ones the apostrophe, whichever way
// they point.
TEST(Cleanup, AngleQuotationMarks) {
  auto h = text_fixture::make("\u00ABa\u00BB \u2039b\u203A\n", command);
  range selection = {0, 0};
  qv_cleanup_smart_typography(h.get(), 0, QV_NOT_FOUND, &selection);
  EXPECT_EQ(text(h.get()), "\"a\" 'b'\n");
}

}  // namespace
