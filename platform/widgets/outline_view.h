// outline_view.h: an outline view over a data source that names its items by
// a 64-bit id (a rowid): children by index, object values by column
// identifier, expandable and expanded states. The view keeps one record per
// item it has been given (the data source's), read on first use after each
// reload, and re-applies the expanded state the data source reports after
// every reload without reporting those expansions back. Expansions and collapses the user
// makes go to itemDidExpand / itemDidCollapse. Main thread only.
#ifndef PLATFORM_WIDGETS_OUTLINE_VIEW_H_
#define PLATFORM_WIDGETS_OUTLINE_VIEW_H_

#include <QStringList>
#include <QTreeView>
#include <QVariantMap>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/widgets/table_view.h"

class QMimeData;

namespace platform {

struct OutlineItem {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent;  // none at the top level
  std::int64_t childRank = 0;          // position among the shown siblings
  bool expanded = false;
  QVariantMap values;  // whatever else the data source keeps
};

class OutlineDataSource {
 public:
  virtual ~OutlineDataSource() = default;
  // `item` null is the top level.
  virtual std::int64_t numberOfChildrenOfItem(const OutlineItem* item) = 0;
  virtual std::optional<OutlineItem> childOfItem(std::int64_t index, const OutlineItem* item) = 0;
  // Only the id of that child, and whether it is expandable when that comes
  // cheaply (*expandable left alone otherwise): the layout places every
  // shown item, and the view reads a whole record only when it needs it.
  virtual std::optional<std::int64_t> idOfChild(std::int64_t index, const OutlineItem* item,
                                                std::optional<bool>* expandable) {
    const std::optional<OutlineItem> child = childOfItem(index, item);
    if (!child) return std::nullopt;
    *expandable = isItemExpandable(&*child);
    return child->id;
  }
  virtual bool isItemExpandable(const OutlineItem* item) = 0;
  virtual QVariant objectValue(const QString& columnIdentifier, const OutlineItem& item) = 0;
  virtual bool isItemExpanded(const OutlineItem& item) { return item.expanded; }
  // The items stored as expanded, each with its parent and childRank (its
  // place among the shown siblings), so that a reload expands them without
  // asking for every item; none when the data source cannot tell, and a
  // reload then asks for every item of each expanded level.
  virtual std::optional<std::vector<OutlineItem>> expandedItems() { return std::nullopt; }
  virtual void itemDidExpand(const OutlineItem&) {}
  virtual void itemDidCollapse(const OutlineItem&) {}
  virtual void sortDescriptorsDidChange() {}
  virtual void selectionDidChange() {}

  // Dragging and dropping items inside the view (registerForDraggedTypes).
  // The data of the dragged items in row order (null: no drag); the
  // operation a drop would get (Qt::IgnoreAction refuses it); the drop
  // itself. A drop names an item (null: the top level) and a child index:
  // -1 is onto the item, n is before its n-th child (from 0).
  virtual QMimeData* pasteboardDataForItems(const std::vector<OutlineItem>&) { return nullptr; }
  virtual Qt::DropAction validateDrop(const QMimeData*, const OutlineItem*, std::int64_t) {
    return Qt::IgnoreAction;
  }
  virtual bool acceptDrop(const QMimeData*, const OutlineItem*, std::int64_t) { return false; }
};

class OutlineView : public QTreeView {
  Q_OBJECT
 public:
  explicit OutlineView(QWidget* parent = nullptr);
  ~OutlineView() override;

  void setDataSource(OutlineDataSource* source);  // not owned

  void addTableColumn(const TableColumn& column);
  void removeLastTableColumn();
  void removeFirstTableColumn();
  const std::vector<TableColumn>& tableColumns() const { return m_columns; }
  int columnWithIdentifier(const QString& identifier) const;

  // Drops every record, asks the data source again, and re-applies the
  // expanded states it reports.
  virtual void reloadData();

  // The record of an item shown since the last reload (laying the view out
  // first when the item is not read yet), or null.
  OutlineItem* itemWithId(std::int64_t id);
  // The records of the selected rows, in row order.
  std::vector<OutlineItem> selectedItems() const;
  // Expands or collapses a shown item (with its descendants when asked) in
  // the view only; nothing is reported to the data source.
  void setItemExpanded(std::int64_t id, bool expanded, bool withChildren = false);
  void setAllExpanded(bool expanded);
  bool isItemExpandedInView(std::int64_t id);
  // Every item shown now, top to bottom.
  std::vector<std::int64_t> visibleItems();

  const std::vector<SortDescriptor>& sortDescriptors() const { return m_sortDescriptors; }
  void setSortDescriptors(std::vector<SortDescriptor> descriptors);

  void setHeaderVisible(bool visible);

  // Selects the one shown item (none: clears the selection) and scrolls to it.
  void selectItem(std::optional<std::int64_t> id);
  void scrollToItem(std::int64_t id);

  // Accepts drags and drops of data carrying one of these formats; the data
  // source makes and takes the data. The view never moves rows itself.
  void registerForDraggedTypes(const QStringList& types);
  const QStringList& registeredDraggedTypes() const { return m_dragTypes; }

 private:
  class Model;
  QModelIndex indexOf(std::int64_t id);
  OutlineItem* laidOutRecord(std::int64_t id);
  void applyExpansion(const QModelIndex& parent);
  void applyExpansion(const std::vector<OutlineItem>& expanded);
  Model* m_model;
  OutlineDataSource* m_dataSource = nullptr;
  std::vector<TableColumn> m_columns;
  std::vector<SortDescriptor> m_sortDescriptors;
  bool m_applying = false;
  QStringList m_dragTypes;
};

}  // namespace platform

#endif  // PLATFORM_WIDGETS_OUTLINE_VIEW_H_
