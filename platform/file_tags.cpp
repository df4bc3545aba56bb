/*
 * Stores a file's tags as one comma-joined UTF-8 value in an extended attribute and splits it
 * again on reading. Both directions trim each name, bring it to NFC and drop it when nothing is
 * left.
 */
#include "platform/file_tags.h"

#include <sys/xattr.h>

#include <QByteArray>
#include <QFile>
#include <cerrno>

namespace platform {

namespace {
constexpr char kTagsAttribute[] = "user.xdg.tags";
}  // namespace

QStringList fileTags(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  QByteArray value;
  for (;;) {
    // A null buffer of size 0 only asks for the value's length; an error and an empty value both
    // read as no tags.
    const ssize_t size = ::getxattr(name.constData(), kTagsAttribute, nullptr, 0);
    if (size <= 0) return {};
    value.resize(size);
    const ssize_t read = ::getxattr(name.constData(), kTagsAttribute, value.data(), size_t(size));
    if (read >= 0) {
      value.resize(read);
      break;
    }
    if (errno != ERANGE) return {};  // grew between the two calls: try again
  }
  QStringList tags;
  // A value of "a, ,b" gives the two tags "a" and "b".
  for (const QString& part : QString::fromUtf8(value).split(QLatin1Char(','))) {
    const QString tag = part.trimmed().normalized(QString::NormalizationForm_C);
    if (!tag.isEmpty()) tags.append(tag);
  }
  return tags;
}

bool setFileTags(const QString& path, const QStringList& tags) {
  const QByteArray name = QFile::encodeName(path);
  QStringList names;
  for (const QString& tag : tags) {
    const QString n = tag.trimmed().normalized(QString::NormalizationForm_C);
    if (!n.isEmpty()) names.append(n);
  }
  // ENODATA means there was no attribute to remove, so it counts as success.
  if (names.isEmpty())
    return ::removexattr(name.constData(), kTagsAttribute) == 0 || errno == ENODATA;
  const QByteArray value = names.join(QLatin1Char(',')).toUtf8();
  return ::setxattr(name.constData(), kTagsAttribute, value.constData(), size_t(value.size()), 0) ==
         0;
}

}  // namespace platform
