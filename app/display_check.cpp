#include "app/display_check.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace app {
namespace {

bool connects() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool reached = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return reached;
}

void sleepBeforeTry(int tries) {
  // 100, 200, 400, 800 ms.
  ::usleep(static_cast<useconds_t>(100'000 << std::min(tries - 1, 3)));
}

bool isNamed(const char* variable, const char* value) {
  const char* set = std::getenv(variable);
  return set != nullptr && std::strcmp(set, value) == 0;
}

}  // namespace

bool opensXDisplay(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "-display") == 0)
      return false;
  }
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && platform[0] != '\0') return std::strcmp(platform, "xcb") == 0;
  return !isNamed("XDG_SESSION_TYPE", "wayland");
}

bool reachDisplay(const std::function<bool()>& connect, const std::function<void(int)>& wait) {
  for (int tries = 1;; ++tries) {
    if (connect()) return true;
    if (tries == kDisplayTries) return false;
    if (wait) wait(tries);
  }
}

bool reachXDisplay() { return reachDisplay(connects, sleepBeforeTry); }

}  // namespace app
