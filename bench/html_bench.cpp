// HTML conversion (parse plus export) of a generated 10 MiB document, side by
// side with two peers converting the same text: the cmark command (run on a
// temporary file through popen; process start-up included, measured once per
// iteration) and md4c's HTML renderer linked in. The "x_md4c" and "x_cmark"
// counters of the peers give their time relative to ours (measured first).
#include <benchmark/benchmark.h>
#include <md4c-html.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "markup/markup.h"
#include "markup/writers/convert.h"
#include "markup/writers/export_dispatch.h"

namespace {

const std::string& document() {
  static const std::string text = bench_support::generate_document(10 << 20);
  return text;
}

double& our_seconds() {
  static double seconds = 0;
  return seconds;
}

void report(benchmark::State& state, double seconds_per_run) {
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(document().size()));
  if (our_seconds() > 0) state.counters["x_ours"] = seconds_per_run / our_seconds();
}

// Times the export of text in format alone: each iteration parses afresh (the
// export changes the tree), with the parse outside the timing. The output
// starts with the room the conversion functions give it (2.5 times the
// source), as no caller lets it grow from 1 KiB in the middle of the export.
void time_exports(benchmark::State& state, const std::string& text, int format) {
  markup::engine_ptr engine(zrn_engine_from_text(text.c_str(), EXT_NOTES | EXT_SMART | EXT_CRITIC));
  for (auto _ : state) {
    state.PauseTiming();
    zrn_engine_parse_whole(engine.get());
    markup::d_string_ptr out(d_string_new(""));
    const std::uint64_t room = text.size() / 2 * 5 + 4096;
    if (char* grown = static_cast<char*>(std::realloc(out->text, room))) {
      out->text = grown;
      out->buffer_size = room;
    }
    state.ResumeTiming();
    zrn_engine_export_tree(out.get(), engine.get(), format);
    benchmark::DoNotOptimize(out->length);
    state.PauseTiming();
    out.reset();
    state.ResumeTiming();
  }
}

void BM_HtmlConvert(benchmark::State& state) {
  const std::string& text = document();
  const std::uint64_t flags = EXT_NOTES | EXT_SMART | EXT_CRITIC;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    DString* out = zrn_text_export_data(text.c_str(), flags, OUTPUT_HTML, 0, nullptr);
    benchmark::DoNotOptimize(out->length);
    d_string_free(out, true);
  }
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  our_seconds() = elapsed.count() / double(state.iterations());
  report(state, our_seconds());
}
BENCHMARK(BM_HtmlConvert)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

// The export alone, of a generated document of the given size.
void BM_HtmlExportOnly(benchmark::State& state) {
  const std::string text = bench_support::generate_document(std::size_t(state.range(0)));
  time_exports(state, text, OUTPUT_HTML);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_HtmlExportOnly)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

// The preview's round after an edit: the whole text parsed again over the
// engine's earlier tree, then written as HTML into a fresh output.
void BM_ReparseHtml(benchmark::State& state) {
  const std::string text = bench_support::generate_document(std::size_t(state.range(0)));
  markup::engine_ptr engine(zrn_engine_from_text(text.c_str(), EXT_NOTES | EXT_SMART | EXT_CRITIC));
  zrn_engine_parse_whole(engine.get());
  for (auto _ : state) {
    zrn_engine_parse_whole(engine.get());
    markup::d_string_ptr out(d_string_new(""));
    zrn_reserve_export_output(out.get(), text.size());
    zrn_engine_export_tree(out.get(), engine.get(), OUTPUT_HTML);
    benchmark::DoNotOptimize(out->length);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_ReparseHtml)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond)->MinTime(2);

// The export alone of 1 MiB in one line of angle-bracket spans without
// blanks, as minified HTML pasted into a document gives: "<b>x</b>" repeated
// (arg 1), or N "<b>" then N "</b>" (arg 2), beside 1 MiB of ordinary
// paragraphs (arg 0). Each span is checked for an automatic link within
// itself, so all three grow linearly with the text.
void BM_HtmlExportAngleSpans(benchmark::State& state) {
  constexpr std::size_t kBytes = 1 << 20;
  std::string text;
  switch (state.range(0)) {
    case 0:
      text = bench_support::generate_document(kBytes);
      state.SetLabel("ordinary paragraphs");
      break;
    case 1:
      while (text.size() < kBytes) text += "<b>x</b>";
      text += "\n";
      state.SetLabel("<b>x</b> in one line");
      break;
    default: {
      std::string closing;
      while (text.size() + closing.size() < kBytes) {
        text += "<b>";
        closing += "</b>";
      }
      text += closing + "\n";
      state.SetLabel("<b> then </b> in one line");
      break;
    }
  }
  time_exports(state, text, OUTPUT_HTML);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_HtmlExportAngleSpans)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(1);

void md4c_sink(const MD_CHAR* text, MD_SIZE size, void* userdata) {
  static_cast<std::string*>(userdata)->append(text, size);
}

void BM_Md4cHtml(benchmark::State& state) {
  const std::string& text = document();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::string out;
    out.reserve(text.size() * 2);
    md_html(text.data(), MD_SIZE(text.size()), md4c_sink, &out, MD_DIALECT_GITHUB, 0);
    benchmark::DoNotOptimize(out.size());
  }
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  report(state, elapsed.count() / double(state.iterations()));
}
BENCHMARK(BM_Md4cHtml)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

void BM_CmarkCommand(benchmark::State& state) {
  const std::string& text = document();
  char path[] = "/tmp/html_bench_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("cannot make a temporary file");
    return;
  }
  {
    std::ofstream f(path, std::ios::binary);
    f << text;
  }
  const std::string command = std::string("cmark ") + path;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
      state.SkipWithError("cannot run cmark");
      break;
    }
    char buf[1 << 16];
    std::size_t total = 0;
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) total += n;
    pclose(pipe);
    benchmark::DoNotOptimize(total);
  }
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  report(state, elapsed.count() / double(state.iterations()));
  std::remove(path);
}
BENCHMARK(BM_CmarkCommand)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

// The preview's export, recording assets, of a generated document with an
// image after every paragraph (several thousand per MiB, each path new):
// recording must stay linear in the number of images.
void BM_HtmlAssetsManyImages(benchmark::State& state) {
  const std::string base = bench_support::generate_document(std::size_t(state.range(0)));
  std::string text;
  text.reserve(base.size() + base.size() / 4);
  std::size_t from = 0;
  int images = 0;
  for (std::size_t at = base.find("\n\n"); at != std::string::npos; at = base.find("\n\n", from)) {
    text.append(base, from, at + 2 - from);
    from = at + 2;
    const std::string n = std::to_string(++images);
    text += "![figure " + n + "](images/figure" + n + ".png)\n\n";
  }
  text.append(base, from);
  time_exports(state, text, OUTPUT_HTML_ASSETS);
  state.counters["images"] = images;
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_HtmlAssetsManyImages)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1);

}  // namespace

BENCHMARK_MAIN();
