// sqlite_handles.h: owning handles for SQLite's text and statements.
// Internal to the appcore library.
#ifndef APPCORE_QUERY_SQLITE_HANDLES_H_
#define APPCORE_QUERY_SQLITE_HANDLES_H_

#include <sqlite3.h>

#include <memory>

namespace appcore {

struct sqlite_deleter {
  void operator()(void* p) const noexcept { sqlite3_free(p); }
};
// Text from sqlite3_mprintf.
using sqlite_text = std::unique_ptr<char, sqlite_deleter>;

struct statement_deleter {
  void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};
using statement_ptr = std::unique_ptr<sqlite3_stmt, statement_deleter>;

}  // namespace appcore

#endif  // APPCORE_QUERY_SQLITE_HANDLES_H_
