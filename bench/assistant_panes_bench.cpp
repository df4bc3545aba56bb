// Assistant pane benchmarks over documents of 1 and 10 MB, with panes in a
// window painted offscreen and a document database that the wrapper fills:
// the caret's heading lookup that runs on every caret move (2,000 headings a
// megabyte, outline expanded), the update after a commit (expansion update,
// reload, caret lookup), and accepting 100 selected changes as one undo step.
// The text view is the tests' fake editor, whose undo keeps whole-text
// snapshots: its copies are part of the accept figure.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHBoxLayout>
#include <memory>

#include "bench/bench_application.h"
#include "platform/user_defaults.h"
#include "preview/assistants/critic_assistant_table_view.h"
#include "preview/assistants/toc_assistant_outline_view.h"
#include "preview/engine/zrn_engine.h"
#include "tests/preview/assistants/fake_editor.h"

namespace {

// About `megabytes` MB in sections of ~500 bytes under headings of levels 1
// to 3; every 20th section holds a CriticMarkup addition.
QString document(int megabytes) {
  QString text;
  const QString para = QStringLiteral(
      "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
      "incididunt ut labore et dolore magna aliqua. Ut enim ad minim veniam, quis nostrud "
      "exercitation ullamco laboris nisi ut aliquip ex ea commodo consequat.\n\n");
  const int sections = megabytes * 2000;
  for (int i = 0; i < sections; ++i) {
    text += QString(i % 3 + 1, QLatin1Char('#')) + QStringLiteral(" Heading %1\n\n").arg(i);
    text += para;
    text += (i % 20 == 0) ? QStringLiteral("Text with {++an addition++} here.\n\n") : para;
  }
  return text;
}

void spin() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

struct Window {
  explicit Window(int megabytes) {
    platform::UserDefaults::standard().registerDefaults({{QStringLiteral("EXT_CRITIC"), true}});
    engine = std::make_unique<preview::ZRNEngine>();
    host = std::make_unique<QWidget>();
    host->setLayout(new QHBoxLayout);
    editor = new assist_test::FakeEditor(document(megabytes));
    host->layout()->addWidget(editor);
    engine->setConnectedTextStorage(editor);
    engine->startObservingChanges();
    engine->startObservingTOC();
    while (engine->isUpdating() || engine->tocUndoStackHash() != editor->undoStackHash() ||
           engine->changeUndoStackHash() != editor->undoStackHash()) {
      engine->processZRNFromTextStorage(editor, false);
      spin();
    }
    toc = new preview::TOCAssistantOutlineView;
    configure(toc, "rowid, key, expanded, children", "toc", "WHERE parent is NULL");
    toc->hideChildrenCount = true;
    changes = new preview::CriticAssistantTableView;
    changes->hideRowID = true;
    configure(changes, "rowid, key", "change", "");
    host->resize(900, 700);
    host->show();
    spin();
  }
  ~Window() {
    host.reset();  // the panes go before the wrapper
    engine->stopObservingChanges();
    engine->stopObservingTOC();
  }
  template <class Pane>
  void configure(Pane* pane, const char* select, const char* table, const char* where) {
    pane->options = 9;
    pane->scrollToMatchSelectedRow = true;
    pane->db = engine->database();
    pane->tableName = QString::fromUtf8(table);
    pane->setLinkedTextView(editor);
    host->layout()->addWidget(pane->enclosingStackView());
    pane->setQuery(
        sqlite_cached_query_new(engine->db(), select, table, where, "ORDER BY start ASC"));
  }

  std::unique_ptr<preview::ZRNEngine> engine;
  std::unique_ptr<QWidget> host;
  assist_test::FakeEditor* editor;
  preview::TOCAssistantOutlineView* toc;
  preview::CriticAssistantTableView* changes;
};

std::unique_ptr<Window> held;

Window& window(int megabytes) {
  static int size = 0;
  if (!held || size != megabytes) {
    held.reset();
    held = std::make_unique<Window>(megabytes);
    size = megabytes;
  }
  return *held;
}

void BM_SelectCurrentHeading(benchmark::State& state) {
  Window& w = window(static_cast<int>(state.range(0)));
  w.toc->expandAll();
  const auto length = static_cast<std::uint64_t>(w.editor->string().size());
  std::uint64_t step = 0;
  for (auto _ : state) {
    // A caret move: the observer runs selectCurrentHeading.
    w.editor->setSelectedRange({(step++ * 7919 * 131) % length, 0});
  }
  state.SetLabel(std::to_string(state.range(0)) + " MB");
}
BENCHMARK(BM_SelectCurrentHeading)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

void BM_DataChanged(benchmark::State& state) {
  Window& w = window(1);
  w.editor->setSelectedRange({uint64_t(w.editor->string().size() / 2), 0});
  for (auto _ : state) w.toc->dataChanged();
  state.SetLabel("1 MB");
}
BENCHMARK(BM_DataChanged)->Unit(benchmark::kMillisecond);

void BM_AcceptHundredChanges(benchmark::State& state) {
  Window& w = window(1);
  std::vector<std::int64_t> rows;
  for (std::int64_t i = 0; i < 100; ++i) rows.push_back(i);
  for (auto _ : state) {
    w.changes->selectRowIndexes(rows);
    w.changes->acceptAction(nullptr);
    state.PauseTiming();
    w.editor->undo();
    state.ResumeTiming();
  }
  state.SetLabel("1 MB");
}
BENCHMARK(BM_AcceptHundredChanges)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_in_application(argc, argv, [] { held.reset(); });
}
