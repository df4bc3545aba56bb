// Parse and HTML side by side with md4c (a peer linked in for comparison
// only), on the same generated documents of 1 to 100 MiB.
//
// BM_PeerTime: each iteration converts the text with ours and then with
// md4c, timing each by the thread's CPU time (steadier than wall-clock on a
// shared machine); the counters give the medians in ms and "ratio", ours over
// md4c's. BM_PeerPeakMemory: one child process per converter (this program
// run again with --peak-child) converts the text once; the counters give each
// child's peak resident memory in MiB and the ratio, with the text's own size
// for reference. The children read the text from a temporary file, so both
// peaks include the text and the output.
#include <benchmark/benchmark.h>
#include <md4c-html.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "markup/markup.h"
#include "markup/writers/convert.h"

namespace {

constexpr std::uint64_t kFlags = EXT_NOTES | EXT_SMART | EXT_CRITIC;

const std::string& document(std::size_t bytes) {
  static std::size_t made_for = 0;
  static std::string text;
  if (made_for != bytes) {
    text = bench_support::generate_document(bytes);
    made_for = bytes;
  }
  return text;
}

std::size_t convert_ours(const std::string& text) {
  DString* out = zrn_text_export_data(text.c_str(), kFlags, OUTPUT_HTML, 0, nullptr);
  const std::size_t length = out != nullptr ? out->length : 0;
  d_string_free(out, true);
  return length;
}

void md4c_sink(const MD_CHAR* text, MD_SIZE size, void* userdata) {
  static_cast<std::string*>(userdata)->append(text, size);
}

std::size_t convert_md4c(const std::string& text) {
  std::string out;
  md_html(text.data(), MD_SIZE(text.size()), md4c_sink, &out, MD_DIALECT_GITHUB, 0);
  return out.size();
}

double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void BM_PeerTime(benchmark::State& state) {
  const std::string& text = document(std::size_t(state.range(0)));
  // One round of each before timing, so that both start with a warm heap.
  benchmark::DoNotOptimize(convert_ours(text));
  benchmark::DoNotOptimize(convert_md4c(text));
  std::vector<double> ours;
  std::vector<double> peer;
  for (auto _ : state) {
    double start = cpu_seconds();
    benchmark::DoNotOptimize(convert_ours(text));
    ours.push_back(cpu_seconds() - start);
    start = cpu_seconds();
    benchmark::DoNotOptimize(convert_md4c(text));
    peer.push_back(cpu_seconds() - start);
  }
  const double our_median = median(ours);
  const double peer_median = median(peer);
  state.counters["ours_ms"] = our_median * 1e3;
  state.counters["md4c_ms"] = peer_median * 1e3;
  state.counters["ratio"] = peer_median > 0 ? our_median / peer_median : 0;
  state.counters["ours_MBps"] = our_median > 0 ? double(text.size()) / our_median / 1e6 : 0;
}
BENCHMARK(BM_PeerTime)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Arg(50 << 20)
    ->Arg(100 << 20)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);

// Runs this program with --peak-child `which` `path`; the child's peak
// resident memory in bytes, or -1. The child reports its own peak: a
// process started from this one would inherit its peak in ru_maxrss.
double child_peak_bytes(const char* which, const std::string& path) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return -1;
  self[length] = '\0';
  const std::string command = std::string(self) + " --peak-child " + which + " " + path;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  double kib = -1;
  if (std::fscanf(pipe, "%lf", &kib) != 1) kib = -1;
  if (pclose(pipe) != 0) return -1;
  return kib * 1024;
}

void BM_PeerPeakMemory(benchmark::State& state) {
  const std::string& text = document(std::size_t(state.range(0)));
  char path[] = "/tmp/peer_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("cannot make a temporary file");
    return;
  }
  std::FILE* file = fdopen(fd, "wb");
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  std::vector<double> ours;
  std::vector<double> peer;
  for (auto _ : state) {
    ours.push_back(child_peak_bytes("ours", path));
    peer.push_back(child_peak_bytes("md4c", path));
  }
  std::remove(path);
  if (std::min(*std::min_element(ours.begin(), ours.end()),
               *std::min_element(peer.begin(), peer.end())) < 0) {
    state.SkipWithError("a child failed");
    return;
  }
  constexpr double kMiB = 1 << 20;
  const double our_median = median(ours);
  const double peer_median = median(peer);
  state.counters["text_MiB"] = double(text.size()) / kMiB;
  state.counters["ours_MiB"] = our_median / kMiB;
  state.counters["md4c_MiB"] = peer_median / kMiB;
  state.counters["ratio"] = our_median / peer_median;
}
BENCHMARK(BM_PeerPeakMemory)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Arg(50 << 20)
    ->Arg(100 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The child: converts the file's text once with the named converter.
int run_peak_child(const char* which, const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 1;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::size_t written =
      std::strcmp(which, "ours") == 0 ? convert_ours(text) : convert_md4c(text);
  if (written == 0) return 1;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) {
      std::printf("%s\n", line.c_str() + 6);  // in KiB
      return 0;
    }
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--peak-child") == 0)
    return run_peak_child(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
