// Document windows as the desktop shows them, through the real widgets
// offscreen: the Window menu's list of open windows (read after validation,
// chosen like a user does), new windows cascading from the last one, and the
// folder Compare With's panel opens in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <utility>
#include <vector>

#include "app/document_window.h"
#include "app/menus.h"
#include "app/view_controller.h"
#include "app/zrn_text_document.h"
#include "editor/view/qv_text_view.h"
#include "platform/widgets/document.h"
#include "platform/widgets/menu.h"
#include "platform/widgets/responder.h"
#include "tests/app/app_fixture.h"
#include "tests/platform/widgets/harness.h"

namespace {

using app::ZRNTextWindow;
using app_test::defaults;
using app_test::delegate;
using app_test::home;
using app_test::writeFile;

// Offscreen (also when no platform is named) on a screen of a desktop's
// size: the offscreen platform's own is 800 x 600, smaller than two cascaded
// document windows.
const bool kWideScreen = [] {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (!platform.isEmpty() && platform != "offscreen") return false;
  const QString config = home().path() + "/wide-screen.json";
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1920, "height": 1080,
                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  file.close();
  qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
  return true;
}();

struct Listed {
  QString title;
  bool checked;
  bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Listed& entry) {
  return out << '"' << entry.title.toStdString() << '"' << (entry.checked ? " (checked)" : "");
}

class WindowMenuTest : public app_test::AppFixture {
 protected:
  void SetUp() override {
    ZRNTextWindow::previewEnabled() = false;
    AppFixture::SetUp();
  }

  static QString windowMenu() {
    return harness::shownText(app::menuTitle("menu.Window", "QVMenuBarStrings"));
  }

  // The windows the Window menu of `window` lists, as validated before it
  // shows: the entries after its own items and their separator.
  static std::vector<Listed> listed(QMainWindow* window) {
    const std::vector<harness::MenuEntry> entries = harness::openMenu(window, windowMenu());
    std::vector<Listed> windows;
    bool list = false;
    for (const harness::MenuEntry& entry : entries) {
      if (entry.separator) {
        list = true;
        continue;
      }
      if (list) {
        EXPECT_TRUE(entry.enabled) << entry.title.toStdString();
        EXPECT_EQ(entry.checkable, entry.checked) << entry.title.toStdString();
        windows.push_back({entry.title, entry.checked});
      }
    }
    return windows;
  }

  static ZRNTextWindow* newUntitled() {
    ZRNTextWindow* window = delegate().newDocument();
    EXPECT_NE(window, nullptr);
    return window;
  }
};

// Three documents in the order they opened, the front one checked; the
// preferences window is no document window. A title follows its document's
// edited mark; choosing an entry brings that window forward, a minimised one
// too; a closed window leaves the list.
TEST_F(WindowMenuTest, ListsTheOpenDocumentWindowsAndBringsTheChosenOneForward) {
  preferences("General");
  ZRNTextWindow* a = openWindow("wm-a.md", "a\n");
  ZRNTextWindow* b = openWindow("wm-b.md", "b\n");
  ZRNTextWindow* c = openWindow("wm-c&d.md", "c\n");
  ASSERT_TRUE(a && b && c);
  harness::showWindow(b);
  EXPECT_EQ(listed(b),
            (std::vector<Listed>{{"wm-a.md", false}, {"wm-b.md", true}, {"wm-c&d.md", false}}));

  b->setWindowText("edited\n");
  ASSERT_TRUE(b->document().isDocumentEdited());
  EXPECT_EQ(listed(b),
            (std::vector<Listed>{{"wm-a.md", false}, {"wm-b.md*", true}, {"wm-c&d.md", false}}));

  ASSERT_TRUE(harness::chooseMenuItem(b, windowMenu(), "wm-a.md"));
  EXPECT_TRUE(harness::spinUntil([&] { return QApplication::activeWindow() == a; }));
  EXPECT_EQ(listed(a),
            (std::vector<Listed>{{"wm-a.md", true}, {"wm-b.md*", false}, {"wm-c&d.md", false}}));

  c->showMinimized();
  ASSERT_TRUE(c->isMinimized());
  ASSERT_TRUE(harness::chooseMenuItem(a, windowMenu(), "wm-c&d.md"));
  EXPECT_FALSE(c->isMinimized());
  EXPECT_TRUE(harness::spinUntil([&] { return QApplication::activeWindow() == c; }));

  ASSERT_TRUE(c->close());
  EXPECT_EQ(listed(a), (std::vector<Listed>{{"wm-a.md", true}, {"wm-b.md*", false}}));
}

// Opening and closing windows changes no menu of the model, and the bar of a
// window already open is not rendered again: its menus stay the same objects
// (a file's Open Recent entry reaches its File menu when that shows).
TEST_F(WindowMenuTest, OpeningAndClosingWindowsRendersNoOtherBar) {
  ZRNTextWindow* first = openWindow("wm-bar.md", "bar\n");
  ASSERT_NE(first, nullptr);
  std::vector<QPointer<QMenu>> rendered;
  for (QMenu* menu : first->menuBar()->findChildren<QMenu*>()) rendered.emplace_back(menu);
  ASSERT_FALSE(rendered.empty());
  int changes = 0;
  QObject counter;
  QObject::connect(&platform::MainMenu::shared().root(), &platform::Menu::changed, &counter,
                   [&] { ++changes; });

  std::vector<ZRNTextWindow*> opened;
  for (int i = 0; i < 3; ++i) opened.push_back(newUntitled());
  EXPECT_EQ(listed(first).size(), 4u);
  for (ZRNTextWindow* window : opened) window->document().close();
  EXPECT_EQ(changes, 0);
  opened = {openWindow("wm-bar-2.md", "2\n"), openWindow("wm-bar-3.md", "3\n")};
  for (ZRNTextWindow* window : opened) window->document().close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(listed(first), (std::vector<Listed>{{"wm-bar.md", true}}));

  const QList<QMenu*> now = first->menuBar()->findChildren<QMenu*>();
  EXPECT_EQ(std::size_t(now.size()), rendered.size());
  for (const QPointer<QMenu>& menu : rendered) {
    ASSERT_FALSE(menu.isNull());
    EXPECT_TRUE(now.contains(menu.data()));
  }
  const std::vector<harness::MenuEntry> recent = harness::openMenu(first, "File/Open Recent");
  ASSERT_FALSE(recent.empty());
  EXPECT_EQ(recent.front().title, "wm-bar-3.md");
}

// The tabs of one window are each listed; choosing a hidden tab shows it in
// the group's frame, and the tab it replaces stays listed while it is open.
TEST_F(WindowMenuTest, ListsTabsAndChoosingAHiddenTabSelectsIt) {
  ZRNTextWindow* first = openWindow("wm-tabs.md", "tabs\n");
  ASSERT_NE(first, nullptr);
  QObject tagged;  // the File menu's New Tab
  tagged.setProperty("platform.tag", 1234);
  ASSERT_TRUE(platform::sendAction("newTab:", &tagged, first->viewController()->textView()));
  ASSERT_EQ(first->tabbedWindows().size(), 2u);
  auto* tab = qobject_cast<ZRNTextWindow*>(first->tabbedWindows()[1]);
  ASSERT_NE(tab, nullptr);
  ASSERT_TRUE(tab->isVisible());
  ASSERT_FALSE(first->isVisible());
  const QString untitled = tab->document().displayName();
  EXPECT_EQ(listed(tab), (std::vector<Listed>{{"wm-tabs.md", false}, {untitled, true}}));

  ASSERT_TRUE(harness::chooseMenuItem(tab, windowMenu(), "wm-tabs.md"));
  EXPECT_TRUE(first->isVisible());
  EXPECT_FALSE(tab->isVisible());
  EXPECT_EQ(first->selectedTabWindow(), first);
  EXPECT_EQ(listed(first), (std::vector<Listed>{{"wm-tabs.md", true}, {untitled, false}}));

  // A hidden tab that closes leaves the list.
  ASSERT_TRUE(tab->close());
  EXPECT_EQ(listed(first), (std::vector<Listed>{{"wm-tabs.md", true}}));
}

// A new window stands cascadeOffset down and right of the last one; the name
// "Unsaved Document" stays with the first untitled window, so the second
// does not take its frame. A further window of a document cascades too; a
// tab takes its window's frame.
TEST_F(WindowMenuTest, NewWindowsCascadeFromTheLastOne) {
  defaults().removeValue(platform::Window::frameDefaultsKey("Unsaved Document"));
  constexpr int offset = platform::Window::cascadeOffset;
  ZRNTextWindow* first = newUntitled();
  ASSERT_NE(first, nullptr);
  first->setGeometry(100, 80, 700, 450);
  ZRNTextWindow* second = newUntitled();
  ZRNTextWindow* third = newUntitled();
  ASSERT_TRUE(second && third);
  EXPECT_EQ(second->geometry().topLeft(), QPoint(100 + offset, 80 + offset));
  EXPECT_EQ(third->geometry().topLeft(), QPoint(100 + 2 * offset, 80 + 2 * offset));
  EXPECT_EQ(first->frameAutosaveName(), "Unsaved Document");
  EXPECT_EQ(second->frameAutosaveName(), QString());
  // The name's record keeps the first window's frame.
  EXPECT_EQ(defaults().stringValue(platform::Window::frameDefaultsKey("Unsaved Document")),
            "100 80 700 450");

  ZRNTextWindow* further = third->document().newWindowController();
  ASSERT_NE(further, nullptr);
  further->controller()->showWindow();
  EXPECT_EQ(further->geometry().topLeft(), QPoint(100 + 3 * offset, 80 + 3 * offset));

  ZRNTextWindow* tab = further->newTab();
  ASSERT_NE(tab, nullptr);
  tab->controller()->showWindow();
  EXPECT_EQ(tab->geometry(), further->geometry());
  // The next window cascades from the tab group's frame, once.
  ZRNTextWindow* fourth = newUntitled();
  ASSERT_NE(fourth, nullptr);
  EXPECT_EQ(fourth->geometry().topLeft(), QPoint(100 + 4 * offset, 80 + 4 * offset));
}

// A window whose frame is stored under its own name opens there, wherever the
// last window stands.
TEST_F(WindowMenuTest, AStoredFrameIsKept) {
  ZRNTextWindow* last = newUntitled();
  ASSERT_NE(last, nullptr);
  last->setGeometry(100, 80, 700, 450);
  const QString path = writeFile("wm-framed.md", "framed\n");
  defaults().setValue(platform::Window::frameDefaultsKey(QFileInfo(path).absoluteFilePath()),
                      "300 200 640 400");
  ZRNTextWindow* framed = openWindow(path);
  ASSERT_NE(framed, nullptr);
  EXPECT_TRUE(framed->frameRestored());
  EXPECT_EQ(framed->geometry(), QRect(300, 200, 640, 400));
}

// Whatever kind the last window and the new one are, the new one stands down
// and right of it: an untitled window after a file's that took the unsaved
// window's frame, a file after an untitled window, and a file whose own frame
// is where the open window stands. A file's own frame elsewhere is kept
// (AStoredFrameIsKept).
TEST_F(WindowMenuTest, AnyNewWindowCascadesFromTheLastOne) {
  constexpr int offset = platform::Window::cascadeOffset;
  const QRect frame(100, 80, 700, 450);
  const QString stored = "100 80 700 450";
  enum Kind { untitled, file, fileWithThatFrame };
  int files = 0;
  const auto open = [&](Kind kind) -> ZRNTextWindow* {
    if (kind == untitled) return newUntitled();
    const QString path = writeFile(QStringLiteral("wm-kind-%1.md").arg(++files), "text\n");
    if (kind == fileWithThatFrame)
      defaults().setValue(platform::Window::frameDefaultsKey(QFileInfo(path).absoluteFilePath()),
                          stored);
    return openWindow(path);
  };
  struct Case {
    const char* name;
    Kind first;
    Kind second;
  };
  for (const Case& c :
       {Case{"untitled after file", file, untitled}, Case{"file after untitled", untitled, file},
        Case{"file after file, one frame", fileWithThatFrame, fileWithThatFrame},
        Case{"untitled after file, one frame", fileWithThatFrame, untitled}}) {
    // The last unsaved window stood where the first one opens.
    defaults().setValue(platform::Window::frameDefaultsKey("Unsaved Document"), stored);
    ZRNTextWindow* first = open(c.first);
    ASSERT_NE(first, nullptr) << c.name;
    EXPECT_EQ(first->geometry(), frame) << c.name;
    ZRNTextWindow* second = open(c.second);
    ASSERT_NE(second, nullptr) << c.name;
    EXPECT_EQ(second->geometry(), frame.translated(offset, offset)) << c.name;
    second->document().close();
    first->document().close();
  }
}

// Where the cascaded window, with its title bar and borders, would leave the
// screen's free area it wraps back to the area's edge on that axis; a last
// window partly off the left or top edge puts the next one at that edge.
TEST_F(WindowMenuTest, ACascadeWrapsBackOntoTheScreen) {
  ASSERT_TRUE(kWideScreen);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  ASSERT_GE(area.width(), 1200);
  ASSERT_GE(area.height(), 800);
  constexpr int offset = platform::Window::cascadeOffset;
  const QSize size(800, 500);  // every document window's first size
  const int nearRight = area.right() + 1 - size.width() - offset / 2;
  const int nearBottom = area.bottom() + 1 - size.height() - offset / 2;
  const int left = area.left() + 50;
  const int top = area.top() + 40;
  struct Case {
    const char* name;
    QPoint last;
    bool wrapsLeft;
    bool wrapsUp;
  };
  for (const Case& c :
       {Case{"fits", {left, top}, false, false},
        Case{"past the bottom", {left, nearBottom}, false, true},
        Case{"past the right", {nearRight, top}, true, false},
        Case{"past both", {nearRight, nearBottom}, true, true},
        Case{"off the left", {area.left() - 300, top}, true, false},
        Case{"off the top", {left, area.top() - 200}, false, true},
        Case{"off the top left", {area.left() - 300, area.top() - 200}, true, true}}) {
    ZRNTextWindow* last = newUntitled();
    ASSERT_NE(last, nullptr);
    last->setGeometry(QRect(c.last, size));
    ZRNTextWindow* next = newUntitled();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->size(), size) << c.name;
    const QRect inner = next->geometry();
    const QRect outer = next->frameGeometry();
    EXPECT_EQ(c.wrapsLeft ? outer.left() : inner.left(),
              c.wrapsLeft ? area.left() : c.last.x() + offset)
        << c.name;
    EXPECT_EQ(c.wrapsUp ? outer.top() : inner.top(), c.wrapsUp ? area.top() : c.last.y() + offset)
        << c.name;
    EXPECT_TRUE(area.contains(outer)) << c.name;
  }
}

// On a desktop-sized screen the preferences window and sixty document
// windows, each cascaded from the last, open inside the free area with
// their title bars and borders.
TEST_F(WindowMenuTest, EveryWindowOpensInsideTheFreeArea) {
  ASSERT_TRUE(kWideScreen);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  platform::PreferencesWindow* settings = preferences("General");
  ASSERT_NE(settings, nullptr);
  ASSERT_TRUE(settings->isVisible());
  EXPECT_TRUE(area.contains(settings->frameGeometry())) << settings->frameGeometry().y();
  settings->close();
  std::vector<ZRNTextWindow*> opened;
  for (int i = 0; i < 60; ++i) {
    ZRNTextWindow* window = newUntitled();
    ASSERT_NE(window, nullptr);
    opened.push_back(window);
    EXPECT_TRUE(area.contains(window->frameGeometry())) << "window " << i;
  }
  for (ZRNTextWindow* window : opened) window->document().close();
}

// Compare With's panel opens in the document's folder; an untitled
// document's in the home folder, as the Save panel does.
TEST_F(WindowMenuTest, CompareWithOpensInTheDocumentsFolder) {
  ASSERT_TRUE(QDir(home().path()).mkpath("wm-compare/inner"));
  const QString folder = QFileInfo(home().path() + "/wm-compare/inner").absoluteFilePath();
  ZRNTextWindow* saved = openWindow(writeFile("wm-compare/inner/doc.md", "text\n"));
  ASSERT_NE(saved, nullptr);
  ZRNTextWindow* untitled = newUntitled();
  ASSERT_NE(untitled, nullptr);

  platform::DocumentController& controller = delegate().documentController();
  const auto previous = controller.runOpenPanel;
  std::vector<std::pair<QString, bool>> asked;
  controller.runOpenPanel = [&](const platform::OpenPanelRequest& request) {
    asked.emplace_back(request.directory, request.allowsMultipleSelection);
    return QStringList();  // cancelled
  };
  for (ZRNTextWindow* window : {saved, untitled})
    EXPECT_TRUE(
        platform::sendAction("diffToCriticMarkup:", nullptr, window->viewController()->textView()));
  controller.runOpenPanel = previous;
  EXPECT_EQ(asked,
            (std::vector<std::pair<QString, bool>>{{folder, false}, {QDir::homePath(), false}}));
}

}  // namespace
