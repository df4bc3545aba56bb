/*
 * Routes each alert to one process-wide presenter, which a mutex guards and which is called on the
 * main thread. Asking for an alert hops there, copies the presenter and calls it. The scripted
 * responder plugs into the same slot, keeping the presenter it displaced to put back later.
 */
#include "platform/alert.h"

#include "platform/app_environment.h"
#include "platform/dispatch.h"

namespace platform {
namespace {

std::mutex gPresenterMutex;
AlertPresenter gPresenter;

AlertPresenter currentPresenter() {
  // Callers get a copy, so the lock is free while an alert is up and the presenter may itself
  // raise alerts or be replaced.
  std::lock_guard lock(gPresenterMutex);
  return gPresenter;
}

}  // namespace

AlertPresenter setAlertPresenter(AlertPresenter presenter) {
  std::lock_guard lock(gPresenterMutex);
  return std::exchange(gPresenter, std::move(presenter));
}

int runAlert(const Alert& alert) noexcept {
  // Set beforehand so it still stands if the presenter throws, since the hop swallows exceptions.
  int response = defaultResponse(alert);
  mainSync([&] {
    if (AlertPresenter presenter = currentPresenter()) {
      response = presenter(alert);
      return;
    }
    systemLog("alert: %s: %s", qUtf8Printable(alert.messageText),
              qUtf8Printable(alert.informativeText));
  });
  return response;
}

void showAlertLater(const Alert& alert) noexcept {
  mainAsync([alert] { runAlert(alert); });
}

ScriptedAlertResponder::ScriptedAlertResponder(std::vector<int> answers)
    : m_answers(answers.begin(), answers.end()) {
  m_previous = setAlertPresenter([this](const Alert& alert) { return answer(alert); });
}

// Responders that overlap must go in reverse order of creation, as each restores the one it found.
ScriptedAlertResponder::~ScriptedAlertResponder() { setAlertPresenter(std::move(m_previous)); }

void ScriptedAlertResponder::addAnswer(int response) {
  std::lock_guard lock(m_mutex);
  m_answers.push_back(response);
}

std::vector<Alert> ScriptedAlertResponder::alerts() const {
  std::lock_guard lock(m_mutex);
  return m_alerts;
}

int ScriptedAlertResponder::answer(const Alert& alert) {
  std::lock_guard lock(m_mutex);
  m_alerts.push_back(alert);
  if (m_answers.empty()) return defaultResponse(alert);
  const int response = m_answers.front();
  m_answers.pop_front();
  return response;
}

}  // namespace platform
