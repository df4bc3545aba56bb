// resource_manager.h: the application's themes, CSS style sheets, expansions
// and dictionaries: listing them (the program's own copies and the user's
// installed ones, each name once), finding a file by name (the installed copy
// first), installing the program's defaults into the support folder (a copy
// the user changed is replaced only when they agree), and keeping the theme
// and CSS submenus current while the folder changes.
//
// The support folder is "<XDG data folder>/Zarnith Software"; only that folder
// is watched, not the whole data folder that every program shares. The
// program's own resources lie flat in resourcePath() + "/support". The shared
// instance is this class's (the kit's sharedController() answers it too once
// it is made). Main thread only.
#ifndef APP_RESOURCE_MANAGER_H_
#define APP_RESOURCE_MANAGER_H_

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "appcore/kit/folder_watcher_core.h"
#include "appcore/kit/resource_manager.h"

namespace platform {
class Menu;
struct ItemState;
}  // namespace platform

namespace app {

// The folder of the program's own resources: $QUIVERA_RESOURCES, else
// "../share/quivera" beside the executable, else the source tree's.
QString resourcePath();

class QVResourceManager : public JNWResourceManager, public JNWFolderWatcherDelegate {
  Q_OBJECT
 public:
  static QVResourceManager& sharedController();

  // The XDG data folder in which "Zarnith Software" lies.
  static QString applicationSupportPath();
  // The folder of the program's own resources.
  static QString bundledResourcePath();
  // Relative folders of the four kinds.
  static inline const QString kThemesFolder = QStringLiteral("Zarnith Software/Themes v2");
  static inline const QString kCSSFolder = QStringLiteral("Zarnith Software/CSS");
  static inline const QString kExpansionsFolder = QStringLiteral("Zarnith Software/Expansions");
  static inline const QString kDictionariesFolder = QStringLiteral("Zarnith Software/Dictionaries");

  static QStringList resourceList(const QString& extension, const QString& folder);
  static QStringList themeList() { return resourceList("theme", kThemesFolder); }
  static QStringList CSSList() { return resourceList("css", kCSSFolder); }
  static QStringList expansionList() { return resourceList("json", kExpansionsFolder); }
  static QStringList dictionaryList() { return resourceList("dict", kDictionariesFolder); }
  static QString filePathForTheme(const QString& name);
  static QString filePathForCSS(const QString& name);
  static QString filePathForExpansion(const QString& name);
  static QString filePathForDictionary(const QString& name);

  // Installs or updates the default resources: themes, expansions,
  // dictionaries, then CSS.
  static void installDefaultResources();
  // Writes a resource given as text (asking before replacing a file); false
  // when declined or not written.
  bool installTheme(const QString& text, const QString& name);
  bool installCSS(const QString& text, const QString& name);
  bool installExpansions(const QString& text, const QString& name);
  bool installDictionary(const QString& text, const QString& name);
  // Opens a kind's folder in the file manager (made when missing); the theme
  // and CSS ones then rebuild their menus.
  void openThemesFolder();
  void openCSSFolder();
  void openExpansionsFolder();
  void openDictionariesFolder();
  // Check mark on when the item's title is the active name; enabled.
  static bool validateUserInterfaceItem(platform::ItemState& item, const QString& activeStyle);

  // The menus whose item titled `title` gets the theme or CSS submenu.
  void setThemeMenuItem(std::shared_ptr<platform::Menu> menu, const QString& title);
  void setThemeMenuItemContext(std::shared_ptr<platform::Menu> menu, const QString& title);
  void setCssMenuItem(std::shared_ptr<platform::Menu> menu, const QString& title);
  void setCssMenuItemContext(std::shared_ptr<platform::Menu> menu, const QString& title);

  void updateThemeMenu();
  void updateCSSMenu();
  // Watches the support folder; each batch of changes rebuilds both menus.
  void monitorSupportFolder();
  QString watchedFolder() const;
  void folderDidChange(JNWFolderWatcherCore* watcher, std::uint64_t numEvents,
                       const char* const* paths, const std::uint32_t* flags,
                       const std::uint64_t* ids) override;

 signals:
  // The theme or CSS lists were rebuilt (pop-ups follow this).
  void resourcesChanged();

 private:
  QVResourceManager();
  ~QVResourceManager() override;
  struct Slot {
    std::weak_ptr<platform::Menu> menu;
    QString title;
  };
  void fill(const Slot& slot, const QStringList& names, const QString& action);
  Slot m_theme, m_themeContext, m_css, m_cssContext;
  void openFolder(const QString& folder);
  std::unique_ptr<JNWFolderWatcherCore> m_watcher;
};

}  // namespace app

#endif  // APP_RESOURCE_MANAGER_H_
