#include "preview/engine/paths.h"

#include <QDir>
#include <QFileInfo>

namespace preview {

QString parentFolderOfPath(const QString& path, const QString& other) {
  if (path.isNull()) return other;
  if (other.isNull() || other == path) return QFileInfo(path).path();
  qsizetype common = 0;
  const qsizetype limit = std::min(path.size(), other.size());
  while (common < limit && path[common] == other[common]) ++common;
  QString candidate = path.left(common);
  while (candidate.endsWith(u'/')) candidate.chop(1);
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

}  // namespace preview
