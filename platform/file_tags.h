// file_tags.h: the tags of a file, kept in its extended attribute
// "user.xdg.tags" as comma-separated UTF-8 names. Names are read and written in
// Unicode canonical composition (NFC). A file system without user attributes,
// a missing file or a file without the attribute reads as no tags.
// Thread-safe (plain system calls).
#ifndef PLATFORM_FILE_TAGS_H_
#define PLATFORM_FILE_TAGS_H_

#include <QString>
#include <QStringList>

namespace platform {

// The file's tag names, in stored order, blanks around each trimmed, empty
// names dropped.
QStringList fileTags(const QString& path);
// Replaces the file's tags (an empty list removes the attribute); false when
// the attribute cannot be written.
bool setFileTags(const QString& path, const QStringList& tags);

}  // namespace platform

#endif  // PLATFORM_FILE_TAGS_H_
