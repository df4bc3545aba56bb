// The support-file reader over whatever stands at a path in place of a
// readable regular file within its bound: each is skipped with one line that
// says why, and a FIFO is never opened, so a writer waiting on it stays
// waiting. A link to a regular file is read.
#include "platform/support_files.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <string>

#include "tests/support/unusable_files.h"

namespace {

using unusable_files::Kind;

// The opens of one file, seen through inotify: opening it to watch is no open.
class OpenWatch {
 public:
  explicit OpenWatch(const QString& path) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), IN_OPEN);
  }
  ~OpenWatch() { ::close(m_fd); }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool watching() const { return m_fd >= 0 && m_watch >= 0; }
  bool opened() const {
    alignas(inotify_event) char events[4096];
    return ::read(m_fd, events, sizeof events) > 0;
  }

 private:
  int m_fd;
  int m_watch = -1;
};

TEST(SupportFiles, WhatIsNoReadableFileIsSkippedWithItsReasonAndAFifoIsNeverOpened) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  constexpr std::int64_t kLimit = 64;
  const struct {
    const char* what;
    Kind kind;
    const char* reason;
  } cases[] = {
      {"a FIFO", Kind::fifo, "it is a FIFO, not a regular file"},
      {"a link to a FIFO", Kind::fifoLink, "it is a FIFO, not a regular file"},
      {"a link to /dev/zero", Kind::zeroDevice, "it is a device, not a regular file"},
      {"a link to /dev/urandom", Kind::randomDevice, "it is a device, not a regular file"},
      {"a folder", Kind::folder, "it is a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = dir.filePath(QString::fromLatin1(c.what).replace('/', '_'));
    ASSERT_TRUE(unusable_files::make(c.kind, path));
    const OpenWatch fifo(c.kind == Kind::fifoLink ? path + ".fifo" : path);
    const bool isFifo = c.kind == Kind::fifo || c.kind == Kind::fifoLink;
    ASSERT_TRUE(!isFifo || fifo.watching());

    testing::internal::CaptureStderr();
    EXPECT_FALSE(platform::readSupportFile(path, kLimit, "theme"));
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(unusable_files::linesNaming(log, path), 1) << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
    EXPECT_FALSE(isFifo && fifo.opened()) << "a writer waiting on it would be released";
  }

  // A regular file past the bound, and one within it behind a link.
  const QString large = dir.filePath("large.theme");
  const QString fine = dir.filePath("fine.theme");
  const QString link = dir.filePath("link.theme");
  for (const auto& [path, bytes] :
       {std::pair{large, QByteArray(kLimit + 1, 'x')}, std::pair{fine, QByteArray(kLimit, 'y')}}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }
  ASSERT_EQ(::symlink(QFile::encodeName(fine).constData(), QFile::encodeName(link).constData()), 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(platform::readSupportFile(large, kLimit, "theme"));
  EXPECT_EQ(platform::readSupportFile(link, kLimit, "theme"), QByteArray(kLimit, 'y'));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(unusable_files::linesNaming(log, large), 1) << log;
  EXPECT_NE(log.find("it is larger than 64 bytes"), std::string::npos) << log;
  EXPECT_EQ(unusable_files::linesNaming(log, link), 0) << log;
}

}  // namespace
