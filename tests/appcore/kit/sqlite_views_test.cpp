// The SQLite table, detail form, formatter and pop-up on fixtures, through
// the real widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "appcore/kit/sqlite_formatter.h"
#include "appcore/kit/sqlite_stack_view.h"
#include "appcore/kit/sqlite_table_view.h"
#include "tests/appcore/kit/kit_test_support.h"
#include "tests/platform/widgets/harness.h"

using kit_test::TestDatabase;

namespace {

// The rows get rowids 1, 2 and 3 in the order written. 'alpha' and 'Alpha' differ only in case, to
// test sorting; pk and pkx test that a column is hidden by its exact name; the declared types
// INTBOOL and DATEINT select how a number is shown; and the backtick in the last table name tests
// quoting.
constexpr const char* kFixture =
    "CREATE TABLE item (key TEXT, start INTEGER, ratio REAL, data BLOB, note TEXT,"
    " flag INTBOOL, day DATEINT, pk INTEGER, pkx INTEGER, body LONGTEXT);"
    "INSERT INTO item VALUES ('beta', 2, 0.5, x'0102', NULL, 1, 0, 7, 8, 'long');"
    "INSERT INTO item VALUES ('alpha', 1, 1.25, NULL, 'n', 0, 86400, 7, 8, 'x');"
    "INSERT INTO item VALUES ('Alpha', 3, 2.0, NULL, 'm', 0, 0, 7, 8, 'y');"
    "CREATE TABLE other (name TEXT, size INTEGER);"
    "INSERT INTO other VALUES ('one', 1);"
    "CREATE TABLE \"we`ird\" (v TEXT);"
    "INSERT INTO \"we`ird\" VALUES ('odd');";

// Makes a new query on each call, which the caller hands to one view. Without a sort order the
// tests count on rowid order, so row 0 is 'beta', row 1 'alpha' and row 2 'Alpha'.
sqlite_cached_query* itemQuery(sqlite3* db) {
  return sqlite_cached_query_new(db, "rowid, *", "item", nullptr, nullptr);
}

// A table in its stack inside a shown window.
struct ShownTable {
  explicit ShownTable(sqlite3* db, std::uint64_t options = 3) {
    table = new JNWSQLiteTableView;
    // Set before the stack is asked for, because the options decide what the stack holds.
    table->options = options;
    host.setLayout(new QVBoxLayout);
    // The layout hands the stack to host, which destroys the table along with it.
    host.layout()->addWidget(table->enclosingStackView());
    table->setQuery(itemQuery(db));
    host.resize(700, 400);
    harness::showWindow(&host);
  }
  QWidget host;
  JNWSQLiteTableView* table;
};

}  // namespace

TEST(SQLiteTableView, StackForOptionsZeroAndThree) {
  TestDatabase db(kFixture);
  auto* plain = new JNWSQLiteTableView;  // the stack takes it
  // This stack has no parent widget, so the pointer owns it and, through it, the table; deleting
  // plain as well would free it twice.
  auto plainStack = std::unique_ptr<platform::StackView>(plain->enclosingStackView());
  EXPECT_EQ(plainStack->arrangedSubviews().size(), 1u);
  EXPECT_EQ(plainStack->edgeInsets().top(), 0);
  // A second call returns the same stack, which lets the checks below ask for it again.
  EXPECT_EQ(plain->enclosingStackView(), plainStack.get());

  ShownTable shown(db.db(), 3);
  const auto views = shown.table->enclosingStackView()->arrangedSubviews();
  // Stops the test here on a wrong count, before the elements are indexed.
  ASSERT_EQ(views.size(), 3u);
  EXPECT_EQ(views[0], shown.table->popupButton());
  EXPECT_EQ(views[1], shown.table->searchField());
  EXPECT_EQ(shown.table->enclosingStackView()->edgeInsets().top(), 8);
  EXPECT_EQ(shown.table->popupButton()->count(), 3);  // item, other, we`ird
  EXPECT_EQ(shown.table->searchField()->accessibleName(), "Search");

  ShownTable headless(db.db(), 9);
  EXPECT_FALSE(headless.table->isHeaderVisible());
}

TEST(SQLiteTableView, CellValuesByKind) {
  TestDatabase db(kFixture);
  JNWSQLiteTableView table;
  table.hideRowPK = true;
  table.setQuery(itemQuery(db.db()));
  // Only the column named exactly pk is gone; pkx and rowid stay.
  EXPECT_EQ(table.columnWithIdentifier("pk"), -1);
  EXPECT_NE(table.columnWithIdentifier("pkx"), -1);
  EXPECT_NE(table.columnWithIdentifier("rowid"), -1);
  EXPECT_EQ(table.objectValue("key", 0).toString(), "beta");
  EXPECT_EQ(table.objectValue("start", 0).toLongLong(), 2);
  EXPECT_EQ(table.objectValue("ratio", 1).toDouble(), 1.25);
  // The cell tells the size of the blob x'0102', not its contents.
  EXPECT_EQ(table.objectValue("data", 0).toString(), "BINARY DATA - 2 bytes");
  // Without showNull a NULL is an invalid QVariant, which can be told apart from an empty text.
  EXPECT_FALSE(table.objectValue("note", 0).isValid());
  EXPECT_EQ(table.objectValue("flag", 0).toString(), "Y");
  EXPECT_EQ(table.objectValue("flag", 1).toString(), "N");
  // 86400 seconds are one day after 1970-01-01.
  EXPECT_EQ(table.objectValue("day", 1).toString(), "1970-01-02");
  EXPECT_EQ(table.objectValue("nothing", 0).toString(), "ERROR");
  // The assignment replaces the whole option set, and the next read follows it without a reload.
  table.options = JNWSQLiteViewOptions::showNull;
  EXPECT_EQ(table.objectValue("note", 0).toString(), "<NULL>");
  // Numbers paint in the C locale.
  EXPECT_EQ(table.locale(), QLocale::c());
}

TEST(SQLiteTableView, SortDescriptorsBecomeOneOrderByWithQuotedKeys) {
  TestDatabase db(kFixture);
  JNWSQLiteTableView table;
  table.setQuery(itemQuery(db.db()));
  // The first descriptor is the main sort key. Under NOCASE 'alpha' and 'Alpha' are equal, so the
  // second one, start descending, decides between them.
  table.setSortDescriptors({{"key", true}, {"start", false}});
  EXPECT_STREQ(table.query()->order_by,
               "ORDER BY key COLLATE NOCASE ASC,start COLLATE NOCASE DESC");
  // Compared in lower case because either spelling satisfies the first key; the next check settles
  // which row it is.
  EXPECT_EQ(table.objectValue("key", 0).toString().toLower(), "alpha");
  EXPECT_EQ(table.objectValue("start", 0).toLongLong(), 3);  // Alpha 3 before alpha 1
  // The double quote inside the key is doubled and the whole key is wrapped in quotes, so the
  // semicolon and the DROP stay part of one name instead of ending the statement.
  table.setSortDescriptors({{"a\"b; DROP TABLE item", true}});
  EXPECT_STREQ(table.query()->order_by, "ORDER BY \"a\"\"b; DROP TABLE item\" COLLATE NOCASE ASC");
  EXPECT_EQ(table.numberOfRows(), 3);  // the table is still there
}

TEST(SQLiteTableView, SelectionFollowsTheRowidAcrossReloadsAndTheFormFollows) {
  TestDatabase db(kFixture);
  ShownTable shown(db.db(), 3);
  JNWSQLiteTableView* table = shown.table;
  JNWSQLiteStackView form;
  form.header = "Item Focus";
  form.hideRowID = true;
  form.setQuery(itemQuery(db.db()));
  // From here on the form shows the row selected in the table.
  form.setSQLiteTriggerObject(table);
  form.setIsEditable(true);

  table->setSortDescriptors({{"start", true}});
  // By start the rows are alpha (1), beta (2) and Alpha (3), so index 1 is beta.
  table->selectRowIndexes({1});  // start 2: rowid 1
  EXPECT_EQ(table->SQLiteSelectedRow(), 1);
  EXPECT_EQ(table->SQLiteSelectedRowQuery(), "WHERE rowid = 1");
  auto* key = qobject_cast<QLineEdit*>(form.fieldForColumn("key"));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->text(), "beta");
  // The form writes NULL out as text, although the table was not given showNull.
  EXPECT_EQ(qobject_cast<QLineEdit*>(form.fieldForColumn("note"))->text(), "<NULL>");
  // A long text is a text editor, filled and editable like a field.
  auto* body = qobject_cast<QPlainTextEdit*>(form.fieldForColumn("body"));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->toPlainText(), "long");
  EXPECT_FALSE(body->isReadOnly());

  // A commit that puts a row before it: the selection keeps the rowid.
  db.exec("INSERT INTO item (key, start) VALUES ('first', 0);");
  ASSERT_TRUE(harness::spinUntil([&] { return table->numberOfRows() == 4; }));
  // 'first' starts at 0 and takes row 0, which moves beta from row 1 to row 2. A selection kept by
  // row number would now be on alpha.
  EXPECT_EQ(table->selectedRowIndexes(), std::vector<std::int64_t>{2});
  EXPECT_EQ(table->SQLiteSelectedRow(), 1);

  // Two rows: the query empties, the row stays, the form's fields empty.
  table->selectRowIndexes({0, 1});
  // With two rows selected there is no single row to query, yet the last single rowid is
  // remembered.
  EXPECT_EQ(table->SQLiteSelectedRowQuery(), "");
  EXPECT_EQ(table->SQLiteSelectedRow(), 1);
  // The pointer fetched earlier is read again: the form empties its fields in place and does not
  // rebuild them.
  EXPECT_EQ(key->text(), "");

  // Relative rowids survive a rebuild that renumbers every row.
  table->useBaseOffset = true;
  table->selectRowIndexes({2});  // rowid 1 (start 2)
  // One transaction, so no reload can see the table empty halfway. Adding 4 turns beta's rowid
  // from 1 into 5; it is still the lowest, so its distance from the first rowid stays 0 and the
  // selection can find it again.
  db.exec(
      "BEGIN; CREATE TEMP TABLE keep AS SELECT rowid AS r, key, start FROM item;"
      "DELETE FROM item; INSERT INTO item (rowid, key, start) SELECT r + 4, key, start FROM keep;"
      "COMMIT;");
  ASSERT_TRUE(harness::spinUntil([&] { return table->SQLiteSelectedRow() == 5; }));
  EXPECT_EQ(table->objectValue("key", table->selectedRowIndexes().front()).toString(), "beta");
}

TEST(SQLiteTableView, PopupSwitchesTablesWithQuotedNamesAndTheFormFollows) {
  TestDatabase db(kFixture);
  ShownTable shown(db.db(), 3);
  JNWSQLiteTableView* table = shown.table;
  JNWSQLiteStackView form;
  form.setQuery(itemQuery(db.db()));
  form.setSQLiteTriggerObject(table);
  // No item row contains this text, but a row of the other table does; the text has to stay in
  // force across the switch.
  table->searchField()->setText("one");
  JNWSQLitePopupButton* popup = table->popupButton();
  popup->chooseItem(popup->findText("other"));
  // The name is put between backticks, and a backtick inside it is doubled, as the last table
  // shows: we`ird becomes `we``ird`.
  EXPECT_EQ(table->SQLiteFrom(), "`other`");
  EXPECT_NE(table->columnWithIdentifier("size"), -1);
  EXPECT_EQ(table->numberOfRows(), 1);  // the search applies to the new table
  // The form has followed to other and rebuilt its fields: size exists and key does not, so a
  // field pointer must not be kept across a switch.
  EXPECT_NE(form.fieldForColumn("size"), nullptr);
  EXPECT_EQ(form.fieldForColumn("key"), nullptr);

  // With 'one' still in the field the only row, 'odd', would be filtered out and the count would
  // be 0.
  table->searchField()->clear();
  popup->chooseItem(popup->findText("we`ird"));
  EXPECT_EQ(table->SQLiteFrom(), "`we``ird`");
  EXPECT_EQ(table->numberOfRows(), 1);
  EXPECT_EQ(table->objectValue("v", 0).toString(), "odd");
}

TEST(SQLiteTableView, HandingBackTheHeldQueryKeepsIt) {
  TestDatabase db(kFixture);
  ShownTable shown(db.db(), 3);
  // The view is given the very query it holds. A setter that released the old one first would go
  // on to read freed memory, here in the count.
  shown.table->setQuery(shown.table->query());
  EXPECT_EQ(shown.table->numberOfRows(), 3);
  JNWSQLitePopupButton* popup = shown.table->popupButton();
  popup->setQuery(popup->query());
  EXPECT_EQ(popup->count(), 3);
  JNWSQLiteStackView form;
  form.setQuery(itemQuery(db.db()));
  // The form gets the same treatment; its fields must still be there afterwards.
  form.setQuery(form.query());
  EXPECT_FALSE(form.arrangedSubviews().empty());
}

TEST(SQLiteTableView, ReloadQueuedByACommitNeverRunsOnADestroyedView) {
  TestDatabase db(kFixture);
  auto table = std::make_unique<JNWSQLiteTableView>();
  table->setQuery(itemQuery(db.db()));
  // The commit may lead to a reload that is due only after the view is gone.
  db.exec("INSERT INTO item (key) VALUES ('late');");
  harness::spinFor(std::chrono::milliseconds(1));  // the notifier may queue the reload
  table.reset();
  // Long enough for a queued reload to come due. There is no value to compare: the test passes if
  // nothing touches the destroyed table.
  harness::spinFor(std::chrono::milliseconds(50));
  SUCCEED();
}

TEST(SQLiteTableView, UnreadableRowsStartOneRepairAndAFailedCountShowsNoRows) {
  TestDatabase db(kFixture);
  JNWSQLiteTableView table;
  table.setQuery(itemQuery(db.db()));
  ASSERT_EQ(table.numberOfRows(), 3);
  // Another connection deletes rows; this connection's hook does not see it.
  sqlite3* other = db.openAnother();
  sqlite3_exec(other, "DELETE FROM item WHERE rowid > 1;", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  sqlite_cached_query_refresh(table.query(), true);  // the cache is dropped, the count kept
  int resets = 0;
  QObject::connect(table.model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  // Row 2 is still counted but can no longer be read. Five failed reads in a row must ask for one
  // repair between them, not five.
  for (int paint = 0; paint < 5; ++paint) {
    const QString value = table.objectValue("key", 2).toString();
    // Had the refresh counted again, row 2 would be out of range and not unreadable, and the case
    // could not be set up.
    if (value != "SQLITE ERROR") GTEST_SKIP() << "the count was refreshed with the cache";
  }
  // The repair runs from the event loop, because resetting the model in the middle of a paint
  // would change the rows under the widget.
  EXPECT_TRUE(harness::spinUntil([&] { return resets == 1; }));
  EXPECT_EQ(resets, 1);
  // Only rowid 1 survived the delete.
  EXPECT_EQ(table.numberOfRows(), 1);
  // While it stays unreadable, more paints start nothing.
  table.objectValue("key", 2);
  harness::spinFor(std::chrono::milliseconds(20));
  EXPECT_EQ(resets, 1);

  // The table does not exist, so counting fails; that has to come out as 0 rows and not as a
  // negative or stale number.
  JNWSQLiteTableView missing;
  missing.setQuery(sqlite_cached_query_new(db.db(), "rowid, *", "no_such_table", nullptr, nullptr));
  EXPECT_EQ(missing.numberOfRows(), 0);
}

TEST(SQLiteTableView, SearchFieldAndTableDoNotPassKeysInACircle) {
  TestDatabase db(kFixture);
  ShownTable shown(db.db(), 1);
  platform::SearchField* field = shown.table->searchField();
  field->setFocus();
  shown.table->selectRowIndexes({0});
  // The field hands the key to the table, whose selection moves from row 0 to row 1.
  harness::pressKey(field, Qt::Key_Down);
  EXPECT_EQ(shown.table->selectedRowIndexes(), std::vector<std::int64_t>{1});
  harness::pressKey(field, Qt::Key_PageDown);
  // All three rows fit into the window, so a page down ends on the last one.
  EXPECT_EQ(shown.table->selectedRowIndexes(), std::vector<std::int64_t>{2});
  // If the field and the table each passed an unhandled key to the other, this call would never
  // return.
  harness::pressKey(field, Qt::Key_F5);  // neither handles it: it ends
  harness::pressKey(shown.table, Qt::Key_F5);
  SUCCEED();
}

TEST(SQLiteFormatter, TextsByKindAndFields) {
  EXPECT_EQ(JNWSQLiteFormatter::formattedStringForNumber(0, column_kind::boolean), "N");
  // Any value but 0 counts as true, not just 1.
  EXPECT_EQ(JNWSQLiteFormatter::formattedStringForNumber(5, column_kind::boolean), "Y");
  EXPECT_EQ(JNWSQLiteFormatter::formattedStringForNumber(0, column_kind::date), "1970-01-01");
  // 3661 is 3600 + 60 + 1: one hour, one minute and one second. The extra bit 128 beside the kind
  // must not change the format chosen.
  EXPECT_EQ(JNWSQLiteFormatter::formattedStringForNumber(3661, column_kind::date_time | 128),
            "1970-01-01 01:01:01");
  EXPECT_EQ(JNWSQLiteFormatter::formattedStringForNumber(3661, column_kind::time), "01:01:01Z");
  // A text column has no number format, so a fixed placeholder comes back.
  EXPECT_EQ(JNWSQLiteFormatter::formattedStringForNumber(1, column_kind::text), "<help>");
  // The number is written out in full; the default six significant digits would give 1.23457e+06.
  EXPECT_EQ(JNWSQLiteFormatter::formatReal(1234567.5), "1234567.5");
  // The kind carries flags. With read_only set, a long text gets a single-line field and not the
  // editor used below. Neither field has a parent, so the test owns both.
  std::unique_ptr<platform::LabelledField> readOnlyLong(
      JNWSQLiteFormatter::textFieldWithLabel("x", column_kind::long_text | column_kind::read_only));
  EXPECT_NE(qobject_cast<QLineEdit*>(readOnlyLong->view()), nullptr);
  std::unique_ptr<platform::LabelledField> longText(
      JNWSQLiteFormatter::textFieldWithLabel("x", column_kind::long_text));
  EXPECT_NE(qobject_cast<QPlainTextEdit*>(longText->view()), nullptr);
}

TEST(SQLitePopupButton, EmptyDatabaseGivesAnEmptyMenu) {
  // The statement creates no table, so the query for the menu finds nothing to list.
  TestDatabase db("PRAGMA user_version = 1;");
  JNWSQLitePopupButton popup;
  popup.setQuery(JNWSQLiteTableView::newTablesQuery(db.db()));
  EXPECT_EQ(popup.count(), 0);
}
