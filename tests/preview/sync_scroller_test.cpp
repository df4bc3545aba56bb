// Scroll synchronisation: the user-scroll rule, and the scroller against a
// fake page and a fake editor.
#include "preview/sync_scroller.h"

#include <gtest/gtest.h>

#include "platform/user_defaults.h"
#include "preview/preview_view_controller.h"
#include "preview/scroll_event.h"
#include "tests/platform/qt_test_support.h"
#include "tests/preview/fake_preview.h"

using namespace preview;
using namespace std::chrono_literals;
using qt_test_support::spinFor;
using qt_test_support::spinUntil;

TEST(ScrollRule, WheelGestureAndEnterWithTheModifierKey) {
  using T = InputEventType;
  const Qt::KeyboardModifiers cmd = Qt::ControlModifier, opt = Qt::AltModifier,
                              ctl = Qt::MetaModifier, shift = Qt::ShiftModifier, none;
  static const struct {
    T type;
    Qt::KeyboardModifiers held;
    qint64 key;
    bool always;
    bool want;
  } cases[] = {
      {T::scrollWheel, none, 0, false, false}, {T::scrollWheel, cmd, 0, false, true},
      {T::scrollWheel, cmd, 0, true, false},   {T::scrollWheel, none, 0, true, true},
      {T::scrollWheel, cmd, 7, false, true},   {T::scrollWheel, opt, 7, false, false},
      {T::scrollWheel, opt, 1, false, true},   {T::scrollWheel, ctl, 2, false, true},
      {T::scrollWheel, shift, 3, false, true}, {T::scrollWheel, cmd, 3, false, false},
      {T::mouseEntered, cmd, 0, false, true},  {T::beginGesture, none, 0, true, true},
      {T::endGesture, none, 0, true, true},    {T::other, cmd, 0, false, false},
      {T::other, none, 0, true, false},        {T::none, none, 0, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isValidScrollAction({c.type, c.held}, c.key, c.always), c.want)
        << int(c.type) << " " << int(c.held) << " " << c.key << " " << c.always;
}

namespace {

class ScrollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = new fake::Page;
    pane_ = std::make_unique<PreviewViewController>(page_, defaults_);
    pane_->resize(400, 500);
    pane_->show();
    editor_ = std::make_shared<fake::Editor>();
    editor_->content = "# A\n\npara\n\n# B\n";
    editor_->height = 2000;
    editor_->visible = QRectF(0, 0, 400, 500);
    scroller_.linkToTextView(editor_);
    scroller_.linkToWebViewController(pane_.get());
    wheel(Qt::ControlModifier);
  }
  void wheel(Qt::KeyboardModifiers m) {
    InputEventMonitor::shared().setCurrent({InputEventType::scrollWheel, m});
  }
  // Answers the block rectangles query: page 3000 high, H1 at 0 and 2000.
  void answerMap() {
    const auto q = page_->find("JSON.stringify(list)");
    ASSERT_FALSE(q.empty());
    page_->answer(q.back(),
                  QVariantList{3000, 0,
                               R"([{"BODY":{"top":0,"bottom":3000}},)"
                               R"({"H1":{"top":0,"bottom":40}},{"P":{"top":50,"bottom":70}},)"
                               R"({"H1":{"top":2000,"bottom":2040}}])"});
    // The answer and the text are read off the main thread. The events run
    // meanwhile would become the current event: the test's stays.
    const auto current = InputEventMonitor::shared().current();
    spinUntil([&] { return !scroller_.isUpdating(); }, 2s);
    InputEventMonitor::shared().setCurrent(current);
  }

  platform::UserDefaults defaults_{QString()};
  fake::Page* page_;
  std::unique_ptr<PreviewViewController> pane_;
  std::shared_ptr<fake::Editor> editor_;
  SyncScroller scroller_{defaults_};
};

}  // namespace

TEST_F(ScrollerTest, FirstScrollAfterAChangeBuildsTheMapTheNextOneScrolls) {
  scroller_.textViewDidChange();
  scroller_.editorChangedBounds();
  EXPECT_TRUE(page_->find("offset = window.scrollY").empty());
  EXPECT_TRUE(scroller_.isUpdating());
  scroller_.editorChangedBounds();  // a second request while one is in flight is dropped
  EXPECT_EQ(page_->find("JSON.stringify(list)").size(), 1u);
  answerMap();
  EXPECT_TRUE(scroller_.scrollMapIsUpToDate());
  editor_->visible.moveTop(750);  // the editor's middle
  scroller_.editorChangedBounds();
  const auto follow = page_->find("offset = window.scrollY");
  ASSERT_EQ(follow.size(), 1u);
  EXPECT_TRUE(page_->scripts[follow[0]].text.contains("delta = ")) << "an editor-following scroll";
  page_->answer(follow[0], 10);
  EXPECT_EQ(page_->find("window.listenForScroll = true;").size(), 1u) << "listening again";
}

TEST_F(ScrollerTest, KeyboardScrollsAndScrollsOutsideTheEditorMoveNothing) {
  scroller_.updateScrollMap();
  answerMap();
  InputEventMonitor::shared().setCurrent({InputEventType::other, Qt::ControlModifier});
  scroller_.editorChangedBounds();
  wheel(Qt::ControlModifier);
  editor_->mouseInside = false;
  scroller_.editorChangedBounds();
  EXPECT_TRUE(page_->find("offset = window.scrollY").empty());
}

TEST_F(ScrollerTest, PageReportsScrollTheEditorButNotRightAfterAnEditorScroll) {
  scroller_.updateScrollMap();
  answerMap();
  page_->post({{"scrollY", 2500}});  // the page's end
  ASSERT_EQ(editor_->scrolledTo.size(), 1u);
  EXPECT_DOUBLE_EQ(editor_->scrolledTo[0], 1500);
  scroller_.editorChangedBounds();  // editor-driven page scroll
  page_->post({{"scrollY", 100}});
  EXPECT_EQ(editor_->scrolledTo.size(), 1u) << "the page's echo is ignored";
  page_->post({{"zoomChanged", 1}});
  EXPECT_FALSE(scroller_.scrollMapIsUpToDate());
}

TEST_F(ScrollerTest, CompletionsAfterTheScrollerIsGoneDoNothing) {
  {
    SyncScroller gone(defaults_);
    gone.linkToTextView(editor_);
    gone.linkToWebViewController(pane_.get());
    gone.updateScrollMap();
  }
  answerMap();  // the completion of the destroyed scroller
  editor_.reset();
  scroller_.updateScrollMap();
  answerMap();  // the editor is gone
  EXPECT_FALSE(scroller_.scrollMapIsUpToDate());
  spinFor(1ms);
}

TEST_F(ScrollerTest, AChangeWhileTheMapBuildsLeavesItOutOfDate) {
  scroller_.updateScrollMap();
  scroller_.textViewDidChange();
  answerMap();
  EXPECT_FALSE(scroller_.scrollMapIsUpToDate());
  scroller_.updateScrollMap();
  answerMap();
  EXPECT_TRUE(scroller_.scrollMapIsUpToDate());
}

// Scrolling into text not laid out before changes the text view's height at
// every step: the map made before still serves, while a new one is made.
TEST_F(ScrollerTest, HeightChangesOfTheLayoutLeaveTheMapInUse) {
  scroller_.updateScrollMap();
  scroller_.textViewChangedBounds();  // while the map is being made
  answerMap();
  EXPECT_FALSE(scroller_.scrollMapIsUpToDate());
  editor_->visible.moveTop(750);
  scroller_.textViewChangedBounds();
  scroller_.editorChangedBounds();
  EXPECT_EQ(page_->find("offset = window.scrollY").size(), 1u) << "the page follows";
  EXPECT_TRUE(scroller_.isUpdating()) << "and a new map is being made";
  answerMap();
  EXPECT_TRUE(scroller_.scrollMapIsUpToDate());

  // A text change makes the map unusable until the next one is made.
  scroller_.textViewDidChange();
  editor_->visible.moveTop(900);
  scroller_.editorChangedBounds();
  EXPECT_EQ(page_->find("offset = window.scrollY").size(), 1u);
  answerMap();
  scroller_.editorChangedBounds();
  EXPECT_EQ(page_->find("offset = window.scrollY").size(), 2u);
}
