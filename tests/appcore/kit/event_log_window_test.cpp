// The Event Log window over a real event log: shown through the responder
// chain, searched, selected, following commits from other threads, cleared,
// and reopened at its saved frame.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <thread>

#include "appcore/kit/app_delegate.h"
#include "appcore/kit/sqlite_document_view_controller.h"
#include "appcore/log/log.h"
#include "platform/alert.h"
#include "platform/user_defaults.h"
#include "platform/widgets/menu.h"
#include "platform/widgets/workspace.h"
#include "tests/platform/widgets/harness.h"

namespace {

class EventLogWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QFile::remove(JNWAppDelegate::logPath());
    JNWAppDelegate::initialize();
    ASSERT_NE(app_log_db(), nullptr);
    app_log_info(4, "Opened the first document", "alpha.zn");
    app_log_warning(8, "Export took long", "beta.zn");
    app_log_error(64, "Could not read the glossary", "gamma.zn");
    delegate = std::make_unique<JNWAppDelegate>();
    platform::setApplicationDelegate(delegate.get());
  }
  void TearDown() override {
    delegate->applicationWillTerminate();
    delegate.reset();
    EXPECT_EQ(app_log_db(), nullptr);
  }

  static std::int64_t eventCount() {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(app_log_db(), "SELECT count(*) FROM event", -1, &statement, nullptr);
    sqlite3_step(statement);
    const std::int64_t count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return count;
  }

  std::unique_ptr<JNWAppDelegate> delegate;
};

}  // namespace

TEST_F(EventLogWindowTest, ShowsSearchesSelectsFollowsAndClearsTheLog) {
  ASSERT_TRUE(platform::sendAction("showLog:"));
  JNWAppLog& log = JNWAppLog::sharedController();
  platform::Window* window = log.windowController()->window();
  ASSERT_TRUE(harness::spinUntil([&] { return window->isVisible(); }));
  EXPECT_EQ(window->windowTitle(), "Event Log");

  JNWSQLiteDocumentViewController* browser = log.documentViewController();
  JNWSQLiteTableView* table = browser->tableView();
  const std::int64_t events = eventCount();  // the launch record and the three above
  EXPECT_EQ(table->numberOfRows(), events);
  ASSERT_NE(table->searchField(), nullptr);
  ASSERT_NE(table->popupButton(), nullptr);
  EXPECT_NE(table->popupButton()->findText("event"), -1);
  EXPECT_EQ(table->popupButton()->currentText(), "event");

  JNWSQLiteStackView* form = browser->stackView();
  ASSERT_FALSE(form->arrangedSubviews().empty());
  EXPECT_EQ(qobject_cast<QLabel*>(form->arrangedSubviews().front())->text(), "Item Focus");
  EXPECT_EQ(form->fieldForColumn("rowid"), nullptr);
  auto* timestamp = qobject_cast<QLineEdit*>(form->fieldForColumn("timestamp"));
  auto* description = qobject_cast<QLineEdit*>(form->fieldForColumn("description"));
  ASSERT_TRUE(timestamp && description);
  EXPECT_TRUE(timestamp->isReadOnly());
  EXPECT_FALSE(description->isReadOnly());

  // A word typed into the search field leaves the matching rows.
  table->searchField()->setFocus();
  harness::typeText(table->searchField(), "glossary");
  EXPECT_EQ(table->numberOfRows(), 1);
  EXPECT_EQ(table->objectValue("description", 0).toString(), "Could not read the glossary");

  // Selecting the row fills the form; the timestamp reads as a date and time.
  table->selectRowIndexes({0});
  EXPECT_EQ(description->text(), "Could not read the glossary");
  EXPECT_TRUE(QDateTime::fromString(timestamp->text(), "yyyy-MM-dd HH:mm:ss").isValid())
      << timestamp->text().toStdString();
  table->searchField()->clear();
  EXPECT_EQ(table->numberOfRows(), events);
  EXPECT_EQ(table->SQLiteSelectedRowQuery(),
            QString("WHERE rowid = %1").arg(table->SQLiteSelectedRow()));

  // An event written on another thread appears after its commit.
  std::thread writer([] { app_log_info(4, "Written elsewhere", nullptr); });
  writer.join();
  EXPECT_TRUE(harness::spinUntil([&] { return table->numberOfRows() == events + 1; }));
  EXPECT_EQ(description->text(), "Could not read the glossary");  // the selection was kept

  ASSERT_TRUE(platform::sendAction("clearLog:"));
  EXPECT_TRUE(harness::spinUntil([&] { return table->numberOfRows() == 0; }));
  EXPECT_FALSE(harness::grabWindow(window).isNull());
}

TEST_F(EventLogWindowTest, ReopensAtItsSavedFrame) {
  platform::UserDefaults::standard().removeValue(
      platform::Window::frameDefaultsKey("--Event Log Window Frame"));
  ASSERT_TRUE(platform::sendAction("showLog:"));
  platform::Window* window = JNWAppLog::sharedController().windowController()->window();
  window->setGeometry(30, 40, 600, 640);
  harness::spinFor(std::chrono::milliseconds(20));
  JNWAppLog::releaseShared();
  ASSERT_TRUE(platform::sendAction("showLog:"));
  window = JNWAppLog::sharedController().windowController()->window();
  EXPECT_EQ(window->geometry(), QRect(30, 40, 600, 640));
}

// "revealLogFile:" through the responder chain shows the log file itself in
// the file manager.
TEST_F(EventLogWindowTest, RevealLogFileShowsTheLogInTheFileManager) {
  std::vector<platform::WorkspaceRequest> requests;
  platform::WorkspaceOpener previous =
      platform::setWorkspaceOpener([&](const platform::WorkspaceRequest& request) {
        requests.push_back(request);
        return true;
      });
  ASSERT_TRUE(QFile::exists(JNWAppDelegate::logPath()));
  EXPECT_TRUE(platform::sendAction("revealLogFile:"));
  platform::setWorkspaceOpener(std::move(previous));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, platform::WorkspaceRequest::Kind::revealInFolder);
  EXPECT_EQ(requests[0].path, JNWAppDelegate::logPath());
}

// The simple alert: a warning titled by the title, explaining with the
// message, one OK button; asked for from another thread it is queued for
// the main thread and the caller does not wait.
TEST(AppDelegate, SimpleAlertIsAWarningShownLaterOnTheMainThread) {
  platform::ScriptedAlertResponder alerts;
  std::thread([] {
    JNWAppDelegate::simpleAlertWithMessage("The file could not be read.", "Warning");
  }).join();
  EXPECT_TRUE(alerts.alerts().empty());  // nothing until the main queue runs
  ASSERT_TRUE(harness::spinUntil([&] { return alerts.alerts().size() == 1; }));
  const platform::Alert alert = alerts.alerts().front();
  EXPECT_EQ(alert.style, platform::AlertStyle::warning);
  EXPECT_EQ(alert.messageText, "Warning");
  EXPECT_EQ(alert.informativeText, "The file could not be read.");
  EXPECT_EQ(alert.buttons, QStringList{"OK"});
}

TEST(AppDelegate, TimeInUseTexts) {
  EXPECT_EQ(JNWAppDelegate::timeInUseText(3600), "Over an hour.");
  EXPECT_EQ(JNWAppDelegate::timeInUseText(7300), "Over 2 hours.");
  EXPECT_EQ(JNWAppDelegate::timeInUseText(59), "Over 59 seconds.");
  EXPECT_EQ(JNWAppDelegate::timeInUseText(61), "Over 1 minutes.");
  EXPECT_EQ(JNWAppDelegate::timeInUseText(0), "Over 0 seconds.");
}

TEST(AppDelegate, TerminatingWhileInactiveAddsNoTime) {
  platform::UserDefaults::standard().setValue("timeInUse", 10.0);
  JNWAppDelegate delegate;
  delegate.updateTotalTime();  // never active
  EXPECT_EQ(platform::UserDefaults::standard().doubleValue("timeInUse"), 10.0);
  delegate.applicationDidBecomeActive();
  delegate.applicationDidResignActive();
  EXPECT_GE(platform::UserDefaults::standard().doubleValue("timeInUse"), 10.0);
  EXPECT_FALSE(delegate.startupDate.isValid());
}

TEST(AppDelegate, CenterWindowCentresWithinItsOwnScreen) {
  QWidget window;
  window.resize(200, 100);
  harness::showWindow(&window);
  JNWAppDelegate::centerWindow(&window);
  const QRect screen = window.screen()->geometry();
  EXPECT_EQ(window.frameGeometry().center().x() / 2, screen.center().x() / 2);
  EXPECT_TRUE(screen.contains(window.frameGeometry()));
  // Larger than the screen: reduced to it and placed at the screen's origin.
  window.resize(screen.width() + 500, screen.height() + 500);
  JNWAppDelegate::centerWindow(&window);
  EXPECT_LE(window.width(), screen.width());
  EXPECT_EQ(window.frameGeometry().topLeft(), screen.topLeft());
}
