// display_check.h: the X display, reached once before the toolkit opens it.
// The toolkit aborts the process when its one connection to the display
// fails; a display server under load or resetting as its last client leaves
// now and then refuses a connection that the next try gets (measured: 1
// start in about 1900, with SIGABRT at once and nothing in the log). The
// start tries the display a few times first; a display that stays out of
// reach is left to the toolkit, which says so.
#ifndef APP_DISPLAY_CHECK_H_
#define APP_DISPLAY_CHECK_H_

#include <functional>

namespace app {

// How often the display is tried before the toolkit takes over.
inline constexpr int kDisplayTries = 5;

// Whether the toolkit will open an X display: the xcb platform, named in
// QT_QPA_PLATFORM or the default outside a Wayland session, and no
// "-platform" or "-display" argument that the toolkit reads itself.
bool opensXDisplay(int argc, char** argv);

// Calls `connect` until it answers true, at most kDisplayTries times, with
// `wait(tries)` before each new try; answers whether one succeeded.
bool reachDisplay(const std::function<bool()>& connect, const std::function<void(int)>& wait);

// Reaches the display named by DISPLAY, waiting a little longer before each
// new try (about 1.5 s in all).
bool reachXDisplay();

}  // namespace app

#endif  // APP_DISPLAY_CHECK_H_
