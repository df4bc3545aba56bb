// LaTeX, Beamer and Memoir conversion (parse plus export) of a generated
// 10 MiB document, beside the HTML conversion of the same text, which is
// measured first: the "x_html" counter gives each one's time relative to it.
// The export-only runs parse afresh outside the timing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/bench_support.h"
#include "markup/markup.h"
#include "markup/writers/convert.h"
#include "markup/writers/export_dispatch.h"

namespace {

constexpr std::uint64_t kFlags = EXT_NOTES | EXT_SMART | EXT_CRITIC;

const std::string& document() {
  static const std::string text = bench_support::generate_document(10 << 20);
  return text;
}

// Seconds per run of the HTML conversion and of the HTML export alone.
double html_seconds[2] = {0, 0};

void report(benchmark::State& state, double seconds_per_run, int kind) {
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(document().size()));
  if (html_seconds[kind] > 0) state.counters["x_html"] = seconds_per_run / html_seconds[kind];
}

// The formats compared: HTML and the three LaTeX forms.
void formats(benchmark::internal::Benchmark* b) {
  b->ArgName("format")->Arg(OUTPUT_HTML)->Arg(OUTPUT_LATEX)->Arg(OUTPUT_BEAMER)->Arg(OUTPUT_MEMOIR);
}

void BM_Convert(benchmark::State& state) {
  const int format = int(state.range(0));
  const std::string& text = document();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    DString* out = zrn_text_export_data(text.c_str(), kFlags, format, 0, nullptr);
    benchmark::DoNotOptimize(out->length);
    d_string_free(out, true);
  }
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  const double seconds = elapsed.count() / double(state.iterations());
  if (format == OUTPUT_HTML) html_seconds[0] = seconds;
  report(state, seconds, 0);
}
BENCHMARK(BM_Convert)->Apply(formats)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

void BM_ExportOnly(benchmark::State& state) {
  const int format = int(state.range(0));
  const std::string& text = document();
  markup::engine_ptr engine(zrn_engine_from_text(text.c_str(), kFlags));
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    zrn_engine_parse_whole(engine.get());
    markup::d_string_ptr out(d_string_new(""));
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    zrn_engine_export_tree(out.get(), engine.get(), format);
    benchmark::DoNotOptimize(out->length);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    out.reset();
    state.ResumeTiming();
  }
  seconds /= double(state.iterations());
  if (format == OUTPUT_HTML) html_seconds[1] = seconds;
  report(state, seconds, 1);
}
BENCHMARK(BM_ExportOnly)->Apply(formats)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
