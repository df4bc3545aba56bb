// The document windows through the real widgets, offscreen, without the web
// engine (the preview place holds a stand-in widget): panes, preview, tabs,
// frames, themes and printing.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QPrinter>
#include <QSet>
#include <QTabBar>

#include "app/app_delegate.h"
#include "app/document_window.h"
#include "app/editor_bridge.h"
#include "app/resource_manager.h"
#include "app/view_controller.h"
#include "app/zrn_text_document.h"
#include "appcore/kit/split_view_controller.h"
#include "appcore/kit/view_themer.h"
#include "editor/info/qv_text_info_view.h"
#include "editor/storage/qv_text_storage.h"
#include "editor/view/qv_text_view.h"
#include "platform/alert.h"
#include "platform/user_defaults.h"
#include "platform/widgets/appearance.h"
#include "platform/widgets/document.h"
#include "platform/widgets/print_panel.h"
#include "platform/widgets/responder.h"
#include "preview/assistants/critic_assistant_table_view.h"
#include "preview/assistants/toc_assistant_outline_view.h"
#include "preview/engine/zrn_engine.h"
#include "tests/app/app_fixture.h"
#include "tests/app/app_window_test.h"
#include "tests/platform/qt_test_support.h"
#include "tests/platform/widgets/harness.h"

namespace {

using app::QVResourceManager;
using app::ZRNTextDocument;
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

// --- document windows ----------------------------------------------------------------

// A start whose files are all refused once ran on with no window at all: an
// empty document opens after the refusals, and a file that opens needs none.
TEST_F(AppTest, AStartWhoseFilesAreAllRefusedLeavesAnEmptyWindow) {
  platform::DocumentController& documents = delegate().documentController();
  ASSERT_TRUE(documents.documents().empty());
  const QString huge = home().filePath("launch-huge.md");
  qt_test_support::makeSparseFile(huge, std::int64_t{40} << 30);
  {
    platform::ScriptedAlertResponder alerts;
    delegate().openLaunchFiles({huge});
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_TRUE(alerts.alerts()[0].informativeText.contains("too large to open"));
  }
  ASSERT_EQ(documents.documents().size(), 1u);
  EXPECT_TRUE(documents.documents()[0]->filePath().isEmpty());
  documents.documents()[0]->close();

  {
    platform::ScriptedAlertResponder alerts;
    delegate().openLaunchFiles({huge, writeFile("launch.md", "text\n")});
    EXPECT_EQ(alerts.alerts().size(), 1u);
  }
  ASSERT_EQ(documents.documents().size(), 1u);
  EXPECT_EQ(documents.documents()[0]->filePath(), home().filePath("launch.md"));
  QFile::remove(huge);
}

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
  blank->setGeometry(60, 40, 600, 400);
  EXPECT_EQ(defaults().stringValue(unsavedKey), "60 40 600 400");

  // A file without a record takes the unsaved window's frame: down and right
  // of it while it is open, where it stood once it is closed.
  const QString beside = writeFile("beside.md", "text\n");
  ZRNTextWindow* besideWindow = openWindow(beside);
  ASSERT_NE(besideWindow, nullptr);
  EXPECT_EQ(besideWindow->geometry(), QRect(84, 64, 600, 400));
  besideWindow->document().close();
  blank->document().close();
  const QString path = writeFile("framed.md", "text\n");
  const QString fileKey = platform::Window::frameDefaultsKey(QFileInfo(path).absoluteFilePath());
  EXPECT_FALSE(defaults().contains(fileKey));
  ZRNTextWindow* window = openWindow(path);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->frameAutosaveName(), QFileInfo(path).absoluteFilePath());
  EXPECT_EQ(window->geometry(), QRect(60, 40, 600, 400));
  // Its own record from then on, also after the unsaved frame moved.
  window->setGeometry(100, 150, 640, 400);
  window->document().close();
  untitled = delegate().documentController().openUntitledDocument(true);
  ASSERT_NE(untitled, nullptr);
  static_cast<ZRNTextDocument*>(untitled)->textWindows().front()->setGeometry(10, 10, 500, 300);
  window = openWindow(path);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->geometry(), QRect(100, 150, 640, 400));

  // Saving under a new name keeps the window where it is and remembers it there.
  const QString moved = home().path() + "/framed-moved.md";
  window->document().saveToPath(moved, "net.zarnith.text", platform::SaveOperation::saveAs,
                                [](const QString&) {});
  EXPECT_EQ(window->frameAutosaveName(), moved);
  EXPECT_EQ(window->geometry(), QRect(100, 150, 640, 400));
  EXPECT_EQ(defaults().stringValue(platform::Window::frameDefaultsKey(moved)), "100 150 640 400");
  defaults().removeValue(unsavedKey);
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

}  // namespace
