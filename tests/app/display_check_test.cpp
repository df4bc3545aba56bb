#include "app/display_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

// The environment variables of a test, put back as they were when it ends.
class Environment {
 public:
  ~Environment() {
    for (const auto& [name, value] : m_saved) put(name.c_str(), value ? value->c_str() : nullptr);
  }
  // Sets the variable (null: unsets it).
  void put(const char* name, const char* value) {
    if (!m_saved.count(name)) {
      const char* was = std::getenv(name);
      m_saved[name] = was ? std::optional<std::string>(was) : std::nullopt;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }

 private:
  std::map<std::string, std::optional<std::string>> m_saved;
};

// The arguments of a start, "quivera" first.
std::vector<char*> argumentsOf(const std::vector<const char*>& arguments) {
  std::vector<char*> argv{const_cast<char*>("quivera")};
  for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
  return argv;
}

// Only a start whose toolkit opens an X display tries it first, and the one
// it opens: the xcb platform named by the last "-platform" argument, else by
// QT_QPA_PLATFORM, else the default outside a Wayland session; the display
// named by "-display", else DISPLAY's (""). The toolkit reads "--" for "-",
// a platform's name in any case, and no option written with "=". Plugins
// named after xcb are the toolkit's to try when the display cannot be opened.
TEST(DisplayCheck, TriesOnlyTheDisplayTheToolkitWillOpen) {
  const std::optional<std::string> none;
  const struct {
    const char* platform;  // QT_QPA_PLATFORM; null: unset
    const char* session;   // XDG_SESSION_TYPE; null: unset
    std::vector<const char*> arguments;
    std::optional<std::string> display;
    bool fallsBack = false;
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
      {"xcb;offscreen", nullptr, {}, "", true},
      {"offscreen", nullptr, {"-platform", "xcb:nograb;;offscreen"}, "", true},
      {"xcb;", nullptr, {}, ""},
      {";xcb", nullptr, {}, ""},
      {":xcb:nograb", nullptr, {}, ""},
      {"wayland;xcb", nullptr, {}, none},
      {"xcbx", nullptr, {}, none},
      {"XCB", nullptr, {}, ""},
      {"offscreen", nullptr, {"-platform", "Xcb:nograb"}, ""},
      {"xcb", nullptr, {"-platform", "Offscreen"}, none},
      {nullptr, nullptr, {"---platform", "offscreen"}, ""},
      {nullptr, nullptr, {"-platform=offscreen"}, ""},
      {nullptr, nullptr, {"--platform=offscreen", "notes.md"}, ""},
      {"offscreen", nullptr, {"-platform=xcb"}, none},
      {"xcb", nullptr, {"-display", ":3"}, ":3"},
      {nullptr, nullptr, {"--display", ":3", "notes.md", "-display", ":4"}, ":4"},
      {nullptr, nullptr, {"--display", ":3", "--platform", "offscreen"}, none},
      {nullptr, nullptr, {"-display=:3"}, ""},
      // An option's value is the next argument, whatever it says; the
      // platform's options are read before "-display" and its neighbours.
      {nullptr, nullptr, {"-display", "-platform", "offscreen"}, none},
      {nullptr, nullptr, {"--display", "--platform", "offscreen", "notes.md"}, none},
      {nullptr, nullptr, {"-display", "-platform", "xcb"}, ""},
      {nullptr, nullptr, {"-display", "-platform", "xcb", ":7"}, ":7"},
      {nullptr, nullptr, {"-display", ":5", "-display"}, ":5"},
      {nullptr, nullptr, {"-name", "-display", ":5"}, ""},
      {nullptr, nullptr, {"-visual", "-display", ":5"}, ""},
      {nullptr, nullptr, {"-name", "-platform", "xcb", "-display", ":5"}, ""},
      {nullptr, nullptr, {"-name=x", "-display", ":5"}, ":5"},
      {nullptr, nullptr, {"-sync", "-display", ":5"}, ":5"},
      {nullptr, nullptr, {"-style", "-display", ":5"}, ":5"},
      {nullptr, nullptr, {"-plugin", "-display", ":5"}, ":5"},
      {nullptr, nullptr, {"-platform", "-platform", "offscreen"}, none},
      {nullptr, nullptr, {"-platformtheme", "-platform", "offscreen"}, ""},
      {nullptr, nullptr, {"--platformpluginpath", "-platform", "offscreen"}, ""},
      {nullptr, nullptr, {"-qwindowtitle", "-platform", "offscreen"}, ""},
      {nullptr, nullptr, {"-qwindowgeometry", "-platform", "offscreen"}, ""},
      {nullptr, nullptr, {"-qwindowicon", "--platform", "offscreen"}, ""},
      {nullptr, nullptr, {"-qwindowtitle=x", "-platform", "offscreen"}, none},
      {nullptr, nullptr, {"-plugin", "-platform", "offscreen"}, none},
      {nullptr, nullptr, {"-session", "-platform", "offscreen"}, none},
      // The short window options while the platform named so far starts
      // with "xcb", as written.
      {nullptr, nullptr, {"-title", "-platform", "offscreen"}, ""},
      {nullptr, nullptr, {"--geometry", "-platform", "offscreen"}, ""},
      {"xcb:nograb", nullptr, {"-icon", "-platform", "offscreen"}, ""},
      {"offscreen", nullptr, {"-title", "-platform", "xcb"}, ""},
      {"offscreen", nullptr, {"-platform", "xcb", "-title", "-platform", "offscreen"}, ""},
      {nullptr, nullptr, {"-platform", "offscreen", "-title", "-platform", "xcb"}, ""},
      {"XCB", nullptr, {"-title", "-platform", "offscreen"}, none},
      {"offscreen;xcb", nullptr, {"-title", "-platform", "offscreen"}, none},
      {nullptr, "wayland", {"-title", "-platform", "offscreen"}, none},
  };
  Environment environment;
  for (const auto& c : cases) {
    environment.put("QT_QPA_PLATFORM", c.platform);
    environment.put("XDG_SESSION_TYPE", c.session);
    std::vector<char*> argv = argumentsOf(c.arguments);
    std::string shown = std::string(c.platform ? c.platform : "(unset)") + " " +
                        (c.session ? c.session : "(unset)");
    for (const char* argument : c.arguments) shown += std::string(" ") + argument;
    const std::optional<app::XDisplayStart> start =
        app::xDisplayToOpen(static_cast<int>(argv.size()), argv.data());
    ASSERT_EQ(start.has_value(), c.display.has_value()) << shown;
    if (!start) continue;
    EXPECT_EQ(start->display, *c.display) << shown;
    EXPECT_EQ(start->fallsBack, c.fallsBack) << shown;
  }
}

// A name that is no display's, DISPLAY unset included, is not tried at all.
TEST(DisplayCheck, ANameThatIsNoDisplaysIsNotReached) {
  Environment environment;
  environment.put("DISPLAY", nullptr);
  EXPECT_EQ(app::reachXDisplay(""), nullptr);
  for (const char* name : {"notes.md", "host", ":", ":x"}) {
    environment.put("DISPLAY", name);
    EXPECT_EQ(app::reachXDisplay(""), nullptr) << name;
    environment.put("DISPLAY", nullptr);
    EXPECT_EQ(app::reachXDisplay(name), nullptr) << name;
  }
}

// The message of a start that cannot open its display names the display it
// tried and where the name came from, says how to choose another, and points
// out an option the toolkit did not read.
TEST(DisplayCheck, AFailureNamesTheDisplayAndHowToChooseAnother) {
  const struct {
    const char* display;  // DISPLAY; null: unset
    std::vector<const char*> arguments;
    std::vector<std::string> said;
  } cases[] = {
      {nullptr, {}, {"DISPLAY is not set"}},
      {"", {"notes.md"}, {"DISPLAY is not set"}},
      {":7", {}, {"\":7\" (named by DISPLAY)"}},
      {":7", {"-display", ":8"}, {"\":8\" (named by -display)"}},
      {nullptr, {"--display", "host:8.1"}, {"\"host:8.1\" (named by -display)"}},
      {nullptr,
       {"-platform=offscreen"},
       {"DISPLAY is not set", "\"-platform=offscreen\" is not read"}},
      {":7", {"--display=:8"}, {"\":7\" (named by DISPLAY)", "\"--display=:8\" is not read"}},
  };
  Environment environment;
  for (const auto& c : cases) {
    environment.put("DISPLAY", c.display);
    std::vector<char*> argv = argumentsOf(c.arguments);
    std::string display;
    for (std::size_t i = 1; i + 1 < argv.size(); ++i)
      if (std::string_view(argv[i]).ends_with("-display")) display = argv[i + 1];
    const std::string message =
        app::displayFailure(display, static_cast<int>(argv.size()), argv.data());
    std::vector<std::string> said = c.said;
    said.push_back("-display NAME");
    said.push_back("-platform offscreen");
    for (const std::string& words : said)
      EXPECT_NE(message.find(words), std::string::npos) << message << "\nlacks: " << words;
    const bool unread = std::any_of(c.said.begin(), c.said.end(), [](const std::string& words) {
      return words.ends_with("is not read");
    });
    EXPECT_EQ(message.find("is not read") != std::string::npos, unread) << message;
  }
}

}  // namespace
