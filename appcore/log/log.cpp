// log.cpp: the application event log.
//
// The connection is swapped only by open and close, under an exclusive lock;
// recording and reading take the shared lock, and SQLite's serialized mode
// orders the inserts. The log reports its own failures on standard error and
// never records them, and an event recorded while this thread is already
// inside the log (say, by a failure report reached from a log operation) goes
// to standard error instead, so the log can never feed on itself.
#include "appcore/log/log.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "appcore/query/query.h"
#include "appcore/query/sqlite_handles.h"
#include "markup/stack.h"

namespace appcore {
namespace {

// One bit per priority and domain, so that a mask can select several: 14 is 2 + 4 + 8, info,
// warning and error.
constexpr std::uint64_t kPriorityDebug = 1;
constexpr std::uint64_t kPriorityInfo = 2;
constexpr std::uint64_t kPriorityWarning = 4;
constexpr std::uint64_t kPriorityError = 8;
constexpr std::uint64_t kDomainLaunch = 1;
constexpr std::uint64_t kDomainLifecycle = 2;
constexpr std::uint64_t kStoredPriorities = 14;  // debug events are never stored
// 7 days of 86400 seconds.
constexpr std::uint64_t kSevenDays = 604800;

// An existing table is kept, so events survive a restart. SQLite gives the timestamp column
// integer affinity because its type name contains INT.
constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS `event` (`priority` INTEGER NOT NULL,`domain` INTEGER NOT NULL,"
    "`timestamp` DATETIMEINTFIXED NOT NULL,`description` TEXT,`context` text);";

// The Event Log's searches scan the whole table; reading it through a memory
// map spares a copy of every page per scan.
constexpr const char* kMapPages = "PRAGMA mmap_size = 268435456;";

// The fields are atomic because some are read without the lock: app_log_event() tests the masks
// first, and app_log_db() returns the pointer directly.
struct log_state {
  std::shared_mutex lock;  // exclusive while the connection is swapped
  std::atomic<sqlite3*> db{nullptr};
  std::atomic<std::uint64_t> priority_mask{0};
  std::atomic<std::uint64_t> domain_mask{0};
  std::atomic<app_log_clock_fn> clock{nullptr};
  std::atomic<app_log_boottime_fn> boottime{nullptr};
};

// Built on first use, so an event logged while other static objects are being constructed finds it
// ready.
log_state& state() {
  static log_state s;
  return s;
}

// Per thread, so one thread working inside the log does not divert the events of another.
thread_local int depth = 0;  // > 0 while this thread is inside the log

// A count, not a flag, lets guards nest: the inner one leaving does not mark the thread as
// outside. Copying is forbidden because a copy would decrement twice.
class inside_log {
 public:
  inside_log() { ++depth; }
  ~inside_log() { --depth; }
  inside_log(const inside_log&) = delete;
  inside_log& operator=(const inside_log&) = delete;
};

void print_error(const char* message) {
  std::fprintf(stderr, "SQLITE error: %s\n\n", message ? message : "unknown error");
}

// Seconds since 1970, unless a clock was set with app_log_set_clock().
std::uint64_t now() {
  if (app_log_clock_fn clock = state().clock.load()) return clock();
  return static_cast<std::uint64_t>(std::time(nullptr));
}

// Runs one statement without rows; failures go to standard error only.
void run(sqlite3* db, const char* sql) {
  // sqlite3_mprintf() returns null when memory runs out, and callers pass its result straight in,
  // so such a statement is skipped.
  if (sql == nullptr) return;
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    print_error(message ? message : sqlite3_errmsg(db));
  }
  sqlite3_free(message);
}

// Null covers both a statement that could not be built and one that SQLite rejected; nothing is
// printed, and the callers just stop.
statement_ptr prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sql == nullptr || sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return nullptr;
  }
  return statement_ptr(raw);
}

// The caller must hold the exclusive lock. VACUUM gives the space of cleared and purged events
// back to the file system, and like the optimize step it needs the connection still open.
void close_locked(log_state& s) {
  sqlite3* db = s.db.load();
  if (db == nullptr) return;
  run(db, "VACUUM;");
  run(db, "PRAGMA optimize;");
  // sqlite3_close() refuses while statements are unfinalized and leaves the connection open, so
  // the message can still be read from it.
  if (sqlite3_close(db) != SQLITE_OK) {
    print_error(sqlite3_errmsg(db));
    sqlite3_close_v2(db);  // closes once the last statement is finalized
  }
  s.db.store(nullptr);
}

// Cells of other kinds, NULL included, read as 0.
std::uint64_t integer_cell(const sqlite_cell& cell) {
  if (cell.kind == SQLITE_INTEGER) return static_cast<std::uint64_t>(cell.value.integer);
  if (cell.kind == SQLITE_FLOAT) return static_cast<std::uint64_t>(cell.value.real);
  return 0;
}

// The pointer is borrowed from the cell and ends with it, so an entry must be built before the
// cells are freed.
const char* text_cell(const sqlite_cell& cell) {
  return cell.kind == SQLITE_TEXT ? cell.value.text : nullptr;
}

// Deletes the run that ended with the quit record at `quit_time`, when it
// holds no error event.
void purge_run(sqlite3* db, std::uint64_t quit_time) {
  // Picks the newest launch before the quit: with launches at 100 and 400 and a quit at 500, the
  // run is 400 to 500, both ends included. A run that crashed has no quit record, so no purge
  // starts from it.
  sqlite_text find_launch(sqlite3_mprintf(
      "SELECT priority, domain, timestamp FROM event WHERE domain = %llu AND timestamp < %llu "
      "ORDER BY timestamp DESC, rowid DESC LIMIT 1",
      static_cast<unsigned long long>(kDomainLaunch), static_cast<unsigned long long>(quit_time)));
  statement_ptr launch = prepare(db, find_launch.get());
  if (!launch || sqlite3_step(launch.get()) != SQLITE_ROW) return;
  // Copied out before the reset below, which finalizes the statement and ends access to its row.
  auto launch_time = static_cast<unsigned long long>(sqlite3_column_int64(launch.get(), 2));
  launch.reset();

  // Just errors keep a run; warnings are deleted along with the rest.
  sqlite_text count_errors(
      sqlite3_mprintf("SELECT COUNT(*) FROM event WHERE priority = %llu AND timestamp >= %llu AND "
                      "timestamp <= %llu",
                      static_cast<unsigned long long>(kPriorityError), launch_time,
                      static_cast<unsigned long long>(quit_time)));
  statement_ptr errors = prepare(db, count_errors.get());
  if (!errors || sqlite3_step(errors.get()) != SQLITE_ROW) return;
  std::int64_t error_count = sqlite3_column_int64(errors.get(), 0);
  errors.reset();
  if (error_count != 0) return;

  sqlite_text remove(
      sqlite3_mprintf("DELETE FROM event WHERE timestamp >= %llu AND timestamp <= %llu",
                      launch_time, static_cast<unsigned long long>(quit_time)));
  run(db, remove.get());
}

}  // namespace
}  // namespace appcore

using namespace appcore;

// Returns SQLite's result code. A connection already open is closed first, and the exclusive lock
// makes that wait for other threads' log operations to finish.
int app_log_open(const char* path) noexcept {
  log_state& s = state();
  std::unique_lock lock(s.lock);
  inside_log guard;
  close_locked(s);
  sqlite3* db = nullptr;
  int rc = sqlite3_open(path ? path : "", &db);
  // Stored before the result is checked because sqlite3_open() normally hands back a handle even
  // on failure. It supplies the error message and still has to be closed, which the next close
  // does.
  s.db.store(db);
  if (rc != SQLITE_OK) {
    print_error(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  } else {
    char* message = nullptr;
    sqlite3_exec(db, kMapPages, nullptr, nullptr, nullptr);  // an optimisation only
    // Without its table the log is useless, so a failure here drops the connection. The message is
    // printed first, as it may come from that connection.
    int create = sqlite3_exec(db, kCreateTable, nullptr, nullptr, &message);
    if (create != SQLITE_OK) {
      print_error(message ? message : sqlite3_errmsg(db));
      sqlite3_free(message);
      sqlite3_close_v2(db);
      s.db.store(nullptr);
      return create;
    }
    sqlite3_free(message);
  }
  // Both masks are 0 until a first open, so earlier events stop at the mask test in
  // app_log_event().
  if (s.db.load()) {
    s.priority_mask.store(kStoredPriorities);
    s.domain_mask.store(UINT64_MAX);
  }
  return rc;
}

void app_log_close() noexcept {
  log_state& s = state();
  std::unique_lock lock(s.lock);
  inside_log guard;
  close_locked(s);
}

// Takes no lock: the pointer is good only until the next open or close.
sqlite3* app_log_db() noexcept { return state().db.load(); }

// The tests run cheapest first, and the depth test must precede the lock: this thread may already
// hold it, and locking a shared_mutex twice on one thread is undefined.
void app_log_event(std::uint64_t priority, std::uint64_t domain, const char* description,
                   const char* context) noexcept {
  log_state& s = state();
  if ((priority & s.priority_mask.load()) == 0 || (domain & s.domain_mask.load()) == 0) return;
  if (depth > 0) {
    // Reached from inside the log itself.
    if (priority == kPriorityError)
      std::fprintf(stderr, "Error: %s\n", description ? description : "");
    return;
  }
  std::shared_lock lock(s.lock);
  inside_log guard;
  sqlite3* db = s.db.load();
  if (db == nullptr) return;
  // If app_log_record_launch() reports a crash at second 1000, the record gets 999 and "Launch"
  // gets 1000. That also keeps the crash out of the new run's range in purge_run(), where it would
  // count as that run's error.
  std::uint64_t stamp = now();
  // The crash record sorts before the "Launch" written in the same second.
  if (priority == kPriorityError && domain == kDomainLifecycle && stamp > 0) --stamp;
  // %Q quotes the text and doubles quotes inside it, so it's becomes 'it''s', and a null pointer
  // becomes SQL NULL.
  sqlite_text sql(sqlite3_mprintf(
      "INSERT into `event` (priority, domain, timestamp, description, context) values (%llu, %llu, "
      "%llu, %Q, %Q);",
      static_cast<unsigned long long>(priority), static_cast<unsigned long long>(domain),
      static_cast<unsigned long long>(stamp), description, context));
  run(db, sql.get());
}

// Without a connection an error still reaches standard error, whereas events of other priorities
// are dropped silently.
void app_log_error(std::uint64_t domain, const char* description, const char* context) noexcept {
  if (app_log_db() == nullptr) {
    std::fprintf(stderr, "Error: %s\n", description ? description : "");
    return;
  }
  app_log_event(kPriorityError, domain, description, context);
}

void app_log_warning(std::uint64_t domain, const char* description, const char* context) noexcept {
  app_log_event(kPriorityWarning, domain, description, context);
}

void app_log_info(std::uint64_t domain, const char* description, const char* context) noexcept {
  app_log_event(kPriorityInfo, domain, description, context);
}

void app_log_debug(std::uint64_t domain, const char* description, const char* context) noexcept {
  app_log_event(kPriorityDebug, domain, description, context);
}

// Judges the previous run by its last records: 0 for a quit or no earlier launch, 1 for a reboot,
// -1 for a crash. It reads any info event in the lifecycle domain as a quit, so other lifecycle
// records must use another priority, as the two below do.
int app_log_record_launch() noexcept {
  app_log_entry* launch = app_log_latest_entry(kPriorityInfo, kDomainLaunch);
  app_log_entry* quit = app_log_latest_entry(kPriorityInfo, kDomainLifecycle);
  int result = 0;
  // A quit in the same second as the launch counts as a proper end, since timestamps have no finer
  // grain.
  if (launch && (quit == nullptr || quit->timestamp < launch->timestamp)) {
    timeval boot = get_boottime();
    // A launch at 1000 with a boot at 2000 means the machine went down in between. An unknown boot
    // time is 0 and falls through to the crash case.
    if (boot.tv_sec > 0 && static_cast<std::uint64_t>(boot.tv_sec) > launch->timestamp) {
      app_log_warning(kDomainLifecycle, "Reboot - System shutdown while application was running.",
                      nullptr);
      result = 1;
    } else {
      app_log_error(kDomainLifecycle, "Crash - Application was improperly shutdown or crashed.",
                    nullptr);
      result = -1;
    }
  }
  // Written last, because the lookup above must find the previous run's launch and not this one.
  app_log_info(kDomainLaunch, "Launch", nullptr);
  app_log_entry_free(launch);
  app_log_entry_free(quit);
  return result;
}

// Ends the run that app_log_record_launch() began; if it is not called, the next launch reports a
// crash or reboot.
void app_log_record_quit() noexcept { app_log_info(kDomainLifecycle, "Quit", nullptr); }

// A filter of -1 matches everything. The result is null when there is no match or the query fails;
// otherwise the caller releases it with app_log_entry_free().
app_log_entry* app_log_latest_entry(std::int64_t priority, std::int64_t domain) noexcept {
  log_state& s = state();
  std::shared_lock lock(s.lock);
  inside_log guard;
  sqlite3* db = s.db.load();
  if (db == nullptr) return nullptr;
  sqlite_text where;
  if (priority != -1 && domain != -1) {
    where.reset(sqlite3_mprintf("WHERE priority = %lld AND domain = %lld",
                                static_cast<long long>(priority), static_cast<long long>(domain)));
  } else if (priority != -1) {
    where.reset(sqlite3_mprintf("WHERE priority = %lld", static_cast<long long>(priority)));
  } else if (domain != -1) {
    where.reset(sqlite3_mprintf("WHERE domain = %lld", static_cast<long long>(domain)));
  }
  std::int64_t rows = -1;
  sqlite_cell* cells = nullptr;
  std::uint64_t cached = 0;
  std::uint64_t cell_count = 0;
  std::int32_t columns = 0;
  // Ordering by rowid after the timestamp makes the later insert win within one second.
  int rc = sqlite_cached_query_fetch_page(
      db, &rows, &cells, &cached, &columns, "priority, domain, timestamp, description, context",
      "event", where.get(), 0, "ORDER BY timestamp DESC, rowid DESC", 1, 0, &cell_count);
  app_log_entry* entry = nullptr;
  if (rc == SQLITE_DONE && cached == 1 && columns == 5) {
    entry = app_log_entry_new(integer_cell(cells[0]), integer_cell(cells[1]),
                              integer_cell(cells[2]), text_cell(cells[3]), text_cell(cells[4]));
  }
  // Runs on success and failure alike: first what the cells hold, then the array itself.
  sqlite_cells_free(cells, cell_count);
  std::free(cells);
  return entry;
}

// The shared lock is enough, since rows change but the connection does not. The file shrinks at
// the next close, through VACUUM.
void app_log_clear() noexcept {
  log_state& s = state();
  std::shared_lock lock(s.lock);
  inside_log guard;
  if (sqlite3* db = s.db.load()) run(db, "DELETE from `event`;");
}

void app_log_purge_old() noexcept {
  std::uint64_t t = now();
  // The test stops the unsigned subtraction from wrapping: t = 1000000 gives 395200, and t = 5
  // gives 0, which matches no quit.
  app_log_purge_before(t > kSevenDays ? t - kSevenDays : 0);
}

// A run's age is that of its quit: one launched before the cutoff but ended at or after it is kept
// whole.
void app_log_purge_before(std::uint64_t cutoff) noexcept {
  log_state& s = state();
  std::shared_lock lock(s.lock);
  inside_log guard;
  sqlite3* db = s.db.load();
  if (db == nullptr) return;
  sqlite_text sql(sqlite3_mprintf(
      "SELECT priority, domain, timestamp FROM event WHERE domain = %llu AND priority = %llu AND "
      "timestamp < %llu "
      "ORDER BY timestamp ASC, rowid ASC",
      static_cast<unsigned long long>(kDomainLifecycle),
      static_cast<unsigned long long>(kPriorityInfo), static_cast<unsigned long long>(cutoff)));
  statement_ptr quits = prepare(db, sql.get());
  if (!quits) return;
  // Collect first: the deletes below change the table being read.
  std::vector<std::uint64_t> quit_times;
  // push_back() may throw, and an exception leaving a noexcept function would end the program.
  // Running out of memory here means nothing is purged.
  try {
    while (sqlite3_step(quits.get()) == SQLITE_ROW) {
      quit_times.push_back(static_cast<std::uint64_t>(sqlite3_column_int64(quits.get(), 2)));
    }
  } catch (...) {
    return;
  }
  quits.reset();
  for (std::uint64_t quit_time : quit_times) purge_run(db, quit_time);
}

// Allocated with calloc() because app_log_entry_free() releases it with free(). Null strings stay
// null, so an absent text differs from an empty one.
app_log_entry* app_log_entry_new(std::uint64_t priority, std::uint64_t domain,
                                 std::uint64_t timestamp, const char* description,
                                 const char* context) noexcept {
  auto* entry = static_cast<app_log_entry*>(std::calloc(1, sizeof(app_log_entry)));
  if (entry == nullptr) return nullptr;
  entry->priority = priority;
  entry->domain = domain;
  entry->timestamp = timestamp;
  entry->description = description ? string_duplicate(description) : nullptr;
  entry->context = context ? string_duplicate(context) : nullptr;
  return entry;
}

void app_log_entry_free(app_log_entry* entry) noexcept {
  if (entry == nullptr) return;
  std::free(entry->description);
  std::free(entry->context);
  std::free(entry);
}

// Builds an identifier in UUID layout from a path; null gives null, and the caller frees the
// result. All four words derive from one 32-bit hash, so paths that share h share the text.
char* path_hash_string(const char* path) noexcept {
  if (path == nullptr) return nullptr;
  std::uint32_t h = 5381;
  for (const char* p = path; *p; ++p) {
    // Bytes count as signed: 128 to 255 set all the high bits.
    auto b = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(*p)));
    // Wraps modulo 2^32. For "a", 5381 * 33 = 177573, and XOR with 97 gives 177604.
    h = (h * 33) ^ b;
  }
  const std::uint32_t words[4] = {(h * 16) ^ h, (h * 256) ^ h, (h * 4096) ^ h, (h * 65536) ^ h};
  unsigned char bytes[16];
  // Shifts take the lowest byte first, so the text is the same on machines of either byte order.
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 4; ++i) bytes[w * 4 + i] = static_cast<unsigned char>(words[w] >> (8 * i));
  }
  // 32 hex digits, 4 hyphens and the terminator.
  char* text = static_cast<char*>(std::malloc(37));
  if (text == nullptr) return nullptr;
  std::snprintf(text, 37, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7],
                bytes[8], bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14],
                bytes[15]);
  return text;
}

// Linux gives the boot time in seconds since 1970 on the btime line of /proc/stat. Where that
// cannot be read, tv_sec stays 0, which callers must take as unknown.
timeval get_boottime() noexcept {
  if (app_log_boottime_fn source = state().boottime.load()) return source();
  timeval boot{0, 0};
  if (std::FILE* f = std::fopen("/proc/stat", "r")) {
    char line[512];
    // A line longer than the buffer arrives in pieces, which fail the match and are passed over.
    while (std::fgets(line, sizeof line, f)) {
      long long seconds = 0;
      if (std::sscanf(line, "btime %lld", &seconds) == 1) {
        boot.tv_sec = static_cast<time_t>(seconds);
        break;
      }
    }
    std::fclose(f);
  }
  if (boot.tv_sec == 0) std::fputs("get_boottime() error\n", stderr);
  return boot;
}

// Null restores the system clock. The function is called while the log's lock is held, so it must
// not open or close the log.
void app_log_set_clock(app_log_clock_fn clock) noexcept { state().clock.store(clock); }

// Null goes back to reading /proc/stat.
void app_log_set_boottime_source(app_log_boottime_fn boottime) noexcept {
  state().boottime.store(boottime);
}
