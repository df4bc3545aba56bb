// A new window or a preview the process limit leaves no room for is refused
// with a message, and nothing is half made.
#include <gtest/gtest.h>

#include <QObject>
#include <QWidget>
#include <functional>

#include "app/process_limit_check.h"
#include "app/zrn_text_document.h"
#include "editor/view/qv_text_view.h"
#include "platform/alert.h"
#include "platform/user_defaults.h"
#include "platform/widgets/document.h"
#include "platform/widgets/responder.h"
#include "tests/app/app_window_test.h"
#include "tests/platform/widgets/harness.h"

namespace {

using app::ZRNTextWindow;
using app_test::AppTest;
using app_test::defaults;
using app_test::delegate;
using app_test::writeFile;

// Figures that leave `room` tasks under a user's limit of 500.
struct RoomLeft {
  explicit RoomLeft(std::int64_t room) {
    app::setProcessFiguresSource([room] {
      return platform::ProcessFigures{500, 500 - room, {}, {}};
    });
  }
  ~RoomLeft() { app::setProcessFiguresSource({}); }
};

TEST_F(AppTest, APreviewWithoutRoomIsRefusedAndSaid) {
  defaults().setValue("QVShowPreview", false);
  ZRNTextWindow* window = openWindow("room.md", "text\n");
  ASSERT_NE(window, nullptr);
  auto* content = window->viewController();
  {
    RoomLeft room(app::kPreviewTaskRoom - 1);
    platform::ScriptedAlertResponder alerts;
    ASSERT_TRUE(platform::sendAction("togglePreview:", nullptr, content->textView()));
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_EQ(alerts.alerts()[0].messageText, "The preview cannot be shown.");
    EXPECT_TRUE(alerts.alerts()[0].informativeText.contains("(ulimit -u 500)"));
    EXPECT_FALSE(alerts.alerts()[0].unasked);  // the toggle asked for it
    EXPECT_FALSE(content->previewIsVisible());
    EXPECT_FALSE(defaults().boolValue("QVShowPreview"));

    // A window made meanwhile, the preview on, opens with it hidden, and says so.
    defaults().setValue("QVShowPreview", true);
    ZRNTextWindow* other = openWindow("room-other.md", "text\n");
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(other->viewController()->previewIsVisible());
    harness::spinUntil([&] { return alerts.alerts().size() == 2; });
    ASSERT_EQ(alerts.alerts().size(), 2u);
    EXPECT_EQ(alerts.alerts()[1].messageText, "The preview cannot be shown.");
    EXPECT_TRUE(alerts.alerts()[1].unasked);  // comes once the window shows
    const auto* about = qobject_cast<QWidget*>(alerts.alerts()[1].window.data());
    EXPECT_TRUE(about && about->window() == other);  // stands on the window it is about
    EXPECT_TRUE(defaults().boolValue("QVShowPreview"));
    defaults().setValue("QVShowPreview", false);
  }
  RoomLeft room(app::kPreviewTaskRoom);
  ASSERT_TRUE(platform::sendAction("togglePreview:", nullptr, content->textView()));
  EXPECT_TRUE(content->previewIsVisible());
  defaults().removeValue("QVShowPreview");
}

// Every way to a new window: New, New Tab (a new document or the same one),
// New Window, opening a file, duplicating.
TEST_F(AppTest, ANewWindowWithoutRoomIsRefusedAndSaid) {
  ZRNTextWindow* window = openWindow("room-window.md", "text\n");
  ASSERT_NE(window, nullptr);
  const QString other = writeFile("room-closed.md", "other\n");
  QObject untitledTab;
  untitledTab.setProperty("platform.tag", 1234);
  QObject plain;
  platform::DocumentController& documents = delegate().documentController();
  const struct {
    const char* what;
    std::function<void()> attempt;
  } attempts[] = {
      {"New", [&] { platform::sendAction("newDocument:", nullptr, window); }},
      {"New Tab, untitled", [&] { platform::sendAction("newTab:", &untitledTab, window); }},
      {"New Tab, same document", [&] { platform::sendAction("newTab:", &plain, window); }},
      {"New Window", [&] { platform::sendAction("newWindow:", nullptr, window); }},
      {"Open", [&] { delegate().openFiles({other}); }},
      {"Duplicate", [&] { documents.duplicateDocument(&window->document()); }},
  };
  for (const auto& a : attempts) {
    SCOPED_TRACE(a.what);
    const std::size_t count = documents.documents().size();
    const std::size_t windows = window->document().textWindows().size();
    const std::size_t tabs = window->tabbedWindows().size();
    {
      RoomLeft room(app::kWindowTaskRoom - 1);
      platform::ScriptedAlertResponder alerts;
      a.attempt();
      ASSERT_EQ(alerts.alerts().size(), 1u);
      EXPECT_EQ(alerts.alerts()[0].messageText, "No new window can be opened.");
      EXPECT_TRUE(alerts.alerts()[0].informativeText.contains("(ulimit -u 500)"));
    }
    EXPECT_EQ(documents.documents().size(), count);
    EXPECT_EQ(window->document().textWindows().size(), windows);
    EXPECT_EQ(window->tabbedWindows().size(), tabs);
  }
  // At the room needed, the window opens.
  RoomLeft room(app::kWindowTaskRoom);
  const std::size_t count = documents.documents().size();
  platform::sendAction("newDocument:", nullptr, window);
  EXPECT_EQ(documents.documents().size(), count + 1);
}

}  // namespace
