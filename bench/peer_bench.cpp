// Parse and HTML side by side with md4c (a peer linked in for comparison
// only), on the same generated documents of 1 to 100 MiB. Both converters
// write their output to /dev/null: md4c streams it as it renders, ours
// writes the finished output once.
//
// BM_PeerWarmConversion: in one process, after one conversion of each, every
// iteration converts the text with ours and then with md4c, timing each by
// the thread's CPU time (steadier than wall-clock on a shared machine); the
// counters give the medians in ms and "ratio", ours over md4c's.
// BM_PeerFirstConversion: the cold case, a process's first conversion. Each
// iteration runs this program again once per converter (--peer-child); the
// child reads the text from a temporary file and converts it once. The
// counters give the medians of the whole child process (wall-clock from start
// to exit, CPU time, minor page faults and peak resident memory, text and
// output included) and of the conversion alone inside it, each with the
// ratio, ours over md4c's.
#include <benchmark/benchmark.h>
#include <md4c-html.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "markup/markup.h"
#include "markup/writers/convert.h"

extern char** environ;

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

// Where both converters write: buffered as a streaming command's standard
// output would be, and read by no one.
std::FILE* null_output() {
  static std::FILE* out = std::fopen("/dev/null", "wb");
  return out;
}

std::size_t convert_ours(const std::string& text) {
  DString* out = zrn_text_export_data(text.c_str(), kFlags, OUTPUT_HTML, 0, nullptr);
  if (out == nullptr) return 0;
  const std::size_t length = std::fwrite(out->text, 1, out->length, null_output());
  d_string_free(out, true);
  return length;
}

struct md4c_stream {
  std::FILE* out;
  std::size_t written = 0;
};

void md4c_sink(const MD_CHAR* text, MD_SIZE size, void* userdata) {
  auto* stream = static_cast<md4c_stream*>(userdata);
  stream->written += std::fwrite(text, 1, size, stream->out);
}

std::size_t convert_md4c(const std::string& text) {
  md4c_stream stream{null_output()};
  md_html(text.data(), MD_SIZE(text.size()), md4c_sink, &stream, MD_DIALECT_GITHUB, 0);
  std::fflush(stream.out);
  return stream.written;
}

double cpu_seconds(clockid_t clock = CLOCK_THREAD_CPUTIME_ID) {
  timespec now{};
  clock_gettime(clock, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void BM_PeerWarmConversion(benchmark::State& state) {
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
BENCHMARK(BM_PeerWarmConversion)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Arg(50 << 20)
    ->Arg(100 << 20)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);

// --- The first conversion of a process ------------------------------------------

// What one child process reports and what its parent measures of it.
struct child_figures {
  double process_ms = 0;      // wall-clock, start to exit
  double process_cpu_ms = 0;  // user and system time
  double minor_faults = 0;
  double peak_mib = 0;
  double convert_ms = 0;  // the conversion alone, wall-clock
  double convert_cpu_ms = 0;
};

// Runs this program with --peer-child `which` `path` and waits for it;
// false when it cannot be run or fails. The child reports its own peak: a
// process started from this one would inherit its peak in ru_maxrss.
bool run_child(const char* which, const std::string& path, child_figures& figures) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return false;
  self[length] = '\0';
  int report[2];
  if (pipe(report) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, report[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, report[0]);
  posix_spawn_file_actions_addclose(&actions, report[1]);
  std::string flag = "--peer-child", name = which, file = path;
  char* argv[] = {self, flag.data(), name.data(), file.data(), nullptr};
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(report[1]);
  if (spawned != 0) {
    close(report[0]);
    return false;
  }
  std::string said;
  char block[256];
  for (ssize_t n; (n = read(report[0], block, sizeof block)) > 0;) said.append(block, n);
  close(report[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return false;
  const std::chrono::duration<double, std::milli> elapsed =
      std::chrono::steady_clock::now() - start;
  figures.process_ms = elapsed.count();
  figures.process_cpu_ms = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  figures.minor_faults = double(usage.ru_minflt);
  double peak_kib = 0;
  std::istringstream in(said);
  if (!(in >> peak_kib >> figures.convert_ms >> figures.convert_cpu_ms)) return false;
  figures.peak_mib = peak_kib / 1024;
  return true;
}

void BM_PeerFirstConversion(benchmark::State& state) {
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
  std::map<std::string, std::vector<child_figures>> runs;
  bool ok = true;
  for (auto _ : state) {
    for (const char* which : {"ours", "md4c"}) {
      child_figures figures;
      ok = ok && run_child(which, path, figures);
      runs[which].push_back(figures);
    }
  }
  std::remove(path);
  if (!ok) {
    state.SkipWithError("a child failed");
    return;
  }
  const auto report = [&](const char* counter, double child_figures::*field) {
    double medians[2];
    for (int i = 0; i < 2; ++i) {
      std::vector<double> values;
      for (const child_figures& f : runs[i == 0 ? "ours" : "md4c"]) values.push_back(f.*field);
      medians[i] = median(values);
    }
    state.counters[std::string("ours_") + counter] = medians[0];
    state.counters[std::string("md4c_") + counter] = medians[1];
    state.counters[std::string("x_") + counter] = medians[1] > 0 ? medians[0] / medians[1] : 0;
  };
  report("process_ms", &child_figures::process_ms);
  report("process_cpu_ms", &child_figures::process_cpu_ms);
  report("faults", &child_figures::minor_faults);
  report("peak_MiB", &child_figures::peak_mib);
  report("convert_ms", &child_figures::convert_ms);
  report("convert_cpu_ms", &child_figures::convert_cpu_ms);
  state.counters["text_MiB"] = double(text.size()) / (1 << 20);
}
BENCHMARK(BM_PeerFirstConversion)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Arg(50 << 20)
    ->Arg(100 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The child: converts the file's text once with the named converter and
// prints its peak resident memory in KiB, then the conversion's wall-clock
// and CPU time in ms.
int run_peer_child(const char* which, const char* path) {
  // Read at its size, as a command would: no growth doubles the peak.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return 1;
  std::string text(std::size_t(in.tellg()), '\0');
  in.seekg(0);
  if (!in.read(text.data(), std::streamsize(text.size()))) return 1;
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
  const std::size_t written =
      std::strcmp(which, "ours") == 0 ? convert_ours(text) : convert_md4c(text);
  std::fflush(null_output());
  const double cpu = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
  const std::chrono::duration<double, std::milli> elapsed =
      std::chrono::steady_clock::now() - start;
  if (written == 0) return 1;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) {
      std::printf("%f %f %f\n", std::strtod(line.c_str() + 6, nullptr), elapsed.count(), cpu * 1e3);
      return 0;
    }
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--peer-child") == 0)
    return run_peer_child(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
