// package_fixture.h: a folder with a small image and a style sheet, for the
// package writers' tests, and access to the members of a package.
#ifndef TESTS_MARKUP_WRITERS_PACKAGE_FIXTURE_H_
#define TESTS_MARKUP_WRITERS_PACKAGE_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "markup/markup.h"
#include "markup/writers/convert.h"

// A new folder is made for each test and removed afterwards, so files from one test do not reach
// the next.
class PackageFolder : public ::testing::Test {
 protected:
  // A 2x2 RGB PNG.
  static constexpr char kPng[] =
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00"
      "\x00\x02\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63"
      "\x68\x70\x50\x00\x22\x06\x08\x05\x00\x1a\x0e\x03\x81\x9c\x0e\x39\xc7\x00\x00\x00\x00\x49"
      "\x45\x4e\x44\xae\x42\x60\x82";

  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable array.
    char pattern[] = "/tmp/package_test_XXXXXX";
    dir_ = mkdtemp(pattern);
    // Comes before the image is written, since opening a file for output does not create its
    // folder.
    std::filesystem::create_directories(dir_ + "/img");
    // The explicit length leaves out the literal's closing zero and carries the zeros inside the
    // image, where a plain C string would end.
    write("img/dot.png", std::string(kPng, sizeof kPng - 1));
    write("style.css", "body { margin: 0; }\n");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }

  // The package of `text` in `format`, assets read from the folder.
  std::string export_package(const std::string& text, int format, std::uint64_t flags = 0) {
    DString* out = zrn_text_export_data(text.c_str(), flags, format, 0, dir_.c_str());
    std::string bytes = out ? std::string(out->text, out->length) : "";
    d_string_free(out, true);
    return bytes;
  }

  static std::string member(const std::string& archive, const char* name) {
    DString* out = d_string_new("");
    bool found = zip_extract_member(archive.data(), archive.size(), name, out);
    // The marker tells an absent member from an empty one.
    std::string text = found ? std::string(out->text, out->length) : "<missing>";
    d_string_free(out, true);
    return text;
  }

  // Names come in the archive's own order, which tests of the member order rely on. Bytes that do
  // not open as an archive give an empty list.
  static std::vector<std::string> member_names(const std::string& archive) {
    std::vector<std::string> names;
    zip_error_t error;
    zip_error_init(&error);
    // The zero leaves the buffer with the caller, so the archive string has to outlive the zip
    // handle.
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    if (zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error)) {
      for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i)
        names.emplace_back(zip_get_name(zip, static_cast<zip_uint64_t>(i), 0));
      zip_discard(zip);
    } else {
      // Opening takes over the source only on success, and zip_discard then releases it; after a
      // failure it still has to be freed here.
      zip_source_free(source);
    }
    zip_error_fini(&error);
    return names;
  }

  std::string dir_;
};

#endif  // TESTS_MARKUP_WRITERS_PACKAGE_FIXTURE_H_
