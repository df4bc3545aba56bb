// The desktop's keys in a document window, where the menus' key equivalents
// and the text engine's key bindings see every key first: editing keys, the
// menus' shortcuts and mnemonics, and the keys of the window's tabs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>
#include <QXmlStreamReader>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/document_window.h"
#include "app/menus.h"
#include "app/view_controller.h"
#include "app/zrn_text_document.h"
#include "editor/storage/qv_text_storage.h"
#include "editor/view/qv_text_view.h"
#include "platform/key_event.h"
#include "platform/text/find_bar.h"
#include "platform/text/ruler_view.h"
#include "platform/text/scroll_view.h"
#include "platform/widgets/alert_dialog.h"
#include "platform/widgets/menu.h"
#include "platform/widgets/pasteboard.h"
#include "platform/widgets/responder.h"
#include "tests/app/app_fixture.h"
#include "tests/platform/qt_test_support.h"
#include "tests/platform/text/window_keys.h"
#include "tests/platform/widgets/harness.h"

namespace {

using platform::TextRange;
namespace modifier = platform::modifier;

// The letter each "&" marks in a menu text ("&&" draws an "&").
QString mnemonicOf(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) continue;
    if (text[i + 1] != QLatin1Char('&')) return QString(text[i + 1]);
    ++i;
  }
  return {};
}

editor::QVTextView* textViewOf(platform::Window* window) {
  auto* text = qobject_cast<app::ZRNTextWindow*>(window);
  return text ? text->viewController()->textView() : nullptr;
}

class EditingKeysTest : public app_test::AppFixture {
 protected:
  void SetUp() override {
    app::ZRNTextWindow::previewEnabled() = false;  // no web engine here
    AppFixture::SetUp();
  }
  editor::QVTextView* openText(const QByteArray& text) {
    app::ZRNTextWindow* window = openWindow("keys.md", text);
    if (window == nullptr) return nullptr;
    auto* view = window->viewController()->textView();
    view->setFocus();
    qt_test_support::spinUntil([&] { return view->hasFocus(); });
    return view;
  }
};

// No menu item takes a key the desktop binds to moving, selecting or deleting
// in text: the menus see each key before the editor does.
TEST_F(EditingKeysTest, NoMenuItemTakesADesktopEditingKey) {
  editor::QVTextView* view = openText("one two\nthree\n");
  ASSERT_NE(view, nullptr);
  view->setSelectedRange({0, 3});  // so that Cut, Copy and Delete are enabled
  using K = QKeySequence;
  const K::StandardKey keys[] = {
      K::MoveToPreviousChar,
      K::SelectPreviousChar,
      K::MoveToNextChar,
      K::SelectNextChar,
      K::MoveToPreviousWord,
      K::SelectPreviousWord,
      K::MoveToNextWord,
      K::SelectNextWord,
      K::MoveToPreviousLine,
      K::SelectPreviousLine,
      K::MoveToNextLine,
      K::SelectNextLine,
      K::MoveToPreviousPage,
      K::SelectPreviousPage,
      K::MoveToNextPage,
      K::SelectNextPage,
      K::MoveToStartOfLine,
      K::SelectStartOfLine,
      K::MoveToEndOfLine,
      K::SelectEndOfLine,
      K::MoveToStartOfDocument,
      K::SelectStartOfDocument,
      K::MoveToEndOfDocument,
      K::SelectEndOfDocument,
      K::DeleteStartOfWord,
      K::DeleteEndOfWord,
      K::Delete,
      K::Cut,
      K::Copy,
      K::Paste,
  };
  // The lookup does find the menus' own arrow keys.
  const platform::KeyEvent shiftRight =
      platform::keyEventFromQt(Qt::Key_Right, Qt::AltModifier | Qt::ShiftModifier, {});
  ASSERT_NE(platform::MainMenu::shared().itemForKey(shiftRight, view), nullptr);
  int checked = 0;
  for (const K::StandardKey key : keys) {
    for (const QKeySequence& binding : QKeySequence::keyBindings(key)) {
      const QKeyCombination pressed = binding[0];
      if (pressed.key() < Qt::Key_Escape) continue;  // a key that types: the menus' own
      const platform::KeyEvent event =
          platform::keyEventFromQt(pressed.key(), pressed.keyboardModifiers(), {});
      const platform::MenuItem* item = platform::MainMenu::shared().itemForKey(event, view);
      EXPECT_EQ(item, nullptr) << binding.toString().toStdString() << " opens "
                               << (item != nullptr ? item->action.toStdString() : "");
      ++checked;
    }
  }
  EXPECT_GE(checked, 30);
}

// Keys pressed in the window reach the editor as the desktop's editing keys.
TEST_F(EditingKeysTest, KeysPressedInTheWindowEditAsTheDesktopSays) {
  editor::QVTextView* view = openText("first line\nsecond words here\nlast\n");
  ASSERT_NE(view, nullptr);
  view->setSelectedRange({28, 0});  // after "here"
  text_test::pressWindowKey(view, Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(view->string(), QString("first line\nsecond words \nlast\n"));
  EXPECT_EQ(view->selectedRange(), (TextRange{24, 0}));

  text_test::pressWindowKey(view, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(view->selectedRange(), (TextRange{18, 6}));
  text_test::pressWindowKey(view, Qt::Key_Insert, Qt::ControlModifier);
  EXPECT_EQ(platform::Pasteboard::general().string(), QString("words "));

  text_test::pressWindowKey(view, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(view->selectedRange(), (TextRange{0, 0}));
  text_test::pressWindowKey(view, Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(view->string(), QString("words first line\nsecond words \nlast\n"));
  text_test::pressWindowKey(view, Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(view->selectedRange(), (TextRange{6, 10}));
}

}  // namespace

namespace {

// Every key equivalent of the built menus, hidden items' too, belongs to one
// item and none needs the Super key, which the desktop's shell takes for
// itself; the items that held it or a key the desktop takes answer the keys
// the README lists.
TEST_F(EditingKeysTest, EveryMenuShortcutIsOneItemsAndNoneNeedsSuper) {
  ASSERT_NE(openText("text\n"), nullptr);
  using Key = std::pair<QChar, std::uint64_t>;
  std::map<Key, QString> owners;
  std::map<QString, const platform::MenuItem*> byAction;
  const std::uint64_t keys =
      modifier::shift | modifier::control | modifier::option | modifier::command;
  std::function<void(const platform::Menu&)> walk = [&](const platform::Menu& menu) {
    for (const platform::MenuItem& item : menu.items()) {
      if (item.submenu) walk(*item.submenu);
      if (item.keyEquivalent.isEmpty()) continue;
      byAction.emplace(item.action, &item);
      const QChar c = item.keyEquivalent.front();
      EXPECT_FALSE(item.keyModifiers & modifier::control) << item.title.toStdString();
      const Key key{c.toLower(), (item.keyModifiers & keys) | (c.isUpper() ? modifier::shift : 0)};
      const auto [owner, first] = owners.emplace(key, item.title);
      EXPECT_TRUE(first) << item.title.toStdString() << " has the key of "
                         << owner->second.toStdString();
    }
  };
  walk(platform::MainMenu::shared().root());
  EXPECT_GE(owners.size(), 60u);

  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, alt = Qt::AltModifier,
                              shift = Qt::ShiftModifier;
  const struct {
    const char* action;
    int key;
    Qt::KeyboardModifiers modifiers;
  } moved[] = {
      {"togglePreview:", Qt::Key_P, ctrl | alt},
      {"reloadPreview:", Qt::Key_R, ctrl | alt},
      {"togglePreviewLock:", Qt::Key_L, alt | shift},
      {"toggleTypewriterMode:", Qt::Key_T, ctrl | alt | shift},
      {"toggleListType:", Qt::Key_U, ctrl | alt},
      {"toggleChangeTracking:", Qt::Key_X, ctrl | alt | shift},
      {"toggleAutoZoom:", Qt::Key_Z, ctrl | alt},
      {"toggleFullScreen:", Qt::Key_F11, Qt::NoModifier},
      {"acceptCriticMarkupChange:", Qt::Key_A, ctrl | alt | shift},
      {"rejectCriticMarkupChange:", Qt::Key_D, ctrl | alt | shift},
      {"increaseSelection:", Qt::Key_Up, alt},
      {"decreaseSelection:", Qt::Key_Down, alt},
      {"selectNextHeader:", Qt::Key_PageDown, alt | shift},
      {"selectPreviousHeader:", Qt::Key_PageUp, alt | shift},
      {"selectPreviousParagraph:", Qt::Key_Up, alt | shift},
      {"shiftUp:", Qt::Key_Up, ctrl | shift},
  };
  for (const auto& row : moved) {
    const auto item = byAction.find(QString::fromLatin1(row.action));
    ASSERT_NE(item, byAction.end()) << row.action;
    EXPECT_TRUE(
        platform::keyMatches(*item->second, platform::keyEventFromQt(row.key, row.modifiers, {})))
        << row.action;
  }
}

// The keys that replaced the desktop's reach their items through the window:
// headers by Alt+Shift with Page Down and Page Up, the selection grown and
// shrunk by Alt with Up and Down; none edits.
TEST_F(EditingKeysTest, TheHeaderAndSelectionKeysReachTheirItems) {
  editor::QVTextView* view = openText("# One\n\nsome words here\n\n## Two\n");
  ASSERT_NE(view, nullptr);
  auto* window = qobject_cast<app::ZRNTextWindow*>(view->window());
  ASSERT_NE(window, nullptr);
  const qsizetype two = view->string().indexOf("## Two");
  view->setSelectedRange({0, 0});
  text_test::pressWindowKey(view, Qt::Key_PageDown, Qt::AltModifier | Qt::ShiftModifier);
  EXPECT_EQ(view->selectedRange(), (TextRange{two, 0}));
  text_test::pressWindowKey(view, Qt::Key_PageUp, Qt::AltModifier | Qt::ShiftModifier);
  EXPECT_EQ(view->selectedRange(), (TextRange{0, 0}));

  view->setSelectedRange({view->string().indexOf("words") + 1, 0});
  text_test::pressWindowKey(view, Qt::Key_Up, Qt::AltModifier);
  const TextRange grown = view->selectedRange();
  EXPECT_GT(grown.length, 0);
  text_test::pressWindowKey(view, Qt::Key_Up, Qt::AltModifier);
  EXPECT_GT(view->selectedRange().length, grown.length);
  text_test::pressWindowKey(view, Qt::Key_Down, Qt::AltModifier);
  EXPECT_EQ(view->selectedRange(), grown);
  EXPECT_FALSE(window->document().isDocumentEdited());
}

// A key combination as a US keyboard types it: the shifted punctuation is
// its own key with Shift, so that Ctrl+{ and Ctrl+Shift+[ are one key.
QKeyCombination typedOnUsKeyboard(QKeyCombination key) {
  static const std::pair<char, char> kShifted[] = {
      {'{', '['}, {'}', ']'}, {'|', '\\'}, {'+', '='}, {'_', '-'}, {':', ';'}, {'"', '\''},
      {'<', ','}, {'>', '.'}, {'?', '/'},  {'~', '`'}, {'!', '1'}, {'@', '2'}, {'#', '3'},
      {'$', '4'}, {'%', '5'}, {'^', '6'},  {'&', '7'}, {'*', '8'}, {'(', '9'}, {')', '0'}};
  for (const auto& [shifted, plain] : kShifted)
    if (key.key() == Qt::Key(shifted))
      return QKeyCombination(key.keyboardModifiers() | Qt::ShiftModifier, Qt::Key(plain));
  return key;
}

// Every shown or hidden menu item with a key equivalent, and its key.
std::vector<std::pair<QString, QKeyCombination>> menuShortcuts() {
  std::vector<std::pair<QString, QKeyCombination>> keys;
  std::function<void(const platform::Menu&)> walk = [&](const platform::Menu& menu) {
    for (const platform::MenuItem& item : menu.items()) {
      if (item.submenu) walk(*item.submenu);
      if (item.keyEquivalent.isEmpty()) continue;
      const QChar c = item.keyEquivalent.front();
      const std::uint64_t modifiers =
          item.keyModifiers | (c.isLetter() && c.isUpper() ? modifier::shift : 0);
      keys.emplace_back(item.title, typedOnUsKeyboard(platform::keyCombination(
                                        c.toLower().unicode(), modifiers)));
    }
  };
  walk(platform::MainMenu::shared().root());
  return keys;
}

// A GNOME accelerator ("<Control><Alt>Up", "<Shift><Super>Page_Up") as a Qt
// key combination (Super as Meta); nullopt for keys with no Qt key here
// (XF86 keys, the keypad).
std::optional<QKeyCombination> gnomeAccelerator(const QString& text) {
  static const QRegularExpression accelerator(QStringLiteral("^((?:<[A-Za-z0-9]+>)*)(.+)$"));
  const QRegularExpressionMatch match = accelerator.match(text.trimmed());
  if (!match.hasMatch()) return std::nullopt;
  Qt::KeyboardModifiers modifiers;
  static const QRegularExpression modifierName(QStringLiteral("<([A-Za-z0-9]+)>"));
  for (const QRegularExpressionMatch& m : modifierName.globalMatch(match.captured(1))) {
    const QString name = m.captured(1).toLower();
    if (name == "control" || name == "ctrl" || name == "primary")
      modifiers |= Qt::ControlModifier;
    else if (name == "alt" || name == "mod1")
      modifiers |= Qt::AltModifier;
    else if (name == "shift")
      modifiers |= Qt::ShiftModifier;
    else
      modifiers |= Qt::MetaModifier;  // Super, Hyper, Meta, Mod4
  }
  const QString name = match.captured(2);
  static const std::map<QString, int> kNames = {{"Up", Qt::Key_Up},
                                                {"Down", Qt::Key_Down},
                                                {"Left", Qt::Key_Left},
                                                {"Right", Qt::Key_Right},
                                                {"Page_Up", Qt::Key_PageUp},
                                                {"Page_Down", Qt::Key_PageDown},
                                                {"Home", Qt::Key_Home},
                                                {"End", Qt::Key_End},
                                                {"Tab", Qt::Key_Tab},
                                                {"space", Qt::Key_Space},
                                                {"Escape", Qt::Key_Escape},
                                                {"Return", Qt::Key_Return},
                                                {"Delete", Qt::Key_Delete},
                                                {"BackSpace", Qt::Key_Backspace},
                                                {"Insert", Qt::Key_Insert},
                                                {"Print", Qt::Key_Print},
                                                {"Above_Tab", '`'},
                                                {"grave", '`'},
                                                {"minus", '-'},
                                                {"equal", '='},
                                                {"comma", ','},
                                                {"period", '.'},
                                                {"slash", '/'},
                                                {"backslash", '\\'},
                                                {"semicolon", ';'},
                                                {"apostrophe", '\''},
                                                {"bracketleft", '['},
                                                {"bracketright", ']'},
                                                {"braceleft", '{'},
                                                {"braceright", '}'}};
  static const QRegularExpression functionKey(QStringLiteral("^F([0-9]{1,2})$"));
  int key = 0;
  if (const auto named = kNames.find(name); named != kNames.end())
    key = named->second;
  else if (name.size() == 1 && name[0].isLetterOrNumber() && name[0].unicode() < 128)
    key = name[0].toUpper().unicode();
  else if (const QRegularExpressionMatch f = functionKey.match(name); f.hasMatch())
    key = Qt::Key_F1 + f.captured(1).toInt() - 1;
  if (key == 0) return std::nullopt;
  return typedOnUsKeyboard(QKeyCombination(modifiers, Qt::Key(key)));
}

// The default accelerators of GNOME's window manager and shell bindings in
// the installed schemas, with the overrides beside them applied, each with
// its schema key; empty when none is installed.
std::vector<std::pair<QString, QString>> gnomeBindings(const QString& folder) {
  static const QStringList kSchemas = {
      "org.gnome.desktop.wm.keybindings", "org.gnome.shell.keybindings",
      "org.gnome.mutter.keybindings", "org.gnome.mutter.wayland.keybindings"};
  static const QRegularExpression quoted(QStringLiteral(R"re('([^']*)'|"([^"]*)")re"));
  const auto strings = [](const QString& value) {
    QStringList found;
    for (const QRegularExpressionMatch& m : quoted.globalMatch(value))
      found << (m.capturedStart(1) >= 0 ? m.captured(1) : m.captured(2));
    return found;
  };
  std::map<QString, QStringList> defaults;  // "schema key" -> accelerators
  const QDir dir(folder);
  for (const QString& name : dir.entryList({"*.gschema.xml"}, QDir::Files, QDir::Name)) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) continue;
    QXmlStreamReader xml(&file);
    QString schema, key;
    while (!xml.atEnd()) {
      if (!xml.readNextStartElement()) continue;
      if (xml.name() == QLatin1String("schema"))
        schema = xml.attributes().value("id").toString();
      else if (xml.name() == QLatin1String("key"))
        key = xml.attributes().value("name").toString();
      else if (xml.name() == QLatin1String("default") && kSchemas.contains(schema))
        defaults[schema + ' ' + key] = strings(xml.readElementText());
    }
  }
  // Overrides in name order, the last one winning, as the schema compiler
  // applies them; "[schema:DESKTOP]" sections count for GNOME.
  for (const QString& name : dir.entryList({"*.gschema.override"}, QDir::Files, QDir::Name)) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) continue;
    QString schema;
    for (const QString& raw : QString::fromUtf8(file.readAll()).split('\n')) {
      const QString line = raw.trimmed();
      if (line.startsWith('[') && line.endsWith(']')) {
        schema = line.mid(1, line.size() - 2).section(':', 0, 0);
      } else if (kSchemas.contains(schema) && line.contains('=') && !line.startsWith('#')) {
        defaults[schema + ' ' + line.section('=', 0, 0).trimmed()] = strings(line.section('=', 1));
      }
    }
  }
  std::vector<std::pair<QString, QString>> bindings;
  for (const auto& [key, accelerators] : defaults)
    for (const QString& accelerator : accelerators) bindings.emplace_back(key, accelerator);
  return bindings;
}

// No menu key is one that GNOME's window manager or shell takes by default
// (the window would move a workspace and the item never fire), read from the
// installed schemas.
TEST_F(EditingKeysTest, NoMenuShortcutIsAKeyGnomeTakes) {
  ASSERT_NE(openText("text\n"), nullptr);
  const std::vector<std::pair<QString, QString>> bindings =
      gnomeBindings(QStringLiteral("/usr/share/glib-2.0/schemas"));
  if (bindings.empty()) GTEST_SKIP() << "no GNOME key binding schemas installed";
  std::map<int, QString> taken;  // combined key -> schema key
  for (const auto& [key, accelerator] : bindings)
    if (const auto combination = gnomeAccelerator(accelerator))
      taken.emplace(combination->toCombined(), key);
  // The reading finds the bindings this desktop's menus once held.
  const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;
  EXPECT_TRUE(taken.count(QKeyCombination(ctrlAlt, Qt::Key_Up).toCombined()));
  EXPECT_TRUE(taken.count(QKeyCombination(ctrlAlt | Qt::ShiftModifier, Qt::Key_Down).toCombined()));
  const std::vector<std::pair<QString, QKeyCombination>> shortcuts = menuShortcuts();
  EXPECT_GE(shortcuts.size(), 60u);
  for (const auto& [title, key] : shortcuts) {
    const auto clash = taken.find(key.toCombined());
    EXPECT_EQ(clash, taken.end()) << title.toStdString() << " has "
                                  << QKeySequence(key).toString().toStdString() << ", GNOME's "
                                  << (clash != taken.end() ? clash->second.toStdString() : "");
  }
}

// No menu key is one that KDE Plasma's window manager or shell takes by
// default. Its bindings with Meta are left out: no menu key holds it.
TEST_F(EditingKeysTest, NoMenuShortcutIsAKeyPlasmaTakes) {
  ASSERT_NE(openText("text\n"), nullptr);
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, alt = Qt::AltModifier,
                              shift = Qt::ShiftModifier;
  const struct {
    const char* binding;
    Qt::KeyboardModifiers modifiers;
    int key;
  } plasma[] = {
      {"Walk Through Windows", alt, Qt::Key_Tab},
      {"Walk Through Windows (Reverse)", alt | shift, Qt::Key_Tab},
      {"Walk Through Windows of Current Application", alt, Qt::Key_QuoteLeft},
      {"Walk Through Windows of Current Application (Reverse)", alt | shift, Qt::Key_QuoteLeft},
      {"Window Operations Menu", alt, Qt::Key_F3},
      {"Close Window", alt, Qt::Key_F4},
      {"Switch to Desktop 1", ctrl, Qt::Key_F1},
      {"Switch to Desktop 2", ctrl, Qt::Key_F2},
      {"Switch to Desktop 3", ctrl, Qt::Key_F3},
      {"Switch to Desktop 4", ctrl, Qt::Key_F4},
      {"Present Windows (Window Class)", ctrl, Qt::Key_F7},
      {"Desktop Grid", ctrl, Qt::Key_F8},
      {"Present Windows (Current Desktop)", ctrl, Qt::Key_F9},
      {"Present Windows (All Desktops)", ctrl, Qt::Key_F10},
      {"Peek at Desktop", ctrl, Qt::Key_F12},
      {"Suspend Compositing", alt | shift, Qt::Key_F12},
      {"Kill Window", ctrl | alt, Qt::Key_Escape},
      {"Application Launcher", alt, Qt::Key_F1},
      {"KRunner", alt, Qt::Key_F2},
      {"KRunner", alt, Qt::Key_Space},
      {"System Activity", ctrl, Qt::Key_Escape},
      {"Log Out", ctrl | alt, Qt::Key_Delete},
      {"Log Out Without Confirmation", ctrl | alt | shift, Qt::Key_Delete},
      {"Reboot Without Confirmation", ctrl | alt | shift, Qt::Key_PageUp},
      {"Halt Without Confirmation", ctrl | alt | shift, Qt::Key_PageDown}};
  const std::vector<std::pair<QString, QKeyCombination>> shortcuts = menuShortcuts();
  EXPECT_GE(shortcuts.size(), 60u);
  for (const auto& [title, key] : shortcuts) {
    EXPECT_FALSE(key.keyboardModifiers() & Qt::MetaModifier) << title.toStdString();
    for (const auto& row : plasma)
      EXPECT_NE(key, QKeyCombination(row.modifiers, Qt::Key(row.key)))
          << title.toStdString() << " has Plasma's " << row.binding;
  }
}

// Alt with a key that no menu or binding takes types nothing and leaves the
// document unedited; the same keys without Alt type.
TEST_F(EditingKeysTest, AltWithAKeyTypesNothing) {
  editor::QVTextView* view = openText("one\n");
  ASSERT_NE(view, nullptr);
  auto* window = qobject_cast<app::ZRNTextWindow*>(view->window());
  ASSERT_NE(window, nullptr);
  view->setSelectedRange({3, 0});
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
  } keys[] = {{Qt::Key_Z, Qt::AltModifier, "z"},
              {Qt::Key_Q, Qt::AltModifier | Qt::ShiftModifier, "Q"},
              {Qt::Key_5, Qt::AltModifier, "5"},
              {Qt::Key_Space, Qt::AltModifier, " "}};
  for (const auto& k : keys)
    text_test::pressWindowKey(view, k.key, k.modifiers, QString::fromLatin1(k.text));
  EXPECT_EQ(view->string(), QString("one\n"));
  EXPECT_FALSE(window->document().isDocumentEdited());
  for (const auto& k : keys)
    text_test::pressWindowKey(view, k.key, k.modifiers & ~Qt::AltModifier,
                              QString::fromLatin1(k.text));
  EXPECT_EQ(view->string(), QString("onezQ5 \n"));
}

// Each menu of the bar and every menu in it marks one letter per entry, no
// letter twice; Alt with a menu's letter opens it and F10 the first, and
// neither types.
TEST_F(EditingKeysTest, MenusOpenByTheirMnemonicsAndF10) {
  editor::QVTextView* view = openText("one\n");
  ASSERT_NE(view, nullptr);
  auto* window = qobject_cast<app::ZRNTextWindow*>(view->window());
  ASSERT_NE(window, nullptr);
  QMenuBar* bar = window->menuBar();
  QStringList top;
  for (QAction* action : bar->actions()) top << action->text();
  EXPECT_EQ(top, QStringList({"&File", "&Edit", "F&ormat", "&View", "&Window", "&Help"}));

  int menus = 0;
  // An entry goes without a letter only when its menu has used each of its own.
  std::function<void(QMenu*)> check = [&](QMenu* menu) {
    ++menus;
    QString used;
    QStringList without;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator()) continue;
      const QString title = action->text().section(QLatin1Char('\t'), 0, 0);
      const QString letter = mnemonicOf(title);
      EXPECT_FALSE(used.contains(letter, Qt::CaseInsensitive) && !letter.isEmpty())
          << title.toStdString() << " in " << menu->title().toStdString();
      if (letter.isEmpty()) without << harness::shownText(title);
      used += letter;
      if (action->menu()) check(action->menu());
    }
    for (const QString& title : without)
      for (QChar c : title)
        EXPECT_TRUE(!c.isLetterOrNumber() || used.contains(c, Qt::CaseInsensitive))
            << title.toStdString() << " could take " << QString(c).toStdString();
  };
  for (QAction* action : bar->actions()) check(action->menu());
  EXPECT_GE(menus, 15);

  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
    const char* menu;
  } opens[] = {{Qt::Key_F, Qt::AltModifier, "f", "&File"},
               {Qt::Key_V, Qt::AltModifier, "v", "&View"},
               {Qt::Key_O, Qt::AltModifier, "o", "F&ormat"},
               {Qt::Key_F10, Qt::NoModifier, "", "&File"}};
  for (const auto& row : opens) {
    text_test::pressWindowKey(view, row.key, row.modifiers, QString::fromLatin1(row.text));
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr) << row.menu;
    EXPECT_EQ(popup->title(), row.menu);
    while (QWidget* open = QApplication::activePopupWidget()) open->close();
    if (bar->hasFocus()) text_test::pressWindowKey(bar, Qt::Key_Escape);
    view->setFocus();
  }
  EXPECT_EQ(view->string(), QString("one\n"));
  EXPECT_FALSE(window->document().isDocumentEdited());
}

// The entry of a rendered menu drawn with the title, or null.
QAction* entryTitled(QMenu* menu, const QString& title) {
  for (QAction* action : menu->actions())
    if (harness::shownText(action->text().section(QLatin1Char('\t'), 0, 0)) == title) return action;
  return nullptr;
}

// Chooses entries by their letters as a user types them: Alt with the bar
// menu's letter, then each entry's own letter in the menu open then (the
// arrows for an entry without one). Answers the menu open at the end (null
// once an entry ran).
QMenu* chooseByLetters(QMenuBar* bar, QWidget* view, const QStringList& path) {
  QMenu* open = nullptr;
  for (const QString& title : path) {
    QAction* entry = nullptr;
    if (open == nullptr) {
      for (QAction* action : bar->actions())
        if (harness::shownText(action->text()) == title) entry = action;
    } else {
      entry = entryTitled(open, title);
    }
    if (entry == nullptr) {
      ADD_FAILURE() << "no entry " << title.toStdString();
      return nullptr;
    }
    const QString letter = mnemonicOf(entry->text()).toLower();
    if (!letter.isEmpty()) {
      text_test::pressWindowKey(view, letter.toUpper().at(0).unicode(),
                                open == nullptr ? Qt::AltModifier : Qt::NoModifier, letter);
    } else if (open != nullptr) {
      // An entry whose menu used all its letters: down to it, then in.
      for (int i = 0; i < open->actions().size() && open->activeAction() != entry; ++i)
        text_test::pressWindowKey(view, Qt::Key_Down);
      if (open->activeAction() != entry) {
        ADD_FAILURE() << "no way to " << title.toStdString();
        return nullptr;
      }
      text_test::pressWindowKey(view, entry->menu() != nullptr ? Qt::Key_Right : Qt::Key_Return);
    } else {
      ADD_FAILURE() << "no letter for " << title.toStdString();
      return nullptr;
    }
    open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (open == nullptr) break;
  }
  return open;
}

// Closes every open menu and gives the keys back to the editor.
void closeMenus(QMenuBar* bar, QWidget* view) {
  while (QWidget* open = QApplication::activePopupWidget()) open->close();
  if (bar->hasFocus()) text_test::pressWindowKey(bar, Qt::Key_Escape);
  view->setFocus();
}

// Alt with a menu's letter gives the menu bar the focus while the menu is
// open; the menus reached from there still act for the editor, as through
// F10 and the arrows or the mouse. Each entry of a submenu opened by letters
// is enabled as the editor validates it, and its letter runs it.
TEST_F(EditingKeysTest, SubmenusOpenedByLettersActForTheEditor) {
  editor::QVTextView* view = openText("one two\nthree\n");
  ASSERT_NE(view, nullptr);
  auto* window = qobject_cast<app::ZRNTextWindow*>(view->window());
  ASSERT_NE(window, nullptr);
  QMenuBar* bar = window->menuBar();
  view->setSelectedRange({0, 3});

  const char* const submenus[][2] = {{"menu.Edit", "menu.submenu.Find"},
                                     {"menu.Edit", "menu.submenu.Selection"},
                                     {"menu.Edit", "menu.submenu.Move Selected Text"},
                                     {"menu.Edit", "menu.submenu.Copy As"},
                                     {"menu.Edit", "menu.submenu.Paste As"},
                                     {"menu.Edit", "menu.submenu.Adjust Selected Line(s)"},
                                     {"menu.Format", "menu.submenu.Text"},
                                     {"menu.Format", "menu.submenu.Cleanup"},
                                     {"menu.Format", "menu.submenu.CriticMarkup Changes"},
                                     {"menu.Format", "menu.submenu.Convert Selection To"},
                                     {"menu.View", "menu.submenu.Zoom"}};
  for (const auto& [top, sub] : submenus) {
    const QString topTitle = app::topLevelMenu(QString::fromLatin1(top))->title();
    QMenu* menu = chooseByLetters(bar, view, {topTitle, app::menuTitle(QString::fromLatin1(sub))});
    ASSERT_NE(menu, nullptr) << sub;
    int enabled = 0;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator() || action->menu() != nullptr) continue;
      const platform::ItemState state = platform::validateItem(
          action->data().toString(), action->property("platform.title").toString(), view,
          action->property("platform.tag").toInt());
      EXPECT_EQ(action->isEnabled(), state.enabled) << sub << " > " << action->text().toStdString();
      enabled += action->isEnabled() ? 1 : 0;
    }
    EXPECT_GT(enabled, 0) << sub;
    closeMenus(bar, view);
  }

  // Chosen by letters, entries act on the document.
  const QString edit = app::topLevelMenu(QStringLiteral("menu.Edit"))->title();
  EXPECT_EQ(chooseByLetters(bar, view,
                            {edit, app::menuTitle("menu.submenu.Selection"),
                             app::menuTitle("menu.item.Select All")}),
            nullptr);
  EXPECT_EQ(view->selectedRange(), (TextRange{0, 14}));
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return view->hasFocus(); },
                                         std::chrono::milliseconds(2000)));
  text_test::pressWindowKey(view, Qt::Key_X, Qt::NoModifier, "x");
  EXPECT_EQ(view->string(), QString("x"));

  EXPECT_EQ(
      chooseByLetters(
          bar, view, {edit, app::menuTitle("menu.submenu.Find"), app::menuTitle("menu.item.Find")}),
      nullptr);
  auto* scroll = qobject_cast<platform::ScrollView*>(view->parentWidget());
  ASSERT_NE(scroll, nullptr);
  EXPECT_TRUE(scroll->isFindBarVisible());
  closeMenus(bar, view);

  text_test::pressWindowKey(view, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(chooseByLetters(bar, view,
                            {app::topLevelMenu(QStringLiteral("menu.Format"))->title(),
                             app::menuTitle("menu.submenu.Convert Selection To"),
                             app::menuTitle("menu.item.Convert to Blockquote")}),
            nullptr);
  EXPECT_TRUE(view->string().startsWith(QLatin1String("> x"))) << view->string().toStdString();
}

// The find bar's Match Case, reached with Tab and ticked with Space: unticked,
// the find commands take every spelling of the word; ticked, Return and
// Shift+Return in the search field, Return in the replace field and the All
// button take only the spelling typed.
TEST_F(EditingKeysTest, MatchCaseIsHonouredByEveryFindCommand) {
  const QByteArray source = "harbour Harbour harbour HARBOUR\n";
  const struct Round {
    const char* name;
    bool matchCase;
    const char* find;
    std::vector<TextRange> returns;     // the match after each Return, from the first
    TextRange shiftReturn;              // then after Shift+Return
    std::vector<const char*> replaces;  // the text after each Return in the replace field
    const char* all;                    // the text after All
  } rounds[] = {
      {"ignoring case",
       false,
       "harbour",
       {{8, 7}, {16, 7}, {24, 7}, {0, 7}},
       {24, 7},
       {"harbour Harbour harbour haven\n", "haven Harbour harbour haven\n"},
       "haven haven haven haven\n"},
      {"matching case",
       true,
       "harbour",
       {{16, 7}, {0, 7}},
       {16, 7},
       {"harbour Harbour haven HARBOUR\n", "haven Harbour haven HARBOUR\n"},
       "haven Harbour haven HARBOUR\n"},
      {"matching case, a capital",
       true,
       "Harbour",
       {{8, 7}, {8, 7}},
       {8, 7},
       {"harbour haven harbour HARBOUR\n", "harbour haven harbour HARBOUR\n"},
       "harbour haven harbour HARBOUR\n"},
  };
  int n = 0;
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.name);
    app::ZRNTextWindow* window = openWindow(QStringLiteral("case-%1.md").arg(++n), source);
    ASSERT_NE(window, nullptr);
    editor::QVTextView* view = window->viewController()->textView();
    view->setFocus();
    ASSERT_TRUE(qt_test_support::spinUntil([&] { return view->hasFocus(); }));
    view->setSelectedRange({0, 0});
    auto* scroll = qobject_cast<platform::ScrollView*>(view->parentWidget());
    ASSERT_NE(scroll, nullptr);
    const auto type = [&](const QString& text) {
      for (const QChar c : text)
        text_test::pressWindowKey(view, c.toUpper().unicode(),
                                  c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
    };

    // Find and Replace: the keys go to the search field, which searches as it is typed.
    text_test::pressWindowKey(view, Qt::Key_F, Qt::ControlModifier | Qt::AltModifier, "f");
    ASSERT_TRUE(scroll->isFindBarVisible());
    platform::FindBar* bar = scroll->findBar();
    ASSERT_TRUE(bar->isReplaceVisible());
    auto* matchCase = bar->findChild<QCheckBox*>();
    ASSERT_NE(matchCase, nullptr);
    EXPECT_EQ(matchCase->text(), QStringLiteral("Match Case"));
    EXPECT_FALSE(matchCase->isChecked());
    ASSERT_EQ(QApplication::focusWidget(), bar->findField());
    ASSERT_TRUE(matchCase->isVisible());
    if (round.matchCase) {
      text_test::pressWindowKey(view, Qt::Key_Tab);
      ASSERT_EQ(QApplication::focusWidget(), matchCase);
      text_test::pressWindowKey(view, Qt::Key_Space, Qt::NoModifier, " ");
      EXPECT_TRUE(matchCase->isChecked());
      text_test::pressWindowKey(view, Qt::Key_Backtab, Qt::ShiftModifier);
      ASSERT_EQ(QApplication::focusWidget(), bar->findField());
    }
    type(QString::fromLatin1(round.find));
    EXPECT_EQ(bar->findString(), QString::fromLatin1(round.find));
    for (const TextRange& want : round.returns) {
      text_test::pressWindowKey(view, Qt::Key_Return, Qt::NoModifier, "\r");
      EXPECT_EQ(view->selectedRange(), want);
    }
    text_test::pressWindowKey(view, Qt::Key_Return, Qt::ShiftModifier, "\r");
    EXPECT_EQ(view->selectedRange(), round.shiftReturn);

    // Tab past the box to the replace field; each Return there replaces the
    // match selected, when it is one, and finds the next.
    text_test::pressWindowKey(view, Qt::Key_Tab);
    text_test::pressWindowKey(view, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), bar->replaceField());
    type(QStringLiteral("haven"));
    for (const char* after : round.replaces) {
      text_test::pressWindowKey(view, Qt::Key_Return, Qt::NoModifier, "\r");
      EXPECT_EQ(view->string().toStdString(), after);
    }
    QPushButton* all = nullptr;
    for (QPushButton* button : bar->findChildren<QPushButton*>())
      if (button->text() == QLatin1String("All")) all = button;
    ASSERT_NE(all, nullptr);
    ASSERT_TRUE(all->isVisible());
    harness::click(all);
    EXPECT_EQ(view->string().toStdString(), round.all);
    EXPECT_EQ(QApplication::focusWidget(), bar->replaceField());
  }
}

// Keys typed right after Ctrl+T, which the window system still delivers to
// the tab just hidden, land in the new tab. Ctrl+Tab and Ctrl+Page Down go
// to the next tab, Ctrl+Shift+Tab and Ctrl+Page Up to the one before,
// wrapping round, and none of them edits (Tab at a line's start indents).
TEST_F(EditingKeysTest, NewTabTakesTheNextKeysAndTabKeysSwitchTabs) {
  editor::QVTextView* view = openText("\titem\n");
  ASSERT_NE(view, nullptr);
  auto* first = qobject_cast<app::ZRNTextWindow*>(view->window());
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(harness::spinUntil([&] { return QApplication::activeWindow() == first; }));
  view->setSelectedRange({0, 0});
  text_test::pressWindowKey(view, Qt::Key_T, Qt::ControlModifier);
  text_test::pressWindowKey(view, Qt::Key_X, Qt::NoModifier, "x");
  const std::vector<platform::Window*> two = first->tabbedWindows();
  ASSERT_EQ(two.size(), 2u);
  platform::Window* second = two[1];
  EXPECT_EQ(textViewOf(second)->string(), QString("x"));
  EXPECT_EQ(view->string(), QString("\titem\n"));
  EXPECT_FALSE(first->document().isDocumentEdited());

  ASSERT_TRUE(harness::spinUntil([&] { return QApplication::activeWindow() == second; }));
  text_test::pressWindowKey(textViewOf(second), Qt::Key_T, Qt::ControlModifier);
  const std::vector<platform::Window*> tabs = first->tabbedWindows();
  ASSERT_EQ(tabs.size(), 3u);
  const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    platform::Window* selects;
  } steps[] = {{Qt::Key_Tab, ctrl, tabs[0]},
               {Qt::Key_PageDown, ctrl, tabs[1]},
               {Qt::Key_Backtab, ctrl | Qt::ShiftModifier, tabs[0]},
               {Qt::Key_PageUp, ctrl, tabs[2]},
               {Qt::Key_PageUp, ctrl, tabs[1]},
               {Qt::Key_Tab, ctrl | Qt::ShiftModifier, tabs[0]}};
  platform::Window* current = tabs[2];
  for (const auto& step : steps) {
    ASSERT_TRUE(harness::spinUntil([&] { return QApplication::activeWindow() == current; }));
    text_test::pressWindowKey(textViewOf(current), step.key, step.modifiers);
    EXPECT_EQ(first->selectedTabWindow(), step.selects)
        << QKeySequence(step.key | step.modifiers).toString().toStdString();
    current = first->selectedTabWindow();
  }
  EXPECT_EQ(view->string(), QString("\titem\n"));
  EXPECT_FALSE(first->document().isDocumentEdited());
}

}  // namespace

namespace {

// The key a character is typed with on a US layout (letters, digits, space).
int keyOf(QChar c) {
  if (c == QLatin1Char(' ')) return Qt::Key_Space;
  if (c.isLetter()) return Qt::Key_A + (c.toLower().unicode() - 'a');
  return c.unicode();  // digits and most punctuation are their own key codes
}

// Types text one key per turn of the event loop, each into the window that
// has the keyboard at that moment, as a writer's keys arrive; then done().
void typeAsTheKeysArrive(QObject* scope, const QString& text, std::function<void()> done) {
  if (text.isEmpty()) return done();
  QTimer::singleShot(0, scope, [scope, text, done = std::move(done)] {
    if (QWindow* window = QGuiApplication::focusWindow()) {
      using System = QWindowSystemInterface;
      const int key = keyOf(text[0]);
      System::handleKeyEvent<System::SynchronousDelivery>(window, QEvent::KeyPress, key,
                                                          Qt::NoModifier, text.left(1));
      System::handleKeyEvent<System::SynchronousDelivery>(window, QEvent::KeyRelease, key,
                                                          Qt::NoModifier, text.left(1));
    }
    typeAsTheKeysArrive(scope, text.mid(1), done);
  });
}

// The writer types on at the end of a paragraph while another program
// replaces the file: the question comes up mid-word. Every key typed before
// the writer turns to it reaches the text, and none answers it.
TEST_F(EditingKeysTest, KeysTypedAsTheFileChangedQuestionAppearsReachTheText) {
  platform::UserDefaults& defaults = app_test::defaults();
  defaults.setValue("mergeFileChanges", false);
  editor::QVTextView* view = openText("Tides.\n\nThe moon pulls.\n");
  ASSERT_NE(view, nullptr);
  auto* window = qobject_cast<app::ZRNTextWindow*>(view->window());
  ASSERT_NE(window, nullptr);
  auto& document = static_cast<app::ZRNTextDocument&>(window->document());
  view->setSelectedRange({23, 0});  // after "pulls."
  for (const QChar c : QString(" one two three four f"))
    text_test::pressWindowKey(view, keyOf(c), Qt::NoModifier, QString(c));

  QFile file(document.filePath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("Another program's tides.\n");
  file.close();
  const platform::AlertPresenter previous =
      platform::setAlertPresenter(platform::presentAlertDialog);
  // The writer turns to the question only when the test says so.
  const std::chrono::milliseconds delay = platform::setUnaskedAlertKeyDelay(std::chrono::hours(1));
  QObject scope;
  QString question;
  QString typedBehind;       // the window's text once the keys are typed
  bool stillAsking = false;  // the question unanswered by those keys
  bool typed = false;
  std::function<void()> watch = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || QGuiApplication::focusWindow() != box->windowHandle()) {
      QTimer::singleShot(10, &scope, watch);
      return;
    }
    question = box->text();
    const QPointer<QMessageBox> asking(box);
    typeAsTheKeysArrive(&scope, "ive six", [&, asking] {
      typed = true;
      typedBehind = window->windowText();
      stillAsking = asking && asking->isVisible();
      if (!asking) return;
      // Turned to, the question takes Escape: Cancel keeps the window's text.
      platform::endUnaskedAlertKeyDelay();
      text_test::pressWindowKey(asking, Qt::Key_Escape);
    });
  };
  QTimer::singleShot(0, &scope, watch);
  document.presentedItemDidChange();
  ASSERT_TRUE(harness::spinUntil([&] { return typed; }));  // keys after an answer, if any
  platform::setUnaskedAlertKeyDelay(delay);
  platform::setAlertPresenter(previous);
  defaults.removeValue("mergeFileChanges");

  EXPECT_EQ(question, "File has changed");
  const std::string want = "Tides.\n\nThe moon pulls. one two three four five six\n";
  EXPECT_EQ(typedBehind.toStdString(), want);
  EXPECT_TRUE(stillAsking);
  EXPECT_EQ(window->windowText().toStdString(), want);
}

}  // namespace

namespace {

// The shown path of a menu of the bar ("Edit/Selection") from its keys.
QString menuPath(const char* top, const char* submenu = nullptr) {
  QString path = harness::shownText(app::topLevelMenu(QString::fromLatin1(top))->title());
  if (submenu != nullptr) path += '/' + app::menuTitle(QString::fromLatin1(submenu));
  return path;
}

// Alt+Shift+Down and Alt+Shift+Up, pressed in the window, move the caret to
// the next and the previous paragraph exactly as Edit > Selection's items
// chosen from the menu do, from the document's start, from a paragraph's end
// and from inside one; nothing is selected, so a typed letter lands there.
TEST_F(EditingKeysTest, ParagraphKeysMoveAsTheirMenuItems) {
  const QString text = "# Notes\n\nThe first paragraph runs on.\n\nA second one.\n\nLast.\n";
  editor::QVTextView* view = openText(text.toUtf8());
  ASSERT_NE(view, nullptr);
  auto* window = qobject_cast<app::ZRNTextWindow*>(view->window());
  ASSERT_NE(window, nullptr);
  const qsizetype first = text.indexOf("The first");
  const qsizetype firstEnd = text.indexOf(" on.") + 4;
  const qsizetype second = text.indexOf("A second");
  const qsizetype inside = text.indexOf("second");
  // The line after the paragraph at `at`: Next from within one stops there.
  const auto after = [&text](qsizetype at) { return text.indexOf('\n', at) + 1; };
  const QString selection = menuPath("menu.Edit", "menu.submenu.Selection");
  const struct {
    const char* item;
    int key;
    qsizetype from, to;
  } cases[] = {
      {"menu.item.Move to Next Paragraph", Qt::Key_Down, 0, after(0)},
      {"menu.item.Move to Next Paragraph", Qt::Key_Down, after(0), first},
      {"menu.item.Move to Next Paragraph", Qt::Key_Down, firstEnd, after(firstEnd)},
      {"menu.item.Move to Next Paragraph", Qt::Key_Down, inside, after(inside)},
      {"menu.item.Move to Previous Paragraph", Qt::Key_Up, 0, 0},
      {"menu.item.Move to Previous Paragraph", Qt::Key_Up, firstEnd, first},
      {"menu.item.Move to Previous Paragraph", Qt::Key_Up, inside, second},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " from " + std::to_string(c.from));
    view->setSelectedRange({c.from, 0});
    ASSERT_TRUE(harness::chooseMenuItem(window, selection, app::menuTitle(c.item)));
    const TextRange chosen = view->selectedRange();
    EXPECT_EQ(chosen, (TextRange{c.to, 0}));

    view->setSelectedRange({c.from, 0});
    text_test::pressWindowKey(view, c.key, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(view->selectedRange(), chosen);
    EXPECT_EQ(view->string().toStdString(), text.toStdString());

    text_test::pressWindowKey(view, Qt::Key_X, Qt::NoModifier, "x");
    EXPECT_EQ(view->string().toStdString(), QString(text).insert(c.to, 'x').toStdString());
    view->textStorage()->undo();
    ASSERT_EQ(view->string(), text);
  }
}

// The key as a US keyboard delivers it under X11: the key of the character
// typed, Shift where the character needs it, text only without Ctrl.
QKeyCombination pressedOnUsKeyboard(const platform::MenuItem& item, QString* text) {
  static const QString kShifted = "{}|+_:\"<>?~!@#$%^&*()";
  static const QString kPlain = "[]\\=-;',./`1234567890";
  const QChar c = item.keyEquivalent.front();
  QKeyCombination key = platform::keyCombination(c.unicode(), item.keyModifiers);
  const Qt::KeyboardModifiers modifiers = key.keyboardModifiers();
  text->clear();
  if (platform::keyCharacterForQtKey(key.key()) != 0) return key;
  QChar typed = c;
  if (kShifted.contains(c)) {
    key = QKeyCombination(modifiers | Qt::ShiftModifier, Qt::Key(c.unicode()));
  } else if (kPlain.contains(c) && (modifiers & Qt::ShiftModifier)) {
    typed = kShifted[kPlain.indexOf(c)];  // Ctrl+Shift+= types "+"
    key = QKeyCombination(modifiers, Qt::Key(typed.unicode()));
  }
  if (!(key.keyboardModifiers() & Qt::ControlModifier))
    *text = key.keyboardModifiers() & Qt::ShiftModifier ? QString(typed.toUpper())
                                                        : QString(typed.toLower());
  return key;
}

// The other keys a US layout gives a press with a shifted character: the
// unshifted key with the same modifiers, as the toolkit's key mapper offers.
QList<QKeyCombination> usLayoutKeys(QKeyEvent& event) {
  static const QString kShifted = "{}|+_:\"<>?~!@#$%^&*()";
  static const QString kPlain = "[]\\=-;',./`1234567890";
  QList<QKeyCombination> keys{event.keyCombination()};
  const qsizetype at = event.key() < 0x80 ? kShifted.indexOf(QChar(event.key())) : -1;
  if (at >= 0) keys << QKeyCombination(event.modifiers(), Qt::Key(kPlain[at].unicode()));
  return keys;
}

struct Sent {
  QString action, title;
  int tag = 0;
};

// Each menu key of a document window, pressed in the window with the editor
// focused, runs its own item: the action, title and tag the item sends (no
// other item's with a key read alike, no key binding or editing key of the
// editor). Items disabled in the editor are only checked to leave their key
// to nothing else; each is listed with the reason.
TEST_F(EditingKeysTest, EveryMenuKeyRunsItsOwnItem) {
  editor::QVTextView* view = openText("# One\n\nsome {++added++} words\n\n## Two\n");
  ASSERT_NE(view, nullptr);
  auto* window = qobject_cast<app::ZRNTextWindow*>(view->window());
  ASSERT_NE(window, nullptr);
  // Something to undo and to redo, a selection and the pasteboard filled:
  // the editing items are enabled.
  app_test::defaults().setValue("lineLength", 66.0);  // Auto Zoom needs a line length
  view->setSelectedRange({0, 0});
  text_test::pressWindowKey(view, Qt::Key_X, Qt::NoModifier, "x");
  view->setSelectedRange({view->string().size(), 0});
  text_test::pressWindowKey(view, Qt::Key_Y, Qt::NoModifier, "y");
  platform::sendAction("undo:", nullptr, view);  // one to undo, one to redo
  view->setSelectedRange({view->string().indexOf("{++"), 13});
  platform::Pasteboard::general().clearContents();
  platform::Pasteboard::general().setString("pasted");
  const QString before = view->string();

  std::vector<Sent> sent;
  const platform::ActionWatcher previousWatcher =
      platform::setActionWatcher([&](const QString& action, QObject* sender, platform::Responder*) {
        Sent s{action, {}, 0};
        if (sender != nullptr) {
          s.title = sender->property("platform.title").toString();
          s.tag = sender->property("platform.tag").toInt();
        }
        sent.push_back(s);
        return true;  // followed, not run
      });
  const platform::KeyCandidates previousKeys = platform::setKeyCandidates(usLayoutKeys);
  const auto restore = qScopeGuard([&] {
    platform::setKeyCandidates(previousKeys);
    platform::setActionWatcher(previousWatcher);
    app_test::defaults().removeValue("lineLength");
  });

  std::vector<const platform::MenuItem*> items;
  std::function<void(const platform::Menu&)> walk = [&](const platform::Menu& menu) {
    for (const platform::MenuItem& item : menu.items()) {
      if (item.submenu) walk(*item.submenu);
      if (!item.keyEquivalent.isEmpty() && !item.action.isEmpty()) items.push_back(&item);
    }
  };
  walk(platform::MainMenu::shared().root());
  EXPECT_GE(items.size(), 60u);

  QStringList disabled;
  for (const platform::MenuItem* item : items) {
    QString text;
    const QKeyCombination key = pressedOnUsKeyboard(*item, &text);
    const std::string name =
        item->title.toStdString() + " (" + QKeySequence(key).toString().toStdString() + ")";
    const bool enabled = platform::validateItem(item->action, item->title, view, item->tag).enabled;
    sent.clear();
    text_test::pressWindowKey(view, key.key(), key.keyboardModifiers(), text);
    while (QWidget* open = QApplication::activePopupWidget()) open->close();
    if (!enabled) {
      disabled << item->action;
      EXPECT_TRUE(sent.empty()) << name << " is disabled and its key ran "
                                << sent.front().action.toStdString();
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << name;
    EXPECT_EQ(sent.front().action.toStdString(), item->action.toStdString()) << name;
    EXPECT_EQ(sent.front().title.toStdString(), item->title.toStdString()) << name;
    EXPECT_EQ(sent.front().tag, item->tag) << name;
  }
  EXPECT_EQ(view->string().toStdString(), before.toStdString());
  // Disabled here, so that their keys are only checked to run nothing else:
  // the preview's items, with no preview in this test (no web engine).
  EXPECT_EQ(disabled.join(' ').toStdString(),
            QStringList({"QVPrintPreview:", "reloadPreview:", "togglePreviewLock:",
                         "zoomPreviewIn:", "zoomPreviewOut:", "zoomPreviewDefault:"})
                .join(' ')
                .toStdString());
}

}  // namespace
