// The application frame owns its QApplication, so it runs in a program of its own.
#include "platform/widgets/application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <vector>

#include "platform/alert.h"
#include "platform/app_environment.h"
#include "platform/dispatch.h"

using namespace platform;

// Drives one Application through a full run, from construction to exit code, while its hooks
// append to a shared list whose order is compared at the end. The launch hook emits the state
// changes by hand and starts the thread that ends the loop.
TEST(Application, RunsHooksInOrderAroundTheMainLoop) {
  QTemporaryDir home;
  // Set before the Application exists, so that the paths checked at the end fall under the
  // temporary home.
  qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
  int argc = 1;
  char name[] = "application_test";
  char* argv[] = {name, nullptr};
  // Declared outside the block because the hooks hold it by reference and it is read after the
  // Application is destroyed.
  std::vector<std::string> events;
  {
    Application app(argc, argv);
    EXPECT_EQ(QCoreApplication::applicationName(), "Quivera");
    EXPECT_EQ(QCoreApplication::organizationName(), "Zarnith Software");
    app.onLaunch([&] {
      events.push_back("launch");
      emit app.qApplication()->applicationStateChanged(Qt::ApplicationActive);
      emit app.qApplication()->applicationStateChanged(Qt::ApplicationActive);  // no change
      emit app.qApplication()->applicationStateChanged(Qt::ApplicationInactive);
      // A worker ends the loop; its hop lands on the main queue.
      std::thread([] { Application::terminate(3); }).detach();
    });
    app.onActivate([&] { events.push_back("activate"); });
    app.onDeactivate([&] { events.push_back("deactivate"); });
    app.onTerminate([&] { events.push_back("terminate"); });
    // Queued ahead of run(), this block is expected to execute even before the launch hook.
    mainAsync([&] { events.push_back("queued before run"); });
    EXPECT_EQ(app.run(), 3);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"queued before run", "launch", "activate",
                                              "deactivate", "terminate"}));
  EXPECT_EQ(supportFolderPath(), home.path() + "/data/Zarnith Software");
  EXPECT_EQ(settingsFilePath(), home.path() + "/Zarnith Software/Quivera.json");
  EXPECT_GT(bootTime(), 1000000000);
}
