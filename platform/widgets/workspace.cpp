/*
 * Opens addresses, files and folders with the desktop's default handler or a chosen program, and
 * looks for the user's running processes by name. The public open functions check their arguments,
 * resolve paths and programs, and pack the result into a WorkspaceRequest; bad input returns false
 * before an opener is called. dispatchRequest() then hands the request to the installed opener, or
 * to defaultOpen() when there is none. For desktop entries the request carries the entry file's
 * path, and defaultOpen() reads its Exec line and turns it into arguments.
 */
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

// Guards gOpener, which may be replaced and read from different threads. An empty gOpener means
// defaultOpen().
std::mutex gOpenerMutex;
WorkspaceOpener gOpener;

// The Exec value of the entry's "Desktop Entry" group.
QString desktopEntryExec(const QString& entryPath) {
  QFile file(entryPath);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  // Other groups of the file, such as those for extra actions, can have their own Exec keys, so a
  // key counts only while the main group is the current one.
  bool inEntry = false;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.startsWith(u'[')) {
      inEntry = line == QLatin1String("[Desktop Entry]");
    } else if (inEntry && line.startsWith(QLatin1String("Exec"))) {
      // The prefix test also lets longer keys such as "ExecOther" through; comparing the whole
      // trimmed key rejects them, while "Exec = app %f" still yields "app %f".
      const qsizetype equals = line.indexOf(u'=');
      if (equals > 0 && line.left(equals).trimmed() == QLatin1String("Exec"))
        return line.mid(equals + 1).trimmed();
    }
  }
  return {};
}

bool defaultOpen(const WorkspaceRequest& request) {
  switch (request.kind) {
    case WorkspaceRequest::Kind::openUrl: {
      bool opened = false;
      // The result comes back through a captured local, so this relies on mainSync() returning
      // only after the block has run.
      mainSync([&] { opened = QDesktopServices::openUrl(request.url); });
      return opened;
    }
    case WorkspaceRequest::Kind::revealInFolder: {
      const QFileInfo info(request.path);
      // A folder is opened itself; for a file its containing folder is opened, without selecting
      // the file.
      const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
      bool opened = false;
      mainSync([&] { opened = QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
      return opened;
    }
    case WorkspaceRequest::Kind::openWithApplication:
      // The path is one argument of the program: nothing is read by a shell.
      return QProcess::startDetached(request.application, {request.path});
    case WorkspaceRequest::Kind::openWithDesktopEntry: {
      const QString exec = desktopEntryExec(request.application);
      // An empty path marks a request from openUrlWithDesktopEntry(), which fills in only the
      // address.
      QStringList command = request.path.isEmpty() ? desktopEntryCommandForUrl(exec, request.url)
                                                   : desktopEntryCommand(exec, request.path);
      // Empty when the entry has no Exec value or its quotes don't close; takeFirst() needs at
      // least one element.
      if (command.isEmpty()) return false;
      const QString program = command.takeFirst();
      return QProcess::startDetached(program, command);
    }
  }
  return false;
}

bool dispatchRequest(const WorkspaceRequest& request) {
  WorkspaceOpener opener;
  {
    // The opener is copied under the lock and called after its release. The mutex is not
    // recursive, so an opener calling setWorkspaceOpener() would otherwise deadlock, and a slow
    // one would block other threads.
    std::lock_guard lock(gOpenerMutex);
    opener = gOpener;
  }
  return opener ? opener(request) : defaultOpen(request);
}

}  // namespace

// Returns the previous opener so that a caller can put it back later; passing an empty one brings
// back defaultOpen().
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
  // A bare name is searched for in the executable path, giving an empty string when not found; a
  // name with a slash is taken as a path.
  if (!application.contains(u'/')) program = QStandardPaths::findExecutable(application);
  if (program.isEmpty() || !QFileInfo(program).isExecutable()) return false;
  return dispatchRequest({WorkspaceRequest::Kind::openWithApplication,
                          {},
                          QFileInfo(path).absoluteFilePath(),
                          program});
}

QString desktopEntryPath(const QString& desktopId) {
  // Refusing slashes keeps the id a plain file name within the applications directories. Both
  // "editor" and "editor.desktop" find the same entry.
  if (desktopId.isEmpty() || desktopId.contains(u'/')) return {};
  QString name = desktopId;
  if (!name.endsWith(QLatin1String(".desktop"))) name += QLatin1String(".desktop");
  return QStandardPaths::locate(QStandardPaths::ApplicationsLocation, name);
}

bool openWithDesktopEntry(const QString& path, const QString& desktopId) {
  if (path.isEmpty() || !QFileInfo::exists(path)) return false;
  const QString entry = desktopEntryPath(desktopId);
  if (entry.isEmpty()) return false;
  return dispatchRequest({WorkspaceRequest::Kind::openWithDesktopEntry,
                          {},
                          QFileInfo(path).absoluteFilePath(),
                          entry});
}

bool openUrlWithDesktopEntry(const QUrl& url, const QString& desktopId) {
  if (!url.isValid() || url.isEmpty()) return false;
  const QString entry = desktopEntryPath(desktopId);
  if (entry.isEmpty()) return false;
  return dispatchRequest({WorkspaceRequest::Kind::openWithDesktopEntry, url, {}, entry});
}

QStringList desktopEntryCommand(const QString& exec, const QString& path) {
  return desktopEntryCommandForUrl(exec, QUrl::fromLocalFile(path));
}

QStringList desktopEntryCommandForUrl(const QString& exec, const QUrl& url) {
  // Words: blanks separate them; double quotes group, with backslash escapes.
  QStringList words;
  QString word;
  bool quoted = false;
  // Tells an empty quoted word from no word: a pair of quotes with nothing inside gives an empty
  // argument, while a run of blanks gives none.
  bool started = false;
  for (qsizetype i = 0; i < exec.size(); ++i) {
    const QChar c = exec.at(i);
    if (quoted) {
      if (c == u'"') {
        quoted = false;
      } else if (c == u'\\' && i + 1 < exec.size()) {
        // Takes the escaped character as it is, so an escaped quote does not end the group.
        // Outside quotes a backslash is an ordinary character.
        word += exec.at(++i);
      } else {
        word += c;
      }
    } else if (c == u'"') {
      quoted = started = true;
    } else if (c == u' ' || c == u'\t') {
      if (started) words << std::exchange(word, QString());
      started = false;
    } else {
      word += c;
      started = true;
    }
  }
  if (quoted) return {};
  if (started) words << word;
  // Field codes: the file (or an address that names none) in place of %f and
  // %F, the address in place of %u and %U; the others dropped; "%%" is a per
  // cent sign.
  const QString address = QString::fromLatin1(url.toEncoded());
  const QString path = url.isLocalFile() ? url.toLocalFile() : address;
  QStringList command;
  // Codes are replaced after the splitting, so blanks in a path cannot break an argument in two.
  // With the file "/tmp/my file.txt", the line "app --open=%f %i 100%%" becomes three arguments:
  // "app", "--open=/tmp/my file.txt" and "100%".
  for (const QString& w : words) {
    QString out;
    bool keep = true;
    for (qsizetype i = 0; i < w.size(); ++i) {
      // A per cent sign at the very end of a word has no code after it and is kept.
      if (w.at(i) != u'%' || i + 1 >= w.size()) {
        out += w.at(i);
        continue;
      }
      const QChar code = w.at(++i);
      if (code == u'%') {
        out += u'%';
      } else if (code == u'f' || code == u'F') {
        out += path;
      } else if (code == u'u' || code == u'U') {
        out += address;
      } else if (w.size() == 2) {
        keep = false;  // a code alone, such as %i, leaves no argument
      }
    }
    if (keep) command << out;
  }
  return command;
}

// Scans /proc for a process of this user whose first argument has exactly this file name. A name
// with a slash could never equal a file name, so it is turned down at once.
bool isApplicationRunning(const QString& name) {
  if (name.isEmpty() || name.contains(u'/')) return false;
  const uid_t me = getuid();
  const QDir proc("/proc");
  for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    // Only the directories with numeric names stand for processes.
    pid.toInt(&numeric);
    if (!numeric) continue;
    const QFileInfo info(proc.filePath(pid));
    if (info.ownerId() != me) continue;
    QFile cmdline(proc.filePath(pid) + "/cmdline");
    if (!cmdline.open(QIODevice::ReadOnly)) continue;
    // The arguments are separated by zero bytes: "/usr/bin/app", zero, "--flag" gives "app" to
    // compare. A process with an empty command line gives an empty name, which cannot match since
    // an empty one was refused above.
    const QByteArray argv0 = cmdline.readAll().split('\0').value(0);
    if (QFileInfo(QString::fromLocal8Bit(argv0)).fileName() == name) return true;
  }
  return false;
}

}  // namespace platform
