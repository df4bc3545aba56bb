// The wrapper across threads: runs on engine Q against requests, settings
// changes, observers, readers and teardown on the main thread. Built for the
// ThreadSanitizer set.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "appcore/query/query.h"
#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "preview/engine/zrn_engine.h"
#include "preview/engine/zrn_engine_p.h"
#include "tests/platform/qt_test_support.h"
#include "tests/preview/engine/fake_text_source.h"

namespace {

using engine_test::FakeTextSource;
using preview::ZRNEngine;
using qt_test_support::spinFor;
using qt_test_support::spinUntil;
using namespace std::chrono_literals;

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

// A document with `headings` headings and enough text to make runs long.
std::string document(int headings, int round) {
  std::string text;
  for (int i = 0; i < headings; ++i) {
    text += "# Heading " + std::to_string(i) + " of round " + std::to_string(round) + "\n\n";
    text += "Some *text* with {++an addition++} and a [link](#x).\n\n";
    for (int j = 0; j < 20; ++j)
      text += "More words in paragraph number " + std::to_string(j) + ".\n";
    text += "\n";
  }
  return text;
}

std::int64_t countRows(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  std::int64_t n = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    n = sqlite3_column_int64(s, 0);
  }
  sqlite3_finalize(s);
  return n;
}

// Generous: under a loaded parallel run a sanitized run can take seconds.
constexpr auto kSettleTimeout = 120s;

// No run going or asked for, and the last run took `source`'s current text.
// Waits for that event rather than for a time: a follow-up request fires from
// a main-thread timer after a run, and on a loaded machine may come late.
bool settledOn(ZRNEngine& engine, const FakeTextSource& source) {
  return spinUntil(
      [&] {
        return !engine.isUpdating() && !engine.needsFinalUpdate() &&
               engine.tocUndoStackHash() == source.undoStackHash();
      },
      kSettleTimeout);
}

void observeEverything(ZRNEngine& e, bool start) {
  if (start) {
    e.startObservingPreview();
    e.startObservingAssets();
    e.startObservingChanges();
    e.startObservingReferences();
    e.startObservingTOC();
    e.startObservingData();
  } else {
    e.stopObservingPreview();
    e.stopObservingAssets();
    e.stopObservingChanges();
    e.stopObservingReferences();
    e.stopObservingTOC();
    e.stopObservingData();
  }
}

TEST(EngineThreads, EditsAndSettingsChangesDuringRuns) {
  FakeTextSource source(document(30, 0));
  ZRNEngine engine;
  engine.setConnectedTextStorage(&source);
  observeEverything(engine, true);
  for (int round = 1; round <= 20; ++round) {
    source.edit(document(30, round), std::uint64_t(round * 7));
    if (round % 5 == 0) defaults().setValue("EXT_SMART", round % 10 == 0);
    if (round % 7 == 0) defaults().setValue("zrnLanguage", round % 2);
    spinFor(3ms);
  }
  ASSERT_TRUE(settledOn(engine, source));
  EXPECT_EQ(countRows(engine.db(), "SELECT count(*) FROM toc WHERE key LIKE '%round 20'"), 30);
  EXPECT_TRUE(engine.previewHTML().contains(QLatin1String("round 20")));
  observeEverything(engine, false);
  defaults().removeValue("EXT_SMART");
  defaults().removeValue("zrnLanguage");
}

TEST(EngineThreads, ObserversReleasedWhileRunsPost) {
  FakeTextSource source(document(10, 0));
  ZRNEngine engine;
  engine.setConnectedTextStorage(&source);
  engine.startObservingTOC();
  std::atomic<int> delivered{0};
  for (int round = 1; round <= 30; ++round) {
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        preview::kZRNEngineDBUpdatedNotification, &engine,
        [&delivered](const platform::Notification&) { ++delivered; });
    source.edit(document(10, round));
    if (round % 2) spinFor(1ms);
    token.reset();  // possibly while engine Q posts
  }
  ASSERT_TRUE(settledOn(engine, source));
  engine.stopObservingTOC();
}

TEST(EngineThreads, DestroyedWithRunsQueuedOrRunning) {
  for (int round = 0; round < 10; ++round) {
    FakeTextSource source(document(40, round));
    auto engine = std::make_unique<ZRNEngine>();
    auto holder = engine->database();  // the database outlives the wrapper
    engine->setConnectedTextStorage(&source);
    observeEverything(*engine, true);
    source.edit(document(40, round + 1));
    engine->processZRNFromText(QStringLiteral("# direct\n"));
    if (round % 3 == 1) spinFor(std::chrono::milliseconds(round));
    observeEverything(*engine, false);
    engine.reset();
    spinFor(120ms);  // pending main-thread ends and follow-ups find nothing
    EXPECT_GE(countRows(holder->handle(), "SELECT count(*) FROM toc"), 0);
  }
}

// Readers on other threads, and the main thread's own search, never see a
// table in the middle of a rebuild: every version of the text has the same
// number of headings.
TEST(EngineThreads, ReadersSeeWholeTablesDuringLongRuns) {
  constexpr int kHeadings = 60;
  FakeTextSource source(document(kHeadings, 0));
  ZRNEngine engine;
  engine.setConnectedTextStorage(&source);
  engine.startObservingTOC();
  engine.startObservingData();
  std::shared_ptr<preview::DocumentDatabase> db = engine.database();
  // The first run may start before the data table is observed; the follow-up
  // fills it.
  auto filled = [&] {
    auto lock = db->lock();
    return countRows(db->handle(), "SELECT count(*) FROM toc") == kHeadings &&
           countRows(db->handle(), "SELECT count(*) FROM data WHERE source = 3") == kHeadings;
  };
  ASSERT_TRUE(settledOn(engine, source));
  ASSERT_TRUE(spinUntil(filled, kSettleTimeout));

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  readers.emplace_back([&] {  // as a query model reads: under the models' lock
    while (!stop) {
      sqlite_cached_query_lock();
      const auto n = countRows(db->handle(), "SELECT count(*) FROM toc");
      const auto d = countRows(db->handle(), "SELECT count(*) FROM data WHERE source = 3");
      sqlite_cached_query_unlock();
      if (n != kHeadings || d != kHeadings) ++torn;
      ++reads;
    }
  });
  readers.emplace_back([&] {  // as a pane reads: under the database's lock
    while (!stop) {
      auto lock = db->lock();
      if (countRows(db->handle(), "SELECT count(*) FROM toc") != kHeadings) ++torn;
      ++reads;
    }
  });
  const QString pattern = QStringLiteral("round");
  for (int round = 1; round <= 15; ++round) {
    source.edit(document(kHeadings, round));
    for (int i = 0; i < 5; ++i) {
      const auto text = source.utf8Text();
      db->searchTOC(QString::fromStdString(*text), pattern);  // main-thread writes
      spinFor(1ms);
    }
  }
  ASSERT_TRUE(settledOn(engine, source));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(reads, 0);
  engine.stopObservingTOC();
  engine.stopObservingData();
}

// A text with every kind of row: headings holding code, notes and labels,
// definitions of every kind, a table caption, abbreviations, CriticMarkup and
// pictures.
const char* const kEveryKind =
    "Title: Every kind\ncss: style.css\n\n# Head with `code ` and [^fn] [Label]\n\n"
    "Text with *em*, [a ref][r1], [^fn], [#cite], [?gloss], ABBR and ![pic](img/a.png).\n"
    "Changes {++add++}{>>note<<} {--del--} {~~a~>b~~} {==mark==}{>>c<<}.\n\n"
    "## Second `code` heading [^an inline note]\n\n[r1]: files/one.pdf \"Title\"\n"
    "[^fn]: The note with `code`.\n[#cite]: A citation.\n[?gloss]: A term.\n*[ABBR]: Long\n\n"
    "| a | b |\n|---|---|\n| 1 | 2 |\n[Caption][cap]\n\n### Third\n\nSetext\n======\n\n"
    "> # In quote\n> text {++q++}\n\n- item `x`\n- item [^fn]\n\n```\ncode {++no++}\n```\n\n"
    "#### Four [lab]\n\n![alone](img/b.png)\n\nÜnïcode 😀\n# Last\n";

// The preview and every table after an edit with the caret at each line start.
std::vector<std::string> runsAtEveryLine(bool notesAndCritic) {
  for (const char* key : {"EXT_NOTES", "EXT_CRITIC"}) {
    if (notesAndCritic) {
      defaults().setValue(QLatin1String(key), true);
    } else {
      defaults().removeValue(QLatin1String(key));
    }
  }
  std::vector<std::string> results;
  {
    FakeTextSource source;
    ZRNEngine engine;
    engine.setTransclusionFolderPath(QStringLiteral("/tmp"));
    engine.setConnectedTextStorage(&source);
    observeEverything(engine, true);
    const std::string text = kEveryKind;
    const QString utf16 = QString::fromStdString(text);
    for (qsizetype at = 0; at >= 0 && at <= utf16.size(); at = utf16.indexOf(u'\n', at)) {
      if (at > 0) ++at;
      source.edit(text, std::uint64_t(at));
      EXPECT_TRUE(settledOn(engine, source));
      std::string rows = engine.previewHTMLUtf8().toStdString();
      auto lock = engine.database()->lock();
      for (const char* table : {"asset", "change", "reference", "toc", "data"}) {
        sqlite3_stmt* s = nullptr;
        const std::string sql = std::string("SELECT * FROM ") + table + " ORDER BY rowid";
        sqlite3_prepare_v2(engine.db(), sql.c_str(), -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) {
          for (int i = 0; i < sqlite3_column_count(s); ++i) {
            const unsigned char* v = sqlite3_column_text(s, i);
            rows += v ? reinterpret_cast<const char*>(v) : "NULL";
            rows += '|';
          }
          rows += '\n';
        }
        sqlite3_finalize(s);
      }
      results.push_back(std::move(rows));
      if (at == utf16.size()) break;
    }
    observeEverything(engine, false);
  }
  for (const char* key : {"EXT_NOTES", "EXT_CRITIC"}) defaults().removeValue(QLatin1String(key));
  return results;
}

// Part of each run is done on the background pool while the run goes on. The
// same preview and rows come out whether the pool takes that work, has one
// thread for it, or, every thread of it busy, the run does it itself.
TEST(EngineThreads, EveryKindObservedWithThePoolFreeOrBusy) {
  for (bool notesAndCritic : {false, true}) {
    const std::vector<std::string> free = runsAtEveryLine(notesAndCritic);
    ASSERT_GT(free.size(), 20u);
    EXPECT_NE(free.front().find("ZRNHTMLSCROLLPOINT"), std::string::npos);

    for (int busyThreads = 1; busyThreads <= preview::kSideThreads; ++busyThreads) {
      std::atomic<bool> release{false};
      std::atomic<int> waiting{0};
      for (int i = 0; i < busyThreads; ++i) {
        preview::postSideWork([&] {
          ++waiting;
          while (!release) std::this_thread::sleep_for(1ms);
          --waiting;
        });
      }
      EXPECT_TRUE(spinUntil([&] { return waiting == busyThreads; }, kSettleTimeout));
      const std::vector<std::string> busy = runsAtEveryLine(notesAndCritic);
      release = true;
      EXPECT_TRUE(spinUntil([&] { return waiting == 0; }, kSettleTimeout));
      EXPECT_EQ(free, busy) << notesAndCritic << " " << busyThreads;
    }
  }
}

}  // namespace
