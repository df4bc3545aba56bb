// Tests of the cached query model: paging, columns, cells, fallbacks, the
// commit-hook chain and tree mode.
#include "appcore/query/query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "appcore/log/log.h"
#include "tests/support/test_support.h"

namespace {

using test_support::c_free;
using test_support::take;
using query_ptr = std::unique_ptr<sqlite_cached_query, c_free<&sqlite_cached_query_free>>;

// Records the callbacks it receives, by name, in order.
class callback_log {
 public:
  // The address of a tag is what a query hands back as user data, so a tag has to stay alive and
  // in place for as long as its query is registered.
  struct tag {
    callback_log* log;
    std::string name;
  };

  // Takes the mutex because the callback may arrive on another thread than the test's, and wakes
  // wait_for after each entry.
  static void record(void* user_data) {
    auto* t = static_cast<tag*>(user_data);
    std::lock_guard lock(t->log->mutex_);
    t->log->calls_.push_back(t->name);
    t->log->changed_.notify_all();
  }

  // Waits until `n` calls have arrived, then a little longer for strays.
  std::vector<std::string> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    // The time limit turns a missing callback into a short list and a failed comparison instead of
    // a hang. With n = 0 the condition holds at once and this wait returns immediately.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_.size() >= n; });
    // Catches calls beyond the expected ones, such as a query linked twice. It ends early as soon
    // as a stray arrives. For wait_for(0) this is the whole wait, so silence means nothing arrived
    // within 50 ms.
    changed_.wait_for(lock, std::chrono::milliseconds(50), [&] { return calls_.size() > n; });
    std::vector<std::string> out;
    // Emptying the log here lets the next wait_for count from zero, so a test can check one commit
    // after another.
    out.swap(calls_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
};

class QueryTest : public ::testing::Test {
 protected:
  // A log left behind by an earlier run is removed first, since errors_in counts events in the
  // whole log and exact counts such as 1 would otherwise be off.
  void SetUp() override {
    log_path_ = test_support::temp_path("query_test_events.log");
    std::remove(log_path_.c_str());
    ASSERT_EQ(app_log_open(log_path_.c_str()), SQLITE_OK);
    db_ = open_memory();
  }
  // Queries are locals of the test bodies, so they have been freed by the time the connection
  // closes here. A query kept in the fixture would outlive db_.
  void TearDown() override {
    sqlite3_close(db_);
    app_log_close();
    std::remove(log_path_.c_str());
  }

  // SQLITE_OPEN_FULLMUTEX makes the connection serialized, so several threads may use it at once.
  // Every call gives a separate empty database, because two plain :memory: connections share
  // nothing.
  static sqlite3* open_memory() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(":memory:", &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                              nullptr),
              SQLITE_OK);
    return db;
  }

  // A failed statement is reported with SQLite's message but does not stop the test. On success
  // the message stays null, which sqlite3_free accepts.
  static void exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
  }
  void exec(const std::string& sql) { exec(db_, sql); }

  // A table t(n INTEGER, label TEXT) with rows n = 0 .. count-1.
  void fill(int count) {
    // The rows go into a new table in the order of n, so the rowid is n + 1. Several tests count
    // on this, for example rowid 250 holding n = 249.
    exec("CREATE TABLE t (n INTEGER, label TEXT);");
    exec("WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < " +
         std::to_string(count) + ") INSERT INTO t SELECT i, 'row ' || i FROM c;");
  }

  query_ptr make(const char* select, const char* from, const char* where = nullptr,
                 const char* order = nullptr) {
    return query_ptr(sqlite_cached_query_new(db_, select, from, where, order));
  }

  // The cells belong to the query's cache, so the lock is held from the lookup until the value is
  // copied out; a refresh in between could release them. A missing row reads as -1, which works
  // because the tests keep no negative values where they call this.
  static std::int64_t integer_at(sqlite_cached_query* q, std::uint64_t row, int column) {
    sqlite_cached_query_lock();
    sqlite_cell* cells = sqlite_cached_query_row(q, row);
    std::int64_t value = cells ? cells[column].value.integer : -1;
    sqlite_cached_query_unlock();
    return value;
  }

  static std::string text_at(sqlite_cached_query* q, std::uint64_t row, int column) {
    sqlite_cached_query_lock();
    sqlite_cell* cells = sqlite_cached_query_row(q, row);
    std::string value =
        cells && cells[column].kind == SQLITE_TEXT ? cells[column].value.text : "<none>";
    sqlite_cached_query_unlock();
    return value;
  }

  // Error events recorded in a domain.
  static std::int64_t errors_in(int domain) {
    // Reads the log's own database, not db_. An aggregate without GROUP BY yields exactly one row,
    // so the result of the step is not checked.
    sqlite3_stmt* stmt = nullptr;
    std::string sql =
        "SELECT count(*) FROM event WHERE priority = 8 AND domain = " + std::to_string(domain);
    EXPECT_EQ(sqlite3_prepare_v2(app_log_db(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    sqlite3_step(stmt);
    std::int64_t n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
  }

  // A query over t whose callback records `name` in calls_.
  query_ptr watched(const char* name) {
    // Registering a callback also links the query to the connection's commit hook, so tests that
    // write and then read through the same query use this instead of make and a manual refresh.
    query_ptr q = make("n", "t");
    tags_.push_back({&calls_, name});
    sqlite_cached_query_set_callback(q.get(), callback_log::record, &tags_.back());
    return q;
  }

  std::string log_path_;
  sqlite3* db_ = nullptr;
  // Shared by all watched queries of a test, so the order of the names shows the order in which
  // the chain called them.
  callback_log calls_;
  // A deque because push_back leaves existing elements where they are. In a vector, a second
  // watched query could move the first tag while its address is still registered.
  std::deque<callback_log::tag> tags_;
};

// --- reading ------------------------------------------------------------------------

TEST_F(QueryTest, EmptyTableHasNoRows) {
  fill(0);
  // fill(0) still inserts the row n = 0, because the first SELECT of the recursion is not subject
  // to the WHERE. The DELETE makes the table really empty.
  exec("DELETE FROM t;");
  query_ptr q = make("rowid, *", "t");
  EXPECT_EQ(sqlite_cached_query_row_count(q.get()), 0);
  EXPECT_EQ(sqlite_cached_query_row(q.get(), 0), nullptr);
  // rowid, n and label: the columns are known even when there is no row to take them from.
  EXPECT_EQ(sqlite_cached_query_column_count(q.get()), 3);
}

TEST_F(QueryTest, NewQueryRunsNoSql) {
  // The table does not exist, so any statement prepared while creating the query would fail and
  // leave an error in the log. The -1 values below mean not determined yet.
  query_ptr q = make("rowid, *", "missing");
  EXPECT_EQ(q->page_size, 200);
  EXPECT_EQ(q->row_count, -1);
  EXPECT_EQ(q->column_count, -1);
  EXPECT_EQ(errors_in(64), 0);
}

TEST_F(QueryTest, PagesStartAtTheRowThatMissed) {
  fill(1000);
  query_ptr q = make("n, label", "t", nullptr, "ORDER BY n ASC");
  EXPECT_EQ(sqlite_cached_query_row_count(q.get()), 1000);
  for (std::uint64_t i = 0; i < 200; ++i)
    ASSERT_EQ(integer_at(q.get(), i, 0), static_cast<std::int64_t>(i));
  EXPECT_EQ(q->first_row, 0u);
  EXPECT_EQ(q->cached_rows, 200u);

  // Row 250 lies outside the cached rows 0 to 199, so a new page is read that starts at 250 itself
  // and not at a multiple of the page size.
  EXPECT_EQ(integer_at(q.get(), 250, 0), 250);
  EXPECT_EQ(q->first_row, 250u);
  EXPECT_EQ(q->cached_rows, 200u);
  // 449 is 250 + 199, the last row of the cached page, so it must be answered without moving the
  // page.
  EXPECT_EQ(text_at(q.get(), 449, 1), "row 449");
  EXPECT_EQ(q->first_row, 250u);

  // One row before the page is a miss again, and the new page starts there.
  EXPECT_EQ(integer_at(q.get(), 249, 0), 249);
  EXPECT_EQ(q->first_row, 249u);

  // The last row starts a page of its own, which therefore holds one row.
  EXPECT_EQ(integer_at(q.get(), 999, 0), 999);
  EXPECT_EQ(q->cached_rows, 1u);
  EXPECT_EQ(sqlite_cached_query_row(q.get(), 1000), nullptr);
  // The cast gives the largest unsigned value. Adding a page size to it would wrap round to a
  // small number, so this checks that it still counts as past the end.
  EXPECT_EQ(sqlite_cached_query_row(q.get(), static_cast<std::uint64_t>(-1)), nullptr);
}

// A filter's count scans the table once and keeps the first page it passes;
// later pages and counts agree with reading them on their own. Filters whose
// rows are not the counted rows keep count(*)'s answer.
TEST_F(QueryTest, FilteredCountKeepsTheFirstPage) {
  fill(1000);
  query_ptr q = make("rowid, *", "t", "WHERE label LIKE '%5%'");
  // Of the numbers 0 to 999, 9 * 9 * 9 = 729 have no digit 5, which leaves 271. The first page is
  // already cached after the count, before any row has been asked for.
  EXPECT_EQ(sqlite_cached_query_row_count(q.get()), 271);
  EXPECT_EQ(q->first_row, 0u);
  EXPECT_EQ(q->cached_rows, 200u);
  EXPECT_EQ(integer_at(q.get(), 0, 1), 5);
  // Below 500 there are 5 * 19 = 95 matches, and 500 to 599 add 100. The next five are 605, 615,
  // 625, 635 and 645, so row 199 is 645.
  EXPECT_EQ(integer_at(q.get(), 199, 1), 645);
  EXPECT_EQ(integer_at(q.get(), 270, 1), 995);
  EXPECT_EQ(q->first_row, 270u);
  // The page now starts at row 270, so row 3 has to be fetched again. The matches begin 5, 15, 25,
  // 35.
  EXPECT_EQ(integer_at(q.get(), 3, 1), 35);
  EXPECT_EQ(sqlite_cached_query_row(q.get(), 271), nullptr);

  // A miss that counts first still answers the row it asked for.
  sqlite_cached_query_set_where(q.get(), "WHERE n >= 500", 0);
  // No count has been taken for the new filter, and the first page that a count keeps ends at row
  // 199. Row 300 must come from a page of its own: 500 + 300 = 800.
  EXPECT_EQ(integer_at(q.get(), 300, 1), 800);
  EXPECT_EQ(sqlite_cached_query_row_count(q.get()), 500);
  EXPECT_EQ(integer_at(q.get(), 2, 1), 502);

  // The expected number is the first value of count(*) with the same WHERE text. Grouping ten rows
  // by n % 2 gives two groups of 5, so 5 is read. LIMIT 3 applies to the single row that count(*)
  // returns, so the answer stays 10, and DISTINCT in the select list does not reach the count.
  static const struct {
    const char* select;
    const char* where;
    std::int64_t count;
  } counted[] = {
      {"n", "WHERE n < 10 GROUP BY n % 2", 5},
      {"count(*)", "WHERE n < 10", 10},
      {"DISTINCT n % 2", "WHERE n < 10", 10},
      {"n", "WHERE n < 10 LIMIT 3", 10},
  };
  for (const auto& c : counted) {
    query_ptr other = make(c.select, "t", c.where);
    EXPECT_EQ(sqlite_cached_query_row_count(other.get()), c.count) << c.select << " " << c.where;
  }
}

// Far pages of an unfiltered table start from rowid anchors; they must hold
// the same rows as reading from the start.
// Rows of a table whose rowids have no gap are found by arithmetic; a gap
// made by a later commit sends the paging back to the walk.
TEST_F(QueryTest, FarPagesOfGaplessTablesMatchTheirRows) {
  fill(5000);
  query_ptr q = watched("q");
  auto n_at = [&](std::uint64_t row) {
    sqlite_cached_query_lock();
    sqlite_cell* cells = sqlite_cached_query_row(q.get(), row);
    std::int64_t v = cells ? cells[0].value.integer : -1;
    sqlite_cached_query_unlock();
    return v;
  };
  // The last row is asked for first, so it is reached without any earlier page to start from.
  for (std::uint64_t row : {4999u, 0u, 1024u, 3071u}) EXPECT_EQ(n_at(row), std::int64_t(row));
  EXPECT_EQ(n_at(5000), -1);

  exec("DELETE FROM t WHERE n < 100;");  // still without a gap, from rowid 101
  // The remaining rowids run from 101 to 5000, so row r has rowid 101 + r and n = 100 + r. The
  // last row, 4899, holds n = 4999.
  for (std::uint64_t row : {4899u, 0u, 1024u}) EXPECT_EQ(n_at(row), std::int64_t(row) + 100);

  exec("DELETE FROM t WHERE n = 2000;");  // a gap
  // Row 1899 lies just before the gap and still fits the arithmetic. Row 1900 would be n = 2000 by
  // arithmetic, but that row is gone, so 2001 follows. One row fewer also makes 4898 the last.
  EXPECT_EQ(n_at(1899), 1999);
  EXPECT_EQ(n_at(1900), 2001);
  EXPECT_EQ(n_at(4898), 4999);
  EXPECT_EQ(n_at(4899), -1);
}

// Rowids at both ends of the 64-bit range: the span between the lowest and
// the highest does not fit a signed number.
TEST_F(QueryTest, FarPagesOfRowidsAtTheLimits) {
  fill(1500);
  // n = 0 already had the lowest rowid and n = 1499 the highest, so moving them to the limits
  // keeps the rowid order equal to the order of n, and row r still holds n = r.
  exec("UPDATE t SET rowid = -9223372036854775808 WHERE n = 0;");
  exec("UPDATE t SET rowid = 9223372036854775807 WHERE n = 1499;");
  query_ptr q = watched("q");
  ASSERT_EQ(sqlite_cached_query_row_count(q.get()), 1500);
  for (std::uint64_t row : {1499u, 0u, 1100u})
    EXPECT_EQ(integer_at(q.get(), row, 0), std::int64_t(row));
}

TEST_F(QueryTest, FarPagesFollowTheRowidOrder) {
  fill(5000);
  exec("DELETE FROM t WHERE n % 7 = 3;");
  // The expected order, read through a second query that pages in another way, so an error in the
  // far paging cannot hide in its own reference.
  std::vector<std::int64_t> rowids;
  {
    query_ptr all = make("rowid", "t", "WHERE 1");  // filtered: plain OFFSET paging
    for (std::uint64_t i = 0;
         i < static_cast<std::uint64_t>(sqlite_cached_query_row_count(all.get())); ++i) {
      rowids.push_back(integer_at(all.get(), i, 0));
    }
  }
  query_ptr q = watched("q");
  ASSERT_EQ(sqlite_cached_query_row_count(q.get()), static_cast<std::int64_t>(rowids.size()));
  auto rowid_at = [&](std::uint64_t n) {
    sqlite_cached_query_lock();
    sqlite_cell* row = sqlite_cached_query_row(q.get(), n);
    std::int64_t v = row ? row[0].value.integer + 1 : -1;  // n is rowid - 1
    sqlite_cached_query_unlock();
    return v;
  };
  // n % 7 = 3 removes 714 of the 5000 rows, leaving 4286, so 4285 is the last row. The jumps go
  // back and forth so that pages do not simply follow one another.
  for (std::uint64_t n : {4000u, 0u, 1023u, 1024u, 1500u, 2047u, 2048u, 4285u}) {
    ASSERT_LT(n, rowids.size());
    EXPECT_EQ(rowid_at(n), rowids[n]) << n;
  }
  EXPECT_EQ(rowid_at(rowids.size()), -1);

  // A commit moves the rows; the anchors follow.
  exec("DELETE FROM t WHERE rowid < 2000;");
  // Rowid 2000 is n = 1999, and 1999 % 7 is 4, so it survived the first DELETE. Were it missing,
  // find would return end() and the erase would empty the vector. 2573 rowids remain, enough for
  // row 2500 below.
  rowids.erase(rowids.begin(), std::find(rowids.begin(), rowids.end(), 2000));
  for (std::uint64_t n : {2500u, 1024u, 0u}) EXPECT_EQ(rowid_at(n), rowids[n]) << n;
}

// --- paging ordered queries ---------------------------------------------------------

// The cells of a row as text, for comparing whole rows.
std::string row_text(sqlite_cell* cells, int count) {
  std::string out;
  for (int c = 0; c < count; ++c) {
    switch (cells[c].kind) {
      case SQLITE_INTEGER:
        out += std::to_string(cells[c].value.integer);
        break;
      case SQLITE_TEXT:
        out += cells[c].value.text;
        break;
      // Real numbers and blobs would also come out as NULL here. The tables compared this way hold
      // integers, text and NULL.
      default:
        out += "NULL";
    }
    out += '|';
  }
  return out;
}

// Every row of a statement, as row_text renders them.
std::vector<std::string> rows_of(sqlite3* db, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
  // A null statement after a failed prepare gives an empty list, and the failure has already been
  // reported above.
  while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
    std::string out;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      // SQLite turns integers into the same decimal digits as std::to_string, so these strings can
      // be compared directly with those of row_text. The trailing '|' after each cell has to match
      // as well.
      const unsigned char* text = sqlite3_column_text(stmt, c);
      out += text ? reinterpret_cast<const char*>(text) : "NULL";
      out += '|';
    }
    rows.push_back(out);
  }
  sqlite3_finalize(stmt);
  return rows;
}

// A table of headings: unique starts, every third row hidden, indexed as the
// document database's table of contents is; `counted` counts its calls.
class OrderedPagingTest : public QueryTest {
 protected:
  void SetUp() override {
    // The base class opens db_, so it has to run before a function can be registered on that
    // connection.
    QueryTest::SetUp();
    ASSERT_EQ(sqlite3_create_function(db_, "counted", 1, SQLITE_UTF8, &calls_to_counted_,
                                      &OrderedPagingTest::count_call, nullptr, nullptr),
              SQLITE_OK);
  }
  // Returns its argument unchanged, so counted(ignore) = 0 selects the same rows as ignore = 0
  // while the counter shows how many rows the filter was run on.
  static void count_call(sqlite3_context* context, int, sqlite3_value** args) {
    ++*static_cast<std::int64_t*>(sqlite3_user_data(context));
    sqlite3_result_value(context, args[0]);
  }
  void fill_headings(int count) {
    // With 30000 rows, rowid 1 gets start 300000 and rowid 30000 gets start 10. Rows with i % 3 =
    // 1, that is rowids 2, 5, 8 and so on, are the ignored ones.
    exec(
        "CREATE TABLE toc (rowid INTEGER PRIMARY KEY, key TEXT, start INTEGER NOT NULL, "
        "ignore INTEGER DEFAULT 0);");
    exec("CREATE INDEX toc_start ON toc (start);");
    // Rowids and starts run in opposite directions, so rowid order is no help.
    exec("WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < " +
         std::to_string(count) +
         ") INSERT INTO toc (rowid, key, start, ignore) SELECT i + 1, 'h ' || i, (" +
         std::to_string(count) + " - i) * 10, i % 3 = 1 FROM c;");
  }
  std::int64_t calls_to_counted_ = 0;
};

// Reading a filtered, ordered query from the top costs a bounded number of
// row visits per row, however far it goes: with OFFSET pages it was the
// square of the rows over twice the page size.
TEST_F(OrderedPagingTest, ReadingInOrderVisitsEachRowAFewTimes) {
  constexpr int kRows = 30000;
  fill_headings(kRows);
  static const struct {
    const char* order;
    int step;  // of the rowid from row to row: start falls as the rowid rises
  } cases[] = {{"ORDER BY start ASC", -1}, {"ORDER BY start DESC", 1}, {nullptr, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order ? c.order : "unordered");
    query_ptr q = make("rowid, key", "toc", "WHERE counted(ignore) = 0", c.order);
    const std::int64_t shown = sqlite_cached_query_row_count(q.get());
    // One row in three is ignored: 30000 - 10000 = 20000 are shown.
    ASSERT_EQ(shown, kRows - kRows / 3);
    // Reset after the count, so the limit below applies to reading the rows and not to the scan
    // that counted them.
    calls_to_counted_ = 0;
    std::vector<std::int64_t> rowids;
    for (std::int64_t n = 0; n < shown; ++n) {
      rowids.push_back(integer_at(q.get(), static_cast<std::uint64_t>(n), 0));
      if (n > 0) {
        // Checks the direction of the order alone. An ascending start means a falling rowid, hence
        // -1 in the first case.
        ASSERT_EQ((rowids[n] > rowids[n - 1]) ? 1 : -1, c.step) << n;
      }
    }
    EXPECT_EQ(integer_at(q.get(), static_cast<std::uint64_t>(shown), 0), -1);
    // The limit is 90000. With OFFSET, the 20000 shown rows would take 100 pages of 200, and page
    // p would first pass over about 300 * p table rows, which adds up to roughly 1.5 million
    // filter calls.
    EXPECT_LT(calls_to_counted_, 3 * kRows) << "filter ran " << calls_to_counted_ << " times";

    // A page near an earlier one starts from the key kept there.
    calls_to_counted_ = 0;
    // Row 12346 lies in the page that 12345 starts, and 19999 is the last row. That leaves three
    // full pages of about 300 table rows each, so 2000 calls leave room for short walks from a
    // kept key but not for a scan from the top.
    for (std::uint64_t n : {15000u, 14990u, 12345u, 12346u, 19999u})
      EXPECT_EQ(integer_at(q.get(), n, 0), rowids[n]) << n;
    EXPECT_LT(calls_to_counted_, 2000) << "filter ran " << calls_to_counted_ << " times";
  }
}

// Pages after kept keys hold exactly the rows of one statement ordered by the
// ORDER BY and then the rowid, read from the top, after jumps and after a
// commit; positions agree. Orders that no key can follow keep OFFSET paging.
TEST_F(OrderedPagingTest, PagesAfterKeysMatchOneOrderedRead) {
  exec("CREATE TABLE t2 (k INTEGER, kn INTEGER, label TEXT, grp INTEGER);");
  exec("CREATE INDEX t2_k ON t2 (k);");
  // Each k three times; every fifth kn NULL; labels of mixed case.
  exec(
      "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < 3000) "
      "INSERT INTO t2 SELECT (i * 7919) % 1000, CASE WHEN i % 5 = 0 THEN NULL ELSE i END, "
      "CASE WHEN i % 2 THEN 'Row ' ELSE 'row ' END || i, i % 3 FROM c;");
  // 7919 % 1000 is 919, which shares no factor with 1000, so 3000 rows give each k exactly three
  // times. Pages can thus break between rows of equal k, where the rowid has to decide which comes
  // next. Brackets and words inside quoted literals are data and must not be taken for SQL syntax.
  static const struct {
    const char* select;
    const char* where;
    const char* order;
    const char* reference;  // the same rows in one statement
  } cases[] = {
      {"rowid, k", "WHERE grp != 1", "ORDER BY k ASC",
       "SELECT rowid, k FROM t2 WHERE grp != 1 ORDER BY k, rowid"},
      {"rowid, k", "WHERE grp != 1", "ORDER BY k DESC",
       "SELECT rowid, k FROM t2 WHERE grp != 1 ORDER BY k DESC, rowid DESC"},
      {"rowid, *", nullptr, "ORDER BY \"k\"", "SELECT rowid, * FROM t2 ORDER BY k, rowid"},
      {"label, grp", "WHERE label LIKE '%1%'", "ORDER BY label COLLATE NOCASE ASC, grp",
       "SELECT label, grp FROM t2 WHERE label LIKE '%1%' ORDER BY label COLLATE NOCASE, grp, "
       "rowid"},
      {"rowid, kn", "WHERE grp = 2", "ORDER BY kn",  // NULL keys first
       "SELECT rowid, kn FROM t2 WHERE grp = 2 ORDER BY kn, rowid"},
      {"rowid, kn", nullptr, "ORDER BY kn DESC, rowid DESC",  // NULL keys last: OFFSET
       "SELECT rowid, kn FROM t2 ORDER BY kn DESC, rowid DESC"},
      {"rowid, label AS k", "WHERE grp != 0", "ORDER BY k",  // an alias: OFFSET
       "SELECT rowid, label FROM t2 WHERE grp != 0 ORDER BY label"},
      {"rowid, grp, k", nullptr, "ORDER BY grp ASC, k DESC, rowid",  // mixed: OFFSET
       "SELECT rowid, grp, k FROM t2 ORDER BY grp ASC, k DESC, rowid"},
      {"rowid, k", "WHERE ')' != grp", "ORDER BY k DESC, rowid DESC",
       "SELECT rowid, k FROM t2 WHERE ')' != grp ORDER BY k DESC, rowid DESC"},
      {"rowid, k", "WHERE 'it''s ) order' != grp", "ORDER BY k",
       "SELECT rowid, k FROM t2 WHERE 'it''s ) order' != grp ORDER BY k, rowid"},
      {"rowid, k", "WHERE grp != 1", nullptr,  // one scan of the table: rowid order
       "SELECT rowid, k FROM t2 WHERE grp != 1 ORDER BY rowid"},
      {"rowid, k", "WHERE k > 500", nullptr,  // the index's order: OFFSET
       "SELECT rowid, k FROM t2 WHERE k > 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    query_ptr q = make(c.select, "t2", c.where, c.order);
    sqlite_cached_query_set_callback(
        q.get(), [](void*) {}, nullptr);  // hears the commits
    const int columns = sqlite_cached_query_column_count(q.get());
    auto read = [&](std::uint64_t n) {
      sqlite_cached_query_lock();
      sqlite_cell* cells = sqlite_cached_query_row(q.get(), n);
      std::string text = cells ? row_text(cells, columns) : "<none>";
      sqlite_cached_query_unlock();
      return text;
    };
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass);
      // Read anew in each pass, since the UPDATE at the end of a pass changes the table, also for
      // the cases that follow.
      const std::vector<std::string> want = rows_of(db_, c.reference);
      ASSERT_EQ(sqlite_cached_query_row_count(q.get()), static_cast<std::int64_t>(want.size()));
      for (std::size_t n = 0; n < want.size(); ++n) ASSERT_EQ(read(n), want[n]) << n;
      // Jumps to the end, the start, the middle and a row off any page boundary counted from 0.
      // All results are longer than 401 rows; the shortest, grp = 2, has 1000.
      for (std::size_t n : {want.size() - 1, std::size_t{0}, want.size() / 2, std::size_t{401}})
        EXPECT_EQ(read(n), want[n]) << n;
      EXPECT_EQ(read(want.size()), "<none>");
      // Positions are ranked over the table's columns, never a result alias.
      if (std::string(c.select).rfind("rowid", 0) == 0 &&
          std::string(c.select).find(" AS ") == std::string::npos) {
        for (std::size_t n : {std::size_t{0}, std::size_t{333}, want.size() - 1}) {
          // stoll stops at the first '|', so it yields the first column. That is why this block is
          // limited to select lists that begin with rowid.
          const std::int64_t rowid = std::stoll(want[n]);
          EXPECT_EQ(sqlite_cached_query_index_of_rowid(q.get(), rowid),
                    static_cast<std::int64_t>(n));
        }
      }
      // Moves a quarter of the rows to the mirrored k, which stays within 0 to 999. A NULL kn
      // stays NULL, because NULL + 1 is NULL.
      exec("UPDATE t2 SET k = 999 - k, kn = kn + 1 WHERE rowid % 4 = 0;");  // drops the keys
    }
  }
}

TEST_F(QueryTest, ColumnKindsFollowDeclaredTypes) {
  // The column name counts as well as the type: INTEGER gives 1 for a but 129 for rowid. A null
  // type stands for a column declared without one, and lower-case type names are recognized too.
  static const struct {
    const char* type;
    const char* name;
    sqlite_column_kind want;
  } cases[] = {
      {"INTEGER", "a", 1},       {"BOOL INT", "a", 10},
      {"DATETIME", "a", 2},      {"DATETIMEINTFIXED", "a", 140},
      {"VARCHAR(20)", "a", 3},   {"LONGTEXT", "a", 14},
      {"MEDIUMBLOB", "a", 4},    {nullptr, "a", 2},
      {"int date", "a", 11},     {"TIMEINT", "a", 13},
      {"CLOB", "a", 3},          {"TEXT", "a", 3},
      {"INTEGER", "rowid", 129}, {"REAL FIXED", "a", 130},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sqlite_column_kind_for(c.type, c.name), c.want)
        << (c.type ? c.type : "(none)") << " " << c.name;
  }

  exec("CREATE TABLE k (a INTEGER, b BOOL INT, c DATETIMEINTFIXED, d VARCHAR(20), e);");
  query_ptr q = make("rowid, *", "k");
  ASSERT_EQ(sqlite_cached_query_column_count(q.get()), 6);
  const std::int16_t* kinds = sqlite_cached_query_column_types(q.get());
  EXPECT_EQ(std::vector<std::int16_t>(kinds, kinds + 6),
            (std::vector<std::int16_t>{129, 1, 10, 140, 3, 2}));
  // Indexes follow the result columns, with rowid at 0, so c is 3 and e is 5. Column e has no
  // declared type, which shows as a null entry.
  char* const* declared = sqlite_cached_query_declared_types(q.get());
  EXPECT_STREQ(declared[3], "DATETIMEINTFIXED");
  EXPECT_EQ(declared[5], nullptr);

  std::int32_t n = 0;
  // The caller owns both the array and the strings in it, so each name is freed before the array.
  char** names = sqlite_cached_query_column_names(q.get(), &n);
  ASSERT_EQ(n, 6);
  EXPECT_STREQ(names[0], "rowid");
  EXPECT_STREQ(names[4], "d");
  for (int i = 0; i < n; ++i) std::free(names[i]);
  std::free(names);
}

TEST_F(QueryTest, CellsHoldEveryStorageClass) {
  // A column without a declared type has no conversion to apply, so each value below keeps the
  // storage class it was inserted with.
  exec("CREATE TABLE v (x);");
  exec("INSERT INTO v VALUES (42), (2.5), ('a' || char(0) || 'b'), (x'00ff10'), (NULL);");
  query_ptr q = make("x", "v");
  sqlite_cell* copy[5];
  for (int i = 0; i < 5; ++i)
    copy[i] = sqlite_cached_query_copy_row(q.get(), static_cast<std::uint64_t>(i));
  ASSERT_TRUE(copy[0] && copy[1] && copy[2] && copy[3] && copy[4]);
  // The copies outlive the cache.
  sqlite_cached_query_refresh(q.get(), false);

  EXPECT_EQ(copy[0]->kind, SQLITE_INTEGER);
  EXPECT_EQ(copy[0]->value.integer, 42);
  EXPECT_EQ(copy[1]->kind, SQLITE_FLOAT);
  EXPECT_EQ(copy[1]->value.real, 2.5);
  EXPECT_EQ(copy[2]->kind, SQLITE_TEXT);
  // The length is needed because the text has a zero byte in the middle; as a C string it would
  // end after "a".
  EXPECT_EQ(std::string(copy[2]->value.text, static_cast<std::size_t>(copy[2]->length)),
            std::string("a\0b", 3));
  EXPECT_EQ(copy[3]->kind, SQLITE_BLOB);
  ASSERT_EQ(copy[3]->length, 3);
  EXPECT_EQ(copy[3]->value.blob[1], 0xff);
  EXPECT_EQ(copy[4]->kind, SQLITE_NULL);
  for (sqlite_cell* c : copy) {
    // Releasing a copied row takes two steps: first what the cells hold, then the array itself.
    // The count is 1 because the query has one column.
    sqlite_cells_free(c, 1);
    std::free(c);
  }
  EXPECT_EQ(sqlite_cached_query_copy_row(q.get(), 5), nullptr);
  EXPECT_EQ(sqlite_cells_copy(nullptr, 3), nullptr);
}

// A filter SQLite rejects must not read as "every row matches".
TEST_F(QueryTest, RejectedWhereShowsNoRowsAndIsReported) {
  fill(10);
  query_ptr q = make("n", "t", "WHERE nosuch = 1");
  ::testing::internal::CaptureStderr();
  // The query shows 0 rows for a rejected filter, so the count alone looks like an empty result.
  // sqlite_cached_query_filter_failed tells the two apart, while sqlite_cached_query_count_rows
  // below returns -1.
  EXPECT_EQ(sqlite_cached_query_row_count(q.get()), 0);
  EXPECT_TRUE(sqlite_cached_query_filter_failed(q.get()));
  EXPECT_EQ(sqlite_cached_query_row(q.get(), 0), nullptr);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("SQLITE error: no such column: nosuch\n\n"), std::string::npos) << err;
  EXPECT_GE(errors_in(64), 1);

  // The lower-level reads fail the same way.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(sqlite_cached_query_count_rows(db_, "t", "WHERE nosuch = 1", 0), -1);
  std::int64_t rows = 0;
  sqlite_cell* cells = nullptr;
  std::uint64_t cached = 0, cell_count = 0;
  std::int32_t columns = 0;
  EXPECT_NE(sqlite_cached_query_fetch_page(db_, &rows, &cells, &cached, &columns, "n", "t",
                                           "WHERE nosuch = 1", 0, nullptr, 200, 0, &cell_count),
            SQLITE_DONE);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(cached, 0u);
  // No rows were cached, so there is no cell content to release. The pointer started out null, and
  // free accepts null as well as an allocated array.
  std::free(cells);

  // A filter that runs again clears the state.
  sqlite_cached_query_set_where(q.get(), "WHERE n > 6", 0);
  // Asked before the new filter's rows are counted, so the answer must not be left over from the
  // rejected one. The rows 7, 8 and 9 then match.
  EXPECT_FALSE(sqlite_cached_query_filter_failed(q.get()));
  EXPECT_EQ(sqlite_cached_query_row_count(q.get()), 3);
}

TEST_F(QueryTest, FilteredStatementsReadOnly) {
  fill(5);
  // Only the first statement of a text is ever prepared.
  query_ptr q = make("n", "t", "WHERE n > 2; DELETE FROM t;");
  ::testing::internal::CaptureStderr();
  // The result of this count does not matter. What matters is that the rows are still there
  // afterwards: n > 2 must find 3 and 4, which fails if the DELETE has run.
  sqlite_cached_query_row_count(q.get());
  ::testing::internal::GetCapturedStderr();
  sqlite_cached_query_set_where(q.get(), "WHERE n > 2", 0);
  EXPECT_EQ(sqlite_cached_query_row_count(q.get()), 2);
  // The authorizer is gone again: the program's own writes still work.
  exec("INSERT INTO t VALUES (7, 'x');");
  // This query has no callback and so is not told about the commit, which is why the cache is
  // dropped by hand. The rows are then 3, 4 and 7.
  sqlite_cached_query_refresh(q.get(), false);
  EXPECT_EQ(sqlite_cached_query_row_count(q.get()), 3);
}

TEST_F(QueryTest, RunawayStatementIsInterrupted) {
  // One row is enough to make SQLite evaluate the filter. The recursion counts upwards without end
  // and i < 0 does not hold for it, so the IN list is never complete.
  fill(1);
  const char* endless =
      "WHERE n IN (WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c) SELECT i FROM c "
      "WHERE i < 0)";
  const auto start = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  std::int64_t n = sqlite_cached_query_count_rows(db_, "t", endless, 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(n, -1);
  EXPECT_NE(err.find("interrupted"), std::string::npos) << err;
  // Not before its time was up.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(kQueryTimeLimitSeconds));
}

TEST_F(QueryTest, SettersCompareBeforeRefreshing) {
  fill(3);
  query_ptr q = make("n", "t", "WHERE n > 0");
  // The WHERE text is the same as before, so the setter returns before it takes over the mode, and
  // tree_mode stays 0 although 1 was passed.
  sqlite_cached_query_set_where(q.get(), "WHERE n > 0", 1);
  EXPECT_EQ(q->tree_mode, 0u);
  EXPECT_EQ(sqlite_cached_query_row_count(q.get()), 2);
  // A null clause removes the filter, so n = 0 is shown again.
  sqlite_cached_query_set_where(q.get(), nullptr, 0);
  EXPECT_EQ(sqlite_cached_query_row_count(q.get()), 3);
  sqlite_cached_query_set_order(q.get(), "ORDER BY n DESC");
  EXPECT_EQ(integer_at(q.get(), 0, 0), 2);

  exec("CREATE TABLE u (a, b);");
  sqlite_cached_query_set_from(q.get(), "u");
  EXPECT_STREQ(sqlite_cached_query_from(q.get()), "u");
  EXPECT_EQ(sqlite_cached_query_row_count(q.get()), 0);
}

// The neutral answer depends on the call: 0 for a row count, -1 for a column count or a position,
// and null for pointers. Freeing and refreshing a null query must simply return.
TEST_F(QueryTest, NullQueryIsNeutral) {
  EXPECT_EQ(sqlite_cached_query_row_count(nullptr), 0);
  EXPECT_EQ(sqlite_cached_query_column_count(nullptr), -1);
  EXPECT_EQ(sqlite_cached_query_index_of_rowid(nullptr, 1), -1);
  EXPECT_EQ(sqlite_cached_query_row(nullptr, 0), nullptr);
  EXPECT_EQ(sqlite_cached_query_db(nullptr), nullptr);
  sqlite_cached_query_free(nullptr);
  sqlite_cached_query_refresh(nullptr, true);
}

TEST_F(QueryTest, IndexOfRowidFollowsTheOrdering) {
  exec("CREATE TABLE s (start INTEGER);");
  // By start the order is rowid 2, 3, 1, which gives the positions 0, 1 and 2. With start > 15
  // rowid 2 drops out, and rowid 1 moves up to position 1.
  exec("INSERT INTO s (rowid, start) VALUES (1, 30), (2, 10), (3, 20);");
  query_ptr q = make("rowid, start", "s", nullptr, "ORDER BY start ASC");
  EXPECT_EQ(sqlite_cached_query_index_of_rowid(q.get(), 2), 0);
  EXPECT_EQ(sqlite_cached_query_index_of_rowid(q.get(), 1), 2);
  EXPECT_EQ(sqlite_cached_query_index_of_rowid(q.get(), 9), -1);
  EXPECT_EQ(sqlite_cached_query_index_of_rowid_where(q.get(), 1, "WHERE start > 15"), 1);

  // Several at once: absent and repeated rowids too.
  const std::int64_t rowids[] = {1, 9, 2, 1};
  // Answers come back in the order of the rowids passed in, not of the rows. The array starts at
  // zero, so a -1 for an absent rowid has to be written by the call.
  std::int64_t positions[4] = {};
  EXPECT_TRUE(sqlite_cached_query_indexes_of_rowids_where(q.get(), rowids, 4, nullptr, positions));
  EXPECT_EQ(std::vector<std::int64_t>(positions, positions + 4),
            (std::vector<std::int64_t>{2, -1, 0, 2}));
  EXPECT_TRUE(sqlite_cached_query_indexes_of_rowids_where(q.get(), rowids, 4, "WHERE start > 15",
                                                          positions));
  EXPECT_EQ(std::vector<std::int64_t>(positions, positions + 4),
            (std::vector<std::int64_t>{1, -1, -1, 1}));
  EXPECT_FALSE(sqlite_cached_query_indexes_of_rowids_where(q.get(), rowids, 4, "WHERE nothing = 1",
                                                           positions));
  // The previous call left 1 here, so this shows that a failed call overwrites old positions with
  // -1.
  EXPECT_EQ(positions[0], -1);
}

TEST_F(QueryTest, RowForRowidLeavesTheCacheAlone) {
  fill(300);
  query_ptr q = make("rowid, n", "t");
  EXPECT_EQ(integer_at(q.get(), 0, 1), 0);
  std::int32_t columns = 0;
  // Rowid 250 is n = 249, outside the cached rows 0 to 199. It is read separately, and the row
  // belongs to the caller, who frees the cells and then the array.
  sqlite_cell* row = sqlite_cached_query_row_for_rowid(q.get(), 250, &columns);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(columns, 2);
  EXPECT_EQ(row[1].value.integer, 249);
  sqlite_cells_free(row, 2);
  std::free(row);
  EXPECT_EQ(q->first_row, 0u);
  EXPECT_EQ(q->cached_rows, 200u);
  EXPECT_EQ(sqlite_cached_query_row_for_rowid(q.get(), 5000), nullptr);
}

TEST_F(QueryTest, FetchPageNeedsItsOutParameters) {
  fill(1);
  std::int64_t rows = 0;
  // Several output pointers are null, so the call has to refuse with 1 instead of writing through
  // them, and leave one event in the log.
  EXPECT_EQ(sqlite_cached_query_fetch_page(db_, &rows, nullptr, nullptr, nullptr, "n", "t", nullptr,
                                           0, nullptr, 1, 0, nullptr),
            1);
  EXPECT_EQ(errors_in(128), 1);
}

// --- search -------------------------------------------------------------------------

TEST_F(QueryTest, SearchUsesTheQueryColumns) {
  exec("CREATE TABLE w (title TEXT, body TEXT);");
  exec("INSERT INTO w VALUES ('it''s here', ''), ('its', 'x'), ('a', '100%');");
  query_ptr q = make("title, body", "w");
  // The quote and the percent sign must be taken literally within the clause. "its" does not match
  // "it's here", since the quote stands between the letters, and "!x" leaves out only the row
  // whose body is x.
  static const struct {
    const char* search;
    std::int64_t rows;
  } cases[] = {{"it's", 1}, {"its", 1}, {"100%", 1}, {"its | a", 2}, {"", 3}, {"!x", 2}};
  for (const auto& c : cases) {
    std::string clause = take(
        sqlite_cached_query_search_where(q.get(), c.search, static_cast<std::uint64_t>(-1), false));
    sqlite_cached_query_set_where(q.get(), clause.c_str(), 0);
    EXPECT_EQ(sqlite_cached_query_row_count(q.get()), c.rows) << c.search << " -> " << clause;
  }
}

// Columns declared as numbers may hold any value; the search skips turning
// numbers into text only where no number can match, so it finds the rows the
// plain clause finds, NULLs and NOT included.
TEST_F(QueryTest, SearchOverNumberColumnsMatchesThePlainClause) {
  exec("CREATE TABLE m (n INTEGER, r REAL, d DATETIMEINTFIXED, x, t TEXT);");
  exec(
      "INSERT INTO m VALUES (12, 1.5, 1700000000, 'needle', 'hay'),"
      " ('a needle', NULL, 'Needle?', 7, NULL), (-5, 1e300 * 1e300, NULL, x'6e6565646c65', 'x'),"
      " (NULL, NULL, NULL, NULL, NULL), (100, -2.5e-7, 3, 'INF', '50% off'),"
      " ('12ab', 'nf', 'e+', 5.25, 'plain');");
  query_ptr q = make("rowid, *", "m");
  const char* columns[] = {"rowid", "n", "r", "d", "x", "t"};
  // Joins the matching rowids without a separator. That is unambiguous because the table has six
  // rows, so "125" means rows 1, 2 and 5.
  auto rowids = [&](const std::string& clause) {
    std::string out;
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(
        sqlite3_prepare_v2(db_, ("SELECT rowid FROM m " + clause + " ORDER BY rowid;").c_str(), -1,
                           &s, nullptr),
        SQLITE_OK)
        << clause;
    while (s && sqlite3_step(s) == SQLITE_ROW) out += std::to_string(sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
    return out;
  };
  static const struct {
    const char* search;
    const char* rows;
    // Letters such as "needle" cannot occur in a number's text, so numbers can be skipped. "12",
    // "e+" and "inf" can occur, as digits, an exponent or an infinity, so there the numbers must
    // be compared too.
    bool guarded;  // numbers are kept from LIKE
  } cases[] = {
      // A row of NULLs is neither a match nor a non-match.
      {"needle", "12", true},  {"NEEDLE", "12", true},
      {"!needle", "56", true}, {"needle | 50%", "125", true},
      {"12", "16", false},     {"inf", "35", false},  // the real infinity reads "Inf"
      {"e+", "6", false},      {"!off", "16", true},
      {"1.5", "1", false},     {"hay !e", "", true},
      {"-2.5", "5", false},    {"ab", "6", true},
  };
  for (const auto& c : cases) {
    const std::string typed = take(
        sqlite_cached_query_search_where(q.get(), c.search, static_cast<std::uint64_t>(-1), true));
    const std::string plain = take(search_where_clause(c.search, static_cast<std::uint64_t>(-1),
                                                       columns, 6, columns, 6, true));
    EXPECT_EQ(rowids(typed), c.rows) << c.search << " -> " << typed;
    EXPECT_EQ(rowids(plain), c.rows) << c.search << " -> " << plain;
    // In SQLite's ordering numbers come before text, so a column >= '' is false for a number and
    // true for text. That test in the clause is the sign that numbers are kept away from LIKE.
    EXPECT_EQ(typed.find(">= ''") != std::string::npos, c.guarded) << typed;
    // Only the columns declared as numbers are guarded; x has no declared type.
    EXPECT_EQ(typed.find("\"x\" >= ''"), std::string::npos) << typed;
    EXPECT_EQ(typed.find("\"t\" >= ''"), std::string::npos) << typed;
  }
}

TEST_F(QueryTest, TreeModeFollowsParentAndSearch) {
  exec(
      "CREATE TABLE toc (rowid INTEGER PRIMARY KEY, key TEXT, start INTEGER, parent INTEGER, "
      "expanded INTEGER DEFAULT 0, children INTEGER DEFAULT 0);");
  exec(
      "INSERT INTO toc VALUES (1, 'Intro', 0, NULL, 1, 1), (2, 'sales', 10, 1, 0, 0), (3, 'Setup', "
      "20, NULL, 0, 1),"
      " (4, 'sample', 30, 3, 0, 0);");
  query_ptr q =
      make("rowid, key, expanded, children", "toc", "WHERE parent is NULL", "ORDER BY start ASC");
  EXPECT_EQ(sqlite_cached_query_row_count(q.get()), 2);

  // The result is a template: the condition on the parent is supplied by the query. Passing 1 to
  // sqlite_cached_query_set_where switches on tree mode, in which the template is used that way.
  std::string tmpl = take(sqlite_cached_query_tree_search_sql(
      q.get(), "sa", static_cast<std::uint64_t>(-1), "toc", "parent", "rowid", "expanded", false));
  sqlite_cached_query_set_where(q.get(), tmpl.c_str(), 1);
  // Top level: nothing matches "sa" among the parentless rows.
  EXPECT_EQ(sqlite_cached_query_row_count(q.get()), 0);
  // Moves the same search below Intro, where sales matches. The row sample also contains "sa", but
  // its parent is 3, so it is not counted.
  sqlite_cached_query_set_parent(q.get(), "parent = 1");
  EXPECT_EQ(sqlite_cached_query_row_count(q.get()), 1);
  EXPECT_EQ(text_at(q.get(), 0, 1), "sales");
  EXPECT_EQ(sqlite_cached_query_index_of_rowid(q.get(), 2), 0);

  tmpl = take(sqlite_cached_query_tree_search_sql(q.get(), "", 0, "toc", "parent", "rowid",
                                                  "expanded", false));
  sqlite_cached_query_set_where(q.get(), tmpl.c_str(), 1);
  // A null parent goes back to the top level. Intro is expanded and brings its child along; Setup
  // is not, so sample stays hidden and three rows remain.
  sqlite_cached_query_set_parent(q.get(), nullptr);
  EXPECT_EQ(sqlite_cached_query_row_count(q.get()), 3);  // Intro, its child sales, Setup
  EXPECT_EQ(sqlite_cached_query_column_count(q.get()), 4);
  EXPECT_EQ(text_at(q.get(), 2, 1), "Setup");
}

// --- change notification ------------------------------------------------------------

TEST_F(QueryTest, CommitCallsTheChainFromTheLastRegistered) {
  // Runs before the queries register, so the commits made by fill itself do not appear in the log.
  fill(1);
  callback_log& log = calls_;
  query_ptr q1 = watched("q1"), q2 = watched("q2");
  // Kept for registering q2 again later with the same name; the reference stays valid because the
  // deque does not move its elements.
  callback_log::tag& t2 = tags_.back();
  exec("INSERT INTO t VALUES (1, 'a');");
  EXPECT_EQ(log.wait_for(2), (std::vector<std::string>{"q2", "q1"}));

  sqlite_cached_query_remove_callback(q2.get());
  exec("INSERT INTO t VALUES (2, 'b');");
  EXPECT_EQ(log.wait_for(1), (std::vector<std::string>{"q1"}));

  sqlite_cached_query_set_callback(q2.get(), callback_log::record, &t2);
  sqlite_cached_query_remove_callback(q1.get());
  exec("INSERT INTO t VALUES (3, 'c');");
  EXPECT_EQ(log.wait_for(1), (std::vector<std::string>{"q2"}));

  // Setting a callback twice links the query once.
  sqlite_cached_query_set_callback(q2.get(), callback_log::record, &t2);
  exec("INSERT INTO t VALUES (4, 'd');");
  EXPECT_EQ(log.wait_for(1), (std::vector<std::string>{"q2"}));

  // Freeing a query has to unlink it as well, or the next commit would follow a pointer to freed
  // memory.
  q2.reset();
  exec("INSERT INTO t VALUES (5, 'e');");
  EXPECT_EQ(log.wait_for(0), (std::vector<std::string>{}));
}

TEST_F(QueryTest, DetachedQueryKeepsItsCallbackButHearsNothing) {
  fill(1);
  callback_log& log = calls_;
  query_ptr q1 = watched("q1"), q2 = watched("q2"), q3 = watched("q3");
  sqlite_cached_query_detach_hook(q2.get());  // from the middle of the chain
  // Detaching takes the query out of the chain but leaves its callback set, and q3 must still lead
  // on to q1 across the gap.
  EXPECT_EQ(q2->callback, callback_log::record);
  exec("INSERT INTO t VALUES (1, 'a');");
  EXPECT_EQ(log.wait_for(2), (std::vector<std::string>{"q3", "q1"}));
}

TEST_F(QueryTest, OwnWritesNotifyOnlyTheOthers) {
  fill(1);
  callback_log& log = calls_;
  query_ptr q1 = watched("q1"), q2 = watched("q2");
  EXPECT_EQ(sqlite_cached_query_exec(q1.get(), "INSERT INTO t VALUES (1, 'a');"), SQLITE_OK);
  EXPECT_EQ(log.wait_for(1), (std::vector<std::string>{"q2"}));
  // q1 heads the chain again.
  exec("INSERT INTO t VALUES (2, 'b');");
  // Registration alone would give q2 before q1. The reversed order shows that the write took q1
  // out of the chain and then linked it in again at the head.
  EXPECT_EQ(log.wait_for(2), (std::vector<std::string>{"q1", "q2"}));

  EXPECT_NE(sqlite_cached_query_exec(q1.get(), "INSERT INTO nosuch VALUES (1);"), SQLITE_OK);
  EXPECT_EQ(errors_in(64), 1);
  exec("INSERT INTO t VALUES (3, 'c');");
  // The failed write must put q1 back in the chain too, so both queries hear this commit.
  EXPECT_EQ(log.wait_for(2).size(), 2u);
}

TEST_F(QueryTest, ChangedConnectionMovesTheCallback) {
  fill(1);
  sqlite3* other = open_memory();
  // The second database needs the same table, since the query keeps its SQL text when the
  // connection changes.
  exec(other, "CREATE TABLE t (n INTEGER, label TEXT);");
  callback_log& log = calls_;
  query_ptr q1 = watched("q1");
  sqlite_cached_query_set_db(q1.get(), other);
  EXPECT_EQ(sqlite_cached_query_db(q1.get()), other);
  // db_ has one row and the new database none, so a 0 here shows that nothing cached from the old
  // connection is kept.
  EXPECT_EQ(sqlite_cached_query_row_count(q1.get()), 0);
  exec("INSERT INTO t VALUES (1, 'a');");
  EXPECT_EQ(log.wait_for(0).size(), 0u);
  exec(other, "INSERT INTO t VALUES (1, 'a');");
  EXPECT_EQ(log.wait_for(1), (std::vector<std::string>{"q1"}));
  // The query is still linked to the hook of this connection, so it is freed before the connection
  // closes. TearDown closes db_ alone.
  q1.reset();
  sqlite3_close(other);
}

TEST_F(QueryTest, ReaderNeverSeesTheCacheOfAnEarlierCommit) {
  fill(1);
  query_ptr q = watched("q");
  for (int i = 1; i <= 50; ++i) {
    exec("UPDATE t SET n = " + std::to_string(i) + ";");
    // Reads straight after the commit without waiting for the callback, so a stale page would show
    // the value of an earlier round. Fifty rounds give a timing error several chances to appear,
    // and ASSERT stops at the first one.
    ASSERT_EQ(integer_at(q.get(), 0, 0), i);
  }
}

}  // namespace
