// menus.h: the main menu and its builder.
//
// buildMainMenu() makes the menu bar's standing menus (File, Edit, Format,
// View, Window, Help) with their standard items, Quit in File, Preferences in
// Edit and About in Help as on this desktop; the Window menu is the main
// menu's windows menu, listing the open document windows.
// QVTextViewMenu then rebuilds Format and View, adds five submenus to Edit
// (configureMenuBar, once per process) and adds the editing items once to the
// one context menu that every editor shares (updateMenu). Titles come from the
// tables "MenuBarStrings", "QVMenuBarStrings" and "ZRNMenuBarStrings"; a key
// without an entry shows as itself. Main thread only.
#ifndef APP_MENUS_H_
#define APP_MENUS_H_

#include <QString>
#include <memory>

namespace platform {
class Menu;
struct MenuItem;
}  // namespace platform

namespace app {

// The localised title of a menu key in a table (the key when missing).
QString menuTitle(const QString& key, const QString& table = QStringLiteral("MenuBarStrings"));

// Fills the main menu model with the standing menus, once per process.
void buildMainMenu();

// The top-level menu at a position, or the one whose title is the localised
// key; null when missing.
std::shared_ptr<platform::Menu> topLevelMenu(int index);
std::shared_ptr<platform::Menu> topLevelMenu(const QString& key);

class QVTextViewMenu {
 public:
  static QVTextViewMenu& sharedController();

  void configureMenuBar();
  // Adds the editing items to `menu` on the first call only.
  void updateMenu(platform::Menu& menu);
  // The one context menu of every editor text view.
  std::shared_ptr<platform::Menu> sharedContextMenu();

  bool menuBarConfigured() const { return m_menuBarConfigured; }

 private:
  QVTextViewMenu() = default;
  struct Kept;
  bool m_menuBarConfigured = false;
  bool m_contextMenuConfigured = false;
  std::shared_ptr<Kept> m_kept;
  std::shared_ptr<platform::Menu> m_contextMenu;
};

}  // namespace app

#endif  // APP_MENUS_H_
