// export.h: what export adds around the writers: file-wrapper trees (a zip
// package opened into its members) and the HTML page with CSS and math and
// highlighting links.
#ifndef PREVIEW_ENGINE_EXPORT_H_
#define PREVIEW_ENGINE_EXPORT_H_

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace preview {

// A file or a folder of files in memory, named as it would be written.
struct FileWrapper {
  enum class Kind { regularFile, directory };
  Kind kind = Kind::regularFile;
  QString preferredFilename;
  QByteArray contents;                                 // regular files
  std::vector<std::unique_ptr<FileWrapper>> children;  // directories

  static std::unique_ptr<FileWrapper> regularFile(QByteArray contents);
  static std::unique_ptr<FileWrapper> directory();
};

// Most bytes that one archive may expand to; larger archives are refused.
inline constexpr std::uint64_t kMaxZipExpandedBytes = std::uint64_t{1} << 30;

// A directory holding every member of the zip archive as a direct child under
// its full name inside the archive (folders as empty directories). Members
// whose names are absolute or contain a ".." component, and members that do
// not read back at their declared size, are left out. Null when the archive
// cannot be opened or expands past kMaxZipExpandedBytes.
std::unique_ptr<FileWrapper> fileWrapperFromZip(const QByteArray& zip);

// Who the page with the math and highlighting links is for. An exported file
// links the published files on the hosts, with the SHA-384 digests of the
// settings below (defaults in export.cpp), unless kExportLinksLocalKey asks
// for the system's local copies (file URLs). The preview always uses the
// local copies, and its head carries only their style sheets: the preview's
// own script runs the libraries.
enum class LinkTarget { preview, exportedFile };
inline constexpr const char kExportLinksLocalKey[] = "QVExportLinksToLocalCopies";
inline constexpr const char kKaTeXHostKey[] = "QVKaTeXLinkHost";
inline constexpr const char kScriptsHostKey[] = "QVScriptLinkHost";

// The HTML with a head of: the CSS file inlined (when the path is not null
// and QVIncludeCSS is on), then the KaTeX, MathJax and highlight.js links as
// their settings ask. Inserted after the first "<head>"; a fragment becomes a
// whole page.
QString pageWithCSS(const QString& cssPath, const QString& html, LinkTarget target);

}  // namespace preview

#endif  // PREVIEW_ENGINE_EXPORT_H_
