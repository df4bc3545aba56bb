/*
 * Shows a data source's tree in a QTreeView through a model that reads lazily. The layout calls
 * index(), which notes where each id sits; record() later turns that place into a full item,
 * reading the parents first. Both caches last until the next reset. reloadData() resets the model
 * and then re-applies the expanded state, with m_applying set so that the signal handlers don't
 * report those expansions back to the source. Lookups by id need a placed id, so they may force a
 * pending layout first.
 */
#include "platform/widgets/outline_view.h"

#include <QHeaderView>
#include <QMimeData>
#include <algorithm>
#include <climits>
#include <memory>

namespace platform {

// Indexes carry the item's id. The layout asks for an index of every shown
// row, so an index costs the data source only the id (idOfChild) and the
// model only the item's place; the whole record is read when something asks
// for it (its data, its children, its expanded state).
class OutlineView::Model : public QAbstractItemModel {
 public:
  explicit Model(OutlineView* view) : QAbstractItemModel(view), m_view(view) {}

  OutlineItem* record(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    return record(static_cast<std::int64_t>(index.internalId()));
  }
  // The record of an item placed since the last reset, read on first use.
  OutlineItem* record(std::int64_t id) const {
    // The returned pointer survives the adding of other records, as the map's nodes don't move,
    // but not a reset or the erasing of a moved id in index().
    if (const auto it = m_items.find(id); it != m_items.end()) return &it->second;
    OutlineDataSource* source = m_view->m_dataSource;
    const auto placed = m_where.find(id);
    if (!source || placed == m_where.end()) return nullptr;
    const Place place = placed->second.place;
    // Parents are read first, since childOfItem takes the parent's record. For id 9 at row 0 under
    // id 5, itself at top-level row 1: childOfItem(1, null) gives 5, then childOfItem(0, record of
    // 5) gives 9.
    const OutlineItem* parentItem = place.parent == kTopLevel ? nullptr : record(place.parent);
    if (place.parent != kTopLevel && !parentItem) return nullptr;
    std::optional<OutlineItem> child = source->childOfItem(place.row, parentItem);
    // The data may have changed since the row was placed; a different id now at that row is not
    // the item asked for.
    if (!child || child->id != id) return nullptr;
    // indexOfRecord takes its row from childRank, so the place overrides any rank the source
    // filled in.
    child->childRank = place.row;
    return &m_items.insert_or_assign(id, std::move(*child)).first->second;
  }

  QModelIndex index(int row, int column, const QModelIndex& parent) const override {
    OutlineDataSource* source = m_view->m_dataSource;
    if (!source || row < 0 || column < 0) return {};
    const OutlineItem* parentItem = record(parent);
    // A valid parent without a record must stop here: passed on as null, it would mean the top
    // level to the source.
    if (parent.isValid() && !parentItem) return {};
    // While a selection is made the view asks for the same places many
    // times; nothing can change the data meanwhile.
    const Place place{parentItem ? parentItem->id : kTopLevel, row};
    if (m_memo) {
      if (const auto known = m_places.find(place); known != m_places.end())
        return createIndex(row, column, static_cast<quintptr>(known->second));
    }
    std::optional<bool> expandable;
    const std::optional<std::int64_t> id = source->idOfChild(row, parentItem, &expandable);
    // The row is not checked against a count: a level ends where the source answers no id.
    // visibleItems relies on this for an empty tree.
    if (!id) return {};
    // An id already known keeps its entry, with the expandable answer it was first given, unless
    // its place differs.
    const auto [at, added] = m_where.try_emplace(*id, Placed{place, expandable});
    if (!added && !(at->second.place == place)) {
      // The id moved (a record read before the data changed): read it again.
      at->second = {place, expandable};
      m_items.erase(*id);
    }
    if (m_memo) m_places[place] = *id;
    return createIndex(row, column, static_cast<quintptr>(*id));
  }
  // The index of a record read since the last reset, at the place it was
  // read from, without asking the data source again.
  QModelIndex indexOfRecord(const OutlineItem& item) const {
    return createIndex(static_cast<int>(item.childRank), 0, static_cast<quintptr>(item.id));
  }
  // Works from the noted places alone, without asking the source. With id 9 at row 0 under id 5,
  // and 5 at top-level row 1, the parent of 9 is row 1, column 0, id 5.
  QModelIndex parent(const QModelIndex& index) const override {
    if (!index.isValid()) return {};
    const auto placed = m_where.find(static_cast<std::int64_t>(index.internalId()));
    if (placed == m_where.end() || placed->second.place.parent == kTopLevel) return {};
    const std::int64_t parentId = placed->second.place.parent;
    const auto up = m_where.find(parentId);
    if (up == m_where.end()) return {};
    return createIndex(up->second.place.row, 0, static_cast<quintptr>(parentId));
  }
  int rowCount(const QModelIndex& parent) const override {
    OutlineDataSource* source = m_view->m_dataSource;
    // Children hang under column 0, as Qt's views expect; a parent in another column has none.
    if (!source || parent.column() > 0) return 0;
    const OutlineItem* item = record(parent);
    if (parent.isValid() && !item) return 0;
    const std::int64_t count = source->numberOfChildrenOfItem(item);
    // A negative count becomes 0, and one above 2^30 (1073741824) is cut to it, so the cast to int
    // cannot overflow.
    return static_cast<int>(std::clamp<std::int64_t>(count, 0, 1 << 30));
  }
  int columnCount(const QModelIndex&) const override {
    return static_cast<int>(m_view->m_columns.size());
  }
  bool hasChildren(const QModelIndex& parent) const override {
    OutlineDataSource* source = m_view->m_dataSource;
    if (!source) return false;
    // The invisible root claims children even when the source has none; rowCount then answers 0.
    if (!parent.isValid()) return true;
    // The layout asks this of every shown row: the place's answer serves
    // until the record is read.
    const auto id = static_cast<std::int64_t>(parent.internalId());
    if (!m_items.count(id)) {
      if (const auto placed = m_where.find(id);
          placed != m_where.end() && placed->second.expandable) {
        return *placed->second.expandable;
      }
    }
    // Once the record is read, or when the source gave no answer with the id, isItemExpandable
    // decides.
    const OutlineItem* item = record(parent);
    return item && source->isItemExpandable(item);
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !m_view->m_dataSource) return {};
    const OutlineItem* item = record(index);
    // A negative column turns into a huge size_t, so the one comparison below covers both ends of
    // the range.
    const auto column = static_cast<size_t>(index.column());
    if (!item || column >= m_view->m_columns.size()) return {};
    return m_view->m_dataSource->objectValue(m_view->m_columns[column].identifier, *item);
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        static_cast<size_t>(section) >= m_view->m_columns.size()) {
      return {};
    }
    return m_view->m_columns[section].title;
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags f = QAbstractItemModel::flags(index);
    if (!m_view->m_dragTypes.isEmpty()) {
      // The invalid index takes drops too, which lets a drop land at the top level; dragging needs
      // a real row.
      f |= Qt::ItemIsDropEnabled;
      if (index.isValid()) f |= Qt::ItemIsDragEnabled;
    }
    return f;
  }
  QStringList mimeTypes() const override { return m_view->m_dragTypes; }
  // After a move Qt asks the model to remove the dragged rows. removeRows is not overridden and
  // the base version refuses, so the change of data is left to acceptDrop.
  Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction | Qt::CopyAction; }
  QMimeData* mimeData(const QModelIndexList& indexes) const override {
    OutlineDataSource* source = m_view->m_dataSource;
    if (!source) return nullptr;
    QModelIndexList rows;
    // The selection holds an index for each column of a row; keeping column 0 gives each item
    // once.
    for (const QModelIndex& index : indexes) {
      if (index.column() == 0) rows.append(index);
    }
    // Selection order depends on how the user clicked, so the rows are put in order of their
    // position on screen.
    std::sort(rows.begin(), rows.end(), [this](const QModelIndex& a, const QModelIndex& b) {
      return m_view->visualRect(a).top() < m_view->visualRect(b).top();
    });
    std::vector<OutlineItem> items;
    for (const QModelIndex& index : rows) {
      if (const OutlineItem* item = record(index)) items.push_back(*item);
    }
    return items.empty() ? nullptr : source->pasteboardDataForItems(items);
  }
  bool hasDragType(const QMimeData* data) const {
    if (!data) return false;
    for (const QString& type : m_view->m_dragTypes) {
      if (data->hasFormat(type)) return true;
    }
    return false;
  }
  bool canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                       const QModelIndex& parent) const override {
    OutlineDataSource* source = m_view->m_dataSource;
    // The source is asked to validate only data that carries a registered format.
    if (!source || !hasDragType(data)) return false;
    return source->validateDrop(data, record(parent), row) != Qt::IgnoreAction;
  }
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override {
    // Validates again at the moment of the drop, so acceptDrop is not called for a drop the source
    // now refuses.
    if (!canDropMimeData(data, action, row, column, parent)) return false;
    // The record is copied: the drop edits the data, which resets the model.
    const OutlineItem* target = record(parent);
    const std::optional<OutlineItem> item = target ? std::optional(*target) : std::nullopt;
    return m_view->m_dataSource->acceptDrop(data, item ? &*item : nullptr, row);
  }

  // Touches only the records already read; one read later carries the state the source gives it.
  void markAllExpanded(bool expanded) {
    for (auto& [id, item] : m_items) item.expanded = expanded;
  }

  // Answers places from the first answer until the returned guard goes.
  auto memoize() {
    // Guards can nest, for instance when selectItem triggers selectionDidChange and the source
    // calls selectedItems. The inner guard sees m_memo already set and does nothing at its end, so
    // the outermost one clears the places.
    const bool outer = m_memo;
    m_memo = true;
    auto end = [this, outer](void*) {
      if (outer) return;
      m_memo = false;
      m_places.clear();
    };
    // The pointer owns nothing: a non-null value is needed for unique_ptr to run the deleter at
    // the end of the scope.
    return std::unique_ptr<void, decltype(end)>(this, end);
  }

  // Ids from before the reset resolve to no record until index() places them again, and earlier
  // record pointers dangle. Clearing between begin and end keeps views from seeing half-cleared
  // maps.
  void reset() {
    beginResetModel();
    m_items.clear();
    m_where.clear();
    m_places.clear();
    endResetModel();
  }

 private:
  // A row under a parent item (kTopLevel for the top level).
  struct Place {
    std::int64_t parent;
    int row;
    friend bool operator==(const Place&, const Place&) = default;
  };
  struct PlaceHash {
    std::size_t operator()(const Place& p) const noexcept {
      return std::hash<std::int64_t>()(p.parent) * 31 + static_cast<std::size_t>(p.row);
    }
  };
  // Stands for "no parent" among the parent ids, so no item may use this value as its id.
  static constexpr std::int64_t kTopLevel = INT64_MIN;

  OutlineView* m_view;
  mutable std::unordered_map<std::int64_t, OutlineItem> m_items;  // read records
  struct Placed {
    Place place;
    std::optional<bool> expandable;  // from the data source, when it told
  };
  // record() adds to m_items only ids found here, so a place must come before its record.
  mutable std::unordered_map<std::int64_t, Placed> m_where;  // every placed id
  // Filled only while a memoize() guard lives.
  mutable std::unordered_map<Place, std::int64_t, PlaceHash> m_places;
  bool m_memo = false;
};

// The model is a QObject child of the view, which deletes it.
OutlineView::OutlineView(QWidget* parent) : QTreeView(parent), m_model(new Model(this)) {
  setModel(m_model);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Lets the tree take one row's height for all rows instead of measuring each, which would read
  // every item's data.
  setUniformRowHeights(true);
  setLocale(QLocale::c());
  header()->setSectionsClickable(true);
  setMinimumWidth(200);
  // The record is updated before the source is told, so the callback sees the new state. It gets a
  // reference to the model's own record, which a reload inside the callback destroys.
  connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
    if (m_applying || !m_dataSource) return;
    if (OutlineItem* item = m_model->record(index)) {
      item->expanded = true;
      m_dataSource->itemDidExpand(*item);
    }
  });
  connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
    if (m_applying || !m_dataSource) return;
    if (OutlineItem* item = m_model->record(index)) {
      item->expanded = false;
      m_dataSource->itemDidCollapse(*item);
    }
  });
  // Must come after setModel, which gives the view a new selection model.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (m_dataSource) m_dataSource->selectionDidChange();
  });
  connect(header(), &QHeaderView::sectionClicked, this, [this](int column) {
    if (column < 0 || static_cast<size_t>(column) >= m_columns.size()) return;
    const QString key = m_columns[column].sortKey;
    // A column with an empty sort key ignores clicks.
    if (!key.isEmpty()) setSortDescriptors(sortDescriptorsAfterClick(m_sortDescriptors, key));
  });
}

OutlineView::~OutlineView() = default;

void OutlineView::setDataSource(OutlineDataSource* source) {
  m_dataSource = source;
  reloadData();
}

// The reset makes the header learn of the new section, so the width can be set only after it. A
// reset also drops the view's expanded rows; a later reloadData re-applies them.
void OutlineView::addTableColumn(const TableColumn& column) {
  m_columns.push_back(column);
  m_model->reset();
  setColumnWidth(static_cast<int>(m_columns.size()) - 1, column.width);
  setAlternatingRowColors(m_columns.size() > 1);
}

void OutlineView::removeLastTableColumn() {
  if (m_columns.empty()) return;
  m_columns.pop_back();
  m_model->reset();
  setAlternatingRowColors(m_columns.size() > 1);
}

void OutlineView::removeFirstTableColumn() {
  if (m_columns.empty()) return;
  m_columns.erase(m_columns.begin());
  m_model->reset();
  setAlternatingRowColors(m_columns.size() > 1);
}

int OutlineView::columnWithIdentifier(const QString& identifier) const {
  for (size_t i = 0; i < m_columns.size(); ++i) {
    if (m_columns[i].identifier == identifier) return static_cast<int>(i);
  }
  return -1;
}

void OutlineView::reloadData() {
  // Reset even without a source, so that the rows of the previous one disappear.
  m_model->reset();
  if (!m_dataSource) return;
  m_applying = true;
  // An empty list means that nothing is expanded; only a missing list leads to the walk that reads
  // every row of each expanded level.
  if (const std::optional<std::vector<OutlineItem>> expanded = m_dataSource->expandedItems()) {
    applyExpansion(*expanded);
  } else {
    applyExpansion(QModelIndex());
  }
  m_applying = false;
}

// Expands the listed items level by level: the top level's first, then the
// children of each item expanded here, each level in place order, so that
// the data source reads every level once and in order.
void OutlineView::applyExpansion(const std::vector<OutlineItem>& expanded) {
  constexpr std::int64_t kTopLevel = INT64_MIN;
  std::unordered_map<std::int64_t, std::vector<const OutlineItem*>> byParent;
  for (const OutlineItem& item : expanded)
    byParent[item.parent.value_or(kTopLevel)].push_back(&item);
  for (auto& [parent, items] : byParent) {
    std::sort(items.begin(), items.end(), [](const OutlineItem* a, const OutlineItem* b) {
      return a->childRank < b->childRank;
    });
  }
  // A queue that grows while it is read. With 3 (rank 0) and 5 (rank 1) at the top and 9 under 5,
  // all expandable, it expands 3 and 5, finds no list for 3, then expands 9. An item below one
  // that was not expanded is never reached.
  std::vector<std::pair<std::int64_t, QModelIndex>> levels{{kTopLevel, QModelIndex()}};
  for (std::size_t next = 0; next < levels.size(); ++next) {
    // Copied, not referenced: emplace_back below may move the vector's elements.
    const auto [parentId, parent] = levels[next];
    const auto it = byParent.find(parentId);
    if (it == byParent.end()) continue;
    for (const OutlineItem* item : it->second) {
      if (item->childRank < 0 || item->childRank > INT_MAX) continue;
      const QModelIndex index = m_model->index(static_cast<int>(item->childRank), 0, parent);
      const OutlineItem* record = m_model->record(index);
      // The list may not match the rows: an item whose rank now leads to another id, or that the
      // source no longer calls expanded, is skipped together with its listed descendants.
      if (!record || record->id != item->id || !m_dataSource->isItemExpanded(*record) ||
          !m_model->hasChildren(index)) {
        continue;
      }
      expand(index);
      levels.emplace_back(item->id, index);
    }
  }
}

void OutlineView::applyExpansion(const QModelIndex& parent) {
  const int rows = m_model->rowCount(parent);
  for (int row = 0; row < rows; ++row) {
    const QModelIndex index = m_model->index(row, 0, parent);
    OutlineItem* item = m_model->record(index);
    // Skipping a collapsed item also skips its subtree, so no level below it is read.
    if (!item || !m_dataSource->isItemExpanded(*item)) continue;
    if (!m_model->hasChildren(index)) continue;
    expand(index);
    applyExpansion(index);
  }
}

OutlineItem* OutlineView::itemWithId(std::int64_t id) { return laidOutRecord(id); }

// A reload reads only the expanded items; the layout reads the rest of the
// shown items, so one that is not read yet may wait for it.
OutlineItem* OutlineView::laidOutRecord(std::int64_t id) {
  if (OutlineItem* item = m_model->record(id)) return item;
  // The pending layout calls index() for the shown rows, which places their ids; an item under a
  // collapsed parent may stay unknown.
  executeDelayedItemsLayout();
  return m_model->record(id);
}

QModelIndex OutlineView::indexOf(std::int64_t id) {
  const OutlineItem* item = laidOutRecord(id);
  // Climbs through the parents, so the index is valid only if every ancestor can be found as well.
  if (!item || (item->parent && !indexOf(*item->parent).isValid())) return {};
  return m_model->indexOfRecord(*item);
}

std::vector<OutlineItem> OutlineView::selectedItems() const {
  // Sorting calls visualRect again and again, and the guard answers the repeated places from
  // memory.
  const auto memo = m_model->memoize();
  QModelIndexList rows = selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(), [this](const QModelIndex& a, const QModelIndex& b) {
    return visualRect(a).top() < visualRect(b).top();
  });
  std::vector<OutlineItem> items;
  for (const QModelIndex& index : rows) {
    if (const OutlineItem* item = m_model->record(index)) items.push_back(*item);
  }
  return items;
}

void OutlineView::setItemExpanded(std::int64_t id, bool expanded, bool withChildren) {
  const QModelIndex index = indexOf(id);
  if (!index.isValid()) return;
  m_applying = true;
  if (withChildren) {
    if (expanded) {
      expandRecursively(index);
    } else {
      // Collapse the descendants first, then the item.
      std::vector<QModelIndex> stack{index};
      // Each row is collapsed when popped, then its children are pushed: for A with rows B and C
      // the order is A, C, B. The whole subtree is visited, rows that were never expanded
      // included.
      while (!stack.empty()) {
        const QModelIndex at = stack.back();
        stack.pop_back();
        collapse(at);
        for (int row = 0; row < m_model->rowCount(at); ++row) {
          stack.push_back(m_model->index(row, 0, at));
        }
      }
    }
  } else if (expanded) {
    expand(index);
  } else {
    collapse(index);
  }
  // The signal handlers return early while m_applying is set, so the record is updated here; this
  // covers the item itself, not its descendants.
  if (OutlineItem* item = m_model->record(id)) item->expanded = expanded;
  m_applying = false;
}

void OutlineView::setAllExpanded(bool expanded) {
  m_applying = true;
  if (expanded) {
    expandAll();
  } else {
    collapseAll();
  }
  m_model->markAllExpanded(expanded);
  m_applying = false;
}

bool OutlineView::isItemExpandedInView(std::int64_t id) { return isExpanded(indexOf(id)); }

std::vector<std::int64_t> OutlineView::visibleItems() {
  std::vector<std::int64_t> ids;
  // indexBelow follows the rows as displayed, so children of collapsed items are left out.
  for (QModelIndex index = m_model->index(0, 0, {}); index.isValid(); index = indexBelow(index)) {
    ids.push_back(static_cast<std::int64_t>(index.internalId()));
  }
  return ids;
}

// The view neither sorts nor reloads here: the source has to order its children and call for the
// reload.
void OutlineView::setSortDescriptors(std::vector<SortDescriptor> descriptors) {
  m_sortDescriptors = std::move(descriptors);
  if (m_dataSource) m_dataSource->sortDescriptorsDidChange();
}

void OutlineView::setHeaderVisible(bool visible) { header()->setVisible(visible); }

void OutlineView::selectItem(std::optional<std::int64_t> id) {
  const auto memo = m_model->memoize();
  const QModelIndex index = id ? indexOf(*id) : QModelIndex();
  // No id and an id that cannot be found end the same way, with nothing selected.
  if (!index.isValid()) {
    clearSelection();
    return;
  }
  // The Rows flag selects every column, which selectedRows() requires before it reports the row.
  selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(index);
}

// scrollTo opens collapsed parents on the way, and with m_applying unset those expansions reach
// itemDidExpand.
void OutlineView::scrollToItem(std::int64_t id) { scrollTo(indexOf(id)); }

// An empty list turns dragging and dropping off. The model reads m_dragTypes for its flags, so no
// reset is needed.
void OutlineView::registerForDraggedTypes(const QStringList& types) {
  m_dragTypes = types;
  const bool on = !types.isEmpty();
  setDragEnabled(on);
  setAcceptDrops(on);
  setDropIndicatorShown(on);
  setDragDropMode(on ? QAbstractItemView::DragDrop : QAbstractItemView::NoDragDrop);
  setDefaultDropAction(Qt::MoveAction);
}

}  // namespace platform
