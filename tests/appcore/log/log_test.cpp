// Tests of the application event log: recording, the start-up check of the
// previous run, purging, the path hash, and the log under concurrent writers.
#include "appcore/log/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appcore/query/query.h"
#include "tests/support/test_support.h"

namespace {

using test_support::c_free;
using entry_ptr = std::unique_ptr<app_log_entry, c_free<&app_log_entry_free>>;
using query_ptr = std::unique_ptr<sqlite_cached_query, c_free<&sqlite_cached_query_free>>;

// In seconds, the unit of the log's timestamps.
constexpr std::uint64_t kDay = 86400;

// Global because the log's clock hooks are plain function pointers and cannot carry state. Atomic
// because the threaded test records events from several threads at once, and recording may read
// the clock on any of them.
std::atomic<std::uint64_t> fake_now{0};
std::atomic<long> fake_boot{0};

std::uint64_t fake_clock() { return fake_now.load(); }
timeval fake_boottime() { return {fake_boot.load(), 0}; }

class EventLog : public ::testing::Test {
 protected:
  // Removes what an earlier run may have left, then installs the fake clock and boot time before
  // opening, so nothing is stamped with real time. The boot time lies 100,000,000 seconds before
  // the clock, so by default successive runs fall in the same boot.
  void SetUp() override {
    path_ = test_support::temp_path("log_test_events.log");
    std::remove(path_.c_str());
    fake_now = 1'700'000'000;
    fake_boot = 1'600'000'000;
    app_log_set_clock(fake_clock);
    app_log_set_boottime_source(fake_boottime);
    ASSERT_EQ(app_log_open(path_.c_str()), SQLITE_OK);
  }
  // Closes the log before deleting its file, and takes out the fake time sources so that they do
  // not leak into later tests.
  void TearDown() override {
    app_log_close();
    app_log_set_clock(nullptr);
    app_log_set_boottime_source(nullptr);
    std::remove(path_.c_str());
  }

  // "priority/domain/timestamp offset from base/description" of every event,
  // in log order.
  static std::vector<std::string> events(std::uint64_t base = 1'700'000'000) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    // Reads through the log's own connection, so the log must be open. The rowid settles the order
    // of events in the same second, which is common here because the fake clock moves only when a
    // test moves it.
    EXPECT_EQ(
        sqlite3_prepare_v2(
            app_log_db(),
            "SELECT priority, domain, timestamp, description FROM event ORDER BY timestamp, rowid",
            -1, &stmt, nullptr),
        SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // NULL for a missing description; it is shown as "<null>" because building a string from a
      // null pointer is undefined.
      const unsigned char* d = sqlite3_column_text(stmt, 3);
      // The base is subtracted as a signed number, so an event before it would show a negative
      // offset instead of wrapping around.
      out.push_back(
          std::to_string(sqlite3_column_int64(stmt, 0)) + "/" +
          std::to_string(sqlite3_column_int64(stmt, 1)) + "/" +
          std::to_string(sqlite3_column_int64(stmt, 2) - static_cast<std::int64_t>(base)) + "/" +
          (d ? reinterpret_cast<const char*>(d) : "<null>"));
    }
    sqlite3_finalize(stmt);
    return out;
  }

  // Closes and reopens the log as a new process would.
  void restart() {
    app_log_close();
    ASSERT_EQ(app_log_open(path_.c_str()), SQLITE_OK);
  }

  std::string path_;
};

TEST_F(EventLog, RecordsEventsAsGiven) {
  // The quote in the text checks that it is stored literally.
  app_log_info(8, "it's a test", nullptr);
  app_log_warning(16, "w", "ctx");
  app_log_debug(8, "never stored", nullptr);
  app_log_event(2, 0, "domain 0 never stored", nullptr);
  app_log_error(128, "e", nullptr);
  // Info, warning and error are stored with priorities 2, 4 and 8. The debug event and the one in
  // domain 0 are absent.
  EXPECT_EQ(events(), (std::vector<std::string>{"2/8/0/it's a test", "4/16/0/w", "8/128/0/e"}));

  // -1 leaves that filter open; the first argument selects the priority, the second the domain.
  entry_ptr latest(app_log_latest_entry(-1, -1));
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->priority, 8u);
  EXPECT_STREQ(latest->description, "e");
  entry_ptr info(app_log_latest_entry(2, -1));
  ASSERT_TRUE(info);
  EXPECT_STREQ(info->description, "it's a test");
  EXPECT_EQ(info->context, nullptr);
  entry_ptr ctx(app_log_latest_entry(-1, 16));
  ASSERT_TRUE(ctx);
  EXPECT_STREQ(ctx->context, "ctx");
  // No match gives null, so there is no entry to free.
  EXPECT_EQ(app_log_latest_entry(2, 64), nullptr);

  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(app_log_db(), "SELECT count(*) FROM event WHERE context IS NULL", -1,
                               &stmt, nullptr),
            SQLITE_OK);
  sqlite3_step(stmt);
  // Of the three stored events only the warning has a context. The other two must hold SQL NULL,
  // not an empty text.
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 2);
  sqlite3_finalize(stmt);

  app_log_clear();
  EXPECT_TRUE(events().empty());
}

TEST_F(EventLog, LatestEntryBreaksTimestampTiesByInsertionOrder) {
  // The clock stands still between the two calls, so both events carry the same timestamp.
  app_log_info(8, "first", nullptr);
  app_log_info(8, "second", nullptr);
  entry_ptr latest(app_log_latest_entry(2, 8));
  ASSERT_TRUE(latest);
  EXPECT_STREQ(latest->description, "second");
}

TEST_F(EventLog, ClosedLogDropsEventsAndPrintsErrors) {
  app_log_close();
  EXPECT_EQ(app_log_db(), nullptr);
  ::testing::internal::CaptureStderr();
  app_log_info(8, "dropped", nullptr);
  app_log_error(8, "failure", nullptr);
  // With the log closed, the info event vanishes silently, while the error still reaches standard
  // error.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: failure\n");
  EXPECT_EQ(app_log_latest_entry(-1, -1), nullptr);
  app_log_close();  // closing twice is harmless
}

// Plays four runs on one file. The launch check returns 0 after a clean run or on a first start,
// -1 after a crash and 1 after a reboot.
TEST_F(EventLog, StartUpCheckTellsCleanRunsCrashesAndReboots) {
  // First run: only "Launch".
  EXPECT_EQ(app_log_record_launch(), 0);
  fake_now += 10;
  app_log_record_quit();

  // A clean previous run.
  fake_now += 100;
  restart();
  EXPECT_EQ(app_log_record_launch(), 0);

  // That run ends without "Quit"; the next start is in the same boot.
  fake_now += 100;
  restart();
  EXPECT_EQ(app_log_record_launch(), -1);

  // And that one too, but the system restarted since.
  fake_now += 100;
  // Puts the boot at offset 260, between the unfinished launch at 210 and the present start at
  // 310. That alone turns the verdict from crash to reboot.
  fake_boot = static_cast<long>(fake_now.load()) - 50;
  restart();
  EXPECT_EQ(app_log_record_launch(), 1);

  // The crash entry is stamped one second before the launch that finds it, 209 against 210. The
  // reboot entry shares second 310 with its launch and comes first by insertion order.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          "2/1/0/Launch",
                          "2/2/10/Quit",
                          "2/1/110/Launch",
                          "8/2/209/Crash - Application was improperly shutdown or crashed.",
                          "2/1/210/Launch",
                          "4/2/310/Reboot - System shutdown while application was running.",
                          "2/1/310/Launch",
                      }));
}

TEST_F(EventLog, QuitInTheSecondOfLaunchCountsAsClean) {
  // Launch and Quit share one timestamp here, so the check cannot rely on Quit having a later
  // time.
  EXPECT_EQ(app_log_record_launch(), 0);
  app_log_record_quit();
  restart();
  EXPECT_EQ(app_log_record_launch(), 0);
}

TEST_F(EventLog, PurgeDropsOnlyOldCleanRuns) {
  // A copy, because the helper below moves the fake clock back and forth.
  const std::uint64_t now = fake_now;
  // Records one run: Launch at the start, "work" a second later, then an optional error and an
  // optional Quit at the end. Leaving out Quit makes it a crash for the next launch.
  auto run = [&](std::uint64_t start, std::uint64_t end, bool with_error, bool quits) {
    fake_now = start;
    app_log_record_launch();
    fake_now = start + 1;
    app_log_info(8, "work", nullptr);
    if (with_error) app_log_error(64, "oops", nullptr);
    fake_now = end;
    if (quits) app_log_record_quit();
  };
  run(now - 9 * kDay, now - 8 * kDay, false, true);              // old and clean: goes
  run(now - 8 * kDay + 10, now - 8 * kDay + 20, true, true);     // old with an error: stays
  run(now - 7 * kDay - 100, now - 7 * kDay - 50, false, false);  // old crash: stays
  run(now - 3 * kDay, now - 2 * kDay, false, true);              // recent: stays
  fake_now = now;
  const std::size_t before = events(0).size();
  app_log_purge_old();
  std::vector<std::string> after = events(0);
  // The three events that go are the Launch, "work" and Quit of the first run.
  EXPECT_EQ(after.size(), before - 3);
  for (const std::string& e : after) {
    // With a base of 0 the timestamps are absolute, so the first run's launch time can be looked
    // for directly between the slashes.
    EXPECT_EQ(e.find("/" + std::to_string(now - 9 * kDay) + "/"), std::string::npos) << e;
  }
}

TEST_F(EventLog, DescriptionsAreDataNotSql) {
  // Pasted into a statement, this text would end the string and delete the table's rows. It is
  // passed as description and as context, and the surviving "kept" shows that it never ran.
  const char* text = "x', 0, 0); DELETE FROM event; --";
  app_log_info(8, "kept", nullptr);
  app_log_info(8, text, text);
  EXPECT_EQ(events(), (std::vector<std::string>{"2/8/0/kept", std::string("2/8/0/") + text}));
}

TEST_F(EventLog, OpenReportsFailures) {
  app_log_close();
  ::testing::internal::CaptureStderr();
  // SQLite can create a missing file but not missing directories, so this open must fail.
  EXPECT_NE(app_log_open((::testing::TempDir() + "no/such/dir/x.log").c_str()), SQLITE_OK);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("SQLITE error: "), std::string::npos);

  // A file that is not a database: the table cannot be created and the log
  // stays closed.
  const std::string junk = test_support::temp_path("log_test_junk.log");
  // The temporary stream is destroyed at the end of the statement, so all 4096 bytes are in the
  // file before it is opened.
  std::ofstream(junk) << std::string(4096, 'j');
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(app_log_open(junk.c_str()), SQLITE_NOTADB);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("SQLITE error: file is not a database"),
            std::string::npos);
  EXPECT_EQ(app_log_db(), nullptr);
  std::remove(junk.c_str());
}

TEST(PathHash, FormatsTheHashAsUuidText) {
  static const struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"abc", "D51AF4B3-85B7-B58C-8562-AF7885320239"},
  };
  for (const auto& c : cases) {
    // The caller owns the returned text and releases it with free().
    char* hash = path_hash_string(c.path);
    EXPECT_STREQ(hash, c.want) << c.path;
    std::free(hash);
  }
  char* a = path_hash_string("/Users/me/caf\xC3\xA9.txt");
  char* b = path_hash_string("/Users/me/cafe.txt");
  ASSERT_TRUE(a && b);
  // 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(std::strlen(a), 36u);
  EXPECT_STRNE(a, b);
  std::free(a);
  std::free(b);
  EXPECT_EQ(path_hash_string(nullptr), nullptr);
}

TEST(BootTime, ReadsTheSystemBootTime) {
  // Asks the system itself; the fake boot time plays no part here.
  timeval boot = get_boottime();
  EXPECT_GT(boot.tv_sec, 0);
  EXPECT_LE(boot.tv_sec, std::time(nullptr));
}

// --- threads ------------------------------------------------------------------------

TEST_F(EventLog, ConcurrentWritersAndALiveView) {
  std::atomic<int> notified{0};
  query_ptr view(sqlite_cached_query_new(app_log_db(), "rowid, *", "event", nullptr, nullptr));
  // A lambda without captures converts to the plain function pointer that is needed, so the
  // counter travels through the user pointer. It is atomic because calls may arrive on another
  // thread.
  sqlite_cached_query_set_callback(
      view.get(), [](void* n) { static_cast<std::atomic<int>*>(n)->fetch_add(1); }, &notified);

  constexpr int kThreads = 4, kEvents = 25;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // Captures the thread number by value, since the loop variable changes while the thread runs.
    writers.emplace_back([t] {
      for (int i = 0; i < kEvents; ++i)
        app_log_info(8, ("event " + std::to_string(t)).c_str(), nullptr);
    });
  }
  // Copies rows while the writers are adding events, so the view is read and refreshed at the same
  // time. The cells are freed first, then the array that holds them.
  std::thread reader([&] {
    for (int i = 0; i < 50; ++i) {
      if (sqlite_cached_query_row_count(view.get()) > 0) {
        sqlite_cell* row = sqlite_cached_query_copy_row(view.get(), 0);
        sqlite_cells_free(row, 6);
        std::free(row);
      }
    }
  });
  for (auto& w : writers) w.join();
  reader.join();
  EXPECT_EQ(sqlite_cached_query_row_count(view.get()), kThreads * kEvents);
  // Notifications may still be under way after the writers have finished, so the test polls for
  // them; the deadline keeps a lost one from hanging it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (notified.load() < kThreads * kEvents && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Exactly 4 × 25 = 100, one call per event. The loop also ends above 100, so an extra call seen
  // by then fails here.
  EXPECT_EQ(notified.load(), kThreads * kEvents);
}

// A view over the log whose reads fail reports on standard error only: its
// errors must not become events that wake it again.
TEST_F(EventLog, ErrorsOfViewsOverTheLogDoNotFeedTheLog) {
  // Gives the callback both the query to read and the call counter. It is declared before the
  // view, so it outlives it.
  struct state {
    sqlite_cached_query* q;
    std::atomic<int> calls{0};
  } s;
  query_ptr view(
      sqlite_cached_query_new(app_log_db(), "rowid, *", "event", "WHERE nosuch = 1", nullptr));
  // Set before the callback is registered, because the callback uses it from its first call.
  s.q = view.get();
  sqlite_cached_query_set_callback(
      view.get(),
      [](void* p) {
        auto* st = static_cast<state*>(p);
        // Counts the call, then makes two reads that fail on the unknown column. If those failures
        // were logged as events, they would trigger this callback again without end.
        st->calls.fetch_add(1);
        sqlite_cached_query_row_count(st->q);
        sqlite_cached_query_row(st->q, 0);
      },
      &s);
  ::testing::internal::CaptureStderr();
  app_log_info(8, "one event", nullptr);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (s.calls.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Time for a loop to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Stops further callbacks before the results are checked.
  sqlite_cached_query_remove_callback(view.get());
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SQLITE error: no such column: nosuch"), std::string::npos);
  // One event, one call: the failed reads woke nothing, and the log still holds just that event.
  EXPECT_EQ(s.calls.load(), 1);
  EXPECT_EQ(events().size(), 1u);
}

}  // namespace
