/*
 * Gives the platform tests an application object and the means to pump its events, write files and
 * collect log messages. A global environment, registered during static initialization, makes the
 * application in SetUp and destroys it in TearDown; the two spin functions need it alive. Captured
 * messages go to one static vector shared by all LogCapture objects, because a Qt message handler
 * is a plain function pointer and cannot carry an object.
 */
#include "tests/platform/qt_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>

#if defined(ZRN_TEST_GUI_APP) || defined(ZRN_TEST_WEB_APP)
#include <QApplication>
#endif
#if defined(ZRN_TEST_WEB_APP)
#include "platform/web/web_view.h"
#endif

namespace qt_test_support {

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout.count()) {
      // Another thread may meet the condition between the loop's check and the clock's, so it is
      // asked once more before a timeout is reported.
      if (done()) return true;
      std::fprintf(stderr, "spinUntil: gave up after %lld ms\n",
                   static_cast<long long>(timeout.count()));
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents returns at once when nothing is pending; the sleep keeps the wait from using a
    // whole core.
    QThread::msleep(1);
  }
  return true;
}

void spinFor(std::chrono::milliseconds time) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < time.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

bool writeFiles(const QString& root, const std::map<std::string, std::string>& files) {
  for (const auto& [name, text] : files) {
    const QString path = root + QLatin1Char('/') + QString::fromStdString(name);
    QFile file(path);
    // The folders come first, since open() creates a file but not its parents. A short write fails
    // too, and files written earlier stay in place.
    if (!QDir().mkpath(QFileInfo(path).path()) || !file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()))
      return false;
  }
  return true;
}

LogCapture::LogCapture() {
  // Cleared at the start, not in the destructor, so the lines can still be read after a capture
  // ends.
  lines().clear();
  m_previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& m) { lines().push_back(m); });
}

LogCapture::~LogCapture() { qInstallMessageHandler(m_previous); }

std::vector<QString>& LogCapture::lines() {
  static std::vector<QString> captured;
  return captured;
}

int LogCapture::count(const QString& part) const {
  return int(std::count_if(lines().begin(), lines().end(),
                           [&](const QString& line) { return line.contains(part); }));
}

// Returns void because ASSERT_TRUE needs it. A failure leaves only this function, and the caller
// runs on.
void makeSparseFile(const QString& path, std::int64_t size) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_TRUE(file.resize(size));
}

namespace {

// One application object for the whole test program, made on the main thread
// before the first test.
class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
#if defined(ZRN_TEST_WEB_APP)
    platform::WebView::registerSchemes();
    platform::WebView::paintIntoWindow();
#endif
#if defined(ZRN_TEST_GUI_APP) || defined(ZRN_TEST_WEB_APP)
    app_ = std::make_unique<QApplication>(argc_, argv_);
#else
    app_ = std::make_unique<QCoreApplication>(argc_, argv_);
#endif
  }
  void TearDown() override { app_.reset(); }

 private:
  // QCoreApplication refers to argc and argv for its whole life, so they are members, declared
  // before app_ and thus destroyed after it.
  int argc_ = 1;
  char name_[16] = "platform_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QCoreApplication> app_;
};

// Google Test takes ownership of the environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

}  // namespace
}  // namespace qt_test_support
