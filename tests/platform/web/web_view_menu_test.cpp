// The web view's context menu, offscreen: at a link, an image, a selection
// and plain text it offers only items that act on a page the program shows,
// and each of them does what it says.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QWebEnginePage>
#include <vector>

#include "platform/web/web_view.h"
#include "tests/platform/qt_test_support.h"

using platform::WebView;
using qt_test_support::spinUntil;
using Page = QWebEnginePage;

namespace {

const QString kImage = QStringLiteral(
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGA"
    "hKmMIQAAAABJRU5ErkJggg==");
const QString kLink = QStringLiteral("https://elsewhere.invalid/page");

// A link, an image and a paragraph, each 100 pixels high, one under another.
const QString kPage = QStringLiteral(
                          "<html><body style='margin:0'>"
                          "<a id='link' href='%1' style='display:block;height:100px'>a link</a>"
                          "<img id='image' src='%2' style='display:block;width:100px;height:100px'>"
                          "<p id='text' style='margin:0;height:100px'>Plain words</p>"
                          "</body></html>")
                          .arg(kLink, kImage);

// What the engine's own menu offers that does nothing on such a page: the
// history, reloading, saving, the source, new windows, the inspector.
constexpr Page::WebAction kDeadActions[] = {Page::Back,
                                            Page::Forward,
                                            Page::Reload,
                                            Page::SavePage,
                                            Page::ViewSource,
                                            Page::OpenLinkInNewWindow,
                                            Page::OpenLinkInNewTab,
                                            Page::DownloadLinkToDisk,
                                            Page::DownloadImageToDisk,
                                            Page::InspectElement,
                                            Page::Cut,
                                            Page::Paste};

class WebViewMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_.resize(800, 600);
    view_.show();
    view_.setNavigationPolicy([this](const QUrl& url, WebView::NavigationType type, bool) {
      asked_.emplace_back(url, type);
      return type == WebView::NavigationType::other;
    });
    bool loaded = false;
    QObject::connect(&view_, &WebView::pageLoadFinished, [&](bool) { loaded = true; });
    view_.loadHtml(kPage, QUrl("file:///tmp/doc.md"));
    ASSERT_TRUE(spinUntil([&] { return loaded; }));
    // The image has been decoded once it has a width.
    ASSERT_TRUE(
        spinUntil([&] { return eval("document.getElementById('image').naturalWidth") == 1; }));
    asked_.clear();
    QApplication::clipboard()->clear();
  }
  void TearDown() override {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  }

  QVariant eval(const QString& script) {
    bool done = false;
    QVariant out;
    view_.evaluateScript(script, [&](const QVariant& result, const QString&) {
      out = result;
      done = true;
    });
    EXPECT_TRUE(spinUntil([&] { return done; })) << script.toStdString();
    return out;
  }

  // Right-clicks the page at the point; answers the menu that shows.
  QMenu* rightClick(QPoint at) {
    QWidget* target = view_.focusProxy();
    if (!target) return nullptr;
    QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::RightButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QApplication::sendEvent(target, &release);
    spinUntil([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; });
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
  }

  QString title(Page::WebAction action) { return view_.page()->action(action)->text(); }

  // The menu's items (separators left out).
  static std::vector<QAction*> items(QMenu* menu) {
    std::vector<QAction*> out;
    for (QAction* action : menu->actions())
      if (!action->isSeparator()) out.push_back(action);
    return out;
  }

  // The actions of the menu's items, in order.
  static QList<Page::WebAction> actions(QMenu* menu) {
    QList<Page::WebAction> out;
    for (QAction* item : items(menu)) out << static_cast<Page::WebAction>(item->data().toInt());
    return out;
  }

  // Chooses the item of the menu, which closes.
  void choose(QMenu* menu, Page::WebAction action) {
    ASSERT_NE(menu, nullptr);
    for (QAction* item : items(menu)) {
      if (item->data().toInt() != action) continue;
      menu->close();
      item->trigger();
      return;
    }
    ADD_FAILURE() << "no item " << title(action).toStdString();
  }

  WebView view_;
  std::vector<std::pair<QUrl, WebView::NavigationType>> asked_;
};

// Each place offers its own items and Select All, and no item of the
// engine's that would do nothing here.
TEST_F(WebViewMenuTest, TheMenuOffersOnlyWhatActsHere) {
  const struct {
    const char* name;
    QPoint at;
    bool selectText;
    std::vector<Page::WebAction> want;  // in menu order
  } cases[] = {
      {"plain text", {50, 250}, false, {Page::SelectAll}},
      {"selection", {50, 210}, true, {Page::Copy, Page::SelectAll}},
      {"link",
       {50, 50},
       false,
       {Page::OpenLinkInThisWindow, Page::CopyLinkToClipboard, Page::SelectAll}},
      {"image",
       {50, 150},
       false,
       {Page::CopyImageToClipboard, Page::CopyImageUrlToClipboard, Page::SelectAll}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    eval(c.selectText ? "getSelection().selectAllChildren(document.getElementById('text')); 1"
                      : "getSelection().removeAllRanges(); 1");
    QMenu* menu = rightClick(c.at);
    ASSERT_NE(menu, nullptr);
    const QList<Page::WebAction> want(c.want.begin(), c.want.end());
    EXPECT_EQ(view_.contextMenuActions(), want);
    EXPECT_EQ(actions(menu), want);
    QStringList shown;
    for (QAction* item : items(menu)) shown << item->text();
    for (Page::WebAction dead : kDeadActions)
      EXPECT_FALSE(shown.contains(title(dead))) << title(dead).toStdString();
    menu->close();
    ASSERT_TRUE(spinUntil([] { return QApplication::activePopupWidget() == nullptr; }));
  }
}

// Every item does what it says: the copies reach the clipboard, Select All
// selects the page's text, Follow Link asks the policy as the user's link.
TEST_F(WebViewMenuTest, EveryItemActs) {
  QClipboard* clipboard = QApplication::clipboard();
  const auto clipboardText = [&] { return clipboard->text(); };

  choose(rightClick({50, 50}), Page::CopyLinkToClipboard);
  EXPECT_TRUE(spinUntil([&] { return clipboardText() == kLink; })) << clipboardText().toStdString();

  choose(rightClick({50, 150}), Page::CopyImageUrlToClipboard);
  EXPECT_TRUE(spinUntil([&] { return clipboardText() == kImage; }))
      << clipboardText().toStdString();

  clipboard->clear();
  choose(rightClick({50, 150}), Page::CopyImageToClipboard);
  EXPECT_TRUE(spinUntil([&] {
    const QMimeData* data = clipboard->mimeData();
    return data && data->hasImage();
  }));

  eval("getSelection().selectAllChildren(document.getElementById('text')); 1");
  choose(rightClick({50, 210}), Page::Copy);
  EXPECT_TRUE(spinUntil([&] { return clipboardText() == "Plain words"; }))
      << clipboardText().toStdString();

  eval("getSelection().removeAllRanges(); 1");
  choose(rightClick({50, 250}), Page::SelectAll);
  EXPECT_TRUE(spinUntil([&] {
    const QString selected = eval("getSelection().toString()").toString();
    return selected.contains("a link") && selected.contains("Plain words");
  }));

  choose(rightClick({50, 50}), Page::OpenLinkInThisWindow);
  ASSERT_TRUE(spinUntil([&] { return !asked_.empty(); }));
  EXPECT_EQ(asked_.back().first, QUrl(kLink));
  EXPECT_EQ(asked_.back().second, WebView::NavigationType::linkActivated);
  EXPECT_EQ(eval("document.getElementById('link').textContent").toString(), "a link");
}

}  // namespace
