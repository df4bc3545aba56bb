// The application's defaults, menus, resources and start-up through the real
// widgets, offscreen, without the web engine (the preview place holds a
// stand-in widget).
#include "tests/app/app_window_test.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QToolBar>

#include "app/app_delegate.h"
#include "app/app_preferences.h"
#include "app/document_window.h"
#include "app/menus.h"
#include "app/resource_manager.h"
#include "app/view_controller.h"
#include "appcore/kit/announcement_helper.h"
#include "editor/storage/qv_text_storage.h"
#include "editor/view/qv_text_view.h"
#include "platform/alert.h"
#include "platform/key_event.h"
#include "platform/user_defaults.h"
#include "platform/widgets/menu.h"
#include "platform/widgets/responder.h"
#include "platform/widgets/workspace.h"
#include "preferences/preferences_host.h"
#include "tests/app/app_fixture.h"
#include "tests/appcore/kit/loopback_server.h"
#include "tests/platform/widgets/harness.h"

namespace {

using app::AppDelegate;
using app::QVResourceManager;
using app::ZRNTextWindow;
using app_test::AppTest;
using app_test::defaults;
using app_test::delegate;
using platform::Menu;

// A menu's entries as text: "action" for an item, "-" for a separator,
// "[title]" for a submenu.
std::vector<QString> describe(const Menu& menu) {
  // Each entry adds exactly one string, hidden items included, so a position in the result is also
  // the item's index in items(). Tests below use that to go from an expected list to a single
  // item. A separator is recognised first, whatever else its entry holds.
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

// --- defaults -------------------------------------------------------------------

TEST_F(AppTest, FreshDefaultsAndTheirOrder) {
  EXPECT_FALSE(defaults().boolValue("QVSupportWikiLinks"));  // the Editing pane's on is overridden
  for (const char* key : {"enableOSAutoSave", "suggestFileNames", "JNWAnnouncementCheck"})
    EXPECT_FALSE(defaults().boolValue(key)) << key;
  EXPECT_EQ(defaults().stringValue("defaultTheme"), "Modern Red");
  EXPECT_EQ(defaults().stringValue("defaultCSS"), "Github");
  // The list gives the order in which the defaults are registered, as pairs of a name and a
  // function. The size is asserted first because order[5] would read past the end of a shorter
  // list.
  const auto& order = AppDelegate::paneRegistrations();
  ASSERT_EQ(order.size(), 11u);
  EXPECT_EQ(order.front().first, "registerAccessibilityDefaults");
  EXPECT_EQ(order[5].first, "registerEditingDefaults");
  EXPECT_EQ(order.back().first, "registerTroubleshootingDefaults");
  // Registrations and panes are both eleven but do not run in parallel: Files and Announcements
  // have a pane and no registration here, while the accessibility defaults lead this list without
  // a pane of that name. An index into one list must not be used for the other.
  for (const auto& [name, fn] : order) {
    EXPECT_NE(name, "registerFilesDefaults");
    EXPECT_NE(name, "registerAnnouncementsDefaults");
  }
  // A user's value wins over both registrations.
  defaults().setValue("QVSupportWikiLinks", true);
  EXPECT_TRUE(defaults().boolValue("QVSupportWikiLinks"));
  // Takes the stored value out again, so that the registered default is what a later reader of
  // this setting finds.
  defaults().removeValue("QVSupportWikiLinks");
}

// The test writes just the theme's name and reads the path back on the next line, without running
// the event loop. The path therefore has to be brought up to date while the name is being set, not
// at some later turn of the loop.
TEST_F(AppTest, PrintThemePathFollowsThePrintTheme) {
  EXPECT_EQ(defaults().stringValue("QVPrintThemePath"),
            QVResourceManager::filePathForTheme("Printing"));
  defaults().setValue("QVPrintTheme", "Modern Red");
  EXPECT_EQ(defaults().stringValue("QVPrintThemePath"),
            QVResourceManager::filePathForTheme("Modern Red"));
  defaults().setValue("QVPrintTheme", "No Such Theme");
  // An unknown theme removes the path key altogether. A path left over from "Modern Red" would
  // make printing use a theme that is no longer the chosen one, and contains() also tells a
  // missing key from a stored empty string.
  EXPECT_FALSE(defaults().contains("QVPrintThemePath"));
  defaults().removeValue("QVPrintTheme");
}

TEST_F(AppTest, PreferencesWindowIsBuiltOnceWithElevenWidePanes) {
  platform::Window* window = delegate().preferencesWindow();
  // The second request must give back the same pointer, so a caller may ask for the window as
  // often as it likes without getting a second one.
  EXPECT_EQ(delegate().preferencesWindow(), window);
  auto* toolbar = window->findChild<QToolBar*>();
  ASSERT_NE(toolbar, nullptr);
  QStringList labels;
  // The labels are gathered in the toolbar's own order and compared as a whole, so a missing,
  // extra or moved pane fails, and so would a separator, which would add an empty label.
  for (QAction* action : toolbar->actions()) labels << action->text();
  EXPECT_EQ(labels,
            QStringList({"General", "Appearance", "Editing", "ZRN", "CriticMarkup", "Preview",
                         "Files", "Printing", "Advanced", "Announcements", "Troubleshooting"}));
  for (const auto& [identifier, help] : AppDelegate::preferencePanes()) {
    // A pane's identifier doubles as its widget's object name, and findChild searches the whole
    // tree below the window. The panes must therefore all exist once the window is built, before
    // any toolbar item has been chosen.
    auto* pane = window->findChild<QWidget*>(identifier);
    ASSERT_NE(pane, nullptr) << identifier.toStdString();
    EXPECT_GE(pane->minimumWidth(), 850);
  }
  EXPECT_EQ(window->minimumSize(), window->maximumSize());  // not resizable
  EXPECT_EQ(window->windowTitle(), "Preferences");
  // File > Close closes it from the pane that has the focus.
  harness::showWindow(window);
  ASSERT_TRUE(window->isVisible());
  // The action starts from a pane, not from the window, so that it has to find its way up to the
  // window that can close.
  auto* general = window->findChild<QWidget*>(AppDelegate::preferencePanes().front().first);
  EXPECT_TRUE(platform::validateItem("performClose:", {}, general).enabled);
  // The result tells whether anything took the action. Without this check, a window hidden for
  // another reason could pass for one closed by the menu.
  ASSERT_TRUE(platform::sendAction("performClose:", nullptr, general));
  EXPECT_FALSE(window->isVisible());
}

// --- menus -----------------------------------------------------------------------

TEST_F(AppTest, ViewMenuHoldsItsThirtyTwoEntriesInOrder) {
  auto view = app::topLevelMenu(QStringLiteral("menu.View"));
  ASSERT_TRUE(view);
  // The list counts separators and submenus as entries, which makes thirty-two. The indexes used
  // further down (0, 20 and 21) are positions in this list, so an entry put in above them moves
  // them as well.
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
  // The submenu is two runs of three: items 0 to 2 act on the editor and 3 to 5 on the preview, in
  // the same order. Item 1 is thus compared with item 4: same key, with Shift added for the
  // preview.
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
  // Exclusive-or leaves the modifiers that just one of the two items has. A result of exactly
  // Option means that one has it, the other does not, and all else agrees; which of the two has it
  // is left open.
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
  // The third entry has no key equivalent and still yields an empty string, so the list keeps one
  // place for each entry of the submenu.
  EXPECT_EQ(keys, QStringList({"{", "|", "", "}"}));

  auto edit = app::topLevelMenu(QStringLiteral("menu.Edit"));
  ASSERT_TRUE(edit);
  const auto& items = edit->items();
  // Pairs of a position in the Edit menu and the submenu expected there. Positions that are not
  // named, such as 6 and 8, are not checked.
  const std::pair<int, const char*> submenus[] = {{5, "Copy As"},
                                                  {7, "Paste As"},
                                                  {9, "Adjust Selected Line(s)"},
                                                  {10, "Selection"},
                                                  {11, "Move Selected Text"}};
  for (const auto& [index, title] : submenus) {
    // Asserted before the index is used, since items[index] does no bounds check. The cast avoids
    // comparing a signed index with an unsigned size.
    ASSERT_LT(index, static_cast<int>(items.size()));
    EXPECT_TRUE(items[index].submenu) << title;
    EXPECT_EQ(items[index].title, title);
  }
  // indexOfItem answers -1 for a title that the menu does not hold. The title comes from the
  // strings table, so the check follows the wording used there.
  EXPECT_EQ(edit->indexOfItem(app::menuTitle("menu.PasteAndMatch", "QVMenuBarStrings")), -1);
  // Check for Updates stands before About, at the Help menu's end.
  const auto& help = app::topLevelMenu(QStringLiteral("menu.Help"))->items();
  // Sizes are unsigned: with fewer than two entries, size() - 2 would wrap round to a huge index,
  // so the test stops here instead.
  ASSERT_GE(help.size(), 2u);
  EXPECT_EQ(help[help.size() - 2].action, "checkUpdates:");
  EXPECT_EQ(help.back().action, "orderFrontStandardAboutPanel:");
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
    // Created anew for each action and before the action is sent: it has to be in place when the
    // alert comes up, and its list must start empty for the count of one to hold in the second
    // round too.
    platform::ScriptedAlertResponder alerts;
    ASSERT_TRUE(platform::sendAction(action, nullptr, text));
    // The alert need not be up when sendAction returns, so the event loop runs until one is
    // recorded. The result of the wait is not looked at, because the assertion on the count fails
    // if none came.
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
  auto move = app::topLevelMenu(QStringLiteral("menu.Edit"))->submenu("Move Selected Text");
  ASSERT_TRUE(move);
  // The hidden entries sit at 1 and 3 of this submenu. They stay in the menu's model, where a key
  // can find them, and are left out when the menu is drawn.
  EXPECT_TRUE(move->items()[1].hidden);
  EXPECT_TRUE(move->items()[3].hidden);
  for (const auto& [qtKey, action] :
       {std::pair{Qt::Key_Left, "shiftLeft:"}, std::pair{Qt::Key_Right, "shiftRight:"}}) {
    const auto key = platform::keyEventFromQt(qtKey, Qt::AltModifier | Qt::ShiftModifier, {});
    platform::ItemState state;
    // The key is looked up in the shared main menu with the text view as the place from which the
    // action would start. The state is handed back through the last argument.
    const auto* item = platform::MainMenu::shared().itemForKey(key, text, &state);
    ASSERT_NE(item, nullptr) << action;
    EXPECT_EQ(item->action, action);
    EXPECT_TRUE(item->hidden);
  }
  // The rendered Edit menu does not show them.
  int shown = 0;
  // Exactly one "Shift Left" must be drawn: none would mean that the visible entry is gone too,
  // two that a hidden entry of the same title is shown beside it.
  for (const auto& entry : harness::openMenu(window, "Edit/Move Selected Text"))
    shown += entry.title == "Shift Left" ? 1 : 0;
  EXPECT_EQ(shown, 1);
  // Alt+Shift+Right through the real key path indents the list item.
  harness::pressKey(text, Qt::Key_Right, Qt::AltModifier | Qt::ShiftModifier);
  // This asks just that the text has changed. How far the item is indented, and with which
  // characters, is not fixed here.
  EXPECT_NE(text->string(), "- item\n");
}

TEST_F(AppTest, DebuggingItemFollowsTheSettingAndIsNeverTwice) {
  EXPECT_EQ(delegate().debugFolderMenuItem(), -1);
  // The second round switches the setting on again after it was off, so the item must come back
  // after a removal and still stand in the File menu once.
  for (int round = 0; round < 2; ++round) {
    defaults().setValue("JNWEnableDebugFeatures", true);
    delegate().debugFeaturesChanged();  // a second call adds nothing
    const QString title = app::menuTitle("menu.debugAssistants", "ZRNMenuBarStrings");
    int count = 0;
    // The entries are counted by title, and not looked up by index, because a lookup would stop at
    // the first match and miss a duplicate.
    for (const auto& item : app::topLevelMenu(QStringLiteral("menu.File"))->items())
      count += item.title == title;
    EXPECT_EQ(count, 1);
    defaults().setValue("JNWEnableDebugFeatures", false);
    // Nothing is called between switching the setting off and this check, so the item has to go as
    // a direct result of the change. -1 means that the menu does not hold it.
    EXPECT_EQ(delegate().debugFolderMenuItem(), -1);
  }
}

TEST_F(AppTest, ContextItemsGoOnceIntoTheSharedMenu) {
  auto& builder = app::QVTextViewMenu::sharedController();
  auto shared = builder.sharedContextMenu();
  ZRNTextWindow* window = openWindow("context.md", "text\n");
  ASSERT_NE(window, nullptr);
  // Described after a window has been opened, when the menu is already filled. This is the state
  // that the later call to updateMenu must leave alone.
  const auto filled = describe(*shared);
  EXPECT_GT(filled.size(), 10u);
  Menu other;
  // Two cases in which updateMenu must do nothing: a menu that is not the shared one stays empty,
  // and the shared one, filled already, does not get its items a second time.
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
  // The program can put a deleted theme file back, so it has a source besides the installed copy.
  // The list must still name such a theme once, and filePathForTheme must answer with the copy in
  // the support folder.
  EXPECT_EQ(themes.count("Modern Red"), 1);
  EXPECT_EQ(themes.count("Printing"), 1);
  EXPECT_EQ(QVResourceManager::filePathForTheme("Modern Red"), folder + "/Modern Red.theme");
  // A theme is asked for by its plain name. One that holds a path, here a step up out of the
  // folder, gives an empty string, which callers have to take as "no such theme".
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
  // Closing writes out what is still buffered, so the file is complete on disk before the wait for
  // the menus begins.
  file.close();
  // The submenu is looked up afresh at each call, because the menu may be given a new one while
  // the test waits; a pointer taken once could go on showing the old list.
  auto themeMenu = [] { return app::topLevelMenu(QStringLiteral("menu.View"))->submenu("Theme"); };
  // The program is not told about the file. It has to notice the change in the folder by itself,
  // and it can do so just while the event loop runs, which spinUntil sees to.
  EXPECT_TRUE(harness::spinUntil([&] { return themeMenu()->indexOfItem("Fresh") >= 0; }));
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
    // 40 shifted left by 30 is 40 GiB, or 42,949,672,960 bytes. The shift is done in qint64 since
    // the value does not fit in 32 bits. As the file is sparse, hardly any disk space is used.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64{40} << 30));  // sparse
  }
  // The capture starts before the window is opened and ends after the theme is applied, so it
  // holds the lines logged by both steps.
  testing::internal::CaptureStderr();
  ZRNTextWindow* window = openWindow("support.md", "text\n");
  // A failed assertion would leave the test at once, with the capture still running and the huge
  // files still on disk. A null window is therefore stepped round here, and asserted once the
  // capture has ended and the files are removed.
  const QString theme = window ? window->activeTheme() : QString();
  if (window) window->applyThemeNamed("Huge");
  const std::string log = testing::internal::GetCapturedStderr();
  for (const QString& path : huge) QFile::remove(path);
  ASSERT_NE(window, nullptr);
  for (const QString& path : huge) {
    const std::string line = "file '" + path.toStdString() + "': it is larger than";
    EXPECT_NE(log.find(line), std::string::npos) << path.toStdString() << "\n" << log;
    // The first and the last place of the text are the same when it occurs once. They would also
    // be equal if it were missing altogether, which is why the check above has to come with this
    // one.
    EXPECT_EQ(log.find(line), log.rfind(line)) << "logged once: " << path.toStdString();
  }
  EXPECT_EQ(window->activeTheme(), theme);
  auto* storage = window->viewController()->textView()->textStorage();
  // A completion from the ordinary word lists and, below, an expansion from the ordinary files
  // show that skipping the huge ones did not stop the rest from loading.
  EXPECT_TRUE(storage->fuzzyCompletionsForString("blockq", false).contains("blockquote"));
  // Typing ";tm" and a blank must put the trade mark sign, U+2122, into the text. The blank
  // belongs to the test: without it the expansion would not fire.
  harness::typeText(window->viewController()->textView(), ";tm ");  // fires at the blank
  EXPECT_TRUE(storage->string().contains(QString::fromUtf8("\u2122")))
      << storage->string().toStdString();
}

// --- start-up ----------------------------------------------------------------------

// Records what would be handed to other programs, and opens nothing.
class RecordingOpener {
 public:
  // Installs an opener that notes each request and answers true, so the caller takes it as opened.
  // The function holds a pointer to this object, which must therefore stay where it was built and
  // not be copied.
  RecordingOpener()
      : m_previous(platform::setWorkspaceOpener([this](const platform::WorkspaceRequest& r) {
          requests.push_back(r);
          return true;
        })) {}
  // Puts the earlier opener back, because the installed one points into this object and must not
  // be called once it is gone. Where recorders are nested, they have to end in the reverse order
  // of their creation.
  ~RecordingOpener() { platform::setWorkspaceOpener(m_previous); }
  // Declared before m_previous on purpose: members are built in the order of their declaration, so
  // the list exists by the time the opener that appends to it is installed.
  std::vector<platform::WorkspaceRequest> requests;

 private:
  platform::WorkspaceOpener m_previous;
};

TEST_F(AppTest, TheMoveBetweenGroupIdentifiersIsHarmlessWithOneSupportFolder) {
  auto& resources = QVResourceManager::sharedController();
  // The support folder and the watched folder are noted first, to be compared after the launch
  // step has run: the group identifier may change while both paths stay as they are.
  const QString support = QVResourceManager::applicationSupportPath();
  const QString watched = resources.watchedFolder();
  const QString theme = support + "/" + QVResourceManager::kThemesFolder + "/Printing.theme";
  platform::ScriptedAlertResponder responder;
  RecordingOpener opener;

  // Not confirmed (always, here): the folder is stocked before launch; the
  // move asks nothing, opens nothing and stores nothing.
  defaults().removeValue("MigratedGroupID");
  // The installed copy is deleted so that its return can be put down to the next call alone. The
  // assertion also makes sure that it was there to begin with.
  ASSERT_TRUE(QFile::remove(theme));
  delegate().applicationWillFinishLaunching();
  EXPECT_TRUE(QFile::exists(theme)) << "installed before launch";
  EXPECT_TRUE(responder.alerts().empty());
  EXPECT_TRUE(opener.requests.empty());
  // contains() is asked, not the value: a stored false would read the same as an unset key, and
  // nothing at all may be stored.
  EXPECT_FALSE(defaults().contains("MigratedGroupID"));
  EXPECT_EQ(resources.appGroupID(), AppDelegate::kNewGroupID);
  EXPECT_EQ(QVResourceManager::applicationSupportPath(), support);
  EXPECT_EQ(resources.watchedFolder(), watched);

  // Confirmed: the new identifier at once, nothing installed before launch.
  defaults().setValue("MigratedGroupID", true);
  ASSERT_TRUE(QFile::remove(theme));
  delegate().applicationWillFinishLaunching();
  // With the move confirmed, the launch step leaves the folder alone and the theme stays missing.
  // It comes back with configureResourceManager, which shows that installing belongs to that later
  // step in this case.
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
    // The setting is read anew at each call, so a changed value counts without a restart. An empty
    // QUrl turns into an empty string, which lets refused and accepted cases share one comparison.
    EXPECT_EQ(AppDelegate::announcementSite().toString(), QString::fromUtf8(c.used)) << c.site;
  }
  defaults().removeValue("QVAnnouncementSiteURL");
}

TEST_F(AppTest, AnnouncementsAskTheSiteOfTheSettingAndNothingWithout) {
  kit_test::LoopbackServer server;
  const QByteArray news = server.url("/news.html").toUtf8();
  // The reply is a number, a colon and an address. The number 4 is what ends up as the last
  // announcement seen, and the address is the page to show.
  server.setPage("/messages/latest", "4: " + news + "\r\n", "text/plain");
  auto& helper = JNWAnnouncementHelper::sharedHelper();
  int handled = 0;
  // The helper is shared and outlives this test, while the function counts in a local variable.
  // With the server as the context object, Qt drops the connection when the server is destroyed at
  // the end of the test.
  QObject::connect(&helper, &JNWAnnouncementHelper::replyHandled, &server, [&] { ++handled; });
  defaults().setValue("JNWAnnouncementCheck", true);
  // Set above the 4 that the server announces, so the automatic check must find nothing new,
  // whereas the button further down must show the announcement all the same.
  defaults().setValue("JNWlastAnnouncementID", 9);

  // No site (the default): polling is set up and nothing is asked.
  defaults().removeValue("QVAnnouncementSiteURL");
  delegate().configureAnnouncements();
  EXPECT_EQ(helper.checkInterval(), 86400u);
  EXPECT_FALSE(helper.showMessagesInBrowser());
  EXPECT_TRUE(helper.messageURL().isEmpty());
  EXPECT_TRUE(helper.mailingListSignupPage().isEmpty());
  // Checking is switched on at this point, so it is the missing site alone that keeps a request
  // from being made.
  EXPECT_EQ(helper.requestCount(), 0u);

  // A site: its endpoint is asked at once.
  defaults().setValue("QVAnnouncementSiteURL", server.url("/"));
  delegate().configureAnnouncements();
  // The site's address ends in a slash and the endpoint is joined to it without doubling that
  // slash.
  EXPECT_EQ(helper.messageURL(), server.url("/messages/latest"));
  EXPECT_EQ(helper.mailingListSignupPage(), server.url("/signup"));
  // Waits for the reply to be handled, not just for the request to arrive, so that the stored
  // number is checked after the helper has dealt with the answer.
  ASSERT_TRUE(harness::spinUntil([&] { return handled == 1; }));
  ASSERT_EQ(server.requests().size(), 1);
  const QString target = server.requests().front();
  EXPECT_EQ(target.section('?', 0, 0), "/messages/latest");
  // What follows the question mark must be a plain number. toInt gives 0 if it is missing or is
  // not one, and the lower bound of 1 then fails.
  const int cacheBuster = target.section('?', 1).toInt();
  EXPECT_GE(cacheBuster, 1);
  EXPECT_LE(cacheBuster, 9999);
  // An announcement older than the last one seen shows nothing.
  EXPECT_EQ(defaults().integerValue("JNWlastAnnouncementID"), 9);

  // The Announcements pane's buttons: the latest announcement in the
  // program's window, and the sign-up page in the browser.
  std::vector<QUrl> shown;
  // Takes the place of the window that would show the page. It refers to the local list, so it is
  // replaced by an empty one before the test ends.
  JNWAnnouncementHelper::setWindowPresenter([&](const QUrl& url) { shown.push_back(url); });
  app::installPreferencesHost();
  preferences::preferencesHost().showLastMessage();
  // The count runs on from the first check, so 2 stands for the reply to this request.
  ASSERT_TRUE(harness::spinUntil([&] { return handled == 2; }));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.front(), QUrl(server.url("/news.html")));
  // Asking by hand stores the number of the announcement shown even when it is lower: the value
  // goes back from 9 to 4.
  EXPECT_EQ(defaults().integerValue("JNWlastAnnouncementID"), 4);
  // Put in place after the announcement has been shown, so the one request expected below can come
  // from the sign-up button alone. It is checked without a wait, so the page must be handed over
  // before loadSignup returns.
  RecordingOpener opener;
  preferences::preferencesHost().loadSignup();
  ASSERT_EQ(opener.requests.size(), 1u);
  EXPECT_EQ(opener.requests.front().url, QUrl(server.url("/signup")));

  JNWAnnouncementHelper::setWindowPresenter({});
  for (const char* key : {"QVAnnouncementSiteURL", "JNWAnnouncementCheck", "JNWlastAnnouncementID"})
    defaults().removeValue(key);
}

}  // namespace
