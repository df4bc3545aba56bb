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

// Only a start whose toolkit opens an X display tries it first: the xcb
// platform named, or the default outside a Wayland session; an argument the
// toolkit reads itself leaves the choice to it.
TEST(DisplayCheck, TriesOnlyTheDisplayTheToolkitWillOpen) {
  const struct {
    const char* platform;  // QT_QPA_PLATFORM; null: unset
    const char* session;   // XDG_SESSION_TYPE; null: unset
    std::vector<const char*> arguments;
    bool opens;
  } cases[] = {
      {nullptr, nullptr, {}, true},
      {"", "x11", {}, true},
      {"xcb", "wayland", {}, true},
      {nullptr, "wayland", {}, false},
      {"offscreen", nullptr, {}, false},
      {"wayland", nullptr, {}, false},
      {nullptr, nullptr, {"notes.md"}, true},
      {nullptr, nullptr, {"-platform", "offscreen"}, false},
      {"xcb", nullptr, {"-display", ":3"}, false},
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
    EXPECT_EQ(app::opensXDisplay(static_cast<int>(argv.size()), argv.data()), c.opens)
        << (c.platform ? c.platform : "(unset)") << " " << (c.session ? c.session : "(unset)")
        << " " << c.arguments.size();
  }
  put("QT_QPA_PLATFORM", platform ? platform->c_str() : nullptr);
  put("XDG_SESSION_TYPE", session ? session->c_str() : nullptr);
}

}  // namespace
