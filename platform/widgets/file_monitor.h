// file_monitor.h: notice when another program changes, replaces or deletes a
// file. Watches the file's folder (never recursively) through inotify and
// keeps only events for the file's name, so a file that a program replaces by
// renaming a new one over it is still followed.
//
// Events are gathered for a short latency and delivered as one call on the
// thread that made the monitor, which must run a Qt event loop.
#ifndef PLATFORM_WIDGETS_FILE_MONITOR_H_
#define PLATFORM_WIDGETS_FILE_MONITOR_H_

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace platform {

class FileMonitor : public QObject {
  Q_OBJECT
 public:
  // changed: the file was written, created or renamed into place; removed:
  // no file of that name remains.
  using Handler = std::function<void(bool removed)>;

  // Null when the folder cannot be watched.
  static std::unique_ptr<FileMonitor> monitorFile(const QString& path, Handler handler,
                                                  int latencyMilliseconds = 50);
  ~FileMonitor() override;

  QString path() const { return m_path; }

 private:
  FileMonitor() = default;
  void readEvents();

  QString m_path;
  QByteArray m_name;
  Handler m_handler;
  int m_fd = -1;
  int m_watch = -1;
  QSocketNotifier* m_notifier = nullptr;
  QTimer m_latency;
};

}  // namespace platform

#endif  // PLATFORM_WIDGETS_FILE_MONITOR_H_
