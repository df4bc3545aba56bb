#include "platform/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr std::array<int, 3> kSignals = {SIGTERM, SIGHUP, SIGINT};

// The pipe's write end, read by the handler; -1 while none is installed.
volatile sig_atomic_t writeEnd = -1;

void onSignal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  // A full pipe already holds a wake-up: the number may be dropped.
  if (writeEnd >= 0) (void)!::write(writeEnd, &number, 1);
  errno = saved;
}

}  // namespace

struct TerminationSignals::Private {
  int fds[2] = {-1, -1};
  // The actions the handler replaced, given back at the end; a signal the
  // process inherited as ignored keeps that and has no entry here.
  std::vector<std::pair<int, struct sigaction>> replaced;
  std::unique_ptr<QSocketNotifier> notifier;
  std::function<void(int)> received;
};

TerminationSignals::TerminationSignals(std::function<void(int)> received)
    : d(std::make_unique<Private>()) {
  d->received = std::move(received);
  if (::pipe2(d->fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    d->fds[0] = d->fds[1] = -1;
    return;
  }
  writeEnd = d->fds[1];
  d->notifier = std::make_unique<QSocketNotifier>(d->fds[0], QSocketNotifier::Read);
  QObject::connect(d->notifier.get(), &QSocketNotifier::activated, [p = d.get()] {
    unsigned char number = 0;
    while (::read(p->fds[0], &number, 1) == 1) {
      if (p->received) p->received(number);
    }
  });
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) {
    // Ignored at the start (nohup, a shell's background job): it stays so.
    struct sigaction before {};
    if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    if (::sigaction(signal, &action, &before) == 0) d->replaced.emplace_back(signal, before);
  }
}

TerminationSignals::~TerminationSignals() {
  for (const auto& [signal, before] : d->replaced) ::sigaction(signal, &before, nullptr);
  writeEnd = -1;
  d->notifier.reset();
  for (int fd : d->fds)
    if (fd >= 0) ::close(fd);
}

bool TerminationSignals::isActive() const { return d->notifier != nullptr; }

void TerminationSignals::endBySignal(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  ::raise(signal);
  // A signal whose default action the process survives cannot come here.
  std::_Exit(128 + signal);
}

}  // namespace platform
