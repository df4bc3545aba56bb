// The kit's split view controller: proportions remembered and restored,
// swaps and moves, and the index and view forms at their edges.
#include "appcore/kit/split_view_controller.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>

#include "platform/text/find_bar.h"
#include "platform/text/ruler_view.h"
#include "platform/text/scroll_view.h"
#include "platform/text/text_storage.h"
#include "platform/text/text_view.h"
#include "tests/platform/qt_test_support.h"
#include "tests/platform/widgets/harness.h"

namespace {

// Two collapsible panes, left at index 0 and right at index 1, in a view 600 wide. The window is
// shown so that the panes have real sizes.
struct Split {
  Split() {
    split.addCollapsibleSplitViewItemForView(left);
    split.addCollapsibleSplitViewItemForView(right);
    split.view()->resize(600, 300);
    harness::showWindow(split.view());
  }
  // Returns whether the collapse was accepted. The callback writes to a local, so once started the
  // call is waited for before this returns.
  bool collapse(std::uint64_t index) {
    bool done = false;
    const bool started = split.collapseSubViewAtIndex(index, false, [&] { done = true; });
    // A refused call never completes.
    if (started) harness::spinUntil([&] { return done; });
    return started;
  }
  bool expand(std::uint64_t index) {
    bool done = false;
    const bool started = split.expandSubViewAtIndex(index, false, [&] { done = true; });
    // A refused call never completes.
    if (started) harness::spinUntil([&] { return done; });
    return started;
  }
  JNWSplitViewController split;
  QLabel* left = new QLabel("left");
  QLabel* right = new QLabel("right");
};

}  // namespace

TEST(JNWSplitViewController, CollapseAndExpandRestoreTheRememberedProportion) {
  Split s;
  // With the divider at 400 the right pane holds about 200 of 600. A third is remembered, and
  // expanding puts the divider back near 400.
  s.split.splitView()->setPosition(400, 0);
  const double total = s.split.totalLength();
  const double before = s.split.lengthOfSubView(s.right);
  ASSERT_TRUE(s.collapse(1));
  EXPECT_TRUE(s.split.subViewIsCollapsed(s.right));
  EXPECT_TRUE(s.right->isHidden());
  EXPECT_NEAR(s.split.proportionForSubViewAtIndex(1), before / total, 1e-6);
  // Counts down again on completion even when the change is not animated.
  EXPECT_EQ(s.split.animationsInProgress, 0u);
  ASSERT_TRUE(s.expand(1));
  EXPECT_FALSE(s.right->isHidden());
  // The divider lies where the left pane ends; the thickness is within tolerance.
  EXPECT_NEAR(s.split.splitView()->sizes()[0], (1 - before / total) * total,
              s.split.splitView()->dividerThickness() + 1.0);
}

TEST(JNWSplitViewController, WithoutProportionsExpandingTheSecondPaneCentresTheDivider) {
  Split s;
  s.split.splitView()->setPosition(100, 0);
  // Collapses the item directly, past the call that would remember the proportion. Expanding then
  // falls back to half of the length, about 300, and not to the earlier 100.
  s.split.setItemCollapsed(s.split.itemAt(1), true, false, 0, {});  // no proportion remembered
  ASSERT_TRUE(s.expand(1));
  EXPECT_NEAR(s.split.splitView()->sizes()[0], s.split.totalLength() / 2, 2.0);
}

TEST(JNWSplitViewController, FixedPaneAndPanesThatCannotCollapse) {
  Split s;
  s.split.fixSubView(s.left);
  EXPECT_EQ(s.split.holdingPriorityAtIndex(0), 260);
  ASSERT_TRUE(s.collapse(0));
  EXPECT_EQ(s.split.proportionForSubViewAtIndex(0), 0);  // fixed panes remember nothing
  // The flag takes away the right pane's permission to collapse, so the call below is refused.
  s.split.setSubViewAtIndex(1, false);
  bool called = false;
  EXPECT_FALSE(s.split.collapseSubViewAtIndex(1, false, [&] { called = true; }));
  // Gives a late callback time to arrive before its absence is checked.
  harness::spinFor(std::chrono::milliseconds(10));
  EXPECT_FALSE(called);
}

// There are two panes, so 7 is past the end. Queries answer zero, false or kNotFound, and the
// calls without a result only have to return unharmed.
TEST(JNWSplitViewController, IndexesPastTheEndAndUnknownViewsDoNothing) {
  Split s;
  QLabel stranger;
  EXPECT_EQ(s.split.indexForSubView(&stranger), JNWSplitViewController::kNotFound);
  EXPECT_FALSE(s.split.collapseSubView(&stranger, false));
  EXPECT_FALSE(s.split.expandSubViewAtIndex(7, false));
  EXPECT_FALSE(s.split.toggleSubViewAtIndex(7, false));
  EXPECT_FALSE(s.split.subViewAtIndexIsCollapsed(7));
  EXPECT_EQ(s.split.lengthOfSubViewAtIndex(7), 0);
  EXPECT_EQ(s.split.holdingPriorityAtIndex(7), 0);
  EXPECT_FALSE(s.split.moveSubViewAtIndex(7, 0));
  EXPECT_FALSE(s.split.moveSubView(&stranger, 0));
  s.split.setLength(50, 7);
  s.split.setMinimumLength(50, 7);
  s.split.fixSubViewAtIndex(7);
  s.split.setSubViewAtIndex(7, true);
  s.split.rememberProportionForSubViewAtIndex(7);
  EXPECT_EQ(s.split.proportionForSubViewAtIndex(7), 0);
  // Swapping a pane with itself counts as no swap, even though the index is valid.
  EXPECT_FALSE(s.split.swapSubViewAtIndex(0, 0));
  EXPECT_FALSE(s.split.swapSubViewAtIndex(0, 5));
  EXPECT_FALSE(s.split.swapSubView(&stranger, s.left));
}

TEST(JNWSplitViewController, ProportionOfAnEmptySplitIsZero) {
  JNWSplitViewController split;
  split.addCollapsibleSplitViewItemForView(new QLabel("a"));
  split.addCollapsibleSplitViewItemForView(new QLabel("b"));
  // With a total length of 0 a plain division would be 0 by 0 and give NaN, which would then be
  // remembered.
  split.view()->resize(0, 0);
  split.rememberProportionForSubViewAtIndex(1);
  EXPECT_EQ(split.proportionForSubViewAtIndex(1), 0);
  EXPECT_FALSE(std::isnan(split.proportionForSubViewAtIndex(1)));
}

TEST(JNWSplitViewController, SwapAndMoveKeepTheItems) {
  Split s;
  platform::SplitViewItem* first = s.split.itemAt(0);
  EXPECT_TRUE(s.split.swapSubView(s.left, s.right));
  EXPECT_EQ(s.split.indexForSubView(s.left), 1u);
  // The item travels with its view, so the pane's settings are not left behind at the old index.
  EXPECT_EQ(s.split.itemAt(1), first);
  EXPECT_EQ(s.split.splitView()->widget(0), s.right);
  EXPECT_TRUE(s.split.moveSubView(s.left, 0));
  EXPECT_EQ(s.split.indexForSubView(s.left), 0u);
  // Being taken out and put back must not leave the pane hidden.
  EXPECT_FALSE(s.left->isHidden());
}

using qt_test_support::LogCapture;

TEST(JNWSplitViewController, UnknownViewsAreLoggedAsViewsNotAddresses) {
  Split s;
  QLabel stranger;
  stranger.setObjectName("stranger");
  LogCapture log;
  EXPECT_FALSE(s.split.swapSubView(&stranger, nullptr));
  EXPECT_FALSE(s.split.moveSubView(&stranger, 0));
  // The swap reports both views, even though the first is already unknown, and the move adds the
  // third line. The assertion guards the indexing below.
  ASSERT_EQ(log.lines().size(), 3u);
  EXPECT_TRUE(log.lines()[0].startsWith("ERROR: Attempted to swap non-existent view: QLabel("))
      << log.lines()[0].toStdString();
  EXPECT_TRUE(log.lines()[0].contains("stranger"));
  // A null view must be printed too, not dereferenced.
  EXPECT_EQ(log.lines()[1], "ERROR: Attempted to swap non-existent view: QWidget(0x0)");
  EXPECT_TRUE(log.lines()[2].startsWith("ERROR: Attempted to move non-existent view: QLabel("))
      << log.lines()[2].toStdString();
}

TEST(JNWSplitViewController, ScrollViewsScrollVerticallyOnlyAndFillTheirWidth) {
  auto* tall = new QLabel("tall");
  tall->setMinimumHeight(2000);
  // The caller owns the scroll area, and the area owns the label, so the label is not deleted
  // separately.
  std::unique_ptr<QScrollArea> area(JNWSplitViewController::scrollViewforView(tall));
  EXPECT_EQ(area->widget(), tall);
  EXPECT_TRUE(area->widgetResizable());
  EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_TRUE(area->autoFillBackground());
  // The label needs at least 2000 in height and gets 200, so the vertical bar must appear while
  // the width follows the viewport.
  area->resize(300, 200);
  harness::showWindow(area.get());
  EXPECT_EQ(tall->width(), area->viewport()->width());
  EXPECT_TRUE(area->verticalScrollBar()->isVisible());
  EXPECT_GT(area->verticalScrollBar()->maximum(), 0);

  // Declared before the scroll view, so it is destroyed after the text view that uses it. The 400
  // letters have no space between them, so they fit a width of 300 only if the line breaks inside
  // the word.
  platform::BasicTextStorage storage(QString(400, u'x'), {});
  auto* view = new platform::TextView(&storage);
  std::unique_ptr<platform::ScrollView> scroll(JNWSplitViewController::scrollViewForTextView(view));
  EXPECT_EQ(scroll->documentView(), view);
  EXPECT_EQ(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_TRUE(view->textContainer().widthTracksTextView());
  scroll->resize(300, 200);
  harness::showWindow(scroll.get());
  // The long line wraps at the view's width.
  EXPECT_GT(view->layoutManager().lineFragmentsForCharacterRange({0, 400}).size(), 1u);
}
