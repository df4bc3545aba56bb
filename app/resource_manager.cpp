#include "app/resource_manager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <set>

#include "platform/app_environment.h"
#include "platform/folder_watcher.h"
#include "platform/widgets/menu.h"
#include "platform/widgets/responder.h"

namespace app {

QString resourcePath() {
  const QString env = qEnvironmentVariable("QUIVERA_RESOURCES");
  if (!env.isEmpty()) return env;
  const QString installed =
      QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("../share/quivera");
  if (QFileInfo(installed + "/Sample.md").isFile()) return QDir::cleanPath(installed);
  return QStringLiteral(ZRN_RESOURCE_DIR);
}

QVResourceManager& QVResourceManager::sharedController() {
  static auto* shared = new QVResourceManager();
  return *shared;
}

QVResourceManager::QVResourceManager() = default;
QVResourceManager::~QVResourceManager() = default;

QString QVResourceManager::applicationSupportPath() { return platform::applicationSupportPath(); }

namespace {

// The program's copy of a kind lives in the resource folder under the last
// component of the kind's folder ("Themes v2" -> "Themes v2").
QString bundledFolder(const QString& folder) {
  return resourcePath() + '/' + folder.section('/', -1);
}

QStringList namesIn(const QString& dir, const QString& extension) {
  QStringList names;
  for (const QFileInfo& info : QDir(dir).entryInfoList({"*." + extension}, QDir::Files)) {
    names << info.completeBaseName();
  }
  return names;
}

}  // namespace

QStringList QVResourceManager::resourceList(const QString& extension, const QString& folder) {
  std::set<QString> names;
  for (const QString& n : namesIn(bundledFolder(folder), extension)) names.insert(n);
  for (const QString& n : namesIn(applicationSupportPath() + '/' + folder, extension))
    names.insert(n);
  return {names.begin(), names.end()};
}

QString QVResourceManager::filePathForResourceNamed(const QString& name, const QString& extension,
                                                    const QString& folder) {
  if (name.isEmpty() || name.contains('/')) return {};
  const QString file = name + '.' + extension;
  const QString installed = applicationSupportPath() + '/' + folder + '/' + file;
  if (QFileInfo(installed).isFile()) return installed;
  const QString bundled = bundledFolder(folder) + '/' + file;
  if (QFileInfo(bundled).isFile()) return bundled;
  return {};
}

QString QVResourceManager::filePathForTheme(const QString& name) {
  return filePathForResourceNamed(name, "theme", kThemesFolder);
}
QString QVResourceManager::filePathForCSS(const QString& name) {
  return filePathForResourceNamed(name, "css", kCSSFolder);
}
QString QVResourceManager::filePathForExpansion(const QString& name) {
  return filePathForResourceNamed(name, "json", kExpansionsFolder);
}
QString QVResourceManager::filePathForDictionary(const QString& name) {
  return filePathForResourceNamed(name, "dict", kDictionariesFolder);
}

void QVResourceManager::installDefaultResources() {
  const std::pair<const char*, QString> kinds[] = {{"theme", kThemesFolder},
                                                   {"json", kExpansionsFolder},
                                                   {"dict", kDictionariesFolder},
                                                   {"css", kCSSFolder}};
  for (const auto& [extension, folder] : kinds) {
    const QString target = applicationSupportPath() + '/' + folder;
    if (!QDir().mkpath(target)) continue;
    const QString source = bundledFolder(folder);
    for (const QString& name : namesIn(source, extension)) {
      const QString file = name + '.' + extension;
      if (QFileInfo::exists(target + '/' + file)) continue;
      platform::FolderWatcher::noteOwnWrite(target + '/' + file);
      QFile::copy(source + '/' + file, target + '/' + file);
      QFile(target + '/' + file)
          .setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                          QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
  }
}

bool QVResourceManager::validateUserInterfaceItem(platform::ItemState& item,
                                                  const QString& activeStyle) {
  item.checked = !activeStyle.isEmpty() && item.title == activeStyle;
  item.enabled = true;
  return true;
}

void QVResourceManager::setThemeMenuItem(std::shared_ptr<platform::Menu> menu,
                                         const QString& title) {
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
  auto parent = slot.menu.lock();
  if (!parent) return;
  const int index = parent->indexOfItem(slot.title);
  if (index < 0) return;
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
  emit resourcesChanged();
}

void QVResourceManager::monitorSupportFolder() {
  const QString folder = applicationSupportPath() + "/Zarnith Software";
  QDir().mkpath(folder);
  m_watcher = platform::FolderWatcher::watchFolder(folder, [this](const auto&) {
    updateThemeMenu();
    updateCSSMenu();
  });
}

QString QVResourceManager::watchedFolder() const {
  return m_watcher ? m_watcher->observedFolderPath() : QString();
}

}  // namespace app
