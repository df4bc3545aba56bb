/*
 * Decides whether a scroll comes from the user by looking at the last input the application
 * received. A filter on the application object keeps the type and modifiers of that input in one
 * shared record, and the check itself is a pure function of such a record and the settings. The
 * filter goes in on the first request for the shared monitor, so input from before that is not
 * seen.
 */
#include "preview/scroll_event.h"

#include <QGuiApplication>
#include <QInputEvent>
#include <QNativeGestureEvent>

namespace preview {

bool isValidScrollAction(const InputEvent& event, qint64 modifierKey, bool alwaysSync) {
  switch (event.type) {
    case InputEventType::scrollWheel:
    case InputEventType::mouseEntered:
    case InputEventType::beginGesture:
    case InputEventType::endGesture:
      break;
    default:
      return false;
  }
  Qt::KeyboardModifiers mask;
  switch (modifierKey) {
    case 1:
      mask = Qt::AltModifier;
      break;
    case 2:
      mask = Qt::MetaModifier;
      break;
    case 3:
      mask = Qt::ShiftModifier;
      break;
    default:
      mask = Qt::ControlModifier;
  }
  // Only the chosen key's bit is tested: with modifierKey 0 and alwaysSync off, Ctrl+Shift still
  // passes.
  const bool held = (event.modifiers & mask) != 0;
  return alwaysSync ? !held : held;
}

InputEventMonitor& InputEventMonitor::shared() {
  static InputEventMonitor* monitor = [] {
    auto* m = new InputEventMonitor;  // lives with the application
    // The initializer runs once, so the application object must exist by the first call for the
    // filter to be installed.
    if (QCoreApplication* app = QCoreApplication::instance()) {
      m->setParent(app);
      app->installEventFilter(m);
    }
    return m;
  }();
  return *monitor;
}

bool InputEventMonitor::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Wheel:
      m_current = {InputEventType::scrollWheel, static_cast<QInputEvent*>(event)->modifiers()};
      break;
    case QEvent::Enter:
      m_current = {InputEventType::mouseEntered, QGuiApplication::queryKeyboardModifiers()};
      break;
    case QEvent::NativeGesture: {
      auto* g = static_cast<QNativeGestureEvent*>(event);
      if (g->gestureType() == Qt::BeginNativeGesture)
        m_current = {InputEventType::beginGesture, g->modifiers()};
      else if (g->gestureType() == Qt::EndNativeGesture)
        m_current = {InputEventType::endGesture, g->modifiers()};
      break;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
      // Overwriting the record here keeps a scroll caused by typing or dragging from passing as a
      // wheel scroll.
      m_current = {InputEventType::other, static_cast<QInputEvent*>(event)->modifiers()};
      break;
    // Paints, timers and the like leave the record alone, so code that later reacts to a wheel
    // event still finds it.
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace preview
