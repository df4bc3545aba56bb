// Flat OpenDocument export of a generated 10 MiB document beside the HTML
// export of the same text, run in turns so that both see the same load: the
// whole conversion (parse, export, document frame) and the export alone. The
// counters give each format's seconds per run and "x_html", the OpenDocument
// time relative to the HTML time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/bench_support.h"
#include "markup/markup.h"
#include "markup/parse.h"
#include "markup/writers/convert.h"
#include "markup/writers/export_dispatch.h"

namespace {

constexpr std::uint64_t kFlags = EXT_NOTES | EXT_SMART | EXT_CRITIC;

const std::string& document() {
  static const std::string text = bench_support::generate_document(10 << 20);
  return text;
}

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

void report(benchmark::State& state, double html, double odf) {
  const double runs = double(state.iterations());
  state.SetBytesProcessed(2 * std::int64_t(state.iterations()) * std::int64_t(document().size()));
  state.counters["html_s"] = html / runs;
  state.counters["fodt_s"] = odf / runs;
  state.counters["x_html"] = odf / html;
}

void BM_ConvertFlatBesideHtml(benchmark::State& state) {
  const std::string& text = document();
  double html = 0, odf = 0;
  for (auto _ : state) {
    for (int format : {OUTPUT_HTML, OUTPUT_FODT}) {
      auto start = clock_type::now();
      DString* out = zrn_text_export_data(text.c_str(), kFlags, format, 0, nullptr);
      benchmark::DoNotOptimize(out->length);
      d_string_free(out, true);
      (format == OUTPUT_HTML ? html : odf) += seconds_since(start);
    }
  }
  report(state, html, odf);
}
BENCHMARK(BM_ConvertFlatBesideHtml)->Unit(benchmark::kMillisecond)->MinTime(4)->UseRealTime();

// The export alone: each run parses afresh (the export changes the tree),
// outside the timing.
void BM_ExportFlatBesideHtml(benchmark::State& state) {
  const std::string& text = document();
  markup::engine_ptr engine(zrn_engine_from_text(text.c_str(), kFlags));
  double html = 0, odf = 0;
  for (auto _ : state) {
    for (int format : {OUTPUT_HTML, OUTPUT_FODT}) {
      state.PauseTiming();
      zrn_engine_parse_whole(engine.get());
      markup::d_string_ptr out(d_string_new(""));
      state.ResumeTiming();
      auto start = clock_type::now();
      zrn_engine_export_tree(out.get(), engine.get(), format);
      benchmark::DoNotOptimize(out->length);
      (format == OUTPUT_HTML ? html : odf) += seconds_since(start);
    }
  }
  report(state, html, odf);
}
BENCHMARK(BM_ExportFlatBesideHtml)->Unit(benchmark::kMillisecond)->MinTime(4);

}  // namespace

BENCHMARK_MAIN();
