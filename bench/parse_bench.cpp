// Whole-text parse of a generated mixed document.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/bench_support.h"
#include "markup/markup.h"

namespace {

constexpr std::uint64_t kFlags = EXT_NOTES | EXT_CRITIC | EXT_SMART;

// The generated document of the benchmark's size, and a DString over it.
struct document {
  explicit document(const benchmark::State& state)
      : text(bench_support::generate_document(static_cast<std::size_t>(state.range(0)))),
        source{const_cast<char*>(text.c_str()), text.size() + 1, text.size()} {}
  void count_bytes(benchmark::State& state) const {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
  }
  std::string text;
  DString source;
};

void BM_ParseWhole(benchmark::State& state) {
  document doc(state);
  zrn_engine* engine = zrn_engine_from_dstring(&doc.source, kFlags);
  // One parse before timing, so the heap has grown to the tree's size and the
  // loop measures parsing rather than the first touch of fresh pages.
  zrn_engine_parse_whole(engine);
  for (auto _ : state) {
    zrn_engine_parse_whole(engine);
    benchmark::DoNotOptimize(zrn_engine_tree_root(engine));
  }
  zrn_engine_dispose(engine, false);
  doc.count_bytes(state);
}
BENCHMARK(BM_ParseWhole)->Arg(10 << 20)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// A new engine per round: the parse builds into no earlier tree, and the
// round ends by disposing of the engine, which frees the whole tree at once.
void BM_ParseFreshEngine(benchmark::State& state) {
  document doc(state);
  for (auto _ : state) {
    zrn_engine* engine = zrn_engine_from_dstring(&doc.source, kFlags);
    zrn_engine_parse_whole(engine);
    benchmark::DoNotOptimize(zrn_engine_tree_root(engine));
    zrn_engine_dispose(engine, false);
  }
  doc.count_bytes(state);
}
BENCHMARK(BM_ParseFreshEngine)->Arg(10 << 20)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
