// workspace.h: handing files and addresses to other applications: the user's
// browser, the file manager, a named application; and asking whether an
// application runs.
//
// Requests go to the installed opener. The default opener uses the desktop's
// default applications (xdg-open through Qt) and starts named applications
// directly, with the path as their one argument and no shell between. Tests
// install their own opener to see the requests without starting anything.
//
// Thread safety: every function may be called from any thread; the default
// opener works on the main thread (a synchronous hop).
#ifndef PLATFORM_WIDGETS_WORKSPACE_H_
#define PLATFORM_WIDGETS_WORKSPACE_H_

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace platform {

struct WorkspaceRequest {
  enum class Kind {
    openUrl,               // url: with the user's default application for it
    revealInFolder,        // path: show the file or folder in the file manager
    openWithApplication,   // path, application: open the file with that application
    openWithDesktopEntry,  // path (or url), application: the desktop entry file of the application
  };
  Kind kind = Kind::openUrl;
  QUrl url;
  QString path;
  QString application;
};

// Carries out a request; answers whether it was handed on.
using WorkspaceOpener = std::function<bool(const WorkspaceRequest&)>;

// Installs an opener (empty: the default one); answers the previous one.
WorkspaceOpener setWorkspaceOpener(WorkspaceOpener opener);

// Opens the address with the user's default application (a web address in the
// browser, a folder in the file manager). False for an invalid address.
bool openUrl(const QUrl& url);
// Shows the file or folder in the file manager: a folder is opened, a file's
// folder is opened. False when the path does not exist.
bool revealInFileManager(const QString& path);
// Opens the file with the application: an executable's path or its name on the
// search path. False when the file or the application does not exist.
bool openWithApplication(const QString& path, const QString& application);

// The desktop entry file of an installed application by its desktop-file id
// ("org.example.Viewer", with or without ".desktop"), from the XDG application
// folders; empty when none is installed.
QString desktopEntryPath(const QString& desktopId);
// Opens the file or folder with the application of the desktop entry: the
// program and arguments of its Exec line, the path in place of its file or
// address field code, started without a shell. False when no such application
// is installed or the path does not exist.
bool openWithDesktopEntry(const QString& path, const QString& desktopId);
// The same for an address (such as another program's own scheme) in place
// of the path. False when no such application is installed or the address is
// invalid.
bool openUrlWithDesktopEntry(const QUrl& url, const QString& desktopId);
// The program and arguments of a desktop entry's Exec value for the path
// (quoting and field codes as desktop entries have them); empty when the
// value is malformed.
QStringList desktopEntryCommand(const QString& exec, const QString& path);
// The same for an address: %u and %U give it as it is; %f and %F its file, or
// the address when it names no file.
QStringList desktopEntryCommandForUrl(const QString& exec, const QUrl& url);

// True when a process of the current user runs the named program (its
// executable name). Identifiers of applications that cannot exist here (such
// as reverse-domain bundle identifiers) find none and answer false.
bool isApplicationRunning(const QString& name);

}  // namespace platform

#endif  // PLATFORM_WIDGETS_WORKSPACE_H_
