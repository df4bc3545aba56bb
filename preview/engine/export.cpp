/*
 * Writes the engine's text out in a chosen format and gives the result as bytes or as a tree of
 * in-memory files. Text goes through the engine's source preparation and writer; HTML results then
 * pass through the page builder when a setting or the complete-document flag asks for it, and a
 * text bundle is opened from its zip bytes into a directory tree. The page builder also serves a
 * preview target, which gets local style sheets and no scripts. User settings are read afresh on
 * each call, so a change shows in the next export.
 */
#include "preview/engine/export.h"

#include <zip.h>

#include <QStringList>
#include <cstdlib>

#include "platform/support_files.h"
#include "platform/user_defaults.h"
#include "preview/engine/zrn_engine.h"
#include "preview/engine/zrn_engine_p.h"

namespace preview {
namespace {

using platform::UserDefaults;

// --- links ------------------------------------------------------------------
// One linked file: its path on the network host, the local copy of the system
// package, and the SHA-384 digest of the published file (setting key and
// default). The digests were computed with `openssl dgst -sha384 -binary`
// over the files of the npm packages katex 0.13.20, mathjax 2.7.7 and
// @highlightjs/cdn-assets 11.3.1, which the hosts serve unchanged.
struct LinkedFile {
  // Starts with a slash because it is joined directly to a host setting, which therefore ends
  // without one. The path names a version, so changing it means changing the digest as well.
  const char* networkPath;
  const char* localPath;
  const char* digestKey;
  // The whole integrity value, with its "sha384-" prefix, since it is put into the attribute as it
  // stands. A value set under digestKey replaces it.
  const char* digest;
};

constexpr LinkedFile kKaTeXStyle{
    "/npm/katex@0.13.20/dist/katex.min.css", "/usr/share/javascript/katex/katex.min.css",
    "QVKaTeXStyleDigest",
    "sha384-cRxb1HsKSl8bTfU9fBcGsjktUfQa6w+fwvkYnU8XjFH4Qg8To1+/9OXv5iRzrKX4"};
constexpr LinkedFile kKaTeXScript{
    "/npm/katex@0.13.20/dist/katex.min.js", "/usr/share/javascript/katex/katex.min.js",
    "QVKaTeXScriptDigest",
    "sha384-ov99pRO2tAc0JuxTVzf63RHHeQTJ0CIawbDZFiFTzB07aqFZwEu2pz4uzqL+5OPG"};
constexpr LinkedFile kKaTeXAutoRender{
    "/npm/katex@0.13.20/dist/contrib/auto-render.min.js",
    "/usr/share/javascript/katex/contrib/auto-render.js", "QVKaTeXAutoRenderDigest",
    "sha384-+XBljXPPiv+OzfbB3cVmLHf4hdUFHlWNZN5spNQ7rmHTXpd7WvJum6fIACpNNfIR"};
constexpr LinkedFile kMathJax{
    "/ajax/libs/mathjax/2.7.7/MathJax.js", "/usr/share/javascript/mathjax/MathJax.js",
    "QVMathJaxDigest", "sha384-e/4/LvThKH1gwzXhdbY2AsjR3rm7LHWyhIG5C0jiRfn8AN2eTN5ILeztWw0H9jmN"};
constexpr LinkedFile kHighlightStyle{
    "/ajax/libs/highlight.js/11.3.1/styles/github.min.css",
    "/usr/share/javascript/highlight.js/styles/github.css", "QVHighlightStyleDigest",
    "sha384-eFTL69TLRZTkNfYZOLM+G04821K1qZao/4QLJbet1pP4tcF+fdXq/9CdqAbWRl/L"};
constexpr LinkedFile kHighlightScript{
    "/ajax/libs/highlight.js/11.3.1/highlight.min.js",
    "/usr/share/javascript/highlight.js/highlight.min.js", "QVHighlightScriptDigest",
    "sha384-zDX/4RkDnpVxZkjJjxdzDsT1Kk2XThh7u47fXdgZ1W8AMjb//F4ZK4G4y7oNVHM1"};

// An empty value counts as unset, so clearing a host or digest setting brings back the built-in
// default instead of producing an empty attribute.
QString setting(const char* key, const char* fallback) {
  const QString value = UserDefaults::standard().stringValue(QLatin1String(key));
  return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}

// Builds the attributes of one linked file: its address, and on the network
// its integrity digest and crossorigin. Local files need neither, and a
// cross-origin request for a file URL may be refused.
class Links {
 public:
  // The choice is made once, so all links of one page are of the same kind. For the preview target
  // the setting is not even read.
  explicit Links(LinkTarget target)
      : m_network(target == LinkTarget::exportedFile &&
                  !UserDefaults::standard().boolValue(QLatin1String(kExportLinksLocalKey))) {}

  QString attributes(const char* name, const LinkedFile& file, const char* host,
                     const QString& query = {}) const {
    // The three-argument arg() fills all places in one pass, so a per cent sign in a host setting
    // or query is not taken for a place marker. The query follows the address for local files too.
    QString out =
        QStringLiteral("%1=\"%2%3\"").arg(QLatin1String(name), address(file, host), query);
    if (m_network) {
      out += QStringLiteral(" integrity=\"%1\" crossorigin=\"anonymous\"")
                 .arg(setting(file.digestKey, file.digest));
    }
    return out;
  }

 private:
  QString address(const LinkedFile& file, const char* hostKey) const {
    if (!m_network) return QStringLiteral("file://") + QLatin1String(file.localPath);
    // Compares the text of the keys, not their pointers. Any key other than the KaTeX one gets the
    // second default host, so a third host key would need its own case here.
    const bool katex = QLatin1String(hostKey) == QLatin1String(kKaTeXHostKey);
    return setting(hostKey, katex ? "https://cdn.jsdelivr.net" : "https://cdnjs.cloudflare.com") +
           QLatin1String(file.networkPath);
  }

  bool m_network;
};

// Reads one member in chunks and succeeds only when exactly `size` bytes arrive. On failure `out`
// may hold part of the data, so the caller must drop it. An empty member of declared size 0
// succeeds at the first read.
bool readMember(zip_t* archive, zip_uint64_t index, zip_uint64_t size, QByteArray& out) {
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (!file) return false;
  // Grown as bytes arrive, never sized from the declared size up front.
  constexpr zip_uint64_t kChunk = 64 * 1024;
  out.clear();
  bool ok = true;
  char buffer[kChunk];
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer, kChunk);
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    // Checked before appending, so `out` cannot grow past the declared size. With size 70000, a
    // full first read of 65536 leaves room for 4464 more bytes; one byte beyond that ends the read
    // as a failure.
    if (zip_uint64_t(out.size()) + zip_uint64_t(n) > size) {
      ok = false;  // more than declared
      break;
    }
    out.append(buffer, qsizetype(n));
  }
  zip_fclose(file);
  // The loop catches too many bytes; this comparison catches a member that ends early.
  return ok && zip_uint64_t(out.size()) == size;
}

bool isSafeMemberName(const QString& name) {
  if (name.isEmpty() || name.startsWith(u'/') || name.startsWith(u'\\')) return false;
  // Any first character followed by a colon is refused, not just a letter, so "1:x" fails as well
  // as "C:x".
  if (name.size() > 1 && name[1] == u':') return false;  // a drive letter
  // Works on a copy because replace() changes its string in place. Backslashes count as separators
  // too: "a\..\b" splits into "a", ".." and "b" and is refused, while "a..b" is one component and
  // passes.
  const QStringList parts = QString(name).replace(u'\\', u'/').split(u'/');
  return !parts.contains(QStringLiteral(".."));
}

}  // namespace

// --- file wrappers ----------------------------------------------------------------

std::unique_ptr<FileWrapper> FileWrapper::regularFile(QByteArray contents) {
  auto w = std::make_unique<FileWrapper>();
  w->contents = std::move(contents);
  return w;
}

std::unique_ptr<FileWrapper> FileWrapper::directory() {
  auto w = std::make_unique<FileWrapper>();
  w->kind = Kind::directory;
  return w;
}

std::unique_ptr<FileWrapper> fileWrapperFromZip(const QByteArray& zip) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. The source reads straight from the caller's bytes,
  // so `zip` must stay unchanged until the archive is discarded.
  zip_source_t* source =
      zip_source_buffer_create(zip.constData(), zip_uint64_t(zip.size()), 0, &error);
  zip_t* archive =
      source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
  if (!archive) {
    // The archive takes over the source only when opening succeeds; after a failed open it is
    // still ours to free.
    if (source) zip_source_free(source);
    zip_error_fini(&error);
    return nullptr;
  }
  zip_error_fini(&error);
  auto root = FileWrapper::directory();
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  zip_uint64_t expanded = 0;
  bool refused = false;
  for (zip_int64_t i = 0; i < count && !refused; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      continue;
    const QString name = QString::fromUtf8(st.name);
    // A refused name drops just this member. It is skipped before its size is counted, so it uses
    // none of the expansion limit.
    if (!isSafeMemberName(name)) continue;
    std::unique_ptr<FileWrapper> member;
    if (name.endsWith(u'/')) {
      member = FileWrapper::directory();
    } else {
      if (!(st.valid & ZIP_STAT_SIZE)) continue;
      // Declared sizes are added before anything is unpacked, so two members of 600 MiB stop at
      // the second: 1200 MiB is over the 1024 MiB limit. The size is also compared alone, because
      // a huge one could wrap the 64-bit sum round to a small number.
      expanded += st.size;
      if (st.size > kMaxZipExpandedBytes || expanded > kMaxZipExpandedBytes) {
        refused = true;
        break;
      }
      QByteArray bytes;
      if (!readMember(archive, zip_uint64_t(i), st.size, bytes)) continue;
      member = FileWrapper::regularFile(std::move(bytes));
    }
    member->preferredFilename = name;
    // The children form a flat list in archive order. "a/b.txt" keeps its full name and is not
    // placed under a child "a/", and members of the same name are not merged.
    root->children.push_back(std::move(member));
  }
  // Closes the archive without writing and releases the source with it. It comes before the
  // refusal test so that both outcomes free them.
  zip_discard(archive);
  if (refused) return nullptr;
  return root;
}

// --- the page around exported HTML ---------------------------------------------------

QString pageWithCSS(const QString& cssPath, const QString& html, LinkTarget target) {
  // Collects the additions in one string, then either inserts them into the page's own head or
  // builds a page around the fragment. The order inside the string matters, since later scripts
  // use what earlier ones define.
  UserDefaults& defaults = UserDefaults::standard();
  const Links links(target);
  // The preview's page runs no script of its own (preview/qv_web_view.h).
  const bool scripts = target == LinkTarget::exportedFile;
  QString head;
  if (!cssPath.isNull() && defaults.boolValue(QStringLiteral("QVIncludeCSS"))) {
    const std::optional<QByteArray> css =
        platform::readSupportFile(cssPath, platform::kStyleSheetFileLimit, "style sheet");
    // A style sheet that cannot be read leaves an empty style element, and the export goes on.
    head += QStringLiteral("<style type=\"text/css\">%1</style>\n")
                .arg(QString::fromUtf8(css.value_or(QByteArray())));
  }
  if (defaults.boolValue(QStringLiteral("QVPreviewLinkKaTeX"))) {
    head += QStringLiteral("<link rel=\"stylesheet\" %1>")
                .arg(links.attributes("href", kKaTeXStyle, kKaTeXHostKey));
    if (scripts) {
      // Deferred scripts run in document order after parsing, so KaTeX is ready before the
      // auto-render script, whose onload handler then finds the whole body in place.
      head += QStringLiteral("<script defer %1></script>")
                  .arg(links.attributes("src", kKaTeXScript, kKaTeXHostKey));
      head += QStringLiteral(
                  "<script defer %1 onload=\"renderMathInElement(document.body);\"></script>")
                  .arg(links.attributes("src", kKaTeXAutoRender, kKaTeXHostKey));
    }
    head += u'\n';
  }
  if (scripts && defaults.boolValue(QStringLiteral("QVPreviewLinkMathJax"))) {
    head += QStringLiteral("<script type=\"text/javascript\" %1></script>\n")
                .arg(links.attributes("src", kMathJax, kScriptsHostKey,
                                      QStringLiteral("?config=TeX-AMS-MML_HTMLorMML")));
  }
  if (defaults.boolValue(QStringLiteral("QVPreviewLinkHighlight"))) {
    head += QStringLiteral("<link rel=\"stylesheet\" %1>\n")
                .arg(links.attributes("href", kHighlightStyle, kScriptsHostKey));
    if (scripts) {
      head += QStringLiteral("<script type=\"text/javascript\" %1></script>\n")
                  .arg(links.attributes("src", kHighlightScript, kScriptsHostKey));
      // Relies on the script element just before it, which has no defer and so has run by the time
      // this line does.
      head += QStringLiteral("<script>hljs.initHighlightingOnLoad();</script>\n");
    }
  }
  const qsizetype at = html.indexOf(QLatin1String("<head>"));
  if (at >= 0) {
    QString page = html;
    // 6 is the length of "<head>": a tag found at 22 puts the additions at 28. They come before
    // the page's own head content, so its own styles win over the inlined ones at equal
    // specificity.
    page.insert(at + 6, head);
    return page;
  }
  // Both values go in with one arg() call. Chained calls would search the inserted head again, and
  // a "%2" inside the CSS would then receive the body.
  return QStringLiteral(
             "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n"
             "<head>\n%1</head>\n<body>\n%2</body>\n</html>\n")
      .arg(head, html);
}

// --- the wrapper's export -----------------------------------------------------------

QByteArray ZRNEngine::exportText(const QString& text, int format) const {
  const std::uint64_t flags = zrnExtensions();
  DString* source = d_string_new("");
  if (!source) return {};
  const QByteArray utf8 = text.toUtf8();
  d_string_append_bytes(source, utf8.constData(), std::uint64_t(utf8.size()));
  const QString folder = transclusionFolderPath();
  prepareSource(source, format, d->extensions, transclusionFilePath(), folder, d->tracing());
  // A named variable, because the writer is handed a pointer into these bytes and they must
  // outlive the call. An empty folder is passed as null.
  const QByteArray folderUtf8 = folder.toUtf8();
  // An engine of the call's own: its tree goes without being walked.
  DString* out = zrn_dstring_export_data(source, flags, format, languageSetting(),
                                         folder.isEmpty() ? nullptr : folderUtf8.constData());
  d_string_free(source, true);
  QByteArray result;
  if (out) {
    result = dataFromDString(out);
    if (format == OUTPUT_HTML || format == OUTPUT_HTML_ASSETS) {
      UserDefaults& defaults = UserDefaults::standard();
      // With none of these on, the writer's HTML goes out untouched. With only the complete flag
      // set, the additions are empty: a page with a head stays as it was, and a fragment still
      // becomes a whole page.
      const bool page = (flags & EXT_COMPLETE) ||
                        defaults.boolValue(QStringLiteral("QVIncludeCSS")) ||
                        defaults.boolValue(QStringLiteral("QVPreviewLinkKaTeX")) ||
                        defaults.boolValue(QStringLiteral("QVPreviewLinkMathJax")) ||
                        defaults.boolValue(QStringLiteral("QVPreviewLinkHighlight"));
      if (page) {
        result =
            pageWithCSS(cssPath(), QString::fromUtf8(result), LinkTarget::exportedFile).toUtf8();
      }
    }
    d_string_free(out, true);
  }
  return result;
}

// Without a connected source the result is empty. A source that yields no text is exported as an
// empty string, which may still produce output.
QByteArray ZRNEngine::exportToFormat(int format) const {
  TextSource* source = connectedTextStorage();
  if (!source) return {};
  const auto text = source->utf8Text();
  return exportText(text ? QString::fromStdString(*text) : QString(), format);
}

// Empty output gives null, so a caller cannot tell a failed export from one that wrote nothing. A
// text bundle is also null when its zip bytes do not open.
std::unique_ptr<FileWrapper> ZRNEngine::fileWrapperForText(const QString& text, int format) const {
  QByteArray out = exportText(text, format);
  if (out.isEmpty()) return nullptr;
  if (format == OUTPUT_TEXTBUNDLE) return fileWrapperForZip(out);
  return FileWrapper::regularFile(std::move(out));
}

std::unique_ptr<FileWrapper> ZRNEngine::fileWrapperForFormat(int format) const {
  TextSource* source = connectedTextStorage();
  if (!source) return nullptr;
  const auto text = source->utf8Text();
  return fileWrapperForText(text ? QString::fromStdString(*text) : QString(), format);
}

std::unique_ptr<FileWrapper> ZRNEngine::fileWrapperForZip(const QByteArray& zip) {
  return fileWrapperFromZip(zip);
}

QString ZRNEngine::addCSS(const QString& cssPath, const QString& html, LinkTarget target) {
  return pageWithCSS(cssPath, html, target);
}

}  // namespace preview
