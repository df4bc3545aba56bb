// Every editing command over a set of awkward texts and ranges: none may
// crash or read out of bounds, the text stays well formed where it was, and
// one undo always brings back the text exactly.
#include "textengine/command_frame.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "markup/d_string.h"

namespace {

using text_fixture::text;

// The texts mix empty input, lone and unclosed markers, CR LF, characters of two to four bytes,
// escaped and doubled pipes, and headings at and beyond six marks.
const char* const texts[] = {
    "",
    "\n",
    "*",
    "****",
    "_a_ __b__ ***c***",
    "Title: x\nAuthor:   y\n  z\n\n# Head #\n\npara  \nline\\\nmore. Next! Yes?\n",
    "* a\n- b\n    1. c\n    7. d\n+ e\n\n\n3) f\n",
    "| a | b |\n|---|---|\n",
    "| a \\| b || c |\n|---|---|---|\n| 1 | 2 | 3 |\n",
    "> q\n> > r\n\n```\ncode\n```\n\n    indented\n",
    "r\u00e9sum\u00e9 \u201Cquote\u201D \u2014 \u2026 &#8230; \u00BFs\u00ED? "
    "\xF0\x9F\x98\x80\r\nx\r\n",
    "a {++add++} b {--del--} c {~~x~>y~~} {==h==}{>>c<<}\n",
    "###### six\n# one\n####### seven\n",
};

using command = std::function<void(_Quivera*, range)>;

// Brings commands of different signatures to one form. A failure message names a command by its
// index here: 0 to 12 work on the selection, 13 to 22 on a range, 23 to 34 are cleanup modes 0 to
// 11, 35 to 39 paste, and 40 bundles the queries. Inserting an entry shifts the later ones.
std::vector<command> all_commands() {
  std::vector<command> c;
  for (auto f : {qv_add_emphasis, qv_add_strong, qv_make_link, qv_lower_case, qv_sentence_case,
                 qv_title_case, qv_upper_case, qv_shift_left, qv_shift_right, qv_shift_up,
                 qv_shift_down, qv_increase_selection, qv_decrease_selection})
    c.push_back([f](_Quivera* h, range) { f(h); });
  for (auto f : {qv_increase_atx_level, qv_decrease_atx_level, qv_accept_critic_change,
                 qv_reject_critic_change, qv_convert_to_plain_text, qv_convert_to_blockquote,
                 qv_convert_to_bulleted_list, qv_convert_to_enumerated_list,
                 qv_convert_to_fenced_block, qv_convert_to_atx})
    c.push_back([f](_Quivera* h, range r) { f(h, r.location, r.length); });
  for (int mode = 0; mode <= 11; ++mode) {
    c.push_back([mode](_Quivera* h, range r) {
      // The cleanup writes the new selection back, so it gets a copy of the range.
      range s = r;
      qv_cleanup(h, r.location, r.length, mode, &s);
    });
  }
  for (auto f : {qv_paste_as_bulleted_list, qv_paste_as_enumerated_list, qv_paste_as_blockquote,
                 qv_paste_as_table, qv_paste_as_table_rows}) {
    c.push_back([f](_Quivera* h, range r) {
      // The command only borrows the pasted string; it is made anew for each call and freed here.
      DString* pasted = d_string_new("a,b\n\tc\r\n");
      f(h, r.location, r.length, pasted);
      d_string_free(pasted, true);
    });
  }
  // The results are not compared. These calls are here to show that they survive every text and
  // range.
  c.push_back([](_Quivera* h, range r) {
    d_string_free(qv_export_range_to_html(h, r.location, r.length), true);
    qv_sentence_range(h, r.location, r.length);
    qv_select_next_critic_change(h, r.location, r.length);
    qv_select_previous_critic_change(h, r.location);
  });
  return c;
}

TEST(CommandFrame, EveryCommandIsOneUndoStepOnAwkwardTexts) {
  const auto commands = all_commands();
  for (const char* t : texts) {
    const std::string original = t;
    const uint64_t z = original.size();
    // The offsets count bytes, so a half or a third of the text can fall inside a character or
    // between CR and LF. The last range starts one byte past the end.
    std::vector<range> ranges = {{0, 0}, {0, z}, {z, 0}, {z / 2, 0}, {z / 3, z / 3}, {z + 1, 0}};
    for (size_t c = 0; c < commands.size(); ++c) {
      for (const range r : ranges) {
        auto h = text_fixture::make(original, text_fixture::command | text_fixture::typing);
        // The range past the end is not set as a selection, but the command still receives it as
        // its argument.
        if (r.location <= z) qv_set_selections(h.get(), &r, 1);
        commands[c](h.get(), r);
        const std::string after = text(h.get());
        // A command that changed nothing has no undo step to test.
        if (after == original) continue;
        EXPECT_TRUE(command_fixture::one_undo_restores(h.get(), original))
            << "command " << c << " on \"" << original << "\" at " << r.location << "+" << r.length
            << " gave \"" << after << "\"";
      }
    }
  }
}

TEST(CommandFrame, TypingFiltersDoNotRunInside) {
  // A command's one-byte edit would look like typing to the filters: with
  // "q" paired to "!", lower-casing "Q" must not add the closer.
  auto h = command_fixture::make("x «Q»", text_fixture::command | text_fixture::typing);
  qv_assign_smart_pairs(h.get(), "q!");
  qv_lower_case(h.get());
  EXPECT_EQ(text(h.get()), "x q");
  // The filters are held off only while the command runs; their options must be on again
  // afterwards.
  EXPECT_TRUE(qv_options_are_enabled(h.get(), SMART_PAIRS | SMART_ENTER));
  // The same one-byte edit, now made outside a command, does count as typing: "q" at the end of "x
  // q" brings its "!" along.
  qv_replace(h.get(), 3, 0, "q", 1);
  EXPECT_EQ(text(h.get()), "x qq!");
}

TEST(CommandFrame, LineShiftsRunWithoutTypingFilters) {
  // Outdenting "\tq" replaces the line by the one byte "q", which the pair
  // filter would otherwise take as typed over a selection.
  auto h = command_fixture::make("\t«q»", text_fixture::command | text_fixture::typing);
  qv_assign_smart_pairs(h.get(), "q!");
  qv_shift_left(h.get());
  EXPECT_EQ(text(h.get()), "q");
  // An added closer or a second undo step would show here, since one undo must lead straight back
  // to the tab and the "q".
  EXPECT_TRUE(command_fixture::one_undo_restores(h.get(), "\tq"));
  EXPECT_TRUE(qv_options_are_enabled(h.get(), SMART_PAIRS));
}

}  // namespace
