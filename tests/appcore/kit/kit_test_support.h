// kit_test_support.h: a database file for the kit's view tests.
#ifndef TESTS_APPCORE_KIT_KIT_TEST_SUPPORT_H_
#define TESTS_APPCORE_KIT_KIT_TEST_SUPPORT_H_

#include <sqlite3.h>

#include <QTemporaryDir>
#include <string>

namespace kit_test {

// A database file in a temporary folder, opened once; more connections to the
// same file with openAnother().
class TestDatabase {
 public:
  explicit TestDatabase(const char* schemaAndRows);
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  sqlite3* db() const { return m_db; }
  // Runs SQL on the main connection; fails the test on an error.
  void exec(const std::string& sql) const;
  sqlite3* openAnother() const;

 private:
  QTemporaryDir m_dir;
  std::string m_path;
  sqlite3* m_db = nullptr;
};

}  // namespace kit_test

#endif  // TESTS_APPCORE_KIT_KIT_TEST_SUPPORT_H_
