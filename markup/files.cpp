/*
 * Reads text files and builds and unpacks zip archives in memory, with small path helpers between
 * the two. File reads go through one bounded reader, which resolves the path, opens it, checks the
 * open descriptor and then strips byte-order marks. A zip writer starts with zip_new_heap_writer,
 * takes members and folders, and ends with exactly one call to finish or discard, either of which
 * frees it. Extraction opens the caller's bytes as an archive and passes each member through
 * read_member, which enforces the size limits for both a single member and a whole folder.
 */
#include "markup/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "markup/labels.h"

namespace {

// Removes the mark once if the text starts with it; the length test comes first so that memcmp
// stays inside a shorter text.
void drop_prefix(DString* text, std::string_view mark) {
  if (text->length >= mark.size() && std::memcmp(text->text, mark.data(), mark.size()) == 0)
    d_string_erase(text, 0, mark.size());
}

// Everything the stream holds; null once it holds more than `limit` bytes.
DString* read_stream(FILE* f, std::uint64_t limit = UINT64_MAX) {
  DString* text = d_string_new("");
  char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) {
    // The length is at most the limit on every pass, so the subtraction cannot wrap. With limit
    // 5000, the first block of 4096 leaves 904, and a second block of 905 bytes or more gives
    // null.
    if (n > limit - text->length) {
      d_string_free(text, true);
      return nullptr;
    }
    d_string_append_bytes(text, block, n);
  }
  return text;
}

// The message may be stored inside the error object, so call this before zip_error_fini.
void report_zip_error(const char* what, zip_error_t* error) {
  std::fprintf(stderr, "%s: %s\n", what, zip_error_strerror(error));
}

}  // namespace

bool path_is_system(std::string_view real_path) noexcept {
  for (std::string_view root : {"/proc", "/sys", "/dev"}) {
    // The root must be followed by a slash or by nothing: "/proc" and "/proc/self" match, while
    // "/process" does not, because its byte after the root is 'e'.
    if (real_path.starts_with(root) &&
        (real_path.size() == root.size() || real_path[root.size()] == '/'))
      return true;
  }
  return false;
}

DString* read_file_text_limited(const char* path, std::uint64_t limit, bool* too_large) noexcept {
  if (too_large) *too_large = false;
  if (!path) return nullptr;
  // The real path decides: a link or a "../" climb into the system's virtual
  // folders is refused like the folder itself.
  char* real = realpath(path, nullptr);
  // realpath fails for a path that does not exist, so a missing file ends here.
  if (!real) return nullptr;
  const bool system = path_is_system(real);
  // Regular files only: opening a FIFO would wait for a writer and a device
  // may never end. The flag keeps the open itself from waiting.
  const int fd = system ? -1 : ::open(real, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  std::free(real);
  // Covers both a refused system path, for which nothing was opened, and a failed open. O_NOFOLLOW
  // can be used because the resolved path had no link left in its last part.
  if (fd < 0) return nullptr;
  struct stat info {};
  // Asks about the descriptor, not the path, so the answer concerns the very file that will be
  // read even if the name is replaced meanwhile.
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  // A file whose size already exceeds the limit is refused before any byte is read; one of exactly
  // `limit` bytes passes.
  if (regular && static_cast<std::uint64_t>(info.st_size) > limit) {
    if (too_large) *too_large = true;
    ::close(fd);
    return nullptr;
  }
  // On success the stream owns the descriptor, and fclose closes both. Until then each early
  // return must close the descriptor itself.
  FILE* f = regular ? ::fdopen(fd, "r") : nullptr;
  if (!f) {
    ::close(fd);
    return nullptr;
  }
  // The size may change while the file is read: the limit holds all the same.
  DString* text = read_stream(f, limit);
  // Must be asked before fclose, after which the stream may no longer be used.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  // read_stream gives null for one reason only, passing the limit, so this can be reported as too
  // large.
  if (!text) {
    if (too_large) *too_large = true;
    return nullptr;
  }
  if (failed) {  // a read error is no end of the file
    d_string_free(text, true);
    return nullptr;
  }
  // Each mark is tried once, in this order, on what the previous step left: a file starting EF BB
  // BF FE FF loses all five bytes, but one starting FF FE FE FF loses only the first two.
  drop_prefix(text, "\xEF\xBB\xBF");
  drop_prefix(text, "\xFE\xFF");
  drop_prefix(text, "\xFF\xFE");
  return text;
}

DString* read_file_text(const char* path) noexcept {
  // With the largest 64-bit value as the limit, the size checks have no effect in practice.
  return read_file_text_limited(path, UINT64_MAX, nullptr);
}

DString* read_stdin_text() noexcept {
  // Can be used once per process, since the stream is closed afterwards.
  DString* text = read_stream(stdin);
  std::fclose(stdin);
  return text;
}

bool char_is_slash(char c) noexcept { return c == '/'; }

void path_ensure_trailing_slash(DString* path) noexcept {
  if (!path) return;
  // The empty case is tested first, because length - 1 would wrap around on an empty text.
  if (path->length == 0 || !char_is_slash(path->text[path->length - 1]))
    d_string_append_char(path, '/');
}

char* path_join(const char* folder, const char* file) noexcept {
  if (!folder && !file) return nullptr;
  if (file && char_is_slash(file[0])) return markup::to_c_string(file);
  std::string out = folder ? folder : "";
  // "a" and "b" give "a/b", "a/" and "b" give the same, and a null folder with "b" gives "/b".
  if (out.empty() || !char_is_slash(out.back())) out += '/';
  if (file) out += file;
  return markup::to_c_string(out);
}

void path_split(const char* path, char** folder, char** file) noexcept {
  if (!path) return;
  std::string_view p(path);
  std::size_t slash = p.rfind('/');
  // "a/b/c.md" has its last slash at 3, so the cut is 4 and the parts are "a/b/" and "c.md". For
  // "/c.md" the slash is at 0, so the folder is "" and the file keeps its slash.
  std::size_t cut = (slash == std::string_view::npos || slash == 0) ? 0 : slash + 1;
  if (folder) *folder = markup::to_c_string(p.substr(0, cut));
  if (file) *file = markup::to_c_string(p.substr(cut));
}

char* path_resolve(const char* path) noexcept {
  if (!path) return nullptr;
  // Given a null buffer, realpath allocates the result, which the caller frees.
  return realpath(path, nullptr);
}

// --- writing ------------------------------------------------------------------

struct zip_heap_writer {
  zip_source_t* buffer;  // the archive's bytes; kept past zip_close
  // Owned by the writer until zip_close succeeds or zip_discard is called.
  zip_t* archive;
};

zip_heap_writer* zip_new_heap_writer() noexcept {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
  if (!archive) {
    report_zip_error("Cannot start a zip archive in memory", &error);
    zip_error_fini(&error);
    // A failed open does not take over the source, so it is released here.
    if (buffer) zip_source_free(buffer);
    return nullptr;
  }
  zip_error_fini(&error);
  // The open archive owns one reference to the buffer and gives it up when it closes. This second
  // reference lets zip_writer_finish read the bytes afterwards, and must be matched by one
  // zip_source_free.
  zip_source_keep(buffer);
  return new zip_heap_writer{buffer, archive};
}

bool zip_writer_add(zip_heap_writer* writer, const char* name, const char* bytes,
                    std::size_t length, int level) noexcept {
  if (!writer || !name || (!bytes && length > 0)) return false;
  // The archive reads the data when it is closed: it keeps its own copy. An
  // empty member has none (the archive would not free an empty buffer).
  void* copy = nullptr;
  if (length > 0) {
    copy = std::malloc(length);
    if (!copy) return false;
    std::memcpy(copy, bytes, length);
  }
  // The last argument hands the copy to the source, which then frees it. If no source could be
  // made, the copy is still ours.
  zip_source_t* data = zip_source_buffer(writer->archive, copy, length, copy != nullptr);
  if (!data) {
    std::free(copy);
    return false;
  }
  // Success passes the source to the archive; after a failure it must be freed here, which frees
  // the copy with it.
  zip_int64_t index = zip_file_add(writer->archive, name, data, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(data);
    return false;
  }
  auto i = static_cast<zip_uint64_t>(index);
  // Negative levels are stored like 0.
  bool ok = level <= 0 ? zip_set_file_compression(writer->archive, i, ZIP_CM_STORE, 0) == 0
                       : zip_set_file_compression(writer->archive, i, ZIP_CM_DEFLATE,
                                                  static_cast<zip_uint32_t>(level)) == 0;
  zip_file_extra_field_delete(writer->archive, i, ZIP_EXTRA_FIELD_ALL,
                              ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
  return ok;
}

bool zip_writer_add_folder(zip_heap_writer* writer, const char* name) noexcept {
  if (!writer || !name) return false;
  return zip_dir_add(writer->archive, name, ZIP_FL_ENC_UTF_8) >= 0;
}

void zip_writer_discard(zip_heap_writer* writer) noexcept {
  if (!writer) return;
  // Discarding drops the archive's reference to the buffer, and the next call drops the one kept
  // by the writer.
  zip_discard(writer->archive);
  zip_source_free(writer->buffer);
  delete writer;
}

DString* zip_writer_finish(zip_heap_writer* writer) noexcept {
  if (!writer) return nullptr;
  DString* out = nullptr;
  // A successful close writes the archive into the buffer and frees the handle. A failed one
  // leaves it open, so its error can be read and it must then be discarded.
  if (zip_close(writer->archive) != 0) {
    report_zip_error("Error finalizing zip archive", zip_get_error(writer->archive));
    zip_discard(writer->archive);
  } else {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(writer->buffer, &st) == 0 && zip_source_open(writer->buffer) == 0) {
      out = d_string_new("");
      char block[65536];
      for (zip_int64_t n; (n = zip_source_read(writer->buffer, block, sizeof block)) > 0;)
        d_string_append_bytes(out, block, static_cast<std::uint64_t>(n));
      zip_source_close(writer->buffer);
      // The read loop ends alike at the end of the data and on an error, so comparing with the
      // finished size is what exposes a partial copy.
      if (out->length != st.size) {
        d_string_free(out, true);
        out = nullptr;
      }
    }
    if (!out) std::fprintf(stderr, "Error finalizing zip archive.\n");
  }
  zip_source_free(writer->buffer);
  delete writer;
  return out;
}

// --- reading ------------------------------------------------------------------

namespace {

// The archive over `bytes` (not copied), its structure checked; null (reported)
// when it is corrupt or truncated.
zip_t* open_archive(const char* bytes, std::size_t length) {
  if (!bytes) return nullptr;
  zip_error_t error;
  zip_error_init(&error);
  // The source only points at the caller's bytes, which must therefore stay in place until the
  // archive is discarded.
  zip_source_t* source = zip_source_buffer_create(bytes, length, 0, &error);
  zip_t* archive =
      source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (!archive) {
    report_zip_error("Not a readable zip archive", &error);
    if (source) zip_source_free(source);
  }
  zip_error_fini(&error);
  return archive;
}

// Reads member `index` in blocks, never more than `limit` and never more than
// the size its header declares; the checksum is verified by the last read.
// A member declaring more than `limit` leaves its size in `*too_large`.
bool read_member(zip_t* archive, zip_uint64_t index, DString* out, std::uint64_t limit,
                 std::uint64_t* too_large = nullptr) {
  zip_stat_t st;
  zip_stat_init(&st);
  // `out` must arrive empty, because the checks below compare its whole length with the member's
  // size. Without a known size there is nothing to hold against the limit, so the member is
  // refused.
  if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
  if (st.size > limit) {
    if (too_large) *too_large = st.size;
    std::fprintf(stderr, "Zip member '%s' is too large: it declares %llu bytes, more than %llu.\n",
                 st.name ? st.name : "", static_cast<unsigned long long>(st.size),
                 static_cast<unsigned long long>(limit));
    return false;
  }
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (!file) {
    std::fprintf(stderr, "Cannot read zip member: %s\n", zip_strerror(archive));
    return false;
  }
  // The declared size is within the limit: one buffer of that size, not a
  // buffer that doubles its way there.
  if (out->buffer_size < st.size + 1) {
    char* grown = static_cast<char*>(std::realloc(out->text, st.size + 1));
    // When realloc fails, the old block is still valid and still belongs to `out`.
    if (!grown) {
      zip_fclose(file);
      return false;
    }
    out->text = grown;
    out->buffer_size = st.size + 1;
  }
  char block[65536];
  zip_int64_t n = 0;
  bool overrun = false;
  while ((n = zip_fread(file, block, sizeof block)) > 0) {
    // Checked before appending, so the text never outgrows the declared size. For a declared 70000
    // bytes, reads of 65536 and 4464 fit exactly, and one more byte is an overrun.
    if (out->length + static_cast<std::uint64_t>(n) > st.size) {
      overrun = true;
      break;
    }
    d_string_append_bytes(out, block, static_cast<std::uint64_t>(n));
  }
  // A negative n is a read or checksum error, and a short length means the data ended before the
  // declared size.
  const bool ok = !overrun && n == 0 && out->length == st.size;
  if (overrun)
    std::fprintf(stderr, "Zip member '%s' is damaged: it inflates to more than it declares.\n",
                 st.name ? st.name : "");
  else if (!ok)
    std::fprintf(stderr, "Zip member '%s' is damaged: %s\n", st.name ? st.name : "",
                 zip_file_strerror(file));
  zip_fclose(file);
  return ok;
}

bool is_symlink(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  // Attributes that cannot be read count as a link, so the caller refuses the member.
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return true;
  // Unix entries keep the file mode in the upper 16 bits: 0xA1FF0000 shifts to 0xA1FF, whose type
  // bits 0xA000 mean a symbolic link.
  return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// A member name that stays inside the target folder.
bool safe_member_name(std::string_view name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    // Compares whole components, so "a/../b" and "a/.." are refused while "a..b" passes.
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

bool make_folders(const std::string& path) {
  // Starts at 1 so that a leading slash makes no empty part: "/a/b" creates "/a", then "/a/b". An
  // empty path creates nothing and succeeds.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    std::string part = path.substr(0, i);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    struct stat st;
    // An existing entry is accepted only if it is a folder itself; lstat does not follow links, so
    // a link to a folder fails.
    if (lstat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

}  // namespace

bool zip_extract_member(const char* bytes, std::size_t length, const char* name, DString* out,
                        std::uint64_t limit, std::uint64_t* too_large) noexcept {
  if (too_large) *too_large = 0;
  if (!name || !out) return false;
  zip_t* archive = open_archive(bytes, length);
  if (!archive) return false;
  zip_int64_t index = zip_name_locate(archive, name, 0);
  bool ok = false;
  if (index >= 0) {
    DString* data = d_string_new("");
    ok = read_member(archive, static_cast<zip_uint64_t>(index), data, limit, too_large);
    // The member is read into a separate string and swapped in only on success, which keeps `out`
    // unchanged on failure. Freeing `data` then releases the old text.
    if (ok) std::swap(*out, *data);
    d_string_free(data, true);
  }
  zip_discard(archive);
  return ok;
}

bool zip_extract_all(const char* bytes, std::size_t length, const char* folder) noexcept {
  if (!folder) return false;
  struct stat st;
  if (stat(folder, &st) == 0 && !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "'%s' is an existing file.\n", folder);
    return false;
  }
  zip_t* archive = open_archive(bytes, length);
  if (!archive) return false;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  // A full pass over the names comes before the first folder is made, so one refused member stops
  // the extraction with nothing written.
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!name || !safe_member_name(name) || is_symlink(archive, static_cast<zip_uint64_t>(i))) {
      std::fprintf(stderr, "Refusing zip member '%s': it points outside the folder.\n",
                   name ? name : "");
      zip_discard(archive);
      return false;
    }
  }
  std::string root = folder;
  if (root.empty() || root.back() != '/') root += '/';
  // "out" and "out/" both become the root "out/" and create "out".
  bool ok = make_folders(root.substr(0, root.size() - 1));
  DString* data = d_string_new("");
  for (zip_int64_t i = 0; ok && i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    // Uses the same raw form of the name as the check above, so the name written is the one that
    // was checked. That pass also ruled out null and empty names, which this line and name.back()
    // rely on.
    std::string name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    std::string path = root + name;
    if (name.back() == '/') {
      ok = make_folders(path.substr(0, path.size() - 1));
      continue;
    }
    // Member "a/b.txt" under "out/" gives "out/a/b.txt" with the slash at 5, so "out/a" is created
    // even if the archive has no entry for it.
    std::size_t slash = path.rfind('/');
    // One buffer serves all members and has to be emptied each time, because read_member counts
    // what it already holds.
    d_string_erase(data, 0, UINT64_MAX);
    ok = make_folders(path.substr(0, slash)) && read_member(archive, index, data, kZipMemberLimit);
    if (!ok) break;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    // An existing file is overwritten, but a link at that path makes the open fail. Writing fewer
    // bytes than asked counts as failure.
    ok = fd >= 0 && write(fd, data->text, data->length) == static_cast<ssize_t>(data->length);
    // close stands first so that it runs even after a failed write, and its own error also fails
    // the extraction.
    if (fd >= 0) ok = close(fd) == 0 && ok;
  }
  if (!ok) std::fprintf(stderr, "Error extracting file from zip archive.\n");
  d_string_free(data, true);
  zip_discard(archive);
  return ok;
}
