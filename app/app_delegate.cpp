/*
 * Answers the program's menu commands and takes it from launch to quit, with the user defaults as
 * state shared between its parts. The constructor sets up the document controller and ties action
 * names to handlers. Defaults are registered first; the pass before launch then picks the resource
 * group and attaches observers, and the pass after it builds menus, installs resources and sets up
 * announcements. Documents open through the one controller, and callers get back each document's
 * first text window. Quitting either reviews documents with the user or keeps their text as
 * drafts.
 */
#include "app/app_delegate.h"

#include <QApplication>
#include <QFile>
#include <QHostAddress>
#include <QUrl>

#include "app/app_preferences.h"
#include "app/document_window.h"
#include "app/menus.h"
#include "app/process_limit_check.h"
#include "app/resource_manager.h"
#include "app/view_controller.h"
#include "app/zrn_text_document.h"
#include "appcore/kit/announcement_helper.h"
#include "appcore/kit/static_web_view_window.h"
#include "editor/view/qv_text_view.h"
#include "platform/alert.h"
#include "platform/app_environment.h"
#include "platform/localization.h"
#include "platform/user_defaults.h"
#include "platform/widgets/application.h"
#include "platform/widgets/document.h"
#include "platform/widgets/menu.h"
#include "platform/widgets/workspace.h"
#include "preferences/advanced_pane.h"
#include "preferences/announcements_panes.h"
#include "preferences/appearance_pane.h"
#include "preferences/critic_markup_pane.h"
#include "preferences/editing_pane.h"
#include "preferences/files_panes.h"
#include "preferences/general_pane.h"
#include "preferences/preview_pane.h"
#include "preferences/printing_pane.h"
#include "preferences/troubleshooting_pane.h"
#include "preferences/zrn_pane.h"
#include "preview/cheat_sheet.h"

namespace app {

namespace {

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

}  // namespace

AppDelegate::AppDelegate(QObject* parent)
    : JNWAppDelegate(parent), m_documents(std::make_unique<platform::DocumentController>()) {
  m_documents->setFileTypes(textDocumentFileTypes());
  m_documents->makeDocument = [](const QString&) -> std::unique_ptr<platform::Document> {
    return std::make_unique<ZRNTextDocument>();
  };
  m_documents->useSystemPanels();
  m_documents->windowShortfall = [] { return windowTaskShortfall(processFigures()); };
  // The controller answers what the delegate does not (Open Recent).
  setNextResponder(m_documents.get());
  handleAction("openPreferences:", [this](QObject*) { openPreferences(); });
  // The program menu's About: the name and version, as the platform's panel gives them.
  handleAction("orderFrontStandardAboutPanel:", [](QObject*) {
    JNWAppDelegate::simpleAlertWithMessage(
        QStringLiteral("Version %1").arg(QStringLiteral(QUIVERA_VERSION)),
        QStringLiteral("About Quivera"), platform::AlertStyle::informational);
  });
  handleAction("checkUpdates:", [](QObject*) {
    JNWAppDelegate::simpleAlertWithMessage(
        QStringLiteral("Updates of Quivera come through your system's package manager."),
        QStringLiteral("Check for Updates"), platform::AlertStyle::informational);
  });
  // The guide's window title comes from the program's string tables.
  preview::QVCheatSheet::setLocalizer([](const QString& key, const QString& table) {
    return platform::localizedString(key, table);
  });
  handleAction("showCheatSheet:",
               [](QObject*) { preview::QVCheatSheet::sharedController().showCheatSheet(); });
  // The support forum's address is a setting, empty by default: the items
  // stay disabled and nothing is fetched.
  const auto forum = [](platform::ItemState& item) {
    // The setting is read each time the item's state is asked for, so filling in or clearing the
    // address needs no restart.
    item.enabled = !defaults().stringValue("QVSupportForumURL").isEmpty();
  };
  const auto openForum = [](QObject*) {
    const QString address = defaults().stringValue("QVSupportForumURL");
    if (!address.isEmpty() && !platform::openUrl(QUrl(address)))
      qWarning("Error opening website %s", qPrintable(address));
  };
  handleAction("openOnlineHelp:", openForum, forum);
  handleAction("openOnlineFeedback:", openForum, forum);
  handleAction("openSampleFile:", [this](QObject*) { openSampleFile(); });
  handleAction("newDocument:", [this](QObject*) { newDocument(); });
  handleAction("newTab:", [this](QObject*) { newDocument(); });
  handleAction("openDocument:", [this](QObject*) { m_documents->openDocumentsFromPanel(); });
  handleAction("terminate:", [this](QObject*) { terminate(); });
  handleAction("showLog:", [this](QObject*) { showLog(); });
  handleAction("clearLog:", [this](QObject*) { clearLog(); });
  handleAction("revealLogFile:", [this](QObject*) { revealLogFile(); });
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::initialize() {
  JNWAppDelegate::initialize();
  registerDefaults();
}

// The list is built on the first call and handed out by non-const reference, so a caller that
// adds, replaces or reorders entries changes what later calls of registerDefaults() run. The names
// are labels only: registerDefaults() does not read them.
std::vector<std::pair<QString, std::function<void()>>>& AppDelegate::paneRegistrations() {
  static std::vector<std::pair<QString, std::function<void()>>> list = {
      {"registerAccessibilityDefaults",
       preferences::AccessibilityPreferencesView::registerAccessibilityDefaults},
      {"registerAdvancedDefaults", preferences::AdvancedPreferencesView::registerAdvancedDefaults},
      {"registerAppearanceDefaults",
       preferences::AppearancePreferencesView::registerAppearanceDefaults},
      {"registerHaldenDefaults", preferences::HaldenPreferencesView::registerHaldenDefaults},
      {"registerCriticMarkupDefaults",
       preferences::CriticMarkupPreferencesView::registerCriticMarkupDefaults},
      {"registerEditingDefaults", preferences::EditingPreferencesView::registerEditingDefaults},
      {"registerFilesLightDefaults",
       preferences::FilesLightPreferencesView::registerFilesLightDefaults},
      {"registerZRNDefaults", preferences::ZRNPreferencesView::registerZRNDefaults},
      {"registerPreviewDefaults", preferences::PreviewPreferencesView::registerPreviewDefaults},
      {"registerPrintingDefaults", preferences::PrintingPreferencesView::registerPrintingDefaults},
      {"registerTroubleshootingDefaults",
       preferences::TroubleshootingPreferencesView::registerTroubleshootingDefaults},
  };
  return list;
}

void AppDelegate::registerDefaults() {
  // Entries run in list order, so when two register the same key the later default holds. An entry
  // with an empty function is skipped, since calling an empty std::function throws.
  for (const auto& [name, registration] : paneRegistrations())
    if (registration) registration();
  // Registered after the Editing pane's on, so it reads off.
  defaults().registerDefaults({{"QVSupportWikiLinks", false}});
}

const std::vector<std::pair<QString, QString>>& AppDelegate::preferencePanes() {
  static const std::vector<std::pair<QString, QString>> panes = [] {
    std::vector<std::pair<QString, QString>> list;
    for (const PreferencePaneEntry& row : preferencePaneTable())
      list.emplace_back(row.identifier, row.helpPage);
    return list;
  }();
  return panes;
}

const QString AppDelegate::kOldGroupID = QStringLiteral("group.com.zarnithsoftware.quivera");
const QString AppDelegate::kNewGroupID = QStringLiteral("Q8M2V6T4LC.com.zarnithsoftware.quivera");

void AppDelegate::applicationWillFinishLaunching() {
  // The first call makes the shared instance, of the application's class.
  auto& resources = QVResourceManager::sharedController();
  // Once the flag is set, only the group is chosen here and the resources wait for the pass after
  // launch. Otherwise they are configured twice in one launch, here and in
  // applicationDidFinishLaunching(), so configureResourceManager() must stand being repeated.
  if (defaults().boolValue("MigratedGroupID")) {
    resources.setAppGroupID(kNewGroupID);
  } else {
    // Until the move is confirmed the old folder is stocked and watched first.
    // Both identifiers name one folder here, so the move asks nothing and the
    // key stays off.
    resources.setAppGroupID(kOldGroupID);
    configureResourceManager();
    resources.migrateGroupID(kOldGroupID, kNewGroupID, QStringLiteral("MigratedGroupID"));
  }
  addObservers();
}

// Watches three settings. Only autosave is applied by hand on the spot; the print theme and the
// debugging item wait for applicationDidFinishLaunching(), when the resources are installed and
// the File menu has been built.
void AppDelegate::addObservers() {
  m_printThemeObserver = defaults().observe("QVPrintTheme", [this] { printThemeChanged(); });
  m_debugObserver =
      defaults().observe("JNWEnableDebugFeatures", [this] { debugFeaturesChanged(); });
  // The Files pane's autosave checkbox: documents autosave in place while it is on.
  const auto autosave = [this] {
    m_documents->setEnableOSAutoSave(defaults().boolValue("enableOSAutoSave"));
  };
  m_autosaveObserver = defaults().observe("enableOSAutoSave", autosave);
  // Called once by hand so the controller starts with the stored value instead of waiting for the
  // first change.
  autosave();
}

void AppDelegate::applicationDidFinishLaunching() {
  JNWAppDelegate::applicationDidFinishLaunching();
  customizeMenuBar();
  configureResourceManager();
  configureAnnouncements();
  // Looked up after the default resources have been installed, so that a theme installed in this
  // launch can be found.
  printThemeChanged();
}

void AppDelegate::applicationWillTerminate() {
  JNWAppDelegate::applicationWillTerminate();
  // The documents with their windows, wrappers and web pages go before the
  // application object: the web engine must not outlive its pages' owners.
  m_documents.reset();
}

void AppDelegate::configureResourceManager() {
  auto& resources = QVResourceManager::sharedController();
  resources.updateThemeMenu();
  resources.updateCSSMenu();
  QVResourceManager::installDefaultResources();
  resources.monitorSupportFolder();
}

QUrl AppDelegate::announcementSite() {
  const QString text = defaults().stringValue("QVAnnouncementSiteURL").trimmed();
  if (text.isEmpty()) return {};
  const QUrl site(text);
  // QHostAddress takes only numeric addresses, so the name localhost needs its own test; numeric
  // loopback hosts of either IP version pass the second one.
  const bool loopback =
      site.host() == QLatin1String("localhost") || QHostAddress(site.host()).isLoopback();
  // Text without a scheme, such as a bare host name, parses as a path and leaves host() empty, so
  // it is refused. Plain http passes only for a loopback host; any other scheme fails whatever the
  // host.
  if (site.isValid() && !site.host().isEmpty() &&
      (site.scheme() == QLatin1String("https") ||
       (site.scheme() == QLatin1String("http") && loopback)))
    return site;
  platform::systemLog("Announcement site refused (not an https address): %s",
                      text.toUtf8().constData());
  return {};
}

void AppDelegate::configureAnnouncements() {
  JNWInstallAnnouncementWindow();
  auto& helper = JNWAnnouncementHelper::sharedHelper();
  const QUrl site = announcementSite();
  if (!site.isEmpty()) {
    // Builds an endpoint below the site's own path. A site path of /news/ loses its trailing slash
    // and gives /news/messages/latest; an empty path gives /messages/latest. Query and fragment
    // are cleared, as the copied address would otherwise carry them over from the setting.
    const auto page = [&site](const char* path) {
      QString base = site.path();
      while (base.endsWith('/')) base.chop(1);
      QUrl url = site;
      url.setPath(base + QLatin1String(path));
      url.setQuery(QString());
      url.setFragment(QString());
      return url.toString();
    };
    helper.setMessageURL(page("/messages/latest"));
    helper.setMailingListSignupPage(page("/signup"));
  }
  helper.setShowMessagesInBrowser(false);
  helper.setCheckInterval(86400);
}

void AppDelegate::customizeMenuBar() {
  buildMainMenu();
  const QString q = QStringLiteral("QVMenuBarStrings");
  // Check for Updates goes before About, at the Help menu's end.
  if (auto help = topLevelMenu(QStringLiteral("menu.Help"))) {
    platform::MenuItem updates;
    updates.title = menuTitle("menu.title.checkForUpdates", q);
    updates.action = "checkUpdates:";
    // The lookup is by localized title. Without an About item the result is negative and the new
    // item goes to the end; with About at index 3, the new item takes 3 and About moves to 4.
    const int about = help->indexOfItem(menuTitle("menu.item.About Quivera", q));
    help->insertItem(about < 0 ? static_cast<int>(help->items().size()) : about, updates);
  }
  auto& builder = QVTextViewMenu::sharedController();
  builder.configureMenuBar();
  if (auto edit = topLevelMenu(QStringLiteral("menu.Edit"))) {
    const int paste = edit->indexOfItem(menuTitle("menu.PasteAndMatch", q));
    if (paste >= 0) edit->removeItem(paste);
  }
  namespace mod = platform::modifier;
  // Makes an item whose modifiers count only together with a key: without a key equivalent they
  // are forced to 0. The table name is captured by reference, so the lambda must not outlive this
  // function.
  auto item = [&q](const char* key, const char* action, const char* keyEquivalent = "",
                   std::uint64_t modifiers = 0) {
    platform::MenuItem i;
    i.title = menuTitle(key, q);
    i.action = action;
    i.keyEquivalent = keyEquivalent;
    i.keyModifiers = i.keyEquivalent.isEmpty() ? 0 : modifiers;
    return i;
  };
  if (auto view = topLevelMenu(QStringLiteral("menu.View"))) {
    const auto cmdShift = mod::command | mod::shift;
    const auto cmdOpt = mod::command | mod::option;
    // The indexes are absolute and rely on ascending insertion. Items 1 to 8 push the entry that
    // stood at index 1 down to 9; the separator then goes in at 10, directly below that entry, and
    // the three selection commands follow at 11 to 13. Adding or removing a line means renumbering
    // the ones after it.
    view->insertItem(1, item("menu.item.toggleAssets", "toggleAssets:"));
    view->insertItem(2, item("menu.item.toggleCriticMarkup", "toggleChanges:", "v", cmdShift));
    view->insertItem(3, item("menu.item.toggleReferences", "toggleReferences:", "r", cmdShift));
    view->insertItem(4, item("menu.item.toggleTOC", "toggleTOC:", "t", cmdShift));
    view->insertItem(5, item("menu.item.swapVisible", "swapVisibleAssistants:"));
    view->insertItem(6, item("menu.item.togglePreview", "togglePreview:", "p", cmdOpt));
    view->insertItem(7, item("menu.item.refreshPreview", "reloadPreview:", "r", cmdOpt));
    view->insertItem(
        8, item("menu.item.lockPreview", "togglePreviewLock:", "l", mod::option | mod::shift));
    view->insertItem(10, platform::MenuItem::separatorItem());
    view->insertItem(
        11, item("menu.item.selectLeftAssistant", "selectLeftAssistant:", "1", mod::command));
    view->insertItem(12, item("menu.item.selectEditor", "selectEditor:", "2", mod::command));
    view->insertItem(
        13, item("menu.item.selectRightAssistant", "selectRightAssistant:", "3", mod::command));
    if (auto zoom = view->submenu(menuTitle("menu.submenu.Zoom"))) {
      zoom->addItem(item("menu.item.Zoom Preview In", "zoomPreviewIn:", "=", cmdShift));
      zoom->addItem(item("menu.item.Zoom Preview Out", "zoomPreviewOut:", "-", cmdShift));
      zoom->addItem(item("menu.item.Default Preview Zoom", "zoomPreviewDefault:", "0", cmdShift));
    }
  }
  debugFeaturesChanged();
}

// Keeps the stored path in step with the theme's name. When the name resolves to no file the path
// is removed, so readers do not go on using the previous theme's file.
void AppDelegate::printThemeChanged() {
  const QString path = QVResourceManager::filePathForTheme(defaults().stringValue("QVPrintTheme"));
  if (path.isEmpty())
    defaults().removeValue("QVPrintThemePath");
  else
    defaults().setValue("QVPrintThemePath", path);
}

void AppDelegate::debugFeaturesChanged() {
  if (defaults().boolValue("JNWEnableDebugFeatures"))
    enableDebugging();
  else
    disableDebugging();
}

// Finds the item by its localized title, so the key and table here have to match those in
// enableDebugging(). A missing File menu and a missing item both give -1.
int AppDelegate::debugFolderMenuItem() const {
  auto menu = topLevelMenu(QStringLiteral("menu.File"));
  if (!menu) return -1;
  return menu->indexOfItem(menuTitle("menu.debugAssistants", "ZRNMenuBarStrings"));
}

void AppDelegate::enableDebugging() {
  auto menu = topLevelMenu(QStringLiteral("menu.File"));
  // An item already present ends the call, so repeated notifications do not add a second one.
  if (!menu || debugFolderMenuItem() >= 0) return;
  platform::MenuItem item;
  item.title = menuTitle("menu.debugAssistants", "ZRNMenuBarStrings");
  item.action = "debugTab:";
  item.keyModifiers = 0;
  menu->addItem(item);
}

void AppDelegate::disableDebugging() {
  // An index of 0 or more also proves that the File menu exists, so the second lookup is used
  // without a null check.
  const int index = debugFolderMenuItem();
  if (index >= 0) topLevelMenu(QStringLiteral("menu.File"))->removeItem(index);
}

platform::Window* AppDelegate::preferencesWindow() {
  if (!m_preferences) m_preferences = makePreferencesWindowController();
  return m_preferences->window();
}

void AppDelegate::openPreferences() {
  // Called for its side effect: it makes m_preferences, which the next line dereferences.
  preferencesWindow();
  m_preferences->showWindow();
}

namespace {
// Narrows a document to its first text window. A null document, one of another class and one
// without windows all give null, which lets callers pass on a failed open unchecked.
ZRNTextWindow* firstWindow(platform::Document* document) {
  auto* text = qobject_cast<ZRNTextDocument*>(document);
  if (text == nullptr) return nullptr;
  const auto windows = text->textWindows();
  return windows.empty() ? nullptr : windows.front();
}
}  // namespace

// The answer can be shorter than the list: with three paths of which one yields no window, two
// windows come back, in the order of their paths. Callers cannot match results to paths by index.
std::vector<ZRNTextWindow*> AppDelegate::openFiles(const QStringList& paths) {
  std::vector<ZRNTextWindow*> windows;
  for (const QString& path : paths) {
    // Errors are shown by the controller, naming the file and the cause.
    if (ZRNTextWindow* window = firstWindow(m_documents->openDocument(path, true)))
      windows.push_back(window);
  }
  return windows;
}

std::vector<ZRNTextWindow*> AppDelegate::openLaunchFiles(const QStringList& paths) {
  std::vector<ZRNTextWindow*> windows = openFiles(paths);
  // The test is on the controller's documents, not on the collected windows, so any document the
  // controller already holds keeps the blank one from appearing.
  if (m_documents->documents().empty()) {
    if (ZRNTextWindow* window = newDocument())
      windows.push_back(window);
    else
      platform::Application::terminate(1);
  }
  return windows;
}

ZRNTextWindow* AppDelegate::openSampleFile() {
  QFile file(resourcePath() + "/Sample.md");
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  // Passing false and making the windows by hand leaves room to set the name and text first.
  // makeWindowControllers() then works on a filled document, and showWindows() comes after the
  // sizing and centring.
  auto* document = qobject_cast<ZRNTextDocument*>(m_documents->openUntitledDocument(false));
  if (document == nullptr) return nullptr;
  // An untitled copy: edits never reach the program's own file.
  document->setDisplayName(QStringLiteral("Sample File"));
  document->setInitialText(QString::fromUtf8(file.readAll()));
  document->makeWindowControllers();
  ZRNTextWindow* window = firstWindow(document);
  if (window == nullptr) return nullptr;
  window->setGeometry(0, 0, 800, 500);
  JNWAppDelegate::centerWindow(window);
  document->showWindows();
  return window;
}

ZRNTextWindow* AppDelegate::newDocument() {
  return firstWindow(m_documents->openUntitledDocument(true));
}

bool AppDelegate::terminate() {
  // A second quit while the review is open does nothing: one review at a time.
  // Nor does a quit while a modal alert or panel is open: the code that opened
  // it goes on afterwards with the documents and windows the review would close.
  if (m_reviewing || QApplication::activeModalWidget()) return false;
  // Set only around the review call and cleared before the answer is examined, so a cancelled
  // review leaves the next quit free to ask again.
  m_reviewing = true;
  const bool agreed = m_documents->reviewDocumentsBeforeQuit();
  m_reviewing = false;
  if (!agreed) return false;
  platform::Application::terminate(0);
  return true;
}

void AppDelegate::restoreDrafts(std::function<void(std::vector<ZRNTextWindow*>)> done) {
  // The callback owns `done` and does not capture the delegate. Documents without a text window
  // are left out, so `done` may get an empty list; an empty `done` is skipped.
  m_documents->restoreDraftsLater(
      [done = std::move(done)](const std::vector<platform::Document*>& documents) {
        std::vector<ZRNTextWindow*> windows;
        for (platform::Document* document : documents)
          if (ZRNTextWindow* window = firstWindow(document)) windows.push_back(window);
        if (done) done(windows);
      });
}

// Order matters: restoring stops before the open documents are kept, so no draft is reopened in
// between, and the settings are synchronized last, to include what the earlier steps stored. The
// document pointer is tested because applicationWillTerminate() resets it.
void AppDelegate::endWithoutAsking() {
  // The drafts not yet reopened stay on disk as they are.
  if (m_documents) m_documents->stopRestoringDrafts();
  if (m_documents) m_documents->keepEditedDocumentsWithoutAsking();
  // The qualified name runs only the base class's part. This class's override would also destroy
  // the documents, which are left here for the ending process.
  JNWAppDelegate::applicationWillTerminate();
  platform::UserDefaults::standard().synchronize();
}

bool AppDelegate::sessionWillEnd(bool mayAsk) {
  // The answer is also false when terminate() refuses because a review or a modal window is
  // already open, not just when the user cancels.
  if (mayAsk) return terminate();
  // Until the session ends, the windows stay as they are: a draft of each
  // edited one is kept, so that nothing depends on the program outliving it.
  m_documents->keepEditedDocumentsWithoutAsking();
  return true;
}

}  // namespace app
