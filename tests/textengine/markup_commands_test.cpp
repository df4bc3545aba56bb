// Tests of the markup commands: toggles, links, ATX levels, CriticMarkup,
// range export and text blocks. Texts carry their selections as «...».
#include "textengine/markup_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixture.h"
#include "markup/d_string.h"
#include "markup/engine.h"
#include "markup/stack.h"
#include "markup/token.h"

namespace {

using command_fixture::make;
using command_fixture::marked_text;
using command_fixture::one_undo_restores;
using command_fixture::unmark;
using text_fixture::command;
using text_fixture::text;

using selection_command = void (*)(_Quivera*);

// One row of a table test. before and after hold the selections inside the text, and an empty pair
// of marks is a caret. The options are added to those that every command test uses.
struct selection_case {
  const char* name;
  selection_command run;
  qv_options options;
  const char* before;
  const char* after;
};

// Runs each row on a new handle and compares text and selections in one string, so a wrong caret
// fails just as a wrong character does. Everything a command changed must come back with one undo,
// even if it edited at several selections.
void check_selection_commands(const selection_case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const selection_case& t = cases[i];
    auto h = make(t.before, command | t.options);
    t.run(h.get());
    EXPECT_EQ(marked_text(h.get()), t.after) << t.name;
    const std::string original = unmark(t.before).text;
    // Some rows only move the caret, as when strong steps past its closing stars. The text is then
    // the same as before and there is no edit for an undo to restore.
    if (text(h.get()) != original) {
      EXPECT_TRUE(one_undo_restores(h.get(), original)) << t.name;
    }
  }
}

// Toggling looks at the markers around the selection as well as at the selection itself. Three
// stars count as emphasis plus strong: taking emphasis off ***word*** leaves **word**, with the
// remaining stars now inside the selection, and taking strong off an empty triple pair leaves a
// single one. In the rows with two carets before an emoji the text ends as it began; in the first
// of them the carets move from offsets 5 and 6 to 4 and 6, so neither falls inside the four bytes
// of the emoji.
TEST(MarkupCommands, EmphasisAndStrongToggles) {
  static const selection_case cases[] = {
      {"emphasis on a word", qv_add_emphasis, 0, "a «word» b", "a *«word»* b"},
      {"emphasis again removes it", qv_add_emphasis, 0, "a *«word»* b", "a «word» b"},
      {"blanks at the ends stay outside", qv_add_emphasis, 0, "«word »x", "*«word»* x"},
      {"strong on an emphasised word", qv_add_strong, 0, "a *«word»* b", "a **«*word*»** b"},
      {"emphasis on bold italic loses one level", qv_add_emphasis, 0, "a ***«word»*** b",
       "a «**word**» b"},
      {"strong again removes it", qv_add_strong, 0, "x **«word»** y", "x «word» y"},
      {"caret in plain text", qv_add_emphasis, 0, "a «»b", "a *«»*b"},
      {"caret between an empty pair", qv_add_emphasis, 0, "a *«»*b", "a «»b"},
      {"strong caret in plain text", qv_add_strong, 0, "a «»b", "a **«»**b"},
      {"strong caret before its closer moves past it", qv_add_strong, 0, "**word«»** x",
       "**word**«» x"},
      {"strong inside an empty strong pair", qv_add_strong, 0, "a **«»**", "a «»"},
      {"emphasis inside an empty strong pair", qv_add_emphasis, 0, "a **«»**", "a ***«»***"},
      {"strong inside an empty emphasis pair", qv_add_strong, 0, "a *«»*", "a ***«»***"},
      {"strong inside an empty bold italic pair", qv_add_strong, 0, "a ***«»***", "a *«»*"},
      {"emphasis inside an empty bold italic pair", qv_add_emphasis, 0, "a ***«»***", "a **«»**"},
      {"strong over two paragraphs unwraps inner strong", qv_add_strong, 0,
       "«one **two** three\n\nfour»", "**«one two three**\n\n**four»**"},
      {"list items are marked one by one", qv_add_emphasis, 0, "* «one\n* two»\n",
       "* *«one*\n* *two»*\n"},
      {"each block loses its own inner markers", qv_add_emphasis, 0,
       "«*a* b *c*\n\n> *d* e\n\n# *f* g #»\n", "*«a b c*\n\n> *d e*\n\n# *f g* »#\n"},
      // The selection runs from after the first opener to before the last closer.
      {"heading marks stay outside", qv_add_strong, 0, "«## Title ##»\n", "##« **Title** »##\n"},
      {"underscore strong", qv_add_strong, SMART_ZRN_STRONG_UNDER, "«word»", "__«word»__"},
      {"underscore strong toggles stars off", qv_add_strong, SMART_ZRN_STRONG_UNDER, "**«word»**",
       "«word»"},
      {"underscore emphasis", qv_add_emphasis, SMART_ZRN_EMPH_UNDER, "«word»", "_«word»_"},
      {"every selection, last first", qv_add_emphasis, 0, "«a» and «b»", "*«a»* and *«b»*"},
      // The later caret's step removes the pair the earlier caret stands in;
      // that caret must not land inside the character after it.
      {"carets in and after an empty strong pair", qv_add_strong, 0, "a ***«»*«»\U0001F600",
       "a **«»**«»\U0001F600"},
      {"carets in and after an empty emphasis pair", qv_add_emphasis, 0, "a *«»*«»\U0001F600",
       "a *«»*«»\U0001F600"},
  };
  check_selection_commands(cases, std::size(cases));
}

// A selected word becomes the link text and the caret goes to the empty target, while a bare caret
// stays between the brackets because the link text is missing too. The %| placeholder is written
// only with SMART_TAB_PLACEHOLDER.
TEST(MarkupCommands, MakeLink) {
  static const selection_case cases[] = {
      {"selected word", qv_make_link, 0, "see «here» now", "see [here](«») now"},
      {"caret", qv_make_link, 0, "a «»", "a [«»]()"},
      {"caret with placeholders", qv_make_link, SMART_TAB_PLACEHOLDER, "a «»", "a [«»](%|)"},
      {"two selections", qv_make_link, 0, "«a» «b»", "[a](«») [b](«»)"},
  };
  check_selection_commands(cases, std::size(cases));
}

TEST(MarkupCommands, DisabledCommandsOnlyResetResults) {
  // RECORD_UNDO alone lacks the options in command, so each call leaves the text as it is. The two
  // result ranges still read as not found, which lets a caller tell that nothing was done.
  auto h = make("a «word»", RECORD_UNDO);
  qv_add_emphasis(h.get());
  EXPECT_EQ(text(h.get()), "a word");
  EXPECT_EQ(qv_last_selected_range(h.get()).location, QV_NOT_FOUND);
  EXPECT_EQ(qv_new_range(h.get()).location, QV_NOT_FOUND);
  qv_increase_atx_level(h.get(), 0, 0);
  EXPECT_EQ(text(h.get()), "a word");
  EXPECT_EQ(qv_export_range_to_html(h.get(), 0, 0), nullptr);
}

using range_command = void (*)(_Quivera*, uint64_t, uint64_t);

// The range is the one selection written in `before`.
void check_range_commands(range_command run, qv_options options, const char* name,
                          const char* before, const char* after) {
  // The marks are stripped and their range is passed as arguments, since these commands take a
  // location and length and do not work from the handle's selections. The outcome is read from
  // qv_last_selected_range and written back into the text as marks. at(0) throws if a row has no
  // selection.
  const auto m = unmark(before);
  auto h = text_fixture::make(m.text, command | options);
  run(h.get(), m.selections.at(0).location, m.selections.at(0).length);
  const range s = qv_last_selected_range(h.get());
  EXPECT_EQ(command_fixture::mark(text(h.get()), {s}), after) << name;
  if (text(h.get()) != m.text) {
    EXPECT_TRUE(one_undo_restores(h.get(), m.text)) << name;
  }
}

// The command works on whole lines: a caret anywhere in a heading changes that line, and the
// result selects all of it with its line ending. A closing run of hashes follows the opening one,
// so "## T ##" becomes "### T ###", but the hash in "C#" touches the title and stays. Levels stop
// at 1 and 6, and lines that are no headings pass through unchanged.
TEST(MarkupCommands, AtxLevels) {
  static const struct {
    const char* name;
    range_command run;
    const char* before;
    const char* after;
  } cases[] = {
      {"up with closing hashes", qv_increase_atx_level, "## T«» ##\n", "«### T ###\n»"},
      {"up every heading of the lines", qv_increase_atx_level, "«# A\ntext\n## B»",
       "«## A\ntext\n### B»"},
      {"level 6 stays", qv_increase_atx_level, "###### «»T", "«###### T»"},
      {"down", qv_decrease_atx_level, "### T«» #\n", "«## T ##\n»"},
      {"level 1 stays", qv_decrease_atx_level, "# T«»", "«# T»"},
      {"a hash inside the title is no closing run", qv_increase_atx_level, "## C#«»", "«### C#»"},
      {"CR LF lines", qv_increase_atx_level, "«# A\r\n# B\r\n»", "«## A\r\n## B\r\n»"},
      {"plain lines change nothing", qv_increase_atx_level, "«plain»", "«plain»"},
  };
  for (const auto& t : cases) check_range_commands(t.run, 0, t.name, t.before, t.after);
}

// A caret inside the change is enough to pick it. Accepting keeps the new text and rejecting the
// old, with the caret placed after whatever remains. With TRACK_CHANGES on, accepting must still
// edit the text directly; otherwise the removed markup would be recorded as another change.
TEST(MarkupCommands, AcceptAndRejectCriticChanges) {
  static const struct {
    const char* name;
    range_command run;
    qv_options options;
    const char* before;
    const char* after;
  } cases[] = {
      {"accept a substitution", qv_accept_critic_change, 0, "a {~~old~>n«»ew~~} b", "a new«» b"},
      {"reject a substitution", qv_reject_critic_change, 0, "a {~~old~>n«»ew~~} b", "a old«» b"},
      {"accept an addition", qv_accept_critic_change, 0, "x {++a«»dd++} y", "x add«» y"},
      {"reject an addition", qv_reject_critic_change, 0, "x {++a«»dd++} y", "x «» y"},
      {"accept a deletion", qv_accept_critic_change, 0, "x {--g«»one--} y", "x «» y"},
      {"accept while tracking changes", qv_accept_critic_change, TRACK_CHANGES, "x {++a«»dd++} y",
       "x add«» y"},
  };
  for (const auto& t : cases) check_range_commands(t.run, t.options, t.name, t.before, t.after);

  // Offset 3 is in no change, so the text stays and both result ranges read as not found.
  auto h = text_fixture::make("no change here", command);
  qv_accept_critic_change(h.get(), 3, 0);
  EXPECT_EQ(text(h.get()), "no change here");
  EXPECT_EQ(qv_last_selected_range(h.get()).location, QV_NOT_FOUND);
  EXPECT_EQ(qv_replaced_range(h.get()).location, QV_NOT_FOUND);
}

TEST(MarkupCommands, SelectNextAndPreviousCriticChange) {
  const std::string t = "{++a++} x {--b--} y";
  auto h = text_fixture::make(t, command);
  // The changes occupy offsets 0 to 6 and 10 to 16. A range that begins inside the first one moves
  // on to the second, and the search goes round at either end: next from the second finds the
  // first, and previous from offset 0 finds the last.
  qv_select_next_critic_change(h.get(), 0, 2);
  EXPECT_EQ(command_fixture::mark(t, {qv_last_selected_range(h.get())}), "{++a++} x «{--b--}» y");
  qv_select_next_critic_change(h.get(), 10, 7);
  EXPECT_EQ(command_fixture::mark(t, {qv_last_selected_range(h.get())}), "«{++a++}» x {--b--} y");
  qv_select_previous_critic_change(h.get(), 0);
  EXPECT_EQ(command_fixture::mark(t, {qv_last_selected_range(h.get())}), "{++a++} x «{--b--}» y");

  auto none = text_fixture::make("plain", command);
  qv_select_next_critic_change(none.get(), 0, 0);
  EXPECT_EQ(qv_last_selected_range(none.get()).location, QV_NOT_FOUND);
}

TEST(MarkupCommands, ExportRange) {
  const std::string t = "one *two*\n\nthree\n";
  auto h = text_fixture::make(t, command);
  // Copies the result into a std::string before freeing it, and turns a null result into "(null)"
  // so that it can be compared like any other text.
  const auto html = [&](uint64_t location, uint64_t length) {
    DString* out = qv_export_range_to_html(h.get(), location, length);
    std::string s = out ? std::string(out->text, out->length) : "(null)";
    d_string_free(out, true);
    return s;
  };
  // The first line is 10 bytes with its line ending, so the second paragraph stays out. A length
  // of 0 means the whole text, as the next call shows, and not an empty range; a location beyond
  // the end gives null.
  EXPECT_EQ(html(0, 10), "<p>one <em>two</em></p>\n");
  const std::string whole = html(0, 0);
  EXPECT_NE(whole.find("<em>two</em>"), std::string::npos) << whole;
  EXPECT_NE(whole.find("three"), std::string::npos) << whole;
  EXPECT_EQ(html(t.size() + 1, 0), "(null)");
  EXPECT_EQ(qv_export_range_to_html(nullptr, 0, 0), nullptr);
}

TEST(MarkupCommands, ExportRangeToLatex) {
  const std::string t = "one *two* & 50%\n\n# Three\n";
  auto h = text_fixture::make(t, command);
  const auto latex = [&](uint64_t location, uint64_t length) {
    DString* out = qv_export_range_to_latex(h.get(), location, length);
    std::string s = out ? std::string(out->text, out->length) : "(null)";
    d_string_free(out, true);
    return s;
  };
  // The 15 bytes end just after the percent sign, before the line ending. The ampersand and the
  // percent sign are escaped because LaTeX gives both a meaning of its own.
  EXPECT_EQ(latex(0, 15), "one \\emph{two} \\& 50\\%\n");
  const std::string whole = latex(0, 0);
  EXPECT_NE(whole.find("\\part{Three}"), std::string::npos) << whole;
  EXPECT_EQ(latex(t.size() + 1, 0), "(null)");
  EXPECT_EQ(qv_export_range_to_latex(nullptr, 0, 0), nullptr);
}

// A text block is a stretch of inline text without its markers: the content of an item, heading,
// cell or paragraph. Blocks are cut to the range, so "one two three" with bytes 5 to 10 selected
// gives "wo thr". Code has no such text, and a range covering just a list marker has none either;
// both give an empty list, whereas null is kept for a missing engine.
TEST(MarkupCommands, TextBlocksInRange) {
  static const struct {
    const char* name;
    const char* text;  // the range written in
    std::vector<std::string> want;
  } cases[] = {
      {"list items without markers", "«* one\n* two\n»", {"one", "two"}},
      {"heading without marks", "«## Head ##\n»", {"Head"}},
      {"table cells", "«| a | b |\n|---|---|\n| 1 | 2 |\n»", {"a", "b", "1", "2"}},
      {"blockquote paragraph", "«> quoted\n»", {"quoted"}},
      {"clipped to the range", "one t«wo thr»ee\n", {"wo thr"}},
      {"code blocks give none", "«```\ncode\n```\n»", {}},
      {"a range inside the marker gives none", "«*» one\n", {}},
      {"paragraphs apart", "«a\n\nb»", {"a", "b"}},
  };
  for (const auto& t : cases) {
    const auto m = unmark(t.text);
    DString* source = d_string_new(m.text.c_str());
    zrn_engine* engine = zrn_engine_build(source, 0);
    qv_text_blocks* list =
        qv_text_blocks_in_range(engine, m.selections[0].location, m.selections[0].length);
    ASSERT_NE(list, nullptr) << t.name;
    std::vector<std::string> got;
    for (uint64_t i = 0; i < list->blocks->count; ++i) {
      const auto* b = static_cast<const token*>(list->blocks->items[i]);
      // Block offsets count from the start of the source and not from the range, so they index the
      // unmarked text directly.
      got.emplace_back(m.text.substr(b->start, b->length));
      // Even a block clipped to part of its text must keep child tokens for a caller to walk.
      EXPECT_NE(b->child, nullptr) << t.name;
    }
    EXPECT_EQ(got, t.want) << t.name;
    // The list is released while the engine it was made from still exists.
    qv_text_blocks_free(list);
    zrn_engine_dispose(engine, true);
  }
  EXPECT_EQ(qv_text_blocks_in_range(nullptr, 0, 0), nullptr);
}

}  // namespace
