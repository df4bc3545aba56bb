// log.h: the application event log, a table of the application's own
// operational events in an SQLite file of its own.
//
// One process-wide connection. Events go in from any thread; each insert is
// its own transaction, so views over the table follow it through the query
// model's commit hook. The log reports its own failures on standard error
// only, never as events.
//
// Table: event (priority, domain, timestamp, description, context).
// Priorities are single bits: 1 debug (never stored), 2 info, 4 warning,
// 8 error. Domains are bits of the area an event belongs to: 1 launch,
// 2 lifecycle (quit, crash and reboot records), 8 document reading and
// export, 12 document file changes, 16 the SQLite document view, 64 database
// and data errors, 128 preview and internal errors.
#ifndef APPCORE_LOG_LOG_H_
#define APPCORE_LOG_LOG_H_

#include <sqlite3.h>
#include <sys/time.h>

#include <cstdint>

// One event read back; owns its two strings.
struct app_log_entry {
  std::uint64_t priority;
  std::uint64_t domain;
  std::uint64_t timestamp;  // Unix seconds
  char* description;
  char* context;
};

// Closes an open log first, opens or creates the file and its table. Returns
// SQLite's result code: that of the table creation when it fails (the log is
// then closed), else that of the open.
int app_log_open(const char* path) noexcept;
// Runs VACUUM and PRAGMA optimize, then closes. Nothing when closed.
void app_log_close() noexcept;
// The log's connection; null while closed. Borrowed: valid until app_log_close.
sqlite3* app_log_db() noexcept;

// Records one event; dropped when the log is closed or priority or domain
// have no bit in common with the masks (debug events and domain 0 never get
// in). Strings may be null and are stored as given.
void app_log_event(std::uint64_t priority, std::uint64_t domain, const char* description,
                   const char* context) noexcept;
// Priority 8; while the log is closed it prints "Error: %s\n" on standard
// error instead.
void app_log_error(std::uint64_t domain, const char* description, const char* context) noexcept;
void app_log_warning(std::uint64_t domain, const char* description, const char* context) noexcept;
void app_log_info(std::uint64_t domain, const char* description, const char* context) noexcept;
void app_log_debug(std::uint64_t domain, const char* description, const char* context) noexcept;

// The start-up check of a just opened log: records a reboot warning or a
// crash error when the previous run did not quit, then "Launch". Returns 0
// after a clean previous run, 1 for a reboot, -1 for a crash.
int app_log_record_launch() noexcept;
// Records "Quit" (priority 2, domain 2).
void app_log_record_quit() noexcept;

// The newest event with that priority and domain (-1 = any), or null. Free
// with app_log_entry_free.
app_log_entry* app_log_latest_entry(std::int64_t priority, std::int64_t domain) noexcept;
// Deletes every event.
void app_log_clear() noexcept;
// Deletes the clean runs (launch to quit without an error event) that ended
// before the cutoff (Unix seconds); the _old variant uses seven days ago.
void app_log_purge_before(std::uint64_t cutoff) noexcept;
void app_log_purge_old() noexcept;

// A new entry with copies of the strings; null when memory runs out.
app_log_entry* app_log_entry_new(std::uint64_t priority, std::uint64_t domain,
                                 std::uint64_t timestamp, const char* description,
                                 const char* context) noexcept;
void app_log_entry_free(app_log_entry* entry) noexcept;

// A 36-character upper-case UUID-form text derived from the path alone; free
// with free(). Null for a null path.
char* path_hash_string(const char* path) noexcept;

// The time of the last system start (Linux: the btime line of /proc/stat);
// {0, 0} with "get_boottime() error\n" on standard error when unreadable.
timeval get_boottime() noexcept;

// Test seams: the clock (Unix seconds) and the boot time the log uses. Null
// restores the system's.
using app_log_clock_fn = std::uint64_t (*)();
using app_log_boottime_fn = timeval (*)();
void app_log_set_clock(app_log_clock_fn clock) noexcept;
void app_log_set_boottime_source(app_log_boottime_fn boottime) noexcept;

#endif  // APPCORE_LOG_LOG_H_
