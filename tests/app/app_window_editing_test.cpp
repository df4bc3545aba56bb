// The editor and its document in a window through the real widgets,
// offscreen, without the web engine: the wrapper's completion and
// navigation, find, links, saving and closing, outside changes, titles and
// the caret kept in view.
#include <QtGui/private/qguiapplication_p.h>
#include <gtest/gtest.h>
#include <qpa/qwindowsysteminterface.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPrinter>
#include <QScopeGuard>
#include <QScreen>
#include <QTabBar>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "app/app_delegate.h"
#include "app/document_window.h"
#include "app/editor_bridge.h"
#include "app/menus.h"
#include "app/resource_manager.h"
#include "app/view_controller.h"
#include "app/zrn_text_document.h"
#include "editor/storage/qv_text_storage.h"
#include "editor/view/qv_text_view.h"
#include "platform/alert.h"
#include "platform/file_tags.h"
#include "platform/text/find_bar.h"
#include "platform/text/ruler_view.h"
#include "platform/text/scroll_view.h"
#include "platform/text/spell_checker.h"
#include "platform/text/text_view.h"
#include "platform/user_defaults.h"
#include "platform/widgets/alert_dialog.h"
#include "platform/widgets/document.h"
#include "platform/widgets/drafts.h"
#include "platform/widgets/menu.h"
#include "platform/widgets/print_panel.h"
#include "platform/widgets/responder.h"
#include "platform/widgets/window_placement.h"
#include "platform/widgets/workspace.h"
#include "preview/assistants/critic_assistant_table_view.h"
#include "preview/engine/zrn_engine.h"
#include "tests/app/app_fixture.h"
#include "tests/app/app_window_test.h"
#include "tests/platform/text/window_keys.h"
#include "tests/platform/text/window_mouse.h"
#include "tests/platform/widgets/harness.h"

namespace {

using app::ZRNTextDocument;
using app::ZRNTextViewDelegate;
using app::ZRNTextWindow;
using app_test::AppTest;
using app_test::clearPaneKeys;
using app_test::defaults;
using app_test::delegate;
using app_test::home;
using app_test::Pane;
using app_test::pdfText;
using app_test::readFile;
using app_test::writeFile;
using platform::Menu;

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

// The text printed on A5: no heading ends a page or stands above less than
// two lines of its text; the next print's panel starts on the same paper.
TEST_F(AppTest, PrintedTextKeepsHeadingsWithTheirText) {
  defaults().setValue("NSPrintHeaderAndFooter", false);
  QString markup = "Title: Sections\n\n";
  const int lines[] = {7, 12, 5, 16, 9, 11, 4, 14, 8, 13, 6, 10};
  for (int s = 0; s < 12; ++s) {
    markup += QStringLiteral("## Part %1\n\n").arg(s + 1);
    for (int k = 1; k <= lines[s]; ++k)
      markup += QStringLiteral("Line %1 of part %2.\n\n").arg(k).arg(s + 1);
  }
  ZRNTextWindow* window = openWindow("sections.md", markup.toUtf8());
  ASSERT_NE(window, nullptr);
  auto* text = window->viewController()->textView();
  const QString pdf = home().path() + "/sections.pdf";
  QPageSize shown;
  platform::PrintPanelRunner previous =
      platform::setPrintPanelRunner([&](QPrinter& printer, QWidget*) {
        shown = printer.pageLayout().pageSize();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setPageSize(QPageSize(QPageSize::A5));
        return true;
      });
  ASSERT_TRUE(platform::sendAction("QVPrintText:", nullptr, text));
  const QStringList pages = pdfText(pdf).split(u'\f', Qt::SkipEmptyParts);
  ASSERT_GE(pages.size(), 3);
  int headings = 0, leftBehind = 0;
  for (const QString& page : pages) {
    QStringList rows = page.split(u'\n');
    rows.removeIf([](const QString& row) { return row.trimmed().isEmpty(); });
    for (qsizetype i = 0; i < rows.size(); ++i) {
      if (!rows[i].trimmed().startsWith("## Part")) continue;
      ++headings;
      if (i + 2 >= rows.size() || !rows[i + 2].trimmed().startsWith("Line ")) {
        ++leftBehind;
        ADD_FAILURE() << rows[i].trimmed().toStdString() << " ends its page";
      }
    }
  }
  EXPECT_EQ(headings, 12);
  EXPECT_EQ(leftBehind, 0);
  // The next print starts on A5.
  ASSERT_TRUE(platform::sendAction("QVPrintText:", nullptr, text));
  platform::setPrintPanelRunner(previous);
  EXPECT_EQ(shown.id(), QPageSize::A5);
}

TEST_F(AppTest, TheFindMenuDrivesTheFindBar) {
  ZRNTextWindow* window = openWindow("find.md", "one two one two\n");
  ASSERT_NE(window, nullptr);
  auto* text = window->viewController()->textView();
  const Menu& edit = *app::topLevelMenu(QStringLiteral("menu.Edit"));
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

// A right click on a misspelt word: the menu the view builds starts with the
// dictionary's guesses, each shown and enabled, before the shared items;
// choosing one replaces the word, and one undo takes it back.
TEST_F(AppTest, TheContextMenuOfAMisspeltWordOffersTheGuesses) {
  const platform::SpellChecker& checker = platform::SpellChecker::shared();
  ASSERT_TRUE(checker.isAvailable()) << "no Hunspell dictionary installed";
  const QStringList guesses = checker.guesses(u"recieved");
  ASSERT_FALSE(guesses.isEmpty());
  EXPECT_EQ(guesses.front(), "received");
  defaults().setValue("checkSpelling", true);
  ZRNTextWindow* window = openWindow("spelling.md", "We recieved it.\n");
  ASSERT_NE(window, nullptr);
  auto* text = window->viewController()->textView();
  text->setSelectedRange({0, 0});
  const QRectF word = text->layoutManager().boundingRectForCharacterRange({5, 1});
  const QPointF at = text->boundsToViewport(word.center() + text->textContainerOrigin());

  struct Row {
    QString text;
    bool enabled;
  };
  std::vector<Row> leading;  // the rows before the first separator
  QStringList shared;
  QTimer chooser;
  QObject::connect(&chooser, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    chooser.stop();
    QList<QAction*> actions = menu->actions();
    auto it = actions.begin();
    for (; it != actions.end() && !(*it)->isSeparator(); ++it)
      leading.push_back({(*it)->text(), (*it)->isEnabled()});
    for (; it != actions.end(); ++it)
      shared << harness::shownText((*it)->text().section(u'\t', 0, 0));
    if (!actions.isEmpty()) menu->setActiveAction(actions.front());
    harness::pressKey(menu, Qt::Key_Return);
    if (menu->isVisible()) menu->close();  // nothing chosen
  });
  chooser.start(10);
  text_test::clickWindowMouse(text->viewport(), at, Qt::RightButton);
  chooser.stop();

  ASSERT_FALSE(leading.empty());
  QStringList shown;
  for (const Row& row : leading) {
    shown << row.text;
    EXPECT_TRUE(row.enabled) << row.text.toStdString();
  }
  EXPECT_EQ(shown.join(", ").toStdString(), guesses.mid(0, shown.size()).join(", ").toStdString());
  EXPECT_TRUE(shared.contains("Paste")) << shared.join(", ").toStdString();
  EXPECT_EQ(text->string().toStdString(), "We received it.\n");
  harness::pressKey(text, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(text->string().toStdString(), "We recieved it.\n");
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
  // Until the pause ends the title shows the edit: a pause no machine outlasts.
  controller.setAutosaveDelay(std::chrono::milliseconds(std::chrono::hours(1)).count());
  harness::typeText(text, "b");
  EXPECT_TRUE(window->windowHandle()->title().contains('*'));
  EXPECT_EQ(readFile(path), "text\n");
  // The next edit starts the pause again, a short one now.
  controller.setAutosaveDelay(10);
  harness::typeText(text, "c");
  EXPECT_TRUE(harness::spinUntil([&] { return readFile(path) == "abctext\n"; }));
  EXPECT_EQ(readFile(path), "abctext\n");
  EXPECT_FALSE(window->document().isDocumentEdited());
  // The file holds the text: the title says so, as after a save.
  EXPECT_FALSE(window->isWindowModified());
  EXPECT_FALSE(window->windowHandle()->title().contains('*'))
      << window->windowHandle()->title().toStdString();
  harness::typeText(text, "d");
  {
    platform::ScriptedAlertResponder none({platform::kAlertThirdButtonReturn});
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(none.alerts().empty());
  }
  EXPECT_EQ(readFile(path), "abcdtext\n");
  defaults().removeValue("enableOSAutoSave");
  controller.setAutosaveDelay(5000);
}

// The quit review asks about each edited document on that document's own
// window, brought forward first, never over the window that was in front.
TEST_F(AppTest, TheQuitReviewAsksOnEachDocumentsOwnWindow) {
  ZRNTextWindow* first = delegate().newDocument();
  ZRNTextWindow* second = delegate().newDocument();
  ASSERT_TRUE(first && second);
  for (ZRNTextWindow* window : {first, second}) {
    harness::showWindow(window);
    harness::typeText(window->viewController()->textView(), "typed");
  }
  harness::showWindow(second);
  struct Asked {
    QString text;
    QWindow* standsOn;
    QWindow* broughtForward;  // the window that took the focus before the box
  };
  std::vector<Asked> asked;
  std::vector<QWindow*> focused;
  const QMetaObject::Connection following =
      QObject::connect(qApp, &QApplication::focusChanged, [&](QWidget*, QWidget* now) {
        if (now) focused.push_back(now->window()->windowHandle());
      });
  // Each box is read when it shows; the first is answered Don't Save, the second Cancel.
  std::function<void()> answer = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) {
      QTimer::singleShot(10, answer);
      return;
    }
    QWindow* before = nullptr;
    for (QWindow* w : focused)
      if (w && w != box->windowHandle()) before = w;
    asked.push_back({box->text(), box->windowHandle()->transientParent(), before});
    focused.clear();
    for (QAbstractButton* button : box->buttons())
      if (button->text() == (asked.size() == 1 ? "Don\u2019t Save" : "Cancel")) button->click();
    if (asked.size() == 1) QTimer::singleShot(10, answer);
  };
  focused.clear();
  QTimer::singleShot(10, answer);
  const platform::AlertPresenter previous =
      platform::setAlertPresenter(platform::presentAlertDialog);
  const QString firstName = first->document().displayName();
  const QString secondName = second->document().displayName();
  const QWindow* firstWindow = first->windowHandle();
  const QWindow* secondWindow = second->windowHandle();
  EXPECT_FALSE(delegate().documentController().reviewDocumentsBeforeQuit());
  platform::setAlertPresenter(previous);
  QObject::disconnect(following);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(asked[0].text.contains("\u201C" + firstName + "\u201D"))
      << asked[0].text.toStdString();
  EXPECT_EQ(asked[0].standsOn, firstWindow);
  EXPECT_EQ(asked[0].broughtForward, firstWindow);
  EXPECT_TRUE(asked[1].text.contains("\u201C" + secondName + "\u201D"))
      << asked[1].text.toStdString();
  EXPECT_EQ(asked[1].standsOn, secondWindow);
  ASSERT_EQ(delegate().documentController().documents().size(), 1u);
}

// Runs ask() with alerts shown as boxes; Ctrl+Q is pressed on the first box,
// which is then answered Cancel; a box of the quit review is answered Don't
// Save. Answers the text of every box shown.
QStringList quitDuringAlert(const std::function<void()>& ask) {
  const platform::AlertPresenter previous =
      platform::setAlertPresenter(platform::presentAlertDialog);
  QStringList shown;
  QPointer<QMessageBox> first;
  QObject scope;  // ends the polling with the function
  std::function<void()> answer = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box == first) {
      QTimer::singleShot(10, &scope, answer);
      return;
    }
    shown << box->text();
    if (!first) {
      first = box;
      QTimer::singleShot(10, &scope, answer);  // the quit review's boxes
      harness::pressKey(box, Qt::Key_Q, Qt::ControlModifier);
      // Answered once what the quit queued has run.
      QTimer::singleShot(50, box, [box] {
        for (QAbstractButton* button : box->buttons())
          if (button->text() == "Cancel") button->click();
      });
      return;
    }
    for (QAbstractButton* button : box->buttons())
      if (button->text() == "Don\u2019t Save") button->click();
    QTimer::singleShot(10, &scope, answer);
  };
  QTimer::singleShot(10, &scope, answer);
  ask();
  platform::setAlertPresenter(previous);
  return shown;
}

// Quit pressed while an alert about a document is up is refused: the window
// that asked for the file and the document the alert is about stay as they
// were, and what asked goes on once the alert is answered.
TEST_F(AppTest, QuitIsRefusedWhileAnAlertAboutADocumentIsOpen) {
  platform::DocumentController& controller = delegate().documentController();
  {
    SCOPED_TRACE("tags out of sync, on opening from a window");
    ZRNTextWindow* front = delegate().newDocument();
    ASSERT_NE(front, nullptr);
    harness::showWindow(front);
    const QPointer<ZRNTextWindow> asking(front);
    const QString path = writeFile("quit-tags.md", "Tags: alpha\n\ntext\n");
    if (!platform::setFileTags(path, {"beta"})) GTEST_SKIP() << "no file tags here";
    const auto previousPanel = controller.runOpenPanel;
    controller.runOpenPanel = [&](const platform::OpenPanelRequest&) { return QStringList{path}; };
    const QStringList shown = quitDuringAlert([&] {
      harness::pressKey(front->viewController()->textView(), Qt::Key_O, Qt::ControlModifier);
    });
    controller.runOpenPanel = previousPanel;
    EXPECT_EQ(shown, QStringList{"Tags out of sync"});
    EXPECT_TRUE(asking);
    ASSERT_EQ(controller.documents().size(), 2u);
    EXPECT_EQ(controller.documents()[1]->filePath(), QFileInfo(path).absoluteFilePath());
  }
  while (!controller.documents().empty()) controller.documents().back()->close();
  {
    SCOPED_TRACE("file changed under an edited window");
    defaults().setValue("mergeFileChanges", false);
    ZRNTextWindow* window = openWindow("quit-changed.md", "one\n");
    ASSERT_NE(window, nullptr);
    const QPointer<ZRNTextWindow> alive(window);
    harness::typeText(window->viewController()->textView(), "typed ");
    QFile file(window->document().filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("two\n") == 4);
    file.close();
    auto& document = static_cast<ZRNTextDocument&>(window->document());
    const QStringList shown = quitDuringAlert([&] { document.presentedItemDidChange(); });
    defaults().removeValue("mergeFileChanges");
    EXPECT_EQ(shown, QStringList{"File has changed"});
    ASSERT_TRUE(alive);
    EXPECT_EQ(window->windowText(), "typed one\n");
  }
}

// A question a document raises unasked is its window's: modal to that window
// alone and titled with the document's name, while another document's window
// goes on taking keys.
TEST_F(AppTest, AnUnaskedQuestionIsModalToItsDocumentsWindowAlone) {
  defaults().setValue("mergeFileChanges", false);
  ZRNTextWindow* changed = openWindow("paras.md", "one\n");
  ZRNTextWindow* other = openWindow("notes.md", "two\n");
  ASSERT_TRUE(changed && other);
  harness::showWindow(changed);
  harness::typeText(changed->viewController()->textView(), "typed ");
  QFile file(changed->document().filePath());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("three\n") == 6);
  file.close();
  struct Shown {
    QWidget* parent = nullptr;
    QWindow* transientParent = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    QString title;
    bool ownWindowBlocked = false;
    bool otherWindowBlocked = true;
    QString otherText;
  };
  std::optional<Shown> shown;
  const platform::AlertPresenter previous =
      platform::setAlertPresenter(platform::presentAlertDialog);
  QObject scope;
  std::function<void()> answer = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) {
      QTimer::singleShot(10, &scope, answer);
      return;
    }
    auto* blocking = QGuiApplicationPrivate::instance();
    shown = Shown{box->parentWidget(),
                  box->windowHandle()->transientParent(),
                  box->windowModality(),
                  box->windowTitle(),
                  blocking->isWindowBlocked(changed->windowHandle()),
                  blocking->isWindowBlocked(other->windowHandle()),
                  {}};
    // The writer turns to the other window and types there, as the window
    // system delivers keys.
    harness::showWindow(other);
    using System = QWindowSystemInterface;
    for (const char* c : {"x", "y"})
      for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        System::handleKeyEvent<System::SynchronousDelivery>(
            other->windowHandle(), type, Qt::Key_X + (c[0] - 'x'), Qt::NoModifier, c);
    shown->otherText = other->windowText();
    for (QAbstractButton* button : box->buttons())
      if (button->text() == "Cancel") button->click();
  };
  QTimer::singleShot(10, &scope, answer);
  static_cast<ZRNTextDocument&>(changed->document()).presentedItemDidChange();
  platform::setAlertPresenter(previous);
  defaults().removeValue("mergeFileChanges");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->parent, changed);
  EXPECT_EQ(shown->transientParent, changed->windowHandle());
  EXPECT_EQ(shown->modality, Qt::WindowModal);
  EXPECT_EQ(shown->title.toStdString(), "paras.md");
  EXPECT_TRUE(shown->ownWindowBlocked);
  EXPECT_FALSE(shown->otherWindowBlocked);
  EXPECT_EQ(shown->otherText.toStdString(), "xytwo\n");
  EXPECT_EQ(changed->windowText(), "typed one\n");
}

// While a question about a document waits, until its answer is acted on,
// none of the document's windows takes input (keys, commands) and the
// document neither autosaves nor keeps a draft: a reload would replace it
// all. Another document's window goes on taking keys, and the typing pause
// that ended meanwhile autosaves once the question is answered.
TEST_F(AppTest, AWaitingQuestionHoldsEveryWindowOfItsDocument) {
  platform::DocumentController& controller = delegate().documentController();
  defaults().setValue("mergeFileChanges", false);
  defaults().setValue("enableOSAutoSave", true);
  controller.setAutosaveDelay(std::chrono::milliseconds(std::chrono::hours(1)).count());
  ZRNTextWindow* asked = openWindow("held.md", "one\n");
  ZRNTextWindow* free = openWindow("free.md", "two\n");
  ASSERT_TRUE(asked && free);
  auto& document = static_cast<ZRNTextDocument&>(asked->document());
  // A second window of the document, beside the first.
  ASSERT_TRUE(platform::sendAction("newWindow:", nullptr, asked->viewController()->textView()));
  ASSERT_EQ(document.textWindows().size(), 2u);
  ZRNTextWindow* second = document.textWindows().back();
  harness::showWindow(second);
  harness::showWindow(asked);
  harness::typeText(asked->viewController()->textView(), "typed ");
  const QString path = document.filePath();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("three\n") == 6);
  file.close();
  QGuiApplication::clipboard()->setText("pasted ");

  struct Seen {
    QString secondText;
    QString freeText;
    bool secondEnabled = true;
    std::string draft;  // the text of the document's draft on disk
    QByteArray file;
  };
  std::optional<Seen> seen;
  const platform::AlertPresenter previous =
      platform::setAlertPresenter(platform::presentAlertDialog);
  QObject scope;
  std::function<void()> answer = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) {
      QTimer::singleShot(10, &scope, answer);
      return;
    }
    // The typing pause ends while the question waits.
    controller.setAutosaveDelay(10);
    controller.noteDocumentEdited(&document);
    // The writer turns to the document's other window and types, and
    // pastes, there; then to another document's window. Keys queued as the
    // window system queues them.
    using System = QWindowSystemInterface;
    const auto typeAt = [](QWindow* window, int key, Qt::KeyboardModifiers modifiers,
                           const QString& text) {
      for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
        System::handleKeyEvent<System::AsynchronousDelivery>(window, type, key, modifiers, text);
      System::flushWindowSystemEvents();
    };
    harness::showWindow(second);
    typeAt(second->windowHandle(), Qt::Key_X, Qt::NoModifier, "x");
    typeAt(second->windowHandle(), Qt::Key_V, Qt::ControlModifier, "\x16");
    harness::showWindow(free);
    typeAt(free->windowHandle(), Qt::Key_Y, Qt::NoModifier, "y");
    harness::spinFor(std::chrono::milliseconds(200));
    std::string draft = "(none)";
    if (!document.draftName().isEmpty()) {
      const std::optional<platform::Draft> kept =
          controller.drafts().read(document.draftName(), platform::kUnlimitedMemory, nullptr);
      draft = kept ? kept->text.toStdString() : "(unreadable)";
    }
    seen =
        Seen{second->windowText(), free->windowText(), second->isEnabled(), draft, readFile(path)};
    for (QAbstractButton* button : box->buttons())
      if (button->text() == "Cancel") button->click();
  };
  QTimer::singleShot(10, &scope, answer);
  document.presentedItemDidChange();
  platform::setAlertPresenter(previous);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->secondText.toStdString(), "typed one\n");
  EXPECT_FALSE(seen->secondEnabled);
  EXPECT_EQ(seen->freeText.toStdString(), "ytwo\n");
  // The file waits for the answer; what was typed before the question is in
  // a draft meanwhile.
  EXPECT_EQ(seen->draft, "typed one\n");
  EXPECT_EQ(seen->file.toStdString(), "three\n");
  EXPECT_EQ(asked->windowText(), "typed one\n");
  EXPECT_TRUE(second->isEnabled());
  // Answered, the window keeps its text and the pause goes on: the file is
  // another program's now, so the text waits in a draft.
  EXPECT_TRUE(harness::spinUntil([&] { return !document.draftName().isEmpty(); }));
  EXPECT_EQ(readFile(path), "three\n");
  defaults().removeValue("mergeFileChanges");
  defaults().removeValue("enableOSAutoSave");
  controller.setAutosaveDelay(5000);
}

// Runs `act` once `ready` holds, in whatever loop runs then (a panel's, a
// question's), polling.
void when(QObject* scope, std::function<bool()> ready, std::function<void()> act) {
  if (!ready()) {
    QTimer::singleShot(5, scope, [scope, ready = std::move(ready), act = std::move(act)]() mutable {
      when(scope, std::move(ready), std::move(act));
    });
    return;
  }
  act();
}

// Runs each step once its condition holds, one after the other, from timers:
// the steps go on inside the loop of a question that one of them brings up.
struct Step {
  std::function<bool()> ready;
  std::function<void()> act;
};
void inTurn(QObject* scope, std::vector<Step> steps, std::size_t at = 0) {
  if (at == steps.size()) return;
  std::function<bool()> ready = steps[at].ready;
  when(scope, std::move(ready), [scope, steps = std::move(steps), at]() mutable {
    steps[at].act();
    inTurn(scope, std::move(steps), at + 1);
  });
}

// A key typed through the window system at the window, as the server sends it.
void typeAtWindow(QWindow* window, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  using System = QWindowSystemInterface;
  for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
    System::handleKeyEvent<System::AsynchronousDelivery>(window, type, key, modifiers, text);
  System::flushWindowSystemEvents();
}

void typeAtWindow(QWindow* window, const QString& text) {
  for (QChar c : text)
    typeAtWindow(window, c.isLetter() ? c.toUpper().unicode() : c.unicode(), Qt::NoModifier,
                 QString(c));
}

// The shown message box, or null.
QMessageBox* shownBox() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
  return nullptr;
}

// File > New Tab from `window`: the new tab, shown in front; null if none.
ZRNTextWindow* newTabBeside(ZRNTextWindow* window) {
  QObject newTab;
  newTab.setProperty("platform.tag", 1234);
  if (!platform::sendAction("newTab:", &newTab, window->viewController()->textView()) ||
      window->tabbedWindows().size() != 2)
    return nullptr;
  auto* tab = qobject_cast<ZRNTextWindow*>(window->tabbedWindows()[1]);
  if (!tab || !harness::spinUntil([&] { return tab->isVisible() && !window->isVisible(); }))
    return nullptr;
  return tab;
}

// How many message boxes show at once.
int shownBoxes() {
  int boxes = 0;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (qobject_cast<QMessageBox*>(widget) && widget->isVisible()) ++boxes;
  return boxes;
}

// While one lives, questions show as dialogs that take keys at once, and a
// file another program changed is asked about rather than merged.
class QuestionsOnScreen {
 public:
  QuestionsOnScreen()
      : presenter_(platform::setAlertPresenter(platform::presentAlertDialog)),
        delay_(platform::setUnaskedAlertKeyDelay(std::chrono::hours(1))) {
    defaults().setValue("mergeFileChanges", false);
  }
  ~QuestionsOnScreen() {
    platform::setUnaskedAlertKeyDelay(delay_);
    platform::setAlertPresenter(presenter_);
    defaults().removeValue("mergeFileChanges");
  }
  QuestionsOnScreen(const QuestionsOnScreen&) = delete;
  QuestionsOnScreen& operator=(const QuestionsOnScreen&) = delete;

 private:
  platform::AlertPresenter presenter_;
  std::chrono::milliseconds delay_;
};

// The writer's steps with the program's own save panel and questions: a.md
// and b.md open, a paragraph of a.md edited, Save As up, when another
// program rewrites that paragraph in a.md and changes b.md. Neither question
// comes up over the panel, which keeps every key typed, in a folder with a
// file starting with each letter of the name: the name typed is the name
// saved, and a.md keeps the other program's text. b.md's question comes once
// the panel is gone. Save As over a file another program changed since (the
// name the panel proposes) asks so in the panel, whose Cancel goes back to
// the panel: nothing is written.
TEST_F(AppTest, SaveAsThroughAQuestionSavesTheNameTyped) {
  platform::DocumentController& controller = delegate().documentController();
  defaults().setValue("mergeFileChanges", false);
  const auto panel = controller.runSavePanel;
  controller.useSystemPanels();
  const platform::AlertPresenter presenter =
      platform::setAlertPresenter(platform::presentAlertDialog);
  const std::chrono::milliseconds delay = platform::setUnaskedAlertKeyDelay(std::chrono::hours(1));
  const auto restore = qScopeGuard([&] {
    platform::setUnaskedAlertKeyDelay(delay);
    platform::setAlertPresenter(presenter);
    controller.runSavePanel = panel;
    defaults().removeValue("mergeFileChanges");
  });
  QStringList paragraphs;
  for (int n = 1; n <= 5; ++n)
    paragraphs += QStringLiteral("Paragraph %1 of the essay on tides.").arg(n);
  ZRNTextWindow* a = openWindow("a.md", (paragraphs.join("\n\n") + "\n").toUtf8());
  ZRNTextWindow* b = openWindow("b.md", "Bee.\n");
  ASSERT_TRUE(a && b);
  const QString typedName = "chapter-two-final";
  for (QChar letter : typedName)
    if (!QFile::exists(QFileInfo(a->document().filePath()).absolutePath() + "/" + letter + ".md"))
      writeFile(QString(letter) + ".md", "other\n");
  harness::showWindow(a);
  auto* text = a->viewController()->textView();
  // The writer empties a paragraph, which the other program rewrites: no
  // merge can hold both.
  text->setSelectedRange({text->string().indexOf(paragraphs[1]), paragraphs[1].size()});
  harness::pressKey(text, Qt::Key_Backspace);
  text->setSelectedRange({0, 0});  // a caret there would hold the merge
  const QString mine = a->windowText();
  QStringList changed = paragraphs;
  changed[1] = "Paragraph 2 of the essay on TIDES.";
  const QByteArray theirText = (changed.join("\n\n") + "\n").toUtf8();
  auto& document = static_cast<ZRNTextDocument&>(a->document());
  auto& bDocument = static_cast<ZRNTextDocument&>(b->document());
  const QString aPath = document.filePath();
  const QString folder = QFileInfo(aPath).absolutePath();
  const auto dialog = [] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(widget); d && d->isVisible()) return d;
    return static_cast<QFileDialog*>(nullptr);
  };
  const auto field = [&] {
    return dialog() ? dialog()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
  };

  QObject scope;
  QStringList questions;
  QStringList overPanel;
  QWindow* panelParent = nullptr;
  // The other program's changes come while the panel is up with a.md's name.
  when(
      &scope,
      [&] {
        return field() && field()->hasFocus() &&
               dialog()->selectedFiles() == QStringList{QFileInfo(aPath).canonicalFilePath()};
      },
      [&] {
        panelParent = dialog()->windowHandle()->transientParent();
        for (const auto& [path, bytes] :
             {std::pair{aPath, theirText}, std::pair{bDocument.filePath(), QByteArray("Bee!\n")}}) {
          QFile theirs(path);
          ASSERT_TRUE(theirs.open(QIODevice::WriteOnly) && theirs.write(bytes) > 0);
        }
        QTimer::singleShot(0, &scope, [&] {
          document.presentedItemDidChange();
          bDocument.presentedItemDidChange();
          if (shownBox()) overPanel << shownBox()->text();
          // Typed at the panel, where the keyboard is, a key at a time as
          // the writer types.
          for (QChar c : typedName) {
            typeAtWindow(dialog()->windowHandle(), QString(c));
            QCoreApplication::processEvents();
          }
          if (shownBox()) overPanel << shownBox()->text();
          EXPECT_EQ(field()->text(), typedName);
          typeAtWindow(dialog()->windowHandle(), Qt::Key_Return, Qt::NoModifier, "\r");
        });
      });
  EXPECT_TRUE(platform::sendAction("saveDocumentAs:", nullptr, a->viewController()->textView()));
  // b.md's question once the panel is gone, on b.md's window; answered from
  // a timer, which runs inside the question's loop.
  QWidget* bBox = nullptr;
  when(
      &scope, [] { return shownBox() != nullptr; },
      [&] {
        bBox = shownBox()->parentWidget();
        questions << shownBox()->text();
        shownBox()->escapeButton()->click();
      });
  EXPECT_TRUE(harness::spinUntil([&] { return bBox != nullptr && !shownBox(); }));
  const QString saved = folder + "/" + typedName + ".md";
  EXPECT_EQ(overPanel, QStringList{});
  EXPECT_EQ(questions, QStringList{"File has changed"});
  EXPECT_EQ(bBox, b);
  EXPECT_EQ(panelParent, a->windowHandle());
  ASSERT_EQ(document.filePath(), saved);
  EXPECT_EQ(readFile(saved), mine.toUtf8());
  EXPECT_EQ(readFile(aPath), theirText);
  EXPECT_EQ(b->windowText(), "Bee.\n");

  // The writer types on and another program changes the saved file; Save
  // As proposes its name, and Return in the panel asks about that program's
  // version, not about a file that exists: Cancel (its default) goes back
  // to the panel.
  harness::typeText(text, "More. ");
  QFile theirs(saved);
  ASSERT_TRUE(theirs.open(QIODevice::WriteOnly) && theirs.write("Theirs again.\n") > 0);
  theirs.close();
  {
    // The window keeps its text, if asked: that version asks nothing again.
    platform::ScriptedAlertResponder keep({platform::kAlertFirstButtonReturn + 1});
    document.presentedItemDidChange();
  }
  QStringList asked;
  bool backInPanel = false;
  when(
      &scope, [&] { return field() && field()->hasFocus(); },
      [&] {
        // Return runs the panel's question at once: answered from here.
        when(
            &scope, [] { return shownBox() != nullptr; },
            [&] {
              asked << shownBox()->text();
              shownBox()->defaultButton()->click();
              when(
                  &scope, [&] { return !shownBox() && field() && field()->hasFocus(); },
                  [&] {
                    backInPanel = true;
                    dialog()->reject();
                  });
            });
        typeAtWindow(dialog()->windowHandle(), Qt::Key_Return, Qt::NoModifier, "\r");
      });
  platform::sendAction("saveDocumentAs:", nullptr, a->viewController()->textView());
  EXPECT_EQ(asked, QStringList{"The file of the document \u201Cchapter-two-final.md\u201D has "
                               "changed since it was read."});
  EXPECT_TRUE(backInPanel);
  EXPECT_EQ(readFile(saved), "Theirs again.\n");
}

// A click on a tab through the window system.
void clickTab(platform::Window* window, int index) {
  QTabBar* bar = window->tabBar();
  const QPoint at = bar->mapTo(window, bar->tabRect(index).center());
  using System = QWindowSystemInterface;
  for (auto [buttons, type] :
       {std::pair{Qt::MouseButtons(Qt::LeftButton), QEvent::MouseButtonPress},
        std::pair{Qt::MouseButtons(Qt::NoButton), QEvent::MouseButtonRelease}})
    System::handleMouseEvent<System::AsynchronousDelivery>(
        window->windowHandle(), at, window->mapToGlobal(at), buttons, Qt::LeftButton, type);
  System::flushWindowSystemEvents();
}

// notes.md edited (autosave on), File > New Tab, and another program
// rewrites notes.md while the writer types in the new tab: its question
// waits with notes.md's tab, marked, and the new tab keeps the keys. A click
// on notes.md's tab brings the question; a click on the new tab puts it off
// again, the new tab taking keys; Ctrl+Page Down brings it back, answered
// there. A second change meanwhile asks nothing more. notes.md keeps its
// text, and the file waits for the answer.
TEST_F(AppTest, AQuestionAboutOneTabLeavesTheOtherTabsReachable) {
  defaults().setValue("mergeFileChanges", false);
  defaults().setValue("enableOSAutoSave", true);
  platform::DocumentController& controller = delegate().documentController();
  controller.setAutosaveDelay(std::chrono::milliseconds(std::chrono::hours(1)).count());
  const platform::AlertPresenter presenter =
      platform::setAlertPresenter(platform::presentAlertDialog);
  const std::chrono::milliseconds delay = platform::setUnaskedAlertKeyDelay(std::chrono::hours(1));
  const auto restore = qScopeGuard([&] {
    platform::setUnaskedAlertKeyDelay(delay);
    platform::setAlertPresenter(presenter);
    controller.setAutosaveDelay(5000);
    defaults().removeValue("enableOSAutoSave");
    defaults().removeValue("mergeFileChanges");
  });
  ZRNTextWindow* notes = openWindow("notes.md", "one\n");
  ASSERT_NE(notes, nullptr);
  harness::typeText(notes->viewController()->textView(), "typed ");
  ZRNTextWindow* other = newTabBeside(notes);
  ASSERT_NE(other, nullptr);
  auto& document = static_cast<ZRNTextDocument&>(notes->document());
  const auto rewrite = [&](const QByteArray& bytes) {
    QFile file(document.filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) > 0);
  };
  typeAtWindow(other->windowHandle(), "new ");
  rewrite("rewritten\n");
  document.presentedItemDidChange();
  typeAtWindow(other->windowHandle(), "words ");
  QCoreApplication::processEvents();
  EXPECT_EQ(shownBox(), nullptr);
  EXPECT_TRUE(other->isVisible());
  EXPECT_TRUE(notes->isWaiting());
  rewrite("rewritten again\n");
  document.presentedItemDidChange();

  int asked = 0;
  QMessageBox* seen = nullptr;
  const auto question = [&] {
    QMessageBox* box = shownBox();
    if (box && box != seen) ++asked;
    seen = box;
    return box && QGuiApplication::focusWindow() == box->windowHandle() ? box : nullptr;
  };
  QObject scope;
  bool answered = false;
  clickTab(notes, 0);
  inTurn(&scope, {{[&] { return notes->isVisible() && question(); },
                   [&] {
                     EXPECT_FALSE(notes->isWaiting());
                     clickTab(notes, 1);
                   }},
                  // The question put off again, its tab marked.
                  {[&] { return other->isVisible() && !shownBox() && notes->isWaiting(); },
                   [&] {
                     typeAtWindow(other->windowHandle(), "more");
                     typeAtWindow(other->windowHandle(), Qt::Key_PageDown, Qt::ControlModifier, {});
                   }},
                  {[&] { return notes->isVisible() && question(); },
                   [&] {
                     question()->escapeButton()->click();
                     answered = true;
                   }}});
  ASSERT_TRUE(harness::spinUntil([&] { return answered && !shownBox(); }));
  for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
  EXPECT_EQ(shownBox(), nullptr);
  EXPECT_EQ(asked, 2);  // the same question, shown again with its tab
  EXPECT_EQ(other->windowText(), "new words more");
  EXPECT_EQ(notes->windowText(), "typed one\n");
  EXPECT_EQ(readFile(document.filePath()), "rewritten again\n");
  EXPECT_TRUE(notes->isVisible() && notes->isEnabled());
}

// Two tabs, both edited, both files rewritten by another program: one
// question stands at a time, the one of the tab in front, and after each
// answer the window shows the next tab's question once that tab is in front
// or takes keys. Answered in either order.
TEST_F(AppTest, TwoTabsQuestionsAreAnsweredInEitherOrder) {
  const QuestionsOnScreen questions;
  for (const bool frontFirst : {true, false}) {
    SCOPED_TRACE(frontFirst ? "the tab in front first" : "the hidden tab first");
    const QString suffix = frontFirst ? "1" : "2";
    ZRNTextWindow* notes = openWindow("notes" + suffix + ".md", "notes\n");
    ZRNTextWindow* other = openWindow("other" + suffix + ".md", "other\n");
    ASSERT_TRUE(notes && other);
    harness::showWindow(notes);
    notes->addTabbedWindow(other);
    other->selectTab();
    ASSERT_TRUE(harness::spinUntil([&] { return other->isVisible() && !notes->isVisible(); }));
    harness::typeText(other->viewController()->textView(), "mine ");
    for (ZRNTextWindow* window : {notes, other}) {
      QFile file(window->document().filePath());
      ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("theirs\n") > 0);
    }
    QObject scope;
    int shownAtOnce = 0;
    std::vector<ZRNTextWindow*> answered;
    // Whether the window's question stands over it with the keys.
    const auto askedOn = [&](ZRNTextWindow* window) {
      return window->isVisible() && shownBox() && shownBox()->parentWidget() == window &&
             QGuiApplication::focusWindow() == shownBox()->windowHandle();
    };
    // Answers the question on its tab: Reload for notes, Cancel for other.
    const auto answer = [&](ZRNTextWindow* window) {
      shownAtOnce = std::max(shownAtOnce, shownBoxes());
      QMessageBox* box = shownBox();
      (window == notes ? box->buttons().front() : box->escapeButton())->click();
      answered.push_back(window);
    };
    // The window takes keys, with no question up.
    const auto usable = [&](ZRNTextWindow* window) {
      return !shownBox() && window->isVisible() && window->isEnabled() &&
             QGuiApplication::focusWindow() == window->windowHandle();
    };
    ZRNTextWindow* const first = frontFirst ? other : notes;
    ZRNTextWindow* const second = frontFirst ? notes : other;
    when(
        &scope, [&] { return askedOn(other); },
        [&] {
          if (frontFirst) {
            answer(other);
          } else {
            clickTab(other, 0);  // notes' tab: other's question waits
          }
          when(
              &scope, [&] { return frontFirst ? usable(other) : askedOn(notes); },
              [&] {
                if (frontFirst) typeAtWindow(other->windowHandle(), "again ");
                if (!frontFirst) answer(notes);
                when(
                    &scope, [&] { return usable(first); },
                    [&] {
                      clickTab(first, frontFirst ? 0 : 1);
                      when(
                          &scope, [&] { return askedOn(second); }, [&] { answer(second); });
                    });
              });
        });
    static_cast<ZRNTextDocument&>(notes->document()).presentedItemDidChange();
    static_cast<ZRNTextDocument&>(other->document()).presentedItemDidChange();
    ASSERT_TRUE(harness::spinUntil([&] { return answered.size() == 2 && !shownBox(); }));
    EXPECT_EQ(shownAtOnce, 1);
    EXPECT_EQ(notes->windowText(), "theirs\n");
    EXPECT_EQ(other->windowText(), frontFirst ? "mine again other\n" : "mine other\n");
    EXPECT_TRUE(notes->isEnabled() && other->isEnabled());
    EXPECT_FALSE(notes->isWaiting() || other->isWaiting());
    // Quit and close with a question waiting hidden are asked elsewhere;
    // the tabs go without asking here.
    notes->document().close();
    other->document().close();
  }
}

// notes.md edited, a new tab in front typed in, and another program rewrites
// notes.md: its question waits with its tab. Quit (Ctrl+Q) or the close
// button of notes.md's tab asks first about closing notes.md, on its tab;
// the question about the change never stands beside it. Cancel leaves
// notes.md open, and its waiting question comes then, alone; Don't Save
// closes notes.md, and its question with it.
TEST_F(AppTest, QuitAndCloseWithAHiddenTabsQuestionAskOneQuestionAtATime) {
  platform::DocumentController& controller = delegate().documentController();
  const QuestionsOnScreen questions;
  const QString closing =
      "The file of the document \u201Cnotes%1.md\u201D was changed by another "
      "program.";
  const struct {
    const char* name;
    bool quit;            // else the close button of notes.md's tab
    QStringList answers;  // the button pressed in each question, in turn
    bool notesStays;
  } cases[] = {
      {"Ctrl+Q, Cancel", true, {"Cancel", "Cancel"}, true},
      // The new tab's own review question follows, answered Cancel.
      {"Ctrl+Q, Don't Save", true, {"Don\u2019t Save", "Cancel"}, false},
      {"the tab's close button, Cancel", false, {"Cancel", "Cancel"}, true},
      {"the tab's close button, Don't Save", false, {"Don\u2019t Save"}, false},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString suffix = QString::number(++number);
    ZRNTextWindow* notes = openWindow("notes" + suffix + ".md", "one\n");
    ASSERT_NE(notes, nullptr);
    const platform::Document* const notesDocument = &notes->document();
    const QPointer<ZRNTextWindow> notesWindow(notes);
    harness::typeText(notes->viewController()->textView(), "typed ");
    ZRNTextWindow* other = newTabBeside(notes);
    ASSERT_NE(other, nullptr);
    typeAtWindow(other->windowHandle(), "mine");
    const QString path = notes->document().filePath();
    {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("rewritten\n") > 0);
    }
    static_cast<ZRNTextDocument&>(notes->document()).presentedItemDidChange();
    ASSERT_EQ(shownBox(), nullptr);
    ASSERT_TRUE(notes->isWaiting());

    // Each question is read and answered as it shows, from a timer.
    QObject scope;
    QStringList asked;
    int shownAtOnce = 0;
    QPointer<QMessageBox> last;
    std::function<void()> answer = [&] {
      QMessageBox* box = shownBox();
      if (box && box != last && std::size_t(asked.size()) < std::size_t(c.answers.size())) {
        shownAtOnce = std::max(shownAtOnce, shownBoxes());
        last = box;
        const QString title = c.answers[asked.size()];
        asked << box->text();
        for (QAbstractButton* button : box->buttons())
          if (button->text() == title) button->click();
      }
      QTimer::singleShot(5, &scope, answer);
    };
    QTimer::singleShot(5, &scope, answer);
    if (c.quit) {
      typeAtWindow(other->windowHandle(), Qt::Key_Q, Qt::ControlModifier, {});
    } else {
      QWidget* button = other->tabBar()->tabButton(0, QTabBar::RightSide);
      ASSERT_NE(button, nullptr);
      const QPoint at = button->mapTo(other, button->rect().center());
      using System = QWindowSystemInterface;
      for (auto [buttons, type] :
           {std::pair{Qt::MouseButtons(Qt::LeftButton), QEvent::MouseButtonPress},
            std::pair{Qt::MouseButtons(Qt::NoButton), QEvent::MouseButtonRelease}})
        System::handleMouseEvent<System::AsynchronousDelivery>(
            other->windowHandle(), at, other->mapToGlobal(at), buttons, Qt::LeftButton, type);
      System::flushWindowSystemEvents();
    }
    ASSERT_TRUE(harness::spinUntil([&] {
      return asked.size() == c.answers.size() && !shownBox() &&
             !(notesWindow && notesWindow->isWaiting());
    })) << asked.join(" | ").toStdString();
    for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(shownBox(), nullptr);
    EXPECT_EQ(shownAtOnce, 1);
    QStringList expected{closing.arg(suffix)};
    if (c.notesStays) expected << "File has changed";
    if (c.quit && !c.notesStays)
      expected << "Do you want to save the changes made to the document \u201C" +
                      other->document().displayName() + "\u201D?";
    EXPECT_EQ(asked, expected);
    bool notesOpen = false;
    for (const auto& document : controller.documents())
      notesOpen = notesOpen || &*document == notesDocument;
    EXPECT_EQ(notesOpen, c.notesStays);
    if (notesOpen && notesWindow) {
      EXPECT_EQ(notesWindow->windowText(), "typed one\n");
    }
    EXPECT_EQ(other->windowText(), "mine");
    EXPECT_EQ(readFile(path), "rewritten\n");
    while (!controller.documents().empty()) controller.documents().back()->close();
  }
}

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

// File menu: the outside programs' items validate in a document window and
// reach the document; Open Recent lists the files opened, and an entry whose
// file has gone says so and leaves the menu.
TEST_F(AppTest, FileMenuOutsideProgramsAndOpenRecent) {
  const QString path = writeFile("outside.md", "text\n");
  ZRNTextWindow* window = openWindow(path);
  ASSERT_NE(window, nullptr);
  auto* text = window->viewController()->textView();
  const auto file = app::topLevelMenu(QStringLiteral("menu.File"));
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
  writeFile("outside-change.md", "after\n\ntail\n");
  EXPECT_TRUE(harness::spinUntil(
      [&] { return window->viewController()->textView()->string() == "after\n\ntail\n"; }));
  EXPECT_FALSE(window->document().isDocumentEdited());

  // With edits of its own apart from the other program's, the change is
  // merged and typing goes on at the caret.
  auto* text = window->viewController()->textView();
  text->setSelectedRange({0, 0});
  harness::typeText(text, "Intro ");
  ASSERT_EQ(text->selectedRange().location, 6);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  writeFile("outside-change.md", "after\n\ntail\nmore\n");
  ASSERT_TRUE(harness::spinUntil([&] { return text->string() == "Intro after\n\ntail\nmore\n"; }));
  EXPECT_EQ(text->selectedRange().location, 6);
  harness::typeText(text, "Z");
  EXPECT_EQ(text->string(), "Intro Zafter\n\ntail\nmore\n");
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
  // 800 x 500, or as much of it as the screen's free area holds with the
  // title bar and borders.
  const QRect area = window->screen()->availableGeometry();
  EXPECT_EQ(window->size(), QSize(800, 500).boundedTo(
                                area.marginsRemoved(platform::windowDecoration(window)).size()));
  EXPECT_TRUE(area.contains(window->frameGeometry()));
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

// A new document takes the first "Untitled" name no open document shows: the
// sample, untitled under its own name, takes none, and a closed one's name is
// free again.
TEST_F(AppTest, NewTabsBesideTheSampleAreNamedByTheUntitledOnesOpen) {
  ZRNTextWindow* sample = delegate().openSampleFile();
  ASSERT_NE(sample, nullptr);
  ASSERT_TRUE(harness::spinUntil([&] { return QApplication::activeWindow() == sample; }));
  // Ctrl+T in the tab in front; the tab bar's titles after it.
  const auto newTab = [&]() -> std::string {
    auto* front = qobject_cast<ZRNTextWindow*>(sample->selectedTabWindow());
    if (front == nullptr) front = sample;
    EXPECT_TRUE(harness::spinUntil([&] { return QApplication::activeWindow() == front; }));
    text_test::pressWindowKey(front->viewController()->textView(), Qt::Key_T, Qt::ControlModifier);
    QStringList titles;
    platform::Window* shown = sample->selectedTabWindow();
    if (shown != nullptr && shown->tabBar() != nullptr)
      for (int i = 0; i < shown->tabBar()->count(); ++i) titles << shown->tabBar()->tabText(i);
    return titles.join(" | ").toStdString();
  };
  EXPECT_EQ(newTab(), "Sample File | Untitled");
  EXPECT_EQ(newTab(), "Sample File | Untitled | Untitled 2");
  EXPECT_TRUE(sample->tabbedWindows().at(1)->close());
  EXPECT_EQ(newTab(), "Sample File | Untitled 2 | Untitled");
  EXPECT_EQ(newTab(), "Sample File | Untitled 2 | Untitled | Untitled 3");
}

// The first start's sample shows the editor alone, as any fresh window does,
// and its words say which View item and key show the preview, as the menu
// draws them.
TEST_F(AppTest, TheSampleFileSaysHowToShowThePreviewItStartsWithout) {
  defaults().removeValue("QVShowPreview");
  ZRNTextWindow* window = delegate().openSampleFile();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->viewController()->previewIsVisible());
  const QString view = harness::shownText(app::menuTitle("menu.View"));
  std::optional<harness::MenuEntry> toggle;
  const QString item =
      harness::shownText(app::menuTitle("menu.item.togglePreview", "QVMenuBarStrings"));
  for (const harness::MenuEntry& entry : harness::openMenu(window, view))
    if (entry.title == item) toggle = entry;
  ASSERT_TRUE(toggle);
  ASSERT_FALSE(toggle->shortcut.isEmpty());
  const QString named =
      QStringLiteral("%1 \u25B8 %2, or %3, shows").arg(view, toggle->title, toggle->shortcut);
  EXPECT_TRUE(window->windowText().contains(named)) << named.toStdString();
  EXPECT_FALSE(window->windowText().contains("The preview beside this text"));
}

// The questions a user asks about a document (Revert to Saved, Close, Quit)
// stand on its window and name it in their title bars, as the window does.
TEST_F(AppTest, AQuestionAboutADocumentIsTitledAfterIt) {
  const struct {
    const char* name;
    std::function<void(ZRNTextWindow*)> ask;
  } cases[] = {
      {"revert",
       [](ZRNTextWindow* window) {
         platform::sendAction("revertDocumentToSaved:", nullptr,
                              window->viewController()->textView());
       }},
      {"close", [](ZRNTextWindow* window) { window->close(); }},
      {"quit",
       [this](ZRNTextWindow*) { delegate().documentController().reviewDocumentsBeforeQuit(); }},
  };
  ZRNTextWindow* window = openWindow("harbour.md", "The harbour at dawn.\n");
  ZRNTextWindow* other = openWindow("notes.md", "two\n");
  ASSERT_TRUE(window && other);
  harness::typeText(window->viewController()->textView(), "typed ");
  harness::showWindow(other);
  const platform::AlertPresenter previous =
      platform::setAlertPresenter(platform::presentAlertDialog);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct Asked {
      QString title;
      QWindow* standsOn = nullptr;
    };
    std::vector<Asked> asked;
    QObject scope;
    std::function<void()> answer = [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) {
        QTimer::singleShot(10, &scope, answer);
        return;
      }
      asked.push_back({box->windowTitle(), box->windowHandle()->transientParent()});
      for (QAbstractButton* button : box->buttons())
        if (button->text() == "Cancel") button->click();
    };
    QTimer::singleShot(10, &scope, answer);
    c.ask(window);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title.toStdString(), "harbour.md");
    EXPECT_EQ(asked[0].standsOn, window->windowHandle());
    EXPECT_EQ(window->windowText(), "typed The harbour at dawn.\n");
  }
  platform::setAlertPresenter(previous);
}

TEST_F(AppTest, FileNameTitlesArePlainText) {
  ZRNTextWindow* window = openWindow("R&D notes.md", "text\n");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "R&D notes.md[*]");
}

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

}  // namespace
