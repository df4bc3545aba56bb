/*
 * Checks platform::observeProperty against a small QObject with one notifying and one silent
 * property. A successful call gives a token that keeps the callback connected until it is reset,
 * and a refused one gives a token that tests false. The callbacks capture the tests' locals by
 * reference.
 */
#include "platform/property_observer.h"

#include <gtest/gtest.h>

#include <QObject>
#include <memory>
#include <thread>

namespace {

// A split item's collapsed state, as an observable property.
class SplitItem : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool collapsed READ collapsed WRITE setCollapsed NOTIFY collapsedChanged)
  Q_PROPERTY(int plain READ plain)

 public:
  bool collapsed() const { return collapsed_; }
  // Stores before emitting, so a callback that reads collapsed() sees the new value. It emits on
  // every call, even when the value stays the same.
  void setCollapsed(bool c) {
    collapsed_ = c;
    emit collapsedChanged();
  }
  int plain() const { return 0; }

 signals:
  void collapsedChanged();

 private:
  bool collapsed_ = false;
};

}  // namespace

TEST(PropertyObserver, CallsOnEachChangeUntilReleased) {
  SplitItem item;
  int calls = 0;
  bool seen = false;
  auto token = platform::observeProperty(&item, "collapsed", [&] {
    ++calls;
    seen = item.collapsed();
  });
  ASSERT_TRUE(token);
  item.setCollapsed(true);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(seen);
  token.reset();
  item.setCollapsed(false);
  EXPECT_EQ(calls, 1);
}

TEST(PropertyObserver, RunsOnTheChangingThread) {
  SplitItem item;
  std::thread::id calledOn;
  auto token =
      platform::observeProperty(&item, "collapsed", [&] { calledOn = std::this_thread::get_id(); });
  std::thread::id worker;
  std::thread t([&] {
    worker = std::this_thread::get_id();
    // The item belongs to the main thread, where no event loop runs during this test: a queued
    // call would leave calledOn at its default id. The join() below makes both ids readable
    // without a race.
    item.setCollapsed(true);
  });
  t.join();
  EXPECT_EQ(calledOn, worker);
}

TEST(PropertyObserver, RefusesWhatCannotBeObserved) {
  SplitItem item;
  EXPECT_FALSE(platform::observeProperty(nullptr, "collapsed", [] {}));
  EXPECT_FALSE(platform::observeProperty(&item, "missing", [] {}));
  EXPECT_FALSE(platform::observeProperty(&item, "plain", [] {}));  // no notify signal
}

TEST(PropertyObserver, TokenOutlivesTheObservedObject) {
  auto item = std::make_unique<SplitItem>();
  int calls = 0;
  auto token = platform::observeProperty(item.get(), "collapsed", [&] { ++calls; });
  item.reset();
  token.reset();  // the object is gone: nothing to remove
  EXPECT_EQ(calls, 0);
}

#include "property_observer_test.moc"
