// gui_key_event.h: key events of the GUI toolkit through the program's key
// mapping (key_event.h).
#ifndef PLATFORM_WIDGETS_GUI_KEY_EVENT_H_
#define PLATFORM_WIDGETS_GUI_KEY_EVENT_H_

#include <QKeyEvent>

#include "platform/key_event.h"

namespace platform {

KeyEvent keyEventFromQt(const QKeyEvent& event);

}  // namespace platform

#endif  // PLATFORM_WIDGETS_GUI_KEY_EVENT_H_
