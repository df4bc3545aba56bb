// The SQLite outline over a table-of-contents fixture: levels, hidden rows,
// expansion from and to the expanded column, and items by rowid.
#include "appcore/kit/sqlite_outline_view.h"

#include <gtest/gtest.h>

#include <QVBoxLayout>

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

std::int64_t expandedOf(const TestDatabase& db, int rowid) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db.db(), "SELECT expanded FROM toc WHERE rowid = ?", -1, &statement, nullptr);
  sqlite3_bind_int(statement, 1, rowid);
  sqlite3_step(statement);
  const std::int64_t value = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  return value;
}

struct ShownOutline {
  explicit ShownOutline(sqlite3* db) {
    outline = new JNWSQLiteOutlineView;
    outline->options = 9;
    outline->hideChildrenCount = true;
    host.setLayout(new QVBoxLayout);
    host.layout()->addWidget(outline->enclosingStackView());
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
  EXPECT_EQ(outline->tableColumns()[0].identifier, "key");
  // A is expanded from its row; the hidden C is not listed.
  EXPECT_EQ(outline->visibleItems(), (std::vector<std::int64_t>{1, 2, 4, 5}));
  EXPECT_EQ(outline->objectValue("key", *outline->itemWithId(4)).toString(), "A.2");
  EXPECT_FALSE(outline->isItemExpandable(outline->itemWithId(5)));
  EXPECT_EQ(expandedOf(db, 2), 0);

  // A reload follows the column again and writes nothing back.
  db.exec("UPDATE toc SET expanded = 1 WHERE rowid = 2;");
  ASSERT_TRUE(harness::spinUntil([&] { return outline->visibleItems().size() == 5; }));
  EXPECT_EQ(outline->visibleItems(), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(expandedOf(db, 1), 1);
}

TEST(SQLiteOutlineView, ExpandingAndCollapsingWriteTheExpandedColumn) {
  TestDatabase db(kToc);
  ShownOutline shown(db.db());
  JNWSQLiteOutlineView* outline = shown.outline;
  // The user opens A.1: its row stores 1.
  outline->expand(outline->model()->index(0, 0, outline->model()->index(0, 0)));
  EXPECT_EQ(expandedOf(db, 2), 1);
  EXPECT_TRUE(outline->isItemExpandedInView(2));

  // Collapsing A with its children writes 0 to every row of its section.
  const platform::OutlineItem a = *outline->itemWithId(1);
  outline->collapseItem(&a, true);
  for (int rowid : {1, 2, 3, 4}) EXPECT_EQ(expandedOf(db, rowid), 0) << rowid;
  EXPECT_EQ(outline->visibleItems(), (std::vector<std::int64_t>{1, 5}));

  // Expanding everything writes 1 only to rows with children.
  outline->expandItem(nullptr, true);
  EXPECT_EQ(expandedOf(db, 1), 1);
  EXPECT_EQ(expandedOf(db, 2), 1);
  EXPECT_EQ(expandedOf(db, 3), 0);
  EXPECT_EQ(expandedOf(db, 5), 0);
  EXPECT_EQ(outline->visibleItems().size(), 5u);
}

TEST(SQLiteOutlineView, ItemsByRowidAndTheSelection) {
  TestDatabase db(kToc);
  ShownOutline shown(db.db());
  JNWSQLiteOutlineView* outline = shown.outline;
  EXPECT_FALSE(outline->itemForPK(99).has_value());
  const auto hidden = outline->itemForPK(6);
  ASSERT_TRUE(hidden.has_value());
  EXPECT_EQ(hidden->childRank, 2);  // hidden siblings count: A, B, C
  EXPECT_FALSE(hidden->parent.has_value());
  const auto child = outline->itemForPK(4);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->parent, 1);
  EXPECT_EQ(child->childRank, 1);

  outline->setCurrentIndex(outline->model()->index(1, 0));  // B
  EXPECT_EQ(outline->SQLiteSelectedRow(), 5);
  EXPECT_EQ(outline->SQLiteSelectedRowQuery(), "WHERE rowid = 5");

  outline->setQuery(nullptr);
  EXPECT_EQ(outline->SQLiteFrom(), "");
  EXPECT_TRUE(outline->visibleItems().empty());
}

TEST(SQLiteOutlineView, DebugRowsListsEveryRowOnStandardError) {
  TestDatabase db(kToc);
  ShownOutline shown(db.db());
  ::testing::internal::CaptureStderr();
  shown.outline->debugRows();
  const std::string out = ::testing::internal::GetCapturedStderr();
  // The top level without the ignored row: A (expanded) and B.
  EXPECT_EQ(out,
            "2 rows\nRow: 0\trowid: 1\texpanded: 1\tkey: A\n"
            "Row: 1\trowid: 5\texpanded: 0\tkey: B\n");
}
