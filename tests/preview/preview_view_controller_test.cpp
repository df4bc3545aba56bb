// The preview pane against a fake page: updates and their coalescing, patches
// and whole bodies, locking and hiding, placement, links and zoom.
#include "preview/preview_view_controller.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <thread>

#include "appcore/log/log.h"
#include "platform/dispatch.h"
#include "platform/memory_budget.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "platform/widgets/workspace.h"
#include "tests/platform/qt_test_support.h"
#include "tests/preview/fake_preview.h"

using namespace std::chrono_literals;
using preview::PreviewViewController;
using qt_test_support::spinFor;
using qt_test_support::spinUntil;

namespace {

QString page(const QString& body) {
  return QStringLiteral("<html><head></head><body>%1</body></html>").arg(body);
}

// Eight paragraphs: one changed paragraph is a patch.
QString paragraphs(const QString& third = "three") {
  return page(
      QStringLiteral("<p>one</p>\n<p>two</p>\n<p>%1</p>\n<p>four</p>\n<p>five</p>\n").arg(third));
}

class Pane : public PreviewViewController {
 public:
  using PreviewViewController::PreviewViewController;
  bool key = true;

 protected:
  bool isKeyWindow() const override { return key; }
};

class PreviewPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults_.registerDefaults({{"QVSyncPreviewLocationWhileTyping", true}});
    engine_ = std::make_shared<fake::Engine>();
    engine_->setHtml(paragraphs());
    page_ = new fake::Page;
    pane_ = std::make_unique<Pane>(page_, defaults_);
    pane_->setZRNEngine(engine_);
    pane_->resize(400, 300);
    pane_->show();  // appears: enabled, loads the page
  }
  // Finishes the page load the pane started and the update it ends.
  void finishLoad() {
    page_->events.loadFinished(true);
    page_->post({{"framePainted", 0}});
    spinUntil([&] { return !pane_->isUpdating(); });
  }
  // Runs one notice through preview Q up to the body script; answers its index.
  size_t notice() {
    const size_t before = page_->find("Preview.").size();
    pane_->zrnEngineUpdated();
    EXPECT_TRUE(spinUntil([&] { return page_->find("Preview.").size() > before; }));
    return page_->find("Preview.").back();
  }
  // Answers a body script and paints its frame.
  void complete(size_t script, bool accepted = true) {
    page_->answer(script, accepted);
    const QString text = page_->scripts[script].text;
    const QRegularExpression seq(R"(Preview\.(?:replaceBody|patch)\(\d+, (\d+),)");
    page_->post({{"framePainted", seq.match(text).captured(1).toLongLong()}});
    spinFor(5ms);
  }

  platform::UserDefaults defaults_{QString()};
  std::shared_ptr<fake::Engine> engine_;
  fake::Page* page_;  // owned by the pane
  std::unique_ptr<Pane> pane_;
};

}  // namespace

// The settings and the preview script go with the load as the program's page
// script, not into the page's HTML.
TEST_F(PreviewPaneTest, AppearingLoadsThePageWithThePageScript) {
  ASSERT_EQ(page_->loads.size(), 1u);
  const QString& script = page_->loadScripts[0];
  EXPECT_TRUE(script.startsWith(
      "var shouldHighlight=false, shouldWikiLink=false, shouldRenderMath = false;\n"));
  EXPECT_TRUE(script.contains("Preview.view")) << "the preview script follows";
  EXPECT_FALSE(page_->loads[0].contains("<script")) << page_->loads[0].toStdString();
  EXPECT_TRUE(pane_->isUpdating());
  finishLoad();
  EXPECT_FALSE(pane_->isUpdating());
  EXPECT_FALSE(page_->find("window.listenForScroll = true;").empty());
}

// The page script carries the page settings: a change of one loads the page
// again with a script that says it; setting a key to what the page already has,
// or switching between the two math libraries (the page renders both alike),
// loads nothing.
TEST_F(PreviewPaneTest, APageSettingChangeLoadsThePageAgainWithItsScript) {
  finishLoad();
  const auto loadsAfter = [&](const char* key, bool value) {
    defaults_.setValue(key, value);
    platform::runMainQueue();
    spinFor(5ms);
    return page_->loads.size();
  };
  // The reload's load, then the body it applies.
  const auto finishReload = [&] {
    const size_t before = page_->find("Preview.").size();
    page_->events.loadFinished(true);
    ASSERT_TRUE(spinUntil([&] { return page_->find("Preview.").size() > before; }));
    complete(page_->find("Preview.").back());
    ASSERT_TRUE(spinUntil([&] { return !pane_->isUpdating(); }));
  };
  EXPECT_EQ(loadsAfter("QVPreviewLinkMathJax", false), 1u);
  EXPECT_EQ(loadsAfter("QVPreviewLinkKaTeX", true), 2u);
  EXPECT_TRUE(page_->loadScripts.back().contains("shouldRenderMath = true;"));
  finishReload();
  defaults_.setValue("QVPreviewLinkMathJax", true);
  EXPECT_EQ(loadsAfter("QVPreviewLinkKaTeX", false), 2u);
  EXPECT_EQ(loadsAfter("QVPreviewLinkMathJax", false), 3u);
  EXPECT_TRUE(page_->loadScripts.back().contains("shouldRenderMath = false;"));
  finishReload();
  EXPECT_EQ(loadsAfter("QVPreviewLinkHighlight", true), 4u);
  EXPECT_TRUE(page_->loadScripts.back().startsWith("var shouldHighlight=true,"));
}

// The page prints "%key" words from the metadata as it was when printing
// began, each key asked once; without a source they stay as they stand.
TEST_F(PreviewPaneTest, PrintHandsThePageTheDocumentsMetadata) {
  const auto panel = [] { return std::optional<QString>("/tmp/unused.pdf"); };
  pane_->print(panel);
  EXPECT_EQ(page_->printed, 1);
  EXPECT_FALSE(page_->printMetadata);
  QString author = "Jane Doe";
  int sources = 0, asked = 0;
  pane_->setPrintMetadata([&] {
    ++sources;
    return [&asked, author](const QString& key) -> std::optional<QString> {
      ++asked;
      if (key == "author") return author;
      return std::nullopt;
    };
  });
  pane_->print(panel);
  author = "Someone Else";  // typed after the job began
  ASSERT_TRUE(page_->printMetadata);
  for (int page = 1; page <= 2; ++page)
    EXPECT_EQ(preview::fillPageTemplate("%author\\t%%TITLE|%x", "Notes", "", page, 2,
                                        page_->printMetadata),
              "Jane Doe\tNotes|");
  EXPECT_EQ(sources, 1);
  EXPECT_EQ(asked, 3);  // the title, then the template's two keys
}

// The printout is titled with the document's metadata Title, else with the
// name its window shows (as the text's printout is), never with the page's
// address.
TEST_F(PreviewPaneTest, PrintIsTitledWithTheDocumentsTitleElseItsName) {
  const auto panel = [] { return std::optional<QString>("/tmp/unused.pdf"); };
  const std::optional<QString> none;
  const struct {
    const char* windowTitle;
    bool metadata;  // a source of metadata is set
    std::optional<QString> title;
    QString printed;
  } cases[] = {
      {"harbour.md[*]", false, none, "harbour.md"},
      {"harbour.md[*]", true, none, "harbour.md"},
      {"harbour.md[*]", true, QString("  "), "harbour.md"},
      {"harbour.md[*]", true, QString("The Harbour"), "The Harbour"},
      {"Untitled[*]", true, none, "Untitled"},
      {"Untitled 2[*]", true, QString("Notes at Sea"), "Notes at Sea"},
  };
  for (const auto& c : cases) {
    pane_->setWindowTitle(c.windowTitle);
    pane_->setPrintMetadata(nullptr);
    if (c.metadata)
      pane_->setPrintMetadata([title = c.title] {
        return [title](const QString& key) {
          return key == "title" ? title : std::optional<QString>();
        };
      });
    pane_->print(panel);
    EXPECT_EQ(page_->printTitle, c.printed) << c.windowTitle << " " << c.metadata;
  }
}

TEST_F(PreviewPaneTest, FirstRefreshSendsTheWholeBodyThenPatches) {
  finishLoad();
  const size_t first = notice();
  EXPECT_TRUE(page_->scripts[first].text.contains("Preview.replaceBody(1, "));
  complete(first);
  EXPECT_TRUE(pane_->hasBlockList());

  engine_->setHtml(paragraphs("THREE"));
  const size_t second = notice();
  const QString& text = page_->scripts[second].text;
  EXPECT_TRUE(text.contains(R"(Preview.patch(1, 2, 4, 1, 10, ["<p>THREE</p>"]))"))
      << text.toStdString();
  EXPECT_FALSE(text.contains("<p>one</p>"));
  complete(second);
  EXPECT_FALSE(pane_->isUpdating());
}

// A whole body's program is as large as the page: while the page works on it,
// only the page holds it (the fake's copy shares the pane's text when the pane
// keeps one).
TEST_F(PreviewPaneTest, PaneKeepsNoCopyOfAScriptInFlight) {
  finishLoad();
  const size_t first = notice();
  // The hops that made and sent it end: then only the page holds it.
  EXPECT_TRUE(spinUntil([&] { return page_->scripts[first].text.isDetached(); }));
  complete(first);
  engine_->setHtml(paragraphs("THREE"));
  const size_t second = notice();
  EXPECT_TRUE(spinUntil([&] { return page_->scripts[second].text.isDetached(); }));
  complete(second);
  EXPECT_FALSE(pane_->isUpdating());
}

TEST_F(PreviewPaneTest, WholeBodyWhenMostBlocksChangeOrBlocksAreNotSelfContained) {
  finishLoad();
  complete(notice());
  engine_->setHtml(page("<h1>new</h1>\n"));
  size_t s = notice();
  EXPECT_TRUE(page_->scripts[s].text.contains("Preview.replaceBody(")) << "more than half changed";
  complete(s);
  engine_->setHtml(page("<h1>new</h1>\n<div>\n<p>open</p>\n"));
  s = notice();
  EXPECT_TRUE(page_->scripts[s].text.contains("Preview.replaceBody(")) << "raw HTML spans blocks";
  complete(s);
  EXPECT_FALSE(pane_->hasBlockList());
}

TEST_F(PreviewPaneTest, RefusedPatchIsFollowedByOneWholeBody) {
  finishLoad();
  complete(notice());
  engine_->setHtml(paragraphs("THREE"));
  const size_t patch = notice();
  ASSERT_TRUE(page_->scripts[patch].text.contains("Preview.patch("));
  page_->answer(patch, false);
  EXPECT_FALSE(pane_->hasBlockList());
  // Refused: no frame to wait for, the time-out ends the update.
  ASSERT_TRUE(spinUntil([&] { return page_->find("Preview.replaceBody(").size() == 2; }));
  EXPECT_TRUE(page_->scripts[page_->find("Preview.replaceBody(").back()].text.contains("THREE"));
}

TEST_F(PreviewPaneTest, TenNoticesDuringASlowRefreshGiveOneMoreWithTheCurrentHtml) {
  finishLoad();
  const size_t first = notice();
  for (int i = 0; i < 10; ++i) {
    engine_->setHtml(paragraphs(QStringLiteral("edit %1").arg(i)));
    pane_->zrnEngineUpdated();
  }
  platform::runMainQueue();
  EXPECT_EQ(page_->find("Preview.").size(), 1u);
  EXPECT_TRUE(pane_->needsFinalUpdate());
  engine_->setHtml(paragraphs("latest"));
  complete(first);
  ASSERT_TRUE(spinUntil([&] { return page_->find("Preview.").size() == 2; }));
  spinFor(50ms);
  EXPECT_EQ(page_->find("Preview.").size(), 2u);
  EXPECT_TRUE(page_->scripts[page_->find("Preview.").back()].text.contains("latest"));
  EXPECT_FALSE(pane_->needsFinalUpdate());
}

// A reload asked for during a refresh (a new style sheet) is not folded into
// a refresh of the body: the page loads again once the refresh ends.
TEST_F(PreviewPaneTest, ReloadDuringARefreshLoadsThePageAfterIt) {
  finishLoad();
  const size_t first = notice();
  pane_->setCssPath("/styles/new.css");
  pane_->reloadPreview();
  pane_->zrnEngineUpdated();
  platform::runMainQueue();
  EXPECT_EQ(page_->loads.size(), 1u);
  EXPECT_TRUE(pane_->needsFinalUpdate());
  complete(first);
  ASSERT_TRUE(spinUntil([&] { return page_->loads.size() == 2; }));
  EXPECT_TRUE(page_->loads[1].contains("/styles/new.css"));
  EXPECT_EQ(page_->find("Preview.").size(), 1u);
  // The load applies the HTML; a notice meanwhile folds into a refresh again.
  page_->events.loadFinished(true);
  ASSERT_TRUE(spinUntil([&] { return page_->find("Preview.").size() == 2; }));
  pane_->zrnEngineUpdated();
  complete(page_->find("Preview.").back());
  ASSERT_TRUE(spinUntil([&] { return page_->find("Preview.").size() == 3; }));
  EXPECT_EQ(page_->loads.size(), 2u);
}

TEST_F(PreviewPaneTest, UpdateStaysInFlightUntilItsFramePaints) {
  finishLoad();
  const size_t s = notice();
  page_->answer(s, true);
  platform::runMainQueue();
  EXPECT_TRUE(pane_->isUpdating());
  page_->post({{"framePainted", 1}});
  EXPECT_FALSE(pane_->isUpdating());
}

TEST_F(PreviewPaneTest, PageThatPaintsNothingTimesOut) {
  finishLoad();
  page_->answer(notice(), true);
  EXPECT_TRUE(pane_->isUpdating());
  EXPECT_TRUE(spinUntil([&] { return !pane_->isUpdating(); }));
}

TEST_F(PreviewPaneTest, HiddenPaneDropsNotices) {
  finishLoad();
  pane_->hide();
  pane_->zrnEngineUpdated();
  platform::runMainQueue();
  EXPECT_TRUE(page_->find("Preview.").empty());
  EXPECT_FALSE(pane_->isUpdating());
  EXPECT_FALSE(pane_->needsFinalUpdate());
}

// A window's first runs may come before the preview is observed: the wrapper
// has no preview HTML yet, which is no failed refresh.
TEST_F(PreviewPaneTest, NoticeBeforeTheFirstPreviewRunIsDropped) {
  finishLoad();
  engine_->setHtml(QString());
  for (bool reload : {false, true}) {
    defaults_.setValue("QVAlwaysReloadPreview", reload);
    testing::internal::CaptureStderr();
    pane_->zrnEngineUpdated();
    platform::runMainQueue();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("without <body>"), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed to refreshWithHTML"), std::string::npos) << log;
    EXPECT_TRUE(page_->find("Preview.").empty());
    EXPECT_EQ(page_->loads.size(), 1u);
    EXPECT_FALSE(pane_->isUpdating());
    EXPECT_FALSE(pane_->needsFinalUpdate());
  }
  // The first preview run then refreshes as usual.
  defaults_.setValue("QVAlwaysReloadPreview", false);
  engine_->setHtml(paragraphs());
  complete(notice());
  EXPECT_TRUE(pane_->hasBlockList());
}

// A window asks for a reload when it opens, before the wrapper has preview
// HTML, and lets go of the wrapper at quit with an update in flight: neither
// has anything to show, and neither is a failed refresh.
TEST_F(PreviewPaneTest, UpdatesWithoutPreviewHtmlAreNoFailedRefreshes) {
  finishLoad();
  testing::internal::CaptureStderr();
  // Shown after a reload asked while hidden, before the first preview run.
  pane_->hide();
  engine_->setHtml(QString());
  pane_->reloadPreview();
  pane_->show();
  ASSERT_EQ(page_->loads.size(), 2u);
  finishLoad();
  EXPECT_FALSE(pane_->isUpdating());
  // The wrapper let go while a refresh waits for its final update.
  engine_->setHtml(paragraphs());
  const size_t script = notice();
  pane_->zrnEngineUpdated();
  platform::runMainQueue();
  ASSERT_TRUE(pane_->needsFinalUpdate());
  pane_->setZRNEngine(nullptr);
  complete(script);
  spinFor(50ms);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("without <body>"), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed to refreshWithHTML"), std::string::npos) << log;
  EXPECT_FALSE(pane_->isUpdating());
  EXPECT_EQ(page_->find("Preview.").size(), 1u);
}

// Shutdown waits for an update in flight with the main loop running, so that
// what ends the update still arrives; one that never ends is given up.
TEST_F(PreviewPaneTest, ShutdownLetsTheUpdateInFlightEnd) {
  ASSERT_TRUE(pane_->isUpdating());  // the load of appearing
  QTimer::singleShot(50ms, pane_.get(), [&] {
    page_->events.loadFinished(true);
    page_->post({{"framePainted", 0}});
  });
  pane_->shutdownWebView();
  EXPECT_FALSE(pane_->isUpdating());
  EXPECT_FALSE(page_->find("window.listenForScroll = true;").empty()) << "finished while waiting";
}

TEST_F(PreviewPaneTest, ShutdownGivesUpOnAnUpdateThatNeverEnds) {
  QTemporaryDir dir;
  ASSERT_EQ(app_log_open(dir.filePath("events.log").toUtf8().constData()), 0);
  ASSERT_TRUE(pane_->isUpdating());
  pane_->shutdownWebView();
  EXPECT_TRUE(pane_->isUpdating());
  app_log_entry* entry = app_log_latest_entry(4, 128);
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(entry->description, "preview timed out");
  app_log_entry_free(entry);
  app_log_close();
  // Nothing starts after shutdown.
  const size_t loads = page_->loads.size();
  pane_->zrnEngineUpdated();
  pane_->reloadPreview();
  platform::runMainQueue();
  EXPECT_EQ(page_->loads.size(), loads);
  EXPECT_TRUE(page_->find("Preview.").empty());
}

TEST_F(PreviewPaneTest, LockedPaneIgnoresNoticesAndReloadsUntilUnlocked) {
  finishLoad();
  pane_->setLocked(true);
  pane_->zrnEngineUpdated();
  pane_->reloadPreview();
  pane_->setCssPath("/styles/new.css");
  platform::runMainQueue();
  EXPECT_TRUE(page_->find("Preview.").empty());
  EXPECT_EQ(page_->loads.size(), 1u);
  EXPECT_EQ(page_->cleared, 0);
  engine_->setHtml(paragraphs("unlocked"));
  pane_->setLocked(false);
  ASSERT_EQ(page_->loads.size(), 2u);
  EXPECT_TRUE(page_->loads[1].contains("unlocked"));
  EXPECT_TRUE(page_->loads[1].contains("/styles/new.css"));
}

TEST_F(PreviewPaneTest, BodyTagWithAttributesFailsTheRefresh) {
  finishLoad();
  engine_->setHtml("<html><body class=\"x\"><p>a</p></body></html>");
  testing::internal::CaptureStderr();
  pane_->zrnEngineUpdated();
  platform::runMainQueue();  // the notice: the refresh has begun
  EXPECT_TRUE(spinUntil([&] { return !pane_->isUpdating(); }));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ERROR: Attempt to update preview without <body>"), std::string::npos) << log;
  EXPECT_TRUE(page_->find("Preview.").empty());
  EXPECT_FALSE(pane_->isUpdating());
}

TEST_F(PreviewPaneTest, LargePageLoadsEmptyAndGetsItsBodyInOneRefresh) {
  finishLoad();
  const QString big = QStringLiteral("<p>%1</p>\n").arg(QString(600 * 1024, u'\u00e9'));
  engine_->setHtml(page(big + "<p>end</p>\n"));
  pane_->reloadPreview();
  ASSERT_EQ(page_->loads.size(), 2u);
  EXPECT_TRUE(page_->loads[1].contains("<body></body>"));
  EXPECT_LT(page_->loads[1].size(), 100 * 1024);
  page_->events.loadFinished(true);
  ASSERT_TRUE(spinUntil([&] { return !page_->find("Preview.replaceBody(").empty(); }));
  const QString& script = page_->scripts[page_->find("Preview.replaceBody(").back()].text;
  EXPECT_TRUE(script.contains("<p>end</p>"));
  EXPECT_TRUE(script.contains(QString(1000, u'\u00e9')));
  complete(page_->find("Preview.replaceBody(").back());
  EXPECT_TRUE(pane_->hasBlockList());
  EXPECT_FALSE(pane_->isUpdating());
}

// A page the memory free cannot hold is not rendered: one line says so. The
// document's page comes once the memory is there, and while it is shown its
// own memory counts as free, so the next update does not take it away.
TEST_F(PreviewPaneTest, APageTooLargeForTheMemoryFreeShowsOneLineInstead) {
  finishLoad();
  constexpr std::int64_t kMB = 1 << 20;
  std::int64_t room = 100 * kMB;
  pane_->setMemoryRoomSource([&] { return room; });
  const QString body = QStringLiteral("<p>%1</p>\n<p>end</p>\n").arg(QString(2 * kMB, u'x'));
  const QString big = page(body);
  engine_->setHtml(big);
  const size_t refused = notice();
  EXPECT_TRUE(page_->scripts[refused].text.contains("too large to preview"));
  EXPECT_FALSE(page_->scripts[refused].text.contains("<p>end</p>"));
  complete(refused);

  room = 4096 * kMB;
  const size_t shown = notice();
  EXPECT_TRUE(page_->scripts[shown].text.contains("<p>end</p>"));
  complete(shown);
  // The page now holds what it costs: the room left is less by that much.
  room -=
      static_cast<std::int64_t>(big.toUtf8().size() * PreviewViewController::kPageBytesPerHtmlByte);
  engine_->setHtml(page(body + "<p>more</p>\n"));
  const size_t next = notice();
  EXPECT_FALSE(page_->scripts[next].text.contains("too large to preview"));
  EXPECT_TRUE(page_->scripts[next].text.contains("<p>more</p>"));
}

TEST(PreviewPageLimit, APageFitsWhenTheMemoryFreeHoldsItsCost) {
  constexpr std::int64_t kMB = 1 << 20;
  const double cost = PreviewViewController::kPageBytesPerHtmlByte;
  const auto needs = [&](std::int64_t html) {  // the room a page of that size needs
    return static_cast<std::int64_t>(static_cast<double>(html) * cost / 0.75) + 1;
  };
  const struct {
    std::int64_t html;
    std::int64_t shown;
    std::int64_t room;
    bool fits;
  } cases[] = {
      {10 * kMB, 0, needs(10 * kMB), true},
      {10 * kMB, 0, needs(10 * kMB) - needs(kMB), false},
      {10 * kMB, 0, 0, false},
      // The page shown gives its memory back when the new one comes.
      {10 * kMB, 8 * kMB, needs(10 * kMB) - static_cast<std::int64_t>(8 * kMB * cost), true},
      {10 * kMB, 2 * kMB, needs(10 * kMB) - static_cast<std::int64_t>(8 * kMB * cost), false},
      {PreviewViewController::kLargestPageHtml, 0, platform::kUnlimitedMemory, true},
      // Past what the page process can hold, however much memory is free.
      {PreviewViewController::kLargestPageHtml + 1, 0, platform::kUnlimitedMemory, false},
      {PreviewViewController::kLargestPageHtml + 1, 0, 1000 * 1000 * kMB, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PreviewViewController::pageFits(c.html, c.shown, c.room), c.fits)
        << c.html << " " << c.shown << " " << c.room;
  }
}

TEST_F(PreviewPaneTest, ReloadAppliesTheRequestedHtmlAfterTheLoad) {
  finishLoad();
  defaults_.setValue("QVAlwaysReloadPreview", true);
  engine_->setHtml(paragraphs("reloaded"));
  pane_->zrnEngineUpdated();
  ASSERT_TRUE(spinUntil([&] { return page_->loads.size() == 2; }));
  page_->events.loadFinished(true);
  ASSERT_TRUE(spinUntil([&] { return !page_->find("Preview.replaceBody(").empty(); }));
  EXPECT_TRUE(page_->scripts[page_->find("Preview.replaceBody(").back()].text.contains("reloaded"));
}

TEST_F(PreviewPaneTest, EndedContentProcessClearsTheUpdateAndTheBlockList) {
  finishLoad();
  complete(notice());
  ASSERT_TRUE(pane_->hasBlockList());
  pane_->setIsUpdating(true);
  page_->events.processEnded();
  EXPECT_FALSE(pane_->isUpdating());
  EXPECT_FALSE(pane_->hasBlockList());
}

TEST_F(PreviewPaneTest, PlacementFollowsTheCaretOrRestoresThePosition) {
  finishLoad();
  page_->autoAnswer = QVariant(true);
  const size_t aligned = page_->find("ZRNHTMLSCROLLPOINT").size();
  pane_->completePreviewWithOffset(0.5);
  ASSERT_EQ(page_->find("ZRNHTMLSCROLLPOINT").size(), aligned + 1);
  EXPECT_TRUE(page_->scripts[page_->find("ZRNHTMLSCROLLPOINT").back()].text.contains(
      "viewHeight = 300; delta = 150;"));
  pane_->completePreviewWithOffset(-1);  // no caret position
  EXPECT_EQ(page_->find("ZRNHTMLSCROLLPOINT").size(), aligned + 1);
  pane_->key = false;  // another window's preview stays
  pane_->completePreviewWithOffset(0.5);
  spinFor(20ms);
  EXPECT_EQ(page_->find("ZRNHTMLSCROLLPOINT").size(), aligned + 1);
  EXPECT_TRUE(page_->find("window.scrollTo(").empty());

  defaults_.setValue("QVSyncPreviewLocationWhileTyping", false);
  page_->autoAnswer = QVariant(345.5);
  pane_->updateCurrentScrollPosition();
  EXPECT_EQ(pane_->storedScrollPosition(), QPointF(0, 345.5));
  pane_->completePreviewWithOffset(0.5);
  ASSERT_TRUE(spinUntil([&] { return !page_->find("window.scrollTo(").empty(); }));
  EXPECT_EQ(page_->scripts[page_->find("window.scrollTo(")[0]].text,
            "window.scrollTo(0.000000,345.500000)");
}

// A page loaded again while another window is in front (a setting changed in
// the preferences) would stand at its top: it goes to the caret all the same,
// once; the updates after it leave the page where it is.
TEST_F(PreviewPaneTest, APageLoadedAgainBehindAnotherWindowGoesToTheCaret) {
  finishLoad();
  page_->autoAnswer = QVariant(true);
  pane_->key = false;
  const size_t aligned = page_->find("ZRNHTMLSCROLLPOINT").size();
  const size_t loads = page_->loads.size();
  pane_->reloadPreview();
  ASSERT_TRUE(spinUntil([&] { return page_->loads.size() == loads + 1; }));
  page_->events.loadFinished(true);
  EXPECT_TRUE(spinUntil([&] { return page_->find("ZRNHTMLSCROLLPOINT").size() == aligned + 1; }));
  page_->post({{"framePainted", 0}});
  ASSERT_TRUE(spinUntil([&] { return !pane_->isUpdating(); }));
  complete(notice());
  ASSERT_TRUE(spinUntil([&] { return !pane_->isUpdating(); }));
  EXPECT_EQ(page_->find("ZRNHTMLSCROLLPOINT").size(), aligned + 1);
}

TEST_F(PreviewPaneTest, CaretFractionIsTheMiddleOfTheCaretLineInTheVisibleEditor) {
  fake::Editor editor;
  editor.caret = QRectF(0, 620, 5, 20);
  editor.visible = QRectF(0, 500, 400, 400);
  editor.inset = 10;
  EXPECT_DOUBLE_EQ(PreviewViewController::cursorHeightPercentage(&editor),
                   (10 + 620 + 10 - 500) / 400.0);
  EXPECT_EQ(PreviewViewController::cursorHeightPercentage(nullptr), 0);
  editor.visible = QRectF();
  EXPECT_EQ(PreviewViewController::cursorHeightPercentage(&editor), 0);
}

// The page's web addresses follow the content sent: content with included
// texts is checked against its sources before it goes; content without is
// checked no more once the page holds it, and for the update that sends it
// the addresses of both are allowed.
TEST_F(PreviewPaneTest, PageAddressesFollowTheContentSent) {
  const auto sources = [](const char* text) {
    return std::make_shared<const preview::AddressSources>(std::vector<std::string>{text});
  };
  const QUrl before("http://before.example/a.png"), after("http://after.example/b.png");
  const auto checked = sources("![](http://before.example/a.png)");
  finishLoad();
  EXPECT_EQ(page_->addresses, nullptr);
  engine_->setHtml(paragraphs("included"), checked);
  const size_t first = notice();
  EXPECT_EQ(page_->addresses, checked) << "set before the content goes";
  complete(first);

  // Without included texts: the page may still hold checked content.
  engine_->setHtml(paragraphs(QStringLiteral("<img src=\"%1\">").arg(after.toString())));
  const size_t bridging = notice();
  ASSERT_NE(page_->addresses, nullptr);
  EXPECT_TRUE(page_->addresses->contains(before));
  EXPECT_TRUE(page_->addresses->contains(after)) << "the new content's own address";
  EXPECT_FALSE(page_->addresses->contains(QUrl("http://before.example/?secret")));
  complete(bridging);

  engine_->setHtml(paragraphs("again"));
  complete(notice());
  EXPECT_EQ(page_->addresses, nullptr) << "no content with included texts left";

  // Checked again, before the content goes.
  const auto next = sources("http://after.example/b.png");
  engine_->setHtml(paragraphs("included"), next);
  const size_t checkedAgain = notice();
  EXPECT_EQ(page_->addresses, next);
  complete(checkedAgain);
}

// A wrapper that tells no addresses lets its page request no web address,
// and gives the same list at every update: the page's rules are set once.
TEST(PreviewEngineTest, UntoldAddressesRefuseTheWebWithOneList) {
  class Plain : public preview::PreviewEngine {
   public:
    QString previewHTML() const override { return QStringLiteral("<body><p>\u00e9</p></body>"); }
    QString addCSSToHTML(const QString&, const QString& html) const override { return html; }
    std::uint64_t extensions() const override { return 0; }
    const void* notificationSender() const override { return this; }
  };
  const Plain engine, other;
  const preview::PreviewContent first = engine.previewContent();
  EXPECT_EQ(first.html, QStringLiteral("<body><p>\u00e9</p></body>").toUtf8());
  ASSERT_NE(first.addresses, nullptr);
  EXPECT_FALSE(first.addresses->contains(QUrl("http://example.com/a.png")));
  EXPECT_EQ(engine.previewContent().addresses, first.addresses);
  EXPECT_EQ(other.previewContent().addresses, first.addresses);
}

// Nothing but the program's own load is let through: an anchor of the
// document scrolls the page to it, and every other link, even one sharing
// the document's host or path, opens outside.
TEST_F(PreviewPaneTest, OutsideLinksOpenElsewhereAnchorsScroll) {
  std::vector<QUrl> opened;
  auto old = platform::setWorkspaceOpener([&](const platform::WorkspaceRequest& r) {
    opened.push_back(r.url);
    return true;
  });
  pane_->setSandboxDirectory(QUrl("file:///docs/"));
  pane_->setBaseURL(QUrl("file:///docs/note.md"));
  EXPECT_EQ(page_->readAccess, QUrl("file:///docs/")) << "the page reads the document's folder";
  EXPECT_TRUE(pane_->decidePolicyForNavigation(QUrl("https://example.org/"), true))
      << "the program's own load";
  const struct {
    const char* url;
    const char* scrollsTo;  // the script's argument, or null when it opens outside
  } links[] = {
      {"file:///docs/note.md#sec", "\"sec\""},
      {"file:///docs/note.md#fn:1", "\"fn:1\""},
      {"file:///docs/note.md#caf%C3%A9", "\"caf%C3%A9\""},  // decoded by the page
      {"file:///docs/note.md#", "\"\""},                    // the top
      {"file:///docs/note.md", nullptr},                    // the file itself, not an anchor
      {"file:///docs/note.md?x#sec", nullptr},              // another query
      {"https://example.org/docs/note.md#sec", nullptr},    // same path, another scheme and host
      {"http://evil.example/docs/note.md", nullptr},
      {"file://server/docs/note.md#sec", nullptr},  // same path, another host
      {"file:///docs/other.md", nullptr},           // same host, another file
      {"file:///docs/other.md#sec", nullptr},
      {"https://example.org/", nullptr},
  };
  for (const auto& link : links) {
    SCOPED_TRACE(link.url);
    opened.clear();
    page_->scripts.clear();
    EXPECT_FALSE(pane_->decidePolicyForNavigation(QUrl(link.url), false));
    const std::vector<size_t> scrolls = page_->find("scrollToAnchor");
    if (link.scrollsTo) {
      EXPECT_TRUE(opened.empty());
      ASSERT_EQ(scrolls.size(), 1u);
      EXPECT_TRUE(page_->scripts[scrolls[0]].text.contains(
          QStringLiteral("scrollToAnchor(%1)").arg(link.scrollsTo)))
          << page_->scripts[scrolls[0]].text.toStdString();
    } else {
      EXPECT_TRUE(scrolls.empty());
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0], QUrl(link.url));
    }
  }
  platform::setWorkspaceOpener(old);
}

TEST_F(PreviewPaneTest, ZoomInThenOutIsNotQuiteOne) {
  pane_->zoomPreviewIn();
  pane_->zoomPreviewOut();
  EXPECT_EQ(pane_->zoomFactor(), 0.9999999859116286);
  pane_->zoomPreviewDefault();
  EXPECT_FLOAT_EQ(pane_->zoomFactor(), 1.0);
  EXPECT_EQ(page_->find("zoomChanged").size(), 3u);
}

TEST_F(PreviewPaneTest, PageMessagesArePostedForScrollSynchronisation) {
  std::vector<QVariantMap> seen;
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      preview::kPreviewWebViewCallback, pane_.get(),
      [&](const platform::Notification& n) { seen.push_back(n.userInfo); });
  page_->post({{"scrollY", 120}});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].value("scrollY").toInt(), 120);
}

// The wrapper's queue posts and goes on: nothing waits for the main thread,
// and a notice that reaches a pane already gone does nothing.
TEST_F(PreviewPaneTest, NoticesFromTheEngineQueueNeverWaitAndOutliveNoPane) {
  finishLoad();
  std::thread engineQ([&] {
    platform::NotificationCenter::defaultCenter().post(preview::kEngineUpdatedNotification,
                                                       engine_.get());
  });
  engineQ.join();  // returned without the main thread's help
  pane_.reset();
  spinFor(50ms);
  SUCCEED();
}
