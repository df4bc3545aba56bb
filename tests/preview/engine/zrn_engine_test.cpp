#include "preview/engine/zrn_engine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "markup/parse.h"
#include "markup/writers/export_dispatch.h"
#include "platform/dispatch.h"
#include "platform/user_defaults.h"
#include "preview/engine/zrn_engine_p.h"
#include "tests/platform/qt_test_support.h"
#include "tests/preview/engine/fake_text_source.h"
#include "tests/support/test_support.h"

namespace {

using engine_test::FakeTextSource;
using engine_test::NoticeCounter;
using preview::ZRNEngine;
using qt_test_support::spinFor;
using qt_test_support::spinUntil;
using namespace std::chrono_literals;

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

std::int64_t count(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  std::int64_t n = -1;
  if (s && sqlite3_step(s) == SQLITE_ROW) n = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  return n;
}

// A wrapper connected to a fake text; settings restored after each test.
class EngineTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* key : {"liveUpdatePreview", "EXT_COMPATIBILITY", "EXT_SMART", "zrnLanguage",
                            "autocompleteLabels", "EXT_CRITIC", "EXT_NOTES", "EXT_TRANSCLUDE"}) {
      defaults().removeValue(key);
    }
  }
  // Waits until the wrapper has finished its runs and the main queue is idle.
  void settle() {
    ASSERT_TRUE(spinUntil([&] { return !engine.isUpdating(); }));
    spinFor(20ms);
  }

  FakeTextSource source{"# One\n\nText\n\n## Two\n"};
  ZRNEngine engine;
  NoticeCounter updates{preview::kZRNEngineDBUpdatedNotification, &engine};
};

TEST_F(EngineTest, NoObserversNoParse) {
  engine.setConnectedTextStorage(&source);
  for (int i = 0; i < 3; ++i) source.edit("# Edited " + std::to_string(i) + "\n");
  spinFor(150ms);
  EXPECT_EQ(updates.count(), 0);
  EXPECT_FALSE(engine.isUpdating());
  EXPECT_EQ(engine.tocUndoStackHash(), 0u);
  EXPECT_TRUE(engine.previewHTML().isNull());
}

TEST_F(EngineTest, FirstTOCObserverBuildsTOCAndPostsOnce) {
  engine.setConnectedTextStorage(&source);
  engine.startObservingTOC();
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 1; }));
  settle();
  EXPECT_EQ(updates.count(), 1);
  EXPECT_EQ(count(engine.db(), "SELECT count(*) FROM toc"), 2);
  EXPECT_EQ(count(engine.db(), "SELECT children FROM toc WHERE key = 'One'"), 1);
  EXPECT_EQ(engine.tocUndoStackHash(), source.undoStackHash());
  // Other kinds were not observed, so not built.
  EXPECT_EQ(engine.changeUndoStackHash(), 0u);
  EXPECT_TRUE(engine.previewHTML().isNull());
  engine.stopObservingTOC();
}

TEST_F(EngineTest, EditsDuringARunGiveOneMoreRunAfterAPause) {
  engine.setConnectedTextStorage(&source);
  // The first run waits in its notice (on engine Q) until ten edits arrived.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> inRun{false};
  std::atomic<int> runs{0};
  QElapsedTimer clock;
  clock.start();
  std::atomic<qint64> secondRunAt{0};
  auto token = platform::NotificationCenter::defaultCenter().addObserver(
      preview::kZRNEngineDBUpdatedNotification, &engine, [&](const platform::Notification&) {
        if (++runs == 1) {
          inRun = true;
          released.wait();
        } else {
          secondRunAt = clock.elapsed();
        }
      });
  engine.startObservingTOC();
  ASSERT_TRUE(spinUntil([&] { return inRun.load(); }));
  for (int i = 0; i < 10; ++i) source.edit("# Edit " + std::to_string(i) + "\n");
  EXPECT_TRUE(engine.needsFinalUpdate());
  const qint64 releasedAt = clock.elapsed();
  release.set_value();
  ASSERT_TRUE(spinUntil([&] { return runs == 2; }));
  spinFor(300ms);
  EXPECT_EQ(runs, 2);
  EXPECT_GE(secondRunAt - releasedAt, 95);
  settle();
  EXPECT_EQ(count(engine.db(), "SELECT count(*) FROM toc WHERE key = 'Edit 9'"), 1);
  engine.stopObservingTOC();
}

TEST_F(EngineTest, PreviewMarksTheCaretInNonAsciiText) {
  // The caret after "d" of "wörd": UTF-16 offset 9 in the text below.
  source.edit("\xC3\xA9t\xC3\xA9 w\xC3\xB6rd\n\nnext paragraph\n", 9);
  engine.setConnectedTextStorage(&source);
  engine.startObservingPreview();
  ASSERT_TRUE(spinUntil([&] { return !engine.previewHTML().isNull(); }));
  settle();
  const QString html = engine.previewHTML();
  const qsizetype marker = html.indexOf(QString::fromUtf8(preview::kPreviewScrollMarker));
  ASSERT_GE(marker, 0) << html.toStdString();
  EXPECT_LT(marker, html.indexOf(QLatin1String("next"))) << html.toStdString();
  EXPECT_GT(marker, html.indexOf(QString::fromUtf8("w\xC3\xB6rd"))) << html.toStdString();
  engine.stopObservingPreview();
}

// A source handing out UTF-16 is converted on the wrapper's queue: the page
// and the caret's marker come out as from its UTF-8, an empty text included.
TEST(EngineSnapshot, UTF16SourceGivesTheSamePreviewAsUTF8) {
  const struct {
    std::string text;
    std::uint64_t caret;
  } cases[] = {{"\xC3\xA9t\xC3\xA9 w\xC3\xB6rd\n\nnext *paragraph*\n", 9},
               {"# Head\n\n\xF0\x9F\x98\x80 emoji\n", 12},
               {"", 0}};
  for (const auto& c : cases) {
    QString html[2];
    for (bool utf16 : {false, true}) {
      FakeTextSource source;
      source.offerUtf16 = utf16;
      source.edit(c.text, c.caret);
      ZRNEngine engine;
      engine.setConnectedTextStorage(&source);
      engine.startObservingPreview();
      ASSERT_TRUE(spinUntil([&] { return !engine.previewHTML().isNull(); })) << c.text;
      ASSERT_TRUE(spinUntil([&] { return !engine.isUpdating(); }));
      html[utf16] = engine.previewHTML();
      engine.stopObservingPreview();
    }
    EXPECT_EQ(html[0], html[1]) << c.text;
    if (!c.text.empty()) {
      EXPECT_TRUE(html[1].contains(QString::fromUtf8(preview::kPreviewScrollMarker)))
          << html[1].toStdString();
    }
  }
}

// The caret's block is found from whichever end of the text is nearer, and it
// is the block a walk from the start finds, for every offset. A run looks for
// it between the parse and the export, which changes no top-level block.
TEST(CaretBlock, EitherEndFindsTheSameBlock) {
  const std::string blocks =
      "Title: t\nAuthor: a\n\n# Head\n\nText *em* and [link][r].\n\n- one\n- two\n\n  more\n\n"
      "> quote\n> # in quote\n\n```\ncode\n\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n[Cap]\n\n"
      "Setext\n===\n\n[r]: /x\n[^n]: note\n\n    indented\n\n<div>\nhtml\n</div>\n\n"
      "A {++b++}{>>c<<}[^n] and HTML, a gloss.\n\n*[HTML]: Markup\n\n[?gloss]: A term.\n\n"
      "[>ab]: Abbreviated\n\n\n\n1. a\n   # nested\n\n---\n\nlast";
  for (const std::string& text : {std::string(), std::string("x"), std::string("\n\n"), blocks,
                                  blocks + "\n\n" + blocks + "\n"}) {
    for (std::uint64_t flags : {std::uint64_t{0}, std::uint64_t{EXT_NOTES | EXT_CRITIC}}) {
      zrn_engine* e = zrn_engine_from_text(text.c_str(), flags);
      zrn_engine_parse_whole(e);
      token* root = zrn_engine_tree_root(e);
      std::vector<token*> parsed;
      for (std::uint64_t at = 0; at <= text.size() + 1; ++at) {
        parsed.push_back(preview::blockAtOffset(root, at));
      }
      DString* html = d_string_new("");
      zrn_engine_export_tree(html, e, OUTPUT_HTML_ASSETS);
      d_string_free(html, true);
      int differ = 0;
      for (std::uint64_t at = 0; at <= text.size() + 1; ++at) {
        if (parsed[at] != token_child_at_offset(root, at)) ++differ;
      }
      EXPECT_EQ(differ, 0) << flags << "\n" << text;
      zrn_engine_dispose(e, true);
    }
  }
}

TEST_F(EngineTest, RunWithoutCaretInsertsNoMarker) {
  engine.startObservingPreview();
  engine.processZRNFromText(QStringLiteral("Some *text*\n"));
  spinFor(20ms);
  EXPECT_TRUE(engine.previewHTML().contains(QLatin1String("<em>text</em>")));
  EXPECT_FALSE(engine.previewHTML().contains(QLatin1String("ZRNHTMLSCROLLPOINT")));
  engine.stopObservingPreview();
}

// A reader's copy of the preview stays as it was; the same HTML again is not
// copied anew, a different one is.
TEST_F(EngineTest, APreviewReaderKeepsItsCopy) {
  source.edit("# One\n\nText\n", 3);
  engine.setConnectedTextStorage(&source);
  engine.startObservingPreview();
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 1; }));
  settle();
  const QByteArray held = engine.previewHTMLUtf8();
  const QByteArray first(held.constData(), held.size());
  EXPECT_TRUE(held.contains(preview::kPreviewScrollMarker));
  source.edit("# One\n\nText\n", 3);
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 2; }));
  settle();
  EXPECT_TRUE(engine.previewHTMLUtf8().isSharedWith(held));
  source.edit("# One\n\nWord\n", 3);
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 3; }));
  settle();
  const QByteArray next = engine.previewHTMLUtf8();
  EXPECT_EQ(held, first);
  EXPECT_TRUE(next.contains("Word"));
  EXPECT_EQ(QByteArray(next).replace("Word", "Text"), first);
  engine.stopObservingPreview();
}

// The preview HTML of a large text is kept with little room to spare, whether
// its buffer is new (a reader holds the last one) or rewritten.
TEST_F(EngineTest, PreviewHtmlKeepsLittleSpareRoom) {
  std::string text;
  for (int i = 0; i < 20000; ++i)
    text += "Paragraph " + std::to_string(i) + " with *some* text.\n\n";
  engine.setConnectedTextStorage(&source);
  engine.startObservingPreview();
  for (int run = 0; run < 4; ++run) {
    const std::string mark = "More " + std::to_string(run);
    text += mark + "\n";
    // Odd runs: a reader holds the last text.
    const QByteArray held = run % 2 ? engine.previewHTMLUtf8() : QByteArray();
    source.edit(text);
    ASSERT_TRUE(spinUntil([&] { return engine.previewHTMLUtf8().contains(mark.c_str()); }));
    const QByteArray html = engine.previewHTMLUtf8();
    EXPECT_GT(html.size(), 1 << 19);
    EXPECT_LE(html.capacity(), html.size() + html.size() / 32) << "run " << run;
    settle();
  }
  engine.stopObservingPreview();
}

TEST_F(EngineTest, LiveUpdateSettingFreezesPreviewUntilSave) {
  source.edit("first\n");
  source.save();
  engine.setConnectedTextStorage(&source);
  engine.startObservingPreview();
  ASSERT_TRUE(spinUntil([&] { return !engine.previewHTML().isNull(); }));
  settle();
  defaults().setValue("liveUpdatePreview", 1);
  source.edit("second\n");
  settle();
  source.edit("third\n");
  settle();
  EXPECT_TRUE(engine.previewHTML().contains(QLatin1String("first")));
  EXPECT_EQ(engine.previewUndoStackHash(), source.undoStackHash());
  source.save();
  engine.processZRNFromTextStorage(&source, true);
  settle();
  EXPECT_TRUE(engine.previewHTML().contains(QLatin1String("third")));
  engine.stopObservingPreview();
}

// The editor's storage only turns clean when its text is saved (or read): the
// hash and the undo entry stay, and the preview shows that text then.
TEST_F(EngineTest, PreviewFollowingSavesShowsACleanText) {
  defaults().setValue("liveUpdatePreview", 1);
  source.edit("first\n");  // a text just read in is unsaved until marked clean
  engine.setConnectedTextStorage(&source);
  engine.startObservingPreview();
  settle();
  EXPECT_FALSE(engine.previewHTML().contains(QLatin1String("first")));
  source.setClean();
  engine.processZRNFromTextStorage(&source, true);
  EXPECT_TRUE(spinUntil([&] { return engine.previewHTML().contains(QLatin1String("first")); }));
  settle();
  source.edit("second\n");
  settle();
  EXPECT_TRUE(engine.previewHTML().contains(QLatin1String("first")));
  source.setClean();
  engine.processZRNFromTextStorage(&source, true);
  EXPECT_TRUE(spinUntil([&] { return engine.previewHTML().contains(QLatin1String("second")); }));
  engine.stopObservingPreview();
}

TEST_F(EngineTest, CompatibilityGivesTheFixedFlags) {
  defaults().setValue("EXT_SMART", true);
  defaults().setValue("EXT_COMPATIBILITY", true);
  EXPECT_EQ(ZRNEngine::zrnExtensions(), 0x121u);
  defaults().setValue("EXT_COMPATIBILITY", false);
  EXPECT_EQ(ZRNEngine::zrnExtensions(), std::uint64_t{EXT_SMART});
}

TEST_F(EngineTest, LanguageChangeReplacesTheEngineAndLabelSettingRunsNothing) {
  engine.setConnectedTextStorage(&source);
  engine.startObservingTOC();
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 1; }));
  settle();
  defaults().setValue("autocompleteLabels", true);
  spinFor(100ms);
  EXPECT_EQ(updates.count(), 1);
  // The same text, runs again: the stored hashes were forgotten.
  defaults().setValue("zrnLanguage", 0);
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 2; }));
  settle();
  EXPECT_EQ(engine.tocUndoStackHash(), source.undoStackHash());
  engine.stopObservingTOC();
}

TEST_F(EngineTest, ExtensionChangeRunsAgain) {
  engine.setConnectedTextStorage(&source);
  engine.startObservingChanges();
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 1; }));
  settle();
  defaults().setValue("EXT_CRITIC", true);
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 2; }));
  settle();
  engine.stopObservingChanges();
}

// The `data` rows in order, as "source:key" lines.
std::string dataRows(sqlite3* db) {
  std::string out;
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT source, key FROM data ORDER BY rowid", -1, &s, nullptr);
  while (sqlite3_step(s) == SQLITE_ROW) {
    out += std::to_string(sqlite3_column_int(s, 0)) + ":" +
           reinterpret_cast<const char*>(sqlite3_column_text(s, 1)) + "\n";
  }
  sqlite3_finalize(s);
  return out;
}

// Rows of `data` that name no row of their table with their key.
std::int64_t strayDataRows(sqlite3* db) {
  return count(db,
               "SELECT count(*) FROM data d WHERE NOT EXISTS (SELECT 1 FROM asset t WHERE "
               "d.source = 0 AND t.rowid = d.id AND t.key = d.key UNION ALL SELECT 1 FROM change "
               "t WHERE d.source = 1 AND t.rowid = d.id AND t.key = d.key UNION ALL SELECT 1 FROM "
               "reference t WHERE d.source = 2 AND t.rowid = d.id AND t.key = d.key UNION ALL "
               "SELECT 1 FROM toc t WHERE d.source = 3 AND t.rowid = d.id AND t.key = d.key)");
}

TEST_F(EngineTest, DataIsTheOrderedUnionRebuiltByEveryRun) {
  defaults().setValue("EXT_CRITIC", true);
  defaults().setValue("EXT_NOTES", true);
  source.edit("Title: x\n\n# Head\n\nA {++b++} c[^n].\n\n[^n]: note\n");
  engine.setConnectedTextStorage(&source);
  engine.startObservingData();
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 1; }));
  settle();
  // No folder: no assets.
  EXPECT_EQ(dataRows(engine.db()), "1:{++b++}\n2:^n\n2:%title\n3:Head\n");
  EXPECT_EQ(engine.dataUndoStackHash(), 0u);
  const std::int64_t firstRow = count(engine.db(), "SELECT min(rowid) FROM data");
  const std::int64_t lastRow = count(engine.db(), "SELECT max(rowid) FROM data");
  sqlite3_exec(engine.db(), "UPDATE data SET score = 5", nullptr, nullptr, nullptr);

  // While the union is observed an unchanged text runs again: the same rows,
  // every score back at 0.
  engine.processZRNFromTextStorage(&source, true);
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 2; }));
  settle();
  EXPECT_EQ(count(engine.db(), "SELECT min(rowid) FROM data"), firstRow);
  EXPECT_EQ(count(engine.db(), "SELECT count(*) FROM data WHERE score != 0"), 0);
  EXPECT_EQ(dataRows(engine.db()), "1:{++b++}\n2:^n\n2:%title\n3:Head\n");

  // An edit rebuilds the union from the first table that changed, every
  // score at 0.
  sqlite3_exec(engine.db(), "UPDATE data SET score = 5", nullptr, nullptr, nullptr);
  source.edit("Title: x\n\n# Head\n\nA {++b++} c[^n].\n\n[^n]: note\n\n## Sub\n");
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 3; }));
  settle();
  EXPECT_EQ(count(engine.db(), "SELECT min(rowid) FROM data"), firstRow);
  EXPECT_GT(count(engine.db(), "SELECT min(rowid) FROM data WHERE source = 3"), lastRow);
  EXPECT_EQ(count(engine.db(), "SELECT count(*) FROM data WHERE score != 0"), 0);
  EXPECT_EQ(dataRows(engine.db()), "1:{++b++}\n2:^n\n2:%title\n3:Head\n3:Sub\n");
  EXPECT_EQ(strayDataRows(engine.db()), 0);
  engine.stopObservingData();
}

// A table rewritten while `data` was not rebuilt (another kind's run, a query,
// an extension change) leaves the union behind: the next request rebuilds it
// even at the text it was built for.
TEST_F(EngineTest, DataFollowsTablesRewrittenSinceItsRebuild) {
  const std::string text = "# A\n\n[r]: x\n\n## B\n";
  source.edit(text);
  const std::uint64_t built = source.undoStackHash();
  engine.setConnectedTextStorage(&source);
  engine.startObservingData();
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 1; }));
  settle();
  const std::string rows = dataRows(engine.db());
  EXPECT_EQ(rows, "2:r\n3:A\n3:B\n");
  // Hidden, then the outline alone follows an edit and its undo: `toc` gets
  // new row ids at the hash `data` was built at.
  engine.stopObservingData();
  engine.startObservingTOC();
  source.edit(text + "\ntyped\n");
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 2; }));
  settle();
  source.undoTo(text, built);
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 3; }));
  settle();
  EXPECT_GT(strayDataRows(engine.db()), 0);
  engine.startObservingData();
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 4; }));
  settle();
  EXPECT_EQ(dataRows(engine.db()), rows);
  EXPECT_EQ(strayDataRows(engine.db()), 0);

  // Completion labels of another text rewrite `reference`.
  engine.updateDataForAssistantsWithText(QStringLiteral("[z]: y\n"));
  const int before = updates.count();
  engine.processZRNFromTextStorage(&source, true);
  ASSERT_TRUE(spinUntil([&] { return updates.count() == before + 1; }));
  settle();
  EXPECT_EQ(strayDataRows(engine.db()), 0);

  // A heading query over another text rewrites `toc`.
  FakeTextSource other;
  other.undoTo("# Other\n\n# Text\n", 1000);
  engine.ensureTOCUpdatedForTextView(&other);
  EXPECT_EQ(count(engine.db(), "SELECT count(*) FROM toc WHERE key = 'Other'"), 1);
  engine.processZRNFromTextStorage(&source, true);
  ASSERT_TRUE(spinUntil([&] { return updates.count() == before + 2; }));
  settle();
  EXPECT_EQ(dataRows(engine.db()), "2:z\n3:A\n3:B\n");  // the labels stay till the next edit
  EXPECT_EQ(strayDataRows(engine.db()), 0);

  // An extension change rebuilds every observed table.
  defaults().setValue("EXT_CRITIC", true);
  ASSERT_TRUE(spinUntil([&] { return updates.count() == before + 3; }));
  settle();
  EXPECT_EQ(dataRows(engine.db()), rows);
  EXPECT_EQ(strayDataRows(engine.db()), 0);
  engine.stopObservingTOC();
  engine.stopObservingData();
}

TEST_F(EngineTest, SearchQueryAppliesAfterEachTOCRebuild) {
  engine.setTocSearchQuery(QStringLiteral("needle"));
  source.edit("# A\n\n## B\n\n### C\n\nneedle\n\n# D\n\nhay\n");
  engine.setConnectedTextStorage(&source);
  engine.startObservingTOC();
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 1; }));
  settle();
  EXPECT_EQ(count(engine.db(), "SELECT count(*) FROM toc WHERE ignore = 0"), 3);
  EXPECT_EQ(count(engine.db(), "SELECT ignore FROM toc WHERE key = 'D'"), 1);
  engine.stopObservingTOC();
}

TEST_F(EngineTest, AssetsResolveAgainstTheDocumentFolder) {
  const QString folder = QString::fromStdString(test_support::temp_path("assets"));
  QDir().mkpath(folder + "/img");
  for (const char* name : {"/img/a.png", "/img/b.png"}) {
    FILE* f = std::fopen((folder + name).toUtf8().constData(), "w");
    std::fclose(f);
  }
  engine.setTransclusionFolderPath(folder);
  engine.setTransclusionFilePath(folder + "/doc.md");
  NoticeCounter folderNotices(preview::kZRNEngineNearestParentFolderUpdatedNotification, &engine);
  source.edit("![a](img/a.png) ![b](./img/../img/b.png) ![a again](img/a.png)\n");
  engine.setConnectedTextStorage(&source);
  engine.startObservingAssets();
  ASSERT_TRUE(spinUntil([&] { return folderNotices.count() == 1; }));
  settle();
  EXPECT_EQ(count(engine.db(), "SELECT count(*) FROM asset"), 2);
  EXPECT_EQ(engine.nearestParentFolder(), folder + "/img");
  engine.stopObservingAssets();
}

// The existence of assets is asked again once their folder changes: a file
// written or removed after a run, in a folder that was there or made later,
// moves the nearest folder on the next run.
TEST_F(EngineTest, AnAssetWrittenAfterARunCountsOnTheNextRun) {
  const QString folder = QString::fromStdString(test_support::temp_path("late_assets"));
  QDir(folder).removeRecursively();
  QDir().mkpath(folder + "/img/deep");
  const auto write = [&](const char* name) {
    FILE* f = std::fopen((folder + name).toUtf8().constData(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  };
  write("/img/a.png");
  engine.setTransclusionFolderPath(folder);
  engine.setTransclusionFilePath(folder + "/doc.md");
  const std::string text = "![a](img/a.png) ![b](img/deep/b.png) ![c](later/c.png)\n";
  source.edit(text);
  engine.setConnectedTextStorage(&source);
  engine.startObservingAssets();
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 1; }));
  settle();
  EXPECT_EQ(engine.nearestParentFolder(), folder + "/img");
  const std::function<void()> steps[] = {
      [&] { write("/img/deep/b.png"); },
      [&] {
        QDir().mkpath(folder + "/later");
        write("/later/c.png");
      },
      [&] { QFile::remove(folder + "/later/c.png"); },
      [&] { QFile::remove(folder + "/img/a.png"); },
  };
  const QString nearest[] = {folder + "/img", folder, folder + "/img", folder + "/img/deep"};
  for (int i = 0; i < 4; ++i) {
    steps[i]();
    source.edit(text + std::string(std::size_t(i + 1), '.'));
    ASSERT_TRUE(spinUntil([&] { return updates.count() == i + 2; }));
    settle();
    EXPECT_EQ(engine.nearestParentFolder(), nearest[i]) << i;
  }
  EXPECT_EQ(count(engine.db(), "SELECT count(*) FROM asset"), 3);
  engine.stopObservingAssets();
}

// Tables whose rows would come out the same keep them (row ids too): labels,
// and change records while text, kind and place stay the same; the others are
// rebuilt.
TEST_F(EngineTest, UnchangedListsKeepTheirRows) {
  struct Case {
    const char* table;
    const char* setting;  // turned on first, or null
    void (ZRNEngine::*start)();
    void (ZRNEngine::*stop)();
    std::string same, kept, changed;  // the first text, one giving the same rows, one not
    std::vector<std::pair<const char*, std::int64_t>> after;  // counts after the last
  };
  const Case cases[] = {
      {"reference",
       nullptr,
       &ZRNEngine::startObservingReferences,
       &ZRNEngine::stopObservingReferences,
       "[a]: x\n\n[b]: y\n\nText\n",
       "[a]: x\n\n[b]: y\n\nText typed\n",
       "[a]: x\n\n[c]: y\n\nText typed\n",
       {{"SELECT count(*) FROM reference WHERE key = 'c'", 1},
        {"SELECT count(*) FROM reference WHERE key = 'b'", 0}}},
      {"change",
       "EXT_CRITIC",
       &ZRNEngine::startObservingChanges,
       &ZRNEngine::stopObservingChanges,
       "A {++b++} c.\n\nText\n",
       "A {++b++} c.\n\nText typed\n",
       "An {++b++} c.\n\nText typed\n",  // one place later
       {{"SELECT start FROM change", 3}, {"SELECT count(*) FROM change", 1}}},
  };
  for (const Case& c : cases) {
    if (c.setting) defaults().setValue(QLatin1String(c.setting), true);
    FakeTextSource text(c.same);
    ZRNEngine wrapper;
    NoticeCounter runs(preview::kZRNEngineDBUpdatedNotification, &wrapper);
    wrapper.setConnectedTextStorage(&text);
    (wrapper.*c.start)();
    const auto lastId = [&] {
      return count(wrapper.db(), ("SELECT max(rowid) FROM " + std::string(c.table)).c_str());
    };
    int ran = 0;
    const auto waitForRun = [&] {
      ++ran;
      ASSERT_TRUE(spinUntil([&] { return runs.count() == ran && !wrapper.isUpdating(); }))
          << c.table;
    };
    waitForRun();
    const std::int64_t first = lastId();
    text.edit(c.kept);
    waitForRun();
    EXPECT_EQ(lastId(), first) << c.table;
    text.edit(c.changed);
    waitForRun();
    EXPECT_GT(lastId(), first) << c.table;
    for (const auto& [sql, expected] : c.after)
      EXPECT_EQ(count(wrapper.db(), sql), expected) << sql;
    (wrapper.*c.stop)();
  }
}

// The completion labels of another text replace the table's rows; the next
// run puts the document's labels back even though they did not change.
TEST_F(EngineTest, RunRestoresReferencesAfterCompletionLabelsOfAnotherText) {
  source.edit("[a]: x\n\nText\n");
  engine.setConnectedTextStorage(&source);
  engine.startObservingReferences();
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 1; }));
  settle();
  engine.updateDataForAssistantsWithText(QStringLiteral("[z]: y\n"));
  EXPECT_EQ(count(engine.db(), "SELECT count(*) FROM reference WHERE key = 'z'"), 1);
  const int before = updates.count();
  source.edit("[a]: x\n\nText typed\n");
  ASSERT_TRUE(spinUntil([&] { return updates.count() == before + 1; }));
  settle();
  EXPECT_EQ(count(engine.db(), "SELECT count(*) FROM reference WHERE key = 'a'"), 1);
  EXPECT_EQ(count(engine.db(), "SELECT count(*) FROM reference"), 1);
  engine.stopObservingReferences();
}

TEST_F(EngineTest, TranscludedFilesAreAssetsWhetherOrNotTheRunTranscludes) {
  const QString folder = QString::fromStdString(test_support::temp_path("transclusion_assets"));
  QDir().mkpath(folder);
  for (const auto& [name, text] :
       {std::pair{"/a.md", "A {{b.md}} ![i](pic.png)\n"}, std::pair{"/b.md", "B\n"}}) {
    FILE* f = std::fopen((folder + name).toUtf8().constData(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  }
  engine.setTransclusionFolderPath(folder);
  engine.setTransclusionFilePath(folder + "/doc.md");
  source.edit("{{a.md}}\n\n{{gone.md}}\n");
  engine.setConnectedTextStorage(&source);
  const auto keys = [&] {
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(engine.db(), "SELECT key FROM asset ORDER BY key", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW)
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    return out;
  };
  const std::string base = folder.toStdString();
  engine.startObservingAssets();
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 1; }));
  settle();
  // Not transcluded: the references name the files; the image inside a.md
  // is not part of this text.
  EXPECT_EQ(keys(), (std::vector<std::string>{base + "/a.md", base + "/b.md", base + "/gone.md"}));
  // Transcluded: the text holds the files' contents, and a.md's image with it.
  defaults().setValue("EXT_TRANSCLUDE", true);
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 2; }));
  settle();
  EXPECT_EQ(keys(), (std::vector<std::string>{base + "/a.md", base + "/b.md", base + "/gone.md",
                                              base + "/pic.png"}));
  engine.stopObservingAssets();
}

// Without transclusion only the asset table needs the files a text would
// include: a preview alone does not list them. The document itself, however
// spelled, is never among them.
TEST_F(EngineTest, IncludedFilesAreListedForTheAssetTableOnly) {
  const QString folder = QString::fromStdString(test_support::temp_path("listed_for_table"));
  QDir().mkpath(folder);
  const char* text = "{{a.md}}\n{{./a.md}}\n{{doc.md}}\n{{./doc.md}}\n";
  for (const auto& [name, body] :
       {std::pair{"/a.md", "{{doc.md}}{{./a.md}}\n"}, std::pair{"/doc.md", text}}) {
    FILE* f = std::fopen((folder + name).toUtf8().constData(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(body, f);
    std::fclose(f);
  }
  engine.setTransclusionFolderPath(folder);
  engine.setTransclusionFilePath(folder + "/doc.md");
  source.edit(text);
  engine.setConnectedTextStorage(&source);
  engine.startObservingPreview();
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 1; }));
  settle();
  EXPECT_EQ(count(engine.db(), "SELECT count(*) FROM asset"), 0);
  engine.startObservingAssets();
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 2; }));
  settle();
  EXPECT_EQ(count(engine.db(), "SELECT count(*) FROM asset"), 1);
  EXPECT_EQ(count(engine.db(), "SELECT count(*) FROM asset WHERE key LIKE '%/a.md'"), 1);
  engine.stopObservingAssets();
  engine.stopObservingPreview();
}

TEST_F(EngineTest, UnsavedDocumentHasNoAssets) {
  source.edit("![a](img/a.png)\n");
  engine.setConnectedTextStorage(&source);
  engine.startObservingAssets();
  ASSERT_TRUE(spinUntil([&] { return updates.count() == 1; }));
  settle();
  EXPECT_EQ(count(engine.db(), "SELECT count(*) FROM asset"), 0);
  EXPECT_TRUE(engine.nearestParentFolder().isNull());
  engine.stopObservingAssets();
}

TEST_F(EngineTest, DestroyedWithARunQueuedOrRunningPostsNothingAfterwards) {
  for (int round = 0; round < 3; ++round) {
    auto wrapper = std::make_unique<ZRNEngine>();
    NoticeCounter notices(preview::kZRNEngineDBUpdatedNotification, wrapper.get());
    FakeTextSource text(std::string(200000, 'a') + "\n# H\n");
    wrapper->setConnectedTextStorage(&text);
    wrapper->startObservingTOC();
    text.edit("# changed\n" + std::string(100000, 'b'));
    if (round == 1) spinFor(1ms);
    wrapper->stopObservingTOC();
    wrapper.reset();
    const int after = notices.count();
    spinFor(150ms);
    EXPECT_EQ(notices.count(), after);
  }
}

TEST_F(EngineTest, SourceDestroyedWhileConnected) {
  auto text = std::make_unique<FakeTextSource>("# A\n");
  engine.setConnectedTextStorage(text.get());
  text.reset();
  EXPECT_EQ(engine.connectedTextStorage(), nullptr);
  engine.startObservingTOC();
  spinFor(50ms);
  EXPECT_EQ(updates.count(), 0);
  engine.stopObservingTOC();
}

// --- folders ------------------------------------------------------------------

// A folder that cannot be read (here: one that does not exist yet) is asked
// of the user; a readable one never is.
TEST(FolderAccess, OnlyAnUnreadableFolderIsAsked) {
  const QString folder = QString::fromStdString(test_support::temp_path("later"));
  int asked = 0;
  QString message;
  ZRNEngine::setFolderPrompt([&](const QString& start, const QString& text) {
    ++asked;
    message = text;
    return QStringList{start};
  });
  EXPECT_TRUE(ZRNEngine::getPermissionForFolder(folder, QStringLiteral("Open \"%@\""), true));
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(message, QStringLiteral("Open \"%1\"").arg(folder));
  EXPECT_TRUE(defaults().contains(QStringLiteral("access folder - %1").arg(folder)));

  ZRNEngine::setFolderPrompt([&](const QString&, const QString&) {
    ++asked;
    return QStringList();
  });
  EXPECT_FALSE(ZRNEngine::getPermissionForFolder(folder + "/sub", QStringLiteral("%@"), true));
  EXPECT_EQ(asked, 2);
  QDir().mkpath(folder + "/sub");
  EXPECT_TRUE(ZRNEngine::getPermissionForFolder(folder + "/sub", QStringLiteral("%@"), true));
  EXPECT_TRUE(ZRNEngine::loadSecurityBookmarkForFolder(folder + "/sub"));
  EXPECT_EQ(asked, 2);
  ZRNEngine::setFolderPrompt(nullptr);
  EXPECT_FALSE(ZRNEngine::isSandboxed());
}

}  // namespace

// A caret in the metadata block marks the start of the body, never its end
// (which would scroll the preview to the end of the page).
TEST_F(EngineTest, CaretInMetadataMarksTheStartOfTheBody) {
  defaults().setValue("EXT_SMART", true);
  defaults().setValue("EXT_NOTES", true);
  defaults().setValue("EXT_CRITIC", true);
  const char* texts[] = {"Title:  A Tour\nAuthor: Quivera\n\n# Head\n\nSome text\n\nMore text\n",
                         "Title: A\nAuthor: B", "Title: A\n\n\n\nSome text\n\nMore\n",
                         "title: A\nauthor: B\n\n    code\n\nMore text\n"};
  for (const char* text : texts) {
    for (int caret : {0, 3, 8, 9}) {
      ZRNEngine wrapper;
      FakeTextSource metadata;
      metadata.edit(text, caret);
      wrapper.setConnectedTextStorage(&metadata);
      wrapper.startObservingPreview();
      ASSERT_TRUE(spinUntil([&] { return !wrapper.previewHTML().isNull(); }));
      ASSERT_TRUE(spinUntil([&] { return !wrapper.isUpdating(); }));
      const QString html = wrapper.previewHTML();
      const qsizetype body = html.indexOf(QLatin1String("<body>"));
      const qsizetype marker = html.indexOf(QString::fromUtf8(preview::kPreviewScrollMarker));
      EXPECT_EQ(html.mid(body + 6, marker - body - 6).trimmed(), QString())
          << text << " caret " << caret << ": " << html.toStdString();
      wrapper.stopObservingPreview();
    }
  }
}
