// page_scripts.h: the texts that cross into the preview page: the head block,
// the body refresh scripts and the scripts the pane and scroll synchronisation
// evaluate there. Numbers are written in the C locale. Thread-safe.
#ifndef PREVIEW_PAGE_SCRIPTS_H_
#define PREVIEW_PAGE_SCRIPTS_H_

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <vector>

namespace platform {
class UserDefaults;
}

namespace preview {

// The three page settings.
struct PageSettings {
  bool highlight = false;   // QVPreviewLinkHighlight
  bool wikiLink = false;    // QVSupportWikiLinks
  bool renderMath = false;  // QVPreviewLinkKaTeX or QVPreviewLinkMathJax

  static PageSettings fromDefaults(const platform::UserDefaults& defaults);
  bool operator==(const PageSettings&) const = default;
};

// The settings keys PageSettings reads.
inline constexpr const char* kPageSettingKeys[] = {"QVPreviewLinkHighlight", "QVSupportWikiLinks",
                                                   "QVPreviewLinkKaTeX", "QVPreviewLinkMathJax"};

// The system's copies of the math and highlighting libraries.
inline constexpr char kKaTeXFolder[] = "/usr/share/javascript/katex";
inline constexpr char kHighlightFolder[] = "/usr/share/javascript/highlight.js";

// The page script, which runs in the program's own world before each page:
// the settings, the libraries they need (KaTeX for math, highlight.js for
// code; read from the system's copies once) and then the preview script.
QString pageScript(const PageSettings& settings, const QString& previewScript);

// The settings assignment that opens every body refresh.
QString settingsAssignment(const PageSettings& settings);

// The body refresh scripts are function bodies (platform::functionProgram):
// the body's literal crosses into the page escaped once. Their value is false
// when the page refused the change.
// Body refresh: the whole body (UTF-8), split by the pane into `count`
// top-level blocks.
QString wholeBodyScript(const PageSettings& settings, int generation, qint64 seq,
                        QByteArrayView body, qsizetype count);
// That script as a function program (platform::functionProgram), written once:
// a body is the size of the page.
QString wholeBodyProgram(const PageSettings& settings, int generation, qint64 seq,
                         QByteArrayView body, qsizetype count);
// Body refresh: the blocks start .. start + removed - 1 of `total` become
// `inserted`.
QString patchScript(const PageSettings& settings, int generation, qint64 seq, qsizetype start,
                    qsizetype removed, qsizetype total, const QStringList& inserted);
// One run of a patch: blocks start .. start + removed - 1 become `inserted`.
struct PatchRun {
  qsizetype start = 0;
  qsizetype removed = 0;
  QStringList inserted;
};
// Body refresh by runs in order, one patch each, every start counting in the
// list the runs ahead of it made from the `total` blocks; the page stops at
// the first it refuses.
QString patchScript(const PageSettings& settings, int generation, qint64 seq, qsizetype total,
                    const std::vector<PatchRun>& runs);

inline constexpr char kScrollListenerScript[] =
    "window.listenForScroll = true;"
    "if (!window.__scrollListenerAdded) { window.__scrollListenerAdded = true;"
    " window.addEventListener('scroll', function () { if (window.listenForScroll)"
    " window.webkit.messageHandlers.twHandler.postMessage({'scrollY': window.scrollY}); }); }";
inline constexpr char kScrollPositionQuery[] = "window.scrollY;";
inline constexpr char kListenerReenableScript[] = "window.listenForScroll = true;";

QString scrollToPointScript(double x, double y);
// Aligns the caret marker `distance` pixels below the top of a view `viewHeight`
// high; does nothing on a page without the marker.
QString caretAlignmentScript(int viewHeight, int distance);
QString zoomScript(double zoomFactor);
QString editorFollowingScript(int target);
// Answers [page height, scrollY, JSON list of {TAG: rectangle}].
QString blockRectanglesQuery();

// Message keys the page posts.
inline constexpr char kScrollYKey[] = "scrollY";
inline constexpr char kZoomChangedKey[] = "zoomChanged";
inline constexpr char kFramePaintedKey[] = "framePainted";

}  // namespace preview

#endif  // PREVIEW_PAGE_SCRIPTS_H_
