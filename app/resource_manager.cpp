/*
 * Finds theme, CSS, expansion and dictionary files, installs them, and mirrors the theme and CSS
 * names into menus. The static lookups make the shared instance first, so the kit works with this
 * program's bundled path. Once menu slots are registered and monitorSupportFolder has started a
 * watcher, changes arrive in folderDidChange, which rebuilds the submenus through fill and emits
 * resourcesChanged. The names are listed afresh at each rebuild; nothing here caches them.
 */
#include "app/resource_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "platform/app_environment.h"
#include "platform/folder_watcher.h"
#include "platform/widgets/menu.h"
#include "platform/widgets/responder.h"
#include "platform/widgets/workspace.h"

namespace app {

// An override from the environment is returned as it stands, with no check that the folder exists.
// Otherwise an executable in /opt/q/bin gives /opt/q/bin/../share/quivera, which cleanPath
// shortens to /opt/q/share/quivera.
QString resourcePath() {
  const QString env = qEnvironmentVariable("QUIVERA_RESOURCES");
  if (!env.isEmpty()) return env;
  const QString installed =
      QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("../share/quivera");
  // Sample.md is the marker of an installed copy: a folder that lacks it is passed over for the
  // path compiled into the program.
  if (QFileInfo(installed + "/Sample.md").isFile()) return QDir::cleanPath(installed);
  return QStringLiteral(ZRN_RESOURCE_DIR);
}

QVResourceManager& QVResourceManager::sharedController() {
  JNWResourceManager& shared = sharedControllerMadeBy([] {
    auto* made = new QVResourceManager();
    // Set before the instance is handed to the kit, so the shared manager is not reachable without
    // its bundled path.
    made->setBundleResourcePath(bundledResourcePath());
    return made;
  });
  auto* manager = qobject_cast<QVResourceManager*>(&shared);
  // The cast yields null when the kit's shared instance already exists as another class. The
  // program stops here rather than dereference null, so this function must run before anything
  // else makes that instance.
  if (manager == nullptr) qFatal("The shared resource manager was made before the application's");
  return *manager;
}

QVResourceManager::QVResourceManager() = default;
QVResourceManager::~QVResourceManager() = default;

QString QVResourceManager::applicationSupportPath() {
  // The base class must be named here: an unqualified call would pick this static function again
  // and recurse without end.
  return sharedController().JNWResourceManager::applicationSupportPath();
}

QString QVResourceManager::bundledResourcePath() { return resourcePath() + "/support"; }

QStringList QVResourceManager::resourceList(const QString& extension, const QString& folder) {
  sharedController();  // the kit lists the shipped resources of this instance
  return resourceListForExtension(extension, folder, true);
}

QString QVResourceManager::filePathForTheme(const QString& name) {
  // Called only for its side effect of making the shared instance before the kit searches; the
  // three lookups below do the same.
  sharedController();
  return filePathForResourceNamed(name, "theme", kThemesFolder);
}
QString QVResourceManager::filePathForCSS(const QString& name) {
  sharedController();
  return filePathForResourceNamed(name, "css", kCSSFolder);
}
QString QVResourceManager::filePathForExpansion(const QString& name) {
  sharedController();
  return filePathForResourceNamed(name, "json", kExpansionsFolder);
}
QString QVResourceManager::filePathForDictionary(const QString& name) {
  sharedController();
  return filePathForResourceNamed(name, "dict", kDictionariesFolder);
}

void QVResourceManager::installDefaultResources() {
  sharedController();
  installDefaultResourcesForExtension("theme", kThemesFolder);
  installDefaultResourcesForExtension("json", kExpansionsFolder);
  installDefaultResourcesForExtension("dict", kDictionariesFolder);
  installDefaultResourcesForExtension("css", kCSSFolder);
}

bool QVResourceManager::installTheme(const QString& text, const QString& name) {
  // The extension and folder must be the pair that themeList and filePathForTheme use, or an
  // installed theme would not be found again. The same holds for the other three kinds.
  return installResource(text, name, "theme", kThemesFolder);
}
bool QVResourceManager::installCSS(const QString& text, const QString& name) {
  return installResource(text, name, "css", kCSSFolder);
}
bool QVResourceManager::installExpansions(const QString& text, const QString& name) {
  return installResource(text, name, "json", kExpansionsFolder);
}
bool QVResourceManager::installDictionary(const QString& text, const QString& name) {
  return installResource(text, name, "dict", kDictionariesFolder);
}

void QVResourceManager::openFolder(const QString& folder) {
  const QString path = applicationSupportPath() + '/' + folder;
  // mkpath also succeeds when the folder is already there, so the file manager is skipped only
  // when the folder could not be made.
  if (QDir().mkpath(path)) platform::openUrl(QUrl::fromLocalFile(path));
}

void QVResourceManager::openThemesFolder() {
  openFolder(kThemesFolder);
  updateThemeMenu();
}
void QVResourceManager::openCSSFolder() {
  openFolder(kCSSFolder);
  updateCSSMenu();
}
void QVResourceManager::openExpansionsFolder() { openFolder(kExpansionsFolder); }
void QVResourceManager::openDictionariesFolder() { openFolder(kDictionariesFolder); }

bool QVResourceManager::validateUserInterfaceItem(platform::ItemState& item,
                                                  const QString& activeStyle) {
  // The match is exact and case-sensitive. The test for an empty name keeps an item with an empty
  // title from being checked when no style is active.
  item.checked = !activeStyle.isEmpty() && item.title == activeStyle;
  item.enabled = true;
  return true;
}

void QVResourceManager::setThemeMenuItem(std::shared_ptr<platform::Menu> menu,
                                         const QString& title) {
  // Only the menu and title are stored; the item is looked up at the next updateThemeMenu, so
  // registering a slot fills nothing by itself.
  m_theme = {menu, title};
}
void QVResourceManager::setThemeMenuItemContext(std::shared_ptr<platform::Menu> menu,
                                                const QString& title) {
  m_themeContext = {menu, title};
}
void QVResourceManager::setCssMenuItem(std::shared_ptr<platform::Menu> menu, const QString& title) {
  m_css = {menu, title};
}
void QVResourceManager::setCssMenuItemContext(std::shared_ptr<platform::Menu> menu,
                                              const QString& title) {
  m_cssContext = {menu, title};
}

void QVResourceManager::fill(const Slot& slot, const QStringList& names, const QString& action) {
  // The slot holds a weak pointer, so a menu that was destroyed or never registered is skipped.
  // The locked pointer keeps the parent alive until the submenu is set.
  auto parent = slot.menu.lock();
  if (!parent) return;
  const int index = parent->indexOfItem(slot.title);
  if (index < 0) return;
  // A new submenu replaces the old one whole, so names whose files are gone disappear without any
  // comparison of old and new.
  auto menu = std::make_shared<platform::Menu>(slot.title);
  for (const QString& name : names) {
    platform::MenuItem item;
    item.title = name;
    item.action = action;
    menu->addItem(item);
  }
  parent->setSubmenu(index, menu);
}

// The check marks come from each window's validation (its active theme or
// CSS), so the rebuilt menus carry names and actions only.
void QVResourceManager::updateThemeMenu() {
  const QStringList names = themeList();
  fill(m_theme, names, "selectTheme:");
  fill(m_themeContext, names, "selectTheme:");
  emit resourcesChanged();
}

void QVResourceManager::updateCSSMenu() {
  const QStringList names = CSSList();
  fill(m_css, names, "selectCSS:");
  fill(m_cssContext, names, "selectCSS:");
  // Emitted after both submenus are replaced, so a listener that looks at the menus finds the new
  // ones.
  emit resourcesChanged();
}

void QVResourceManager::monitorSupportFolder() {
  const QString folder = applicationSupportPath() + "/Zarnith Software";
  platform::FolderWatcher::noteOwnWrite(folder);
  // The folder is made before the watcher is created, so on a first run there is already something
  // to watch.
  QDir().mkpath(folder);
  // The new watcher replaces the old one, whose stream stops with it.
  m_watcher = JNWFolderWatcherCore::watchFolderWithPath(folder, this);
}

void QVResourceManager::folderDidChange(JNWFolderWatcherCore*, std::uint64_t numEvents,
                                        const char* const* paths, const std::uint32_t*,
                                        const std::uint64_t*) {
  // The drafts the documents keep after each typing pause are no resources.
  const QByteArray drafts = (watchedFolder() + QStringLiteral("/Drafts")).toUtf8();
  // A batch with no events names no path to judge, so it counts as a resource change. Otherwise
  // the loop stops at the first path outside Drafts, since one is enough to rebuild.
  bool resources = numEvents == 0;
  for (std::uint64_t i = 0; i < numEvents && !resources; ++i) {
    // The paths are compared as UTF-8 bytes. With the folder /d, "/d/Drafts" and "/d/Drafts/a" are
    // ignored, but "/d/Drafts2" counts because the byte after the prefix is not a slash. The size
    // test comes first so that this byte exists when it is read.
    const QByteArrayView path(paths[i]);
    resources = !(path == drafts || (path.startsWith(drafts) && path.size() > drafts.size() &&
                                     path[drafts.size()] == '/'));
  }
  if (!resources) return;
  // The batch does not tell themes from CSS here, so both are rebuilt and resourcesChanged is
  // emitted twice.
  updateThemeMenu();
  updateCSSMenu();
}

// Empty until monitorSupportFolder has made a watcher.
QString QVResourceManager::watchedFolder() const {
  return m_watcher ? m_watcher->observedFolderPath() : QString();
}

}  // namespace app
