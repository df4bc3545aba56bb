// bench_application.h: the main of the benchmarks that need a Qt application.
#ifndef BENCH_BENCH_APPLICATION_H_
#define BENCH_BENCH_APPLICATION_H_

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QString>
#include <functional>

namespace bench_support {

// What a benchmark program does around its benchmarks.
struct ApplicationSteps {
  // Before the application exists: environment variables, URL schemes.
  std::function<void()> before = {};
  // With the application, before the benchmarks.
  std::function<void()> opening = {};
  // After the benchmarks while the application still exists: state kept
  // between benchmarks is released here.
  std::function<void()> closing = {};
};

// Points the configuration and data folders into home, before anything
// reads them.
inline void use_fresh_folders(const QString& home) {
  qputenv("XDG_CONFIG_HOME", (home + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (home + "/data").toUtf8());
}

// Runs the benchmarks named on the command line inside an application,
// offscreen unless QT_QPA_PLATFORM says otherwise.
inline int run_in_application(int argc, char** argv, const ApplicationSteps& steps) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (steps.before) steps.before();
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (steps.opening) steps.opening();
  benchmark::RunSpecifiedBenchmarks();
  if (steps.closing) steps.closing();
  benchmark::Shutdown();
  return 0;
}

inline int run_in_application(int argc, char** argv, const std::function<void()>& closing = {}) {
  return run_in_application(argc, argv, ApplicationSteps{{}, {}, closing});
}

}  // namespace bench_support

#endif  // BENCH_BENCH_APPLICATION_H_
