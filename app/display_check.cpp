#include "app/display_check.h"

#include <strings.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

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
std::string_view optionOf(std::string_view option) {
  if (option.starts_with("--")) option.remove_prefix(1);
  return option;
}

// The parts of `text` between the separator, empty ones left out.
std::vector<std::string_view> partsOf(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find(separator), text.size());
    if (end > 0) parts.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return parts;
}

// The names of the platform plugins a platform option names, in the order
// they are tried.
std::vector<std::string_view> pluginsOf(std::string_view platform) {
  std::vector<std::string_view> names;
  for (const std::string_view plugin : partsOf(platform, ';')) {
    const std::vector<std::string_view> words = partsOf(plugin, ':');
    if (!words.empty()) names.push_back(words.front());
  }
  return names;
}

// Whether the toolkit's `option` (one "-") takes the argument after it as its
// value, under the platform named so far: the window options' short names
// are read only while that name starts with "xcb" in lower case.
bool takesValue(std::string_view option, std::string_view platform) {
  for (const char* name : {"-platformpluginpath", "-platformtheme", "-qwindowgeometry",
                           "-qwindowtitle", "-qwindowicon"})
    if (option == name) return true;
  if (!platform.starts_with("xcb")) return false;
  return option == "-geometry" || option == "-title" || option == "-icon";
}

// Whether `name` (empty: DISPLAY's) is a display's name: one xcb can parse.
bool isDisplayName(const std::string& name) {
  char* host = nullptr;
  int display = 0;
  int screen = 0;
  const int parsed =
      xcb_parse_display(name.empty() ? nullptr : name.c_str(), &host, &display, &screen);
  std::free(host);
  return parsed != 0;
}

}  // namespace

std::optional<XDisplayStart> xDisplayToOpen(int argc, char** argv) {
  const char* named = std::getenv("QT_QPA_PLATFORM");
  std::string_view platform = "xcb";
  if (named != nullptr && named[0] != '\0')
    platform = named;
  else if (isNamed("XDG_SESSION_TYPE", "wayland"))
    platform = "wayland";
  // The toolkit's own options go first, each taking the argument after it
  // (none when it is the last), whatever that argument says.
  std::vector<std::string_view> left;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') {
      left.push_back(argv[i]);
      continue;
    }
    const std::string_view option = optionOf(argv[i]);
    if (option == "-platform") {
      if (++i < argc) platform = argv[i];
    } else if (takesValue(option, platform)) {
      ++i;
    } else {
      left.push_back(argv[i]);
    }
  }
  // The xcb platform's options come from the arguments left; each takes the
  // argument after it only when there is one.
  XDisplayStart start;
  for (std::size_t i = 0; i + 1 < left.size(); ++i) {
    const std::string_view option = optionOf(left[i]);
    if (option == "-display")
      start.display = left[++i];
    else if (option == "-name" || option == "-visual")
      ++i;
  }
  // The plugins tried one after another (";"), each named before its options
  // (":"); the toolkit skips empty parts and matches a name in any case.
  const std::vector<std::string_view> plugins = pluginsOf(platform);
  if (plugins.empty() || plugins.front().size() != 3 ||
      ::strncasecmp(plugins.front().data(), "xcb", 3) != 0)
    return std::nullopt;
  start.fallsBack = plugins.size() > 1;
  return start;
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
  // No later try would parse it either.
  if (!isDisplayName(display)) return connection;
  const auto connects = [&] {
    connection.reset(xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr));
    if (xcb_connection_has_error(connection.get()) == 0) return true;
    connection.reset();
    return false;
  };
  reachDisplay(connects, sleepBeforeTry);
  return connection;
}

std::string displayFailure(const std::string& display, int argc, char** argv) {
  const char* set = std::getenv("DISPLAY");
  std::string message;
  if (!display.empty())
    message = "cannot open the X display \"" + display + "\" (named by -display).";
  else if (set != nullptr && set[0] != '\0')
    message = "cannot open the X display \"" + std::string(set) + "\" (named by DISPLAY).";
  else
    message = "there is no X display to open: DISPLAY is not set.";
  message +=
      " Choose a display with \"-display NAME\" (as in \"quivera -display :0\"), or none "
      "with \"-platform offscreen\".";
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = optionOf(argv[i]);
    if (option.starts_with("-platform=") || option.starts_with("-display="))
      message += " The option \"" + std::string(argv[i]) +
                 "\" is not read: its value follows it after a space.";
  }
  return message;
}

}  // namespace app
