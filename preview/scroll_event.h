// scroll_event.h: whether a scroll is the user's, judged on the last input
// event the application saw (wheel, pointer entering, gesture start or end)
// and the modifier key the settings name. Command is Ctrl, Option Alt,
// Control Meta.
#ifndef PREVIEW_SCROLL_EVENT_H_
#define PREVIEW_SCROLL_EVENT_H_

#include <QObject>
#include <Qt>

namespace preview {

enum class InputEventType { none, scrollWheel, mouseEntered, beginGesture, endGesture, other };

struct InputEvent {
  InputEventType type = InputEventType::none;
  Qt::KeyboardModifiers modifiers;
};

// The rule: only wheel, enter and gesture events scroll; the mask is Option
// for key 1, Control for 2, Shift for 3 and Command for any other value; with
// alwaysSync the scroll counts unless the mask is held, else only while it is.
bool isValidScrollAction(const InputEvent& event, qint64 modifierKey, bool alwaysSync);

// The application's last input event, recorded by a filter on the
// application object. Main thread only.
class InputEventMonitor : public QObject {
 public:
  // The monitor of the running application, installed on first use.
  static InputEventMonitor& shared();
  InputEvent current() const { return m_current; }
  void setCurrent(InputEvent event) { m_current = event; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  InputEvent m_current;
};

}  // namespace preview

#endif  // PREVIEW_SCROLL_EVENT_H_
