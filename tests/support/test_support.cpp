/*
 * Helpers that take over C strings, locate and read test data, and make temporary and very large
 * files; read_data and make_sparse_file report failures through gtest.
 */
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace test_support {

std::string take(char* s, const char* if_null) {
  std::string out = s ? s : if_null;
  std::free(s);
  return out;
}

std::string data_path(std::string_view name) {
  return std::string(ZRN_TEST_DATA_DIR) + "/" + std::string(name);
}

std::string read_data(std::string_view name) {
  std::ifstream in(data_path(name), std::ios::binary);
  // Not fatal: ASSERT needs a void function, so after a failure the caller still gets a string, an
  // empty one for a missing file.
  EXPECT_TRUE(in.good()) << "missing test data: " << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string temp_path(std::string_view name) {
  return ::testing::TempDir() + std::to_string(::getpid()) + "_" + std::string(name);
}

void make_sparse_file(const std::string& path, std::uint64_t size) {
  // resize_file needs an existing file; truncating first drops old contents.
  std::ofstream(path, std::ios::binary | std::ios::trunc).close();
  std::error_code error;
  std::filesystem::resize_file(path, size, error);
  ASSERT_FALSE(error) << path << ": " << error.message();
}

}  // namespace test_support
