// Whole-text parse of a generated mixed document.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <iterator>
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

// Inputs whose delimiter runs once made emphasis and pairing quadratic, about
// 200 KB each.
struct pathological_case {
  const char* name;
  std::string (*make)();
};

std::string repeat(const char* piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

const pathological_case kPathological[] = {
    {"stars around a word", [] { return repeat("*", 100000) + "x" + repeat("*", 100000); }},
    {"stars and underscores", [] { return repeat("*_", 100000); }},
    {"word then stars", [] { return repeat("a", 100000) + repeat("*", 100000); }},
    {"backticks of two then one", [] { return repeat(" ``", 50000) + repeat(" x`", 50000); }},
    {"brackets then parens", [] { return repeat("[", 999) + repeat(")", 200000); }},
    {"nested brackets", [] { return repeat("[", 100000) + "x" + repeat("]", 100000); }},
};

void BM_ParsePathological(benchmark::State& state) {
  const pathological_case& c = kPathological[state.range(0)];
  std::string text = c.make();
  DString source{text.data(), text.size() + 1, text.size()};
  zrn_engine* engine = zrn_engine_from_dstring(&source, kFlags);
  for (auto _ : state) {
    zrn_engine_parse_whole(engine);
    benchmark::DoNotOptimize(zrn_engine_tree_root(engine));
  }
  zrn_engine_dispose(engine, false);
  state.SetLabel(c.name);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParsePathological)
    ->DenseRange(0, std::size(kPathological) - 1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
