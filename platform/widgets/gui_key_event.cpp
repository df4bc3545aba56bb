/*
 * Unpacks a toolkit key event for the key mapping's field-by-field overload.
 */
#include "platform/widgets/gui_key_event.h"

namespace platform {

KeyEvent keyEventFromQt(const QKeyEvent& event) {
  return keyEventFromQt(event.key(), event.modifiers(), event.text(), event.isAutoRepeat());
}

}  // namespace platform
