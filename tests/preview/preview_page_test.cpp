// The preview on the real page, offscreen: patched bodies equal whole ones,
// untouched blocks keep their nodes, scroll positions hold, math and code
// render offline, large pages, the page's messages, printing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPrinter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "markup/engine.h"
#include "markup/writers/convert.h"
#include "platform/notification_center.h"
#include "platform/script_string.h"
#include "platform/user_defaults.h"
#include "platform/widgets/print_panel.h"
#include "platform/widgets/workspace.h"
#include "preview/body_blocks.h"
#include "preview/cheat_sheet.h"
#include "preview/page_scripts.h"
#include "preview/pdf_stamp.h"
#include "preview/preview_view_controller.h"
#include "preview/qv_web_view.h"
#include "preview/zrn_engine_source.h"
#include "tests/appcore/kit/loopback_server.h"
#include "tests/platform/qt_test_support.h"
#include "tests/preview/engine/fake_text_source.h"
#include "tests/preview/fake_preview.h"
#include "tests/preview/pdf_test_util.h"

using namespace std::chrono_literals;
using preview::PreviewViewController;
using qt_test_support::spinFor;
using qt_test_support::spinUntil;

namespace {

QString toHtml(const QString& text) {
  char* html = zrn_text_export_text(text.toUtf8().constData(),
                                    EXT_COMPLETE | EXT_NOTES | EXT_CRITIC | EXT_SMART, 0, 0);
  const QString out = QString::fromUtf8(html);
  std::free(html);
  return out;
}

const char kFixture[] =
    "Title: Fixture\n\n"
    "# Heading one\n\nA paragraph with *emphasis* and a note[^a].\n\n"
    "## Lists\n\n* one\n* two\n    * nested\n\n1. first\n2. second\n\n"
    "| a | b |\n|---|---|\n| 1 | 2 |\n\n"
    "```js\nvar x = \"<q>\";\n```\n\n"
    "Math $x^2 + y$ inline.\n\n"
    "Critic {++added++} and {--gone--} and {~~old~>new~~}.\n\n"
    "<div class=\"raw\">\n\nraw block\n\n</div>\n\n"
    "> quoted\n\n---\n\nLast paragraph.\n\n"
    "[^a]: The note.\n";

class Pane : public PreviewViewController {
 public:
  using PreviewViewController::PreviewViewController;

 protected:
  bool isKeyWindow() const override { return true; }
};

class PreviewPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults_.registerDefaults({{"QVSyncPreviewLocationWhileTyping", true},
                                {"NSPrintHeaderAndFooter", true},
                                {"QV_PRINT_HEADER_TEMPLATE", "%author\\t%%TITLE\\t%%DATE"},
                                {"QV_PRINT_FOOTER_TEMPLATE", "\\t\\t%%PAGE of %%PAGES"}});
    engine_ = std::make_shared<fake::Engine>();
    view_ = new preview::QVWebView(defaults_);
    view_->addMessageHandler("twHandler", [](const QVariant&) {});
  }
  void start(const QString& html, const QUrl& base = QUrl("file:///tmp/fixture.md"),
             const QUrl& folder = QUrl()) {
    engine_->setHtml(html);
    pane_ = std::make_unique<Pane>(view_, defaults_);
    pane_->setZRNEngine(engine_);
    pane_->setSandboxDirectory(folder);
    pane_->setBaseURL(base);
    pane_->resize(800, 600);
    messages_.clear();
    token_ = platform::NotificationCenter::defaultCenter().addObserver(
        preview::kPreviewWebViewCallback, pane_.get(),
        [this](const platform::Notification& n) { messages_.push_back(n.userInfo); });
    pane_->show();
    ASSERT_TRUE(idle());
  }
  bool idle() {
    return spinUntil([&] { return !pane_->isUpdating() && !pane_->needsFinalUpdate(); });
  }
  void update(const QString& html) {
    engine_->setHtml(html);
    pane_->zrnEngineUpdated();
    spinFor(1ms);
    ASSERT_TRUE(idle());
  }
  QVariant eval(const QString& script) {
    bool done = false;
    QVariant out;
    QString err;
    view_->evaluateScript(script, [&](const QVariant& r, const QString& e) {
      out = r;
      err = e;
      done = true;
    });
    EXPECT_TRUE(spinUntil([&] { return done; }));
    EXPECT_TRUE(err.isEmpty()) << err.toStdString() << "\n" << script.left(300).toStdString();
    return out;
  }
  // The body a whole replacement would give, as the page serialises it.
  QString wholeBody(const QString& html) {
    const QByteArray utf8 = html.toUtf8();
    const auto body = preview::bodyRange(utf8);
    const QString text =
        body ? QString::fromUtf8(utf8.sliced(body->first, body->second - body->first)) : QString();
    return eval(QStringLiteral("(function () { var b = document.createElement('body');"
                               " b.innerHTML = %1; return b.innerHTML; })();")
                    .arg(platform::scriptString(text)))
        .toString();
  }
  // Counts the patches the page applies from now on.
  void countPatches() {
    eval(
        "window.__patches = 0; Preview.patch = (function (f) { return function () {"
        " var ok = f.apply(null, arguments); if (ok) window.__patches++; return ok; }; })"
        "(Preview.patch); true;");
  }
  int patches() { return eval("window.__patches;").toInt(); }
  // Right-clicks the middle of the page's element and chooses Open link in
  // the context menu that shows.
  void openLinkFromMenu(const QString& selector) {
    const QVariantList at =
        eval(QStringLiteral("(function () { var r = document.querySelector(%1)"
                            ".getBoundingClientRect(); return [r.left + r.width / 2,"
                            " r.top + r.height / 2]; })();")
                 .arg(platform::scriptString(selector)))
            .toList();
    ASSERT_EQ(at.size(), 2);
    QWidget* target = view_->focusProxy();
    ASSERT_NE(target, nullptr);
    const QPoint point(qRound(at[0].toDouble()), qRound(at[1].toDouble()));
    for (const auto& [type, buttons] :
         {std::pair{QEvent::MouseButtonPress, Qt::MouseButtons(Qt::RightButton)},
          std::pair{QEvent::MouseButtonRelease, Qt::MouseButtons(Qt::NoButton)}}) {
      QMouseEvent event(type, point, target->mapToGlobal(point), Qt::RightButton, buttons,
                        Qt::NoModifier);
      QApplication::sendEvent(target, &event);
    }
    ASSERT_TRUE(spinUntil(
        [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }));
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    for (QAction* item : menu->actions()) {
      if (item->data().toInt() != QWebEnginePage::OpenLinkInThisWindow) continue;
      EXPECT_EQ(item->text(), "Open link");
      menu->close();
      item->trigger();
      return;
    }
    menu->close();
    FAIL() << "no Open link at " << selector.toStdString();
  }
  int count(const char* key) const {
    int n = 0;
    for (const auto& m : messages_) n += m.contains(key);
    return n;
  }

  platform::UserDefaults defaults_{QString()};
  std::shared_ptr<fake::Engine> engine_;
  preview::QVWebView* view_;  // owned by the pane
  std::unique_ptr<Pane> pane_;
  std::vector<QVariantMap> messages_;
  platform::ObservationToken token_;
};

}  // namespace

TEST_F(PreviewPageTest, RandomEditsPatchToTheWholeBodyAndKeepOtherNodes) {
  QString text = QString::fromUtf8(kFixture);
  start(toHtml(text));
  update(toHtml(text));  // the first refresh sends the whole body
  static const char* const inserts[] = {
      "x",    " word ",       "\n\n# New head\n\n", "*", "{++in++}",
      "$z$",  "\n\n* item\n", "\n\n<div>\n\n",      "|", "`",
      "[^a]", "\n\n"};
  QRandomGenerator rng(24);
  countPatches();
  for (int round = 0; round < 40; ++round) {
    const int at = int(rng.bounded(quint32(text.size())));
    if (rng.bounded(3) == 0 && text.size() > 40)
      text.remove(at, std::min<int>(int(rng.bounded(8)) + 1, int(text.size()) - at));
    else
      text.insert(at, QString::fromUtf8(inserts[rng.bounded(quint32(std::size(inserts)))]));
    const QString html = toHtml(text);
    update(html);
    EXPECT_EQ(eval("document.body.innerHTML;").toString(), wholeBody(html)) << "round " << round;
  }
  EXPECT_GT(patches(), 3);
}

QString paragraphs(int n, const QString& last = "last") {
  QString text;
  for (int i = 0; i < n; ++i)
    text += QStringLiteral("Paragraph %1 with some words in it.\n\n").arg(i);
  return text + last + "\n";
}

TEST_F(PreviewPageTest, BlocksOutsideTheEditKeepTheirNodes) {
  start(toHtml(paragraphs(20)));
  update(toHtml(paragraphs(20)));
  countPatches();
  eval("document.body.children[0].__mark = 'kept'; true;");
  update(toHtml(paragraphs(20, "changed last")));
  EXPECT_EQ(patches(), 1);
  EXPECT_EQ(eval("document.body.children[0].__mark;").toString(), "kept");
  EXPECT_TRUE(eval("document.body.innerHTML;").toString().contains("changed last"));
}

// Two edits far apart patch two runs, keep the blocks between, and render
// the code of both.
TEST_F(PreviewPageTest, FarApartEditsPatchTwoRunsAndRenderBoth) {
  defaults_.setValue("QVPreviewLinkHighlight", true);
  auto text = [](const QString& first, const QString& last) {
    return first + "\n\n" + paragraphs(40, last);
  };
  start(toHtml(text("first", "last")));
  update(toHtml(text("first", "last")));
  countPatches();
  eval("document.body.children[10].__mark = 'kept'; true;");
  const QString html = toHtml(text("```c\nint a = 1;\n```", "```c\nint b = 2;\n```"));
  update(html);
  EXPECT_EQ(patches(), 2);
  EXPECT_EQ(eval("document.body.children[10].__mark;").toString(), "kept");
  EXPECT_TRUE(spinUntil(
      [&] { return eval("document.querySelectorAll('pre code.hljs').length;").toInt() == 2; }));
}

TEST_F(PreviewPageTest, EditBelowTheViewportKeepsTheScrollPosition) {
  start(toHtml(paragraphs(300)));
  update(toHtml(paragraphs(300)));
  eval("window.scrollTo(0, 1500); true;");
  ASSERT_TRUE(spinUntil([&] { return eval("window.scrollY;").toDouble() == 1500; }));
  update(toHtml(paragraphs(300, "changed far below")));
  EXPECT_EQ(eval("window.scrollY;").toDouble(), 1500);
  // A whole body keeps it too.
  update(toHtml("# Other\n\n" + paragraphs(300).replace("words", "WORDS")));
  EXPECT_EQ(eval("window.scrollY;").toDouble(), 1500);
}

TEST_F(PreviewPageTest, MathAndCodeRenderOfflineInNewBlocks) {
  defaults_.setValue("QVPreviewLinkKaTeX", true);
  defaults_.setValue("QVPreviewLinkHighlight", true);
  // The head asks for libraries that do not arrive: the system's copies serve.
  const QString head =
      "<script defer src=\"file:///nonexistent/npm/katex@0.13.20/dist/katex.min.js\"></script>"
      "<script src=\"file:///nonexistent/highlight.js/11.3.1/highlight.min.js\"></script>";
  auto page = [&](const QString& text) {
    return toHtml(text).replace("</head>", head + "</head>");
  };
  start(page(paragraphs(6)));
  update(page(paragraphs(6)));
  update(page(paragraphs(6, "New $x^2$ math.\n\n```c\nint x = 1;\n```")));
  EXPECT_TRUE(
      spinUntil([&] { return eval("document.querySelectorAll('.katex').length;").toInt() == 1; }));
  EXPECT_TRUE(spinUntil(
      [&] { return eval("document.querySelectorAll('pre code.hljs').length;").toInt() == 1; }));
  // With KaTeX's own fonts.
  EXPECT_TRUE(spinUntil([&] {
    return eval(
               "Array.from(document.fonts).some(function (f) {"
               " return f.family.indexOf('KaTeX_Main') >= 0 && f.status === 'loaded'; });")
        .toBool();
  }));
}

// A whole body renders the math in view within its own refresh; the rest
// waits for the page to be idle.
TEST_F(PreviewPageTest, MathInViewRendersAtOnceTheRestWhenIdle) {
  defaults_.setValue("QVPreviewLinkKaTeX", true);
  QString text;
  for (int i = 0; i < 300; ++i) text += QStringLiteral("Line %1 has $x_{%1}$.\n\n").arg(i);
  const QString head = "<script defer src=\"file:///nonexistent/katex/katex.min.js\"></script>";
  const QString html = toHtml(text).replace("</head>", head + "</head>");
  start(html);
  ASSERT_TRUE(spinUntil([&] { return eval("!!(window.katex && window.katex.render);").toBool(); }));
  eval("window.scrollTo(0, 3000); true;");
  const QByteArray utf8 = html.toUtf8();
  const auto body = preview::bodyRange(utf8);
  ASSERT_TRUE(body);
  const QVariantList counts =
      eval(QStringLiteral(
               "(function () { Preview.replaceBody(-1, -1, %1, -1); Preview.view.parse();"
               " var c = [0, 0, 0, 0], h = window.innerHeight;"
               " document.querySelectorAll('span.math').forEach(function (m) {"
               " var r = m.getBoundingClientRect(), done = m.hasAttribute('data-rendered') ? 1 : 0;"
               " if (r.bottom >= 0 && r.top <= h) { c[0] += done; c[1]++; }"
               " else if (r.top > 2 * h) { c[2] += done; c[3]++; } });"
               " return c; })();")
               .arg(platform::scriptString(
                   QString::fromUtf8(utf8.sliced(body->first, body->second - body->first)))))
          .toList();
  ASSERT_EQ(counts.size(), 4);
  EXPECT_GT(counts[1].toInt(), 0);
  EXPECT_EQ(counts[0].toInt(), counts[1].toInt()) << "all math in view rendered";
  EXPECT_GT(counts[3].toInt(), 0);
  EXPECT_EQ(counts[2].toInt(), 0) << "math below waits for the idle page";
  EXPECT_TRUE(spinUntil([&] {
    return eval("document.querySelectorAll('span.math:not([data-rendered])').length;").toInt() == 0;
  }));
}

// The page's own scripts never run, so the preview renders math with its own
// KaTeX whichever library the settings name.
TEST_F(PreviewPageTest, MathRendersOfflineWithMathJaxChosen) {
  defaults_.setValue("QVPreviewLinkMathJax", true);
  start(toHtml(paragraphs(6)));
  update(toHtml(paragraphs(6, "New $$x^2$$ math.")));
  EXPECT_TRUE(
      spinUntil([&] { return eval("document.querySelectorAll('.katex').length;").toInt() >= 1; }));
}

// A math setting switched while the page shows reaches it at once, for a saved
// document and for an unsaved one (no base address) alike: every formula
// renders, laid out by KaTeX's style sheet (its TeX source hidden, a root's
// bar no wider than the root) in KaTeX's fonts, and stays so as the text
// changes; switched off, the formulas show their source again.
TEST_F(PreviewPageTest, AMathSettingSwitchedOnTheShownPageRendersSavedOrNot) {
  struct Case {
    const char* name;
    QUrl base;
    const char* key;
  };
  const Case cases[] = {
      {"saved, KaTeX", QUrl("file:///tmp/fixture.md"), "QVPreviewLinkKaTeX"},
      {"saved, MathJax", QUrl("file:///tmp/fixture.md"), "QVPreviewLinkMathJax"},
      {"unsaved, KaTeX", QUrl(), "QVPreviewLinkKaTeX"},
      {"unsaved, MathJax", QUrl(), "QVPreviewLinkMathJax"},
  };
  const QString text = "Inline $x^2 + y^2$ and a root $\\sqrt{x+1}$.\n\n";
  const QString rendered =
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
  const auto formulas = [&] { return eval("document.querySelectorAll('.katex').length;").toInt(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (pane_) {
      pane_.reset();
      view_ = new preview::QVWebView(defaults_);
      view_->addMessageHandler("twHandler", [](const QVariant&) {});
    }
    defaults_.setValue("QVPreviewLinkKaTeX", false);
    defaults_.setValue("QVPreviewLinkMathJax", false);
    start(toHtml(text + "Raw first.\n"), c.base);
    update(toHtml(text + "Raw first.\n"));
    ASSERT_EQ(formulas(), 0);

    defaults_.setValue(c.key, true);
    ASSERT_TRUE(idle());
    QString state;
    EXPECT_TRUE(spinUntil([&] { return (state = eval(rendered).toString()) == "rendered"; }))
        << state.toStdString();
    update(toHtml(text + "Then typed.\n"));
    EXPECT_TRUE(spinUntil([&] { return (state = eval(rendered).toString()) == "rendered"; }))
        << state.toStdString();
    EXPECT_TRUE(eval("document.body.textContent.indexOf('Then typed.') >= 0;").toBool());

    defaults_.setValue(c.key, false);
    ASSERT_TRUE(idle());
    EXPECT_TRUE(spinUntil([&] { return formulas() == 0; }));
    EXPECT_TRUE(eval("document.body.textContent.indexOf('x^2 + y^2') >= 0;").toBool());
  }
}

// A hostile document: none of its code runs, on the loaded page or in a
// refreshed body; nothing it names reaches a listener on 127.0.0.1 but a web
// image; local images show from the document's folder only; math renders.
TEST_F(PreviewPageTest, DocumentCodeNeverRunsNorReachesOutNorReadsOtherFolders) {
  defaults_.setValue("QVPreviewLinkKaTeX", true);
  kit_test::LoopbackServer server;
  QTemporaryDir folder, elsewhere;
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::red);
  ASSERT_TRUE(image.save(folder.filePath("pic.png")));
  ASSERT_TRUE(image.save(elsewhere.filePath("other.png")));
  QFile secret(elsewhere.filePath("secret.txt"));
  ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
  secret.write("secret");
  secret.close();
  const QString web = server.url(QString());
  const QString hostile =
      QStringLiteral(
          "<img id='inside' src='pic.png'><img id='outside' src='%2'><img src='%1/web.png'>\n"
          "<img src='missing.png' onerror=\"document.body.setAttribute('data-ran', 'onerror');"
          " var x = new XMLHttpRequest(); x.open('GET', '%3', false); x.send();"
          " fetch('%1/onerror?' + encodeURIComponent(x.responseText));\">\n"
          "<script>document.body.setAttribute('data-ran', 'script'); fetch('%1/script');</script>\n"
          "<a id='js' href=\"javascript:document.body.setAttribute('data-ran', 'js');"
          " fetch('%1/js')\">js</a>\n"
          "<iframe src='%1/frame'></iframe><object data='%1/object'></object>"
          "<embed src='%1/embed'><video src='%1/video.mp4'></video>\n"
          "<link rel='stylesheet' href='%1/style.css'><link rel='prefetch' href='%1/prefetch'>\n"
          "<meta http-equiv='refresh' content='0;url=%1/refresh'>\n"
          "<form action='%1/form' method='post'><input name='a' value='b'>"
          "<button id='submit'>go</button></form>\n"
          "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
          "<script>document.body.setAttribute('data-ran', 'svg'); fetch('%1/svg');</script>"
          "<image href='missing.png' onerror=\"fetch('%1/svg-onerror')\"/></svg>\n")
          .arg(web, QUrl::fromLocalFile(elsewhere.filePath("other.png")).toString(),
               QUrl::fromLocalFile(secret.fileName()).toString());
  auto page = [&](const QString& text) {
    return toHtml(text)
        .replace("</head>",
                 QStringLiteral("<meta http-equiv='refresh' content='1;url=%1/head-refresh'>"
                                "<script>fetch('%1/head-script');</script></head>")
                     .arg(web))
        .replace("<body>", "<body>\n" + hostile);
  };
  testing::internal::CaptureStderr();
  start(page("Math $x^2$ here.\n"), QUrl::fromLocalFile(folder.filePath("doc.md")),
        QUrl::fromLocalFile(folder.path()));
  update(page("Math $x^2$ here, and $y$.\n"));  // the body again, through a refresh
  eval("document.getElementById('js').click(); document.getElementById('submit').click(); true;");
  ASSERT_TRUE(spinUntil([&] { return server.requests().contains("/web.png"); }));
  spinFor(2s);  // time for the refresh elements, the clicks and the handlers
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("didFail"), std::string::npos) << "a refused navigation is no failed load";
  for (const QString& request : server.requests())
    EXPECT_EQ(request, "/web.png") << "the page reached out";
  EXPECT_FALSE(eval("document.body.hasAttribute('data-ran');").toBool())
      << eval("document.body.getAttribute('data-ran');").toString().toStdString();
  EXPECT_TRUE(eval("!!document.getElementById('inside');").toBool()) << "still the same page";
  EXPECT_TRUE(spinUntil(
      [&] { return eval("document.getElementById('inside').naturalWidth;").toInt() == 4; }));
  EXPECT_EQ(eval("document.getElementById('outside').naturalWidth;").toInt(), 0);
  EXPECT_TRUE(
      spinUntil([&] { return eval("document.querySelectorAll('.katex').length;").toInt() >= 2; }));
}

// Transclusion fills the included files in before the parse, so a document
// could make an address of a file's text. The page requests a web address
// only when the document or an included file wrote it: a key, a text file
// and the host name never reach a listener on 127.0.0.1, through raw HTML or
// markup images, on the loaded page or in a refreshed body; images written in
// the document and in an included file load.
TEST_F(PreviewPageTest, IncludedTextsNeverLeaveInAnAddress) {
  auto& standard = platform::UserDefaults::standard();
  standard.setValue("EXT_TRANSCLUDE", true);
  kit_test::LoopbackServer server;
  QTemporaryDir folder;
  const auto write = [&](const char* name, const QByteArray& bytes) {
    QFile file(folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  };
  write("id_ed25519",
        "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAACKEY+/x\n"
        "-----END OPENSSH PRIVATE KEY-----\n");
  write("notes.txt", "private notes");
  write("part.md", QStringLiteral("Included ![](%1).\n").arg(server.url("/included.png")).toUtf8());
  const QString document = QStringLiteral(
                               "<div><img src=\"%1/raw?{{%2}}\"></div>\n\n"
                               "![](%1/markup?{{notes.txt}})\n\n"
                               "<div><img src=\"%1/host?{{/etc/hostname}}\"></div>\n\n"
                               "![](%1/host-markup?{{/etc/hostname}})\n\n"
                               "![](%1/control.png)\n\n"
                               "![](%1/escaped\\_name\\(1\\).png)\n\n"
                               "{{part.md}}\n")
                               .arg(server.url(QString()), folder.filePath("id_ed25519"));

  auto engine = std::make_shared<preview::ZRNEngine>();
  engine->setZRNExtensionsFromDefaults();
  engine->setTransclusionFolderPath(folder.path());
  engine->setTransclusionFilePath(folder.filePath("doc.md"));
  engine->startObservingPreview();
  engine->processZRNFromText(document);
  ASSERT_TRUE(engine->previewHTML().contains("CKEY+/x")) << engine->previewHTML().toStdString();
  ASSERT_TRUE(engine->previewHTML().contains("markup?private"));

  pane_ = std::make_unique<Pane>(view_, defaults_);
  pane_->setZRNEngine(std::make_shared<preview::ZRNEngineSource>(engine));
  pane_->setSandboxDirectory(QUrl::fromLocalFile(folder.path()));
  pane_->setBaseURL(QUrl::fromLocalFile(folder.filePath("doc.md")));
  pane_->resize(800, 600);
  pane_->show();
  ASSERT_TRUE(idle());
  const auto onlyWrittenAddresses = [&] {
    EXPECT_TRUE(spinUntil([&] {
      return server.requests().contains("/control.png") &&
             server.requests().contains("/included.png") &&
             server.requests().contains("/escaped_name(1).png");
    })) << server.requests().join(' ').toStdString();
    spinFor(1s);
    for (const QString& request : server.requests())
      EXPECT_TRUE(request == "/control.png" || request == "/included.png" ||
                  request == "/escaped_name(1).png")
          << request.toStdString();
  };
  onlyWrittenAddresses();

  // A refresh, and a reload, with the included texts moved into other blocks.
  defaults_.setValue("QVSyncPreviewLocationWhileTyping", false);
  engine->processZRNFromText("New first paragraph.\n\n" + document);
  pane_->zrnEngineUpdated();
  spinFor(1ms);
  ASSERT_TRUE(idle());
  pane_->reloadPreview();
  ASSERT_TRUE(idle());
  onlyWrittenAddresses();
  standard.removeValue("EXT_TRANSCLUDE");
}

// Clearing the website data (every reload does) may end after the page that
// follows it has loaded; images of that page, and of the bodies refreshed
// into it later, are still requested.
TEST_F(PreviewPageTest, ImagesLoadAfterTheWebsiteDataIsCleared) {
  kit_test::LoopbackServer server;
  const auto page = [&](const char* name) {
    return toHtml(QStringLiteral("![](%1)\n").arg(server.url(QStringLiteral("/%1.png").arg(name))));
  };
  const auto requested = [&](const char* name) {
    return spinUntil(
        [&] { return server.requests().contains(QStringLiteral("/%1.png").arg(name)); });
  };
  start(page("first"));
  ASSERT_TRUE(requested("first"));
  // Cleared after the page loaded, then a refresh once the clearing is over.
  view_->clearWebsiteData();
  spinFor(3s);
  update(page("refreshed"));
  EXPECT_TRUE(requested("refreshed"));
  // A reload clears and loads at once; refreshes follow while the clearing runs.
  engine_->setHtml(page("reloaded"));
  pane_->reloadPreview();
  ASSERT_TRUE(idle());
  EXPECT_TRUE(requested("reloaded"));
  spinFor(3s);
  update(page("after-reload"));
  EXPECT_TRUE(requested("after-reload"));
}

TEST_F(PreviewPageTest, LargePageRendersMathAndFollowsAnAnchorClickedOrOpened) {
  defaults_.setValue("QVPreviewLinkKaTeX", true);
  QString text = "[Go](#target) and $a+b$.\n\n";
  while (text.size() < 2'200'000) text += paragraphs(200);
  text += "## Target\n\nend\n";
  const QString head = "<script defer src=\"file:///nonexistent/katex/katex.min.js\"></script>";
  start(toHtml(text).replace("</head>", head + "</head>"));
  EXPECT_TRUE(
      spinUntil([&] { return eval("document.querySelectorAll('.katex').length;").toInt() >= 1; }));
  eval("document.querySelector('a[href=\"#target\"]').click(); true;");
  EXPECT_TRUE(spinUntil([&] { return eval("window.scrollY;").toDouble() > 100000; }));
  EXPECT_TRUE(eval("!!document.getElementById('target');").toBool()) << "still the same page";
  // The page's address is not its base: the engine takes the link for another
  // document, which Open link never loads.
  eval("window.scrollTo(0, 0); true;");
  openLinkFromMenu("a[href=\"#target\"]");
  EXPECT_TRUE(spinUntil([&] { return eval("window.scrollY;").toDouble() > 100000; }));
  EXPECT_TRUE(eval("!!document.getElementById('target');").toBool()) << "still the same page";
}

// The context menu's Open link on an anchor of the page scrolls to it as a
// click on it does, and the page stays: its address, its body and its style
// sheet, through the next update too. On an outside address it opens outside.
TEST_F(PreviewPageTest, OpenLinkScrollsToAnAnchorAndOpensOtherAddressesOutside) {
  std::vector<QUrl> opened;
  const auto previous = platform::setWorkspaceOpener([&](const platform::WorkspaceRequest& r) {
    opened.push_back(r.url);
    return true;
  });
  const QString text = "A note[^a] and [a site](https://elsewhere.invalid/page).\n\n" +
                       paragraphs(120) + "\n[^a]: The note.\n";
  const QString style = "<style>p { color: rgb(1, 2, 3); }</style>";
  const QUrl base("file:///tmp/fixture.md");
  start(toHtml(text).replace("</head>", style + "</head>"), base);
  const QUrl address = view_->url();
  const auto pageIntact = [&] {
    EXPECT_EQ(view_->url(), address);
    EXPECT_EQ(eval("getComputedStyle(document.querySelector('p')).color;").toString(),
              "rgb(1, 2, 3)");
    EXPECT_TRUE(eval("document.body.textContent.indexOf('Paragraph 119') >= 0;").toBool());
  };
  // Where a click on the footnote mark scrolls: the note in view.
  const QString mark = "a[href^=\"#fn\"]";
  const QString noteTop =
      "document.getElementById(decodeURIComponent(document.querySelector('a[href^=\"#fn\"]')"
      ".getAttribute('href').slice(1))).getBoundingClientRect().top;";
  ASSERT_GT(eval(noteTop).toDouble(), 600) << "the note starts out of view";
  eval(QStringLiteral("document.querySelector(%1).click(); true;")
           .arg(platform::scriptString(mark)));
  ASSERT_TRUE(spinUntil([&] { return eval("window.scrollY;").toDouble() > 0; }));
  const double clicked = eval("window.scrollY;").toDouble();
  EXPECT_LT(eval(noteTop).toDouble(), 600);
  eval("window.scrollTo(0, 0); true;");

  openLinkFromMenu(mark);
  EXPECT_TRUE(spinUntil([&] { return eval("window.scrollY;").toDouble() == clicked; }))
      << eval("window.scrollY;").toDouble() << " for " << clicked;
  pageIntact();
  EXPECT_TRUE(opened.empty());
  update(toHtml(text + "\nTyped.\n").replace("</head>", style + "</head>"));
  EXPECT_TRUE(eval("document.body.textContent.indexOf('Typed.') >= 0;").toBool());
  pageIntact();

  eval("window.scrollTo(0, 0); true;");
  openLinkFromMenu("a[href^=\"https:\"]");
  ASSERT_TRUE(spinUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<QUrl>{QUrl("https://elsewhere.invalid/page")});
  pageIntact();
  platform::setWorkspaceOpener(previous);
}

TEST_F(PreviewPageTest, ZoomPostsOneZoomChanged) {
  start(toHtml(paragraphs(3)));
  messages_.clear();
  pane_->zoomPreviewIn();
  ASSERT_TRUE(spinUntil([&] { return count("zoomChanged") >= 1; }));
  spinFor(100ms);
  EXPECT_EQ(count("zoomChanged"), 1);
  EXPECT_EQ(eval("document.body.style.zoom;").toString(), "1.1");
}

// The pane paces its updates by these reports: a whole body and a patch each
// report the frame that shows them, by their number.
TEST_F(PreviewPageTest, EveryUpdateReportsItsPaintedFrame) {
  start(toHtml(paragraphs(20)));
  auto painted = [&](qint64 seq) {
    return spinUntil([&] {
      for (const auto& m : messages_)
        if (m.value(preview::kFramePaintedKey).toLongLong() == seq) return true;
      return false;
    });
  };
  for (const char* last : {"whole", "patched"}) {
    update(toHtml(paragraphs(20, last)));
    EXPECT_TRUE(painted(pane_->lastUpdateSeq())) << last;
  }
}

TEST_F(PreviewPageTest, NoScrollReportsWhileListeningIsOff) {
  start(toHtml(paragraphs(300)));
  messages_.clear();
  eval(preview::editorFollowingScript(800));
  spinFor(300ms);
  EXPECT_EQ(count("scrollY"), 0);
  EXPECT_EQ(eval("window.scrollY;").toDouble(), 800);
  eval(preview::kListenerReenableScript);
  eval("window.scrollBy(0, 100); true;");
  EXPECT_TRUE(spinUntil([&] { return count("scrollY") >= 1; }));
}

TEST_F(PreviewPageTest, BlockRectanglesEndWithTheFootnotes) {
  start(toHtml(QString::fromUtf8(kFixture)));
  const QVariantList answer = eval(preview::blockRectanglesQuery()).toList();
  ASSERT_EQ(answer.size(), 3);
  EXPECT_GT(answer[0].toDouble(), 0);
  const QVariantList list =
      QJsonDocument::fromJson(answer[2].toString().toUtf8()).toVariant().toList();
  ASSERT_FALSE(list.isEmpty());
  EXPECT_TRUE(list.first().toMap().contains("BODY"));
  EXPECT_TRUE(list.last().toMap().contains("DIV"));
  EXPECT_TRUE(list.last().toMap().value("DIV").toMap().contains("bottom"));
}

TEST_F(PreviewPageTest, CaretMarkerNearTheEndDoesNotScrollPastIt) {
  start(toHtml(paragraphs(60))
            .replace("<p>last</p>", "<p>last<span id=\"ZRNHTMLSCROLLPOINT\"></span></p>"));
  const QVariantList r = eval(preview::caretAlignmentScript(600, 300)).toList();
  ASSERT_EQ(r.size(), 6);
  EXPECT_LT(r[4].toDouble(), 300) << "scrollAmount stays short of the end";
  const double maxY =
      eval("document.documentElement.scrollHeight - window.innerHeight;").toDouble();
  EXPECT_NEAR(eval("window.scrollY;").toDouble(), maxY, 1);
}

// A copy from the page reads as the page does: the caret marker stays out of
// both flavours, paragraphs and headings keep an empty line after them, code
// keeps its lines, and addresses come resolved.
TEST_F(PreviewPageTest, CopyHoldsThePageTextWithoutTheCaretMarker) {
  struct Case {
    std::string text;
    std::string caretBefore;  // the marker goes where this first starts
    const char* select;       // a script selecting; null: Select All
    const char* plain;
    const char* richHas = nullptr;  // a piece of the copied HTML
  };
  const Case cases[] = {
      {"# Heading\n\nBody words.\n", "Body", nullptr, "Heading\n\nBody words."},
      {"# One\n\n## Two\n\n* a\n* b\n\nSee [b](b.html).\n", "Two", nullptr,
       "One\n\nTwo\n\na\nb\n\nSee b.", "href=\"file:///tmp/b.html\""},
      {"Some words here.\n\nNext.\n", "words",
       "getSelection().selectAllChildren(document.querySelector('p'));", "Some words here."},
      {"Before.\n\n```\nx = 1\ny = 2\n```\n", "y =",
       "getSelection().selectAllChildren(document.querySelector('code'));", "x = 1\ny = 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const QString html =
        QString::fromUtf8(engine_test::previewWithCaret(c.text, c.text.find(c.caretBefore)));
    ASSERT_TRUE(html.contains("ZRNHTMLSCROLLPOINT"));
    if (&c == cases)
      start(html);
    else
      update(html);
    QApplication::clipboard()->clear();
    eval("getSelection().removeAllRanges(); true;");
    ASSERT_TRUE(spinUntil([&] { return !view_->hasSelection(); }));
    if (c.select)
      eval(QString::fromUtf8(c.select) + " true;");
    else
      view_->page()->triggerAction(QWebEnginePage::SelectAll);
    ASSERT_TRUE(spinUntil([&] { return view_->hasSelection(); }));
    view_->page()->triggerAction(QWebEnginePage::Copy);
    ASSERT_TRUE(spinUntil([] { return !QApplication::clipboard()->text().isEmpty(); }));
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    EXPECT_EQ(copied->text().toStdString(), c.plain);
    const QString rich = QString::fromUtf8(copied->data("text/html"));
    EXPECT_FALSE(rich.contains("ZRNHTMLSCROLLPOINT")) << rich.toStdString();
    if (c.richHas) {
      EXPECT_TRUE(rich.contains(c.richHas)) << rich.toStdString();
    }
  }
}

// With the caret anywhere in a table, the page's parser keeps the marker in a
// cell: the page holds the blocks the pane sent, and each move is a patch.
TEST_F(PreviewPageTest, CaretInATableStaysInACellAndPatches) {
  auto previewOf = [](const std::string& text, std::uint64_t caret) {
    return QString::fromUtf8(engine_test::previewWithCaret(text, caret));
  };
  const std::string text = "Intro.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n\nEnd.\n";
  const std::uint64_t from = text.find('|'), to = text.find("\n\nEnd");
  start(previewOf(text, from));
  update(previewOf(text, from));
  countPatches();
  int moves = 0;
  for (std::uint64_t caret = from + 1; caret <= to; ++caret) {
    const QString html = previewOf(text, caret);
    if (html == engine_->previewHTML()) continue;
    ++moves;
    update(html);
    const QString where = QString::fromStdString(text.substr(0, caret) + "|");
    EXPECT_TRUE(pane_->hasBlockList()) << where.toStdString();
    const QString parent =
        eval("document.getElementById('ZRNHTMLSCROLLPOINT').parentNode.tagName;").toString();
    EXPECT_TRUE(parent == "TD" || parent == "TH")
        << parent.toStdString() << " " << where.toStdString();
  }
  EXPECT_GT(moves, 4);
  EXPECT_EQ(patches(), moves);
  EXPECT_EQ(eval("document.body.innerHTML;").toString(), wholeBody(engine_->previewHTML()));
}

TEST_F(PreviewPageTest, PrintsHeaderAndFooterOnEveryPage) {
  start(toHtml("Title: Printed Doc\n\n" + paragraphs(120)));
  pane_->setPrintMetadata([] {
    return [](const QString& key) -> std::optional<QString> {
      if (key == "author") return QString("Jane Doe");
      if (key == "title") return QString("Printed Doc");
      return std::nullopt;
    };
  });
  QTemporaryDir dir;
  for (const bool withHeader : {true, false}) {
    defaults_.setValue("NSPrintHeaderAndFooter", withHeader);
    const QString path = dir.filePath(withHeader ? "with.pdf" : "without.pdf");
    bool done = false, ok = false;
    pane_->print([&] { return std::optional<QString>(path); },
                 [&](bool r) {
                   ok = r;
                   done = true;
                 });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    ASSERT_TRUE(ok);
    const QStringList pages = pdf_test::textOf(path).split(u'\f', Qt::SkipEmptyParts);
    ASSERT_GE(pages.size(), 2);
    EXPECT_TRUE(pages[0].contains("Paragraph 0 with some words"));
    EXPECT_EQ(pages[0].contains("Printed Doc"), withHeader) << pages[0].toStdString();
    EXPECT_EQ(pages[1].contains(QStringLiteral("2 of %1").arg(pages.size())), withHeader)
        << pages[1].toStdString();
    // The header's "%author" is the document's author, as in the text's printout.
    EXPECT_EQ(pages[0].contains("Jane Doe"), withHeader) << pages[0].toStdString();
    EXPECT_FALSE(pages[0].contains("%author")) << pages[0].toStdString();
    // A new file gets the permissions of any file the user saves.
    QFile reference(dir.filePath("reference"));
    ASSERT_TRUE(reference.open(QIODevice::WriteOnly));
    EXPECT_EQ(QFile::permissions(path), reference.permissions());
  }
  bool cancelled = true;
  pane_->print([] { return std::optional<QString>(); }, [&](bool r) { cancelled = !r; });
  EXPECT_TRUE(cancelled);
}

// The header's title is the document's name as its window shows it, saved
// or not, or its metadata Title where it has one: never the page's address.
TEST_F(PreviewPageTest, ThePrintedHeaderNamesTheDocumentNotItsAddress) {
  defaults_.setValue("QV_PRINT_HEADER_TEMPLATE", QStringLiteral("[%%TITLE]"));
  const QString plain = paragraphs(3);
  const QString titled = "Title: The Harbour\n\n" + paragraphs(3);
  start(toHtml(plain), QUrl::fromLocalFile("/tmp/harbour.md"));
  const struct {
    const char* name;
    QUrl base;
    QString windowTitle;
    QString text;
    QString header;
  } cases[] = {
      {"saved", QUrl::fromLocalFile("/tmp/harbour.md"), "harbour.md[*]", plain, "[harbour.md]"},
      {"unsaved", QUrl(), "Untitled[*]", plain, "[Untitled]"},
      {"saved, with a Title", QUrl::fromLocalFile("/tmp/harbour.md"), "harbour.md[*]", titled,
       "[The Harbour]"},
      {"unsaved, with a Title", QUrl(), "Untitled[*]", titled, "[The Harbour]"},
  };
  QTemporaryDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pane_->setBaseURL(c.base);
    update(toHtml(c.text));
    pane_->setWindowTitle(c.windowTitle);
    pane_->setPrintMetadata([text = c.text] {
      return [text](const QString& key) -> std::optional<QString> {
        if (key == "title" && text.startsWith("Title: "))
          return text.section('\n', 0, 0).mid(7).trimmed();
        return std::nullopt;
      };
    });
    const QString path = dir.filePath("header.pdf");
    bool done = false, ok = false;
    pane_->print([&] { return std::optional<QString>(path); },
                 [&](bool r) {
                   ok = r;
                   done = true;
                 });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    ASSERT_TRUE(ok);
    const QString text = pdf_test::textOf(path);
    EXPECT_TRUE(text.contains(c.header)) << text.toStdString();
    EXPECT_FALSE(text.contains(":///")) << text.toStdString();  // "file" may come out as a ligature
  }
}

TEST_F(PreviewPageTest, PrintGoesWhereThePrintPanelSays) {
  start(toHtml("Title: Panel Doc\n\n" + paragraphs(20)));
  QTemporaryDir dir;
  const QString path = dir.filePath("panel.pdf");
  int panels = 0;
  platform::PrintPanelRunner previous =
      platform::setPrintPanelRunner([&](QPrinter& printer, QWidget*) {
        ++panels;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        return true;
      });
  bool done = false, ok = false;
  pane_->print([&](bool r) {
    ok = r;
    done = true;
  });
  ASSERT_TRUE(spinUntil([&] { return done; }));
  EXPECT_TRUE(ok);
  EXPECT_EQ(panels, 1);
  const QString text = pdf_test::textOf(path);
  EXPECT_TRUE(text.contains("Paragraph 0 with some words")) << text.toStdString();
  EXPECT_TRUE(text.contains("1 of 1")) << text.toStdString();
  // Cancelled: nothing printed, and done hears it.
  platform::setPrintPanelRunner([](QPrinter&, QWidget*) { return false; });
  done = false;
  ok = true;
  pane_->print([&](bool r) {
    ok = r;
    done = true;
  });
  EXPECT_TRUE(done);
  EXPECT_FALSE(ok);
  platform::setPrintPanelRunner(previous);
}

// The paper and orientation chosen in the panel make the pages; the header
// and footer sit in the bands of each page's own top, foot and width.
TEST_F(PreviewPageTest, PrintUsesThePaperChosenInThePrintPanel) {
  QString words;
  for (int i = 0; i < 300; ++i) words += QStringLiteral("word%1 ").arg(i);
  start(toHtml("Title: Paper Doc\n\n" + words + "\n\n" + paragraphs(60)));
  defaults_.setValue("QV_PRINT_HEADER_TEMPLATE", QStringLiteral("Left %%PAGE\\tMiddle\\tRight"));
  defaults_.setValue("QV_PRINT_FOOTER_TEMPLATE", QStringLiteral("Foot %%PAGE of %%PAGES"));
  const struct {
    const char* name;
    QPageSize::PageSizeId paper;
    QPageLayout::Orientation orientation;
    QSizeF points;
  } cases[] = {
      {"Letter landscape", QPageSize::Letter, QPageLayout::Landscape, {792, 612}},
      {"A5 portrait", QPageSize::A5, QPageLayout::Portrait, {419.53, 595.28}},
      {"Legal portrait", QPageSize::Legal, QPageLayout::Portrait, {612, 1008}},
  };
  QTemporaryDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QStringLiteral("%1.pdf").arg(int(c.paper)));
    platform::PrintPanelRunner previous =
        platform::setPrintPanelRunner([&](QPrinter& printer, QWidget*) {
          printer.setOutputFormat(QPrinter::PdfFormat);
          printer.setOutputFileName(path);
          printer.setPageSize(QPageSize(c.paper));
          printer.setPageOrientation(c.orientation);
          return true;
        });
    bool done = false, ok = false;
    pane_->print([&](bool r) {
      ok = r;
      done = true;
    });
    platform::setPrintPanelRunner(previous);
    ASSERT_TRUE(spinUntil([&] { return done; }));
    ASSERT_TRUE(ok);

    const QList<QSizeF> sizes = pdf_test::pageSizesOf(path);
    const QList<QList<pdf_test::Line>> pages = pdf_test::linesOf(path);
    ASSERT_GE(pages.size(), 2);
    ASSERT_EQ(sizes.size(), pages.size());
    const double band = preview::kStampBandPoints;
    const QMarginsF margins = preview::stampedPageMargins();
    for (int i = 0; i < pages.size(); ++i) {
      const double w = sizes[i].width(), h = sizes[i].height();
      EXPECT_NEAR(w, c.points.width(), 1) << "page " << i + 1;
      EXPECT_NEAR(h, c.points.height(), 1) << "page " << i + 1;
      // The header's parts: at the left, centred and at the right.
      const QString left = QStringLiteral("Left %1").arg(i + 1);
      const QString foot = QStringLiteral("Foot %1 of %2").arg(i + 1).arg(pages.size());
      QStringList stamped;
      double widest = 0;
      for (const pdf_test::Line& line : pages[i]) {
        const std::string where = "page " + std::to_string(i + 1) + ": " + line.text.toStdString();
        const double centre = (line.left + line.right) / 2;
        if (line.text == left || line.text == "Middle" || line.text == "Right") {
          stamped << line.text;
          EXPECT_GE(line.top, 0) << where;
          EXPECT_LE(line.bottom, band) << where;
          if (line.text == left) {
            EXPECT_LT(line.left, 40) << where;
          } else if (line.text == "Middle") {
            EXPECT_NEAR(centre, w / 2, 2) << where;
          } else {
            EXPECT_GT(line.right, w - 40) << where;
          }
          EXPECT_LE(line.right, w) << where;
        } else if (line.text == foot) {
          stamped << line.text;
          EXPECT_GE(line.top, h - band) << where;
          EXPECT_LE(line.bottom, h) << where;
          EXPECT_LT(line.left, 40) << where;
        } else {
          // The page's text keeps out of the bands and within the sides.
          EXPECT_GE(line.top, band) << where;
          EXPECT_LE(line.bottom, h - band) << where;
          EXPECT_GE(line.left, margins.left() - 1) << where;
          EXPECT_LE(line.right, w - margins.right() + 1) << where;
          widest = std::max(widest, line.right);
        }
      }
      stamped.sort();
      EXPECT_EQ(stamped, QStringList({foot, left, "Middle", "Right"})) << "page " << i + 1;
      // The long paragraph's lines run across the paper's own width.
      if (i == 0) {
        EXPECT_GT(widest, w - margins.right() - 80);
      }
    }
  }
}

// Pages whose foot falls at every height around a heading: each probe starts
// a page with a blank of its own height and a line, then a heading and its
// block.
QString headingProbes(const QString& heading, const QString& block) {
  QFile css(QStringLiteral(ZRN_SOURCE_DIR "/resources/support/Github.css"));
  EXPECT_TRUE(css.open(QIODevice::ReadOnly));
  QString body;
  int probe = 0;
  for (int blank = 600; blank <= 960; blank += 20, ++probe) {
    body += QStringLiteral("<div style=\"height: %1px;%2\"></div>\n<p>Filler %3</p>\n")
                .arg(blank)
                .arg(probe ? " break-before: page; page-break-before: always;" : "")
                .arg(probe);
    body += QString(heading).replace("%1", QString::number(probe)) + "\n" + block + "\n";
  }
  return QStringLiteral(
             "<!DOCTYPE html>\n<html>\n<head>\n<style>%1</style>\n</head>\n<body>\n%2"
             "</body>\n</html>\n")
      .arg(QString::fromUtf8(css.readAll()), body);
}

TEST_F(PreviewPageTest, PrintedHeadingsStayWithTheirTextAndOutOfHeaderAndFooter) {
  QString words, rows, code;
  for (int i = 0; i < 400; ++i) words += QStringLiteral("text%1 ").arg(i);
  for (int i = 0; i < 30; ++i) rows += QStringLiteral("<tr><td>cell %1</td><td>x</td></tr>").arg(i);
  for (int i = 0; i < 30; ++i) code += QStringLiteral("code line %1\n").arg(i);
  const struct {
    const char* name;
    QString heading;
    QString block;
  } cases[] = {
      {"h1, long paragraph", "<h1>Heading %1</h1>", "<p>" + words + "</p>"},
      {"h2, table", "<h2>Heading %1</h2>", "<table>" + rows + "</table>"},
      {"h3, code block", "<h3>Heading %1</h3>", "<pre><code>" + code + "</code></pre>"},
      {"h2 and h3, paragraph", "<h2>Heading %1</h2>\n<h3>Heading sub %1</h3>",
       "<p>" + words + "</p>"},
      {"h2, short paragraph", "<h2>Heading %1</h2>", "<p>short text</p>\n<p>" + words + "</p>"},
  };
  // Empty templates: the bands must come out blank.
  defaults_.setValue("QV_PRINT_HEADER_TEMPLATE", QString());
  defaults_.setValue("QV_PRINT_FOOTER_TEMPLATE", QString());
  QTemporaryDir dir;
  start(headingProbes(cases[0].heading, cases[0].block));
  countPatches();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString html = headingProbes(c.heading, c.block);
    update(html);
    const QString before = eval("document.body.innerHTML;").toString();
    const QString path = dir.filePath("probes.pdf");
    bool done = false, ok = false;
    pane_->print([&] { return std::optional<QString>(path); },
                 [&](bool r) {
                   ok = r;
                   done = true;
                 });
    ASSERT_TRUE(spinUntil([&] { return done; }));
    ASSERT_TRUE(ok);
    // The preview's nodes are back as they were: an edit patches one block.
    EXPECT_EQ(eval("document.body.innerHTML;").toString(), before);
    const int patched = patches();
    update(QString(html).replace("<p>Filler 3</p>", "<p>Filler three</p>"));
    EXPECT_EQ(patches(), patched + 1);
    EXPECT_EQ(eval("document.body.innerHTML;").toString(), wholeBody(engine_->previewHTML()));

    const QList<QList<pdf_test::Line>> pages = pdf_test::linesOf(path);
    ASSERT_GT(pages.size(), 19);
    int headings = 0;
    for (int i = 0; i < pages.size(); ++i) {
      for (const pdf_test::Line& line : pages[i]) headings += line.text.startsWith("Heading");
      if (pages[i].isEmpty()) continue;
      EXPECT_FALSE(pages[i].last().text.startsWith("Heading"))
          << "page " << i + 1 << " ends with " << pages[i].last().text.toStdString();
    }
    EXPECT_EQ(headings, QString(c.heading).count("Heading") * 19);
    // A heading goes to the next page only with little room left behind it.
    const double foot = 841.89 - preview::stampedPageMargins().bottom();
    for (int i = 1; i < pages.size(); ++i) {
      if (pages[i].isEmpty() || pages[i - 1].isEmpty()) continue;
      if (!pages[i].first().text.startsWith("Heading")) continue;
      EXPECT_GT(pages[i - 1].last().bottom, foot - 200)
          << "page " << i << " ends early, at " << pages[i - 1].last().bottom;
    }

    // Nothing of the page is drawn in the header's or the footer's band.
    const int dpi = 36;
    const int band = int(preview::kStampBandPoints * dpi / 72);
    const QList<QImage> images = pdf_test::imagesOf(path, dpi);
    ASSERT_EQ(images.size(), pages.size());
    for (int i = 0; i < images.size(); ++i) {
      const QImage& image = images[i];
      for (int y = 0; y < image.height(); ++y) {
        if (y == band) y = image.height() - band;
        for (int x = 0; x < image.width(); ++x) {
          if (qGray(image.pixel(x, y)) < 250) {
            ADD_FAILURE() << "page " << i + 1 << " drawn at " << x << "," << y;
            y = image.height();
            break;
          }
        }
      }
    }
  }
}

TEST(SyntaxGuide, OneWindowWithItsSizesAndPage) {
  QTemporaryDir config;  // the window's frame goes to the settings file
  qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
  preview::QVCheatSheet::setLocalizer([](const QString& key, const QString& table) {
    return table == "QVMenuBarStrings" && key == "menu.item.zarnithSyntaxGuide"
               ? QStringLiteral("Syntax Guide")
               : QString();
  });
  preview::QVCheatSheet& guide = preview::QVCheatSheet::sharedController();
  EXPECT_EQ(&guide, &preview::QVCheatSheet::sharedController());
  QWidget* window = guide.window();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->minimumSize(), QSize(550, 400));
  EXPECT_EQ(window->windowTitle(), "Syntax Guide");
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  guide.showCheatSheet();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(spinUntil([&] { return guide.webView()->title() == "Zarnith Syntax Guide"; }));
  window->resize(600, 700);
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(platform::UserDefaults::standard()
                   .stringValue(QStringLiteral("NSWindow Frame --ZRN SyntaxGuide Window Frame"))
                   .isEmpty());
  guide.showCheatSheet();
  EXPECT_TRUE(window->isVisible()) << "the same window again";
  EXPECT_EQ(window->size(), QSize(600, 700));
}
