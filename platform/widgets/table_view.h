// table_view.h: a table view over a data source in the shape the kit's lists
// use: rows by index, object values by column identifier, sort descriptors
// kept by the view (several, the clicked column's first), the edited row, a
// header that can be removed, row height and cell spacing.
//
// The view asks its data source for the row count on every reload and for a
// value whenever a cell is painted; it keeps no values. Main thread only.
#ifndef PLATFORM_WIDGETS_TABLE_VIEW_H_
#define PLATFORM_WIDGETS_TABLE_VIEW_H_

#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <QTableView>
#include <QVariant>
#include <cstdint>
#include <vector>

namespace platform {

struct SortDescriptor {
  QString key;
  bool ascending = true;
  bool operator==(const SortDescriptor&) const = default;
};

// The descriptors after a click on the header of the column sorting by key:
// that key first (ascending, or reversed when it was first), the others kept.
std::vector<SortDescriptor> sortDescriptorsAfterClick(std::vector<SortDescriptor> descriptors,
                                                      const QString& key);

struct TableColumn {
  QString identifier;
  QString title;
  QString sortKey;  // empty: the column does not sort
  int width = 100;
  int minWidth = 0;
  int maxWidth = QWIDGETSIZE_MAX;
};

class TableDataSource {
 public:
  virtual ~TableDataSource() = default;
  // Negative counts show no rows.
  virtual std::int64_t numberOfRowsInTableView() = 0;
  virtual QVariant objectValue(const QString& columnIdentifier, std::int64_t row) = 0;
  virtual void sortDescriptorsDidChange() {}
  virtual void selectionDidChange() {}
};

class TableView : public QTableView {
  Q_OBJECT
 public:
  explicit TableView(QWidget* parent = nullptr);
  ~TableView() override;

  void setDataSource(TableDataSource* source);  // not owned
  TableDataSource* dataSource() const { return m_dataSource; }

  void addTableColumn(const TableColumn& column);
  void removeAllTableColumns();
  const std::vector<TableColumn>& tableColumns() const { return m_columns; }
  // Index of the column with that identifier, or -1.
  int columnWithIdentifier(const QString& identifier) const;
  // Sets a column's width limits and width.
  void setColumnWidths(int column, int width, int minWidth, int maxWidth);

  // Asks the data source again for the row count and repaints.
  virtual void reloadData();
  std::int64_t numberOfRows() const;

  const std::vector<SortDescriptor>& sortDescriptors() const { return m_sortDescriptors; }
  // Sets the descriptors and tells the data source.
  void setSortDescriptors(std::vector<SortDescriptor> descriptors);

  // The row whose cell is being edited, or -1.
  int editedRow() const;

  // Selected rows in ascending order.
  std::vector<std::int64_t> selectedRowIndexes() const;
  // Replaces the selection by these rows (out-of-range rows are ignored).
  void selectRowIndexes(const std::vector<std::int64_t>& rows);
  void deselectAll();

  void setHeaderVisible(bool visible);
  bool isHeaderVisible() const;
  void setRowHeight(int height);
  int rowHeight() const;
  void setCellSpacing(int horizontal, int vertical);

  // The background of selected rows when the view is not active; unset takes
  // the palette's inactive highlight.
  void setInactiveHighlightedBackgroundColor(const QColor& color);

 protected:
  // Called after the header's sort click; the clicked column's key goes first.
  void headerClicked(int column);

 private:
  class Model;
  Model* m_model;
  TableDataSource* m_dataSource = nullptr;
  std::vector<TableColumn> m_columns;
  std::vector<SortDescriptor> m_sortDescriptors;
};

}  // namespace platform

#endif  // PLATFORM_WIDGETS_TABLE_VIEW_H_
