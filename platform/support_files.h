// support_files.h: reading the files the program keeps beside its documents
// (installed resource copies, themes, style sheets, expansions, word lists,
// spelling dictionaries). Each kind has a bound on its size. Only a regular
// file (after links are followed) that can be read and is within its bound is
// read; any other (a FIFO, a device, a link to one, a folder, an unreadable
// file, one past the bound) is skipped, never waited on, with one line naming
// it in the system log (once in a run), so that no support file stops the
// start or an open. A FIFO or a device is never opened: a writer waiting on
// the FIFO stays waiting, and the device is not acted on. A file that does not exist is nothing to
// skip: it is not logged.
//
// Thread safety: every function may be called from any thread.
#ifndef PLATFORM_SUPPORT_FILES_H_
#define PLATFORM_SUPPORT_FILES_H_

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace platform {

// The largest style sheet read: one is tens of kilobytes, and even a whole
// framework's stays far below this.
inline constexpr std::int64_t kStyleSheetFileLimit = std::int64_t{16} << 20;

// The bytes of a regular file of at most `limit` bytes, read without ever
// blocking (see the file comment); nothing otherwise, and then, when the path
// names anything, "Skipping the <kind> file '<path>': <why>." is logged
// unless that file was named before.
std::optional<QByteArray> readSupportFile(const QString& path, std::int64_t limit,
                                          const char* kind);

// As readSupportFile, with nothing logged: when the path names something that
// is not read, *why says why ("it is a FIFO, not a regular file"); it is
// empty when nothing is there.
std::optional<QByteArray> readSupportFileQuietly(const QString& path, std::int64_t limit,
                                                 QString* why);

}  // namespace platform

#endif  // PLATFORM_SUPPORT_FILES_H_
