// termination_signals.h: SIGTERM, SIGHUP and SIGINT (a logout, a shutdown, a
// closed terminal, Ctrl+C) delivered to the main thread as an ordinary call.
//
// The handler itself only writes the signal's number to a pipe (the one
// async-signal-safe step); a socket notifier on the pipe's other end calls
// the program's function from the event loop, nested loops of modal dialogs
// included. A signal that arrives while that function runs waits its turn.
// One TerminationSignals per process, made and destroyed on the main thread
// while a Qt application object exists; its destruction gives the signals
// back the action they had before. A signal the process started with ignored
// (nohup, a background job of some shells) is left ignored and never
// reaches the function.
#ifndef PLATFORM_TERMINATION_SIGNALS_H_
#define PLATFORM_TERMINATION_SIGNALS_H_

#include <functional>
#include <memory>

namespace platform {

class TerminationSignals {
 public:
  // Installs the handlers; `received` is called with the signal's number.
  // Without a pipe (no descriptors left) the signals keep their default
  // action and isActive() is false.
  explicit TerminationSignals(std::function<void(int signal)> received);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  bool isActive() const;

  // Ends the process as the signal's default action would, for the parent
  // and the session to see: the default action restored, the signal raised.
  [[noreturn]] static void endBySignal(int signal);

 private:
  struct Private;
  std::unique_ptr<Private> d;
};

}  // namespace platform

#endif  // PLATFORM_TERMINATION_SIGNALS_H_
