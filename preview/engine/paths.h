// paths.h: path functions shared by the wrapper and the editor.
#ifndef PREVIEW_ENGINE_PATHS_H_
#define PREVIEW_ENGINE_PATHS_H_

#include <sys/stat.h>

#include <QString>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace preview {

// The nearest existing folder holding both paths: null when both are null;
// `other` when only `path` is null; the folder of `path` when `other` is null
// or equal to it; otherwise the longest common leading part of the two,
// without a trailing slash, shortened one component at a time until it is an
// existing path that `path` continues with a slash, or until it is shorter
// than two characters.
QString parentFolderOfPath(const QString& path, const QString& other);

// `path` resolved against `folder` (when relative) with "." and ".."
// components removed.
QString standardizedPath(const QString& folder, const QString& path);

// Answers whether paths name existing files that are not folders, stating a
// path again only when its folder changed (entries added, removed or renamed)
// since the last answer. A folder is stated once per round. One thread.
class FileExistenceCache {
 public:
  // Starts a round: folders are stated anew. True when a round came before
  // and every folder it stated is as it was then, so that each of its answers
  // holds again.
  bool newRound();
  bool isFile(const std::string& path);

 private:
  struct Stamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    bool operator==(const Stamp& o) const;
  };
  struct Answer {
    Stamp folder;
    bool isFile = false;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  static Stamp stampOf(const std::string& path);
  const Stamp& folderStamp(std::string_view folder);

  bool m_hadRound = false;

  std::unordered_map<std::string, Stamp, Hash, std::equal_to<>> m_folders;  // this round's
  std::unordered_map<std::string, Answer, Hash, std::equal_to<>> m_answers;
};

}  // namespace preview

#endif  // PREVIEW_ENGINE_PATHS_H_
