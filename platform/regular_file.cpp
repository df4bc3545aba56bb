#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/dispatch.h"
#include "platform/fresh_memory.h"

namespace platform {
namespace {

QString cause(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString quoted(const QString& path) {
  return QStringLiteral("\u201C%1\u201D").arg(QFileInfo(path).fileName());
}

}  // namespace

FileDigest FileDigest::of(QByteArrayView bytes) {
  const XXH128_hash_t hash = XXH3_128bits(bytes.data(), static_cast<std::size_t>(bytes.size()));
  return {hash.high64, hash.low64, bytes.size()};
}

std::optional<FileDigest> FileDigest::ofDescriptor(int fd, std::int64_t size) {
  const std::unique_ptr<XXH3_state_t, XXH_errorcode (*)(XXH3_state_t*)> state(XXH3_createState(),
                                                                              XXH3_freeState);
  if (!state || XXH3_128bits_reset(state.get()) != XXH_OK) throw std::bad_alloc();
  std::int64_t read = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    read += n;
    if (read > size) return std::nullopt;
    XXH3_128bits_update(state.get(), buffer, static_cast<std::size_t>(n));
  }
  if (read != size) return std::nullopt;
  const XXH128_hash_t hash = XXH3_128bits_digest(state.get());
  return FileDigest{hash.high64, hash.low64, size};
}

std::future<FileDigest> FileDigest::aside(const QByteArray& bytes) {
  // Below this the hand-over to another thread costs more than the hashing.
  constexpr qsizetype kAsideBytes = qsizetype(1) << 20;
  auto promise = std::make_shared<std::promise<FileDigest>>();
  std::future<FileDigest> digest = promise->get_future();
  if (bytes.size() < kAsideBytes)
    promise->set_value(of(bytes));
  else
    backgroundAsync([promise, bytes] { promise->set_value(of(bytes)); });
  return digest;
}

QString tooLargeToOpen(const QString& path, std::int64_t size, std::int64_t largest,
                       std::optional<MemoryBound> bound, FileSize sizeIs) {
  const QLocale locale;
  auto amount = [&](std::int64_t bytes) {
    return locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
  };
  // The largest size rounded down to the digit shown: a file of the size
  // named opens (9.77 MB reads 9.7 MB, not 9.8 MB).
  auto atMost = [&](std::int64_t bytes) {
    std::int64_t unit = 1;
    while (bytes / unit >= 1000) unit *= 1000;
    return amount(unit < 1000 ? bytes : bytes - bytes % (unit / 10));
  };
  QString room;
  switch (bound ? *bound : leastBound(currentMemoryFigures())) {
    case MemoryBound::machineFree:
      room = QStringLiteral("the memory this computer has free can hold a document of at most %1");
      break;
    case MemoryBound::cgroupLimit:
      room = QStringLiteral(
          "the memory limit set for this program leaves room for a document of at most %1");
      break;
    case MemoryBound::addressSpace:
      room = QStringLiteral(
          "the address space this program may use leaves room for a document of at most %1");
      break;
    case MemoryBound::none:
      room = QStringLiteral("a document of at most %1 can be opened");
      break;
  }
  QString holds;
  switch (sizeIs) {
    case FileSize::exact:
      holds = QStringLiteral("it holds %1");
      break;
    case FileSize::moreThan:
      holds = QStringLiteral("it holds more than %1");
      break;
    case FileSize::mapDeclares:
      holds = QStringLiteral("its map declares %1 of text");
      break;
  }
  return QStringLiteral("%1 is too large to open: %2, and %3.")
      .arg(quoted(path), holds.arg(amount(size)), room.arg(atMost(largest)));
}

std::optional<QByteArray> readRegularFile(const QString& path, QString* error, std::int64_t largest,
                                          bool* tooLarge, std::optional<MemoryBound> bound) {
  if (tooLarge) *tooLarge = false;
  auto fail = [&](const QString& text) -> std::optional<QByteArray> {
    if (error) *error = text;
    return std::nullopt;
  };
  auto refuse = [&](const QString& text) {
    if (tooLarge) *tooLarge = true;
    return fail(text);
  };
  // The sentence may read the memory figures: it is made only when asked for.
  auto refuseTooLarge = [&](std::int64_t size, FileSize sizeIs) {
    return refuse(error ? tooLargeToOpen(path, size, largest, bound, sizeIs) : QString());
  };
  auto notRegular = [&](const struct stat& st) {
    return fail(S_ISDIR(st.st_mode)
                    ? QStringLiteral("%1 is a folder.").arg(quoted(path))
                    : QStringLiteral("%1 is not a regular file.").arg(quoted(path)));
  };
  const std::string native = QFile::encodeName(path).toStdString();
  // The type first (links followed): opening a FIFO would release a writer
  // waiting on it, and opening a device can act on it.
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0)
    return fail(QStringLiteral("Could not open %1: %2.").arg(quoted(path), cause(errno)));
  if (!S_ISREG(st.st_mode)) return notRegular(st);
  // O_NONBLOCK: should the path be replaced by a FIFO meanwhile, the open
  // does not wait for a writer; fstat then refuses it.
  const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(QStringLiteral("Could not open %1: %2.").arg(quoted(path), cause(errno)));
  const std::unique_ptr<const int, void (*)(const int*)> closer(&fd,
                                                                [](const int* f) { ::close(*f); });
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return notRegular(st);
  largest = std::max<std::int64_t>(largest, 0);
  if (st.st_size > largest) return refuseTooLarge(st.st_size, FileSize::exact);
  // Read straight into the buffer, sized by the file (one byte more, to see
  // its end); a file that grows meanwhile, or tells no size, is read on up to
  // one byte past the largest size.
  QByteArray data;
  qsizetype used = 0;
  try {
    data.resize(static_cast<qsizetype>(std::max<off_t>(st.st_size, 0)) + 1);
    prepareForWriting(data.data(), std::size_t(data.size()));
    for (;;) {
      if (used == data.size()) {
        if (used > largest) break;
        const qsizetype growth = std::max<qsizetype>(data.size(), 65536);
        data.resize(data.size() + std::min<std::int64_t>(growth, largest - used + 1));
      }
      const ssize_t n =
          ::read(fd, data.data() + used, static_cast<std::size_t>(data.size() - used));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(QStringLiteral("Could not read %1: %2.").arg(quoted(path), cause(errno)));
      }
      if (n == 0) break;
      used += n;
    }
  } catch (const std::bad_alloc&) {
    return refuse(QStringLiteral("There is not enough memory to open %1.").arg(quoted(path)));
  }
  // The read stopped one byte past the largest size.
  if (used > largest) return refuseTooLarge(largest, FileSize::moreThan);
  data.resize(used);
  return data;
}

}  // namespace platform
