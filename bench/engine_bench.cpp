// The markup engine wrapper: a whole run with every kind of result observed,
// the main thread's cost of a request, and the table-of-contents search.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "platform/dispatch.h"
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

// Parse, preview HTML with the caret marker, five tables and the commit.
void BM_RunEveryKindObserved(benchmark::State& state) {
  BenchSource source(benchDocument(std::size_t(state.range(0))));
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
  observeEverything(engine, false);
}
// Whole-text runs are long: a few rounds are enough.
BENCHMARK(BM_RunEveryKindObserved)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Iterations(4)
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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
