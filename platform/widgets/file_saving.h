// file_saving.h: writing a file so that a crash, a full disk or a refused
// permission never leaves it half-written, and file tags. Reading files that
// may not be regular files is platform/regular_file.h's, included here.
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
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <functional>

#include "platform/regular_file.h"

namespace platform {

// What a write did: true when the file holds the bytes.
struct WriteResult {
  bool ok = false;
  FileDigest digest;            // of the bytes written, when ok
  bool replaceRefused = false;  // mayReplace answered false
  explicit operator bool() const { return ok; }
};

// Writes data to path atomically (see the file comment). On failure sets
// *error to a sentence naming the cause. mayReplace, when given, is asked
// just before the rename whether the file there may still be replaced; when
// it answers false nothing is replaced and the save fails. The digest is
// taken beside the write, on the background queue.
WriteResult writeFileAtomically(const QString& path, const QByteArray& data, QString* error,
                                const std::function<bool()>& mayReplace = {});

// Writes all of data to the descriptor, again where a write is cut short or
// interrupted; on failure *error (when given) is the errno.
bool writeAll(int fd, QByteArrayView data, int* error = nullptr);

// Tests: called with the target once its new contents are written, just
// before mayReplace is asked and the rename; an empty function removes it.
void setBeforeReplaceHookForTesting(std::function<void(const QString& target)> hook);

// Whether the path names a temporary file of writeFileAtomically (never to be
// opened as a document).
bool isTemporarySavePath(const QString& path);

// The file's tags, trimmed, NFC, without duplicates, in stored order.
QStringList fileTags(const QString& path);
// Replaces the file's tags; an empty list removes the attribute.
bool setFileTags(const QString& path, const QStringList& tags);

}  // namespace platform

#endif  // PLATFORM_WIDGETS_FILE_SAVING_H_
