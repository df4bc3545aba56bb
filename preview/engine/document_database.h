// document_database.h: the in-memory SQLite database of one document: its
// local files (`asset`), CriticMarkup changes (`change`), defined labels
// (`reference`), headings (`toc`) and their union (`data`).
//
// Threads: one connection serves several threads: the wrapper's runs on
// "engine Q", writes from the main thread (the table-of-contents search, the
// outline's expansion, the action palette's scores) and the query models'
// reads. lock() serialises them: hold it for every statement or transaction
// run on handle() outside the query models. It takes this database's own
// recursive mutex and then the query models' lock (sqlite_cached_query_lock),
// so a query model never reads while a transaction is open: readers see the
// old or the new rows of every table. Lock order: never take lock() while
// holding sqlite_cached_query_lock, and never free a query model while
// holding lock().
//
// Lifetime: shared (std::shared_ptr) by the wrapper and by whoever builds
// query models over handle(); the connection closes with the last owner.
//
// Failed statements are logged as "SQLite error: %s" (event log domain 64)
// and the work goes on.
#ifndef PREVIEW_ENGINE_DOCUMENT_DATABASE_H_
#define PREVIEW_ENGINE_DOCUMENT_DATABASE_H_

#include <sqlite3.h>

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct header;
struct stack;
struct zrn_engine;

namespace preview {

class BatchedInsert;

class DocumentDatabase {
 public:
  // Opens ":memory:" and creates the schema; handle() is null when opening
  // failed (every operation then does nothing).
  DocumentDatabase();
  ~DocumentDatabase();
  DocumentDatabase(const DocumentDatabase&) = delete;
  DocumentDatabase& operator=(const DocumentDatabase&) = delete;

  sqlite3* handle() const noexcept { return m_db; }

  // Holds the database for one thread (recursive). Move-only.
  class Lock {
   public:
    explicit Lock(const DocumentDatabase& db);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    std::unique_lock<std::recursive_mutex> m_lock;
  };
  Lock lock() const { return Lock(*this); }

  // Runs `work` between "BEGIN EXCLUSIVE TRANSACTION;" and "COMMIT;" while
  // holding the lock. A failed BEGIN is logged and `work` runs all the same.
  void transaction(const std::function<void()>& work) const;

  // Executes one or more statements under the lock; false (logged) on failure.
  bool exec(const char* sql) const;

  // --- rebuilds (inside a transaction) --------------------------------------
  // Each deletes its table's rows and inserts the new ones in order.

  // Absolute, standardised paths; duplicates are dropped by the table.
  void replaceAssets(const std::vector<std::string>& paths) const;
  // A list of change records (document_lists.h).
  void replaceChanges(stack* changes) const;
  // A list of label strings; duplicates are dropped by the table.
  void replaceReferences(stack* labels) const;
  // The `toc` rows of a heading tree, depth first: each row's parent is its
  // heading's row, `children` counts its direct children, `len` spans its
  // section. Made on any thread, without the database.
  struct TOCRows {
    struct Row {
      std::int64_t start, len, level, children;
      std::int64_t parent;   // row index, or -1 at the top
      std::size_t indented;  // `indentedkey` is text[indented, end)
      std::size_t key;       // `key` is text[key, end) when hasKey, else null
      std::size_t end;
      bool hasKey;
    };
    std::vector<Row> rows;
    std::string text;
  };
  static TOCRows tocRows(const header* tree);
  // The rows of the heading tree of an engine's parse and export, made from
  // its heading tokens without building the tree.
  static TOCRows tocRows(zrn_engine* engine);
  void replaceTOC(const TOCRows& rows) const;
  void replaceTOC(const header* tree) const { replaceTOC(tocRows(tree)); }
  // Empties `toc` for a text whose headings could not be read (its parse
  // failed): tocUnmade() holds until the next replaceTOC.
  void replaceTOCOfUnparsedText() const;
  bool tocUnmade() const noexcept { return m_tocUnmade.load(std::memory_order_acquire); }
  // The union of the four tables, in the order asset, change, reference, toc,
  // every score at 0. The rows of the tables before the first one replaced
  // since the last rebuild stay as they are (with their row ids); the rest
  // are deleted and inserted again, except that the rows of headings replaced
  // by headings with the same keys stay, naming the new `toc` rows.
  void rebuildData() const;

  // Hides every `toc` row whose section holds no match of the case-insensitive
  // pattern in `text` (UTF-16 offsets); the empty pattern shows every row, a
  // pattern that does not compile hides every row. Runs in a transaction of
  // its own unless one is open on this thread.
  void searchTOC(const QString& text, const QString& pattern) const;

  // `asset` keys ordered as "ORDER BY key COLLATE NOCASE"; nullopt when the
  // query cannot be prepared.
  std::optional<std::vector<std::string>> assetKeysByName() const;
  // The start of the nearest heading before, respectively after, a UTF-16
  // location; nullopt when there is none or the query fails.
  std::optional<std::uint64_t> headingStartBefore(std::uint64_t location) const;
  std::optional<std::uint64_t> headingStartAfter(std::uint64_t location) const;

 private:
  // The connection's prepared statement for `sql`, which must stay valid as
  // long as the database (a literal or a static string); null when it cannot
  // be prepared. Under the lock.
  sqlite3_stmt* prepared(const char* sql) const;
  // Runs one statement of the cache (`sql` as for prepared()) under the
  // lock; false (logged) on failure.
  bool step(const char* sql) const;
  // Inserts `count` rows, many a statement; `bind(statement, first parameter,
  // row)` binds one row's values. Failed statements are logged.
  // True when every statement succeeded.
  bool insertRows(const BatchedInsert& insert, std::size_t count,
                  const std::function<void(sqlite3_stmt*, int, std::size_t)>& bind) const;
  void logError() const;
  std::optional<std::uint64_t> singleStart(const char* sql, std::uint64_t location) const;

  sqlite3* m_db = nullptr;
  mutable std::recursive_mutex m_mutex;
  // Transactions opened under the lock; a nested transaction() joins the
  // outer one. Guarded by m_mutex.
  mutable int m_transactionDepth = 0;
  // Prepared statements by their SQL's address. Guarded by m_mutex.
  mutable std::unordered_map<const char*, sqlite3_stmt*> m_statements;
  // The tables replaced since `data` was rebuilt, bit 1 << their `source`
  // (asset 0, change 1, reference 2, toc 3). Guarded by m_mutex.
  mutable unsigned m_replacedSources = 0xF;
  // Set by replaceTOCOfUnparsedText, cleared by replaceTOC; read on any thread.
  mutable std::atomic<bool> m_tocUnmade{false};
  // `toc` rows as written: their keys in order (TableRows; a null key drops
  // its row) and the id before the first, row i having base + i + 1.
  struct TOCKeys {
    std::shared_ptr<const std::string> keys;
    std::int64_t base = 0;
  };
  // Of the last replaceTOC (none when a statement failed), and of the `toc`
  // that `data` took its rows from. Guarded by m_mutex.
  mutable std::optional<TOCKeys> m_toc, m_dataToc;
};

}  // namespace preview

#endif  // PREVIEW_ENGINE_DOCUMENT_DATABASE_H_
