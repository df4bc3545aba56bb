// The static web page window on pages from a loopback server: navigation
// kept on the page's host, links elsewhere handed to the opener, zoom by
// script, page messages as notifications, the announcement window.
#include "appcore/kit/static_web_view_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <clocale>
#include <memory>
#include <optional>

#include "appcore/kit/announcement_helper.h"
#include "platform/notification_center.h"
#include "platform/widgets/responder.h"
#include "platform/widgets/workspace.h"
#include "tests/appcore/kit/loopback_server.h"
#include "tests/platform/qt_test_support.h"
#include "tests/platform/widgets/harness.h"

using namespace std::chrono_literals;
using qt_test_support::spinFor;
using qt_test_support::spinUntil;

namespace {

// Without a margin and with fixed heights the links sit at known places: a click at y 100 hits the
// first, one at y 300 the second. OTHER is a placeholder, filled in by SetUp once the server's
// port is known.
const QByteArray kLinks =
    "<html><body style='margin:0'>"
    "<a id='same' href='/second' style='display:block;width:800px;height:200px'>same</a>"
    "<a id='other' href='OTHER' style='display:block;width:800px;height:200px'>other</a>"
    "</body></html>";

// The pages are served under 127.0.0.1. The name localhost reaches the same server but counts as
// another host, so a navigation that should have been refused would show up in the server's
// request list.
class StaticWebWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    QByteArray page = kLinks;
    page.replace("OTHER",
                 QStringLiteral("http://localhost:%1/elsewhere").arg(server_.port()).toUtf8());
    server_.setPage("/first", page);
    server_.setPage("/second", "<html><body><p id='p'>second</p></body></html>");
    // The opener records addresses in place of starting a desktop program, and returns true to say
    // it took them. It captures this, so TearDown has to put the previous one back before the
    // fixture is destroyed.
    m_previousOpener = platform::setWorkspaceOpener([this](const platform::WorkspaceRequest& r) {
      opened_.push_back(r.url);
      return true;
    });
  }
  void TearDown() override { platform::setWorkspaceOpener(m_previousOpener); }

  // A shown window on /first, loaded.
  std::unique_ptr<JNWStaticWKWebViewWindowController> open() {
    auto controller =
        std::make_unique<JNWStaticWKWebViewWindowController>(QUrl(server_.url("/first")));
    bool loaded = false;
    QObject::connect(controller->webView(), &QWebEngineView::loadFinished,
                     [&](bool ok) { loaded = ok; });
    controller->showWindow();
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return the controller.
    EXPECT_TRUE(spinUntil([&] { return loaded; }));
    return controller;
  }
  // The script's result; null when none came in time (a late answer, as
  // after a navigation, goes nowhere).
  QVariant eval(platform::WebView* view, const QString& script) {
    // The callback shares ownership of the result, so an answer that comes after eval has returned
    // still writes to live memory. The optional tells no answer yet from an answer that is null.
    auto out = std::make_shared<std::optional<QVariant>>();
    view->evaluateScript(script, [out](const QVariant& r, const QString&) { *out = r; });
    spinUntil([&] { return out->has_value(); });
    return out->value_or(QVariant());
  }
  static void click(platform::WebView* view, QPointF at) {
    // The web engine takes input through its focus proxy, a child widget; a click sent to the view
    // itself would not reach the page.
    QWidget* target = view->focusProxy();
    ASSERT_NE(target, nullptr);
    harness::click(target, at);
  }
  // Clicks at `at` until done() holds: the page may not take input yet right
  // after its load, and a repeated click only repeats the same navigation.
  template <class Done>
  static bool clickUntil(platform::WebView* view, QPointF at, Done done) {
    // At most ten clicks with up to a second of waiting after each, so a page that never reacts
    // fails the test and does not hang it.
    for (int attempt = 0; attempt < 10 && !done(); ++attempt) {
      click(view, at);
      spinUntil(done, 1s);
    }
    return done();
  }

  kit_test::LoopbackServer server_;
  // Filled by the opener set in SetUp, in the order the addresses arrive.
  std::vector<QUrl> opened_;
  platform::WorkspaceOpener m_previousOpener;
};

TEST_F(StaticWebWindow, WindowAroundTheContent) {
  auto controller = open();
  platform::Window* w = controller->window();
  // 850 x 600 as asked, within the screen's free area with the frame.
  const QRect free = w->screen()->availableGeometry();
  // What the title bar and borders add to the content size.
  const QSize frame = w->frameGeometry().size() - w->geometry().size();
  // With a free area of 800 x 600 and a title bar of 30 pixels and no borders, for example, the
  // content would be cut to 800 x 570.
  EXPECT_EQ(w->geometry().size(), QSize(850, 600).boundedTo(free.size() - frame));
  EXPECT_TRUE(free.contains(w->frameGeometry()));
  EXPECT_EQ(controller->webView(), w->centralWidget());
  EXPECT_EQ(controller->webViewController()->zoomFactor(), 1.0);
  EXPECT_EQ(controller->contentURL(), QUrl(server_.url("/first")));
  // Creating and showing the window must load the page once, not once for each.
  EXPECT_EQ(server_.requests().count("/first"), 1);
}

TEST_F(StaticWebWindow, LinkToTheSameHostNavigatesInTheWindow) {
  auto controller = open();
  // open() has already waited for the first load, so this flag is set by the next one, that of
  // /second.
  bool loaded = false;
  QObject::connect(controller->webView(), &QWebEngineView::loadFinished,
                   [&](bool ok) { loaded = ok; });
  ASSERT_TRUE(clickUntil(controller->webView(), {100, 100}, [&] { return loaded; }));
  EXPECT_EQ(controller->webView()->url(), QUrl(server_.url("/second")));
  // Asks the document itself, since a changed address alone would not prove that the new page is
  // there.
  EXPECT_EQ(eval(controller->webView(), "document.getElementById('p').textContent").toString(),
            "second");
  EXPECT_TRUE(opened_.empty());
}

TEST_F(StaticWebWindow, LinkToAnotherHostGoesToTheOpener) {
  auto controller = open();
  // Waits for the opener and not for a load, because a refused navigation loads nothing. A
  // repeated click may add the address again, so only the first entry is compared.
  ASSERT_TRUE(clickUntil(controller->webView(), {100, 300}, [&] { return !opened_.empty(); }));
  EXPECT_EQ(opened_.front(),
            QUrl(QStringLiteral("http://localhost:%1/elsewhere").arg(server_.port())));
  // Gives a navigation that wrongly went ahead time to replace the page or reach the server before
  // both are checked.
  spinFor(300ms);
  EXPECT_EQ(eval(controller->webView(), "document.getElementById('other').textContent").toString(),
            "other");
  EXPECT_EQ(server_.requests().count("/elsewhere"), 0);
}

// Unsafe: only web and mail addresses leave for a desktop handler.
TEST_F(StaticWebWindow, PolicyRefusesOtherSchemesWithoutOpening) {
  auto controller = open();
  JNWStaticWKWebViewController* content = controller->webViewController();
  using Type = platform::WebView::NavigationType;
  // The same foreign address is refused below as a redirect or when the page starts it: the kind
  // of navigation counts, not the address alone.
  EXPECT_TRUE(content->shouldAllowNavigation(QUrl("https://elsewhere.invalid/"), Type::other));
  // What the page starts itself stays on its host and opens nothing.
  EXPECT_TRUE(content->shouldAllowNavigation(QUrl(server_.url("/x")), Type::redirect));
  EXPECT_TRUE(content->shouldAllowNavigation(QUrl(server_.url("/x")), Type::pageStarted));
  EXPECT_FALSE(content->shouldAllowNavigation(QUrl("https://elsewhere.invalid/"), Type::redirect));
  EXPECT_FALSE(
      content->shouldAllowNavigation(QUrl("https://elsewhere.invalid/"), Type::pageStarted));
  // The return value only says that the window does not go there. It is false for the mail, file
  // and vscode links alike; the opener's list tells them apart.
  EXPECT_FALSE(
      content->shouldAllowNavigation(QUrl("mailto:someone@example.org"), Type::linkActivated));
  EXPECT_FALSE(content->shouldAllowNavigation(QUrl("file:///etc/passwd"), Type::linkActivated));
  EXPECT_FALSE(content->shouldAllowNavigation(QUrl("vscode://x"), Type::linkActivated));
  // One entry after all the calls above: the mail link was handed on, while the refused redirects,
  // the file link and the vscode link were not.
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_.front().scheme(), "mailto");
}

TEST_F(StaticWebWindow, LocalFilePageSendsEveryClickedLinkOut) {
  // No window and no load are needed, as the policy is asked directly.
  JNWStaticWKWebViewController content;
  // A file address has no host to stay on, so even a clicked link to a place within the same page
  // is refused, while the same address passes when it was not a click.
  content.setContentURL(QUrl("file:///tmp/page.html"));
  using Type = platform::WebView::NavigationType;
  EXPECT_FALSE(content.shouldAllowNavigation(QUrl("file:///tmp/page.html#a"), Type::linkActivated));
  EXPECT_TRUE(content.shouldAllowNavigation(QUrl("file:///tmp/page.html#a"), Type::other));
}

TEST_F(StaticWebWindow, TwoZoomInsThroughTheChainSetThePageZoom) {
  auto controller = open();
  // The action starts at the widget that holds the focus in real use and has to climb from there
  // to the controller.
  QWidget* from = controller->webView()->focusProxy();
  // The action counts as handled even with magnification off; only the zoom factor stays as it
  // was.
  EXPECT_TRUE(platform::sendAction("zoomIn:", nullptr, from));  // magnification off
  spinFor(200ms);
  EXPECT_EQ(controller->webViewController()->zoomFactor(), 1.0);
  controller->setAllowsMagnification(true);
  EXPECT_TRUE(platform::sendAction("zoomIn:", nullptr, from));
  EXPECT_TRUE(platform::sendAction("zoomIn:", nullptr, from));
  // Two steps of 1.1 give 1.21. The tolerance allows for a step that is not exactly 1.1 in binary.
  EXPECT_NEAR(controller->webViewController()->zoomFactor(), 1.21, 1e-6);
  // The factor changes at once but the script runs later in the page, so the page is asked until
  // it agrees.
  EXPECT_TRUE(spinUntil([&] {
    return std::abs(eval(controller->webView(), "parseFloat(document.body.style.zoom)").toDouble() -
                    1.21) < 1e-6;
  }));
  EXPECT_TRUE(platform::sendAction("zoomOut:", nullptr, from));
  // One step back divides by 1.1: 1.21 becomes 1.1.
  EXPECT_NEAR(controller->webViewController()->zoomFactor(), 1.1, 1e-6);
}

TEST_F(StaticWebWindow, ZoomScriptIsInTheCLocale) {
  // setlocale returns a pointer that its next call may overwrite, hence the copy into a string.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous ? previous : "C";
  // If the locale is not installed the call changes nothing, and the check below still holds.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // when installed: a comma as decimal mark
  // 1.1f is slightly above 1.1, and its square is about 1.21000005, which six decimals round to
  // 1.210000. With a decimal comma the value would not be valid CSS.
  EXPECT_EQ(JNWStaticWKWebViewController::zoomScript(double(1.1f) * double(1.1f)),
            "document.body.style.zoom = '1.210000'");
  // The locale belongs to the whole process and would carry over into later tests.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST_F(StaticWebWindow, PageMessagePostsTheCallbackNotification) {
  auto controller = open();
  std::vector<platform::Notification> got;
  // No sender is named here, so the test checks the sender itself once the notification is in.
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      "StaticWebViewCallback", nullptr, [&](const platform::Notification& n) { got.push_back(n); });
  // The script is run by the application through evaluateScript; a script in the page would not
  // run, as PageCodeNeverRuns shows.
  eval(controller->webView(),
       "window.webkit.messageHandlers.staticWKHandler.postMessage({'kind': 'hello', 'n': 2})");
  // The message travels apart from the script's result, so it may arrive after eval has returned.
  ASSERT_TRUE(spinUntil([&] { return !got.empty(); }));
  EXPECT_EQ(got[0].sender, controller->webViewController());
  // The fields of the posted object become the entries of userInfo under the same names.
  EXPECT_EQ(got[0].userInfo.value("kind").toString(), "hello");
  EXPECT_EQ(got[0].userInfo.value("n").toInt(), 2);
}

// The page's own code never runs: no script, handler or refresh element of
// the page posts, requests or navigates.
TEST_F(StaticWebWindow, PageCodeNeverRuns) {
  // The refresh element leads to another host (localhost for 127.0.0.1).
  server_.setPage(
      "/hostile",
      QStringLiteral(
          "<html><head><meta http-equiv='refresh' content='0;url=http://localhost:%1/refreshed'>"
          "</head><body>"
          "<script>window.webkit.messageHandlers.staticWKHandler.postMessage({'kind': 'script'});"
          "fetch('/script');</script>"
          "<img src='/missing.png' onerror=\"fetch('/onerror')\">"
          "<iframe src='/frame'></iframe><p id='p'>hostile</p></body></html>")
          .arg(server_.port())
          .toUtf8());
  std::vector<platform::Notification> got;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      "StaticWebViewCallback", nullptr, [&](const platform::Notification& n) { got.push_back(n); });
  JNWStaticWKWebViewWindowController controller{QUrl(server_.url("/hostile"))};
  // Keeps the result of each load, so that a second or a failed one would show as an extra entry.
  std::vector<bool> loads;
  QObject::connect(controller.webView(), &platform::WebView::pageLoadFinished,
                   [&](bool ok) { loads.push_back(ok); });
  controller.showWindow();
  ASSERT_TRUE(spinUntil([&] { return !loads.empty(); }));
  // The request for the image proves that the page's elements were processed. As the image is
  // missing, its onerror handler would have had its cause to run.
  ASSERT_TRUE(spinUntil([&] { return server_.requests().contains("/missing.png"); }));
  // Time for a late script, frame or refresh to show itself before the lists are compared.
  spinFor(1s);
  EXPECT_EQ(loads, std::vector<bool>{true}) << "the refused refresh is no failed load";
  EXPECT_EQ(eval(controller.webView(), "document.getElementById('p').textContent").toString(),
            "hostile");
  EXPECT_TRUE(got.empty());
  // The exact list rules out /script, /onerror, /frame and /refreshed at once; the last would be
  // seen too, since localhost leads to this server.
  EXPECT_EQ(server_.requests(), QStringList({"/hostile", "/missing.png"}));
}

TEST_F(StaticWebWindow, SameAddressAgainDoesNotReload) {
  auto controller = open();
  controller->webViewController()->setContentURL(QUrl(server_.url("/first")));
  // A reload would reach the server within this time and raise the count from the 1 that open()
  // left.
  spinFor(500ms);
  EXPECT_EQ(server_.requests().count("/first"), 1);
}

TEST_F(StaticWebWindow, AnnouncementWindow) {
  JNWInstallAnnouncementWindow();
  JNWAnnouncementHelper::sharedHelper().showMessageURL(server_.url("/second"));
  QWidget* shown = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    // The helper does not return its window, so it is looked up by title among the visible
    // top-level windows.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == "New Announcement") shown = w;
    return shown != nullptr;
  }));
  EXPECT_EQ(shown->minimumSize(), QSize(550, 400));
  EXPECT_FALSE(shown->windowFlags() & Qt::WindowMinimizeButtonHint);
  ASSERT_TRUE(spinUntil([&] { return server_.requests().count("/second") == 1; }));
  // The guarded pointer turns null when the window is deleted; the plain pointer would be left
  // dangling.
  QPointer<QWidget> window = shown;
  shown->close();
  // The deletion may wait for the event loop, so it is not expected right after close().
  EXPECT_TRUE(spinUntil([&] { return window.isNull(); })) << "released when closed";
  // The presenter is shared by the whole process; clearing it keeps later tests from opening
  // windows.
  JNWAnnouncementHelper::setWindowPresenter({});
}

}  // namespace
