// diff_bench.cpp: diff, patch and three-way merge of large texts that differ
// in a few places.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "bench/bench_support.h"
#include "textengine/textengine.h"

namespace {

constexpr int kChanges = 10;

// A generated document and a copy with kChanges edits spread evenly over it:
// replacements, insertions and deletions of a few words in turn.
std::pair<std::string, std::string> changed_pair(std::size_t bytes) {
  std::string a = bench_support::generate_document(bytes);
  std::string b = a;
  for (int i = kChanges; i-- > 0;) {
    const std::size_t at = a.size() * (2 * i + 1) / (2 * kChanges);
    switch (i % 3) {
      case 0:
        b.replace(at, 12, "changed text");
        break;
      case 1:
        b.insert(at, " inserted words ");
        break;
      default:
        b.erase(at, 20);
        break;
    }
  }
  return {std::move(a), std::move(b)};
}

void BM_DiffMain(benchmark::State& state) {
  const auto [a, b] = changed_pair(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    qv_diff* diffs = qv_diff_main(a.data(), b.data(), a.size(), b.size());
    benchmark::DoNotOptimize(diffs);
    qv_diff_free(diffs);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(a.size() + b.size()));
}
BENCHMARK(BM_DiffMain)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_DiffCleanupSemantic(benchmark::State& state) {
  const auto [a, b] = changed_pair(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    qv_diff* diffs = qv_diff_main(a.data(), b.data(), a.size(), b.size());
    state.ResumeTiming();
    diffs = qv_diff_cleanup_semantic(diffs);
    benchmark::DoNotOptimize(diffs);
    qv_diff_free(diffs);
  }
}
BENCHMARK(BM_DiffCleanupSemantic)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_PatchApply(benchmark::State& state) {
  const auto [a, b] = changed_pair(static_cast<std::size_t>(state.range(0)));
  qv_patch* patches = qv_patch_make(a.c_str(), b.c_str(), nullptr);
  for (auto _ : state) {
    bool success = false;
    char* out = qv_patch_apply(patches, a.c_str(), &success, nullptr);
    benchmark::DoNotOptimize(out);
    std::free(out);
  }
  qv_patch_free(patches);
}
BENCHMARK(BM_PatchApply)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The writer's copy with changes in the first half, the file's in the
// second: a merge that succeeds.
void BM_Merge(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  const std::string base = bench_support::generate_document(bytes);
  std::string ours = base, theirs = base;
  for (int i = 4; i-- > 0;) {
    ours.insert(base.size() * (2 * i + 1) / 16, " typed words ");
    theirs.replace(base.size() / 2 + base.size() * (2 * i + 1) / 16, 12, "changed text");
  }
  for (auto _ : state) {
    char* merged = qv_diff_merge(base.data(), base.size(), ours.data(), ours.size(), theirs.data(),
                                 theirs.size(), -1);
    if (!merged) state.SkipWithError("the merge failed");
    benchmark::DoNotOptimize(merged);
    std::free(merged);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(3 * base.size()));
}
BENCHMARK(BM_Merge)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
