// query_p.h: what the cached query model (query.cpp) and its paging
// (query_paging.cpp) share. Internal to the query library.
#ifndef APPCORE_QUERY_QUERY_P_H_
#define APPCORE_QUERY_QUERY_P_H_

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "appcore/query/query.h"
#include "appcore/query/sqlite_handles.h"

namespace appcore {

inline const char* or_empty(const char* s) noexcept { return s ? s : ""; }
inline bool is_empty(const char* s) noexcept { return s == nullptr || *s == '\0'; }

// --- statements -------------------------------------------------------------------

// Holds the connection's mutex for the life of one statement, with a
// read-only authorizer and a time limit in place: the WHERE clauses and FROM
// expressions in the model's statements may come from raw search text.
class read_scope {
 public:
  explicit read_scope(sqlite3* db);
  ~read_scope();
  read_scope(const read_scope&) = delete;
  read_scope& operator=(const read_scope&) = delete;

 private:
  sqlite3* db_;
  std::chrono::steady_clock::time_point deadline_;
};

// Prepares `sql` inside a read scope; on failure returns null and sets `error`.
statement_ptr prepare(sqlite3* db, const char* sql, std::string& error);

// --- columns and pages ------------------------------------------------------------

// Loads q's column information unless it is loaded.
void ensure_columns(sqlite_cached_query* q);

struct value_deleter {
  void operator()(sqlite3_value* v) const noexcept { sqlite3_value_free(v); }
};
using value_ptr = std::unique_ptr<sqlite3_value, value_deleter>;
// The sort key of one row: its ORDER BY columns and its rowid.
using row_key = std::vector<value_ptr>;

// `limit`, or the row count `count` when that is known (not -1) and smaller.
inline std::uint64_t lowered(std::uint64_t limit, std::int64_t count) {
  return count >= 0 && static_cast<std::uint64_t>(count) < limit ? static_cast<std::uint64_t>(count)
                                                                 : limit;
}

// Steps a bound page statement into a new cell array (a previous one freed).
// The last `hidden` columns are not stored; those of the last row read go to
// *last_key.
int read_rows(sqlite3* db, statement_ptr& stmt, std::unique_ptr<read_scope>& scope,
              std::uint64_t page_limit, sqlite_cell** cells, std::uint64_t* cached_rows,
              std::int32_t* column_count, std::uint64_t* cell_count, std::int32_t hidden = 0,
              row_key* last_key = nullptr);

// --- paging (query_paging.cpp) ----------------------------------------------------
//
// Called with the model mutex held.

// The paging state of every query (guarded by the model mutex). The notifier
// makes it before its thread starts, so that it outlives the thread.
struct anchors;
std::unordered_map<const sqlite_cached_query*, anchors>& anchor_table();

// Drops q's paging state (when q is freed, or its table or connection changes).
void forget_paging(const sqlite_cached_query* q);

// Drops q's anchors and sort keys, as its cache is reset.
void reset_paging(const sqlite_cached_query* q);

// Reads the page at row n into q's cache from a rowid anchor or after a kept
// sort key. False when the page is to be read with OFFSET instead (near the
// top, where neither is sound for q, or when the paged statement cannot run),
// with *offset_order set to the ORDER BY that the OFFSET page must follow.
bool fetch_paged(sqlite_cached_query* q, std::uint64_t n, std::int32_t* column_count,
                 const char** offset_order);

// The ORDER BY that q's pages follow. Requires q's cache to be current.
const char* page_order(sqlite_cached_query* q);

// A select list with no aggregate, function or DISTINCT: each row of the
// FROM gives one row, whatever else is selected beside it.
bool plain_selection(const char* select_list);

// The condition of a WHERE text ("WHERE <condition>") when it is one plain
// condition: parentheses balanced, and outside quotes no grouping, ordering,
// limit, window or compound keyword, no comment and no semicolon, so that
// SQL may follow it. Null otherwise. Raw search text can hold any of these;
// the search builder's clauses hold none.
std::optional<std::string_view> plain_condition(const char* where);

}  // namespace appcore

#endif  // APPCORE_QUERY_QUERY_P_H_
