// bench_application.h: the main of the benchmarks that need a Qt application.
#ifndef BENCH_BENCH_APPLICATION_H_
#define BENCH_BENCH_APPLICATION_H_

#include <benchmark/benchmark.h>

#include <QApplication>
#include <functional>

namespace bench_support {

// Runs the benchmarks named on the command line inside an application,
// offscreen unless QT_QPA_PLATFORM says otherwise. `closing` runs after the
// benchmarks while the application still exists: state kept between
// benchmarks is released there.
inline int run_in_application(int argc, char** argv, const std::function<void()>& closing = {}) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  if (closing) closing();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_support

#endif  // BENCH_BENCH_APPLICATION_H_
