/*
 * Builds the program's menu bar in two steps and derives the text view's context menu from it.
 * buildMainMenu fills the shared root with the standing menus, leaving Format empty and View with
 * a lone placeholder; configureMenuBar then fills those two and puts further submenus into Edit at
 * fixed positions. On the way it keeps copies of the items that the context menu repeats, and
 * updateMenu appends these to the menu it is given. buildMainMenu has to run first:
 * configureMenuBar does its work once, and a menu it does not find then is passed over for good.
 */
#include "app/menus.h"

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "app/resource_manager.h"
#include "platform/key_event.h"
#include "platform/localization.h"
#include "platform/text/find_bar.h"
#include "platform/text/text_view.h"
#include "platform/widgets/document.h"
#include "platform/widgets/menu.h"

namespace app {

namespace mod = platform::modifier;
using platform::Menu;
using platform::MenuItem;

// Titles double as lookup keys: topLevelMenu(key) and the search in updateMenu compare the text
// returned here. A key therefore has to be resolved against the same table, and in the same
// language, when a menu is built and when it is sought.
QString menuTitle(const QString& key, const QString& table) {
  return platform::localizedString(key, table, key);
}

namespace {

constexpr std::uint64_t kCmd = mod::command;
constexpr std::uint64_t kOpt = mod::option;
constexpr std::uint64_t kShift = mod::shift;

// These strings are built during static initialisation, so the menu functions must not be called
// from the initialiser of a static object in another source file, where they might still be empty.
const QString kUp = QString(QChar(platform::keychar::upArrow));
const QString kDown = QString(QChar(platform::keychar::downArrow));
const QString kLeft = QString(QChar(platform::keychar::leftArrow));
const QString kRight = QString(QChar(platform::keychar::rightArrow));
const QString kPageUp = QString(QChar(platform::keychar::pageUp));
const QString kPageDown = QString(QChar(platform::keychar::pageDown));
// Counting from f1 as the first function key, ten further on is the eleventh. This relies on the
// function keys having consecutive codes.
const QString kF11 = QString(QChar(char16_t(platform::keychar::f1 + 10)));

// One row of a menu table; an empty key is a separator unless `literal`.
struct Row {
  // Every argument has a default, so a table can write {} for a separator and leave off the
  // trailing parts a row does not need. A row of two strings is an item without a shortcut.
  Row(QString key = {}, QString action = {}, QString keyEquivalent = {},
      std::uint64_t modifiers = 0, bool hidden = false)
      : key(std::move(key)),
        action(std::move(action)),
        keyEquivalent(std::move(keyEquivalent)),
        modifiers(modifiers),
        hidden(hidden) {}
  QString key;
  QString action;
  QString keyEquivalent;
  // Tells apart rows that share a key: "c" is Copy with command alone, Copy As HTML with shift
  // added and Copy As LaTeX with option added.
  std::uint64_t modifiers;
  bool hidden;
};

// This desktop's customary mnemonics where they differ from the first free
// letter the menus would pick in menu order.
QChar customaryMnemonic(const QString& key) {
  // Matched against the untranslated key, so an entry applies whatever the language of the title.
  // A letter may appear twice as long as its items sit in different menus: C serves Close in File
  // and Copy in Edit.
  static const std::pair<const char*, char> kMnemonics[] = {
      {"menu.item.Cut", 't'},         {"menu.item.Copy", 'C'},
      {"menu.item.Paste", 'P'},       {"menu.item.Select All", 'A'},
      {"menu.item.Preferences", 'e'}, {"menu.item.Print Preview", 'v'},
      {"menu.submenu.Find", 'F'},     {"menu.item.Quit Quivera", 'Q'},
      {"menu.item.Close", 'C'},       {"menu.item.About Quivera", 'A'}};
  for (const auto& [k, letter] : kMnemonics)
    if (key == QLatin1String(k)) return QLatin1Char(letter);
  // A null QChar means no preference.
  return {};
}

// Turns a row into an item, looking the title up in `table` or, with `literal`, using the key
// itself as the title. An empty key gives a separator before anything else is read, so the other
// fields of such a row have no effect.
MenuItem makeItem(const Row& row, const QString& table, bool literal = false) {
  if (row.key.isEmpty()) return MenuItem::separatorItem();
  MenuItem item;
  item.mnemonic = customaryMnemonic(row.key);
  item.title = literal ? row.key : menuTitle(row.key, table);
  item.action = row.action;
  item.keyEquivalent = row.keyEquivalent;
  // Modifiers count only together with a key; without one they are dropped, so an item never
  // carries modifiers alone.
  item.keyModifiers = row.keyEquivalent.isEmpty() ? 0 : row.modifiers;
  item.hidden = row.hidden;
  return item;
}

// Items are added in row order, which matters to callers that later address them by index. The
// title may be empty for a menu that goes through submenuItem, since that sets the title on the
// item instead.
std::shared_ptr<Menu> makeMenu(const QString& title, std::initializer_list<Row> rows,
                               const QString& table = QStringLiteral("MenuBarStrings")) {
  auto menu = std::make_shared<Menu>(title);
  for (const Row& row : rows) menu->addItem(makeItem(row, table));
  return menu;
}

// The title and mnemonic are set on the item that opens the menu, not on the menu, which is why
// most submenus here are made with an empty title. The key is looked up in menuTitle's default
// table, also when the surrounding menu takes its rows from another one.
MenuItem submenuItem(const QString& key, std::shared_ptr<Menu> menu) {
  MenuItem item = MenuItem::submenuItem(std::move(menu));
  item.title = menuTitle(key);
  item.mnemonic = customaryMnemonic(key);
  return item;
}

// Removes from the end, so the index passed is valid on each round and no remaining item shifts.
// An empty menu is left as it is.
void clear(Menu& menu) {
  while (!menu.items().empty()) menu.removeItem(static_cast<int>(menu.items().size()) - 1);
}

}  // namespace

// The standing menus, as a main menu resource would ship them: File first
// (the debugging item joins it; Quit ends it), Edit second with its own items
// and Preferences last, then Format, View, Window and Help (About last), where
// this desktop's programs place them.
void buildMainMenu() {
  Menu& root = platform::MainMenu::shared().root();
  // A root that already has items is left alone, so a second call does not double the menus.
  if (!root.items().empty()) return;
  const QString q = QStringLiteral("QVMenuBarStrings");
  auto file = makeMenu(menuTitle("menu.File", q),
                       {{"menu.item.New", "newDocument:", "n", kCmd},
                        {"menu.item.New Tab", "newTab:", "t", kCmd},
                        {"menu.item.Open", "openDocument:", "o", kCmd}},
                       q);
  // Open Recent is a submenu owned by the document controller and cannot be written as a row, so
  // the File table is split in two around it.
  file->addItem(
      submenuItem("menu.submenu.Open Recent", platform::DocumentController::recentDocumentsMenu()));
  for (const Row& row : std::initializer_list<Row>{
           {},
           {"menu.item.Close", "performClose:", "w", kCmd},
           {"menu.item.Save", "saveDocument:", "s", kCmd},
           {"menu.item.Save As", "saveDocumentAs:", "S", kCmd | kShift},
           {"menu.item.Export", "exportDocument:", "e", kCmd | kShift},
           {"menu.item.Revert to Saved", "revertDocumentToSaved:"},
           {},
           {"menu.item.Compare with", "diffToCriticMarkup:"},
           {"menu.item.Transclude to New Document", "transcludeToNewDocument:"},
           {"menu.item.Open in Marked", "openWithMarked:"},
           {"menu.item.Open Folder in Tidewell", "openFolderInTidewell:"},
           {},
           {"menu.item.Print", "QVPrintText:", "p", kCmd},
           {"menu.item.Print Preview", "QVPrintPreview:", "P", kCmd | kShift},
           {},
           {"menu.item.Quit Quivera", "terminate:", "q", kCmd}}) {
    file->addItem(makeItem(row, q));
  }
  // "New Tab" opens a new untitled document in a tab.
  {
    // Index 1 is New Tab, the second row of the table above; a row added before it there would
    // have to change this index too. The tag is set on a copy that goes back to the same place,
    // which keeps the order New, New Tab, Open.
    MenuItem tab = file->items()[1];
    tab.tag = 1234;
    file->removeItem(1);
    file->insertItem(1, tab);
  }
  root.addItem(MenuItem::submenuItem(file));
  root.addItem(MenuItem::submenuItem(
      makeMenu(menuTitle("menu.Edit"),
               {{"menu.item.Undo", "undo:", "z", kCmd},
                {"menu.item.Redo", "redo:", "Z", kCmd | kShift},
                {},
                {"menu.item.Cut", "cut:", "x", kCmd},
                {"menu.item.Copy", "copy:", "c", kCmd},
                {"menu.item.Paste", "paste:", "v", kCmd},
                {"menu.item.Delete", "delete:"},
                {},
                {"menu.PasteAndMatch", "pasteAsPlainText:", "V", kCmd | kOpt | kShift}},
               q)));
  // Edit > Find: each item drives the editor's find bar by its tag.
  {
    auto find = std::make_shared<Menu>(menuTitle("menu.submenu.Find"));
    // Each row is paired with its tag because a Row has no field for one. All these items send the
    // same action, so the tag alone says which find operation is meant.
    const std::pair<Row, int> rows[] = {
        {{"menu.item.Find", "performFindPanelAction:", "f", kCmd},
         platform::findaction::showFindInterface},
        {{"menu.item.Find and Replace", "performFindPanelAction:", "f", kCmd | kOpt},
         platform::findaction::showReplaceInterface},
        {{"menu.item.Find Next", "performFindPanelAction:", "g", kCmd},
         platform::findaction::nextMatch},
        {{"menu.item.Find Previous", "performFindPanelAction:", "G", kCmd | kShift},
         platform::findaction::previousMatch},
        {{"menu.item.Replace", "performFindPanelAction:"}, platform::findaction::replace},
        {{"menu.item.Replace and Find", "performFindPanelAction:"},
         platform::findaction::replaceAndFind},
        {{"menu.item.Replace All", "performFindPanelAction:"}, platform::findaction::replaceAll}};
    for (const auto& [row, tag] : rows) {
      MenuItem item = makeItem(row, QStringLiteral("MenuBarStrings"));
      item.tag = tag;
      find->addItem(item);
    }
    // The last item of the root is Edit only because it was added just before. Adding another
    // top-level menu ahead of this block would put Find and Preferences into that one.
    Menu& edit = *root.items().back().submenu;
    // Places Find before the last item: Edit has nine entries here, separators included, so Find
    // goes in at index 8 and Paste and Match moves to 9. configureMenuBar counts on the entries
    // ahead of it.
    edit.insertItem(static_cast<int>(edit.items().size()) - 1,
                    submenuItem("menu.submenu.Find", find));
    edit.addItem(MenuItem::separatorItem());
    edit.addItem(makeItem({"menu.item.Preferences", "openPreferences:", ",", kCmd}, q));
  }
  // Format stays empty until configureMenuBar fills it. Its title comes from menuTitle's default
  // table, as do those of Edit and View, because topLevelMenu(key) looks there.
  root.addItem(MenuItem::submenuItem(std::make_shared<Menu>(menuTitle("menu.Format"))));
  auto view = std::make_shared<Menu>(menuTitle("menu.View"));
  // A placeholder that configureMenuBar clears away and replaces with the full View menu,
  // including a Zoom submenu that has items.
  view->addItem(submenuItem("menu.submenu.Zoom", std::make_shared<Menu>()));
  root.addItem(MenuItem::submenuItem(view));
  // The Window menu lists the open document windows after its own items.
  auto window = makeMenu(menuTitle("menu.Window", q),
                         {{"menu.item.Minimize", "performMiniaturize:", "m", kCmd},
                          {"menu.item.Zoom Window", "performZoom:"}},
                         q);
  root.addItem(MenuItem::submenuItem(window));
  // Gives the same menu object that the root now shows, so entries for open windows land in the
  // visible Window menu.
  platform::MainMenu::shared().setWindowsMenu(window);
  root.addItem(
      MenuItem::submenuItem(makeMenu(menuTitle("menu.Help", q),
                                     {{"menu.item.Syntax Guide", "showCheatSheet:"},
                                      {"menu.item.Quivera Help", "openOnlineHelp:"},
                                      {"menu.item.Send Feedback", "openOnlineFeedback:"},
                                      {},
                                      {"menu.item.Open Sample File", "openSampleFile:"},
                                      {},
                                      {"menu.item.About Quivera", "orderFrontStandardAboutPanel:"}},
                                     q)));
}

// Counts in the order buildMainMenu adds the menus: 0 is File, 1 Edit, 2 Format, 3 View, 4 Window
// and 5 Help. An index outside the bar, such as -1 or 6, gives null, as does an item without a
// submenu, so callers have to check the result.
std::shared_ptr<Menu> topLevelMenu(int index) {
  const auto& items = platform::MainMenu::shared().root().items();
  if (index < 0 || index >= static_cast<int>(items.size())) return nullptr;
  return items[static_cast<std::size_t>(index)].submenu;
}

// Finds a menu by its translated title, resolved in menuTitle's default table. The titles of File,
// Window and Help are taken from QVMenuBarStrings instead, so this lookup is meant for Edit,
// Format and View; the callers here ask for no others.
std::shared_ptr<Menu> topLevelMenu(const QString& key) {
  return platform::MainMenu::shared().root().submenu(menuTitle(key));
}

// Copies of the bar's items that updateMenu repeats in the context menu, taken while
// configureMenuBar runs. An entry stays empty when the menu it belongs to was not found, and
// updateMenu then skips it. A later change to an item in the bar does not reach its copy here.
struct QVTextViewMenu::Kept {
  std::optional<MenuItem> cleanup, criticHighlight, criticAddition, criticComment, criticDeletion,
      criticSubstitution, criticSubmenu, convertSelection, listToggle, listIndentSpace,
      listIndentTab, themeItem, cssItem, trackChanges, copyAs, pasteAs, adjustLines;
};

QVTextViewMenu& QVTextViewMenu::sharedController() {
  // Made on the first call and never deleted, so the reference stays valid until the process ends
  // and no destructor runs at exit.
  static QVTextViewMenu* shared = new QVTextViewMenu;
  return *shared;
}

// Made once and then shared: each caller gets the same menu object. updateMenu compares against
// this pointer to recognise the context menu, so it must not be replaced by a new menu later.
std::shared_ptr<Menu> QVTextViewMenu::sharedContextMenu() {
  // The text view's own items come first; updateMenu adds the builder's after them.
  if (!m_contextMenu)
    m_contextMenu = makeMenu(
        QString(),
        {{"menu.item.Cut", "cut:"}, {"menu.item.Copy", "copy:"}, {"menu.item.Paste", "paste:"}});
  return m_contextMenu;
}

void QVTextViewMenu::configureMenuBar() {
  // The flag is set before any menu is looked up, so a call made while the bar is still empty uses
  // up the only run. Repeating the work would insert the Edit submenus a second time.
  if (m_menuBarConfigured) return;
  m_menuBarConfigured = true;
  m_kept = std::make_shared<Kept>();
  Kept& k = *m_kept;

  if (auto format = topLevelMenu(QStringLiteral("menu.Format"))) {
    // Starting from an empty menu makes the result independent of what buildMainMenu or another
    // caller put there.
    clear(*format);
    // The four alignment rows share one action and carry no tag. Check how the handler tells them
    // apart before renaming or reordering them.
    auto text = makeMenu({}, {{"menu.item.Align Left", "selectTextAlignment:", "{", kCmd},
                              {"menu.item.Center", "selectTextAlignment:", "|", kCmd},
                              {"menu.item.Justify", "selectTextAlignment:"},
                              {"menu.item.Align Right", "selectTextAlignment:", "}", kCmd}});
    auto cleanup =
        makeMenu({}, {{"menu.item.Selected HTML Entities", "cleanupHTMLEntities:"},
                      {"menu.item.Selected List(s)", "cleanupLists:"},
                      {"menu.item.Selected Metadata", "cleanupMetadata:"},
                      {"menu.item.Selected Paragraph(s)", "cleanupParagraphs:"},
                      {"menu.item.Selected \"Smart Typography\"", "cleanupSmartTypography:"},
                      {"menu.item.Selected Table(s)", "cleanupTables:"},
                      {},
                      {"menu.item.Full Cleanup", "cleanupFull:"}});
    // Ctrl+Alt+Shift+R records the screen on GNOME: Reject takes D.
    auto changes = makeMenu({}, {{"menu.item.Accept Selected Change(s)",
                                  "acceptCriticMarkupChange:", "a", kCmd | kOpt | kShift},
                                 {"menu.item.Reject Selected Change(s)",
                                  "rejectCriticMarkupChange:", "d", kCmd | kOpt | kShift},
                                 {},
                                 {"menu.item.Move Selection to Previous Change",
                                  "selectPreviousCriticMarkupChange:", "p", kCmd | kOpt | kShift},
                                 {"menu.item.Move Selection to Next Change",
                                  "selectNextCriticMarkupChange:", "n", kCmd | kOpt | kShift}});
    auto convert =
        makeMenu({}, {{"menu.item.Convert to ATX Header", "convertRangeToATX:"},
                      {"menu.item.Convert to Blockquote", "convertRangeToBlockquote:"},
                      {"menu.item.Convert to Bulleted List", "convertRangeToBulletedList:"},
                      {"menu.item.Convert to Enumerated List", "convertRangeToEnumeratedList:"},
                      {"menu.item.Convert to Fenced Code Block", "convertRangeToFencedBlock:"},
                      {"menu.item.Convert to Regular Text", "convertRangeToPlainText:"}});
    const QString t = QStringLiteral("MenuBarStrings");
    // Adds the item and returns a copy of it, so one statement can both place an item and keep it
    // for the context menu. Results that are not assigned belong to items found in the bar only.
    auto add = [&](const MenuItem& item) {
      format->addItem(item);
      return item;
    };
    add(makeItem({"menu.item.Bold", "addStrong:", "b", kCmd}, t));
    add(makeItem({"menu.item.Italic", "addEmphasis:", "i", kCmd}, t));
    add(submenuItem("menu.submenu.Text", text));
    k.cleanup = add(submenuItem("menu.submenu.Cleanup", cleanup));
    add(MenuItem::separatorItem());
    k.criticHighlight = add(makeItem(
        {"menu.item.Highlight Selection for CriticMarkup", "applyCriticMarkupHighlight:"}, t));
    k.criticAddition =
        add(makeItem({"menu.item.Insert CriticMarkup Addition", "applyCriticMarkupAddition:"}, t));
    k.criticComment =
        add(makeItem({"menu.item.Insert CriticMarkup Comment", "applyCriticMarkupComment:"}, t));
    k.criticDeletion =
        add(makeItem({"menu.item.Insert CriticMarkup Deletion", "applyCriticMarkupDeletion:"}, t));
    k.criticSubstitution = add(makeItem(
        {"menu.item.Insert CriticMarkup Substitution", "applyCriticMarkupSubstitution:"}, t));
    k.criticSubmenu = add(submenuItem("menu.submenu.CriticMarkup Changes", changes));
    add(MenuItem::separatorItem());
    add(makeItem({"menu.item.Apply Lower Case to Selection", "lowerCase:"}, t));
    add(makeItem({"menu.item.Apply Sentence Case to Selection", "sentenceCase:"}, t));
    add(makeItem({"menu.item.Apply Title Case to Selection", "titleCase:"}, t));
    add(makeItem({"menu.item.Apply Upper Case to Selection", "upperCase:"}, t));
    add(MenuItem::separatorItem());
    add(makeItem({"menu.item.Make Link from Selection", "makeLink:", "k", kCmd}, t));
    k.convertSelection = add(submenuItem("menu.submenu.Convert Selection To", convert));
    k.listToggle =
        add(makeItem({"menu.item.Toggle List Type", "toggleListType:", "u", kCmd | kOpt}, t));
    k.listIndentSpace =
        add(makeItem({"menu.item.Convert List Indent to Space", "convertListIndentToSpace:"}, t));
    k.listIndentTab =
        add(makeItem({"menu.item.Convert List Indent to Tab", "convertListIndentToTab:"}, t));
  }

  if (auto view = topLevelMenu(QStringLiteral("menu.View"))) {
    clear(*view);
    auto zoom = makeMenu({}, {{"menu.item.Zoom Editor In", "zoomEditorIn:", "=", kCmd},
                              {"menu.item.Zoom Editor Out", "zoomEditorOut:", "-", kCmd},
                              {"menu.item.Default Editor Zoom", "zoomEditorDefault:", "0", kCmd}});
    const QString t = QStringLiteral("MenuBarStrings");
    // The last argument is `literal`, not the row's `hidden`: this title is shown as written
    // instead of being looked up. The item is visible.
    view->addItem(makeItem({"Show Action View", "showActionView:", "a", kCmd | kShift}, t, true));
    view->addItem(makeItem({"menu.item.Toggle Info", "toggleInfo:", "i", kCmd | kShift}, t));
    view->addItem(
        makeItem({"menu.item.Enable Marked Streaming Preview", "toggleStreamingPreview:"}, t));
    view->addItem(MenuItem::separatorItem());
    view->addItem(makeItem(
        {"menu.item.Typewriter mode", "toggleTypewriterMode:", "t", kCmd | kOpt | kShift}, t));
    view->addItem(makeItem({"menu.item.Auto Zoom", "toggleAutoZoom:", "z", kCmd | kOpt}, t));
    view->addItem(submenuItem("menu.submenu.Zoom", zoom));
    view->addItem(MenuItem::separatorItem());
    view->addItem(
        makeItem({"menu.item.Show Line Numbers", "toggleShowLineNumbers:", "L", kCmd | kShift}, t));
    view->addItem(makeItem({"menu.item.Show Paragraph Numbers", "toggleShowParagraphNumbers:", "L",
                            kCmd | kOpt | kShift},
                           t));
    view->addItem(MenuItem::separatorItem());
    view->addItem(makeItem({"menu.item.Syntax Highlighting", "toggleSyntaxHighlighting:"}, t));
    // The submenu starts empty. The kept copy serves mainly for its title, by which updateMenu
    // finds the item in View again and reads the list it holds by then.
    MenuItem theme = submenuItem("menu.item.Theme", std::make_shared<Menu>());
    view->addItem(theme);
    k.themeItem = theme;
    // The resource manager is told the menu and the title instead of the item, so this title has
    // to remain the one the item in View carries. Preview CSS below works the same way.
    QVResourceManager::sharedController().setThemeMenuItem(view, theme.title);
    MenuItem css = submenuItem("menu.item.Preview CSS", std::make_shared<Menu>());
    view->addItem(css);
    k.cssItem = css;
    QVResourceManager::sharedController().setCssMenuItem(view, css.title);
    view->addItem(MenuItem::separatorItem());
    view->addItem(makeItem(
        {"menu.item.Show Invisible Characters", "toggleShowInvisibles:", "i", kCmd | kOpt}, t));
    view->addItem(makeItem({"menu.item.Show Linebreaks", "toggleShowLineBreaks:"}, t));
    view->addItem(MenuItem::separatorItem());
    // Kept as well as shown, because the context menu ends with this item.
    k.trackChanges = makeItem(
        {"menu.item.Track Changes", "toggleChangeTracking:", "x", kCmd | kOpt | kShift}, t);
    view->addItem(*k.trackChanges);
    view->addItem(makeItem({"menu.item.Enter Full Screen", "toggleFullScreen:", kF11, 0}, t));
  }

  if (auto edit = topLevelMenu(QStringLiteral("menu.Edit"))) {
    // Both rows use the plain letter of Copy and differ from it, and from each other, only in
    // their modifiers.
    auto copyAs =
        makeMenu({}, {{"menu.item.Copy As HTML", "zrnExportRangetoHTML:", "c", kCmd | kShift},
                      {"menu.item.Copy As LaTeX", "zrnExportRangetoLaTeX:", "c", kCmd | kOpt}});
    auto pasteAs =
        makeMenu({}, {{"menu.item.Paste As Blockquote", "pasteasBlockquoteInRange:"},
                      {"menu.item.Paste As Bulleted List", "pasteasBulletedListInRange:"},
                      {"menu.item.Paste As Enumerated List", "pasteasEnumeratedListInRange:"},
                      {"menu.item.Paste As Table", "pasteasTableInRange:"},
                      {"menu.item.Paste As Table Rows", "pasteasTableRowsInRange:"}});
    auto adjust = makeMenu(
        {},
        {{"menu.item.Decrease ATX Header Level", "decreaseATXLevel:", "[", kCmd | kOpt | kShift},
         {"menu.item.Increase ATX Header Level", "increaseATXLevel:", "]", kCmd | kOpt | kShift}});
    // Ctrl+Alt with the arrows, with or without Shift, moves between
    // workspaces on the desktops: these keys leave them alone.
    auto selection = makeMenu(
        {},
        {{"menu.item.Select All", "selectAll:", "a", kCmd},
         {"menu.item.Increase Selection", "increaseSelection:", kUp, kOpt},
         {"menu.item.Decrease Selection", "decreaseSelection:", kDown, kOpt},
         {},
         {"menu.item.Move to Next Paragraph", "selectNextParagraph:", kDown, kOpt | kShift},
         {"menu.item.Move to Previous Paragraph", "selectPreviousParagraph:", kUp, kOpt | kShift},
         {},
         {"menu.item.Move to Next Header", "selectNextHeader:", kPageDown, kOpt | kShift},
         {"menu.item.Move to Previous Header", "selectPreviousHeader:", kPageUp, kOpt | kShift}});
    // Each hidden row repeats the action above it with another key, so Shift Left and Shift Right
    // have two key equivalents but one visible entry each. The `true` inside the braces is the
    // row's `hidden`.
    auto move = makeMenu({}, {{"menu.item.Shift Left", "shiftLeft:", "[", kCmd},
                              {"menu.item.Shift Left", "shiftLeft:", kLeft, kOpt | kShift, true},
                              {"menu.item.Shift Right", "shiftRight:", "]", kCmd},
                              {"menu.item.Shift Right", "shiftRight:", kRight, kOpt | kShift, true},
                              {"menu.item.Shift Up", "shiftUp:", kUp, kCmd | kShift},
                              {"menu.item.Shift Down", "shiftDown:", kDown, kCmd | kShift}});
    k.copyAs = submenuItem("menu.submenu.Copy As", copyAs);
    k.pasteAs = submenuItem("menu.submenu.Paste As", pasteAs);
    k.adjustLines = submenuItem("menu.submenu.Adjust Selected Line(s)", adjust);
    // The positions count on Edit as buildMainMenu leaves it, and each allows for the inserts
    // before it. Copy is at 4, so Copy As takes 5 and moves Paste to 6; Paste As takes 7 and moves
    // Delete to 8; the remaining three take 9, 10 and 11, ahead of the separator. A change to the
    // first rows of Edit, or to the order of these calls, would put the submenus in the wrong
    // places.
    edit->insertItem(5, *k.copyAs);
    edit->insertItem(7, *k.pasteAs);
    edit->insertItem(9, *k.adjustLines);
    edit->insertItem(10, submenuItem("menu.submenu.Selection", selection));
    edit->insertItem(11, submenuItem("menu.submenu.Move Selected Text", move));
  }
}

// Appends the kept items after whatever `menu` already holds. One flag serves the whole
// controller, so only the first menu passed in is filled; later calls, even with another menu, do
// nothing.
void QVTextViewMenu::updateMenu(Menu& menu) {
  if (m_contextMenuConfigured) return;
  // Needed before m_kept is dereferenced below, since configureMenuBar is what creates it.
  if (!m_menuBarConfigured) configureMenuBar();
  const Kept& k = *m_kept;
  auto add = [&menu](const std::optional<MenuItem>& item) {
    if (item) menu.addItem(*item);
  };
  menu.addItem(MenuItem::separatorItem());
  // The list holds pointers, which spares copying the optionals, and its order is the order shown.
  // The items bring along the submenu pointers of the bar's items, so Copy As, for example, opens
  // the same menu object in both places.
  for (const auto* item : {&k.copyAs, &k.pasteAs, &k.cleanup, &k.adjustLines, &k.convertSelection,
                           &k.listToggle, &k.listIndentSpace, &k.listIndentTab})
    add(*item);
  menu.addItem(MenuItem::separatorItem());
  for (const auto* item : {&k.criticHighlight, &k.criticAddition, &k.criticComment,
                           &k.criticDeletion, &k.criticSubstitution, &k.criticSubmenu})
    add(*item);
  menu.addItem(MenuItem::separatorItem());
  // The context copies of Theme and Preview CSS get their own submenus.
  auto& resources = QVResourceManager::sharedController();
  // The resource manager takes a shared pointer, while this function has only a reference. When
  // `menu` is the shared context menu, its owning pointer is used; for another menu this is null,
  // and its Theme and Preview CSS lists are not registered.
  auto self = m_contextMenu && m_contextMenu.get() == &menu ? m_contextMenu : nullptr;
  // A copy of the View menu's item as it stands, with the list it holds now.
  auto current = [](const MenuItem& kept) {
    // Looks the item up by title at the time of the call. If View or the item is not found, the
    // kept copy is used instead.
    auto view = topLevelMenu(QStringLiteral("menu.View"));
    const int index = view ? view->indexOfItem(kept.title) : -1;
    MenuItem copy = index >= 0 ? view->items()[static_cast<std::size_t>(index)] : kept;
    // A new menu receives the entries one by one. Without it, the copied item would still point to
    // the bar's submenu, and changing one list would change the other.
    auto list = std::make_shared<Menu>(copy.title);
    if (copy.submenu)
      for (const MenuItem& item : copy.submenu->items()) list->addItem(item);
    copy.submenu = list;
    return copy;
  };
  if (k.themeItem) {
    // The item is added before its title is given to the resource manager, the same order as in
    // configureMenuBar.
    menu.addItem(current(*k.themeItem));
    if (self) resources.setThemeMenuItemContext(self, k.themeItem->title);
  }
  if (k.cssItem) {
    menu.addItem(current(*k.cssItem));
    if (self) resources.setCssMenuItemContext(self, k.cssItem->title);
  }
  menu.addItem(MenuItem::separatorItem());
  add(k.trackChanges);
  m_contextMenuConfigured = true;
}

}  // namespace app
