// The preview's readers of the settings in real document windows, on the web
// engine (offscreen, unsanitized): the style sheet switch of the Preview pane
// and smart typography of the ZRN pane reach the page the preview shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <functional>

#include "app/document_window.h"
#include "app/menus.h"
#include "app/view_controller.h"
#include "app/zrn_text_document.h"
#include "appcore/kit/split_view_controller.h"
#include "editor/info/qv_text_info_view.h"
#include "editor/storage/qv_text_storage.h"
#include "editor/view/qv_text_view.h"
#include "platform/web/web_view.h"
#include "platform/widgets/menu.h"
#include "platform/widgets/responder.h"
#include "platform/widgets/window.h"
#include "preview/cheat_sheet.h"
#include "preview/engine/zrn_engine.h"
#include "preview/preview_view_controller.h"
#include "tests/app/app_fixture.h"
#include "tests/platform/text/window_keys.h"
#include "tests/platform/widgets/harness.h"

namespace {

using app::ZRNTextWindow;
using app_test::defaults;
using app_test::delegate;
using namespace std::chrono_literals;

class LivePreviewSettingsTest : public app_test::AppFixture {
 protected:
  // The window of a new file, with its preview shown.
  ZRNTextWindow* openPreviewed(const QString& name, const QByteArray& text) {
    defaults().setValue("QVShowPreview", true);
    ZRNTextWindow* window = openWindow(name, text);
    if (window) {
      EXPECT_TRUE(window->viewController()->previewIsVisible());
    }
    return window;
  }
  // The page's HTML as the web engine holds it now.
  static QString pageHtml(ZRNTextWindow* window) {
    preview::PreviewPage* page = window->viewController()->previewViewController()->webView();
    QString html;
    bool answered = false;
    page->evaluateScript("document.documentElement.outerHTML",
                         [&](const QVariant& result, const QString&) {
                           html = result.toString();
                           answered = true;
                         });
    harness::spinUntil([&] { return answered; });
    return html;
  }
  // The value of the script on the page.
  static QVariant pageValue(ZRNTextWindow* window, const QString& script) {
    preview::PreviewPage* page = window->viewController()->previewViewController()->webView();
    QVariant value;
    bool answered = false;
    page->evaluateScript(script, [&](const QVariant& result, const QString&) {
      value = result;
      answered = true;
    });
    harness::spinUntil([&] { return answered; });
    return value;
  }
  // Waits until the page's HTML passes the test; the last HTML read in last.
  static bool pageShows(ZRNTextWindow* window, const std::function<bool(const QString&)>& test,
                        QString* last) {
    return harness::spinUntil([&] {
      *last = pageHtml(window);
      return test(*last);
    });
  }
};

// The shipped "Github" style sheet: its rule for the body's width.
constexpr char kStyleRule[] = "max-width: 860px";

TEST_F(LivePreviewSettingsTest, IncludeCSSReloadsThePageWithOrWithoutTheStyleSheet) {
  ZRNTextWindow* window = openPreviewed("styled.md", "Some styled text\n");
  ASSERT_NE(window, nullptr);
  QString html;
  auto styled = [](bool on) {
    return [on](const QString& page) {
      return page.contains("Some styled text") && page.contains(kStyleRule) == on;
    };
  };
  ASSERT_TRUE(pageShows(window, styled(true), &html)) << html.toStdString();
  auto* include = control<QCheckBox>("Preview", "QVIncludeCSS");
  ASSERT_NE(include, nullptr);
  harness::click(include);
  ASSERT_FALSE(defaults().boolValue("QVIncludeCSS"));
  EXPECT_TRUE(pageShows(window, styled(false), &html)) << html.toStdString();
  harness::click(include);
  EXPECT_TRUE(pageShows(window, styled(true), &html)) << html.toStdString();
}

// Where the page's math stands: "rendered" when both formulas are set by
// KaTeX with its style sheet (the TeX source hidden, a root's bar no wider than
// the root) and its fonts, else what is missing.
constexpr char kMathState[] =
    "(function () { var k = document.querySelectorAll('.katex');"
    " if (k.length !== 2) return 'formulas: ' + k.length;"
    " var source = getComputedStyle(document.querySelector('.katex-mathml'));"
    " if (source.position !== 'absolute') return 'source shown: ' + source.position;"
    " var bar = document.querySelector('.sqrt .hide-tail');"
    " if (!bar || bar.getBoundingClientRect().width > 200) return 'root bar: '"
    " + (bar ? bar.getBoundingClientRect().width : 'none');"
    " var font = Array.from(document.fonts).some(function (f) {"
    " return f.family.indexOf('KaTeX_Main') >= 0 && f.status === 'loaded'; });"
    " return font ? 'rendered' : 'no KaTeX font'; })();";

// Either math switch of the Preview pane, turned on with a document's preview
// open, renders its math at once and as the text changes, in a saved document
// and in an untitled one alike; turned off, the TeX shows as written.
TEST_F(LivePreviewSettingsTest, MathSwitchesReachTheOpenPreviewSavedOrUntitled) {
  struct Case {
    const char* name;
    bool saved;
    const char* key;
  };
  const Case cases[] = {
      {"saved, KaTeX", true, "QVPreviewLinkKaTeX"},
      {"saved, MathJax", true, "QVPreviewLinkMathJax"},
      {"untitled, KaTeX", false, "QVPreviewLinkKaTeX"},
      {"untitled, MathJax", false, "QVPreviewLinkMathJax"},
  };
  const QString text = "Inline $x^2 + y^2$ and a root $\\sqrt{x+1}$.\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    defaults().setValue("QVShowPreview", true);
    ZRNTextWindow* window =
        c.saved ? openWindow("math.md", text.toUtf8()) : delegate().newDocument();
    ASSERT_NE(window, nullptr);
    harness::showWindow(window);
    editor::QVTextStorage& storage = *window->viewController()->textView()->textStorage();
    if (!c.saved) storage.replaceCharacters({0, 0}, text);
    QString html;
    ASSERT_TRUE(pageShows(
        window, [](const QString& page) { return page.contains("x^2 + y^2"); }, &html))
        << html.toStdString();
    ASSERT_EQ(pageValue(window, kMathState).toString(), "formulas: 0");

    auto* math = control<QCheckBox>("Preview", c.key);
    ASSERT_NE(math, nullptr);
    harness::click(math);
    ASSERT_TRUE(defaults().boolValue(c.key));
    QString state;
    const auto rendered = [&] {
      return harness::spinUntil(
          [&] { return (state = pageValue(window, kMathState).toString()) == "rendered"; });
    };
    EXPECT_TRUE(rendered()) << state.toStdString();
    storage.replaceCharacters({storage.length(), 0}, "\nTyped after.\n");
    EXPECT_TRUE(pageShows(
        window, [](const QString& page) { return page.contains("Typed after."); }, &html));
    EXPECT_TRUE(rendered()) << state.toStdString();

    harness::click(math);
    ASSERT_FALSE(defaults().boolValue(c.key));
    EXPECT_TRUE(harness::spinUntil(
        [&] { return pageValue(window, kMathState).toString() == "formulas: 0"; }));
    EXPECT_TRUE(pageShows(
        window, [](const QString& page) { return page.contains("x^2 + y^2"); }, &html));
    window->document().close();
  }
}

// A page setting changed in the preferences loads the page again where the
// text is, as Refresh Preview does, though the document window is not the one
// in front: the caret's paragraph stays in the page's view.
TEST_F(LivePreviewSettingsTest, APageSettingReloadsThePageWhereTheTextIs) {
  QByteArray text = "# Notes\n\n";
  for (int i = 0; i < 200; ++i) text += "Paragraph " + QByteArray::number(i) + " of the notes.\n\n";
  ZRNTextWindow* window = openPreviewed("long.md", text);
  ASSERT_NE(window, nullptr);
  preview::PreviewViewController* pane = window->viewController()->previewViewController();
  QString html;
  ASSERT_TRUE(pageShows(
      window, [](const QString& page) { return page.contains("Paragraph 199"); }, &html))
      << html.toStdString();
  // The writer types in paragraph 150: the page follows the caret there.
  editor::QVTextView* editor = window->viewController()->textView();
  const QByteArray paragraph = "Paragraph 150 of the notes.";
  const platform::TextRange caret{std::uint64_t(text.indexOf(paragraph) + paragraph.size()), 0};
  editor->setSelectedRange(caret);
  editor->scrollRangeToVisible(caret);
  harness::showWindow(window);
  editor->setFocus();
  harness::typeText(editor, " Typed");
  ASSERT_TRUE(pageShows(
      window, [](const QString& page) { return page.contains("notes. Typed"); }, &html))
      << html.toStdString();

  // "in view" while the caret's paragraph shows in the page's view, else where
  // it is (the view may be shorter than a paragraph's room).
  const QString where =
      "(function () { var p = Array.from(document.querySelectorAll('p')).find(function (e) {"
      " return e.textContent.indexOf('Paragraph 150') >= 0; });"
      " if (!p) return 'no paragraph'; var r = p.getBoundingClientRect();"
      " return r.bottom > 0 && r.top < window.innerHeight ? 'in view' : 'top at ' + r.top; })();";
  // Runs act and waits for the page it loads (a new page drops the mark),
  // then for the caret's paragraph to come into view.
  const auto reloadsInPlace = [&](const std::function<void()>& act) {
    pageValue(window, "window.reloadMark = 1;");
    act();
    EXPECT_TRUE(harness::spinUntil([&] {
      return pageValue(window, "typeof window.reloadMark").toString() == "undefined" &&
             !pane->isUpdating();
    }));
    QString state;
    EXPECT_TRUE(harness::spinUntil([&] {
      return (state = pageValue(window, where).toString()) == "in view";
    })) << state.toStdString();
  };

  {
    SCOPED_TRACE("View/Refresh Preview");
    reloadsInPlace([&] {
      text_test::pressWindowKey(editor, Qt::Key_R, Qt::ControlModifier | Qt::AltModifier);
    });
  }
  auto* math = control<QCheckBox>("Preview", "QVPreviewLinkKaTeX");
  ASSERT_NE(math, nullptr);
  ASSERT_FALSE(window->isActiveWindow());
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "KaTeX on" : "KaTeX off");
    reloadsInPlace([&] { harness::click(math); });
    EXPECT_EQ(defaults().boolValue("QVPreviewLinkKaTeX"), on);
  }
}

// Beside the real page (a table wants width), the editor and the preview
// still start at equal widths.
TEST_F(LivePreviewSettingsTest, TheEditorAndThePageStartAtEqualWidths) {
  ZRNTextWindow* window = openPreviewed("wide.md", "| a | b |\n|---|---|\n| 1 | 2 |\n");
  ASSERT_NE(window, nullptr);
  QString html;
  ASSERT_TRUE(pageShows(
      window, [](const QString& page) { return page.contains("<table"); }, &html))
      << html.toStdString();
  auto* content = window->viewController();
  JNWSplitViewController* split = content->mainSplitViewController();
  const std::uint64_t editor = split->indexForSubView(content->textInfoView());
  ASSERT_LE(editor, 1u);
  EXPECT_NEAR(split->lengthOfSubViewAtIndex(editor), split->lengthOfSubViewAtIndex(1 - editor),
              2.0);
}

TEST_F(LivePreviewSettingsTest, SmartTypographyFollowsTheZRNSwitch) {
  ZRNTextWindow* window = openPreviewed("quotes.md", "She said \"hello\" twice.\n");
  ASSERT_NE(window, nullptr);
  QString html;
  // The caret's marker may lie inside the sentence: it is no text of the page.
  auto quoted = [](const char* words) {
    return [text = QString::fromUtf8(words)](const QString& page) {
      return QString(page).remove(QString::fromUtf8(preview::kPreviewScrollMarker)).contains(text);
    };
  };
  ASSERT_TRUE(pageShows(window, quoted("said \u201Chello\u201D twice"), &html))
      << html.toStdString();
  auto* smart = control<QCheckBox>("ZRN", "EXT_SMART");
  ASSERT_NE(smart, nullptr);
  harness::click(smart);
  ASSERT_FALSE(defaults().boolValue("EXT_SMART"));
  EXPECT_TRUE(pageShows(window, quoted("said \"hello\" twice"), &html)) << html.toStdString();
  harness::click(smart);
  EXPECT_TRUE(pageShows(window, quoted("said \u201Chello\u201D twice"), &html))
      << html.toStdString();
}

}  // namespace

TEST_F(LivePreviewSettingsTest, TheSyntaxGuideWindowIsTitledFromTheStringTables) {
  ASSERT_TRUE(platform::sendAction("showCheatSheet:", nullptr, nullptr));
  QWidget* guide = preview::QVCheatSheet::sharedController().window();
  ASSERT_NE(guide, nullptr);
  EXPECT_TRUE(guide->isVisible());
  EXPECT_EQ(guide->windowTitle(), "Zarnith Syntax Guide");
  guide->close();
}

// With the keys in its page, the guide closes as every window does (File ▸
// Close and its key) and by Escape; the document window stays open.
TEST_F(LivePreviewSettingsTest, TheSyntaxGuideClosesByCloseAndByEscape) {
  ZRNTextWindow* document = openWindow("beside-the-guide.md", "Text\n");
  ASSERT_NE(document, nullptr);
  preview::QVCheatSheet& sheet = preview::QVCheatSheet::sharedController();
  platform::Window* guide = sheet.window();
  const QString close = app::menuTitle("menu.item.Close", "QVMenuBarStrings");
  const QString file = app::topLevelMenu(0)->title();
  struct Way {
    const char* name;
    std::function<void()> act;
  };
  const Way ways[] = {
      {"Ctrl+W",
       [&] { text_test::pressWindowKey(sheet.webView(), Qt::Key_W, Qt::ControlModifier, "w"); }},
      {"Escape",
       [&] { text_test::pressWindowKey(sheet.webView(), Qt::Key_Escape, Qt::NoModifier, "\x1b"); }},
      {"File/Close", [&] { EXPECT_TRUE(harness::chooseMenuItem(guide, file, close)); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    ASSERT_TRUE(platform::sendAction("showCheatSheet:", nullptr, nullptr));
    harness::showWindow(guide);
    ASSERT_TRUE(
        harness::spinUntil([&] { return sheet.webView()->title() == "Zarnith Syntax Guide"; }));
    sheet.webView()->setFocus();
    ASSERT_TRUE(harness::spinUntil([&] {
      QWidget* focus = QApplication::focusWidget();
      return focus && (focus == sheet.webView() || sheet.webView()->isAncestorOf(focus));
    }));
    way.act();
    EXPECT_TRUE(harness::spinUntil([&] { return !guide->isVisible(); }));
    EXPECT_TRUE(document->isVisible());
  }
}

// The guide's contents links move within its page.
TEST_F(LivePreviewSettingsTest, TheSyntaxGuidesContentsLinksStayOnItsPage) {
  preview::QVCheatSheet& sheet = preview::QVCheatSheet::sharedController();
  ASSERT_TRUE(platform::sendAction("showCheatSheet:", nullptr, nullptr));
  platform::WebView* page = sheet.webView();
  ASSERT_TRUE(harness::spinUntil([&] { return page->title() == "Zarnith Syntax Guide"; }));
  const auto eval = [&](const QString& script) {
    QVariant out;
    bool done = false;
    page->evaluateScript(script, [&](const QVariant& result, const QString&) {
      out = result;
      done = true;
    });
    EXPECT_TRUE(harness::spinUntil([&] { return done; }));
    return out;
  };
  eval("document.querySelector('a[href=\"#math\"]').click(); 1");
  EXPECT_TRUE(harness::spinUntil([&] { return eval("location.hash").toString() == "#math"; }));
  EXPECT_EQ(page->url().toString(QUrl::RemoveFragment), "qrc:/preview/index.html");
  sheet.window()->close();
}
