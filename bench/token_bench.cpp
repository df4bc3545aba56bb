// Token tree: build a paragraph-per-block tree and free it.
#include <benchmark/benchmark.h>

#include "markup/token.h"

namespace {

token* build_tree(int blocks, int tokens_per_block) {
  token* root = token_make(kind::root, 0, 0);
  uint64_t offset = 0;
  for (int b = 0; b < blocks; ++b) {
    // A block starts at the offset of its first text token and is made with length 0.
    token* block = token_make(kind::paragraph, offset, 0);
    for (int i = 0; i < tokens_per_block; ++i) {
      token_add_child(block, token_make(kind::text, offset, 5));
      // The offset runs on across blocks, so no two text tokens overlap: with 20 per block, the
      // second block starts at 100.
      offset += 5;
    }
    token_add_child(root, block);
  }
  return root;
}

void BM_BuildAndFree(benchmark::State& state) {
  const int blocks = static_cast<int>(state.range(0));
  for (auto _ : state) {
    token* root = build_tree(blocks, 20);
    benchmark::DoNotOptimize(root);
    // Freeing stays inside the timed loop, so the result covers both building and dropping the
    // tree.
    token_drop_tree(root);
  }
  // 21 is the 20 text tokens plus their block; the root is left out, so 1000 blocks count as
  // 21,000 items.
  state.SetItemsProcessed(int64_t(state.iterations()) * blocks * 21);
}
BENCHMARK(BM_BuildAndFree)->Arg(1000)->Arg(100000)->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
