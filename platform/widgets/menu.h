// menu.h: the menu model rendered into every window's menu bar, and the
// shortcut dispatcher that reads key equivalents from it.
//
// MainMenu::shared().root() is one Menu whose items are the menu bar's menus.
// Every Window renders it into its menu bar. A change of the bar's own menus
// (which menus, their titles) renders every bar again; a change inside a menu
// reaches a window's rendering of it the next time that menu shows there, so
// a change costs the same however many windows are open. Each rendered menu
// validates its items along the window's responder chain (responder.h) just
// before it shows: enabled, checked state and title. The chain starts at the
// window's focus widget; while the menu bar or one of its menus holds the
// focus (Alt with a menu's letter, the arrows in a menu give it), at the
// widget the bar took it from, so a menu answers the same however it was
// opened. A chosen entry acts for the widget its menu was validated for.
//
// One menu of the model may be the windows menu (setWindowsMenu): each time
// it shows it lists, after its own items and a separator, the windows the
// window layer names then (setWindowItemsSource). Each of those items sends
// kOrderFrontAction with the window's number as its tag.
//
// Key equivalents are one character plus modifier:: flags (Command is Ctrl).
// An upper-case letter implies Shift. Qt's own shortcuts are not used (the
// model may give one key to several items): installShortcutDispatcher() takes
// key presses first, and of the items with the pressed key, in menu order, the
// first that validates as enabled fires. Keys are validated as the menus
// are: for the focus widget (a menu bar that holds the keys stands for the
// widget it took them from), and while a rendered menu shows, for the widget
// it was validated for. A key is looked up where it first arrives: the
// parents of the focus widget that it reaches after (passed on, or sent on
// later as a web view does with the keys its page left) look up nothing. A
// pressed Shift that the item does not ask for is read as typing the
// character (Ctrl+{ is Ctrl+Shift+[ on US keyboards), except with arrows,
// function and editing keys, which need no Shift to type (Alt+Shift+Up is
// never Alt+Up). When no item takes the key, a key pressed with Ctrl, Alt or
// Meta tries the other keys the keyboard layout gives the same physical key
// (Ctrl+Shift+= is Ctrl+Shift with "=" where Shift+= types "+"), in the
// toolkit's order; when still none is enabled the key goes on to the focus
// widget. F10 with no item of its own opens the window's menu bar.
//
// Rendered menus carry the desktop's mnemonics (Alt+F opens File): each item
// underlines its own mnemonic letter when that is free in its menu, else the
// first free letter that starts a word of its title, else any free letter,
// in menu order. Main thread only.
#ifndef PLATFORM_WIDGETS_MENU_H_
#define PLATFORM_WIDGETS_MENU_H_

#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/key_event.h"

class QKeyEvent;
class QMainWindow;
class QMenu;
class QWidget;

namespace platform {

class Menu;

// The action of the windows menu's window items; the item's tag is the
// window's number (Window::windowNumber()).
inline constexpr char kOrderFrontAction[] = "makeKeyAndOrderFront:";

struct MenuItem {
  QString title;
  QString action;                                  // sent along the responder chain
  QString keyEquivalent;                           // one character or empty
  std::uint64_t keyModifiers = modifier::command;  // with a key equivalent
  int tag = 0;
  std::shared_ptr<Menu> submenu = nullptr;
  bool separator = false;
  bool hidden = false;  // not shown; its key equivalent still fires
  QChar mnemonic = {};  // the letter to underline; a free one is picked when null

  static MenuItem separatorItem();
  static MenuItem submenuItem(std::shared_ptr<Menu> menu);
};

class Menu : public QObject {
  Q_OBJECT
 public:
  explicit Menu(QString title = {});

  QString title() const { return m_title; }
  const std::vector<MenuItem>& items() const { return m_items; }

  void addItem(MenuItem item);
  void insertItem(int index, MenuItem item);
  void removeItem(int index);
  // Replaces every item as one change.
  void setItems(std::vector<MenuItem> items);
  // Index of the first item with that title (of its submenu for a submenu
  // item), or -1.
  int indexOfItem(const QString& title) const;
  // Replaces the submenu of the item at index (or appends a submenu item when
  // no item has the menu's title, for setSubmenu(title, menu)).
  void setSubmenu(int index, std::shared_ptr<Menu> menu);
  void setSubmenu(const QString& title, std::shared_ptr<Menu> menu);
  std::shared_ptr<Menu> submenu(const QString& title) const;

 signals:
  // This menu or one of its submenus changed.
  void changed();

 private:
  void watch(const MenuItem& item);
  QString m_title;
  std::vector<MenuItem> m_items;
};

class MainMenu : public QObject {
  Q_OBJECT
 public:
  static MainMenu& shared();
  Menu& root() { return m_root; }

  // Renders the model into the window's menu bar now and after each change.
  void renderInto(QMainWindow* window);

  // The menu that lists the open windows after its own items (null for none).
  void setWindowsMenu(const std::shared_ptr<Menu>& menu) { m_windowsMenu = menu; }
  std::shared_ptr<Menu> windowsMenu() const { return m_windowsMenu.lock(); }
  // What the windows menu lists, asked each time it shows (not part of the
  // model: opening and closing windows changes no menu).
  using WindowItemsSource = std::function<std::vector<MenuItem>()>;
  void setWindowItemsSource(WindowItemsSource source) { m_windowItemsSource = std::move(source); }

  // The first item in menu order with the key that validates as enabled from
  // `from`; null when none. `state` receives its validated state.
  const MenuItem* itemForKey(const KeyEvent& key, QWidget* from, struct ItemState* state = nullptr);

  // Fills a Qt menu from a model menu for the chain starting at `from`,
  // validated now; triggering an entry sends its action.
  static void fillMenu(QMenu* qmenu, const Menu& menu, QWidget* window);

 signals:
  // The bar's own menus changed: every bar renders again.
  void barChanged();

 private:
  MainMenu();
  void modelChanged();
  void renderBarMenu(QMenu* qmenu, const std::shared_ptr<Menu>& menu, QWidget* window);
  Menu m_root;
  // Counts the model's changes: a rendered menu filled at an older count is
  // filled again before it shows.
  std::uint64_t m_generation = 0;
  // The bar's menus at the last rendering.
  std::vector<std::pair<QString, std::shared_ptr<Menu>>> m_bar;
  std::weak_ptr<Menu> m_windowsMenu;
  WindowItemsSource m_windowItemsSource;
};

// The widget of the bar's window that the menu bar took the keyboard focus
// from (Alt with a menu's letter gives the bar the focus); null for none.
QWidget* focusBeforeMenuBar(QWidget* bar);

// Installs the shortcut dispatcher as an application event filter (once).
void installShortcutDispatcher();

// True when the key event types the item's key equivalent.
bool keyMatches(const MenuItem& item, const KeyEvent& key);

// The key combinations the keyboard layout gives a key press's physical key,
// each with the modifiers it leaves pressed (the toolkit's key mapper by
// default). Replaceable for tests; returns the previous source.
using KeyCandidates = std::function<QList<QKeyCombination>(QKeyEvent& event)>;
KeyCandidates setKeyCandidates(KeyCandidates candidates);

}  // namespace platform

#endif  // PLATFORM_WIDGETS_MENU_H_
