#include "platform/widgets/menu.h"

#include <QtGui/private/qkeymapper_p.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <algorithm>
#include <utility>

#include "platform/widgets/gui_key_event.h"
#include "platform/widgets/responder.h"

namespace platform {

// --- model ----------------------------------------------------------------------

MenuItem MenuItem::separatorItem() {
  MenuItem item;
  item.separator = true;
  return item;
}

MenuItem MenuItem::submenuItem(std::shared_ptr<Menu> menu) {
  MenuItem item;
  item.title = menu ? menu->title() : QString();
  item.submenu = std::move(menu);
  return item;
}

Menu::Menu(QString title) : m_title(std::move(title)) {}

void Menu::watch(const MenuItem& item) {
  if (item.submenu) connect(item.submenu.get(), &Menu::changed, this, &Menu::changed);
}

void Menu::addItem(MenuItem item) { insertItem(static_cast<int>(m_items.size()), std::move(item)); }

void Menu::insertItem(int index, MenuItem item) {
  index = std::clamp(index, 0, static_cast<int>(m_items.size()));
  watch(item);
  m_items.insert(m_items.begin() + index, std::move(item));
  emit changed();
}

void Menu::removeItem(int index) {
  if (index < 0 || index >= static_cast<int>(m_items.size())) return;
  if (m_items[index].submenu) m_items[index].submenu->disconnect(this);
  m_items.erase(m_items.begin() + index);
  emit changed();
}

void Menu::setItems(std::vector<MenuItem> items) {
  for (const MenuItem& item : m_items)
    if (item.submenu) item.submenu->disconnect(this);
  m_items = std::move(items);
  for (const MenuItem& item : m_items) watch(item);
  emit changed();
}

int Menu::indexOfItem(const QString& title) const {
  for (size_t i = 0; i < m_items.size(); ++i) {
    if (m_items[i].title == title) return static_cast<int>(i);
  }
  return -1;
}

void Menu::setSubmenu(int index, std::shared_ptr<Menu> menu) {
  if (index < 0 || index >= static_cast<int>(m_items.size())) return;
  MenuItem& item = m_items[index];
  if (item.submenu) item.submenu->disconnect(this);
  item.submenu = std::move(menu);
  if (item.submenu && item.title.isEmpty()) item.title = item.submenu->title();
  watch(item);
  emit changed();
}

void Menu::setSubmenu(const QString& title, std::shared_ptr<Menu> menu) {
  const int index = indexOfItem(title);
  if (index < 0) {
    MenuItem item = MenuItem::submenuItem(std::move(menu));
    item.title = title;
    addItem(std::move(item));
  } else {
    setSubmenu(index, std::move(menu));
  }
}

std::shared_ptr<Menu> Menu::submenu(const QString& title) const {
  const int index = indexOfItem(title);
  return index < 0 ? nullptr : m_items[index].submenu;
}

// --- key equivalents ------------------------------------------------------------

namespace {

constexpr std::uint64_t kKeyModifiers =
    modifier::shift | modifier::control | modifier::option | modifier::command;

QString shortcutText(const MenuItem& item) {
  if (item.keyEquivalent.isEmpty()) return {};
  std::uint64_t modifiers = item.keyModifiers;
  const QChar c = item.keyEquivalent.at(0);
  if (c.isLetter() && c.isUpper()) modifiers |= modifier::shift;
  const QKeyCombination combination = keyCombination(c.toLower().unicode(), modifiers);
  return QKeySequence(combination).toString(QKeySequence::NativeText);
}

// The widget a menu bar took the keyboard focus from. Alt with a menu's
// letter opens the menu and then gives the bar the focus; the bar's menus
// still act for that widget.
constexpr char kFocusBeforeBar[] = "platform.focusBeforeBar";

// The menu bar that the widget is, or that the menu is one of (a submenu at
// any depth); null for any other widget.
QMenuBar* menuBarOf(QWidget* widget) {
  QObject* at = widget;
  while (qobject_cast<QMenu*>(at)) at = at->parent();
  return qobject_cast<QMenuBar*>(at);
}

// The keys pass between the bar and its menus as they open and close (a menu
// the arrows gave them to takes them itself when it opens again, and gives
// them to the bar when it closes): the bar and its menus together hold them
// for the widget of their window they took them from, until they give them
// back.
void watchMenuBarFocus() {
  static bool watching = false;
  if (watching || !qApp) return;
  watching = true;
  QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget* old, QWidget* now) {
    QMenuBar* from = menuBarOf(old);
    QMenuBar* to = menuBarOf(now);
    if (from == to) return;
    if (from && now && now->window() == from->window())
      from->setProperty(kFocusBeforeBar, QVariant());
    if (to && old && old->window() == to->window())
      to->setProperty(kFocusBeforeBar, QVariant::fromValue(QPointer<QWidget>(old)));
  });
}

// Where the chain started when a rendered menu was last validated: its
// entries, and the keys pressed while it shows, act for that widget, whatever
// holds the focus once the menu has closed.
constexpr char kValidatedStart[] = "platform.validatedStart";

// Where the responder chain starts for a key or menu that `widget` holds: a
// menu bar stands for the widget it took the focus from, else for its
// window's focus widget while that is another, else for its window (whose
// initial first responder then answers); a rendered menu stands for the
// widget it was validated for.
QWidget* responderStart(QWidget* widget) {
  if (auto* menu = qobject_cast<QMenu*>(widget)) {
    const auto start = menu->property(kValidatedStart).value<QPointer<QWidget>>();
    return start ? start.data() : widget;
  }
  if (!qobject_cast<QMenuBar*>(widget)) return widget;
  if (QWidget* before = focusBeforeMenuBar(widget)) return before;
  QWidget* focus = widget->window()->focusWidget();
  return focus && focus != widget ? focus : widget->window();
}

QWidget* chainStart(QWidget* window) {
  if (!window) return nullptr;
  QWidget* focus = window->focusWidget();
  return focus ? responderStart(focus) : window;
}

// A key character that no Shift is needed to type: the arrows, the function
// and editing keys, Tab, Return, Escape and Backspace.
bool isKeyCharacter(QChar c) {
  const char16_t u = c.unicode();
  return u < 0x20 || u == keychar::deleteBackward || (u >= 0xF700 && u <= 0xF8FF);
}

// `shiftMayType`: Shift may have been needed to type the key's character, so
// it counts only when the item asks for it. A layout's other key for the same
// press is typed without it, and a key character never needs it: there Shift
// is a modifier like any other.
bool keyMatches(const MenuItem& item, const KeyEvent& key, bool shiftMayType) {
  if (item.keyEquivalent.isEmpty() || key.charactersIgnoringModifiers.isEmpty()) return false;
  const QChar wanted = item.keyEquivalent.at(0);
  std::uint64_t wantedModifiers = item.keyModifiers & kKeyModifiers;
  std::uint64_t pressed = key.modifierFlags & kKeyModifiers;
  const QChar typed = key.charactersIgnoringModifiers.at(0);
  if (wanted.isLetter()) {
    if (wanted.isUpper()) wantedModifiers |= modifier::shift;
    return typed.toLower() == wanted.toLower() && pressed == wantedModifiers;
  }
  if (shiftMayType && !isKeyCharacter(typed) && !(wantedModifiers & modifier::shift))
    pressed &= ~modifier::shift;
  return typed == wanted && pressed == wantedModifiers;
}

const MenuItem* findEnabled(const Menu& menu, const KeyEvent& key, QWidget* from, ItemState* state,
                            bool shiftMayType = true) {
  for (const MenuItem& item : menu.items()) {
    if (item.submenu) {
      if (const MenuItem* found = findEnabled(*item.submenu, key, from, state, shiftMayType)) {
        return found;
      }
      continue;
    }
    if (item.separator || item.action.isEmpty() || !keyMatches(item, key, shiftMayType)) continue;
    const ItemState validated = validateItem(item.action, item.title, from, item.tag);
    if (!validated.enabled) continue;
    if (state) *state = validated;
    return &item;
  }
  return nullptr;
}

KeyCandidates& keyCandidates() {
  static KeyCandidates candidates = [](QKeyEvent& event) {
    QList<QKeyCombination> keys;
    for (int combined : QKeyMapper::possibleKeys(&event)) {
      keys.append(QKeyCombination::fromCombined(combined));
    }
    return keys;
  };
  return candidates;
}

// The first enabled item for the layout's other keys of the press, when no
// item has the character it produced. Only with Ctrl, Alt or Meta: plain
// typing keeps its characters.
const MenuItem* itemForLayoutKeys(QKeyEvent& event, const KeyEvent& produced, QWidget* from,
                                  const Menu& root) {
  if (!(produced.modifierFlags & (modifier::command | modifier::option | modifier::control))) {
    return nullptr;
  }
  if (!keyCandidates()) return nullptr;
  for (const QKeyCombination candidate : keyCandidates()(event)) {
    const KeyEvent key = keyEventFromQt(candidate.key(), candidate.keyboardModifiers(), {});
    if (key.charactersIgnoringModifiers == produced.charactersIgnoringModifiers &&
        key.modifierFlags == produced.modifierFlags) {
      continue;  // the produced key, already tried
    }
    if (const MenuItem* item = findEnabled(root, key, from, nullptr, false)) return item;
  }
  return nullptr;
}

// Opens the first menu of the widget's window's menu bar, as F10 does on this
// desktop; false when the window shows no menu bar.
bool openMenuBar(QWidget* widget) {
  auto* window = qobject_cast<QMainWindow*>(widget->window());
  auto* bar = window ? qobject_cast<QMenuBar*>(window->menuWidget()) : nullptr;
  if (!bar || !bar->isVisible()) return false;
  for (QAction* action : bar->actions()) {
    if (action->isVisible() && action->isEnabled() && action->menu()) {
      bar->setActiveAction(action);
      return true;
    }
  }
  return false;
}

class ShortcutDispatcher : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    const KeyEvent key = keyEventFromQt(*keyEvent);
    if (key.isModifierKeyOnly) return false;
    // A key reaching an ancestor of its window's focus widget was that
    // widget's first: one it passed on, or sent on later as a web view does
    // with the keys its page left. The shortcut was looked up for it then.
    QWidget* focus = widget->window()->focusWidget();
    if (focus && focus != widget && widget->isAncestorOf(focus)) return false;
    QWidget* from = responderStart(widget);
    const MenuItem* item = MainMenu::shared().itemForKey(key, from);
    if (!item) item = itemForLayoutKeys(*keyEvent, key, from, MainMenu::shared().root());
    if (!item)
      return keyEvent->key() == Qt::Key_F10 && keyEvent->modifiers() == Qt::NoModifier &&
             openMenuBar(widget);
    const QString action = item->action;  // the action may change the model
    // The sender carries the item's title and tag, as a chosen item does.
    QObject sender;
    sender.setProperty("platform.title", item->title);
    sender.setProperty("platform.tag", item->tag);
    sendAction(action, &sender, from);
    return true;
  }
};

}  // namespace

bool keyMatches(const MenuItem& item, const KeyEvent& key) { return keyMatches(item, key, true); }

KeyCandidates setKeyCandidates(KeyCandidates candidates) {
  return std::exchange(keyCandidates(), std::move(candidates));
}

// --- rendering ------------------------------------------------------------------

MainMenu::MainMenu() { connect(&m_root, &Menu::changed, this, &MainMenu::modelChanged); }

MainMenu& MainMenu::shared() {
  static MainMenu* menu = new MainMenu;  // lives as long as the process
  return *menu;
}

void MainMenu::modelChanged() {
  ++m_generation;
  std::vector<std::pair<QString, std::shared_ptr<Menu>>> bar;
  for (const MenuItem& item : m_root.items())
    if (item.submenu) bar.emplace_back(item.title, item.submenu);
  if (bar == m_bar) return;
  m_bar = std::move(bar);
  emit barChanged();
}

const MenuItem* MainMenu::itemForKey(const KeyEvent& key, QWidget* from, ItemState* state) {
  return findEnabled(m_root, key, from, state);
}

namespace {

// Titles are plain text (file, theme and style names among them): an "&" is
// drawn as it is, never taken for a mnemonic. The mnemonic, when at a
// position of the title, is marked there.
QString shownTitle(const QString& title, qsizetype mnemonic = -1) {
  QString shown;
  shown.reserve(title.size() + 2);
  for (qsizetype i = 0; i < title.size(); ++i) {
    if (i == mnemonic) shown += QLatin1Char('&');
    shown += title[i];
    if (title[i] == QLatin1Char('&')) shown += QLatin1Char('&');
  }
  return shown;
}

// Where `letter` stands in the title: the first occurrence in its own case,
// else in the other case; -1 when absent.
qsizetype findMnemonic(const QString& title, QChar letter) {
  if (letter.isNull()) return -1;
  const qsizetype exact = title.indexOf(letter);
  return exact >= 0 ? exact : title.indexOf(letter, 0, Qt::CaseInsensitive);
}

// The mnemonic position of each title (-1 for none), no letter twice in one
// menu whatever its case: the item's own letter where free, else the first
// free letter that starts a word, else the first free letter, in menu order.
std::vector<qsizetype> mnemonicPositions(const std::vector<const MenuItem*>& items) {
  std::vector<qsizetype> positions(items.size(), -1);
  QString used;
  const auto isFree = [&used](QChar c) {
    return c.isLetterOrNumber() && !used.contains(c, Qt::CaseInsensitive);
  };
  const auto take = [&](std::size_t i, qsizetype at) {
    positions[i] = at;
    used += items[i]->title[at];
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const qsizetype at = findMnemonic(items[i]->title, items[i]->mnemonic);
    if (at >= 0 && isFree(items[i]->title[at])) take(i, at);
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (positions[i] >= 0) continue;
    const QString& title = items[i]->title;
    qsizetype pick = -1;
    for (qsizetype j = 0; j < title.size() && pick < 0; ++j)
      if (isFree(title[j]) && (j == 0 || !title[j - 1].isLetterOrNumber())) pick = j;
    for (qsizetype j = 0; j < title.size() && pick < 0; ++j)
      if (isFree(title[j])) pick = j;
    if (pick >= 0) take(i, pick);
  }
  return positions;
}

QWidget* validatedStart(QMenu* qmenu, QWidget* window) {
  const auto start =
      qmenu ? qmenu->property(kValidatedStart).value<QPointer<QWidget>>() : QPointer<QWidget>();
  return start ? start.data() : chainStart(window);
}

void validateMenu(QMenu* qmenu, QWidget* window) {
  QWidget* start = chainStart(window);
  qmenu->setProperty(kValidatedStart, QVariant::fromValue(QPointer<QWidget>(start)));
  for (QAction* action : qmenu->actions()) {
    if (action->isSeparator() || action->menu()) continue;
    // Actions added beside the model's items (spelling guesses) are their
    // owners' to keep.
    if (!action->property("platform.title").isValid()) continue;
    const ItemState state =
        validateItem(action->data().toString(), action->property("platform.title").toString(),
                     start, action->property("platform.tag").toInt());
    action->setEnabled(state.enabled);
    // Only a checked item is drawn with a mark; plain commands have no box.
    action->setCheckable(state.checked);
    action->setChecked(state.checked);
    const QString text = action->text();
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    // A title the validation changed keeps the letter where it still has it.
    const QString modelTitle = action->property("platform.title").toString();
    const qsizetype mnemonic = action->property("platform.mnemonic").toLongLong();
    const qsizetype at =
        state.title == modelTitle || mnemonic < 0
            ? mnemonic
            : findMnemonic(state.title, modelTitle[static_cast<qsizetype>(mnemonic)]);
    const QString title = shownTitle(state.title, at);
    action->setText(tab < 0 ? title : title + text.mid(tab));
  }
}

// Adds the items to the Qt menu for the chain starting at `window`, each
// submenu filled and validated now and again before every showing;
// triggering an entry sends its action.
void addItems(QMenu* qmenu, const std::vector<MenuItem>& items, QWidget* window) {
  QPointer<QWidget> target = window;
  std::vector<const MenuItem*> shown;
  for (const MenuItem& item : items)
    if (!item.hidden && !item.separator) shown.push_back(&item);
  const std::vector<qsizetype> mnemonics = mnemonicPositions(shown);
  std::size_t next = 0;
  for (const MenuItem& item : items) {
    if (item.hidden) continue;
    if (item.separator) {
      qmenu->addSeparator();
      continue;
    }
    const qsizetype mnemonic = mnemonics[next++];
    if (item.submenu) {
      MainMenu::fillMenu(qmenu->addMenu(shownTitle(item.title, mnemonic)), *item.submenu, window);
      continue;
    }
    QAction* action = qmenu->addAction(shownTitle(item.title, mnemonic));
    const QString name = item.action;
    action->setData(name);
    action->setProperty("platform.title", item.title);
    action->setProperty("platform.mnemonic", static_cast<qlonglong>(mnemonic));
    action->setProperty("platform.tag", item.tag);
    const QString shortcut = shortcutText(item);
    if (!shortcut.isEmpty()) action->setText(action->text() + QLatin1Char('\t') + shortcut);
    QObject::connect(action, &QAction::triggered, action,
                     [name, target, action, menu = QPointer<QMenu>(qmenu)] {
                       sendAction(name, action, validatedStart(menu, target));
                     });
  }
}

}  // namespace

void MainMenu::fillMenu(QMenu* qmenu, const Menu& menu, QWidget* window) {
  qmenu->clear();
  addItems(qmenu, menu.items(), window);
  QPointer<QWidget> target = window;
  // Validated now and again before every showing.
  validateMenu(qmenu, window);
  QObject::connect(qmenu, &QMenu::aboutToShow, qmenu, [qmenu, target] {
    if (target) validateMenu(qmenu, target);
  });
}

namespace {

// Escape in a menu opened from the bar by the mouse closes it and gives the
// keys back to the window's focus widget. The toolkit would put the bar into
// keyboard navigation instead, holding the focus: the next typed key would go
// to the bar. A menu reached by keyboard navigation keeps the toolkit's way
// (back to the bar, where a second Escape ends it).
class BarMenuEscape : public QObject {
 public:
  BarMenuEscape(QMenu* menu, QMenuBar* bar) : QObject(menu), m_bar(bar) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
    auto* menu = qobject_cast<QMenu*>(watched);
    if (!menu || !m_bar || m_bar->hasFocus()) return false;
    menu->hide();
    return true;
  }

 private:
  QPointer<QMenuBar> m_bar;
};

// A menu's letter pressed while the bar holds the keys (Escape closed its
// menu) opens that menu as from the widget the bar holds them for, which
// takes them back first: the toolkit would take the bar itself for the widget
// to give them back to, and keep them in the bar once the menu closes.
class BarLetters : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Shortcut || QApplication::activePopupWidget()) return false;
    auto* bar = qobject_cast<QMenuBar*>(watched);
    QWidget* before = bar && bar->hasFocus() ? focusBeforeMenuBar(bar) : nullptr;
    if (before && before->isVisible() && before->isEnabled())
      before->setFocus(Qt::MenuBarFocusReason);
    return false;
  }
};

}  // namespace

// A menu of the bar, filled and validated now. Before each showing it is
// filled again when the model changed since (the windows menu every time,
// with the windows open then), and validated.
void MainMenu::renderBarMenu(QMenu* qmenu, const std::shared_ptr<Menu>& menu, QWidget* window) {
  const std::weak_ptr<Menu> model = menu;
  const QPointer<QWidget> target = window;
  auto filledAt = std::make_shared<std::uint64_t>(m_generation);
  addItems(qmenu, menu->items(), window);
  validateMenu(qmenu, window);
  QObject::connect(qmenu, &QMenu::aboutToShow, qmenu, [this, qmenu, model, target, filledAt] {
    const std::shared_ptr<Menu> menu = model.lock();
    if (!target || !menu) return;
    const bool windows = menu == m_windowsMenu.lock();
    if (*filledAt != m_generation || windows) {
      // No action of this menu runs while it is about to show.
      for (QMenu* submenu : qmenu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
        submenu->deleteLater();
      qmenu->clear();
      addItems(qmenu, menu->items(), target);
      *filledAt = m_generation;
      const std::vector<MenuItem> listed =
          windows && m_windowItemsSource ? m_windowItemsSource() : std::vector<MenuItem>();
      if (!listed.empty() && !menu->items().empty()) qmenu->addSeparator();
      addItems(qmenu, listed, target);
    }
    validateMenu(qmenu, target);
  });
}

void MainMenu::renderInto(QMainWindow* window) {
  watchMenuBarFocus();
  window->menuBar()->installEventFilter(new BarLetters(window->menuBar()));
  auto render = [this, window] {
    QMenuBar* bar = window->menuBar();
    // The bar keeps the menus it made; the last rendering's go once control
    // is back in the event loop (one of their actions may be running now).
    for (QMenu* menu : bar->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) menu->deleteLater();
    bar->clear();
    std::vector<const MenuItem*> menus;
    for (const MenuItem& item : m_root.items())
      if (item.submenu) menus.push_back(&item);
    const std::vector<qsizetype> mnemonics = mnemonicPositions(menus);
    for (std::size_t i = 0; i < menus.size(); ++i) {
      const MenuItem& item = *menus[i];
      QMenu* menu = bar->addMenu(shownTitle(item.title, mnemonics[i]));
      menu->installEventFilter(new BarMenuEscape(menu, bar));
      renderBarMenu(menu, item.submenu, window);
    }
  };
  render();
  QObject::connect(this, &MainMenu::barChanged, window, render);
}

QWidget* focusBeforeMenuBar(QWidget* bar) {
  if (!qobject_cast<QMenuBar*>(bar)) return nullptr;
  const auto before = bar->property(kFocusBeforeBar).value<QPointer<QWidget>>();
  return before && before->window() == bar->window() ? before.data() : nullptr;
}

void installShortcutDispatcher() {
  static QPointer<ShortcutDispatcher> dispatcher;
  if (dispatcher || !qApp) return;
  dispatcher = new ShortcutDispatcher(qApp);
  qApp->installEventFilter(dispatcher);
}

}  // namespace platform
