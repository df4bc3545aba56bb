// paths.h: path functions shared by the wrapper and the editor.
#ifndef PREVIEW_ENGINE_PATHS_H_
#define PREVIEW_ENGINE_PATHS_H_

#include <QString>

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

}  // namespace preview

#endif  // PREVIEW_ENGINE_PATHS_H_
