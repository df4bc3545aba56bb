// The first opening of the preferences window: the eleven panes built, bound
// to the settings and laid out, the window made and shown (offscreen).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

#include "app/app_delegate.h"
#include "app/app_preferences.h"
#include "platform/widgets/window.h"

namespace {

void BM_FirstOpeningOfPreferences(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_ptr<platform::WindowController> controller = app::makePreferencesWindowController();
    controller->showWindow();
    QApplication::processEvents();
    state.PauseTiming();
    controller.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstOpeningOfPreferences)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  app::AppDelegate::registerDefaults();
  // The very first opening in the process, cold, then the repeated ones.
  QElapsedTimer cold;
  cold.start();
  {
    auto controller = app::makePreferencesWindowController();
    controller->showWindow();
    QApplication::processEvents();
    std::printf("first opening in a fresh process: %.1f ms\n", cold.nsecsElapsed() / 1e6);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
