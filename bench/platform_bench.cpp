// Platform layer: a notification posted to 100 observers, hops between a serial
// queue and the main thread, a background task's start, and a web view round
// trip (a script replaces the body of a 100 KB page, the page posts back).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QString>
#include <QThread>
#include <QVariantMap>
#include <QWebEnginePage>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_application.h"
#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "platform/web/web_view.h"

namespace {

void BM_NotificationPost100Observers(benchmark::State& state) {
  platform::NotificationCenter center;
  std::vector<platform::ObservationToken> tokens;
  int calls = 0;
  for (int i = 0; i < 100; ++i)
    tokens.push_back(center.addObserver("ZRNEngineDBUpdatedNotification", nullptr,
                                        [&calls](const platform::Notification&) { ++calls; }));
  const int sender = 0;
  for (auto _ : state) center.post("ZRNEngineDBUpdatedNotification", &sender);
  benchmark::DoNotOptimize(calls);
  state.SetItemsProcessed(int64_t(state.iterations()) * 100);
}
BENCHMARK(BM_NotificationPost100Observers);

// The main thread waits for a serial queue (no main hop): the baseline.
void BM_SerialQueueSyncFromMain(benchmark::State& state) {
  platform::SerialQueue queue("engine Q");
  int n = 0;
  for (auto _ : state) queue.sync([&n] { ++n; });
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_SerialQueueSyncFromMain);

// A worker (the queue) hops synchronously to the main thread; the difference
// to the baseline is the main-queue hop.
void BM_MainQueueHopFromWorker(benchmark::State& state) {
  platform::SerialQueue queue("engine Q");
  int n = 0;
  for (auto _ : state) queue.sync([&n] { platform::mainSync([&n] { ++n; }); });
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_MainQueueHopFromWorker);

// A task queued on the background queue from the main thread, as each key
// queues the freeing of the stale highlighting tree: the time until it starts
// on a pooled thread. Argument: the milliseconds between tasks (0, back to
// back; 125, typing at 8 keys a second, the threads asleep meanwhile).
void BM_BackgroundTaskStart(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto gap = std::chrono::milliseconds(state.range(0));
  platform::backgroundSync([] {});  // the queue's first thread made
  std::vector<double> starts;
  for (auto _ : state) {
    std::this_thread::sleep_for(gap);
    std::atomic<std::int64_t> startedNs{0};
    const Clock::time_point queued = Clock::now();
    platform::backgroundAsync([&startedNs, queued] {
      startedNs = std::max<std::int64_t>(1, (Clock::now() - queued).count());
    });
    while (startedNs.load() == 0) std::this_thread::yield();
    starts.push_back(double(startedNs.load()) / 1e3);
    state.SetIterationTime(double(startedNs.load()) / 1e9);
  }
  std::sort(starts.begin(), starts.end());
  state.counters["start_p50_us"] = starts[starts.size() / 2];
  state.counters["start_p90_us"] = starts[starts.size() * 9 / 10];
}
BENCHMARK(BM_BackgroundTaskStart)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BackgroundTaskStart)
    ->Arg(125)
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

QString pageBody(qsizetype bytes, int round) {
  QString body;
  const QString paragraph =
      QStringLiteral(
          "<p>Round %1: <em>emphasis</em>, <strong>strong</strong>, <code>code</code> and a "
          "<a href=\"#n\">link</a> in a paragraph of ordinary words.</p>\n")
          .arg(round);
  while (body.size() < bytes) body += paragraph;
  return body;
}

// A shown view holding a 100 KB page, counting the page's posts. It waits in
// the event loop, so the main thread sleeps while the page works.
struct LoadedView {
  platform::WebView view;
  int received = 0;
  QVariantMap lastBody;
  QEventLoop* waiting = nullptr;
  int target = 0;

  LoadedView() {
    view.resize(900, 700);
    view.show();
    view.addMessageHandler("twHandler", [this](const QVariant& body) {
      ++received;
      lastBody = body.toMap();
      if (waiting && received >= target) waiting->quit();
    });
    QEventLoop loop;
    QObject::connect(&view, &QWebEngineView::loadFinished, &loop, &QEventLoop::quit);
    view.loadHtml("<html><head></head><body>" + pageBody(100 * 1024, 0) + "</body></html>",
                  QUrl("file:///tmp/bench.md"));
    loop.exec();
  }
  // Evaluates the script, which posts once, and waits for the post.
  void roundTrip(const QString& script) {
    target = received + 1;
    view.evaluateScript(script);
    QEventLoop loop;
    waiting = &loop;
    if (received < target) loop.exec();
    waiting = nullptr;
  }
  // Waits until the page has drawn its last change: a frame lays out and
  // paints right after its animation callbacks, before the next task.
  void settle() {
    roundTrip(
        "requestAnimationFrame(function () { setTimeout(function () {"
        " window.webkit.messageHandlers.twHandler.postMessage(null); }, 0); });");
  }
};

// A body refresh script, as the preview builds it: the escaped body between
// double quotes, then the page's post of the value given. The page adds how
// long the assignment took (scriptMs) and the posted value's evaluation
// (postedMs) to what it posts.
QString refreshScript(const QString& target, int round, const QString& posted) {
  QString escaped = pageBody(100 * 1024, round);
  escaped.replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n");
  return "var t0 = performance.now(); " + target + " = \"" + escaped +
         "\"; var t1 = performance.now(); var posted = " + posted +
         "; var t2 = performance.now(); posted.scriptMs = t1 - t0; posted.postedMs = t2 - t1;"
         " window.webkit.messageHandlers.twHandler.postMessage(posted);";
}

// The page process's minor page faults and CPU time in user and kernel mode
// (milliseconds), from /proc; all zero where that cannot be read. Each replaced
// body makes the engine's allocators return and fault in again megabytes, and
// where a fresh page is dear (virtual machines) that kernel time is much of a round.
struct ProcessCost {
  double faults = 0, userMs = 0, kernelMs = 0;
  static ProcessCost of(qint64 pid) {
    ProcessCost cost;
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (pid <= 0 || !std::getline(file, line)) return cost;
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) return cost;
    std::istringstream fields(line.substr(name_end + 1));
    std::string field;
    const double ms_per_tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    for (int i = 3; i <= 15 && fields >> field; ++i) {  // fields counted from 1, as in proc(5)
      if (i == 10) cost.faults = std::stod(field);
      if (i == 14) cost.userMs = std::stod(field) * ms_per_tick;
      if (i == 15) cost.kernelMs = std::stod(field) * ms_per_tick;
    }
    return cost;
  }
};

// The page's own times and the round trip, in milliseconds: means, medians and
// 90th percentiles. The medians show the usual round; the engine's process
// stalls now and then for a second or more, which dominates the means.
struct PageTimes {
  std::vector<double> script;
  std::vector<double> posted;
  std::vector<double> round;
  void add(const QVariantMap& body, qint64 roundNs) {
    script.push_back(body.value("scriptMs").toDouble());
    posted.push_back(body.value("postedMs").toDouble());
    round.push_back(roundNs / 1e6);
  }
  static double mean(const std::vector<double>& v) {
    return v.empty() ? 0 : std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
  }
  static double percentile(std::vector<double> v, int percent) {
    if (v.empty()) return 0;
    const auto at = v.begin() + std::ptrdiff_t(v.size() * std::size_t(percent) / 100);
    std::nth_element(v.begin(), at, v.end());
    return *at;
  }
  void report(benchmark::State& state) const {
    state.counters["page_script_ms"] = mean(script);
    state.counters["page_script_p50_ms"] = percentile(script, 50);
    state.counters["page_script_p90_ms"] = percentile(script, 90);
    state.counters["page_posted_ms"] = mean(posted);
    state.counters["page_posted_p50_ms"] = percentile(posted, 50);
    state.counters["page_posted_p90_ms"] = percentile(posted, 90);
    state.counters["round_p50_ms"] = percentile(round, 50);
    state.counters["round_p90_ms"] = percentile(round, 90);
  }
};

// With argument 1 the post reads the scroll position, which makes the engine
// lay the new body out before posting.
QString postedValue(int64_t readsScroll) {
  return readsScroll ? "{'scrollY': window.scrollY}" : "{'zoomChanged': 1}";
}

// Refresh rounds on the view: the body of a 100 KB page replaced by script,
// then the page's post back. With `settled` each round first waits, untimed,
// until the page has drawn the previous round's body (render_ms: how long).
void refreshRounds(benchmark::State& state, bool settled) {
  LoadedView loaded;
  const QString posted = postedValue(state.range(0));
  const QString scripts[2] = {refreshScript("document.querySelector('body').innerHTML", 1, posted),
                              refreshScript("document.querySelector('body').innerHTML", 2, posted)};
  PageTimes times;
  double renderMs = 0;
  int round = 0;
  const qint64 pagePid = loaded.view.page()->renderProcessPid();
  const ProcessCost before = ProcessCost::of(pagePid);
  for (auto _ : state) {
    if (settled) {
      state.PauseTiming();
      QElapsedTimer render;
      render.start();
      loaded.settle();
      renderMs += render.nsecsElapsed() / 1e6;
      state.ResumeTiming();
    }
    QElapsedTimer timer;
    timer.start();
    loaded.roundTrip(scripts[round++ % 2]);
    times.add(loaded.lastBody, timer.nsecsElapsed());
  }
  const ProcessCost after = ProcessCost::of(pagePid);
  times.report(state);
  // Per round, the settling included: the page process's whole cost.
  const auto perRound = [&state](double v) {
    return benchmark::Counter(v, benchmark::Counter::kAvgIterations);
  };
  state.counters["page_faults"] = perRound(after.faults - before.faults);
  state.counters["page_user_ms"] = perRound(after.userMs - before.userMs);
  state.counters["page_kernel_ms"] = perRound(after.kernelMs - before.kernelMs);
  if (settled)
    state.counters["render_ms"] = benchmark::Counter(renderMs, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(int64_t(state.iterations()) * 100 * 1024);
}

// The preview's refresh path, round after round: each round also waits for the
// engine to lay out and paint the previous round's body.
void BM_WebViewRoundTrip100KB(benchmark::State& state) { refreshRounds(state, false); }
BENCHMARK(BM_WebViewRoundTrip100KB)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseRealTime();

// The same round trip on a page that has drawn its last change: a refresh
// after a pause in typing.
void BM_WebViewRoundTrip100KBSettled(benchmark::State& state) { refreshRounds(state, true); }
BENCHMARK(BM_WebViewRoundTrip100KBSettled)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseRealTime();

// The same script text without touching the page: the cost of the transfer,
// the evaluation and the post, without the engine's parse and layout.
void BM_WebViewScriptTransfer100KB(benchmark::State& state) {
  LoadedView loaded;
  const QString script = refreshScript("var unused", 1, "{'zoomChanged': 1}");
  for (auto _ : state) loaded.roundTrip(script);
  state.SetBytesProcessed(int64_t(state.iterations()) * 100 * 1024);
}
BENCHMARK(BM_WebViewScriptTransfer100KB)->Unit(benchmark::kMillisecond)->UseRealTime();

// A script of a few bytes and the post: the channel's own latency.
void BM_WebViewMessageRoundTrip(benchmark::State& state) {
  LoadedView loaded;
  for (auto _ : state)
    loaded.roundTrip("window.webkit.messageHandlers.twHandler.postMessage({'zoomChanged': 1});");
}
BENCHMARK(BM_WebViewMessageRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_in_application(
      argc, argv, {.before = [] { platform::WebView::registerSchemes(); }});
}
