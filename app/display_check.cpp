#include "app/display_check.h"

#include <strings.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace app {
namespace {

void sleepBeforeTry(int tries) {
  // 100, 200, 400, 800 ms.
  ::usleep(static_cast<useconds_t>(100'000 << std::min(tries - 1, 3)));
}

bool isNamed(const char* variable, const char* value) {
  const char* set = std::getenv(variable);
  return set != nullptr && std::strcmp(set, value) == 0;
}

// The option an argument names: the toolkit takes one "-" off a "--".
std::string_view optionOf(const char* argument) {
  std::string_view option(argument);
  if (option.starts_with("--")) option.remove_prefix(1);
  return option;
}

}  // namespace

std::optional<std::string> xDisplayToOpen(int argc, char** argv) {
  const char* named = std::getenv("QT_QPA_PLATFORM");
  std::string_view platform = "xcb";
  if (named != nullptr && named[0] != '\0')
    platform = named;
  else if (isNamed("XDG_SESSION_TYPE", "wayland"))
    platform = "wayland";
  std::string display;
  // An option without the value that follows it is ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view option = optionOf(argv[i]);
    if (option == "-platform")
      platform = argv[++i];
    else if (option == "-display")
      display = argv[++i];
  }
  // The plugin first tried comes before its options (":") and the others
  // tried after it (";"); the toolkit matches its name in any case.
  const std::string_view first = platform.substr(0, platform.find_first_of(":;"));
  if (first.size() != 3 || ::strncasecmp(first.data(), "xcb", 3) != 0) return std::nullopt;
  return display;
}

bool reachDisplay(const std::function<bool()>& connect, const std::function<void(int)>& wait) {
  for (int tries = 1;; ++tries) {
    if (connect()) return true;
    if (tries == kDisplayTries) return false;
    if (wait) wait(tries);
  }
}

void XDisconnect::operator()(xcb_connection_t* connection) const noexcept {
  xcb_disconnect(connection);
}

XDisplayConnection reachXDisplay(const std::string& display) {
  XDisplayConnection connection;
  const auto connects = [&] {
    connection.reset(xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr));
    if (xcb_connection_has_error(connection.get()) == 0) return true;
    connection.reset();
    return false;
  };
  reachDisplay(connects, sleepBeforeTry);
  return connection;
}

}  // namespace app
