// Fuzz target: search text to SQL. The first byte chooses the column lists,
// force_text and the parent condition; the rest is the search text. Every
// WHERE clause and tree template that is not raw SQL must prepare on a real
// SQLite table, plain and in the query model's count and page statements.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "appcore/query/query.h"
#include "appcore/query/search.h"

namespace {

// Inputs above this size spend the fuzzer's time in SQLite's compiler; 4 KB
// still holds chains past SQLite's depth limit.
constexpr std::size_t kMaxInput = 1 << 12;

const char* const kColumns[] = {"title", "body", "id", "parent", "expanded"};

sqlite3* database() {
  static sqlite3* db = [] {
    sqlite3* d = nullptr;
    if (sqlite3_open(":memory:", &d) != SQLITE_OK) std::abort();
    const char* schema =
        "CREATE TABLE toc (title TEXT, body TEXT, id INTEGER PRIMARY KEY, parent INTEGER, "
        "expanded INTEGER);"
        "INSERT INTO toc VALUES ('Intro', 'a b', 1, NULL, 1), ('sales 50%', 'x_y', 2, 1, 0),"
        " ('it''s', '1.5', 3, 2, 1);";
    if (sqlite3_exec(d, schema, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    return d;
  }();
  return db;
}

// Prepares sql and steps it once; stops the run with SQLite's message when
// SQLite refuses it.
void must_run(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(database(), sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    std::fprintf(stderr, "refused: %s\n%.2000s\n", sqlite3_errmsg(database()), sql.c_str());
    std::abort();
  }
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
}

bool is_raw(const std::string& text) {
  search_token* chain = search_tokenize(text.c_str(), text.size());
  const bool raw = chain && chain->next && chain->next->kind == search_kind::RAW;
  search_token_chain_free(chain);
  return raw;
}

std::string take(char* s) {
  std::string out = s ? s : "";
  std::free(s);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  const std::uint8_t bits = data[0];
  const auto text_count = static_cast<std::int16_t>(1 + (bits & 3) % 3);  // 1 to 3
  const auto number_count = static_cast<std::int16_t>(1 + ((bits >> 2) & 1));
  const bool force_text = (bits >> 3) & 1;
  const char* parent = (bits >> 4) & 1 ? "parent = 1" : nullptr;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  // The WHERE clause, also a raw one, and the tree template are always built
  // and freed; only SQL the builders wrote must be accepted.
  const std::string where = take(search_where_clause(
      text.c_str(), text.size(), kColumns, text_count, kColumns + 2, number_count, force_text));
  const std::string tmpl = take(search_tree_query(database(), text.c_str(), text.size(), kColumns,
                                                  text_count, kColumns + 2, number_count, "toc",
                                                  "parent", "id", "expanded", force_text));
  const std::string filled = take(sqlite_cached_query_tree_where(tmpl.c_str(), parent));
  if (is_raw(text)) return 0;
  must_run("SELECT title FROM toc " + where + " ORDER BY id LIMIT 200 OFFSET 0;");
  must_run("SELECT count(*) FROM toc " + where + ";");
  must_run("SELECT count(*) FROM " + filled + ";");
  must_run("SELECT * FROM " + filled + " LIMIT 200 OFFSET 0;");
  return 0;
}
