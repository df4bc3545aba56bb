// qt_test_support.h: the application object of the platform tests, waiting
// for the main queue, files far larger than memory, small file trees and the
// messages logged.
#ifndef TESTS_PLATFORM_QT_TEST_SUPPORT_H_
#define TESTS_PLATFORM_QT_TEST_SUPPORT_H_

#include <QEvent>
#include <QObject>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qt_test_support {

// How long a wait for an event goes on before the test takes it for a hang:
// long enough for a loaded machine, so that no verdict depends on its speed.
inline constexpr std::chrono::milliseconds kHangGuard{std::chrono::minutes(2)};

// Runs the event loop until done() answers true or the timeout passes; answers done().
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kHangGuard);

// Runs the event loop for the given time.
void spinFor(std::chrono::milliseconds time);

// Makes (or cuts) the file `size` bytes long without writing them: a sparse
// file takes no room on the disk, and a test that opens it allocates nothing
// when it is refused before it is read.
void makeSparseFile(const QString& path, std::int64_t size);

// Writes each file (a path under `root`, its text), making its folders;
// false when one cannot be written.
bool writeFiles(const QString& root, const std::map<std::string, std::string>& files);

// The messages logged (qWarning and the like) while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  static std::vector<QString>& lines();
  // How many lines hold `part`.
  int count(const QString& part) const;

 private:
  QtMessageHandler m_previous;
};

// Counts the paint events of a widget.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QObject* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

}  // namespace qt_test_support

#endif  // TESTS_PLATFORM_QT_TEST_SUPPORT_H_
