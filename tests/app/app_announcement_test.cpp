// The announcement poller as the program's start-up configures it, against a
// loopback server, with the real announcement window (web engine: unsanitized
// build only).
#include <gtest/gtest.h>

#include <QApplication>

#include "app/app_delegate.h"
#include "app/app_preferences.h"
#include "appcore/kit/announcement_helper.h"
#include "platform/user_defaults.h"
#include "platform/web/web_view.h"
#include "platform/widgets/responder.h"
#include "platform/widgets/workspace.h"
#include "preferences/preferences_host.h"
#include "tests/app/app_fixture.h"
#include "tests/appcore/kit/loopback_server.h"
#include "tests/platform/qt_test_support.h"

using namespace std::chrono_literals;
using qt_test_support::spinFor;
using qt_test_support::spinUntil;

namespace {

using app_test::defaults;

// Scans the top-level widgets afresh at each call and passes over hidden ones. The pointers are
// borrowed, so one kept across a close can dangle.
std::vector<QWidget*> announcementWindows() {
  std::vector<QWidget*> found;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle() == "New Announcement") found.push_back(w);
  return found;
}

TEST(AppAnnouncements, StartUpShowsANewAnnouncementOnceInItsWindow) {
  kit_test::LoopbackServer server;
  const QString news = server.url("/news.html");
  // The reply carries the ID 12 and the page to show. With 11 stored as the last ID below, 12
  // counts as new.
  server.setPage("/messages/latest", "12: " + news.toUtf8() + "\n\n", "text/plain");
  server.setPage("/news.html", "<html><head><title>News</title></head><body>Hello</body></html>");
  std::vector<QUrl> opened;
  // Records each URL instead of launching a browser, so an empty list later proves that none was
  // asked for. It holds a reference to a local, so it has to be taken out before the test returns.
  platform::setWorkspaceOpener([&](const platform::WorkspaceRequest& r) {
    opened.push_back(r.url);
    return true;
  });

  app::AppDelegate::initialize();
  // These values go in before the launch calls, because the first check comes from start-up
  // itself: the test doesn't ask for one until later.
  defaults().setValue("QVAnnouncementSiteURL", server.url(""));
  defaults().setValue("JNWAnnouncementCheck", true);
  defaults().setValue("JNWlastAnnouncementID", 11);
  app::AppDelegate delegate;
  platform::setApplicationDelegate(&delegate);
  delegate.applicationWillFinishLaunching();
  delegate.applicationDidFinishLaunching();

  auto& helper = JNWAnnouncementHelper::sharedHelper();
  EXPECT_EQ(helper.checkInterval(), 86400u);
  EXPECT_FALSE(helper.showMessagesInBrowser());
  // A fatal check, since front() on an empty vector is undefined.
  ASSERT_TRUE(spinUntil([] { return announcementWindows().size() == 1; }));
  QWidget* window = announcementWindows().front();
  EXPECT_EQ(window->minimumSize(), QSize(550, 400));
  auto* page = window->findChild<platform::WebView*>();
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(spinUntil([&] { return page->url() == QUrl(news); }))
      << page->url().toString().toStdString();
  // The view's address alone doesn't show that the page was fetched, so the server's log is waited
  // for as well.
  EXPECT_TRUE(spinUntil([&] { return server.requests().contains("/news.html"); }));
  // The stored ID has moved from 11 to 12, so the same reply is no longer news at the second
  // check.
  EXPECT_EQ(defaults().integerValue("JNWlastAnnouncementID"), 12);
  EXPECT_TRUE(opened.empty()) << "nothing goes to the browser";

  // The next check finds nothing newer: no second window.
  int handled = 0;
  // Connected before the check starts, so its reply can't be missed. With the window as context,
  // the connection ends when the window is destroyed.
  QObject::connect(&helper, &JNWAnnouncementHelper::replyHandled, window, [&] { ++handled; });
  helper.showNewMessage();
  ASSERT_TRUE(spinUntil([&] { return handled == 1; }));
  // An absence can't be waited for, so a late second window gets 200 ms to appear before the
  // count.
  spinFor(200ms);
  EXPECT_EQ(announcementWindows().size(), 1u);
  EXPECT_EQ(server.requests().count("/news.html"), 1);

  // The Announcements pane's sign-up button goes to the browser.
  app::installPreferencesHost();
  preferences::preferencesHost().loadSignup();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened.front(), QUrl(server.url("/signup")));

  // QPointer turns null when the widget is deleted, which tells a released window from one merely
  // hidden.
  QPointer<QWidget> closing = window;
  window->close();
  EXPECT_TRUE(spinUntil([&] { return closing.isNull(); })) << "released when closed";
  helper.setCheckInterval(0);
  // The opener refers to a local vector and the registered delegate lives on the stack, so both
  // registrations are cleared before those go out of scope.
  platform::setWorkspaceOpener({});
  delegate.applicationWillTerminate();
  platform::setApplicationDelegate(nullptr);
}

}  // namespace
