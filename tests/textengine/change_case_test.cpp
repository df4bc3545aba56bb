// Tests of the change-case commands; «...» marks the selections before and
// the carets after.
#include "textengine/change_case.h"

#include <gtest/gtest.h>

#include <string>

#include "command_fixture.h"

namespace {

using command_fixture::make;
using command_fixture::marked_text;
using command_fixture::one_undo_restores;
using command_fixture::unmark;
using text_fixture::command;
using text_fixture::text;

// Each row expects a caret at the end of every piece that was selected. In title case each
// selection starts afresh, so "the one" and "the two" both get a capital "The", while the "of"
// inside a title stays small.
TEST(ChangeCase, OnlyTextBlocksChange) {
  static const struct {
    const char* name;
    void (*run)(_Quivera*);
    const char* before;
    const char* after;
  } cases[] = {
      {"upper case of a list keeps markers", qv_upper_case, "«* one\n* two\n1. three»\n",
       "* ONE\n* TWO\n1. THREE«»\n"},
      {"heading marks stay", qv_upper_case, "«## a title ##»\n", "## A TITLE ##«»\n"},
      {"lower case", qv_lower_case, "«Some WORDS» stay", "some words«» stay"},
      {"letters outside ASCII unchanged", qv_upper_case, "«\u00e9t\u00e9 ok»",
       "\u00e9T\u00e9 OK«»"},
      {"title case", qv_title_case, "«a tale of two cities»", "A Tale of Two Cities«»"},
      {"sentence case", qv_sentence_case, "«the end. again»", "The end. Again«»"},
      {"title case inside a list item", qv_title_case, "* «the old man»\n", "* The Old Man«»\n"},
      {"table cells", qv_upper_case, "«| a | b |\n|---|---|\n| c | d |»\n",
       "| A | B |\n|---|---|\n| C | D |«»\n"},
      {"two selections", qv_upper_case, "«ab» cd «ef»", "AB«» cd EF«»"},
      {"title case in two paragraphs", qv_title_case, "«the one»\n\n«the two»\n",
       "The One«»\n\nThe Two«»\n"},
  };
  for (const auto& t : cases) {
    auto h = make(t.before, command);
    t.run(h.get());
    EXPECT_EQ(marked_text(h.get()), t.after) << t.name;
    // The undo comes last because it takes away the text and carets compared above.
    EXPECT_TRUE(one_undo_restores(h.get(), unmark(t.before).text)) << t.name;
  }
}

TEST(ChangeCase, CodeAndMetadataStay) {
  for (const char* before : {"«```\ncode Here\n```»\n", "«Title: my doc»\n\nText\n"}) {
    auto h = make(before, command);
    qv_upper_case(h.get());
    EXPECT_EQ(text(h.get()), unmark(before).text) << before;
    // A command that finds nothing to change must not mark the handle as edited.
    EXPECT_FALSE(qv_is_dirty(h.get())) << before;
  }
}

TEST(ChangeCase, DisabledCommandsResetTheSelection) {
  // This handle lacks the command options. The call must leave the text alone and still clear the
  // ranges read below, even though make has just set a selection.
  auto h = make("«abc»", RECORD_UNDO);
  qv_upper_case(h.get());
  EXPECT_EQ(text(h.get()), "abc");
  EXPECT_EQ(qv_last_selected_range(h.get()).location, QV_NOT_FOUND);
  EXPECT_EQ(qv_replaced_range(h.get()).location, QV_NOT_FOUND);
  // A null handle only has to be survived; there is no state to compare.
  qv_change_case(nullptr, QV_UPPER_CASE);
}

}  // namespace

namespace {

// Fenced code between the items keeps the changed stretches apart, so 4000 separate replacements
// have to come back with a single undo.
TEST(ChangeCase, LargeSelectionIsOneUndoStep) {
  std::string before;
  std::string after;
  for (int i = 0; i < 4000; ++i) {
    before += "* the item\n\n```\ncode x\n```\n\n";
    after += "* THE ITEM\n\n```\ncode x\n```\n\n";
  }
  auto h = text_fixture::make(before, command);
  const range all = {0, before.size()};
  qv_set_selections(h.get(), &all, 1);
  qv_upper_case(h.get());
  EXPECT_EQ(text(h.get()), after);
  // Changing the case of ASCII letters keeps the length, so the caret at the end of the new text
  // is also the old end of the selection.
  EXPECT_EQ(qv_last_selected_range(h.get()).location, after.size());
  EXPECT_TRUE(one_undo_restores(h.get(), before));
}

}  // namespace
