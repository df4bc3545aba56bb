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
    // The answer and the text are read off the main thread; they end the
    // update, or ask for the map again. The events run meanwhile would become
    // the current event: the test's stays.
    const auto current = InputEventMonitor::shared().current();
    spinUntil([&] {
      return !scroller_.isUpdating() || page_->find("JSON.stringify(list)").size() > q.size();
    });
    InputEventMonitor::shared().setCurrent(current);
  }

  std::vector<int> followedTo() const;

  platform::UserDefaults defaults_{QString()};
  fake::Page* page_;
  std::unique_ptr<PreviewViewController> pane_;
  std::shared_ptr<fake::Editor> editor_;
  SyncScroller scroller_{defaults_};
};

}  // namespace

// The page position the editor-following scripts asked for, in order.
std::vector<int> ScrollerTest::followedTo() const {
  std::vector<int> out;
  for (size_t i : page_->find("offset = window.scrollY")) {
    const QString& text = page_->scripts[i].text;
    const qsizetype at = text.indexOf("delta = ") + 8;
    out.push_back(text.mid(at, text.indexOf(' ', at) - at).toInt());
  }
  return out;
}

// The first scroll after a change only starts the map; once the map is made,
// the page follows the editor to where it stands then, with no scroll event
// of its own.
TEST_F(ScrollerTest, FirstScrollAfterAChangeBuildsTheMapThenThePageFollows) {
  scroller_.textViewDidChange();
  editor_->visible.moveTop(300);
  scroller_.editorChangedBounds();
  EXPECT_TRUE(followedTo().empty());
  EXPECT_TRUE(scroller_.isUpdating());
  editor_->visible.moveTop(750);    // the editor's middle, by the next wheel step
  scroller_.editorChangedBounds();  // a second request while one is in flight is dropped
  EXPECT_EQ(page_->find("JSON.stringify(list)").size(), 1u);
  EXPECT_TRUE(followedTo().empty());
  InputEventMonitor::shared().setCurrent({InputEventType::other, Qt::NoModifier});
  answerMap();
  EXPECT_TRUE(scroller_.scrollMapIsUpToDate());
  const int middle = int(scroller_.webAbsoluteFromEditorAbsolute(750));
  ASSERT_EQ(followedTo(), std::vector<int>{middle});
  EXPECT_GT(middle, 0);
  const auto follow = page_->find("offset = window.scrollY");
  page_->answer(follow[0], 10);
  EXPECT_EQ(page_->find("window.listenForScroll = true;").size(), 1u) << "listening again";

  // With the map up to date, each scroll follows at once.
  wheel(Qt::ControlModifier);
  editor_->visible.moveTop(1500);
  scroller_.editorChangedBounds();
  EXPECT_EQ(followedTo(), (std::vector<int>{middle, 2500}));
}

// Scrolled fast into text laid out anew, the page follows with the map made
// before; once the new map is made, it follows again to where the editor
// stands on it. The editor's last step needs no further scroll.
TEST_F(ScrollerTest, AfterFastScrollingThePageEndsWhereTheEditorIs) {
  scroller_.updateScrollMap();
  answerMap();
  editor_->visible.moveTop(750);
  editor_->height = 3000;  // the layout's estimate replaced
  scroller_.textViewChangedBounds();
  scroller_.editorChangedBounds();
  ASSERT_EQ(followedTo(), std::vector<int>{int(scroller_.webAbsoluteFromEditorAbsolute(750))});
  EXPECT_TRUE(scroller_.isUpdating());
  editor_->visible.moveTop(1000);
  scroller_.editorChangedBounds();  // follows with the old map still
  ASSERT_EQ(followedTo().size(), 2u);
  InputEventMonitor::shared().setCurrent({InputEventType::other, Qt::NoModifier});
  answerMap();
  ASSERT_EQ(followedTo().size(), 3u);
  EXPECT_EQ(followedTo()[2], int(scroller_.webAbsoluteFromEditorAbsolute(1000)));
  EXPECT_NE(followedTo()[2], followedTo()[1]) << "the new map places the page elsewhere";
  EXPECT_FALSE(scroller_.isUpdating());
}

// The page scrolled while the map was out of date: the editor follows once
// it is made. A map made unusable while it was made is made again first.
TEST_F(ScrollerTest, APageScrollWhileTheMapIsMadeMovesTheEditorOnceItIsMade) {
  page_->post({{"scrollY", 2500}});
  EXPECT_TRUE(editor_->scrolledTo.empty());
  scroller_.textViewDidChange();
  answerMap();
  EXPECT_TRUE(editor_->scrolledTo.empty());
  EXPECT_TRUE(scroller_.isUpdating()) << "made again";
  answerMap();
  ASSERT_EQ(editor_->scrolledTo.size(), 1u);
  EXPECT_DOUBLE_EQ(editor_->scrolledTo[0], 1500);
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
  EXPECT_EQ(followedTo().size(), 1u) << "the page follows";
  EXPECT_TRUE(scroller_.isUpdating()) << "and a new map is being made";
  answerMap();
  EXPECT_TRUE(scroller_.scrollMapIsUpToDate());
  EXPECT_EQ(followedTo().size(), 2u) << "and follows on it";

  // A text change makes the map unusable until the next one is made.
  scroller_.textViewDidChange();
  editor_->visible.moveTop(900);
  scroller_.editorChangedBounds();
  EXPECT_EQ(followedTo().size(), 2u);
  answerMap();
  EXPECT_EQ(followedTo().size(), 3u);
  scroller_.editorChangedBounds();
  EXPECT_EQ(followedTo().size(), 4u);
}
