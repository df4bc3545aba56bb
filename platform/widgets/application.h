// application.h: the application frame: the main loop with launch, activation
// and termination hooks.
//
// Making an Application makes the QApplication with the application's name
// ("Quivera") and organisation ("Zarnith Software"), installs the alert
// dialog presenter and the menu shortcut dispatcher (menu.h) and runs the
// main queue from the event loop. Hooks run on the main thread: launch once
// the event loop has started, activation and
// deactivation when the application gains or loses the active state,
// termination when the loop is about to end (after which the standard user
// defaults are written), and the session's end when the desktop's session
// manager asks the program to save before a logout or shutdown. One Application per process, made
// and run on the main thread. A program with web views calls WebView::registerSchemes() before
// making it.
#ifndef PLATFORM_WIDGETS_APPLICATION_H_
#define PLATFORM_WIDGETS_APPLICATION_H_

#include <functional>
#include <memory>

class QApplication;

namespace platform {

class Application {
 public:
  Application(int& argc, char** argv);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  void onLaunch(std::function<void()> hook);
  void onActivate(std::function<void()> hook);
  void onDeactivate(std::function<void()> hook);
  void onTerminate(std::function<void()> hook);
  // `mayAsk` says whether the session manager lets the program ask questions
  // now; a hook that answers false asks it to cancel the logout, which it
  // may refuse (it always does when the program may not ask).
  void onSessionEnd(std::function<bool(bool mayAsk)> hook);

  // Runs the main loop; answers its exit code.
  int run();
  // Ends the main loop (from any thread).
  static void terminate(int exitCode = 0);

  QApplication* qApplication() const;

 private:
  struct Private;
  std::unique_ptr<Private> d;
};

}  // namespace platform

#endif  // PLATFORM_WIDGETS_APPLICATION_H_
