// program.h: the program as main() runs it: the application frame, the
// delegate, and the hooks that start it and end it. The quits that cannot
// ask keep the text of every edited window as a draft: SIGTERM, SIGHUP and
// SIGINT (a logout, a shutdown, a closed terminal, Ctrl+C) through
// AppDelegate::endWithoutAsking(), and the session manager's save request
// through AppDelegate::sessionWillEnd(). One Program per process, made and
// run on the main thread after the checks that come before any window.
#ifndef APP_PROGRAM_H_
#define APP_PROGRAM_H_

#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "platform/alert.h"
#include "platform/widgets/application.h"

class QWidget;

namespace platform {
class TerminationSignals;
}  // namespace platform

namespace app {

class AppDelegate;

class Program {
 public:
  // `endProcess` ends the process once a termination signal's text is kept
  // (tests pass their own).
  Program(int& argc, char** argv, std::function<void(int signal)> endProcess = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Runs the main loop: the launch opens the drafts' windows, the files
  // named, the sample file or an empty document. Answers the exit code.
  int run();

  platform::Application& application() { return m_application; }
  AppDelegate& delegate() { return *m_delegate; }
  // Whether the termination signals reach the delegate.
  bool catchesSignals() const;

 private:
  void launch();
  // The files named, the sample file or an empty document, after the drafts;
  // answers the window that should have the keys: the last file named that
  // opened, else the last window the restore opened (null when none did).
  QWidget* openFirstWindows(bool restored);
  platform::Application m_application;
  std::unique_ptr<AppDelegate> m_delegate;
  std::unique_ptr<platform::TerminationSignals> m_signals;
  QStringList m_files;
  // The alerts the start raises before its windows are open, shown in front
  // of them.
  std::vector<platform::Alert> m_startAlerts;
};

}  // namespace app

#endif  // APP_PROGRAM_H_
