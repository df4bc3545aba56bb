// The live preview on the real page, offscreen: edit to painted page while
// typing, a whole-body replacement, scroll synchronisation both ways and the
// scroll map's rebuild. Times are in milliseconds; p50 and p90 over the rounds.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "bench/bench_application.h"
#include "bench/bench_support.h"
#include "markup/engine.h"
#include "markup/writers/convert.h"
#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "preview/body_blocks.h"
#include "preview/page_scripts.h"
#include "preview/preview_view_controller.h"
#include "preview/qv_web_view.h"
#include "preview/scroll_event.h"
#include "preview/scroll_map.h"
#include "preview/sync_scroller.h"

namespace {

using preview::PreviewViewController;

QByteArray toHtml(const std::string& text) {
  char* html = zrn_text_export_text(text.c_str(), EXT_COMPLETE | EXT_NOTES | EXT_SMART, 0, 0);
  const QByteArray out(html);
  std::free(html);
  return out;
}

double percentile(std::vector<double> v, int percent) {
  if (v.empty()) return 0;
  const auto at = v.begin() + std::ptrdiff_t(v.size() * std::size_t(percent) / 100);
  std::nth_element(v.begin(), at, v.end());
  return *at;
}

void spin(const std::function<bool()>& done, int timeoutMs = 60000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < timeoutMs)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 1);
}

void spinFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// Keeps the HTML as UTF-8, as the wrapper does.
class Engine : public preview::PreviewEngine {
 public:
  QString previewHTML() const override { return QString::fromUtf8(previewHTMLUtf8()); }
  QByteArray previewHTMLUtf8() const override {
    std::lock_guard lock(m_mutex);
    return m_html;
  }
  QString addCSSToHTML(const QString&, const QString& html) const override { return html; }
  std::uint64_t extensions() const override { return EXT_NOTES | EXT_SMART; }
  const void* notificationSender() const override { return this; }
  void setHtml(const QByteArray& html) {
    std::lock_guard lock(m_mutex);
    m_html = html;
  }

 private:
  mutable std::mutex m_mutex;
  QByteArray m_html;
};

class Pane : public PreviewViewController {
 public:
  using PreviewViewController::PreviewViewController;

 protected:
  bool isKeyWindow() const override { return true; }
};

// A shown pane on a document, counting the page's painted frames and the
// longest time the main thread went without running its timer.
struct Preview {
  platform::UserDefaults defaults{QString()};
  std::shared_ptr<Engine> engine = std::make_shared<Engine>();
  std::unique_ptr<Pane> pane;
  platform::ObservationToken token;
  qint64 painted = 0;
  QElapsedTimer clock;
  qint64 lastPaintNs = 0;
  qint64 paintedSeq = -1;  // the newest update the page painted, and when
  qint64 paintedSeqNs = 0;
  double loadToPaintMs = 0;  // shown to the first painted frame with the body
  QVariantMap lastMessage;

  explicit Preview(const QByteArray& html) {
    defaults.registerDefaults({{"QVSyncPreviewLocationWhileTyping", true}});
    engine->setHtml(html);
    clock.start();
    pane = std::make_unique<Pane>(new preview::QVWebView(defaults), defaults);
    pane->setZRNEngine(engine);
    token = platform::NotificationCenter::defaultCenter().addObserver(
        preview::kPreviewWebViewCallback, pane.get(), [this](const platform::Notification& n) {
          lastMessage = n.userInfo;
          if (n.userInfo.contains(preview::kFramePaintedKey)) {
            ++painted;
            lastPaintNs = clock.nsecsElapsed();
            const qint64 seq = n.userInfo.value(preview::kFramePaintedKey).toLongLong();
            if (seq > paintedSeq) {
              paintedSeq = seq;
              paintedSeqNs = lastPaintNs;
            }
          }
        });
    pane->resize(900, 700);
    const qint64 shown = clock.nsecsElapsed();
    pane->show();
    // A page over the limit loads with an empty body; its body comes with the
    // first update after the load.
    const qint64 first = html.size() > PreviewViewController::kLoadedBodyLimit ? 1 : 0;
    spin([&] { return paintedSeq >= first; });
    loadToPaintMs = ((paintedSeq >= first ? paintedSeqNs : clock.nsecsElapsed()) - shown) / 1e6;
    idle();
  }
  void idle() {
    spin([&] { return !pane->isUpdating() && !pane->needsFinalUpdate(); });
  }
  // One notice; answers the time to the painted frame of the update that
  // carries it (the next one the pane sends), not a late frame of an earlier one.
  double editToPaint(const QByteArray& html) {
    engine->setHtml(html);
    const qint64 target = pane->lastUpdateSeq() + 1;
    const qint64 t0 = clock.nsecsElapsed();
    pane->zrnEngineUpdated();
    spin([&] { return paintedSeq >= target; });
    // A frame that never came counts with the time waited.
    return ((paintedSeq >= target ? paintedSeqNs : clock.nsecsElapsed()) - t0) / 1e6;
  }
};

// The longest gap between runs of a 1 ms timer on the main thread.
struct StallMeter {
  QTimer timer;
  QElapsedTimer since;
  double maxMs = 0;
  StallMeter() {
    since.start();
    QObject::connect(&timer, &QTimer::timeout, [this] {
      maxMs = std::max(maxMs, since.nsecsElapsed() / 1e6);
      since.restart();
    });
    timer.start(1);
  }
};

// The document typed into: a letter more in a paragraph near the middle, each keystroke.
std::vector<QByteArray> typedVersions(std::size_t bytes, int keystrokes) {
  std::string text = bench_support::generate_document(bytes);
  std::size_t at = text.find("\n\n", text.size() / 2);
  at = text.find_first_of("abcdefghijklmnopqrstuvwxyz", at);
  std::vector<QByteArray> out;
  for (int i = 0; i < keystrokes; ++i) {
    text.insert(at + std::size_t(i), 1, char('a' + i % 26));
    out.push_back(toHtml(text));
  }
  return out;
}

// One run of a typing benchmark per document size: 100 KB, 1 MB, 10 MB.
void typingRuns(benchmark::internal::Benchmark* b) {
  b->Arg(100)->Arg(1024)->Arg(10 * 1024)->Iterations(1)->Unit(benchmark::kMillisecond);
  b->UseRealTime();
}

// Typing at 8 keys a second: each keystroke's edit to its painted page.
void BM_PreviewTyping8PerSecond(benchmark::State& state) {
  const auto bytes = std::size_t(state.range(0)) * 1024;
  const int keys = bytes > 2'000'000 ? 6 : 40;
  const std::vector<QByteArray> versions = typedVersions(bytes, keys + 1);
  for (auto _ : state) {
    Preview p(versions[0]);
    p.editToPaint(versions[0]);  // the first refresh after a load sends the whole body
    std::vector<double> times;
    StallMeter stall;
    for (int i = 1; i <= keys; ++i) {
      QElapsedTimer key;
      key.start();
      times.push_back(p.editToPaint(versions[std::size_t(i)]));
      spinFor(std::max<int>(0, 125 - int(key.elapsed())));
    }
    state.counters["edit_to_paint_p50_ms"] = percentile(times, 50);
    state.counters["edit_to_paint_p90_ms"] = percentile(times, 90);
    state.counters["main_stall_max_ms"] = stall.maxMs;
    state.counters["load_to_paint_ms"] = p.loadToPaintMs;
  }
}
BENCHMARK(BM_PreviewTyping8PerSecond)->Apply(typingRuns);

// Typing at 20 keys a second without waiting: requests during an update fold
// into one final refresh.
void BM_PreviewTyping20PerSecond(benchmark::State& state) {
  const auto bytes = std::size_t(state.range(0)) * 1024;
  const int keys = bytes > 2'000'000 ? 16 : 60;
  const std::vector<QByteArray> versions = typedVersions(bytes, keys + 1);
  for (auto _ : state) {
    Preview p(versions[0]);
    p.editToPaint(versions[0]);
    const qint64 sent = p.pane->lastUpdateSeq();
    qint64 lastKey = 0;
    for (int i = 1; i <= keys; ++i) {
      p.engine->setHtml(versions[std::size_t(i)]);
      lastKey = p.clock.nsecsElapsed();
      p.pane->zrnEngineUpdated();
      spinFor(50);
    }
    // Settled: the page painted the update with the last keystroke.
    spin([&] {
      return !p.pane->isUpdating() && !p.pane->needsFinalUpdate() &&
             p.paintedSeq >= p.pane->lastUpdateSeq();
    });
    state.counters["keystrokes"] = keys;
    state.counters["refreshes"] = double(p.pane->lastUpdateSeq() - sent);
    state.counters["settle_ms"] = (p.paintedSeqNs - lastKey) / 1e6;
  }
}
BENCHMARK(BM_PreviewTyping20PerSecond)->Apply(typingRuns);

// A whole body at 100 KB: a body that is not self-contained travels whole, and
// so does the next one, for which the pane then has no block list.
void BM_PreviewWholeBody100KB(benchmark::State& state) {
  const std::string text = bench_support::generate_document(100 * 1024);
  const QByteArray a = toHtml(text), b = toHtml(text + "\n\n<div>\n\nopen\n");
  Preview p(a);
  std::vector<double> times;
  int round = 0;
  for (auto _ : state) times.push_back(p.editToPaint(round++ % 2 ? a : b));
  state.counters["whole_p50_ms"] = percentile(times, 50);
  state.counters["whole_p90_ms"] = percentile(times, 90);
}
BENCHMARK(BM_PreviewWholeBody100KB)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// An editor of one point per character of the text.
class Editor : public preview::EditorGeometry {
 public:
  explicit Editor(QString t) : m_text(std::move(t)) {}
  QString text() const override { return m_text; }
  QRectF rectForRange(qsizetype start, qsizetype length) const override {
    return QRectF(0, double(start), 100, double(length));
  }
  QRectF caretRect() const override { return {}; }
  QRectF visibleRect() const override { return QRectF(0, y, 600, 700); }
  double textInsetHeight() const override { return 0; }
  double documentHeight() const override { return double(m_text.size()); }
  double viewportHeight() const override { return 700; }
  void scrollToY(double to) override {
    y = to;
    ++scrolls;
  }
  bool containsGlobalPoint(const QPoint&) const override { return true; }
  double y = 0;
  int scrolls = 0;

 private:
  QString m_text;
};

struct Synced {
  std::string text;
  Preview preview;
  std::shared_ptr<Editor> editor;
  preview::SyncScroller scroller{preview.defaults};
  explicit Synced(std::size_t bytes)
      : text(bench_support::generate_document(bytes)),
        preview(toHtml(text)),
        editor(std::make_shared<Editor>(QString::fromStdString(text))) {
    preview.editToPaint(toHtml(text));
    scroller.linkToTextView(editor);
    scroller.linkToWebViewController(preview.pane.get());
    scroller.linkToEngine(preview.engine);
    preview::InputEventMonitor::shared().setCurrent(
        {preview::InputEventType::scrollWheel, Qt::ControlModifier});
  }
  void buildMap() {
    scroller.invalidateScrollMap();
    scroller.updateScrollMap();
    spin([&] { return scroller.scrollMapIsUpToDate(); });
  }
};

// Editor to page: a wheel scroll of the editor to the page scrolled and painted;
// page to editor: the page scrolled to the editor scrolled.
void BM_ScrollSync(benchmark::State& state) {
  for (auto _ : state) {
    Synced s(100 * 1024);
    s.buildMap();
    std::vector<double> toPage, toEditor;
    for (int i = 0; i < 30; ++i) {
      s.editor->y = 100.0 + 3000.0 * i;
      const qint64 before = s.preview.painted;
      const qint64 t0 = s.preview.clock.nsecsElapsed();
      s.scroller.editorChangedBounds();
      s.preview.pane->webView()->evaluateScript(
          "requestAnimationFrame(function () { setTimeout(function () {"
          " window.webkit.messageHandlers.twHandler.postMessage({'framePainted': -2}); }, 0); });");
      spin([&] { return s.preview.painted > before; });
      toPage.push_back((s.preview.lastPaintNs - t0) / 1e6);
      spinFor(20);
    }
    spinFor(600);  // past the time the page's echo is ignored
    for (int i = 0; i < 30; ++i) {
      const int scrolls = s.editor->scrolls;
      QElapsedTimer t;
      t.start();
      s.preview.pane->webView()->evaluateScript(
          QStringLiteral("window.scrollTo(0, %1);").arg(200 + 1500 * i));
      spin([&] { return s.editor->scrolls > scrolls; }, 5000);
      toEditor.push_back(t.nsecsElapsed() / 1e6);
      spinFor(20);
    }
    state.counters["editor_to_page_p50_ms"] = percentile(toPage, 50);
    state.counters["editor_to_page_p90_ms"] = percentile(toPage, 90);
    state.counters["page_to_editor_p50_ms"] = percentile(toEditor, 50);
    state.counters["page_to_editor_p90_ms"] = percentile(toEditor, 90);
  }
}
BENCHMARK(BM_ScrollSync)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The map's rebuild: the page's block rectangles, the parse and the pairing.
void BM_ScrollMapRebuild(benchmark::State& state) {
  Synced s(std::size_t(state.range(0)) * 1024);
  for (auto _ : state) s.buildMap();
}
BENCHMARK(BM_ScrollMapRebuild)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parse and pairing alone, against one answer of the page.
void BM_ScrollMapBuildOnly(benchmark::State& state) {
  Synced s(std::size_t(state.range(0)) * 1024);
  QVariant answer;
  bool done = false;
  s.preview.pane->webView()->evaluateScript(preview::blockRectanglesQuery(),
                                            [&](const QVariant& r, const QString&) {
                                              answer = r;
                                              done = true;
                                            });
  spin([&] { return done; });
  const auto page = preview::pageBlocksFromAnswer(answer);
  const double height = double(s.text.size());
  auto rect = [&](qsizetype start, qsizetype length) {
    return QRectF(0, start / height, 1, length / height);
  };
  for (auto _ : state)
    benchmark::DoNotOptimize(preview::buildScrollMap(s.text, EXT_NOTES, *page, 1, rect));
}
BENCHMARK(BM_ScrollMapBuildOnly)->Arg(100)->Arg(1024)->Unit(benchmark::kMillisecond);

// A whole body's program as "preview Q" writes it, from the page's UTF-8.
void BM_PreviewWholeBodyProgram(benchmark::State& state) {
  const QByteArray page =
      toHtml(bench_support::generate_document(std::size_t(state.range(0)) << 10));
  const auto body = preview::bodyRange(page);
  const QByteArrayView text = QByteArrayView(page).sliced(body->first, body->second - body->first);
  for (auto _ : state) benchmark::DoNotOptimize(preview::wholeBodyProgram({}, 1, 1, text, 1));
  state.counters["body_MB"] = double(text.size()) / (1 << 20);
}
BENCHMARK(BM_PreviewWholeBodyProgram)->Arg(1024)->Arg(10 * 1024)->Unit(benchmark::kMillisecond);

// The pane's own share of a keystroke, on "preview Q": the body split again
// after the edit and the changed run found.
void BM_PreviewSplitAfterEdit(benchmark::State& state) {
  const auto versions = typedVersions(std::size_t(state.range(0)) * 1024, 2);
  const auto sent = preview::splitBody(versions[0]);
  for (auto _ : state) {
    const auto blocks = preview::splitBody(versions[1], *sent);
    benchmark::DoNotOptimize(preview::patchBetween(*sent, *blocks));
  }
}
BENCHMARK(BM_PreviewSplitAfterEdit)
    ->Arg(100)
    ->Arg(1024)
    ->Arg(10 * 1024)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_in_application(
      argc, argv, {.before = [] { platform::WebView::registerSchemes(); }});
}
