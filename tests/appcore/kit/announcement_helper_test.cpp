// The announcement poller against a loopback server: the switch, the timer,
// thresholds and the stored identifier, browser or window, the sign-up page.
#include "appcore/kit/announcement_helper.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/user_defaults.h"
#include "platform/widgets/workspace.h"
#include "tests/appcore/kit/loopback_server.h"
#include "tests/platform/qt_test_support.h"

using namespace std::chrono_literals;
using qt_test_support::spinFor;
using qt_test_support::spinUntil;

namespace {

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

// The helper is one shared object that outlives each test, so SetUp puts its settings and the
// stored defaults back to a known state. Opened and shown addresses are recorded here instead of
// reaching a browser or a window.
class AnnouncementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Polling stops first: while an interval is set, giving the helper a new message address sends
    // a request at once, which would count against the test.
    helper().setCheckInterval(0);
    defaults().removeValue("JNWAnnouncementCheck");
    defaults().removeValue("JNWlastAnnouncementID");
    helper().setMessageURL(server_.url("/messages/latest"));
    helper().setShowMessagesInBrowser(false);
    m_previousOpener = platform::setWorkspaceOpener([this](const platform::WorkspaceRequest& r) {
      opened_.push_back(r.url);
      return true;
    });
    JNWAnnouncementHelper::setWindowPresenter([this](const QUrl& url) { shown_.push_back(url); });
  }
  void TearDown() override {
    // Both callbacks capture this fixture, so the timer is stopped before they are replaced and
    // the fixture goes away.
    helper().setCheckInterval(0);
    platform::setWorkspaceOpener(m_previousOpener);
    JNWAnnouncementHelper::setWindowPresenter({});
  }
  static JNWAnnouncementHelper& helper() { return JNWAnnouncementHelper::sharedHelper(); }

  // Runs one request and waits for its reply to be handled.
  void ask(const std::function<void()>& request) {
    int handled = 0;
    // Connected before the request is made, so that a reply cannot be missed.
    auto connection =
        QObject::connect(&helper(), &JNWAnnouncementHelper::replyHandled, [&] { ++handled; });
    request();
    EXPECT_TRUE(spinUntil([&] { return handled > 0; }));
    // The slot refers to a local variable, so the connection must end before this method returns.
    // The check above is an EXPECT, which carries on after a timeout and still reaches this line.
    QObject::disconnect(connection);
  }
  qint64 lastID() const { return defaults().integerValue("JNWlastAnnouncementID"); }

  kit_test::LoopbackServer server_;
  std::vector<QUrl> opened_;
  std::vector<QUrl> shown_;
  platform::WorkspaceOpener m_previousOpener;
};

TEST_F(AnnouncementTest, RequestCarriesACacheBreakingNumber) {
  server_.setDefaultPage("3: https://example.org/news/3\n");
  ask([] { helper().showLastMessage(); });
  ASSERT_EQ(server_.requests().size(), 1);
  const QString target = server_.requests().front();
  ASSERT_TRUE(target.startsWith("/messages/latest?"));
  const int number = target.section('?', 1).toInt();
  // toInt gives 0 for text that is not a number, so the lower bound also rejects a missing or
  // malformed one.
  EXPECT_GE(number, 1);
  EXPECT_LE(number, 9999);
}

TEST_F(AnnouncementTest, RepliesAgainstThresholds) {
  static const struct {
    const char* what;
    const char* body;
    qint64 stored;      // JNWlastAnnouncementID before
    bool last;          // showLastMessage (threshold 0) rather than the timed check
    const char* shown;  // the address shown, or null
    qint64 wantStored;  // afterwards (-1: unchanged)
  } cases[] = {
      {"newer", "12: https://example.org/a\n\n", 5, false, "https://example.org/a", 12},
      {"same as stored", "5: https://example.org/a", 5, false, nullptr, 5},
      {"last message, id 0", "0: https://example.org/a", 9, true, nullptr, 0},
      {"last message, negative", "-4: https://example.org/a", 9, true, nullptr, 0},
      {"digits then letters", "12abc: https://example.org/b \t\r\n", 0, false,
       "https://example.org/b", 12},
      {"colon without blank", "12:https://example.org/a", 0, false, nullptr, -1},
      {"nothing before the separator", ": https://example.org/a", 0, false, nullptr, -1},
      {"empty body", "", 0, false, nullptr, -1},
      {"not UTF-8", "12: https://example.org/\xff\xfe", 0, false, nullptr, -1},
      // Crashed: trimming an empty address read before the text.
      {"empty address", "12: ", 0, false, nullptr, -1},
      {"white-space address", "12:  \n\t ", 0, false, nullptr, -1},
      // Unsafe: another scheme could start a desktop handler.
      {"file address", "12: file:///etc/passwd", 0, false, nullptr, -1},
      {"custom scheme", "12: vscode://open?x", 0, false, nullptr, -1},
  };
  // The timed check sends nothing while this switch is off, and ask would then wait in vain for a
  // reply.
  defaults().setValue("JNWAnnouncementCheck", true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    shown_.clear();
    // Written anew for each row, because the row before may have replaced it.
    defaults().setValue("JNWlastAnnouncementID", c.stored);
    server_.setDefaultPage(c.body);
    if (c.last)
      ask([] { helper().showLastMessage(); });
    else
      ask([] { helper().showNewMessage(); });
    if (c.shown) {
      ASSERT_EQ(shown_.size(), 1u);
      EXPECT_EQ(shown_.front(), QUrl(c.shown));
    } else {
      EXPECT_TRUE(shown_.empty());
    }
    // An unusable reply leaves the stored number alone: "empty body" has -1, so its stored 0 is
    // expected again. A readable number that is too low can still be stored: -4 is not above the
    // threshold 0, so nothing is shown, yet the stored 9 becomes 0.
    EXPECT_EQ(lastID(), c.wantStored < 0 ? c.stored : c.wantStored);
    EXPECT_TRUE(opened_.empty());
  }
}

TEST_F(AnnouncementTest, BrowserOrWindow) {
  server_.setDefaultPage("7: http://example.org/seven");
  helper().setShowMessagesInBrowser(true);
  ask([] { helper().showLastMessage(); });
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_.front(), QUrl("http://example.org/seven"));
  EXPECT_TRUE(shown_.empty());
  // The identifier is stored for the browser too, not just for the window.
  EXPECT_EQ(lastID(), 7);
}

TEST_F(AnnouncementTest, SwitchOffTicksWithoutRequests) {
  server_.setDefaultPage("1: https://example.org/1");
  // SetUp removed the switch, which counts as off. This call is not wrapped in ask because no
  // reply will come.
  helper().showNewMessage();
  helper().setCheckInterval(1);
  // Long enough for two ticks of the one-second timer.
  spinFor(2300ms);
  EXPECT_TRUE(server_.requests().isEmpty());
  // Asking for the last message ignores the switch.
  ask([] { helper().showLastMessage(); });
  EXPECT_EQ(server_.requests().size(), 1);
}

TEST_F(AnnouncementTest, IntervalFromZeroAsksAtOnceAndTicks) {
  server_.setDefaultPage("1: https://example.org/1");
  defaults().setValue("JNWAnnouncementCheck", true);
  // The next tick is a day away, so the requests counted below can only come from the change of
  // interval itself.
  ask([] { helper().setCheckInterval(86400); });
  EXPECT_EQ(server_.requests().size(), 1);
  helper().setCheckInterval(86400);  // the same: nothing
  spinFor(300ms);
  EXPECT_EQ(server_.requests().size(), 1);
  helper().setCheckInterval(1);  // another non-zero interval: no immediate check
  // Well short of the first one-second tick, so a request seen here would be an immediate one.
  spinFor(300ms);
  EXPECT_EQ(server_.requests().size(), 1);
  EXPECT_TRUE(spinUntil([&] { return server_.requests().size() >= 2; })) << "ticks";
  helper().setCheckInterval(0);
  // Lets a request already under way arrive before the count is taken; the longer wait after it
  // would cover another tick.
  spinFor(300ms);
  const auto count = server_.requests().size();
  spinFor(1500ms);
  EXPECT_EQ(server_.requests().size(), count) << "0 stops polling";
}

TEST_F(AnnouncementTest, NewMessageURLAsksAtOnceWhilePolling) {
  server_.setDefaultPage("1: https://example.org/1");
  defaults().setValue("JNWAnnouncementCheck", true);
  ask([] { helper().setCheckInterval(86400); });
  ask([this] { helper().setMessageURL(server_.url("/messages/other")); });
  EXPECT_TRUE(server_.requests().back().startsWith("/messages/other?"));
  // Neither the same address nor an empty one sends anything, so the total stays at 2: one request
  // from starting the timer, one from the new address.
  helper().setMessageURL(server_.url("/messages/other"));
  helper().setMessageURL({});
  spinFor(300ms);
  EXPECT_EQ(server_.requests().size(), 2);
}

TEST_F(AnnouncementTest, SignupPage) {
  // SetUp does not reset this address, so the test empties it itself; with no address nothing is
  // opened.
  helper().setMailingListSignupPage({});
  helper().loadSignup();
  EXPECT_TRUE(opened_.empty());
  helper().setMailingListSignupPage(server_.url("/signup"));
  helper().loadSignup();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_.front(), QUrl(server_.url("/signup")));
}

}  // namespace
