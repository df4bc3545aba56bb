/*
 * Turns a folder's inotify events into delayed calls about one file in it. monitorFile() sets up
 * the descriptor, the folder watch, the socket notifier and the single-shot timer. The notifier
 * calls readEvents(), which drains the descriptor and starts the timer, whose timeout calls the
 * handler.
 */
#include "platform/widgets/file_monitor.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <cstring>

namespace platform {

std::unique_ptr<FileMonitor> FileMonitor::monitorFile(const QString& path, Handler handler,
                                                      int latencyMilliseconds) {
  const QFileInfo info(path);
  std::unique_ptr<FileMonitor> monitor(new FileMonitor);
  monitor->m_path = info.absoluteFilePath();
  monitor->m_name = QFile::encodeName(info.fileName());
  monitor->m_handler = std::move(handler);
  monitor->m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (monitor->m_fd < 0) return nullptr;
  monitor->m_watch =
      ::inotify_add_watch(monitor->m_fd, QFile::encodeName(info.absolutePath()).constData(),
                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                              IN_MODIFY | IN_ONLYDIR);
  // The descriptor is closed by the destructor, which the unique_ptr runs on these early returns.
  if (monitor->m_watch < 0) return nullptr;
  FileMonitor* raw = monitor.get();
  monitor->m_notifier = new QSocketNotifier(monitor->m_fd, QSocketNotifier::Read, raw);
  connect(monitor->m_notifier, &QSocketNotifier::activated, raw, [raw] { raw->readEvents(); });
  monitor->m_latency.setSingleShot(true);
  monitor->m_latency.setInterval(latencyMilliseconds);
  connect(&monitor->m_latency, &QTimer::timeout, raw, [raw] {
    // Existence is tested when the timer fires, so a file deleted and recreated within the latency
    // counts as changed, not removed.
    if (raw->m_handler) raw->m_handler(!QFileInfo::exists(raw->m_path));
  });
  return monitor;
}

FileMonitor::~FileMonitor() {
  if (m_fd >= 0) ::close(m_fd);
}

void FileMonitor::readEvents() {
  alignas(inotify_event) char buffer[8192];
  bool relevant = false;
  for (;;) {
    ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (char* p = buffer; p < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(p);
      if (event->len > 0 && std::strcmp(event->name, m_name.constData()) == 0) relevant = true;
      p += sizeof(inotify_event) + event->len;
    }
  }
  // Starting a running timer begins its interval anew: at 50 ms, events at 0 and 30 ms give one
  // call at about 80 ms.
  if (relevant) m_latency.start();
}

}  // namespace platform
