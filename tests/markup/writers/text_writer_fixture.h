// text_writer_fixture.h: an output string and a bare export state, with the
// record fields the text writers read.
#ifndef TESTS_MARKUP_WRITERS_TEXT_WRITER_FIXTURE_H_
#define TESTS_MARKUP_WRITERS_TEXT_WRITER_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "markup/d_string.h"
#include "markup/export_state.h"

class TextWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { out_ = d_string_new(""); }
  void TearDown() override {
    d_string_free(out_, true);
    link_record_free(record_);
  }

  std::string text() const { return std::string(out_->text, out_->length); }

  link_record* record(const char* url, const char* title = nullptr,
                      const char* attributes = nullptr) {
    link_record_free(record_);
    record_ = link_record_new(nullptr, nullptr, url, title, attributes);
    return record_;
  }

  DString* out_ = nullptr;
  export_state state_{};
  link_record* record_ = nullptr;
};

#endif  // TESTS_MARKUP_WRITERS_TEXT_WRITER_FIXTURE_H_
