// test_support.h: small helpers shared by the unit tests.
#ifndef TESTS_SUPPORT_TEST_SUPPORT_H_
#define TESTS_SUPPORT_TEST_SUPPORT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace test_support {

// Deleter for records whose ownership is a create/free pair:
//   using engine_ptr = std::unique_ptr<zrn_engine, c_free<&zrn_engine_free>>;
template <auto Free>
struct c_free {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};

// A malloc'd C string as std::string, freed; if_null stands for null.
std::string take(char* s, const char* if_null = "<null>");

// Path of a file below tests/data.
std::string data_path(std::string_view name);

// Whole contents of a file below tests/data; fails the test when missing.
std::string read_data(std::string_view name);

// A path in the test temporary folder that no other test process uses:
// the process id goes into the file name.
std::string temp_path(std::string_view name);

// Makes (or cuts) the file `size` bytes long without writing them: a sparse
// file, which takes no room on the disk however large it says it is.
void make_sparse_file(const std::string& path, std::uint64_t size);

}  // namespace test_support

#endif  // TESTS_SUPPORT_TEST_SUPPORT_H_
