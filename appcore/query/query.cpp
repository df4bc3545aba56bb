// query.cpp: the cached query model.
//
// Locks, always taken in this order: the model mutex (every query's fields
// and caches, the chain links), a connection's own mutex (held around each
// statement and each change of a commit-hook chain), then the notifier's
// mutex (the queue, the registry of live queries, callbacks and user data).
// No lock of this file is held while a callback runs, and the commit hook
// takes none but the notifier's, so a callback may block, read or commit
// without stalling the connection.
//
// Staleness: the commit hook bumps each chained query's `generation`; a
// query's cache and row count belong to `cache_generation`, and every reader
// resets a cache whose generation has moved before looking at it. The
// notifier thread frees stale caches early when the model mutex is free.
//
// Far pages start from rowid anchors or after the sort key of an earlier row,
// not by OFFSET from the top: that paging is in query_paging.cpp, and
// query_p.h declares what the two files share.
#include "appcore/query/query.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "appcore/log/log.h"
#include "appcore/query/query_p.h"
#include "appcore/query/sqlite_handles.h"
#include "markup/stack.h"

namespace appcore {
namespace {

// Default page size of a new query. A cache miss at row n reads up to this many rows starting at
// n, so scrolling down by single rows runs one statement for about 200 rows.
constexpr std::int16_t kPageSize = 200;
constexpr std::uint64_t kDomainData = 64;
constexpr std::uint64_t kDomainInternal = 128;
// fetch_rows compares against this before it narrows the offset to int for the bind. A larger
// offset ends in SQLITE_RANGE instead of wrapping to a negative number.
constexpr std::uint64_t kMaxOffset = 2147483647;  // OFFSET is bound as a 32-bit integer
constexpr int kProgressSteps = 1000;              // VM steps between time checks

// The mutex is recursive because the public functions call each other while holding it: copy_row
// calls row, which may reach sqlite_cached_query_reset_cache and then
// sqlite_cached_query_free_columns, and each of them locks again. A plain mutex would deadlock on
// the second lock.
std::recursive_mutex& model_mutex() {
  static std::recursive_mutex m;
  return m;
}

using model_lock = std::lock_guard<std::recursive_mutex>;

// Null equals only null, so null and an empty string count as different texts, and replace_text
// treats going from one to the other as a change.
bool same_text(const char* a, const char* b) noexcept {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// --- error reports ----------------------------------------------------------------

// Failures go to standard error and to the event log, except failures on the
// event log's own connection: those would feed the log its own errors.
void report(sqlite3* db, const std::string& message, bool to_stderr) {
  if (to_stderr) std::fprintf(stderr, "SQLITE error: %s\n\n", message.c_str());
  // A null connection is still logged. While the event log is closed app_log_db returns null, so
  // no real connection matches it and the message goes through app_log_error, which then prints
  // it.
  if (db == nullptr || db != app_log_db()) app_log_error(kDomainData, message.c_str(), nullptr);
}

// --- statements -------------------------------------------------------------------

int permit_reads(void*, int action, const char*, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    default:
      return SQLITE_DENY;
  }
}

// A nonzero result makes SQLite interrupt the running statement, so sqlite3_step returns an error
// and the caller takes its ordinary failure path. The steady clock keeps the limit independent of
// changes to the system time.
int past_deadline(void* deadline) {
  return std::chrono::steady_clock::now() >
         *static_cast<std::chrono::steady_clock::time_point*>(deadline);
}

}  // namespace

// The authorizer and the progress handler belong to the connection, not to one statement. The
// connection's mutex is therefore taken first and kept for the whole scope; otherwise a write on
// another thread would meet the read-only authorizer. The deadline covers everything done in the
// scope, the prepare and all steps together.
read_scope::read_scope(sqlite3* db) : db_(db) {
  sqlite3_mutex_enter(sqlite3_db_mutex(db_));
  deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(kQueryTimeLimitSeconds);
  sqlite3_set_authorizer(db_, permit_reads, nullptr);
  sqlite3_progress_handler(db_, kProgressSteps, past_deadline, &deadline_);
}

// Both handlers go before the mutex is released: the progress handler points at this object's
// deadline_, and the authorizer would refuse the next writer. They are cleared, not put back to
// earlier values, so scopes on one connection must not be nested.
read_scope::~read_scope() {
  sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  sqlite3_set_authorizer(db_, nullptr, nullptr);
  sqlite3_mutex_leave(sqlite3_db_mutex(db_));
}

// Returns null and fills error on failure; error is left alone on success. A null sql means that
// sqlite3_mprintf ran out of memory, which lets callers pass its result on unchecked. Only the
// first statement of the text is compiled.
statement_ptr prepare(sqlite3* db, const char* sql, std::string& error) {
  sqlite3_stmt* raw = nullptr;
  if (sql == nullptr) {
    error = "out of memory";
    return nullptr;
  }
  // SQLite reports success with a null statement for text that holds only blanks or comments. That
  // counts as a failure here, so callers need to test nothing but the pointer.
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK || raw == nullptr) {
    error = sqlite3_errmsg(db);
    sqlite3_finalize(raw);
    return nullptr;
  }
  return statement_ptr(raw);
}

namespace {

// --- column kinds -----------------------------------------------------------------

char* copy_text(const char* s) noexcept { return s ? string_duplicate(s) : nullptr; }

// Stores a copy of `value` in `field` unless they are equal (or `always`);
// true when it stored.
bool replace_text(char*& field, const char* value, bool always = false) noexcept {
  if (!always && same_text(field, value)) return false;
  // The copy is made before the old text is freed, so value may be the very pointer held in field,
  // as when a caller passes the current text back with always set.
  char* copy = copy_text(value);
  std::free(field);
  field = copy;
  return true;
}

void free_strings(sqlite_cached_query* q) noexcept {
  for (char** field : {&q->select_list, &q->from, &q->where, &q->order_by, &q->parent_clause}) {
    std::free(*field);
    *field = nullptr;
  }
}

void free_string_array(char** array, std::int32_t count) noexcept {
  if (array == nullptr) return;
  for (std::int32_t i = 0; i < count; ++i) std::free(array[i]);
  std::free(array);
}

// --- shared state ---------------------------------------------------------------

// Queries currently in a commit-hook chain; guarded by the model mutex.
std::unordered_set<const sqlite_cached_query*>& linked_queries() {
  static std::unordered_set<const sqlite_cached_query*> s;
  return s;
}

// --- notifier ---------------------------------------------------------------------

// Delivers callbacks off the committing thread, in the order the commit hook
// queued them, and frees stale caches when the model is idle.
class notifier {
 public:
  notifier() {
    // What the thread touches is constructed first, so destroyed after it ends.
    model_mutex();
    linked_queries();
    anchor_table();
    app_log_db();
  }
  // Setting stop_ under the mutex keeps the thread from missing it between its test and its wait.
  // The thread leaves only when the queue is empty as well, so events already queued are still
  // delivered before the join returns.
  ~notifier() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // The serial is stored beside the address because a new query can be allocated where a freed one
  // was. An event queued for the old query then carries another serial and is_live turns it away.
  void add(sqlite_cached_query* q) {
    std::lock_guard lock(mutex_);
    live_[q] = q->serial;
  }
  void remove(sqlite_cached_query* q) {
    std::lock_guard lock(mutex_);
    live_.erase(q);
  }

  void set_callback(sqlite_cached_query* q, sqlite_cached_query_callback callback,
                    void* user_data) {
    // Both fields change under the same mutex under which run copies them, so a delivery never
    // pairs a new callback with the user data of the previous one.
    std::lock_guard lock(mutex_);
    q->callback = callback;
    q->user_data = user_data;
  }
  bool has_callback(sqlite_cached_query* q) {
    std::lock_guard lock(mutex_);
    return q->callback != nullptr;
  }

  // Clears the callback and waits until a delivery to it on another thread
  // has finished.
  void clear_callback(sqlite_cached_query* q) {
    std::unique_lock lock(mutex_);
    q->callback = nullptr;
    q->user_data = nullptr;
    // On the notifier's own thread this is a callback removing itself. Its delivering flag is
    // cleared only after it returns, so waiting for that here would never end.
    if (delivering_thread_ == std::this_thread::get_id()) return;
    idle_.wait(lock, [q] { return !q->delivering; });
  }

  // Called by the commit hook with the connection's mutex held.
  void post(sqlite_cached_query* q) {
    {
      std::lock_guard lock(mutex_);
      // The thread starts with the first event, so a program without change callbacks has none.
      // Once stop_ is set no new thread is made, since the destructor may already be past its
      // join.
      if (!thread_.joinable() && !stop_) start_thread();
      queue_.push_back({q, q->serial});
    }
    wake_.notify_one();
  }

 private:
  struct event {
    sqlite_cached_query* q;
    std::uint64_t serial;
  };

  // When no thread can be made, the events wait for the next post, which
  // tries again.
  void start_thread() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      if (!told_) std::fprintf(stderr, "query: cannot start the notifier thread (%s)\n", e.what());
      told_ = true;
    }
  }

  // Looks only at the copied address and serial and does not follow e.q, because the query may
  // have been freed since the event was queued.
  bool is_live(const event& e) const {
    auto it = live_.find(e.q);
    return it != live_.end() && it->second == e.serial;
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_ && queue_.empty()) return;
      // The event is copied and popped before the mutex is released, since the commit hook may
      // push onto the queue while the callback runs.
      event e = queue_.front();
      queue_.pop_front();
      if (!is_live(e)) continue;
      if (sqlite_cached_query_callback callback = e.q->callback) {
        void* user_data = e.q->user_data;
        // The flag is set before the mutex is released. A clear_callback on another thread
        // therefore either empties the callback before this point, and it is not run, or sees the
        // flag and waits on idle_ until the call has returned.
        e.q->delivering = true;
        delivering_thread_ = std::this_thread::get_id();
        lock.unlock();
        callback(user_data);
        lock.lock();
        e.q->delivering = false;
        delivering_thread_ = std::thread::id();
        idle_.notify_all();
      }
      // Pending callbacks come before cache clearing, so in a burst of commits only the last event
      // leads to a drop. The mutex is released for the call because drop_stale_cache takes the
      // model mutex and then this one, and taking them the other way round could deadlock.
      if (queue_.empty()) {
        lock.unlock();
        drop_stale_cache(e);
        lock.lock();
      }
    }
  }

  void drop_stale_cache(const event& e);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<event> queue_;
  std::unordered_map<const sqlite_cached_query*, std::uint64_t> live_;
  // Holds the default id, which equals no running thread, except while a callback is being run;
  // clear_callback uses it to recognise a call from inside a callback.
  std::thread::id delivering_thread_;
  bool stop_ = false;
  bool told_ = false;  // that no thread could be made
  std::thread thread_;
};

notifier& the_notifier() {
  static notifier n;
  return n;
}

std::atomic<std::uint64_t> next_serial{1};

// --- commit-hook chain ------------------------------------------------------------

bool is_linked(const sqlite_cached_query* q) { return linked_queries().count(q) != 0; }

// The head of db's chain as the hook argument `arg`, if that is ours.
sqlite_cached_query* chain_head(void* arg, sqlite3* db) {
  // The argument may belong to a hook that somebody else installed. is_linked compares only the
  // address, so the pointer is followed to read db only once it is known to be one of our queries.
  auto* head = static_cast<sqlite_cached_query*>(arg);
  if (head == nullptr || !is_linked(head) || head->db != db) return nullptr;
  return head;
}

// Puts q at the head of its connection's chain. Model mutex held.
void link(sqlite_cached_query* q) {
  // Linking twice does nothing, which lets set_callback and exec call this freely. With A already
  // chained, linking B makes B the hook's argument and B's next A. The hook is in place a moment
  // before next is set, which is harmless because the connection's mutex keeps commits out until
  // both are done.
  if (q->db == nullptr || is_linked(q)) return;
  sqlite3_mutex_enter(sqlite3_db_mutex(q->db));
  void* previous = sqlite3_commit_hook(q->db, sqlite_cached_query_commit_hook, q);
  q->next = chain_head(previous, q->db);
  linked_queries().insert(q);
  sqlite3_mutex_leave(sqlite3_db_mutex(q->db));
}

// Takes q out of its connection's chain. Model mutex held.
void unlink(sqlite_cached_query* q) {
  if (!is_linked(q)) return;
  if (q->db) {
    sqlite3_mutex_enter(sqlite3_db_mutex(q->db));
    // Removing the hook is how the current head is learned, since SQLite returns the old argument.
    // No commit can slip by in the meantime because the connection's mutex is held. For a chain B,
    // A: unlinking B makes A the head, while unlinking A leaves B with no next.
    sqlite_cached_query* head = chain_head(sqlite3_commit_hook(q->db, nullptr, nullptr), q->db);
    if (head == q) head = q->next;
    for (sqlite_cached_query* p = head; p; p = p->next) {
      if (p->next == q) p->next = q->next;
    }
    // The hook goes back only if some query is left. Otherwise the connection stays without one.
    if (head) sqlite3_commit_hook(q->db, sqlite_cached_query_commit_hook, head);
    q->next = nullptr;
    sqlite3_mutex_leave(sqlite3_db_mutex(q->db));
  }
  linked_queries().erase(q);
  q->next = nullptr;
}

sqlite_text page_statement(const char* select_list, const char* from, const char* where,
                           std::uint32_t tree_mode, const char* order_by, std::uint64_t limit);

// --- cache ------------------------------------------------------------------------

void free_cells(sqlite_cached_query* q) {
  // cell_count is the number of allocated cells, which can exceed cached_rows times the columns
  // when the page was not filled. The spare cells are zeroed and hold no value to free. row_count
  // stays as it is, because losing the page does not change how many rows there are.
  sqlite_cells_free(q->cells, q->cell_count);
  std::free(q->cells);
  q->cells = nullptr;
  q->cell_count = 0;
  q->cached_rows = 0;
}

void load_columns(sqlite_cached_query* q) {
  if (q->db == nullptr) return;
  // The column information comes from compiling the page statement, which runs nothing. If that
  // fails, sqlite_cached_query_column_info leaves column_count as it was, so a count still below
  // zero means that the statement was rejected.
  char* sql = sqlite_cached_query_page_sql(q);
  sqlite_cached_query_column_info(q->db, sql, &q->column_count, &q->column_names, &q->column_kinds,
                                  &q->declared_types);
  sqlite3_free(sql);
  if (q->column_count < 0 && !q->tree_mode && !is_empty(q->where)) {
    // A rejected filter shows the whole table: take its columns.
    sqlite_text whole = page_statement(q->select_list, q->from, nullptr, 0, q->order_by,
                                       static_cast<std::uint64_t>(q->page_size));
    sqlite_cached_query_column_info(q->db, whole.get(), &q->column_count, &q->column_names,
                                    &q->column_kinds, &q->declared_types);
  }
}

}  // namespace

void ensure_columns(sqlite_cached_query* q) {
  if (q->column_count < 0) load_columns(q);
}

namespace {

// The filled template in tree mode, else null.
std::unique_ptr<char, decltype(&std::free)> filled_template(const sqlite_cached_query* q) {
  return {q->tree_mode ? sqlite_cached_query_tree_where(q->where, q->parent_clause) : nullptr,
          &std::free};
}

// True when "SELECT <selection> FROM <from> <where>" yields exactly the rows
// that count(*) counts: a plain filter and a plain selection, unordered.
bool rows_are_counted_rows(const sqlite_cached_query* q) {
  if (q->tree_mode || is_empty(q->where) || !is_empty(q->order_by)) return false;
  return plain_selection(q->select_list) && plain_condition(q->where).has_value();
}

// A filter is counted by a scan of the whole table; when the counted rows are
// the page statement's rows, the same scan reads the first page too, which the
// view asks for next. False when the statement cannot be prepared (the plain
// count then reports why).
bool count_reading_first_page(sqlite_cached_query* q) {
  // The statement has no LIMIT, so stepping on after the first page reaches the end of the matches
  // and finishes the count.
  sqlite_text sql(
      sqlite3_mprintf("SELECT %s FROM %s %s;", q->select_list, or_empty(q->from), q->where));
  std::string error;
  auto scope = std::make_unique<read_scope>(q->db);
  statement_ptr stmt = prepare(q->db, sql.get(), error);
  // Nothing in q has been changed up to here, so the caller can fall back to the plain count. A
  // different number of columns means that the stored column information no longer fits this
  // statement, and the cells could not be addressed with it.
  if (!stmt || sqlite3_column_count(stmt.get()) != q->column_count) return false;
  q->first_row = 0;
  q->last_row = 0;
  std::int32_t columns = 0;
  int rc = read_rows(q->db, stmt, scope,
                     static_cast<std::uint64_t>(std::max<std::int16_t>(q->page_size, 1)), &q->cells,
                     &q->cached_rows, &columns, &q->cell_count);
  std::int64_t rows = static_cast<std::int64_t>(q->cached_rows);
  // SQLITE_ROW means that read_rows has already stepped onto the row after the page, so that row
  // is added before the loop goes on. With 450 matches and a page of 200, cached_rows is 200, this
  // makes 201, and the loop adds the other 249.
  if (rc == SQLITE_ROW) {
    ++rows;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) ++rows;
    if (rc != SQLITE_DONE) {
      error = sqlite3_errmsg(q->db);
      stmt.reset();
      scope.reset();
      report(q->db, error, true);
    }
  }
  // A scan that broke off gives neither a total nor a page to trust, so both are dropped. The
  // function still returns true, because the error has been reported and a second count would
  // report it again; count turns the -1 into filter_failed.
  if (rc != SQLITE_DONE) {
    free_cells(q);
    q->row_count = -1;
  } else {
    q->row_count = rows;
  }
  return true;
}

// Counts the rows. A filter that cannot be run leaves the query empty, with
// filter_failed set, until the next reset: never the unfiltered rows.
void count(sqlite_cached_query* q) {
  bool counted = false;
  if (q->db && rows_are_counted_rows(q)) {
    ensure_columns(q);
    counted = q->column_count > 0 && count_reading_first_page(q);
  }
  if (!counted && q->tree_mode) {
    auto filled = filled_template(q);
    q->row_count = sqlite_cached_query_count_rows(q->db, q->from, filled.get(), 1);
  } else if (!counted) {
    q->row_count = sqlite_cached_query_count_rows(q->db, q->from, q->where, 0);
  }
  // Only a failure with a filter is settled as zero rows. Without one row_count stays at -1, so
  // the next reader counts again.
  if (q->row_count < 0 && !is_empty(q->where)) {
    q->filter_failed = true;
    q->row_count = 0;
  }
}

// Resets a cache that a commit has made stale. Model mutex held.
void sync(sqlite_cached_query* q) {
  // The generation is read once, before the reset, and that value is stored afterwards. A commit
  // that arrives during the reset raises the counter above the stored value, so the next reader
  // resets again and no change is lost. The acquire load pairs with the release in the commit
  // hook.
  std::uint64_t generation = q->generation.load(std::memory_order_acquire);
  if (generation == q->cache_generation) return;
  sqlite_cached_query_reset_cache(q);
  q->cache_generation = generation;
}

void refresh_now(sqlite_cached_query* q) {
  // As in sync, the generation is taken before the work, so a commit during the count leaves the
  // result marked stale. The count is run here and not put off, so a changed filter or order pays
  // for its scan inside the call that sets it.
  q->cache_generation = q->generation.load(std::memory_order_acquire);
  sqlite_cached_query_reset_cache(q);
  if (q->db) count(q);
}

void notifier::drop_stale_cache(const event& e) {
  // Waiting here would hold up every later callback behind a long read, so the attempt is given up
  // when the model mutex is taken.
  std::unique_lock model(model_mutex(), std::try_to_lock);
  if (!model.owns_lock()) return;  // the next reader resets it
  {
    // The notifier's mutex was released before this call, so the query may have been freed in
    // between and has to be looked up again before e.q is used.
    std::lock_guard lock(mutex_);
    if (!is_live(e)) return;
  }
  // Freeing a query needs the model mutex, so the query stays alive here.
  if (!e.q->tree_mode) sync(e.q);  // a tree reset reloads columns: leave it to the reader
}

// --- page fetch -------------------------------------------------------------------

void store_cell(sqlite3_stmt* stmt, int column, sqlite_cell& cell, sqlite3* db) {
  // The type is read before any value, because SQLite leaves it undefined once a column has been
  // converted. Clearing the value first means that a cell which ends up without data carries no
  // stray pointer into sqlite_cell_free_value.
  cell.kind = static_cast<std::int16_t>(sqlite3_column_type(stmt, column));
  cell.length = 0;
  cell.value.bits = 0;
  switch (cell.kind) {
    case SQLITE_INTEGER:
      cell.value.integer = sqlite3_column_int64(stmt, column);
      break;
    case SQLITE_FLOAT:
      cell.value.real = sqlite3_column_double(stmt, column);
      break;
    case SQLITE_TEXT: {
      const unsigned char* text = sqlite3_column_text(stmt, column);
      // The byte count is asked for after the text, so it refers to the UTF-8 form just returned.
      // It excludes the terminating NUL, hence the extra byte in the copy, and text with NULs
      // inside keeps its full length.
      int length = sqlite3_column_bytes(stmt, column);
      char* copy = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
      if (copy == nullptr) {
        // Without memory for the copy the cell becomes a NULL with length 0, and the rest of the
        // page is still read.
        cell.kind = SQLITE_NULL;
        break;
      }
      if (length > 0 && text) std::memcpy(copy, text, static_cast<std::size_t>(length));
      copy[length] = '\0';
      cell.length = length;
      cell.value.text = copy;
      break;
    }
    case SQLITE_BLOB: {
      const void* blob = sqlite3_column_blob(stmt, column);
      int length = sqlite3_column_bytes(stmt, column);
      // At least one byte is requested, because malloc may return null for a size of zero and an
      // empty blob would then look like an allocation failure.
      auto* copy =
          static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(std::max(length, 1))));
      if (copy == nullptr) {
        cell.kind = SQLITE_NULL;
        break;
      }
      if (length > 0 && blob) std::memcpy(copy, blob, static_cast<std::size_t>(length));
      cell.length = length;
      cell.value.blob = copy;
      break;
    }
    case SQLITE_NULL:
      break;
    default:
      std::fputs("Invalid SQLITE data type.\n", stderr);
      report(db, "Invalid SQLITE data type.", false);
      cell.kind = 0;
      break;
  }
}

sqlite_text page_statement(const char* select_list, const char* from, const char* where,
                           std::uint32_t tree_mode, const char* order_by, std::uint64_t limit) {
  // In tree mode the filled template follows FROM directly and names its own tables, so from is
  // not used. The limit is printed into the text while the offset stays the parameter ?1, which
  // fetch_rows binds. A failed allocation gives a null text, which prepare reports as out of
  // memory.
  if (tree_mode) {
    return sqlite_text(sqlite3_mprintf("SELECT %s FROM %s %s LIMIT %llu OFFSET ?1;",
                                       or_empty(select_list), or_empty(where), or_empty(order_by),
                                       static_cast<unsigned long long>(limit)));
  }
  return sqlite_text(sqlite3_mprintf("SELECT %s FROM %s %s %s LIMIT %llu OFFSET ?1;",
                                     or_empty(select_list), or_empty(from), or_empty(where),
                                     or_empty(order_by), static_cast<unsigned long long>(limit)));
}

}  // namespace

int read_rows(sqlite3* db, statement_ptr& stmt, std::unique_ptr<read_scope>& scope,
              std::uint64_t page_limit, sqlite_cell** cells, std::uint64_t* cached_rows,
              std::int32_t* column_count, std::uint64_t* cell_count, std::int32_t hidden,
              row_key* last_key) {
  // Fills a page from a prepared statement and returns SQLITE_ROW when more rows follow,
  // SQLITE_DONE at the end, 1 when the cells cannot be allocated, or SQLite's error code. The
  // cells passed in are freed first, so cells and cell_count must describe a real array or be null
  // and zero.
  int rc = SQLITE_DONE;
  // The last hidden columns of the statement are sort keys for the paging code. They are left out
  // of the column count and the cells and come back only through last_key.
  std::int32_t columns = std::max(sqlite3_column_count(stmt.get()) - hidden, 0);
  *column_count = columns;
  sqlite_cells_free(*cells, *cell_count);
  std::free(*cells);
  *cells = nullptr;
  *cell_count = 0;
  *cached_rows = 0;
  // Room for the full page is allocated at once and zeroed. Rows that never arrive leave cells of
  // kind 0, which sqlite_cells_free passes over.
  std::uint64_t total = static_cast<std::uint64_t>(columns) * page_limit;
  if (total > 0) {
    *cells = static_cast<sqlite_cell*>(std::calloc(total, sizeof(sqlite_cell)));
    if (*cells == nullptr) return 1;
    *cell_count = total;
  }
  while (*cached_rows < page_limit && (rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    sqlite_cell* row = *cells + *cached_rows * static_cast<std::uint64_t>(columns);
    for (std::int32_t c = 0; c < columns; ++c) store_cell(stmt.get(), c, row[c], db);
    // The key is overwritten with each row, so it ends as the key of the last row stored. Each
    // value is duplicated because SQLite's own column values are valid only until the next step.
    if (last_key) {
      last_key->clear();
      for (std::int32_t c = columns; c < columns + hidden; ++c)
        last_key->emplace_back(sqlite3_value_dup(sqlite3_column_value(stmt.get(), c)));
    }
    ++*cached_rows;
  }
  // A full page says nothing about what follows, so one more step decides. With a limit of 200, a
  // result of exactly 200 rows gives SQLITE_DONE and one of 201 gives SQLITE_ROW, without storing
  // the extra row.
  if (*cached_rows == page_limit) rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    // The message is copied before the statement is finalized, which can change it. Then the
    // statement goes before the scope that guards it, and the report comes last, when the
    // connection's mutex is free again. Rows stored before the error stay in the cells.
    std::string error = sqlite3_errmsg(db);
    stmt.reset();
    scope.reset();
    report(db, error, true);
  }
  return rc;
}

namespace {

// The page fetch after the count: `count` is the known row count (or -1).
int fetch_rows(sqlite3* db, std::int64_t count, sqlite_cell** cells, std::uint64_t* cached_rows,
               std::int32_t* column_count, const char* select_list, const char* from,
               const char* where, std::uint32_t tree_mode, const char* order_by,
               std::uint64_t limit, std::uint64_t offset, std::uint64_t* cell_count) {
  std::uint64_t page_limit = lowered(limit, count);
  // Returns before the cells are touched, so whatever page the caller passed in is still there
  // afterwards.
  if (offset > kMaxOffset) return SQLITE_RANGE;

  std::string error;
  std::unique_ptr<read_scope> scope = std::make_unique<read_scope>(db);
  sqlite_text sql = page_statement(select_list, from, where, tree_mode, order_by, page_limit);
  statement_ptr stmt = prepare(db, sql.get(), error);
  // A rejected filter reads nothing (never the unfiltered table).
  if (!stmt) {
    // The code is read while the scope still holds the connection, as another thread's call could
    // replace it. Text without a statement, or a text that could not be allocated, may leave it at
    // SQLITE_OK; 1 is returned then so that the failure does not look like success.
    int rc = sqlite3_errcode(db);
    scope.reset();
    report(db, error, true);
    return rc == SQLITE_OK ? 1 : rc;
  }

  sqlite3_bind_int(stmt.get(), 1, static_cast<int>(offset));
  return read_rows(db, stmt, scope, page_limit, cells, cached_rows, column_count, cell_count);
}

// The ORDER BY that q's pages follow.
const char* ordering(sqlite_cached_query* q) {
  // Any cache made stale by a commit, together with its paging state, is reset before page_order
  // looks at the query.
  sync(q);
  return page_order(q);
}

}  // namespace
}  // namespace appcore

using namespace appcore;

// --- creation and configuration -----------------------------------------------------

sqlite_cached_query* sqlite_cached_query_new(sqlite3* db, const char* select_list, const char* from,
                                             const char* where, const char* order_by) noexcept {
  // Nothing is run here: the -1 in row_count and column_count means not loaded, and the first
  // reader fills them in. The four texts are copied, while the connection is only referred to and
  // is not closed by sqlite_cached_query_free.
  auto* q = new (std::nothrow) sqlite_cached_query{};
  if (q == nullptr) return nullptr;
  q->db = db;
  q->page_size = kPageSize;
  q->row_count = -1;
  q->column_count = -1;
  q->select_list = copy_text(select_list);
  q->from = copy_text(from);
  q->where = copy_text(where);
  q->order_by = copy_text(order_by);
  // A null copy of a text that was not null means that memory ran out. Such a query is given up,
  // because a missing filter would otherwise read as no filter at all.
  bool copied = (!select_list || q->select_list) && (!from || q->from) && (!where || q->where) &&
                (!order_by || q->order_by);
  q->serial = next_serial.fetch_add(1);
  try {
    if (copied) {
      the_notifier().add(q);
      return q;
    }
  } catch (...) {
  }
  free_strings(q);
  delete q;
  return nullptr;
}

void sqlite_cached_query_free(sqlite_cached_query* q) noexcept {
  if (q == nullptr) return;
  // This comes before the model mutex is taken, since it may wait for a running callback that
  // needs that mutex to finish.
  sqlite_cached_query_remove_callback(q);
  {
    model_lock lock(model_mutex());
    // Leaving the registry under the model mutex is what keeps drop_stale_cache correct: it checks
    // is_live while holding the same mutex, so it either finishes before this point or finds the
    // query gone. Events still queued for it are skipped.
    the_notifier().remove(q);
    forget_paging(q);
    unlink(q);
    q->db = nullptr;
    free_cells(q);
    sqlite_cached_query_free_columns(q);
    free_strings(q);
  }
  delete q;
}

void sqlite_cached_query_set_from(sqlite_cached_query* q, const char* from) noexcept {
  if (q == nullptr) return;
  model_lock lock(model_mutex());
  // An unchanged table text keeps the cache, the row count and the columns.
  if (!replace_text(q->from, from)) return;
  forget_paging(q);
  refresh_now(q);
  sqlite_cached_query_free_columns(q);
  load_columns(q);
}

void sqlite_cached_query_set_where(sqlite_cached_query* q, const char* where,
                                   std::uint32_t tree_mode) noexcept {
  if (q == nullptr) return;
  model_lock lock(model_mutex());
  if (!replace_text(q->where, where)) return;
  q->tree_mode = tree_mode;
  refresh_now(q);
}

void sqlite_cached_query_set_order(sqlite_cached_query* q, const char* order_by) noexcept {
  if (q == nullptr) return;
  model_lock lock(model_mutex());
  // The order is stored even when the text is the same, so setting the current order again works
  // as a full refresh, unlike the setters for the table, the filter and the parent.
  replace_text(q->order_by, order_by, true);
  refresh_now(q);
}

void sqlite_cached_query_set_parent(sqlite_cached_query* q, const char* parent_clause) noexcept {
  if (q == nullptr) return;
  model_lock lock(model_mutex());
  if (!replace_text(q->parent_clause, parent_clause)) return;
  refresh_now(q);
}

void sqlite_cached_query_set_db(sqlite_cached_query* q, sqlite3* db) noexcept {
  if (q == nullptr) return;
  model_lock lock(model_mutex());
  if (q->db == db) return;
  // A query whose hook was detached but which still has a callback counts as chained too, so it
  // gets notifications from the new connection.
  bool chained = is_linked(q) || (q->db && the_notifier().has_callback(q));
  // Has to come before db changes, because the chain to be repaired belongs to the old connection.
  unlink(q);
  forget_paging(q);
  q->db = db;
  if (chained && db) link(q);
  refresh_now(q);
  sqlite_cached_query_free_columns(q);
  load_columns(q);
  // The first refresh may have worked with the column information of the old connection. Once the
  // columns are those of the new one, the rows are counted again.
  refresh_now(q);
}

void sqlite_cached_query_refresh(sqlite_cached_query* q, bool threaded) noexcept {
  if (q == nullptr) return;
  if (threaded) {
    // The next reader (or the notifier) drops the cache.
    q->generation.fetch_add(1, std::memory_order_acq_rel);
    return;
  }
  model_lock lock(model_mutex());
  refresh_now(q);
}

// --- change notification ------------------------------------------------------------

void sqlite_cached_query_set_callback(sqlite_cached_query* q, sqlite_cached_query_callback callback,
                                      void* user_data) noexcept {
  if (q == nullptr) return;
  model_lock lock(model_mutex());
  // Without a connection there is nothing to hook, so the callback is not stored; it has to be set
  // after a connection is.
  if (q->db == nullptr) return;
  // The callback is stored before the query joins the chain, so the first commit after linking
  // already finds it.
  the_notifier().set_callback(q, callback, user_data);
  link(q);
}

void sqlite_cached_query_remove_callback(sqlite_cached_query* q) noexcept {
  if (q == nullptr) return;
  {
    // Leaving the chain first stops new events, so the wait in clear_callback concerns one running
    // delivery at most. Events still in the queue then find no callback.
    model_lock lock(model_mutex());
    unlink(q);
  }
  // Without the model mutex: a running callback may need it to finish.
  the_notifier().clear_callback(q);
}

void sqlite_cached_query_detach_hook(sqlite_cached_query* q) noexcept {
  if (q == nullptr) return;
  model_lock lock(model_mutex());
  // The callback and its user data stay stored, but later commits neither notify this query nor
  // mark its cache stale until set_callback, exec or a change of connection links it again.
  unlink(q);
}

int sqlite_cached_query_exec(sqlite_cached_query* q, const char* sql) noexcept {
  if (q == nullptr) return SQLITE_MISUSE;
  model_lock lock(model_mutex());
  if (q->db == nullptr) return SQLITE_MISUSE;
  // The query leaves the chain for its own statement, so that commit neither calls its callback
  // nor marks its cache stale, while the other queries on the connection are notified as usual. A
  // caller that wants to see the change here has to refresh the query.
  unlink(q);
  char* message = nullptr;
  // Runs without a read_scope, so unlike the page statements this text may write, and no time
  // limit applies.
  int rc = sqlite3_exec(q->db, or_empty(sql), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    report(q->db, message ? message : sqlite3_errstr(rc), false);
  }
  sqlite3_free(message);
  // Links the query even if it was not chained before, and puts it at the head of the chain.
  if (q->db) link(q);
  return rc;
}

// --- reading ------------------------------------------------------------------------

std::int64_t sqlite_cached_query_row_count(sqlite_cached_query* q) noexcept {
  if (q == nullptr) return 0;
  model_lock lock(model_mutex());
  sync(q);
  // The result can still be -1 when an unfiltered count fails; the next call then tries again.
  if (q->row_count == -1) count(q);
  return q->row_count;
}

std::int32_t sqlite_cached_query_column_count(sqlite_cached_query* q) noexcept {
  if (q == nullptr) return -1;
  model_lock lock(model_mutex());
  sync(q);
  ensure_columns(q);
  return q->column_count;
}

char** sqlite_cached_query_column_names(sqlite_cached_query* q, std::int32_t* count) noexcept {
  if (count) *count = -1;
  if (q == nullptr) return nullptr;
  model_lock lock(model_mutex());
  sync(q);
  ensure_columns(q);
  if (q->column_count < 0) return nullptr;
  // The caller gets an array and strings of its own, to be freed one by one. The extra zeroed slot
  // ends the array with a null pointer and keeps the allocation from being empty for zero columns.
  auto** names = static_cast<char**>(
      std::calloc(static_cast<std::size_t>(q->column_count) + 1, sizeof(char*)));
  if (names == nullptr) return nullptr;
  for (std::int32_t i = 0; i < q->column_count; ++i) names[i] = copy_text(q->column_names[i]);
  if (count) *count = q->column_count;
  return names;
}

const std::int16_t* sqlite_cached_query_column_types(sqlite_cached_query* q) noexcept {
  if (q == nullptr) return nullptr;
  model_lock lock(model_mutex());
  sync(q);
  ensure_columns(q);
  // Points into the query and is not a copy. It goes away when the columns are reloaded, which in
  // tree mode already happens when a stale cache is reset, so hold sqlite_cached_query_lock while
  // using it.
  return q->column_kinds;
}

char* const* sqlite_cached_query_declared_types(sqlite_cached_query* q) noexcept {
  if (q == nullptr) return nullptr;
  model_lock lock(model_mutex());
  sync(q);
  ensure_columns(q);
  return q->declared_types;
}

sqlite_cell* sqlite_cached_query_row(sqlite_cached_query* q, std::uint64_t n) noexcept {
  if (q == nullptr || n == UINT64_MAX) return nullptr;
  model_lock lock(model_mutex());
  sync(q);
  // The lower bound is tested first because the unsigned subtraction would wrap for rows above the
  // page. With first_row 400, 200 cached rows and 5 columns, row 450 is 50 rows in and starts at
  // cell 250. The pointer returned is valid only until the cache is replaced.
  if (q->cells && n >= q->first_row && n - q->first_row < q->cached_rows) {
    q->last_row = n;
    return q->cells + (n - q->first_row) * static_cast<std::uint64_t>(q->column_count);
  }

  // Miss: the page starts at the row asked for. The row count stays valid
  // until the next commit or change; counting may read the first page.
  free_cells(q);
  q->first_row = n;
  q->last_row = n;
  if (q->db == nullptr) return nullptr;
  ensure_columns(q);
  if (q->row_count == -1) count(q);
  // The count may just have cached the rows from 0 on. A row among them is answered from there
  // without a second statement.
  if (q->cells && q->first_row == 0 && n < q->cached_rows) {
    q->last_row = n;
    return q->cells + n * static_cast<std::uint64_t>(q->column_count);
  }
  q->first_row = n;
  q->last_row = n;
  if (q->row_count >= 0 && n >= static_cast<std::uint64_t>(q->row_count)) return nullptr;

  auto filled = filled_template(q);
  std::int32_t fetched_columns = 0;
  const char* offset_order = nullptr;
  // Paging from an anchor or a sort key is tried first. When it does not apply, the page is read
  // by OFFSET with the ordering that fetch_paged has put in offset_order.
  if (!fetch_paged(q, n, &fetched_columns, &offset_order)) {
    fetch_rows(q->db, q->row_count, &q->cells, &q->cached_rows, &fetched_columns, q->select_list,
               q->from, q->tree_mode ? filled.get() : q->where, q->tree_mode, offset_order,
               static_cast<std::uint64_t>(q->page_size), n, &q->cell_count);
  }
  // Cells are addressed with column_count, so a page of another width would be cut at the wrong
  // places. The columns are reloaded once, and if they still differ the page is dropped. A failed
  // fetch that read no columns ends here too.
  if (fetched_columns != q->column_count) {
    // The schema changed under the column information.
    sqlite_cached_query_free_columns(q);
    load_columns(q);
    if (fetched_columns != q->column_count) {
      free_cells(q);
      return nullptr;
    }
  }
  if (q->cached_rows == 0) return nullptr;
  if (q->cells == nullptr) {
    report(q->db, "error retrieving cached result", false);
    return nullptr;
  }
  return q->cells;
}

sqlite_cell* sqlite_cached_query_copy_row(sqlite_cached_query* q, std::uint64_t n) noexcept {
  if (q == nullptr) return nullptr;
  model_lock lock(model_mutex());
  sqlite_cell* row = sqlite_cached_query_row(q, n);
  if (row == nullptr || q->column_count <= 0) return nullptr;
  // The copy is made under the model mutex, so it outlives later changes to the cache. The caller
  // frees the values with sqlite_cells_free, passing the column count, and then the array itself.
  return sqlite_cells_copy(row, static_cast<std::uint64_t>(q->column_count));
}

sqlite_cell* sqlite_cached_query_row_for_rowid(sqlite_cached_query* q, std::int64_t rowid,
                                               std::int32_t* column_count) noexcept {
  if (column_count) *column_count = 0;
  if (q == nullptr) return nullptr;
  model_lock lock(model_mutex());
  if (q->db == nullptr) return nullptr;
  // Looks the row up by rowid alone, without the query's filter, so a row that the filter hides is
  // still found.
  sqlite_text where(sqlite3_mprintf("WHERE rowid = %lld", static_cast<long long>(rowid)));
  std::int64_t rows = -1;
  sqlite_cell* cells = nullptr;
  std::uint64_t cached = 0;
  std::uint64_t cell_count = 0;
  std::int32_t columns = 0;
  // All results go into local variables, so the query's cached page and row count are left as they
  // are. The caller owns the cells returned.
  sqlite_cached_query_fetch_page(q->db, &rows, &cells, &cached, &columns, q->select_list, q->from,
                                 where.get(), 0, q->order_by, 1, 0, &cell_count);
  // Cells may have been allocated even when no row came back, so they are freed on this path as
  // well.
  if (cached != 1) {
    sqlite_cells_free(cells, cell_count);
    std::free(cells);
    return nullptr;
  }
  if (column_count) *column_count = columns;
  return cells;
}

std::int64_t sqlite_cached_query_index_of_rowid(sqlite_cached_query* q,
                                                std::int64_t rowid) noexcept {
  if (q == nullptr) return -1;
  model_lock lock(model_mutex());
  if (q->tree_mode) {
    // The filled template already names its tables, so it is passed as the filter with an empty
    // table text.
    auto filled = filled_template(q);
    return sqlite_cached_query_row_index(q->db, rowid, "", filled.get(), q->order_by);
  }
  // The position is numbered with the ordering that the pages follow, so the result can be passed
  // to sqlite_cached_query_row as n.
  return sqlite_cached_query_row_index(q->db, rowid, q->from, q->where, ordering(q));
}

std::int64_t sqlite_cached_query_index_of_rowid_where(sqlite_cached_query* q, std::int64_t rowid,
                                                      const char* where) noexcept {
  if (q == nullptr) return -1;
  model_lock lock(model_mutex());
  return sqlite_cached_query_row_index(q->db, rowid, q->from, where, ordering(q));
}

bool sqlite_cached_query_indexes_of_rowids_where(sqlite_cached_query* q, const std::int64_t* rowids,
                                                 std::size_t count, const char* where,
                                                 std::int64_t* positions) noexcept {
  // Positions are set to -1 before anything can fail, so a caller that ignores the result still
  // reads not found for each rowid.
  if (positions) std::fill(positions, positions + count, -1);
  if (q == nullptr || (count > 0 && (rowids == nullptr || positions == nullptr))) return false;
  try {
    std::unordered_map<std::int64_t, std::int64_t> wanted;  // rowid -> position
    // Repeated rowids share one entry, so found is compared with the number of distinct ones. For
    // rowids 7, 3, 7 and a scan yielding 3, 9, 7, the scan stops after the third row and the
    // positions are 2, 0, 2.
    for (std::size_t i = 0; i < count; ++i) wanted.emplace(rowids[i], -1);
    model_lock lock(model_mutex());
    if (q->db == nullptr) return false;
    sqlite_text sql(sqlite3_mprintf("SELECT rowid FROM %s %s %s;", or_empty(q->from),
                                    or_empty(where), or_empty(ordering(q))));
    std::string error;
    {
      read_scope scope(q->db);
      statement_ptr stmt = prepare(q->db, sql.get(), error);
      if (stmt) {
        int rc = SQLITE_DONE;
        std::size_t found = 0;
        for (std::int64_t n = 0;
             found < wanted.size() && (rc = sqlite3_step(stmt.get())) == SQLITE_ROW; ++n) {
          const auto it = wanted.find(sqlite3_column_int64(stmt.get(), 0));
          // A join can yield the same rowid more than once; the first position is kept and the
          // rowid is counted once.
          if (it == wanted.end() || it->second >= 0) continue;
          it->second = n;
          ++found;
        }
        // SQLITE_ROW means that the scan stopped early because all were found, and SQLITE_DONE
        // that it reached the end, where rowids not seen keep -1. Any other code is an error and
        // no positions are handed out.
        if (rc == SQLITE_ROW || rc == SQLITE_DONE) {
          for (std::size_t i = 0; i < count; ++i) positions[i] = wanted[rowids[i]];
          return true;
        }
        error = sqlite3_errmsg(q->db);
      }
    }
    std::fill(positions, positions + count, -1);
    report(q->db, error, true);
  } catch (...) {
  }
  return false;
}

sqlite3* sqlite_cached_query_db(sqlite_cached_query* q) noexcept {
  if (q == nullptr) return nullptr;
  model_lock lock(model_mutex());
  return q->db;
}

bool sqlite_cached_query_filter_failed(sqlite_cached_query* q) noexcept {
  if (q == nullptr) return false;
  model_lock lock(model_mutex());
  sync(q);
  // filter_failed is set only by counting, so an uncounted query has to be counted before the flag
  // means anything.
  if (q->row_count == -1 && q->db) count(q);
  return q->filter_failed;
}

const char* sqlite_cached_query_from(sqlite_cached_query* q) noexcept {
  if (q == nullptr) return nullptr;
  model_lock lock(model_mutex());
  return q->from;
}

// Lets a caller keep borrowed rows or column arrays valid over several calls, which lock again on
// the same thread without harm. Unlock on the same thread, and do not free a query or remove its
// callback while holding this: that waits for a running callback, which may itself need this
// mutex.
void sqlite_cached_query_lock() noexcept { model_mutex().lock(); }
void sqlite_cached_query_unlock() noexcept { model_mutex().unlock(); }

// --- search -------------------------------------------------------------------------

char* sqlite_cached_query_search_where(sqlite_cached_query* q, const char* text,
                                       std::uint64_t length, bool force_text) noexcept {
  if (q == nullptr) return nullptr;
  model_lock lock(model_mutex());
  ensure_columns(q);
  // Columns that could not be loaded leave column_count at -1, which becomes 0 here, so no column
  // is searched.
  std::int16_t n =
      static_cast<std::int16_t>(std::clamp<std::int32_t>(q->column_count, 0, INT16_MAX));
  // Columns declared as numbers (a column without a declared type is not);
  // their text values still match as before.
  std::unique_ptr<bool[]> numeric(new (std::nothrow) bool[static_cast<std::size_t>(n) + 1]());
  for (std::int16_t i = 0; numeric && q->column_kinds && q->declared_types && i < n; ++i) {
    // read_only is added to a kind as a flag, so only the low seven bits are compared with the
    // kinds.
    const int kind = q->column_kinds[i] & 127;
    // The kind alone is not enough: sqlite_column_kind_for also gives real for a column without a
    // declared type, such as an expression, and that one must not be treated as a number.
    numeric[i] = q->declared_types[i] != nullptr &&
                 (kind == column_kind::integer || kind == column_kind::real ||
                  (kind >= column_kind::boolean && kind <= column_kind::time));
  }
  return search_where_clause_typed(text, length, q->column_names, n, q->column_names, n, force_text,
                                   numeric.get());
}

char* sqlite_cached_query_tree_search_sql(sqlite_cached_query* q, const char* text,
                                          std::uint64_t length, const char* table,
                                          const char* parent_column, const char* key_column,
                                          const char* expanded_column, bool force_text) noexcept {
  if (q == nullptr) return nullptr;
  model_lock lock(model_mutex());
  // The columns are reloaded each time, not just when missing, so the search is built from those
  // of the current tree template.
  sqlite_cached_query_free_columns(q);
  load_columns(q);
  std::int16_t n =
      static_cast<std::int16_t>(std::clamp<std::int32_t>(q->column_count, 0, INT16_MAX));
  return search_tree_query(q->db, text, length, q->column_names, n, q->column_names, n, table,
                           parent_column, key_column, expanded_column, force_text);
}

// --- cells --------------------------------------------------------------------------

sqlite_cell* sqlite_cells_copy(const sqlite_cell* cells, std::uint64_t n) noexcept {
  if (cells == nullptr || n == 0) return nullptr;
  auto* copy = static_cast<sqlite_cell*>(std::calloc(n, sizeof(sqlite_cell)));
  if (copy == nullptr) return nullptr;
  for (std::uint64_t i = 0; i < n; ++i) {
    // Numbers are complete after this assignment. Text and blobs still share the source's pointer
    // and get their own bytes below.
    copy[i] = cells[i];
    if (cells[i].kind == SQLITE_TEXT || cells[i].kind == SQLITE_BLOB) {
      // Text takes one byte more for its terminating NUL, so abc with length 3 copies 4 bytes; a
      // blob copies exactly its length.
      std::size_t size =
          static_cast<std::size_t>(std::max(cells[i].length, 0)) + (cells[i].kind == SQLITE_TEXT);
      void* bytes = std::malloc(std::max<std::size_t>(size, 1));
      if (bytes == nullptr) {
        // The shared pointer must not stay in the copy, or both arrays would free it. The cell
        // becomes NULL instead.
        copy[i].kind = SQLITE_NULL;
        copy[i].length = 0;
        copy[i].value.bits = 0;
        continue;
      }
      if (cells[i].value.bits) std::memcpy(bytes, cells[i].value.text, size);
      copy[i].value.text = static_cast<char*>(bytes);
    }
  }
  return copy;
}

// Frees the values but not the array, which remains the caller's. Text and blob cells become NULL
// cells with no pointer, so a second call on the same array frees nothing twice.
void sqlite_cells_free(sqlite_cell* cells, std::uint64_t n) noexcept {
  if (cells == nullptr) return;
  for (std::uint64_t i = 0; i < n; ++i) {
    sqlite_cell_free_value(cells[i].kind, cells[i].value);
    cells[i].value.bits = 0;
    if (cells[i].kind == SQLITE_TEXT || cells[i].kind == SQLITE_BLOB) cells[i].kind = SQLITE_NULL;
  }
}

void sqlite_cell_free_value(std::int16_t kind, sqlite_cell_value value) noexcept {
  if (kind == SQLITE_TEXT || kind == SQLITE_BLOB) std::free(value.text);
}

// --- lower-level operations ---------------------------------------------------------

void sqlite_cached_query_reset_cache(sqlite_cached_query* q) noexcept {
  if (q == nullptr) return;
  model_lock lock(model_mutex());
  free_cells(q);
  // -1 makes the next reader count again. The generation is left alone here; sync and refresh_now
  // store it.
  q->row_count = -1;
  q->filter_failed = false;
  reset_paging(q);
  if (q->tree_mode) {
    // The template's columns can change with the search.
    sqlite_cached_query_free_columns(q);
    load_columns(q);
  }
}

void sqlite_cached_query_free_columns(sqlite_cached_query* q) noexcept {
  if (q == nullptr) return;
  model_lock lock(model_mutex());
  // The number of strings is kept before column_count goes to -1, the mark for not loaded that
  // ensure_columns tests.
  std::int32_t n = std::max(q->column_count, 0);
  q->column_count = -1;
  free_string_array(q->column_names, n);
  free_string_array(q->declared_types, n);
  std::free(q->column_kinds);
  q->column_names = nullptr;
  q->declared_types = nullptr;
  q->column_kinds = nullptr;
}

char* sqlite_cached_query_page_sql(sqlite_cached_query* q) noexcept {
  if (q == nullptr) return nullptr;
  model_lock lock(model_mutex());
  auto filled = filled_template(q);
  // Ownership passes to the caller, who frees the text with sqlite3_free and not free, as
  // load_columns does. The text still contains the unbound ?1 for the offset.
  return page_statement(q->select_list, q->from, q->tree_mode ? filled.get() : q->where,
                        q->tree_mode, q->order_by, static_cast<std::uint64_t>(q->page_size))
      .release();
}

char* sqlite_cached_query_tree_where(const char* where, const char* parent_clause) noexcept {
  if (is_empty(where)) {
    if (parent_clause == nullptr) return nullptr;
    std::string out = "WHERE ";
    out += parent_clause;
    return string_duplicate(out.c_str());
  }
  // Without a parent clause the template selects the rows that have no parent, the top level of
  // the tree.
  std::string_view parent = parent_clause ? parent_clause : "parent is NULL";
  std::string out;
  bool filled = false;
  try {
    // Expands the template by hand and not with printf, so any other percent sign passes through
    // unchanged. Only the first %s is replaced and %% becomes a single percent sign: t WHERE %s
    // AND n LIKE 'a%%' with parent = 4 gives t WHERE parent = 4 AND n LIKE 'a%'.
    for (const char* p = where; *p; ++p) {
      if (*p == '%' && p[1] == '%') {
        out += '%';
        ++p;
      } else if (*p == '%' && p[1] == 's' && !filled) {
        out += parent;
        filled = true;
        ++p;
      } else {
        out += *p;
      }
    }
  } catch (...) {
    return nullptr;
  }
  return string_duplicate(out.c_str());
}

std::int64_t sqlite_cached_query_count_rows(sqlite3* db, const char* from, const char* where,
                                            std::uint32_t tree_mode) noexcept {
  if (db == nullptr) return -1;
  sqlite_text sql;
  if (tree_mode) {
    // A tree template names its own tables and so takes the place of from, which is used only when
    // the template is empty.
    sql.reset(
        sqlite3_mprintf("SELECT count(*) FROM %s;", is_empty(where) ? or_empty(from) : where));
  } else if (!is_empty(where)) {
    sql.reset(sqlite3_mprintf("SELECT count(*) FROM %s %s;", or_empty(from), where));
  } else {
    sql.reset(sqlite3_mprintf("SELECT count(*) FROM %s;", or_empty(from)));
  }

  // A rejected filter is reported and counts nothing: the unfiltered count
  // would show every row as a match.
  std::string error;
  std::int64_t result = -1;
  {
    read_scope scope(db);
    statement_ptr stmt = prepare(db, sql.get(), error);
    if (stmt) {
      // count(*) yields one row, so anything else from the step is an error such as the time
      // limit, and the result stays at -1. The braces end the scope before the report, which runs
      // without the connection's mutex.
      if (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        result = sqlite3_column_int64(stmt.get(), 0);
        error.clear();
      } else {
        error = sqlite3_errmsg(db);
      }
    }
  }
  if (result < 0 && !error.empty()) report(db, error, true);
  return result;
}

int sqlite_cached_query_fetch_page(sqlite3* db, std::int64_t* row_count, sqlite_cell** cells,
                                   std::uint64_t* cached_rows, std::int32_t* column_count,
                                   const char* select_list, const char* from, const char* where,
                                   std::uint32_t tree_mode, const char* order_by,
                                   std::uint64_t limit, std::uint64_t offset,
                                   std::uint64_t* cell_count) noexcept {
  // The event log's own connection is left out for the same reason as in report: its failures must
  // not become events.
  if (row_count == nullptr || cells == nullptr || cached_rows == nullptr ||
      column_count == nullptr || cell_count == nullptr) {
    if (db == nullptr || db != app_log_db()) {
      app_log_error(kDomainInternal, "NULL results handle or count pointer.", nullptr);
    }
    return 1;
  }
  if (db == nullptr) return 1;
  try {
    *row_count = sqlite_cached_query_count_rows(db, from, where, tree_mode);
    // Each call counts the rows anew and replaces the cells passed in, so cells and cell_count
    // must hold an earlier result or null and zero.
    return fetch_rows(db, *row_count, cells, cached_rows, column_count, select_list, from, where,
                      tree_mode, order_by, limit, offset, cell_count);
  } catch (...) {
    return 1;
  }
}

void sqlite_cached_query_column_info(sqlite3* db, const char* sql, std::int32_t* count,
                                     char*** names, std::int16_t** kinds,
                                     char*** declared_types) noexcept {
  if (db == nullptr || count == nullptr || names == nullptr || kinds == nullptr ||
      declared_types == nullptr) {
    return;
  }
  std::string error;
  {
    read_scope scope(db);
    statement_ptr stmt = prepare(db, sql, error);
    if (stmt) {
      std::int32_t n = sqlite3_column_count(stmt.get());
      auto** new_names =
          static_cast<char**>(std::calloc(static_cast<std::size_t>(n) + 1, sizeof(char*)));
      auto** new_types =
          static_cast<char**>(std::calloc(static_cast<std::size_t>(n) + 1, sizeof(char*)));
      auto* new_kinds = static_cast<std::int16_t*>(
          std::calloc(static_cast<std::size_t>(n) + 1, sizeof(std::int16_t)));
      // Nothing passed in has been touched yet, so a failed allocation leaves the old column
      // information whole.
      if (new_names == nullptr || new_types == nullptr || new_kinds == nullptr) {
        std::free(new_names);
        std::free(new_types);
        std::free(new_kinds);
        return;
      }
      for (std::int32_t i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(stmt.get(), i);
        // SQLite gives no declared type for a column that is an expression, so its entry in
        // declared_types is null.
        const char* type = sqlite3_column_decltype(stmt.get(), i);
        new_names[i] = copy_text(name);
        new_types[i] = copy_text(type);
        new_kinds[i] = sqlite_column_kind_for(type, name);
      }
      // The old arrays are freed by the old count, so count and the arrays must match on entry; a
      // count of -1 frees no strings.
      free_string_array(*names, std::max(*count, 0));
      free_string_array(*declared_types, std::max(*count, 0));
      std::free(*kinds);
      *names = new_names;
      *declared_types = new_types;
      *kinds = new_kinds;
      *count = n;
      return;
    }
  }
  report(db, error, false);
}

std::int64_t sqlite_cached_query_row_index(sqlite3* db, std::int64_t rowid, const char* from,
                                           const char* where, const char* order_by) noexcept {
  if (db == nullptr) return -1;
  // The inner query numbers the whole filtered result in the given order, and the outer one picks
  // the rowid. Numbering starts at 1, so the third row is returned as 2. The cost grows with the
  // result, not with the position; use sqlite_cached_query_indexes_of_rowids_where to place many
  // rowids in one pass.
  sqlite_text sql(
      sqlite3_mprintf("SELECT rowid, `row_number()` FROM (SELECT rowid, row_number() OVER(%s) AS "
                      "`row_number()` FROM %s %s %s) "
                      "WHERE rowid = %lld;",
                      or_empty(order_by), or_empty(from), or_empty(where), or_empty(order_by),
                      static_cast<long long>(rowid)));
  std::string error;
  std::int64_t result = -1;
  {
    read_scope scope(db);
    statement_ptr stmt = prepare(db, sql.get(), error);
    if (stmt) {
      int rc;
      while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW)
        result = sqlite3_column_int64(stmt.get(), 1) - 1;
      // A scan that ends without a match returns -1 and reports nothing; only a real error goes on
      // to the report.
      if (rc == SQLITE_DONE) return result;
      error = sqlite3_errmsg(db);
    }
  }
  report(db, error, true);
  return -1;
}

int sqlite_cached_query_commit_hook(void* head) noexcept {
  // SQLite holds the connection's mutex here, which also guards the links.
  try {
    for (auto* q = static_cast<sqlite_cached_query*>(head); q; q = q->next) {
      // The counter moves before the event is queued, so a callback that reads the query already
      // finds its cache stale.
      q->generation.fetch_add(1, std::memory_order_acq_rel);
      the_notifier().post(q);
    }
  } catch (...) {
  }
  // Zero lets the commit go on; any other value would make SQLite roll it back. Exceptions are
  // stopped above because they must not pass through SQLite's C code.
  return 0;
}

sqlite_column_kind sqlite_column_kind_for(const char* declared_type, const char* name) noexcept {
  std::string type;
  try {
    for (const char* p = or_empty(declared_type); *p; ++p) {
      type += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
  } catch (...) {
    return column_kind::real;
  }
  auto has = [&type](std::string_view part) { return type.find(part) != std::string::npos; };
  sqlite_column_kind kind;
  // INT is tested first, as in SQLite's own affinity rules, and dates and times count only
  // together with it: INTEGER DATE gives date, while DATE alone falls through to real. DATETIME is
  // tested before DATE and TIME because it contains both words.
  if (has("INT")) {
    if (has("BOOL")) {
      kind = column_kind::boolean;
    } else if (has("DATETIME")) {
      kind = column_kind::date_time;
    } else if (has("DATE")) {
      kind = column_kind::date;
    } else if (has("TIME")) {
      kind = column_kind::time;
    } else {
      kind = column_kind::integer;
    }
  } else if (has("CHAR") || has("CLOB")) {
    kind = column_kind::text;
  } else if (has("TEXT")) {
    kind = has("LONGTEXT") ? column_kind::long_text : column_kind::text;
  } else if (has("BLOB")) {
    kind = column_kind::blob;
  } else {
    // Everything else ends here, including columns without a declared type, whose text is empty.
    kind = column_kind::real;
  }
  // The flag is added to the kind and does not replace it. The name must be exactly rowid in lower
  // case, while the declared type has been put in upper case and matches in any spelling.
  if (has("FIXED") || same_text(name, "rowid")) kind |= column_kind::read_only;
  return kind;
}
