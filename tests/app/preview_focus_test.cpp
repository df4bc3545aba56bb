// Keys typed into a new window or tab with the preview shown, under an
// address-space limit too small for the web engine's page process, which then
// never starts: offscreen, unsanitized, the limit set before the program makes
// anything.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <QApplication>
#include <QWebEnginePage>
#include <cstdint>
#include <set>

#include "app/document_window.h"
#include "app/view_controller.h"
#include "editor/view/qv_text_view.h"
#include "preview/preview_view_controller.h"
#include "preview/qv_web_view.h"
#include "tests/app/app_fixture.h"
#include "tests/platform/widgets/harness.h"

namespace {

using app::ZRNTextWindow;
using app_test::defaults;
using namespace std::chrono_literals;

// 3 GiB, as `ulimit -v 3145728`; the program's own arena cap under a limit.
const bool kLimited = [] {
  constexpr rlim_t limit = rlim_t{3} << 30;
  rlimit current{};
  getrlimit(RLIMIT_AS, &current);
  if (current.rlim_cur == RLIM_INFINITY || current.rlim_cur > limit) {
    current.rlim_cur = limit;
    setrlimit(RLIMIT_AS, &current);
  }
  mallopt(M_ARENA_MAX, 4);
  return true;
}();

class PreviewFocusTest : public app_test::AppFixture {
 protected:
  static std::set<ZRNTextWindow*> textWindows() {
    std::set<ZRNTextWindow*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* window = qobject_cast<ZRNTextWindow*>(widget); window && window->isVisible())
        windows.insert(window);
    return windows;
  }
  static preview::QVWebView* webView(ZRNTextWindow* window) {
    preview::PreviewViewController* pane = window->viewController()->previewViewController();
    return pane ? dynamic_cast<preview::QVWebView*>(pane->webView()) : nullptr;
  }
};

struct NewWindowCase {
  const char* name;
  Qt::Key key;  // with Ctrl
};

TEST_F(PreviewFocusTest, ANewWindowOrTabTakesTheKeysWhileThePageProcessCannotStart) {
  ASSERT_TRUE(kLimited);
  defaults().setValue("QVShowPreview", true);
  ZRNTextWindow* first = openWindow("first.md", "# First\n");
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->viewController()->previewIsVisible());

  for (const NewWindowCase& c :
       {NewWindowCase{"new window", Qt::Key_N}, NewWindowCase{"new tab", Qt::Key_T}}) {
    SCOPED_TRACE(c.name);
    const std::set<ZRNTextWindow*> before = textWindows();
    harness::showWindow(first);
    first->viewController()->textView()->setFocus();
    harness::pressKey(nullptr, c.key, Qt::ControlModifier);
    // The window is made and shown by the key; its page loads later.
    ZRNTextWindow* opened = nullptr;
    for (ZRNTextWindow* window : textWindows())
      if (!before.count(window)) opened = window;
    ASSERT_NE(opened, nullptr);
    preview::QVWebView* view = webView(opened);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(opened->viewController()->previewIsVisible());
    int ended = 0;
    int failedLoads = 0;
    QObject::connect(view->page(), &QWebEnginePage::renderProcessTerminated, view,
                     [&] { ++ended; });
    QObject::connect(view->page(), &QWebEnginePage::loadFinished, view,
                     [&](bool ok) { failedLoads += ok ? 0 : 1; });
    // The engine gives the view the focus when it tries a process again, so
    // the keys are typed once a load of the page has failed for good.
    ASSERT_TRUE(harness::spinUntil([&] { return failedLoads > 0; }))
        << "the page process started under the limit (ended " << ended << " times)";
    harness::spinFor(100ms);  // what the engine does next to that load

    EXPECT_EQ(QApplication::activeWindow(), opened);
    QWidget* focus = QApplication::focusWidget();
    EXPECT_EQ(focus, opened->viewController()->textView())
        << "the focus is on " << (focus ? focus->metaObject()->className() : "nothing");
    harness::typeText(nullptr, "Typed");
    EXPECT_EQ(opened->windowText(), "Typed");
  }
}

}  // namespace
