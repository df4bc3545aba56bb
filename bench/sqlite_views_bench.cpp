// SQLite table view benchmarks over an event-log-shaped table, in a window
// painted offscreen: first paint (query set, columns built and sized, first
// screen painted), page down from positions across the table with a jump to
// the end, a one-word search from keystroke to painted rows, and the reload
// after a commit with a selected row kept.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <map>
#include <memory>
#include <string>

#include "appcore/kit/sqlite_table_view.h"
#include "bench/bench_application.h"
#include "platform/dispatch.h"

namespace {

// One database file per row count, made once.
sqlite3* eventDatabase(std::int64_t rows) {
  static QTemporaryDir dir;
  // The connections stay open for the whole process and are shared by row count, so benchmarks
  // asking for 1,000,000 rows work on the same table. Rows committed by the reload benchmark stay
  // in it for whatever runs afterwards.
  static std::map<std::int64_t, sqlite3*> open;
  if (auto it = open.find(rows); it != open.end()) return it->second;
  sqlite3* db = nullptr;
  const std::string path = dir.filePath(QString("events-%1.sqlite").arg(rows)).toStdString();
  sqlite3_open(path.c_str(), &db);
  // Every column is computed from x, so the table is the same in each run. Row x = 7 gets priority
  // 1 << 2 = 4, domain 1 << 7 = 128, timestamp 1700000007, the path notes-7 and the word needle.
  // One row in a thousand holds that word: 100 matches in 100,000 rows, 1,000 in 1,000,000.
  const std::string sql =
      "PRAGMA journal_mode = WAL; PRAGMA mmap_size = 268435456;"  // as the event log's own
      "CREATE TABLE event (priority INTEGER NOT NULL, domain INTEGER NOT NULL,"
      " timestamp DATETIMEINTFIXED NOT NULL, description TEXT, context text);"
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
      std::to_string(rows) +
      ") INSERT INTO event SELECT 1 << (1 + x % 3), 1 << (x % 8), 1700000000 + x,"
      " 'Opened document number ' || x || CASE WHEN x % 1000 = 7 THEN ' needle' ELSE '' END,"
      " '/home/user/Documents/notes-' || (x % 50) || '.zn' FROM c;";
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  open[rows] = db;
  return db;
}

sqlite_cached_query* eventQuery(sqlite3* db) {
  // SQLite leaves the implicit rowid out of *, so it is asked for by name and comes first.
  return sqlite_cached_query_new(db, "rowid, *", "event", nullptr, nullptr);
}

// The table in its stack in a window of the Event Log's size.
struct Window {
  // Adding the stack to the layout makes it a child of host, so it goes away with the window.
  // Showing the window and processing events here keeps that setup out of the timings.
  Window() {
    table = new JNWSQLiteTableView;
    table->options = JNWSQLiteViewOptions::searchField | JNWSQLiteViewOptions::tablesPopup;
    host.setLayout(new QVBoxLayout);
    host.layout()->addWidget(table->enclosingStackView());
    host.resize(550, 625);
    host.show();
    QApplication::processEvents();
  }
  void paint() {
    // repaint() draws at once instead of queuing an update as update() would; the events processed
    // next let work queued meanwhile finish inside the measured span.
    table->viewport()->repaint();
    QApplication::processEvents();
  }
  QWidget host;
  JNWSQLiteTableView* table;
};

void BM_FirstPaint(benchmark::State& state) {
  sqlite3* db = eventDatabase(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();  // the CPU column counts query, columns and paint alone
    auto window = std::make_unique<Window>();
    state.ResumeTiming();
    QElapsedTimer timer;
    // Started only once the empty window is up, so the manual time begins with setting the query.
    timer.start();
    window->table->setQuery(eventQuery(db));
    window->paint();
    state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    state.PauseTiming();
    window.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstPaint)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_PageDown(benchmark::State& state) {
  sqlite3* db = eventDatabase(1000000);
  Window window;
  window.table->setQuery(eventQuery(db));
  window.paint();
  QScrollBar* bar = window.table->verticalScrollBar();
  const std::int64_t rows = window.table->numberOfRows();
  const double start[] = {0, 0.25, 0.5, 0.9};
  double worst = 0;
  std::int64_t pages = 0;
  for (auto _ : state) {
    for (double at : start) {
      // Positions the view at a fraction of the table, 0.9 giving row 900,000 of 1,000,000, and
      // paints it before the timer starts, so a sample holds just the page step and its paint.
      window.table->scrollTo(window.table->model()->index(static_cast<int>(rows * at), 0),
                             QAbstractItemView::PositionAtTop);
      window.paint();
      for (int page = 0; page < 5; ++page) {
        QElapsedTimer timer;
        timer.start();
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        window.paint();
        const double seconds = timer.nsecsElapsed() / 1e9;
        worst = std::max(worst, seconds);
        state.SetIterationTime(seconds);
        ++pages;
      }
    }
    // A jump to the end, painted.
    QElapsedTimer timer;
    timer.start();
    bar->setValue(bar->maximum());
    window.paint();
    // The jump can set the worst time too, but it is not counted in pages.
    worst = std::max(worst, timer.nsecsElapsed() / 1e9);
    window.table->scrollToTop();
  }
  state.counters["worst_ms"] = worst * 1000;
  state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK(BM_PageDown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SearchOneWord(benchmark::State& state) {
  sqlite3* db = eventDatabase(state.range(0));
  Window window;
  window.table->setQuery(eventQuery(db));
  window.paint();
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    window.table->searchField()->setText("needle");
    window.paint();
    state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    state.PauseTiming();
    // The field has to be emptied between iterations: setting the same text again would signal no
    // change, and no new search would start. The manual time is already recorded by then.
    window.table->searchField()->clear();
    window.paint();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(window.table->numberOfRows());
}
BENCHMARK(BM_SearchOneWord)
    ->Arg(100000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_ReloadAfterCommitKeepingSelection(benchmark::State& state) {
  sqlite3* db = eventDatabase(state.range(0));
  Window window;
  window.table->setQuery(eventQuery(db));
  window.paint();
  window.table->selectRowIndexes({12});
  for (auto _ : state) {
    // Read afresh in each iteration, because every commit leaves the table one row longer.
    const std::int64_t before = window.table->numberOfRows();
    QElapsedTimer timer;
    timer.start();
    sqlite3_exec(db, "INSERT INTO event VALUES (2, 4, 1800000000, 'Committed meanwhile', NULL);",
                 nullptr, nullptr, nullptr);
    // This loop occupies the main thread, so it has to run both the Qt events and the platform's
    // main queue itself for the reload to get through. It ends only when the row count differs, so
    // the inserted row must be one the view's query shows.
    while (window.table->numberOfRows() == before) {
      QApplication::processEvents();
      platform::runMainQueue();
    }
    window.paint();
    state.SetIterationTime(timer.nsecsElapsed() / 1e9);
  }
  // 1 if row index 12 alone is still selected after the last reload, otherwise 0.
  state.counters["kept"] = window.table->selectedRowIndexes() == std::vector<std::int64_t>{12};
}
BENCHMARK(BM_ReloadAfterCommitKeepingSelection)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

// Qt widgets need an application object before they are built, hence this helper in place of
// BENCHMARK_MAIN.
int main(int argc, char** argv) { return bench_support::run_in_application(argc, argv); }
