// EPUB export of the generated 10 MiB document with 100 small images, against
// its baseline: the complete HTML export of the same text (images stored as
// assets) plus deflating that HTML and the images into a zip archive. The
// "x_baseline" counter of the EPUB run is its time over the baseline's
// (measured first); the goal is at most 1.5.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "markup/markup.h"
#include "markup/writers/convert.h"

namespace {

constexpr int kImages = 100;
constexpr std::uint64_t kFlags = EXT_COMPLETE | EXT_NOTES | EXT_SMART | EXT_CRITIC;

// The folder holding the images, made once.
const std::string& folder() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/package_bench_XXXXXX";
    std::string made = mkdtemp(pattern);
    std::string image(2048, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = char((i * 131 + 7) % 251);
    for (int i = 0; i < kImages; ++i)
      std::ofstream(made + "/img" + std::to_string(i) + ".png", std::ios::binary) << image;
    return made;
  }();
  return dir;
}

const std::string& document() {
  static const std::string text = [] {
    std::string t = bench_support::generate_document(10 << 20);
    const std::size_t step = t.size() / kImages;
    // Each image on its own paragraph, spread over the text at line starts.
    for (int i = kImages - 1; i >= 0; --i) {
      std::size_t at = t.find("\n\n", std::size_t(i) * step);
      if (at == std::string::npos) continue;
      t.insert(at + 2,
               "![picture " + std::to_string(i) + "](img" + std::to_string(i) + ".png)\n\n");
    }
    return t;
  }();
  return text;
}

double& baseline_seconds() {
  static double seconds = 0;
  return seconds;
}

void BM_HtmlPlusZip(benchmark::State& state) {
  const std::string& text = document();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    DString* html = zrn_text_export_data(text.c_str(), kFlags, OUTPUT_HTML, 0, folder().c_str());
    zip_heap_writer* zip = zip_new_heap_writer();
    zip_writer_add(zip, "main.html", html->text, html->length, 9);
    for (int i = 0; i < kImages; ++i) {
      DString* image = read_file_text((folder() + "/img" + std::to_string(i) + ".png").c_str());
      zip_writer_add(zip, ("img" + std::to_string(i)).c_str(), image->text, image->length, 9);
      d_string_free(image, true);
    }
    DString* archive = zip_writer_finish(zip);
    benchmark::DoNotOptimize(archive->length);
    d_string_free(archive, true);
    d_string_free(html, true);
  }
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  baseline_seconds() = elapsed.count() / double(state.iterations());
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_HtmlPlusZip)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EpubExport(benchmark::State& state) {
  const std::string& text = document();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    DString* epub = zrn_text_export_data(text.c_str(), kFlags, OUTPUT_EPUB, 0, folder().c_str());
    benchmark::DoNotOptimize(epub->length);
    d_string_free(epub, true);
  }
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
  if (baseline_seconds() > 0)
    state.counters["x_baseline"] =
        elapsed.count() / double(state.iterations()) / baseline_seconds();
}
BENCHMARK(BM_EpubExport)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
