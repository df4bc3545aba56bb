/*
 * Runs the application's life cycle around the event log and adds up the time the program is in
 * use. initialize() must come first, since the launch and quit records, the purge and the clearing
 * all act on the log it opens. Activation puts a start time in startupDate; resignation and
 * termination add the elapsed span to the user defaults. The show and clear actions go through one
 * Event Log window object, made on first use and destroyed at termination before the log closes.
 */
#include "appcore/kit/app_delegate.h"

#include <QDir>
#include <QUrl>
#include <cmath>

#include "appcore/kit/jnw_user_defaults.h"
#include "appcore/kit/sqlite_document_view_controller.h"
#include "appcore/log/log.h"
#include "platform/alert.h"
#include "platform/app_environment.h"
#include "platform/dispatch.h"
#include "platform/localization.h"
#include "platform/user_defaults.h"
#include "platform/widgets/window_placement.h"
#include "platform/widgets/workspace.h"

// --- JNWAppDelegate -------------------------------------------------------------

JNWAppDelegate::JNWAppDelegate(QObject* parent) : QObject(parent) {
  handleAction(QStringLiteral("showLog:"), [this](QObject*) { showLog(); });
  handleAction(QStringLiteral("clearLog:"), [this](QObject*) { clearLog(); });
  handleAction(QStringLiteral("revealLogFile:"), [this](QObject*) { revealLogFile(); });
  handleAction(QStringLiteral("exportDefaults:"), [this](QObject*) { exportDefaults(); });
}

// filterDefaults() is virtual, so a subclass names the keys to leave out of the file; the base
// class leaves out none.
void JNWAppDelegate::exportDefaults() {
  JNWUserDefaults::saveApplicationDefaultsToFile(
      QStringLiteral("%1 Preferences.txt").arg(appName()), filterDefaults());
}

JNWAppDelegate::~JNWAppDelegate() {
  // Unregisters only itself: another delegate set in the meantime stays in place.
  if (platform::applicationDelegate() == this) platform::setApplicationDelegate(nullptr);
}

QString JNWAppDelegate::appName() { return platform::applicationName(); }

QString JNWAppDelegate::logPath() {
  return QDir(platform::applicationSupportPath()).filePath(appName() + QStringLiteral(".log"));
}

void JNWAppDelegate::initialize() {
  // The log file lies in this folder, so the folder must exist before the log is opened.
  QDir().mkpath(platform::applicationSupportPath());
  app_log_open(logPath().toUtf8().constData());
  app_log_record_launch();
  registerDefaults();
}

void JNWAppDelegate::registerDefaults() {
  platform::UserDefaults::standard().registerDefaults(
      {{QStringLiteral("showInfoBar"), true},
       {QStringLiteral("ZRNLastExportType"), QStringLiteral("public.html")}});
}

void JNWAppDelegate::applicationDidFinishLaunching() {
  if (platform::UserDefaults::standard().boolValue(QStringLiteral("JNWPurgeEventLog"))) {
    app_log_purge_old();
  }
}

void JNWAppDelegate::applicationWillTerminate() {
  app_log_record_quit();
  // The Event Log window's table, pop-up and form hold queries on the log's
  // connection: they let go before it closes.
  JNWAppLog::releaseShared();
  app_log_close();
  updateTotalTime();
  // With the last span added, an invalid date makes a later updateTotalTime() add nothing.
  startupDate = QDateTime();
}

void JNWAppDelegate::applicationDidBecomeActive() { startupDate = QDateTime::currentDateTimeUtc(); }

void JNWAppDelegate::applicationDidResignActive() {
  updateTotalTime();
  startupDate = QDateTime();
}

// Adds the seconds since startupDate to "timeInUse" and moves startupDate up to now, so that a
// repeated call doesn't count a span twice: started at 10:00:00, a call at 10:00:30 adds 30 and
// one at 10:00:45 adds 15.
void JNWAppDelegate::updateTotalTime() {
  // An invalid date means that no span is running, as between resignation and the next activation.
  if (!startupDate.isValid()) return;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  const auto seconds = static_cast<float>(startupDate.msecsTo(now) / 1000.0);
  const auto total =
      static_cast<float>(defaults.doubleValue(QStringLiteral("timeInUse"))) + seconds;
  defaults.setValue(QStringLiteral("timeInUse"), static_cast<double>(total));
  startupDate = now;
}

QString JNWAppDelegate::timeInUseText(double seconds) {
  // The largest unit that fits is used, rounded down: 7250 seconds give 2 hours, 3599 give 59
  // minutes and 45.9 give 45 seconds.
  const auto hours = static_cast<long>(std::floor(seconds / 3600));
  if (hours == 1) return QStringLiteral("Over an hour.");
  if (hours > 1) return QStringLiteral("Over %1 hours.").arg(hours);
  const auto minutes = static_cast<long>(std::floor(seconds / 60));
  if (minutes > 0) return QStringLiteral("Over %1 minutes.").arg(minutes);
  return QStringLiteral("Over %1 seconds.").arg(static_cast<long>(seconds));
}

void JNWAppDelegate::showLog() { JNWAppLog::sharedController().showAppLog(); }
void JNWAppDelegate::clearLog() { JNWAppLog::sharedController().clearAppLog(); }

void JNWAppDelegate::revealLogFile() { platform::revealInFileManager(logPath()); }

void JNWAppDelegate::centerWindow(QWidget* window) {
  if (!window) return;
  // Without a screen there is no area to centre in: the window gets an empty geometry and isn't
  // shown here.
  if (!window->screen()) {
    window->setGeometry(0, 0, 0, 0);
    return;
  }
  platform::centerWindowOnScreen(window);
  window->show();
}

void JNWAppDelegate::simpleAlertWithMessage(const QString& message, const QString& title,
                                            platform::AlertStyle style) {
  platform::Alert alert;
  alert.messageText = title;
  alert.informativeText = message;
  alert.style = style;
  alert.buttons = {platform::localizedString(QStringLiteral("button.ok"), QStringLiteral("GUI"),
                                             QStringLiteral("OK"))};
  platform::showAlertLater(alert);
}

// --- JNWAppLog ------------------------------------------------------------------

namespace {
JNWAppLog* gAppLog = nullptr;
}

JNWAppLog& JNWAppLog::sharedController() {
  if (!gAppLog) gAppLog = new JNWAppLog;
  return *gAppLog;
}

void JNWAppLog::releaseShared() {
  delete gAppLog;
  // Null makes the next sharedController() call build a new object rather than use the destroyed
  // one.
  gAppLog = nullptr;
}

JNWAppLog::JNWAppLog() {
  m_logWC = std::make_unique<platform::WindowController>();
  m_controller = new JNWSQLiteDocumentViewController(this);
  platform::Window* window = m_logWC->window();
  window->setContentViewController(m_controller);
  window->setMinimumSize(550, 400);
  window->resize(550, 625);
  window->center();
  window->setWindowTitle(QStringLiteral("Event Log"));
  // The full-screen auxiliary behaviour has no counterpart here.
  m_logWC->setWindowFrameAutosaveName(QStringLiteral("--Event Log Window Frame"));
}

JNWAppLog::~JNWAppLog() {
  // The order matters: the controller lets go of its queries while the views still exist, then the
  // window goes with its views, and the controller goes last.
  m_controller->releaseQueries();
  m_logWC.reset();  // the window and the views in it
  delete m_controller;
}

void JNWAppLog::showAppLog() { m_logWC->showWindow(); }

void JNWAppLog::clearAppLog() { app_log_clear(); }
