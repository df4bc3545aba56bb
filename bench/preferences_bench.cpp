// The first opening of the preferences window: the eleven panes built, bound
// to the settings and laid out, the window made and shown (offscreen).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

#include "app/app_delegate.h"
#include "app/app_preferences.h"
#include "bench/bench_application.h"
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
  QTemporaryDir home;
  bench_support::ApplicationSteps steps;
  steps.before = [&] { bench_support::use_fresh_folders(home.path()); };
  steps.opening = [] {
    app::AppDelegate::registerDefaults();
    // The very first opening in the process, cold, then the repeated ones.
    QElapsedTimer cold;
    cold.start();
    auto controller = app::makePreferencesWindowController();
    controller->showWindow();
    QApplication::processEvents();
    std::printf("first opening in a fresh process: %.1f ms\n", cold.nsecsElapsed() / 1e6);
  };
  return bench_support::run_in_application(argc, argv, steps);
}
