/*
 * Shows rows from a data source in a Qt table, with a small model between the two. The model
 * caches only the row count, taken at a reload, and forwards each display request to the source by
 * column identifier. Column definitions and sort descriptors live in the view, and the model reads
 * the columns through its back pointer, so a change to the column list must be followed by a model
 * reset. Header clicks and selection changes travel the other way, to the source, which does the
 * sorting itself.
 */
#include "platform/widgets/table_view.h"

#include <QHeaderView>
#include <QItemSelection>
#include <algorithm>
#include <limits>

namespace platform {

// Clicking date on [name up, date down] gives [date up, name up], since only the front
// descriptor's direction is reversed; a second click gives [date down, name up]. The old entry is
// erased before the new one goes in front, so the key appears once.
std::vector<SortDescriptor> sortDescriptorsAfterClick(std::vector<SortDescriptor> descriptors,
                                                      const QString& key) {
  SortDescriptor first{key, true};
  if (!descriptors.empty() && descriptors.front().key == key) {
    first.ascending = !descriptors.front().ascending;
  }
  std::erase_if(descriptors, [&](const SortDescriptor& d) { return d.key == key; });
  descriptors.insert(descriptors.begin(), first);
  return descriptors;
}

class TableView::Model : public QAbstractTableModel {
 public:
  explicit Model(TableView* view) : QAbstractTableModel(view), m_view(view) {}

  int rowCount(const QModelIndex& parent) const override {
    // The table is flat: a valid parent is a cell, and cells have no children.
    if (parent.isValid()) return 0;
    return m_rows;
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(m_view->m_columns.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !m_view->m_dataSource) return {};
    // A column of -1 becomes a huge unsigned value here, so the one comparison below rejects both
    // ends.
    const auto column = static_cast<size_t>(index.column());
    if (column >= m_view->m_columns.size()) return {};
    return m_view->m_dataSource->objectValue(m_view->m_columns[column].identifier, index.row());
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section < 0 || static_cast<size_t>(section) >= m_view->m_columns.size()) return {};
    return m_view->m_columns[section].title;
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }

  // The reset also clears the view's selection, and Qt emits no selectionChanged for that, so the
  // source gets no selectionDidChange from a reload.
  void reload() {
    beginResetModel();
    const std::int64_t rows =
        m_view->m_dataSource ? m_view->m_dataSource->numberOfRowsInTableView() : 0;
    // Qt counts rows in int while the source answers in 64 bits; a count of -1 becomes 0 and one
    // past the int range stops at its maximum.
    m_rows = static_cast<int>(std::clamp<std::int64_t>(rows, 0, std::numeric_limits<int>::max()));
    endResetModel();
  }
  // Keeps the row count of the last reload; the source is not asked again.
  void columnsChanged() {
    beginResetModel();
    endResetModel();
  }
  int rows() const { return m_rows; }

 private:
  TableView* m_view;
  int m_rows = 0;
};

TableView::TableView(QWidget* parent) : QTableView(parent), m_model(new Model(this)) {
  // This comes before the selection connection below, because selectionModel() is null until a
  // model is set.
  setModel(m_model);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setWordWrap(false);
  setTextElideMode(Qt::ElideMiddle);
  setShowGrid(false);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setStretchLastSection(true);
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &TableView::headerClicked);
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (m_dataSource) m_dataSource->selectionDidChange();
  });
  setMinimumWidth(200);
}

TableView::~TableView() = default;

// The pointer is stored first, as the reload asks the new source for its count. A null source
// leaves zero rows.
void TableView::setDataSource(TableDataSource* source) {
  m_dataSource = source;
  reloadData();
}

void TableView::addTableColumn(const TableColumn& column) {
  m_columns.push_back(column);
  m_model->columnsChanged();
  // Widths are set again for all columns after the reset, and the new column's width is brought
  // within its own limits on the way.
  for (size_t i = 0; i < m_columns.size(); ++i) {
    setColumnWidths(static_cast<int>(i), m_columns[i].width, m_columns[i].minWidth,
                    m_columns[i].maxWidth);
  }
  setAlternatingRowColors(m_columns.size() > 1);
}

void TableView::removeAllTableColumns() {
  m_columns.clear();
  m_model->columnsChanged();
  setAlternatingRowColors(false);
}

int TableView::columnWithIdentifier(const QString& identifier) const {
  for (size_t i = 0; i < m_columns.size(); ++i) {
    if (m_columns[i].identifier == identifier) return static_cast<int>(i);
  }
  return -1;
}

void TableView::setColumnWidths(int column, int width, int minWidth, int maxWidth) {
  if (column < 0 || static_cast<size_t>(column) >= m_columns.size()) return;
  TableColumn& c = m_columns[column];
  c.minWidth = minWidth;
  // The maximum is raised to the minimum first because std::clamp needs ordered bounds: width 50
  // with limits 80 and 60 gives limits 80 and 80 and a width of 80.
  c.maxWidth = std::max(maxWidth, minWidth);
  c.width = std::clamp(width, c.minWidth, c.maxWidth);
  setColumnWidth(column, c.width);
}

void TableView::reloadData() { m_model->reload(); }

std::int64_t TableView::numberOfRows() const { return m_model->rows(); }

void TableView::setSortDescriptors(std::vector<SortDescriptor> descriptors) {
  m_sortDescriptors = std::move(descriptors);
  if (!m_sortDescriptors.empty()) {
    const int column = [&] {
      for (size_t i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].sortKey == m_sortDescriptors.front().key) return static_cast<int>(i);
      }
      return -1;
    }();
    // The header arrow follows the first descriptor alone, and is hidden when no column sorts by
    // its key.
    horizontalHeader()->setSortIndicatorShown(column >= 0);
    if (column >= 0) {
      horizontalHeader()->setSortIndicator(
          column, m_sortDescriptors.front().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
  } else {
    horizontalHeader()->setSortIndicatorShown(false);
  }
  if (m_dataSource) m_dataSource->sortDescriptorsDidChange();
}

void TableView::headerClicked(int column) {
  if (column < 0 || static_cast<size_t>(column) >= m_columns.size()) return;
  const QString key = m_columns[column].sortKey;
  if (!key.isEmpty()) setSortDescriptors(sortDescriptorsAfterClick(m_sortDescriptors, key));
}

int TableView::editedRow() const {
  return state() == QAbstractItemView::EditingState && currentIndex().isValid()
             ? currentIndex().row()
             : -1;
}

std::vector<std::int64_t> TableView::selectedRowIndexes() const {
  std::vector<std::int64_t> rows;
  for (const QItemSelectionRange& range : selectionModel()->selection()) {
    for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(row);
  }
  // Ranges come in no fixed order and may repeat a row, and unique drops only adjacent repeats, so
  // the sort goes first: ranges 5-6, 2-3 and 3-3 give 2, 3, 5, 6.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

void TableView::selectRowIndexes(const std::vector<std::int64_t>& rows) {
  QItemSelection selection;
  const int columns = m_model->columnCount({});
  if (columns > 0) {
    for (std::int64_t row : rows) {
      if (row < 0 || row >= m_model->rows()) continue;
      const int r = static_cast<int>(row);
      selection.select(m_model->index(r, 0), m_model->index(r, columns - 1));
    }
  }
  // One call replaces the old selection, and an empty list clears it.
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  if (!selection.isEmpty()) {
    // The first accepted row in the caller's order becomes current; NoUpdate keeps that move from
    // changing the selection just made.
    selectionModel()->setCurrentIndex(selection.first().topLeft(), QItemSelectionModel::NoUpdate);
  }
}

void TableView::deselectAll() { selectionModel()->clearSelection(); }

void TableView::setHeaderVisible(bool visible) { horizontalHeader()->setVisible(visible); }
// Asks for the hidden flag rather than isVisible(), which would be false while the table itself is
// not shown.
bool TableView::isHeaderVisible() const { return !horizontalHeader()->isHidden(); }

void TableView::setRowHeight(int height) { verticalHeader()->setDefaultSectionSize(height); }
int TableView::rowHeight() const { return verticalHeader()->defaultSectionSize(); }

// Half the spacing goes on each side of a cell: horizontal 10 and vertical 4 give a padding of 2px
// 5px, and odd values round down. This replaces the view's whole style sheet.
void TableView::setCellSpacing(int horizontal, int vertical) {
  setStyleSheet(QStringLiteral("QTableView::item { padding: %1px %2px; }")
                    .arg(vertical / 2)
                    .arg(horizontal / 2));
}

void TableView::setInactiveHighlightedBackgroundColor(const QColor& color) {
  QPalette p = palette();
  p.setColor(QPalette::Inactive, QPalette::Highlight,
             color.isValid() ? color : QPalette().color(QPalette::Inactive, QPalette::Highlight));
  setPalette(p);
}

}  // namespace platform
