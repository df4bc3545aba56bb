/*
 * Creates a database file in a temporary folder, fills it with the SQL a test supplies, and opens
 * further connections to the same file on request.
 */
#include "tests/appcore/kit/kit_test_support.h"

#include <gtest/gtest.h>

namespace kit_test {

TestDatabase::TestDatabase(const char* schemaAndRows)
    : m_path(m_dir.filePath("test.sqlite").toStdString()) {
  sqlite3_open(m_path.c_str(), &m_db);
  exec(schemaAndRows);
}

TestDatabase::~TestDatabase() { sqlite3_close_v2(m_db); }

void TestDatabase::exec(const std::string& sql) const {
  char* error = nullptr;
  const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << " in " << sql;
  sqlite3_free(error);
}

// The caller owns the returned connection and has to close it.
sqlite3* TestDatabase::openAnother() const {
  sqlite3* other = nullptr;
  sqlite3_open(m_path.c_str(), &other);
  return other;
}

}  // namespace kit_test
