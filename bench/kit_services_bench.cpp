// Kit services at launch and per window: the install pass over the shipped
// resources when every installed copy is current, and applying a theme file
// to a window with four lists, a text view and a search field (the call and
// the events it queues, offscreen).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QUrl>

#include "appcore/kit/resource_manager.h"
#include "appcore/kit/sqlite_outline_view.h"
#include "appcore/kit/sqlite_table_view.h"
#include "appcore/kit/view_themer.h"
#include "bench/bench_application.h"
#include "platform/alert.h"
#include "platform/text/text_view.h"
#include "platform/widgets/window.h"

namespace {

const QString kShipped = QStringLiteral(ZRN_SUPPORT_RESOURCES);

const std::pair<const char*, const char*> kKinds[] = {{"theme", "Zarnith Software/Themes v2"},
                                                      {"json", "Zarnith Software/Expansions"},
                                                      {"dict", "Zarnith Software/Dictionaries"},
                                                      {"css", "Zarnith Software/CSS"}};

void installPass() {
  for (const auto& [extension, folder] : kKinds)
    JNWResourceManager::installDefaultResourcesForExtension(extension, folder);
}

void BM_InstallPassAllCurrent(benchmark::State& state) {
  QTemporaryDir support;
  qputenv("XDG_DATA_HOME", support.path().toUtf8());
  JNWResourceManager::sharedController().setBundleResourcePath(kShipped);
  platform::ScriptedAlertResponder noQuestions;
  installPass();  // first launch: everything copied
  for (auto _ : state) installPass();
  if (!noQuestions.alerts().empty()) state.SkipWithError("the pass asked a question");
}
BENCHMARK(BM_InstallPassAllCurrent)->Unit(benchmark::kMillisecond);

void BM_ApplyThemeToWindow(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db,
               "CREATE TABLE item (key TEXT, start INTEGER, note TEXT);"
               "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 500)"
               " INSERT INTO item SELECT 'row ' || x, x, 'note' FROM c;"
               "CREATE TABLE toc (rowid INTEGER PRIMARY KEY, key TEXT, start INTEGER, len INTEGER,"
               " parent INTEGER, expanded INTEGER DEFAULT 0, children INTEGER DEFAULT 0,"
               " ignore INTEGER DEFAULT 0);"
               "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200)"
               " INSERT INTO toc (key, start, len) SELECT 'Heading ' || x, x * 10, 10 FROM c;",
               nullptr, nullptr, nullptr);
  platform::Window window;
  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  for (int i = 0; i < 2; ++i) {
    auto* table = new JNWSQLiteTableView;
    table->options = i == 0 ? JNWSQLiteViewOptions::searchField : 0;
    row->addWidget(table->enclosingStackView());
    table->setQuery(
        sqlite_cached_query_new(db, "rowid, key, start, note", "item", nullptr, nullptr));
    auto* outline = new JNWSQLiteOutlineView;
    row->addWidget(outline->enclosingStackView());
    outline->setQuery(sqlite_cached_query_new(db, "rowid, key, expanded, children", "toc",
                                              "WHERE parent is NULL", "ORDER BY start ASC"));
  }
  auto* text = new platform::TextView;
  text->replaceCharacters({0, 0}, QStringLiteral("Some text in the view.\n").repeated(200));
  row->addWidget(text);
  window.setCentralWidget(content);
  window.resize(1200, 700);
  window.show();
  QApplication::processEvents();

  // Each round switches between two themes of other colours and metrics.
  const QUrl themes[] = {QUrl::fromLocalFile(kShipped + "/Modern Red.theme"),
                         QUrl::fromLocalFile(kShipped + "/Printing.theme")};
  auto& themer = JNWViewThemer::sharedThemer();
  int round = 0;
  for (auto _ : state) {
    if (state.range(0) == 2) {
      window.update();
      for (QWidget* w : window.findChildren<QWidget*>()) w->update();
    } else if (!themer.applyThemeFromURLToWindow(themes[round++ % 2], &window))
      state.SkipWithError("no theme");
    if (state.range(0) == 0) state.PauseTiming();
    QApplication::processEvents();
    if (state.range(0) == 0) state.ResumeTiming();
  }
  window.close();
  sqlite3_close_v2(db);
}
// Argument 0: the apply call alone; 1: with the events it queues (the
// repaint); 2: no theme, every widget repainted (the window's own paint cost).
BENCHMARK(BM_ApplyThemeToWindow)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench_support::run_in_application(argc, argv); }
