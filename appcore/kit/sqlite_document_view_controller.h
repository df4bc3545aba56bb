// sqlite_document_view_controller.h: a browser of an SQLite database: a table
// of one table's rows with a search field and a pop-up of the database's
// tables, beside a detail form of the selected row, in a split view.
//
// It opens on the event log's table "event"; setSQLiteDB() points it at
// another connection (borrowed: the caller keeps it open while it is shown),
// opening on "sqlite_master". releaseQueries() makes the form, the pop-up and
// the table let go of their queries, as destruction does. Main thread only.
#ifndef APPCORE_KIT_SQLITE_DOCUMENT_VIEW_CONTROLLER_H_
#define APPCORE_KIT_SQLITE_DOCUMENT_VIEW_CONTROLLER_H_

#include <sqlite3.h>

#include <QPointer>

#include "appcore/kit/split_view_controller.h"
#include "appcore/kit/sqlite_stack_view.h"
#include "appcore/kit/sqlite_table_view.h"

class JNWSQLiteDocumentViewController : public platform::ViewController {
  Q_OBJECT
 public:
  explicit JNWSQLiteDocumentViewController(QObject* parent = nullptr);
  ~JNWSQLiteDocumentViewController() override;

  void setSQLiteDB(sqlite3* db);
  void setRepresentedObject(const QVariant& object) override;
  void releaseQueries();

  JNWSQLiteTableView* tableView() const { return m_tv; }
  JNWSQLiteStackView* stackView() const { return m_stack; }
  JNWSplitViewController* splitViewController() const { return m_split; }

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  sqlite3* m_db = nullptr;
  QPointer<JNWSQLiteTableView> m_tv;
  QPointer<JNWSQLiteStackView> m_stack;
  JNWSplitViewController* m_split = nullptr;
};

#endif  // APPCORE_KIT_SQLITE_DOCUMENT_VIEW_CONTROLLER_H_
