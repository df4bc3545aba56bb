// The readers of the settings in real document windows (offscreen, without
// the web engine): each setting changes as its preferences control changes
// it, and its effect is read where the user meets it: the typed text, the
// editor's marks and image, the printed PDF, the saved bytes, the table of
// contents and the editor's colours.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>

#include "app/document_window.h"
#include "app/view_controller.h"
#include "app/zrn_text_document.h"
#include "editor/view/qv_text_view.h"
#include "platform/alert.h"
#include "platform/widgets/panels.h"
#include "platform/widgets/responder.h"
#include "preview/assistants/toc_assistant_outline_view.h"
#include "tests/app/app_fixture.h"
#include "tests/platform/widgets/harness.h"
#include "tests/preview/pdf_test_util.h"

namespace {

using app::ZRNTextWindow;
using app_test::defaults;
using LiveSettingsTest = app_test::AppFixture;

editor::QVTextView* editorOf(ZRNTextWindow* window) { return window->viewController()->textView(); }

// Types at the end of the editor's text.
void typeAtEnd(ZRNTextWindow* window, const QString& text) {
  auto* view = editorOf(window);
  view->setSelectedRange({view->string().size(), 0});
  harness::typeText(view, text);
}

TEST_F(LiveSettingsTest, SmartPairsDecideWhatAnOpeningParenthesisInserts) {
  ZRNTextWindow* window = openWindow("pairs.md", "");
  ASSERT_NE(window, nullptr);
  auto* pairs = control<QCheckBox>("Editing", "SMART_PAIRS");
  ASSERT_NE(pairs, nullptr);
  ASSERT_TRUE(pairs->isChecked());
  typeAtEnd(window, "(");
  EXPECT_EQ(editorOf(window)->string(), "()");
  harness::click(pairs);
  ASSERT_FALSE(defaults().boolValue("SMART_PAIRS"));
  typeAtEnd(window, "(");
  EXPECT_EQ(editorOf(window)->string(), "()(");
  harness::click(pairs);
  typeAtEnd(window, "(");
  EXPECT_EQ(editorOf(window)->string(), "()(()");
}

// The marks are drawn from the view's misspelt words while the switch is on:
// the editor's image changes with the switch and returns to the first.
TEST_F(LiveSettingsTest, SpellingMarksAMisspeltWordWhileOn) {
  ZRNTextWindow* window = openWindow("spelling.md", "A mispelled word\n");
  ASSERT_NE(window, nullptr);
  auto* view = editorOf(window);
  view->setSelectedRange({view->string().size(), 0});
  const std::vector<platform::TextRange> misspelt{{2, 9}};
  EXPECT_EQ(view->misspelledRanges({0, view->string().size()}), misspelt);
  auto* spelling = control<QCheckBox>("Editing", "checkSpelling");
  ASSERT_NE(spelling, nullptr);
  auto image = [&] {
    view->viewport()->repaint();
    return view->viewport()->grab().toImage();
  };
  const QImage unmarked = image();
  EXPECT_FALSE(view->checkingSwitches().continuousSpelling);

  harness::click(spelling);
  ASSERT_TRUE(defaults().boolValue("checkSpelling"));
  EXPECT_TRUE(view->checkingSwitches().continuousSpelling);
  EXPECT_NE(image(), unmarked);

  harness::click(spelling);
  ASSERT_FALSE(defaults().boolValue("checkSpelling"));
  EXPECT_FALSE(view->checkingSwitches().continuousSpelling);
  EXPECT_EQ(image(), unmarked);
}

// The template as typed into the Printing pane, with its literal "\t"
// between the left and the right part; the switch takes header and footer off.
// Printing is File > Print (Ctrl+P) in the editor: the panel names the PDF.
TEST_F(LiveSettingsTest, HeaderTemplateReachesThePrintedPdf) {
  ZRNTextWindow* window = openWindow("report.md", "Body of the report\n");
  ASSERT_NE(window, nullptr);
  enter(control<QLineEdit>("Printing", "QV_PRINT_HEADER_TEMPLATE"),
        "Draft of %%TITLE\\trestricted");
  ASSERT_EQ(defaults().stringValue("QV_PRINT_HEADER_TEMPLATE"), "Draft of %%TITLE\\trestricted");
  QString pdf = app_test::home().path() + "/report.pdf";
  platform::PanelRequest asked;
  const platform::PanelRunner previous = platform::setPanelRunner(
      [&](const platform::PanelRequest& request, platform::PanelCompletion done) {
        asked = request;
        done(platform::kModalResponseOK, {pdf});
      });
  auto print = [&] {
    QFile::remove(pdf);
    harness::pressKey(editorOf(window), Qt::Key_P, Qt::ControlModifier);
    harness::spinUntil([&] { return QFile::exists(pdf); });
    return pdf_test::textOf(pdf);
  };
  QString text = print();
  EXPECT_EQ(asked.nameFieldValue, "report.pdf");
  EXPECT_EQ(asked.directory, QFileInfo(window->documentPath()).path());
  EXPECT_EQ(asked.allowedExtensions, QStringList{"pdf"});
  EXPECT_TRUE(text.contains("Body of the report")) << text.toStdString();
  EXPECT_TRUE(text.contains("Draft of report.md")) << text.toStdString();
  EXPECT_TRUE(text.contains("restricted")) << text.toStdString();
  EXPECT_FALSE(text.contains("\\t")) << text.toStdString();
  EXPECT_TRUE(text.contains("1 of 1")) << text.toStdString();  // the registered footer

  harness::click(control<QCheckBox>("Printing", "NSPrintHeaderAndFooter"));
  ASSERT_FALSE(defaults().boolValue("NSPrintHeaderAndFooter"));
  text = print();
  EXPECT_TRUE(text.contains("Body of the report")) << text.toStdString();
  EXPECT_FALSE(text.contains("restricted")) << text.toStdString();

  // A file that cannot be written is told, not passed over.
  platform::ScriptedAlertResponder alerts;
  pdf = app_test::home().path() + "/missing/report.pdf";
  harness::pressKey(editorOf(window), Qt::Key_P, Qt::ControlModifier);
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_TRUE(alerts.alerts()[0].informativeText.contains(pdf));
  platform::setPanelRunner(previous);
}

// Each choice of the Files pane's pop-up, then a typed edit and Ctrl+S.
TEST_F(LiveSettingsTest, LineEndingChoiceDecidesTheSavedBytes) {
  static const struct {
    int choice;
    const char* bytes;
  } cases[] = {{1, "a\r\nb\r\nx"}, {2, "a\rb\rxx"}, {0, "a\nb\nxxx"}};
  ZRNTextWindow* window = openWindow("endings.md", "a\nb\n");
  ASSERT_NE(window, nullptr);
  const QString path = window->documentPath();
  for (const auto& c : cases) {
    choose(control<QComboBox>("Files", "saveTextLineEndings"), c.choice);
    ASSERT_EQ(defaults().integerValue("saveTextLineEndings"), c.choice);
    typeAtEnd(window, "x");
    harness::pressKey(editorOf(window), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(app_test::readFile(path), QByteArray(c.bytes)) << c.choice;
    EXPECT_FALSE(window->document().isDocumentEdited()) << c.choice;
    // The editor keeps its own line breaks.
    EXPECT_FALSE(editorOf(window)->string().contains('\r')) << c.choice;
  }
}

// The outline lists two top-level headings with two and one children: two rows
// collapsed, five expanded, after the next update following each choice.
TEST_F(LiveSettingsTest, TOCExpansionHoldsAfterTheNextUpdate) {
  ZRNTextWindow* window =
      openWindow("toc.md", "# One\n\n## Sub A\n\n## Sub B\n\n# Two\n\n## Sub C\n\ntext");
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(platform::sendAction("toggleTOC:", nullptr, editorOf(window)));
  preview::TOCAssistantOutlineView* toc = window->viewController()->tocOutline();
  ASSERT_NE(toc, nullptr);
  ASSERT_TRUE(harness::spinUntil([&] { return toc->visibleItems().size() == 2; }))
      << toc->visibleItems().size();
  static const struct {
    int choice;
    std::size_t rows;
  } cases[] = {{1, 5}, {0, 2}};
  for (const auto& c : cases) {
    choose(control<QComboBox>("General", "QVTOCExpansion"), c.choice);
    ASSERT_EQ(defaults().integerValue("QVTOCExpansion"), c.choice);
    typeAtEnd(window, "x");
    EXPECT_TRUE(harness::spinUntil([&] { return toc->visibleItems().size() == c.rows; }))
        << c.choice << ": " << toc->visibleItems().size();
  }
}

// Two themes ship, with different backgrounds. A window with a theme of its
// own keeps it; the others follow the default at once.
TEST_F(LiveSettingsTest, DefaultThemeRestylesWindowsWithoutATheme) {
  ZRNTextWindow* plain = openWindow("plain.md", "text\n");
  ZRNTextWindow* own = openWindow("own.md", "text\n");
  ASSERT_TRUE(plain && own);
  ASSERT_EQ(plain->activeTheme(), "Modern Red");
  const QColor modernRed = editorOf(plain)->backgroundColor();
  own->applyThemeNamed("Printing");  // as the window's theme menu does
  const QColor printing = editorOf(own)->backgroundColor();
  ASSERT_NE(printing, modernRed);

  auto* popUp = control<QComboBox>("Appearance", "defaultTheme");
  ASSERT_NE(popUp, nullptr);
  static const char* const kThemes[] = {"Printing", "Modern Red"};
  // The pop-up is not bound to the key: it may still show an earlier choice.
  if (popUp->currentText() != "Modern Red") choose(popUp, popUp->findText("Modern Red"));
  for (const char* theme : kThemes) {
    choose(popUp, popUp->findText(theme));
    ASSERT_EQ(defaults().stringValue("defaultTheme"), theme);
    EXPECT_EQ(plain->activeTheme(), theme);
    EXPECT_EQ(editorOf(plain)->backgroundColor(),
              QString(theme) == "Printing" ? printing : modernRed);
    EXPECT_EQ(own->activeTheme(), "Printing") << theme;
    EXPECT_EQ(editorOf(own)->backgroundColor(), printing) << theme;
  }
  // A window opened now takes the default.
  EXPECT_EQ(openWindow("later.md", "text\n")->activeTheme(), "Modern Red");
}

}  // namespace
