// sqlite_table_view.h: the kit's table base and the live, searchable table
// over one cached query.
//
// JNWSQLiteTableView shows a sqlite_cached_query (rowid as its first result
// column): one column per result column, values by kind, an optional search
// field and tables pop-up above it (options), sorting by header clicks, the
// selection kept by (relative) rowid across reloads, and the single selected
// row published through observable properties that a detail form follows.
//
// Ownership: the view owns its query from setQuery() until the next
// setQuery() or its destruction. Handing it the query it already holds keeps
// it. A commit on the query's connection queues one reload on the main queue;
// a reload never runs after the view is gone. Main thread only.
#ifndef APPCORE_KIT_SQLITE_TABLE_VIEW_H_
#define APPCORE_KIT_SQLITE_TABLE_VIEW_H_

#include <QColor>
#include <QHash>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "appcore/kit/sqlite_formatter.h"
#include "appcore/query/query.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/table_view.h"

namespace kit_detail {
class ReloadToken;
}

// View options of the SQLite list views.
namespace JNWSQLiteViewOptions {
inline constexpr std::uint64_t searchField = 1;
inline constexpr std::uint64_t tablesPopup = 2;
inline constexpr std::uint64_t showNull = 4;
inline constexpr std::uint64_t noHeader = 8;
}  // namespace JNWSQLiteViewOptions

// Quotes a table name chosen by the user as a backquoted identifier, embedded
// backquotes doubled.
QString JNWQuotedTableName(const QString& name);
// A sort key as it goes into ORDER BY: plain names as they are, any other in
// double quotes with embedded double quotes doubled.
QString JNWQuotedSortKey(const QString& key);

// The stack of a list view: the tables pop-up (option 2, listing the tables
// of db, reporting to target), the search field (option 1, sending arrow and
// page keys to the list) and the list in a bordered container.
struct JNWListStack {
  platform::StackView* stack = nullptr;
  platform::SearchField* field = nullptr;
  JNWSQLitePopupButton* popup = nullptr;
};
JNWListStack JNWMakeListStack(QWidget* list, std::uint64_t options, JNWSQLiteTarget* target,
                              sqlite3* db);

// The table base: selection and resizing of every list, alternating rows
// with more than one column, themer colours.
class JNWAppCoreTableView : public platform::TableView {
  Q_OBJECT
 public:
  explicit JNWAppCoreTableView(QWidget* parent = nullptr);
  QColor textColor, highlightedTextColor, highlightedBackgroundColor, inactiveHighlightedTextColor,
      inactiveHighlightedBackgroundColor;
  // Applies the colours above to the view's palette (unset ones keep the
  // palette's own; an unset inactive background takes the inactive highlight).
  void applyColors();
};

class JNWSQLiteTableView : public JNWAppCoreTableView,
                           public platform::TableDataSource,
                           public JNWSQLiteTarget {
  Q_OBJECT
  Q_PROPERTY(QString SQLiteFrom READ SQLiteFrom NOTIFY SQLiteFromChanged)
  Q_PROPERTY(QString SQLiteSelectedRowQuery READ SQLiteSelectedRowQuery NOTIFY
                 SQLiteSelectedRowQueryChanged)
  Q_PROPERTY(qint64 SQLiteSelectedRow READ SQLiteSelectedRow NOTIFY SQLiteSelectedRowChanged)
 public:
  explicit JNWSQLiteTableView(QWidget* parent = nullptr);
  ~JNWSQLiteTableView() override;

  std::uint64_t options = 0;
  bool hideRowID = false;
  bool hideRowPK = false;
  bool useBaseOffset = false;
  bool forceTextQuery = false;
  bool preserveSelectedRows = true;

  // The stack of pop-up, search field and bordered table, made on first use
  // (the table moves into it; the caller places and owns the stack).
  platform::StackView* enclosingStackView();
  platform::SearchField* searchField() const { return m_searchField; }
  JNWSQLitePopupButton* popupButton() const { return m_popupButton; }

  void setQuery(sqlite_cached_query* query);
  sqlite_cached_query* query() const { return m_query; }
  void resetQuery();
  void configureTable();
  void updateWhereClause();
  void controlTextDidChange();

  int columnForTableColumn(const QString& identifier) const;
  int columnForSQLiteColumn(const QString& identifier) const;

  std::int64_t numberOfRowsInTableView() override;
  QVariant objectValue(const QString& columnIdentifier, std::int64_t row) override;
  void sortDescriptorsDidChange() override;
  void selectionDidChange() override;
  void reloadData() override;

  std::set<std::int64_t> selectedSQLiteRowids() const;
  void selectSQLiteRowids(const std::set<std::int64_t>& ids);
  // The same, trying the given row positions first.
  void selectSQLiteRowids(const std::set<std::int64_t>& ids,
                          const std::vector<std::int64_t>& hints);
  void updateSelectedRowQuery();
  void optimizeColumnWidths();
  void SQLitePopupAction(platform::PopUpButton* sender) override;

  QString SQLiteFrom() const { return m_from; }
  QString SQLiteSelectedRowQuery() const { return m_selectedRowQuery; }
  qint64 SQLiteSelectedRow() const { return m_selectedRow; }
  const std::set<std::int64_t>& selectedRowIds() const { return m_selectedRowIds; }

  // The query a new tables pop-up lists: the tables of the connection.
  static sqlite_cached_query* newTablesQuery(sqlite3* db);

 signals:
  void SQLiteFromChanged();
  void SQLiteSelectedRowQueryChanged();
  void SQLiteSelectedRowChanged();

 private:
  void setSQLiteFrom(const QString& from);
  void setSelectedRow(qint64 row, const QString& query);
  std::int64_t baseOffset() const;
  void repairUnreadableRow();
  sqlite_cached_query* m_query = nullptr;
  std::shared_ptr<kit_detail::ReloadToken> m_token;
  std::set<std::int64_t> m_selectedRowIds;
  QPointer<platform::StackView> m_stack;
  QPointer<platform::SearchField> m_searchField;
  QPointer<JNWSQLitePopupButton> m_popupButton;
  QString m_from;
  QString m_selectedRowQuery;
  qint64 m_selectedRow = 0;
  QHash<QString, int> m_columnIndex;  // result column of each name (the last wins)
  bool m_repairPending = false;       // an unreadable row's refresh has run
  bool m_inRepairReload = false;
};

#endif  // APPCORE_KIT_SQLITE_TABLE_VIEW_H_
