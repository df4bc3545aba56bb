// The table of contents pane: following the caret, searching, the expansion
// setting, choosing a heading, and moving sections by drag and drop.
#include <gtest/gtest.h>

#include <QImage>
#include <QMimeData>
#include <thread>

#include "markup/token_slab_internal.h"
#include "platform/user_defaults.h"
#include "preview/assistants/toc_assistant_outline_view.h"
#include "tests/preview/assistants/pane_fixture.h"

using assist_test::PaneWindow;
using preview::TOCAssistantOutlineView;
using preview::Utf16Range;
using namespace std::chrono_literals;

namespace {

// Five headings: One holds Sub A, which holds Deep, and also Sub B; Two stands beside One.
// Collapsed, the pane therefore shows two rows, and fully expanded five. Body words are lower case
// so that a search for them misses the headings.
const QString kHeadings = QStringLiteral(
    "Intro\n"
    "\n"
    "# One\n"
    "\n"
    "one\n"
    "\n"
    "## Sub A\n"
    "\n"
    "a\n"
    "\n"
    "### Deep\n"
    "\n"
    "deep\n"
    "\n"
    "## Sub B ##\n"
    "\n"
    "b\n"
    "\n"
    "# Two\n"
    "\n"
    "two\n");

// Opens the outline over the fixture text. The helpers read the toc table directly, or go through
// the pane's model, so a test can compare what is stored with what is shown.
struct TOCPane : PaneWindow {
  explicit TOCPane(const QString& text = kHeadings) : PaneWindow(text) {
    pane = new TOCAssistantOutlineView;
    pane->hideChildrenCount = true;
    pane->scrollToMatchSelectedRow = true;
    addPane(pane, "rowid, key, expanded, children", "toc", "WHERE parent is NULL",
            "ORDER BY start ASC");
    pane->removeLastTableColumn();  // the heading text only
    pane->reloadData();
  }
  // The rowid of the heading with that title.
  std::int64_t rowid(const char* title) const {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(engine.db(), "SELECT rowid FROM toc WHERE key = ?1", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, title, -1, SQLITE_STATIC);
    // Gives -1 when no heading has that title, which indexOf then turns into an invalid index.
    const std::int64_t id = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return id;
  }
  // Reads the ignore marks that a search leaves in the table, in text order. Headings under a
  // collapsed row count too, unlike in visibleItems.
  std::vector<QString> shownTitles() const {
    std::vector<QString> titles;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(engine.db(), "SELECT key FROM toc WHERE ignore = 0 ORDER BY start", -1, &s,
                       nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      titles.push_back(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))));
    }
    sqlite3_finalize(s);
    return titles;
  }
  std::optional<std::int64_t> selected() const {
    const auto items = pane->selectedItems();
    // No selection and a multiple selection both give nullopt.
    if (items.size() != 1) return std::nullopt;
    return items.front().id;
  }
  void caretAt(const char* text) {
    // Takes the first match, with case: "deep" skips "### Deep" and lands in the body below it.
    // The text must occur, since a miss would turn -1 into a huge location.
    editor->setSelectedRange({static_cast<std::uint64_t>(editor->string().indexOf(text)), 0});
  }
  // Walks the model rather than the view, so headings inside collapsed rows are found as well. The
  // internal id of an index is the heading's rowid.
  QModelIndex indexOf(std::int64_t id) {
    QAbstractItemModel* model = pane->model();
    std::vector<QModelIndex> todo{QModelIndex()};
    while (!todo.empty()) {
      const QModelIndex parent = todo.back();
      todo.pop_back();
      for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (static_cast<std::int64_t>(index.internalId()) == id) return index;
        todo.push_back(index);
      }
    }
    return {};
  }
  std::unique_ptr<QMimeData> drag(const char* title) {
    return std::unique_ptr<QMimeData>(pane->model()->mimeData({indexOf(rowid(title))}));
  }
  // With a title and row -1 the drop lands on that heading; with a null title the row counts top
  // headings, so 0 is before the first of them.
  bool canDrop(const QMimeData* data, const char* onto, int row = -1) {
    const QModelIndex parent = onto ? indexOf(rowid(onto)) : QModelIndex();
    return pane->model()->canDropMimeData(data, Qt::MoveAction, row, 0, parent);
  }
  bool drop(const QMimeData* data, const char* onto, int row = -1) {
    const QModelIndex parent = onto ? indexOf(rowid(onto)) : QModelIndex();
    return pane->model()->dropMimeData(data, Qt::MoveAction, row, 0, parent);
  }
  TOCAssistantOutlineView* pane;
};

}  // namespace

TEST(TOCPane, FollowsTheCaretToTheDeepestShownHeading) {
  TOCPane p;
  p.caretAt("Intro");
  // "Intro" stands before the first heading, so no section holds the caret.
  EXPECT_EQ(p.selected(), std::nullopt);
  p.caretAt("deep");
  EXPECT_EQ(p.selected(), p.rowid("One"));  // its parents are collapsed
  p.pane->expandAll();
  p.caretAt("deep");
  // With the parents open, the same caret position now selects the innermost heading.
  EXPECT_EQ(p.selected(), p.rowid("Deep"));
  // Following the caret never scrolls the editor.
  EXPECT_TRUE(p.editor->centered.empty());
  EXPECT_TRUE(p.editor->scrolled.empty());
}

TEST(TOCPane, SearchIgnoresCaseKeepsAncestorsAndClears) {
  TOCPane p;
  p.pane->searchField()->setText(QStringLiteral("DEEP"));
  EXPECT_EQ(p.pane->tocSearchString(), "DEEP");
  // Only Deep matches; One and Sub A stay because they lead to it.
  EXPECT_EQ(p.shownTitles(), (std::vector<QString>{"One", "Sub A", "Deep"}));
  // One is still collapsed, so it is the only visible row of the three.
  ASSERT_TRUE(harness::spinUntil([&] { return p.pane->visibleItems().size() == 1; }));
  // The caret's headings are all hidden: no row.
  p.caretAt("two");
  EXPECT_EQ(p.selected(), std::nullopt);
  // A pattern that does not compile hides every heading, quietly.
  p.pane->searchField()->setText(QStringLiteral("(["));
  // The search text is a regular expression, and this one has an unclosed group.
  EXPECT_TRUE(p.shownTitles().empty());
  p.pane->searchField()->setText(QString());
  EXPECT_EQ(p.shownTitles().size(), 5u);
}

TEST(TOCPane, SearchWaitsForARunOnTheEngineQueue) {
  TOCPane p;
  // A run holds the database lock; the search takes it after the run.
  std::atomic<bool> inside{false};
  std::thread run([&] {
    p.engine.database()->transaction([&] {
      // Set inside the transaction, so the main thread starts its search only once the lock is
      // held.
      inside = true;
      std::this_thread::sleep_for(150ms);
      p.engine.database()->exec("UPDATE toc SET key = key || '!';");
    });
  });
  while (!inside) std::this_thread::yield();
  p.pane->searchField()->setText(QStringLiteral("sub b"));
  run.join();
  // The added "!" shows that the search saw the table after the run's update, not before it.
  EXPECT_EQ(p.shownTitles(), (std::vector<QString>{"One!", "Sub B!"}));
}

TEST(TOCPane, ExpansionSettingHoldsAfterEveryUpdate) {
  // The defaults are shared by the whole process, so the value is set before the pane is made and
  // removed afterwards for the tests that follow.
  platform::UserDefaults::standard().setValue(QStringLiteral("QVTOCExpansion"), 1);
  {
    TOCPane p;
    p.editor->replaceCharactersInRange({0, 0}, QStringLiteral("x"));
    p.rebuild();
    ASSERT_TRUE(harness::spinUntil([&] { return p.pane->visibleItems().size() == 5; }));
  }
  platform::UserDefaults::standard().removeValue(QStringLiteral("QVTOCExpansion"));
  TOCPane p;
  p.pane->expandAll();
  EXPECT_EQ(p.pane->visibleItems().size(), 5u);
  p.editor->replaceCharactersInRange({0, 0}, QStringLiteral("x"));
  p.rebuild();
  // Without the setting, rows opened by hand close again at the next update, which leaves One and
  // Two.
  ASSERT_TRUE(harness::spinUntil([&] { return p.pane->visibleItems().size() == 2; }));
}

// An update writes the expanded column only where it changes: a second
// update in a row writes nothing.
TEST(TOCPane, UpdatesWriteOnlyTheRowsWhoseExpansionChanges) {
  for (const int setting : {0, 1}) {
    SCOPED_TRACE(setting);
    platform::UserDefaults::standard().setValue(QStringLiteral("QVTOCExpansion"), setting);
    TOCPane p;
    // The first call settles the expanded column, so the second one has nothing left to change.
    p.pane->dataChanged();
    const int before = sqlite3_total_changes(p.engine.db());
    p.pane->dataChanged();
    // SQLite counts a row as changed even when an update writes the value it already had, so equal
    // totals rule out needless writes too.
    EXPECT_EQ(sqlite3_total_changes(p.engine.db()), before);
    EXPECT_EQ(p.pane->visibleItems().size(), setting == 1 ? 5u : 2u);
  }
  platform::UserDefaults::standard().removeValue(QStringLiteral("QVTOCExpansion"));
}

TEST(TOCPane, ReturnPutsTheCaretAtTheHeadingAndFocusesTheEditor) {
  TOCPane p;
  p.pane->setFocus();
  p.pane->selectItem(p.rowid("Two"));
  const auto at = static_cast<std::uint64_t>(p.editor->string().indexOf("# Two"));
  // Selecting centres the section and flashes its first line.
  ASSERT_FALSE(p.editor->centered.empty());
  EXPECT_EQ(p.editor->centered.back().location, at);
  ASSERT_TRUE(harness::spinUntil([&] { return !p.editor->flashed.empty(); }));
  // Six units: "# Two" and its line break.
  EXPECT_EQ(p.editor->flashed.back(), (Utf16Range{at, 6}));
  harness::pressKey(p.pane, Qt::Key_Return);
  EXPECT_EQ(p.editor->selectedRange(), (Utf16Range{at, 0}));
  EXPECT_TRUE(p.editor->hasFocus());
}

TEST(TOCPane, DropOntoAHeadingNestsTheSectionAtItsEnd) {
  TOCPane p;
  auto data = p.drag("Sub A");
  ASSERT_TRUE(data);
  // Sub A has a parent, so its drag data must not describe it as a top heading.
  EXPECT_FALSE(data->data(p.pane->pasteboardType()).contains("\"parent\":null"));
  ASSERT_TRUE(p.drop(data.get(), "Two"));
  // Under Two, a level 1 heading, Sub A belongs at level 2, which it already has; its hashes and
  // those of Deep stay as they are.
  EXPECT_EQ(p.editor->string(),
            "Intro\n\n# One\n\none\n\n## Sub B ##\n\nb\n\n# Two\n\ntwo\n"
            "## Sub A\n\na\n\n### Deep\n\ndeep\n\n");
  EXPECT_TRUE(p.editor->undo());
  EXPECT_EQ(p.editor->string(), kHeadings);
}

TEST(TOCPane, DropBeforeATopHeadingRaisesTheSection) {
  TOCPane p;
  auto data = p.drag("Sub A");
  ASSERT_TRUE(p.drop(data.get(), nullptr, 0));  // before "One"
  // Sub A goes from level 2 to 1 and Deep follows from 3 to 2, so the section keeps its inner
  // shape.
  EXPECT_EQ(p.editor->string(),
            "Intro\n\n# Sub A\n\na\n\n## Deep\n\ndeep\n\n# One\n\none\n\n## Sub B ##\n\nb\n\n"
            "# Two\n\ntwo\n");
  // Taking the section out and putting it back in must undo as one step.
  EXPECT_EQ(p.editor->undoCount(), 1);
}

TEST(TOCPane, ClosingHashesFollowTheLevel) {
  TOCPane p;
  // Tries the title with its closing hashes and then without, so either form of the stored key
  // will do.
  auto data = p.drag("Sub B ##");
  if (!data) data = p.drag("Sub B");
  ASSERT_TRUE(data);
  // Sub B already follows the end of Sub A's section, so only its level changes, from 2 to 3, and
  // both runs of hashes grow.
  ASSERT_TRUE(p.drop(data.get(), "Sub A"));  // one level deeper, same place
  EXPECT_TRUE(p.editor->string().contains("\n### Sub B ###\n")) << p.editor->string().toStdString();
}

TEST(TOCPane, RefusesDropsIntoTheDraggedSectionAndWhileTrackingChanges) {
  TOCPane p;
  auto data = p.drag("Sub A");
  EXPECT_FALSE(p.canDrop(data.get(), "Sub A"));
  // Deep lies inside Sub A, so the target would move along with the section.
  EXPECT_FALSE(p.canDrop(data.get(), "Deep"));
  EXPECT_TRUE(p.canDrop(data.get(), "Two"));
  EXPECT_TRUE(p.canDrop(data.get(), nullptr, 1));
  p.editor->options = preview::kTrackChangesOption;
  EXPECT_FALSE(p.canDrop(data.get(), "Two"));
  EXPECT_FALSE(p.canDrop(data.get(), nullptr, 1));
  // The drop refuses by itself as well, without relying on canDrop having been asked first.
  EXPECT_FALSE(p.drop(data.get(), "Two"));
  EXPECT_EQ(p.editor->string(), kHeadings);
}

TEST(TOCPane, ADropAfterARebuildMovesNothing) {
  TOCPane p;
  auto data = p.drag("Sub A");
  // One character at the front shifts each heading, so positions from the time of the drag no
  // longer fit the text.
  p.editor->replaceCharactersInRange({0, 0}, QStringLiteral("x"));
  p.rebuild();
  const QString before = p.editor->string();
  p.drop(data.get(), "Two");
  EXPECT_EQ(p.editor->string(), before);
}

TEST(TOCPane, SectionsDroppedAtTheEndOfATextWithoutALineBreakStartALine) {
  const QString text = QStringLiteral("# One\n\none\n\n# Two\n\ntwo");
  for (const char* onto : {"Two", static_cast<const char*>(nullptr)}) {
    TOCPane p(text);
    auto data = p.drag("One");
    ASSERT_TRUE(p.drop(data.get(), onto, onto ? -1 : 2));  // onto "Two", or after it
    // The text ends in "two" without a break, so one is added before the moved heading. Onto Two
    // it becomes level 2; after Two it stays level 1.
    EXPECT_EQ(p.editor->string(),
              onto ? "# Two\n\ntwo\n## One\n\none\n\n" : "# Two\n\ntwo\n# One\n\none\n\n");
    // The added break belongs to the same undo step, so a single undo restores the text exactly.
    EXPECT_TRUE(p.editor->undo());
    EXPECT_EQ(p.editor->string(), text);
  }
}

TEST(TOCPane, UnderlinedHeadingsKeepTheirLevel) {
  const QString text = QStringLiteral("# Top\n\nUnder\n-----\n\n### Kid\n\nk\n");
  TOCPane p(text);
  auto data = p.drag("Under");
  ASSERT_TRUE(data);
  ASSERT_TRUE(p.drop(data.get(), nullptr, 0));  // before "Top": level 1
  // A line of dashes marks level 2 and is left alone, while Kid below it still rises from level 3
  // to 2.
  EXPECT_EQ(p.editor->string(), "Under\n-----\n\n## Kid\n\nk\n# Top\n\n");
}

TEST(TOCPane, LateUpdatesDoNothingOnceThePaneIsGone) {
  TOCPane p;
  p.pane->selectItem(p.rowid("Two"));  // a flash is due in 200 ms
  p.editor->replaceCharactersInRange({0, 0}, QStringLiteral("x"));
  p.engine.processZRNFromTextStorage(p.editor, false);  // dataChanged is queued
  // Destroys the pane and the editor while both the flash and the reload are pending; the 300 ms
  // wait outlasts the flash delay.
  p.window.reset();
  harness::spinFor(300ms);
  SUCCEED();
}

// A run whose parse gets no token space makes no outline: the pane drops the
// headings of the text before and says why instead of standing empty, and
// standard error says it once; the next run that parses fills it again.
TEST(TOCPane, AnOutlineTheParseCannotMakeIsSaidInThePane) {
  TOCPane p;
  ASSERT_FALSE(p.pane->visibleItems().empty());
  EXPECT_TRUE(p.pane->placeholderText().isEmpty());
  // Engine Q's thread gets no more token slots.
  p.engine.performOnEngineQueue([] { markup::token_slots_limit_for_testing(0); });
  ::testing::internal::CaptureStderr();
  // Two failing runs in a row, to see that the message is not repeated.
  for (const char* typed : {"x", "y"}) {
    p.editor->replaceCharactersInRange({0, 0}, QString::fromLatin1(typed));
    p.engine.processZRNFromTextStorage(p.editor, false);
    ASSERT_TRUE(harness::spinUntil([&] { return p.pane->visibleItems().empty(); })) << typed;
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(p.pane->placeholderText().isEmpty());
  EXPECT_TRUE(p.shownTitles().empty());
  const std::string line = "an untitled document could not be parsed in the memory left";
  EXPECT_NE(said.find(line), std::string::npos) << said;
  // The first and last match coincide, so the line was written exactly once.
  EXPECT_EQ(said.find(line), said.rfind(line)) << said;
  // The line is painted where the rows would be.
  const QImage shown = p.pane->viewport()->grab().toImage();
  // One pixel that differs from the top left corner is enough to show that something was drawn.
  bool painted = false;
  for (int y = 0; y < shown.height() && !painted; ++y)
    for (int x = 0; x < shown.width() && !painted; ++x)
      painted = shown.pixel(x, y) != shown.pixel(0, 0);
  EXPECT_TRUE(painted);

  p.engine.performOnEngineQueue([] { markup::token_slots_limit_for_testing(SIZE_MAX); });
  // Removes the typed "y" and "x", which both went in at the front, so the text is the fixture
  // again.
  p.editor->replaceCharactersInRange({0, 2}, QString());
  p.rebuild();
  EXPECT_TRUE(p.pane->placeholderText().isEmpty());
  EXPECT_EQ(p.shownTitles(), (std::vector<QString>{"One", "Sub A", "Deep", "Sub B", "Two"}));
  EXPECT_FALSE(p.pane->visibleItems().empty());
}
