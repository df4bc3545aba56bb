/*
 * Finds a folder shared by two paths, resolves relative paths, and tells whether a path names a
 * file with few stat calls. The cache keeps two maps: folder stamps, which serve one round, and
 * answers, each stored with the stamp its folder had then. isFile gets the folder's stamp first
 * and stats the path itself only when it is new or the stamps differ. Without newRound between
 * rounds, old stamps go on being used.
 */
#include "preview/engine/paths.h"

#include <QDir>
#include <QFileInfo>
#include <utility>

namespace preview {

QString parentFolderOfPath(const QString& path, const QString& other) {
  if (path.isNull()) return other;
  if (other.isNull() || other == path) return QFileInfo(path).path();
  qsizetype common = 0;
  const qsizetype limit = std::min(path.size(), other.size());
  while (common < limit && path[common] == other[common]) ++common;
  QString candidate = path.left(common);
  while (candidate.endsWith(u'/')) candidate.chop(1);
  // The common text can end inside a name: /a/bc/x and /a/bd/y share /a/b, which may exist as a
  // folder of its own. The slash test rejects it, and the cut goes back to /a.
  while (candidate.size() >= 2) {
    if (QFileInfo::exists(candidate) && path.startsWith(candidate + u'/')) return candidate;
    const qsizetype slash = candidate.lastIndexOf(u'/');
    candidate.truncate(slash < 0 ? 0 : slash);
  }
  return candidate;
}

QString standardizedPath(const QString& folder, const QString& path) {
  if (QDir::isAbsolutePath(path)) return QDir::cleanPath(path);
  return QDir::cleanPath(folder + u'/' + path);
}

// --- existence ---------------------------------------------------------------------

bool FileExistenceCache::Stamp::operator==(const Stamp& o) const {
  return exists == o.exists && device == o.device && inode == o.inode &&
         modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
}

// A failed stat gives the default stamp, so a folder that stays missing compares as unchanged.
FileExistenceCache::Stamp FileExistenceCache::stampOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {true, info.st_dev, info.st_ino, info.st_mtim};
}

bool FileExistenceCache::newRound() {
  bool same = std::exchange(m_hadRound, true);
  for (const auto& [folder, stamp] : m_folders) {
    if (!same) break;
    same = stampOf(folder.empty() ? std::string("/") : folder) == stamp;
  }
  // Stamps just found the same serve this round as they are.
  if (!same) m_folders.clear();
  // Answers for paths no longer asked about go now and then.
  if (m_answers.size() > 100'000) m_answers.clear();
  return same;
}

const FileExistenceCache::Stamp& FileExistenceCache::folderStamp(std::string_view folder) {
  if (auto at = m_folders.find(folder); at != m_folders.end()) return at->second;
  const Stamp stamp = stampOf(std::string(folder.empty() ? std::string_view("/") : folder));
  return m_folders.emplace(std::string(folder), stamp).first->second;
}

bool FileExistenceCache::isFile(const std::string& path) {
  // For /x.txt the slash is at 0 and the folder name is empty; folderStamp stats "/" for it.
  const std::size_t slash = path.rfind('/');
  const Stamp& folder = folderStamp(
      slash == std::string::npos ? std::string_view(".") : std::string_view(path).substr(0, slash));
  auto [at, added] = m_answers.try_emplace(path);
  if (added || !(at->second.folder == folder)) {
    struct stat info {};
    at->second = {folder, ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)};
  }
  return at->second.isFile;
}

}  // namespace preview
