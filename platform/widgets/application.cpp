/*
 * Wraps the life of the QApplication and turns its signals into lists of hooks. The constructor
 * sets the names, makes the QApplication, installs the alert and shortcut helpers and connects the
 * signals; run() then arranges the launch hooks and enters the event loop. The connected lambdas
 * hold a raw pointer to Private, which stays valid because the destructor ends the QApplication
 * before Private goes.
 */
#include "platform/widgets/application.h"

#include <QApplication>
#include <QSessionManager>
#include <QTimer>
#include <vector>

#include "platform/app_environment.h"
#include "platform/dispatch.h"
#include "platform/user_defaults.h"
#include "platform/widgets/alert_dialog.h"
#include "platform/widgets/menu.h"

namespace platform {

struct Application::Private {
  std::unique_ptr<QApplication> app;
  std::vector<std::function<void()>> launch, activate, deactivate, terminate;
  std::vector<std::function<bool(bool)>> sessionEnd;
  // The state last told to the hooks. It starts false, so the first activation runs the activate
  // hooks.
  bool active = false;

  static void runAll(const std::vector<std::function<void()>>& hooks) {
    // A hook must not register another of the same kind while it runs: growing the vector would
    // invalidate this loop.
    for (const auto& hook : hooks) hook();
  }
};

Application::Application(int& argc, char** argv) : d(std::make_unique<Private>()) {
  QCoreApplication::setApplicationName(applicationName());
  QCoreApplication::setOrganizationName(organizationName());
  d->app = std::make_unique<QApplication>(argc, argv);
  QGuiApplication::setApplicationDisplayName(applicationName());
  installAlertDialogPresenter();
  installShortcutDispatcher();

  QObject::connect(d->app.get(), &QGuiApplication::applicationStateChanged, d->app.get(),
                   [p = d.get()](Qt::ApplicationState state) {
                     // Inactive, hidden and suspended count as one state here, so a move from
                     // inactive to hidden runs no hook.
                     const bool active = state == Qt::ApplicationActive;
                     if (active == p->active) return;
                     p->active = active;
                     Private::runAll(active ? p->activate : p->deactivate);
                   });
  QObject::connect(
      d->app.get(), &QGuiApplication::commitDataRequest, d->app.get(),
      [p = d.get()](QSessionManager& manager) {
        // Asking for interaction waits until the session manager grants it.
        const bool mayAsk = manager.allowsInteraction();
        bool proceed = true;
        // The hook stands left of && so that it runs even after an earlier one answered false.
        for (const auto& hook : p->sessionEnd) proceed = hook(mayAsk) && proceed;
        if (!proceed && mayAsk) manager.cancel();
        if (mayAsk) manager.release();
      },
      Qt::DirectConnection);
  QObject::connect(d->app.get(), &QCoreApplication::aboutToQuit, d->app.get(), [p = d.get()] {
    // The order matters: terminate hooks may queue tasks or change defaults, so the queue is
    // drained after them and the defaults are written last.
    Private::runAll(p->terminate);
    runMainQueue();
    UserDefaults::standard().synchronize();
  });
}

Application::~Application() {
  setAlertPresenter({});
  d->app.reset();
}

void Application::onLaunch(std::function<void()> hook) { d->launch.push_back(std::move(hook)); }
void Application::onActivate(std::function<void()> hook) { d->activate.push_back(std::move(hook)); }
void Application::onDeactivate(std::function<void()> hook) {
  d->deactivate.push_back(std::move(hook));
}
void Application::onTerminate(std::function<void()> hook) {
  d->terminate.push_back(std::move(hook));
}
void Application::onSessionEnd(std::function<bool(bool)> hook) {
  d->sessionEnd.push_back(std::move(hook));
}

int Application::run() {
  // The timer needs a running event loop, so the launch hooks come after the queued tasks on the
  // next line.
  QTimer::singleShot(0, d->app.get(), [p = d.get()] { Private::runAll(p->launch); });
  runMainQueue();  // tasks queued before the loop existed
  return d->app->exec();
}

void Application::terminate(int exitCode) {
  mainAsync([exitCode] { QCoreApplication::exit(exitCode); });
}

QApplication* Application::qApplication() const { return d->app.get(); }

}  // namespace platform
