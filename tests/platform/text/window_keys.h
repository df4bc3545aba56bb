// window_keys.h: key presses delivered the way the window system delivers
// them, for the text views' key tests.
#ifndef TESTS_PLATFORM_TEXT_WINDOW_KEYS_H_
#define TESTS_PLATFORM_TEXT_WINDOW_KEYS_H_

#include <qpa/qwindowsysteminterface.h>

#include <QString>
#include <QWidget>
#include <QWindow>

#include "platform/text/text_values.h"

namespace text_test {

// A row of a key table: the selection before, the key pressed, the selection
// after, and the text after when the key changes it.
struct KeyCase {
  const char* name;
  platform::TextRange start;
  int key;
  Qt::KeyboardModifiers modifiers;
  platform::TextRange want;
  const char* after = nullptr;
};

// Presses and releases a key in the window of target, which must hold the
// focus: the shortcut override goes first, then the press reaches the focus
// widget, as a key from the keyboard does.
inline void pressWindowKey(QWidget* target, int key,
                           Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                           const QString& text = {}) {
  QWindow* window = target->window()->windowHandle();
  using System = QWindowSystemInterface;
  System::handleKeyEvent<System::SynchronousDelivery>(window, QEvent::KeyPress, key, modifiers,
                                                      text);
  System::handleKeyEvent<System::SynchronousDelivery>(window, QEvent::KeyRelease, key, modifiers,
                                                      text);
}

}  // namespace text_test

#endif  // TESTS_PLATFORM_TEXT_WINDOW_KEYS_H_
