// Editing commands over a whole document: cleanup, title case, emphasis and heading levels.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_support.h"
#include "textengine/textengine.h"

namespace {

constexpr qv_options command_options = KEEP_COUNTS | RECORD_UNDO | SHADOW_TEXT | ENABLE_COMMANDS;

// One command over the whole of a fresh handle per iteration; making the
// handle is not timed.
template <class Command>
void run_over_text(benchmark::State& state, const std::string& text, Command command) {
  for (auto _ : state) {
    state.PauseTiming();
    qv_handle_ptr h(qv_new(text.data(), text.size(), command_options));
    const range all = {0, text.size()};
    qv_set_selections(h.get(), &all, 1);
    state.ResumeTiming();
    command(h.get(), all);
    benchmark::DoNotOptimize(qv_byte_length(h.get()));
    state.PauseTiming();
    h.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

template <class Command>
void run_over_document(benchmark::State& state, Command command) {
  run_over_text(state, bench_support::generate_document(size_t(state.range(0))), command);
}

void BM_CleanupFull(benchmark::State& state) {
  run_over_document(state, [](_Quivera* h, range all) {
    range selection = all;
    qv_cleanup_full(h, all.location, all.length, &selection);
  });
}
BENCHMARK(BM_CleanupFull)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// One table of compact rows ("|a|b|"), each pipe spaced out.
void BM_CleanupFullTable(benchmark::State& state) {
  std::string text = "|Name|Size|Note|\n|---|---:|:--|\n";
  for (int row = 0; text.size() < size_t(state.range(0)); ++row) {
    text += "|item " + std::to_string(row) + "|" + std::to_string(row * 7) + "|plain|\n";
  }
  run_over_text(state, text, [](_Quivera* h, range all) {
    range selection = all;
    qv_cleanup_full(h, all.location, all.length, &selection);
  });
}
BENCHMARK(BM_CleanupFullTable)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_TitleCaseDocument(benchmark::State& state) {
  run_over_document(state, [](_Quivera* h, range) { qv_title_case(h); });
}
BENCHMARK(BM_TitleCaseDocument)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Every block of the document wrapped: one pass over the blocks.
void BM_EmphasisDocument(benchmark::State& state) {
  run_over_document(state, [](_Quivera* h, range) { qv_add_emphasis(h); });
}
BENCHMARK(BM_EmphasisDocument)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_HeadingLevelUpDocument(benchmark::State& state) {
  run_over_document(
      state, [](_Quivera* h, range all) { qv_increase_atx_level(h, all.location, all.length); });
}
BENCHMARK(BM_HeadingLevelUpDocument)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
