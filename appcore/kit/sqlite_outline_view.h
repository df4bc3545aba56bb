// sqlite_outline_view.h: an outline over a hierarchy stored in one SQLite
// table (the document database's `toc`): each row names its parent, counts
// its children, records whether it is expanded and whether it is hidden
// (ignore). The query's select list is the rowid, one display column, the
// expanded flag and the children count, in that order.
//
// Items are named by rowid. After each reload the expansion follows the
// table's expanded column, without writing it back; the user's expanding and
// collapsing, and the expand and collapse operations, write it. The single
// selected row is published as by the table view. The view owns its query
// (the one it already holds is kept). Main thread only.
#ifndef APPCORE_KIT_SQLITE_OUTLINE_VIEW_H_
#define APPCORE_KIT_SQLITE_OUTLINE_VIEW_H_

#include <QPointer>
#include <memory>
#include <optional>
#include <set>

#include "appcore/kit/sqlite_table_view.h"
#include "platform/widgets/outline_view.h"

class JNWAppCoreOutlineView : public platform::OutlineView {
  Q_OBJECT
 public:
  explicit JNWAppCoreOutlineView(QWidget* parent = nullptr);
};

class JNWSQLiteOutlineView : public JNWAppCoreOutlineView,
                             public platform::OutlineDataSource,
                             public JNWSQLiteTarget {
  Q_OBJECT
  Q_PROPERTY(QString SQLiteFrom READ SQLiteFrom NOTIFY SQLiteFromChanged)
  Q_PROPERTY(QString SQLiteSelectedRowQuery READ SQLiteSelectedRowQuery NOTIFY
                 SQLiteSelectedRowQueryChanged)
  Q_PROPERTY(qint64 SQLiteSelectedRow READ SQLiteSelectedRow NOTIFY SQLiteSelectedRowChanged)
 public:
  using Item = platform::OutlineItem;

  explicit JNWSQLiteOutlineView(QWidget* parent = nullptr);
  ~JNWSQLiteOutlineView() override;

  std::uint64_t options = 0;
  bool hideRowID = false;
  bool hideChildrenCount = false;
  bool hideRowPK = false;
  bool useBaseOffset = false;
  bool forceTextQuery = false;

  platform::StackView* enclosingStackView();
  platform::SearchField* searchField() const { return m_searchField; }
  JNWSQLitePopupButton* popupButton() const { return m_popupButton; }

  void setQuery(sqlite_cached_query* query);
  sqlite_cached_query* query() const { return m_query; }
  void configureTable();
  void updateWhereClause();
  void controlTextDidChange();
  int columnForTableColumn(const QString& identifier) const;

  static QString parentClauseForItem(const Item* item);
  // The record of any row by rowid, shown or not; none when it does not exist.
  std::optional<Item> itemForPK(std::uint64_t rowid);

  // Store the state in the table, then change the view.
  void expandItem(const Item& item);
  void expandItem(const Item* item, bool expandChildren);
  void collapseItem(const Item& item);
  void collapseItem(const Item* item, bool collapseChildren);

  // Clears the parent clause and writes every row (row number, rowid,
  // expanded state and key) to the standard error stream.
  void debugRows();

  std::set<std::int64_t> selectedSQLiteRowids() const;
  void selectSQLiteRowids(const std::set<std::int64_t>&) {}  // does nothing in the outline
  void updateSelectedRowQuery();

  std::int64_t numberOfChildrenOfItem(const Item* item) override;
  std::optional<Item> childOfItem(std::int64_t index, const Item* item) override;
  std::optional<std::int64_t> idOfChild(std::int64_t index, const Item* item,
                                        std::optional<bool>* expandable) override;
  bool isItemExpandable(const Item* item) override;
  // The shown rows whose expanded column is set and that have children.
  std::optional<std::vector<Item>> expandedItems() override;
  QVariant objectValue(const QString& columnIdentifier, const Item& item) override;
  void itemDidExpand(const Item& item) override;
  void itemDidCollapse(const Item& item) override;
  void sortDescriptorsDidChange() override;
  void selectionDidChange() override;
  void SQLitePopupAction(platform::PopUpButton* sender) override;

  QString SQLiteFrom() const { return m_from; }
  QString SQLiteSelectedRowQuery() const { return m_selectedRowQuery; }
  qint64 SQLiteSelectedRow() const { return m_selectedRow; }

 signals:
  void SQLiteFromChanged();
  void SQLiteSelectedRowQueryChanged();
  void SQLiteSelectedRowChanged();

 private:
  static QByteArray levelWhere(const QString& parentClause);
  // The integers of a row of the level set last: its rowid, expanded and
  // children columns (0 where not an integer); none past the last row.
  struct RowIntegers {
    std::int64_t id = 0;
    std::int64_t expanded = 0;
    std::int64_t children = 0;
  };
  std::optional<RowIntegers> rowIntegers(std::int64_t index);
  void setLevel(const QString& parentClause);
  bool searching() const;
  void exec(const QString& sql);
  void setSelectedRow(qint64 row, const QString& query);
  sqlite_cached_query* m_query = nullptr;
  std::shared_ptr<kit_detail::ReloadToken> m_token;
  QPointer<platform::StackView> m_stack;
  QPointer<platform::SearchField> m_searchField;
  QPointer<JNWSQLitePopupButton> m_popupButton;
  QHash<QString, int> m_columnIndex;
  QString m_from;
  QString m_levelClause;
  QByteArray m_levelWhere;
  QString m_selectedRowQuery;
  qint64 m_selectedRow = 0;
};

#endif  // APPCORE_KIT_SQLITE_OUTLINE_VIEW_H_
