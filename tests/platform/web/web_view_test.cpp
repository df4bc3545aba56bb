// The web view, offscreen: page loads, scripts, message handlers, navigation
// policy and PDF output.
#include "platform/web/web_view.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QWebEngineUrlRequestInfo>
#include <QWindow>
#include <vector>

#include "platform/script_string.h"
#include "tests/appcore/kit/loopback_server.h"
#include "tests/platform/qt_test_support.h"
#include "tests/platform/widgets/harness.h"

using namespace std::chrono_literals;
using platform::WebView;
using qt_test_support::spinUntil;

namespace {

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_.resize(800, 600);
    view_.show();
    QObject::connect(&view_, &QWebEngineView::loadFinished, [this](bool ok) {
      loaded_ = true;
      loadOk_ = ok;
    });
  }
  bool load(const QString& html, const QUrl& base = QUrl("file:///tmp/doc.md")) {
    loaded_ = false;
    view_.loadHtml(html, base);
    return spinUntil([this] { return loaded_; }) && loadOk_;
  }
  // Evaluates and waits; answers {result, error}.
  std::pair<QVariant, QString> eval(const QString& script) {
    bool done = false;
    std::pair<QVariant, QString> out;
    view_.evaluateScript(script, [&](const QVariant& r, const QString& e) {
      out = {r, e};
      done = true;
    });
    EXPECT_TRUE(spinUntil([&] { return done; })) << script.toStdString();
    return out;
  }

  WebView view_;
  bool loaded_ = false;
  bool loadOk_ = false;
};

const QString kPage = QStringLiteral("<html><head></head><body><p>old</p></body></html>");
// A page script that posts at once, before the channel can be ready.
const QString kEarlyPosts = QStringLiteral(
    "window.webkit.messageHandlers.twHandler.postMessage({'early': 1});"
    "window.webkit.messageHandlers.twHandler.postMessage({'early': 2});");

}  // namespace

TEST_F(WebViewTest, MessagesPostedBeforeTheChannelIsReadyArriveInOrder) {
  std::vector<QVariantMap> messages;
  view_.setPageScript(kEarlyPosts);
  view_.addMessageHandler("twHandler",
                          [&](const QVariant& body) { messages.push_back(body.toMap()); });
  ASSERT_TRUE(load(kPage));
  ASSERT_TRUE(spinUntil([&] { return messages.size() == 2; }));
  EXPECT_EQ(messages[0].value("early").toInt(), 1);
  EXPECT_EQ(messages[1].value("early").toInt(), 2);
}

TEST_F(WebViewTest, ScriptReplacesTheBodyAndThePagePostsBack) {
  std::vector<QVariant> messages;
  view_.addMessageHandler("twHandler", [&](const QVariant& body) { messages.push_back(body); });
  view_.setPageScript(kEarlyPosts);
  ASSERT_TRUE(load(kPage));
  ASSERT_TRUE(spinUntil([&] { return messages.size() == 2; }));

  const auto [result, error] = eval(
      "document.querySelector('body').innerHTML = \"<p id='x'>new \\\"quoted\\\" \\\\ text</p>\";"
      "window.webkit.messageHandlers.twHandler.postMessage({'zoomChanged': 1});"
      "document.getElementById('x').textContent;");
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_EQ(result.toString(), "new \"quoted\" \\ text");
  ASSERT_TRUE(spinUntil([&] { return messages.size() == 3; }));
  EXPECT_EQ(messages[2].toMap().value("zoomChanged").toInt(), 1);
}

// Back-to-back posts to two handlers, a large body among them: none is lost,
// none overtakes another, the large one arrives whole.
TEST_F(WebViewTest, BurstOfPostsArrivesWholeAndInOrder) {
  std::vector<std::pair<QString, QVariant>> messages;
  view_.addMessageHandler("twHandler",
                          [&](const QVariant& body) { messages.emplace_back("tw", body); });
  view_.addMessageHandler("other",
                          [&](const QVariant& body) { messages.emplace_back("other", body); });
  view_.setPageScript(kEarlyPosts);
  ASSERT_TRUE(load(kPage));
  ASSERT_TRUE(spinUntil([&] { return messages.size() == 2; }));
  messages.clear();

  const auto [result, error] = eval(
      "var h = window.webkit.messageHandlers;"
      "for (var i = 0; i < 300; ++i) {"
      "  (i % 3 ? h.twHandler : h.other).postMessage(i);"
      "  if (i === 150) h.twHandler.postMessage({big: 'x'.repeat(200000) + '\u00e9'});"
      "}");
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  ASSERT_TRUE(spinUntil([&] { return messages.size() == 301; })) << messages.size();
  qt_test_support::spinFor(200ms);
  ASSERT_EQ(messages.size(), 301u);
  std::size_t at = 0;
  for (int i = 0; i < 300; ++i, ++at) {
    EXPECT_EQ(messages[at].first, i % 3 ? "tw" : "other") << i;
    EXPECT_EQ(messages[at].second.toInt(), i);
    if (i == 150) {
      const QString big = messages[++at].second.toMap().value("big").toString();
      EXPECT_EQ(big.size(), 200001);
      EXPECT_TRUE(big.endsWith(QChar(0xe9)));
    }
  }
}

TEST_F(WebViewTest, ScriptResultsAndErrors) {
  ASSERT_TRUE(load("<html><body style='height:3000px'>x</body></html>"));
  // Undeclared assignments become page globals, as the page interface's scripts expect.
  EXPECT_TRUE(eval("offset = 40; delta = 2;").second.isEmpty());
  EXPECT_EQ(eval("offset + delta;").first.toInt(), 42);
  EXPECT_EQ(eval("[1, 'two', {a: true}]").first.toList().value(2).toMap().value("a").toBool(),
            true);
  EXPECT_FALSE(eval("undefined").first.isValid());
  const auto [result, error] = eval("noSuchFunction();");
  EXPECT_FALSE(result.isValid());
  EXPECT_TRUE(error.contains("ReferenceError")) << error.toStdString();
  EXPECT_FALSE(eval("document.body").second.isEmpty());  // not a value a script can hand back
  EXPECT_TRUE(eval("this is not a program").second.contains("SyntaxError"));
}

// A function program runs its text as it stands: what it returns, what it
// throws, page globals, and a large literal that crosses escaped only once.
TEST_F(WebViewTest, FunctionProgramsAnswerWhatTheyReturn) {
  ASSERT_TRUE(load("<html><body></body></html>"));
  auto run = [&](const QString& body) {
    bool done = false;
    std::pair<QVariant, QString> out;
    view_.evaluateProgram(platform::functionProgram(body),
                          [&](const QVariant& r, const QString& e) {
                            out = {r, e};
                            done = true;
                          });
    EXPECT_TRUE(spinUntil([&] { return done; })) << body.toStdString();
    return out;
  };
  EXPECT_EQ(run("shared = 40; var local = 2; return shared + local;").first.toInt(), 42);
  EXPECT_EQ(eval("shared;").first.toInt(), 40);
  EXPECT_FALSE(run("return;").first.isValid());
  EXPECT_TRUE(run("throw new TypeError('no');").second.contains("TypeError: no"));
  EXPECT_FALSE(run("return document.body;").second.isEmpty());
  EXPECT_FALSE(run("return (;").second.isEmpty());  // a broken text runs nothing
  QString text(300000, u'x');
  text += QStringLiteral("\"\\\r\n\u2028</script>");
  const auto [result, error] = run("return " + platform::scriptString(text) + ";");
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_EQ(result.toString(), text);
}

// The program reaches the page character for character, whatever it holds.
TEST_F(WebViewTest, ScriptTextReachesThePageExactly) {
  ASSERT_TRUE(load("<html><body></body></html>"));
  const QChar high(0xd800), low(0xdc00);
  const struct {
    const char* name;
    QString program;
    QVariant want;
  } cases[] = {
      {"quotes and backslashes", QStringLiteral(R"('a"b\\c' + "'")"), QStringLiteral("a\"b\\c'")},
      {"line ends between statements", "var a = 1;\nvar b = 2;\r\na + b\t", 3},
      {"control characters and separators in a comment",
       QStringLiteral("'x' + /* \n\r\t\u2028\u2029") + QChar(0) + QChar(1) + "\x1f */ 'y'",
       QStringLiteral("xy")},
      {"raw control character in a literal", QString("'") + QChar(1) + "'.charCodeAt(0)", 1},
      {"raw line separator in a literal", QStringLiteral("'\u2028'.charCodeAt(0)"), 0x2028},
      {"lone high surrogate", QString("'") + high + "x'.charCodeAt(0)", 0xd800},
      {"high surrogate at the end of a literal", QString("'") + high + "'.charCodeAt(0)", 0xd800},
      {"lone low surrogate", QString("'x") + low + "'.charCodeAt(1)", 0xdc00},
      {"surrogate pair", QString("'") + high + low + "'.codePointAt(0)", 0x10000},
      {"low before high", QString("'") + low + high + "'.length", 2},
  };
  for (const auto& c : cases) {
    const auto [result, error] = eval(c.program);
    EXPECT_TRUE(error.isEmpty()) << c.name << ": " << error.toStdString();
    EXPECT_EQ(result.toString(), c.want.toString()) << c.name;
  }
}

TEST_F(WebViewTest, RemovedHandlerReceivesNothing) {
  int calls = 0;
  view_.addMessageHandler("staticWKHandler", [&](const QVariant&) { ++calls; });
  ASSERT_TRUE(load("<html><body></body></html>"));
  view_.removeMessageHandler("staticWKHandler");
  const auto [result, error] = eval("typeof window.webkit.messageHandlers.staticWKHandler;");
  EXPECT_EQ(result.toString(), "undefined");
  spinUntil([] { return false; }, 200ms);
  EXPECT_EQ(calls, 0);
}

TEST_F(WebViewTest, LargePageLoadsThroughTheSchemeWithItsBaseAddress) {
  std::vector<QVariant> messages;
  view_.addMessageHandler("twHandler", [&](const QVariant& body) { messages.push_back(body); });
  view_.setPageScript("window.webkit.messageHandlers.twHandler.postMessage({'big': 1});");
  QString html = "<html><head></head><body><div style='display:none'>";
  // Hidden: the load is under test here, not the engine's layout of 3 MB.
  const QString paragraph = "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>\n";
  while (html.size() < 3 * 1024 * 1024) html += paragraph;
  html += "</div><p id='end'>end</p></body></html>";
  ASSERT_TRUE(load(html, QUrl("file:///home/user/Documents/doc.md")));
  EXPECT_EQ(eval("document.getElementById('end').textContent").first.toString(), "end");
  EXPECT_GT(eval("document.documentElement.outerHTML.length").first.toInt(), 3 * 1024 * 1024);
  EXPECT_EQ(eval("document.baseURI").first.toString(), "file:///home/user/Documents/doc.md");
  ASSERT_TRUE(spinUntil([&] { return !messages.empty(); }));
}

// A page shows the local style sheets the rules allow whether it has a base
// address or not (as a data: address it could use no local file).
TEST_F(WebViewTest, PagesWithAndWithoutABaseAddressUseTheLocalStyleSheetsAllowed) {
  QTemporaryDir folder;
  QFile css(folder.filePath("style.css"));
  ASSERT_TRUE(css.open(QIODevice::WriteOnly));
  css.write("p { color: rgb(1, 2, 3); }");
  css.close();
  WebView::ResourceRules rules;
  rules.readableFolders = {folder.path()};
  view_.setResourceRules(rules);
  const QString page = QStringLiteral(
                           "<html><head><link rel='stylesheet' href='%1'></head><body><p>styled</p>"
                           "</body></html>")
                           .arg(QUrl::fromLocalFile(css.fileName()).toString());
  for (const QUrl& base : {QUrl("file:///tmp/doc.md"), QUrl()}) {
    SCOPED_TRACE(base.toString().toStdString());
    ASSERT_TRUE(load(page, base));
    EXPECT_TRUE(spinUntil([&] {
      return eval("getComputedStyle(document.querySelector('p')).color").first.toString() ==
             "rgb(1, 2, 3)";
    }));
  }
}

// 700 KB of accented text is far above 2 MB once percent-encoded.
TEST_F(WebViewTest, PageOfAccentedTextBelowTwoMegabytesLoads) {
  QString html = "<html><body><p id='text'>";
  html += QString("é").repeated(350 * 1024);
  html += "</p></body></html>";
  ASSERT_LT(html.toUtf8().size(), 2 * 1024 * 1024);
  ASSERT_TRUE(load(html));
  EXPECT_EQ(eval("document.getElementById('text').textContent.length").first.toInt(), 350 * 1024);
}

TEST_F(WebViewTest, NavigationPolicyTellsClicksFromScriptsAndCanCancel) {
  std::vector<std::pair<QString, WebView::NavigationType>> asked;
  view_.setNavigationPolicy([&](const QUrl& url, WebView::NavigationType type, bool mainFrame) {
    if (mainFrame) asked.emplace_back(url.toString(), type);
    return url.host() != "elsewhere.invalid";
  });
  ASSERT_TRUE(
      load("<html><body style='margin:0'>"
           "<a id='l' href='https://elsewhere.invalid/page' "
           "style='display:block;width:800px;height:600px'>link</a></body></html>"));
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().second, WebView::NavigationType::other);  // the program's own load
  asked.clear();

  eval("window.location.href = 'https://elsewhere.invalid/by-script';");
  ASSERT_TRUE(spinUntil([&] { return !asked.empty(); }));
  EXPECT_EQ(asked.back().second, WebView::NavigationType::pageStarted);
  asked.clear();

  // A click of the user's mouse on the link.
  QWidget* target = view_.focusProxy();
  ASSERT_NE(target, nullptr);
  harness::click(target, QPointF(100, 100));
  ASSERT_TRUE(spinUntil([&] { return !asked.empty(); }));
  EXPECT_EQ(asked.back().first, "https://elsewhere.invalid/page");
  EXPECT_EQ(asked.back().second, WebView::NavigationType::linkActivated);
  // Cancelled: the page is still there.
  EXPECT_EQ(eval("document.getElementById('l').textContent").first.toString(), "link");
}

// What a page may request: images, style sheets and fonts, from the readable
// folders (links resolved), data: and qrc:, and the web as the rules say.
TEST(WebViewRules, PageRequestsOnlyWhatTheRulesAllow) {
  using Info = QWebEngineUrlRequestInfo;
  QTemporaryDir folder, elsewhere;
  for (const QString& path : {folder.filePath("a.png"), elsewhere.filePath("b.png")}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(QFile::link(elsewhere.filePath("b.png"), folder.filePath("link.png")));
  const QString inside = QUrl::fromLocalFile(folder.filePath("a.png")).toString();
  WebView::ResourceRules rules;
  rules.readableFolders = {folder.path()};
  rules.remoteStylesAndFonts = false;
  struct Case {
    int type;
    QString url;
    bool allowed;
  } cases[] = {
      {Info::ResourceTypeImage, inside, true},
      {Info::ResourceTypeStylesheet, inside, true},
      {Info::ResourceTypeFontResource, inside, true},
      {Info::ResourceTypeXhr, inside, false},
      {Info::ResourceTypeScript, inside, false},
      {Info::ResourceTypeSubFrame, inside, false},
      {Info::ResourceTypeMedia, inside, false},
      {Info::ResourceTypeObject, inside, false},
      {Info::ResourceTypeImage, QUrl::fromLocalFile(elsewhere.filePath("b.png")).toString(), false},
      {Info::ResourceTypeImage, QUrl::fromLocalFile(folder.filePath("link.png")).toString(), false},
      {Info::ResourceTypeImage,
       "file://" + folder.path() + "/../" + QFileInfo(elsewhere.path()).fileName() + "/b.png",
       false},
      {Info::ResourceTypeImage, "http://127.0.0.1:8765/i.png", true},
      {Info::ResourceTypeStylesheet, "http://127.0.0.1:8765/s.css", false},
      {Info::ResourceTypeFontResource, "https://example.org/f.woff", false},
      {Info::ResourceTypeXhr, "http://127.0.0.1:8765/", false},
      {Info::ResourceTypeWebSocket, "ws://127.0.0.1:8765/", false},
      {Info::ResourceTypePing, "http://127.0.0.1:8765/", false},
      {Info::ResourceTypeImage, "data:image/png;base64,AAAA", true},
      {Info::ResourceTypeImage, "qrc:/x.png", true},
      {Info::ResourceTypeImage, "ftp://example.org/x.png", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WebView::mayRequest(c.type, QUrl(c.url), rules), c.allowed)
        << c.type << " " << c.url.toStdString();
  // A web address the flags allow must pass the address check too; other
  // addresses are not asked about.
  rules.webAddressCheck = [](const QUrl& url) { return url.path() == "/written.png"; };
  EXPECT_TRUE(
      WebView::mayRequest(Info::ResourceTypeImage, QUrl("http://h.example/written.png"), rules));
  EXPECT_FALSE(
      WebView::mayRequest(Info::ResourceTypeImage, QUrl("https://h.example/other.png"), rules));
  EXPECT_TRUE(WebView::mayRequest(Info::ResourceTypeImage, QUrl(inside), rules));
}

// The rules in force when a request is made decide it, whatever they were
// when the page loaded: an image blocked under one rule set is requested
// when a later set allows it, by a new element and by the blocked one.
TEST_F(WebViewTest, BlockedImageLoadsOnceTheRulesAllowIt) {
  kit_test::LoopbackServer server;
  const QString image = server.url("/image.png");
  WebView::ResourceRules blocking;
  blocking.webAddressCheck = [](const QUrl&) { return false; };
  view_.setResourceRules(blocking);
  ASSERT_TRUE(load(QStringLiteral("<html><body><img id='a' src='%1'></body></html>").arg(image)));
  qt_test_support::spinFor(1s);
  EXPECT_TRUE(server.requests().isEmpty());
  view_.setResourceRules({});
  eval(QStringLiteral("var i = document.createElement('img'); i.src = %1;"
                      " document.body.appendChild(i); true;")
           .arg(platform::scriptString(image)));
  EXPECT_TRUE(spinUntil([&] { return server.requests().contains("/image.png"); }));
  // A page loaded after the rules changed requests it too.
  const qsizetype before = server.requests().size();
  ASSERT_TRUE(load(QStringLiteral("<html><body><img src='%1'></body></html>").arg(image)));
  EXPECT_TRUE(spinUntil([&] { return server.requests().size() > before; }));
}

// A window holding a web view stays a raster window that flushes what changed,
// whether the view was in it when it was first shown or came later; a window
// composed through the GPU interface copies and presents itself whole at every
// repaint of any of its widgets.
TEST(WebViewWindow, WindowHoldingAViewStaysRaster) {
  for (const bool viewBeforeShow : {true, false}) {
    SCOPED_TRACE(viewBeforeShow ? "view before show" : "view after show");
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    layout->addWidget(new QTextEdit);
    window.resize(800, 600);
    if (viewBeforeShow) layout->addWidget(new WebView);
    window.show();
    if (!viewBeforeShow) layout->addWidget(new WebView);
    ASSERT_TRUE(spinUntil([&] { return window.findChild<WebView*>()->isVisible(); }));
    QCoreApplication::processEvents();
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);
  }
}

TEST_F(WebViewTest, PrintsToPdf) {
  ASSERT_TRUE(load("<html><body><h1>Printed</h1></body></html>"));
  QTemporaryDir dir;
  const QString path = dir.filePath("out.pdf");
  bool done = false, ok = false;
  view_.printToPdf(path, [&](bool success) {
    done = true;
    ok = success;
  });
  ASSERT_TRUE(spinUntil([&] { return done; }));
  EXPECT_TRUE(ok);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.read(5).startsWith("%PDF"));
}

// Frames of every kind show nothing and request nothing: a srcdoc document
// (in the loaded page, put in by a script, or given to a frame afterwards),
// a frame's or an object's address, an embedded document.
TEST_F(WebViewTest, FramesShowAndRequestNothing) {
  kit_test::LoopbackServer server;
  const auto srcdoc = [&](const QString& name) {
    return QStringLiteral("<p>inside</p><img src='%1'>").arg(server.url("/" + name + ".png"));
  };
  ASSERT_TRUE(load(
      QStringLiteral("<html><head></head><body>"
                     "<iframe id='loaded' srcdoc=\"%1\"></iframe>"
                     "<div><iframe id='nested' srcdoc=\"<iframe "
                     "srcdoc='<p>deeper</p>'></iframe>\"></iframe></div>"
                     "<iframe id='src' src='%2'></iframe>"
                     "<object id='object' data='data:text/html,<p>object</p><img src=%3>'></object>"
                     "<embed id='embed' src='data:text/html,<p>embed</p>'>"
                     "<iframe id='later'></iframe>"
                     "<img id='control' src='%4'></body></html>")
          .arg(srcdoc("loaded").toHtmlEscaped(), server.url("/frame.html"),
               server.url("/object.png"), server.url("/control.png"))));
  eval(QStringLiteral("var d = document.createElement('div');"
                      "d.innerHTML = %1; document.body.appendChild(d);"
                      "document.getElementById('later').srcdoc = %2; true;")
           .arg(platform::scriptString(
                    QStringLiteral("<iframe id='inserted' srcdoc=\"%1\"></iframe>")
                        .arg(srcdoc("inserted").toHtmlEscaped())),
                platform::scriptString(srcdoc("later"))));
  ASSERT_TRUE(spinUntil([&] { return server.requests().contains("/control.png"); }));
  qt_test_support::spinFor(1500ms);
  EXPECT_EQ(server.requests().join(" ").toStdString(), "/control.png");
  // What each frame holds, as the program's world sees it.
  const QVariantList shown =
      eval(
          "Array.prototype.map.call(document.querySelectorAll('iframe, object, embed'),"
          " function (f) { var d = f.contentDocument;"
          "   return f.id + ':' + (d && d.body ? d.body.textContent : ''); });")
          .first.toList();
  ASSERT_EQ(shown.size(), 7);
  for (const QVariant& frame : shown)
    EXPECT_TRUE(frame.toString().endsWith(':')) << frame.toString().toStdString();
}
