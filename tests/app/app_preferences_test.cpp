// The preferences at the application level: the defaults a fresh installation
// runs with after the start-up sequence, the preferences window opened from
// the delegate, and the readers of the keys following the panes' controls in
// real document windows (offscreen, without the web engine).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/app_delegate.h"
#include "app/document_window.h"
#include "app/view_controller.h"
#include "app/zrn_text_document.h"
#include "appcore/kit/app_delegate.h"
#include "editor/storage/qv_text_storage.h"
#include "editor/view/qv_text_view.h"
#include "platform/text/text_view.h"
#include "platform/user_defaults.h"
#include "platform/widgets/document.h"
#include "platform/widgets/menu.h"
#include "platform/widgets/preferences_window.h"
#include "platform/widgets/responder.h"
#include "tests/app/app_fixture.h"
#include "tests/platform/widgets/harness.h"
#include "textengine/handle.h"

namespace {

using app::AppDelegate;
using app::ZRNTextWindow;
using app_test::defaults;
using app_test::delegate;

// The lambda runs while the program's globals are initialised, before any test body, so the flag
// is already false when the first window is built. The constant exists to carry that initializer.
const bool kWithoutPreview = [] {
  app::ZRNTextWindow::previewEnabled() = false;
  return true;
}();

using PreferencesAppTest = app_test::AppFixture;

// Every registered key, its value and its type after the start-up sequence.
TEST_F(PreferencesAppTest, FreshInstallationRunsWithExactlyTheRegisteredDefaults) {
  using T = QMetaType::Type;
  // The literals in the value column choose the variant's type, so 100.0f and 0 are not
  // interchangeable with 100 and false. A newly registered default needs a row here with both its
  // value and its type.
  static const struct {
    const char* key;
    QVariant value;
    // The type has its own column because two QVariants holding different numeric types can still
    // compare equal: an int 1 equals a float 1.0, and the value check alone would let a changed
    // type through.
    T type;
  } table[] = {
      // the base delegate
      {"showInfoBar", true, T::Bool},
      {"ZRNLastExportType", "public.html", T::QString},
      // Accessibility, Advanced
      {"ACCESSIBILITY_FONT", 0, T::Int},
      {"SMART_HISTORY_UNDO", 1, T::Int},
      {"undoCoalescing", 1, T::Int},
      {"QVEnableOverscrolling", false, T::Bool},
      {"QVEscapeAutocompletion", false, T::Bool},
      {"SMART_INTERNAL_COMPLETE", true, T::Bool},
      {"SMART_EXTERNAL_COMPLETE", true, T::Bool},
      {"SMART_EXPANSION", true, T::Bool},
      {"REQUIRE_DELIMITER", true, T::Bool},
      {"PRESERVE_DELIMITER", true, T::Bool},
      // Appearance
      {"defaultTheme", "Modern Red", T::QString},
      {"QVPrintTheme", "Printing", T::QString},
      {"defaultZoom", 100.0f, T::Float},
      {"defaultLineSpacing", 1.5f, T::Float},
      {"defaultTextAlignment", 3, T::Int},
      {"defaultWritingDirection", 0, T::Int},
      {"customFontChoice", 2, T::Int},
      {"defaultFontSize", 15.0f, T::Float},
      {"defaultFontName", "Cambay", T::QString},
      {"defaultHorizontalPadding", 40.0f, T::Float},
      {"defaultVerticalPadding", 40.0f, T::Float},
      {"QVElasticTabstopMinWidth", 12.0f, T::Float},
      {"typewriterHeight", 0.5f, T::Float},
      // General
      {"QVPreviewOnLeftSide", false, T::Bool},
      {"QVMaxTOCLevels", 10.0f, T::Float},
      // CriticMarkup
      {"EXT_CRITIC", true, T::Bool},
      {"markupInsertStamp", true, T::Bool},
      {"markupInsertDateStamp", true, T::Bool},
      {"markupDateFormat", "%Y-%m-%d %H:%M:%S", T::QString},
      // Editing, then the delegate's own wiki-link registration
      {"SMART_PAIRS", true, T::Bool},
      {"smartPairCharacters", "<>\"\"{}[]()**``", T::QString},
      {"SMART_PERIOD", true, T::Bool},
      {"autocompleteLabels", true, T::Bool},
      {"autocompleteFootnotes", true, T::Bool},
      {"SMART_TABS", true, T::Bool},
      {"useElasticTabstops", false, T::Bool},
      {"QVWrapPastedURLs", true, T::Bool},
      {"SMART_ENTER_HEADER_HASH", true, T::Bool},
      {"SMART_ENTER_HEADER_TC", false, T::Bool},
      {"SMART_ENTER_LIST", true, T::Bool},
      {"SMART_ENTER_LIST_SAME", true, T::Bool},
      {"SMART_ENTER_BLOCKQUOTE", true, T::Bool},
      {"SMART_ENTER_INDENT", true, T::Bool},
      {"SMART_ENTER_TABLE", true, T::Bool},
      {"SMART_ENTER_LINEBREAK", true, T::Bool},
      {"QVMakeLinksClickable", true, T::Bool},
      {"QVSupportWikiLinks", false, T::Bool},
      // FilesLight
      {"defaultTextFileExtension", "md", T::QString},
      {"syncTags", true, T::Bool},
      {"mergeFileChanges", true, T::Bool},
      // ZRN
      {"EXT_COMPATIBILITY", false, T::Bool},
      {"QVUseSyntaxHighlighting", true, T::Bool},
      {"EXT_SMART", true, T::Bool},
      {"EXT_NO_LABELS", false, T::Bool},
      {"EXT_NOTES", true, T::Bool},
      {"EXT_RANDOM_FOOT", false, T::Bool},
      {"EXT_RANDOM_LABELS", false, T::Bool},
      {"EXT_SNIPPET", false, T::Bool},
      {"EXT_COMPLETE", false, T::Bool},
      {"EXT_TRANSCLUDE", false, T::Bool},
      {"QVToggleHighlightingFileExtensions", QVariantList{QVariantMap{{"label", "taskpaper"}}},
       T::QVariantList},
      {"zrnLanguage", 0, T::Int},
      // Preview
      {"QVPreviewLinkKaTeX", false, T::Bool},
      {"QVPreviewLinkMathJax", false, T::Bool},
      {"QVPreviewLinkHighlight", false, T::Bool},
      {"QVIncludeCSS", true, T::Bool},
      {"defaultCSS", "Github", T::QString},
      {"QVSyncPreviewLocationWhileTyping", true, T::Bool},
      // Printing, Troubleshooting
      {"NSPrintHeaderAndFooter", true, T::Bool},
      {"QV_PRINT_HEADER_TEMPLATE", "%author\\t%%TITLE\\t%%DATE", T::QString},
      {"QV_PRINT_FOOTER_TEMPLATE", "\\t\\t%%PAGE of %%PAGES", T::QString},
      {"JNWPurgeEventLog", true, T::Bool},
  };
  // The registered values are read apart from the user's values, which are checked further down,
  // so a value written during launch cannot stand in for a missing registration.
  const QVariantMap registered = defaults().registeredValues();
  QStringList expected;
  for (const auto& row : table) {
    expected << row.key;
    // A key that was never registered yields an invalid variant here, so the type check below
    // fails and names the key.
    const QVariant value = registered.value(row.key);
    EXPECT_EQ(value.typeId(), int(row.type)) << row.key;
    EXPECT_EQ(value, row.value) << row.key;
  }
  // The loop above finds missing or different rows; comparing the whole key lists also finds keys
  // registered without a row, and a row entered twice. Both lists are sorted because the table is
  // grouped by pane.
  QStringList keys = registered.keys();
  keys.sort();
  expected.sort();
  EXPECT_EQ(keys, expected);
  // Start-up writes only the print theme path and the records of the shipped
  // resources it installed.
  QStringList written = defaults().userValues().keys();
  // The number of resource records depends on what was installed, so they are dropped by their
  // prefix before the remaining keys are compared.
  written.removeIf([](const QString& key) { return key.startsWith(u"resource - "); });
  // An empty list passes as well as the single path, since launch runs once per program and this
  // test need not be the first one after it.
  EXPECT_TRUE(written.isEmpty() || written == QStringList({"QVPrintThemePath"}))
      << written.join(u',').toStdString();

  // Registered as the float 10.0f, the value must still read as the integer 10.
  EXPECT_EQ(defaults().integerValue("QVMaxTOCLevels"), 10);
  // The lengths prove that backslash and t stay two characters and that doubled percent signs are
  // not collapsed. Here 7 + 2 + 7 + 2 + 6 makes 24; with real tabs it would be 22.
  EXPECT_EQ(defaults().stringValue("QV_PRINT_HEADER_TEMPLATE").size(), 24);
  // Two escapes of 2 characters, then 6 for the page, 4 for " of " and 7 for the page count: 4 + 6
  // + 4 + 7 = 21.
  EXPECT_EQ(defaults().stringValue("QV_PRINT_FOOTER_TEMPLATE").size(), 21);
  // Seven pairs of an opening and a closing character, so 14; an odd length would mean that a pair
  // had lost its partner.
  EXPECT_EQ(defaults().stringValue("smartPairCharacters").size(), 14);
  // Keys of the registrations never called, and keys nobody registers.
  for (const char* key : {"enableOSAutoSave", "suggestFileNames", "JNWAnnouncementCheck",
                          "QVTOCExpansion", "saveTextLineEndings", "checkSpelling",
                          "SMART_ENTER_LIST_2X", "EXT_CRITIC_ACCEPT", "liveUpdatePreview",
                          "syncScrollModifierKey", "JNWEnableDebugFeatures", "QVAllowWikiLinks"}) {
    // With neither a registered nor a stored value, a key reads as false, 0 or 0.0 depending on
    // the reader. Registering one of these keys with another default would change what its readers
    // see.
    EXPECT_FALSE(defaults().boolValue(key)) << key;
    EXPECT_EQ(defaults().integerValue(key), 0) << key;
  }
  EXPECT_EQ(defaults().doubleValue("lineLength"), 0);
}

TEST_F(PreferencesAppTest, PreferencesActionOpensOneFixedWindowOfElevenPanes) {
  ASSERT_TRUE(platform::sendAction("openPreferences:"));
  auto* window = qobject_cast<platform::PreferencesWindow*>(delegate().preferencesWindow());
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  // Sending the action again while the window is open must bring back the same object, not build a
  // second window.
  ASSERT_TRUE(platform::sendAction("openPreferences:"));
  EXPECT_EQ(delegate().preferencesWindow(), window);
  EXPECT_EQ(window->panes().size(), 11u);
  EXPECT_EQ(window->windowTitle(), "Preferences");
  // Equal minimum and maximum sizes are what makes the window impossible to resize.
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  for (auto* pane : window->panes()) {
    EXPECT_GE(pane->paneView()->width(), 850) << pane->viewIdentifier().toStdString();
    EXPECT_FALSE(pane->toolbarItemImage().isNull()) << pane->viewIdentifier().toStdString();
  }
}

// --- the readers follow the panes -------------------------------------------------

TEST_F(PreferencesAppTest, GeneralPreviewSideMovesOpenWindows) {
  // The window is opened before the click, so the test covers a change reaching a window that
  // already exists rather than one read at opening.
  ZRNTextWindow* window = openWindow("side.md", "text\n");
  ASSERT_NE(window, nullptr);
  harness::click(control<QCheckBox>("General", "QVPreviewOnLeftSide"));
  EXPECT_TRUE(window->viewController()->previewOnLeft());
  // A click toggles: the registered default is false, the first click makes it true and this one
  // makes it false again.
  harness::click(control<QCheckBox>("General", "QVPreviewOnLeftSide"));
  EXPECT_FALSE(window->viewController()->previewOnLeft());
}

TEST_F(PreferencesAppTest, EditingSmartPairsSwitchReachesTheEditorsOptions) {
  ZRNTextWindow* window = openWindow("pairs.md", "");
  ASSERT_NE(window, nullptr);
  auto& storage = (*window->document().linkedTextStorage());
  // This must hold before the click, because the click only inverts the setting; starting from
  // off, it would switch the option on.
  EXPECT_TRUE(storage.optionsAreEnabled(SMART_PAIRS));
  harness::click(control<QCheckBox>("Editing", "SMART_PAIRS"));
  // The stored value and the storage's option are checked separately, so a failure tells whether
  // the control did not write or the editor did not follow.
  EXPECT_FALSE(defaults().boolValue("SMART_PAIRS"));
  EXPECT_FALSE(storage.optionsAreEnabled(SMART_PAIRS));
}

TEST_F(PreferencesAppTest, ZRNListMarkerWritesBothBulletKeys) {
  ZRNTextWindow* window = openWindow("bullets.md", "");
  ASSERT_NE(window, nullptr);
  // The pop-up stands for two booleans of which at most one is true: item 1 sets plus and clears
  // minus, item 2 does the reverse. Choosing them in turn shows that the earlier key is cleared.
  choose(control<QComboBox>("ZRN", "zrnListMarker"), 1);
  EXPECT_TRUE(defaults().boolValue("SMART_ZRN_PLUS_BULLET"));
  EXPECT_FALSE(defaults().boolValue("SMART_ZRN_MINUS_BULLET"));
  choose(control<QComboBox>("ZRN", "zrnListMarker"), 2);
  EXPECT_FALSE(defaults().boolValue("SMART_ZRN_PLUS_BULLET"));
  EXPECT_TRUE(defaults().boolValue("SMART_ZRN_MINUS_BULLET"));
}

// Typed words, then one undo: grouped by word it takes the last word back,
// without grouping only the last character.
TEST_F(PreferencesAppTest, AdvancedUndoGroupingReachesTheEditor) {
  static const struct {
    int choice;
    const char* afterUndo;
  } cases[] = {{0, "one tw"}, {1, "one"}};
  for (const auto& c : cases) {
    // The choice is made before the window opens, so the new document's storage works with it from
    // its first edit.
    choose(control<QComboBox>("Advanced", "undoCoalescing"), c.choice);
    ZRNTextWindow* window = openWindow(QStringLiteral("undo%1.md").arg(c.choice), "");
    ASSERT_NE(window, nullptr);
    auto& storage = (*window->document().linkedTextStorage());
    storage.setIsTyping(true);
    const QString typed = "one two";
    // Each character goes in as an edit of its own at the end of the text, seven edits in all.
    // With choice 0, undo removes only the final "o" and leaves "one tw"; with choice 1 it removes
    // "two" together with the space before it and leaves "one".
    for (int i = 0; i < typed.size(); ++i) storage.replaceCharacters({i, 0}, typed.mid(i, 1));
    storage.setIsTyping(false);
    // Checked before undoing, so that a wrong result afterwards can only come from the undo and
    // not from altered input.
    ASSERT_EQ(storage.string(), typed);
    EXPECT_TRUE(storage.undo());
    EXPECT_EQ(storage.string(), c.afterUndo) << c.choice;
  }
}

TEST_F(PreferencesAppTest, TroubleshootingDebugItemAndLogButton) {
  // An index of -1 means that the menu has no debug item. The test stops if it is already there,
  // since the clicks below would then work the wrong way round.
  ASSERT_EQ(delegate().debugFolderMenuItem(), -1);
  harness::click(control<QCheckBox>("Troubleshooting", "JNWEnableDebugFeatures"));
  EXPECT_GE(delegate().debugFolderMenuItem(), 0);
  harness::click(control<QCheckBox>("Troubleshooting", "JNWEnableDebugFeatures"));
  EXPECT_EQ(delegate().debugFolderMenuItem(), -1);
  harness::click(control<QPushButton>("Troubleshooting", "viewLog"));
  auto* log = JNWAppLog::sharedController().windowController();
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(log->window()->isVisible());
  // The log window belongs to a shared controller and not to a document, so the test closes it
  // itself.
  log->close();
}

TEST_F(PreferencesAppTest, CriticMarkupReviewerEntersTheStamp) {
  ZRNTextWindow* window = openWindow("critic.md", "text\n");
  ASSERT_NE(window, nullptr);
  auto& storage = (*window->document().linkedTextStorage());
  auto* field = control<QLineEdit>("CriticMarkup", "markupComment");
  ASSERT_NE(field, nullptr);
  field->setFocus();
  harness::typeText(field, "MT");
  EXPECT_FALSE(storage.criticMarkupStamp().startsWith("MT"));  // not per keystroke
  harness::pressKey(field, Qt::Key_Return);
  // The stamp is the reviewer's text, " - " and the registered date format. The format is kept
  // unexpanded, so the expected string does not depend on the clock.
  EXPECT_EQ(storage.criticMarkupStamp(), "MT - %Y-%m-%d %H:%M:%S");
}

TEST_F(PreferencesAppTest, AppearanceFontReachesTheEditor) {
  ZRNTextWindow* window = openWindow("font.md", "text\n");
  ASSERT_NE(window, nullptr);
  auto& storage = (*window->document().linkedTextStorage());
  // 21 differs from the registered size of 15, so the check below cannot pass on the default.
  enter(control<QLineEdit>("Appearance", "defaultFontSize"), "21");
  ASSERT_TRUE(storage.defaultFont().has_value());
  EXPECT_EQ(storage.defaultFont()->pointSize, 21);
  enter(control<QLineEdit>("Appearance", "defaultFontName"), "DejaVu Serif");
  EXPECT_EQ(storage.defaultFont()->family, "DejaVu Serif");
}

// The resource pop-ups list the installed themes and style sheets, show the
// stored choice and store the chosen title.
TEST_F(PreferencesAppTest, ResourcePopUpsStoreTheChosenTitle) {
  static const struct {
    const char* pane;
    const char* key;
  } cases[] = {
      {"Appearance", "defaultTheme"}, {"Appearance", "QVPrintTheme"}, {"Preview", "defaultCSS"}};
  for (const auto& c : cases) {
    auto* popUp = control<QComboBox>(c.pane, c.key);
    ASSERT_NE(popUp, nullptr) << c.key;
    ASSERT_GE(popUp->count(), 1) << c.key;
    EXPECT_EQ(popUp->currentText(), defaults().stringValue(c.key)) << c.key;
    if (popUp->count() < 2) continue;  // one style sheet ships
    // Picks an item other than the current one, 1 when the current index is 0 and otherwise 0, so
    // the choice really changes the stored title.
    const int other = popUp->currentIndex() == 0 ? 1 : 0;
    choose(popUp, other);
    EXPECT_EQ(defaults().stringValue(c.key), popUp->itemText(other)) << c.key;
  }
  // The path is stored beside the title and must follow it: after the loop has chosen another
  // print theme, the path has to end in that theme's title plus ".theme".
  EXPECT_TRUE(defaults()
                  .stringValue("QVPrintThemePath")
                  .endsWith(defaults().stringValue("QVPrintTheme") + ".theme"));
}

TEST_F(PreferencesAppTest, NonPositiveSizesLeaveTheEditorUsable) {
  ZRNTextWindow* window = openWindow("sizes.md", "text\n");
  ASSERT_NE(window, nullptr);
  // The eighth character picks out defaultFontSize, the only one of the four keys with an F there,
  // which gets -4; the other three get 0. Adding a key to the list means checking that character.
  for (const char* key :
       {"defaultZoom", "defaultFontSize", "defaultLineSpacing", "typewriterHeight"})
    defaults().setValue(key, key[7] == 'F' ? -4 : 0);
  auto* text = window->viewController()->textView();
  // The caret is put at the start so that the typed "ok " lands before "text".
  text->setSelectedRange({0, 0});
  harness::typeText(text, "ok ");
  EXPECT_EQ(text->string(), "ok text\n");
  const auto& font = (*window->document().linkedTextStorage()).defaultFont();
  ASSERT_TRUE(font.has_value());
  // The stored -4 must not reach the font as it is; the editor has to end up with a positive size.
  EXPECT_GT(font->pointSize, 0);
  // Grabbing the window makes it paint with the zero zoom, line spacing and typewriter height in
  // force, which typing alone would not guarantee.
  EXPECT_FALSE(harness::grabWindow(window).isNull());
}

}  // namespace
