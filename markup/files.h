// files.h: reading files, slash-separated paths, and zip archives built and
// read in memory.
//
// Strings and DStrings returned here belong to the caller (free() and
// d_string_free()). Failures are reported on standard error and answered with
// null or false.
#ifndef MARKUP_FILES_H_
#define MARKUP_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "markup/d_string.h"

// The file's bytes (NULs kept), less a leading UTF-8, then UTF-16 BE, then
// UTF-16 LE byte-order mark; null when the file cannot be opened, is not a
// regular file (a folder, FIFO or device), fails while it is read, or its real
// path (links and ".." resolved) lies under /proc, /sys or /dev. Documents name these files, so
// none of them may make a read that never ends or that shows the process.
DString* read_file_text(const char* path) noexcept;
// The same for a file of at most `limit` bytes; a larger one gives null with
// `*too_large` (may be null) set, having read no more than the limit.
DString* read_file_text_limited(const char* path, std::uint64_t limit, bool* too_large) noexcept;
// Whether a real path lies in /proc, /sys or /dev (or is one of them).
bool path_is_system(std::string_view real_path) noexcept;
// Everything on standard input, which is then closed.
DString* read_stdin_text() noexcept;

bool char_is_slash(char c) noexcept;
// Appends '/' unless the text already ends with one ("" becomes "/").
void path_ensure_trailing_slash(DString* path) noexcept;
// Null when both are null; the file name alone when it begins with '/';
// otherwise the folder (null reads as ""), a '/' unless it ends with one, and
// the file name if any.
char* path_join(const char* folder, const char* file) noexcept;
// Splits at the last '/' (never the first byte): the folder keeps the slash
// and is "" without one. Each part is stored only when its place is given.
void path_split(const char* path, char** folder, char** file) noexcept;
// The canonical absolute path of an existing file; null on failure.
char* path_resolve(const char* path) noexcept;

// --- zip archives built in memory ---------------------------------------------
struct zip_heap_writer;

// A writer that grows an archive in memory; null (reported) on failure.
zip_heap_writer* zip_new_heap_writer() noexcept;
// Adds a member from memory: level 0 stores it, 1-9 deflates at that level.
// The member carries no extra field. False when it cannot be added.
bool zip_writer_add(zip_heap_writer* writer, const char* name, const char* bytes,
                    std::size_t length, int level) noexcept;
// Adds a directory entry ("name/").
bool zip_writer_add_folder(zip_heap_writer* writer, const char* name) noexcept;
// Finishes the archive and frees the writer: a DString holding the archive's
// bytes, or null (reported) when it cannot be finished.
DString* zip_writer_finish(zip_heap_writer* writer) noexcept;
// Frees a writer without finishing it.
void zip_writer_discard(zip_heap_writer* writer) noexcept;

// --- zip archives read from memory --------------------------------------------
// What one member may hold when it is unpacked to a folder, whatever its
// header declares; members read into memory as text (a map, a document's
// content) are held to kZipTextMemberLimit unless the caller says otherwise.
inline constexpr std::uint64_t kZipMemberLimit = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kZipTextMemberLimit = std::uint64_t{64} << 20;

// Opens and checks the archive, then reads the member `name` into `out`
// (replacing its text). False, with `out` unchanged, when the archive is
// corrupt or truncated, the member is missing, or its data is bad; false too,
// reported, when its header declares more than `limit` bytes (checked before
// anything is inflated; that size is then left in `*too_large`, which is 0
// otherwise) or it inflates to more than its header declares.
bool zip_extract_member(const char* bytes, std::size_t length, const char* name, DString* out,
                        std::uint64_t limit = kZipTextMemberLimit,
                        std::uint64_t* too_large = nullptr) noexcept;
// Unpacks every member under `folder` (created when missing). Refuses the whole
// archive, writing nothing, when a member names an absolute path, a ".."
// component or a symbolic link.
bool zip_extract_all(const char* bytes, std::size_t length, const char* folder) noexcept;

#endif  // MARKUP_FILES_H_
