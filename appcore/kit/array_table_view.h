// array_table_view.h: an editable list of the maps stored as an array under
// one user-defaults key.
//
// Each row is one map of strings; each column shows one key of the maps. Once
// bound, the table follows the key (a change from elsewhere shows at once) and
// writes the whole array back on every edit, addition, removal and drag
// reordering. A stored value that is not an array shows as an empty list, an
// element that is not a map as an empty row; neither is rewritten until the
// user changes the list. wrapInStackView() gives the frame to place: the
// bordered table over a + and - segmented control. Main thread only.
#ifndef APPCORE_KIT_ARRAY_TABLE_VIEW_H_
#define APPCORE_KIT_ARRAY_TABLE_VIEW_H_

#include <QAbstractTableModel>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <QVariantList>
#include <QVariantMap>

#include "platform/observation.h"

namespace platform {
class SegmentedControl;
class StackView;
class UserDefaults;
}  // namespace platform

// The rows of the defaults array as a table: an optional row-number column
// first, then one column per key.
class JNWArrayTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit JNWArrayTableModel(QObject* parent = nullptr);

  void setDefaults(platform::UserDefaults* defaults, const QString& key);
  QString key() const { return m_key; }
  const QVariantList& rows() const { return m_rows; }
  QStringList columnKeys() const { return m_columns; }
  void addColumn(const QString& key, const QString& title);
  void setShowsLineNumber(bool shows);
  bool showsLineNumber() const { return m_showsLine; }
  void setCountsFromZero(bool fromZero);
  bool countsFromZero() const { return m_countsFromZero; }
  void setEditable(bool editable) { m_editable = editable; }
  // The drag type, private to this table.
  QString pasteboardType() const { return m_pasteboardType; }

  void appendRow(const QVariantMap& row);
  void removeRowAt(int row);
  // Moves the row to the gap before `gap` (0 to rowCount()).
  void moveRow(int from, int gap);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
  QStringList mimeTypes() const override { return {m_pasteboardType}; }
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

 private:
  void reload();
  void store();
  int firstKeyColumn() const { return m_showsLine ? 1 : 0; }

  platform::UserDefaults* m_defaults = nullptr;
  QString m_key;
  QVariantList m_rows;
  QStringList m_columns;
  QStringList m_titles;
  bool m_showsLine = false;
  bool m_countsFromZero = true;
  bool m_editable = false;
  bool m_storing = false;
  QString m_pasteboardType;
  platform::ObservationToken m_token;
};

class JNWArrayTableView : public QTableView {
  Q_OBJECT
 public:
  explicit JNWArrayTableView(QWidget* parent = nullptr);

  JNWArrayTableModel* arrayModel() const { return m_model; }
  // The frame to place; made on the first call.
  platform::StackView* wrapInStackView();
  platform::StackView* enclosingStackView() const { return m_stack; }
  platform::SegmentedControl* segmentedControl() const { return m_segments; }

  void setShowsLineNumber(bool shows) { m_model->setShowsLineNumber(shows); }
  // The title is the key capitalised when none is given.
  void addColumnForKey(const QString& key, const QString& title = {});
  // Follows the key of the defaults (the standard ones when null) from now on.
  void bindTableToUserDefaultsKey(const QString& key, platform::UserDefaults* defaults = nullptr);
  bool isBound() const { return m_bound; }

  QVariantMap defaultObject() const { return m_defaultObject; }
  void setDefaultObject(const QVariantMap& object) { m_defaultObject = object; }
  bool countsFromZero() const { return m_model->countsFromZero(); }
  void setCountsFromZero(bool fromZero) { m_model->setCountsFromZero(fromZero); }

  // 0: add a row and edit it; 1: remove the selected rows.
  void buttonPushed(int segment);
  void removeSelectedRows();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // Drags carry the row to move; the row leaves its place only by the drop.
  void startDrag(Qt::DropActions supportedActions) override;

 private:
  JNWArrayTableModel* m_model;
  QPointer<platform::StackView> m_stack;
  platform::SegmentedControl* m_segments = nullptr;
  QVariantMap m_defaultObject;
  bool m_bound = false;
};

#endif  // APPCORE_KIT_ARRAY_TABLE_VIEW_H_
