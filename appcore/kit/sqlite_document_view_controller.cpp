/*
 * Shows a table view and a detail form as two panes and feeds them from one SQLite connection.
 * loadView makes the split, and viewDidLoad fills it, giving the table and the form separate
 * queries on the event log. setSQLiteDB then retargets those same query objects in place, while
 * the pop-up receives a new query.
 */
#include "appcore/kit/sqlite_document_view_controller.h"

#include <QScrollArea>

#include "appcore/log/log.h"

namespace {
constexpr std::uint64_t kDomain = 16;
}

JNWSQLiteDocumentViewController::JNWSQLiteDocumentViewController(QObject* parent)
    : platform::ViewController(parent) {}

JNWSQLiteDocumentViewController::~JNWSQLiteDocumentViewController() { releaseQueries(); }

// The QPointer members turn null when their widgets are deleted, so this can run before loading,
// after the widgets are gone, or twice.
void JNWSQLiteDocumentViewController::releaseQueries() {
  if (m_stack) m_stack->setQuery(nullptr);
  if (m_tv) {
    if (m_tv->popupButton()) m_tv->popupButton()->setQuery(nullptr);
    m_tv->setQuery(nullptr);
  }
}

QWidget* JNWSQLiteDocumentViewController::loadView() {
  m_split = new JNWSplitViewController(this);
  return m_split->view();
}

void JNWSQLiteDocumentViewController::viewDidLoad() {
  m_db = nullptr;
  app_log_info(kDomain, "JNWSQLiteDocumentViewController viewDidLoad", nullptr);
  auto* table = new JNWSQLiteTableView;
  table->options = JNWSQLiteViewOptions::searchField | JNWSQLiteViewOptions::tablesPopup;
  m_tv = table;
  platform::StackView* tableStack = table->enclosingStackView();
  m_split->addSplitViewItemForView(tableStack);
  table->setQuery(sqlite_cached_query_new(app_log_db(), "rowid, *", "event", nullptr, nullptr));
  if (table->popupButton()) {
    const int index = table->popupButton()->findText(QStringLiteral("event"));
    // A negative index means the menu has no such entry; the current choice is then left alone.
    if (index >= 0) table->popupButton()->setCurrentIndex(index);
  }

  auto* form = new JNWSQLiteStackView;
  form->header = QStringLiteral("Item Focus");
  form->hideRowID = true;
  m_stack = form;
  form->setQuery(sqlite_cached_query_new(app_log_db(), "rowid, *", "event", nullptr, nullptr));
  form->setSQLiteTriggerObject(table);
  form->setIsEditable(true);
  QScrollArea* scroll = JNWSplitViewController::scrollViewforView(form);
  m_split->addSplitViewItemForView(scroll);

  m_split->splitView()->setMinimumHeight(200);
  // The lengths go to the widgets that were added as panes, not to the table or form inside them,
  // since indexForSubView compares pane widgets.
  m_split->setMinimumLength(250, tableStack);
  m_split->setMinimumLength(350, scroll);
}

void JNWSQLiteDocumentViewController::setSQLiteDB(sqlite3* db) {
  // Forces loading, which creates the table and form used below. It must precede the assignment to
  // m_db, because viewDidLoad resets that to null.
  view();
  app_log_info(kDomain, "Set sqlite3 db", nullptr);
  m_db = db;
  sqlite_cached_query* query = m_tv->query();
  sqlite_cached_query_set_from(query, "sqlite_master");
  sqlite_cached_query_set_db(query, db);
  m_tv->configureTable();
  if (m_tv->popupButton()) m_tv->popupButton()->setQuery(JNWSQLiteTableView::newTablesQuery(db));
  sqlite_cached_query* formQuery = m_stack->query();
  sqlite_cached_query_set_from(formQuery, "sqlite_master");
  sqlite_cached_query_set_db(formQuery, db);
  m_stack->configureFields();
  m_stack->applySQLiteQuery();
}

void JNWSQLiteDocumentViewController::setRepresentedObject(const QVariant& object) {
  platform::ViewController::setRepresentedObject(object);
  if (object.isValid()) app_log_info(kDomain, "Set represented object", nullptr);
}
