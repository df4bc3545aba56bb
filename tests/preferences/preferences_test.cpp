// The preference panes built offscreen: their rows in order, each control
// changing its default through real input, the Tab loop, the help button and
// the panes' own behaviours.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <functional>
#include <memory>

#include "appcore/kit/array_table_view.h"
#include "platform/user_defaults.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/responder.h"
#include "platform/widgets/segmented_control.h"
#include "platform/widgets/workspace.h"
#include "preferences/advanced_pane.h"
#include "preferences/announcements_panes.h"
#include "preferences/appearance_pane.h"
#include "preferences/critic_markup_pane.h"
#include "preferences/editing_pane.h"
#include "preferences/files_panes.h"
#include "preferences/general_pane.h"
#include "preferences/jnw_font_pop_up_button.h"
#include "preferences/preference_pane_view.h"
#include "preferences/preview_pane.h"
#include "preferences/printing_pane.h"
#include "preferences/troubleshooting_pane.h"
#include "preferences/zrn_pane.h"
#include "tests/platform/widgets/harness.h"

namespace {

using namespace preferences;
using platform::UserDefaults;

// Every test and every pane built here reads and writes this one process-wide store. A user value
// set in one place is therefore seen by panes already open and by panes built later, until it is
// removed.
UserDefaults& defaults() { return UserDefaults::standard(); }

// The registrations as start-up runs them.
const bool kRegistered = [] {
  // These calls run while the file's static objects are initialised, before any test body. The
  // fallback values they set are not user values, so clearUserValues() does not list or remove
  // them, and a test that starts from a cleared store still finds them.
  AccessibilityPreferencesView::registerAccessibilityDefaults();
  AdvancedPreferencesView::registerAdvancedDefaults();
  AppearancePreferencesView::registerAppearanceDefaults();
  HaldenPreferencesView::registerHaldenDefaults();
  CriticMarkupPreferencesView::registerCriticMarkupDefaults();
  EditingPreferencesView::registerEditingDefaults();
  FilesLightPreferencesView::registerFilesLightDefaults();
  ZRNPreferencesView::registerZRNDefaults();
  PreviewPreferencesView::registerPreviewDefaults();
  PrintingPreferencesView::registerPrintingDefaults();
  TroubleshootingPreferencesView::registerTroubleshootingDefaults();
  // The wiki link box is built only when QVAllowWikiLinks is on. This fallback is what it shows
  // then, and WikiLinkBoxOnlyWhenAllowedAtBuildTime expects it unchecked.
  defaults().registerDefaults({{"QVSupportWikiLinks", false}});
  return true;
}();

// Removing a user value uncovers the registered one beneath it, so this returns the store to what
// a fresh user sees rather than emptying it. keys() builds a separate list, so removals do not
// disturb the iteration.
void clearUserValues() {
  for (const QString& key : defaults().userValues().keys()) defaults().removeValue(key);
}

// Follows the pane's own Tab order, so comparing the result checks order as well as content. A
// view without an object name gives an empty string, which is why the Accessibility case ends in
// "".
QStringList keyViewNames(const PreferencePaneView& pane) {
  QStringList names;
  for (QWidget* view : pane.keyViews()) names << view->objectName();
  return names;
}

// make returns a new pane on each call and the caller takes ownership, here always in a
// unique_ptr. keyViews is the complete expected Tab order, so a control added to a pane, removed
// from it or moved needs the same edit here.
struct PaneCase {
  const char* name;
  std::function<PreferencePaneView*()> make;
  QStringList keyViews;
};

// The table is built once, on first use, but holds factories instead of panes, so each test builds
// its panes after SetUp has cleared the store. The Editing list has no QVSupportWikiLinks entry
// because QVAllowWikiLinks is off at that point.
const std::vector<PaneCase>& paneCases() {
  static const std::vector<PaneCase> cases = {
      {"General",
       [] { return new HaldenPreferencesView; },
       {"QVPreviewOnLeftSide", "QVMaxTOCLevels", "QVTOCExpansion"}},
      {"Appearance",
       [] { return new AppearancePreferencesView; },
       {"defaultTheme", "defaultTheme.folderButton", "QVPrintTheme", "defaultZoom",
        "defaultLineSpacing", "defaultTextAlignment", "defaultWritingDirection", "defaultFontName",
        "customFontChoice", "defaultFontSize", "defaultHorizontalPadding", "defaultVerticalPadding",
        "lineLength", "QVElasticTabstopMinWidth", "typewriterHeight"}},
      {"Editing",
       [] { return new EditingPreferencesView; },
       {"SMART_PAIRS",
        "smartPairCharacters",
        "SMART_PERIOD",
        "autocompleteLabels",
        "autocompleteFootnotes",
        "SMART_TABS",
        "useElasticTabstops",
        "QVWrapPastedURLs",
        "checkSpelling",
        "correctSpelling",
        "checkGrammar",
        "smartQuotes",
        "smartDashes",
        "smartLinks",
        "dataDetectors",
        "quiveraReplacement",
        "SMART_ENTER_HEADER_HASH",
        "SMART_ENTER_HEADER_TC",
        "SMART_ENTER_LIST",
        "SMART_ENTER_LIST_2X",
        "SMART_ENTER_LIST_SAME",
        "SMART_ENTER_BLOCKQUOTE",
        "SMART_ENTER_INDENT",
        "SMART_ENTER_TABLE",
        "SMART_ENTER_LINEBREAK",
        "QVMakeLinksClickable"}},
      {"ZRN",
       [] { return new ZRNPreferencesView; },
       {"EXT_COMPATIBILITY", "QVUseSyntaxHighlighting", "EXT_SMART", "EXT_NO_LABELS", "EXT_NOTES",
        "EXT_RANDOM_FOOT", "EXT_RANDOM_LABELS", "EXT_SNIPPET", "EXT_COMPLETE", "EXT_TRANSCLUDE",
        "QVToggleHighlightingFileExtensions", "zrnLanguage", "SMART_ZRN_EMPH_UNDER",
        "SMART_ZRN_STRONG_UNDER", "zrnListMarker", "SMART_ZRN_TAB_LIST"}},
      {"CriticMarkup",
       [] { return new CriticMarkupPreferencesView; },
       {"EXT_CRITIC", "EXT_CRITIC_ACCEPT", "EXT_CRITIC_REJECT", "markupInsertStamp",
        "markupComment", "markupInsertDateStamp", "markupDateFormat"}},
      {"Preview",
       [] { return new PreviewPreferencesView; },
       {"liveUpdatePreview", "QVAlwaysReloadPreview", "QVPreviewLinkKaTeX", "QVPreviewLinkMathJax",
        "QVPreviewLinkHighlight", "QVIncludeCSS", "defaultCSS", "defaultCSS.folderButton",
        "syncScrollModifierKey", "QVSyncPreviewLocationWhileTyping", "QVAlwaysSyncScroll"}},
      {"Files",
       [] { return new FilesPreferencesView; },
       {"enableOSAutoSave", "defaultTextFileExtension", "suggestFileNames", "syncTags",
        "mergeFileChanges", "saveTextLineEndings"}},
      {"Printing",
       [] { return new PrintingPreferencesView; },
       {"NSPrintHeaderAndFooter", "QV_PRINT_HEADER_TEMPLATE", "QV_PRINT_FOOTER_TEMPLATE"}},
      {"Advanced",
       [] { return new AdvancedPreferencesView; },
       {"SMART_HISTORY_UNDO", "undoCoalescing", "QVEnableOverscrolling", "QVEscapeAutocompletion",
        "SMART_INTERNAL_COMPLETE", "SMART_EXTERNAL_COMPLETE", "autocompletion", "SMART_EXPANSION",
        "REQUIRE_DELIMITER", "PRESERVE_DELIMITER", "textExpansion"}},
      {"Announcements",
       [] { return new AnnouncementsPreferencesView; },
       {"JNWAnnouncementCheck", "JNWAnnouncementlastMessage", "JNWAnnouncementMailingListSignup"}},
      {"Troubleshooting",
       [] { return new TroubleshootingPreferencesView; },
       {"JNWEnableDebugFeatures", "JNWEnableDetailedLogging", "viewLog", "clearLog", "revealLog",
        "JNWPurgeEventLog", "Export Defaults Description"}},
      {"FilesLight",
       [] { return new FilesLightPreferencesView; },
       {"defaultTextFileExtension", "syncTags", "mergeFileChanges", "saveTextLineEndings"}},
      {"Accessibility",
       [] { return new AccessibilityPreferencesView; },
       {"ACCESSIBILITY_FONT", ""}},
  };
  return cases;
}

// Clears user values on both sides of each test: before, so that nothing left in the store affects
// it, and after, so that its own writes do not outlive it. Registered values stay, and so do
// objects with static lifetime, such as the panes kept by the first test.
class PaneTest : public ::testing::Test {
 protected:
  void SetUp() override { clearUserValues(); }
  void TearDown() override { clearUserValues(); }
};

// Both keys of a pair stored on before any pane was built stay on; once the
// pane exists, turning either on turns the other off in one step.
TEST_F(PaneTest, ExclusivePairsFollowAnyWriterFromTheFirstBuildOn) {
  // Each entry names two keys that exclude each other and the pane whose construction brings the
  // rule into force. By default gtest runs a suite's tests in declaration order, so these are the
  // first ZRN and Preview panes this suite builds.
  static const struct {
    const char* first;
    const char* second;
    std::function<QWidget*()> make;
  } pairs[] = {
      {"EXT_SNIPPET", "EXT_COMPLETE", [] { return new ZRNPreferencesView; }},
      {"QVPreviewLinkKaTeX", "QVPreviewLinkMathJax", [] { return new PreviewPreferencesView; }},
  };
  for (const auto& pair : pairs) {
    // Both keys go on before the pane exists, a state the rule would not let arise later. Building
    // the pane must leave it alone, as the two checks after construction show.
    defaults().setValue(pair.first, true);
    defaults().setValue(pair.second, true);
    // Built once for the process: the observers target this pane weakly.
    static std::vector<std::unique_ptr<QWidget>> kept;
    // The static vector keeps the pane alive after the test ends, so the observers still have
    // their target while later tests run. The vector is shared by both passes of the loop, so
    // back() is the pane of the current pair.
    kept.emplace_back(pair.make());
    EXPECT_TRUE(defaults().boolValue(pair.first)) << pair.first;
    EXPECT_TRUE(defaults().boolValue(pair.second)) << pair.first;
    // The second key is already true, so this write changes no value, yet it must still turn the
    // first key off. The rule answers a write of true, not just a change from false to true.
    defaults().setValue(pair.second, true);
    EXPECT_FALSE(defaults().boolValue(pair.first)) << pair.first;
    EXPECT_TRUE(defaults().boolValue(pair.second)) << pair.first;
    // The first key was turned off by the rule, not by this checkbox, so an unchecked box shows
    // that the control follows the store. The click then runs the rule the other way: first goes
    // on, second goes off, and the second box follows.
    auto* box = kept.back()->findChild<QCheckBox*>(pair.first);
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
    harness::click(box);  // through the checkbox
    EXPECT_TRUE(defaults().boolValue(pair.first)) << pair.first;
    EXPECT_FALSE(defaults().boolValue(pair.second)) << pair.first;
    EXPECT_FALSE(kept.back()->findChild<QCheckBox*>(pair.second)->isChecked());
    // Turning a key off must not turn its partner on. Both end up off, so the pair allows at most
    // one key on, not exactly one.
    defaults().setValue(pair.first, false);  // off changes nothing
    EXPECT_FALSE(defaults().boolValue(pair.second)) << pair.first;
  }
}

TEST_F(PaneTest, EveryPaneHoldsItsRowsInOrderAtItsMinimumSize) {
  for (const PaneCase& c : paneCases()) {
    // Each pane is destroyed at the end of its pass, so no two panes from this loop exist at once.
    std::unique_ptr<PreferencePaneView> pane(c.make());
    EXPECT_EQ(keyViewNames(*pane), c.keyViews) << c.name;
    EXPECT_GE(pane->width(), 850) << c.name;
    EXPECT_GE(pane->height(), 250) << c.name;
    EXPECT_GE(pane->minimumWidth(), 850) << c.name;
    // The pane is never shown here, so isVisible() would be false for any child. isVisibleTo()
    // asks whether the button would appear if the pane were shown, which makes the check
    // meaningful: without a help address it stays hidden.
    EXPECT_FALSE(pane->helpButton()->isVisibleTo(pane.get())) << c.name;
  }
}

// Every toolbar icon draws its emblem: none is the box a font draws for a
// character it lacks.
TEST_F(PaneTest, EveryPaneIconRendersItsEmblem) {
  // Renders at one size and in one pixel format, so that comparing two results compares what was
  // drawn.
  const auto image = [](const QIcon& icon) {
    return icon.pixmap(QSize(64, 64)).toImage().convertToFormat(QImage::Format_ARGB32);
  };
  // U+0378 is unassigned: every font draws its missing-glyph box for it.
  const QImage missing = image(paneIcon({}, QString(QChar(0x0378))));
  const std::vector<std::pair<const char*, QIcon>> icons = {
      {"General", HaldenPreferencesView::defaultIcon()},
      {"Appearance", AppearancePreferencesView::defaultIcon()},
      {"Editing", EditingPreferencesView::defaultIcon()},
      {"ZRN", ZRNPreferencesView::defaultIcon()},
      {"CriticMarkup", CriticMarkupPreferencesView::defaultIcon()},
      {"Preview", PreviewPreferencesView::defaultIcon()},
      {"Files", FilesPreferencesView::defaultIcon()},
      {"Printing", PrintingPreferencesView::defaultIcon()},
      {"Advanced", AdvancedPreferencesView::defaultIcon()},
      {"Announcements", AnnouncementsPreferencesView::defaultIcon()},
      {"Troubleshooting", TroubleshootingPreferencesView::defaultIcon()},
      {"FilesLight", FilesLightPreferencesView::defaultIcon()}};
  for (const auto& [name, icon] : icons) {
    SCOPED_TRACE(name);
    // A null icon or image must stop the test here, because the pixel reads below need a real
    // picture.
    ASSERT_FALSE(icon.isNull());
    const QImage drawn = image(icon);
    ASSERT_FALSE(drawn.isNull());
    EXPECT_NE(drawn, missing);
    // Something is drawn over the middle of the tile.
    int inked = 0;
    // Scans the central 32 x 32 square, columns and rows 16 to 47, which is 1024 pixels. Pixel
    // (10, 32), left of the square at mid-height, serves as the background colour. A pixel counts
    // when it is not fully transparent and differs from that colour, so a tile of one plain colour
    // counts 0 and fails the check for more than 20.
    for (int y = 16; y < 48; ++y)
      for (int x = 16; x < 48; ++x)
        if (qAlpha(drawn.pixel(x, y)) > 0 && drawn.pixel(x, y) != drawn.pixel(10, 32)) ++inked;
    EXPECT_GT(inked, 20);
  }
  // The Accessibility pane has no icon, which is why it is absent from the list above.
  EXPECT_TRUE(AccessibilityPreferencesView::defaultIcon().isNull());
}

TEST_F(PaneTest, TabFromTheLastControlReturnsToTheFirst) {
  for (const PaneCase& c : paneCases()) {
    std::unique_ptr<PreferencePaneView> pane(c.make());
    // A widget takes keyboard focus only in a shown window, so the pane must be on screen before
    // setFocus() and the key presses.
    harness::showWindow(pane.get());
    const auto& views = pane->keyViews();
    views.back()->setFocus();
    harness::pressKey(views.back(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), views.front()) << c.name;
    // Qt reports Shift+Tab as Key_Backtab with the Shift modifier. Going back from the first
    // control must reach the last, so the loop is closed in both directions.
    harness::pressKey(views.front(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), views.back()) << c.name;
  }
}

// Each checkbox toggles its key at once, each pop-up stores the next item's
// index at once.
TEST_F(PaneTest, CheckboxesAndPopUpsStoreAtOnce) {
  for (const PaneCase& c : paneCases()) {
    std::unique_ptr<PreferencePaneView> pane(c.make());
    harness::showWindow(pane.get());
    for (QCheckBox* box : pane->findChildren<QCheckBox*>()) {
      const QString key = box->objectName();
      // Read afresh for each box, because clicking one of an exclusive pair can change the other's
      // key before its turn comes.
      const bool before = defaults().boolValue(key);
      harness::click(box);
      EXPECT_NE(defaults().boolValue(key), before) << c.name << " " << key.toStdString();
      // Puts the key back to its earlier value, since panes later in the table can hold the same
      // key: Files and FilesLight both have syncTags. It also tests the other direction, from
      // store to checkbox.
      defaults().setValue(key, before);  // set elsewhere: shows at once
      // The comparison flips the expected state for EXT_NO_LABELS alone, whose box shows the
      // opposite of its key. With before true, an ordinary box must be checked (true != false).
      // With before false, the EXT_NO_LABELS box must be checked (false != true).
      EXPECT_EQ(box->isChecked(), before != (key == "EXT_NO_LABELS")) << key.toStdString();
    }
    for (QComboBox* popUp : pane->findChildren<QComboBox*>()) {
      const QString key = popUp->objectName();
      if (key == "defaultTheme" || key == "QVPrintTheme" || key == "defaultCSS" ||
          key == "customFontChoice")
        continue;  // filled by the resource manager, or the font pop-up below
      popUp->setFocus();
      const qint64 before = defaults().integerValue(key);
      // Down does nothing on the last item, so the test moves up from there. With three items and
      // index 2 stored, 2 + 1 < 3 is false and Up gives 1; from index 0, Down gives 1. Either way
      // the value must change. A pop-up needs at least two items for this.
      harness::pressKey(popUp, before + 1 < popUp->count() ? Qt::Key_Down : Qt::Key_Up);
      EXPECT_NE(defaults().integerValue(key), before) << c.name << " " << key.toStdString();
      EXPECT_EQ(defaults().integerValue(key), popUp->currentIndex()) << key.toStdString();
    }
  }
}

TEST_F(PaneTest, FieldsStoreWhenEditingEnds) {
  static const struct {
    const char* key;
    const char* typed;
    // Number fields must store a number and text fields a string, so want carries the type as well
    // as the value. QV_PRINT_HEADER_TEMPLATE expects an empty string, which is a stored value and
    // not the absence of one.
    QVariant want;
  } cases[] = {
      {"QVMaxTOCLevels", "12", QVariant(qlonglong(12))},
      {"defaultZoom", "150", QVariant(qlonglong(150))},
      {"defaultLineSpacing", "1.25", QVariant(1.25)},
      {"smartPairCharacters", "()", QVariant("()")},
      {"markupDateFormat", "%", QVariant("%")},
      {"QV_PRINT_HEADER_TEMPLATE", "", QVariant("")},
      {"defaultTextFileExtension", "txt", QVariant("txt")},
  };
  for (const PaneCase& c : paneCases()) {
    std::unique_ptr<PreferencePaneView> pane(c.make());
    harness::showWindow(pane.get());
    for (const auto& f : cases) {
      // Every case is tried on every pane, and a pane without that key gives null and is skipped.
      // A key held by two panes is tested in both: defaultTextFileExtension is already "txt" when
      // FilesLight is reached, and the checks still hold.
      auto* field = qobject_cast<QLineEdit*>(pane->controlForKey(f.key));
      if (!field) continue;
      field->setFocus();
      // Selecting everything makes the typed text replace the old content instead of adding to it.
      field->selectAll();
      const QVariant before = defaults().value(f.key);
      harness::typeText(field, QString::fromUtf8(f.typed));
      if (*f.typed) {
        EXPECT_EQ(defaults().value(f.key), before) << f.key;  // not per keystroke
      }
      // For the empty case nothing was typed and the old text is still selected, so Backspace
      // deletes it and the Return after it ends editing. For the others this Return already
      // commits, and the second one must leave the value as it is.
      harness::pressKey(field, f.typed[0] ? Qt::Key_Return : Qt::Key_Backspace);
      harness::pressKey(field, Qt::Key_Return);
      EXPECT_EQ(defaults().value(f.key), f.want) << f.key;
    }
  }
}

TEST_F(PaneTest, NumberFieldRefusesTextAndKeepsTheStoredValue) {
  AppearancePreferencesView pane;
  harness::showWindow(&pane);
  auto* field = qobject_cast<QLineEdit*>(pane.controlForKey("defaultFontSize"));
  ASSERT_NE(field, nullptr);
  // 15 is the registered size, since SetUp has removed any user value.
  EXPECT_EQ(field->text(), "15");
  field->setFocus();
  field->selectAll();
  harness::typeText(field, "large");
  harness::pressKey(field, Qt::Key_Return);
  EXPECT_EQ(field->text(), "15");
  // The refused entry must write nothing at all. Storing 15 again would look the same in the field
  // but would turn the registered value into a user value.
  EXPECT_FALSE(defaults().userValues().contains("defaultFontSize"));
}

TEST_F(PaneTest, FreshUserSeesTheRegisteredValues) {
  ZRNPreferencesView zrn;
  // A checked box here means that the key itself is false.
  EXPECT_TRUE(zrn.findChild<QCheckBox*>("EXT_NO_LABELS")->isChecked());  // inverted
  EXPECT_FALSE(zrn.findChild<QCheckBox*>("EXT_COMPATIBILITY")->isChecked());
  ASSERT_EQ(zrn.extensionTable()->model()->rowCount(), 1);
  EXPECT_EQ(zrn.extensionTable()->model()->index(0, 0).data().toString(), "taskpaper");
  FilesPreferencesView files;
  EXPECT_FALSE(files.findChild<QCheckBox*>("enableOSAutoSave")->isChecked());
  EXPECT_FALSE(files.findChild<QCheckBox*>("suggestFileNames")->isChecked());
  EXPECT_TRUE(files.findChild<QCheckBox*>("syncTags")->isChecked());
  EXPECT_EQ(qobject_cast<QLineEdit*>(files.controlForKey("defaultTextFileExtension"))->text(),
            "md");
  EXPECT_EQ(files.findChild<QComboBox*>("saveTextLineEndings")->currentIndex(), 0);
  // Keys holding a backslash and a letter find their texts.
  EXPECT_EQ(files.findChild<QComboBox*>("saveTextLineEndings")->itemText(1), "Windows (\\r\\n)");
  AppearancePreferencesView appearance;
  EXPECT_EQ(appearance.fontPopUp()->currentText(), "Cambay");
  EXPECT_EQ(appearance.defaultFontNameTextField()->text(), "Cambay");
  PrintingPreferencesView printing;
  // The doubled backslashes are C++ escapes: the field shows a backslash followed by the letter t,
  // not a tab character.
  EXPECT_EQ(qobject_cast<QLineEdit*>(printing.controlForKey("QV_PRINT_HEADER_TEMPLATE"))->text(),
            "%author\\t%%TITLE\\t%%DATE");
}

TEST_F(PaneTest, HelpButtonAppearsWithAnAddressAndOpensIt) {
  std::vector<QUrl> opened;
  // Replaces the process-wide opener, so no browser starts and each requested address is recorded.
  // The lambda holds a reference to opened, a local, so the previous opener has to be put back
  // before this test's variables go away.
  auto previous = platform::setWorkspaceOpener([&](const platform::WorkspaceRequest& request) {
    opened.push_back(request.url);
    return true;
  });
  HaldenPreferencesView pane;
  harness::showWindow(&pane);
  pane.showHelp();  // no address: nothing
  EXPECT_TRUE(opened.empty());
  pane.setHelpURL(QUrl("https://example.org/help/preferences-general.html"));
  ASSERT_TRUE(pane.helpButton()->isVisible());
  const QRect button = pane.helpButton()->geometry();
  // QRect::right() is left + width - 1, the last column inside the rectangle, hence the extra 1.
  // In a pane 850 wide, a button whose right() is 829 leaves 850 - 829 - 1 = 20 pixels. bottom()
  // works the same way.
  EXPECT_EQ(pane.width() - button.right() - 1, 20);
  EXPECT_EQ(pane.height() - button.bottom() - 1, 20);
  harness::click(pane.helpButton());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].toString(), "https://example.org/help/preferences-general.html");
  platform::setWorkspaceOpener(previous);
}

TEST_F(PaneTest, LayoutChainsShareWidthsAndIndentRefinements) {
  EditingPreferencesView editing;
  harness::showWindow(&editing);
  // mapTo() turns each position into the pane's own coordinates. x() alone is relative to the
  // direct parent and could not be compared between controls with different parents.
  const int list = editing.findChild<QCheckBox*>("SMART_ENTER_LIST")->mapTo(&editing, QPoint()).x();
  // SMART_ENTER_LIST_2X refines the list option, so it sits 20 pixels further in. The blockquote
  // box after it returns to the list box's own margin.
  EXPECT_EQ(editing.findChild<QCheckBox*>("SMART_ENTER_LIST_2X")->mapTo(&editing, QPoint()).x(),
            list + 20);
  EXPECT_EQ(editing.findChild<QCheckBox*>("SMART_ENTER_BLOCKQUOTE")->mapTo(&editing, QPoint()).x(),
            list);
  EXPECT_GE(editing.controlForKey("smartPairCharacters")->width(), 150);
  HaldenPreferencesView general;
  harness::showWindow(&general);
  QWidget* field = general.controlForKey("QVMaxTOCLevels");
  QWidget* popUp = general.controlForKey("QVTOCExpansion");
  EXPECT_GE(field->width(), 150);
  // Equal widths together with equal right edges mean that the left edges line up too.
  EXPECT_EQ(popUp->width(), field->width());
  EXPECT_EQ(popUp->mapTo(&general, QPoint(popUp->width(), 0)).x(),
            field->mapTo(&general, QPoint(field->width(), 0)).x());
  PrintingPreferencesView printing;
  // This pane is not shown, so its layout may not have given the field a final width. The minimum
  // width is what can be checked at this stage.
  EXPECT_GE(printing.controlForKey("QV_PRINT_HEADER_TEMPLATE")->minimumWidth(), 250);
}

TEST_F(PaneTest, WikiLinkBoxOnlyWhenAllowedAtBuildTime) {
  EditingPreferencesView without;
  EXPECT_EQ(without.controlForKey("QVSupportWikiLinks"), nullptr);
  // QVAllowWikiLinks is read while a pane is being built. The pane made before this line never
  // gains the box, and the one made after it has the box as its last Tab stop. TearDown removes
  // the key again, which keeps the box out of the Editing pane in other tests.
  defaults().setValue("QVAllowWikiLinks", true);
  EditingPreferencesView with;
  auto* box = qobject_cast<QCheckBox*>(with.controlForKey("QVSupportWikiLinks"));
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isChecked());  // the effective default is off
  EXPECT_EQ(with.keyViews().back(), box);
  EXPECT_EQ(without.controlForKey("QVSupportWikiLinks"), nullptr);  // built before
}

TEST_F(PaneTest, ExtensionTableAddsRemovesAndStoresAnEmptyArray) {
  ZRNPreferencesView pane;
  harness::showWindow(&pane);
  JNWArrayTableView* table = pane.extensionTable();
  // Segment 0 adds a row and segment 1 removes the selected one. The table starts with the single
  // registered row, so one click gives two rows, and the new one, labelled "extension", comes
  // last.
  harness::click(table->segmentedControl()->segmentButton(0));
  const QVariantList rows = defaults().arrayValue("QVToggleHighlightingFileExtensions");
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[1].toMap().value("label"), "extension");
  harness::pressKey(nullptr, Qt::Key_Escape);
  for (int i = 0; i < 2; ++i) {
    // Row 0 is selected each time because the remaining row moves up after the first removal.
    table->selectRow(0);
    harness::click(table->segmentedControl()->segmentButton(1));
  }
  // An empty array must be stored as a user value. If the key were removed instead, the registered
  // row would show through and the user could never have an empty list.
  EXPECT_TRUE(defaults().userValues().contains("QVToggleHighlightingFileExtensions"));
  EXPECT_TRUE(defaults().arrayValue("QVToggleHighlightingFileExtensions").isEmpty());
}

TEST_F(PaneTest, LanguageHebrewStoresSix) {
  ZRNPreferencesView pane;
  harness::showWindow(&pane);
  auto* popUp = pane.findChild<QComboBox*>("zrnLanguage");
  EXPECT_EQ(popUp->itemText(6), "עברית");
  popUp->setFocus();
  // End jumps to the last item, so a stored 6 also shows that the list has exactly seven
  // languages. The key holds a position, so reordering the items would change what saved values
  // mean.
  harness::pressKey(popUp, Qt::Key_End);
  EXPECT_EQ(defaults().integerValue("zrnLanguage"), 6);
}

TEST_F(PaneTest, FontPopUpKeepsItsOrderAndWritesItsKeys) {
  JNWFontPopUpButton bare;
  EXPECT_EQ(bare.count(), 1);
  EXPECT_EQ(bare.itemText(0), "Other\u2026");
  // New titles go in just before the "Other…" item, in the order they are added: [Other…] becomes
  // [Avenir, Other…], then [Avenir, Cambay, Other…], and so on.
  bare.addItemWithTitle("Avenir");
  bare.addItemWithTitle("Cambay");
  bare.addItemsWithTitles({"Taviraj", "Zilla Slab"});
  QStringList items;
  for (int i = 0; i < bare.count(); ++i) items << bare.itemText(i);
  EXPECT_EQ(items, QStringList({"Avenir", "Cambay", "Taviraj", "Zilla Slab", "Other\u2026"}));

  AppearancePreferencesView pane;
  harness::showWindow(&pane);
  JNWFontPopUpButton* popUp = pane.fontPopUp();
  // Seven fonts plus "Other…", which is therefore at index 7. Cambay, the registered font, is at
  // index 2, so one Down reaches index 3.
  ASSERT_EQ(popUp->count(), 8);
  EXPECT_EQ(popUp->itemText(0), "Atkinson Hyperlegible");
  popUp->setFocus();
  harness::pressKey(popUp, Qt::Key_Down);  // Cambay -> OpenDyslexic3
  EXPECT_EQ(defaults().stringValue("defaultFontName"), "OpenDyslexic3");
  EXPECT_EQ(defaults().integerValue("customFontChoice"), 3);
  // Picking a listed font writes its name and index but leaves the size alone. Only the font
  // dialog, used further down, writes both name and size.
  EXPECT_FALSE(defaults().userValues().contains("defaultFontSize"));
  EXPECT_EQ(pane.defaultFontNameTextField()->text(), "OpenDyslexic3");

  // A typed name changes the key but not the pop-up.
  QLineEdit* field = pane.defaultFontNameTextField();
  field->setFocus();
  field->selectAll();
  harness::typeText(field, "Serif");
  harness::pressKey(field, Qt::Key_Return);
  EXPECT_EQ(defaults().stringValue("defaultFontName"), "Serif");
  EXPECT_EQ(popUp->currentIndex(), 3);

  popUp->setFocus();
  // Choosing the last item only opens the dialog. The name stays "Serif" until a font is picked
  // there.
  harness::pressKey(popUp, Qt::Key_End);                          // Other…
  EXPECT_EQ(defaults().stringValue("defaultFontName"), "Serif");  // nothing written yet
  QFontDialog* dialog = popUp->fontDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  // Not being modal, the dialog leaves the pane usable while it is open, and each change made in
  // it is written at once, without waiting for it to close.
  EXPECT_FALSE(dialog->isModal());
  QFont chosen = dialog->currentFont();
  chosen.setPointSize(21);
  dialog->setCurrentFont(chosen);
  EXPECT_EQ(defaults().stringValue("defaultFontName"), dialog->currentFont().family());
  EXPECT_DOUBLE_EQ(defaults().doubleValue("defaultFontSize"), 21.0);
  // The size is stored as a float, not a double. 21 and 9 are exact in both types, so the double
  // comparisons hold.
  EXPECT_EQ(defaults().value("defaultFontSize").typeId(), QMetaType::Float);
  chosen.setPointSize(9);
  dialog->setCurrentFont(chosen);  // every later change writes again
  EXPECT_DOUBLE_EQ(defaults().doubleValue("defaultFontSize"), 9.0);
  EXPECT_EQ(qobject_cast<QLineEdit*>(pane.controlForKey("defaultFontSize"))->text(), "9");
  dialog->close();
}

// Stands in for the application delegate and notes the name of each action it receives, in order
// of arrival.
class RecordingDelegate : public QObject, public platform::Responder {
 public:
  RecordingDelegate() {
    // Each lambda copies the pointer to its action name. The names are string literals that live
    // as long as the program, so the handlers can use them long after the loop has ended.
    for (const char* action : {"showLog:", "clearLog:", "revealLogFile:", "exportDefaults:"})
      handleAction(action, [this, action](QObject*) { performed << action; });
  }
  QStringList performed;
};

TEST_F(PaneTest, TroubleshootingButtonsSendTheirActionsToTheDelegate) {
  RecordingDelegate delegate;
  // The delegate is registered for the whole application by address, and this object is local to
  // the test. It is unregistered at the end so that no pointer to it remains once it is destroyed.
  platform::setApplicationDelegate(&delegate);
  TroubleshootingPreferencesView pane;
  harness::showWindow(&pane);
  // The click order fixes the order expected in performed, so a button wired to another button's
  // action fails the comparison.
  for (const char* name : {"viewLog", "clearLog", "revealLog", "Export Defaults Description"})
    harness::click(pane.findChild<QPushButton*>(name));
  EXPECT_EQ(delegate.performed,
            QStringList({"showLog:", "clearLog:", "revealLogFile:", "exportDefaults:"}));
  platform::setApplicationDelegate(nullptr);
}

TEST_F(PaneTest, AnnouncementButtonsOnlyLogWithoutAPoller) {
  AnnouncementsPreferencesView pane;
  harness::showWindow(&pane);
  harness::click(pane.findChild<QPushButton*>("JNWAnnouncementlastMessage"));
  harness::click(pane.findChild<QPushButton*>("JNWAnnouncementMailingListSignup"));
  // The whole user store must be empty, so this also shows that building and showing the pane
  // writes nothing by itself.
  EXPECT_TRUE(defaults().userValues().isEmpty());
}

TEST_F(PaneTest, MissingTextShowsItsKeyAndNoHeadingSaysTheOtherPlatform) {
  EditingPreferencesView pane;
  // A text that cannot be found comes back as its full lookup key: the pane's name, "prefs", the
  // group and the name, joined by dots. A missing entry is then readable on screen instead of
  // blank.
  EXPECT_EQ(pane.text("label", "noSuchKey"), "Editing.prefs.label.noSuchKey");
  for (const QString& header : pane.sectionHeaders()) EXPECT_FALSE(header.contains("macOS"));
  // The loop above would also pass on an empty list, so the count makes sure that there were
  // headings to look at.
  EXPECT_EQ(pane.sectionHeaders().size(), 4);
}

}  // namespace
