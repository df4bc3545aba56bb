// The application's windows, menus, resources and defaults through the real
// widgets, offscreen, without the web engine (the preview place holds a
// stand-in widget).
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QBackingStore>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QMouseEvent>
#include <QPrinter>
#include <QProcess>
#include <QTabBar>
#include <QToolBar>
#include <QWindow>
#include <thread>

#include "app/app_delegate.h"
#include "app/app_preferences.h"
#include "app/document_window.h"
#include "app/editor_bridge.h"
#include "app/menus.h"
#include "app/resource_manager.h"
#include "app/view_controller.h"
#include "app/zrn_text_document.h"
#include "appcore/kit/announcement_helper.h"
#include "appcore/kit/split_view_controller.h"
#include "appcore/kit/view_themer.h"
#include "editor/info/qv_text_info_view.h"
#include "editor/storage/qv_text_storage.h"
#include "editor/view/qv_text_view.h"
#include "platform/alert.h"
#include "platform/key_event.h"
#include "platform/text/find_bar.h"
#include "platform/text/ruler_view.h"
#include "platform/text/scroll_view.h"
#include "platform/text/text_view.h"
#include "platform/user_defaults.h"
#include "platform/widgets/appearance.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/document.h"
#include "platform/widgets/menu.h"
#include "platform/widgets/print_panel.h"
#include "platform/widgets/responder.h"
#include "platform/widgets/workspace.h"
#include "preferences/preferences_host.h"
#include "preview/assistants/critic_assistant_table_view.h"
#include "preview/assistants/toc_assistant_outline_view.h"
#include "preview/engine/zrn_engine.h"
#include "tests/app/app_fixture.h"
#include "tests/appcore/kit/loopback_server.h"
#include "tests/platform/qt_test_support.h"
#include "tests/platform/widgets/harness.h"

namespace {

using app::AppDelegate;
using app::QVResourceManager;
using app::ZRNTextDocument;
using app::ZRNTextViewDelegate;
using app::ZRNTextWindow;
using app_test::defaults;
using app_test::delegate;
using app_test::home;
using app_test::readFile;
using app_test::writeFile;
using platform::Menu;

// A menu's entries as text: "action" for an item, "-" for a separator,
// "[title]" for a submenu.
std::vector<QString> describe(const Menu& menu) {
  std::vector<QString> out;
  for (const auto& item : menu.items()) {
    if (item.separator)
      out.push_back("-");
    else if (item.submenu)
      out.push_back("[" + item.title + "]");
    else
      out.push_back(item.action);
  }
  return out;
}

// The windows without the preview.
class AppTest : public app_test::AppFixture {
 protected:
  void SetUp() override {
    ZRNTextWindow::previewEnabled() = false;
    AppFixture::SetUp();
  }
};

// --- defaults -------------------------------------------------------------------

TEST_F(AppTest, FreshDefaultsAndTheirOrder) {
  EXPECT_FALSE(defaults().boolValue("QVSupportWikiLinks"));  // the Editing pane's on is overridden
  for (const char* key : {"enableOSAutoSave", "suggestFileNames", "JNWAnnouncementCheck"})
    EXPECT_FALSE(defaults().boolValue(key)) << key;
  EXPECT_EQ(defaults().stringValue("defaultTheme"), "Modern Red");
  EXPECT_EQ(defaults().stringValue("defaultCSS"), "Github");
  const auto& order = AppDelegate::paneRegistrations();
  ASSERT_EQ(order.size(), 11u);
  EXPECT_EQ(order.front().first, "registerAccessibilityDefaults");
  EXPECT_EQ(order[5].first, "registerEditingDefaults");
  EXPECT_EQ(order.back().first, "registerTroubleshootingDefaults");
  for (const auto& [name, fn] : order) {
    EXPECT_NE(name, "registerFilesDefaults");
    EXPECT_NE(name, "registerAnnouncementsDefaults");
  }
  // A user's value wins over both registrations.
  defaults().setValue("QVSupportWikiLinks", true);
  EXPECT_TRUE(defaults().boolValue("QVSupportWikiLinks"));
  defaults().removeValue("QVSupportWikiLinks");
}

TEST_F(AppTest, PrintThemePathFollowsThePrintTheme) {
  EXPECT_EQ(defaults().stringValue("QVPrintThemePath"),
            QVResourceManager::filePathForTheme("Printing"));
  defaults().setValue("QVPrintTheme", "Modern Red");
  EXPECT_EQ(defaults().stringValue("QVPrintThemePath"),
            QVResourceManager::filePathForTheme("Modern Red"));
  defaults().setValue("QVPrintTheme", "No Such Theme");
  EXPECT_FALSE(defaults().contains("QVPrintThemePath"));
  defaults().removeValue("QVPrintTheme");
}

TEST_F(AppTest, PreferencesWindowIsBuiltOnceWithElevenWidePanes) {
  platform::Window* window = delegate().preferencesWindow();
  EXPECT_EQ(delegate().preferencesWindow(), window);
  auto* toolbar = window->findChild<QToolBar*>();
  ASSERT_NE(toolbar, nullptr);
  QStringList labels;
  for (QAction* action : toolbar->actions()) labels << action->text();
  EXPECT_EQ(labels,
            QStringList({"General", "Appearance", "Editing", "ZRN", "CriticMarkup", "Preview",
                         "Files", "Printing", "Advanced", "Announcements", "Troubleshooting"}));
  for (const auto& [identifier, help] : AppDelegate::preferencePanes()) {
    auto* pane = window->findChild<QWidget*>(identifier);
    ASSERT_NE(pane, nullptr) << identifier.toStdString();
    EXPECT_GE(pane->minimumWidth(), 850);
  }
  EXPECT_EQ(window->minimumSize(), window->maximumSize());  // not resizable
  EXPECT_EQ(window->windowTitle(), "Preferences");
  // File > Close closes it from the pane that has the focus.
  harness::showWindow(window);
  ASSERT_TRUE(window->isVisible());
  auto* general = window->findChild<QWidget*>(AppDelegate::preferencePanes().front().first);
  EXPECT_TRUE(platform::validateItem("performClose:", {}, general).enabled);
  ASSERT_TRUE(platform::sendAction("performClose:", nullptr, general));
  EXPECT_FALSE(window->isVisible());
}

// --- menus -----------------------------------------------------------------------

TEST_F(AppTest, ViewMenuHoldsItsThirtyTwoEntriesInOrder) {
  auto view = app::topLevelMenu(QStringLiteral("menu.View"));
  ASSERT_TRUE(view);
  const std::vector<QString> expected = {"showActionView:",
                                         "toggleAssets:",
                                         "toggleChanges:",
                                         "toggleReferences:",
                                         "toggleTOC:",
                                         "swapVisibleAssistants:",
                                         "togglePreview:",
                                         "reloadPreview:",
                                         "togglePreviewLock:",
                                         "toggleInfo:",
                                         "-",
                                         "selectLeftAssistant:",
                                         "selectEditor:",
                                         "selectRightAssistant:",
                                         "toggleStreamingPreview:",
                                         "-",
                                         "toggleTypewriterMode:",
                                         "toggleAutoZoom:",
                                         "[Zoom]",
                                         "-",
                                         "toggleShowLineNumbers:",
                                         "toggleShowParagraphNumbers:",
                                         "-",
                                         "toggleSyntaxHighlighting:",
                                         "[Theme]",
                                         "[Preview CSS]",
                                         "-",
                                         "toggleShowInvisibles:",
                                         "toggleShowLineBreaks:",
                                         "-",
                                         "toggleChangeTracking:",
                                         "toggleFullScreen:"};
  EXPECT_EQ(describe(*view), expected);
  EXPECT_EQ(view->items()[0].title, "Show Action View");

  auto zoom = view->submenu("Zoom");
  ASSERT_TRUE(zoom);
  ASSERT_EQ(zoom->items().size(), 6u);
  for (int i = 0; i < 3; ++i) {
    const auto& editor = zoom->items()[i];
    const auto& preview = zoom->items()[i + 3];
    EXPECT_EQ(editor.keyEquivalent, preview.keyEquivalent);
    EXPECT_EQ(editor.keyModifiers, platform::modifier::command);
    EXPECT_EQ(preview.keyModifiers, platform::modifier::command | platform::modifier::shift);
  }
  // Line and paragraph numbers share "L" and differ by Option.
  EXPECT_EQ(view->items()[20].keyEquivalent, "L");
  EXPECT_EQ(view->items()[21].keyEquivalent, "L");
  EXPECT_EQ(view->items()[21].keyModifiers ^ view->items()[20].keyModifiers,
            platform::modifier::option);
}

TEST_F(AppTest, FormatAndEditMenus) {
  auto format = app::topLevelMenu(QStringLiteral("menu.Format"));
  ASSERT_TRUE(format);
  const std::vector<QString> expected = {"addStrong:",
                                         "addEmphasis:",
                                         "[Text]",
                                         "[Cleanup]",
                                         "-",
                                         "applyCriticMarkupHighlight:",
                                         "applyCriticMarkupAddition:",
                                         "applyCriticMarkupComment:",
                                         "applyCriticMarkupDeletion:",
                                         "applyCriticMarkupSubstitution:",
                                         "[CriticMarkup Changes]",
                                         "-",
                                         "lowerCase:",
                                         "sentenceCase:",
                                         "titleCase:",
                                         "upperCase:",
                                         "-",
                                         "makeLink:",
                                         "[Convert Selection To]",
                                         "toggleListType:",
                                         "convertListIndentToSpace:",
                                         "convertListIndentToTab:"};
  EXPECT_EQ(describe(*format), expected);
  auto text = format->submenu("Text");
  ASSERT_TRUE(text);
  QStringList keys;
  for (const auto& item : text->items()) keys << item.keyEquivalent;
  EXPECT_EQ(keys, QStringList({"{", "|", "", "}"}));

  auto edit = app::topLevelMenu(2);
  ASSERT_TRUE(edit);
  const auto& items = edit->items();
  const std::pair<int, const char*> submenus[] = {{5, "Copy As"},
                                                  {7, "Paste As"},
                                                  {9, "Adjust Selected Line(s)"},
                                                  {10, "Selection"},
                                                  {11, "Move Selected Text"}};
  for (const auto& [index, title] : submenus) {
    ASSERT_LT(index, static_cast<int>(items.size()));
    EXPECT_TRUE(items[index].submenu) << title;
    EXPECT_EQ(items[index].title, title);
  }
  EXPECT_EQ(edit->indexOfItem(app::menuTitle("menu.PasteAndMatch", "QVMenuBarStrings")), -1);
  // Check for Updates sits at 1 in the program's menu.
  EXPECT_EQ(app::topLevelMenu(0)->items()[1].action, "checkUpdates:");
  // A second build changes nothing.
  const auto before = describe(*edit);
  app::QVTextViewMenu::sharedController().configureMenuBar();
  delegate().configureResourceManager();
  EXPECT_EQ(describe(*edit), before);
}

TEST_F(AppTest, ProgramMenuItemsAnswerWithAnAlert) {
  // About and Check for Updates answer from an editor with an informational alert.
  ZRNTextWindow* window = openWindow("about.md", "text\n");
  ASSERT_NE(window, nullptr);
  auto* text = window->viewController()->textView();
  for (const auto& [action, headline] :
       {std::pair{"orderFrontStandardAboutPanel:", "About Quivera"},
        std::pair{"checkUpdates:", "Check for Updates"}}) {
    EXPECT_TRUE(platform::validateItem(action, {}, text).enabled) << action;
    platform::ScriptedAlertResponder alerts;
    ASSERT_TRUE(platform::sendAction(action, nullptr, text));
    harness::spinUntil([&] { return !alerts.alerts().empty(); });
    ASSERT_EQ(alerts.alerts().size(), 1u) << action;
    EXPECT_EQ(alerts.alerts()[0].messageText, headline);
    EXPECT_EQ(alerts.alerts()[0].style, platform::AlertStyle::informational);
  }
}

TEST_F(AppTest, HiddenShiftItemsKeepTheirKeys) {
  ZRNTextWindow* window = openWindow("shift.md", "- item\n");
  ASSERT_NE(window, nullptr);
  auto* text = window->viewController()->textView();
  text->setFocus();
  auto move = app::topLevelMenu(2)->submenu("Move Selected Text");
  ASSERT_TRUE(move);
  EXPECT_TRUE(move->items()[1].hidden);
  EXPECT_TRUE(move->items()[3].hidden);
  for (const auto& [qtKey, action] :
       {std::pair{Qt::Key_Left, "shiftLeft:"}, std::pair{Qt::Key_Right, "shiftRight:"}}) {
    const auto key = platform::keyEventFromQt(qtKey, Qt::ControlModifier | Qt::MetaModifier, {});
    platform::ItemState state;
    const auto* item = platform::MainMenu::shared().itemForKey(key, text, &state);
    ASSERT_NE(item, nullptr) << action;
    EXPECT_EQ(item->action, action);
    EXPECT_TRUE(item->hidden);
  }
  // The rendered Edit menu does not show them.
  int shown = 0;
  for (const auto& entry : harness::openMenu(window, "Edit/Move Selected Text"))
    shown += entry.title == "Shift Left" ? 1 : 0;
  EXPECT_EQ(shown, 1);
  // Ctrl+Meta+Right through the real key path indents the list item.
  harness::pressKey(text, Qt::Key_Right, Qt::ControlModifier | Qt::MetaModifier);
  EXPECT_NE(text->string(), "- item\n");
}

TEST_F(AppTest, DebuggingItemFollowsTheSettingAndIsNeverTwice) {
  EXPECT_EQ(delegate().debugFolderMenuItem(), -1);
  for (int round = 0; round < 2; ++round) {
    defaults().setValue("JNWEnableDebugFeatures", true);
    delegate().debugFeaturesChanged();  // a second call adds nothing
    const QString title = app::menuTitle("menu.debugAssistants", "ZRNMenuBarStrings");
    int count = 0;
    for (const auto& item : app::topLevelMenu(1)->items()) count += item.title == title;
    EXPECT_EQ(count, 1);
    defaults().setValue("JNWEnableDebugFeatures", false);
    EXPECT_EQ(delegate().debugFolderMenuItem(), -1);
  }
}

TEST_F(AppTest, ContextItemsGoOnceIntoTheSharedMenu) {
  auto& builder = app::QVTextViewMenu::sharedController();
  auto shared = builder.sharedContextMenu();
  ZRNTextWindow* window = openWindow("context.md", "text\n");
  ASSERT_NE(window, nullptr);
  const auto filled = describe(*shared);
  EXPECT_GT(filled.size(), 10u);
  Menu other;
  builder.updateMenu(other);
  builder.updateMenu(*shared);
  EXPECT_TRUE(other.items().empty());
  EXPECT_EQ(describe(*shared), filled);
  // The text view's Cut, Copy and Paste lead, as in every text view.
  ASSERT_GT(shared->items().size(), 3u);
  EXPECT_EQ(shared->items()[0].action, "cut:");
  EXPECT_EQ(shared->items()[1].action, "copy:");
  EXPECT_EQ(shared->items()[2].action, "paste:");
  EXPECT_EQ(shared->items()[2].title, "Paste");
  // The context copy of Theme lists the themes as well.
  auto themes = shared->submenu("Theme");
  ASSERT_TRUE(themes);
  EXPECT_GE(themes->items().size(), 2u);
}

// --- resources --------------------------------------------------------------------

TEST_F(AppTest, ResourcesListOnceAndPreferTheInstalledCopy) {
  const QString folder =
      QVResourceManager::applicationSupportPath() + "/" + QVResourceManager::kThemesFolder;
  EXPECT_TRUE(QFile::exists(folder + "/Modern Red.theme"));  // installed at launch
  const QStringList themes = QVResourceManager::themeList();
  EXPECT_EQ(themes.count("Modern Red"), 1);
  EXPECT_EQ(themes.count("Printing"), 1);
  EXPECT_EQ(QVResourceManager::filePathForTheme("Modern Red"), folder + "/Modern Red.theme");
  EXPECT_TRUE(QVResourceManager::filePathForTheme("../Modern Red").isEmpty());
  EXPECT_TRUE(QVResourceManager::filePathForCSS("Github").endsWith("CSS/Github.css"));
  EXPECT_FALSE(QVResourceManager::expansionList().isEmpty());
  EXPECT_FALSE(QVResourceManager::dictionaryList().isEmpty());
  EXPECT_TRUE(QVResourceManager::sharedController().watchedFolder().endsWith("Zarnith Software"));
}

TEST_F(AppTest, ANewThemeFileReachesTheMenusWithinAboutASecond) {
  ZRNTextWindow* window = openWindow("themes.md", "text\n");
  ASSERT_NE(window, nullptr);
  const QString folder =
      QVResourceManager::applicationSupportPath() + "/" + QVResourceManager::kThemesFolder;
  QFile file(folder + "/Fresh.theme");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("{\"foregroundColor\": \"#123456\"}");
  file.close();
  auto themeMenu = [] { return app::topLevelMenu(QStringLiteral("menu.View"))->submenu("Theme"); };
  EXPECT_TRUE(harness::spinUntil([&] { return themeMenu()->indexOfItem("Fresh") >= 0; },
                                 std::chrono::milliseconds(30000)));
  // The rendered window's menu lists it too.
  bool listed = false;
  for (const auto& entry : harness::openMenu(window, "View/Theme"))
    listed |= entry.title == "Fresh";
  EXPECT_TRUE(listed);
  QFile::remove(folder + "/Fresh.theme");
}

// Support files too large to hold are skipped unread, each named by one
// logged line: a window still opens with the other expansions and word
// lists, and a theme past the bound leaves the window's theme as it was.
TEST_F(AppTest, SupportFilesTooLargeToHoldAreSkippedAndWindowsStillOpen) {
  const QString support = QVResourceManager::applicationSupportPath() + "/";
  const QString huge[] = {support + QVResourceManager::kExpansionsFolder + "/Huge.json",
                          support + QVResourceManager::kDictionariesFolder + "/Huge.dict",
                          support + QVResourceManager::kThemesFolder + "/Huge.theme"};
  for (const QString& path : huge) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64{40} << 30));  // sparse
  }
  testing::internal::CaptureStderr();
  ZRNTextWindow* window = openWindow("support.md", "text\n");
  const QString theme = window ? window->activeTheme() : QString();
  if (window) window->applyThemeNamed("Huge");
  const std::string log = testing::internal::GetCapturedStderr();
  for (const QString& path : huge) QFile::remove(path);
  ASSERT_NE(window, nullptr);
  for (const QString& path : huge) {
    const std::string line = "file '" + path.toStdString() + "': it is larger than";
    EXPECT_NE(log.find(line), std::string::npos) << path.toStdString() << "\n" << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "logged once: " << path.toStdString();
  }
  EXPECT_EQ(window->activeTheme(), theme);
  auto* storage = window->viewController()->textView()->textStorage();
  EXPECT_TRUE(storage->fuzzyCompletionsForString("blockq", false).contains("blockquote"));
  harness::typeText(window->viewController()->textView(), ";tm ");  // fires at the blank
  EXPECT_TRUE(storage->string().contains(QString::fromUtf8("\u2122")))
      << storage->string().toStdString();
}

// --- document windows ----------------------------------------------------------------

TEST_F(AppTest, AFreshWindowShowsTheEditorAloneAndTogglesThePreview) {
  defaults().removeValue("QVShowPreview");
  ZRNTextWindow* window = openWindow("fresh.md", "# Title\n");
  ASSERT_NE(window, nullptr);
  auto* content = window->viewController();
  EXPECT_FALSE(content->previewIsVisible());
  EXPECT_TRUE(platform::sendAction("togglePreview:", nullptr, content->textView()));
  EXPECT_TRUE(content->previewIsVisible());
  EXPECT_TRUE(defaults().boolValue("QVShowPreview"));
  EXPECT_TRUE(
      platform::validateItem("togglePreview:", "Toggle Preview", content->textView()).checked);
  content->togglePreview();
  EXPECT_FALSE(content->previewIsVisible());
  EXPECT_FALSE(defaults().boolValue("QVShowPreview"));
  defaults().removeValue("QVShowPreview");
}

// The pane layout keys, removed so that each test starts as a first launch.
void clearPaneKeys() {
  for (const char* key :
       {"QVShowAssets", "QVShowCritic", "QVShowReferences", "QVShowTOC", "QVAssetsOnRight",
        "QVCriticOnRight", "QVReferencesOnRight", "QVTOCOnRight", "QVShowPreview"})
    defaults().removeValue(key);
}

using Pane = app::QVViewController::Pane;

TEST_F(AppTest, PanesStartHiddenOnTheLeftAndToggleOnePerSide) {
  clearPaneKeys();
  ZRNTextWindow* window = openWindow("panes.md", "# One\n\n## Two\n");
  ASSERT_NE(window, nullptr);
  auto* content = window->viewController();
  for (Pane pane : app::QVViewController::kPanes) {
    EXPECT_FALSE(content->paneIsVisible(pane));
    // Item 0 of every pane's split is the pane: on the left.
    EXPECT_EQ(content->splitForPane(pane)->indexForSubView(content->stackForPane(pane)), 0u);
  }
  // The editor sits inside its info view, with the shared storage.
  EXPECT_EQ(content->textView()->textStorage(), window->document().linkedTextStorage());

  EXPECT_TRUE(platform::sendAction("toggleTOC:", nullptr, content->textView()));
  EXPECT_TRUE(content->paneIsVisible(Pane::toc));
  EXPECT_TRUE(defaults().boolValue("QVShowTOC"));
  // Another pane on the same side takes the TOC's place.
  EXPECT_TRUE(platform::sendAction("toggleAssets:", nullptr, content->textView()));
  EXPECT_TRUE(content->paneIsVisible(Pane::assets));
  EXPECT_FALSE(content->paneIsVisible(Pane::toc));
  EXPECT_FALSE(defaults().boolValue("QVShowTOC"));

  // Swapping moves the visible pane (only) to the right; a pane toggled on
  // the left then leaves it alone.
  content->swapVisibleAssistants();
  EXPECT_TRUE(defaults().boolValue("QVAssetsOnRight"));
  EXPECT_FALSE(defaults().boolValue("QVTOCOnRight"));
  EXPECT_EQ(
      content->splitForPane(Pane::assets)->indexForSubView(content->stackForPane(Pane::assets)),
      1u);
  content->togglePane(Pane::changes);
  EXPECT_TRUE(content->paneIsVisible(Pane::assets));
  EXPECT_TRUE(content->paneIsVisible(Pane::changes));

  // Focus: the left search field is the change pane's, the right one the assets'.
  content->selectLeftAssistant();
  EXPECT_EQ(QApplication::focusWidget(), content->criticTable()->searchField());
  content->selectRightAssistant();
  EXPECT_EQ(QApplication::focusWidget(), content->assetTable()->searchField());
  // Hiding the focused pane gives the focus back to the editor.
  content->hidePane(Pane::assets);
  EXPECT_EQ(QApplication::focusWidget(), content->textView());

  // A second window opens as the keys now say.
  ZRNTextWindow* next = openWindow("panes2.md", "text\n");
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(next->viewController()->paneIsVisible(Pane::changes));
  EXPECT_FALSE(next->viewController()->paneIsVisible(Pane::assets));
  clearPaneKeys();
}

TEST_F(AppTest, ThePanesListTheDocumentAndActOnTheEditor) {
  clearPaneKeys();
  ZRNTextWindow* window = openWindow("lists.md", "# First\n\nSee [ref].\n\n[ref]: http://x.org\n");
  ASSERT_NE(window, nullptr);
  auto* content = window->viewController();
  content->showPane(Pane::toc);
  content->showPane(Pane::references);
  // The wrapper fills the tables on its queue; the panes reload after it.
  harness::spinUntil([&] { return content->tocOutline()->model()->rowCount() == 1; });
  EXPECT_EQ(content->tocOutline()->model()->rowCount(), 1);
  harness::spinUntil([&] { return content->refTable()->numberOfRowsInTableView() == 1; });
  ASSERT_EQ(content->refTable()->numberOfRowsInTableView(), 1);
  harness::spinUntil([&] { return !content->zrnEngine()->isUpdating(); });
  harness::spinFor(std::chrono::milliseconds(50));
  auto* text = content->textView();
  // Choosing a heading flashes its line with the text view's find indicator.
  const std::int64_t heading = content->tocOutline()->visibleItems().front();
  content->tocOutline()->selectItem(std::nullopt);
  content->tocOutline()->selectItem(heading);
  EXPECT_TRUE(harness::spinUntil([&] { return !text->findIndicatorRange().isNotFound(); }));
  EXPECT_EQ(text->findIndicatorRange(), (platform::TextRange{0, 8}));  // "# First\n"
  // Choosing the reference types it at the caret of the real editor.
  text->setSelectedRange({0, 0});
  content->refTable()->selectRowIndexes({0});
  ASSERT_EQ(content->refTable()->selectedRowIndexes().size(), 1u);
  ASSERT_FALSE(content->refTable()->tableColumns().empty());
  content->refTable()->actOnSelectedRow(nullptr);
  EXPECT_TRUE(text->string().startsWith("[ref]# First")) << text->string().toStdString();
  clearPaneKeys();
}

// What a screen reader hears: the editor, the preview, the four lists and
// their search fields each have a name of their own, and so has every other
// view of the window that takes the keyboard focus.
TEST_F(AppTest, EveryViewOfTheWindowHasAnAccessibleName) {
  clearPaneKeys();
  ZRNTextWindow* window = openWindow("names.md", "# One\n");
  ASSERT_NE(window, nullptr);
  auto* content = window->viewController();
  for (Pane pane : app::QVViewController::kPanes) content->showPane(pane);
  content->showPreview();
  const auto heard = [](QWidget* view) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(view);
    return face ? face->text(QAccessible::Name) : QString();
  };
  const std::pair<const char*, QWidget*> named[] = {
      {"editor", content->textView()},
      {"preview", content->mainSplitViewController()->itemAt(1)->view()},
      {"assets", content->assetTable()},
      {"changes", content->criticTable()},
      {"references", content->refTable()},
      {"contents", content->tocOutline()},
      {"assets search", content->assetTable()->searchField()},
      {"changes search", content->criticTable()->searchField()},
      {"references search", content->refTable()->searchField()},
      {"contents search", content->tocOutline()->searchField()},
  };
  QSet<QString> names;
  for (const auto& [what, view] : named) {
    ASSERT_NE(view, nullptr) << what;
    EXPECT_FALSE(heard(view).isEmpty()) << what;
    names.insert(heard(view));
  }
  EXPECT_EQ(names.size(), std::size(named));
  for (QWidget* view : window->findChildren<QWidget*>()) {
    if (view->isVisibleTo(window) && (view->focusPolicy() & Qt::TabFocus)) {
      EXPECT_FALSE(heard(view).isEmpty()) << view->metaObject()->className();
    }
  }
  clearPaneKeys();
}

TEST_F(AppTest, ClosingWindowsWhileTheWrapperWorksReachesNoFreedPane) {
  clearPaneKeys();
  for (const char* key : {"QVShowAssets", "QVShowTOC", "QVShowReferences", "QVShowCritic"})
    defaults().setValue(key, true);
  defaults().setValue("QVTOCOnRight", true);
  defaults().setValue("QVReferencesOnRight", true);
  QString big;
  for (int i = 0; i < 400; ++i)
    big += QStringLiteral("# Heading %1\n\nText {++added++} [r%1].\n\n[r%1]: http://x.org/%1\n\n")
               .arg(i);
  const QString path = writeFile("busy.md", big.toUtf8());
  for (int round = 0; round < 4; ++round) {
    ZRNTextWindow* window = openWindow(path);
    ASSERT_NE(window, nullptr);
    ZRNTextWindow* tab = window->newTab();
    harness::showWindow(tab);
    // Typing starts runs on "engine Q"; the windows close while they work.
    harness::typeText(tab->viewController()->textView(), "typing ");
    harness::spinFor(std::chrono::milliseconds(round * 3));
    tab->close();
    harness::typeText(window->viewController()->textView(), "more ");
    window->document().close();
    harness::spinFor(std::chrono::milliseconds(5));
  }
  harness::spinFor(std::chrono::milliseconds(200));
  clearPaneKeys();
}

TEST_F(AppTest, PreviewSideMovesInEveryOpenWindow) {
  ZRNTextWindow* first = openWindow("left1.md", "one\n");
  ZRNTextWindow* second = openWindow("left2.md", "two\n");
  ASSERT_TRUE(first && second);
  defaults().setValue("QVPreviewOnLeftSide", true);
  for (auto* w : {first, second}) {
    EXPECT_TRUE(w->viewController()->previewOnLeft());
    auto* split = w->viewController()->mainSplitViewController();
    EXPECT_EQ(split->indexForSubView(w->viewController()->textInfoView()), 1u);
  }
  defaults().setValue("QVPreviewOnLeftSide", false);
  for (auto* w : {first, second}) EXPECT_FALSE(w->viewController()->previewOnLeft());
  defaults().removeValue("QVPreviewOnLeftSide");
}

// Editor and preview start side by side at equal widths, on either side; a
// divider dragged in one window is not carried to the next.
TEST_F(AppTest, NewWindowsStartTheEditorAndThePreviewAtEqualWidths) {
  defaults().setValue("QVShowPreview", true);
  const auto widths = [](ZRNTextWindow* window) {
    auto* content = window->viewController();
    JNWSplitViewController* split = content->mainSplitViewController();
    const std::uint64_t editor = split->indexForSubView(content->textInfoView());
    EXPECT_LE(editor, 1u);
    QCoreApplication::processEvents();
    return std::pair{split->lengthOfSubViewAtIndex(editor),
                     split->lengthOfSubViewAtIndex(1 - editor)};
  };
  for (const bool left : {false, true}) {
    SCOPED_TRACE(left);
    defaults().setValue("QVPreviewOnLeftSide", left);
    ZRNTextWindow* window = openWindow(QString("equal%1.md").arg(left), "| a | b |\n|---|---|\n");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->viewController()->previewIsVisible());
    const auto [editor, preview] = widths(window);
    EXPECT_GT(editor, 250);
    EXPECT_NEAR(editor, preview, 2.0);

    JNWSplitViewController* split = window->viewController()->mainSplitViewController();
    split->splitView()->setPosition(split->totalLength() * 0.7, 0);
    ZRNTextWindow* next = openWindow(QString("next%1.md").arg(left), "text\n");
    ASSERT_NE(next, nullptr);
    const auto [nextEditor, nextPreview] = widths(next);
    EXPECT_NEAR(nextEditor, nextPreview, 2.0);
  }
  // Shown later, a preview that opened hidden takes half the width too.
  defaults().removeValue("QVPreviewOnLeftSide");
  defaults().setValue("QVShowPreview", false);
  ZRNTextWindow* hidden = openWindow("hidden.md", "text\n");
  ASSERT_NE(hidden, nullptr);
  hidden->viewController()->togglePreview();
  ASSERT_TRUE(hidden->viewController()->previewIsVisible());
  const auto [editor, preview] = widths(hidden);
  EXPECT_NEAR(
      editor, preview,
      hidden->viewController()->mainSplitViewController()->splitView()->dividerThickness() + 2.0);
  defaults().removeValue("QVShowPreview");
}

// An outline whose markup, at these window sizes with the preview beside it,
// is taller than the editor while its estimated height fits: after the
// preview is hidden and shown again the idle editor paints a bounded number
// of frames, with the character references kept as text or decoded.
TEST_F(AppTest, AnIdleEditorSettlesAfterThePreviewIsToggled) {
  QFile file(QStringLiteral(ZRN_TEST_DATA_DIR "/outline_novel.opml"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray markup = file.readAll();
  QByteArray decoded = markup;
  decoded.replace("&amp;#", "&#");
  const auto spin = [](int iterations) {
    for (int i = 0; i < iterations; ++i) QCoreApplication::processEvents();
  };
  const std::pair<const char*, QByteArray> texts[] = {{"read", markup}, {"decoded", decoded}};
  int n = 0;
  for (const auto& [name, bytes] : texts) {
    for (const QSize size : {QSize(1500, 950), QSize(1200, 800), QSize(1000, 700)}) {
      SCOPED_TRACE(
          QStringLiteral("%1 %2x%3").arg(name).arg(size.width()).arg(size.height()).toStdString());
      defaults().setValue("QVShowPreview", true);
      ZRNTextWindow* window = openWindow(writeFile(QString("novel%1.opml").arg(n++), bytes));
      ASSERT_NE(window, nullptr);
      auto* content = window->viewController();
      ASSERT_TRUE(content->previewIsVisible());
      window->resize(size);
      qt_test_support::PaintCounter counter(content->textView()->viewport());
      spin(40);
      for (int toggle = 0; toggle < 3; ++toggle) {
        content->togglePreview();
        spin(40);
        const int before = counter.paints;
        spin(40);
        // A paint that asks for the next paints at every other iteration
        // (20 or more here); late work of the toggle may bring a frame or two.
        EXPECT_LE(counter.paints - before, 4) << "after toggle " << toggle + 1;
      }
      window->document().close();
    }
  }
  defaults().removeValue("QVShowPreview");
}

TEST_F(AppTest, ThemeAndCSSAreRememberedPerFile) {
  const QString path = writeFile("themed.md", "# Title\n");
  ZRNTextWindow* window = openWindow(path);
  ASSERT_NE(window, nullptr);
  const QString path2 = window->documentPath();
  EXPECT_EQ(window->activeTheme(), "Modern Red");
  EXPECT_EQ(window->activeCSS(), "Github");
  EXPECT_FALSE(defaults().contains(ZRNTextWindow::themeKey(path2)));

  window->applyThemeNamed("Printing");
  EXPECT_EQ(window->activeTheme(), "Printing");
  EXPECT_EQ(defaults().stringValue(ZRNTextWindow::themeKey(path2)), "Printing");
  // The menu's check mark follows the window.
  EXPECT_TRUE(
      platform::validateItem("selectTheme:", "Printing", window->viewController()->textView())
          .checked);
  EXPECT_FALSE(
      platform::validateItem("selectTheme:", "Modern Red", window->viewController()->textView())
          .checked);
  // A name without a file changes nothing but is still remembered.
  window->applyThemeNamed("Gone");
  EXPECT_EQ(window->activeTheme(), "Printing");
  EXPECT_EQ(defaults().stringValue(ZRNTextWindow::themeKey(path2)), "Gone");
  // Choosing the default removes the entry.
  window->applyThemeNamed("Modern Red");
  EXPECT_FALSE(defaults().contains(ZRNTextWindow::themeKey(path2)));

  window->applyThemeNamed("Printing");
  window->close();
  harness::spinFor(std::chrono::milliseconds(20));
  ZRNTextWindow* again = openWindow(path);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->activeTheme(), "Printing");
  defaults().removeValue(ZRNTextWindow::themeKey(path2));
}

TEST_F(AppTest, TabsShareOneStorageAndTheirStyles) {
  ZRNTextWindow* first = openWindow("tabs.md", "shared\n");
  ASSERT_NE(first, nullptr);
  ZRNTextWindow* second = first->newTab();
  harness::showWindow(second);
  EXPECT_EQ(second->viewController()->textView()->textStorage(),
            first->viewController()->textView()->textStorage());
  harness::typeText(second->viewController()->textView(), "ab");
  EXPECT_TRUE(first->viewController()->textView()->string().contains("ab"));

  second->applyCSSNamed("Github");
  first->applyThemeNamed("Printing");
  EXPECT_EQ(second->activeTheme(), "Printing");
  EXPECT_EQ(first->document().textWindows().size(), 2u);
  defaults().removeValue(ZRNTextWindow::themeKey(first->documentPath()));
}

// A large file is parsed from its bytes while it is decoded and its window
// is built and themed: the window shows the highlighting that its text gets
// afresh on one thread. The files: with a byte-order mark, which the decoding
// drops; with line breaks of every kind, read as line feeds; with characters
// of two, three and four bytes; and in Latin-1, which is no UTF-8.
TEST_F(AppTest, ALargeFileOpensWithTheHighlightingOfItsText) {
  static const struct {
    const char* name;
    const char* start;
    const char* lineBreak;
    bool latin1;
  } files[] = {
      {"marked.md", "\xEF\xBB\xBF", "\n", false},
      {"breaks.md", "", "\r\n", false},
      {"old.md", "", "\r", false},
      {"latin.md", "", "\n", true},
  };
  for (const auto& file : files) {
    QString text;
    for (int i = 0; i < 300; ++i)
      text += QStringLiteral(
                  "# Part %1\n\nSome *text* with a [link](http://x.y/%1), `code`, \u00e9 and "
                  "\u20ac%2.\n\n```\nfenced %1\n```\n\n> quoted **%1**\n\n")
                  .arg(i)
                  .arg(file.latin1 ? QString() : QStringLiteral("\U0001F600"));
    if (file.latin1) text.replace(QStringLiteral("\u20ac"), QString());
    const QString read = text;
    text.replace(QStringLiteral("\n"), QString::fromLatin1(file.lineBreak));
    const QByteArray bytes = file.start + (file.latin1 ? text.toLatin1() : text.toUtf8());
    editor::QVTextStorage::setLargeTextLength(4096);
    ZRNTextWindow* window = openWindow(file.name, bytes);
    editor::QVTextStorage::setLargeTextLength(qsizetype(1) << 18);
    ASSERT_NE(window, nullptr) << file.name;
    platform::TextStorage* shown = window->viewController()->textView()->textStorage();
    ASSERT_EQ(shown->string(), read) << file.name;

    editor::QVTextStorage fresh(&defaults());
    fresh.loadThemeFromFilePath(QVResourceManager::filePathForTheme(window->activeTheme()));
    fresh.replaceCharacters({0, 0}, read);
    for (qsizetype i = 0; i < shown->length();) {
      platform::TextRange mine, theirs;
      const platform::Attributes a = shown->attributesAt(i, &mine);
      const platform::Attributes b = fresh.attributesAt(i, &theirs);
      ASSERT_TRUE(a == b) << file.name << " at " << i;
      i = std::min(mine.end(), theirs.end());
    }
    window->document().close();
  }
}

TEST_F(AppTest, TabsShareOneFrameAndTheirOwnTabBar) {
  ZRNTextWindow* first = openWindow("tabbar.md", "one\n");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->tabbingIdentifier(), "ZRNDocTab");
  EXPECT_TRUE(first->tabbedWindows().empty());
  ZRNTextWindow* second = first->newTab();
  harness::showWindow(second);
  // One frame: the new tab shows in the first one's place, the first hides.
  EXPECT_EQ(first->tabbedWindows(), (std::vector<platform::Window*>{first, second}));
  EXPECT_TRUE(second->isVisible());
  EXPECT_FALSE(first->isVisible());
  EXPECT_EQ(second->geometry(), first->geometry());
  ASSERT_NE(second->tabBar(), nullptr);
  EXPECT_TRUE(second->tabBar()->isVisibleTo(second));
  ASSERT_EQ(second->tabBar()->count(), 2);
  EXPECT_EQ(second->tabBar()->tabText(0), "tabbar.md");
  EXPECT_EQ(second->tabBar()->currentIndex(), 1);
  // The edited mark reaches every tab's title.
  harness::typeText(second->viewController()->textView(), "x");
  EXPECT_EQ(first->tabBar()->tabText(1), "tabbar.md*");

  // A click on the first tab shows it in the same frame.
  emit second->tabBar()->tabBarClicked(0);
  EXPECT_TRUE(first->isVisible());
  EXPECT_FALSE(second->isVisible());
  EXPECT_EQ(first->selectedTabWindow(), first);

  // The debug tab joins the group after the window it came from.
  platform::Window* debug = first->debugTab();
  ASSERT_NE(debug, nullptr);
  EXPECT_EQ(first->tabbedWindows(), (std::vector<platform::Window*>{first, debug, second}));
  EXPECT_TRUE(debug->isVisible());
  debug->close();
  EXPECT_EQ(first->tabbedWindows(), (std::vector<platform::Window*>{first, second}));
  // Its neighbour took the frame.
  EXPECT_TRUE(second->isVisible());

  // Closing a tab leaves the other alone, without a tab bar.
  EXPECT_TRUE(second->close());
  harness::spinFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(first->tabbedWindows().empty());
  EXPECT_FALSE(first->tabBar()->isVisibleTo(first));
  first->document().setDocumentText("one\n");
}

// The second tab of the window's group, when it is the shown window of a
// new untitled document; else null.
ZRNTextWindow* untitledTabAfter(ZRNTextWindow* first) {
  const std::vector<platform::Window*> tabs = first->tabbedWindows();
  EXPECT_EQ(tabs.size(), 2u);
  auto* tab = tabs.size() == 2 ? qobject_cast<ZRNTextWindow*>(tabs[1]) : nullptr;
  if (!tab) return nullptr;
  EXPECT_NE(&tab->document(), &first->document());
  EXPECT_TRUE(tab->documentPath().isEmpty());
  EXPECT_TRUE(tab->isVisible());
  return tab;
}

TEST_F(AppTest, NewTabTaggedOpensAnUntitledDocumentAsATab) {
  ZRNTextWindow* first = openWindow("newtab.md", "one\n");
  ASSERT_NE(first, nullptr);
  QObject tagged;
  tagged.setProperty("platform.tag", 1234);
  const std::size_t documents = delegate().documentController().documents().size();
  ASSERT_TRUE(platform::sendAction("newTab:", &tagged, first->viewController()->textView()));
  EXPECT_EQ(delegate().documentController().documents().size(), documents + 1);
  ZRNTextWindow* tab = untitledTabAfter(first);
  ASSERT_NE(tab, nullptr);

  // Any other sender: a further tab of the same document.
  QObject plain;
  ASSERT_TRUE(platform::sendAction("newTab:", &plain, tab->viewController()->textView()));
  ASSERT_EQ(first->tabbedWindows().size(), 3u);
  auto* again = qobject_cast<ZRNTextWindow*>(first->tabbedWindows()[2]);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(&again->document(), &tab->document());
}

// Compare with...: the document marked up against the chosen file opens as
// a new untitled document in a tab of the key window, in front, edited and
// with nothing to undo; the compared document is left alone.
TEST_F(AppTest, CompareWithOpensTheMarkedUpTextInATabOfTheKeyWindow) {
  ZRNTextWindow* first = openWindow("compare.md", "the quick fox\n");
  ASSERT_NE(first, nullptr);
  const QString other = writeFile("compare-other.txt", "the slow fox\n");
  platform::DocumentController& controller = delegate().documentController();
  const auto previous = controller.runOpenPanel;
  QString title;
  controller.runOpenPanel = [&](const platform::OpenPanelRequest& request) {
    title = request.title;
    return QStringList{other};
  };
  const std::size_t documents = controller.documents().size();
  const bool sent =
      platform::sendAction("diffToCriticMarkup:", nullptr, first->viewController()->textView());
  controller.runOpenPanel = previous;
  ASSERT_TRUE(sent);
  EXPECT_EQ(title, "Compare with...");
  EXPECT_EQ(controller.documents().size(), documents + 1);
  ZRNTextWindow* tab = untitledTabAfter(first);
  ASSERT_NE(tab, nullptr);
  EXPECT_FALSE(first->isVisible());  // one frame: the tab shows in its place
  EXPECT_TRUE(harness::spinUntil([&] { return QApplication::activeWindow() == tab; }));
  EXPECT_EQ(tab->windowText(), "the {~~slow~>quick~~} fox\n");
  EXPECT_TRUE(tab->document().isDocumentEdited());
  EXPECT_FALSE(tab->document().linkedTextStorage()->canUndo());
  EXPECT_EQ(first->windowText(), "the quick fox\n");
  EXPECT_FALSE(first->document().isDocumentEdited());
}

TEST_F(AppTest, TheFirstWindowFrameIsRememberedByPath) {
  const QString unsavedKey = platform::Window::frameDefaultsKey("Unsaved Document");
  // An untitled window stores its frame under "Unsaved Document" at once.
  platform::Document* untitled = delegate().documentController().openUntitledDocument(true);
  ASSERT_NE(untitled, nullptr);
  auto* blank = static_cast<ZRNTextDocument*>(untitled)->textWindows().front();
  EXPECT_EQ(blank->frameAutosaveName(), "Unsaved Document");
  blank->setGeometry(120, 90, 700, 480);
  EXPECT_EQ(defaults().stringValue(unsavedKey), "120 90 700 480");

  // A file without a record starts where the unsaved window stood.
  const QString path = writeFile("framed.md", "text\n");
  const QString fileKey = platform::Window::frameDefaultsKey(QFileInfo(path).absoluteFilePath());
  EXPECT_FALSE(defaults().contains(fileKey));
  ZRNTextWindow* window = openWindow(path);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->frameAutosaveName(), QFileInfo(path).absoluteFilePath());
  EXPECT_EQ(window->geometry(), QRect(120, 90, 700, 480));
  // Its own record from then on, also after the unsaved frame moved.
  window->setGeometry(200, 150, 640, 400);
  window->document().close();
  blank->setGeometry(10, 10, 500, 300);
  window = openWindow(path);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->geometry(), QRect(200, 150, 640, 400));

  // Saving under a new name keeps the window where it is and remembers it there.
  const QString moved = home().path() + "/framed-moved.md";
  window->document().saveToPath(moved, "net.zarnith.text", platform::SaveOperation::saveAs,
                                [](const QString&) {});
  EXPECT_EQ(window->frameAutosaveName(), moved);
  EXPECT_EQ(window->geometry(), QRect(200, 150, 640, 400));
  EXPECT_EQ(defaults().stringValue(platform::Window::frameDefaultsKey(moved)), "200 150 640 400");
  defaults().removeValue(unsavedKey);
}

QString pdfText(const QString& pdf) {
  QProcess text;
  text.start("pdftotext", {"-layout", pdf, "-"});
  EXPECT_TRUE(text.waitForFinished(20000));
  return QString::fromUtf8(text.readAllStandardOutput());
}

// The Window menu's items and Enter Full Screen reach the window from its editor.
TEST_F(AppTest, WindowMenuItemsActOnTheWindow) {
  ZRNTextWindow* window = openWindow("states.md", "text\n");
  ASSERT_NE(window, nullptr);
  auto* text = window->viewController()->textView();
  for (const char* action : {"performMiniaturize:", "performZoom:", "toggleFullScreen:"})
    EXPECT_TRUE(platform::validateItem(action, {}, text).enabled) << action;
  struct Step {
    const char* action;
    Qt::WindowState state;
    bool on;
  };
  for (const Step& step : {Step{"performZoom:", Qt::WindowMaximized, true},
                           Step{"performZoom:", Qt::WindowMaximized, false},
                           Step{"toggleFullScreen:", Qt::WindowFullScreen, true},
                           Step{"toggleFullScreen:", Qt::WindowFullScreen, false},
                           Step{"performMiniaturize:", Qt::WindowMinimized, true}}) {
    ASSERT_TRUE(platform::sendAction(step.action, nullptr, text));
    EXPECT_EQ(bool(window->windowState() & step.state), step.on) << step.action;
    if (step.state == Qt::WindowFullScreen) {
      EXPECT_EQ(platform::validateItem(step.action, {}, text).checked, step.on);
    }
  }
}

// A document's text read into the editor is no edit at its end: the preview's
// caret marker stays where the editor's caret is (the start), so the page is
// not placed at the end of the document when the window opens. Typing then
// puts the marker after the typed text.
TEST_F(AppTest, PreviewCaretMarkerOfAReadTextIsTheEditorsCaret) {
  editor::QVTextStorage storage(&defaults());
  editor::QVTextView view(&storage, &defaults());
  app::StorageTextSource source(storage);
  source.setTextView(&view);
  preview::ZRNEngine engine;
  engine.setConnectedTextStorage(&source);
  engine.startObservingPreview();
  QString text;
  for (int i = 0; i < 200; ++i) text += QStringLiteral("Paragraph %1.\n\n").arg(i);
  storage.replaceCharacters({0, 0}, text);
  // The marker lies in the paragraph of the caret.
  auto markerBetween = [&](const QString& before, const QString& after) {
    const QString html = engine.previewHTML();
    const qsizetype at = html.indexOf(QString::fromUtf8(preview::kPreviewScrollMarker));
    return at >= 0 && html.indexOf(before) < at && at < html.indexOf(after);
  };
  EXPECT_TRUE(harness::spinUntil([&] { return markerBetween("<body>", "Paragraph 1."); }))
      << engine.previewHTML().toStdString();
  view.setSelectedRange({text.indexOf("Paragraph 100") + 9, 0});
  view.insertText(QStringLiteral("Typed"));
  EXPECT_TRUE(harness::spinUntil([&] { return markerBetween("Paragraph 99.", "Paragraph 101."); }))
      << engine.previewHTML().toStdString();
  engine.stopObservingPreview();
}

// With the preview following saves, a window shows its file's text at once,
// unsaved typing leaves the page as it is, and the save shows the typing.
TEST_F(AppTest, APreviewFollowingSavesShowsEachSavedText) {
  defaults().setValue("liveUpdatePreview", 1);
  defaults().setValue("QVShowPreview", true);
  const QString path = writeFile("follow.md", "Saved first.\n");
  ZRNTextWindow* window = openWindow(path);
  ASSERT_NE(window, nullptr);
  auto* content = window->viewController();
  ASSERT_TRUE(content->previewIsVisible());
  const preview::ZRNEngine& engine = *content->zrnEngine();
  const auto shows = [&](const char* text) {
    return harness::spinUntil(
        [&] { return engine.previewHTML().contains(QString::fromUtf8(text)); });
  };
  EXPECT_TRUE(shows("Saved first."));
  auto* text = content->textView();
  text->setSelectedRange({0, 0});
  harness::typeText(text, "Typed ");
  harness::spinFor(std::chrono::milliseconds(300));
  harness::spinUntil([&] { return !engine.isUpdating(); });
  EXPECT_FALSE(engine.previewHTML().contains(QStringLiteral("Typed")));
  harness::pressKey(text, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(readFile(path), "Typed Saved first.\n");
  EXPECT_TRUE(shows("Typed Saved first."));
  defaults().removeValue("liveUpdatePreview");
  defaults().removeValue("QVShowPreview");
}

TEST_F(AppTest, PrintTextGoesToThePrinterChosenInThePrintPanel) {
  ZRNTextWindow* window = openWindow("printed.md", "Author: Jane Doe\n\nThe printed body text.\n");
  ASSERT_NE(window, nullptr);
  auto* text = window->viewController()->textView();
  // The panel's choice: a PDF printer.
  const QString pdf = home().path() + "/printed.pdf";
  int panels = 0;
  platform::PrintPanelRunner previous =
      platform::setPrintPanelRunner([&](QPrinter& printer, QWidget* parent) {
        ++panels;
        EXPECT_EQ(parent, window);
        EXPECT_EQ(printer.docName(), "printed.md");
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
      });
  EXPECT_TRUE(platform::validateItem("QVPrintText:", {}, text).enabled);
  ASSERT_TRUE(platform::sendAction("QVPrintText:", nullptr, text));
  EXPECT_EQ(panels, 1);
  const QString out = pdfText(pdf);
  EXPECT_TRUE(out.contains("The printed body text.")) << out.toStdString();
  EXPECT_TRUE(out.contains("Jane Doe")) << out.toStdString();
  EXPECT_TRUE(out.contains("1 of 1")) << out.toStdString();

  // Cancelled: nothing is printed.
  QFile::remove(pdf);
  platform::setPrintPanelRunner([&](QPrinter&, QWidget*) { return false; });
  ASSERT_TRUE(platform::sendAction("print:", nullptr, text));
  EXPECT_FALSE(QFile::exists(pdf));
  platform::setPrintPanelRunner(previous);

  // Without the web engine the preview cannot print: Print Preview is off.
  EXPECT_FALSE(platform::validateItem("QVPrintPreview:", {}, text).enabled);
}

// --- the editor's own wrapper ---------------------------------------------------

// The words the editor's completion list offers after typing into the
// text's first empty label; the list is closed again.
QStringList offeredInEmptyLabel(editor::QVTextView* text, const QString& typed) {
  text->setSelectedRange({text->string().indexOf("[]") + 1, 0});
  harness::typeText(text, typed);
  QStringList words;
  auto* list = text->viewport()->findChild<QListWidget*>();
  if (list && text->isCompleting()) {
    for (int i = 0; i < list->count(); ++i) words << list->item(i)->text();
  }
  harness::pressKey(text, Qt::Key_Escape);
  return words;
}

// Typing in a label offers what the markup engine reads as labels: the
// heading's own label and the metadata keys, not only definitions and
// heading texts read off the lines.
TEST_F(AppTest, LabelCompletionOffersHeadingLabelsAndMetadataKeys) {
  ZRNTextWindow* window = openWindow("labels.md",
                                     "Title: Labels\nSecond Author: Jane\n\n"
                                     "# Second Part [secondpart]\n\nSee [].\n\n"
                                     "[site]: http://example.com\n");
  ASSERT_NE(window, nullptr);
  auto* text = window->viewController()->textView();
  const auto services = window->viewController()->editorMarkupServices();
  // Made on the first question, not with the window.
  EXPECT_FALSE(services->hasEngine());
  const QStringList words = offeredInEmptyLabel(text, "Se");
  EXPECT_TRUE(services->hasEngine());
  for (const char* want : {"site", "Second Part", "secondpart", "%secondauthor"})
    EXPECT_TRUE(words.contains(want)) << want << " in " << words.join(", ").toStdString();
}

// Heading navigation goes by the parse: a paragraph that starts with a
// hashtag is no heading, and an edit reaches the next question.
TEST_F(AppTest, HeaderNavigationPassesAHashtagParagraph) {
  // Positions count UTF-16 units, as the editor does.
  const QByteArray original =
      "# One \xf0\x9f\x98\x80 \xc3\xbc\n\n#tagline is a paragraph\n\n## Two\n\nbody\n";
  ZRNTextWindow* window = openWindow("headings.md", original);
  ASSERT_NE(window, nullptr);
  auto* text = window->viewController()->textView();
  const qsizetype two = text->string().indexOf("## Two");
  text->setSelectedRange({0, 0});
  ASSERT_TRUE(platform::sendAction("selectNextHeader:", nullptr, text));
  EXPECT_EQ(text->selectedRange(), (platform::TextRange{two, 0}));
  ASSERT_TRUE(platform::sendAction("selectPreviousHeader:", nullptr, text));
  EXPECT_EQ(text->selectedRange(), (platform::TextRange{0, 0}));
  ASSERT_TRUE(platform::sendAction("selectPreviousHeader:", nullptr, text));  // none before
  EXPECT_EQ(text->selectedRange(), (platform::TextRange{0, 0}));

  // A heading typed after the hashtag paragraph is the next one now.
  text->setSelectedRange({two, 0});
  harness::typeText(text, "# New");
  harness::pressKey(text, Qt::Key_Return);
  harness::pressKey(text, Qt::Key_Return);
  ASSERT_EQ(text->string().indexOf("# New"), two) << text->string().toStdString();
  text->setSelectedRange({0, 0});
  ASSERT_TRUE(platform::sendAction("selectNextHeader:", nullptr, text));
  EXPECT_EQ(text->selectedRange(), (platform::TextRange{two, 0}));
  ASSERT_TRUE(platform::sendAction("selectNextHeader:", nullptr, text));
  EXPECT_EQ(text->selectedRange(), (platform::TextRange{text->string().indexOf("## Two"), 0}));
}

// A print header's metadata comes from the text as the wrapper prepares it:
// the header file named by "zrnheader" beside the document, transclusion and
// accepted CriticMarkup changes.
TEST_F(AppTest, PrintHeaderMetadataGoesThroughTheWrappersPreparation) {
  defaults().setValue("EXT_TRANSCLUDE", true);
  defaults().setValue("EXT_CRITIC", true);
  defaults().setValue("EXT_CRITIC_ACCEPT", true);
  defaults().setValue("QV_PRINT_HEADER_TEMPLATE", "Header: %title end");
  defaults().setValue("NSPrintHeaderAndFooter", true);
  writeFile("print-header.txt", "[shared]: http://shared.example.org\n");
  ZRNTextWindow* window = openWindow("prepared.md",
                                     "Title: {--Draft--}{++Final Title++}\n"
                                     "zrnheader: {{print-header.txt}}\n\n"
                                     "The body [].\n");
  ASSERT_NE(window, nullptr);
  auto* text = window->viewController()->textView();
  const QString pdf = home().path() + "/prepared.pdf";
  platform::PrintPanelRunner previous =
      platform::setPrintPanelRunner([&](QPrinter& printer, QWidget*) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
      });
  ASSERT_TRUE(platform::sendAction("QVPrintText:", nullptr, text));
  platform::setPrintPanelRunner(previous);
  const QString out = pdfText(pdf);
  EXPECT_TRUE(out.contains("Header: Final Title end")) << out.toStdString();
  EXPECT_FALSE(out.contains("Header: {")) << out.toStdString();

  // The header file beside the document is read: its label is offered.
  const QStringList words = offeredInEmptyLabel(text, "sh");
  EXPECT_TRUE(words.contains("shared")) << words.join(", ").toStdString();
}

TEST_F(AppTest, TheFindMenuDrivesTheFindBar) {
  ZRNTextWindow* window = openWindow("find.md", "one two one two\n");
  ASSERT_NE(window, nullptr);
  auto* text = window->viewController()->textView();
  const Menu& root = platform::MainMenu::shared().root();
  const auto& edit = *root.items()[2].submenu;
  const int at = edit.indexOfItem(app::menuTitle("menu.submenu.Find"));
  ASSERT_GE(at, 0);
  const Menu& find = *edit.items()[std::size_t(at)].submenu;
  // Each item's tag is the find bar action it sends.
  std::map<QString, int> tags;
  for (const auto& item : find.items()) tags[item.title] = item.tag;
  EXPECT_EQ(tags[app::menuTitle("menu.item.Find")], platform::findaction::showFindInterface);
  EXPECT_EQ(tags[app::menuTitle("menu.item.Find Next")], platform::findaction::nextMatch);
  EXPECT_EQ(tags[app::menuTitle("menu.item.Find Previous")], platform::findaction::previousMatch);
  EXPECT_EQ(tags[app::menuTitle("menu.item.Replace")], platform::findaction::replace);

  // Through the shortcuts as a user presses them.
  harness::pressKey(text, Qt::Key_F, Qt::ControlModifier);
  auto* scroll = qobject_cast<platform::ScrollView*>(text->parentWidget());
  ASSERT_NE(scroll, nullptr);
  ASSERT_TRUE(scroll->isFindBarVisible());
  platform::FindBar* bar = scroll->findBar();
  bar->setFindString("two");
  text->setSelectedRange({0, 0});
  harness::pressKey(text, Qt::Key_G, Qt::ControlModifier);
  EXPECT_EQ(text->selectedRange(), (platform::TextRange{4, 3}));
  harness::pressKey(text, Qt::Key_G, Qt::ControlModifier);
  EXPECT_EQ(text->selectedRange(), (platform::TextRange{12, 3}));
  harness::pressKey(text, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(text->selectedRange(), (platform::TextRange{4, 3}));
  // Replace from the menu item: the selected match becomes the replacement.
  bar->setReplaceString("2");
  QObject replace;
  replace.setProperty("platform.tag", platform::findaction::replace);
  ASSERT_TRUE(platform::sendAction("performFindPanelAction:", &replace, text));
  EXPECT_EQ(text->string(), "one 2 one two\n");
}

// A click in the middle of the character at index of the editor.
void clickCharacter(platform::TextView* view, qsizetype index) {
  const auto rects = view->layoutManager().selectionRectsForCharacterRange({index, 1});
  ASSERT_FALSE(rects.empty());
  const QPoint at =
      view->boundsToViewport(rects.front().center() + view->textContainerOrigin()).toPoint();
  QMouseEvent press(QEvent::MouseButtonPress, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view->viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, view->viewport()->mapToGlobal(at),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(view->viewport(), &release);
}

TEST_F(AppTest, RelativeLinksOpenFilesBesideTheDocumentAsDocuments) {
  defaults().setValue("QVSupportWikiLinks", true);
  QDir(home().path()).mkpath("linked");
  const QString beside = writeFile("linked/beside.md", "the other file\n");
  ZRNTextWindow* window = openWindow("linked/main.md", "See [[beside.md]] and [[gone.md]].\n");
  ASSERT_NE(window, nullptr);
  auto* text = window->viewController()->textView();
  ASSERT_TRUE(harness::spinUntil(
      [&] { return text->textStorage()->attribute(platform::attr::link, 6).isValid(); }));
  auto& controller = delegate().documentController();
  std::vector<QUrl> opened;
  platform::WorkspaceOpener previous =
      platform::setWorkspaceOpener([&](const platform::WorkspaceRequest& request) {
        opened.push_back(request.url);
        return true;
      });

  // A link naming a file beside the saved document opens it as a document.
  clickCharacter(text, 8);
  platform::Document* other = controller.documentForPath(beside);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(static_cast<ZRNTextDocument*>(other)->documentText(), "the other file\n");
  // One naming no file does nothing, and counts as handled.
  const std::size_t documents = controller.documents().size();
  EXPECT_TRUE(text->clickedOnLink(QStringLiteral("gone.md"), 0));
  EXPECT_EQ(controller.documents().size(), documents);
  // A URL goes to the user's default application.
  EXPECT_TRUE(text->clickedOnLink(QStringLiteral("https://example.org/page"), 0));
  EXPECT_EQ(opened, (std::vector<QUrl>{QUrl("https://example.org/page")}));
  EXPECT_FALSE(
      ZRNTextViewDelegate::textViewClickedOnLink(window->document(), QUrl("https://example.org/")));

  // In an untitled document the same link does nothing.
  platform::Document* untitled = controller.openUntitledDocument(true);
  ASSERT_NE(untitled, nullptr);
  EXPECT_TRUE(ZRNTextViewDelegate::textViewClickedOnLink(*static_cast<ZRNTextDocument*>(untitled),
                                                         QStringLiteral("beside.md")));
  EXPECT_EQ(controller.documents().size(), documents + 1);
  platform::setWorkspaceOpener(previous);
  defaults().removeValue("QVSupportWikiLinks");
}

TEST_F(AppTest, DebugTabTitleAndTheOtherKindOfController) {
  ZRNTextWindow* window = openWindow("debug.md", "# Heading\n");
  ASSERT_NE(window, nullptr);
  platform::Window* debug = window->debugTab();
  ASSERT_NE(debug, nullptr);
  EXPECT_EQ(debug->windowTitle(), "debug.md - Debugging");
  // Theme and CSS calls reach the document's text windows only.
  window->document().setActiveTheme("Printing");
  EXPECT_EQ(window->activeTheme(), "Printing");
  // So does the base URL when the document moves to another file.
  const QString moved = home().path() + "/debug-moved.md";
  QString error = "not called";
  window->document().saveToPath(moved, "net.zarnith.text", platform::SaveOperation::saveAs,
                                [&](const QString& e) { error = e; });
  EXPECT_TRUE(error.isEmpty());
  EXPECT_EQ(window->viewController()->baseURL(), QUrl::fromLocalFile(moved));
  debug->close();
  defaults().removeValue(ZRNTextWindow::themeKey(window->documentPath()));
}

// Counts the window's edited-mark changes.
struct ModifiedChanges : QObject {
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ModifiedChange) ++count;
    return false;
  }
};

TEST_F(AppTest, TheEditedMarkChangesOnlyWithTheEditedState) {
  const QString path = writeFile("mark.md", "text\n");
  ZRNTextWindow* window = openWindow(path);
  ASSERT_NE(window, nullptr);
  ModifiedChanges changes;
  window->installEventFilter(&changes);
  auto* text = window->viewController()->textView();
  text->setSelectedRange({0, 0});
  harness::typeText(text, "a");
  EXPECT_TRUE(window->isWindowModified());
  EXPECT_EQ(changes.count, 1);
  harness::typeText(text, "bc");
  EXPECT_TRUE(window->isWindowModified());
  EXPECT_EQ(changes.count, 1);
  // Undone to the saved text: the mark goes, once.
  for (int i = 0; i < 3 && text->string() != "text\n"; ++i) text->textStorage()->undo();
  EXPECT_EQ(text->string(), "text\n");
  EXPECT_FALSE(window->isWindowModified());
  EXPECT_EQ(changes.count, 2);
  harness::typeText(text, "x");
  EXPECT_TRUE(window->isWindowModified());
  EXPECT_EQ(changes.count, 3);
  window->removeEventFilter(&changes);
}

TEST_F(AppTest, SavesAreAtomicAndAFailedSaveLosesNothing) {
  const QString path = writeFile("save.md", "old\n");
  ZRNTextWindow* window = openWindow(path);
  ASSERT_NE(window, nullptr);
  auto* text = window->viewController()->textView();
  text->setSelectedRange({0, 0});
  harness::typeText(text, "new ");
  EXPECT_EQ(text->string(), "new old\n");
  EXPECT_TRUE(window->document().isDocumentEdited());
  EXPECT_TRUE(window->isWindowModified());
  harness::pressKey(text, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(readFile(path), "new old\n");
  EXPECT_FALSE(window->document().isDocumentEdited());
  EXPECT_FALSE(window->isWindowModified());

  // A folder that is gone: the error is reported and the file stays whole.
  QString error;
  window->document().saveToPath(home().path() + "/missing/save.md", "net.zarnith.text",
                                platform::SaveOperation::saveAs,
                                [&](const QString& e) { error = e; });
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(window->documentPath(), QFileInfo(path).absoluteFilePath());
  EXPECT_EQ(readFile(path), "new old\n");
}

TEST_F(AppTest, TheCloseReviewAsksForEditedDocuments) {
  const QString path = writeFile("review.md", "text\n");
  ZRNTextWindow* window = openWindow(path);
  ASSERT_NE(window, nullptr);
  ZRNTextDocument& document = window->document();
  EXPECT_FALSE(document.isDocumentEdited());
  harness::typeText(window->viewController()->textView(), "x");
  EXPECT_EQ(window->windowText(), "xtext\n");
  EXPECT_TRUE(document.isDocumentEdited());
  {
    platform::ScriptedAlertResponder cancel({platform::kAlertThirdButtonReturn});
    EXPECT_FALSE(window->close());  // the window stays
    ASSERT_EQ(cancel.alerts().size(), 1u);
    EXPECT_EQ(cancel.alerts()[0].buttons.size(), 3);
    EXPECT_EQ(cancel.alerts()[0].buttons[0], "Save");
    EXPECT_EQ(readFile(path), "text\n");
  }
  {
    platform::ScriptedAlertResponder save({platform::kAlertFirstButtonReturn});
    EXPECT_TRUE(window->close());
    EXPECT_EQ(readFile(path), "xtext\n");
  }
  harness::spinFor(std::chrono::milliseconds(20));
  EXPECT_EQ(delegate().documentController().documentForPath(path), nullptr);
}

// The Files pane's autosave setting: on, an edit is written after the pause
// and closing saves without asking; off, nothing is written until asked.
TEST_F(AppTest, TheAutosaveSettingDecidesWhetherEditsAreWrittenUnasked) {
  platform::DocumentController& controller = delegate().documentController();
  controller.setAutosaveDelay(10);
  const QString path = writeFile("autosave.md", "text\n");
  ZRNTextWindow* window = openWindow(path);
  ASSERT_NE(window, nullptr);
  auto* text = window->viewController()->textView();
  harness::typeText(text, "a");
  harness::spinFor(std::chrono::milliseconds(100));
  EXPECT_EQ(readFile(path), "text\n");

  defaults().setValue("enableOSAutoSave", true);
  harness::typeText(text, "b");
  EXPECT_TRUE(
      harness::spinUntil([&] { return readFile(path) == "abtext\n"; }, std::chrono::seconds(30)));
  EXPECT_EQ(readFile(path), "abtext\n");
  EXPECT_FALSE(window->document().isDocumentEdited());
  harness::typeText(text, "c");
  {
    platform::ScriptedAlertResponder none({platform::kAlertThirdButtonReturn});
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(none.alerts().empty());
  }
  EXPECT_EQ(readFile(path), "abctext\n");
  defaults().removeValue("enableOSAutoSave");
  controller.setAutosaveDelay(5000);
}

// File menu: the outside programs' items validate in a document window and
// reach the document; Open Recent lists the files opened, and an entry whose
// file has gone says so and leaves the menu.
// The View menu's Toggle Info reaches the info view around the focused editor.
TEST_F(AppTest, ToggleInfoReachesTheEditorsInfoBar) {
  ZRNTextWindow* window = openWindow(writeFile("info.md", "text\n"));
  ASSERT_NE(window, nullptr);
  auto* text = window->viewController()->textView();
  const bool shown = defaults().boolValue("showInfoBar");
  EXPECT_TRUE(platform::validateItem("toggleInfo:", "Toggle Info", text).enabled);
  ASSERT_TRUE(platform::sendAction("toggleInfo:", nullptr, text));
  EXPECT_EQ(defaults().boolValue("showInfoBar"), !shown);
  ASSERT_TRUE(platform::sendAction("toggleInfo:", nullptr, text));
  EXPECT_EQ(defaults().boolValue("showInfoBar"), shown);
}

TEST_F(AppTest, FileMenuOutsideProgramsAndOpenRecent) {
  const QString path = writeFile("outside.md", "text\n");
  ZRNTextWindow* window = openWindow(path);
  ASSERT_NE(window, nullptr);
  auto* text = window->viewController()->textView();
  const auto file = app::topLevelMenu(1);
  ASSERT_NE(file, nullptr);
  defaults().setValue("QVPreviewerDesktopIDs", QStringList{"test-no-previewer"});
  defaults().setValue("QVTidewellDesktopID", "test-no-notes");
  const struct {
    const char* action;
    const char* title;
    const char* alert;
  } outside[] = {{"openWithMarked:", "Open in Marked", "About Marked"},
                 {"openFolderInTidewell:", "Open Folder in Tidewell", "About Tidewell"}};
  for (const auto& row : outside) {
    auto item = std::find_if(file->items().begin(), file->items().end(),
                             [&](const platform::MenuItem& i) { return i.action == row.action; });
    ASSERT_NE(item, file->items().end()) << row.action;
    EXPECT_EQ(item->title, row.title);
    EXPECT_TRUE(platform::validateItem(row.action, item->title, text).enabled) << row.action;
    platform::ScriptedAlertResponder alerts;
    ASSERT_TRUE(platform::sendAction(row.action, nullptr, text));
    harness::spinUntil([&] { return !alerts.alerts().empty(); });
    ASSERT_EQ(alerts.alerts().size(), 1u) << row.action;
    EXPECT_EQ(alerts.alerts()[0].messageText, row.alert);
  }
  defaults().removeValue("QVPreviewerDesktopIDs");
  defaults().removeValue("QVTidewellDesktopID");
  // The document's other actions are reached through the File menu too.
  for (const auto& [action, title] :
       {std::pair{"diffToCriticMarkup:", "Compare With…"},
        std::pair{"transcludeToNewDocument:", "Transclude to New Document"}}) {
    auto item = std::find_if(file->items().begin(), file->items().end(),
                             [&](const platform::MenuItem& i) { return i.action == action; });
    ASSERT_NE(item, file->items().end()) << action;
    EXPECT_EQ(item->title, QString::fromUtf8(title));
    EXPECT_TRUE(platform::validateItem(action, item->title, text).enabled) << action;
  }

  auto recent = file->submenu(platform::DocumentController::recentDocumentsMenu()->title());
  ASSERT_EQ(recent, platform::DocumentController::recentDocumentsMenu());
  const QString gone = writeFile("gone.md", "x");
  delegate().documentController().noteRecentDocument(gone);
  ASSERT_TRUE(QFile::remove(gone));
  const auto titles = [&] {
    QStringList out;
    for (const auto& item : recent->items()) out << item.title;
    return out;
  };
  ASSERT_GE(titles().size(), 4) << titles().join(", ").toStdString();
  EXPECT_EQ(titles()[0], "gone.md");
  EXPECT_EQ(titles()[1], "outside.md");
  EXPECT_EQ(recent->items().back().action, "clearRecentDocuments:");
  QObject sender;
  sender.setProperty("platform.tag", recent->items()[0].tag);
  {
    platform::ScriptedAlertResponder alerts;
    ASSERT_TRUE(platform::sendAction(recent->items()[0].action, &sender, text));
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_TRUE(alerts.alerts()[0].messageText.contains("gone.md"));
    EXPECT_TRUE(alerts.alerts()[0].informativeText.contains("no longer exists"));
  }
  EXPECT_FALSE(titles().contains("gone.md"));
  EXPECT_FALSE(delegate().documentController().recentDocumentPaths().contains(gone));
  EXPECT_EQ(titles()[0], "outside.md");
  ASSERT_TRUE(platform::sendAction("clearRecentDocuments:", nullptr, text));
  EXPECT_EQ(titles(), QStringList{"Clear Menu"});
  EXPECT_FALSE(platform::validateItem("clearRecentDocuments:", "Clear Menu", text).enabled);
}

// A document opened from its file, never saved, takes another program's
// change of that file (written in place, as a shell redirection does).
TEST_F(AppTest, AnOpenedDocumentFollowsOutsideChangesOfItsFile) {
  const QString path = writeFile("outside-change.md", "before\n");
  ZRNTextWindow* window = openWindow(path);
  ASSERT_NE(window, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a later modification date
  writeFile("outside-change.md", "after\n");
  EXPECT_TRUE(harness::spinUntil(
      [&] { return window->viewController()->textView()->string() == "after\n"; }));
  EXPECT_FALSE(window->document().isDocumentEdited());

  // With edits of its own, the change is merged and typing goes on at the caret.
  auto* text = window->viewController()->textView();
  text->setSelectedRange({0, 0});
  harness::typeText(text, "Intro ");
  ASSERT_EQ(text->selectedRange().location, 6);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  writeFile("outside-change.md", "after\nmore\n");
  ASSERT_TRUE(harness::spinUntil([&] { return text->string() == "Intro after\nmore\n"; }));
  EXPECT_EQ(text->selectedRange().location, 6);
  harness::typeText(text, "Z");
  EXPECT_EQ(text->string(), "Intro Zafter\nmore\n");
}

// A file name is plain text wherever it shows: its "&" is no mnemonic, its
// "[*]" no edited mark.
TEST_F(AppTest, AFileNameShowsAsItIsInTitlesTabsAndMenus) {
  ZRNTextWindow* first = openWindow("A & B [*].md", "text\n");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->windowHandle(), nullptr);
  EXPECT_EQ(first->windowHandle()->title(), "A & B [*].md");
  ZRNTextWindow* second = first->newTab();
  harness::showWindow(second);
  ASSERT_EQ(second->tabBar()->count(), 2);
  EXPECT_EQ(harness::shownText(second->tabBar()->tabText(0)), "A & B [*].md");
  harness::typeText(second->viewController()->textView(), "x");
  EXPECT_EQ(second->windowHandle()->title(), "A & B [*].md*");
  EXPECT_EQ(harness::shownText(second->tabBar()->tabText(0)), "A & B [*].md*");
  const auto recent = harness::openMenu(second, "File/Open Recent");
  ASSERT_FALSE(recent.empty());
  EXPECT_EQ(recent.front().title, "A & B [*].md");
  platform::Window* debug = first->debugTab();
  ASSERT_NE(debug, nullptr);
  ASSERT_NE(debug->windowHandle(), nullptr);
  EXPECT_EQ(debug->windowHandle()->title(), "A & B [*].md - Debugging");
  debug->close();
  EXPECT_TRUE(second->close());
}

TEST_F(AppTest, ClosingOneTabKeepsTheDocumentAndItsText) {
  ZRNTextWindow* first = openWindow("twotabs.md", "kept\n");
  ASSERT_NE(first, nullptr);
  ZRNTextWindow* second = first->newTab();
  harness::showWindow(second);
  harness::typeText(second->viewController()->textView(), "more ");
  // Not the last window: no question, the text stays in the other one.
  platform::ScriptedAlertResponder none;
  EXPECT_TRUE(second->close());
  harness::spinFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(none.alerts().empty());
  ASSERT_EQ(first->document().textWindows().size(), 1u);
  EXPECT_EQ(first->windowText(), "more kept\n");
}

TEST_F(AppTest, TheSampleFileOpensUntitledAndCentred) {
  ZRNTextWindow* window = delegate().openSampleFile();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->documentPath().isEmpty());
  EXPECT_TRUE(window->windowTitle().startsWith("Sample File"));
  EXPECT_EQ(window->size(), QSize(800, 500));
  // The editor takes the keys at once, so the View menu answers without a
  // click in the text.
  auto* editor = window->viewController()->textView();
  harness::spinUntil([&] { return QApplication::activeWindow() == window; });
  EXPECT_EQ(window->focusWidget(), editor);
  for (const char* action : {"togglePreview:", "toggleAssets:", "showActionView:"})
    EXPECT_TRUE(platform::validateItem(action, {}, window).enabled) << action;
  const QByteArray before = readFile(app::resourcePath() + "/Sample.md");
  harness::typeText(window->viewController()->textView(), "edit");
  EXPECT_EQ(readFile(app::resourcePath() + "/Sample.md"), before);
}

TEST_F(AppTest, FileNameTitlesArePlainText) {
  ZRNTextWindow* window = openWindow("R&D notes.md", "text\n");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "R&D notes.md[*]");
}

// --- themed windows --------------------------------------------------------------

TEST_F(AppTest, DocumentWindowsPaintTheirViewsWithTheirThemeAndFollowTheDefault) {
  clearPaneKeys();
  const QString themes =
      QVResourceManager::applicationSupportPath() + "/" + QVResourceManager::kThemesFolder;
  QFile night(themes + "/Night.theme");
  ASSERT_TRUE(night.open(QIODevice::WriteOnly));
  night.write(R"({"foregroundColor": "#d0d0d0", "backgroundColor": "#202020", "darkWindow": true,
    "window": {"backgroundColor": "#102030"},
    "tableView": {"backgroundColor": "#203040", "foregroundColor": "#e0e0e0", "rowHeight": 24},
    "searchField": {"foregroundColor": "#a0b0c0"}})");
  night.close();

  ZRNTextWindow* window = openWindow("night.md", "# One\n");
  ASSERT_NE(window, nullptr);
  auto* content = window->viewController();
  content->showPane(Pane::toc);
  // The shipped default sets neither appearance, so the window follows the
  // system's, on the theme's background.
  EXPECT_EQ(platform::windowAppearance(window), platform::Appearance::system);
  EXPECT_EQ(window->palette().color(QPalette::Window), QColor("#fdfcfb"));
  // The editor's wide insets are no spacing between the lists' rows.
  for (QAbstractItemView* list : {static_cast<QAbstractItemView*>(content->criticTable()),
                                  static_cast<QAbstractItemView*>(content->tocOutline())}) {
    auto* rows = qobject_cast<JNWThemeItemDelegate*>(list->itemDelegate());
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->rowHeight + rows->verticalSpacing, 18);
    EXPECT_EQ(rows->horizontalSpacing, 3);
  }

  // A new default reaches the open window at once, down to its lists.
  defaults().setValue("defaultTheme", "Night");
  EXPECT_EQ(window->activeTheme(), "Night");
  EXPECT_EQ(platform::windowAppearance(window), platform::Appearance::dark);
  EXPECT_EQ(window->palette().color(QPalette::Window), QColor("#102030"));
  for (QAbstractItemView* list : {static_cast<QAbstractItemView*>(content->criticTable()),
                                  static_cast<QAbstractItemView*>(content->tocOutline())}) {
    EXPECT_EQ(list->palette().color(QPalette::Base), QColor("#203040"));
    auto* rows = qobject_cast<JNWThemeItemDelegate*>(list->itemDelegate());
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->rowHeight, 24);
  }
  EXPECT_EQ(content->criticTable()->searchField()->palette().color(QPalette::Text),
            QColor("#a0b0c0"));
  // What the shown outline paints: its empty rows take the list background.
  harness::spinFor(std::chrono::milliseconds(50));
  QWidget* viewport = content->tocOutline()->viewport();
  ASSERT_TRUE(viewport->isVisible());
  const QImage painted = viewport->grab().toImage();
  EXPECT_EQ(painted.pixelColor(painted.width() - 3, painted.height() - 3), QColor("#203040"));

  // The debugging tab takes the window's theme.
  platform::Window* debug = window->debugTab();
  ASSERT_NE(debug, nullptr);
  EXPECT_EQ(platform::windowAppearance(debug), platform::Appearance::dark);
  EXPECT_EQ(debug->palette().color(QPalette::Window), QColor("#102030"));

  // Back to the registered default: the system's appearance again.
  defaults().removeValue("defaultTheme");
  EXPECT_EQ(window->activeTheme(), "Modern Red");
  EXPECT_EQ(platform::windowAppearance(window), platform::Appearance::system);
  EXPECT_EQ(window->palette().color(QPalette::Window), QColor("#fdfcfb"));
  EXPECT_EQ(content->criticTable()->palette().color(QPalette::Base), QColor("#fdfcfb"));
  QFile::remove(themes + "/Night.theme");
  clearPaneKeys();
}

// --- start-up ----------------------------------------------------------------------

// Records what would be handed to other programs, and opens nothing.
class RecordingOpener {
 public:
  RecordingOpener()
      : m_previous(platform::setWorkspaceOpener([this](const platform::WorkspaceRequest& r) {
          requests.push_back(r);
          return true;
        })) {}
  ~RecordingOpener() { platform::setWorkspaceOpener(m_previous); }
  std::vector<platform::WorkspaceRequest> requests;

 private:
  platform::WorkspaceOpener m_previous;
};

TEST_F(AppTest, TheMoveBetweenGroupIdentifiersIsHarmlessWithOneSupportFolder) {
  auto& resources = QVResourceManager::sharedController();
  const QString support = QVResourceManager::applicationSupportPath();
  const QString watched = resources.watchedFolder();
  const QString theme = support + "/" + QVResourceManager::kThemesFolder + "/Printing.theme";
  platform::ScriptedAlertResponder responder;
  RecordingOpener opener;

  // Not confirmed (always, here): the folder is stocked before launch; the
  // move asks nothing, opens nothing and stores nothing.
  defaults().removeValue("MigratedGroupID");
  ASSERT_TRUE(QFile::remove(theme));
  delegate().applicationWillFinishLaunching();
  EXPECT_TRUE(QFile::exists(theme)) << "installed before launch";
  EXPECT_TRUE(responder.alerts().empty());
  EXPECT_TRUE(opener.requests.empty());
  EXPECT_FALSE(defaults().contains("MigratedGroupID"));
  EXPECT_EQ(resources.appGroupID(), AppDelegate::kNewGroupID);
  EXPECT_EQ(QVResourceManager::applicationSupportPath(), support);
  EXPECT_EQ(resources.watchedFolder(), watched);

  // Confirmed: the new identifier at once, nothing installed before launch.
  defaults().setValue("MigratedGroupID", true);
  ASSERT_TRUE(QFile::remove(theme));
  delegate().applicationWillFinishLaunching();
  EXPECT_FALSE(QFile::exists(theme));
  EXPECT_EQ(resources.appGroupID(), AppDelegate::kNewGroupID);
  delegate().configureResourceManager();
  EXPECT_TRUE(QFile::exists(theme)) << "a deleted copy comes back without a question";
  EXPECT_TRUE(responder.alerts().empty());
  defaults().removeValue("MigratedGroupID");
}

TEST_F(AppTest, AnnouncementSiteSettingsTakenAndRefused) {
  const struct {
    const char* site;
    const char* used;
  } cases[] = {
      {"", ""},
      {"  ", ""},
      {"https://news.example.org", "https://news.example.org"},
      {" https://news.example.org/base/ ", "https://news.example.org/base/"},
      {"http://news.example.org", ""},  // plain http only on this machine
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://localhost", "http://localhost"},
      {"http://[::1]:99", "http://[::1]:99"},
      {"https://", ""},
      {"file:///etc", ""},
      {"ftp://example.org", ""},
      {"javascript:alert(1)", ""},
  };
  for (const auto& c : cases) {
    defaults().setValue("QVAnnouncementSiteURL", QString::fromUtf8(c.site));
    EXPECT_EQ(AppDelegate::announcementSite().toString(), QString::fromUtf8(c.used)) << c.site;
  }
  defaults().removeValue("QVAnnouncementSiteURL");
}

TEST_F(AppTest, AnnouncementsAskTheSiteOfTheSettingAndNothingWithout) {
  kit_test::LoopbackServer server;
  const QByteArray news = server.url("/news.html").toUtf8();
  server.setPage("/messages/latest", "4: " + news + "\r\n", "text/plain");
  auto& helper = JNWAnnouncementHelper::sharedHelper();
  int handled = 0;
  QObject::connect(&helper, &JNWAnnouncementHelper::replyHandled, &server, [&] { ++handled; });
  defaults().setValue("JNWAnnouncementCheck", true);
  defaults().setValue("JNWlastAnnouncementID", 9);

  // No site (the default): polling is set up and nothing is asked.
  defaults().removeValue("QVAnnouncementSiteURL");
  delegate().configureAnnouncements();
  EXPECT_EQ(helper.checkInterval(), 86400u);
  EXPECT_FALSE(helper.showMessagesInBrowser());
  EXPECT_TRUE(helper.messageURL().isEmpty());
  EXPECT_TRUE(helper.mailingListSignupPage().isEmpty());
  EXPECT_EQ(helper.requestCount(), 0u);

  // A site: its endpoint is asked at once.
  defaults().setValue("QVAnnouncementSiteURL", server.url("/"));
  delegate().configureAnnouncements();
  EXPECT_EQ(helper.messageURL(), server.url("/messages/latest"));
  EXPECT_EQ(helper.mailingListSignupPage(), server.url("/signup"));
  ASSERT_TRUE(harness::spinUntil([&] { return handled == 1; }, std::chrono::seconds(10)));
  ASSERT_EQ(server.requests().size(), 1);
  const QString target = server.requests().front();
  EXPECT_EQ(target.section('?', 0, 0), "/messages/latest");
  const int cacheBuster = target.section('?', 1).toInt();
  EXPECT_GE(cacheBuster, 1);
  EXPECT_LE(cacheBuster, 9999);
  // An announcement older than the last one seen shows nothing.
  EXPECT_EQ(defaults().integerValue("JNWlastAnnouncementID"), 9);

  // The Announcements pane's buttons: the latest announcement in the
  // program's window, and the sign-up page in the browser.
  std::vector<QUrl> shown;
  JNWAnnouncementHelper::setWindowPresenter([&](const QUrl& url) { shown.push_back(url); });
  app::installPreferencesHost();
  preferences::preferencesHost().showLastMessage();
  ASSERT_TRUE(harness::spinUntil([&] { return handled == 2; }, std::chrono::seconds(10)));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.front(), QUrl(server.url("/news.html")));
  EXPECT_EQ(defaults().integerValue("JNWlastAnnouncementID"), 4);
  RecordingOpener opener;
  preferences::preferencesHost().loadSignup();
  ASSERT_EQ(opener.requests.size(), 1u);
  EXPECT_EQ(opener.requests.front().url, QUrl(server.url("/signup")));

  JNWAnnouncementHelper::setWindowPresenter({});
  for (const char* key : {"QVAnnouncementSiteURL", "JNWAnnouncementCheck", "JNWlastAnnouncementID"})
    defaults().removeValue(key);
}

}  // namespace

TEST_F(AppTest, RevertKeepsTheCaretWhereItWasAndInView) {
  QByteArray original;
  for (int i = 0; i < 200; ++i) original += "Line " + QByteArray::number(i) + " of the file.\n";
  const QString path = writeFile("revert.md", original);
  ZRNTextWindow* window = openWindow(path);
  ASSERT_NE(window, nullptr);
  auto* text = window->viewController()->textView();
  const qsizetype line150 = QString::fromUtf8(original).indexOf("Line 150 ");
  text->setSelectedRange({line150, 0});
  text->scrollRangeToVisible(text->selectedRange());
  harness::typeText(text, "typed ");
  ASSERT_TRUE(window->document().isDocumentEdited());
  // Scrolled back to the top: the revert brings the caret into view again.
  text->scrollPoint({0, 0});

  platform::ScriptedAlertResponder alerts({platform::kAlertFirstButtonReturn});
  ASSERT_TRUE(platform::sendAction("revertDocumentToSaved:", nullptr, text));
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(window->windowText().toUtf8(), original);
  EXPECT_FALSE(window->document().isDocumentEdited());
  // The caret stays before the text that followed it, not at the end.
  EXPECT_EQ(text->selectedRange().location, line150);
  EXPECT_EQ(text->selectedRange().length, 0);
  harness::spinFor(std::chrono::milliseconds(20));
  const auto carets = text->caretRects();
  ASSERT_EQ(carets.size(), 1u);
  EXPECT_TRUE(text->visibleRect().intersects(carets[0]))
      << "caret y " << carets[0].y() << ", visible from " << text->visibleRect().y();
}

// A caret moved by a key comes into view, and typing there keeps it in view,
// also once Save As has given the document its new file.
TEST_F(AppTest, ACaretMovedByAKeyIsScrolledIntoView) {
  QByteArray original;
  for (int i = 0; i < 300; ++i) original += "Line " + QByteArray::number(i) + " of the file.\n";
  ZRNTextWindow* window = openWindow("moves.md", original);
  ASSERT_NE(window, nullptr);
  auto* text = window->viewController()->textView();
  platform::DocumentController& documents = delegate().documentController();
  const auto panel = documents.runSavePanel;
  const QString target = home().filePath("moved.md");
  documents.runSavePanel = [&](const platform::SavePanelRequest&) {
    return std::optional<platform::SavePanelResult>(platform::SavePanelResult{target, {}});
  };
  auto caretShown = [&] {
    harness::spinFor(std::chrono::milliseconds(20));
    const auto carets = text->caretRects();
    return carets.size() == 1 && text->visibleRect().intersects(carets[0]);
  };
  for (const bool saveAs : {false, true}) {
    SCOPED_TRACE(saveAs ? "after Save As" : "before");
    harness::pressKey(text, Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(caretShown());
    if (saveAs) {
      ASSERT_TRUE(platform::sendAction("saveDocumentAs:", nullptr, text));
      ASSERT_EQ(window->documentPath(), target);
    }
    harness::pressKey(text, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(text->selectedRange().location, 0);
    EXPECT_TRUE(caretShown()) << "visible from " << text->visibleRect().y();
    harness::typeText(text, "x");
    EXPECT_TRUE(caretShown());
  }
  documents.runSavePanel = panel;
}

TEST_F(AppTest, AChosenChangeIsScrolledIntoTheEditorsView) {
  clearPaneKeys();
  QByteArray text;
  for (int i = 0; i < 60; ++i)
    text += "# Heading " + QByteArray::number(i) + "\n\nParagraph " + QByteArray::number(i) +
            " with some text. {++added++} and {--removed--} here.\n\n";
  ZRNTextWindow* window = openWindow("changes.md", text);
  ASSERT_NE(window, nullptr);
  window->resize(800, 500);
  auto* content = window->viewController();
  content->showPane(Pane::changes);
  auto* changes = content->criticTable();
  harness::spinUntil([&] { return changes->numberOfRowsInTableView() == 120; });
  ASSERT_EQ(changes->numberOfRowsInTableView(), 120);
  harness::spinUntil([&] { return !content->zrnEngine()->isUpdating(); });
  harness::spinFor(std::chrono::milliseconds(50));
  auto* editor = content->textView();
  for (std::int64_t row : {21, 12, 80, 3}) {
    changes->selectRowIndexes({row});
    harness::spinFor(std::chrono::milliseconds(20));
    const std::uint64_t rowid = changes->pkForRow(row);
    const auto range = changes->rangeForObjectWithPK(rowid);
    const QRectF place = editor->layoutManager().boundingRectForCharacterRange(
        {qsizetype(range.location), qsizetype(range.length)});
    EXPECT_TRUE(editor->visibleRect().intersects(place))
        << "row " << row << " at y " << place.y() << ", visible " << editor->visibleRect().y()
        << " to " << editor->visibleRect().bottom();
  }
  clearPaneKeys();
}

// Text far down shown over estimated heights, by a pane centring it or by a
// jump of the scroll bar: centred text stands in the middle, and a click on it
// and a typed letter keep it where it shows, with the screen a fresh drawing.
TEST_F(AppTest, TypingInTextShownFarDownKeepsTheViewStill) {
  QByteArray original = "Title: Long\n";
  for (int i = 1; i <= 300; ++i) {
    const QByteArray n = QByteArray::number(i);
    original += "# Section " + n + "\n\nParagraph " + n +
                " with *emphasis* and a [link](http://x.org/" + n +
                ") and text \xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80 here.\n\n";
  }
  ZRNTextWindow* window = openWindow("long.md", original);
  ASSERT_NE(window, nullptr);
  harness::spinFor(std::chrono::milliseconds(200));
  auto* text = window->viewController()->textView();
  QWidget* port = text->viewport();
  const struct {
    const char* paragraph;
    bool centre;  // else the scroll bar jumps there
  } cases[] = {{"Paragraph 100 ", false}, {"Paragraph 200 ", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paragraph);
    const qsizetype found = text->string().indexOf(c.paragraph);
    ASSERT_GT(found, 0);
    auto shownAt = [&] {
      const QRectF r = text->layoutManager().boundingRectForCharacterRange({found, 0});
      return text->boundsToViewport(r.translated(text->textContainerOrigin()).topLeft());
    };
    const double line = text->layoutManager().boundingRectForCharacterRange({found, 0}).height();
    if (c.centre) {
      text->centerRange({found, 14});
    } else {
      text->scrollPoint(
          {0, text->viewportToBounds(shownAt()).y() - text->visibleRect().height() / 2});
    }
    harness::spinFor(std::chrono::milliseconds(100));
    const QPointF before = shownAt();
    ASSERT_GT(before.y(), 0);
    ASSERT_LT(before.y(), port->height() - line);
    if (c.centre) {
      EXPECT_NEAR(before.y() + line / 2, port->height() / 2.0, line);
    }
    harness::click(port, before + QPointF(40, 5));
    harness::typeText(text, "x");
    harness::spinFor(std::chrono::milliseconds(100));
    EXPECT_NEAR(shownAt().y(), before.y(), 1.0);
    QWidget* top = port->window();
    auto* image = dynamic_cast<QImage*>(top->backingStore()->paintDevice());
    ASSERT_NE(image, nullptr);
    const QRect visible = port->visibleRegion().boundingRect();
    const QImage shown = image->copy(visible.translated(port->mapTo(top, QPoint(0, 0))));
    EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32),
              port->grab(visible).toImage().convertToFormat(QImage::Format_RGB32));
  }
}
