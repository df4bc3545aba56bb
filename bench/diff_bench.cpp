// diff_bench.cpp: diff, patch and three-way merge of large texts that differ
// in a few places.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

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

// The writer's copy of `base` with changes in the first half, the file's in
// the second: a merge that succeeds. With `positions`, that many offsets
// spread over ours are moved along, as the editor's caret and selections
// are.
void merge_with_positions(benchmark::State& state, const std::string& base, std::size_t positions) {
  std::string ours = base, theirs = base;
  for (int i = 4; i-- > 0;) {
    ours.insert(base.size() * (2 * i + 1) / 16, " typed words ");
    theirs.replace(base.size() / 2 + base.size() * (2 * i + 1) / 16, 12, "changed text");
  }
  std::vector<std::uint64_t> spread(positions);
  for (std::size_t p = 0; p < positions; ++p)
    spread[p] = ours.size() * (2 * p + 1) / (2 * positions);
  for (auto _ : state) {
    std::vector<std::uint64_t> at = spread;  // the merge moves them in place
    char* merged = positions == 0 ? qv_diff_merge(base.data(), base.size(), ours.data(),
                                                  ours.size(), theirs.data(), theirs.size(), -1)
                                  : qv_diff_merge_positions(
                                        base.data(), base.size(), ours.data(), ours.size(),
                                        theirs.data(), theirs.size(), -1, at.data(), at.size());
    if (!merged) state.SkipWithError("the merge failed");
    benchmark::DoNotOptimize(merged);
    std::free(merged);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(3 * base.size()));
}

void BM_Merge(benchmark::State& state) {
  merge_with_positions(state, bench_support::generate_document(std::size_t(state.range(0))),
                       std::size_t(state.range(1)));
}
BENCHMARK(BM_Merge)
    ->ArgNames({"bytes", "positions"})
    ->ArgsProduct({{1 << 20, 10 << 20}, {0, 4}})
    ->Unit(benchmark::kMillisecond);

// A text of one long line (the document's line breaks made spaces) and a
// short last line after a blank one: the writer types into the long line at four places, the
// other program changes the last line, and `positions` offsets spread over
// the long line are moved along. Positions on one line share the reading of
// it.
void BM_MergeOneLongLine(benchmark::State& state) {
  std::string line = bench_support::generate_document(std::size_t(state.range(0)));
  std::replace(line.begin(), line.end(), '\n', ' ');
  const std::string base = line + "\n\nThe last line.\n";
  std::string ours = line;
  for (int i = 4; i-- > 0;) ours.insert(line.size() * (2 * i + 1) / 8, " typed words ");
  ours += "\n\nThe last line.\n";
  const std::string theirs = line + "\n\nThe last line, changed.\n";
  const auto positions = static_cast<std::size_t>(state.range(1));
  std::vector<std::uint64_t> spread(positions);
  for (std::size_t p = 0; p < positions; ++p)
    spread[p] = line.size() * (2 * p + 1) / (2 * positions);
  for (auto _ : state) {
    std::vector<std::uint64_t> at = spread;
    char* merged = qv_diff_merge_positions(base.data(), base.size(), ours.data(), ours.size(),
                                           theirs.data(), theirs.size(), -1, at.data(), at.size());
    if (!merged) state.SkipWithError("the merge failed");
    benchmark::DoNotOptimize(merged);
    std::free(merged);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(3 * base.size()));
}
BENCHMARK(BM_MergeOneLongLine)
    ->ArgNames({"bytes", "positions"})
    ->ArgsProduct({{10 << 20}, {0, 4, 100, 10000}})
    ->Unit(benchmark::kMillisecond);

// Paragraphs of one long line each, of words drawn at random, so that no two
// paragraphs are alike. The writer's copy adds words near the end of
// `edited` of them spread over the text; the file's copy changes a word near
// the start of the same paragraphs: both sides change each of those lines,
// and the merge compares it with the other changed lines.
void BM_MergeLongParagraphs(benchmark::State& state) {
  const auto paragraphs = static_cast<std::size_t>(state.range(0));
  const auto words = static_cast<std::size_t>(state.range(1));
  const auto edited = static_cast<std::size_t>(state.range(2));
  std::mt19937 random(7);
  std::uniform_int_distribution<int> letter('a', 'z'), length(2, 9);
  std::vector<std::string> base_lines, ours_lines, theirs_lines;
  for (std::size_t p = 0; p < paragraphs; ++p) {
    std::string line, ours, theirs;
    for (std::size_t w = 0; w < words; ++w) {
      std::string word;
      for (int n = length(random); n > 0; --n) word += char(letter(random));
      const std::string sep = w + 1 < words ? " " : "\n";
      line += word + sep;
      ours += (w == words * 3 / 4 ? word + " with words the writer typed" : word) + sep;
      theirs += (w == words / 4 ? std::string("replaced") : word) + sep;
    }
    base_lines.push_back(line);
    const bool changed = p % (paragraphs / edited) == 0 && p / (paragraphs / edited) < edited;
    ours_lines.push_back(changed ? ours : line);
    theirs_lines.push_back(changed ? theirs : line);
  }
  std::string base, ours, theirs;
  for (std::size_t p = 0; p < paragraphs; ++p) {
    const char* gap = p + 1 < paragraphs ? "\n" : "";
    base += base_lines[p] + gap;
    ours += ours_lines[p] + gap;
    theirs += theirs_lines[p] + gap;
  }
  for (auto _ : state) {
    char* merged = qv_diff_merge(base.data(), base.size(), ours.data(), ours.size(), theirs.data(),
                                 theirs.size(), std::int64_t(1) << 27);
    state.counters["merged"] = merged ? 1 : 0;
    benchmark::DoNotOptimize(merged);
    std::free(merged);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(3 * base.size()));
}
BENCHMARK(BM_MergeLongParagraphs)
    ->ArgNames({"paragraphs", "words", "edited"})
    ->Args({12, 3000, 7})
    ->Args({70, 1500, 36})
    ->Args({64, 3000, 5})
    ->Args({64, 3000, 33})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The step budget the editor gives a merge when a file changes on disk.
constexpr std::int64_t kEditorSteps = std::int64_t(1) << 27;

// Merges once within the editor's budget, moving `positions` of ours along
// when there are any, and counts whether it merged.
void merge_once(benchmark::State& state, const std::string& base, const std::string& ours,
                const std::string& theirs, std::size_t positions = 0) {
  std::vector<std::uint64_t> at(positions);
  for (std::size_t p = 0; p < positions; ++p) at[p] = ours.size() * p / positions;
  char* merged =
      qv_diff_merge_positions(base.data(), base.size(), ours.data(), ours.size(), theirs.data(),
                              theirs.size(), kEditorSteps, at.data(), at.size());
  state.counters["merged"] = merged ? 1 : 0;
  benchmark::DoNotOptimize(merged);
  std::free(merged);
}

// Short paragraphs around one long paragraph of `words` random words on one
// line. The writer types a few words into it while another program reverses
// its words (rewrite 0) or replaces 60 % of them (rewrite 1).
void BM_MergeRewrittenParagraph(benchmark::State& state) {
  const auto words = static_cast<std::size_t>(state.range(0));
  const bool reversed = state.range(1) == 0;
  std::mt19937 random(11);
  std::uniform_int_distribution<int> letter('a', 'z'), length(2, 9);
  const auto word = [&] {
    std::string text;
    for (int n = length(random); n > 0; --n) text += char(letter(random));
    return text;
  };
  std::vector<std::string> all(words);
  for (std::string& w : all) w = word();
  const auto join = [](const std::vector<std::string>& list) {
    std::string text;
    for (const std::string& w : list) text += (text.empty() ? "" : " ") + w;
    return text + "\n";
  };
  std::vector<std::string> typed = all, rewritten = all;
  for (const std::size_t at : {words / 5, words / 2, words * 4 / 5}) typed[at] += " typed words";
  if (reversed) {
    std::reverse(rewritten.begin(), rewritten.end());
  } else {
    for (std::size_t w = 0; w < words; ++w)
      if (w % 5 < 3) rewritten[w] = word();
  }
  const std::string before = "Heading\n\nA short paragraph before.\n\n";
  const std::string after = "\nA short paragraph after.\n";
  const std::string base = before + join(all) + after;
  const std::string ours = before + join(typed) + after;
  const std::string theirs = before + join(rewritten) + after;
  for (auto _ : state) merge_once(state, base, ours, theirs);
}
BENCHMARK(BM_MergeRewrittenParagraph)
    ->ArgNames({"words", "rewrite"})
    ->ArgsProduct({{1000, 5000, 20000}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One line "x" + "ab" repeated + "y": one side changes both of its ends, the
// other its middle.
void BM_MergePeriodicLine(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0));
  std::string middle;
  while (middle.size() + 2 < bytes) middle += "ab";
  const std::string base = "x" + middle + "y\n";
  const std::string ours = "X" + middle + "Y\n";
  std::string theirs = base;
  theirs.insert(1 + middle.size() / 2, "c");
  for (auto _ : state) merge_once(state, base, ours, theirs);
}
BENCHMARK(BM_MergePeriodicLine)
    ->Arg(10 << 10)
    ->Arg(20 << 10)
    ->Arg(40 << 10)
    ->Arg(80 << 10)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Another program rewrites every line of a file the writer has not edited
// (every letter shifted): ours is the base, with a few positions to place.
void BM_MergeRewriteOfUneditedText(benchmark::State& state) {
  const std::string base = bench_support::generate_document(std::size_t(state.range(0)));
  std::string theirs = base;
  for (char& c : theirs)
    if (c >= 'a' && c <= 'z') c = char('a' + (c - 'a' + 1) % 26);
  for (auto _ : state) merge_once(state, base, base, theirs, 4);
}
BENCHMARK(BM_MergeRewriteOfUneditedText)
    ->Arg(5 << 20)
    ->Arg(15 << 20)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
