// alert.h: modal alerts, always run on the main thread whatever thread asks.
//
// An alert is shown by the installed presenter: the application installs its
// dialog presenter (alert_dialog.h); tests install a ScriptedAlertResponder,
// which answers without showing anything. The answer is the response code of
// the pressed button: 1000 for the first, 1001 for the second, 1002 for the
// third. Without a presenter the alert goes to the system log and the answer
// is the default button's.
//
// Thread safety: every function may be called from any thread. A caller off
// the main thread blocks until the alert is answered and must not hold
// anything the main thread needs.
#ifndef PLATFORM_ALERT_H_
#define PLATFORM_ALERT_H_

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

enum class AlertStyle { warning = 0, informational = 1, critical = 2 };

inline constexpr int kAlertFirstButtonReturn = 1000;
inline constexpr int kAlertSecondButtonReturn = 1001;
inline constexpr int kAlertThirdButtonReturn = 1002;
// The answer of an alert that was put off rather than answered (askAgain).
inline constexpr int kAlertPutOffReturn = 0;

struct Alert {
  QString messageText;      // the bold headline
  QString informativeText;  // the explanation below it
  AlertStyle style = AlertStyle::warning;
  QStringList buttons;  // left to right in reading order; "OK" when empty
  // The index of the button Return presses; an unasked alert's is its
  // Escape button (escapeButton) whatever this says.
  int defaultButton = 0;
  // The window the alert is about: brought forward, and the alert stands on
  // it. Null: the active window.
  QPointer<QObject> window = nullptr;
  // Raised by no action of the user's (another program changed the file, a
  // save of the program's own failed): it may come up while the user types,
  // and the keys typed before the user turns to it go to the text
  // (alert_dialog.h). Alerts the user asked for (Save, Close) take the keys
  // at once. Its Escape button must change nothing: it is also the button
  // Return presses and the answer when no presenter shows the alert, so that
  // neither a stray key nor a missing presenter writes a file unseen.
  bool unasked = false;
  // Set on an unasked question that may be put off and asked again: it stands
  // only while its window is the one shown in its frame (a tab in front) and
  // no panel or other box is up. When it cannot stand, now or later (another
  // tab is selected over it), the presenter answers kAlertPutOffReturn, marks
  // the window as waiting, and calls askAgain once the question can stand;
  // a question put off again for the same window replaces the one waiting.
  // Never called for a window that is gone.
  std::function<void()> askAgain{};
};

// The index of the button Escape presses: the one titled "Cancel", else the last.
inline int escapeButton(const Alert& alert) {
  const qsizetype cancel = alert.buttons.lastIndexOf(QStringLiteral("Cancel"));
  return int(cancel >= 0 ? cancel : std::max<qsizetype>(alert.buttons.size() - 1, 0));
}

// The index of the button Return presses.
inline int defaultButton(const Alert& alert) {
  if (alert.unasked) return escapeButton(alert);
  return int(std::clamp<qsizetype>(alert.defaultButton, 0,
                                   std::max<qsizetype>(alert.buttons.size() - 1, 0)));
}

// The response code of the alert's default button.
inline int defaultResponse(const Alert& alert) {
  return kAlertFirstButtonReturn + defaultButton(alert);
}

// Shows the alert and answers the response code; called on the main thread.
using AlertPresenter = std::function<int(const Alert&)>;

// Installs the presenter (an empty function removes it); answers the previous one.
AlertPresenter setAlertPresenter(AlertPresenter presenter);

// Runs the alert modally on the main thread and answers its response code.
int runAlert(const Alert& alert) noexcept;

// Queues the alert on the main queue and returns at once; the answer is dropped.
void showAlertLater(const Alert& alert) noexcept;

// Answers alerts from a script instead of showing them, for as long as it lives
// (the presenter before it comes back afterwards). Each alert takes the next
// answer; when none is left it answers the default button. Every alert is
// recorded.
class ScriptedAlertResponder {
 public:
  explicit ScriptedAlertResponder(std::vector<int> answers = {});
  ~ScriptedAlertResponder();
  ScriptedAlertResponder(const ScriptedAlertResponder&) = delete;
  ScriptedAlertResponder& operator=(const ScriptedAlertResponder&) = delete;

  void addAnswer(int response);
  std::vector<Alert> alerts() const;  // the alerts answered so far, in order

 private:
  int answer(const Alert& alert);

  mutable std::mutex m_mutex;
  std::deque<int> m_answers;
  std::vector<Alert> m_alerts;
  AlertPresenter m_previous;
};

}  // namespace platform

#endif  // PLATFORM_ALERT_H_
