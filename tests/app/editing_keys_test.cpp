// The desktop's keys in a document window, where the menus' key equivalents
// and the text engine's key bindings see every key first: editing keys, the
// menus' shortcuts and mnemonics, and the keys of the window's tabs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <functional>
#include <map>

#include "app/document_window.h"
#include "app/view_controller.h"
#include "app/zrn_text_document.h"
#include "editor/view/qv_text_view.h"
#include "platform/key_event.h"
#include "platform/widgets/menu.h"
#include "platform/widgets/pasteboard.h"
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
// itself; the items that held it answer the keys the README lists.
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
      {"selectNextHeader:", Qt::Key_Down, ctrl | alt | shift},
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
