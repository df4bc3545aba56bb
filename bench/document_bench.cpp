// Documents: reading and decoding a 10 MB file; opening, saving and
// autosaving 10 and 50 MB documents; an atomic save of 10 MB with fsync; and
// exports of a 1 MB document.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/zrn_text_document.h"
#include "bench/bench_support.h"
#include "editor/textfile/jnw_text_engine.h"
#include "platform/user_defaults.h"
#include "platform/widgets/document.h"
#include "platform/widgets/file_saving.h"

namespace {

QByteArray sample(std::size_t bytes) {
  return QByteArray::fromStdString(bench_support::generate_document(bytes));
}

// 10 MB of the generated document (0), of it with a CJK line after every
// line and CR LF line ends (1), and of it in Latin 1 (2: not UTF-8, so the
// charset detector decides).
QByteArray decodingSample(int kind) {
  QByteArray data = sample(10 << 20);
  if (kind == 1) {
    const QByteArray cjk = QString(20, QChar(0x6587)).toUtf8();
    data.replace("\n", "\r\n" + cjk + "\r\n");
    data.truncate(10 << 20);
    while (!data.isEmpty() && (static_cast<unsigned char>(data.back()) & 0xC0) == 0x80)
      data.chop(1);
    if (!data.isEmpty() && static_cast<unsigned char>(data.back()) >= 0xC0) data.chop(1);
  } else if (kind == 2) {
    data = QString::fromUtf8(data).replace(QLatin1Char('e'), QChar(0xE9)).toLatin1();
  }
  return data;
}

// The bytes as "big.md" in the folder; its path.
QString writeSample(const QTemporaryDir& dir, const QByteArray& bytes) {
  const QString path = dir.filePath("big.md");
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(bytes);
  return path;
}

void BM_ReadAndDecode10MB(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = writeSample(dir, decodingSample(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    std::optional<QByteArray> data = platform::readRegularFile(path, nullptr);
    std::optional<QString> text = editor::JNWTextEngine::textFromData(*data);
    if (!text) state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * (10 << 20));
}
BENCHMARK(BM_ReadAndDecode10MB)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// A document of `megabytes` MB opened from its file, with no window, under
// a controller that autosaves.
struct OpenedDocument {
  explicit OpenedDocument(std::int64_t megabytes) {
    text = QString::fromUtf8(sample(static_cast<std::size_t>(megabytes) << 20));
    path = writeSample(dir, text.toUtf8());
    controller.setFileTypes(app::textDocumentFileTypes());
    controller.setEnableOSAutoSave(true);
    controller.makeDocument = [this](const QString&) {
      return std::make_unique<app::ZRNTextDocument>(&defaults);
    };
  }
  app::ZRNTextDocument* open() {
    document = static_cast<app::ZRNTextDocument*>(controller.openDocument(path, false));
    return document;
  }
  // An edit of the text (its first character), outside the timing.
  void edit() {
    text[0] = text[0] == QLatin1Char('#') ? QLatin1Char('=') : QLatin1Char('#');
    document->setDocumentText(text);
    document->updateChangeCount(platform::ChangeKind::done);
  }
  // Runs the main queue until the document holds a conclusive stamp of its
  // file, as it does a second after a save.
  void settle() {
    while (document->confirmsFileVersion())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  QTemporaryDir dir{QDir::currentPath() + "/bench-XXXXXX"};
  QString text;
  QString path;
  platform::UserDefaults defaults{QString()};
  platform::DocumentController controller;
  app::ZRNTextDocument* document = nullptr;
};

// Opening a file as a document (no window): the read, the decoding, the
// type, the first read's tag reconciliation and the version's digest.
void BM_OpenDocument(benchmark::State& state) {
  OpenedDocument opened(state.range(0));
  for (auto _ : state) {
    platform::Document* document = opened.open();
    if (!document) {
      state.SkipWithError("not opened");
      break;
    }
    state.PauseTiming();
    opened.controller.removeDocument(document);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}
BENCHMARK(BM_OpenDocument)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

// File ▸ Save of an edited document, then the file monitor's report of the
// write, on the main thread.
void BM_SaveDocument(benchmark::State& state) {
  OpenedDocument opened(state.range(0));
  if (!opened.open()) state.SkipWithError("not opened");
  for (auto _ : state) {
    state.PauseTiming();
    opened.edit();
    state.ResumeTiming();
    if (!opened.controller.saveDocument(opened.document)) {
      state.SkipWithError("not saved");
      break;
    }
    opened.document->presentedItemDidChange();
  }
  state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}
BENCHMARK(BM_SaveDocument)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(10);

// An autosave in place a while after the last one: its check that the file
// is the version read, the write, and the file monitor's report of it.
void BM_AutosaveDocument(benchmark::State& state) {
  OpenedDocument opened(state.range(0));
  if (!opened.open()) state.SkipWithError("not opened");
  for (auto _ : state) {
    state.PauseTiming();
    opened.settle();
    opened.edit();
    state.ResumeTiming();
    opened.document->autosaveIfNeeded();
    opened.document->presentedItemDidChange();
  }
  QFile file(opened.path);
  if (!file.open(QIODevice::ReadOnly) || file.read(1) != QString(opened.text[0]).toUtf8())
    state.SkipWithError("not autosaved");
  state.SetBytesProcessed(state.iterations() * (state.range(0) << 20));
}
BENCHMARK(BM_AutosaveDocument)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(10);

// The read alone, without decoding.
void BM_Read10MB(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = writeSample(dir, sample(10 << 20));
  for (auto _ : state) benchmark::DoNotOptimize(platform::readRegularFile(path, nullptr));
  state.SetBytesProcessed(state.iterations() * (10 << 20));
}
BENCHMARK(BM_Read10MB)->Unit(benchmark::kMillisecond);

void BM_AtomicSave10MB(benchmark::State& state) {
  QTemporaryDir dir(QDir::currentPath() + "/bench-XXXXXX");
  const QString path = dir.filePath("big.md");
  const QByteArray data = sample(10 << 20);
  for (auto _ : state) {
    QString error;
    if (!platform::writeFileAtomically(path, data, &error)) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(state.iterations() * data.size());
}
BENCHMARK(BM_AtomicSave10MB)->Unit(benchmark::kMillisecond);

void BM_Export1MB(benchmark::State& state) {
  platform::UserDefaults defaults{QString()};
  app::ZRNTextDocument document(&defaults);
  document.setDocumentText(QString::fromUtf8(sample(1 << 20)));
  for (auto _ : state) {
    QString error;
    std::optional<QByteArray> out =
        document.exportToFormat(static_cast<int>(state.range(0)), &error);
    if (!out) {
      state.SkipWithError("no writer for this format in this build");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Export1MB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  int qtArgc = 1;
  QCoreApplication app(qtArgc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
