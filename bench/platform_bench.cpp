// Platform layer: a notification posted to 100 observers, hops between a serial
// queue and the main thread, and a web view round trip (a script replaces the
// body of a 100 KB page, the page posts back).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "platform/web_view.h"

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

// A shown view holding a 100 KB page, counting the page's posts.
struct LoadedView {
  platform::WebView view;
  int received = 0;

  LoadedView() {
    view.resize(900, 700);
    view.show();
    view.addMessageHandler("twHandler", [this](const QVariant&) { ++received; });
    bool loaded = false;
    QObject::connect(&view, &QWebEngineView::loadFinished, [&loaded](bool) { loaded = true; });
    view.loadHtml("<html><head></head><body>" + pageBody(100 * 1024, 0) + "</body></html>",
                  QUrl("file:///tmp/bench.md"));
    while (!loaded) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // Evaluates the script, which posts once, and waits for the post.
  void roundTrip(const QString& script) {
    const int target = received + 1;
    view.evaluateScript(script);
    while (received < target) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
};

// A body refresh script, as the preview builds it: the escaped body between
// double quotes, then the page's post of the value given.
QString refreshScript(const QString& target, int round, const QString& posted) {
  QString escaped = pageBody(100 * 1024, round);
  escaped.replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n");
  return target + " = \"" + escaped + "\"; window.webkit.messageHandlers.twHandler.postMessage(" +
         posted + ");";
}

// The preview's refresh path: the body of a 100 KB page replaced by script,
// then the page's post back. With argument 1 the post reads the scroll
// position, which makes the engine lay the new body out before posting.
void BM_WebViewRoundTrip100KB(benchmark::State& state) {
  LoadedView loaded;
  const QString posted = state.range(0) ? "{'scrollY': window.scrollY}" : "{'zoomChanged': 1}";
  const QString scripts[2] = {refreshScript("document.querySelector('body').innerHTML", 1, posted),
                              refreshScript("document.querySelector('body').innerHTML", 2, posted)};
  int round = 0;
  for (auto _ : state) loaded.roundTrip(scripts[round++ % 2]);
  state.SetBytesProcessed(int64_t(state.iterations()) * 100 * 1024);
}
BENCHMARK(BM_WebViewRoundTrip100KB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same script text without touching the page: the cost of the transfer,
// the evaluation and the post, without the engine's parse and layout.
void BM_WebViewScriptTransfer100KB(benchmark::State& state) {
  LoadedView loaded;
  const QString script = refreshScript("var unused", 1, "{'zoomChanged': 1}");
  for (auto _ : state) loaded.roundTrip(script);
  state.SetBytesProcessed(int64_t(state.iterations()) * 100 * 1024);
}
BENCHMARK(BM_WebViewScriptTransfer100KB)->Unit(benchmark::kMillisecond);

// A script of a few bytes and the post: the channel's own latency.
void BM_WebViewMessageRoundTrip(benchmark::State& state) {
  LoadedView loaded;
  for (auto _ : state)
    loaded.roundTrip("window.webkit.messageHandlers.twHandler.postMessage({'zoomChanged': 1});");
}
BENCHMARK(BM_WebViewMessageRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  platform::WebView::registerSchemes();
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
