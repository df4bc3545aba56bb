// OPML and iThoughts round trips of a generated 10 MiB document: the write
// (parse plus export, and the zip package for iThoughts) and the read back
// into markup. Bytes processed are those of the markup text.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/bench_support.h"
#include "markup/markup.h"
#include "markup/writers/convert.h"

namespace {

const std::string& document() {
  static const std::string text = bench_support::generate_document(10 << 20);
  return text;
}

void processed(benchmark::State& state) {
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(document().size()));
}

// The write of the format given as argument: 9 OPML, 10 iThoughts (with its
// zip package, deflated at level 9).
void BM_Write(benchmark::State& state) {
  const std::string& text = document();
  const auto format = static_cast<int>(state.range(0));
  for (auto _ : state) {
    DString* out = zrn_text_export_data(text.c_str(), 0, format, 0, nullptr);
    benchmark::DoNotOptimize(out->length);
    d_string_free(out, true);
  }
  processed(state);
}
BENCHMARK(BM_Write)->Arg(OUTPUT_OPML)->Arg(OUTPUT_ITMZ)->Unit(benchmark::kMillisecond);

void BM_OpmlRead(benchmark::State& state) {
  DString* opml = zrn_text_export_data(document().c_str(), 0, OUTPUT_OPML, 0, nullptr);
  state.counters["opml_bytes"] = double(opml->length);
  for (auto _ : state) {
    DString* markup = zrn_dstring_from_opml(opml);
    benchmark::DoNotOptimize(markup->length);
    d_string_free(markup, true);
  }
  d_string_free(opml, true);
  processed(state);
}
BENCHMARK(BM_OpmlRead)->Unit(benchmark::kMillisecond);

void BM_ItmzRead(benchmark::State& state) {
  DString* archive = zrn_text_export_data(document().c_str(), 0, OUTPUT_ITMZ, 0, nullptr);
  for (auto _ : state) {
    DString* markup = zrn_dstring_from_itmz(archive);
    benchmark::DoNotOptimize(markup->length);
    d_string_free(markup, true);
  }
  d_string_free(archive, true);
  processed(state);
}
BENCHMARK(BM_ItmzRead)->Unit(benchmark::kMillisecond);

// The markup parse alone, for scale: a write is this parse plus the export.
void BM_ParseForScale(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    token* tree = zrn_text_parse_tree(text.c_str(), 0);
    benchmark::DoNotOptimize(tree);
    token_drop_tree(tree);
  }
  processed(state);
}
BENCHMARK(BM_ParseForScale)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
