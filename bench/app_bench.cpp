// Application benchmarks, offscreen, with the web engine: launch to a usable
// window on the sample file (defaults registered, menus built, resources
// installed, the window painted with the editor focused), in a fresh process
// each time; a 10 MB document opened to its first painted, highlighted
// window; large documents (10, 20 and 50 MB, ordinary and of shapes that used
// to defeat opening) to a usable window, with their peak memory; one-paragraph
// files of 20 and 50 MB: Ctrl+End, a typed word and the save, with peak
// memory against the open's; and the memory a 10 MB
// document takes above an empty window, by share: the text copies (storage
// and text engine), attributes with the highlighting tree, the document
// database and the preview's HTML; typing at 8 keys a second into a window
// on the 10 MB document with the preview shown: key press to the editor's
// repaint, the longest the main thread went without running its timer
// between keys, and the window's memory settled and after typing (preview
// shown against hidden); 10, 30 and 60 windows opened and closed; another
// program's change to the file of a window with no edits of its own.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_delegate.h"
#include "app/document_window.h"
#include "app/editor_bridge.h"
#include "app/resource_manager.h"
#include "app/view_controller.h"
#include "app/zrn_text_document.h"
#include "bench/bench_application.h"
#include "bench/bench_support.h"
#include "editor/storage/qv_text_storage.h"
#include "editor/view/qv_text_view.h"
#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "platform/script_string.h"
#include "platform/user_defaults.h"
#include "platform/web/web_view.h"
#include "platform/widgets/menu.h"
#include "platform/widgets/responder.h"
#include "preview/engine/zrn_engine.h"
#include "preview/page_scripts.h"
#include "preview/preview_view_controller.h"

namespace {

QTemporaryDir& home() {
  static QTemporaryDir dir;
  return dir;
}

// Spins the event loop until the widget has painted once.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
  bool painted = false;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

void waitForPaint(QWidget* widget) {
  PaintWatch watch(widget);
  QElapsedTimer limit;
  limit.start();
  while (!watch.painted && limit.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

app::AppDelegate* delegate = nullptr;

// Starts the program as a launch does and shows the sample file.
app::ZRNTextWindow* launch() {
  app::AppDelegate::initialize();
  delegate = new app::AppDelegate;
  platform::setApplicationDelegate(delegate);
  platform::installShortcutDispatcher();
  delegate->applicationWillFinishLaunching();
  delegate->applicationDidFinishLaunching();
  return delegate->openSampleFile();
}

// The later benchmarks need a launched program, also when a filter leaves
// the launch benchmark out.
app::AppDelegate& launched() {
  if (delegate == nullptr) launch();
  return *delegate;
}

// The launch child (--launch-child): starts the program in its own process,
// with folders of its own, and prints the milliseconds from the application
// object's existence to the sample window's first paint.
int launchChild(char* argv0, const bench_support::ApplicationSteps& steps) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  steps.before();
  int qtArgc = 1;
  char* qtArgv[] = {argv0, nullptr};
  QApplication application(qtArgc, qtArgv);
  QElapsedTimer timer;
  timer.start();
  app::ZRNTextWindow* window = launch();
  waitForPaint(window->viewController()->textView()->viewport());
  std::printf("%f\n", double(timer.nsecsElapsed()) / 1e6);
  std::fflush(stdout);
  steps.closing();
  return 0;
}

// Every iteration launches the program afresh in a child process, as a user
// starting it would: from the process's start to the sample window's first
// paint ("process_ms", the iteration's time), and the part of it from the
// application object's existence on ("ms", as measured in process before).
void BM_LaunchToSampleWindow(benchmark::State& state) {
  for (auto _ : state) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--launch-child")});
    bool reported = false;
    while (!reported && child.waitForReadyRead(120000)) reported = child.canReadLine();
    const double processMs = double(timer.nsecsElapsed()) / 1e6;
    bool number = false;
    const double ms = child.readLine().trimmed().toDouble(&number);
    child.waitForFinished(120000);
    if (!reported || !number) {
      state.SkipWithError("the launched program reported no window");
      break;
    }
    state.SetIterationTime(processMs / 1e3);
    state.counters["process_ms"] = processMs;
    state.counters["ms"] = ms;
  }
}
BENCHMARK(BM_LaunchToSampleWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Closes the document and deletes it as the event loop would (processing
// events by hand leaves deferred deletes alone), its trees freed: the next
// open finds the memory a running program keeps, not a leaked document.
void closeDocument(platform::Document* document) {
  document->close();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  platform::backgroundSync([] {});
}

// A generated document of so many KB in the home folder; its path.
QString writeDocumentKB(std::size_t kilobytes) {
  const QString path = home().filePath(QStringLiteral("big%1k.md").arg(kilobytes));
  QFile file(path);
  if (file.open(QIODevice::WriteOnly))
    file.write(QByteArray::fromStdString(bench_support::generate_document(kilobytes << 10)));
  return path;
}

QString writeDocument(std::size_t megabytes) { return writeDocumentKB(megabytes << 10); }

// Reads the file into a document, without windows; null (the benchmark
// told) when it did not open.
app::ZRNTextDocument* openFile(benchmark::State& state, const QString& path) {
  auto* document = qobject_cast<app::ZRNTextDocument*>(
      launched().documentController().openDocument(path, false));
  if (document == nullptr) state.SkipWithError("the document did not open");
  return document;
}

// Opens the file into a shown window, painted once; a null document (the
// benchmark told) when it did not open.
struct ShownDocument {
  app::ZRNTextDocument* document = nullptr;
  editor::QVTextView* view = nullptr;
};

ShownDocument openShown(benchmark::State& state, const QString& path) {
  app::ZRNTextDocument* document = openFile(state, path);
  if (document == nullptr) return {};
  document->makeWindowControllers();
  document->showWindows();
  editor::QVTextView* view = document->textWindows().front()->viewController()->textView();
  waitForPaint(view->viewport());
  return {document, view};
}

// The process's page faults and processor time so far.
struct Usage {
  long faults = 0;
  double cpuMs = 0;
};

Usage usage() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  const auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  return {r.ru_minflt + r.ru_majflt, ms(r.ru_utime) + ms(r.ru_stime)};
}

void BM_Open10MBToFirstHighlightedFrame(benchmark::State& state) {
  const QString path = writeDocument(10);
  launched();
  std::vector<double> times;
  for (auto _ : state) {
    const double before = bench_support::resident_mb();
    const Usage start = usage();
    QElapsedTimer timer;
    timer.start();
    // The stages of opening: reading and decoding, the window with its
    // storage filled and highlighted, and showing it to its first frame.
    app::ZRNTextDocument* document = openFile(state, path);
    if (document == nullptr) break;
    const double read = double(timer.nsecsElapsed()) / 1e6;
    document->makeWindowControllers();
    const double built = double(timer.nsecsElapsed()) / 1e6;
    document->showWindows();
    editor::QVTextView* view = document->textWindows().front()->viewController()->textView();
    waitForPaint(view->viewport());
    // A text whose parse was late is painted again once highlighted.
    if (view->textStorage()->isHighlightingLate()) {
      state.counters["late"] = 1;
      QElapsedTimer limit;
      limit.start();
      while (view->textStorage()->isHighlightingLate() && limit.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      waitForPaint(view->viewport());
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    const Usage end = usage();
    state.SetIterationTime(ms / 1e3);
    state.counters["ms"] = ms;
    // Counts the machine's load does not change: the process's page faults
    // and the processor time of all its threads.
    state.counters["faults"] = double(end.faults - start.faults);
    state.counters["cpu_ms"] = end.cpuMs - start.cpuMs;
    times.push_back(ms);
    state.counters["read_ms"] = read;
    state.counters["window_ms"] = built - read;
    state.counters["paint_ms"] = ms - built;
    state.counters["window_MB"] = bench_support::resident_mb() - before;
    // The first open of the process, which takes fresh memory from the
    // system; the counters above hold the last.
    if (!state.counters.count("first_ms")) {
      state.counters["first_ms"] = ms;
      state.counters["first_window_ms"] = built - read;
    }
    closeDocument(document);
  }
  std::sort(times.begin(), times.end());
  if (!times.empty()) state.counters["median_ms"] = times[times.size() / 2];
}
BENCHMARK(BM_Open10MBToFirstHighlightedFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Documents of about `megabytes` MB (10^6 bytes) by shape: the generated
// ordinary text, or one of the shapes that used to defeat opening: one line
// of emphasis, nested brackets, a run of stars, and headings under a table
// of contents.
enum class Shape { ordinary, emphasisLine, brackets, stars, headings };

std::string shapedText(Shape shape, std::size_t megabytes) {
  const std::size_t bytes = megabytes * 1000 * 1000;
  const auto repeat = [bytes](std::string_view head, std::string_view unit) {
    std::string out(head);
    out.reserve(bytes + unit.size());
    while (out.size() + unit.size() <= bytes) out += unit;
    return out;
  };
  switch (shape) {
    case Shape::ordinary:
      return bench_support::generate_document(bytes);
    case Shape::emphasisLine:
      return repeat({}, "word *em* ");
    case Shape::brackets:
      return std::string(bytes / 2, '[') + std::string(bytes / 2, ']');
    case Shape::stars:
      return std::string(bytes / 2, '*') + 'x' + std::string(bytes / 2, '*');
    case Shape::headings:
      return repeat("{{TOC}}\n\n", "# Heading\n\n");
  }
  return {};
}

// Peak resident memory since the last reset, in MB.
double peakResidentMb() {
  double kb = 0;
  QFile status(QStringLiteral("/proc/self/status"));
  if (status.open(QIODevice::ReadOnly))
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("VmHWM:")) kb = line.mid(6).trimmed().split(' ').front().toDouble();
  return kb / 1024;
}

void resetPeakResident() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

double cpuMs() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Windows opened and closed by number (10, 30 and 60), on small files as
// the command line opens them and a quit closes them: from the first open to
// every window shown with its editor painted (open_ms), and from the first
// close to every window gone (close_ms), each also per window, in time and
// in processor time. What the program does for one window should not grow
// with the number already open.
void BM_OpenAndCloseWindows(benchmark::State& state) {
  const int count = int(state.range(0));
  QStringList paths;
  for (int i = 0; i < count; ++i) {
    paths << home().filePath(QStringLiteral("window%1.md").arg(i));
    QFile file(paths.back());
    if (file.open(QIODevice::WriteOnly))
      file.write(
          QStringLiteral("# Window %1\n\nSome *text* and a [link](x.md).\n").arg(i).toUtf8());
  }
  app::AppDelegate& program = launched();
  for (auto _ : state) {
    const double cpuBefore = cpuMs();
    QElapsedTimer timer;
    timer.start();
    std::vector<platform::Document*> documents;
    std::vector<std::unique_ptr<PaintWatch>> watches;
    for (const QString& path : paths) {
      auto* document = qobject_cast<app::ZRNTextDocument*>(
          program.documentController().openDocument(path, true));
      if (document == nullptr || document->textWindows().empty()) break;
      documents.push_back(document);
      watches.push_back(std::make_unique<PaintWatch>(
          document->textWindows().front()->viewController()->textView()->viewport()));
    }
    if (int(documents.size()) != count) {
      state.SkipWithError("a window did not open");
      break;
    }
    QElapsedTimer limit;
    limit.start();
    const auto painted = [&] {
      return std::all_of(watches.begin(), watches.end(), [](const auto& w) { return w->painted; });
    };
    while (!painted() && limit.elapsed() < 120000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double opened = double(timer.nsecsElapsed()) / 1e6;
    const double cpuOpened = cpuMs();
    watches.clear();
    for (platform::Document* document : documents) document->close();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    platform::backgroundSync([] {});
    const double closed = double(timer.nsecsElapsed()) / 1e6 - opened;
    state.SetIterationTime((opened + closed) / 1e3);
    state.counters["open_ms"] = opened;
    state.counters["close_ms"] = closed;
    state.counters["open_per_window_ms"] = opened / count;
    state.counters["close_per_window_ms"] = closed / count;
    // The processor time of all the process's threads, which a loaded
    // machine does not stretch.
    state.counters["open_cpu_per_window_ms"] = (cpuOpened - cpuBefore) / count;
    state.counters["close_cpu_per_window_ms"] = (cpuMs() - cpuOpened) / count;
  }
}
BENCHMARK(BM_OpenAndCloseWindows)
    ->Arg(10)
    ->Arg(30)
    ->Arg(60)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// A large document opened by shape and size to a usable window: shown and
// painted, then a key typed at its start and painted (window_ms, key_ms);
// then until its highlighting is complete (highlighted_ms, with the process's
// CPU time). peak_MB is the process's peak resident memory over all of it
// above what it held before; per_file_MB relates it to the file's size.
void BM_OpenLargeDocument(benchmark::State& state) {
  const auto shape = Shape(state.range(0));
  const auto megabytes = std::size_t(state.range(1));
  const QString path =
      home().filePath(QStringLiteral("shape%1-%2.md").arg(state.range(0)).arg(megabytes));
  {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
      file.write(QByteArray::fromStdString(shapedText(shape, megabytes)));
  }
  launched();
  for (auto _ : state) {
    const double before = bench_support::resident_mb();
    resetPeakResident();
    const double cpuBefore = cpuMs();
    QElapsedTimer timer;
    timer.start();
    const ShownDocument shown = openShown(state, path);
    app::ZRNTextDocument* document = shown.document;
    editor::QVTextView* view = shown.view;
    if (document == nullptr) break;
    const double window = double(timer.nsecsElapsed()) / 1e6;
    {
      PaintWatch watch(view->viewport());
      QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
      QApplication::sendEvent(view, &key);
      QElapsedTimer limit;
      limit.start();
      while (!watch.painted && limit.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double typed = double(timer.nsecsElapsed()) / 1e6;
    editor::QVTextStorage* storage = view->textStorage();
    QElapsedTimer limit;
    limit.start();
    while (storage != nullptr && storage->isHighlightingLate() && limit.elapsed() < 600000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const double highlighted = double(timer.nsecsElapsed()) / 1e6;
    state.SetIterationTime(window / 1e3);
    state.counters["window_ms"] = window;
    state.counters["key_ms"] = typed - window;
    state.counters["highlighted_ms"] = highlighted;
    state.counters["cpu_ms"] = cpuMs() - cpuBefore;
    state.counters["peak_MB"] = peakResidentMb() - before;
    state.counters["per_file_MB"] = (peakResidentMb() - before) / double(megabytes);
    document->updateChangeCount(platform::ChangeKind::cleared);
    closeDocument(document);
  }
}
BENCHMARK(BM_OpenLargeDocument)
    ->ArgsProduct({{int(Shape::ordinary), int(Shape::emphasisLine), int(Shape::brackets),
                    int(Shape::stars), int(Shape::headings)},
                   {10, 20, 50}})
    ->ArgNames({"shape", "MB"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Another program rewrites the file of a window with no edits of its own:
// every line (kind 0) or one word in the middle (kind 1), of 0.5, 5 and 15 MB,
// the caret in the middle of the text. The main thread's time on the change
// (the read, the window's new text and its caret).
void BM_OutsideChangeOfUneditedWindow(benchmark::State& state) {
  const auto kind = state.range(0);
  const auto kilobytes = std::size_t(state.range(1));
  const QString path = home().filePath(QStringLiteral("outside%1k.md").arg(kilobytes));
  const QByteArray original =
      QByteArray::fromStdString(bench_support::generate_document(kilobytes << 10));
  QByteArray changed = original;
  if (kind == 0) {
    changed.replace('e', 'E');
  } else {
    const qsizetype word = changed.indexOf(' ', changed.size() / 2);
    changed.insert(word + 1, "changed ");
  }
  const auto write = [&](const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(bytes);
  };
  launched();
  for (auto _ : state) {
    write(original);
    const ShownDocument shown = openShown(state, path);
    if (shown.document == nullptr) break;
    shown.view->setSelectedRange({shown.view->string().size() / 2, 0});
    QThread::msleep(20);
    write(changed);
    QElapsedTimer timer;
    timer.start();
    shown.document->presentedItemDidChange();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    state.SetIterationTime(ms / 1e3);
    state.counters["took_file_text"] = shown.view->string() == QString::fromUtf8(changed);
    state.counters["caret"] = double(shown.view->selectedRange().location);
    closeDocument(shown.document);
  }
}
BENCHMARK(BM_OutsideChangeOfUneditedWindow)
    ->ArgsProduct({{0, 1}, {512, 5 << 10, 15 << 10}})
    ->ArgNames({"kind", "KB"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// One-paragraph files (20 and 50 MB) of the shapes real ones have: emphasis
// markup, a base64 data address, raw HTML tags.
enum class Paragraph { emphasis, base64, tags };

std::string oneParagraph(Paragraph shape, std::size_t megabytes) {
  const std::size_t bytes = megabytes * 1000 * 1000;
  if (shape == Paragraph::emphasis) return shapedText(Shape::emphasisLine, megabytes);
  std::string out;
  out.reserve(bytes + 64);
  if (shape == Paragraph::base64) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out = "![](data:image/png;base64,";
    for (std::size_t i = 0; out.size() < bytes; ++i) out += kDigits[(i * 37 + i / 64) % 64];
    out += ')';
    return out;
  }
  while (out.size() < bytes)
    out += "<div class=\"row\"><span>cell</span><a href=\"#x\">x</a></div>";
  return out;
}

// Spins the event loop until the widget has painted after call.
double msUntilPainted(QWidget* widget, const std::function<void()>& call) {
  PaintWatch watch(widget);
  QElapsedTimer timer;
  timer.start();
  call();
  QElapsedTimer limit;
  limit.start();
  while (!watch.painted && limit.elapsed() < 120000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return double(timer.nsecsElapsed()) / 1e6;
}

// Resident memory once what the last document let go of is returned: the
// frees of its threads ended and the heap trimmed.
double settledResidentMb() {
  double last = bench_support::resident_mb();
  for (int i = 0; i < 40; ++i) {
    QCoreApplication::processEvents();
    platform::backgroundSync([] {});
    malloc_trim(0);
    QThread::msleep(50);
    const double now = bench_support::resident_mb();
    if (std::abs(now - last) < 2) return now;
    last = now;
  }
  return last;
}

// A one-paragraph file opened, painted and highlighted (open_ms, open_MB:
// its peak above what the process held before); then Ctrl+End (end_ms), a
// word typed (type_ms) and the document saved (save_ms), each painted.
// to_saved_ms runs from Ctrl+End to the save's end; edit_MB is the peak over
// those steps above the same base, and peak_ratio relates it to the open's.
void BM_HugeParagraph(benchmark::State& state) {
  const auto shape = Paragraph(state.range(0));
  const auto megabytes = std::size_t(state.range(1));
  const QString path =
      home().filePath(QStringLiteral("paragraph%1-%2.md").arg(state.range(0)).arg(megabytes));
  launched();
  for (auto _ : state) {
    {
      QFile file(path);
      if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray::fromStdString(oneParagraph(shape, megabytes)));
    }
    const double before = settledResidentMb();
    resetPeakResident();
    QElapsedTimer timer;
    timer.start();
    const ShownDocument shown = openShown(state, path);
    app::ZRNTextDocument* document = shown.document;
    editor::QVTextView* view = shown.view;
    if (document == nullptr) break;
    editor::QVTextStorage* storage = view->textStorage();
    QElapsedTimer limit;
    limit.start();
    while (storage->isHighlightingLate() && limit.elapsed() < 600000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    const double open = double(timer.nsecsElapsed()) / 1e6;
    const double openPeak = peakResidentMb() - before;
    resetPeakResident();

    QElapsedTimer toSaved;
    toSaved.start();
    const double end = msUntilPainted(view->viewport(), [&] {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
      QApplication::sendEvent(view, &key);
    });
    const QString word = QStringLiteral(" saved");
    double type = 0;
    double keys = 0;  // in the key presses themselves
    for (const QChar c : word) {
      type += msUntilPainted(view->viewport(), [&] {
        QElapsedTimer press;
        press.start();
        QKeyEvent key(QEvent::KeyPress, c == u' ' ? Qt::Key_Space : Qt::Key(c.toUpper().unicode()),
                      Qt::NoModifier, QString(c));
        QApplication::sendEvent(view, &key);
        keys += double(press.nsecsElapsed()) / 1e6;
      });
    }
    QElapsedTimer saving;
    saving.start();
    const bool saved = launched().documentController().saveDocument(document);
    const double save = double(saving.nsecsElapsed()) / 1e6;
    const double total = double(toSaved.nsecsElapsed()) / 1e6;
    const double editPeak = peakResidentMb() - before;
    QFile file(path);
    const bool written = file.open(QIODevice::ReadOnly) && file.size() > 6 &&
                         file.seek(file.size() - 6) && file.read(6) == " saved";
    if (!saved || !written) state.SkipWithError("the typed word was not saved");
    state.SetIterationTime(total / 1e3);
    state.counters["open_ms"] = open;
    state.counters["end_ms"] = end;
    state.counters["type_ms"] = type;
    state.counters["keys_ms"] = keys;
    state.counters["save_ms"] = save;
    state.counters["to_saved_ms"] = total;
    state.counters["open_MB"] = openPeak;
    state.counters["edit_MB"] = editPeak;
    state.counters["peak_ratio"] = editPeak / std::max(openPeak, 1.0);
    document->updateChangeCount(platform::ChangeKind::cleared);
    closeDocument(document);
  }
}
BENCHMARK(BM_HugeParagraph)
    ->ArgsProduct({{int(Paragraph::emphasis), int(Paragraph::base64), int(Paragraph::tags)},
                   {20, 50}})
    ->ArgNames({"shape", "MB"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void waitForEngine(preview::ZRNEngine& engine) {
  QElapsedTimer limit;
  limit.start();
  QCoreApplication::processEvents();
  while ((engine.isUpdating() || engine.needsFinalUpdate()) && limit.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  platform::backgroundSync([] {});
}

void BM_MemoryShares10MB(benchmark::State& state) {
  QFile file(writeDocument(10));
  file.open(QIODevice::ReadOnly);
  const QString text = QString::fromUtf8(file.readAll());
  const double fileMB = double(file.size()) / (1 << 20);
  for (auto _ : state) {
    platform::UserDefaults plain{QString()};
    plain.registerDefaults({{"QVUseSyntaxHighlighting", false}});
    const double start = bench_support::resident_mb();
    auto storage = std::make_unique<editor::QVTextStorage>(&plain);
    storage->setUseSyntaxHighlighting(false);
    storage->loadThemeFromFilePath(app::resourcePath() + "/support/Modern Red.theme");
    storage->replaceCharacters({0, 0}, text);
    storage->resetUndoStack();  // as documents do after loading
    const double afterText = bench_support::resident_mb();
    storage->setUseSyntaxHighlighting(true);
    const double afterHighlighting = bench_support::resident_mb();
    auto engine = std::make_unique<preview::ZRNEngine>();
    app::StorageTextSource source(*storage);
    engine->setConnectedTextStorage(&source);
    engine->startObservingAssets();
    engine->startObservingChanges();
    engine->startObservingReferences();
    engine->startObservingTOC();
    waitForEngine(*engine);
    const double afterDatabase = bench_support::resident_mb();
    const double heapBeforePreview = bench_support::heap_mb();
    engine->startObservingPreview();
    waitForEngine(*engine);
    const double afterPreview = bench_support::resident_mb();
    state.counters["preview_heap_MB"] = bench_support::heap_mb() - heapBeforePreview;
    state.counters["file_MB"] = fileMB;
    state.counters["text_copies_MB"] = afterText - start;
    state.counters["attributes_tree_MB"] = afterHighlighting - afterText;
    state.counters["database_MB"] = afterDatabase - afterHighlighting;
    state.counters["preview_MB"] = afterPreview - afterDatabase;
    state.counters["text_and_attributes_x_file"] = (afterHighlighting - start) / fileMB;
    engine->stopObservingPreview();
    engine->stopObservingAssets();
    engine->stopObservingChanges();
    engine->stopObservingReferences();
    engine->stopObservingTOC();
    engine.reset();
  }
}
BENCHMARK(BM_MemoryShares10MB)->Unit(benchmark::kMillisecond)->Iterations(1);

double percentile(std::vector<double> v, int percent) {
  if (v.empty()) return 0;
  const auto at = v.begin() + std::ptrdiff_t(v.size() * std::size_t(percent) / 100);
  std::nth_element(v.begin(), at, v.end());
  return *at;
}

// The longest gap between runs of a 1 ms timer on the main thread while
// measuring.
struct StallMeter {
  QTimer timer;
  QElapsedTimer since;
  double maxMs = 0;
  bool measuring = false;
  StallMeter() {
    QObject::connect(&timer, &QTimer::timeout, [this] { lap(); });
    timer.start(1);
  }
  void start() {
    maxMs = 0;
    measuring = true;
    since.start();
  }
  void lap() {
    if (measuring) maxMs = std::max(maxMs, since.nsecsElapsed() / 1e6);
    since.restart();
  }
};

// What the preview shows of the keys typed, followed from the main thread:
// each run of the engine wrapper takes its snapshot of the text when it
// starts (it then holds the keys typed so far) and its HTML is the newest
// once it ends; an update the pane sends carries the newest HTML, and the
// page's "framePainted" message with the update's number tells when it is on
// screen. The first painted update that carries a key shows it.
class PreviewFollower {
 public:
  PreviewFollower(preview::ZRNEngine& engine, preview::PreviewViewController& pane)
      : m_engine(engine), m_pane(pane), m_firstSent(pane.lastUpdateSeq()), m_lastSent(m_firstSent) {
    m_clock.start();
    m_painted = platform::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(preview::kPreviewWebViewCallback), &pane,
        [this](const platform::Notification& n) {
          const auto seq = n.userInfo.constFind(QString::fromLatin1(preview::kFramePaintedKey));
          if (seq != n.userInfo.constEnd()) painted(seq->toLongLong());
        });
    m_engineBusy = engine.isUpdating();
  }
  // Called after every key and every turn of the event loop.
  void poll() {
    const bool busy = m_engine.isUpdating();
    if (busy && !m_engineBusy) m_runKeys = m_pressed.size();
    if (!busy && m_engineBusy) m_finishedKeys = m_runKeys;
    m_engineBusy = busy;
    for (const qint64 sent = m_pane.lastUpdateSeq(); m_lastSent < sent;)
      m_carries[++m_lastSent] = busy ? m_runKeys : m_finishedKeys;
  }
  void pressed() {
    m_pressed.push_back(now());
    poll();
  }
  double now() const { return double(m_clock.nsecsElapsed()) / 1e6; }
  const std::vector<double>& latencies() const { return m_latencies; }
  int paintedUpdates() const { return m_paintedUpdates; }
  qint64 sentUpdates() const { return qint64(m_lastSent - m_firstSent); }
  std::size_t keysShown() const { return m_shown; }
  std::size_t keysPressed() const { return m_pressed.size(); }

 private:
  void painted(qint64 seq) {
    poll();
    const auto carried = m_carries.find(seq);
    if (carried == m_carries.end()) return;  // sent before the typing
    ++m_paintedUpdates;
    const double at = now();
    for (; m_shown < carried->second; ++m_shown) m_latencies.push_back(at - m_pressed[m_shown]);
    m_carries.erase(m_carries.begin(), std::next(carried));
  }

  preview::ZRNEngine& m_engine;
  preview::PreviewViewController& m_pane;
  QElapsedTimer m_clock;
  platform::ObservationToken m_painted;
  std::vector<double> m_pressed;            // when each key was pressed
  std::map<qint64, std::size_t> m_carries;  // keys each sent update carries
  std::vector<double> m_latencies;          // key to painted preview, per key shown
  const qint64 m_firstSent;
  qint64 m_lastSent;
  bool m_engineBusy = false;
  std::size_t m_runKeys = 0;       // keys in the snapshot of the latest run
  std::size_t m_finishedKeys = 0;  // keys in the newest finished run's HTML
  std::size_t m_shown = 0;
  int m_paintedUpdates = 0;
};

// A key typed at 8 a second mid-document, 40 keys: the key event delivered
// and the event loop run until the editor's viewport has painted
// (key_to_editor); then, until the next key, the longest main-thread stall
// (wrapper runs with their snapshots, the pane's updates, its scripts). With
// the preview shown it follows every edit as a typing user sees it: the page
// first loaded and painted in full, each key's time to the preview's first
// painted frame that shows it (key_to_preview), and the painted updates. A
// preview that paints less than one update a second fails the benchmark.
// Arguments: 1 with the preview shown, 0 with it hidden; the document's size
// in KB (10 MB, and 1 MB and 100 KB to compare).
// Until the wrapper and the pane are idle: a 10 MB page takes a long time to
// load the first time; five minutes is only a guard against a hang. Whether
// they are.
bool settlePreview(preview::ZRNEngine& engine, preview::PreviewViewController& pane) {
  QElapsedTimer limit;
  limit.start();
  do {
    waitForEngine(engine);
    while ((pane.isUpdating() || pane.needsFinalUpdate()) && limit.elapsed() < 300000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  } while ((engine.isUpdating() || engine.needsFinalUpdate()) && limit.elapsed() < 300000);
  return !pane.isUpdating() && !engine.isUpdating();
}

// Resident and proportional set sizes of a process, in MB; zeros when it is gone.
struct ProcessMemory {
  double rss = 0;
  double pss = 0;
};
ProcessMemory processMemory(qint64 pid) {
  ProcessMemory out;
  QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
  if (pid <= 0 || !file.open(QIODevice::ReadOnly)) return out;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> parts = line.simplified().split(' ');
    if (parts.size() < 2) continue;
    if (parts[0] == "Rss:") out.rss = parts[1].toDouble() / 1024;
    if (parts[0] == "Pss:") out.pss = parts[1].toDouble() / 1024;
  }
  return out;
}

// The preview pane's page process.
qint64 pageProcess(preview::PreviewViewController& pane) {
  auto* view = pane.webView() ? qobject_cast<QWebEngineView*>(pane.webView()->widget()) : nullptr;
  return view ? view->page()->renderProcessPid() : 0;
}

// The page of a window on an N MB document (first argument) with a style of
// the benchmark's added to every page the preview loads (second argument, a
// row of the table below): the page process's memory once the first load
// settled (page_MB, its bytes per byte of text, and the peak while loading).
// It tells where the page's memory goes: the elements alone (the body not
// displayed) against the body laid out, and what skipping the layout of
// blocks off screen would save.
struct PageStyle {
  const char* label;
  const char* css;
};
constexpr PageStyle kPageStyles[] = {
    {"as shown", ""},
    {"elements only: body not displayed", "body { display: none !important; }"},
    {"blocks off screen skipped",
     "body > * { content-visibility: auto; contain-intrinsic-size: auto 200px; }"},
    {"no scrolling boxes", "pre, table { overflow: visible !important; }"},
};

// Adds the style to every page the pane loads from now on; false without a page.
bool addPageStyle(preview::PreviewViewController& pane, const PageStyle& style) {
  auto* web = pane.webView() ? qobject_cast<QWebEngineView*>(pane.webView()->widget()) : nullptr;
  if (web == nullptr) return false;
  if (!*style.css) return true;
  QWebEngineScript added;
  added.setName(QStringLiteral("bench page style"));
  added.setInjectionPoint(QWebEngineScript::DocumentReady);
  added.setWorldId(QWebEngineScript::ApplicationWorld);
  QString css;
  platform::appendScriptString(css, QString::fromLatin1(style.css));
  added.setSourceCode(QStringLiteral("(function () { var s = document.createElement('style');"
                                     " s.textContent = %1; document.head.appendChild(s); })();")
                          .arg(css));
  web->page()->scripts().insert(added);
  return true;
}

void BM_PreviewPageMemory(benchmark::State& state) {
  const std::size_t megabytes = std::size_t(state.range(0));
  const PageStyle& style = kPageStyles[state.range(1)];
  state.SetLabel(style.label);
  const QString path = writeDocument(megabytes);
  auto* document = qobject_cast<app::ZRNTextDocument*>(
      launched().documentController().openDocument(path, false));
  if (document == nullptr) {
    state.SkipWithError("the document did not open");
    return;
  }
  document->makeWindowControllers();
  app::QVViewController* controller = document->textWindows().front()->viewController();
  preview::PreviewViewController* pane = controller->previewViewController();
  if (!addPageStyle(*pane, style)) {
    state.SkipWithError("no preview page");
    return;
  }
  document->showWindows();
  controller->showPreview();
  preview::ZRNEngine& engine = *controller->zrnEngine();
  double peak = 0;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout,
                   [&] { peak = std::max(peak, processMemory(pageProcess(*pane)).rss); });
  sampler.start(200);
  for (auto _ : state) {
    QElapsedTimer loading;
    loading.start();
    if (!settlePreview(engine, *pane)) {
      state.SkipWithError("the preview did not finish loading in five minutes");
      break;
    }
    state.counters["load_ms"] = double(loading.nsecsElapsed()) / 1e6;
    // Idle work of the page (rendering off screen) and its collector settle.
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  const ProcessMemory page = processMemory(pageProcess(*pane));
  const double textMB = double(QFileInfo(path).size()) / (1 << 20);
  state.counters["page_MB"] = page.rss;
  state.counters["page_PSS_MB"] = page.pss;
  state.counters["page_peak_MB"] = std::max(peak, page.rss);
  state.counters["page_bytes_per_text_byte"] = page.rss / textMB;
  document->updateChangeCount(platform::ChangeKind::cleared);
  closeDocument(document);
}
BENCHMARK(BM_PreviewPageMemory)
    ->ArgsProduct({{1, 10}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_Typing10MBPreviewShown(benchmark::State& state) {
  const bool shown = state.range(0) != 0;
  const QString path = writeDocumentKB(std::size_t(state.range(1)));
  auto* document = qobject_cast<app::ZRNTextDocument*>(
      launched().documentController().openDocument(path, false));
  if (document == nullptr) {
    state.SkipWithError("the document did not open");
    return;
  }
  const double opened = bench_support::resident_mb();
  const double openedHeap = bench_support::heap_mb();
  document->makeWindowControllers();
  app::QVViewController* controller = document->textWindows().front()->viewController();
  if (!addPageStyle(*controller->previewViewController(), kPageStyles[state.range(2)])) {
    state.SkipWithError("no preview page");
    return;
  }
  if (state.range(2) != 0) state.SetLabel(kPageStyles[state.range(2)].label);
  document->showWindows();
  if (shown)
    controller->showPreview();
  else
    controller->hidePreview();
  editor::QVTextView* view = controller->textView();
  preview::PreviewViewController* pane = controller->previewViewController();
  preview::ZRNEngine& engine = *controller->zrnEngine();
  auto settle = [&] { return settlePreview(engine, *pane); };
  waitForPaint(view->viewport());
  QElapsedTimer loading;
  loading.start();
  if (!settle()) {
    state.SkipWithError("the preview did not finish loading in five minutes");
    return;
  }
  if (shown) state.counters["preview_first_load_ms"] = double(loading.nsecsElapsed()) / 1e6;
  // The window's memory once it settled, and after the typing below: with the
  // preview hidden against shown, the preview's share in a real window.
  state.counters["window_MB"] = bench_support::resident_mb() - opened;
  state.counters["window_heap_MB"] = bench_support::heap_mb() - openedHeap;

  const qsizetype at = view->string().indexOf(u'\n', view->string().size() / 2) + 1;
  view->setSelectedRange({at, 0});
  view->scrollRangeToVisible({at, 0});
  auto press = [&] {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(view, &key);
  };
  press();  // the first key finds its place in the text
  waitForPaint(view->viewport());
  settle();

  PreviewFollower preview(engine, *pane);
  StallMeter stall;
  std::vector<double> keys, stalls;
  for (auto _ : state) {
    for (int i = 0; i < 40; ++i) {
      PaintWatch watch(view->viewport());
      QElapsedTimer key;
      key.start();
      press();
      preview.pressed();
      while (!watch.painted && key.elapsed() < 10000) {
        QCoreApplication::processEvents();
        preview.poll();
      }
      keys.push_back(key.nsecsElapsed() / 1e6);
      stall.start();
      while (key.elapsed() < 125) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        preview.poll();
      }
      stall.lap();
      stall.measuring = false;
      stalls.push_back(stall.maxMs);
    }
  }
  const double typedSeconds = preview.now() / 1e3;
  state.counters["key_to_editor_p50_ms"] = percentile(keys, 50);
  state.counters["key_to_editor_p90_ms"] = percentile(keys, 90);
  state.counters["key_to_editor_max_ms"] = *std::max_element(keys.begin(), keys.end());
  state.counters["stall_p50_ms"] = percentile(stalls, 50);
  state.counters["stall_max_ms"] = *std::max_element(stalls.begin(), stalls.end());
  if (shown) {
    const std::vector<double>& shownKeys = preview.latencies();
    state.counters["preview_updates_sent"] = double(preview.sentUpdates());
    state.counters["preview_updates"] = preview.paintedUpdates();
    state.counters["preview_updates_per_s"] = preview.paintedUpdates() / typedSeconds;
    state.counters["keys_shown"] = double(preview.keysShown());
    if (!shownKeys.empty()) {
      state.counters["key_to_preview_p50_ms"] = percentile(shownKeys, 50);
      state.counters["key_to_preview_p90_ms"] = percentile(shownKeys, 90);
      state.counters["key_to_preview_max_ms"] =
          *std::max_element(shownKeys.begin(), shownKeys.end());
    }
  }
  settle();
  state.counters["window_typed_MB"] = bench_support::resident_mb() - opened;
  state.counters["window_typed_heap_MB"] = bench_support::heap_mb() - openedHeap;
  document->updateChangeCount(platform::ChangeKind::cleared);
  closeDocument(document);
  if (shown && preview.paintedUpdates() < typedSeconds) {
    char message[240];
    std::snprintf(message, sizeof message,
                  "the preview painted %d updates (of %lld sent) in %.1f s of typing (%zu of %zu "
                  "keys shown): fewer than one a second",
                  preview.paintedUpdates(), static_cast<long long>(preview.sentUpdates()),
                  typedSeconds, preview.keysShown(), preview.keysPressed());
    state.SkipWithError(message);
  }
}
BENCHMARK(BM_Typing10MBPreviewShown)
    ->Args({1, 10 << 10, 0})
    ->Args({0, 10 << 10, 0})
    ->Args({1, 1 << 10, 0})
    ->Args({1, 100, 0})
    ->Args({1, 10 << 10, 2})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  bench_support::ApplicationSteps steps;
  steps.before = [] {
    if (getuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    bench_support::use_fresh_folders(home().path());
    platform::WebView::registerSchemes();
  };
  steps.closing = [] {
    if (delegate) delegate->applicationWillTerminate();
  };
  if (argc == 2 && std::strcmp(argv[1], "--launch-child") == 0) return launchChild(argv[0], steps);
  return bench_support::run_in_application(argc, argv, steps);
}
