// window_mouse.h: mouse buttons delivered the way the window system delivers
// them, for the text views' mouse tests: the application finds the widget
// under the point, counts double clicks and makes the context menu event.
#ifndef TESTS_PLATFORM_TEXT_WINDOW_MOUSE_H_
#define TESTS_PLATFORM_TEXT_WINDOW_MOUSE_H_

#include <qpa/qwindowsysteminterface.h>

#include <QPointF>
#include <QWidget>
#include <QWindow>

namespace text_test {

// Sends one mouse event at the point of target (in target's coordinates) to
// target's window; buttons are those held after the event.
inline void sendWindowMouse(QWidget* target, QPointF at, QEvent::Type type, Qt::MouseButton button,
                            Qt::MouseButtons buttons,
                            Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* top = target->window();
  const QPointF local = target->mapTo(top, at.toPoint());
  const QPointF global = target->mapToGlobal(at.toPoint());
  QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::SynchronousDelivery>(
      top->windowHandle(), local, global, buttons, button, type, modifiers);
}

// Presses and releases the button at the point of target.
inline void clickWindowMouse(QWidget* target, QPointF at, Qt::MouseButton button = Qt::LeftButton,
                             Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  sendWindowMouse(target, at, QEvent::MouseButtonPress, button, button, modifiers);
  sendWindowMouse(target, at, QEvent::MouseButtonRelease, button, Qt::NoButton, modifiers);
}

// Presses the left button at from, moves to to and releases it there.
inline void dragWindowMouse(QWidget* target, QPointF from, QPointF to) {
  sendWindowMouse(target, from, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
  sendWindowMouse(target, to, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton);
  sendWindowMouse(target, to, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
}

}  // namespace text_test

#endif  // TESTS_PLATFORM_TEXT_WINDOW_MOUSE_H_
