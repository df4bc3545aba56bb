/*
 * Shows and edits a list of maps kept as an array in the user defaults. The model holds a copy of
 * the array: a row or cell change made through it updates the copy, tells the view and writes the
 * whole array back, while a change from elsewhere reloads the copy. The optional row-number column
 * comes first, so a table column is turned into a key by subtracting firstKeyColumn(). The view's
 * buttons, delete keys and drags end in the model's append, remove and move methods. Cell editing
 * is off until the view is bound to a key.
 */
#include "appcore/kit/array_table_view.h"

#include <QApplication>
#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUuid>

#include "platform/user_defaults.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/segmented_control.h"

// --- JNWArrayTableModel ---------------------------------------------------------

JNWArrayTableModel::JNWArrayTableModel(QObject* parent)
    : QAbstractTableModel(parent),
      m_pasteboardType(QStringLiteral("application/x-fake.") +
                       QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

void JNWArrayTableModel::setDefaults(platform::UserDefaults* defaults, const QString& key) {
  m_token.reset();
  m_defaults = defaults;
  m_key = key;
  if (m_defaults) {
    m_token = m_defaults->observe(key, [this] {
      // Skips a notice caused by this model's own store(). Others reload on the model's thread: at
      // once when they arrive there, queued when they come from another thread.
      if (!m_storing)
        QMetaObject::invokeMethod(
            this, [this] { reload(); }, Qt::AutoConnection);
    });
  }
  reload();
}

void JNWArrayTableModel::reload() {
  beginResetModel();
  const QVariant value = m_defaults ? m_defaults->value(m_key) : QVariant();
  // Both list types are accepted; any other value gives an empty list, which isn't written back
  // here.
  m_rows = value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList
               ? value.toList()
               : QVariantList();
  endResetModel();
}

void JNWArrayTableModel::store() {
  if (!m_defaults) return;
  // Without the flag the observer would reset the model on the model's own writes, and the view
  // would lose its selection.
  m_storing = true;
  m_defaults->setValue(m_key, m_rows);
  m_storing = false;
}

void JNWArrayTableModel::addColumn(const QString& key, const QString& title) {
  // columnCount() includes the row-number column, so the new column goes to the far right.
  // m_columns and m_titles must grow together, as they share their indexes.
  const int column = columnCount();
  beginInsertColumns({}, column, column);
  m_columns << key;
  m_titles << title;
  endInsertColumns();
}

void JNWArrayTableModel::setShowsLineNumber(bool shows) {
  if (shows == m_showsLine) return;
  if (shows) {
    // The flag changes between the begin and end calls because columnCount() depends on it.
    beginInsertColumns({}, 0, 0);
    m_showsLine = true;
    endInsertColumns();
  } else {
    beginRemoveColumns({}, 0, 0);
    m_showsLine = false;
    endRemoveColumns();
  }
}

void JNWArrayTableModel::setCountsFromZero(bool fromZero) {
  m_countsFromZero = fromZero;
  if (m_showsLine && !m_rows.isEmpty())
    emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::DisplayRole});
}

void JNWArrayTableModel::appendRow(const QVariantMap& row) {
  const int at = rowCount();
  beginInsertRows({}, at, at);
  m_rows.append(row);
  endInsertRows();
  store();
}

void JNWArrayTableModel::removeRowAt(int row) {
  if (row < 0 || row >= rowCount()) return;
  beginRemoveRows({}, row, row);
  m_rows.removeAt(row);
  endRemoveRows();
  store();
}

void JNWArrayTableModel::moveRow(int from, int gap) {
  if (from < 0 || from >= rowCount() || gap < 0 || gap > rowCount()) return;
  // The gaps directly above and below the row leave it where it is, and beginMoveRows() refuses
  // them.
  if (gap == from || gap == from + 1) return;
  // Taking the row out shifts those below it up by one. In A B C D, moving row 1 to gap 3 gives
  // index 2 and A C B D; moving row 3 to gap 1 gives index 1 and A D B C. beginMoveRows() wants
  // the gap, move() the final index.
  const int to = from < gap ? gap - 1 : gap;
  beginMoveRows({}, from, from, {}, gap);
  m_rows.move(from, to);
  endMoveRows();
  store();
}

int JNWArrayTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int JNWArrayTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_columns.size()) + firstKeyColumn();
}

QVariant JNWArrayTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  if (m_showsLine && index.column() == 0)
    return QString::number(m_countsFromZero ? index.row() : index.row() + 1);
  const QVariant& row = m_rows.at(index.row());
  if (row.typeId() != QMetaType::QVariantMap) return QString();
  // With row numbers shown, column 2 is m_columns[1]. A key the map lacks gives empty text.
  return row.toMap().value(m_columns.at(index.column() - firstKeyColumn())).toString();
}

QVariant JNWArrayTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (m_showsLine && section == 0) return QString();
  const int column = section - firstKeyColumn();
  return column >= 0 && column < m_titles.size() ? m_titles.at(column) : QVariant();
}

bool JNWArrayTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // flags() grants editing to neither an invalid index nor the row-number column, for which the
  // key index below would be -1.
  if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
  QVariant& row = m_rows[index.row()];
  // Keys of the map that have no column are kept; an element that isn't a map is replaced by one
  // holding just the edited key.
  QVariantMap map = row.typeId() == QMetaType::QVariantMap ? row.toMap() : QVariantMap();
  map.insert(m_columns.at(index.column() - firstKeyColumn()), value.toString());
  row = map;
  emit dataChanged(index, index);
  store();
  return true;
}

Qt::ItemFlags JNWArrayTableModel::flags(const QModelIndex& index) const {
  // Drops land between rows only.
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
  if (m_editable && !(m_showsLine && index.column() == 0)) flags |= Qt::ItemIsEditable;
  return flags;
}

QMimeData* JNWArrayTableModel::mimeData(const QModelIndexList& indexes) const {
  if (indexes.isEmpty()) return nullptr;
  const int row = indexes.front().row();
  const QVariant& value = m_rows.at(row);
  const QString label =
      value.typeId() == QMetaType::QVariantMap ? value.toMap().value("label").toString() : "";
  auto* data = new QMimeData;
  // The payload is the row's number, a line break and its label; dropMimeData() reads only the
  // number.
  data->setData(m_pasteboardType, QString::number(row).toUtf8() + '\n' + label.toUtf8());
  return data;
}

bool JNWArrayTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                         const QModelIndex& parent) const {
  // The type holds an identifier made for this model, so rows from another table are refused. A
  // row of -1 is a drop outside the rows, which dropMimeData() turns into a move to the end.
  return data && data->hasFormat(m_pasteboardType) && action == Qt::MoveAction &&
         !parent.isValid() && row >= -1;
}

bool JNWArrayTableModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row,
                                      int column, const QModelIndex& parent) {
  if (!canDropMimeData(data, action, row, column, parent)) return false;
  bool ok = false;
  const int from = QString::fromUtf8(data->data(m_pasteboardType)).section('\n', 0, 0).toInt(&ok);
  if (!ok) return false;
  moveRow(from, row < 0 ? rowCount() : row);
  return true;
}

// --- JNWArrayTableView ----------------------------------------------------------

JNWArrayTableView::JNWArrayTableView(QWidget* parent)
    : QTableView(parent), m_model(new JNWArrayTableModel(this)) {
  setModel(m_model);
  addColumnForKey(QStringLiteral("label"));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAlternatingRowColors(true);
  horizontalHeader()->hide();
  horizontalHeader()->setStretchLastSection(true);
  verticalHeader()->hide();
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  setDefaultDropAction(Qt::MoveAction);
  setDragDropOverwriteMode(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTabKeyNavigation(false);
}

platform::StackView* JNWArrayTableView::wrapInStackView() {
  if (m_stack) return m_stack;
  m_segments = new platform::SegmentedControl(2);
  const QIcon add = QIcon::fromTheme(QStringLiteral("list-add"));
  const QIcon remove = QIcon::fromTheme(QStringLiteral("list-remove"));
  if (add.isNull())
    m_segments->setLabel(0, QStringLiteral("+"));
  else
    m_segments->setImage(0, add);
  if (remove.isNull())
    m_segments->setLabel(1, QStringLiteral("\u2212"));
  else
    m_segments->setImage(1, remove);
  connect(m_segments, &platform::SegmentedControl::segmentClicked, this,
          [this](int segment) { buttonPushed(segment); });
  auto* container = new platform::BorderedContainer(this);
  container->setStyleSheet(QStringLiteral("QFrame { border: 1px solid grey; }"));
  setMinimumSize(200, 96);
  m_stack = new platform::StackView(Qt::Vertical);
  m_stack->setSpacing(2);
  m_stack->addArrangedSubview(container);
  m_stack->addArrangedSubview(m_segments);
  return m_stack;
}

void JNWArrayTableView::addColumnForKey(const QString& key, const QString& title) {
  QString shown = title;
  // Only a null title is replaced, "label" becoming "Label"; an empty but non-null title stays
  // empty.
  if (shown.isNull()) shown = key.isEmpty() ? key : key.left(1).toUpper() + key.mid(1);
  m_model->addColumn(key, shown);
}

void JNWArrayTableView::bindTableToUserDefaultsKey(const QString& key,
                                                   platform::UserDefaults* defaults) {
  m_model->setEditable(true);
  // The model keeps this pointer, so the defaults must stay alive for as long as the table is
  // bound to them.
  m_model->setDefaults(defaults ? defaults : &platform::UserDefaults::standard(), key);
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                  QAbstractItemView::SelectedClicked);
  m_bound = true;
}

void JNWArrayTableView::buttonPushed(int segment) {
  if (segment == 1) {
    removeSelectedRows();
  } else if (segment == 0) {
    // The row is stored before its editor opens, so it stays in the list when the edit is
    // cancelled.
    m_model->appendRow(m_defaultObject.isEmpty() ? QVariantMap{{"label", QString()}}
                                                 : m_defaultObject);
    // Picks the first key column, since row numbers can't be edited.
    const QModelIndex added =
        m_model->index(m_model->rowCount() - 1, m_model->showsLineNumber() ? 1 : 0);
    setCurrentIndex(added);
    scrollTo(added);
    edit(added);
    if (auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget())) editor->selectAll();
  }
}

void JNWArrayTableView::removeSelectedRows() {
  QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
  // Bottom row first: removing row 1 before row 3 would move the latter to 2, and the index noted
  // as 3 would then hit the wrong row.
  std::sort(rows.begin(), rows.end(),
            [](const QModelIndex& a, const QModelIndex& b) { return a.row() > b.row(); });
  for (const QModelIndex& index : rows) m_model->removeRowAt(index.row());
}

void JNWArrayTableView::keyPressEvent(QKeyEvent* event) {
  // While a cell is being edited these keys belong to its text.
  if (state() != QAbstractItemView::EditingState &&
      (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)) {
    removeSelectedRows();
    return;
  }
  QTableView::keyPressEvent(event);
}

// Qt's own startDrag() deletes the selected rows after a move, which would lose a row once
// dropMimeData() has already moved it; this one leaves the model alone.
void JNWArrayTableView::startDrag(Qt::DropActions) {
  const QModelIndexList rows = selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(m_model->mimeData({rows.front()}));
  drag->exec(Qt::MoveAction);
}
