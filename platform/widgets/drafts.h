// drafts.h: the drafts that keep edited text over a quit that cannot ask (a
// signal, a session that ends without questions), one file each in a folder
// of the program's own, offered back at the next start.
//
// Format: a draft file ("draft-" and 32 hexadecimal digits, ".json") starts
// with one line of compact JSON: "version" (2), the document's "name",
// "type" and "path" (empty: untitled), the "stamp" and "digest" of the file
// version the document held, "textSize" and, when the draft knows the file
// text its edits were made on, "baseSize" (64-bit figures as decimal
// strings); an untitled window that holds a text kept beside its file's
// window names that file in "keptFrom". The text's UTF-8 bytes follow the
// line, then the base's. A file of the first format, one JSON object without
// a version that holds the "text" and no base, is still read.
//
// Ownership: each draft has a lock file beside it ("draft-....lock") that the
// instance holding the draft keeps locked (flock) while it runs; the system
// releases it when the process ends however it ends. An instance writes and
// removes only drafts it holds, and takes over at its start only the drafts
// no running instance holds.
//
// The folder: no component below `root` may be a symbolic link (checked on
// every use with O_NOFOLLOW, one line on standard error when one is), and
// the only mode ever changed is the drafts folder's own (to 0700). Drafts are
// written to a temporary file in the folder, flushed and renamed over the
// old one. Each write, and touch(), dates the draft after every draft this
// process kept before it (to the nanosecond, however fast they follow each
// other), so that the drafts' modification times give the order they were
// kept in. Main thread only.
#ifndef PLATFORM_WIDGETS_DRAFTS_H_
#define PLATFORM_WIDGETS_DRAFTS_H_

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "platform/regular_file.h"
#include "platform/widgets/document.h"

namespace platform {

struct Draft {
  int version = 2;  // of the file it was read from
  QString name;     // the document's display name
  QString type;
  QString path;                    // the document's file; empty while untitled
  QByteArray text;                 // UTF-8
  QByteArray base;                 // the file's text the edits were made on; null when not known
  std::optional<FileStamp> stamp;  // the file version the document held
  FileDigest digest;
  QString keptFrom;  // untitled: the file whose text it was kept beside
};

class Drafts {
 public:
  static constexpr int kVersion = 2;
  // `root`: the folder below which no component of `folder` may be a link
  // (empty: the folder's parent).
  explicit Drafts(QString folder, QString root = {});
  ~Drafts();  // the locks go; the drafts stay on disk
  Drafts(const Drafts&) = delete;
  Drafts& operator=(const Drafts&) = delete;

  QString folder() const { return m_folder; }
  // Moves to another folder; the drafts held in the old one stay there, free.
  void setFolder(const QString& folder, const QString& root = {});

  // A fresh draft name.
  static QString newName();
  static bool isDraftName(const QString& name);
  // Whether this instance holds the draft.
  bool holds(const QString& name) const { return m_locks.count(name) != 0; }
  // Writes the draft under the name, which this instance holds from then on
  // (refused when another instance holds it; a lock that another instance's
  // start holds for a moment, as it sweeps lock files, is waited for
  // briefly); false with a line on standard error and *error set when it
  // could not be written. *busy: another instance holds it.
  bool write(const QString& name, const Draft& draft, QString* error = nullptr,
             bool* busy = nullptr);
  // Called before each new try at a lock another process holds, with the
  // number of tries so far: a short sleep, which tests replace.
  std::function<void(int tries)> waitForLock;
  // Removes a draft this instance holds (another's is left alone).
  void remove(const QString& name);
  // Leaves a held draft on disk, free for the next start.
  void release(const QString& name);
  // Lets go of every draft, as the end of the process does.
  void releaseAll();
  // Dates a held draft now, as a write now would: it is the one kept last.
  // False when it is not held or its time cannot be set.
  bool touch(const QString& name);

  // The drafts in the folder that this instance does not hold, in the order
  // they were kept, oldest first (by modification time, to the nanosecond;
  // lock files left without a draft go; *error set when the folder is there
  // but cannot be used); take() takes each over.
  std::vector<QString> unheld(QString* error = nullptr);
  // Takes over the draft: true when this instance holds it then. False when
  // a running instance holds it, the draft is gone, or (with *error set) its
  // lock file cannot be used (a symbolic link, a folder) or made.
  bool take(const QString& name, QString* error = nullptr);
  // The header of a held draft: everything but the text and base; nullopt
  // with *error set when it cannot be read. *size: the bytes its text and
  // base take.
  std::optional<Draft> readHeader(const QString& name, std::int64_t* size, QString* error);
  // The whole draft; nullopt with *error set when it cannot be read, or
  // (with *tooLarge) when its text and base take more than `largest` bytes.
  std::optional<Draft> read(const QString& name, std::int64_t largest, QString* error,
                            bool* tooLarge = nullptr);

  // The encoding, for tests.
  static QByteArray encode(const Draft& draft);

 private:
  // The folder, opened without following a link below the root (made when
  // `create`); -1 with *error set when it cannot be.
  int openFolder(bool create, QString* error) const;
  int openDraft(const QString& name, QString* error) const;
  std::optional<Draft> readFrom(int fd, const QString& path, std::int64_t largest, bool headerOnly,
                                std::int64_t* size, QString* error, bool* tooLarge);
  QString m_folder;
  QString m_root;
  std::map<QString, int> m_locks;  // held drafts and their locked descriptors
};

}  // namespace platform

#endif  // PLATFORM_WIDGETS_DRAFTS_H_
