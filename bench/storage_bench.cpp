// Editor storage benchmarks on generated 1 MB and 10 MB markup documents with
// a theme loaded and highlighting on: one typed character through the edit
// path (filters, mirror, highlighting of the changed blocks, layout managers
// told), the same inside a fenced code block (the whole text re-highlighted),
// opening (decode, set the text, first whole-text highlighting, undo reset as
// documents do), and the heap shares of the opened document. Run offscreen.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "bench/bench_application.h"
#include "bench/bench_support.h"
#include "editor/storage/qv_text_storage.h"
#include "editor/textfile/jnw_text_engine.h"
#include "markup/token_slab_internal.h"
#include "platform/dispatch.h"
#include "platform/text/layout_manager.h"
#include "platform/user_defaults.h"
#include "textengine/textengine.h"

namespace {

using platform::TextRange;

const char kTheme[] = R"({
  "foregroundColor": "#101010", "backgroundColor": "#fafafa", "fontSize": 13,
  "markup": {"foregroundColor": "#888888"}, "heading": {"bold": 1, "fontScale": 1.3},
  "emphasis": {"italic": 1}, "strong": {"bold": 1}, "codeSpan": {"foregroundColor": "#550055"},
  "codeBlock": {"foregroundColor": "#550055"}, "brackets": {"foregroundColor": "#0000ff"},
  "blockquote": {"leftIndent": 20}, "footnote": {"foregroundColor": "#00aa00"}
})";

platform::UserDefaults& benchDefaults() {
  static platform::UserDefaults defaults{QString()};
  static const bool registered = [] {
    defaults.registerDefaults({{"QVUseSyntaxHighlighting", true},
                               {"SMART_PAIRS", true},
                               {"SMART_PERIOD", true},
                               {"SMART_ENTER_LIST", true},
                               {"QVMakeLinksClickable", true},
                               {"QVMakeTagsClickable", true},
                               {"QVSupportWikiLinks", true},
                               {"defaultFontSize", 13.0}});
    return true;
  }();
  (void)registered;
  return defaults;
}

const QByteArray& documentData(std::size_t bytes) {
  static std::map<std::size_t, QByteArray> cache;
  auto it = cache.find(bytes);
  if (it == cache.end())
    it = cache.emplace(bytes, QByteArray::fromStdString(bench_support::generate_document(bytes)))
             .first;
  return it->second;
}

struct Opened {
  explicit Opened(std::size_t bytes) {
    storage = std::make_unique<editor::QVTextStorage>(&benchDefaults());
    storage->loadThemeFromString(QString::fromUtf8(kTheme));
    storage->addLayoutManager(&layout);
    storage->replaceCharacters({0, 0}, *editor::JNWTextEngine::textFromData(documentData(bytes)));
    // Documents drop the undo record of the text they load.
    storage->resetUndoStack();
  }
  ~Opened() {
    storage->removeLayoutManager(&layout);
    storage.reset();
    platform::backgroundSync([] {});
  }
  platform::LayoutManager layout;
  std::unique_ptr<editor::QVTextStorage> storage;
};

// Open documents kept between benchmarks; main closes them while the
// application and its thread pool still run.
std::map<std::size_t, std::unique_ptr<Opened>>& openedDocuments() {
  static std::map<std::size_t, std::unique_ptr<Opened>> documents;
  return documents;
}

Opened& opened(std::size_t bytes) {
  auto& slot = openedDocuments()[bytes];
  if (!slot) slot = std::make_unique<Opened>(bytes);
  return *slot;
}

// One typed character at `at` and its deletion; the highlighted range of the
// insertion.
qsizetype keystroke(editor::QVTextStorage& s, qsizetype at) {
  s.setIsTyping(true);
  s.replaceCharacters({at, 0}, QStringLiteral("x"));
  s.setIsTyping(false);
  return 0;
}

// A place in a plain paragraph near the middle, or inside a fenced block.
qsizetype findPlace(const QString& text, bool inFence) {
  qsizetype at = text.size() / 2;
  if (inFence) {
    at = text.indexOf(QStringLiteral("```"), at);
    return text.indexOf(QLatin1Char('\n'), at) + 2;
  }
  // A paragraph line after a blank line, away from any fence.
  for (;;) {
    at = text.indexOf(QStringLiteral("\n\n"), at) + 2;
    if (text.at(at).isLetter() && !text.mid(at - 400, 800).contains(QStringLiteral("```")))
      return at + 3;
  }
}

void typeAt(benchmark::State& state, bool inFence) {
  Opened& o = opened(std::size_t(state.range(0)) << 20);
  editor::QVTextStorage& s = *o.storage;
  const qsizetype at = findPlace(s.string(), inFence);
  bool insert = true;
  for (auto _ : state) {
    if (insert) {
      keystroke(s, at);
    } else {
      s.replaceCharacters({at, 1}, QString());
    }
    insert = !insert;
  }
  platform::runMainQueue();
}

void BM_TypeInParagraph(benchmark::State& state) { typeAt(state, false); }
BENCHMARK(BM_TypeInParagraph)
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_TypeInFencedBlock(benchmark::State& state) { typeAt(state, true); }
BENCHMARK(BM_TypeInFencedBlock)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_Open(benchmark::State& state) {
  const QByteArray& data = documentData(std::size_t(state.range(0)) << 20);
  std::vector<double> times;
  QElapsedTimer timer;
  for (auto _ : state) {
    timer.start();
    auto o = std::make_unique<Opened>(std::size_t(state.range(0)) << 20);
    times.push_back(double(timer.nsecsElapsed()) / 1e6);
    state.PauseTiming();
    o.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * data.size());
  // The first open of a size in the process, which takes fresh memory from
  // the system (the 1 MB open before it takes little), and the median.
  if (!times.empty()) state.counters["first_ms"] = times.front();
  std::sort(times.begin(), times.end());
  if (!times.empty()) state.counters["median_ms"] = times[times.size() / 2];
}
BENCHMARK(BM_Open)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3);

// Heap in use, large blocks (mapped on their own) included.
double heapMiB() {
  malloc_trim(0);
  const struct mallinfo2 info = mallinfo2();
  return double(info.uordblks + info.hblkhd) / (1 << 20);
}

// Token slabs in use (the highlighting tree lives in them, outside the heap).
double slabMiB() {
  return double(markup::token_slabs_held() - markup::token_slabs_cached()) *
         double(markup::kTokenSlabBytes) / (1 << 20);
}

// Heap shares of an opened document above an empty storage.
void BM_Memory(benchmark::State& state) {
  const std::size_t bytes = std::size_t(state.range(0)) << 20;
  const QString text = *editor::JNWTextEngine::textFromData(documentData(bytes));
  for (auto _ : state) {
    auto storage = std::make_unique<editor::QVTextStorage>(&benchDefaults());
    storage->loadThemeFromString(QString::fromUtf8(kTheme));
    platform::backgroundSync([] {});
    const double empty = heapMiB();
    storage->replaceCharacters({0, 0}, text);
    platform::backgroundSync([] {});
    const double full = heapMiB();
    const double slabs = slabMiB();
    token* tree = qv_take_highlight_tree(storage->handle());
    token_drop_chain(tree);
    const double withoutTree = heapMiB();
    const double treeSlabs = slabs - slabMiB();
    // Documents drop the undo record of the text they load: measured, then
    // left out of the open document's share.
    storage->resetUndoStack();
    const double withoutUndo = heapMiB();
    const double handleText = double(qv_text(storage->handle())->buffer_size) / (1 << 20);
    const double shadow = double(qv_shadow_text(storage->handle())->buffer_size) / (1 << 20);
    const double backing = double(storage->string().capacity()) * 2 / (1 << 20);
    const double undo = withoutTree - withoutUndo;
    state.counters["file_MiB"] = double(bytes) / (1 << 20);
    state.counters["total_MiB"] = full - empty + treeSlabs;
    state.counters["tree_MiB"] = full - withoutTree + treeSlabs;
    state.counters["handle_MiB"] = handleText;
    state.counters["shadow_MiB"] = shadow;
    state.counters["backing_MiB"] = backing;
    state.counters["load_undo_MiB"] = undo;
    // The rest: attribute runs, with the paragraph index and the handle's other tables.
    state.counters["runs_other_MiB"] = (withoutUndo - empty) - handleText - shadow - backing;
    state.counters["runs"] = double(storage->backingStore().runCount());
    state.counters["all_but_tree_x_file"] = (withoutUndo - empty) / (double(bytes) / (1 << 20));
    storage.reset();
    platform::backgroundSync([] {});
  }
}
BENCHMARK(BM_Memory)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_in_application(argc, argv, [] { openedDocuments().clear(); });
}
