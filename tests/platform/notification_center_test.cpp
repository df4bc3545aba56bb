/*
 * Checks how a notification center hands posts to its observers: which ones are called, in what
 * order, on which thread, and until when. addObserver returns a token that keeps the observer
 * registered, and resetting the token ends that. Calls run inside post, so the tests can read what
 * their observers recorded as soon as it returns. The last test posts from several threads while
 * observers come and go.
 */
#include "platform/notification_center.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dispatch.h"

using platform::Notification;
using platform::NotificationCenter;

TEST(NotificationCenter, DeliversByNameAndSender) {
  NotificationCenter center;
  // Senders are matched by address, not by value, so two equal ints serve as two different
  // senders.
  const int wrapperA = 0, wrapperB = 0;
  std::vector<std::string> seen;
  auto anySender = center.addObserver("ZRNEngineDBUpdatedNotification", nullptr,
                                      [&](const Notification&) { seen.push_back("any"); });
  auto onlyA = center.addObserver("ZRNEngineDBUpdatedNotification", &wrapperA,
                                  [&](const Notification&) { seen.push_back("A"); });
  // An observer with neither name nor sender hears every post.
  auto everything = center.addObserver(
      {}, nullptr, [&](const Notification& n) { seen.push_back("all:" + n.name.toStdString()); });

  center.post("ZRNEngineDBUpdatedNotification", &wrapperB);
  EXPECT_EQ(seen, (std::vector<std::string>{"any", "all:ZRNEngineDBUpdatedNotification"}));
  seen.clear();
  center.post("ZRNEngineDBUpdatedNotification", &wrapperA);
  EXPECT_EQ(seen, (std::vector<std::string>{"any", "A", "all:ZRNEngineDBUpdatedNotification"}));
  seen.clear();
  center.post("PreviewWebViewCallback", &wrapperA);
  EXPECT_EQ(seen, (std::vector<std::string>{"all:PreviewWebViewCallback"}));
}

TEST(NotificationCenter, CarriesSenderAndUserInfo) {
  NotificationCenter center;
  const int pane = 0;
  Notification got;
  auto token = center.addObserver("PreviewWebViewCallback", nullptr,
                                  [&](const Notification& n) { got = n; });
  center.post("PreviewWebViewCallback", &pane, {{"scrollY", 120.5}});
  EXPECT_EQ(got.sender, &pane);
  EXPECT_EQ(got.userInfo.value("scrollY").toDouble(), 120.5);
}

TEST(NotificationCenter, DeliversOnThePostingThread) {
  NotificationCenter center;
  std::thread::id deliveredOn;
  auto token = center.addObserver(
      "n", nullptr, [&](const Notification&) { deliveredOn = std::this_thread::get_id(); });
  platform::SerialQueue engineQ("engine Q");
  std::thread::id queueThread;
  // sync returns after the block has run, so both ids are set before they are compared.
  engineQ.sync([&] {
    queueThread = std::this_thread::get_id();
    center.post("n", nullptr);
  });
  EXPECT_EQ(deliveredOn, queueThread);
}

// An observer removed by an earlier observer of the same delivery is not called.
TEST(NotificationCenter, ObserverRemovedDuringDeliveryIsNotCalled) {
  NotificationCenter center;
  int secondCalls = 0;
  // Created empty so that the first observer can capture it before the second exists. The first
  // must be added first, because delivery follows the order of adding.
  auto second = std::make_unique<platform::ObservationToken>();
  auto first = center.addObserver("n", nullptr, [&](const Notification&) { second.reset(); });
  *second = center.addObserver("n", nullptr, [&](const Notification&) { ++secondCalls; });
  center.post("n", nullptr);
  EXPECT_EQ(secondCalls, 0);
}

// Observers released in any order, also twice or after their center is
// gone, leave the others called in the order they were added.
TEST(NotificationCenter, ReleasingObserversKeepsTheOthersInOrder) {
  auto center = std::make_unique<NotificationCenter>();
  std::vector<int> called;
  std::vector<platform::ObservationToken> tokens;
  const auto add = [&](int n) {
    tokens.push_back(center->addObserver(
        "n", nullptr, [&called, n](const Notification&) { called.push_back(n); }));
  };
  for (int n = 0; n < 6; ++n) add(n);
  // Index 3 comes twice: the second reset finds an empty token and must do nothing.
  for (int n : {3, 0, 5, 3}) tokens[std::size_t(n)].reset();
  center->post("n", nullptr);
  EXPECT_EQ(called, (std::vector<int>{1, 2, 4}));
  add(6);
  tokens[2].reset();
  called.clear();
  center->post("n", nullptr);
  EXPECT_EQ(called, (std::vector<int>{1, 4, 6}));
  // Tokens 1, 4 and 6 are still held here, so clearing them releases observers whose center no
  // longer exists.
  center.reset();
  tokens.clear();
}

// An observer destroyed on one thread while others post: no call reaches freed
// state once the token is gone (AddressSanitizer reports any that does).
TEST(NotificationCenter, ObserverDestroyedWhilePostingFromWorkers) {
  NotificationCenter center;
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  for (int i = 0; i < 3; ++i)
    posters.emplace_back([&] {
      while (!stop) center.post("tick", nullptr);
    });
  for (int round = 0; round < 200; ++round) {
    struct Observer {
      std::vector<int> hits;
      platform::ObservationToken token;
    };
    auto observer = std::make_unique<Observer>();
    // The callback holds a plain pointer, so the token must be reset before the observer is freed.
    Observer* raw = observer.get();
    observer->token =
        center.addObserver("tick", nullptr, [raw](const Notification&) { raw->hits.push_back(1); });
    std::this_thread::yield();
    observer->token.reset();  // waits for a call in progress
    observer.reset();
  }
  // The posters use center and stop by reference, so they must be joined before either goes out of
  // scope.
  stop = true;
  for (auto& t : posters) t.join();
  SUCCEED();
}
