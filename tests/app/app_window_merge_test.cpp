// app_window_merge_test.cpp: another program changes the open file while
// the writer types in its window. Each caret goes where its text went; where
// the merge cannot tell, where the text around it went.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QStringList>
#include <chrono>
#include <map>
#include <thread>

#include "app/document_window.h"
#include "app/view_controller.h"
#include "app/zrn_text_document.h"
#include "editor/view/qv_text_view.h"
#include "platform/alert.h"
#include "tests/app/app_fixture.h"
#include "tests/app/app_window_test.h"
#include "tests/platform/widgets/harness.h"

namespace {

using app::ZRNTextWindow;
using app_test::AppTest;
using app_test::readFile;
using app_test::writeFile;

// Four paragraphs from their first words: "Beta Alpha Gamma Delta" gives
// the essay with the first two swapped.
QString essay(const QString& order, const QString& typed = {}) {
  static const std::map<QString, QString> paragraphs = {{"Alpha", "Alpha runs first."},
                                                        {"Beta", "Beta comes second."},
                                                        {"Gamma", "Gamma is third."},
                                                        {"Delta", "Delta ends it."}};
  QStringList text;
  for (const QString& word : order.split(' ')) {
    const bool plus = word.endsWith('+');
    text += paragraphs.at(plus ? word.chopped(1) : word) + (plus ? typed : QString());
  }
  return text.join("\n\n") + "\n";
}

// Writes the file as another program does, with a later modification date.
void rewrite(const QString& path, const QString& text) {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  writeFile(QFileInfo(path).fileName(), text.toUtf8());
}

editor::QVTextView* textView(ZRNTextWindow* window) { return window->viewController()->textView(); }

// The writer types at the end of the second paragraph and the file is
// saved, as autosave does; another program swaps the first two paragraphs.
// The words typed after the change still end the writer's paragraph, and
// the caret of another tab stays in its own paragraph.
TEST_F(AppTest, TypingGoesOnInItsParagraphAfterAnotherProgramMovesIt) {
  const QString path = writeFile("moved.md", essay("Alpha Beta Gamma Delta").toUtf8());
  ZRNTextWindow* window = openWindow(path);
  ASSERT_NE(window, nullptr);
  ZRNTextWindow* tab = window->newTab();
  harness::showWindow(tab);
  auto* text = textView(window);
  auto* other = textView(tab);
  text->setSelectedRange({text->string().indexOf(" second.") + 8, 0});
  other->setSelectedRange({text->string().indexOf("Gamma") + 2, 0});
  // Keys go to the active window.
  harness::showWindow(window);
  harness::typeText(text, " one two");
  harness::pressKey(text, Qt::Key_S, Qt::ControlModifier);
  ASSERT_EQ(readFile(path).toStdString(),
            essay("Alpha Beta+ Gamma Delta", " one two").toStdString());
  rewrite(path, essay("Beta+ Alpha Gamma Delta", " one two"));
  ASSERT_TRUE(harness::spinUntil([&] { return text->string().startsWith("Beta"); }));
  harness::typeText(text, " three four");
  harness::showWindow(tab);
  harness::typeText(other, "X");
  EXPECT_EQ(text->string().toStdString(), essay("Beta+ Alpha Gamma Delta", " one two three four")
                                              .replace("Gamma", "GaXmma")
                                              .toStdString());
}

// With edits of its own elsewhere, the text merges with the other
// program's, the caret in a paragraph the other program moved, or in one it
// rewrote: no question either way, and typing goes on where the caret went.
TEST_F(AppTest, AMergeMovesTheCaretWithItsTextAndNeverAsksForIt) {
  const QString path = writeFile("merged.md", essay("Alpha Beta Gamma Delta").toUtf8());
  ZRNTextWindow* window = openWindow(path);
  ASSERT_NE(window, nullptr);
  auto* text = textView(window);
  text->setSelectedRange({text->string().indexOf(" it.") + 4, 0});
  harness::typeText(text, " Typed.");
  // The caret at the end of the second paragraph, which the other program
  // moves to the top.
  text->setSelectedRange({text->string().indexOf(" second.") + 8, 0});
  platform::ScriptedAlertResponder alerts({platform::kAlertSecondButtonReturn});
  rewrite(path, essay("Beta Alpha Gamma Delta"));
  ASSERT_TRUE(harness::spinUntil([&] { return text->string().startsWith("Beta"); }));
  harness::typeText(text, " Still second.");
  EXPECT_EQ(text->string().toStdString(), essay("Beta+ Alpha Gamma Delta+", " Still second.")
                                              .replace("it. Still second.", "it. Typed.")
                                              .toStdString());

  // The caret inside a paragraph the other program rewrites: it stays in
  // that paragraph, found by the text around it.
  text->setSelectedRange({text->string().indexOf("runs"), 0});
  const QString theirs = essay("Beta Alpha Gamma Delta").replace("runs first", "was rewritten");
  rewrite(path, theirs);
  ASSERT_TRUE(harness::spinUntil(
      [&] { return text->string().contains("rewritten") || !alerts.alerts().empty(); }));
  const QString merged = QString(theirs)
                             .replace("ends it.", "ends it. Typed.")
                             .replace("second.", "second. Still second.");
  EXPECT_EQ(text->string().toStdString(), merged.toStdString());
  const platform::TextRange caret = text->selectedRange();
  EXPECT_EQ(caret.length, 0);
  EXPECT_GE(caret.location, merged.indexOf("Alpha"));
  EXPECT_LE(caret.location, merged.indexOf("Gamma"));
  EXPECT_TRUE(alerts.alerts().empty());
  EXPECT_TRUE(window->document().isDocumentEdited());
}

// The writer edits the first paragraph, then puts the caret in a word of the
// fourth or selects a word there; another program changes one word of the
// fourth. The merge holds both changes and asks nothing; the caret or the
// selection stays in the fourth paragraph, in order, and typing replaces or
// goes on there.
TEST_F(AppTest, WhereTheCaretStandsNeverTurnsAMergeIntoAQuestion) {
  const struct {
    const char* name;
    QString at;  // the text the caret stands before or the selection holds
    bool select;
    QString theirs;  // the fourth paragraph as the other program writes it
  } cases[] = {
      {"caret in the word they change", "nds it", false, "Delta closes it."},
      {"the word they change selected", "ends", true, "Delta closes it."},
      {"selection across the word they change", "ta ends i", true, "Delta closes it."},
      {"the word before the one they change selected", "Delta", true, "Delta closes it."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = QStringLiteral("caret-%1.md").arg(++n);
    const QString path = writeFile(name, essay("Alpha Beta Gamma Delta").toUtf8());
    ZRNTextWindow* window = openWindow(path);
    ASSERT_NE(window, nullptr);
    auto* text = textView(window);
    text->setSelectedRange({text->string().indexOf(" first."), 0});
    harness::typeText(text, " of all");
    const qsizetype at = text->string().indexOf(c.at);
    text->setSelectedRange({at, c.select ? c.at.size() : 0});
    platform::ScriptedAlertResponder alerts({platform::kAlertSecondButtonReturn});
    rewrite(path, essay("Alpha Beta Gamma Delta").replace("Delta ends it.", c.theirs));
    ASSERT_TRUE(harness::spinUntil(
        [&] { return text->string().contains(c.theirs) || !alerts.alerts().empty(); }));
    const QString merged = essay("Alpha Beta Gamma Delta")
                               .replace("Delta ends it.", c.theirs)
                               .replace("runs first", "runs of all first");
    EXPECT_EQ(text->string().toStdString(), merged.toStdString());
    EXPECT_TRUE(alerts.alerts().empty());
    const platform::TextRange selection = text->selectedRange();
    const qsizetype fourth = merged.indexOf("Delta");
    EXPECT_GE(selection.location, fourth);
    EXPECT_LE(selection.end(), merged.size());
    harness::typeText(text, "Q");
    EXPECT_EQ(text->string().indexOf('Q', fourth), selection.location);
    EXPECT_TRUE(window->document().isDocumentEdited());
    window->document().close();
  }
}

// The writer types into one line and puts the caret in another; another
// program moves that line: a last line without a line break, which gains
// one as it moves up, or one of two lines that read the same, whose copy
// the writer typed in no longer does. The caret stays in its own line, at
// its place there, and nothing is asked.
TEST_F(AppTest, TheCaretStaysInItsLineWhenAnotherProgramMovesIt) {
  const QString notes =
      "Alpha paragraph about the harbour.\n\nBravo paragraph about the boats.\n\n"
      "Charlie paragraph about the nets.";
  const QString swapped =
      "Alpha paragraph about the harbour.\n\nCharlie paragraph about the nets.\n\n"
      "Bravo paragraph about the boats.";
  const auto days = [](bool swap) {
    const QString notesLine = "Notes for the day.\n", item = "- [ ] call the harbour master\n";
    return "# Monday\n\n" + (swap ? item + notesLine : notesLine + item) +
           "\n# Tuesday\n\nNotes for the day.\n- [ ] mend the nets\n";
  };
  const struct {
    const char* name;
    QString file, typedAfter;  // typed " MINE" at the end of the first line holding this
    QString caretAt;           // the caret goes before the last of this text
    qsizetype shift;           // ... and so far past its start
    QString theirs, want;
  } cases[] = {
      {"a last line without a line break, moved up", notes, "harbour.", "nets.", 0, swapped,
       QString(swapped).replace("harbour.", "harbour. MINE").replace("the nets.", "the ZZnets.")},
      {"the end of that line", notes, "harbour.", "nets.", 5, swapped,
       QString(swapped).replace("harbour.", "harbour. MINE").replace("nets.", "nets.ZZ")},
      {"one of two lines that read the same", days(false), "Tuesday\n\nNotes for the day.",
       "Monday\n\nNotes", 13, days(true),
       QString(days(true))
           .replace("Tuesday\n\nNotes for the day.", "Tuesday\n\nNotes for the day. MINE")
           .replace("Monday\n\n- [ ] call the harbour master\nNotes",
                    "Monday\n\n- [ ] call the harbour master\nNotesZZ")},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = writeFile(QStringLiteral("line-%1.md").arg(++n), c.file.toUtf8());
    ZRNTextWindow* window = openWindow(path);
    ASSERT_NE(window, nullptr);
    auto* text = textView(window);
    text->setSelectedRange({text->string().indexOf(c.typedAfter) + c.typedAfter.size(), 0});
    harness::typeText(text, " MINE");
    text->setSelectedRange({text->string().lastIndexOf(c.caretAt) + c.shift, 0});
    platform::ScriptedAlertResponder alerts({platform::kAlertSecondButtonReturn});
    rewrite(path, c.theirs);
    ASSERT_TRUE(harness::spinUntil([&] {
      return QString(text->string()).remove(" MINE") == c.theirs || !alerts.alerts().empty();
    }));
    EXPECT_TRUE(alerts.alerts().empty());
    harness::typeText(text, "ZZ");
    EXPECT_EQ(text->string().toStdString(), c.want.toStdString());
    window->document().close();
  }
}

// Day notes whose days share lines, blank lines between; `between` stands
// between Monday and Tuesday. Monday's notes line and its checklist item
// swap places with `swap`, and a Thursday with its own notes line follows
// with `thursday`; `monday` false drops Monday's notes line.
QString dayNotes(bool monday = true, bool swap = false, bool thursday = false,
                 const QString& between = {}) {
  const QString notes = "Notes for the day.\n\n", item = "- [ ] call the harbour master\n\n";
  return "## Monday\n\n" + (monday ? (swap ? item + notes : notes + item) : item) +
         "Some other line.\n\n" + between + "## Tuesday\n\nNotes for the day.\n" +
         (thursday ? "\n## Thursday\n\nNotes for the day.\n" : "");
}

// Forty paragraphs of their own.
QString paragraphs() {
  QString text;
  for (int i = 0; i < 40; ++i)
    text += QStringLiteral("Paragraph %1 about the boats and the nets.\n\n").arg(i);
  return text;
}

// The writer types " MINE" into one line, or nothing, and puts the caret in
// one of lines that read the same; another program deletes, moves or copies
// lines. The caret stays in its own copy where that stands, goes where its
// line stood where that was deleted, and never into another copy elsewhere;
// nothing is asked.
TEST_F(AppTest, TheCaretStaysInItsCopyOfALineOrWhereItStood) {
  const QString plan = "# Plan\n\n- [ ] TODO\n- [ ] call the harbour master\n- [ ] TODO\n";
  const QString planMoved = "# Plan\n\n- [ ] call the harbour master\n- [ ] TODO\n- [ ] TODO\n";
  const QString call = "- [ ] call the harbour master\n";
  const QString monday = "## Monday\n\n" + call + "- [ ] mend the nets\n\n";
  const QString tuesday = "## Tuesday\n\n" + call + "- [ ] fix the sail\n\n";
  const QString week = monday + tuesday + "## Wednesday\n\n- [ ] buy rope\n";
  const QString weekMoved =
      QString(monday).remove(call) + tuesday + "## Wednesday\n\n- [ ] buy rope\n" + call;
  const QString weekLater = QString(monday).remove(call) + tuesday +
                            "## Wednesday\n\n- [ ] buy rope\n\n## Later\n\n" + call;
  const auto days = [](bool swapped) {
    const auto day = [](const char* name, const char* item) {
      return QStringLiteral("## %1\n\nNotes for the day.\n- [ ] %2\n\n").arg(name, item);
    };
    const QString monday = day("Monday", "mend the nets"), tuesday = day("Tuesday", "fix the sail");
    return "# Week\n\n" + (swapped ? tuesday + monday : monday + tuesday) +
           "## Wednesday\n\nLast line.\n";
  };
  const QString log =
      "## Thursday\n- [ ] call the harbour master\nThe tide rose at noon.\n\n## Friday\n\n"
      "Last line.\n";
  const QString logMoved =
      "Rain all day.\nThe pilot kept on.\n\n## Thursday:\n* [ ] call the harbour master\n"
      "The tide rose at noon\n\n## Friday\n\nLast line.\n";
  const QString list =
      "Trip notes.\n\n# Packing\nWhat goes aboard:\n* rope, forty metres\n* a spare sail\n"
      "* charts of the northern bay\n* a lantern\n";
  const QString dashed =
      "Trip notes.\n\n# Packing\n\nWhat goes aboard:\n\n- rope, forty metres\n- a spare sail\n"
      "- charts of the northern bay\n- a lantern\n";
  QString longLog;
  for (int i = 0; i < 40; ++i) longLog += QStringLiteral("entry %1 of the harbour log\n").arg(i);
  const auto reworded = [](bool moved) {
    const QString first =
        moved ? "ALPHA one two.\nBRAVO three four.\n\n" : "Alpha one two.\nBravo three four.\n\n";
    const QString second = "Charlie five six.\nDelta seven eight.\n\n";
    return (moved ? second + first : first + second) + "Echo end.\n";
  };
  const struct {
    const char* name;
    QString file, typedAfter;  // typed " MINE" at the end of the first line holding this
    QString caretAt;           // the caret goes after the first of this text...
    bool last;                 // ... or the last
    QString theirs, want;      // want: the text with "ZZ" typed at the caret
  } cases[] = {
      {"its line deleted", dayNotes(), "Some other line.", "Monday\n\nNotes", false,
       dayNotes(false), QString(dayNotes(false)).replace("- [ ]", "ZZ- [ ]")},
      {"its line deleted, the other copy far", dayNotes(true, false, false, paragraphs()),
       "Some other line.", "Monday\n\nNotes", false, dayNotes(false, false, false, paragraphs()),
       QString(dayNotes(false, false, false, paragraphs())).replace("- [ ]", "ZZ- [ ]")},
      {"in the copy left while the other is deleted", dayNotes(), "Some other line.",
       "Tuesday\n\nNotes", false, dayNotes(false),
       QString(dayNotes(false)).replace("Tuesday\n\nNotes", "Tuesday\n\nNotesZZ")},
      {"its line swapped down, a copy added elsewhere", dayNotes(), "Some other line.",
       "Monday\n\nNotes", false, dayNotes(true, true, true),
       QString(dayNotes(true, true, true)).replace("master\n\nNotes", "master\n\nNotesZZ")},
      {"one of two items moved down a line", plan, "# Plan", "# Plan MINE\n\n- [ ] TO", false,
       planMoved, QString(planMoved).replace("master\n- [ ] TO", "master\n- [ ] TOZZ")},
      {"its copy left while the other is moved to another day", week, "fix the sail",
       "Tuesday\n\n- [ ] call the harbour", false, weekMoved,
       QString(weekMoved).replace("Tuesday\n\n- [ ] call the harbour",
                                  "Tuesday\n\n- [ ] call the harbourZZ")},
      {"its copy moved to a new section while the other stands", week, "fix the sail",
       "Monday\n\n- [ ]", false, weekLater,
       QString(weekLater).replace("Later\n\n- [ ]", "Later\n\n- [ ]ZZ")},
      {"its day swapped with the day before", days(false), "Last line.", "Tuesday\n\nNotes", false,
       days(true), days(true).replace("Tuesday\n\nNotes", "Tuesday\n\nNotesZZ")},
      {"its heading moved and reformatted at once", log, "Last line.", "## Thurs", false, logMoved,
       QString(logMoved).replace("## Thurs", "## ThursZZ")},
      {"a list reformatted", list, "Trip notes.", "charts of the ", false, dashed,
       QString(dashed).replace("of the north", "of the ZZnorth")},
      {"the file cut in half, its line past the new end", longLog, "entry 1 of", "entry 31 of",
       false, longLog.left(longLog.indexOf("entry 20 of")),
       longLog.left(longLog.indexOf("entry 20 of")) + "ZZ"},
      {"the paragraph before moved below it and reworded", reworded(false), "Echo end.",
       "Delta sev", false, reworded(true), reworded(true).replace("Delta sev", "Delta sevZZ")},
  };
  int n = 0;
  for (const bool edited : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(edited ? "edited" : "unedited");
      const QString path = writeFile(QStringLiteral("copy-%1.md").arg(++n), c.file.toUtf8());
      ZRNTextWindow* window = openWindow(path);
      ASSERT_NE(window, nullptr);
      auto* text = textView(window);
      text->setSelectedRange({text->string().indexOf(c.typedAfter) + c.typedAfter.size(), 0});
      if (edited) harness::typeText(text, " MINE");
      const QString mine = text->string();
      const QString caretAt = edited ? c.caretAt : QString(c.caretAt).remove(" MINE");
      const qsizetype at = c.last ? mine.lastIndexOf(caretAt) : mine.indexOf(caretAt);
      text->setSelectedRange({at + caretAt.size(), 0});
      platform::ScriptedAlertResponder alerts({platform::kAlertSecondButtonReturn});
      rewrite(path, c.theirs);
      ASSERT_TRUE(harness::spinUntil([&] {
        return QString(text->string()).remove(" MINE") == c.theirs || !alerts.alerts().empty();
      }));
      EXPECT_TRUE(alerts.alerts().empty());
      harness::typeText(text, "ZZ");
      EXPECT_EQ(QString(text->string()).remove(" MINE").toStdString(), c.want.toStdString());
      window->document().close();
    }
  }
}

// The caret's line taken from its place and put twice, as near it above as
// below: no text tells which is the caret's, and the writer is asked. Cancel
// keeps the window's text and caret; Merge takes the merged text, the caret
// in one of the copies; Reload takes the file's.
TEST_F(AppTest, TwoCopiesOfTheCaretsLineAsNearAsk) {
  const QString file = "A line.\nB line.\nNotes.\nC line.\nD line.\nE line.\nF line.\n";
  const QString theirs = "Notes.\nA line.\nB line.\nC line.\nD line.\nNotes.\nE line.\nF line.\n";
  const struct {
    const char* name;
    int answer;
    QString want;  // the window's text after the answer; empty: as it was
  } cases[] = {
      {"Cancel", platform::kAlertThirdButtonReturn, {}},
      {"Merge", platform::kAlertFirstButtonReturn,
       "Notes.\nA line.\nB line.\nC line.\nD line.\nNotes.\nE line.\nMINE F line.\n"},
      {"Reload", platform::kAlertSecondButtonReturn, theirs},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = writeFile(QStringLiteral("as-near-%1.md").arg(++n), file.toUtf8());
    ZRNTextWindow* window = openWindow(path);
    ASSERT_NE(window, nullptr);
    auto* text = textView(window);
    text->setSelectedRange({text->string().indexOf("F line."), 0});
    harness::typeText(text, "MINE ");
    const QString mine = text->string();
    text->setSelectedRange({mine.indexOf("tes."), 0});
    platform::ScriptedAlertResponder alerts({c.answer});
    rewrite(path, theirs);
    ASSERT_TRUE(
        harness::spinUntil([&] { return !alerts.alerts().empty() || text->string() != mine; }));
    ASSERT_EQ(alerts.alerts().size(), 1u);
    const platform::Alert asked = alerts.alerts().front();
    EXPECT_EQ(asked.buttons, (QStringList{"Merge", "Reload", "Cancel"}));
    EXPECT_TRUE(asked.informativeText.contains("now stands in two places"));
    EXPECT_FALSE(asked.informativeText.contains("could not be merged"));
    EXPECT_EQ(platform::defaultButton(asked), 2);
    if (c.want.isEmpty()) {
      EXPECT_EQ(text->string().toStdString(), mine.toStdString());
      EXPECT_EQ(text->selectedRange(), (platform::TextRange{mine.indexOf("tes."), 0}));
    } else {
      EXPECT_EQ(text->string().toStdString(), c.want.toStdString());
    }
    if (c.answer == platform::kAlertFirstButtonReturn) {
      // In one of the copies, at its place in the line.
      const qsizetype at = text->selectedRange().location;
      EXPECT_TRUE(at == c.want.indexOf("tes.") || at == c.want.lastIndexOf("tes.")) << at;
      EXPECT_EQ(text->selectedRange().length, 0);
    }
    window->document().close();
  }
}

// Another program rewrites every line of a window without edits of its
// own: the caret keeps its line and its column there, or the end of its
// line where that is shorter now.
TEST_F(AppTest, AnUneditedWindowKeepsTheCaretsLineWhenEveryLineIsRewritten) {
  const auto log = [](const QString& who) {
    QString text;
    for (int i = 0; i < 300; ++i)
      text += QStringLiteral("%1 %2 of the log, as the day went by\n").arg(who).arg(i);
    return text;
  };
  const struct {
    const char* name;
    QString theirs;
    qsizetype column, want;  // the caret's column in line 150, before and after
  } cases[] = {
      {"at the start of the line", log("a keeper noted"), 0, 0},
      {"inside the line", log("a keeper noted"), 11, 11},
      {"past the end of the line as it is now", log("x"), 40,
       QString("x 150 of the log, as the day went by").size()},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = log("the keeper wrote");
    const QString path = writeFile(QStringLiteral("log-%1.md").arg(++n), file.toUtf8());
    ZRNTextWindow* window = openWindow(path);
    ASSERT_NE(window, nullptr);
    auto* text = textView(window);
    text->setSelectedRange({file.indexOf("the keeper wrote 150 ") + c.column, 0});
    rewrite(path, c.theirs);
    ASSERT_TRUE(harness::spinUntil([&] { return text->string() == c.theirs; }));
    const qsizetype line = c.theirs.indexOf(" 150 of the log");
    EXPECT_EQ(text->selectedRange(),
              (platform::TextRange{c.theirs.lastIndexOf('\n', line) + 1 + c.want, 0}));
    window->document().close();
  }
}

// The other program writes only text the window already holds: the window
// keeps its text, asks nothing and stays edited; the file's text is the base
// of the next merge, which merges the next change of theirs.
TEST_F(AppTest, AChangeTheWindowAlreadyHoldsAsksNothing) {
  const QString path = writeFile("held.md", essay("Alpha Beta Gamma Delta").toUtf8());
  ZRNTextWindow* window = openWindow(path);
  ASSERT_NE(window, nullptr);
  auto* text = textView(window);
  text->setSelectedRange({text->string().indexOf(" first."), 0});
  harness::typeText(text, " of all");
  text->setSelectedRange({text->string().indexOf(" it."), 0});
  harness::typeText(text, " surely");
  const QString mine = text->string();
  text->setSelectedRange({mine.indexOf("third"), 0});
  platform::ScriptedAlertResponder alerts({platform::kAlertSecondButtonReturn});
  const QString theirs = essay("Alpha Beta Gamma Delta").replace(" first.", " of all first.");
  rewrite(path, theirs);
  ASSERT_TRUE(harness::spinUntil([&] {
    return window->document().lastFileTextString() == theirs || !alerts.alerts().empty();
  }));
  EXPECT_TRUE(alerts.alerts().empty());
  EXPECT_EQ(text->string().toStdString(), mine.toStdString());
  EXPECT_EQ(text->selectedRange(), (platform::TextRange{mine.indexOf("third"), 0}));
  EXPECT_TRUE(window->document().isDocumentEdited());
  EXPECT_TRUE(window->document().windowsShowEdited());

  rewrite(path, QString(theirs).replace("second", "2nd"));
  ASSERT_TRUE(harness::spinUntil([&] { return text->string().contains("2nd"); }));
  EXPECT_EQ(text->string().toStdString(), QString(mine).replace("second", "2nd").toStdString());
  EXPECT_TRUE(alerts.alerts().empty());
}

// A window with no edits of its own takes the file's text when another
// program rewrites it, its paragraphs in another order and some of them
// changed: clean, nothing asked, and the selection where the text around it
// went.
TEST_F(AppTest, AnUneditedWindowTakesARewrittenFile) {
  const QString path = writeFile("unedited.md", essay("Alpha Beta Gamma Delta").toUtf8());
  ZRNTextWindow* window = openWindow(path);
  ASSERT_NE(window, nullptr);
  auto* text = textView(window);
  text->setSelectedRange({text->string().indexOf("is third"), 2});
  platform::ScriptedAlertResponder alerts({platform::kAlertSecondButtonReturn});
  const QString theirs =
      "# Notes\n\n" +
      essay("Gamma Delta Alpha Beta").replace("first.", "first!").replace("second.", "second!");
  rewrite(path, theirs);
  ASSERT_TRUE(harness::spinUntil([&] { return text->string() == theirs; }));
  EXPECT_TRUE(alerts.alerts().empty());
  EXPECT_FALSE(window->document().isDocumentEdited());
  EXPECT_FALSE(window->document().windowsShowEdited());
  EXPECT_EQ(text->selectedRange(), (platform::TextRange{theirs.indexOf("is third"), 2}));

  // A word written right at the caret, in its line: the caret stays after
  // the text before it, which did not change.
  text->setSelectedRange({theirs.indexOf("third"), 0});
  const QString surely = QString(theirs).replace("is third", "is surely third");
  rewrite(path, surely);
  ASSERT_TRUE(harness::spinUntil([&] { return text->string() == surely; }));
  EXPECT_EQ(text->selectedRange(), (platform::TextRange{surely.indexOf("surely"), 0}));
  EXPECT_TRUE(alerts.alerts().empty());
}

}  // namespace
