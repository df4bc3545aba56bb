/*
 * Checks file transclusion against real files in a temporary folder made afresh for each test.
 * write() fills that folder, run() expands one text as if it were the folder's main.md and returns
 * the result, and tests that need the return value or a null search folder call transclude_files
 * themselves. Some tests also run the listing function, whose paths and completeness flag must fit
 * the files on disk. The last test leaves the folder aside and passes plain text through the
 * header and footer functions by way of rewritten().
 */
#include "markup/transclude.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Transclude : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/transclude_test_XXXXXX";
    dir_ = mkdtemp(pattern);
    // An ofstream creates no folders, so write("sub/b.txt", ...) depends on this one being there.
    fs::create_directories(dir_ + "/sub");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The stream is a temporary: it is flushed and closed at the end of the statement, before a
  // later expansion reads the file. Writing a name again replaces its content, which some tests
  // use to change a chain halfway.
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name) << text;
  }
  // A null folder stands for dir_ here, so this helper cannot express a missing search folder. The
  // return value of transclude_files is dropped; tests of the bounds call it directly.
  std::string run(const std::string& text, int format = OUTPUT_HTML, const char* folder = nullptr) {
    DString* s = d_string_new(text.c_str());
    transclude_files(s, folder ? folder : dir_.c_str(), (dir_ + "/main.md").c_str(), format,
                     nullptr, nullptr);
    std::string out(s->text, s->length);
    d_string_free(s, true);
    return out;
  }
  std::string dir_;
};

std::string rewritten(void (*fn)(DString*), const std::string& text) {
  DString* s = d_string_new(text.c_str());
  fn(s);
  std::string out = s->text;
  d_string_free(s, true);
  return out;
}

}  // namespace

TEST_F(Transclude, ExpandsNamesAsWritten) {
  write("a.txt", "A");
  write("sub/b.txt", "B{{a.txt}}");  // names are resolved against the base folder
  write("ch.html", "H");
  write("ch.tex", "T");
  // The first rows resolve relative, climbing and absolute names. For `ch.*` the format picks the
  // ending, html or tex, while OUTPUT_MARKUP leaves the reference as it is. The remaining rows
  // hold text that must survive: {{TOC}}, a missing file, a stray }}, a name of 1000 letters and
  // an unclosed {{. Where a.txt is properly named next to these, it still expands.
  struct {
    std::string text;
    int format;
    std::string want;
  } cases[] = {
      {"x {{a.txt}} y", OUTPUT_HTML, "x A y"},
      {"{{sub/b.txt}}", OUTPUT_HTML, "BA"},
      {"{{sub/../a.txt}}", OUTPUT_HTML, "A"},
      {"{{" + dir_ + "/a.txt}}", OUTPUT_HTML, "A"},
      {"{{ch.*}}", OUTPUT_HTML, "H"},
      {"{{ch.*}}", OUTPUT_LATEX, "T"},
      {"{{ch.*}}", OUTPUT_MARKUP, "{{ch.*}}"},
      {"{{TOC}} {{a.txt}}", OUTPUT_HTML, "{{TOC}} A"},
      {"{{missing.txt}} {{a.txt}}", OUTPUT_HTML, "{{missing.txt}} A"},
      {"{{a.txt}} and }} {{" + std::string(1000, 'x') + "}}", OUTPUT_HTML,
       "A and }} {{" + std::string(1000, 'x') + "}}"},
      {"open {{a.txt", OUTPUT_HTML, "open {{a.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.text, c.format), c.want) << c.text;
}

TEST_F(Transclude, CyclesStopAtTheFirstRepetition) {
  // main.md exists on disk, so a reference to it that stays is kept because of the cycle and not
  // because the file is missing.
  write("main.md", "M{{one.txt}}");
  write("one.txt", "1{{main.md}}{{one.txt}}");
  // The source document counts as an ancestor: one.txt's reference back to
  // it stays, as does its reference to itself.
  EXPECT_EQ(run("M{{one.txt}}"), "M1{{main.md}}{{one.txt}}");
  // The text is run as main.md, so both spellings name the document itself.
  EXPECT_EQ(run("{{main.md}}{{./main.md}}"), "{{main.md}}{{./main.md}}");
  // Side by side, one file appears as often as it is named, however spelled.
  write("twice.txt", "T");
  // Only files open on the current path count as ancestors. Each twice.txt is finished before the
  // next begins, so all four references expand.
  EXPECT_EQ(run("{{twice.txt}}{{twice.txt}}{{./twice.txt}}{{sub/../twice.txt}}"), "TTTT");
}

TEST_F(Transclude, PathsAreComparedAsRealPaths) {
  // Ten spellings of one file inside it: each is the file itself.
  std::string lines;
  // Grows by one "./" a turn: doc.md, ./doc.md, ././doc.md and so on.
  std::string spelling = "doc.md";
  for (int i = 0; i < 10; ++i) {
    lines += "{{" + spelling + "}}\n";
    spelling = "./" + spelling;
  }
  write("doc.md", lines);
  // The source path is doc.md itself, so all ten references point at an ancestor. The call still
  // returns true: a reference kept for a cycle does not count as stopping at a bound.
  DString* s = d_string_new(lines.c_str());
  EXPECT_TRUE(
      transclude_files(s, dir_.c_str(), (dir_ + "/doc.md").c_str(), OUTPUT_HTML, nullptr, nullptr));
  EXPECT_EQ(std::string(s->text, s->length), lines);
  d_string_free(s, true);
  // Included from elsewhere it expands once, its references to itself kept.
  EXPECT_EQ(run("{{doc.md}}"), lines);
  // A link to a file is that file.
  ASSERT_EQ(symlink((dir_ + "/doc.md").c_str(), (dir_ + "/alias.md").c_str()), 0);
  write("loop.md", "L{{alias.md}}");
  // Replaces the ten lines; alias.md still links here. The expansion then goes from alias.md to
  // "D", on to loop.md's "L", and meets alias.md again, whose real path doc.md is already open.
  write("doc.md", "D{{loop.md}}");
  EXPECT_EQ(run("{{alias.md}}"), "DL{{alias.md}}");
}

TEST_F(Transclude, DoublingChainStopsAtTheBoundAndListsLinearly) {
  // 40 files, each naming the next twice: 2^40 inclusions unbounded.
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) {
    const std::string next = "f" + std::to_string(i + 1) + ".md";
    write("f" + std::to_string(i) + ".md",
          i + 1 < kFiles ? "{{" + next + "}}{{" + next + "}}" : std::string("x"));
  }
  DString* s = d_string_new("{{f0.md}}");
  EXPECT_FALSE(transclude_files(s, dir_.c_str(), (dir_ + "/main.md").c_str(), OUTPUT_HTML, nullptr,
                                nullptr));
  // Stopped: what was not expanded stays as written, so nothing is lost.
  EXPECT_NE(std::string(s->text, s->length).find("{{f"), std::string::npos);
  // An inclusion puts at most 20 characters in place of a reference, two of ten such as
  // {{f10.md}}, so the length stays below 20 times the number of inclusions.
  EXPECT_LT(s->length, kTranscludeInclusionLimit * 20);
  d_string_free(s, true);

  // The list walks each file once: complete, each file once, in order.
  bool complete = false;
  // complete starts as false, so the check below holds only if the call sets it.
  stack* list =
      zrn_text_transclusion_list("{{f0.md}}", dir_.c_str(), (dir_ + "/main.md").c_str(), &complete);
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(complete);
  ASSERT_EQ(list->count, std::uint64_t{kFiles});
  // The paths are freed one by one before the stack that holds them.
  for (std::uint64_t i = 0; i < list->count; ++i) {
    EXPECT_EQ(static_cast<char*>(list->items[i]), dir_ + "/f" + std::to_string(i) + ".md");
    std::free(list->items[i]);
  }
  stack_free(list);

  // A short chain (2^5 copies) expands in full.
  write("f5.md", "x");
  // f5.md now ends the chain, and the files after it are no longer named. f0 to f4 each double: 2,
  // 4, 8, 16, 32 copies of x.
  s = d_string_new("{{f0.md}}");
  EXPECT_TRUE(transclude_files(s, dir_.c_str(), (dir_ + "/main.md").c_str(), OUTPUT_HTML, nullptr,
                               nullptr));
  EXPECT_EQ(std::string(s->text, s->length), std::string(32, 'x'));
  d_string_free(s, true);
}

TEST_F(Transclude, StopsAtTheDepthBound) {
  // Fifty files more than the limit, so the chain cannot simply run out before the bound is met.
  constexpr int kFiles = kTranscludeDepthLimit + 50;
  for (int i = 0; i < kFiles; ++i)
    write("c" + std::to_string(i) + ".md", "{{c" + std::to_string(i + 1) + ".md}}");
  DString* s = d_string_new("{{c0.md}}");
  EXPECT_FALSE(transclude_files(s, dir_.c_str(), (dir_ + "/main.md").c_str(), OUTPUT_HTML, nullptr,
                                nullptr));
  // Each file is nothing but a reference to the next, so one reference is left: c0 up to the file
  // before the limit were opened, and the next name was not.
  EXPECT_EQ(std::string(s->text, s->length),
            "{{c" + std::to_string(kTranscludeDepthLimit) + ".md}}");
  d_string_free(s, true);
  // Starts as true, so false must come from the call.
  bool complete = true;
  stack* list =
      zrn_text_transclusion_list("{{c0.md}}", dir_.c_str(), (dir_ + "/main.md").c_str(), &complete);
  EXPECT_FALSE(complete);
  for (std::uint64_t i = 0; i < list->count; ++i) std::free(list->items[i]);
  stack_free(list);
}

TEST_F(Transclude, StopsAtTheByteBound) {
  constexpr std::uint64_t kQuarter = kTranscludeByteLimit / 4;
  write("big.txt", std::string(kQuarter, 'b'));
  // Four copies come to the limit, less what the division rounds off, and are let in. The fifth
  // would pass it, so its reference stays as written.
  DString* s = d_string_new("{{big.txt}}{{big.txt}}{{big.txt}}{{big.txt}} {{big.txt}}");
  EXPECT_FALSE(transclude_files(s, dir_.c_str(), (dir_ + "/main.md").c_str(), OUTPUT_HTML, nullptr,
                                nullptr));
  EXPECT_EQ(s->length, 4 * kQuarter + std::string(" {{big.txt}}").size());
  EXPECT_EQ(std::string(s->text + 4 * kQuarter), " {{big.txt}}");
  d_string_free(s, true);
}

TEST_F(Transclude, ReadsRegularFilesOutsideTheSystemFoldersOnly) {
  write("a.txt", "A");
  ASSERT_EQ(symlink("/proc/self/environ", (dir_ + "/env").c_str()), 0);
  // Opening a pipe that has no writer blocks, so a reader that opened it before looking at its
  // type would hang here.
  ASSERT_EQ(mkfifo((dir_ + "/pipe").c_str(), 0600), 0);
  std::string up;
  // More steps than the folder is deep: ".." at the root stays at the root, so the path ends at
  // /proc wherever the climb began.
  for (int i = 0; i < 20; ++i) up += "../";
  for (const std::string& name :
       {std::string("/proc/self/environ"), up + "proc/self/environ", std::string("env"),
        std::string("/dev/zero"), std::string("/sys/kernel/mm/transparent_hugepage/enabled"),
        std::string("pipe"), std::string("sub")}) {
    // The second reference shows that a refused file does not end the expansion of the rest.
    const std::string text = "{{" + name + "}} {{a.txt}}";
    EXPECT_EQ(run(text), "{{" + name + "}} A") << name;
  }
}

TEST_F(Transclude, MetadataBlocks) {
  write("a.txt", "A");
  write("meta.txt", "Title: inner\n\nbody {{a.txt}}");
  // c.txt exists only in sub, so {{c.txt}} expands only when the base value is used.
  write("sub/c.txt", "C");
  // The document's own metadata block is kept and references inside it are not expanded.
  EXPECT_EQ(run("Title: {{a.txt}}\n\n{{a.txt}}"), "Title: {{a.txt}}\n\nA");
  EXPECT_EQ(run("{{meta.txt}}"), "\nbody A");  // the block goes, its blank line stays
  // A "transclude base" value governs the files of the text that names it.
  EXPECT_EQ(run("Transclude Base: sub\n\n{{c.txt}}"), "Transclude Base: sub\n\nC");
  // The block is dropped from the output, yet its base still applies to the body that follows it.
  write("based.txt", "Transclude Base: sub\n\n{{c.txt}}");
  EXPECT_EQ(run("{{based.txt}}"), "\nC");
  // Neither a search folder nor a base: nothing happens.
  DString* s = d_string_new("{{a.txt}}");
  // run() would put dir_ in place of the null folder, hence the direct call.
  transclude_files(s, nullptr, (dir_ + "/main.md").c_str(), OUTPUT_HTML, nullptr, nullptr);
  EXPECT_STREQ(s->text, "{{a.txt}}");
  d_string_free(s, true);
}

TEST_F(Transclude, ListNamesEveryPathOnceAndLeavesTheText) {
  write("a.txt", "{{b.txt}}");
  write("b.txt", "B");
  const char* text = "{{a.txt}} {{missing.txt}} {{a.txt}}";
  // Order is that of first meeting: a.txt, then b.txt found inside it, then missing.txt, which is
  // listed though it cannot be read. The second a.txt adds nothing.
  stack* list = zrn_text_transclusion_list(text, dir_.c_str(), (dir_ + "/main.md").c_str());
  ASSERT_NE(list, nullptr);
  std::vector<std::string> got;
  for (std::uint64_t i = 0; i < list->count; ++i) {
    got.push_back(static_cast<char*>(list->items[i]));
    std::free(list->items[i]);
  }
  stack_free(list);
  EXPECT_EQ(got,
            (std::vector<std::string>{dir_ + "/a.txt", dir_ + "/b.txt", dir_ + "/missing.txt"}));
  EXPECT_EQ(zrn_text_transclusion_list(nullptr, nullptr, nullptr), nullptr);
}

TEST(HeaderFooter, ValuesAreSetOffFromTheBody) {
  const std::string meta = "Title: t\nZrnheader: Head\nZrnfooter: Foot\n\n";
  std::string with_header = rewritten(insert_zrnheader_value, meta + "Body");
  // The value needs a blank line on both sides, or it would merge with the metadata or with the
  // first paragraph of the body.
  EXPECT_NE(with_header.find("\n\nHead\n\n"), std::string::npos) << with_header;
  EXPECT_EQ(with_header.find("HeadBody"), std::string::npos);
  EXPECT_EQ(with_header.rfind("Body"), with_header.size() - 4);
  EXPECT_EQ(rewritten(append_zrnfooter_value, meta + "Body"), meta + "Body\n\nFoot");
  // Without a metadata block there is no value to insert, and the text comes back unchanged.
  EXPECT_EQ(rewritten(insert_zrnheader_value, "Body"), "Body");
  EXPECT_EQ(rewritten(append_zrnfooter_value, "Body"), "Body");
}
