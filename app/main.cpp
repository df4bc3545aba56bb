// The program a user starts: "quivera [file ...]".
#include <malloc.h>

#include <QStringList>
#include <QThread>
#include <algorithm>
#include <cstdio>

#include "app/address_space_check.h"
#include "app/app_delegate.h"
#include "app/document_window.h"
#include "app/process_limit_check.h"
#include "platform/alert.h"
#include "platform/memory_budget.h"
#include "platform/process_room.h"
#include "platform/termination_signals.h"
#include "platform/user_defaults.h"
#include "platform/web/web_view.h"
#include "platform/widgets/application.h"
#include "platform/widgets/responder.h"

namespace {

// The malloc arenas under an address-space limit: as many as the threads
// that parse a text at once.
constexpr int kLimitedArenas = 4;

// The address space the alert takes beyond what is used before it: below it,
// the message goes to standard error only.
constexpr std::int64_t kAlertAddressSpace = std::int64_t{256} << 20;

// Under an address-space limit too small to work in, the program would end
// or hang later, with text in its windows: it says so and stops first.
bool addressSpaceSuffices(int& argc, char** argv) {
  const std::optional<std::int64_t> limit = app::addressSpaceLimit();
  const QString shortfall = app::addressSpaceShortfall(limit);
  if (shortfall.isEmpty()) return true;
  std::fprintf(stderr, "quivera: %s\n", qPrintable(shortfall));
  const std::optional<std::int64_t> used = platform::currentMemoryFigures().addressUsed;
  if (used && *limit - *used >= kAlertAddressSpace) {
    platform::Application application(argc, argv);
    platform::runAlert({QStringLiteral("Quivera cannot run under this address-space limit."),
                        shortfall,
                        platform::AlertStyle::critical,
                        {}});
  }
  return false;
}

// The tasks the alert takes (measured: 20, and Qt's painting threads): below
// them, the message goes to standard error only.
constexpr std::int64_t kAlertTaskRoom = 32;

// Qt's painting threads, started once and kept: at most this many.
constexpr int kPaintingThreads = 4;

// Under a limit on processes and threads too tight for a window with its
// preview, a thread that cannot start would hang the program later, with
// text in its windows: it says so and stops first.
bool processRoomSuffices(int& argc, char** argv) {
  const platform::ProcessFigures figures = platform::currentProcessFigures();
  const QString shortfall = app::processLimitShortfall(figures);
  if (shortfall.isEmpty()) return true;
  std::fprintf(stderr, "quivera: %s\n", qPrintable(shortfall));
  if (platform::processRoom(figures).tasks >= kAlertTaskRoom) {
    platform::Application application(argc, argv);
    platform::runAlert({QStringLiteral("Quivera cannot run under this process limit."),
                        shortfall,
                        platform::AlertStyle::critical,
                        {}});
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Under an address-space limit, malloc's arenas (up to eight per CPU, one
  // for each thread that allocates while the others are busy) take 64 MiB of
  // it each: measured, 44 arenas held 2.8 GiB, all that a 3 GiB limit left.
  if (app::addressSpaceLimit()) mallopt(M_ARENA_MAX, kLimitedArenas);
  if (!addressSpaceSuffices(argc, argv)) return 1;
  if (!processRoomSuffices(argc, argv)) return 1;
  platform::WebView::registerSchemes();
  platform::WebView::paintIntoWindow();
  platform::Application application(argc, argv);
  if (!platform::keepPoolThreads(std::min(QThread::idealThreadCount(), kPaintingThreads)))
    std::fprintf(stderr, "quivera: Qt's painting threads could not all be started\n");
  // Every default is registered before any window exists.
  app::AppDelegate::initialize();
  app::AppDelegate delegate;
  platform::setApplicationDelegate(&delegate);

  QStringList files;
  for (int i = 1; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);

  application.onLaunch([&] {
    const QString previewShortfall = app::previewAddressSpaceShortfall(app::addressSpaceLimit());
    if (!previewShortfall.isEmpty()) {
      std::fprintf(stderr, "quivera: %s\n", qPrintable(previewShortfall));
      platform::Alert alert{
          QStringLiteral("The preview cannot be shown under this address-space limit."),
          previewShortfall,
          platform::AlertStyle::warning,
          {}};
      alert.unasked = true;  // queued: the first window may have the keys by then
      platform::showAlertLater(alert);
    }
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    auto& defaults = platform::UserDefaults::standard();
    // The windows the last run kept as drafts come back first.
    const bool restored = !delegate.restoreDrafts().empty();
    if (!files.isEmpty()) {
      delegate.openLaunchFiles(files);
    } else if (restored) {
      // The restored windows stand in for the empty document.
    } else if (!defaults.boolValue("QVSampleFileShown")) {
      // The first start shows the sample file; later starts an empty document.
      defaults.setValue("QVSampleFileShown", true);
      delegate.openSampleFile();
    } else {
      delegate.newDocument();
    }
  });
  application.onActivate([&] { delegate.applicationDidBecomeActive(); });
  application.onDeactivate([&] { delegate.applicationDidResignActive(); });
  // A logout, a shutdown, a closed terminal or Ctrl+C: a quit that cannot ask.
  platform::TerminationSignals terminationSignals([&](int signal) {
    delegate.endWithoutAsking();
    platform::TerminationSignals::endBySignal(signal);
  });
  application.onSessionEnd([&](bool mayAsk) { return delegate.sessionWillEnd(mayAsk); });
  application.onTerminate([&] {
    delegate.applicationWillTerminate();
    platform::setApplicationDelegate(nullptr);
  });
  return application.run();
}
