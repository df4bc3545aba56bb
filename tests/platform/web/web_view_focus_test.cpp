// The web view's focus after its page process ended, offscreen: the engine
// focuses the view when it starts the next process, and the view refuses.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QWebEnginePage>

#include "platform/web/web_view.h"
#include "tests/platform/qt_test_support.h"
#include "tests/platform/widgets/harness.h"

using namespace std::chrono_literals;
using qt_test_support::spinUntil;

namespace {

TEST(WebViewFocusTest, AfterItsPageProcessEndedTheViewTakesNoFocusUntilAPageLoads) {
  QWidget window;
  auto* field = new QLineEdit(&window);
  auto* view = new platform::WebView(&window);
  auto* layout = new QHBoxLayout(&window);
  layout->addWidget(field);
  layout->addWidget(view);
  window.resize(800, 400);
  harness::showWindow(&window);
  int loads = 0;
  bool loadOk = false;
  QObject::connect(view, &platform::WebView::pageLoadFinished, [&](bool ok) {
    ++loads;
    loadOk = ok;
  });
  const QString page = QStringLiteral("<html><body><p>page</p></body></html>");
  view->loadHtml(page, QUrl("file:///tmp/doc.md"));
  ASSERT_TRUE(spinUntil([&] { return loads == 1; }));
  ASSERT_TRUE(loadOk);
  field->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), field);

  bool ended = false;
  QObject::connect(view->page(), &QWebEnginePage::renderProcessTerminated, [&] { ended = true; });
  view->page()->load(QUrl("chrome://kill"));
  ASSERT_TRUE(spinUntil([&] { return ended; }));

  // The next load starts a process, and the engine gives the view the focus.
  view->loadHtml(page, QUrl("file:///tmp/doc.md"));
  ASSERT_TRUE(spinUntil([&] { return loadOk && loads >= 2; }));
  EXPECT_TRUE(view->isEnabled());  // clicks reach the page again
  QWidget* focus = QApplication::focusWidget();
  EXPECT_EQ(focus, field) << "the focus is on "
                          << (focus ? focus->metaObject()->className() : "nothing");
  harness::typeText(nullptr, "typed");
  EXPECT_EQ(field->text(), "typed");
}

}  // namespace
