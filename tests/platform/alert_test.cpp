/*
 * Drives runAlert and showAlertLater with a scripted presenter, so that an alert gets a prepared
 * answer and is recorded. Answers count up from 1000 for the first button. The presenter is a
 * single shared slot that a ScriptedAlertResponder fills while it lives, so a test that swaps in
 * its own presenter puts the scripted one back at the end.
 */
#include "platform/alert.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dispatch.h"
#include "tests/platform/qt_test_support.h"

using namespace platform;

TEST(Alert, ScriptedResponderAnswersInOrderAndRecords) {
  ScriptedAlertResponder responder({kAlertSecondButtonReturn, kAlertThirdButtonReturn});
  const Alert alert{
      "File has changed", "Reload it?", AlertStyle::informational, {"Reload", "Keep", "Compare"}};
  EXPECT_EQ(runAlert(alert), 1001);
  EXPECT_EQ(runAlert(alert), 1002);
  EXPECT_EQ(runAlert(alert), 1000);  // script used up: the default button
  Alert keeping = alert;
  // The index counts from zero: 1000 + 1 gives 1001, as the script is already used up.
  keeping.defaultButton = 1;
  EXPECT_EQ(runAlert(keeping), 1001);
  ASSERT_EQ(responder.alerts().size(), 4u);
  EXPECT_EQ(responder.alerts()[0].messageText, "File has changed");
  EXPECT_EQ(responder.alerts()[0].buttons.size(), 3);
}

// Asked from a background queue, the alert runs on the main thread and the
// caller gets the scripted answer.
TEST(Alert, RequestFromABackgroundQueueRunsOnTheMainThread) {
  std::atomic<bool> presentedOnMain{false};
  ScriptedAlertResponder responder({kAlertSecondButtonReturn});
  AlertPresenter scripted = setAlertPresenter({});
  setAlertPresenter([&](const Alert& a) {
    presentedOnMain = isMainThread();
    return scripted(a);
  });
  // Zero can mean no answer yet, as the button codes start at 1000.
  std::atomic<int> answer{0};
  backgroundAsync([&] {
    answer = runAlert(Alert{"Copy your files", "", AlertStyle::warning, {}});
  });
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return answer.load() != 0; }));
  EXPECT_EQ(answer.load(), 1001);
  EXPECT_TRUE(presentedOnMain);
  setAlertPresenter(std::move(scripted));
}

TEST(Alert, ShowLaterReturnsAtOnceAndShowsOnTheMainQueue) {
  ScriptedAlertResponder responder;
  std::thread worker([] { showAlertLater(Alert{"Error", "text", AlertStyle::warning, {}}); });
  // Joining proves that the call returned without the main queue having run, so nothing is
  // recorded yet.
  worker.join();
  EXPECT_TRUE(responder.alerts().empty());
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return responder.alerts().size() == 1; }));
}

TEST(Alert, ResponderRestoresThePreviousPresenter) {
  ScriptedAlertResponder outer({1002});
  {
    ScriptedAlertResponder inner({1001});
    EXPECT_EQ(runAlert(Alert{}), 1001);
  }
  EXPECT_EQ(runAlert(Alert{}), 1002);
}
