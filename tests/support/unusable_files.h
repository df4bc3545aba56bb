// unusable_files.h: what stands at a file's path in place of a regular file
// the program can read: a FIFO, links to devices, a link to a FIFO, a folder,
// a file without read permission and one whose reading fails. Tests put each
// where the program reads a file and check that it is skipped, never waited
// on or read without end.
#ifndef TESTS_SUPPORT_UNUSABLE_FILES_H_
#define TESTS_SUPPORT_UNUSABLE_FILES_H_

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <string>

namespace unusable_files {

enum class Kind { fifo, zeroDevice, randomDevice, fifoLink, folder, noPermission, failingRead };

struct Object {
  const char* what;
  Kind kind;
};

inline constexpr Object kObjects[] = {
    {"a FIFO", Kind::fifo},
    {"a link to /dev/zero", Kind::zeroDevice},
    {"a link to /dev/urandom", Kind::randomDevice},
    {"a link to a FIFO", Kind::fifoLink},
    {"a folder", Kind::folder},
    {"a file without read permission", Kind::noPermission},
    {"a link to a file whose reading fails (/proc/self/mem)", Kind::failingRead},
};

// Whether the object can stand for an unreadable file here: permissions do
// not bind root, who reads a file of mode 000.
inline bool available(Kind kind) { return kind != Kind::noPermission || ::geteuid() != 0; }

// Makes the object at path, whose folder exists; a link to a FIFO points at
// path + ".fifo". False when it could not be made.
inline bool make(Kind kind, const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  switch (kind) {
    case Kind::fifo:
      return ::mkfifo(native.constData(), 0644) == 0;
    case Kind::zeroDevice:
      return ::symlink("/dev/zero", native.constData()) == 0;
    case Kind::randomDevice:
      return ::symlink("/dev/urandom", native.constData()) == 0;
    case Kind::fifoLink: {
      const QByteArray target = QFile::encodeName(path + ".fifo");
      return ::mkfifo(target.constData(), 0644) == 0 &&
             ::symlink(target.constData(), native.constData()) == 0;
    }
    case Kind::folder:
      return QDir().mkdir(path);
    case Kind::noPermission: {
      QFile file(path);
      return file.open(QIODevice::WriteOnly) && file.write("{}") == 2 &&
             ::chmod(native.constData(), 0) == 0;
    }
    case Kind::failingRead:
      return ::symlink("/proc/self/mem", native.constData()) == 0;
  }
  return false;
}

// How many times the log names the path in quotes, as a skipped file's line does.
inline int linesNaming(const std::string& log, const QString& path) {
  const std::string quoted = "'" + path.toStdString() + "'";
  int lines = 0;
  for (std::size_t at = log.find(quoted); at != std::string::npos; at = log.find(quoted, at + 1))
    ++lines;
  return lines;
}

}  // namespace unusable_files

#endif  // TESTS_SUPPORT_UNUSABLE_FILES_H_
