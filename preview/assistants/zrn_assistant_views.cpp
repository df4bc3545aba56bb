/*
 * Links the rows of an assistant pane to the editor's text. When the selection changes, the base
 * view handles it first; then, if following is on, a single selected row is turned into a rowid,
 * its start and len are read from the pane's table, and the text view scrolls there with a flash
 * queued for later. Return, Enter and a double click go to the virtual actOnSelectedRow instead,
 * which the two bases answer with a message on stderr and the reference pane overrides to type a
 * label into the text.
 */
#include "preview/assistants/zrn_assistant_views.h"

#include <QKeyEvent>
#include <chrono>
#include <cstdio>

#include "platform/dispatch.h"
#include "platform/widgets/gui_key_event.h"

namespace preview {

namespace {

// Both fields carry the sentinel, but callers here test only the location.
constexpr Utf16Range kNotFoundRange{kAssistantNotFound, kAssistantNotFound};
constexpr std::chrono::milliseconds kFlashDelay{200};

}  // namespace

// The emptiness test must come first, since front() on an empty string is not allowed.
bool isActKey(const QKeyEvent& event) {
  const QString keys = platform::keyEventFromQt(event).charactersIgnoringModifiers;
  return !keys.isEmpty() && (keys.front() == QChar(platform::keychar::carriageReturn) ||
                             keys.front() == QChar(platform::keychar::enter));
}

// --- AssistantLink ----------------------------------------------------------------

void AssistantLink::setLinkedTextView(AssistantTextView* view) {
  // The raw pointer is not cleared when the widget dies; only the QPointer beside it goes null.
  // Read the view through linkedTextView(), which checks that pointer.
  m_view = view;
  m_widget = view ? view->widget() : nullptr;
}

Utf16Range AssistantLink::rangeForObjectWithPK(std::uint64_t rowid) const {
  if (!db || !db->handle()) return kNotFoundRange;
  sqlite3* handle = db->handle();
  const QByteArray table = tableName.toUtf8();
  // A table name can't be a bound parameter, so it is formatted in; %w doubles any double quote
  // inside it, which keeps the name one quoted identifier.
  char* sql = sqlite3_mprintf("SELECT start, len FROM \"%w\" where rowid = %llu", table.constData(),
                              static_cast<unsigned long long>(rowid));
  Utf16Range range = kNotFoundRange;
  {
    // Held from prepare to finalize, so the error text is also read before another holder of the
    // lock can replace it.
    const DocumentDatabase::Lock held = db->lock();
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "ERROR searching database: %s\n\n", sqlite3_errmsg(handle));
    } else {
      // With no matching row the loop body never runs and the range stays not found.
      while (sqlite3_step(statement) == SQLITE_ROW) {
        range.location = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 0));
        range.length = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 1));
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_free(sql);
  return range;
}

void AssistantLink::locate(Utf16Range scroll, Utf16Range flash, bool center, QObject* guard) const {
  auto scrollNow = [this, scroll, center] {
    AssistantTextView* view = linkedTextView();
    if (!view) return;
    if (center && view->respondsToCenterRange()) {
      view->centerRange(scroll);
    } else {
      view->scrollRangeToVisible(scroll);
    }
  };
  if (platform::isMainThread()) {
    scrollNow();
  } else {
    platform::mainSync(scrollNow);
  }
  // The flash comes later: the pane and the text view may be gone by then.
  QPointer<QObject> pane(guard);
  QPointer<QWidget> widget(m_widget);
  AssistantTextView* view = m_view;
  // The task captures no `this`, only copies. The raw view is used only after the widget's
  // QPointer shows it is still alive.
  platform::mainAfter(kFlashDelay, [pane, widget, view, flash] {
    if (pane && widget) view->showFindIndicatorForRange(flash);
  });
}

// --- ZRNAssistantTableView ---------------------------------------------------------

ZRNAssistantTableView::ZRNAssistantTableView(QWidget* parent) : JNWSQLiteTableView(parent) {
  connect(this, &QAbstractItemView::doubleClicked, this, [this] { actOnSelectedRow(this); });
}

// The query goes while the database it reads is still held.
ZRNAssistantTableView::~ZRNAssistantTableView() { setQuery(nullptr); }

void ZRNAssistantTableView::actOnSelectedRow(QObject*) {
  std::fprintf(stderr, "ERROR: Must override actOnSelectedRow in subclass\n");
}

void ZRNAssistantTableView::keyPressEvent(QKeyEvent* event) {
  if (isActKey(*event)) {
    actOnSelectedRow(this);
    return;
  }
  JNWSQLiteTableView::keyPressEvent(event);
}

void ZRNAssistantTableView::selectionDidChange() {
  JNWSQLiteTableView::selectionDidChange();
  const std::vector<std::int64_t> rows = selectedRowIndexes();
  if (scrollToMatchSelectedRow && rows.size() == 1) locateObjectWithPK(pkForRow(rows.front()));
}

std::uint64_t ZRNAssistantTableView::pkForRow(std::int64_t row) {
  sqlite_cached_query* q = query();
  if (!q || row < 0) return kAssistantNotFound;
  sqlite_cell* cells = sqlite_cached_query_copy_row(q, static_cast<std::uint64_t>(row));
  if (!cells) return kAssistantNotFound;
  // The query must list the rowid as its first column; a first cell that is not an integer counts
  // as not found.
  const std::uint64_t rowid =
      cells[0].kind == 1 ? static_cast<std::uint64_t>(cells[0].value.integer) : kAssistantNotFound;
  // The cells' contents go first, then the array itself. A negative column count is raised to 0,
  // because the cast would turn -1 into 18446744073709551615 cells.
  sqlite_cells_free(cells,
                    static_cast<std::uint64_t>(std::max(sqlite_cached_query_column_count(q), 0)));
  std::free(cells);
  return rowid;
}

void ZRNAssistantTableView::locateObjectWithPK(std::uint64_t rowid) {
  const Utf16Range range = rangeForObjectWithPK(rowid);
  if (range.location == kAssistantNotFound) return;
  locate(range, range, false, this);
}

// --- ZRNAssistantOutlineView -------------------------------------------------------

ZRNAssistantOutlineView::ZRNAssistantOutlineView(QWidget* parent) : JNWSQLiteOutlineView(parent) {
  connect(this, &QAbstractItemView::doubleClicked, this, [this] { actOnSelectedRow(this); });
}

ZRNAssistantOutlineView::~ZRNAssistantOutlineView() { setQuery(nullptr); }

void ZRNAssistantOutlineView::actOnSelectedRow(QObject*) {
  std::fprintf(stderr, "ERROR: Must override actOnSelectedRow in subclass\n");
}

void ZRNAssistantOutlineView::keyPressEvent(QKeyEvent* event) {
  if (isActKey(*event)) {
    actOnSelectedRow(this);
    return;
  }
  JNWSQLiteOutlineView::keyPressEvent(event);
}

void ZRNAssistantOutlineView::selectionDidChange() {
  JNWSQLiteOutlineView::selectionDidChange();
  // Unlike the table pane, no row index is translated here: SQLiteSelectedRow() is used directly
  // as the rowid.
  const std::vector<Item> items = selectedItems();
  if (scrollToMatchSelectedRow && items.size() == 1) {
    locateObjectWithPK(static_cast<std::uint64_t>(SQLiteSelectedRow()));
  }
}

void ZRNAssistantOutlineView::locateObjectWithPK(std::uint64_t rowid) {
  const Utf16Range range = rangeForObjectWithPK(rowid);
  if (range.location == kAssistantNotFound) return;
  locate(range, range, false, this);
}

// --- the asset and reference panes -------------------------------------------------

AssetAssistantTableView::AssetAssistantTableView(QWidget* parent) : ZRNAssistantTableView(parent) {
  useBaseOffset = true;
}

ReferenceAssistantTableView::ReferenceAssistantTableView(QWidget* parent)
    : ZRNAssistantTableView(parent) {
  useBaseOffset = true;
}

// With "see" selected and the label "fig", this types "[see][fig]"; with nothing selected,
// "[fig]". The label comes from the first table column, so the early return also covers a table
// without columns.
void ReferenceAssistantTableView::actOnSelectedRow(QObject*) {
  const std::vector<std::int64_t> rows = selectedRowIndexes();
  AssistantTextView* view = linkedTextView();
  if (rows.size() != 1 || !view || tableColumns().empty()) return;
  const QString label = objectValue(tableColumns().front().identifier, rows.front()).toString();
  const Utf16Range selection = view->selectedRange();
  QString reference;
  if (selection.length > 0) {
    const QString selected = view->string().mid(static_cast<qsizetype>(selection.location),
                                                static_cast<qsizetype>(selection.length));
    reference = QStringLiteral("[%1][%2]").arg(selected, label);
  } else {
    reference = QStringLiteral("[%1]").arg(label);
  }
  view->insertText(reference, selection);
}

}  // namespace preview
