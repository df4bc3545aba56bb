#include "app/program.h"

#include <QThread>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "app/address_space_check.h"
#include "app/app_delegate.h"
#include "app/document_window.h"
#include "platform/alert.h"
#include "platform/process_room.h"
#include "platform/termination_signals.h"
#include "platform/user_defaults.h"
#include "platform/widgets/application.h"
#include "platform/widgets/document.h"
#include "platform/widgets/responder.h"

namespace app {
namespace {

// Qt's painting threads, started once and kept: at most this many.
constexpr int kPaintingThreads = 4;

}  // namespace

Program::Program(int& argc, char** argv, std::function<void(int signal)> endProcess)
    : m_application(argc, argv) {
  if (!platform::keepPoolThreads(std::min(QThread::idealThreadCount(), kPaintingThreads)))
    std::fprintf(stderr, "quivera: Qt's painting threads could not all be started\n");
  // Every default is registered before any window exists.
  AppDelegate::initialize();
  m_delegate = std::make_unique<AppDelegate>();
  platform::setApplicationDelegate(m_delegate.get());
  for (int i = 1; i < argc; ++i) m_files << QString::fromLocal8Bit(argv[i]);

  m_application.onLaunch([this] { launch(); });
  m_application.onActivate([this] { m_delegate->applicationDidBecomeActive(); });
  m_application.onDeactivate([this] { m_delegate->applicationDidResignActive(); });
  // A logout, a shutdown, a closed terminal or Ctrl+C: a quit that cannot ask.
  if (!endProcess) endProcess = platform::TerminationSignals::endBySignal;
  m_signals = std::make_unique<platform::TerminationSignals>(
      [this, endProcess = std::move(endProcess)](int signal) {
        m_delegate->endWithoutAsking();
        endProcess(signal);
      });
  m_application.onSessionEnd([this](bool mayAsk) { return m_delegate->sessionWillEnd(mayAsk); });
  m_application.onTerminate([this] {
    m_delegate->applicationWillTerminate();
    platform::setApplicationDelegate(nullptr);
  });
}

Program::~Program() {
  m_signals.reset();
  platform::setApplicationDelegate(nullptr);
  m_delegate.reset();
}

bool Program::catchesSignals() const { return m_signals && m_signals->isActive(); }

int Program::run() { return m_application.run(); }

void Program::launch() {
  const QString previewShortfall = previewAddressSpaceShortfall(addressSpaceLimit());
  if (!previewShortfall.isEmpty()) {
    std::fprintf(stderr, "quivera: %s\n", qPrintable(previewShortfall));
    platform::Alert alert{
        QStringLiteral("The preview cannot be shown under this address-space limit."),
        previewShortfall,
        platform::AlertStyle::warning,
        {}};
    alert.unasked = true;
    m_startAlerts.push_back(alert);
  }
  m_delegate->applicationWillFinishLaunching();
  m_delegate->applicationDidFinishLaunching();
  // The windows the last run kept as drafts come back first, one a turn of
  // the event loop; the rest of the start follows them. The start's alerts
  // wait for its windows, then come up in front of them, and the window that
  // should have the keys has them back after each.
  m_delegate->restoreDrafts([this](const std::vector<ZRNTextWindow*>& windows) {
    std::vector<platform::Alert> alerts = std::exchange(m_startAlerts, {});
    for (platform::Alert& alert : m_delegate->documentController().takeRestoreAlerts())
      alerts.push_back(std::move(alert));
    QWidget* front = openFirstWindows(!windows.empty());
    platform::DocumentController::showAlertsOver(front, std::move(alerts));
  });
}

QWidget* Program::openFirstWindows(bool restored) {
  auto& defaults = platform::UserDefaults::standard();
  if (!m_files.isEmpty()) {
    const std::vector<ZRNTextWindow*> windows = m_delegate->openLaunchFiles(m_files);
    return windows.empty() ? nullptr : windows.back();
  }
  // The restored windows stand in for the empty document; the last opened
  // (a "(kept)" one beside its file's included) is the one in front.
  if (restored) {
    const auto& documents = m_delegate->documentController().documents();
    return documents.empty() ? nullptr : documents.back()->frontWindow();
  }
  if (!defaults.boolValue("QVSampleFileShown")) {
    // The first start shows the sample file; later starts an empty document.
    defaults.setValue("QVSampleFileShown", true);
    return m_delegate->openSampleFile();
  }
  return m_delegate->newDocument();
}

}  // namespace app
