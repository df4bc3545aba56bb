// The split view controller's items: observable collapse, limits, animation.
#include "platform/widgets/split_view.h"

#include <gtest/gtest.h>

#include "platform/property_observer.h"
#include "tests/platform/widgets/harness.h"

using namespace platform;

namespace {

// Neither the controller nor the item is deleted by the tests; the controller gets the split as
// its parent, and the returned pointer is used only while the split exists.
SplitViewItem* addPane(SplitViewController& split) {
  auto* controller = new ViewController(&split);
  auto* item = new SplitViewItem(controller);
  split.addSplitViewItem(item);
  return item;
}

}  // namespace

TEST(SplitView, CollapseWithoutAnimationChangesCollapsedBeforeReturning) {
  SplitViewController split;
  addPane(split);
  SplitViewItem* item = addPane(split);
  item->setCanCollapse(true);
  split.view()->resize(400, 300);
  harness::showWindow(split.view());
  int observed = 0;
  // The counter is declared before the token, so it outlives the observation that writes to it.
  auto token = observeProperty(item, "collapsed", [&] { ++observed; });
  bool completed = false;
  split.setItemCollapsed(item, true, false, 0.3, [&] { completed = true; });
  EXPECT_TRUE(item->isCollapsed());
  EXPECT_EQ(observed, 1);
  EXPECT_FALSE(completed);  // the completion runs later, from the event loop
  // Hiding is checked only after the completion has run, not on return from the call.
  EXPECT_TRUE(harness::spinUntil([&] { return completed; }));
  EXPECT_TRUE(item->view()->isHidden());
  // Expanding passes an empty completion, so the wait polls the view itself.
  split.setItemCollapsed(item, false, true, 0.05, {});
  EXPECT_TRUE(harness::spinUntil([&] { return !item->view()->isHidden(); }));
}

TEST(SplitView, AnimationEndingAfterItsControllerIsGoneCallsNothing) {
  // Declared outside the block because the completion holds a reference to it and could outlast
  // the controller.
  bool called = false;
  {
    auto split = std::make_unique<SplitViewController>();
    addPane(*split);
    SplitViewItem* item = addPane(*split);
    split->view()->resize(400, 300);
    harness::showWindow(split->view());
    split->setItemCollapsed(item, true, true, 0.2, [&] { called = true; });
  }
  // 300 ms outlasts the 0.2 s animation, so a late completion would have time to show.
  harness::spinFor(std::chrono::milliseconds(300));
  EXPECT_FALSE(called);
}

TEST(SplitView, EveryMinimumLengthStaysTheStrictestApplies) {
  SplitViewController split;
  SplitViewItem* item = addPane(split);
  item->addMinimumLength(120);
  // The looser 80 comes second: both entries are kept, yet the view's minimum stays 120, so the
  // last one added does not win.
  item->addMinimumLength(80);
  item->addMaximumLength(300);
  EXPECT_EQ(item->minimumLengths().size(), 2u);
  EXPECT_EQ(item->view()->minimumWidth(), 120);
  EXPECT_EQ(item->view()->maximumWidth(), 300);
}
