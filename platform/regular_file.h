// regular_file.h: reading a file whole when it is a regular file, without
// ever waiting on a FIFO or reading a device, within a bound on its size; the
// sentence that refuses a file too large to open; and the digest that tells
// two versions of a file's bytes apart.
//
// Thread safety: every function may be called from any thread.
#ifndef PLATFORM_REGULAR_FILE_H_
#define PLATFORM_REGULAR_FILE_H_

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <future>
#include <optional>

#include "platform/memory_budget.h"

namespace platform {

// The digest of a file's bytes (XXH3, 128 bits) and their number: enough to
// tell whether a file still holds the bytes a program read or wrote, at
// memory speed; no defence against bytes made to collide.
struct FileDigest {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::int64_t size = -1;  // -1: no digest
  bool operator==(const FileDigest&) const = default;
  static FileDigest of(QByteArrayView bytes);
  // The digest of what is read from the descriptor to its end, when that is
  // `size` bytes; nullopt when a read fails or gives another number.
  static std::optional<FileDigest> ofDescriptor(int fd, std::int64_t size);
  // The digest taken on the background queue, for bytes many enough to be
  // worth it (fewer are hashed at once). The task shares the bytes: those of
  // QByteArray::fromRawData() must outlive it (wait on the future).
  static std::future<FileDigest> aside(const QByteArray& bytes);
};

// Reads a regular file whole. A folder, a FIFO, a device or an unreadable file
// answers nullopt with *error set; a FIFO or a device (or a link to one) is
// never opened: the type is checked before the open and again after it. A file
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

}  // namespace platform

#endif  // PLATFORM_REGULAR_FILE_H_
