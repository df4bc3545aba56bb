// Action palette benchmarks: one keystroke's scoring (the exclusive
// transaction that rewrites every `data` score through fuzzy_score) over the
// document database of a generated document of 1 and 10 MB that the wrapper
// filled, for search texts of 1, 4 and 12 bytes; and fuzzy_score alone over
// those keys.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <memory>
#include <string>
#include <vector>

#include "app/action_palette.h"
#include "bench/bench_support.h"
#include "preview/engine/document_database.h"
#include "preview/engine/zrn_engine.h"

namespace {

// Times the same scoring two ways, as an SQL update of the whole table and as direct calls in a
// loop, so the gap between them shows what SQLite adds. Both benchmarks take a size in MB and an
// index into this table of searches. They share one database per size, built on first use and
// kept, so the build stays outside the timed loops.
constexpr const char* kSearches[] = {"s", "sect", "section 12 t"};

struct Database {
  explicit Database(int megabytes) {
    engine = std::make_unique<preview::ZRNEngine>();
    engine->startObservingData();
    const std::string text = bench_support::generate_document(std::size_t(megabytes) << 20);
    engine->processZRNFromText(QString::fromStdString(text));
    // SQLite functions belong to one connection, so fuzzy_score has to be registered on this one
    // before the update can name it.
    app::addFunctionsToDB(engine->db());
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(engine->db(), "SELECT key FROM data", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      // Copied, because SQLite's text pointer lasts only until the next step.
      keys.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    }
    sqlite3_finalize(s);
  }
  ~Database() { engine->stopObservingData(); }
  std::unique_ptr<preview::ZRNEngine> engine;
  std::vector<std::string> keys;
};

// Any size but 1 lands in the second slot, and the first call fixes what that slot holds.
Database& database(int megabytes) {
  static std::unique_ptr<Database> one, ten;
  auto& d = megabytes == 1 ? one : ten;
  if (!d) d = std::make_unique<Database>(megabytes);
  return *d;
}

void BM_ScoreKeystroke(benchmark::State& state) {
  Database& d = database(int(state.range(0)));
  const char* search = kSearches[state.range(1)];
  sqlite3* db = d.engine->db();
  // %Q quotes and escapes the search text, giving 'sect' for index 1.
  char* update = sqlite3_mprintf("UPDATE data SET score = fuzzy_score(data.key, %Q);", search);
  for (auto _ : state) {
    // Released at the end of each pass, so taking the lock is timed too.
    const preview::DocumentDatabase::Lock held = d.engine->database()->lock();
    sqlite3_exec(db, "BEGIN EXCLUSIVE TRANSACTION;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, update, nullptr, nullptr, nullptr);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  }
  sqlite3_free(update);
  state.counters["rows"] = double(d.keys.size());
}
BENCHMARK(BM_ScoreKeystroke)->ArgsProduct({{1, 10}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

void BM_FuzzyScoreKeys(benchmark::State& state) {
  Database& d = database(int(state.range(0)));
  const std::string_view search = kSearches[state.range(1)];
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (const std::string& key : d.keys) sum += app::fuzzyScore(key, search);
    // Keeps the compiler from dropping a sum nobody reads.
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(d.keys.size()));
}
BENCHMARK(BM_FuzzyScoreKeys)->ArgsProduct({{1, 10}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
