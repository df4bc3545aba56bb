// Tests of the conversion and paste-as commands. «...» marks the range the
// command gets and, in the result, the caret it leaves.
#include "textengine/conversion.h"

#include <gtest/gtest.h>

#include <string>

#include "command_fixture.h"
#include "markup/d_string.h"

namespace {

using command_fixture::mark;
using command_fixture::one_undo_restores;
using command_fixture::unmark;
using text_fixture::command;
using text_fixture::text;

// Each case strips the marks from its input, converts the marked range on a fresh handle, and puts
// a caret mark back into the result, so one string comparison checks both text and caret. A single
// undo must then bring back the unmarked input, however many lines the command changed.
TEST(Conversion, Modes) {
  static const struct {
    const char* name;
    int mode;
    // Added to the common command options, so 0 means just those.
    qv_options options;
    const char* before;
    const char* after;
  } cases[] = {
      {"bulleted list", QV_CONVERT_BULLETED_LIST, 0, "«a\nb\nc»\n", "* a\n* b\n* c«»\n"},
      {"bulleted list with tabs", QV_CONVERT_BULLETED_LIST, SMART_ZRN_TAB_LIST, "«a\nb»",
       "*\ta\n*\tb«»"},
      {"minus bullets win here", QV_CONVERT_BULLETED_LIST,
       SMART_ZRN_MINUS_BULLET | SMART_ZRN_PLUS_BULLET, "«a»", "- a«»"},
      {"enumeration to bullets", QV_CONVERT_BULLETED_LIST, 0, "«1. a\n2. b»", "* a\n* b«»"},
      {"bullets to enumeration", QV_CONVERT_ENUMERATED_LIST, 0, "«* a\n- b\n+ c»",
       "1. a\n2. b\n3. c«»"},
      {"list to plain text", QV_CONVERT_PLAIN, 0, "«* a\n-\tb\n*word»", "a\nb\nword«»"},
      {"caret converts its line", QV_CONVERT_PLAIN, 0, "x\n* a«»b\ny", "x\nab«»\ny"},
      {"quote gains a level", QV_CONVERT_BLOCKQUOTE, 0, "«> a\n> b»", "> > a\n> > b«»"},
      {"empty lines are quoted", QV_CONVERT_BLOCKQUOTE, 0, "«a\n\nb»", "> a\n> \n> b«»"},
      {"quote to plain text", QV_CONVERT_PLAIN, 0, "«> > a\n>  b»", "a\nb«»"},
      {"fenced block keeps the line end after it", QV_CONVERT_FENCED_BLOCK, 0, "«code»\nnext",
       "```\ncode\n```\n\n«»\nnext"},
      {"plain line to heading", QV_CONVERT_ATX, 0, "«Title»", "# Title«»"},
      {"heading one level up", QV_CONVERT_ATX, 0, "«## Title»", "### Title«»"},
      {"level six back to one", QV_CONVERT_ATX, 0, "«###### Title»", "# Title«»"},
      {"closing hashes follow", QV_CONVERT_ATX, SMART_ENTER_HEADER_HASH, "«Title»", "# Title #«»"},
      {"closing hashes extended", QV_CONVERT_ATX, SMART_ENTER_HEADER_HASH, "«## Title ## »",
       "### Title ### «»"},
      {"empty lines stay", QV_CONVERT_ATX, 0, "«a\n\nb»", "# a\n\n# b«»"},
      {"CR LF lines", QV_CONVERT_BULLETED_LIST, 0, "«a\r\nb»\r\n", "* a\r\n* b«»\r\n"},
  };
  for (const auto& t : cases) {
    const auto m = unmark(t.before);
    auto h = text_fixture::make(m.text, command | t.options);
    qv_convert_range(h.get(), m.selections[0].location, m.selections[0].length, t.mode);
    EXPECT_EQ(mark(text(h.get()), {qv_last_selected_range(h.get())}), t.after) << t.name;
    EXPECT_TRUE(one_undo_restores(h.get(), m.text)) << t.name;
  }
}

// An empty text still gets its heading marker. A location past the end, here 5 in a text of 2
// bytes, changes nothing and leaves no new range to report.
TEST(Conversion, EmptyTextAndRefusals) {
  auto h = text_fixture::make("", command);
  qv_convert_to_atx(h.get(), 0, 0);
  EXPECT_EQ(text(h.get()), "# ");
  qv_convert_to_atx(h.get(), 5, 0);
  EXPECT_EQ(text(h.get()), "# ");
  EXPECT_EQ(qv_new_range(h.get()).location, QV_NOT_FOUND);

  // This handle lacks ENABLE_COMMANDS, so the conversion is refused.
  auto off = text_fixture::make("a", RECORD_UNDO);
  qv_convert_to_bulleted_list(off.get(), 0, 1);
  EXPECT_EQ(text(off.get()), "a");
  qv_convert_range(nullptr, 0, 0, QV_CONVERT_ATX);
}

// The pasted text is converted first and then replaces the marked range. A table takes its first
// row as the header and adds a row of dashes below it, while table rows get none. Commas separate
// cells in the first table case; where the text has tabs, they separate the cells and commas stay
// inside: "a,1" is one cell.
TEST(Conversion, PasteAs) {
  using paste = void (*)(_Quivera*, uint64_t, uint64_t, const DString*);
  static const struct {
    const char* name;
    paste run;
    // Not added to the command options as in the conversion cases, because one case has to take
    // ENABLE_COMMANDS away: pasting works without it, converting does not.
    qv_options options;  // the handle's whole option set
    const char* before;
    const char* pasted;
    const char* after;
  } cases[] = {
      {"bulleted list", qv_paste_as_bulleted_list, command, "x «old» y", "a\nb", "x * a\n* b«» y"},
      {"enumerated list", qv_paste_as_enumerated_list, command, "«»", "a\n\nb\n",
       "1. a\n\n2. b\n«»"},
      {"blockquote", qv_paste_as_blockquote, command, "«»", "a\nb", "> a\n> b«»"},
      {"empty blockquote", qv_paste_as_blockquote, command, "«»", "", "> «»"},
      {"table from commas", qv_paste_as_table, command, "«»", "a,b\n1,2\n",
       "| a\t| b\t|  \n| -\t| -\t|  \n| 1\t| 2\t|  \n«»"},
      {"table rows from tabs keep commas", qv_paste_as_table_rows, command, "«»", "a,1\tb\r\nc\td",
       "| a,1\t| b\t|  \n| c\t| d\t|  \n«»"},
      {"commands need not be enabled", qv_paste_as_blockquote, command & ~ENABLE_COMMANDS, "«»",
       "a", "> a«»"},
  };
  for (const auto& t : cases) {
    const auto m = unmark(t.before);
    auto h = text_fixture::make(m.text, t.options);
    DString* pasted = d_string_new(t.pasted);
    t.run(h.get(), m.selections[0].location, m.selections[0].length, pasted);
    // The command must leave the caller's string as it was. The caller still owns it and frees it,
    // so this check has to come before the free.
    EXPECT_EQ(std::string(pasted->text), t.pasted) << t.name;
    d_string_free(pasted, true);
    EXPECT_EQ(mark(text(h.get()), {qv_last_selected_range(h.get())}), t.after) << t.name;
    EXPECT_TRUE(one_undo_restores(h.get(), m.text)) << t.name;
  }

  auto h = text_fixture::make("abc", command);
  // A null string and a location past the end (9 in a text of 3 bytes) are both refused without
  // touching the text.
  qv_paste_as_table(h.get(), 0, 1, nullptr);
  EXPECT_EQ(text(h.get()), "abc");
  DString* pasted = d_string_new("x");
  qv_paste_as_table(h.get(), 9, 0, pasted);
  EXPECT_EQ(text(h.get()), "abc");
  // Neither refused call may leave a selection behind.
  EXPECT_EQ(qv_last_selected_range(h.get()).location, QV_NOT_FOUND);
  d_string_free(pasted, true);
}

}  // namespace
