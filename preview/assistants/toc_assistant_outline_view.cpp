/*
 * Shows the headings of the `toc` table as an outline that follows the editor's caret, passes a
 * search pattern to the database and moves whole sections by drag and drop. A commit enters
 * through `changed`, crosses to the main queue with a shared token and ends in `dataChanged`,
 * which drops the cached heading chain, reloads the rows and selects again. A caret move goes from
 * `selectCurrentHeading` through `headingForLocation` to `sectionsAround`, whose cache `m_around`
 * spares SQL between two headings. A drop is checked against the current rows, then
 * `moveTOCHeadings` edits the editor's text and leaves the table alone.
 */
#include "preview/assistants/toc_assistant_outline_view.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QPainter>
#include <QUuid>
#include <algorithm>
#include <cstdio>

#include "appcore/log/log.h"
#include "platform/dispatch.h"
#include "platform/regular_expression.h"
#include "platform/user_defaults.h"

namespace preview {

namespace {

// The value 1 makes `dataChanged` open every heading that has children; with another value it
// marks all rows closed.
const QString kExpansionKey = QStringLiteral("QVTOCExpansion");
// Bounds the climb through parent links in `sectionsAround`, so rows that name each other as
// parents cannot loop forever.
constexpr std::size_t kMaxDepth = 1000;
const QString kRowid = QStringLiteral("rowid");
const QString kStart = QStringLiteral("start");
const QString kLen = QStringLiteral("len");

// A prepared statement freed on scope exit.
class Statement {
 public:
  // A statement that fails to prepare leaves the object empty, so callers test it before the first
  // `step()`. Declare it after the database lock: locals are destroyed in reverse order, so the
  // statement is then finalized while the lock is still held.
  Statement(sqlite3* db, const QByteArray& sql) {
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &m_statement, nullptr) != SQLITE_OK) {
      sqlite3_finalize(m_statement);
      m_statement = nullptr;
    }
  }
  // Finalizing a null statement does nothing, so an empty object needs no test here.
  ~Statement() { sqlite3_finalize(m_statement); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  explicit operator bool() const { return m_statement != nullptr; }
  // False means the end of the rows as well as an error; callers treat both as no further row.
  bool step() { return sqlite3_step(m_statement) == SQLITE_ROW; }
  // SQL NULL reads as 0 here, which is why queries that must recognise a missing parent select
  // `ifnull(parent, -1)`. The -1 survives the unsigned type and comes back when cast to signed.
  std::uint64_t number(int column) const {
    return static_cast<std::uint64_t>(sqlite3_column_int64(m_statement, column));
  }
  QString text(int column) const {
    return QString::fromUtf8(
        reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column)));
  }

 private:
  sqlite3_stmt* m_statement = nullptr;
};

// Formats take `%llu` fields for numbers alone, so no quoting is needed. A format with one field
// ignores `b`, which lets `headerPKForLocation` pass two values to both of its queries.
QByteArray sql(const char* format, std::uint64_t a, std::uint64_t b = 0) {
  return QString::asprintf(format, static_cast<unsigned long long>(a),
                           static_cast<unsigned long long>(b))
      .toUtf8();
}

// The line of `text` that starts at `location`, with its line break.
Utf16Range lineRangeAt(const QString& text, std::uint64_t location) {
  // A location past the end is clamped and gives an empty range there. In "ab\ncd", location 0
  // gives {0, 3} with the break included, and location 3 finds no further break and gives {3, 2}.
  const auto at = static_cast<qsizetype>(std::min<std::uint64_t>(location, text.size()));
  const qsizetype lineBreak = text.indexOf(QLatin1Char('\n'), at);
  const qsizetype end = lineBreak < 0 ? text.size() : lineBreak + 1;
  return {static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(end - at)};
}

}  // namespace

// Carries a commit from the query model's thread to the main queue, where
// dataChanged runs only while the pane exists.
struct TOCAssistantOutlineView::Token : std::enable_shared_from_this<Token> {
  // The token must be owned by a `shared_ptr`, as `m_token` does, or `shared_from_this()` in
  // `changed` would throw.
  explicit Token(TOCAssistantOutlineView* pane) : pane(pane) {}
  QPointer<TOCAssistantOutlineView> pane;  // read on the main thread only
};

// Receives the raw token pointer registered in `setQuery`. The share captured by the queued block
// keeps the token alive when the pane is destroyed before the block runs; the `QPointer` is then
// null and the update is dropped.
void TOCAssistantOutlineView::changed(void* data) {
  std::shared_ptr<Token> token = static_cast<Token*>(data)->shared_from_this();
  platform::mainAsync([token] {
    if (token->pane) token->pane->dataChanged();
  });
}

// The drag type holds the process id and a fresh UUID, so it differs for each pane: rowids dragged
// from another pane, which may belong to another document, are not accepted here.
TOCAssistantOutlineView::TOCAssistantOutlineView(QWidget* parent)
    : ZRNAssistantOutlineView(parent),
      m_pasteboardType(QStringLiteral("fake.%1-%2")
                           .arg(QCoreApplication::applicationPid())
                           .arg(QUuid::createUuid().toString(QUuid::WithoutBraces))),
      m_token(std::make_shared<Token>(this)) {
  useBaseOffset = true;
  registerForDraggedTypes({m_pasteboardType});
}

TOCAssistantOutlineView::~TOCAssistantOutlineView() {
  // The token is gone before the base frees the query: stop its calls first.
  sqlite_cached_query_remove_callback(query());
}

// The base call may be what creates the search field. Only in that call is the field's text signal
// taken from whatever slots this object had on it and given to `controlTextDidChange`; later calls
// find the field present and leave the connection as it is.
platform::StackView* TOCAssistantOutlineView::enclosingStackView() {
  const bool made = searchField() != nullptr;
  platform::StackView* stack = JNWSQLiteOutlineView::enclosingStackView();
  if (platform::SearchField* field = searchField(); field && !made) {
    disconnect(field, &QLineEdit::textChanged, this, nullptr);
    connect(field, &QLineEdit::textChanged, this, &TOCAssistantOutlineView::controlTextDidChange);
  }
  return stack;
}

// The cached chain holds rows read before the change of query, so it is dropped even when the new
// query is null. The callback gets a raw pointer, which stays valid because `m_token` lives as
// long as the pane or until the destructor has removed the callback.
void TOCAssistantOutlineView::setQuery(sqlite_cached_query* query) {
  JNWSQLiteOutlineView::setQuery(query);
  m_around.reset();
  if (!query) return;
  sqlite_cached_query_detach_hook(query);
  sqlite_cached_query_set_callback(query, &TOCAssistantOutlineView::changed, m_token.get());
}

// The former observation ends before a new one begins, so the old view no longer drives the
// selection. The callback captures the pane and not the view: `selectCurrentHeading` asks for the
// linked view each time.
void TOCAssistantOutlineView::setLinkedTextView(AssistantTextView* view) {
  m_selectionToken.reset();
  if (view) m_selectionToken = view->observeSelection([this] { selectCurrentHeading(); });
  ZRNAssistantOutlineView::setLinkedTextView(view);
}

// An unchanged text emits nothing, so a listener that writes the same value back does not start a
// loop.
void TOCAssistantOutlineView::setTocSearchString(const QString& text) {
  if (text == m_tocSearchString) return;
  m_tocSearchString = text;
  emit tocSearchStringChanged();
}

// --- records --------------------------------------------------------------------

TOCHeading TOCAssistantOutlineView::itemWithRowid(std::uint64_t rowid, const QString& title,
                                                  std::uint64_t start, std::uint64_t len,
                                                  std::uint64_t level) {
  return {rowid, title, start, len, level};
}

// Gives nothing for a missing database, a failed statement and an unknown rowid alike. Callers use
// it to learn whether a row still exists, as well as to read its section.
std::optional<TOCHeading> TOCAssistantOutlineView::headerWithPK(std::uint64_t rowid) const {
  if (!db || !db->handle()) return std::nullopt;
  const DocumentDatabase::Lock held = db->lock();
  Statement select(db->handle(),
                   sql("SELECT rowid, key, start, len, level FROM toc WHERE rowid = %llu;", rowid));
  if (!select) {
    std::fprintf(stderr, "SQLite error: %s\n\n", sqlite3_errmsg(db->handle()));
    return std::nullopt;
  }
  if (!select.step()) return std::nullopt;
  return itemWithRowid(select.number(0), select.text(1), select.number(2), select.number(3),
                       select.number(4));
}

// The first query takes the shortest section that holds the location, so the innermost wins: with
// A at 0 to 100 and B at 20 to 50, location 30 gives B. If no section holds it, the second query
// takes the last heading that starts at or before it. A location ahead of the first heading gives
// nothing.
std::optional<std::uint64_t> TOCAssistantOutlineView::headerPKForLocation(
    std::uint64_t location) const {
  if (!db || !db->handle()) return std::nullopt;
  const DocumentDatabase::Lock held = db->lock();
  for (const char* format :
       {"SELECT rowid, key, start, len, level FROM toc WHERE (start <= %llu) AND (start + len > "
        "%llu) ORDER BY len ASC limit 1;",
        "SELECT rowid, key, start, len, level FROM toc WHERE (start <= %llu) ORDER BY start DESC "
        "limit 1;"}) {
    Statement select(db->handle(), sql(format, location, location));
    if (!select) {
      std::fprintf(stderr, "SQLite error: %s\n\n", sqlite3_errmsg(db->handle()));
      return std::nullopt;
    }
    if (select.step()) return select.number(0);
  }
  return std::nullopt;
}

// Direct children only, in text order. `recursivelyShiftLevelOfHeading` relies on that order when
// it walks them backwards.
std::vector<std::uint64_t> TOCAssistantOutlineView::childrenOf(std::uint64_t rowid) const {
  std::vector<std::uint64_t> children;
  if (!db || !db->handle()) return children;
  const DocumentDatabase::Lock held = db->lock();
  Statement select(db->handle(),
                   sql("SELECT rowid FROM toc WHERE parent = %llu ORDER BY start ASC;", rowid));
  while (select && select.step()) children.push_back(select.number(0));
  return children;
}

// Opens the parents from the innermost outwards and stops at the top level or at a parent that has
// no item. The lock covers each expansion and is released before the next lookup.
void TOCAssistantOutlineView::expandAncestorsOfItem(const Item& item) {
  std::optional<std::int64_t> parent = item.parent;
  while (parent) {
    const std::optional<Item> up = itemForPK(static_cast<std::uint64_t>(*parent));
    if (!up) return;
    {
      const DocumentDatabase::Lock held = db->lock();
      expandItem(*up);
    }
    parent = up->parent;
  }
}

// --- following the caret -------------------------------------------------------

bool TOCAssistantOutlineView::isShown(std::int64_t rowid) {
  // Works on the view's own records, without SQL. One collapsed ancestor hides the row; a missing
  // record for the row or for an ancestor ends the climb with a null item, which also counts as
  // not shown.
  const Item* item = itemWithId(rowid);
  while (item && item->parent) {
    item = itemWithId(*item->parent);
    if (item && !item->expanded) return false;
  }
  return item != nullptr;
}

// Returns the nearest heading at or before the location followed by its ancestors, innermost
// first. An empty chain means that there is no such heading, while null means that the database is
// busy and the answer is unknown. The pointer leads into `m_around`, so it must not be kept across
// a later call or a reset.
const std::vector<TOCAssistantOutlineView::Section>* TOCAssistantOutlineView::sectionsAround(
    std::uint64_t location) {
  // The cached range includes `from` and excludes `to`, because at `to` the next heading becomes
  // the nearest one.
  if (m_around && m_around->from <= location && location < m_around->to) return &m_around->chain;
  Around around;
  if (!db || !db->handle()) {
    m_around = std::move(around);
    return &m_around->chain;
  }
  // A rebuild holds the database in a transaction for as long as it runs:
  // the caret does not wait for it, and the update after it selects again.
  if (!sqlite3_get_autocommit(db->handle())) return nullptr;
  // Taken after the transaction test above, since waiting for the lock first would hold up the
  // caret during a rebuild.
  const DocumentDatabase::Lock held = db->lock();
  // All by index: the start's, then the rowid's for each parent.
  auto read = [&](const QByteArray& statement) {
    // Appends one section to the chain. An error and a missing row both return false, which ends
    // the climb with what was read so far.
    Statement select(db->handle(), statement);
    if (!select) {
      app_log_error(64, sqlite3_errmsg(db->handle()), nullptr);
      return false;
    }
    if (!select.step()) return false;
    // The columns arrive as rowid, start, len, parent but are stored as start, len, rowid, parent.
    // A parent of -1 marks the top level and stops the loop below.
    around.chain.push_back({select.number(1), select.number(2),
                            static_cast<std::int64_t>(select.number(0)),
                            static_cast<std::int64_t>(select.number(3))});
    return true;
  };
  if (read(sql("SELECT rowid, start, len, ifnull(parent, -1) FROM toc WHERE start <= %llu ORDER "
               "BY start DESC, rowid DESC LIMIT 1;",
               location))) {
    // With headings at 0, 20 and 60 and the caret at 30, the range runs from 20 up to but not
    // including 60, and moves inside it need no query.
    around.from = around.chain.front().start;
    // Headings nest a few levels deep; a longer chain is a cycle.
    while (around.chain.back().parent >= 0 && around.chain.size() < kMaxDepth &&
           read(sql("SELECT rowid, start, len, ifnull(parent, -1) FROM toc WHERE rowid = %llu;",
                    static_cast<std::uint64_t>(around.chain.back().parent)))) {
    }
  }
  // The locations up to the next heading share the answer.
  Statement next(
      db->handle(),
      sql("SELECT start FROM toc WHERE start > %llu ORDER BY start ASC LIMIT 1;", location));
  // After the last heading there is no upper limit until the cache is reset.
  around.to = next && next.step() ? next.number(0) : UINT64_MAX;
  m_around = std::move(around);
  return &m_around->chain;
}

// Folds two answers into one: a busy database and the absence of a shown heading both give
// nothing. Callers that must tell them apart use `headingForLocation`.
std::optional<std::int64_t> TOCAssistantOutlineView::deepestAvailableHeaderForLocation(
    std::uint64_t location) {
  const std::optional<std::optional<std::int64_t>> found = headingForLocation(location);
  return found ? *found : std::nullopt;
}

// The outer optional is empty while the database is busy, and the inner one is empty when no shown
// heading fits. `selectCurrentHeading` keeps the selection in the first case and clears it in the
// second.
std::optional<std::optional<std::int64_t>> TOCAssistantOutlineView::headingForLocation(
    std::uint64_t location) {
  // The nearest heading at or before the location and its ancestors: sections
  // nest, so the headings whose sections hold the location are among them.
  const std::vector<Section>* chain = sectionsAround(location);
  if (!chain) return std::nullopt;
  // The typed empty value fills the outer optional; `std::nullopt` here would instead report a
  // busy database.
  if (chain->empty()) return std::optional<std::int64_t>();
  std::vector<const Section*> holding;
  for (const Section& s : *chain) {
    if (s.start <= location && location < s.start + s.len) holding.push_back(&s);
  }
  // Shortest first, so the innermost section is tried before those around it. The stable sort
  // keeps sections of equal length in chain order, nearest heading first.
  std::stable_sort(holding.begin(), holding.end(),
                   [](const Section* a, const Section* b) { return a->len < b->len; });
  // The view's records of the shown rows answer without SQL.
  for (const Section* s : holding) {
    // If B lies in A and A is collapsed, B is not shown and the loop goes on to A, so the
    // selection lands on the closest row the user can see.
    if (isShown(s->rowid)) return std::optional(s->rowid);
  }
  // Reached when no section holding the location is shown, for example when the location lies past
  // the end of the nearest section.
  if (isShown(chain->front().rowid)) return std::optional(chain->front().rowid);
  return std::optional<std::int64_t>();
}

// The row is the position among the items now visible, so it holds only until a row is expanded,
// collapsed or reloaded.
std::optional<std::int64_t> TOCAssistantOutlineView::deepestAvailableHeaderRowForLocation(
    std::uint64_t location) {
  const std::optional<std::int64_t> rowid = deepestAvailableHeaderForLocation(location);
  if (!rowid) return std::nullopt;
  const std::vector<std::int64_t> shown = visibleItems();
  const auto it = std::find(shown.begin(), shown.end(), *rowid);
  if (it == shown.end()) return std::nullopt;
  return it - shown.begin();
}

// Runs after each change of the editor's selection and at the end of `dataChanged`. A hidden pane
// does no work.
void TOCAssistantOutlineView::selectCurrentHeading() {
  AssistantTextView* view = linkedTextView();
  if (!view || !isVisible()) return;
  const QString text = view->string();
  // The reported selection is limited to the text just read, so the searches below stay inside it.
  const auto location =
      static_cast<qsizetype>(std::min<std::uint64_t>(view->selectedRange().location, text.size()));
  // Looks up the start of the caret's line, so moves along one line ask about one location. In "#
  // A\ntext" a caret at 6 finds the break at 3 and gives 4. Location 0 is handled apart because a
  // start index of -1 makes `lastIndexOf` search from the end of the text.
  const qsizetype lineStart =
      location == 0 ? 0 : text.lastIndexOf(QLatin1Char('\n'), location - 1) + 1;
  const std::optional<std::optional<std::int64_t>> found =
      headingForLocation(static_cast<std::uint64_t>(lineStart));
  if (!found) return;  // the database is being rebuilt
  const std::optional<std::int64_t> rowid = *found;
  if (!rowid) {
    clearSelection();
    return;
  }
  const std::vector<Item> selected = selectedItems();
  // The heading is already the sole selection, so it is not selected again.
  if (selected.size() == 1 && selected.front().id == *rowid) return;
  const bool scrolling = scrollToMatchSelectedRow;
  scrollToMatchSelectedRow = false;  // following the caret never scrolls the editor
  selectItem(*rowid);
  scrollToMatchSelectedRow = scrolling;
}

// A view that can centre gets the whole section together with its first line; another view gets
// that line for both ranges. A rowid without a range does nothing.
void TOCAssistantOutlineView::locateObjectWithPK(std::uint64_t rowid) {
  const Utf16Range range = rangeForObjectWithPK(rowid);
  AssistantTextView* view = linkedTextView();
  if (range.location == kAssistantNotFound || !view) return;
  const Utf16Range line = lineRangeAt(view->string(), range.location);
  if (view->respondsToCenterRange()) {
    locate(range, line, true, this);
  } else {
    locate(line, line, false, this);
  }
}

// Acts on exactly one selected row.
void TOCAssistantOutlineView::actOnSelectedRow(QObject*) {
  const std::vector<Item> items = selectedItems();
  AssistantTextView* view = linkedTextView();
  if (items.size() != 1 || !view) return;
  const Utf16Range range = rangeForObjectWithPK(static_cast<std::uint64_t>(items.front().id));
  if (range.location == kAssistantNotFound) return;
  // A zero length puts the caret at the start of the heading rather than selecting its section.
  view->setSelectedRange({range.location, 0});
  view->widget()->setFocus(Qt::OtherFocusReason);
}

// --- updates and search ---------------------------------------------------------

void TOCAssistantOutlineView::execLocked(const char* statement) {
  // Does nothing until both a database and a query are set.
  if (!db || !query()) return;
  const DocumentDatabase::Lock held = db->lock();
  sqlite_cached_query_exec(query(), statement);
}

// The order matters: the old chain goes first, or the caret lookup could answer from replaced
// rows; the flags are written before the reload; and the heading is selected last, because
// `isShown` reads the view's reloaded records.
void TOCAssistantOutlineView::dataChanged() {
  m_around.reset();
  if (platform::UserDefaults::standard().integerValue(kExpansionKey) == 1) {
    // `IS NOT` also matches NULL, which `<>` would skip, and rows that already hold the value are
    // not written again.
    execLocked("UPDATE toc SET expanded = 1 WHERE (children > 0) AND expanded IS NOT 1;");
    reloadData();
    setAllExpanded(true);
  } else {
    execLocked("UPDATE toc SET expanded = 0 WHERE expanded IS NOT 0;");
    reloadData();
  }
  selectCurrentHeading();
  // Repaints even if no row changed, since the placeholder may have to appear or go.
  viewport()->update();
}

// An empty result tells `paintEvent` to draw nothing over the rows.
QString TOCAssistantOutlineView::placeholderText() const {
  if (!db || !db->tocUnmade()) return {};
  return tr("No outline: the document could not be parsed in the memory left.");
}

void TOCAssistantOutlineView::paintEvent(QPaintEvent* event) {
  ZRNAssistantOutlineView::paintEvent(event);
  const QString text = placeholderText();
  if (text.isEmpty()) return;
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::PlaceholderText));
  const QRect area = viewport()->rect().adjusted(8, 8, -8, -8);
  painter.drawText(area, Qt::AlignTop | Qt::AlignHCenter | Qt::TextWordWrap, text);
}

// Lasts until the next data change, when `dataChanged` sets the flags again from the stored
// preference. The same holds for `collapseAll`.
void TOCAssistantOutlineView::expandAll() {
  execLocked("UPDATE toc SET expanded = 1 WHERE children > 0 AND expanded IS NOT 1;");
  reloadData();
  setAllExpanded(true);
}

void TOCAssistantOutlineView::collapseAll() {
  execLocked("UPDATE toc SET expanded = 0 WHERE expanded IS NOT 0;");
  reloadData();
  setAllExpanded(false);
}

// Runs the base handler with the database lock held. Without a database the handler is skipped
// altogether; `itemDidCollapse` does the same.
void TOCAssistantOutlineView::itemDidExpand(const Item& item) {
  if (!db) return;
  const DocumentDatabase::Lock held = db->lock();
  ZRNAssistantOutlineView::itemDidExpand(item);
}

void TOCAssistantOutlineView::itemDidCollapse(const Item& item) {
  if (!db) return;
  const DocumentDatabase::Lock held = db->lock();
  ZRNAssistantOutlineView::itemDidCollapse(item);
}

// The search runs before the new string is stored, so listeners to `tocSearchStringChanged` are
// told once it has returned.
void TOCAssistantOutlineView::controlTextDidChange() {
  AssistantTextView* view = linkedTextView();
  if (!searchField() || !db || !view) return;
  const QString pattern = searchField()->text();
  searchText(view->string(), pattern, *db);
  setTocSearchString(pattern);
}

void TOCAssistantOutlineView::searchText(const QString& text, const QString& pattern,
                                         const DocumentDatabase& database) {
  database.searchTOC(text, pattern);  // one exclusive transaction under the lock
}

// --- drag and drop --------------------------------------------------------------

QMimeData* TOCAssistantOutlineView::pasteboardDataForItems(const std::vector<Item>& items) {
  QJsonArray array;
  for (const Item& item : items) {
    QJsonObject entry;
    entry.insert(kRowid, static_cast<qint64>(item.id));
    if (item.parent)
      entry.insert(QStringLiteral("parent"), static_cast<qint64>(*item.parent));  // none: left out
    entry.insert(QStringLiteral("parentString"), item.values.value("parentString").toString());
    entry.insert(QStringLiteral("child-rank"), static_cast<qint64>(item.childRank));
    entry.insert(QStringLiteral("expanded"), item.expanded);
    entry.insert(QStringLiteral("children"), item.values.value("children").toLongLong());
    // The section as dragged: a rebuild that renumbered the rows is detected.
    if (const auto heading = headerWithPK(static_cast<std::uint64_t>(item.id))) {
      // If the row is gone these two keys are left out, and `draggedRowids` then refuses the drag.
      entry.insert(kStart, static_cast<qint64>(heading->start));
      entry.insert(kLen, static_cast<qint64>(heading->len));
    }
    array.append(entry);
  }
  auto* data = new QMimeData;
  data->setData(m_pasteboardType, QJsonDocument(array).toJson(QJsonDocument::Compact));
  return data;
}

// One stale row refuses the whole drag. A section dragged with start 40 that now starts at 45,
// because text was typed above it, no longer matches its recorded start.
std::optional<std::vector<std::uint64_t>> TOCAssistantOutlineView::draggedRowids(
    const QMimeData* data) const {
  if (!data || !data->hasFormat(m_pasteboardType)) return std::nullopt;
  const QJsonDocument document = QJsonDocument::fromJson(data->data(m_pasteboardType));
  if (!document.isArray()) return std::nullopt;
  std::vector<std::uint64_t> ids;
  for (const QJsonValue& value : document.array()) {
    const QJsonObject entry = value.toObject();
    const auto rowid = static_cast<std::uint64_t>(entry.value(kRowid).toInteger(-1));
    // A row that a rebuild replaced or moved since the drag began: no drop.
    const std::optional<TOCHeading> now = headerWithPK(rowid);
    if (!now || entry.value(kStart).toInteger(-1) != static_cast<qint64>(now->start) ||
        entry.value(kLen).toInteger(-1) != static_cast<qint64>(now->len)) {
      return std::nullopt;
    }
    ids.push_back(rowid);
  }
  return ids;
}

// True when the heading `rowid` lies inside the section of `heading`.
bool TOCAssistantOutlineView::isInside(std::uint64_t rowid, std::uint64_t heading) {
  // Climbs the parent links, so a heading does not count as inside itself; callers compare the two
  // ids separately.
  std::optional<Item> at = itemForPK(rowid);
  while (at && at->parent) {
    if (static_cast<std::uint64_t>(*at->parent) == heading) return true;
    at = itemForPK(static_cast<std::uint64_t>(*at->parent));
  }
  return false;
}

// A section's text already contains its subsections. Moving A and its child B as separate sections
// would insert B twice, so {A, B} becomes {A}. The order of those kept does not change.
std::vector<std::uint64_t> TOCAssistantOutlineView::removeDescendantsFromArray(
    const std::vector<std::uint64_t>& ids) {
  std::vector<std::uint64_t> kept;
  for (const std::uint64_t id : ids) {
    const bool inner = std::any_of(ids.begin(), ids.end(), [&](std::uint64_t other) {
      return other != id && isInside(id, other);
    });
    if (!inner) kept.push_back(id);
  }
  return kept;
}

// Refuses drops while changes are tracked, drags with stale rows, and targets that are a dragged
// heading or lie inside one, since the insertion point would then fall in text being removed.
// Without an item the target is the top level, which cannot be inside a section.
Qt::DropAction TOCAssistantOutlineView::validateDrop(const QMimeData* data, const Item* item,
                                                     std::int64_t) {
  AssistantTextView* view = linkedTextView();
  if (!view || view->optionsAreEnabled(kTrackChangesOption)) return Qt::IgnoreAction;
  const std::optional<std::vector<std::uint64_t>> dragged = draggedRowids(data);
  if (!dragged) return Qt::IgnoreAction;
  if (item) {
    const auto target = static_cast<std::uint64_t>(item->id);
    for (const std::uint64_t id : *dragged) {
      if (id == target || isInside(target, id)) return Qt::IgnoreAction;
    }
  }
  return Qt::MoveAction;
}

// The rowid of the index-th shown child of the item (the top level for none).
std::optional<std::uint64_t> TOCAssistantOutlineView::shownChild(const Item* item,
                                                                 std::int64_t index) const {
  // The index counts from 0 among rows with `ignore = 0`, in text order, to match positions in the
  // outline rather than in the table.
  if (!db || !db->handle() || index < 0) return std::nullopt;
  const QByteArray parent = parentClauseForItem(item).toUtf8();
  const DocumentDatabase::Lock held = db->lock();
  Statement select(db->handle(), QByteArray("SELECT rowid FROM toc WHERE ") + parent +
                                     " AND ignore = 0 ORDER BY start ASC LIMIT 1 OFFSET " +
                                     QByteArray::number(static_cast<qint64>(index)) + ";");
  if (select && select.step()) return select.number(0);
  return std::nullopt;
}

bool TOCAssistantOutlineView::acceptDrop(const QMimeData* data, const Item* item,
                                         std::int64_t childIndex) {
  // The rows are checked again, since the table may have changed after the last `validateDrop`. A
  // stale drag ends here without moving anything.
  const std::optional<std::vector<std::uint64_t>> dragged = draggedRowids(data);
  if (!dragged) return true;
  const std::vector<std::uint64_t> headings = removeDescendantsFromArray(*dragged);
  // A negative index is a drop on the item itself: the sections go to the end of its section, one
  // level deeper. With no item they go before the first shown top-level heading.
  if (childIndex < 0) {
    if (item) {
      moveTOCHeadings(headings, static_cast<std::uint64_t>(item->id), std::nullopt, std::nullopt);
    } else {
      moveTOCHeadings(headings, std::nullopt, shownChild(nullptr, 0), std::nullopt);
    }
  } else if (childIndex == 0) {
    moveTOCHeadings(headings, std::nullopt, shownChild(item, 0), std::nullopt);
  } else {
    // A drop at index 3 goes after the third shown child, which `shownChild` finds at index 2.
    moveTOCHeadings(headings, std::nullopt, std::nullopt, shownChild(item, childIndex - 1));
  }
  return true;
}

// Pass one destination; if several are given, onto wins over before, and before over after. The
// headings must be in text order with none inside another, because the loops below rely on walking
// them from last to first.
void TOCAssistantOutlineView::moveTOCHeadings(const std::vector<std::uint64_t>& headings,
                                              std::optional<std::uint64_t> ontoHeading,
                                              std::optional<std::uint64_t> beforeHeading,
                                              std::optional<std::uint64_t> afterHeading) {
  std::int64_t targetLevel = 0;
  std::uint64_t insertionPoint = 0;
  const std::optional<std::uint64_t> destination =
      ontoHeading ? ontoHeading : (beforeHeading ? beforeHeading : afterHeading);
  const TOCHeading target =
      destination ? headerWithPK(*destination).value_or(TOCHeading{}) : TOCHeading{};
  if (ontoHeading) {
    // Onto a level 2 heading with start 40 and length 60, the sections become level 3 and go in at
    // 100, behind its existing subsections.
    targetLevel = static_cast<std::int64_t>(target.level) + 1;
    insertionPoint = target.start + target.len;
  } else if (beforeHeading) {
    targetLevel = static_cast<std::int64_t>(target.level);
    insertionPoint = target.start;
  } else if (afterHeading) {
    targetLevel = static_cast<std::int64_t>(target.level);
    insertionPoint = target.start + target.len;
  } else {
    std::fprintf(stderr, "ERROR: no destination for TOC drop\n");
    return;
  }
  AssistantTextView* view = linkedTextView();
  if (!view) return;
  const QString text = view->string();

  QString moving;
  std::int64_t adjustment = 0;
  std::vector<Utf16Range> removed;
  for (auto it = headings.rbegin(); it != headings.rend(); ++it) {
    const TOCHeading heading = headerWithPK(*it).value_or(TOCHeading{});
    const std::int64_t change = targetLevel - static_cast<std::int64_t>(heading.level);
    // Removing a section ahead of the insertion point moves that point back. With insertion at
    // 100, a section of length 20 at 10 counts and one at 150 does not, so the text goes in at 80.
    if (heading.start < insertionPoint) adjustment -= static_cast<std::int64_t>(heading.len);
    QString section =
        text.mid(static_cast<qsizetype>(heading.start), static_cast<qsizetype>(heading.len));
    // Works on a copy while the editor's text still matches the table's offsets; no edit is made
    // until every section has been read.
    recursivelyShiftLevelOfHeading(heading.rowid, change, section, heading.start);
    // A section that ends the text without a line break gets one, so that the
    // text after its new place does not join its last line.
    if (!section.isEmpty() && !section.endsWith(QLatin1Char('\n'))) section += QLatin1Char('\n');
    // The walk is backwards, so prepending restores text order.
    moving.prepend(section);
    // Keeps the original length, not that of the shifted copy, because this range is cut from the
    // unchanged text.
    removed.push_back({heading.start, heading.len});
  }

  // Taken before the first edit, so that the removals and the insertion collapse into one undo
  // step.
  const void* undoPosition = view->undoStackPointer();
  // The ranges run from last to first, so cutting one leaves the offsets of those still to come
  // valid.
  for (const Utf16Range& range : removed) {
    view->replaceCharactersInRange(range, QString());
    view->didChangeText();
  }
  const auto at =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(insertionPoint) + adjustment);
  // At the end of a text without a final line break the sections start a line
  // of their own rather than join the last one.
  const QString rest = view->string();
  // The bounds are tested first because `at - 1` must be a valid index into the remaining text.
  if (at > 0 && at <= static_cast<std::uint64_t>(rest.size()) &&
      rest.at(static_cast<qsizetype>(at) - 1) != QLatin1Char('\n'))
    moving.prepend(QLatin1Char('\n'));
  view->replaceCharactersInRange({at, 0}, moving);
  view->collapseUndoStack(undoPosition);
  view->didChangeText();
}

// Changes the markers of a heading and all its descendants inside `section`, a copy whose first
// character stands at `offset` in the document. Later headings are handled first: the table's
// starts describe the unshifted text, and an edit moves only what follows it. With offset 40, a
// child at 52 is edited at index 12 before its parent at index 0.
void TOCAssistantOutlineView::recursivelyShiftLevelOfHeading(std::uint64_t rowid,
                                                             std::int64_t amount, QString& section,
                                                             std::uint64_t offset) const {
  // At the same level the text stays exactly as written, closing hashes included.
  if (amount == 0) return;
  const std::vector<std::uint64_t> children = childrenOf(rowid);
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    recursivelyShiftLevelOfHeading(*it, amount, section, offset);
  }
  const std::optional<TOCHeading> heading = headerWithPK(rowid);
  // Skips a row that is gone or starts ahead of the section, where the unsigned subtraction below
  // would wrap.
  if (!heading || heading->start < offset) return;
  const auto at = static_cast<qsizetype>(heading->start - offset);
  if (at >= section.size()) return;
  // A heading not written with leading hashes has no marker to lengthen or shorten, so its
  // characters are left in place.
  if (section.at(at) == QLatin1Char('#')) {
    if (amount < 0) {
      section.remove(at, static_cast<qsizetype>(-amount));
    } else {
      section.insert(at, QString(static_cast<qsizetype>(amount), QLatin1Char('#')));
    }
  }
  // Closing hashes as long as the opening ones.
  static const platform::RegularExpression closing(
      QStringLiteral("(?:\\A|\\n+)(#+)[ \\t]*(.*?)([ ]*#+[ ]*)$"),
      platform::regex_option::anchorsMatchLines);
  const qsizetype lineBreak = section.indexOf(QLatin1Char('\n'), at);
  const qsizetype lineEnd = lineBreak < 0 ? section.size() : lineBreak;
  const QString line = section.mid(at, lineEnd - at);
  // Raising "## Title ##" by one level gives "### Title ##" above, and this makes it "### Title
  // ###". A line such as "### Title" has no closing hashes, does not match and stays as it is. The
  // line break lies outside the replaced part.
  section.replace(at, lineEnd - at, closing.replacingMatches(line, QStringLiteral("$1 $2 $1")));
}

}  // namespace preview
