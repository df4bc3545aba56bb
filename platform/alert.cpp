#include "platform/alert.h"

#include "platform/app_environment.h"
#include "platform/dispatch.h"

namespace platform {
namespace {

std::mutex gPresenterMutex;
AlertPresenter gPresenter;

AlertPresenter currentPresenter() {
  std::lock_guard lock(gPresenterMutex);
  return gPresenter;
}

}  // namespace

AlertPresenter setAlertPresenter(AlertPresenter presenter) {
  std::lock_guard lock(gPresenterMutex);
  return std::exchange(gPresenter, std::move(presenter));
}

int runAlert(const Alert& alert) noexcept {
  int response = kAlertFirstButtonReturn;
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
    : answers_(answers.begin(), answers.end()) {
  previous_ = setAlertPresenter([this](const Alert& alert) { return answer(alert); });
}

ScriptedAlertResponder::~ScriptedAlertResponder() { setAlertPresenter(std::move(previous_)); }

void ScriptedAlertResponder::addAnswer(int response) {
  std::lock_guard lock(mutex_);
  answers_.push_back(response);
}

std::vector<Alert> ScriptedAlertResponder::alerts() const {
  std::lock_guard lock(mutex_);
  return alerts_;
}

int ScriptedAlertResponder::answer(const Alert& alert) {
  std::lock_guard lock(mutex_);
  alerts_.push_back(alert);
  if (answers_.empty()) return kAlertFirstButtonReturn;
  const int response = answers_.front();
  answers_.pop_front();
  return response;
}

}  // namespace platform
