// Growable string: append, insert and replace on a 10 MB string; accepting
// and rejecting every change of an 800 KB text.
#include <benchmark/benchmark.h>

#include <string>

#include "markup/critic.h"
#include "markup/d_string.h"

namespace {

// 10u << 20 is 10,485,760 bytes, an even count that the chunk sizes 1, 64 and 4096 all divide.
constexpr size_t kTenMegabytes = 10u << 20;

void BM_AppendChunks(benchmark::State& state) {
  const std::string chunk(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    DString* ds = d_string_new(nullptr);
    // The loop overshoots unless the chunk size divides the total. With 4096 it makes exactly 2560
    // appends, so the byte count reported below is exact.
    for (size_t n = 0; n < kTenMegabytes; n += chunk.size()) d_string_append(ds, chunk.c_str());
    benchmark::DoNotOptimize(ds->text);
    d_string_free(ds, true);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kTenMegabytes));
}
BENCHMARK(BM_AppendChunks)->Arg(1)->Arg(64)->Arg(4096);

void BM_InsertMiddle(benchmark::State& state) {
  const std::string text(kTenMegabytes, 'a');
  DString* ds = d_string_new(text.c_str());
  for (auto _ : state) {
    // Insert and erase are timed as a pair, which keeps one string usable for every iteration. The
    // length is even, so half of 10,485,760 and half of 10,485,761 both give 5,242,880, and the
    // erase removes the "x" just inserted. An odd starting length would make it remove the
    // neighbouring byte.
    d_string_insert(ds, ds->length / 2, "x");
    d_string_erase(ds, ds->length / 2, 1);
  }
  d_string_free(ds, true);
}
BENCHMARK(BM_InsertMiddle);

void BM_ReplaceInRange(benchmark::State& state) {
  // CRLF to LF over 10 MB of 64-byte lines.
  std::string text;
  while (text.size() < kTenMegabytes) text += std::string(62, 'a') + "\r\n";
  for (auto _ : state) {
    state.PauseTiming();
    // The replacement uses up the CRLFs, so each pass needs a fresh copy, built off the clock. It
    // holds 163,840 line ends.
    DString* ds = d_string_new(text.c_str());
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        d_string_replace_in_range(ds, 0, static_cast<uint64_t>(-1), "\r\n", "\n"));
    state.PauseTiming();
    d_string_free(ds, true);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ReplaceInRange)->Unit(benchmark::kMillisecond)->Iterations(1);

// Accept or reject every change of 800 KB: five changes on each 85-byte line.
void BM_CriticRange(benchmark::State& state) {
  // The loop stops at 9638 lines, 819,230 bytes, giving 48,190 changes.
  std::string text;
  while (text.size() < (800u << 10))
    text +=
        "Some {++added++} text, {--gone--} and {~~old~>new~~} words. {==marked==}{>>a note<<}\n";
  const bool accept = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Resolving the changes edits the string in place, so a reused one would have none left.
    DString* ds = d_string_new(text.c_str());
    state.ResumeTiming();
    if (accept)
      critic_accept_range(ds, 0, static_cast<size_t>(-1));
    else
      critic_reject_range(ds, 0, static_cast<size_t>(-1));
    benchmark::DoNotOptimize(ds->text);
    state.PauseTiming();
    d_string_free(ds, true);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_CriticRange)->ArgName("accept")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
