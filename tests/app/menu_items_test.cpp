// Menu items that act by the title or the tag they carry, chosen as a user
// chooses them: the entry of the rendered menu bar (or of the editor's
// context menu) triggered, or its key pressed through the window system,
// each checked by what it does.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QTimer>
#include <string>
#include <vector>

#include "app/document_window.h"
#include "app/menus.h"
#include "app/resource_manager.h"
#include "app/view_controller.h"
#include "app/zrn_text_document.h"
#include "editor/storage/qv_text_storage.h"
#include "editor/view/qv_text_view.h"
#include "platform/text/find_bar.h"
#include "platform/text/ruler_view.h"
#include "platform/text/scroll_view.h"
#include "platform/text/text_values.h"
#include "platform/widgets/document.h"
#include "platform/widgets/menu.h"
#include "tests/app/app_fixture.h"
#include "tests/platform/qt_test_support.h"
#include "tests/platform/text/window_keys.h"
#include "tests/platform/text/window_mouse.h"
#include "tests/platform/widgets/harness.h"

namespace {

using app::ZRNTextWindow;
using platform::TextRange;

// The shown path of a menu of the bar ("Format/Text") from its keys.
QString menuPath(const char* top, const char* submenu = nullptr) {
  QString path = harness::shownText(app::topLevelMenu(QString::fromLatin1(top))->title());
  if (submenu != nullptr) path += '/' + app::menuTitle(QString::fromLatin1(submenu));
  return path;
}

// The titles of the checked entries of the menu at path, validated as
// before it shows.
QStringList checkedEntries(QMainWindow* window, const QString& path) {
  QStringList checked;
  for (const harness::MenuEntry& entry : harness::openMenu(window, path))
    if (entry.checked) checked << entry.title;
  return checked;
}

class MenuItemsTest : public app_test::AppFixture {
 protected:
  void SetUp() override {
    ZRNTextWindow::previewEnabled() = false;  // no web engine here
    AppFixture::SetUp();
  }
  ZRNTextWindow* openText(const QByteArray& text) {
    ZRNTextWindow* window = openWindow("items.md", text);
    if (window == nullptr) return nullptr;
    view = window->viewController()->textView();
    view->setFocus();
    qt_test_support::spinUntil([&] { return view->hasFocus(); });
    return window;
  }
  // The alignment the text is laid out with now.
  platform::TextAlignment shownAlignment() const {
    return view->textStorage()
        ->attribute(platform::attr::paragraphStyle, 0)
        .value<platform::ParagraphStyle>()
        .alignment;
  }
  editor::QVTextView* view = nullptr;
};

// Each of Format > Text's items, chosen from the menu bar or by its key,
// gives the text its own alignment, and the check mark follows it alone.
TEST_F(MenuItemsTest, TextAlignmentItemsAlignTheTextAndCarryTheCheck) {
  ZRNTextWindow* window = openText("A paragraph of some length.\n\nAnother.\n");
  ASSERT_NE(window, nullptr);
  const QString text = menuPath("menu.Format", "menu.submenu.Text");
  using A = platform::TextAlignment;
  const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
  const struct {
    const char* item;
    std::uint64_t code;
    A alignment;
    int key;  // as a US keyboard types it with Ctrl+Shift; 0 for none
  } rows[] = {
      {"menu.item.Justify", 3, A::justified, 0},
      {"menu.item.Align Left", 1, A::left, Qt::Key_BraceLeft},
      {"menu.item.Center", 4, A::center, Qt::Key_Bar},
      {"menu.item.Align Right", 2, A::right, Qt::Key_BraceRight},
  };
  const auto expectShown = [&](const auto& row) {
    EXPECT_EQ(view->textStorage()->textAlignment(), row.code);
    EXPECT_TRUE(qt_test_support::spinUntil([&] { return shownAlignment() == row.alignment; }));
    EXPECT_EQ(checkedEntries(window, text), QStringList{app::menuTitle(row.item)});
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.item);
    ASSERT_TRUE(harness::chooseMenuItem(window, text, app::menuTitle(row.item)));
    expectShown(row);
  }
  view->setFocus();
  for (const auto& row : rows) {
    if (row.key == 0) continue;
    SCOPED_TRACE(std::string(row.item) + " by its key");
    ASSERT_TRUE(harness::chooseMenuItem(window, text, app::menuTitle("menu.item.Justify")));
    text_test::pressWindowKey(view, row.key, ctrlShift);
    expectShown(row);
  }
  EXPECT_EQ(view->string().toStdString(), "A paragraph of some length.\n\nAnother.\n");
}

// Cut and Delete are on only with text selected; Copy stays on, copying the
// whole text when nothing is selected. Each item chosen where it is on does
// its work.
TEST_F(MenuItemsTest, CutAndDeleteNeedSelectedTextCopyDoesNot) {
  ZRNTextWindow* window = openText("one two");
  ASSERT_NE(window, nullptr);
  const QString edit = menuPath("menu.Edit");
  const auto enabled = [&](const char* key) {
    for (const harness::MenuEntry& entry : harness::openMenu(window, edit))
      if (entry.title == app::menuTitle(QString::fromLatin1(key))) return entry.enabled;
    ADD_FAILURE() << "no entry " << key;
    return false;
  };
  struct Case {
    std::vector<TextRange> selection;
    bool cut, copy, remove;
  };
  const Case cases[] = {
      {{{3, 0}}, false, true, false},
      {{{0, 3}}, true, true, true},
      // One caret among the selections does not turn them off.
      {{{0, 0}, {4, 3}}, true, true, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.selection.size());
    view->setSelectedRanges(row.selection);
    EXPECT_EQ(enabled("menu.item.Cut"), row.cut);
    EXPECT_EQ(enabled("menu.item.Copy"), row.copy);
    EXPECT_EQ(enabled("menu.item.Delete"), row.remove);
  }

  view->setSelectedRange({3, 0});
  ASSERT_TRUE(harness::chooseMenuItem(window, edit, app::menuTitle("menu.item.Copy")));
  EXPECT_EQ(QApplication::clipboard()->text(), "one two");
  // Ctrl+X with nothing selected reaches the text and changes nothing.
  text_test::pressWindowKey(view, Qt::Key_X, Qt::ControlModifier, "x");
  EXPECT_EQ(window->windowText(), "one two");
  view->setSelectedRange({0, 4});
  ASSERT_TRUE(harness::chooseMenuItem(window, edit, app::menuTitle("menu.item.Cut")));
  EXPECT_EQ(window->windowText(), "two");
  EXPECT_EQ(QApplication::clipboard()->text(), "one ");
}

// Edit > Find's items share one action and differ by their tags: each, chosen
// from the menu bar, does its own command on the editor's find bar and leaves
// the selection where its command puts it: a letter typed next lands there.
TEST_F(MenuItemsTest, FindItemsDoTheCommandOfTheirTag) {
  ZRNTextWindow* window = openText("one two one two\n");
  ASSERT_NE(window, nullptr);
  auto* scroll = qobject_cast<platform::ScrollView*>(view->parentWidget());
  ASSERT_NE(scroll, nullptr);
  const QString find = menuPath("menu.Edit", "menu.submenu.Find");
  const struct {
    const char* item;
    TextRange from;
    const char* text;
    TextRange selected;
    bool replaceShown;
    const char* typed;  // the text after typing "x" in the editor; null when the bar has the focus
  } rows[] = {
      {"menu.item.Find", {0, 0}, "one two one two\n", {0, 0}, false, nullptr},
      {"menu.item.Find and Replace", {0, 0}, "one two one two\n", {0, 0}, true, nullptr},
      {"menu.item.Find Next", {0, 0}, "one two one two\n", {4, 3}, false, "one x one two\n"},
      {"menu.item.Find Previous", {0, 0}, "one two one two\n", {12, 3}, false, "one two one x\n"},
      {"menu.item.Replace", {4, 3}, "one 2 one two\n", {5, 0}, false, "one 2x one two\n"},
      {"menu.item.Replace", {12, 3}, "one two one 2\n", {13, 0}, false, "one two one 2x\n"},
      {"menu.item.Replace and Find", {4, 3}, "one 2 one two\n", {10, 3}, false, "one 2 one x\n"},
      {"menu.item.Replace All", {0, 0}, "one 2 one 2\n", {11, 0}, false, "one 2 one 2x\n"},
      {"menu.item.Replace All", {4, 3}, "one 2 one 2\n", {11, 0}, false, "one 2 one 2x\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.item) + " from " + std::to_string(row.from.location));
    window->setWindowText("one two one two\n");
    scroll->setFindBarVisible(false);
    platform::FindBar* bar = scroll->findBar();
    bar->setReplaceVisible(false);
    bar->setFindString("two");
    bar->setReplaceString("2");
    view->setFocus();
    view->setSelectedRange(row.from);
    ASSERT_TRUE(harness::chooseMenuItem(window, find, app::menuTitle(row.item)));
    EXPECT_EQ(view->string().toStdString(), row.text);
    EXPECT_EQ(view->selectedRange(), row.selected);
    EXPECT_EQ(bar->isReplaceVisible(), row.replaceShown);
    if (row.typed == nullptr) continue;
    ASSERT_TRUE(view->hasFocus());
    text_test::pressWindowKey(view, Qt::Key_X, Qt::NoModifier, "x");
    EXPECT_EQ(view->string().toStdString(), row.typed);
  }
}

// File > New Tab (tag 1234) opens a new untitled document in a tab of the
// window; File > Open Recent's entries open the file each lists (their tags
// index the list).
TEST_F(MenuItemsTest, NewTabAndOpenRecentItemsActByTheirTags) {
  ZRNTextWindow* window = openText("here\n");
  ASSERT_NE(window, nullptr);
  const QString file = menuPath("menu.File");
  ASSERT_TRUE(harness::chooseMenuItem(window, file, app::menuTitle("menu.item.New Tab")));
  const std::vector<platform::Window*> tabs = window->tabbedWindows();
  ASSERT_EQ(tabs.size(), 2u);
  auto* tab = qobject_cast<ZRNTextWindow*>(tabs[1]);
  ASSERT_NE(tab, nullptr);
  EXPECT_NE(&tab->document(), &window->document());
  EXPECT_TRUE(tab->document().filePath().isEmpty());

  platform::DocumentController& controller = app_test::delegate().documentController();
  const QStringList paths = {app_test::writeFile("recent-a.md", "a\n"),
                             app_test::writeFile("recent-b.md", "b\n"),
                             app_test::writeFile("recent-c.md", "c\n")};
  for (const QString& path : paths) controller.noteRecentDocument(path);  // c, b, a
  harness::showWindow(window);
  ASSERT_TRUE(harness::chooseMenuItem(
      window, file + '/' + app::menuTitle("menu.submenu.Open Recent"), "recent-b.md"));
  EXPECT_NE(controller.documentForPath(paths[1]), nullptr);
  EXPECT_EQ(controller.documentForPath(paths[0]), nullptr);
  EXPECT_EQ(controller.documentForPath(paths[2]), nullptr);
}

// View > Theme and View > Preview CSS list the names; the one chosen, from
// the menu bar or the editor's context menu, is the window's and the only
// one checked.
TEST_F(MenuItemsTest, ThemeAndCssItemsApplyTheNameTheyShow) {
  ZRNTextWindow* window = openText("text\n");
  ASSERT_NE(window, nullptr);
  auto& resources = app::QVResourceManager::sharedController();
  if (app::QVResourceManager::CSSList().size() < 2) {
    ASSERT_TRUE(resources.installCSS("body { margin: 0; }\n", "Plain Page"));
    resources.updateCSSMenu();
  }
  const QStringList themes = app::QVResourceManager::themeList();
  const QStringList styles = app::QVResourceManager::CSSList();
  ASSERT_GE(themes.size(), 2);
  ASSERT_GE(styles.size(), 2);
  const QString themeMenu = menuPath("menu.View", "menu.item.Theme");
  const QString cssMenu = menuPath("menu.View", "menu.item.Preview CSS");
  for (const QString& name : {themes[1], themes[0]}) {
    ASSERT_TRUE(harness::chooseMenuItem(window, themeMenu, name));
    EXPECT_EQ(window->activeTheme(), name);
    EXPECT_EQ(checkedEntries(window, themeMenu), QStringList{name});
  }
  for (const QString& name : {styles[1], styles[0]}) {
    ASSERT_TRUE(harness::chooseMenuItem(window, cssMenu, name));
    EXPECT_EQ(window->activeCSS(), name);
    EXPECT_EQ(checkedEntries(window, cssMenu), QStringList{name});
  }

  // The context menu's copy of Theme: its entry found and triggered while
  // the menu is open.
  const QString themeTitle = app::menuTitle("menu.item.Theme");
  bool chosen = false;
  QTimer chooser;
  QObject::connect(&chooser, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    chooser.stop();
    for (QAction* action : menu->actions()) {
      if (action->menu() == nullptr || harness::shownText(action->text()) != themeTitle) continue;
      emit action->menu()->aboutToShow();
      for (QAction* entry : action->menu()->actions())
        if (harness::shownText(entry->text()) == themes[1] && entry->isEnabled()) {
          entry->trigger();
          chosen = true;
        }
    }
    menu->close();
  });
  chooser.start(10);
  text_test::clickWindowMouse(view->viewport(), QPointF(10, 10), Qt::RightButton);
  chooser.stop();
  EXPECT_TRUE(chosen);
  EXPECT_EQ(window->activeTheme(), themes[1]);
  EXPECT_EQ(checkedEntries(window, themeMenu), QStringList{themes[1]});
}

}  // namespace
