// app_window_merge_test.cpp: another program changes the open file while
// the writer types in its window. Each caret goes where its text went; where
// the merge cannot tell, the window asks.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QStringList>
#include <chrono>
#include <map>
#include <thread>

#include "app/document_window.h"
#include "app/view_controller.h"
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
// program's; the caret stands in a paragraph the other program moved, or in
// one it rewrote, which asks (Cancel keeps the window's text).
TEST_F(AppTest, AMergeMovesTheCaretWithItsTextOrAsks) {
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
  EXPECT_TRUE(alerts.alerts().empty());

  // The caret inside a paragraph the other program rewrites.
  text->setSelectedRange({text->string().indexOf("runs"), 0});
  const QString before = text->string();
  rewrite(path, essay("Beta Alpha Gamma Delta").replace("runs first", "was rewritten"));
  ASSERT_TRUE(harness::spinUntil([&] { return !alerts.alerts().empty(); }));
  EXPECT_EQ(alerts.alerts().front().messageText, "File has changed");
  EXPECT_EQ(text->string().toStdString(), before.toStdString());
  harness::typeText(text, "still ");
  EXPECT_EQ(text->string().toStdString(),
            QString(before).replace("runs", "still runs").toStdString());
}

}  // namespace
