// The markup engine wrapper: a whole run with every kind of result observed,
// the main thread's cost of a request, and the table-of-contents search.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "markup/token_slab_internal.h"
#include "platform/dispatch.h"
#include "platform/user_defaults.h"
#include "preview/engine/zrn_engine.h"

namespace {

using preview::ZRNEngine;

// Adds images, CriticMarkup and link definitions to the generated document,
// one of each every few paragraphs.
std::string benchDocument(std::size_t bytes) {
  const std::string base = bench_support::generate_document(bytes);
  std::string out;
  out.reserve(base.size() + base.size() / 8);
  std::size_t from = 0;
  int paragraph = 0;
  for (std::size_t at = base.find("\n\n"); at != std::string::npos; at = base.find("\n\n", from)) {
    out.append(base, from, at + 2 - from);
    from = at + 2;
    if (++paragraph % 8 == 0) {
      const std::string n = std::to_string(paragraph);
      out += "An ![image " + n + "](images/picture" + n + ".png) with {++an addition " + n +
             "++}{>>a comment<<} and {~~old~>new~~} text.\n\n[def" + n + "]: files/doc" + n +
             ".pdf\n\n";
    }
  }
  out.append(base, from);
  return out;
}

// A text that changes its undo state on every edit, as the editor's does.
class BenchSource : public preview::TextSource {
 public:
  explicit BenchSource(std::string text)
      : m_text(std::make_shared<const std::string>(std::move(text))) {}
  void touch() { ++m_hash; }
  std::shared_ptr<const std::string> utf8Text() const override { return m_text; }
  preview::Utf16Range editedRange() const override { return {m_text->size() / 2, 0}; }
  preview::Utf16Range selectedRange() const override { return {0, 0}; }
  std::uint64_t undoStackHash() const override { return m_hash; }
  const void* undoStackPointer() const override { return &m_hash; }
  bool isDirty() const override { return true; }

 private:
  std::shared_ptr<const std::string> m_text;
  std::uint64_t m_hash = 1;
};

void observeEverything(ZRNEngine& e, bool start = true) {
  if (!start) {
    e.stopObservingPreview();
    e.stopObservingAssets();
    e.stopObservingChanges();
    e.stopObservingReferences();
    e.stopObservingTOC();
    e.stopObservingData();
    return;
  }
  e.startObservingPreview();
  e.startObservingAssets();
  e.startObservingChanges();
  e.startObservingReferences();
  e.startObservingTOC();
  e.startObservingData();
}

// Waits for the runs under way, serving the main queue.
void settle(ZRNEngine& engine) {
  while (engine.isUpdating()) {
    platform::runMainQueue();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Footnotes and CriticMarkup parsed as such (second argument 1) or, with the
// settings' defaults, as plain brackets and text (0).
class NotesAndCritic {
 public:
  explicit NotesAndCritic(bool on) : m_on(on) {
    if (!m_on) return;
    for (const char* key : {"EXT_NOTES", "EXT_CRITIC"}) {
      platform::UserDefaults::standard().setValue(QLatin1String(key), true);
    }
  }
  ~NotesAndCritic() {
    if (!m_on) return;
    for (const char* key : {"EXT_NOTES", "EXT_CRITIC"}) {
      platform::UserDefaults::standard().removeValue(QLatin1String(key));
    }
  }
  NotesAndCritic(const NotesAndCritic&) = delete;
  NotesAndCritic& operator=(const NotesAndCritic&) = delete;

 private:
  bool m_on;
};

// Parse, preview HTML with the caret marker, five tables and the commit.
void BM_RunEveryKindObserved(benchmark::State& state) {
  BenchSource source(benchDocument(std::size_t(state.range(0))));
  NotesAndCritic extensions(state.range(1) != 0);
  ZRNEngine engine;
  engine.setTransclusionFolderPath(QStringLiteral("/tmp"));
  engine.setConnectedTextStorage(&source);
  observeEverything(engine);
  settle(engine);
  const double cpu0 = processCpuMs();
  for (auto _ : state) {
    source.touch();
    engine.processZRNFromTextStorage(&source, false);  // waits for engine Q
    platform::runMainQueue();                          // the run's end
  }
  // The run's own CPU time, all threads: on a loaded machine the wall time
  // also counts the time the run waited for a core.
  state.counters["run_cpu_ms"] = (processCpuMs() - cpu0) / double(state.iterations());
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(engine.db(), "SELECT count(*) FROM data", -1, &count, nullptr);
  if (sqlite3_step(count) == SQLITE_ROW)
    state.counters["rows"] = double(sqlite3_column_int64(count, 0));
  sqlite3_finalize(count);
  observeEverything(engine, false);
}
// Whole-text runs are long: a few rounds are enough.
BENCHMARK(BM_RunEveryKindObserved)
    ->Args({1 << 20, 0})
    ->Args({10 << 20, 0})
    ->Args({1 << 20, 1})
    ->Args({10 << 20, 1})
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);
// A 100 KB document's run is short: a key's refresh, timed over many.
BENCHMARK(BM_RunEveryKindObserved)
    ->Args({100 << 10, 0})
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);

// What typing pays: the request with its snapshot, before the run is queued.
void BM_RequestOnMainThread(benchmark::State& state) {
  BenchSource source(benchDocument(std::size_t(state.range(0))));
  ZRNEngine engine;
  engine.setConnectedTextStorage(&source);
  observeEverything(engine);
  for (auto _ : state) {
    state.PauseTiming();
    settle(engine);
    source.touch();
    state.ResumeTiming();
    engine.processZRNFromTextStorage(&source, true);
  }
  settle(engine);
  observeEverything(engine, false);
}
BENCHMARK(BM_RequestOnMainThread)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Iterations(8)
    ->Unit(benchmark::kMicrosecond);

void BM_TOCSearch(benchmark::State& state) {
  BenchSource source(benchDocument(std::size_t(state.range(0))));
  ZRNEngine engine;
  engine.setConnectedTextStorage(&source);
  engine.startObservingTOC();
  engine.processZRNFromTextStorage(&source, false);
  settle(engine);
  const QString text = QString::fromStdString(*source.utf8Text());
  auto db = engine.database();
  for (auto _ : state) db->searchTOC(text, QStringLiteral("addition 8\\b"));
  engine.stopObservingTOC();
}
BENCHMARK(BM_TOCSearch)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// What the wrapper keeps after a run that fills the four tables (no preview):
// the engine's parse, the database, the lists kept to compare with the next
// run. `sqlite_MB` is SQLite's own share, `slab_cache_MB` the emptied token
// storage the markup library keeps for the next parse.
void BM_DatabaseMemory(benchmark::State& state) {
  BenchSource source(benchDocument(std::size_t(state.range(0))));
  for (auto _ : state) {
    const double start = bench_support::resident_mb();
    const double sqliteStart = double(sqlite3_memory_used()) / (1 << 20);
    const auto cachedMB = [] {
      return double(markup::token_slabs_cached() * markup::kTokenSlabBytes) / (1 << 20);
    };
    const double cacheStart = cachedMB();
    auto engine = std::make_unique<ZRNEngine>();
    engine->setTransclusionFolderPath(QStringLiteral("/tmp"));
    engine->setConnectedTextStorage(&source);
    engine->startObservingAssets();
    engine->startObservingChanges();
    engine->startObservingReferences();
    engine->startObservingTOC();
    settle(*engine);
    state.counters["kept_MB"] = bench_support::resident_mb() - start;
    state.counters["sqlite_MB"] = double(sqlite3_memory_used()) / (1 << 20) - sqliteStart;
    state.counters["slab_cache_MB"] = cachedMB() - cacheStart;
    engine->stopObservingAssets();
    engine->stopObservingChanges();
    engine->stopObservingReferences();
    engine->stopObservingTOC();
  }
}
BENCHMARK(BM_DatabaseMemory)->Arg(10 << 20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
