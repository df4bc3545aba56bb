#include "preview/engine/document_database.h"

#include <cstdio>
#include <memory>
#include <string_view>

#include "appcore/log/log.h"
#include "appcore/query/query.h"
#include "platform/regular_expression.h"
#include "preview/engine/document_lists.h"

namespace preview {
namespace {

constexpr std::uint64_t kDatabaseDomain = 64;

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

// A prepared statement, finalised on scope exit.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (db) sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
  }
  ~Statement() { sqlite3_finalize(m_stmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  explicit operator bool() const { return m_stmt != nullptr; }
  sqlite3_stmt* get() const { return m_stmt; }

  // Binds text (null: SQL NULL, which the NOT NULL ... ON CONFLICT IGNORE
  // columns drop) and integers in order, steps once and resets.
  template <class... Args>
  bool run(Args... args) {
    int i = 0;
    (bind(++i, args), ...);
    const int rc = sqlite3_step(m_stmt);
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    return rc == SQLITE_DONE;
  }

 private:
  void bind(int i, const char* text) { sqlite3_bind_text(m_stmt, i, text, -1, SQLITE_STATIC); }
  void bind(int i, std::string_view text) {
    sqlite3_bind_text(m_stmt, i, text.data(), int(text.size()), SQLITE_STATIC);
  }
  void bind(int i, std::int64_t n) { sqlite3_bind_int64(m_stmt, i, n); }
  void bind(int i, std::nullptr_t) { sqlite3_bind_null(m_stmt, i); }

  sqlite3_stmt* m_stmt = nullptr;
};

}  // namespace

// --- connection and lock --------------------------------------------------------

DocumentDatabase::DocumentDatabase() {
  if (sqlite3_open(":memory:", &m_db) != SQLITE_OK) {
    sqlite3_close(m_db);
    m_db = nullptr;
    return;
  }
  for (const char* sql : kSchema) exec(sql);
}

DocumentDatabase::~DocumentDatabase() { sqlite3_close(m_db); }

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

void DocumentDatabase::transaction(const std::function<void()>& work) const {
  if (!m_db) return;
  Lock held(*this);
  if (m_transactionDepth > 0) {  // joins the open transaction
    work();
    return;
  }
  ++m_transactionDepth;
  exec("BEGIN EXCLUSIVE TRANSACTION;");
  work();
  exec("COMMIT;");
  --m_transactionDepth;
}

// --- rebuilds -------------------------------------------------------------------

void DocumentDatabase::replaceAssets(const std::vector<std::string>& paths) const {
  Lock held(*this);
  exec("DELETE FROM asset");
  Statement insert(m_db, "INSERT INTO asset (key) values (?1)");
  for (const std::string& path : paths) {
    if (!insert || !insert.run(std::string_view(path))) logError();
  }
}

void DocumentDatabase::replaceChanges(stack* changes) const {
  Lock held(*this);
  exec("DELETE FROM change");
  if (!changes) return;
  Statement insert(m_db, "INSERT INTO change (key, type, start, len) values (?1, ?2, ?3, ?4)");
  for (std::uint64_t i = 0; i < changes->count; ++i) {
    const auto* h = static_cast<const header*>(stack_item_at(changes, i));
    if (!insert || !insert.run(static_cast<const char*>(h->text), std::int64_t(h->level),
                               std::int64_t(h->start), std::int64_t(h->len))) {
      logError();
    }
  }
}

void DocumentDatabase::replaceReferences(stack* labels) const {
  Lock held(*this);
  exec("DELETE FROM reference");
  if (!labels) return;
  Statement insert(m_db, "INSERT INTO reference (key) values (?1)");
  for (std::uint64_t i = 0; i < labels->count; ++i) {
    if (!insert || !insert.run(static_cast<const char*>(stack_item_at(labels, i)))) logError();
  }
}

namespace {

// Rows in document order, each parent before its children; a row's final
// `children`, `start` and `len` are known from the tree before it is written.
void insertHeadings(const DocumentDatabase& db, Statement& insert, const header* h,
                    std::int64_t parent, std::string& indented) {
  for (; h; h = h->next) {
    std::int64_t children = 0;
    for (const header* c = h->child; c; c = c->next) ++children;
    const int level = header_level_for_kind(h->level);
    indented.assign(std::size_t(2 * (level > 0 ? level - 1 : 0)), ' ');
    if (h->text) indented += h->text;
    bool ok = false;
    if (insert) {
      int i = 0;
      sqlite3_stmt* s = insert.get();
      sqlite3_bind_text(s, ++i, h->text, -1, SQLITE_STATIC);
      sqlite3_bind_int64(s, ++i, std::int64_t(h->start));
      sqlite3_bind_int64(s, ++i, std::int64_t(h->len));
      sqlite3_bind_int64(s, ++i, level);
      if (parent < 0) {
        sqlite3_bind_null(s, ++i);
      } else {
        sqlite3_bind_int64(s, ++i, parent);
      }
      sqlite3_bind_text(s, ++i, indented.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(s, ++i, children);
      ok = sqlite3_step(s) == SQLITE_DONE;
      sqlite3_reset(s);
    }
    if (!ok) {
      char* message = sqlite3_mprintf("SQLite error: %s", sqlite3_errmsg(db.handle()));
      app_log_error(kDatabaseDomain, message, nullptr);
      sqlite3_free(message);
      continue;
    }
    if (h->child) {
      insertHeadings(db, insert, h->child, sqlite3_last_insert_rowid(db.handle()), indented);
    }
  }
}

}  // namespace

void DocumentDatabase::replaceTOC(const header* tree) const {
  Lock held(*this);
  exec("DELETE FROM toc;");
  Statement insert(m_db,
                   "INSERT into toc (key, start, len, level, parent, indentedkey, children) "
                   "values (?1, ?2, ?3, ?4, ?5, ?6, ?7);");
  std::string indented;
  insertHeadings(*this, insert, tree, -1, indented);
}

void DocumentDatabase::rebuildData() const {
  Lock held(*this);
  exec("DELETE FROM data;");
  // Only the last insert's failure is reported.
  for (const char* sql :
       {"INSERT INTO data (label, key, source, id) SELECT key, key, 0, rowid FROM asset;",
        "INSERT INTO data (label, key, source, id) SELECT key, key, 1, rowid FROM change;",
        "INSERT INTO data (label, key, source, id) SELECT key, key, 2, rowid FROM reference;"}) {
    sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
  }
  exec("INSERT INTO data (label, key, source, id) SELECT key, key, 3, rowid FROM toc;");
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
  std::vector<platform::TextRange> found;
  if (!pattern.isEmpty()) {
    platform::RegularExpression re(pattern, platform::regex_option::caseInsensitive);
    re.enumerateMatches(text, [&found](const platform::RegexMatch& m) {
      found.push_back(m.range());
      return true;
    });
  }
  transaction([&] {
    if (pattern.isEmpty()) {
      run("UPDATE toc SET ignore = 0;");
      return;
    }
    run("UPDATE toc SET ignore = 1;");
    Statement show(m_db, "UPDATE toc SET ignore = 0 WHERE (start <= ?1) AND (start + len >= ?2);");
    for (const platform::TextRange& r : found) {
      if (!show || !show.run(std::int64_t(r.location), std::int64_t(r.end()))) {
        std::fprintf(stderr, "SQLITE error: %s\n\n", sqlite3_errmsg(m_db));
      }
    }
  });
}

// --- reads ----------------------------------------------------------------------

std::optional<std::vector<std::string>> DocumentDatabase::assetKeysByName() const {
  Lock held(*this);
  Statement select(m_db, "SELECT key FROM asset ORDER BY key COLLATE NOCASE ASC;");
  if (!select) {
    if (m_db) logError();
    return std::nullopt;
  }
  std::vector<std::string> keys;
  while (sqlite3_step(select.get()) == SQLITE_ROW) {
    const auto* text = sqlite3_column_text(select.get(), 0);
    if (text) keys.emplace_back(reinterpret_cast<const char*>(text));
  }
  return keys;
}

std::optional<std::uint64_t> DocumentDatabase::singleStart(const char* sql,
                                                           std::uint64_t location) const {
  Lock held(*this);
  Statement select(m_db, sql);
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

std::optional<std::uint64_t> DocumentDatabase::headingStartBefore(std::uint64_t location) const {
  return singleStart("SELECT start FROM toc WHERE start < ?1 ORDER BY start DESC limit 1",
                     location);
}

std::optional<std::uint64_t> DocumentDatabase::headingStartAfter(std::uint64_t location) const {
  return singleStart("SELECT start FROM toc WHERE start > ?1 ORDER BY start ASC limit 1", location);
}

}  // namespace preview
