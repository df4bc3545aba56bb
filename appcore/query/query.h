// query.h: the cached query model, a paged SELECT over SQLite that follows
// the commits on its connection.
//
// One sqlite_cached_query describes one SELECT: a select list over one table
// or view with an optional WHERE and ORDER BY clause, or, in tree mode, a FROM
// expression with a slot "%s" for the parent condition of an outline level.
// It knows its row count and result columns and keeps one page of up to 200
// rows, so a view can ask for row n on every redraw without running SQL.
//
// Conventions:
// (1) Every operation takes the query first and does nothing (returning 0,
//     null or -1 as stated) when it is null.
// (2) Strings given to any operation are copied; null stays null. The select
//     list, FROM text, WHERE clause and ORDER BY clause are SQL written by the
//     program (a search text becomes a WHERE clause only through the search
//     builders of search.h) and are inserted as they stand.
// (3) Statements whose WHERE clause or tree template is set run under an
//     authorizer that permits reads only and are interrupted after
//     kQueryTimeLimitSeconds.
// (4) Failures print "SQLITE error: %s\n\n" on standard error and are
//     recorded as error events in domain 64 of the event log (never for the
//     event log's own connection, so the log cannot feed on itself).
// (5) Reading rows in order costs each row a bounded number of steps when
//     the query is ordered by columns in one direction (rows with equal keys
//     then follow their rowid, in the same direction) and an index serves the
//     keys: a page continues after the sort key of a row read before. An
//     unfiltered, unordered query pages from rowid anchors; the others page
//     with OFFSET, which steps over every row before the page (query.cpp
//     lists which).
//
// Threads: all operations may be called from any thread; one process-wide
// recursive mutex (sqlite_cached_query_lock) guards every query. A commit on a
// connection marks its chained queries stale at once (the next reader resets
// the cache) and hands their callbacks to a notifier thread, which calls them
// in chain order outside any SQLite lock. Once sqlite_cached_query_remove_callback
// or sqlite_cached_query_free has returned, the query's callback is not
// running and will not be called again; so neither may be called while
// holding sqlite_cached_query_lock, nor from a thread the callback waits for.
#ifndef APPCORE_QUERY_QUERY_H_
#define APPCORE_QUERY_QUERY_H_

#include <sqlite3.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "appcore/query/search.h"

// How long a filtered statement of the query model may run.
inline constexpr int kQueryTimeLimitSeconds = 5;

// The payload of one cell, by kind: 1 integer, 2 real, 3 owned NUL-terminated
// text, 4 owned blob bytes, 5 nothing.
union sqlite_cell_value {
  std::int64_t integer;
  double real;
  char* text;
  unsigned char* blob;
  std::uint64_t bits;
};

// One result value, tagged by SQLite's storage class (1 integer, 2 float,
// 3 text, 4 blob, 5 null). `length` is the byte length of a text or blob.
struct sqlite_cell {
  std::int16_t kind;
  std::int32_t length;
  sqlite_cell_value value;
};

// The display kind of a result column, from its declared type; bit 128 marks
// a read-only column. Views mask with 127 to get the kind.
using sqlite_column_kind = std::int16_t;
namespace column_kind {
inline constexpr sqlite_column_kind integer = 1;
inline constexpr sqlite_column_kind real = 2;
inline constexpr sqlite_column_kind text = 3;
inline constexpr sqlite_column_kind blob = 4;
inline constexpr sqlite_column_kind boolean = 10;
inline constexpr sqlite_column_kind date = 11;
inline constexpr sqlite_column_kind date_time = 12;
inline constexpr sqlite_column_kind time = 13;
inline constexpr sqlite_column_kind long_text = 14;
inline constexpr sqlite_column_kind read_only = 128;
}  // namespace column_kind

using sqlite_cached_query_callback = void (*)(void* user_data);

// One live query. The record owns its five strings, its column arrays and
// its page cache; it borrows the connection and the user data. Read the
// fields only while holding sqlite_cached_query_lock.
struct sqlite_cached_query {
  sqlite3* db;                // null detaches the query from everything
  std::uint64_t first_row;    // index of the first cached row
  std::int16_t page_size;     // rows per page: 200
  std::int64_t row_count;     // -1 = unknown
  std::uint64_t cached_rows;  // rows in the page cache
  char* select_list;
  char* from;
  char* where;          // with its keyword; in tree mode a template with "%s"
  char* order_by;       // with its keywords
  char* parent_clause;  // fills the template's slot; null = "parent is NULL"
  std::uint32_t tree_mode;
  std::int32_t column_count;  // -1 = column information not loaded
  char** column_names;
  std::int16_t* column_kinds;
  char** declared_types;  // null entries for columns without a declared type
  std::uint64_t last_row;
  sqlite_cell* cells;  // row-major, column_count cells per cached row
  std::uint64_t cell_count;
  sqlite_cached_query_callback callback;
  void* user_data;
  sqlite_cached_query* next;  // next query in the connection's commit-hook chain

  // Internal: identity of this record for the notifier, commits seen on the
  // connection, and the commit count the cache belongs to.
  std::uint64_t serial;
  std::atomic<std::uint64_t> generation;
  std::uint64_t cache_generation;
  bool delivering;
  bool filter_failed;  // see sqlite_cached_query_filter_failed
};

// --- creation and configuration -------------------------------------------------

// A new query with page size 200, unknown row count and columns, an empty
// cache, no callback and tree mode off; runs no SQL. Null when memory runs
// out. Free with sqlite_cached_query_free.
sqlite_cached_query* sqlite_cached_query_new(sqlite3* db, const char* select_list, const char* from,
                                             const char* where, const char* order_by) noexcept;
// Removes the callback (waiting for a running one on another thread), then
// frees everything the query owns and the record.
void sqlite_cached_query_free(sqlite_cached_query* q) noexcept;

// Each setter does nothing when the text equals the old one; otherwise it
// stores a copy and refreshes synchronously. A new FROM text also reloads the
// column information. set_where with equal text leaves the tree flag as it was.
void sqlite_cached_query_set_from(sqlite_cached_query* q, const char* from) noexcept;
void sqlite_cached_query_set_where(sqlite_cached_query* q, const char* where,
                                   std::uint32_t tree_mode) noexcept;
void sqlite_cached_query_set_order(sqlite_cached_query* q, const char* order_by) noexcept;
void sqlite_cached_query_set_parent(sqlite_cached_query* q, const char* parent_clause) noexcept;
// Switches the connection, moving the callback to the new connection's chain,
// then refreshes and reloads the column information.
void sqlite_cached_query_set_db(sqlite_cached_query* q, sqlite3* db) noexcept;

// Empties the cache. Synchronously it also counts the rows again; threaded it
// only marks the cache stale and returns at once.
void sqlite_cached_query_refresh(sqlite_cached_query* q, bool threaded) noexcept;

// --- change notification --------------------------------------------------------

// Needs a connection. Stores the callback and puts the query at the head of
// its connection's commit-hook chain (once; setting it again only replaces
// the callback).
void sqlite_cached_query_set_callback(sqlite_cached_query* q, sqlite_cached_query_callback callback,
                                      void* user_data) noexcept;
// Takes the query out of its chain and clears callback and user data.
void sqlite_cached_query_remove_callback(sqlite_cached_query* q) noexcept;
// Takes the query out of its chain; the callback stays set.
void sqlite_cached_query_detach_hook(sqlite_cached_query* q) noexcept;
// Runs `sql` while the query is out of its chain, so the commit it makes
// resets and notifies every other query on the connection but not this one;
// afterwards the query heads the chain. Returns SQLite's result code.
int sqlite_cached_query_exec(sqlite_cached_query* q, const char* sql) noexcept;

// --- reading --------------------------------------------------------------------

// The number of rows, counting first when unknown; 0 when the filter cannot
// be run (sqlite_cached_query_filter_failed), -1 when the count fails
// otherwise; 0 for a null query.
std::int64_t sqlite_cached_query_row_count(sqlite_cached_query* q) noexcept;
// The number of result columns, loading them first; -1 when unreadable.
std::int32_t sqlite_cached_query_column_count(sqlite_cached_query* q) noexcept;
// A new array of copies of the column names, their number in *count; the
// caller frees each name and the array with free(). Null and -1 when the
// columns cannot be read.
char** sqlite_cached_query_column_names(sqlite_cached_query* q, std::int32_t* count) noexcept;
// The query's own arrays, valid until the column information is next reloaded.
const std::int16_t* sqlite_cached_query_column_types(sqlite_cached_query* q) noexcept;
char* const* sqlite_cached_query_declared_types(sqlite_cached_query* q) noexcept;
// The column_count cells of row n inside the page cache, or null past the
// end. The pointer stays valid until the cache is next reset: hold
// sqlite_cached_query_lock from the lookup until the cells are read, or use
// sqlite_cached_query_copy_row.
sqlite_cell* sqlite_cached_query_row(sqlite_cached_query* q, std::uint64_t n) noexcept;
// An owned copy of row n's cells, or null; free it with
// sqlite_cells_free(cells, column count) and then free().
sqlite_cell* sqlite_cached_query_copy_row(sqlite_cached_query* q, std::uint64_t n) noexcept;
// The row with that rowid over the select list, FROM text and ORDER BY (never
// the tree template), as a new cell array like copy_row's, its length in
// *column_count when given; null when there is no such row. The query's cache
// and columns are untouched.
sqlite_cell* sqlite_cached_query_row_for_rowid(sqlite_cached_query* q, std::int64_t rowid,
                                               std::int32_t* column_count = nullptr) noexcept;
// The 0-based position of the row with that rowid in the current ordering
// (over the filled template in tree mode), or -1. The _where variant uses the
// given WHERE text in place of the query's own.
std::int64_t sqlite_cached_query_index_of_rowid(sqlite_cached_query* q,
                                                std::int64_t rowid) noexcept;
std::int64_t sqlite_cached_query_index_of_rowid_where(sqlite_cached_query* q, std::int64_t rowid,
                                                      const char* where) noexcept;
// The positions of several rowids at once, as the _where variant finds one,
// in one pass over the rows: positions[i] for rowids[i], -1 where absent.
// False (and every position -1) when the statement fails.
bool sqlite_cached_query_indexes_of_rowids_where(sqlite_cached_query* q, const std::int64_t* rowids,
                                                 std::size_t count, const char* where,
                                                 std::int64_t* positions) noexcept;
sqlite3* sqlite_cached_query_db(sqlite_cached_query* q) noexcept;
// True when the WHERE text (in tree mode the filled template) could not be
// run at the last count: the query then has no rows (row count 0) until its
// next reset, and the error was reported as stated in the conventions.
bool sqlite_cached_query_filter_failed(sqlite_cached_query* q) noexcept;
// The query's own FROM text, valid until it is next set.
const char* sqlite_cached_query_from(sqlite_cached_query* q) noexcept;

// The process-wide model mutex, recursive.
void sqlite_cached_query_lock() noexcept;
void sqlite_cached_query_unlock() noexcept;

// --- search ---------------------------------------------------------------------

// search_where_clause over the query's column names (as both text and number
// columns); free the result with free().
char* sqlite_cached_query_search_where(sqlite_cached_query* q, const char* text,
                                       std::uint64_t length, bool force_text) noexcept;
// Reloads the column information and returns search_tree_query over the
// query's column names; store it with sqlite_cached_query_set_where(q, t, 1).
char* sqlite_cached_query_tree_search_sql(sqlite_cached_query* q, const char* text,
                                          std::uint64_t length, const char* table,
                                          const char* parent_column, const char* key_column,
                                          const char* expanded_column, bool force_text) noexcept;

// --- cells ----------------------------------------------------------------------

// An owned copy of n cells with their text and blob copies duplicated; null
// for a null array or n of 0.
sqlite_cell* sqlite_cells_copy(const sqlite_cell* cells, std::uint64_t n) noexcept;
// Frees the text and blob copies of n cells in place, not the array.
void sqlite_cells_free(sqlite_cell* cells, std::uint64_t n) noexcept;
// Frees one payload when the kind is 3 or 4.
void sqlite_cell_free_value(std::int16_t kind, sqlite_cell_value value) noexcept;

// --- lower-level operations -----------------------------------------------------

// Frees the page cache and makes the row count unknown; in tree mode also
// reloads the column information. first_row keeps its value.
void sqlite_cached_query_reset_cache(sqlite_cached_query* q) noexcept;
// Frees the column arrays and marks the columns unknown (-1).
void sqlite_cached_query_free_columns(sqlite_cached_query* q) noexcept;
// The page statement ("... LIMIT 200 OFFSET ?1;"); free with sqlite3_free().
char* sqlite_cached_query_page_sql(sqlite_cached_query* q) noexcept;
// The template with its slot filled by the parent clause ("parent is NULL"
// for null). In the template "%%" stands for one percent sign and only the
// first "%s" is the slot. A null or empty template gives null for a null
// clause, else "WHERE " and the clause. Free with free().
char* sqlite_cached_query_tree_where(const char* where, const char* parent_clause) noexcept;
// The number of rows of the SELECT; -1 on failure (a rejected WHERE text
// included: it never counts the unfiltered rows) or without a connection. In tree mode `where` is
// the filled template.
std::int64_t sqlite_cached_query_count_rows(sqlite3* db, const char* from, const char* where,
                                            std::uint32_t tree_mode) noexcept;
// Counts into *row_count, then reads at most `limit` rows from `offset` into a
// new cell array (*cells, *cell_count cells, a previous array freed),
// *cached_rows rows of *column_count cells; a rejected WHERE text reads no
// rows. Returns the last step result (SQLITE_DONE when every row was
// read), 1 for a missing out-parameter, connection or memory, or SQLite's
// error code.
int sqlite_cached_query_fetch_page(sqlite3* db, std::int64_t* row_count, sqlite_cell** cells,
                                   std::uint64_t* cached_rows, std::int32_t* column_count,
                                   const char* select_list, const char* from, const char* where,
                                   std::uint32_t tree_mode, const char* order_by,
                                   std::uint64_t limit, std::uint64_t offset,
                                   std::uint64_t* cell_count) noexcept;
// Prepares `sql` without stepping it and replaces the three column arrays;
// on failure changes nothing.
void sqlite_cached_query_column_info(sqlite3* db, const char* sql, std::int32_t* count,
                                     char*** names, std::int16_t** kinds,
                                     char*** declared_types) noexcept;
// The 0-based position of the rowid within the ordering, or -1.
std::int64_t sqlite_cached_query_row_index(sqlite3* db, std::int64_t rowid, const char* from,
                                           const char* where, const char* order_by) noexcept;
// SQLite's commit hook; the argument is the head of the connection's chain.
// Marks every chained query stale and queues its callback. Returns 0.
int sqlite_cached_query_commit_hook(void* head) noexcept;

// The display kind of a column from its declared type (may be null) and name.
sqlite_column_kind sqlite_column_kind_for(const char* declared_type, const char* name) noexcept;

#endif  // APPCORE_QUERY_QUERY_H_
