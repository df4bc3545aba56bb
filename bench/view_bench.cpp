// Editor view benchmarks, offscreen: a key press to a repainted frame in a
// text info view (theme, highlighting, line numbers, info bar) mid-document at
// 1 MB and 10 MB, the frame being what the edit damaged or the whole viewport
// and ruler; the same with elastic tab stops in tab-separated tables;
// opening 10 MB to a first painted, highlighted frame; one page of scrolling
// near the end of 10 MB with line numbers shown. Medians are reported as the
// "median_ms" counter.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "bench/bench_application.h"
#include "bench/bench_support.h"
#include "editor/info/qv_text_info_view.h"
#include "editor/layout/line_numbers_ruler_view.h"
#include "editor/storage/qv_text_storage.h"
#include "editor/view/qv_text_view.h"
#include "platform/dispatch.h"
#include "platform/text/scroll_view.h"
#include "platform/user_defaults.h"

namespace {

const char kTheme[] = R"({
  "foregroundColor": "#101010", "backgroundColor": "#fafafa", "fontSize": 13,
  "markup": {"foregroundColor": "#888888"}, "heading": {"bold": 1, "fontScale": 1.3},
  "emphasis": {"italic": 1}, "strong": {"bold": 1}, "codeSpan": {"foregroundColor": "#550055"},
  "codeBlock": {"foregroundColor": "#550055"}, "brackets": {"foregroundColor": "#0000ff"}
})";

platform::UserDefaults& benchDefaults() {
  static platform::UserDefaults defaults{QString()};
  static const bool registered = [] {
    defaults.registerDefaults({{"QVUseSyntaxHighlighting", true},
                               {"SMART_PAIRS", true},
                               {"QVMakeLinksClickable", true},
                               {"defaultFontSize", 13.0},
                               {"defaultZoom", 100.0},
                               {"showLineNumbers", true},
                               {"showInfoBar", true},
                               {"QVElasticTabstopMinWidth", 12.0}});
    return true;
  }();
  (void)registered;
  return defaults;
}

QString document(std::size_t megabytes) {
  return QString::fromStdString(bench_support::generate_document(megabytes << 20));
}

QString tables(std::size_t megabytes) {
  QString text;
  const qsizetype target = qsizetype(megabytes << 20);
  int row = 0;
  while (text.size() < target) {
    for (int i = 0; i < 8; ++i, ++row)
      text += QStringLiteral("cell %1\tvalue %2\tsome longer text %3\tend\n")
                  .arg(row)
                  .arg(row * 7)
                  .arg(i);
    text += u'\n';
  }
  return text;
}

// Counts the paint events of a widget and the area they cover.
class PaintCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++paints;
      for (const QRect& r : static_cast<QPaintEvent*>(event)->region())
        area += r.width() * r.height();
    }
    return false;
  }
  long paints = 0;
  long long area = 0;
};

struct Window {
  explicit Window(const QString& text, bool elastic = false) {
    info = std::make_unique<editor::QVTextInfoView>(&benchDefaults());
    info->resize(1000, 800);
    view = info->textView();
    view->textStorage()->loadThemeFromString(QString::fromUtf8(kTheme));
    view->textStorage()->setUseElasticTabstops(elastic);
    view->textStorage()->setElasticTabStopMinWidth(12);
    view->textStorage()->replaceCharacters({0, 0}, text);
    info->show();
    QCoreApplication::processEvents();
    view->viewport()->installEventFilter(&counter);
  }
  ~Window() {
    info.reset();
    platform::backgroundSync([] {});
    QCoreApplication::processEvents();
  }
  // The whole viewport and ruler drawn again.
  void paint() {
    view->viewport()->repaint();
    if (auto* ruler = view->lineNumbersRuler()) ruler->repaint();
    QCoreApplication::processEvents();  // the info bar's queued refresh
  }
  // What the event loop does after an event: queued work (the info bar's
  // refresh, scroll bars), then a repaint of what the edit damaged.
  void flush() { QCoreApplication::processEvents(); }
  std::unique_ptr<editor::QVTextInfoView> info;
  editor::QVTextView* view = nullptr;
  PaintCounter counter;
};

// VIEW_BENCH_ITERATIONS overrides the iteration counts (a profiler needs few).
int iterations(int n) {
  const QByteArray forced = qgetenv("VIEW_BENCH_ITERATIONS");
  return forced.isEmpty() ? n : forced.toInt();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Types at the start of a line in the middle of the text. Whole: every key
// ends with the whole viewport and ruler redrawn; else with the event loop
// repainting what the edit damaged. A pause between keys (typing pace) lets
// the caches cool as they do between a person's keys.
void typeAndPaint(benchmark::State& state, Window& window, bool whole, int pauseMs = 0) {
  const qsizetype middle = window.view->string().size() / 2;
  const qsizetype at = window.view->string().indexOf(u'\n', middle) + 1;
  window.view->setSelectedRange({at, 0});
  window.view->scrollRangeToVisible({at, 0});
  window.paint();
  auto press = [&] {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(window.view, &key);
  };
  press();  // the first key finds its place in the text; the loop times the typing after it
  window.paint();
  std::vector<double> times;
  QElapsedTimer timer;
  const long paintsBefore = window.counter.paints;
  const long long areaBefore = window.counter.area;
  for (auto _ : state) {
    timer.start();
    press();
    if (whole)
      window.paint();
    else
      window.flush();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    times.push_back(ms);
    state.SetIterationTime(ms / 1e3);
    if (pauseMs > 0) {
      QElapsedTimer idle;
      idle.start();
      while (idle.elapsed() < pauseMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
  }
  state.counters["median_ms"] = median(times);
  const double keys = std::max<double>(1, double(times.size()));
  state.counters["paints_per_key"] = double(window.counter.paints - paintsBefore) / keys;
  const QSize size = window.view->viewport()->size();
  state.counters["painted_share"] = double(window.counter.area - areaBefore) / keys /
                                    std::max(1.0, double(size.width()) * size.height());
}

// Arguments: megabytes, and 1 to redraw the whole viewport and ruler.
void BM_KeyToRepaint(benchmark::State& state) {
  Window window(document(std::size_t(state.range(0))));
  typeAndPaint(state, window, state.range(1) != 0);
}
BENCHMARK(BM_KeyToRepaint)
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({1, 1})
    ->Args({10, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(iterations(200));

// 10 MB at 8 keys a second, as the document window's typing benchmark types.
void BM_KeyToRepaintTypingPace(benchmark::State& state) {
  Window window(document(10));
  typeAndPaint(state, window, false, 125);
}
BENCHMARK(BM_KeyToRepaintTypingPace)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(iterations(40));

void BM_KeyToRepaintElastic(benchmark::State& state) {
  Window window(tables(std::size_t(state.range(0))), true);
  typeAndPaint(state, window, state.range(1) != 0);
}
BENCHMARK(BM_KeyToRepaintElastic)
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(iterations(200));

void BM_OpenToFirstFrame(benchmark::State& state) {
  const QString text = document(std::size_t(state.range(0)));
  std::vector<double> times;
  QElapsedTimer timer;
  for (auto _ : state) {
    timer.start();
    Window window(text);
    window.paint();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    times.push_back(ms);
    state.SetIterationTime(ms / 1e3);
  }
  state.counters["median_ms"] = median(times);
  // The first open of the process, which takes fresh memory from the system.
  if (!times.empty()) state.counters["first_ms"] = times.front();
}
BENCHMARK(BM_OpenToFirstFrame)
    ->Arg(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(iterations(3));

void BM_ScrollPageNearEnd(benchmark::State& state) {
  Window window(document(std::size_t(state.range(0))));
  window.view->setSelectedRange({window.view->string().size() - 2000, 0});
  window.view->scrollRangeToVisible(window.view->selectedRange());
  window.paint();
  QScrollBar* bar = window.view->verticalScrollBar();
  std::vector<double> times;
  QElapsedTimer timer;
  int direction = -1;
  for (auto _ : state) {
    timer.start();
    bar->setValue(bar->value() + direction * window.view->viewport()->height());
    window.paint();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    times.push_back(ms);
    state.SetIterationTime(ms / 1e3);
    direction = -direction;
  }
  state.counters["median_ms"] = median(times);
}
BENCHMARK(BM_ScrollPageNearEnd)
    ->Arg(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(iterations(60));

}  // namespace

int main(int argc, char** argv) { return bench_support::run_in_application(argc, argv); }
