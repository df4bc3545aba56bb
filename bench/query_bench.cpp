// Query model over a table of 1,000,000 rows: counting, the first page,
// random pages, a three-word search and the latency from a commit to the
// change callback.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "appcore/query/query.h"

namespace {

constexpr int kRows = 1'000'000;

// One shared in-memory database: title holds three of twelve words, body a
// longer text, n the row number.
sqlite3* database() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    sqlite3_open_v2(":memory:", &d,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    sqlite3_exec(
        d,
        "CREATE TABLE item (title TEXT, body TEXT, n INTEGER);"
        "CREATE TABLE word (i INTEGER PRIMARY KEY, w TEXT);"
        "INSERT INTO word VALUES "
        "(0,'alpha'),(1,'beta'),(2,'gamma'),(3,'delta'),(4,'epsilon'),(5,'zeta'),"
        "(6,'eta'),(7,'theta'),(8,'iota'),(9,'kappa'),(10,'lambda'),(11,'mu');"
        "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < 1000000) "
        "INSERT INTO item SELECT (SELECT w FROM word WHERE i = c.i % 12) || ' ' || "
        "(SELECT w FROM word WHERE i = (c.i / 12) % 12) || ' ' || (SELECT w FROM word WHERE i = "
        "(c.i / 144) % 12),"
        " 'row ' || i || ' of the benchmark table', i FROM c;",
        nullptr, nullptr, nullptr);
    return d;
  }();
  return db;
}

struct query_holder {
  sqlite_cached_query* q;
  explicit query_holder(const char* where = nullptr)
      : q(sqlite_cached_query_new(database(), "rowid, title, body, n", "item", where, nullptr)) {}
  ~query_holder() { sqlite_cached_query_free(q); }
};

void BM_RowCount(benchmark::State& state) {
  query_holder h;
  for (auto _ : state) {
    sqlite_cached_query_refresh(h.q, true);
    benchmark::DoNotOptimize(sqlite_cached_query_row_count(h.q));
  }
}
BENCHMARK(BM_RowCount)->Unit(benchmark::kMillisecond);

// After a change: count, then read the first page.
void BM_FirstPage(benchmark::State& state) {
  query_holder h;
  for (auto _ : state) {
    sqlite_cached_query_refresh(h.q, true);
    benchmark::DoNotOptimize(sqlite_cached_query_row(h.q, 0));
  }
}
BENCHMARK(BM_FirstPage)->Unit(benchmark::kMillisecond);

// A page miss at a random row; the row count is known.
void BM_RandomPage(benchmark::State& state) {
  query_holder h;
  sqlite_cached_query_row_count(h.q);
  std::mt19937 random(42);
  std::uniform_int_distribution<std::uint64_t> row(0, kRows - 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sqlite_cached_query_row(h.q, row(random)));
  }
}
BENCHMARK(BM_RandomPage)->Unit(benchmark::kMillisecond);

// After a change: count, collect the anchors and read a far page.
void BM_FarPageAfterChange(benchmark::State& state) {
  query_holder h;
  for (auto _ : state) {
    sqlite_cached_query_refresh(h.q, true);
    benchmark::DoNotOptimize(sqlite_cached_query_row(h.q, kRows - 1000));
  }
}
BENCHMARK(BM_FarPageAfterChange)->Unit(benchmark::kMillisecond);

// Alternating between the last two pages, the worst case of OFFSET.
void BM_LastPage(benchmark::State& state) {
  query_holder h;
  sqlite_cached_query_row_count(h.q);
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    benchmark::DoNotOptimize(sqlite_cached_query_row(h.q, flip ? kRows - 1 : kRows - 201));
  }
}
BENCHMARK(BM_LastPage)->Unit(benchmark::kMillisecond);

// Building the clause, counting the matches and reading the first page.
void BM_SearchThreeWords(benchmark::State& state) {
  query_holder h;
  const char* searches[] = {"alpha beta gamma", "beta gamma alpha"};
  int i = 0;
  for (auto _ : state) {
    char* where = sqlite_cached_query_search_where(h.q, searches[i++ % 2],
                                                   static_cast<std::uint64_t>(-1), false);
    sqlite_cached_query_set_where(h.q, where, 0);
    std::free(where);
    benchmark::DoNotOptimize(sqlite_cached_query_row_count(h.q));
    benchmark::DoNotOptimize(sqlite_cached_query_row(h.q, 0));
  }
  state.counters["matches"] = static_cast<double>(sqlite_cached_query_row_count(h.q));
}
BENCHMARK(BM_SearchThreeWords)->Unit(benchmark::kMillisecond);

// From the start of a one-row commit to the callback.
void BM_CommitToCallback(benchmark::State& state) {
  query_holder h;
  sqlite3_exec(database(), "CREATE TABLE IF NOT EXISTS tick (n INTEGER);", nullptr, nullptr,
               nullptr);
  static std::atomic<std::chrono::steady_clock::time_point::rep> called{0};
  sqlite_cached_query_set_callback(
      h.q, [](void*) { called.store(std::chrono::steady_clock::now().time_since_epoch().count()); },
      nullptr);
  for (auto _ : state) {
    called.store(0);
    auto start = std::chrono::steady_clock::now();
    sqlite3_exec(database(), "INSERT INTO tick VALUES (1);", nullptr, nullptr, nullptr);
    std::chrono::steady_clock::time_point::rep at;
    while ((at = called.load()) == 0) std::this_thread::yield();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::duration(at) -
                                                         start.time_since_epoch())
                               .count());
  }
  sqlite_cached_query_remove_callback(h.q);
}
BENCHMARK(BM_CommitToCallback)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
