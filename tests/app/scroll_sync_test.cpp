// Scroll synchronisation in a real document window, on the web engine
// (offscreen, unsanitized): the editor scrolled with the wheel moves the page
// once the scroll map is made, without another scroll.
#include <gtest/gtest.h>

#include <QCursor>
#include <QScrollBar>

#include "app/document_window.h"
#include "app/view_controller.h"
#include "editor/view/qv_text_view.h"
#include "preview/preview_view_controller.h"
#include "preview/scroll_event.h"
#include "tests/app/app_fixture.h"
#include "tests/platform/widgets/harness.h"

namespace {

using app_test::defaults;
using namespace std::chrono_literals;

class ScrollSyncTest : public app_test::AppFixture {
 protected:
  static double evalNumber(preview::PreviewPage* page, const QString& script) {
    double value = -1;
    bool answered = false;
    page->evaluateScript(script, [&](const QVariant& result, const QString&) {
      value = result.toDouble();
      answered = true;
    });
    harness::spinUntil([&] { return answered; });
    return value;
  }
};

TEST_F(ScrollSyncTest, TheFirstWheelScrollMovesThePageOnceTheMapIsMade) {
  defaults().setValue("QVShowPreview", true);
  QByteArray text = "# Notes\n\n";
  for (int i = 0; i < 200; ++i) text += "Paragraph " + QByteArray::number(i) + " of the notes.\n\n";
  app::ZRNTextWindow* window = openWindow("long.md", text);
  ASSERT_NE(window, nullptr);
  preview::PreviewViewController* pane = window->viewController()->previewViewController();
  ASSERT_NE(pane, nullptr);
  preview::PreviewPage* page = pane->webView();
  ASSERT_TRUE(harness::spinUntil([&] {
    return evalNumber(page, "document.body.innerText.indexOf('Paragraph 199')") > 0 &&
           !pane->isUpdating();
  }));
  const double top = evalNumber(page, "window.scrollY");

  // A wheel scroll with the modifier key held, the pointer over the editor:
  // the map is made first, then the page follows.
  editor::QVTextView* editor = window->viewController()->textView();
  QCursor::setPos(editor->mapToGlobal(editor->rect().center()));
  preview::InputEventMonitor::shared().setCurrent(
      {preview::InputEventType::scrollWheel, Qt::ControlModifier});
  QScrollBar* bar = editor->verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  EXPECT_TRUE(harness::spinUntil([&] { return evalNumber(page, "window.scrollY") > top + 200; }))
      << "the page stays at " << evalNumber(page, "window.scrollY");
}

}  // namespace
