// The SQLite outline over a table-of-contents fixture: levels, hidden rows,
// expansion from and to the expanded column, and items by rowid.
#include "appcore/kit/sqlite_outline_view.h"

#include <gtest/gtest.h>

#include <QVBoxLayout>
#include <algorithm>

#include "tests/appcore/kit/kit_test_support.h"
#include "tests/platform/widgets/harness.h"

using kit_test::TestDatabase;

namespace {

// 1 A [0, 100)          expanded, children 2
//   2 A.1 [10, 40)      children 1
//     3 A.1.a [20, 10)  no children
//   4 A.2 [50, 10)      no children
// 5 B [100, 20)         no children
// 6 C [120, 5)          hidden
constexpr const char* kToc =
    "CREATE TABLE toc (rowid INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT, start INTEGER,"
    " len INTEGER, parent INTEGER, expanded INTEGER DEFAULT 0, children INTEGER DEFAULT 0,"
    " ignore INTEGER DEFAULT 0);"
    "INSERT INTO toc VALUES (1, 'A', 0, 100, NULL, 1, 2, 0);"
    "INSERT INTO toc VALUES (2, 'A.1', 10, 40, 1, 0, 1, 0);"
    "INSERT INTO toc VALUES (3, 'A.1.a', 20, 10, 2, 0, 0, 0);"
    "INSERT INTO toc VALUES (4, 'A.2', 50, 10, 1, 0, 0, 0);"
    "INSERT INTO toc VALUES (5, 'B', 100, 20, NULL, 0, 0, 0);"
    "INSERT INTO toc VALUES (6, 'C', 120, 5, NULL, 0, 0, 1);";

// Reads the stored value with a statement of its own instead of asking the view, so a test
// compares what the table really holds. The result of the step is not checked, so pass only rowids
// that the fixture contains.
std::int64_t expandedOf(const TestDatabase& db, int rowid) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db.db(), "SELECT expanded FROM toc WHERE rowid = ?", -1, &statement, nullptr);
  // Parameters are numbered from 1, while the result columns read below are numbered from 0.
  sqlite3_bind_int(statement, 1, rowid);
  sqlite3_step(statement);
  const std::int64_t value = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return value;
}

// The layout makes the stack, and the outline in it, children of host, so the raw pointer needs no
// delete. Declare the database before this struct in a test: locals are destroyed in reverse
// order, and the view must go before the connection it reads.
struct ShownOutline {
  explicit ShownOutline(sqlite3* db) {
    outline = new JNWSQLiteOutlineView;
    outline->options = 9;
    // The query selects children, but with this set it gets no column: of rowid, key, expanded and
    // children only key and expanded are shown.
    outline->hideChildrenCount = true;
    host.setLayout(new QVBoxLayout);
    host.layout()->addWidget(outline->enclosingStackView());
    // The condition picks the top level only (A, B, C); the view finds deeper levels itself. It
    // says nothing of the ignore column, so leaving C out is the view's work.
    outline->setQuery(sqlite_cached_query_new(db, "rowid, key, expanded, children", "toc",
                                              "WHERE parent is NULL", "ORDER BY start ASC"));
    host.resize(400, 400);
    harness::showWindow(&host);
  }
  QWidget host;
  JNWSQLiteOutlineView* outline;
};

}  // namespace

TEST(SQLiteOutlineView, ShowsLevelsWithExpansionFromTheTableWithoutWritingIt) {
  TestDatabase db(kToc);
  ShownOutline shown(db.db());
  JNWSQLiteOutlineView* outline = shown.outline;
  // key is the outline column, followed by expanded.
  ASSERT_EQ(outline->tableColumns().size(), 2u);
  // The first column shown is key although the query starts with rowid, which gets no column here.
  EXPECT_EQ(outline->tableColumns()[0].identifier, "key");
  // A is expanded from its row; the hidden C is not listed.
  EXPECT_EQ(outline->visibleItems(), (std::vector<std::int64_t>{1, 2, 4, 5}));
  // Item 4 can be looked up because A is open and its children are listed.
  EXPECT_EQ(outline->objectValue("key", *outline->itemWithId(4)).toString(), "A.2");
  // B stores 0 in children, which leaves nothing to open.
  EXPECT_FALSE(outline->isItemExpandable(outline->itemWithId(5)));
  // Filling the outline opens and closes items in code, and none of that may reach the table: A.1
  // keeps its 0.
  EXPECT_EQ(expandedOf(db, 2), 0);

  // A reload follows the column again and writes nothing back.
  db.exec("UPDATE toc SET expanded = 1 WHERE rowid = 2;");
  // The reload comes through the event loop after the commit, so the test has to wait. The fifth
  // row is A.1.a, shown once A.1 is open.
  ASSERT_TRUE(harness::spinUntil([&] { return outline->visibleItems().size() == 5; }));
  EXPECT_EQ(outline->visibleItems(), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  // A reload that closed A for a moment and stored that would leave 0 here.
  EXPECT_EQ(expandedOf(db, 1), 1);
}

TEST(SQLiteOutlineView, ExpandingAndCollapsingWriteTheExpandedColumn) {
  TestDatabase db(kToc);
  ShownOutline shown(db.db());
  JNWSQLiteOutlineView* outline = shown.outline;
  // The user opens A.1: its row stores 1.
  outline->expand(outline->model()->index(0, 0, outline->model()->index(0, 0)));
  // The inner index is A and the outer one its first child, A.1. The call goes through the
  // widget's own expand, as a click would, and must still end in a write.
  EXPECT_EQ(expandedOf(db, 2), 1);
  EXPECT_TRUE(outline->isItemExpandedInView(2));

  // Collapsing A with its children writes 0 to every row of its section.
  const platform::OutlineItem a = *outline->itemWithId(1);
  // The item is a local copy, so the pointer passed does not depend on what the collapse does to
  // the view's own items.
  outline->collapseItem(&a, true);
  // Rows 1 and 2 held 1 before and show the write; rows 3 and 4 held 0 all along and must not
  // change.
  for (int rowid : {1, 2, 3, 4}) EXPECT_EQ(expandedOf(db, rowid), 0) << rowid;
  EXPECT_EQ(outline->visibleItems(), (std::vector<std::int64_t>{1, 5}));

  // Expanding everything writes 1 only to rows with children.
  outline->expandItem(nullptr, true);
  // A null item stands for the whole outline, so both A and A.1 are opened again.
  EXPECT_EQ(expandedOf(db, 1), 1);
  EXPECT_EQ(expandedOf(db, 2), 1);
  // A.1.a and B store 0 in children; a blanket update would have set them to 1.
  EXPECT_EQ(expandedOf(db, 3), 0);
  EXPECT_EQ(expandedOf(db, 5), 0);
  EXPECT_EQ(outline->visibleItems().size(), 5u);
}

TEST(SQLiteOutlineView, ItemsByRowidAndTheSelection) {
  TestDatabase db(kToc);
  ShownOutline shown(db.db());
  JNWSQLiteOutlineView* outline = shown.outline;
  EXPECT_FALSE(outline->itemForPK(99).has_value());
  // C is not listed, so the lookup cannot rely on the visible items alone.
  const auto hidden = outline->itemForPK(6);
  ASSERT_TRUE(hidden.has_value());
  EXPECT_EQ(hidden->childRank, 2);  // hidden siblings count: A, B, C
  EXPECT_FALSE(hidden->parent.has_value());
  const auto child = outline->itemForPK(4);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->parent, 1);
  // Ranks count from 0 in start order: A.1 starts at 10 and A.2 at 50, which makes A.2 number 1.
  EXPECT_EQ(child->childRank, 1);

  // The index counts rows within one level, so B is row 1 here although A's open children put it
  // fourth on the screen.
  outline->setCurrentIndex(outline->model()->index(1, 0));  // B
  EXPECT_EQ(outline->SQLiteSelectedRow(), 5);
  EXPECT_EQ(outline->SQLiteSelectedRowQuery(), "WHERE rowid = 5");

  // A null query detaches the view: no table name and no rows of the old query may remain.
  outline->setQuery(nullptr);
  EXPECT_EQ(outline->SQLiteFrom(), "");
  EXPECT_TRUE(outline->visibleItems().empty());
}

TEST(SQLiteOutlineView, DebugRowsListsEveryRowOnStandardError) {
  TestDatabase db(kToc);
  ShownOutline shown(db.db());
  ::testing::internal::CaptureStderr();
  shown.outline->debugRows();
  // This also ends the capture, so it has to come before the check, whose own output would
  // otherwise be swallowed.
  const std::string out = ::testing::internal::GetCapturedStderr();
  // The top level without the ignored row: A (expanded) and B.
  EXPECT_EQ(out,
            "2 rows\nRow: 0\trowid: 1\texpanded: 1\tkey: A\n"
            "Row: 1\trowid: 5\texpanded: 0\tkey: B\n");
}

// A reload expands the rows stored as expanded without reading the others:
// two thousand headings, a few of them expanded, one of those hidden.
TEST(SQLiteOutlineView, ReloadReadsOnlyTheExpandedRows) {
  // Counts the calls to the two virtual methods that fetch a child, then passes them on. Calls
  // made inside the base class land here too.
  struct CountingOutline : JNWSQLiteOutlineView {
    std::optional<Item> childOfItem(std::int64_t index, const Item* item) override {
      ++reads;
      return JNWSQLiteOutlineView::childOfItem(index, item);
    }
    std::optional<std::int64_t> idOfChild(std::int64_t index, const Item* item,
                                          std::optional<bool>* expandable) override {
      ++reads;
      return JNWSQLiteOutlineView::idOfChild(index, item, expandable);
    }
    int reads = 0;
  };
  // Heading i starts at i * 100, so start order equals rowid order. Each extra row starts inside
  // its parent's range: 1500 covers 150000 to 150100 and 2001 starts at 150010.
  std::string sql =
      "CREATE TABLE toc (rowid INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT, start INTEGER,"
      " len INTEGER, parent INTEGER, expanded INTEGER DEFAULT 0, children INTEGER DEFAULT 0,"
      " ignore INTEGER DEFAULT 0);"
      "CREATE INDEX toc_start ON toc (start);"
      "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 2000)"
      " INSERT INTO toc (rowid, key, start, len) SELECT i, 'h' || i, i * 100, 100 FROM c;"
      // 1500 holds 2001 (holding 2003) and 2002; 1800 holds 2004; the hidden 10 holds 2005.
      "INSERT INTO toc VALUES (2001, 'h1500.1', 150010, 5, 1500, 1, 1, 0);"
      "INSERT INTO toc VALUES (2002, 'h1500.2', 150020, 5, 1500, 0, 0, 0);"
      "INSERT INTO toc VALUES (2003, 'h1500.1.a', 150012, 1, 2001, 0, 0, 0);"
      "INSERT INTO toc VALUES (2004, 'h1800.1', 180010, 5, 1800, 0, 0, 0);"
      "INSERT INTO toc VALUES (2005, 'h10.1', 1010, 5, 10, 0, 0, 0);"
      "UPDATE toc SET expanded = 1, children = 2 WHERE rowid = 1500;"
      "UPDATE toc SET expanded = 1, children = 1 WHERE rowid IN (1800, 10);"
      "UPDATE toc SET ignore = 1 WHERE rowid = 10;";
  TestDatabase db(sql.c_str());
  QWidget host;
  auto* outline = new CountingOutline;
  outline->hideChildrenCount = true;
  host.setLayout(new QVBoxLayout);
  host.layout()->addWidget(outline->enclosingStackView());
  outline->setQuery(sqlite_cached_query_new(db.db(), "rowid, key, expanded, children", "toc",
                                            "WHERE parent is NULL", "ORDER BY start ASC"));
  // setQuery has already read rows, which are not the subject. The window is still hidden, so
  // painting adds none to the count either.
  outline->reads = 0;
  outline->reloadData();
  // The bound has room for the three expanded rows and the three others below them (2002, 2003,
  // 2004), but not for a walk over 1999 headings.
  EXPECT_LT(outline->reads, 10);
  for (std::int64_t id : {1500, 2001, 1800}) EXPECT_TRUE(outline->isItemExpandedInView(id)) << id;

  host.resize(400, 400);
  harness::showWindow(&host);
  const std::vector<std::int64_t> shown = outline->visibleItems();
  // 2000 headings less the hidden 10, plus 2001 to 2004. Row 2005 is missing because its parent is
  // hidden, though stored as expanded.
  ASSERT_EQ(shown.size(), 1999u + 4u);
  const auto at = std::find(shown.begin(), shown.end(), 1500);
  ASSERT_NE(at, shown.end());
  // Children come before the next sibling, so 2003 under 2001 precedes 2002. Over five hundred
  // rows follow 1500, so the range stays inside the vector.
  EXPECT_EQ(std::vector<std::int64_t>(at, at + 5),
            (std::vector<std::int64_t>{1500, 2001, 2003, 2002, 1501}));
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 2004), 1);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 2005), 0);
}
