/*
 * Shows one cached SQLite query as a table and keeps sorting, searching, selection and column
 * widths in step with it. A header click, a search text or a table picked in the pop-up changes
 * the query's clauses, and a reload then makes the base table fetch rows again. The selection is
 * remembered as rowids, not positions: a reload saves them, lets the base class drop the selection
 * and looks the rows up afterwards. The table name and the selected row go out through change
 * signals, which other views can follow.
 */
#include "appcore/kit/sqlite_table_view.h"

#include <QFontMetrics>
#include <QHash>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include "appcore/kit/sqlite_rows_p.h"
#include "platform/dispatch.h"
#include "platform/localization.h"

namespace {

using kit_detail::c_string;
using kit_detail::RowCopy;

bool isPlainName(const QString& name) {
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
  return plain.match(name).hasMatch();
}

}  // namespace

// The inner backquotes are doubled before the outer pair goes on, or the outer pair would be
// doubled too: a`b becomes `a``b`.
QString JNWQuotedTableName(const QString& name) {
  QString doubled = name;
  doubled.replace(QLatin1Char('`'), QStringLiteral("``"));
  return QLatin1Char('`') + doubled + QLatin1Char('`');
}

// size_2 goes through unchanged, first name becomes "first name" and a"b becomes "a""b".
QString JNWQuotedSortKey(const QString& key) {
  if (isPlainName(key)) return key;
  QString doubled = key;
  doubled.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + doubled + QLatin1Char('"');
}

// --- JNWAppCoreTableView --------------------------------------------------------

JNWAppCoreTableView::JNWAppCoreTableView(QWidget* parent) : platform::TableView(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setLocale(QLocale::c());  // numbers in cells are written in the C locale
  applyColors();
}

// The colours are plain fields, so a change to one shows only after this runs again.
void JNWAppCoreTableView::applyColors() {
  QPalette p = palette();
  if (textColor.isValid()) p.setColor(QPalette::Text, textColor);
  if (highlightedTextColor.isValid())
    p.setColor(QPalette::Active, QPalette::HighlightedText, highlightedTextColor);
  if (highlightedBackgroundColor.isValid())
    p.setColor(QPalette::Active, QPalette::Highlight, highlightedBackgroundColor);
  if (inactiveHighlightedTextColor.isValid()) {
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, inactiveHighlightedTextColor);
  }
  setPalette(p);
  setInactiveHighlightedBackgroundColor(inactiveHighlightedBackgroundColor);
}

// --- JNWSQLiteTableView ---------------------------------------------------------

JNWSQLiteTableView::JNWSQLiteTableView(QWidget* parent)
    : JNWAppCoreTableView(parent),
      m_token(std::make_shared<kit_detail::ReloadToken>(this, [this] { reloadData(); })) {
  setDataSource(this);
}

// The data source is detached first so that the base class cannot ask for rows of a freed query.
// m_token is a member and is destroyed after this body, so the pointer given to the change
// callback stays valid until the query is gone.
JNWSQLiteTableView::~JNWSQLiteTableView() {
  setDataSource(nullptr);
  sqlite_cached_query_free(m_query);  // waits for a running change callback
  m_query = nullptr;
}

sqlite_cached_query* JNWSQLiteTableView::newTablesQuery(sqlite3* db) {
  if (!db) return nullptr;
  return sqlite_cached_query_new(db, "tbl_name", "sqlite_master", "WHERE type LIKE 'table'",
                                 nullptr);
}

JNWListStack JNWMakeListStack(QWidget* list, std::uint64_t options, JNWSQLiteTarget* target,
                              sqlite3* db) {
  JNWListStack made;
  made.stack = new platform::StackView(Qt::Vertical);
  if (options & JNWSQLiteViewOptions::tablesPopup) {
    made.popup = new JNWSQLitePopupButton;
    made.popup->setToolTip(QStringLiteral("Table"));
    made.popup->setAccessibleName(QStringLiteral("Table"));
    made.popup->setDelegate(target);
    made.popup->setQuery(JNWSQLiteTableView::newTablesQuery(db));
    made.stack->addArrangedSubview(made.popup);
  }
  if (options & JNWSQLiteViewOptions::searchField) {
    made.field = new platform::SearchField;
    made.field->setAccessibleName(platform::localizedString(
        QStringLiteral("accessibility.label.searchField"), QStringLiteral("GUI"), QString()));
    made.field->setKeyTarget(list);
    made.stack->addArrangedSubview(made.field);
  }
  made.stack->addArrangedSubview(new platform::BorderedContainer(list));
  made.stack->setEdgeInsets((options & JNWSQLiteViewOptions::searchField) ? 8 : 0, 8, 0, 8);
  return made;
}

// The three members are QPointers and turn null when the stack's owner deletes it, which is why
// other methods test them before use.
platform::StackView* JNWSQLiteTableView::enclosingStackView() {
  return kit_detail::enclosingListStack(this, m_stack, m_popupButton, m_searchField);
}

void JNWSQLiteTableView::setQuery(sqlite_cached_query* query) {
  if (query == m_query) {  // the query already held: keep it
    if (query) configureTable();
    return;
  }
  // The equality test above must come first: freeing here would otherwise destroy the very query
  // being handed in.
  sqlite_cached_query_free(m_query);
  m_query = query;
  m_selectedRowIds.clear();
  if (query) {
    // The callback gets a bare pointer into m_token, so the query must be freed before the token;
    // the destructor keeps that order.
    sqlite_cached_query_set_callback(query, &kit_detail::ReloadToken::changed, m_token.get());
    configureTable();
  } else {
    m_columnIndex.clear();
    removeAllTableColumns();
    platform::TableView::reloadData();
    setSQLiteFrom(QString());
  }
}

void JNWSQLiteTableView::resetQuery() { sqlite_cached_query_refresh(m_query, false); }

void JNWSQLiteTableView::configureTable() {
  // The table list is read anew, and the choice is restored by name because its index may have
  // moved. A name no longer listed is not reselected.
  if (m_popupButton) {
    const QString chosen = m_popupButton->currentText();
    m_popupButton->setQuery(newTablesQuery(sqlite_cached_query_db(m_query)));
    const int index = m_popupButton->findText(chosen);
    if (index >= 0) m_popupButton->setCurrentIndex(index);
  }
  removeAllTableColumns();
  m_columnIndex.clear();
  std::int32_t count = 0;
  if (char** names = sqlite_cached_query_column_names(m_query, &count)) {
    for (std::int32_t i = 0; i < count; ++i) {
      const QString name = QString::fromUtf8(names[i]);
      // The names are freed here, ahead of the continue statements, so that skipped columns do not
      // leak theirs.
      std::free(names[i]);
      // Hidden columns are indexed too. For result columns rowid, id, name, id the entry for id
      // ends up as 3, while the table gets a single id column, placed where the first one stood.
      m_columnIndex.insert(name, i);
      if ((hideRowID && name == QLatin1String("rowid")) ||
          (hideRowPK && name == QLatin1String("pk"))) {
        continue;
      }
      if (columnWithIdentifier(name) >= 0) continue;  // one table column per name
      // This starting width stays when the table has a single column, which optimizeColumnWidths
      // leaves alone.
      addTableColumn({name, name, name, fontMetrics().horizontalAdvance(name) + 24});
    }
    std::free(names);
  }
  // Cleared here as well, because reloadData returns before clearing it while a row is being
  // edited.
  m_repairPending = false;
  reloadData();
  optimizeColumnWidths();
  const char* from = sqlite_cached_query_from(m_query);
  setSQLiteFrom(m_query && from ? QString::fromUtf8(from) : QString());
}

void JNWSQLiteTableView::updateWhereClause() {
  if (!m_query) return;
  const QByteArray text = m_searchField ? m_searchField->text().toUtf8() : QByteArray();
  // The clause is built from the UTF-8 bytes, so the length is in bytes, not characters. A null
  // result becomes an empty string, which sets no condition.
  c_string where(sqlite_cached_query_search_where(
      m_query, text.constData(), static_cast<std::uint64_t>(text.size()), forceTextQuery));
  sqlite_cached_query_set_where(m_query, where ? where.get() : "", 0);
}

void JNWSQLiteTableView::controlTextDidChange() {
  updateWhereClause();
  reloadData();
}

int JNWSQLiteTableView::columnForTableColumn(const QString& identifier) const {
  return m_columnIndex.value(identifier, -1);
}

// Unlike columnForTableColumn, this gives -1 for a column that is hidden: with hideRowID set,
// rowid has a result index but no table column.
int JNWSQLiteTableView::columnForSQLiteColumn(const QString& identifier) const {
  return columnWithIdentifier(identifier) < 0 ? -1 : columnForTableColumn(identifier);
}

std::int64_t JNWSQLiteTableView::numberOfRowsInTableView() {
  const std::int64_t count = sqlite_cached_query_row_count(m_query);
  return count < 0 ? 0 : count;  // a count that failed shows no rows
}

QVariant JNWSQLiteTableView::objectValue(const QString& columnIdentifier, std::int64_t row) {
  const int column = columnForTableColumn(columnIdentifier);
  if (column < 0) return QStringLiteral("ERROR");
  const RowCopy cells(m_query, row);
  // The count is tested as well as the row, since the index comes from the last configureTable and
  // the row read now may have fewer cells.
  if (!cells || column >= cells.count()) {
    repairUnreadableRow();
    return QStringLiteral("SQLITE ERROR");
  }
  const std::int16_t* kinds = sqlite_cached_query_column_types(m_query);
  return JNWSQLiteFormatter::cellValue(cells[column], kinds ? kinds[column] : 0,
                                       options & JNWSQLiteViewOptions::showNull);
}

// A row that cannot be read refreshes the query in the background and reloads
// once; while it stays unreadable, paints start nothing more until some other
// change (a commit, a search, a sort, a new table) reloads the view.
void JNWSQLiteTableView::repairUnreadableRow() {
  if (m_repairPending || !m_query) return;
  m_repairPending = true;
  sqlite_cached_query_refresh(m_query, true);
  // This is reached while a cell value is being asked for, so the reload waits for the event loop.
  // m_inRepairReload stops reloadData from clearing m_repairPending; without it an unreadable row
  // would start refresh after refresh. Passing this as context cancels the timer if the view is
  // destroyed.
  QTimer::singleShot(0, this, [this] {
    m_inRepairReload = true;
    reloadData();
    m_inRepairReload = false;
  });
}

void JNWSQLiteTableView::sortDescriptorsDidChange() {
  if (!m_query) return;
  QString order;
  for (const platform::SortDescriptor& d : sortDescriptors()) {
    order += JNWQuotedSortKey(d.key) + (d.ascending ? QStringLiteral(" COLLATE NOCASE ASC,")
                                                    : QStringLiteral(" COLLATE NOCASE DESC,"));
  }
  // Descending size followed by ascending first name gives ORDER BY size COLLATE NOCASE
  // DESC,"first name" COLLATE NOCASE ASC once the last comma is cut. With no descriptors the text
  // stays empty and clears the order.
  if (!order.isEmpty()) {
    order.chop(1);
    order.prepend(QStringLiteral("ORDER BY "));
  }
  sqlite_cached_query_set_order(m_query, order.toUtf8().constData());
  m_repairPending = false;
  platform::TableView::reloadData();
  // No position hints are given, since a sort moves the rows, and the selection is restored
  // whatever preserveSelectedRows says.
  selectSQLiteRowids(m_selectedRowIds);
}

// With useBaseOffset, selected ids count from the first row's rowid: if that is 100, row 105 is
// kept as 5, and after the first rowid changes to 200 the same id selects 205. The base is read
// afresh on each call, and an unreadable first row gives 0.
std::int64_t JNWSQLiteTableView::baseOffset() const {
  if (!useBaseOffset) return 0;
  const RowCopy first(m_query, 0);
  return first ? first.rowid() : 0;
}

std::set<std::int64_t> JNWSQLiteTableView::selectedSQLiteRowids() const {
  std::set<std::int64_t> ids;
  const std::int64_t base = baseOffset();
  for (std::int64_t row : selectedRowIndexes()) {
    const RowCopy cells(m_query, row);
    if (cells) ids.insert(cells.rowid() - base);
  }
  return ids;
}

void JNWSQLiteTableView::selectSQLiteRowids(const std::set<std::int64_t>& ids) {
  selectSQLiteRowids(ids, {});
}

// Rows that kept their position (a commit that appends, an edit elsewhere)
// are found at the hinted positions without asking the database.
void JNWSQLiteTableView::selectSQLiteRowids(const std::set<std::int64_t>& ids,
                                            const std::vector<std::int64_t>& hints) {
  const std::int64_t base = baseOffset();
  // A working copy: hints that match are erased from it, so only the remaining ids need a lookup.
  // For ids 7 and 9 with hints 3 and 4, if position 4 now holds rowid 12, row 3 is accepted for 7
  // and 9 is looked up.
  std::set<std::int64_t> missing = ids;
  std::vector<std::int64_t> rows;
  for (std::int64_t hint : hints) {
    const RowCopy cells(m_query, hint);
    if (cells && missing.erase(cells.rowid() - base) > 0) rows.push_back(hint);
  }
  for (std::int64_t id : missing) {
    const std::int64_t position = sqlite_cached_query_index_of_rowid(m_query, id + base);
    // An id without a position is logged and skipped; the other rows are still selected.
    if (position < 0) {
      std::fprintf(stderr, "error restoring row %lu\n", static_cast<unsigned long>(id));
      continue;
    }
    rows.push_back(position);
  }
  if (rows.empty()) {
    deselectAll();
  } else {
    selectRowIndexes(rows);
  }
}

void JNWSQLiteTableView::reloadData() {
  // A value of -1 means that no row is being edited; during an edit the reload is skipped so that
  // the row is not replaced under the editor.
  if (editedRow() != -1) return;
  if (!m_inRepairReload) m_repairPending = false;
  if (!preserveSelectedRows) {
    platform::TableView::reloadData();
    return;
  }
  // Both copies must be taken before the base reload drops the selection. The ids are copied by
  // value because selectionDidChange overwrites m_selectedRowIds.
  const std::set<std::int64_t> saved = m_selectedRowIds;
  const std::vector<std::int64_t> positions = selectedRowIndexes();
  platform::TableView::reloadData();  // drops the selection without a signal
  if (!saved.empty()) selectSQLiteRowids(saved, positions);
  // When none of the saved rows came back, followers have heard nothing from the silent drop, so
  // the change is reported by hand.
  if (selectedRowIndexes().empty() && !saved.empty()) selectionDidChange();
}

void JNWSQLiteTableView::selectionDidChange() {
  m_selectedRowIds = selectedSQLiteRowids();
  if (selectedRowIndexes().size() == 1) {
    updateSelectedRowQuery();
  } else {
    // With no row or several rows selected, just the query text is cleared and m_selectedRow keeps
    // its value, so the empty text is what tells followers that there is no single row.
    m_selectedRowQuery.clear();
    emit SQLiteSelectedRowQueryChanged();
  }
}

void JNWSQLiteTableView::updateSelectedRowQuery() {
  const std::vector<std::int64_t> rows = selectedRowIndexes();
  if (!rows.empty()) {
    const RowCopy cells(m_query, rows.front());
    if (cells) {
      // This is the absolute rowid even with useBaseOffset, because the text has to work as a
      // condition in another query: row 105 gives WHERE rowid = 105.
      setSelectedRow(cells.rowid(), QStringLiteral("WHERE rowid = %1").arg(cells.rowid()));
      return;
    }
  }
  setSelectedRow(0, QString());
}

void JNWSQLiteTableView::setSelectedRow(qint64 row, const QString& query) {
  // The row is stored and announced before the query text, so a slot reacting to the text reads
  // the matching row; a slot on the first signal still sees the old text.
  m_selectedRow = row;
  emit SQLiteSelectedRowChanged();
  m_selectedRowQuery = query;
  emit SQLiteSelectedRowQueryChanged();
}

// Signals even for an unchanged name, so a pop-up choice is announced twice: before and after the
// columns are rebuilt.
void JNWSQLiteTableView::setSQLiteFrom(const QString& from) {
  m_from = from;
  emit SQLiteFromChanged();
}

// Widths from the header and from at most 1000 sampled rows, each sampled row
// read once for all columns.
void JNWSQLiteTableView::optimizeColumnWidths() {
  const auto& columns = tableColumns();
  const int count = static_cast<int>(columns.size());
  if (count < 2 || !m_query) return;
  const QFontMetrics header(horizontalHeader()->font());
  const QFontMetrics cell(font());
  std::vector<int> headerWidth(count), smallest(count, std::numeric_limits<int>::max()),
      largest(count, 0);
  std::vector<int> resultColumn(count);
  for (int c = 0; c < count; ++c) {
    headerWidth[c] = header.horizontalAdvance(columns[c].title) + 4 + 20;
    resultColumn[c] = columnForTableColumn(columns[c].identifier);
  }
  const std::int64_t rows = numberOfRowsInTableView();
  // The step keeps the sample within 1000 rows: 1000 rows give step 1, and 2500 give step 3 and
  // 834 reads.
  const std::int64_t step = rows <= 1000 ? 1 : rows / 1000 + 1;
  // Sparse samples are read one row at a time rather than a page each.
  std::int16_t pageSize = 0;
  // The page size is changed under the query lock and put back after the loop, so the loop must
  // not return early.
  if (step > 1) {
    sqlite_cached_query_lock();
    pageSize = m_query->page_size;
    m_query->page_size = 1;
    sqlite_cached_query_unlock();
  }
  QHash<QString, int> measured;
  for (std::int64_t row = 0; row < rows; row += step) {
    const RowCopy cells(m_query, row);
    if (!cells) continue;
    for (int c = 0; c < count; ++c) {
      if (resultColumn[c] < 0 || resultColumn[c] >= cells.count()) continue;
      const sqlite_cell& value = cells[resultColumn[c]];
      QString text;
      switch (value.kind) {
        case 1: {
          const std::int16_t* kinds = sqlite_cached_query_column_types(m_query);
          // The width has to be measured on the text a cell would show, so kinds from boolean to
          // time go through the formatter and other integers are plain digits. The mask serves the
          // range test alone; the formatter gets the full value.
          const int base = kinds ? kinds[resultColumn[c]] & 127 : 0;
          text = base >= column_kind::boolean && base <= column_kind::time
                     ? JNWSQLiteFormatter::formattedStringForNumber(value.value.integer,
                                                                    kinds[resultColumn[c]])
                     : QString::number(value.value.integer);
          break;
        }
        case 2:
          text = JNWSQLiteFormatter::formatReal(value.value.real);
          break;
        case 3:
          // The cut at 400 bytes bounds the cost of long texts. It may split a character, which
          // affects the measured width but not the cell.
          text = QString::fromUtf8(value.value.text, std::min(value.length, 400));
          break;
        case 4:
          text =
              JNWSQLiteFormatter::sizeStringForBlobSize(static_cast<std::uint64_t>(value.length));
          break;
        default:
          break;
      }
      int width = 0;
      if (!text.isEmpty()) {
        // Shaping is the cost of sizing: each distinct text is measured once.
        auto known = measured.constFind(text);
        if (known == measured.cend()) known = measured.insert(text, cell.horizontalAdvance(text));
        width = *known + 12;
      }
      smallest[c] = std::min(smallest[c], width);
      largest[c] = std::max(largest[c], width);
    }
  }
  if (step > 1) {
    sqlite_cached_query_lock();
    m_query->page_size = pageSize;
    sqlite_cached_query_unlock();
  }
  for (int c = 0; c < count; ++c) {
    const int width = std::max(headerWidth[c], largest[c]);
    int maximum = columns[c].maxWidth;
    // A largest width of 0 means that no text was measured. smallest may then still be the integer
    // maximum, and this test keeps the addition of 16 below from overflowing.
    if (largest[c] != 0) {
      // A header of 80 over cells up to 60 caps the column at 80. A header of 40 over cells from
      // 100 to 110 caps it at 110, since 100 + 16 exceeds 110; cells from 20 to 110 leave the
      // column's own maximum.
      if (headerWidth[c] >= largest[c]) {
        maximum = headerWidth[c];
      } else if (smallest[c] + 16 > largest[c]) {
        maximum = largest[c];
      }
    }
    setColumnWidths(c, width, headerWidth[c], maximum);
  }
}

void JNWSQLiteTableView::SQLitePopupAction(platform::PopUpButton* sender) {
  const platform::PopUpButton::Item* item = sender ? sender->selectedItem() : nullptr;
  if (!item || !m_query) return;
  const QString table = JNWQuotedTableName(item->title);
  // Selection, order and condition belong to the old table and are cleared before the source
  // changes, so its column names do not meet the new table. The search clause is rebuilt after
  // set_from because it is made from the query as it then stands.
  m_selectedRowIds.clear();
  sqlite_cached_query_set_order(m_query, "");
  sqlite_cached_query_set_where(m_query, "", 0);
  sqlite_cached_query_set_from(m_query, table.toUtf8().constData());
  updateWhereClause();
  setSQLiteFrom(table);
  configureTable();
}
