// query_paging.cpp: the query model's paging. A far page starts from a row
// read before instead of stepping over every row ahead of it with OFFSET:
// from rowid anchors when the query is read in rowid order, else after the
// sort key of an earlier row. Here too are the checks that a selection and a
// filter are plain, which the model's count uses as well. Everything here
// runs with the model mutex held.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "appcore/query/query_p.h"

namespace appcore {

// --- paging state -----------------------------------------------------------------
//
// Each query's rowid anchors and kept sort keys, dropped as its cache is
// reset. Guarded by the model mutex.

constexpr std::uint64_t kAnchorStep = 1024;

// Paging after the sort key of an earlier row (see "keyset paging" below).
struct keyset {
  int usable = 0;                            // 0 not probed, 1 usable, -1 not sound for this query
  std::size_t keys = 0;                      // key columns selected behind the shown ones
  std::string order;                         // the ORDER BY with the rowid as the last key
  std::string first_sql;                     // LIMIT ?1 OFFSET ?2
  std::string after_sql;                     // the same after the key bound from ?3 on
  std::map<std::uint64_t, row_key> anchors;  // row n -> the key of row n - 1
};

struct anchors {
  int usable = 0;                    // 0 not probed, 1 the table has rowids, -1 it has not
  std::vector<std::int64_t> rowids;  // of rows 0, kAnchorStep, 2 * kAnchorStep, ...
  // Set with the first anchor: the rowids run from first without a gap, so
  // row i has rowid first + i and no walk is needed.
  bool dense = false;
  std::int64_t rows = 0;  // rows of the table when dense
  keyset ordered;         // probed again after each reset
};

std::unordered_map<const sqlite_cached_query*, anchors>& anchor_table() {
  static std::unordered_map<const sqlite_cached_query*, anchors> table;
  return table;
}

namespace {

// Lower-cased, with white space as blanks.
std::string folded(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::isspace(c) ? ' ' : std::tolower(c); });
  return out;
}

bool is_word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

// --- plain selections and conditions ----------------------------------------------

bool plain_selection(const char* select_list) {
  if (select_list == nullptr) return false;
  const std::string selection = folded(select_list);
  return selection.find('(') == std::string::npos &&
         selection.find("distinct") == std::string::npos;
}

std::optional<std::string_view> plain_condition(const char* where) {
  if (where == nullptr) return std::nullopt;
  const std::string_view text(where);
  if (folded(text.substr(0, 6)) != "where ") return std::nullopt;
  const std::string_view condition = text.substr(6);
  int depth = 0;
  for (std::size_t i = 0; i < condition.size();) {
    const char c = condition[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      std::size_t end = condition.find(close, i + 1);
      // A doubled quote stands for the quote itself.
      while (end != std::string_view::npos && close != ']' && end + 1 < condition.size() &&
             condition[end + 1] == close)
        end = condition.find(close, end + 2);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 1;
    } else if (is_word_char(c)) {
      std::size_t end = i;
      while (end < condition.size() && is_word_char(condition[end])) ++end;
      const std::string word = folded(condition.substr(i, end - i));
      for (const char* keyword :
           {"group", "having", "order", "limit", "window", "union", "intersect", "except"}) {
        if (word == keyword) return std::nullopt;
      }
      i = end;
    } else {
      if (c == ';' || condition.substr(i, 2) == "--" || condition.substr(i, 2) == "/*")
        return std::nullopt;
      if (c == '(') ++depth;
      if (c == ')' && --depth < 0) return std::nullopt;
      ++i;
    }
  }
  if (depth != 0) return std::nullopt;
  return condition;
}

// --- anchors ------------------------------------------------------------------------
//
// OFFSET walks every row before the page, so far pages of a big table are
// slow. An unfiltered, unordered query over a table is read in rowid order,
// and the rowid of every kAnchorStep-th row, collected in one pass, lets a
// page start from the nearest anchor instead.

namespace {

// The anchors of q when it pages in rowid order, else null.
anchors* rowid_paging(sqlite_cached_query* q) {
  if (q->tree_mode || !is_empty(q->where) || !is_empty(q->order_by) || is_empty(q->from) || !q->db)
    return nullptr;
  anchors& a = anchor_table()[q];
  if (a.usable == 0) {
    sqlite_text sql(sqlite3_mprintf("SELECT rowid FROM %s ORDER BY rowid LIMIT 0;", q->from));
    std::string error;
    read_scope scope(q->db);
    a.usable = prepare(q->db, sql.get(), error) ? 1 : -1;
  }
  return a.usable > 0 ? &a : nullptr;
}

// Extends the anchors up to index k, each a jump of kAnchorStep rows from
// the one before, so the cost grows with the row asked for, as OFFSET's does,
// and is paid once per change.
bool extend_anchors(sqlite_cached_query* q, anchors& a, std::uint64_t k) {
  std::string error;
  read_scope scope(q->db);
  if (a.rowids.empty()) {
    // One snapshot of the bounds and the count: a table whose rowids have no
    // gap (tables that are filled once, as the document database's are)
    // needs no walk at all.
    sqlite_text first(
        sqlite3_mprintf("SELECT (SELECT min(rowid) FROM %s), (SELECT max(rowid) FROM %s), "
                        "(SELECT count(*) FROM %s);",
                        q->from, q->from, q->from));
    statement_ptr stmt = prepare(q->db, first.get(), error);
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW ||
        sqlite3_column_type(stmt.get(), 0) == SQLITE_NULL)
      return false;
    const std::int64_t low = sqlite3_column_int64(stmt.get(), 0);
    const std::int64_t high = sqlite3_column_int64(stmt.get(), 1);
    a.rows = sqlite3_column_int64(stmt.get(), 2);
    // The span is taken unsigned: high - low can exceed the signed range.
    a.dense = a.rows > 0 && high >= low &&
              static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) + 1 ==
                  static_cast<std::uint64_t>(a.rows);
    a.rowids.push_back(low);
  }
  if (a.dense) {
    for (std::uint64_t i = a.rowids.size();
         i <= k && i * kAnchorStep < static_cast<std::uint64_t>(a.rows); ++i)
      a.rowids.push_back(a.rowids.front() + static_cast<std::int64_t>(i * kAnchorStep));
    return true;
  }
  sqlite_text sql(sqlite3_mprintf(
      "WITH RECURSIVE a(i, r) AS (SELECT 0, ?1 UNION ALL SELECT i + 1, (SELECT rowid FROM %s WHERE "
      "rowid >= a.r "
      "ORDER BY rowid LIMIT 1 OFFSET %llu) FROM a WHERE a.r IS NOT NULL AND i < ?2) "
      "SELECT r FROM a WHERE i > 0 AND r IS NOT NULL;",
      q->from, static_cast<unsigned long long>(kAnchorStep)));
  statement_ptr stmt = prepare(q->db, sql.get(), error);
  if (!stmt) return false;
  sqlite3_bind_int64(stmt.get(), 1, a.rowids.back());
  sqlite3_bind_int64(stmt.get(), 2, static_cast<sqlite3_int64>(k + 1 - a.rowids.size()));
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW)
    a.rowids.push_back(sqlite3_column_int64(stmt.get(), 0));
  return rc == SQLITE_DONE;
}

// Reads the page at row n from its anchor; false when there is no anchor.
bool fetch_from_anchor(sqlite_cached_query* q, anchors& a, std::uint64_t n,
                       std::int32_t* column_count) {
  const std::uint64_t k = n / kAnchorStep;
  if (k >= a.rowids.size() && !extend_anchors(q, a, k)) {
    a.rowids.clear();
    return false;
  }
  if (k >= a.rowids.size()) return false;
  std::uint64_t limit = lowered(static_cast<std::uint64_t>(q->page_size), q->row_count);
  sqlite_text sql(
      sqlite3_mprintf("SELECT %s FROM %s WHERE rowid >= ?2 ORDER BY rowid LIMIT %llu OFFSET ?1;",
                      or_empty(q->select_list), q->from, static_cast<unsigned long long>(limit)));
  std::string error;
  auto scope = std::make_unique<read_scope>(q->db);
  statement_ptr stmt = prepare(q->db, sql.get(), error);
  if (!stmt) return false;
  if (a.dense) {
    // Row n has rowid first + n: start there.
    sqlite3_bind_int64(stmt.get(), 1, 0);
    sqlite3_bind_int64(stmt.get(), 2, a.rowids.front() + static_cast<std::int64_t>(n));
  } else {
    sqlite3_bind_int64(stmt.get(), 1, static_cast<sqlite3_int64>(n % kAnchorStep));
    sqlite3_bind_int64(stmt.get(), 2, a.rowids[n / kAnchorStep]);
  }
  read_rows(q->db, stmt, scope, limit, &q->cells, &q->cached_rows, column_count, &q->cell_count);
  return true;
}

// --- keyset paging ------------------------------------------------------------------
//
// OFFSET steps over every row before the page, so reading an ordered query
// from the top costs the square of its rows. A query ordered by columns, all
// ascending or all descending, pages after the sort key of a row read before
// instead: its page statement orders by the ORDER BY columns and then the
// rowid in the same direction (a fixed order for ties), selects the key
// columns behind the shown ones, and continues with "(k1, ..., rowid) >
// (?3, ...)" ("<" descending), a range an index on the keys serves. The key
// of the last row of every page is kept; a page at row n starts from the
// nearest kept key at or before n, with the rest as OFFSET.
//
// A filtered query without ORDER BY that the planner reads by one scan of its
// table comes in rowid order, and pages after the rowid the same way.
//
// Paged with OFFSET as before, where a key is not sound: tree mode; no ORDER
// BY and a plan other than one table scan (an index's order, or subqueries);
// ORDER BY terms other than columns (each
// with an optional COLLATE and direction), or mixed directions; a column
// shadowed by a result alias of another expression; a selection with a
// function or DISTINCT; a WHERE text that is not one plain condition; a FROM
// without rowids; a descending order over keys holding NULL (NULL sorts last
// there, and no key comparison reaches it); and rows after a key holding NULL.

struct sort_term {
  std::string column;  // as written: quoted or not, maybe qualified
  std::string name;    // unquoted, when not qualified: a result alias may shadow it
  std::string collate;
};

// One identifier at `at`: bare, or quoted with "", `` or []; the unquoted
// name in *name.
bool scan_identifier(std::string_view text, std::size_t& at, std::string* name) {
  if (at >= text.size()) return false;
  const char c = text[at];
  if (c == '"' || c == '`' || c == '[') {
    const char close = c == '[' ? ']' : c;
    std::string unquoted;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
      if (text[i] != close) {
        unquoted += text[i];
      } else if (close != ']' && i + 1 < text.size() && text[i + 1] == close) {
        unquoted += text[i++];
      } else {
        at = i + 1;
        if (name) *name = unquoted;
        return !unquoted.empty();
      }
    }
    return false;
  }
  if (!is_word_char(c) || std::isdigit(static_cast<unsigned char>(c))) return false;
  const std::size_t start = at;
  while (at < text.size() && is_word_char(text[at])) ++at;
  if (name) *name = std::string(text.substr(start, at - start));
  return true;
}

void skip_blanks(std::string_view text, std::size_t& at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
}

// The next bare word, lower-cased, without moving past it; empty for none.
std::string peek_word(std::string_view text, std::size_t at) {
  std::size_t end = at;
  while (end < text.size() && is_word_char(text[end])) ++end;
  return folded(text.substr(at, end - at));
}

// The terms of "ORDER BY t1 [COLLATE c] [ASC|DESC], ..." when every term is a
// column and all share one direction (*descending).
std::optional<std::vector<sort_term>> sort_terms(std::string_view text, bool* descending) {
  std::size_t at = 0;
  skip_blanks(text, at);
  for (const char* keyword : {"order", "by"}) {
    if (peek_word(text, at) != keyword) return std::nullopt;
    at += std::strlen(keyword);
    skip_blanks(text, at);
  }
  std::vector<sort_term> terms;
  std::optional<bool> direction;
  for (;;) {
    sort_term term;
    const std::size_t start = at;
    if (!scan_identifier(text, at, &term.name)) return std::nullopt;
    if (at < text.size() && text[at] == '.') {
      ++at;
      if (!scan_identifier(text, at, nullptr)) return std::nullopt;
      term.name.clear();
    }
    term.column = std::string(text.substr(start, at - start));
    skip_blanks(text, at);
    if (peek_word(text, at) == "collate") {
      at += 7;
      skip_blanks(text, at);
      const std::size_t name = at;
      if (!scan_identifier(text, at, nullptr)) return std::nullopt;
      term.collate = " COLLATE " + std::string(text.substr(name, at - name));
      skip_blanks(text, at);
    }
    bool desc = false;
    if (const std::string word = peek_word(text, at); word == "asc" || word == "desc") {
      desc = word == "desc";
      at += word.size();
      skip_blanks(text, at);
    }
    if (direction && *direction != desc) return std::nullopt;
    direction = desc;
    terms.push_back(std::move(term));
    if (at == text.size()) break;
    if (text[at] != ',') return std::nullopt;
    ++at;
    skip_blanks(text, at);
  }
  *descending = direction.value_or(false);
  return terms;
}

bool same_name(const char* a, const std::string& b) {
  return a != nullptr && folded(a) == folded(b);
}

// True when the planner reads an unordered query by one scan of its table,
// which yields the rows in rowid order.
bool scans_in_rowid_order(sqlite_cached_query* q) {
  sqlite_text sql(sqlite3_mprintf("EXPLAIN QUERY PLAN SELECT %s FROM %s %s;", q->select_list,
                                  q->from, or_empty(q->where)));
  std::string error;
  read_scope scope(q->db);
  statement_ptr stmt = prepare(q->db, sql.get(), error);
  if (!stmt || sqlite3_column_count(stmt.get()) < 4 || sqlite3_step(stmt.get()) != SQLITE_ROW)
    return false;
  const auto* detail = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 3));
  const std::string plan = detail ? folded(detail) : "";
  return plan.rfind("scan ", 0) == 0 && plan.find(" using ") == std::string::npos &&
         sqlite3_step(stmt.get()) == SQLITE_DONE;
}

// Builds the statements of a keyset page and checks that they are sound for q.
bool probe_keyset(sqlite_cached_query* q, keyset& k) {
  if (!plain_selection(q->select_list)) return false;
  std::string_view condition;
  if (!is_empty(q->where)) {
    const std::optional<std::string_view> plain = plain_condition(q->where);
    if (!plain) return false;
    condition = *plain;
  }
  bool descending = false;
  const std::optional<std::vector<sort_term>> terms =
      is_empty(q->order_by) ? std::optional<std::vector<sort_term>>(std::in_place)
                            : sort_terms(q->order_by, &descending);
  if (!terms || (terms->empty() && !scans_in_rowid_order(q))) return false;

  const char* direction = descending ? " DESC" : " ASC";
  std::string keys, compared, order;
  for (const sort_term& term : *terms) {
    keys += ", " + term.column;
    compared += term.column + term.collate + ", ";
    order += term.column + term.collate + direction + ", ";
  }
  const bool ends_with_rowid = !terms->empty() && same_name("rowid", terms->back().column);
  if (!ends_with_rowid) {
    keys += ", rowid";
    compared += "rowid, ";
    order += std::string("rowid") + direction + ", ";
  }
  compared.resize(compared.size() - 2);
  order.resize(order.size() - 2);
  k.keys = terms->size() + (ends_with_rowid ? 0 : 1);
  k.order = "ORDER BY " + order;

  std::string bound;
  for (std::size_t i = 0; i < k.keys; ++i) bound += (i ? ", ?" : "?") + std::to_string(i + 3);
  const std::string select = "SELECT " + std::string(q->select_list) + keys + " FROM " + q->from;
  const std::string filter = condition.empty() ? "" : "(" + std::string(condition) + "\n)";
  const std::string after = "(" + compared + ") " + (descending ? "<" : ">") + " (" + bound + ")";
  const std::string tail = " " + k.order + " LIMIT ?1 OFFSET ?2;";
  k.first_sql = select + (filter.empty() ? "" : " WHERE " + filter) + tail;
  k.after_sql = select + " WHERE " + (filter.empty() ? "" : filter + " AND ") + after + tail;

  std::string error;
  read_scope scope(q->db);
  statement_ptr first = prepare(q->db, k.first_sql.c_str(), error);
  if (!first || !prepare(q->db, k.after_sql.c_str(), error)) return false;
  const int shown = sqlite3_column_count(first.get()) - static_cast<int>(k.keys);
  if (shown != q->column_count) return false;
  // ORDER BY takes a bare name as a result alias first; the key columns and
  // the comparison take it as the table's column.
  for (const sort_term& term : *terms) {
    for (int i = 0; !term.name.empty() && i < shown; ++i) {
      if (same_name(sqlite3_column_name(first.get(), i), term.name) &&
          !same_name(sqlite3_column_origin_name(first.get(), i), term.name))
        return false;
    }
  }
  if (descending) {
    std::string nulls;
    for (const sort_term& term : *terms)
      nulls += (nulls.empty() ? "" : " OR ") + term.column + " IS NULL";
    const std::string probe = "SELECT 1 FROM " + std::string(q->from) + " WHERE " +
                              (filter.empty() ? "" : filter + " AND ") + "(" + nulls + ") LIMIT 1;";
    statement_ptr stmt = prepare(q->db, probe.c_str(), error);
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_DONE) return false;
  }
  return true;
}

// The keyset state of q when its pages can follow sort keys, else null.
keyset* keyset_paging(sqlite_cached_query* q) {
  if (q->tree_mode || (is_empty(q->order_by) && is_empty(q->where)) || is_empty(q->from) || !q->db)
    return nullptr;
  keyset& k = anchor_table()[q].ordered;
  if (k.usable == 0) {
    ensure_columns(q);
    k.usable = probe_keyset(q, k) ? 1 : -1;
  }
  return k.usable > 0 ? &k : nullptr;
}

bool holds_null(const row_key& key) {
  return std::any_of(key.begin(), key.end(), [](const value_ptr& v) {
    return !v || sqlite3_value_type(v.get()) == SQLITE_NULL;
  });
}

// Reads the page at row n after the nearest kept key; false when the
// statement cannot run (the caller falls back to OFFSET).
bool fetch_after_key(sqlite_cached_query* q, keyset& k, std::uint64_t n,
                     std::int32_t* column_count) {
  std::uint64_t start = 0;
  const row_key* key = nullptr;
  if (auto it = k.anchors.upper_bound(n); it != k.anchors.begin()) {
    --it;
    start = it->first;
    key = &it->second;
  }
  const std::uint64_t limit = lowered(static_cast<std::uint64_t>(q->page_size), q->row_count);
  std::string error;
  auto scope = std::make_unique<read_scope>(q->db);
  statement_ptr stmt = prepare(q->db, (key ? k.after_sql : k.first_sql).c_str(), error);
  if (!stmt) return false;
  sqlite3_bind_int64(stmt.get(), 1, static_cast<sqlite3_int64>(limit));
  sqlite3_bind_int64(stmt.get(), 2, static_cast<sqlite3_int64>(n - start));
  for (std::size_t i = 0; key && i < key->size(); ++i)
    sqlite3_bind_value(stmt.get(), static_cast<int>(i) + 3, (*key)[i].get());
  row_key last;
  read_rows(q->db, stmt, scope, limit, &q->cells, &q->cached_rows, column_count, &q->cell_count,
            static_cast<std::int32_t>(k.keys), &last);
  if (q->cached_rows > 0 && last.size() == k.keys && !holds_null(last))
    k.anchors.emplace(n + q->cached_rows, std::move(last));
  return true;
}

}  // namespace

// --- the model's entry points -------------------------------------------------------

void forget_paging(const sqlite_cached_query* q) { anchor_table().erase(q); }

void reset_paging(const sqlite_cached_query* q) {
  if (auto it = anchor_table().find(q); it != anchor_table().end()) {
    it->second.rowids.clear();
    it->second.ordered = keyset{};
  }
}

bool fetch_paged(sqlite_cached_query* q, std::uint64_t n, std::int32_t* column_count,
                 const char** offset_order) {
  anchors* rowid_order = rowid_paging(q);
  // The first rows are read with OFFSET unless the rowids are known to have no gap.
  const bool near_start =
      n < kAnchorStep && !(rowid_order && rowid_order->dense && !rowid_order->rowids.empty());
  keyset* ordered = rowid_order ? nullptr : keyset_paging(q);
  *offset_order = rowid_order ? "ORDER BY rowid" : q->order_by;
  return ordered
             ? fetch_after_key(q, *ordered, n, column_count)
             : rowid_order && !near_start && fetch_from_anchor(q, *rowid_order, n, column_count);
}

const char* page_order(sqlite_cached_query* q) {
  const keyset* k = keyset_paging(q);
  return k ? k->order.c_str() : q->order_by;
}

}  // namespace appcore
