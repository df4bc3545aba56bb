// The assistant bases, the asset and reference panes and the change pane,
// through the real widgets over a document database that the wrapper fills
// from fixture texts.
#include <gtest/gtest.h>

#include <QPushButton>

#include "preview/assistants/critic_assistant_table_view.h"
#include "tests/preview/assistants/pane_fixture.h"

using assist_test::PaneWindow;
using preview::Utf16Range;
using namespace std::chrono_literals;

namespace {

// Three changes, in text order.
const QString kChanges =
    QStringLiteral("Alpha {++one++} beta {--two--} gamma {~~three~>four~~} end.\n");

struct ChangePane : PaneWindow {
  ChangePane() : PaneWindow(kChanges) {
    pane = addPane(new preview::CriticAssistantTableView, "rowid, key", "change", "",
                   "ORDER BY start ASC");
    pane->hideRowID = true;
    pane->forceTextQuery = true;
    pane->scrollToMatchSelectedRow = true;
    pane->setQuery(pane->query());
    EXPECT_TRUE(harness::spinUntil([&] { return pane->numberOfRows() == 3; }));
    pane->setFocus();
  }
  preview::CriticAssistantTableView* pane;
};

}  // namespace

TEST(ChangePane, AcceptsSelectedChangesFromTheLastAsOneUndoStep) {
  // Any selection order gives the same result: the changes go from the back.
  for (const std::vector<std::int64_t>& order :
       {std::vector<std::int64_t>{0, 1, 2}, std::vector<std::int64_t>{2, 0, 1}}) {
    ChangePane p;
    p.pane->selectRowIndexes(order);
    const int notices = p.editor->didChangeTextCount;
    p.pane->acceptButton()->click();
    EXPECT_EQ(p.editor->string(), "Alpha one beta  gamma four end.\n");
    EXPECT_EQ(p.editor->undoCount(), 1);
    EXPECT_EQ(p.editor->didChangeTextCount, notices + 1);
    ASSERT_TRUE(p.editor->undo());
    EXPECT_EQ(p.editor->string(), kChanges);
    // The rebuilt table drops the accepted rows.
    p.pane->selectRowIndexes({1});
    p.pane->rejectButton()->click();
    EXPECT_EQ(p.editor->string(), "Alpha {++one++} beta two gamma {~~three~>four~~} end.\n");
  }
}

// Sorted by a header click, the rows leave text order: the changes still go
// from the last in the text to the first.
TEST(ChangePane, AcceptsChangesInTextOrderWhateverTheRowOrder) {
  for (const bool ascending : {true, false}) {
    ChangePane p;
    p.pane->setSortDescriptors({{QStringLiteral("key"), ascending}});
    ASSERT_TRUE(harness::spinUntil([&] { return p.pane->numberOfRows() == 3; }));
    p.pane->selectRowIndexes({0, 1, 2});
    p.pane->acceptButton()->click();
    EXPECT_EQ(p.editor->string().toStdString(), "Alpha one beta  gamma four end.\n") << ascending;
    EXPECT_EQ(p.editor->undoCount(), 1);
  }
}

TEST(ChangePane, KeysAndTheResponderChain) {
  ChangePane p;
  // Return accepts; Enter too; arrows keep moving the selection.
  p.pane->selectRowIndexes({0});
  harness::pressKey(p.pane, Qt::Key_Down);
  EXPECT_EQ(p.pane->selectedRowIndexes(), (std::vector<std::int64_t>{1}));
  harness::pressKey(p.pane, Qt::Key_Return);
  EXPECT_EQ(p.editor->string(), "Alpha {++one++} beta  gamma {~~three~>four~~} end.\n");
  p.rebuild();
  ASSERT_TRUE(harness::spinUntil([&] { return p.pane->numberOfRows() == 2; }));
  p.pane->selectRowIndexes({0});
  harness::pressKey(p.pane, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(p.editor->string(), "Alpha one beta  gamma {~~three~>four~~} end.\n");
  p.rebuild();
  ASSERT_TRUE(harness::spinUntil([&] { return p.pane->numberOfRows() == 1; }));

  // The buttons reach the pane while its search field has the focus, and not
  // while the editor has it.
  p.pane->selectRowIndexes({0});
  p.editor->setFocus();
  p.pane->rejectButton()->click();
  EXPECT_EQ(p.editor->string(), "Alpha one beta  gamma {~~three~>four~~} end.\n");
  p.pane->searchField()->setFocus();
  p.pane->rejectButton()->click();
  EXPECT_EQ(p.editor->string(), "Alpha one beta  gamma three end.\n");
}

TEST(ChangePane, SkipsRowsWithoutRangeAndStillNotifiesWithNone) {
  ChangePane p;
  // Row 7 does not exist: the other two are accepted, as one undo step.
  p.pane->acceptRows({0, 2, 7});
  EXPECT_EQ(p.editor->string(), "Alpha one beta {--two--} gamma four end.\n");
  EXPECT_EQ(p.editor->undoCount(), 1);
  // Nothing selected: the text stays, the editor still hears of a change.
  p.pane->deselectAll();
  const int notices = p.editor->didChangeTextCount;
  p.pane->acceptButton()->click();
  EXPECT_EQ(p.editor->string(), "Alpha one beta {--two--} gamma four end.\n");
  EXPECT_EQ(p.editor->didChangeTextCount, notices + 1);
}

TEST(ChangePane, ButtonsKeepEqualWidths) {
  ChangePane p;
  for (int width : {420, 517, 900}) {
    p.window->resize(width, 300);
    harness::spinFor(20ms);
    EXPECT_LE(std::abs(p.pane->acceptButton()->width() - p.pane->rejectButton()->width()), 1)
        << width;
    EXPECT_EQ(p.pane->acceptButton()->focusPolicy(), Qt::NoFocus);
  }
}

TEST(AssistantBase, LocatesOneSelectedRowAndFlashesItLater) {
  ChangePane p;
  p.editor->setSelectedRange({2, 0});
  const Utf16Range second = p.pane->rangeForObjectWithPK(p.pane->pkForRow(1));
  ASSERT_TRUE(second.isValid());
  EXPECT_EQ(p.editor->string().mid(second.location, second.length), "{--two--}");
  p.pane->selectRowIndexes({1});
  EXPECT_EQ(p.editor->scrolled, (std::vector<Utf16Range>{second}));
  EXPECT_TRUE(p.editor->flashed.empty());
  ASSERT_TRUE(harness::spinUntil([&] { return !p.editor->flashed.empty(); }));
  EXPECT_EQ(p.editor->flashed, (std::vector<Utf16Range>{second}));
  EXPECT_EQ(p.editor->selectedRange(), (Utf16Range{2, 0}));

  // Two rows locate nothing; a removed rowid has no range.
  p.pane->selectRowIndexes({0, 2});
  EXPECT_EQ(p.editor->scrolled.size(), 1u);
  const Utf16Range gone = p.pane->rangeForObjectWithPK(987654);
  EXPECT_EQ(gone.location, preview::kAssistantNotFound);
  EXPECT_EQ(gone.length, preview::kAssistantNotFound);
  p.pane->locateObjectWithPK(987654);
  EXPECT_EQ(p.editor->scrolled.size(), 1u);
}

TEST(AssistantBase, LateTasksDoNothingOnceTheWindowIsGone) {
  // The flash 200 ms after a selection, and reloads after a commit.
  ChangePane p;
  p.pane->selectRowIndexes({1});
  p.editor->replaceCharactersInRange({0, 0}, QStringLiteral("x"));
  p.engine.processZRNFromTextStorage(p.editor, false);  // queues the reload
  p.window.reset();
  harness::spinFor(300ms);
  SUCCEED();
}

TEST(AssistantBase, ActOnRowOfTheAssetPaneOnlyLogs) {
  PaneWindow w(QStringLiteral("![a](a.png)\n"));
  auto* pane = w.addPane(new preview::AssetAssistantTableView, "rowid, key", "asset", "",
                         "ORDER BY key ASC");
  testing::internal::CaptureStderr();
  pane->setFocus();
  harness::pressKey(pane, Qt::Key_Return);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "ERROR: Must override actOnSelectedRow in subclass"),
            std::string::npos);
  EXPECT_EQ(w.editor->string(), "![a](a.png)\n");
}

TEST(ReferencePane, InsertsTheChosenLabelAroundTheSelection) {
  PaneWindow w(QStringLiteral("Some word here.\n\n[label]: http://example.com\n"));
  auto* pane = w.addPane(new preview::ReferenceAssistantTableView, "rowid, key", "reference", "",
                         "ORDER BY key ASC");
  pane->hideRowID = true;
  pane->setQuery(pane->query());
  ASSERT_TRUE(harness::spinUntil([&] { return pane->numberOfRows() == 1; }));
  pane->selectRowIndexes({0});
  pane->setFocus();
  w.editor->setSelectedRange({5, 4});
  harness::pressKey(pane, Qt::Key_Return);
  EXPECT_TRUE(w.editor->string().startsWith("Some [word][label] here.\n"))
      << w.editor->string().toStdString();
  w.editor->setSelectedRange({0, 0});
  harness::pressKey(pane, Qt::Key_Return);
  EXPECT_TRUE(w.editor->string().startsWith("[label]Some [word][label]"));
}
