// Title case of many short titles.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "textengine/case_convert.h"

namespace {

std::vector<std::string> make_titles(size_t count) {
  static const char* const words[] = {"the",    "lord",        "of",  "rings", "NASA",
                                      "iPhone", "caf\xC3\xA9", "and", "a",     "war",
                                      "e.g.",   "notes",       "in",  "peace", "x"};
  std::vector<std::string> titles;
  titles.reserve(count);
  // The fixed seed makes every run convert the same titles.
  unsigned seed = 1;
  for (size_t i = 0; i < count; ++i) {
    std::string title;
    for (int w = 0; w < 6; ++w) {
      seed = seed * 1103515245u + 12345u;
      if (w) title += ' ';
      // The low bits of this generator repeat quickly, so the index comes from the high ones: the
      // first seed is 1103527590, shifted 16838, modulo 15 gives 8, the word "a".
      title += words[(seed >> 16) % (sizeof words / sizeof *words)];
    }
    titles.push_back(title);
  }
  return titles;
}

void BM_TitleCase(benchmark::State& state) {
  const auto titles = make_titles(100000);
  for (auto _ : state) {
    for (const auto& t : titles) {
      // The call returns a malloc-style buffer that the caller frees, so allocation and release
      // are part of the measured time.
      char* out = qv_title_case_text(t.data(), t.size());
      benchmark::DoNotOptimize(out);
      std::free(out);
    }
  }
  // Counts titles, not passes, so the reported rate is titles per second.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(titles.size()));
}
BENCHMARK(BM_TitleCase)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
