// display_check.h: the X display, reached once before the toolkit opens it.
// The toolkit aborts the process when its one connection to the display
// fails; a display server under load or resetting as its last client leaves
// now and then refuses a connection that the next try gets (measured: 1
// start in about 1900, with SIGABRT at once and nothing in the log). The
// start tries the display a few times first; a display that stays out of
// reach (or none set) ends the start with a message that names it, unless
// the toolkit has another platform to turn to. The connection that got
// through stays open until the toolkit has its own: closed before, it could
// be the server's last client, and the server resets as it leaves.
#ifndef APP_DISPLAY_CHECK_H_
#define APP_DISPLAY_CHECK_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace app {

// How often the display is tried before the toolkit takes over.
inline constexpr int kDisplayTries = 5;

// The X display a start opens.
struct XDisplayStart {
  std::string display;     // the "-display" argument's; empty: DISPLAY's
  bool fallsBack = false;  // the toolkit tries other platforms when it fails
};

// The X display the toolkit will open, read from the options as the toolkit
// reads them: the display a "-display" argument names, or DISPLAY's (an empty
// name). Nothing when it opens none: the xcb platform (in any case) is named
// first by the last "-platform" argument, else by QT_QPA_PLATFORM, else is
// the default outside a Wayland session. An argument may start with "--" for
// "-"; one with "=" ("-platform=offscreen") is no option for the toolkit.
// The toolkit's options ("-platform" and the window options) are read first,
// each taking the next argument, even one that starts with "-", as its value;
// "-display" is read from the arguments they leave, and takes the next one
// only when one follows.
std::optional<XDisplayStart> xDisplayToOpen(int argc, char** argv);

// Calls `connect` until it answers true, at most kDisplayTries times, with
// `wait(tries)` before each new try; answers whether one succeeded.
bool reachDisplay(const std::function<bool()>& connect, const std::function<void(int)>& wait);

struct XDisconnect {
  void operator()(xcb_connection_t* connection) const noexcept;
};

// A connection to the X display; closing it ends it.
using XDisplayConnection = std::unique_ptr<xcb_connection_t, XDisconnect>;

// Reaches `display` (an empty name: DISPLAY's), waiting a little longer
// before each new try (about 1.5 s in all). Answers the connection, to be
// closed once the toolkit has connected, or null when no try got through;
// a name that is no display's (DISPLAY unset included) is not tried.
XDisplayConnection reachXDisplay(const std::string& display);

// What a start says when it cannot open its X display: the display it tried
// (`display`, else DISPLAY's) and where that name came from, and how to
// choose another. A "-platform=" or "-display=" argument, which the toolkit
// does not read, is pointed out.
std::string displayFailure(const std::string& display, int argc, char** argv);

}  // namespace app

#endif  // APP_DISPLAY_CHECK_H_
