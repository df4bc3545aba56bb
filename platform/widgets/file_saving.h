// file_saving.h: writing a file so that a crash, a full disk or a refused
// permission never leaves it half-written, and reading files that may not be
// regular files.
//
// writeFileAtomically() writes the bytes to a temporary file in the target's
// folder (named by temporarySavePath's pattern), flushes it to the disk, gives
// it the target's permissions and user extended attributes (the tags among
// them), renames it over the target and flushes the folder. A symbolic link is
// followed: the file it points to is replaced and the link stays. On any
// failure the temporary file is removed and the target is untouched. Leftover
// temporary files of the same target from an earlier crash are removed by the
// next save.
//
// File tags live in the extended attribute "user.xdg.tags", comma-separated
// UTF-8, each tag trimmed and in NFC form. A file system without user
// attributes reads as no tags.
//
// Thread safety: every function may be called from any thread.
#ifndef PLATFORM_WIDGETS_FILE_SAVING_H_
#define PLATFORM_WIDGETS_FILE_SAVING_H_

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "platform/memory_budget.h"

namespace platform {

// Writes data to path atomically (see the file comment). On failure answers
// false and sets *error to a sentence naming the cause.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error);

// Whether the path names a temporary file of writeFileAtomically (never to be
// opened as a document).
bool isTemporarySavePath(const QString& path);

// Reads a regular file whole. A folder, a FIFO, a device or an unreadable file
// answers nullopt with *error set; the read never blocks on a FIFO. A file
// larger than `largest` bytes is refused before any of it is read (or, when
// it grows while it is read or tells no size, as soon as it passes that
// size), and so is one whose buffer cannot be allocated; both also set
// *tooLarge. `bound` is what set `largest`, for the refusal (see
// tooLargeToOpen).
std::optional<QByteArray> readRegularFile(const QString& path, QString* error,
                                          std::int64_t largest = kUnlimitedMemory,
                                          bool* tooLarge = nullptr,
                                          std::optional<MemoryBound> bound = std::nullopt);

// What a refused file's size is: the file's own, where its reading stopped
// with more to come, or the text a map archive declares for its map.
enum class FileSize { exact, moreThan, mapDeclares };

// The sentence that refuses a file of `size` bytes when at most `largest`
// may be opened: it names the file, both sizes and the bound that set
// `largest` (MemoryBound::none: no memory figure; nullopt: the least bound
// of the memory figures now).
QString tooLargeToOpen(const QString& path, std::int64_t size, std::int64_t largest,
                       std::optional<MemoryBound> bound = std::nullopt,
                       FileSize sizeIs = FileSize::exact);

// The file's tags, trimmed, NFC, without duplicates, in stored order.
QStringList fileTags(const QString& path);
// Replaces the file's tags; an empty list removes the attribute.
bool setFileTags(const QString& path, const QStringList& tags);

}  // namespace platform

#endif  // PLATFORM_WIDGETS_FILE_SAVING_H_
