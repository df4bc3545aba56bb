/*
 * Shows a hierarchy kept in a SQLite table as an outline, reading it one level of siblings at a
 * time through a single cached query. The methods that answer the outline's questions point the
 * query at a parent's level with setLevel, then read rows by their index in that level. The where
 * clause is thus shared state, and a row index means nothing until its level is set. Search text,
 * sorting and the popup's table choice change the same query and then reload. Expansion is stored
 * with SQL updates, so a reload finds it in the table.
 */
#include "appcore/kit/sqlite_outline_view.h"

#include <climits>
#include <cstdio>
#include <unordered_map>

#include "appcore/kit/sqlite_rows_p.h"
#include "appcore/log/log.h"

using kit_detail::c_string;
using kit_detail::RowCopy;

namespace {

// These two name entries in Item::values. childOfItem and itemForPK fill them, objectValue reads
// the clause to find a row's level, and numberOfChildrenOfItem reads the count. The second is also
// the column name that hideChildrenCount matches in configureTable.
const QString kParentString = QStringLiteral("parentString");
const QString kChildren = QStringLiteral("children");

}  // namespace

JNWAppCoreOutlineView::JNWAppCoreOutlineView(QWidget* parent) : platform::OutlineView(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// The token holds a reload bound to this view. The query gets the token's raw address in setQuery,
// so the token is made here, before a query can be set.
JNWSQLiteOutlineView::JNWSQLiteOutlineView(QWidget* parent)
    : JNWAppCoreOutlineView(parent),
      m_token(std::make_shared<kit_detail::ReloadToken>(this, [this] { reloadData(); })) {
  setDataSource(this);
}

JNWSQLiteOutlineView::~JNWSQLiteOutlineView() {
  // The view is its own data source, so it detaches before its members go and the base class
  // destructor runs. The token is a member and outlives this body, which keeps it valid while the
  // query is being freed.
  setDataSource(nullptr);
  sqlite_cached_query_free(m_query);  // waits for a running change callback
}

// The stack is built on the first call and returned again while it exists. Until then
// m_searchField is null, so searching() is false. The options are read when the stack is built and
// must be set before that.
platform::StackView* JNWSQLiteOutlineView::enclosingStackView() {
  return kit_detail::enclosingListStack(this, m_stack, m_popupButton, m_searchField);
}

// Takes ownership of the query and frees the one held before. Passing the query already held skips
// the free, which would otherwise destroy the object about to be used, but still rebuilds the
// columns.
void JNWSQLiteOutlineView::setQuery(sqlite_cached_query* query) {
  if (query != m_query) {  // the query already held is kept
    sqlite_cached_query_free(m_query);
    m_query = query;
    if (query) {
      sqlite_cached_query_set_callback(query, &kit_detail::ReloadToken::changed, m_token.get());
    }
  }
  configureTable();
}

void JNWSQLiteOutlineView::configureTable() {
  while (tableColumns().size() > 1) removeLastTableColumn();
  while (!tableColumns().empty()) removeFirstTableColumn();
  // Maps a column name to its position in the select list, not in the view. Hidden columns are
  // entered too, before the test that skips them, so the positions stay those of the query's
  // cells.
  m_columnIndex.clear();
  std::int32_t count = 0;
  bool skippedFirst = false;  // the second shown column is the outline column
  if (char** names = sqlite_cached_query_column_names(m_query, &count)) {
    for (std::int32_t i = 0; i < count; ++i) {
      const QString name = QString::fromUtf8(names[i]);
      std::free(names[i]);
      m_columnIndex.insert(name, i);
      if ((hideRowID && name == QLatin1String("rowid")) ||
          (hideChildrenCount && name == kChildren)) {
        continue;
      }
      // The first column that is not hidden gets no table column. With rowid, key, expanded and
      // children all shown, rowid is passed over and key becomes the first column added.
      if (!skippedFirst) {
        skippedFirst = true;
        continue;
      }
      addTableColumn({name, name, name, fontMetrics().horizontalAdvance(name) + 24});
    }
    std::free(names);
  }
  reloadData();
  const char* from = sqlite_cached_query_from(m_query);
  m_from = m_query && from ? QString::fromUtf8(from) : QString();
  emit SQLiteFromChanged();
}

bool JNWSQLiteOutlineView::searching() const {
  return m_searchField && !m_searchField->text().isEmpty();
}

// Without search text the clause is cleared. With it, the tree search SQL replaces the clause, and
// if that SQL can't be made the old clause stays. The caller must reload afterwards.
void JNWSQLiteOutlineView::updateWhereClause() {
  if (!m_query) return;
  if (!searching()) {
    sqlite_cached_query_set_where(m_query, "", 0);
    return;
  }
  const QByteArray text = m_searchField->text().toUtf8();
  c_string sql(sqlite_cached_query_tree_search_sql(m_query, text.constData(),
                                                   static_cast<std::uint64_t>(text.size()), "toc",
                                                   "parent", "rowid", "expanded", forceTextQuery));
  if (sql) sqlite_cached_query_set_where(m_query, sql.get(), 1);
}

void JNWSQLiteOutlineView::controlTextDidChange() {
  updateWhereClause();
  reloadData();
}

int JNWSQLiteOutlineView::columnForTableColumn(const QString& identifier) const {
  return m_columnIndex.value(identifier, -1);
}

QString JNWSQLiteOutlineView::parentClauseForItem(const Item* item) {
  return item ? QStringLiteral("parent = %1").arg(item->id) : QStringLiteral("parent is NULL");
}

// For the item with rowid 7 this gives "WHERE parent = 7 AND ignore = 0"; for the top level,
// "WHERE parent is NULL AND ignore = 0".
QByteArray JNWSQLiteOutlineView::levelWhere(const QString& parentClause) {
  return QStringLiteral("WHERE %1 AND ignore = 0").arg(parentClause).toUtf8();
}

void JNWSQLiteOutlineView::setLevel(const QString& parentClause) {
  // The layout asks for every row of a level in turn: the text of the level
  // set last is kept, and only compared with the query's.
  if (parentClause != m_levelClause) {
    m_levelClause = parentClause;
    m_levelWhere = levelWhere(parentClause);
  }
  // Set even when the text is unchanged, because updateWhereClause, debugRows and the popup action
  // alter the same query between calls. Skipping it would read rows of the wrong level.
  sqlite_cached_query_set_where(m_query, m_levelWhere.constData(), 0);
}

// Collects the expanded rows with one statement, then finds their places level by level. Without a
// database or table name the list is empty.
std::optional<std::vector<platform::OutlineItem>> JNWSQLiteOutlineView::expandedItems() {
  std::vector<Item> items;
  sqlite3* db = sqlite_cached_query_db(m_query);
  const char* from = sqlite_cached_query_from(m_query);
  if (!db || !from) return items;
  kit_detail::sqlite_string sql(
      sqlite3_mprintf("SELECT rowid, parent FROM %q WHERE expanded != 0 AND children > 0 AND "
                      "ignore = 0;",
                      from));
  {
    // No transaction is open while the query models' lock is held.
    sqlite_cached_query_lock();
    sqlite3_stmt* statement = nullptr;
    // On failure the statement stays null: the loop is skipped, finalizing null does nothing, and
    // the lock is still released.
    if (sqlite3_prepare_v2(db, sql.get(), -1, &statement, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "SQLite error: %s\n\n", sqlite3_errmsg(db));
    }
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      Item& item = items.emplace_back();
      item.id = sqlite3_column_int64(statement, 0);
      if (sqlite3_column_type(statement, 1) != SQLITE_NULL)
        item.parent = sqlite3_column_int64(statement, 1);
      item.expanded = true;
    }
    sqlite3_finalize(statement);
    sqlite_cached_query_unlock();
  }
  // Each item's place among its shown siblings, one pass per parent.
  std::unordered_map<std::int64_t, std::vector<Item*>> byParent;
  // Top-level items share the key INT64_MIN, since they have no parent id. The map holds pointers
  // into items, so the vector must not grow or shrink until the ranks are written.
  for (Item& item : items) byParent[item.parent.value_or(INT64_MIN)].push_back(&item);
  for (const auto& [parent, children] : byParent) {
    // Places start at -1, the value that marks a row as not shown. If rows 5 and 9 under parent 2
    // are found at places 0 and 3, those become their childRank.
    std::vector<std::int64_t> rowids, positions(children.size(), -1);
    for (const Item* child : children) rowids.push_back(child->id);
    Item parentItem;
    parentItem.id = parent;
    // The test is on the child's own parent value, so the INT64_MIN key does not end up in the SQL
    // as an id.
    const QByteArray where =
        levelWhere(parentClauseForItem(children.front()->parent ? &parentItem : nullptr));
    sqlite_cached_query_indexes_of_rowids_where(m_query, rowids.data(), rowids.size(),
                                                where.constData(), positions.data());
    for (std::size_t i = 0; i < children.size(); ++i) children[i]->childRank = positions[i];
  }
  // Hidden by a search or gone: no place.
  std::erase_if(items, [](const Item& item) { return item.childRank < 0; });
  return items;
}

// Without a search the stored children count is the answer and the query is left alone. With one,
// the level is set and its rows counted, so the query may stand on another level on return. A
// stored zero ends it early in both cases, and a negative row count becomes 0.
std::int64_t JNWSQLiteOutlineView::numberOfChildrenOfItem(const Item* item) {
  if (!m_query) return 0;
  if (item) {
    const std::int64_t children = item->values.value(kChildren).toLongLong();
    if (children == 0) return 0;
    if (!searching()) return children;
  }
  setLevel(parentClauseForItem(item));
  return std::max<std::int64_t>(sqlite_cached_query_row_count(m_query), 0);
}

std::optional<JNWSQLiteOutlineView::RowIntegers> JNWSQLiteOutlineView::rowIntegers(
    std::int64_t index) {
  if (index < 0) return std::nullopt;
  // Read in place, not copied: the layout asks for every shown row.
  sqlite_cached_query_lock();
  // The cells belong to the query, so the integers are copied out before the unlock. After it, the
  // pointer is only compared with null.
  const sqlite_cell* cells = sqlite_cached_query_row(m_query, static_cast<std::uint64_t>(index));
  const std::int32_t columns = cells ? m_query->column_count : 0;
  const auto integer = [&](int i) {
    return i < columns && cells[i].kind == 1 ? cells[i].value.integer : 0;
  };
  // Positions 0, 2 and 3 follow the select list: rowid, expanded and children. Position 1 is the
  // display column, which is not needed for layout.
  const RowIntegers row{integer(0), integer(2), integer(3)};
  sqlite_cached_query_unlock();
  if (!cells) return std::nullopt;
  return row;
}

std::optional<platform::OutlineItem> JNWSQLiteOutlineView::childOfItem(std::int64_t index,
                                                                       const Item* item) {
  if (!m_query) return std::nullopt;
  const QString clause = parentClauseForItem(item);
  setLevel(clause);
  const std::optional<RowIntegers> row = rowIntegers(index);
  if (!row) return std::nullopt;
  Item child;
  child.id = row->id;
  // The low byte alone decides: 1 counts as expanded, 256 does not.
  child.expanded = (row->expanded & 0xff) != 0;
  child.values.insert(kChildren, QVariant::fromValue<qlonglong>(row->children));
  if (item) child.parent = item->id;
  // The index and the clause stored below together locate the row again. objectValue sets the
  // level from the clause and copies the row at this rank.
  child.childRank = index;
  child.values.insert(kParentString, clause);
  return child;
}

std::optional<std::int64_t> JNWSQLiteOutlineView::idOfChild(std::int64_t index, const Item* item,
                                                            std::optional<bool>* expandable) {
  if (!m_query) return std::nullopt;
  setLevel(parentClauseForItem(item));
  const std::optional<RowIntegers> row = rowIntegers(index);
  if (!row) return std::nullopt;
  // As numberOfChildrenOfItem answers without a search.
  if (row->children == 0 || !searching()) *expandable = row->children > 0;
  return row->id;
}

bool JNWSQLiteOutlineView::isItemExpandable(const Item* item) {
  // A null item stands for the root, which can be expanded even when it has no rows.
  return !item || numberOfChildrenOfItem(item) > 0;
}

QVariant JNWSQLiteOutlineView::objectValue(const QString& columnIdentifier, const Item& item) {
  const int column = columnForTableColumn(columnIdentifier);
  if (column < 0) {
    const QByteArray context = QStringLiteral("rowid %1").arg(item.id).toUtf8();
    app_log_error(64, "Error obtaining outline column index", context.constData());
    return QStringLiteral("ERROR");
  }
  // For an item of rank 2 under parent 7, this selects the level "parent = 7" and row 2 is copied
  // from it. A negative rank gives no cells and ends in the error text.
  setLevel(item.values.value(kParentString).toString());
  const RowCopy cells(m_query, item.childRank);
  if (!cells || column >= cells.count()) return QStringLiteral("SQLITE ERROR");
  const std::int16_t* kinds = sqlite_cached_query_column_types(m_query);
  return JNWSQLiteFormatter::cellValue(cells[column], kinds ? kinds[column] : 0,
                                       options & JNWSQLiteViewOptions::showNull);
}

std::optional<platform::OutlineItem> JNWSQLiteOutlineView::itemForPK(std::uint64_t rowid) {
  sqlite3* db = sqlite_cached_query_db(m_query);
  const char* from = sqlite_cached_query_from(m_query);
  if (!db || !from) return std::nullopt;
  kit_detail::sqlite_string sql(
      sqlite3_mprintf("SELECT rowid, parent, expanded, children FROM %q WHERE rowid = %llu;", from,
                      static_cast<unsigned long long>(rowid)));
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.get(), -1, &statement, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "SQLite error: %s\n\n", sqlite3_errmsg(db));
    return std::nullopt;
  }
  std::optional<Item> item;
  // A rowid names at most one row, so one step is enough. Without a row the result stays empty.
  if (sqlite3_step(statement) == SQLITE_ROW) {
    item.emplace();
    item->id = sqlite3_column_int64(statement, 0);
    QString clause = QStringLiteral("parent is NULL");
    if (sqlite3_column_type(statement, 1) != SQLITE_NULL) {
      item->parent = sqlite3_column_int64(statement, 1);
      clause = QStringLiteral("parent = %1").arg(*item->parent);
    }
    item->expanded = (sqlite3_column_int64(statement, 2) & 0xff) != 0;
    item->values.insert(kParentString, clause);
    item->values.insert(kChildren,
                        QVariant::fromValue<qlonglong>(sqlite3_column_int64(statement, 3)));
    const QByteArray where = (QStringLiteral("WHERE ") + clause).toUtf8();
    item->childRank =
        sqlite_cached_query_index_of_rowid_where(m_query, item->id, where.constData());
  }
  sqlite3_finalize(statement);
  return item;
}

void JNWSQLiteOutlineView::exec(const QString& sql) {
  sqlite_cached_query_exec(m_query, sql.toUtf8().constData());
}

// The table is written before the view changes, so a reload in between would keep the new state.
// The children condition leaves a leaf's row as it was.
void JNWSQLiteOutlineView::expandItem(const Item& item) {
  exec(QStringLiteral("UPDATE toc SET expanded = 1 WHERE (children > 0 AND rowid = %1);")
           .arg(static_cast<quint64>(item.id)));
  setItemExpanded(item.id, true);
}

// Without expandChildren this acts on the single item, and a null item does nothing. With it, a
// null item means the whole tree.
void JNWSQLiteOutlineView::expandItem(const Item* item, bool expandChildren) {
  if (!expandChildren) {
    if (item) expandItem(*item);
    return;
  }
  if (item) {
    const auto id = static_cast<quint64>(item->id);
    // Rows are picked by position instead of by following parents: for an item with start 10 and
    // len 5, those whose start is 10 to 15, both ends included.
    exec(
        QStringLiteral("UPDATE toc SET expanded = 1 WHERE (children > 0 AND start >= (SELECT start "
                       "from toc WHERE rowid = %1) AND start <= (SELECT start + len from toc WHERE "
                       "rowid = %1));")
            .arg(id));
    reloadData();
    setItemExpanded(item->id, true, true);
  } else {
    // IS NOT also matches NULL, which a plain inequality would pass over, and it leaves rows
    // already set to 1 unwritten.
    exec(QStringLiteral("UPDATE toc SET expanded = 1 WHERE children > 0 AND expanded IS NOT 1;"));
    reloadData();
    setAllExpanded(true);
  }
}

void JNWSQLiteOutlineView::collapseItem(const Item& item) {
  exec(QStringLiteral("UPDATE toc SET expanded = 0 WHERE rowid = %1;")
           .arg(static_cast<quint64>(item.id)));
  setItemExpanded(item.id, false);
}

void JNWSQLiteOutlineView::collapseItem(const Item* item, bool collapseChildren) {
  if (!collapseChildren) {
    if (item) collapseItem(*item);
    return;
  }
  if (item) {
    const auto id = static_cast<quint64>(item->id);
    exec(QStringLiteral("UPDATE toc SET expanded = 0 WHERE (start >= (SELECT start from toc WHERE "
                        "rowid = %1) AND start <= (SELECT start + len from toc WHERE rowid = %1));")
             .arg(id));
    reloadData();
    setItemExpanded(item->id, false, true);
  } else {
    exec(QStringLiteral("UPDATE toc SET expanded = 0 WHERE expanded IS NOT 0;"));
    reloadData();
    setAllExpanded(false);
  }
}

// The user opened or closed a branch: the table keeps the state.
void JNWSQLiteOutlineView::itemDidExpand(const Item& item) {
  // The view has already changed, so this stores the state and neither reloads nor calls
  // setItemExpanded.
  exec(QStringLiteral("UPDATE toc SET expanded = 1 WHERE (children > 0 AND rowid = %1);")
           .arg(static_cast<quint64>(item.id)));
}

void JNWSQLiteOutlineView::itemDidCollapse(const Item& item) {
  exec(QStringLiteral("UPDATE toc SET expanded = 0 WHERE rowid = %1;")
           .arg(static_cast<quint64>(item.id)));
}

void JNWSQLiteOutlineView::sortDescriptorsDidChange() {
  if (!m_query) return;
  QString order;
  for (const platform::SortDescriptor& d : sortDescriptors()) {
    order += JNWQuotedSortKey(d.key) +
             (d.ascending ? QStringLiteral(" ASC,") : QStringLiteral(" DESC,"));
  }
  if (!order.isEmpty()) {
    // Drops the comma after the last key: "a ASC,b DESC," becomes "a ASC,b DESC". With no
    // descriptors the order stays empty and clears the one set before.
    order.chop(1);
    order.prepend(QStringLiteral("ORDER BY "));
  }
  sqlite_cached_query_set_order(m_query, order.toUtf8().constData());
  reloadData();
}

void JNWSQLiteOutlineView::debugRows() {
  sqlite_cached_query* q = m_query;
  sqlite_cached_query_set_parent(q, nullptr);
  const std::int64_t count = std::max<std::int64_t>(sqlite_cached_query_row_count(q), 0);
  std::fprintf(stderr, "%lu rows\n", static_cast<unsigned long>(count));
  const std::int32_t columns = std::max(sqlite_cached_query_column_count(q), 0);
  for (std::int64_t row = 0; row < count; ++row) {
    sqlite_cell* cells = sqlite_cached_query_copy_row(q, static_cast<std::uint64_t>(row));
    if (!cells) continue;
    auto integer = [&](int i) {
      return i < columns && cells[i].kind == 1 ? cells[i].value.integer : 0;
    };
    const char* key = columns > 1 && cells[1].kind == 3 ? cells[1].value.text : "";
    std::fprintf(stderr, "Row: %lu\trowid: %lld\texpanded: %lld\tkey: %s\n",
                 static_cast<unsigned long>(row), static_cast<long long>(integer(0)),
                 static_cast<long long>(integer(2)), key);
    sqlite_cells_free(cells, static_cast<std::uint64_t>(columns));
    std::free(cells);
  }
}

std::set<std::int64_t> JNWSQLiteOutlineView::selectedSQLiteRowids() const {
  std::set<std::int64_t> ids;
  std::int64_t base = 0;
  if (useBaseOffset) {
    // The item in the first row; the rows below it are not needed.
    const QModelIndex first = model()->index(0, 0);
    // With a base of 100, a selected item 103 is reported as 3. An empty outline leaves the base
    // at 0.
    if (first.isValid()) base = static_cast<std::int64_t>(first.internalId());
  }
  for (const Item& item : selectedItems()) ids.insert(item.id - base);
  return ids;
}

void JNWSQLiteOutlineView::updateSelectedRowQuery() {
  const std::vector<Item> items = selectedItems();
  if (items.empty()) {
    setSelectedRow(0, QString());
  } else {
    setSelectedRow(items.front().id, QStringLiteral("WHERE rowid = %1").arg(items.front().id));
  }
}

void JNWSQLiteOutlineView::selectionDidChange() {
  if (selectedItems().size() == 1) {
    updateSelectedRowQuery();
  } else {
    // With no row or several selected, just the query text is cleared; m_selectedRow keeps its
    // last value.
    m_selectedRowQuery.clear();
    emit SQLiteSelectedRowQueryChanged();
  }
}

void JNWSQLiteOutlineView::setSelectedRow(qint64 row, const QString& query) {
  // The row is stored before the query's signal goes out, because a form watching
  // SQLiteSelectedRowQuery reads SQLiteSelectedRow in the same step.
  m_selectedRow = row;
  emit SQLiteSelectedRowChanged();
  m_selectedRowQuery = query;
  emit SQLiteSelectedRowQueryChanged();
}

void JNWSQLiteOutlineView::SQLitePopupAction(platform::PopUpButton* sender) {
  const platform::PopUpButton::Item* item = sender ? sender->selectedItem() : nullptr;
  if (!item || !m_query) return;
  const QString table = JNWQuotedTableName(item->title);
  // The old order and clause may name columns the new table lacks, so they go before the table
  // changes. The search clause is made again once the new table is set.
  sqlite_cached_query_set_order(m_query, "");
  sqlite_cached_query_set_where(m_query, "", 0);
  sqlite_cached_query_set_from(m_query, table.toUtf8().constData());
  updateWhereClause();
  m_from = table;
  emit SQLiteFromChanged();
  configureTable();
}
