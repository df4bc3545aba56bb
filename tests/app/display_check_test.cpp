#include "app/display_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// A display refused a few times is reached at the next try; one refused every
// time is given up after the last, with a wait before each try but the first.
TEST(DisplayCheck, TriesAgainAfterARefusalUpToTheLastTry) {
  const struct {
    int refusals;
    bool reached;
    int tries;
  } cases[] = {
      {0, true, 1},
      {1, true, 2},
      {app::kDisplayTries - 1, true, app::kDisplayTries},
      {app::kDisplayTries, false, app::kDisplayTries},
      {100, false, app::kDisplayTries},
  };
  for (const auto& c : cases) {
    int tries = 0;
    std::vector<int> waits;
    const bool reached = app::reachDisplay([&] { return ++tries > c.refusals; },
                                           [&](int before) { waits.push_back(before); });
    EXPECT_EQ(reached, c.reached) << c.refusals;
    EXPECT_EQ(tries, c.tries) << c.refusals;
    std::vector<int> expected;
    for (int i = 1; i < c.tries; ++i) expected.push_back(i);
    EXPECT_EQ(waits, expected) << c.refusals;
  }
}

// Only a start whose toolkit opens an X display tries it first, and the one
// it opens: the xcb platform named by the last "-platform" argument, else by
// QT_QPA_PLATFORM, else the default outside a Wayland session; the display
// named by "-display", else DISPLAY's (""). The toolkit reads "--" for "-",
// and a platform's name in any case.
TEST(DisplayCheck, TriesOnlyTheDisplayTheToolkitWillOpen) {
  const std::optional<std::string> none;
  const struct {
    const char* platform;  // QT_QPA_PLATFORM; null: unset
    const char* session;   // XDG_SESSION_TYPE; null: unset
    std::vector<const char*> arguments;
    std::optional<std::string> display;
  } cases[] = {
      {nullptr, nullptr, {}, ""},
      {"", "x11", {}, ""},
      {"xcb", "wayland", {}, ""},
      {nullptr, "wayland", {}, none},
      {"offscreen", nullptr, {}, none},
      {"wayland", nullptr, {}, none},
      {nullptr, nullptr, {"notes.md"}, ""},
      {nullptr, nullptr, {"-platform", "offscreen"}, none},
      {nullptr, nullptr, {"--platform", "offscreen", "notes.md"}, none},
      {"offscreen", nullptr, {"-platform", "xcb"}, ""},
      {nullptr, "wayland", {"--platform", "xcb"}, ""},
      {"xcb", nullptr, {"-platform", "offscreen", "--platform", "xcb"}, ""},
      {"xcb", nullptr, {"--platform", "xcb", "-platform", "offscreen"}, none},
      {"offscreen", nullptr, {"notes.md", "-platform"}, none},
      {"xcb:nograb", nullptr, {}, ""},
      {nullptr, nullptr, {"-platform", "offscreen:fontengine=freetype"}, none},
      {"xcb;offscreen", nullptr, {}, ""},
      {"wayland;xcb", nullptr, {}, none},
      {"xcbx", nullptr, {}, none},
      {"XCB", nullptr, {}, ""},
      {"offscreen", nullptr, {"-platform", "Xcb:nograb"}, ""},
      {"xcb", nullptr, {"-platform", "Offscreen"}, none},
      {nullptr, nullptr, {"---platform", "offscreen"}, ""},
      {"xcb", nullptr, {"-display", ":3"}, ":3"},
      {nullptr, nullptr, {"--display", ":3", "notes.md", "-display", ":4"}, ":4"},
      {nullptr, nullptr, {"--display", ":3", "--platform", "offscreen"}, none},
  };
  const auto saved = [](const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const std::optional<std::string> platform = saved("QT_QPA_PLATFORM");
  const std::optional<std::string> session = saved("XDG_SESSION_TYPE");
  const auto put = [](const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  };
  for (const auto& c : cases) {
    put("QT_QPA_PLATFORM", c.platform);
    put("XDG_SESSION_TYPE", c.session);
    std::vector<char*> argv{const_cast<char*>("quivera")};
    for (const char* argument : c.arguments) argv.push_back(const_cast<char*>(argument));
    std::string shown = std::string(c.platform ? c.platform : "(unset)") + " " +
                        (c.session ? c.session : "(unset)");
    for (const char* argument : c.arguments) shown += std::string(" ") + argument;
    EXPECT_EQ(app::xDisplayToOpen(static_cast<int>(argv.size()), argv.data()), c.display) << shown;
  }
  put("QT_QPA_PLATFORM", platform ? platform->c_str() : nullptr);
  put("XDG_SESSION_TYPE", session ? session->c_str() : nullptr);
}

}  // namespace
