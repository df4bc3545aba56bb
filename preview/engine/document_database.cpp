/*
 * Keeps a document's assets, changes, references and headings in an in-memory SQLite database,
 * together with a combined `data` table of all four. The replace methods refill one source table
 * and mark its bit in m_replacedSources; rebuildData then consumes the bits and brings `data` up
 * to date, so it belongs after them. Heading rows are first laid out in memory by tocRows and then
 * written by replaceTOC, and searchTOC flags which of them show. Statements are prepared once and
 * shared, so work on them happens under Lock, which nested calls take again on the same thread.
 */
#include "preview/engine/document_database.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "appcore/log/log.h"
#include "appcore/query/query.h"
#include "platform/regular_expression.h"
#include "preview/engine/document_lists.h"
#include "preview/engine/table_rows.h"

namespace preview {
namespace {

constexpr std::uint64_t kDatabaseDomain = 64;
constexpr std::chrono::milliseconds kSearchTimeLimit{2000};

// Keys of `asset` and `reference` are unique, and a duplicate is dropped silently; `change` and
// `toc` keep duplicates. AUTOINCREMENT makes SQLite maintain sqlite_sequence, which replaceTOC
// reads. In `data`, `source` is 0 for assets, 1 for changes, 2 for references and 3 for headings,
// and `id` is the row id in that source's table.
constexpr const char* kSchema[] = {
    "CREATE TABLE `asset` (`rowid` INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE ON CONFLICT "
    "REPLACE,`key` TEXT NOT NULL UNIQUE ON CONFLICT IGNORE);",
    "CREATE TABLE `change` (`rowid` INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE ON CONFLICT "
    "REPLACE,`key` TEXT NOT NULL ON CONFLICT IGNORE, `type` INTEGER NOT NULL, `start` INTEGER NOT "
    "NULL, `len` INTEGER NOT NULL);",
    "CREATE TABLE `reference` (`rowid` INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE ON "
    "CONFLICT REPLACE,`key` TEXT NOT NULL UNIQUE ON CONFLICT IGNORE);",
    "CREATE TABLE `toc` (`rowid` INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE ON CONFLICT "
    "REPLACE,`key` TEXT NOT NULL ON CONFLICT IGNORE,`start` INTEGER NOT NULL, `len` INTEGER NOT "
    "NULL, `level` INTEGER NOT NULL,`indentedkey` TEXT NOT NULL, `parent` INTEGER, `expanded` "
    "INTEGER DEFAULT 0, `children` INTEGER DEFAULT 0, `ignore` INTEGER DEFAULT 0);",
    "CREATE INDEX toc_start ON toc (start);",
    "CREATE TABLE `data` (`rowid` INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT UNIQUE ON CONFLICT "
    "REPLACE,`label` TEXT NOT NULL,`key` TEXT NOT NULL,`source` INTEGER DEFAULT - 1,`id` INTEGER "
    "NOT NULL DEFAULT -1,`score` REAL DEFAULT 0);",
};

// Binds text (null: SQL NULL, which the NOT NULL ... ON CONFLICT IGNORE
// columns drop), integers and NULLs to parameters `first`, `first` + 1, ...
void bindValue(sqlite3_stmt* s, int i, const char* text) {
  // SQLITE_STATIC means SQLite keeps the pointer and makes no copy, so the text must stay alive
  // and unchanged until the statement has been stepped.
  sqlite3_bind_text(s, i, text, -1, SQLITE_STATIC);
}
void bindValue(sqlite3_stmt* s, int i, std::string_view text) {
  sqlite3_bind_text(s, i, text.data(), int(text.size()), SQLITE_STATIC);
}
void bindValue(sqlite3_stmt* s, int i, std::int64_t n) { sqlite3_bind_int64(s, i, n); }
void bindValue(sqlite3_stmt* s, int i, std::nullptr_t) { sqlite3_bind_null(s, i); }
template <class... Args>
void bindValues([[maybe_unused]] sqlite3_stmt* s, int first, Args... args) {
  // The comma fold evaluates left to right, so arguments and parameter numbers stay in step.
  [[maybe_unused]] int i = first;
  (bindValue(s, i++, args), ...);
}

// A statement of the connection's cache (prepared once, finalised with the
// connection), reset on scope exit. Use under the lock.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) : m_stmt(stmt) {}
  ~Statement() {
    // The statement outlives this wrapper in the cache. Clearing the bindings keeps it from
    // holding pointers to text that is about to go, and from carrying values into its next use.
    // Two live wrappers for the same SQL would share one statement and reset each other.
    if (m_stmt) {
      sqlite3_reset(m_stmt);
      sqlite3_clear_bindings(m_stmt);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  explicit operator bool() const { return m_stmt != nullptr; }
  sqlite3_stmt* get() const { return m_stmt; }

  // Binds from the first parameter, steps once and resets.
  template <class... Args>
  bool run(Args... args) {
    bindValues(m_stmt, 1, args...);
    const int rc = sqlite3_step(m_stmt);
    sqlite3_reset(m_stmt);
    // True only for a statement that finishes without giving a row. The code is taken before the
    // reset, and the statement can be run again at once with new values. It must not be null here;
    // callers test the wrapper first.
    return rc == SQLITE_DONE;
  }

 private:
  sqlite3_stmt* m_stmt = nullptr;
};

}  // namespace

// The INSERT statements of one table that write several rows at once: the
// statement's head ("INSERT INTO t (a, b) values ") with one group of
// parameters for each row.
class BatchedInsert {
 public:
  // The widest insert has 8 columns, so a batch needs 64 * 8 = 512 parameters, below SQLite's
  // traditional default limit of 999.
  static constexpr int kRowsPerBatch = 64;
  BatchedInsert(std::string_view head, int columns)
      : m_columns(columns), m_batch(sql(head, kRowsPerBatch)), m_single(sql(head, 1)) {}
  int columns() const { return m_columns; }
  const char* batch() const { return m_batch.c_str(); }
  const char* single() const { return m_single.c_str(); }

 private:
  // For two columns and two rows this appends "(?,?),(?,?)" to the head.
  std::string sql(std::string_view head, int rows) const {
    std::string group = "(?";
    for (int i = 1; i < m_columns; ++i) group += ",?";
    group += ')';
    std::string out(head);
    for (int i = 0; i < rows; ++i) out += (i ? "," : "") + group;
    return out;
  }
  // Must stay declared ahead of the two strings: their initialisers call sql(), which reads it.
  int m_columns;
  std::string m_batch;
  std::string m_single;
};

// --- connection and lock --------------------------------------------------------

DocumentDatabase::DocumentDatabase() {
  if (sqlite3_open(":memory:", &m_db) != SQLITE_OK) {
    // sqlite3_open normally hands back a handle even on failure, and it has to be closed. The null
    // m_db left behind makes prepared() return null and exec, transaction and searchTOC do
    // nothing.
    sqlite3_close(m_db);
    m_db = nullptr;
    return;
  }
  for (const char* sql : kSchema) exec(sql);
}

DocumentDatabase::~DocumentDatabase() {
  // Statements go first, because sqlite3_close refuses to close a connection that still has
  // unfinalised ones.
  for (auto& [sql, stmt] : m_statements) sqlite3_finalize(stmt);
  sqlite3_close(m_db);
}

sqlite3_stmt* DocumentDatabase::prepared(const char* sql) const {
  if (!m_db) return nullptr;
  auto [at, added] = m_statements.try_emplace(sql, nullptr);
  // A failed entry is erased, not kept as null, so the next call tries to prepare it again. This
  // matters for SQL that depends on a table's state. The cache is changed here, so callers hold
  // the lock.
  if (added && sqlite3_prepare_v2(m_db, sql, -1, &at->second, nullptr) != SQLITE_OK) {
    sqlite3_finalize(at->second);
    m_statements.erase(at);
    return nullptr;
  }
  return at->second;
}

// Takes the database's own mutex first and the query lock second; the destructor releases them in
// reverse, as the m_lock member goes after the destructor's body. Locks nest, for example when
// replaceAssets calls step, so both have to allow the same thread in again.
DocumentDatabase::Lock::Lock(const DocumentDatabase& db) : m_lock(db.m_mutex) {
  sqlite_cached_query_lock();
}

DocumentDatabase::Lock::~Lock() { sqlite_cached_query_unlock(); }

void DocumentDatabase::logError() const {
  char* message = sqlite3_mprintf("SQLite error: %s", sqlite3_errmsg(m_db));
  app_log_error(kDatabaseDomain, message, nullptr);
  sqlite3_free(message);
}

bool DocumentDatabase::exec(const char* sql) const {
  if (!m_db) return false;
  Lock held(*this);
  if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  logError();
  return false;
}

bool DocumentDatabase::step(const char* sql) const {
  Lock held(*this);
  Statement statement(prepared(sql));
  if (statement && statement.run()) return true;
  if (m_db) logError();
  return false;
}

// The lock is held from BEGIN to COMMIT, so the depth counter needs no protection of its own, and
// a nested call can only come from within `work`. The outermost call alone begins and commits.
// There is no rollback: what `work` managed to write is committed.
void DocumentDatabase::transaction(const std::function<void()>& work) const {
  if (!m_db) return;
  Lock held(*this);
  if (m_transactionDepth > 0) {  // joins the open transaction
    work();
    return;
  }
  ++m_transactionDepth;
  step("BEGIN EXCLUSIVE TRANSACTION;");
  work();
  step("COMMIT;");
  --m_transactionDepth;
}

// --- rebuilds -------------------------------------------------------------------

bool DocumentDatabase::insertRows(
    const BatchedInsert& insert, std::size_t count,
    const std::function<void(sqlite3_stmt*, int, std::size_t)>& bind) const {
  // Writes full batches while at least 64 rows remain and the rest one by one: 130 rows take two
  // batches and two single inserts. A failure is logged and the loop goes on, so a false result
  // can still leave other rows written.
  bool done = true;
  for (std::size_t first = 0; first < count;) {
    const bool batch = count - first >= std::size_t(BatchedInsert::kRowsPerBatch);
    const std::size_t rows = batch ? BatchedInsert::kRowsPerBatch : 1;
    Statement statement(prepared(batch ? insert.batch() : insert.single()));
    if (statement) {
      for (std::size_t k = 0; k < rows; ++k) {
        // Each row's parameters follow the previous row's: with 8 columns, the second row of a
        // batch starts at parameter 9.
        bind(statement.get(), int(k) * insert.columns() + 1, first + k);
      }
    }
    if (!statement || sqlite3_step(statement.get()) != SQLITE_DONE) {
      logError();
      done = false;
    }
    first += rows;
  }
  return done;
}

void DocumentDatabase::replaceAssets(const std::vector<std::string>& paths) const {
  Lock held(*this);
  step("DELETE FROM asset");
  // The bit's position is the source number used in `data`. Bits add up over several replace calls
  // until rebuildData clears them.
  m_replacedSources |= 1u << 0;
  static const BatchedInsert kInsert("INSERT INTO asset (key) values ", 1);
  insertRows(kInsert, paths.size(), [&](sqlite3_stmt* s, int at, std::size_t i) {
    bindValues(s, at, std::string_view(paths[i]));
  });
}

void DocumentDatabase::replaceChanges(stack* changes) const {
  Lock held(*this);
  step("DELETE FROM change");
  // Marked before the null test: a null stack still empties the table, and the rows in `data` have
  // to follow.
  m_replacedSources |= 1u << 1;
  if (!changes) return;
  static const BatchedInsert kInsert("INSERT INTO change (key, type, start, len) values ", 4);
  insertRows(kInsert, changes->count, [&](sqlite3_stmt* s, int at, std::size_t i) {
    const auto* h = static_cast<const header*>(stack_item_at(changes, i));
    // A change without text binds NULL, and the column's conflict rule skips that row while the
    // rest of the batch is written.
    bindValues(s, at, static_cast<const char*>(h->text), std::int64_t(h->level),
               std::int64_t(h->start), std::int64_t(h->len));
  });
}

void DocumentDatabase::replaceReferences(stack* labels) const {
  Lock held(*this);
  step("DELETE FROM reference");
  m_replacedSources |= 1u << 2;
  if (!labels) return;
  static const BatchedInsert kInsert("INSERT INTO reference (key) values ", 1);
  insertRows(kInsert, labels->count, [&](sqlite3_stmt* s, int at, std::size_t i) {
    // Repeated labels are dropped by the UNIQUE rule, so the table can hold fewer rows than the
    // stack.
    bindValues(s, at, static_cast<const char*>(stack_item_at(labels, i)));
  });
}

namespace {

// Rows in document order, each parent before its children; a row's final
// `children`, `start` and `len` are known from the tree before it is written.
void flattenHeadings(const header* h, std::int64_t parent, DocumentDatabase::TOCRows& out) {
  // Siblings are walked by the loop and children by recursion. All row texts share one buffer:
  // after "Intro" at level 1, "Setup" at level 2 makes it "Intro  Setup", with indented 5, key 7
  // and end 12, so a single stretch serves both the indented and the plain key.
  for (; h; h = h->next) {
    std::int64_t children = 0;
    for (const header* c = h->child; c; c = c->next) ++children;
    const int level = header_level_for_kind(h->level);
    const std::size_t indented = out.text.size();
    out.text.append(std::size_t(2 * (level > 0 ? level - 1 : 0)), ' ');
    const std::size_t key = out.text.size();
    if (h->text) out.text += h->text;
    out.rows.push_back({std::int64_t(h->start), std::int64_t(h->len), level, children, parent,
                        indented, key, out.text.size(), h->text != nullptr});
    // The row just added is the parent, so its index is the size less one. It must be read after
    // the push and before the children add theirs.
    if (h->child) flattenHeadings(h->child, std::int64_t(out.rows.size()) - 1, out);
  }
}

}  // namespace

DocumentDatabase::TOCRows DocumentDatabase::tocRows(const header* tree) {
  TOCRows out;
  flattenHeadings(tree, -1, out);
  return out;
}

DocumentDatabase::TOCRows DocumentDatabase::tocRows(zrn_engine* engine) {
  TOCRows out;
  stack* headers = zrn_engine_headers(engine);
  const DString* source = zrn_engine_source_text(engine);
  if (!headers || !source || headers->count == 0) return out;
  DString* text = d_string_new("");
  if (!text) return out;
  // A heading's section runs to the next heading of its level or a lower
  // one, which is where its row stops being open; its parent is the nearest
  // open row of a lower level.
  utf16_cursor cursor(source->text, source->length);
  // Indices of the headings whose sections are still running. Their levels rise strictly from
  // bottom to top, because a heading first closes those of its own level or deeper; the last one
  // left is therefore the parent. Levels 1, 2, 2, 1 at 0, 10, 20, 30 in a text of 40 units get
  // lengths 30, 10, 10, 10.
  std::vector<std::size_t> open;
  auto close = [&](std::uint64_t end) {
    TOCRows::Row& row = out.rows[open.back()];
    row.len = std::int64_t(end) - row.start;
    open.pop_back();
  };
  out.rows.reserve(headers->count);
  for (std::uint64_t i = 0; i < headers->count; ++i) {
    const auto* t = static_cast<const token*>(stack_item_at(headers, i));
    const int level = header_level_for_kind(t->type);
    // Offsets go through the cursor because searchTOC compares them with match positions in a
    // QString, which count UTF-16 units.
    const std::uint64_t start = cursor.units_at(t->start);
    while (!open.empty() && out.rows[open.back()].level >= level) close(start);
    const std::int64_t parent = open.empty() ? -1 : std::int64_t(open.back());
    if (parent >= 0) ++out.rows[std::size_t(parent)].children;
    header_heading_text(text, source->text, t);
    const std::size_t indented = out.text.size();
    // Indentation follows the heading's own level, not its depth in the tree: a level 3 heading
    // directly under a level 1 heading gets four spaces.
    out.text.append(std::size_t(2 * (level > 0 ? level - 1 : 0)), ' ');
    const std::size_t key = out.text.size();
    out.text += text->text;  // to a NUL, as the tree copies it
    // The length is 0 for now and is set when the section closes, either at a later heading or at
    // the end of the text.
    out.rows.push_back(
        {std::int64_t(start), 0, level, 0, parent, indented, key, out.text.size(), true});
    open.push_back(out.rows.size() - 1);
  }
  const std::uint64_t end = cursor.units_at(source->length);
  while (!open.empty()) close(end);
  d_string_free(text, true);
  return out;
}

void DocumentDatabase::replaceTOC(const TOCRows& toc) const {
  Lock held(*this);
  const bool emptied = step("DELETE FROM toc;");
  m_replacedSources |= 1u << 3;
  // Row ids are given as the table's AUTOINCREMENT would, on from the largest
  // it ever gave, so that a row can name its parent's.
  std::int64_t base = 0;
  {
    Statement seq(prepared("SELECT seq FROM sqlite_sequence WHERE name = 'toc'"));
    // Deleting the rows leaves the sequence as it is. With 12 as the largest id given so far, the
    // new rows get 13, 14, 15, and a child of row 0 names 13 as its parent. Without an entry the
    // base stays 0 and the ids start at 1.
    if (seq && sqlite3_step(seq.get()) == SQLITE_ROW) base = sqlite3_column_int64(seq.get(), 0);
  }
  const std::string_view text(toc.text);
  static const BatchedInsert kInsert(
      "INSERT into toc (rowid, key, start, len, level, parent, indentedkey, children) values ", 8);
  const bool written =
      insertRows(kInsert, toc.rows.size(), [&](sqlite3_stmt* s, int at, std::size_t i) {
        const TOCRows::Row& r = toc.rows[i];
        bindValues(s, at, base + std::int64_t(i) + 1);
        if (r.hasKey) {
          bindValues(s, at + 1, text.substr(r.key, r.end - r.key));
        } else {
          // The row is then dropped by the NOT NULL rule and its id stays unused, so the ids
          // worked out for the other rows still hold.
          bindValues(s, at + 1, nullptr);
        }
        // Takes the three parameters at + 2 to at + 4; the order has to match the column list in
        // the insert's head.
        bindValues(s, at + 2, r.start, r.len, r.level);
        if (r.parent < 0) {
          bindValues(s, at + 5, nullptr);
        } else {
          bindValues(s, at + 5, base + r.parent + 1);
        }
        bindValues(s, at + 6, text.substr(r.indented, r.end - r.indented), r.children);
      });
  // m_toc describes the table's keys only while they are known to be complete. It is set again
  // just when both the delete and every insert succeeded, since rebuildData relies on it to keep
  // rows it would otherwise rewrite.
  m_toc.reset();
  if (emptied && written) {
    TableRows keys;
    for (const TOCRows::Row& r : toc.rows) {
      if (r.hasKey) {
        keys.text(text.substr(r.key, r.end - r.key));
      } else {
        keys.text(nullptr);
      }
    }
    m_toc = TOCKeys{std::make_shared<const std::string>(keys.take()), base};
  }
  m_tocUnmade.store(false, std::memory_order_release);
}

void DocumentDatabase::replaceTOCOfUnparsedText() const {
  Lock held(*this);
  replaceTOC(TOCRows{});
  // Has to come after replaceTOC, which clears the flag. The lock held across both keeps other
  // lock holders from seeing the state in between.
  m_tocUnmade.store(true, std::memory_order_release);
}

void DocumentDatabase::rebuildData() const {
  Lock held(*this);
  constexpr const char* kInserts[] = {
      "INSERT INTO data (label, key, source, id) SELECT key, key, 0, rowid FROM asset;",
      "INSERT INTO data (label, key, source, id) SELECT key, key, 1, rowid FROM change;",
      "INSERT INTO data (label, key, source, id) SELECT key, key, 2, rowid FROM reference;",
      "INSERT INTO data (label, key, source, id) SELECT key, key, 3, rowid FROM toc;",
  };
  constexpr int kSources = int(std::size(kInserts));
  // The lowest marked source decides where rebuilding starts, since `data` keeps its rows in
  // source order. With changes and headings marked (bits 1 and 3) it is 1: assets stay, and
  // references are written again as well. With nothing marked it is clamped to 4, so no insert
  // runs and just the scores are cleared.
  const int first = std::min(std::countr_zero(std::exchange(m_replacedSources, 0u)), kSources);
  constexpr int kTOC = kSources - 1;
  if (first == kTOC && m_toc && m_dataToc && *m_toc->keys == *m_dataToc->keys) {
    // Only the headings were replaced, by rows with the same keys: their rows
    // of `data` stay, naming the new ids.
    Statement shift(prepared(
        "UPDATE data SET id = id + (CASE WHEN source = 3 THEN ?1 ELSE 0 END), score = 0 WHERE "
        "source = 3 OR score != 0;"));
    // Ids are base + index + 1, so equal key lists differ by the bases alone: going from base 12
    // to 15 turns id 13 into 16. The same statement clears the scores of the other sources.
    if (shift && shift.run(m_toc->base - m_dataToc->base)) {
      // Records the base that `data` now names, from which the next shift is counted. If the
      // update fails, control falls through to the full path below.
      m_dataToc = m_toc;
      return;
    }
    logError();
  }
  if (first == 0) {
    step("DELETE FROM data;");
  } else {
    // The rows are in source order: those from `first` on are the tail.
    Statement drop(prepared(
        "DELETE FROM data WHERE rowid >= (SELECT rowid FROM data WHERE source >= ?1 ORDER BY "
        "rowid LIMIT 1);"));
    // Without a row of that source or a later one the subquery gives NULL, and nothing is deleted.
    if (!drop || !drop.run(std::int64_t(first))) logError();
    Statement zero(prepared("UPDATE data SET score = 0 WHERE score != 0;"));
    if (!zero || !zero.run()) logError();
  }
  // Only the last insert's failure is reported.
  for (int source = first; source < kSources; ++source) {
    Statement insert(prepared(kInserts[source]));
    const bool done = insert && insert.run();
    // Remembers which heading keys `data` holds. After a failed insert it is emptied, so that the
    // next rebuild does not take the shortcut over incomplete rows.
    if (source == kTOC) m_dataToc = done ? m_toc : std::nullopt;
    if (!done && source == kTOC) logError();
  }
}

// --- search ---------------------------------------------------------------------

void DocumentDatabase::searchTOC(const QString& text, const QString& pattern) const {
  if (!m_db) return;
  auto run = [this](const char* sql) {
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "SQLITE error: %s\n\n", sqlite3_errmsg(m_db));
    }
  };
  // Compiled and matched before the lock: a long search must not hold readers.
  // A search that runs out of time (a pattern can take exponential time) shows
  // nothing, as a pattern that does not compile.
  std::vector<platform::TextRange> found;
  if (!pattern.isEmpty()) {
    platform::RegularExpression re(pattern, platform::regex_option::caseInsensitive);
    if (!re.enumerateMatchesWithin(text, kSearchTimeLimit, [&found](const platform::RegexMatch& m) {
          found.push_back(m.range());
          return true;
        }))
      found.clear();
  }
  // Hiding every row and then showing the matching ones happens in one transaction under the lock,
  // so other users of the lock never see the list half marked.
  transaction([&] {
    if (pattern.isEmpty()) {
      run("UPDATE toc SET ignore = 0;");
      return;
    }
    run("UPDATE toc SET ignore = 1;");
    // A row shows when a match lies inside its section: start <= match start
    // and match end <= start + len. Matches come in text order and do not
    // overlap, so their ends rise too, and the first match at or after the
    // section's start decides. One statement per shown row, not per match.
    std::vector<std::int64_t> shown;
    {
      // The scan gets its own scope, and the rows to show are collected first, so the select is
      // reset before the updates change the table it reads.
      Statement sections(prepared("SELECT rowid, start, len FROM toc;"));
      while (sections && sqlite3_step(sections.get()) == SQLITE_ROW) {
        const std::int64_t start = sqlite3_column_int64(sections.get(), 1);
        const std::int64_t end = start + sqlite3_column_int64(sections.get(), 2);
        const auto first = std::lower_bound(
            found.begin(), found.end(), start,
            [](const platform::TextRange& r, std::int64_t at) { return r.location < at; });
        // For a section from 10 to 30 and matches at 5-8 and 25-28, the search lands on 25 and the
        // row shows. A match at 29-33 runs past the end, and later ones end further on still, so
        // the row stays hidden.
        if (first != found.end() && first->end() <= end)
          shown.push_back(sqlite3_column_int64(sections.get(), 0));
      }
    }
    Statement show(prepared("UPDATE toc SET ignore = 0 WHERE rowid = ?1;"));
    for (const std::int64_t rowid : shown) {
      if (!show || !show.run(rowid)) {
        std::fprintf(stderr, "SQLITE error: %s\n\n", sqlite3_errmsg(m_db));
      }
    }
  });
}

// --- reads ----------------------------------------------------------------------

std::optional<std::vector<std::string>> DocumentDatabase::assetKeysByName() const {
  Lock held(*this);
  Statement select(prepared("SELECT key FROM asset ORDER BY key COLLATE NOCASE ASC;"));
  if (!select) {
    if (m_db) logError();
    return std::nullopt;
  }
  std::vector<std::string> keys;
  while (sqlite3_step(select.get()) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(select.get(), 0);
    // Copied at once, as SQLite's pointer is valid only until the next step. An empty table gives
    // an empty list, while a statement that cannot be prepared gives nothing. NOCASE folds ASCII
    // letters alone.
    if (text) keys.emplace_back(reinterpret_cast<const char*>(text));
  }
  return keys;
}

// `sql` must take the location as its one parameter and select the start as its first column. No
// matching row and a failed statement both come back as nothing; only a failure to prepare is
// logged.
std::optional<std::uint64_t> DocumentDatabase::singleStart(const char* sql,
                                                           std::uint64_t location) const {
  Lock held(*this);
  Statement select(prepared(sql));
  if (!select) {
    if (m_db) logError();
    return std::nullopt;
  }
  sqlite3_bind_int64(select.get(), 1, std::int64_t(location));
  std::optional<std::uint64_t> start;
  while (sqlite3_step(select.get()) == SQLITE_ROW) {
    start = std::uint64_t(sqlite3_column_int64(select.get(), 0));
  }
  return start;
}

// The comparison is strict, so a heading that starts exactly at the location does not count: with
// headings at 10, 30 and 50, location 30 gives 10.
std::optional<std::uint64_t> DocumentDatabase::headingStartBefore(std::uint64_t location) const {
  return singleStart("SELECT start FROM toc WHERE start < ?1 ORDER BY start DESC limit 1",
                     location);
}

// Strict as well, so that repeated calls move on: with headings at 10, 30 and 50, location 30
// gives 50, and 50 gives nothing.
std::optional<std::uint64_t> DocumentDatabase::headingStartAfter(std::uint64_t location) const {
  return singleStart("SELECT start FROM toc WHERE start > ?1 ORDER BY start ASC limit 1", location);
}

}  // namespace preview
