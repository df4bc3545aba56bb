// app_delegate.h: the application's delegate: the defaults registered in
// their fixed order before any window, the start-up that builds the menus and
// installs and watches the resources, the path of the print theme kept
// current, the debugging item that follows "JNWEnableDebugFeatures", the
// preferences window, and the commands of the program's, File and Help menus.
//
// Linux: updates come through the system's package manager (Check for
// Updates says so). The app-group identifiers are kept, but both name the one
// support folder, so the move between them asks nothing, opens nothing and
// stores nothing (the start-up pass before launch only installs what the pass
// after launch finds current). The help and feedback addresses and the
// announcement site ("QVAnnouncementSiteURL") are settings, empty by default,
// so nothing is fetched. Main thread only.
#ifndef APP_APP_DELEGATE_H_
#define APP_APP_DELEGATE_H_

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "appcore/kit/app_delegate.h"
#include "platform/observation.h"

namespace platform {
class DocumentController;
class Window;
}  // namespace platform

namespace app {

class ZRNTextDocument;
class ZRNTextWindow;

class AppDelegate : public JNWAppDelegate {
  Q_OBJECT
 public:
  explicit AppDelegate(QObject* parent = nullptr);
  ~AppDelegate() override;

  // The base initialisation, then registerDefaults().
  static void initialize();
  static void registerDefaults();
  // The preference panes' registrations, by name, in the order they run.
  static std::vector<std::pair<QString, std::function<void()>>>& paneRegistrations();
  // The app-group identifiers: the old and the new one.
  static const QString kOldGroupID;
  static const QString kNewGroupID;
  // The eleven panes the preferences window shows, in order: identifier and
  // help page.
  static const std::vector<std::pair<QString, QString>>& preferencePanes();

  void applicationWillFinishLaunching();
  void applicationDidFinishLaunching() override;
  void applicationWillTerminate() override;

  void configureResourceManager();
  // The announcement poller: the endpoint and sign-up page on the site of
  // "QVAnnouncementSiteURL" (https, or http on the loopback host; anything
  // else leaves both unset), announcements in a window of the program, a
  // check a day.
  void configureAnnouncements();
  // The site of the announcements, or an empty address when the setting is
  // empty or not a usable web address.
  static QUrl announcementSite();
  void customizeMenuBar();
  void printThemeChanged();
  void debugFeaturesChanged();
  void enableDebugging();
  void disableDebugging();
  // Index of the debugging item in the second top-level menu, or -1.
  int debugFolderMenuItem() const;

  void openPreferences();
  platform::Window* preferencesWindow();

  // The documents, their types, panels and the File menu's flows.
  platform::DocumentController& documentController() { return *m_documents; }
  // Opens files as documents; answers their first windows.
  std::vector<ZRNTextWindow*> openFiles(const QStringList& paths);
  // Opens the files named at the start; answers their first windows. When
  // none opens (each refusal has said why), an empty document does, so the
  // program never runs on without a window; when not even that can open,
  // the program ends with status 1.
  std::vector<ZRNTextWindow*> openLaunchFiles(const QStringList& paths);
  ZRNTextWindow* openSampleFile();
  ZRNTextWindow* newDocument();
  // The quit review; true when every document agreed and the program ends.
  // Refused while a modal alert or panel is open.
  bool terminate();
  // Reopens the windows whose text the last run kept as drafts, edited, one
  // a turn of the event loop (a signal is answered between two); then
  // `done` with their first windows.
  void restoreDrafts(std::function<void(std::vector<ZRNTextWindow*>)> done);
  // The quit that cannot ask (a termination signal): autosave writes what it
  // may, drafts keep the text of every other edited window, the quit is
  // recorded and the settings written. The caller then ends the process.
  void endWithoutAsking();
  // The session manager asks to save before the session ends: the quit
  // review when it lets the program ask (false: the user cancelled, and the
  // logout with it), else drafts as for a quit that cannot ask.
  bool sessionWillEnd(bool mayAsk);

 private:
  void addObservers();
  platform::ObservationToken m_printThemeObserver;
  platform::ObservationToken m_debugObserver;
  platform::ObservationToken m_autosaveObserver;
  std::unique_ptr<platform::WindowController> m_preferences;
  std::unique_ptr<platform::DocumentController> m_documents;
  bool m_reviewing = false;
};

}  // namespace app

#endif  // APP_APP_DELEGATE_H_
