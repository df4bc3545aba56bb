// support_files.h: reading the files the program keeps beside its documents
// (themes, expansions, word lists, spelling dictionaries). Each kind has a
// bound on its size; a file past it is skipped, never read, with one line
// naming it in the system log (once in a run), so that a huge file in the
// support folder neither stops the start nor an open.
//
// Thread safety: every function may be called from any thread.
#ifndef PLATFORM_WIDGETS_SUPPORT_FILES_H_
#define PLATFORM_WIDGETS_SUPPORT_FILES_H_

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace platform {

// Whether the file is larger than `limit` bytes; when it is, logs
// "Skipping the <kind> file '<path>': it is larger than <limit> bytes."
// unless it named that file before.
bool supportFileTooLarge(const QString& path, std::int64_t limit, const char* kind);

// The bytes of a regular file; nothing when it cannot be read or is larger
// than `limit` bytes, which is logged as above before anything is read.
std::optional<QByteArray> readSupportFile(const QString& path, std::int64_t limit,
                                          const char* kind);

}  // namespace platform

#endif  // PLATFORM_WIDGETS_SUPPORT_FILES_H_
