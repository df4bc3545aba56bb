#include "platform/widgets/workspace.h"

#include <unistd.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <mutex>

#include "platform/dispatch.h"

namespace platform {
namespace {

std::mutex gOpenerMutex;
WorkspaceOpener gOpener;

bool defaultOpen(const WorkspaceRequest& request) {
  switch (request.kind) {
    case WorkspaceRequest::Kind::openUrl: {
      bool opened = false;
      mainSync([&] { opened = QDesktopServices::openUrl(request.url); });
      return opened;
    }
    case WorkspaceRequest::Kind::revealInFolder: {
      const QFileInfo info(request.path);
      const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
      bool opened = false;
      mainSync([&] { opened = QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
      return opened;
    }
    case WorkspaceRequest::Kind::openWithApplication:
      // The path is one argument of the program: nothing is read by a shell.
      return QProcess::startDetached(request.application, {request.path});
    case WorkspaceRequest::Kind::openWithDesktopApplication: {
      const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
      if (gio.isEmpty()) return false;
      return QProcess::startDetached(
          gio, {QStringLiteral("launch"), request.application, request.url.toString()});
    }
  }
  return false;
}

bool dispatchRequest(const WorkspaceRequest& request) {
  WorkspaceOpener opener;
  {
    std::lock_guard lock(gOpenerMutex);
    opener = gOpener;
  }
  return opener ? opener(request) : defaultOpen(request);
}

}  // namespace

WorkspaceOpener setWorkspaceOpener(WorkspaceOpener opener) {
  std::lock_guard lock(gOpenerMutex);
  return std::exchange(gOpener, std::move(opener));
}

bool openUrl(const QUrl& url) {
  if (!url.isValid() || url.isEmpty()) return false;
  return dispatchRequest({WorkspaceRequest::Kind::openUrl, url, {}, {}});
}

bool revealInFileManager(const QString& path) {
  if (path.isEmpty() || !QFileInfo::exists(path)) return false;
  return dispatchRequest(
      {WorkspaceRequest::Kind::revealInFolder, {}, QFileInfo(path).absoluteFilePath(), {}});
}

bool openWithApplication(const QString& path, const QString& application) {
  if (path.isEmpty() || application.isEmpty() || !QFileInfo::exists(path)) return false;
  QString program = application;
  if (!application.contains(u'/')) program = QStandardPaths::findExecutable(application);
  if (program.isEmpty() || !QFileInfo(program).isExecutable()) return false;
  return dispatchRequest({WorkspaceRequest::Kind::openWithApplication,
                          {},
                          QFileInfo(path).absoluteFilePath(),
                          program});
}

QString desktopEntryPath(const QString& desktopId) {
  if (desktopId.isEmpty() || desktopId.contains(u'/') || desktopId.startsWith(u'.')) return {};
  const QString file = desktopId.endsWith(QLatin1String(".desktop"))
                           ? desktopId
                           : desktopId + QStringLiteral(".desktop");
  return QStandardPaths::locate(QStandardPaths::ApplicationsLocation, file);
}

bool openUrlWithDesktopApplication(const QUrl& url, const QString& desktopId) {
  if (!url.isValid() || url.isEmpty()) return false;
  const QString entry = desktopEntryPath(desktopId);
  if (entry.isEmpty()) return false;
  return dispatchRequest({WorkspaceRequest::Kind::openWithDesktopApplication, url, {}, entry});
}

bool isApplicationRunning(const QString& name) {
  if (name.isEmpty() || name.contains(u'/')) return false;
  const uid_t me = getuid();
  const QDir proc("/proc");
  for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    pid.toInt(&numeric);
    if (!numeric) continue;
    const QFileInfo info(proc.filePath(pid));
    if (info.ownerId() != me) continue;
    QFile cmdline(proc.filePath(pid) + "/cmdline");
    if (!cmdline.open(QIODevice::ReadOnly)) continue;
    const QByteArray argv0 = cmdline.readAll().split('\0').value(0);
    if (QFileInfo(QString::fromLocal8Bit(argv0)).fileName() == name) return true;
  }
  return false;
}

}  // namespace platform
