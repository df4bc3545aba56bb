// sqlite_stack_view.h: the detail form of a master/detail pair: a header and
// one labelled field per result column of its own query, showing the row
// selected in the view it follows (its trigger: an object with the observable
// properties SQLiteFrom, SQLiteSelectedRowQuery and SQLiteSelectedRow).
//
// The form owns its query from setQuery() on; the query it already holds is
// kept. Commits refresh the query's cache but do not refill the form. Typed
// changes stay in the fields. Main thread only.
#ifndef APPCORE_KIT_SQLITE_STACK_VIEW_H_
#define APPCORE_KIT_SQLITE_STACK_VIEW_H_

#include <QPointer>
#include <cstdint>

#include "appcore/query/query.h"
#include "platform/observation.h"
#include "platform/widgets/controls.h"

class JNWSQLiteStackView : public platform::StackView {
  Q_OBJECT
 public:
  explicit JNWSQLiteStackView(QWidget* parent = nullptr);
  ~JNWSQLiteStackView() override;

  std::uint64_t options = 1;  // bit 1: NULL cells read "<NULL>"
  QString header;
  bool hideRowID = false;
  bool hideRowPK = false;

  bool isEditable() const { return m_editable; }
  void setIsEditable(bool editable);

  sqlite_cached_query* query() const { return m_query; }
  void setQuery(sqlite_cached_query* query);

  QObject* SQLiteTriggerObject() const { return m_trigger; }
  void setSQLiteTriggerObject(QObject* trigger);

  void configureFields();
  void applySQLiteQuery();

  QString SQLiteFrom() const { return m_from; }
  QString SQLiteSelectedRowQuery() const { return m_selectedRowQuery; }
  qint64 SQLiteSelectedRow() const { return m_selectedRow; }

  // The field (line edit or text editor) of a column, or null.
  QWidget* fieldForColumn(const QString& name) const;

 private:
  void triggerFromChanged();
  void triggerSelectionChanged();
  sqlite_cached_query* m_query = nullptr;
  QPointer<QObject> m_trigger;
  platform::ObservationToken m_fromObservation;
  platform::ObservationToken m_selectionObservation;
  QString m_from;
  QString m_selectedRowQuery;
  qint64 m_selectedRow = 0;
  bool m_editable = false;
  bool m_hasHeader = false;
};

#endif  // APPCORE_KIT_SQLITE_STACK_VIEW_H_
