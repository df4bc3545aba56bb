#include "app/action_palette.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "app/document_window.h"
#include "app/editor_bridge.h"
#include "app/view_controller.h"
#include "appcore/log/log.h"
#include "appcore/query/query.h"
#include "editor/view/jnw_custom_text_view.h"
#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "platform/text/text_view.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/window_placement.h"
#include "preview/engine/document_database.h"
#include "preview/engine/zrn_engine.h"

namespace app {

namespace {

using preview::Utf16Range;

constexpr std::uint64_t kDatabaseDomain = 64;

// --- the fuzzy score ---------------------------------------------------------------
//
// The score adds containment bonuses to a match score M of the search text
// against the key. M follows each pattern byte to its next occurrence in the
// key: gaps cost, consecutive matches, word starts and camel-case humps earn.
// At the first four matches it also tries skipping the matched byte and keeps
// the better branch; past that depth it follows the first match only, so the
// walk is a loop and the stack stays flat whatever the text's length.
// Arithmetic is 32-bit and wraps (shift counts modulo 32), as the scores of
// long matches overflow.

constexpr int kBranchingDepth = 4;
constexpr std::int32_t kNoMatch = -1000;

constexpr std::int32_t wrapAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrapShift(std::uint32_t value, std::uint64_t count) {
  return static_cast<std::int32_t>(value << (count & 31));
}
static_assert(wrapAdd(wrapShift(2, 29), wrapShift(6, 29)) == 0);

constexpr unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
constexpr bool isLower(int c) { return c >= 'a' && c <= 'z'; }
constexpr bool isUpper(int c) { return c >= 'A' && c <= 'Z'; }
// A blank, a tab, or printable ASCII other than letters and digits.
constexpr bool isSeparator(int c) {
  if (c == ' ' || c == '\t') return true;
  if (c < 0x21 || c > 0x7e) return false;
  return !isLower(lower(static_cast<unsigned char>(c))) && !(c >= '0' && c <= '9');
}
static_assert(isSeparator('-') && isSeparator('\'') && !isSeparator('\n') && !isSeparator('x'));

struct MatchState {
  std::size_t pattern = 0;  // next pattern byte
  std::size_t key = 0;      // next key byte
  std::uint64_t run = 0;    // consecutive matches just made
  int previous = -1;        // the key byte before, -1 at the key's start
  int allowance = 3;        // leading gaps that cost 2
  int depth = 0;
  bool matched = false;
};

class Matcher {
 public:
  Matcher(std::string_view pattern, std::string_view key) : m_pattern(pattern), m_key(key) {}

  std::int32_t score(MatchState s) const {
    std::int32_t total = 0;  // what the followed chain has earned so far
    for (;;) {
      if (s.pattern == m_pattern.size() || s.key == m_key.size()) {
        std::int32_t end = s.run > 0 ? 3 : 0;
        if (s.pattern == m_pattern.size() && s.key < m_key.size()) {
          end = -static_cast<std::int32_t>(m_key.size() - s.key);
        }
        return s.matched ? wrapAdd(total, end) : kNoMatch;
      }
      // Walk to the next occurrence of the pattern byte.
      const unsigned char wanted = lower(static_cast<unsigned char>(m_pattern[s.pattern]));
      std::int32_t gaps = 0;
      bool gapped = false;
      while (s.key < m_key.size() && lower(static_cast<unsigned char>(m_key[s.key])) != wanted) {
        gaps -= gapCost(s.allowance);
        if (s.allowance > 0) --s.allowance;
        s.previous = static_cast<unsigned char>(m_key[s.key]);
        ++s.key;
        gapped = true;
      }
      if (s.key == m_key.size()) return s.matched ? wrapAdd(total, gaps) : kNoMatch;
      if (gapped) s.run = 0;

      const int c = static_cast<unsigned char>(m_key[s.key]);
      std::int32_t bonus = 0;
      if (s.run > 0) bonus = wrapAdd(bonus, wrapShift(4, s.run));
      if (s.previous < 0 || isSeparator(s.previous)) bonus = wrapAdd(bonus, 10);
      if (isUpper(c) && s.previous >= 0 && isLower(s.previous)) bonus = wrapAdd(bonus, 5);

      MatchState take = s;
      ++take.pattern;
      ++take.key;
      ++take.run;
      take.previous = c;
      take.allowance = 0;
      ++take.depth;
      take.matched = true;
      if (s.depth >= kBranchingDepth) {
        total = wrapAdd(total, wrapAdd(gaps, bonus));
        s = take;
        continue;
      }
      MatchState skip = s;
      ++skip.key;
      skip.run = 0;
      skip.previous = c;
      skip.allowance = std::max(s.allowance - 1, 0);
      ++skip.depth;
      skip.matched = true;
      const std::int32_t taken = wrapAdd(score(take), bonus);
      const std::int32_t skipped = wrapAdd(score(skip), -gapCost(s.allowance));
      return wrapAdd(total, wrapAdd(std::max(taken, skipped), gaps));
    }
  }

 private:
  static std::int32_t gapCost(int allowance) { return allowance > 0 ? 2 : 1; }
  std::string_view m_pattern;
  std::string_view m_key;
};

bool containsIgnoringCase(std::string_view text, std::string_view part) {
  const auto found =
      std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
        return lower(static_cast<unsigned char>(a)) == lower(static_cast<unsigned char>(b));
      });
  return found != text.end() || part.empty();
}

void sqlFuzzyScore(sqlite3_context* context, int, sqlite3_value** values) {
  auto text = [](sqlite3_value* value) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return bytes ? std::string_view(bytes, std::size_t(sqlite3_value_bytes(value)))
                 : std::string_view();
  };
  const std::string_view key = text(values[0]);
  const std::string_view search = text(values[1]);
  sqlite3_result_int(context, fuzzyScore(key, search));
}

// --- statements ---------------------------------------------------------------------

struct StatementFree {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFree>;

// A statement over one rowid parameter; null (logged with the context) when it
// cannot be prepared or bound.
Statement prepareForRowid(sqlite3* db, const char* sql, std::int64_t rowid,
                          const QString& context) {
  sqlite3_stmt* raw = nullptr;
  Statement statement;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) == SQLITE_OK) statement.reset(raw);
  if (!statement || sqlite3_bind_int64(statement.get(), 1, rowid) != SQLITE_OK) {
    const QByteArray hash = context.toUtf8();
    app_log_error(kDatabaseDomain, sqlite3_errmsg(db), context.isEmpty() ? nullptr : hash.data());
    return nullptr;
  }
  return statement;
}

// Every score of `data` against the search text, in one exclusive
// transaction. A failed statement is logged and the next one still runs.
void scoreRows(sqlite3* db, const std::string& search) {
  auto run = [db](const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      app_log_error(kDatabaseDomain, sqlite3_errmsg(db), nullptr);
    }
  };
  run("BEGIN EXCLUSIVE TRANSACTION;");
  char* update =
      sqlite3_mprintf("UPDATE data SET score = fuzzy_score(data.key, %Q);", search.c_str());
  run(update);
  sqlite3_free(update);
  run("COMMIT;");
}

Utf16Range clampToText(std::uint64_t start, std::uint64_t length, std::uint64_t textLength) {
  start = std::min(start, textLength);
  return {start, std::min(length, textLength - start)};
}

// The line holding `location`, with its line break.
Utf16Range lineRangeAt(const QString& text, std::uint64_t location) {
  const qsizetype at = qsizetype(location);
  const qsizetype start = at == 0 ? 0 : text.lastIndexOf(QLatin1Char('\n'), at - 1) + 1;
  const qsizetype newline = text.indexOf(QLatin1Char('\n'), at);
  const qsizetype end = newline < 0 ? text.size() : newline + 1;
  return {std::uint64_t(start), std::uint64_t(end - start)};
}

}  // namespace

// --- the fuzzy score ----------------------------------------------------------------

std::int32_t fuzzyScore(std::string_view key, std::string_view search) noexcept {
  if (search.empty()) return 0;
  std::int32_t score = 0;
  if (key.find(search) != std::string_view::npos) score = wrapShift(2, search.size());
  if (containsIgnoringCase(key, search)) score = wrapAdd(score, wrapShift(6, search.size()));
  return wrapAdd(score, Matcher(search, key).score({}));
}

bool addFunctionsToDB(sqlite3* db) noexcept {
  if (!db) return false;
  return sqlite3_create_function(db, "fuzzy_score", 2, SQLITE_UTF8, nullptr, &sqlFuzzyScore,
                                 nullptr, nullptr) == SQLITE_OK;
}

// --- ActionViewTableView --------------------------------------------------------------

ActionViewTableView::ActionViewTableView(QWidget* parent) : JNWSQLiteTableView(parent) {
  // The search field keeps the focus also when a row is clicked: its keys
  // (Escape, Return, the arrows, typing) stay the palette's.
  setFocusPolicy(Qt::NoFocus);
  connect(this, &QAbstractItemView::doubleClicked, this, [this] { actOnSelectedRow(this); });
}

void ActionViewTableView::reloadData() {
  JNWSQLiteTableView::reloadData();
  if (numberOfRows() > 0) {
    selectRowIndexes({0});
    scrollToTop();
  }
}

void ActionViewTableView::actOnSelectedRow(QObject*) { emit rowChosen(); }

bool ActionViewTableView::selectedRowid(std::int64_t* rowid) {
  const std::vector<std::int64_t> rows = selectedRowIndexes();
  sqlite_cached_query* q = query();
  if (rows.empty() || !q) return false;
  sqlite_cell* cells = sqlite_cached_query_copy_row(q, std::uint64_t(rows.front()));
  if (!cells) return false;
  const bool found = cells[0].kind == 1;
  if (found) *rowid = cells[0].value.integer;
  sqlite_cells_free(cells, std::uint64_t(std::max(sqlite_cached_query_column_count(q), 0)));
  std::free(cells);
  return found;
}

// --- ActionViewController -------------------------------------------------------------

// What the scoring tasks share with the controller (any thread).
struct ActionViewController::Scoring {
  std::shared_ptr<preview::DocumentDatabase> database;  // set on the main thread before use
  std::mutex mutex;
  std::string search;            // the field's latest text (no shared Qt data across threads)
  std::uint64_t generation = 0;  // one per keystroke; a task that a later one overtook is dropped

  // Scores the rows against the latest text when `generation` is still the
  // latest (0: any), under the database's lock.
  void scoreLatest(std::uint64_t wanted) {
    std::string text;
    {
      std::lock_guard lock(mutex);
      if (wanted != 0 && wanted != generation) return;
      text = search;
    }
    const preview::DocumentDatabase::Lock held = database->lock();
    scoreRows(database->handle(), text);
  }
};

ActionViewController::ActionViewController(QObject* parent)
    : platform::ViewController(parent), m_scoring(std::make_shared<Scoring>()) {}

ActionViewController::~ActionViewController() = default;

QWidget* ActionViewController::loadView() {
  m_tableView = new ActionViewTableView;
  m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
  m_tableView->preserveSelectedRows = false;  // every reload selects the first row
  m_tableView->options = JNWSQLiteViewOptions::searchField | JNWSQLiteViewOptions::noHeader;
  platform::StackView* stack = m_tableView->enclosingStackView();
  m_searchField = m_tableView->searchField();
  // The text scores the rows here instead of filtering the table.
  disconnect(m_searchField, &QLineEdit::textChanged, m_tableView,
             &JNWSQLiteTableView::controlTextDidChange);
  connect(m_searchField, &QLineEdit::textChanged, this,
          &ActionViewController::controlTextDidChange);
  m_searchField->installEventFilter(this);
  connect(m_tableView, &ActionViewTableView::rowChosen, this, [this] { emit sheetEnded(1); });
  stack->setMinimumSize(300, 200);
  return stack;
}

void ActionViewController::viewDidLoad() {
  if (m_tableView) addFunctionsToDB(sqlite_cached_query_db(m_tableView->query()));
}

void ActionViewController::setScoringTarget(std::shared_ptr<preview::DocumentDatabase> database,
                                            std::weak_ptr<preview::ZRNEngine> engine) {
  m_rebuilds.reset();
  m_scoring = std::make_shared<Scoring>();
  m_scoring->database = std::move(database);
  m_engine = std::move(engine);
}

void ActionViewController::setFollowsRebuilds(bool on) {
  m_rebuilds.reset();
  auto engine = m_engine.lock();
  if (!on || !engine || !m_scoring->database) return;
  // A run rebuilds `data` with every score at 0; the list keeps its order
  // for the text in the field.
  m_rebuilds = platform::NotificationCenter::defaultCenter().addObserver(
      preview::kZRNEngineDBUpdatedNotification, engine.get(),
      [scoring = m_scoring](const platform::Notification&) {
        // Runs post from engine Q; the main thread's notice rebuilt no `data`.
        if (platform::isMainThread()) return;
        bool searching;
        {
          std::lock_guard lock(scoring->mutex);
          searching = !scoring->search.empty();
        }
        if (searching) scoring->scoreLatest(0);
      });
}

void ActionViewController::controlTextDidChange() {
  if (!m_searchField || !m_tableView) return;
  const std::string search = m_searchField->text().toStdString();
  std::uint64_t generation;
  {
    std::lock_guard lock(m_scoring->mutex);
    m_scoring->search = search;
    generation = ++m_scoring->generation;
  }
  if (m_scoring->database) {
    // On engine Q, after any run queued before: never inside its transaction.
    // Once the wrapper is gone nothing else writes the database.
    if (auto engine = m_engine.lock()) {
      engine->performOnEngineQueue(
          [scoring = m_scoring, generation] { scoring->scoreLatest(generation); });
    } else {
      m_scoring->scoreLatest(generation);
    }
    return;
  }
  if (sqlite3* db = sqlite_cached_query_db(m_tableView->query())) {
    sqlite_cached_query_lock();
    scoreRows(db, search);
    sqlite_cached_query_unlock();
  }
}

bool ActionViewController::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_searchField || event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (preview::isActKey(*key)) {
    emit sheetEnded(1);
    return true;
  }
  if (key->key() == Qt::Key_Escape) {
    if (!m_searchField->text().isEmpty()) {
      m_searchField->clear();
    } else {
      emit sheetEnded(0);
    }
    return true;
  }
  switch (key->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      // The list moves its selection; the field keeps the focus.
      m_searchField->event(event);
      m_searchField->setFocus();
      return true;
    default:
      return false;
  }
}

// --- ActionWindow -----------------------------------------------------------------------

ActionWindow::ActionWindow(ActionViewController* content, QWidget* parent)
    : platform::Window(parent) {
  menuBar()->setVisible(false);
  content->setParent(this);
  setContentViewController(content);
  // Delete goes to the list, as the arrow keys do; the field keeps its text.
  handleAction(QStringLiteral("delete:"), [content](QObject*) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(content->tableView(), &press);
  });
  // The palette belongs to no document: a new tab opens nothing here rather
  // than in the window under the sheet.
  handleAction(
      QStringLiteral("newTab:"), [](QObject*) {},
      [](platform::ItemState& item) { item.enabled = false; });
}

void ActionWindow::closeEvent(QCloseEvent* event) {
  emit closeRequested();
  event->accept();
}

// --- ActionWindowController -----------------------------------------------------------

ActionWindowController::ActionWindowController(ActionWindow* window)
    : platform::WindowController(window),
      m_content(static_cast<ActionViewController*>(window->contentViewController())) {
  configureWindow();
  connect(m_content, &ActionViewController::sheetEnded, this, &ActionWindowController::endSheet);
  connect(window, &ActionWindow::closeRequested, this, [this] { endSheet(0); });
}

ActionWindowController::~ActionWindowController() {
  stopObservingData();
  // The list lets go of its query while both databases are still open.
  if (auto* table = m_content ? m_content->tableView() : nullptr) table->setQuery(nullptr);
  sqlite3_close(m_sample);
}

std::unique_ptr<ActionWindowController> ActionWindowController::forWindow(ZRNTextWindow& window) {
  auto controller =
      std::make_unique<ActionWindowController>(new ActionWindow(new ActionViewController, &window));
  QVViewController* content = window.viewController();
  content->view();
  controller->m_ownTextView = std::make_unique<EditorAssistantView>(content->textView());
  QString hash;
  const QByteArray path = window.documentPath().toUtf8();
  if (!path.isEmpty()) {
    char* made = path_hash_string(path.constData());
    hash = QString::fromUtf8(made);
    std::free(made);
  }
  controller->setDocument(content->zrnEngine(), controller->m_ownTextView.get(), hash);
  return controller;
}

void ActionWindowController::configureWindow() {
  platform::Window* w = window();
  w->setWindowFlag(Qt::WindowMinimizeButtonHint, false);
  // A sheet has no title to show; this window has a frame that would show one.
  w->setWindowTitle(QString());

  if (sqlite3_open(":memory:", &m_sample) != SQLITE_OK) {
    sqlite3_close(m_sample);
    m_sample = nullptr;
    return;
  }
  sqlite3_exec(m_sample,
               "CREATE TABLE data (rowid INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, label TEXT "
               "NOT NULL, key TEXT NOT NULL, source TEXT DEFAULT NULL, id INTEGER NOT NULL DEFAULT "
               "-1, score REAL DEFAULT 0);"
               "INSERT INTO data (label, key) VALUES ('foo bar bat', 'foo bar bat'), "
               "('football', 'football'), ('wombat', 'wombat'), ('bar', 'bar');",
               nullptr, nullptr, nullptr);
  ActionViewTableView* table = m_content->tableView();
  table->hideRowID = true;
  table->setQuery(
      sqlite_cached_query_new(m_sample, "rowid, label", "data", "WHERE score > -1000",
                              "ORDER BY data.score DESC, data.label COLLATE NOCASE ASC"));
  addFunctionsToDB(m_sample);
}

void ActionWindowController::setDocument(const std::shared_ptr<preview::ZRNEngine>& engine,
                                         preview::AssistantTextView* textView,
                                         const QString& contextHash) {
  m_link.setLinkedTextView(textView);
  m_contextHash = contextHash;
  stopObservingData();
  m_engine = engine;
  m_database = engine ? engine->database() : nullptr;
  m_link.db = m_database;
  m_content->setScoringTarget(m_database, m_engine);
  if (m_database && m_database->handle()) {
    ActionViewTableView* table = m_content->tableView();
    sqlite_cached_query_set_db(table->query(), m_database->handle());
    {
      const preview::DocumentDatabase::Lock held = m_database->lock();
      addFunctionsToDB(m_database->handle());
    }
    table->setQuery(table->query());
  }
  window()->setFrameAutosaveName(QStringLiteral("ActionView"));
}

bool ActionWindowController::isSheetVisible() const {
  return isWindowLoaded() && const_cast<ActionWindowController*>(this)->window()->isVisible();
}

void ActionWindowController::showActionView(QWidget* parent) {
  if (isSheetVisible()) return;
  if (auto engine = m_engine.lock(); engine && !m_observingData) {
    engine->startObservingData();
    m_observingData = true;
  }
  m_content->setFollowsRebuilds(true);
  m_content->searchField()->clear();
  m_returnFocus = parent ? parent->window()->focusWidget() : nullptr;
  platform::Window* sheet = window();
  if (parent && sheet->parentWidget() != parent) sheet->setParent(parent, sheet->windowFlags());
  sheet->setWindowFlag(Qt::Sheet);
  sheet->setWindowModality(Qt::WindowModal);
  if (parent) {
    const QRect frame = parent->frameGeometry();
    platform::placeWindow(
        sheet, QRect(QPoint(frame.center().x() - sheet->width() / 2, frame.top()), sheet->size()));
  }
  sheet->show();
  sheet->raise();
  sheet->activateWindow();
  m_content->searchField()->setFocus();
}

void ActionWindowController::endSheet(int returnCode) {
  if (!isSheetVisible()) return;
  platform::Window* sheet = window();
  // The keys go back to where they were before the sheet (the editor); asked
  // while the sheet still shows, before the window system moves the focus.
  QWidget* parent = sheet->parentWidget();
  if (parent) parent->activateWindow();
  sheet->hide();
  if (parent) {
    if (m_returnFocus && m_returnFocus->window() == parent && m_returnFocus->isVisible())
      m_returnFocus->setFocus(Qt::OtherFocusReason);
    else if (auto* window = qobject_cast<platform::Window*>(parent))
      window->restoreFirstResponder();
  }
  sheetDidEnd(returnCode);
}

void ActionWindowController::sheetDidEnd(int returnCode) {
  std::int64_t rowid = 0;
  if (returnCode == 1 && m_content->tableView()->selectedRowid(&rowid)) actOnRow(rowid);
  stopObservingData();
}

void ActionWindowController::stopObservingData() {
  m_content->setFollowsRebuilds(false);
  if (!m_observingData) return;
  m_observingData = false;
  if (auto engine = m_engine.lock()) engine->stopObservingData();
}

void ActionWindowController::actOnRow(std::int64_t rowid) {
  if (!m_database || !m_database->handle()) return;
  sqlite3* db = m_database->handle();
  int source = -1;
  std::int64_t id = -1;
  QString key;
  std::optional<Utf16Range> stored;
  {
    const preview::DocumentDatabase::Lock held = m_database->lock();
    Statement row = prepareForRowid(db, "SELECT source,id,key FROM data WHERE ROWID = ?1;", rowid,
                                    m_contextHash);
    if (!row || sqlite3_step(row.get()) != SQLITE_ROW) return;
    source = sqlite3_column_int(row.get(), 0);
    id = sqlite3_column_int64(row.get(), 1);
    key = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(row.get(), 2)));
    const char* rangeQuery = source == 1   ? "SELECT start,len FROM change WHERE ROWID = ?1;"
                             : source == 3 ? "SELECT start,len FROM toc WHERE ROWID = ?1;"
                                           : nullptr;
    if (rangeQuery) {
      Statement range = prepareForRowid(db, rangeQuery, id, m_contextHash);
      if (range && sqlite3_step(range.get()) == SQLITE_ROW) {
        stored = Utf16Range{
            std::uint64_t(std::max<std::int64_t>(sqlite3_column_int64(range.get(), 0), 0)),
            std::uint64_t(std::max<std::int64_t>(sqlite3_column_int64(range.get(), 1), 0))};
      }
    }
  }
  preview::AssistantTextView* view = m_link.linkedTextView();
  switch (source) {
    case 0:
      qInfo("Asset selected");
      break;
    case 1:
    case 3: {
      if (!view || !stored) break;
      // The database lags behind typing: its ranges may reach past the text.
      const QString text = view->string();
      const Utf16Range range =
          clampToText(stored->location, stored->length, std::uint64_t(text.size()));
      if (source == 1) {
        m_link.locate(range, range, false, this);
      } else {
        m_link.locate(range, lineRangeAt(text, range.location), true, this);
      }
      break;
    }
    case 2: {
      if (!view) break;
      const Utf16Range selected = view->selectedRange();
      const QString label = QLatin1Char('[') + key + QLatin1Char(']');
      if (selected.length > 0) {
        const QString word =
            view->string().mid(qsizetype(selected.location), qsizetype(selected.length));
        view->insertText(QLatin1Char('[') + word + QLatin1Char(']') + label, selected);
      } else {
        view->insertText(label, selected);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace app
