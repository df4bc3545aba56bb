/*
 * Exercises path joining and splitting, whole-file reading and an in-memory zip writer and reader.
 * Tests that touch the disk run in a fresh temporary folder, which their files, links and
 * extraction targets share. Archives come from two sources: `finish` returns what the writer under
 * test produced, while `raw_archive` builds one with libzip, whose bytes a test may then patch at
 * fixed header offsets. Extraction tests put a known word in the output string first, so that a
 * success must replace it and a failure must leave it as it was.
 */
#include "markup/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using test_support::take;

// Gives a test a folder of its own, made before the body runs and removed with its contents
// afterwards, also when an ASSERT ends the body early.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/files_test_XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    // The stream is a temporary that is destroyed at the end of this statement, so the bytes are
    // flushed and the file closed before the path is returned. An existing file of that name is
    // replaced.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Has no trailing slash, so callers put "/" before the name they append.
  std::string dir_;
};

// An archive built with libzip directly, for members our writer never makes.
std::string raw_archive(const std::string& name, const std::string& data, bool symlink = false) {
  zip_error_t error;
  zip_error_init(&error);
  // An empty growable buffer; opened with ZIP_TRUNCATE below, it counts as a new archive, not as a
  // malformed one.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  // zip_close drops the archive's reference to the buffer. This extra reference keeps the finished
  // bytes readable afterwards, and zip_source_free gives it back.
  zip_source_keep(buffer);
  // The last argument 0 leaves ownership with the caller: libzip reads `data` when the archive is
  // closed, so the string must live until then.
  zip_source_t* member = zip_source_buffer(archive, data.data(), data.size(), 0);
  zip_int64_t index = zip_file_add(archive, name.c_str(), member, 0);
  // For Unix entries the file mode sits in the upper 16 bits of the external attributes: S_IFLNK |
  // 0777 is 0xA1FF, stored as 0xA1FF0000. The member's data then serves as the link's target.
  if (symlink)
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     (S_IFLNK | 0777) << 16);
  // Compression and writing happen here, so the buffer's size can be asked for only after this
  // call.
  zip_close(archive);
  zip_stat_t st;
  zip_source_stat(buffer, &st);
  std::string out(st.size, '\0');
  zip_source_open(buffer);
  zip_source_read(buffer, out.data(), st.size);
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

std::string finish(zip_heap_writer* writer) {
  DString* archive = zip_writer_finish(writer);
  // Copies by length because an archive contains NUL bytes. A null result becomes an empty string,
  // which the callers' later checks on the archive then reject.
  std::string out = archive ? std::string(archive->text, archive->length) : "";
  d_string_free(archive, true);
  return out;
}

}  // namespace

// An absolute file replaces the folder, and one null part still leaves the slash: a null folder
// gives "/a.txt", a null file gives "docs/". Two null parts give null.
TEST(Paths, JoinAndSplit) {
  struct {
    const char* folder;
    const char* file;
    const char* want;
  } joins[] = {
      {"docs", "a.txt", "docs/a.txt"},      {"docs/", "a.txt", "docs/a.txt"},
      {"docs", "/tmp/a.txt", "/tmp/a.txt"}, {nullptr, "a.txt", "/a.txt"},
      {"docs", nullptr, "docs/"},
  };
  for (const auto& c : joins) EXPECT_EQ(take(path_join(c.folder, c.file)), c.want) << c.want;
  EXPECT_EQ(path_join(nullptr, nullptr), nullptr);

  struct {
    const char* path;
    const char* folder;
    const char* file;
  } splits[] = {{"a/b/c.md", "a/b/", "c.md"}, {"c.md", "", "c.md"}, {"/name", "", "/name"}};
  // The folder part keeps its slash, so folder plus file spells the path again: "a/b/" and "c.md".
  // A slash at the very start does not split, hence "" and "/name".
  for (const auto& c : splits) {
    char* folder = nullptr;
    char* file = nullptr;
    path_split(c.path, &folder, &file);
    EXPECT_EQ(take(folder), c.folder) << c.path;
    EXPECT_EQ(take(file), c.file) << c.path;
  }
  DString* s = d_string_new("");
  path_ensure_trailing_slash(s);
  // The second call must change nothing, as the text already ends in a slash.
  path_ensure_trailing_slash(s);
  EXPECT_STREQ(s->text, "/");
  d_string_free(s, true);
}

TEST_F(TempFolder, ReadFileDropsByteOrderMarksAndKeepsNul) {
  struct {
    // Strings holding a NUL are given an explicit length, since a plain literal would end at it.
    // Five bytes FF FE h 00 i lose the two-byte mark and keep three; the rest is not converted
    // from UTF-16.
    std::string bytes;
    std::string want;
  } cases[] = {
      {"\xEF\xBB\xBF", ""},
      {std::string("\xFF\xFEh\0i", 5), std::string("h\0i", 3)},
      {"\xFE\xFFx", "x"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    // The same file is rewritten for each case, so a result cannot depend on the name.
    DString* text = read_file_text(write("f", c.bytes).c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text->text, text->length), c.want);
    d_string_free(text, true);
  }
  // A missing file gives null, unlike a file holding just a mark, which gives an empty text.
  EXPECT_EQ(read_file_text((dir_ + "/missing").c_str()), nullptr);
}

TEST_F(TempFolder, ReadFileTakesRegularFilesOnly) {
  // A FIFO with no writer: opening it for reading would wait for one.
  const std::string fifo = dir_ + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Runs on a second thread so that a blocking open can be noticed by the timed wait below instead
  // of hanging the whole test program.
  auto reading = std::async(std::launch::async, [&] { return read_file_text(fifo.c_str()); });
  if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    // Opening the write end completes the reader's open, and closing it gives end of file. Without
    // this, reading.get() would wait forever. O_NONBLOCK makes this open fail rather than block if
    // the reader has gone meanwhile.
    close(open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets the waiting reader end
    ADD_FAILURE() << "reading a FIFO waited for a writer";
  }
  DString* text = reading.get();
  EXPECT_EQ(text, nullptr);
  d_string_free(text, true);
  for (const std::string& path : {dir_, std::string("/dev/null")}) {
    text = read_file_text(path.c_str());
    EXPECT_EQ(text, nullptr) << path;
    d_string_free(text, true);
  }
  // A symbolic link is judged by what it leads to: this one ends at a regular file and is read.
  const std::string link = dir_ + "/link";
  ASSERT_EQ(symlink(write("target", "x").c_str(), link.c_str()), 0);
  text = read_file_text(link.c_str());
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text->text, "x");
  d_string_free(text, true);
}

TEST_F(TempFolder, ReadFileRefusesTheSystemsVirtualFolders) {
  // Files of /proc, /sys and /dev are refused by their real path, however a
  // document spells it; ordinary absolute and relative paths still read.
  const std::string to_environ = dir_ + "/environ";
  ASSERT_EQ(symlink("/proc/self/environ", to_environ.c_str()), 0);
  // Here the link is a folder in the middle of the path, so looking at the last component alone
  // would miss it.
  const std::string to_folder = dir_ + "/proc";
  ASSERT_EQ(symlink("/proc/self", to_folder.c_str()), 0);
  // Climbs more levels than the folder is deep. The parent of the root is the root itself, so the
  // surplus steps do no harm and the path ends at /proc/self/environ.
  const std::string climb = dir_ + "/../../../../../../../../proc/self/environ";
  for (const std::string& path :
       {std::string("/proc/self/environ"), std::string("/proc/self/status"), climb, to_environ,
        to_folder + "/environ", std::string("/sys/kernel/mm/transparent_hugepage/enabled"),
        std::string("/dev/zero")}) {
    DString* text = read_file_text(path.c_str());
    EXPECT_EQ(text, nullptr) << path;
    d_string_free(text, true);
  }
  EXPECT_TRUE(path_is_system("/proc"));
  EXPECT_TRUE(path_is_system("/dev/shm/x"));
  // The match is on a whole first component: "/procedures" merely begins with the same letters,
  // and "sys" in "/home/sys" is not at the root.
  EXPECT_FALSE(path_is_system("/procedures/a.md"));
  EXPECT_FALSE(path_is_system("/home/sys/a.md"));
  write("a.md", "A");
  // Leaves the folder and enters it again by name, so a path with ".." in it is still read when it
  // resolves to an ordinary place.
  DString* text =
      read_file_text((dir_ + "/../" + fs::path(dir_).filename().string() + "/a.md").c_str());
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text->text, "A");
  d_string_free(text, true);
}

TEST_F(TempFolder, ReadFileLimitedStopsAtItsLimit) {
  const std::string path = write("ten.txt", "0123456789");
  bool too_large = false;
  DString* text = read_file_text_limited(path.c_str(), 9, &too_large);
  EXPECT_EQ(text, nullptr);
  EXPECT_TRUE(too_large);
  // The limit is inclusive: ten bytes pass at 10 and fail at 9. The flag is still true from the
  // call before, so this also shows that a success clears it.
  text = read_file_text_limited(path.c_str(), 10, &too_large);
  ASSERT_NE(text, nullptr);
  EXPECT_FALSE(too_large);
  EXPECT_EQ(text->length, 10u);
  d_string_free(text, true);
  // A file that cannot be read is not too large.
  EXPECT_EQ(read_file_text_limited((dir_ + "/none").c_str(), 9, &too_large), nullptr);
  EXPECT_FALSE(too_large);
}

TEST(Zip, WriterStoresFirstMemberBareAndRoundTrips) {
  zip_heap_writer* writer = zip_new_heap_writer();
  ASSERT_NE(writer, nullptr);
  // EPUB readers expect this member first and uncompressed, so that its 20 bytes can be found at a
  // fixed offset. Level 0 asks for storing.
  EXPECT_TRUE(zip_writer_add(writer, "mimetype", "application/epub+zip", 20, 0));
  EXPECT_TRUE(zip_writer_add_folder(writer, "OEBPS/"));
  std::string big(100000, 'z');
  EXPECT_TRUE(zip_writer_add(writer, "OEBPS/big.txt", big.data(), big.size(), 9));
  std::string archive = finish(writer);
  // The fixed part of a local header takes 30 bytes; the indexing below needs at least that many.
  ASSERT_GT(archive.size(), 30u);
  // Local header: signature, method 0 at 8, name length at 26, extra length at 28.
  EXPECT_EQ(archive.compare(0, 4, "PK\3\4"), 0);
  EXPECT_EQ(archive[8], 0);
  EXPECT_EQ(archive[26], 8);
  EXPECT_EQ(archive[28], 0);
  EXPECT_EQ(archive[29], 0);
  // With no extra field the name starts at 30 and the data at 38, so 8 + 20 = 28 bytes read as one
  // string.
  EXPECT_EQ(archive.compare(30, 28, "mimetypeapplication/epub+zip"), 0);
  EXPECT_LT(archive.size(), 2000u);  // the big member was deflated

  DString* out = d_string_new("old");
  EXPECT_TRUE(zip_extract_member(archive.data(), archive.size(), "OEBPS/big.txt", out));
  EXPECT_EQ(std::string(out->text, out->length), big);
  d_string_free(out, true);
}

TEST(Zip, EmptyMembersRoundTripWithoutLeaking) {
  zip_heap_writer* writer = zip_new_heap_writer();
  ASSERT_NE(writer, nullptr);
  EXPECT_TRUE(zip_writer_add(writer, "empty.txt", "", 0, 0));
  // A null pointer is accepted with size 0, but refused with size 3 below. The refusal leaves the
  // writer usable, as the archive finished afterwards still holds both empty members.
  EXPECT_TRUE(zip_writer_add(writer, "null.txt", nullptr, 0, 9));
  EXPECT_FALSE(zip_writer_add(writer, "bad.txt", nullptr, 3, 0));
  std::string archive = finish(writer);
  for (const char* name : {"empty.txt", "null.txt"}) {
    DString* out = d_string_new("old");
    EXPECT_TRUE(zip_extract_member(archive.data(), archive.size(), name, out)) << name;
    EXPECT_EQ(out->length, 0u) << name;
    d_string_free(out, true);
  }
}

TEST(Zip, BadArchivesAndMissingMembersFailCleanly) {
  std::string archive = raw_archive("a.txt", std::string(5000, 'a'));
  std::string cases[] = {
      "",
      "not a zip at all",
      archive.substr(0, archive.size() / 2),
      archive.substr(0, archive.size() - 1),
  };
  // A corrupted byte inside the member's data fails its checksum.
  std::string flipped = archive;
  // The header's 30 bytes and the name's 5 come before the data. XOR with a nonzero value changes
  // the byte whatever it held.
  flipped[40] ^= 0x55;
  for (const std::string& bytes : {cases[0], cases[1], cases[2], cases[3], flipped}) {
    DString* out = d_string_new("kept");
    EXPECT_FALSE(zip_extract_member(bytes.data(), bytes.size(), "a.txt", out));
    EXPECT_STREQ(out->text, "kept");
    d_string_free(out, true);
  }
  DString* out = d_string_new("kept");
  EXPECT_FALSE(zip_extract_member(archive.data(), archive.size(), "b.txt", out));
  EXPECT_STREQ(out->text, "kept");
  d_string_free(out, true);
}

TEST(Zip, DeclaredSizeIsNotTrusted) {
  std::string archive = raw_archive("a.txt", "hello world, hello world");
  // Make the central directory declare a huge uncompressed size.
  std::size_t central = archive.find("PK\1\2");
  ASSERT_NE(central, std::string::npos);
  // A central entry keeps the uncompressed size at offset 24. Four bytes of 0x7f declare
  // 2139062143 bytes for a text of 24.
  std::memset(&archive[central + 24], 0x7f, 4);
  DString* out = d_string_new("kept");
  EXPECT_FALSE(zip_extract_member(archive.data(), archive.size(), "a.txt", out));
  EXPECT_STREQ(out->text, "kept");
  d_string_free(out, true);
}

TEST(Zip, MembersAreHeldToTheirLimit) {
  // A bomb: a little over the text limit of zeros deflates to some 64 KiB.
  const std::string zeros(kZipTextMemberLimit + 1, '\0');
  zip_heap_writer* writer = zip_new_heap_writer();
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(zip_writer_add(writer, "mapdata.xml", zeros.data(), zeros.size(), 9));
  ASSERT_TRUE(zip_writer_add(writer, "small.xml", "<x/>", 4, 9));
  const std::string mid(100000, 'm');
  ASSERT_TRUE(zip_writer_add(writer, "mid.xml", mid.data(), mid.size(), 9));
  const std::string bomb = finish(writer);
  // Deflate shrinks by at most about 1032 to 1, so a 256th leaves ample room while still proving
  // strong compression.
  EXPECT_LT(bomb.size(), kZipTextMemberLimit / 256);
  DString* out = d_string_new("kept");
  std::uint64_t too_large = 0;
  EXPECT_FALSE(zip_extract_member(bomb.data(), bomb.size(), "mapdata.xml", out, kZipTextMemberLimit,
                                  &too_large));
  EXPECT_STREQ(out->text, "kept");
  EXPECT_EQ(too_large, zeros.size());  // the size the caller can report
  // The declared size is checked before anything is inflated, against the
  // caller's limit; the other members stay readable.
  EXPECT_FALSE(zip_extract_member(bomb.data(), bomb.size(), "small.xml", out, 3, &too_large));
  EXPECT_STREQ(out->text, "kept");
  EXPECT_EQ(too_large, 4u);
  // Four bytes pass at a limit of 4, and the size reported by the refusal before is reset to 0.
  EXPECT_TRUE(zip_extract_member(bomb.data(), bomb.size(), "small.xml", out, 4, &too_large));
  EXPECT_STREQ(out->text, "<x/>");
  EXPECT_EQ(too_large, 0u);
  // A member that is missing or damaged is not too large.
  EXPECT_FALSE(zip_extract_member(bomb.data(), bomb.size(), "none.xml", out, 3, &too_large));
  EXPECT_EQ(too_large, 0u);
  EXPECT_TRUE(zip_extract_member(bomb.data(), bomb.size(), "mid.xml", out));
  EXPECT_EQ(out->buffer_size, mid.size() + 1);  // one buffer of the declared size
  d_string_free(out, true);
}

TEST(Zip, MemberInflatingPastItsDeclaredSizeIsRefused) {
  std::string archive = raw_archive("a.txt", std::string(5000, 'a'));
  // Both headers declare 100 bytes; the data inflates to 5000.
  const std::size_t local = archive.find("PK\3\4");
  const std::size_t central = archive.find("PK\1\2");
  ASSERT_NE(central, std::string::npos);
  const char declared[4] = {100, 0, 0, 0};
  // The size is at offset 22 here but 24 in the central entry, which has two more bytes of version
  // before it. Both are patched so that the headers agree and the refusal must come from the
  // inflated data.
  std::memcpy(&archive[local + 22], declared, 4);
  std::memcpy(&archive[central + 24], declared, 4);
  DString* out = d_string_new("kept");
  EXPECT_FALSE(zip_extract_member(archive.data(), archive.size(), "a.txt", out));
  EXPECT_STREQ(out->text, "kept");
  d_string_free(out, true);
}

TEST_F(TempFolder, ExtractAllStaysInsideTheFolder) {
  // Not created by the test: extraction has to make it, along with sub/dir.
  std::string target = dir_ + "/out";
  struct {
    std::string name;
    bool symlink;
  } refused[] = {{"../escape.txt", false},
                 {"a/../../escape.txt", false},
                 {"/tmp/escape.txt", false},
                 {"link", true}};
  for (const auto& c : refused) {
    // The data is the link's target for the last case and plain content for the others. The two
    // names with ".." would both land at escape.txt beside the target folder.
    std::string archive = raw_archive(c.name, "/etc/passwd", c.symlink);
    EXPECT_FALSE(zip_extract_all(archive.data(), archive.size(), target.c_str())) << c.name;
    EXPECT_FALSE(fs::exists(dir_ + "/escape.txt"));
    EXPECT_FALSE(fs::exists(target + "/link"));
  }
  std::string archive = raw_archive("sub/dir/a.txt", "inside");
  ASSERT_TRUE(zip_extract_all(archive.data(), archive.size(), target.c_str()));
  std::ifstream in(target + "/sub/dir/a.txt");
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, "inside");
  // A regular file cannot serve as the target folder, so extraction has to fail.
  std::string file = write("plain", "x");
  EXPECT_FALSE(zip_extract_all(archive.data(), archive.size(), file.c_str()));
}
