// app_delegate.h: the base application delegate and the Event Log window.
//
// JNWAppDelegate::initialize() opens the event log at logPath() (the folder
// is made when missing), records the launch and registers the base defaults;
// call it once before the application's own defaults and windows. A delegate
// object joins the responder chain as its last responder (setApplicationDelegate)
// and answers "showLog:", "clearLog:", "revealLogFile:" and
// "exportDefaults:". Termination makes
// the Event Log window's views let go of their queries before the log closes.
//
// JNWAppLog is the Event Log window's owner, made on first use. Main thread.
#ifndef APPCORE_KIT_APP_DELEGATE_H_
#define APPCORE_KIT_APP_DELEGATE_H_

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>

#include "platform/alert.h"
#include "platform/widgets/responder.h"
#include "platform/widgets/window.h"

class JNWSQLiteDocumentViewController;

class JNWAppDelegate : public QObject, public platform::Responder {
  Q_OBJECT
 public:
  explicit JNWAppDelegate(QObject* parent = nullptr);
  ~JNWAppDelegate() override;

  static QString appName();
  // "<XDG data folder>/<appName>.log".
  static QString logPath();
  // Opens the log, records the launch, registers the base defaults.
  static void initialize();
  static void registerDefaults();

  virtual void applicationDidFinishLaunching();
  virtual void applicationWillTerminate();
  virtual void applicationDidBecomeActive();
  virtual void applicationDidResignActive();
  void updateTotalTime();
  virtual QStringList filterDefaults() const { return {}; }
  // Saves the user's settings less the filtered keys to a file the user
  // chooses ("exportDefaults:").
  void exportDefaults();

  void showLog();
  void clearLog();
  void revealLogFile();

  // The time-in-use text for a number of seconds.
  static QString timeInUseText(double seconds);
  // Centres the window, no larger than it, in its screen's free area, and
  // shows it.
  static void centerWindow(QWidget* window);
  // An alert titled `title` that explains `message`, with one "OK" button: a
  // warning unless another style is asked for. Queued on the main queue, so
  // any thread may call it.
  static void simpleAlertWithMessage(const QString& message, const QString& title,
                                     platform::AlertStyle style = platform::AlertStyle::warning);

  QDateTime startupDate;
};

class JNWAppLog : public QObject {
  Q_OBJECT
 public:
  static JNWAppLog& sharedController();
  // Closes the window and frees its views (and their queries); the next use
  // makes them again. Runs before the log closes.
  static void releaseShared();

  void showAppLog();
  void clearAppLog();
  platform::WindowController* windowController() const { return m_logWC.get(); }
  JNWSQLiteDocumentViewController* documentViewController() const { return m_controller; }

 private:
  JNWAppLog();
  ~JNWAppLog() override;
  std::unique_ptr<platform::WindowController> m_logWC;
  JNWSQLiteDocumentViewController* m_controller = nullptr;
};

#endif  // APPCORE_KIT_APP_DELEGATE_H_
