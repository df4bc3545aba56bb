// Complete documents that together use every construct must be valid HTML:
// each is exported and checked with the tidy command, which exits with 2 on
// errors (1 on warnings only).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "markup/engine.h"
#include "markup/writers/convert.h"
#include "tests/support/test_support.h"

namespace {

// A status of -1 means that no exit code was obtained: no temporary file, no pipe, or a command
// ended by a signal.
struct tidy_result {
  int status;
  std::string messages;
};

tidy_result run_tidy(const std::string& html) {
  // mkstemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char path[] = "/tmp/html_tidy_test_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return {-1, "cannot make a temporary file"};
  close(fd);
  {
    // The inner block ends the stream's life, which flushes and closes the file before tidy reads
    // it.
    std::ofstream f(path, std::ios::binary);
    f << html;
  }
  // popen captures standard output only, so standard error is redirected into it to collect the
  // messages.
  const std::string command = std::string("tidy -q -e --show-filename no ") + path + " 2>&1";
  tidy_result result{-1, ""};
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) result.messages.append(buf, n);
    // pclose returns a wait status, not the exit code, which has to be extracted. If the shell
    // cannot find tidy it exits with 127, which fails the check for less than 2 rather than the
    // one for -1.
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::remove(path);
  return result;
}

TEST(HtmlTidy, CompleteDocumentsAreValid) {
  // The inline document is repeated with edits left marked, accepted and rejected, since each
  // choice produces different markup from the same source.
  static const struct {
    const char* file;
    std::uint64_t flags;
    int format;
  } documents[] = {
      {"html_document_blocks.txt", EXT_SMART | EXT_NOTES, OUTPUT_HTML},
      {"html_document_blocks.txt", EXT_COMPLETE | EXT_COMPATIBILITY, OUTPUT_HTML},
      {"html_document_inline.txt", EXT_SMART | EXT_NOTES | EXT_CRITIC, OUTPUT_HTML},
      {"html_document_inline.txt", EXT_NOTES | EXT_CRITIC | EXT_CRITIC_ACCEPT | EXT_RANDOM_FOOT,
       OUTPUT_HTML_ASSETS},
      {"html_document_inline.txt", EXT_NOTES | EXT_CRITIC | EXT_CRITIC_REJECT | EXT_RANDOM_LABELS,
       OUTPUT_HTML},
      {"html_document_inline.txt", EXT_COMPLETE, OUTPUT_HTML},
      {"html_document_options.txt", EXT_SMART | EXT_NOTES, OUTPUT_HTML},
      {"html_document_options.txt", EXT_NOTES | EXT_NO_LABELS | EXT_RANDOM_FOOT, OUTPUT_HTML},
  };
  for (const auto& d : documents) {
    const std::string text = test_support::read_data(d.file);
    DString* out = zrn_text_export_data(text.c_str(), d.flags, d.format, 0, nullptr);
    ASSERT_NE(out, nullptr) << d.file;
    // The bytes are copied out before the DString is freed, so the later checks do not depend on
    // it.
    const std::string html(out->text, out->length);
    d_string_free(out, true);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    ASSERT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u) << d.file << " is not a complete document";
    const tidy_result r = run_tidy(html);
    EXPECT_GE(r.status, 0) << "tidy did not run";
    EXPECT_LT(r.status, 2) << d.file << " flags " << d.flags << ":\n" << r.messages;
  }
}

}  // namespace
