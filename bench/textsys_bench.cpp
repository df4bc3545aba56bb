// Text system benchmarks on a generated 10 MB markup text with about five
// attribute runs per line: open to first painted frame, one typed character
// to repaint, end of document to painted, zoom, and a second view's cost.
// Run offscreen (QT_QPA_PLATFORM=offscreen is set when unset).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <memory>
#include <vector>

#include "bench/bench_application.h"
#include "bench/bench_support.h"
#include "platform/text/text_view.h"
#include "platform/widgets/pasteboard.h"

namespace {

using namespace platform;

constexpr std::size_t kDocumentBytes = 10u << 20;

// A small palette of shared attribute dictionaries, as a highlighter's theme gives.
std::vector<Attributes> palette() {
  const Font base = Font::fixedPitchFont(12);
  std::vector<Attributes> p(5);
  p[0].insert(attr::font, QVariant::fromValue(base));
  p[1].insert(attr::font, QVariant::fromValue(base.withTraits(fonttrait::bold)));
  p[2].insert(attr::font, QVariant::fromValue(base.withTraits(fonttrait::italic)));
  p[3] = p[0];
  p[3].insert(attr::foregroundColor, QVariant::fromValue(Color::fromBytes(30, 90, 200)));
  p[4] = p[0];
  p[4].insert(attr::foregroundColor, QVariant::fromValue(Color::fromBytes(160, 40, 40)));
  p[4].insert(attr::link, QStringLiteral("https://example.com"));
  return p;
}

const QString& documentText() {
  static const QString text =
      QString::fromStdString(bench_support::generate_document(kDocumentBytes));
  return text;
}

// Each line cut into five runs, in order, as a highlighter's pass over a
// freshly read file hands them over.
const std::vector<AttributeRun>& documentRuns() {
  static const std::vector<AttributeRun> runs = [] {
    const std::vector<Attributes> styles = palette();
    const QString& text = documentText();
    std::vector<AttributeRun> result;
    result.reserve(std::size_t(text.size() / 10));
    qsizetype start = 0;
    while (start < text.size()) {
      qsizetype end = text.indexOf(u'\n', start);
      end = end < 0 ? text.size() : end + 1;
      const qsizetype piece = std::max<qsizetype>((end - start) / 5, 1);
      for (int k = 0; k < 5 && start < end; ++k) {
        const qsizetype n = k == 4 ? end - start : std::min(piece, end - start);
        result.push_back({n, styles[std::size_t(k)]});
        start += n;
      }
    }
    return result;
  }();
  return runs;
}

AttributedString attributedDocument() { return AttributedString(documentText(), documentRuns()); }

class BenchView : public TextView {
 public:
  using TextView::TextView;
  int draws = 0;

 protected:
  void drawRect(QPainter& painter, const QRectF& dirty) override {
    ++draws;
    TextView::drawRect(painter, dirty);
  }
};

// Runs posted events until the view has drawn again.
void paintNow(BenchView& view) {
  const int before = view.draws;
  for (int i = 0; i < 50 && view.draws == before; ++i) QApplication::processEvents();
  if (view.draws == before) view.viewport()->repaint();
}

std::unique_ptr<BenchView> openView(TextStorage& storage, int width) {
  auto view = std::make_unique<BenchView>(&storage);
  view->setFont(Font::fixedPitchFont(12));
  view->resize(width, 800);
  view->show();
  paintNow(*view);
  return view;
}

std::size_t heapInUse() { return mallinfo2().uordblks; }

// From the text and its runs to the first painted frame: the attributed
// string, the storage, the view and its first paint.
void BM_OpenToFirstFrame(benchmark::State& state) {
  documentRuns();
  for (auto _ : state) {
    BasicTextStorage storage(attributedDocument());
    auto view = openView(storage, 700);
    benchmark::DoNotOptimize(view->draws);
    state.PauseTiming();
    view.reset();
    state.ResumeTiming();
  }
  state.counters["MB"] = double(documentText().size() * 2) / (1 << 20);
  state.counters["runs"] = double(documentRuns().size());
}
BENCHMARK(BM_OpenToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

struct Opened {
  Opened() : storage(attributedDocument()), view(openView(storage, 700)) {}
  BasicTextStorage storage;
  std::unique_ptr<BenchView> view;
};

// Made on first use; released before the application object goes.
std::unique_ptr<Opened>& openedSlot() {
  static std::unique_ptr<Opened> o;
  return o;
}

Opened& opened() {
  if (!openedSlot()) openedSlot() = std::make_unique<Opened>();
  return *openedSlot();
}

void BM_KeystrokeToRepaint(benchmark::State& state) {
  Opened& o = opened();
  o.view->setSelectedRange({o.storage.length() / 2, 0});
  o.view->scrollRangeToVisible(o.view->selectedRange());
  paintNow(*o.view);
  bool insert = true;
  for (auto _ : state) {
    if (insert) {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
      QApplication::sendEvent(o.view.get(), &key);
    } else {
      QKeyEvent key(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
      QApplication::sendEvent(o.view.get(), &key);
    }
    insert = !insert;
    paintNow(*o.view);
  }
}
BENCHMARK(BM_KeystrokeToRepaint)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Shift+Left and Shift+Right by turns after Select All: each key places the
// selection in the primary selection (the system's, where it has one; the
// xcb platform has). One turn of the event loop follows each key.
void BM_ExtendWholeSelection(benchmark::State& state) {
  Opened& o = opened();
  Pasteboard* primary = Pasteboard::primarySelection();
  o.view->setPrimarySelection(primary ? primary : &Pasteboard::named("bench primary selection"));
  o.view->doCommand(TextAction::selectAll);
  QApplication::processEvents();
  bool left = true;
  for (auto _ : state) {
    QKeyEvent key(QEvent::KeyPress, left ? Qt::Key_Left : Qt::Key_Right, Qt::ShiftModifier);
    QApplication::sendEvent(o.view.get(), &key);
    QApplication::processEvents();
    left = !left;
  }
  state.counters["system"] = primary ? 1 : 0;
  o.view->setSelectedRange({0, 0});
}
BENCHMARK(BM_ExtendWholeSelection)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

void BM_EndOfDocumentToPainted(benchmark::State& state) {
  Opened& o = opened();
  for (auto _ : state) {
    o.view->doCommand(TextAction::moveToBeginningOfDocument);
    paintNow(*o.view);
    state.ResumeTiming();
    o.view->doCommand(TextAction::moveToEndOfDocument);
    paintNow(*o.view);
    state.PauseTiming();
    o.view->layoutManager().invalidateAllLayout();  // forget what was laid out
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EndOfDocumentToPainted)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Zoom(benchmark::State& state) {
  Opened& o = opened();
  o.view->setSelectedRange({o.storage.length() / 3, 0});
  o.view->scrollRangeToVisible(o.view->selectedRange());
  paintNow(*o.view);
  bool in = true;
  for (auto _ : state) {
    o.view->scaleUnitSquare(in ? 1.1 : 1 / 1.1);
    in = !in;
    paintNow(*o.view);
  }
}
BENCHMARK(BM_Zoom)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_SecondView(benchmark::State& state) {
  Opened& o = opened();
  double heap = 0;
  for (auto _ : state) {
    const std::size_t before = heapInUse();
    auto second = openView(o.storage, 480);
    state.PauseTiming();
    heap = double(heapInUse() - before) / (1 << 20);
    second.reset();
    state.ResumeTiming();
  }
  state.counters["MiB"] = heap;
}
BENCHMARK(BM_SecondView)->Unit(benchmark::kMillisecond)->Iterations(5);

// Refuses breaks by word before a link's characters, as the editor does.
class KeepsLinks : public LayoutManagerDelegate {
 public:
  bool layoutManagerShouldBreakLineByWordBeforeCharacter(LayoutManager& lm, qsizetype index,
                                                         bool proposed) override {
    return !lm.textStorage()->attribute(attr::link, index).isValid() && proposed;
  }
};

// Prose shapes: 0 plain, 1 a line of letters without a blank, 2 plain with
// the link rule above, 3 with it and a link over every eighth word.
QString proseText(qsizetype chars, int shape) {
  QString text;
  text.reserve(chars);
  const QString word = shape == 1 ? QStringLiteral("abcdefghij") : QStringLiteral("abcd efgh ");
  while (text.size() < chars) text += word;
  text.truncate(chars);
  return text;
}

void addLinks(BasicTextStorage& storage, int shape) {
  if (shape != 3) return;
  for (qsizetype i = 0; i + 40 <= storage.length(); i += 40)
    storage.addAttribute(attr::link, QStringLiteral("https://example.com/a-b/c"), {i + 5, 9});
}

// Lays the text out in a fresh 700-point-wide view on each iteration, with
// the link rule for shapes 2 and 3; `ensure` says how much.
template <typename Ensure>
void layOutProse(benchmark::State& state, const QString& text, int shape, const Ensure& ensure) {
  Attributes attributes;
  attributes.insert(attr::font, QVariant::fromValue(Font::fixedPitchFont(12)));
  BasicTextStorage storage(text, attributes);
  addLinks(storage, shape);
  KeepsLinks keepsLinks;
  for (auto _ : state) {
    TextContainer container(QSizeF(700, TextContainer::kUnboundedHeight));
    LayoutManager layout;
    layout.setTextContainer(&container);
    if (shape >= 2) layout.setDelegate(&keepsLinks);
    storage.addLayoutManager(&layout);
    ensure(layout, storage);
    benchmark::DoNotOptimize(layout.usedRect());
    storage.removeLayoutManager(&layout);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

// One paragraph laid out for its first screen, by shape.
void BM_LongLineFirstScreen(benchmark::State& state) {
  const int shape = int(state.range(1));
  layOutProse(state, proseText(state.range(0), shape), shape,
              [](LayoutManager& layout, BasicTextStorage&) {
                layout.ensureLayoutForRect({0, 0, 700, 800});
              });
}
BENCHMARK(BM_LongLineFirstScreen)
    ->ArgsProduct({{100'000, 300'000, 1'000'000}, {0, 1, 2, 3}})
    ->Args({10'000'000, 1})
    ->Unit(benchmark::kMillisecond);

// 1 MB of prose paragraphs of 400 characters, every line laid out, by shape.
void BM_ProseLaidOutWhole(benchmark::State& state) {
  const int shape = int(state.range(0));
  QString text;
  const QString paragraph = proseText(399, shape) + u'\n';
  while (text.size() < 1'000'000) text += paragraph;
  layOutProse(state, text, shape, [](LayoutManager& layout, BasicTextStorage& storage) {
    layout.ensureLayoutForCharacterRange({0, storage.length()});
  });
}
BENCHMARK(BM_ProseLaidOutWhole)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_in_application(argc, argv, [] { openedSlot().reset(); });
}
