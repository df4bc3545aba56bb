// Tests of the query model under concurrent commits, reads, callbacks and
// frees. Also built with ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appcore/query/query.h"
#include "tests/support/test_support.h"

namespace {

using test_support::c_free;
using query_ptr = std::unique_ptr<sqlite_cached_query, c_free<&sqlite_cached_query_free>>;

// Runs threads that commit, read and free queries over one shared in-memory connection. Each test
// starts from a single row with n = 0, registers a callback whose context is a local of the test,
// and then commits from a second thread or through exec. Callbacks may arrive after the commit has
// returned, so tests that count them poll against a deadline. Queries are locals of the test
// bodies and are therefore freed before TearDown closes the connection.
class QueryThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    // A ":memory:" database belongs to its connection, so the threads have to share db_.
    // SQLITE_OPEN_FULLMUTEX makes SQLite serialize their calls on it.
    ASSERT_EQ(sqlite3_open_v2(":memory:", &db_,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                              nullptr),
              SQLITE_OK);
    exec("CREATE TABLE t (n INTEGER, label TEXT);");
    exec("INSERT INTO t VALUES (0, 'zero');");
  }
  void TearDown() override { sqlite3_close(db_); }

  // A failed ASSERT returns from exec alone; the calling test is marked failed but runs on.
  void exec(const std::string& sql) {
    ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }

  // The two columns named here fix the row width of 2 that the tests pass to sqlite_cells_free.
  query_ptr make() {
    return query_ptr(sqlite_cached_query_new(db_, "n, label", "t", nullptr, "ORDER BY n"));
  }

  // Gives -1 when there is no row 0, a value that the tests never store in n. The cells are
  // released before the array, since they are reached through it.
  static std::int64_t first_n(sqlite_cached_query* q) {
    sqlite_cell* row = sqlite_cached_query_copy_row(q, 0);
    std::int64_t n = row ? row[0].value.integer : -1;
    sqlite_cells_free(row, 2);
    std::free(row);
    return n;
  }

  sqlite3* db_ = nullptr;
};

void count_call(void* n) { static_cast<std::atomic<int>*>(n)->fetch_add(1); }

TEST_F(QueryThreads, CommitsReadsAndFreesRunTogether) {
  constexpr int kCommits = 200;
  std::atomic<bool> done{false};
  // Declared before the query, so that it is destroyed after it and a callback never finds the
  // counter gone.
  std::atomic<int> calls{0};
  query_ptr shared = make();
  sqlite_cached_query_set_callback(shared.get(), count_call, &calls);

  std::thread writer([&] {
    for (int i = 1; i <= kCommits; ++i) {
      sqlite3_exec(db_, ("INSERT INTO t VALUES (" + std::to_string(i) + ", 'x');").c_str(), nullptr,
                   nullptr, nullptr);
    }
    done = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      while (!done) {
        std::int64_t rows = sqlite_cached_query_row_count(shared.get());
        if (rows > 0) {
          // The writer only inserts, so the count cannot shrink between the two calls and rows - 1
          // is still a valid index.
          sqlite_cell* row =
              sqlite_cached_query_copy_row(shared.get(), static_cast<std::uint64_t>(rows - 1));
          sqlite_cells_free(row, 2);
          std::free(row);
        }
      }
    });
  }
  std::thread churn([&] {
    std::atomic<int> own{0};
    while (!done) {
      // Each pass frees its query at the closing brace, possibly in the middle of a commit by the
      // writer.
      query_ptr q = make();
      sqlite_cached_query_set_callback(q.get(), count_call, &own);
      first_n(q.get());
    }
  });
  writer.join();
  for (auto& r : readers) r.join();
  churn.join();
  // 200 inserts plus the row from SetUp make 201.
  EXPECT_EQ(sqlite_cached_query_row_count(shared.get()), kCommits + 1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (calls.load() < kCommits && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One call is expected for each commit, so neither merged nor dropped notifications would pass.
  EXPECT_EQ(calls.load(), kCommits);
}

TEST_F(QueryThreads, FreedQueriesAreNeverTouched) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    int i = 0;
    while (!done) {
      sqlite3_exec(db_, ("UPDATE t SET n = " + std::to_string(++i) + ";").c_str(), nullptr, nullptr,
                   nullptr);
    }
  });
  std::atomic<int> calls{0};
  // There is no expectation on the calls: the test passes when 300 create, read and free rounds
  // against a busy writer end without a crash or a sanitizer report.
  for (int i = 0; i < 300; ++i) {
    query_ptr q = make();
    sqlite_cached_query_set_callback(q.get(), count_call, &calls);
    first_n(q.get());
    if (i % 3 == 0) sqlite_cached_query_refresh(q.get(), true);
  }
  done = true;
  writer.join();
}

TEST_F(QueryThreads, ReadAfterACommitOnAnotherThreadSeesIt) {
  std::atomic<int> calls{0};
  query_ptr q = make();
  sqlite_cached_query_set_callback(q.get(), count_call, &calls);
  for (int i = 1; i <= 100; ++i) {
    // Joining in the same statement ends the commit before the read and keeps the captured i
    // valid. The read must then see i at once, without waiting for a callback.
    std::thread([&] { exec("UPDATE t SET n = " + std::to_string(i) + ";"); }).join();
    ASSERT_EQ(first_n(q.get()), i);
  }
}

// The callback waits for the main thread to read through the same
// connection. Were it called inside the commit, with the connection locked,
// the read could not proceed.
TEST_F(QueryThreads, BlockingCallbackDoesNotLockTheConnection) {
  struct state {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool read_done = false;
    bool waited_out = false;
  } s;
  query_ptr q = make();
  sqlite_cached_query_set_callback(
      q.get(),
      [](void* p) {
        auto* st = static_cast<state*>(p);
        std::unique_lock lock(st->m);
        st->entered = true;
        st->cv.notify_all();
        // Waiting releases the mutex, which lets the main thread see entered and later set
        // read_done.
        if (!st->cv.wait_for(lock, std::chrono::seconds(60), [st] { return st->read_done; }))
          st->waited_out = true;
      },
      &s);
  // Run on another thread so that the main thread stays free to read even if the callback held up
  // the commit.
  auto commit = std::async(std::launch::async, [&] { exec("INSERT INTO t VALUES (1, 'one');"); });
  {
    std::unique_lock lock(s.m);
    ASSERT_TRUE(s.cv.wait_for(lock, std::chrono::seconds(60), [&] { return s.entered; }));
  }
  EXPECT_EQ(sqlite_cached_query_row_count(q.get()), 2);
  {
    std::lock_guard lock(s.m);
    s.read_done = true;
  }
  s.cv.notify_all();
  commit.get();
  sqlite_cached_query_remove_callback(q.get());
  EXPECT_FALSE(s.waited_out);
}

TEST_F(QueryThreads, CallbackMayRemoveItself) {
  struct state {
    sqlite_cached_query* q;
    std::atomic<int> calls{0};
  } s;
  query_ptr q = make();
  s.q = q.get();
  sqlite_cached_query_set_callback(
      q.get(),
      [](void* p) {
        auto* st = static_cast<state*>(p);
        st->calls.fetch_add(1);
        // Called from within the callback itself, so a removal that waited for running calls to
        // end would wait for itself.
        sqlite_cached_query_remove_callback(st->q);
      },
      &s);
  exec("INSERT INTO t VALUES (1, 'one');");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (s.calls.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  exec("INSERT INTO t VALUES (2, 'two');");
  // Leaves time for a wrong second call to arrive before the count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(s.calls.load(), 1);
}

}  // namespace
