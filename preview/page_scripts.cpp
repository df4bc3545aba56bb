/*
 * Builds the JavaScript the preview page runs: a start-up script with settings and libraries, body
 * refreshes, and scroll, zoom and measuring scripts. The start-up script declares the settings
 * variables; each refresh assigns them anew before handing blocks to the page's Preview object, so
 * it relies on the start-up script having run. The functions here only return text, and running it
 * is the caller's work.
 */
#include "preview/page_scripts.h"

#include <QFile>

#include "platform/app_environment.h"
#include "platform/script_string.h"
#include "platform/user_defaults.h"

namespace preview {
namespace {

QLatin1StringView word(bool on) {
  return on ? QLatin1StringView("true") : QLatin1StringView("false");
}

// "%f": six decimals, C locale (QString::number never uses the system locale).
QString fixed6(double value) { return QString::number(value, 'f', 6); }

const char kPageHeight[] =
    "Math.max(document.body.scrollHeight, document.body.offsetHeight,"
    " document.documentElement.clientHeight, document.documentElement.scrollHeight,"
    " document.documentElement.offsetHeight)";

}  // namespace

PageSettings PageSettings::fromDefaults(const platform::UserDefaults& defaults) {
  PageSettings s;
  s.highlight = defaults.boolValue(QStringLiteral("QVPreviewLinkHighlight"));
  s.wikiLink = defaults.boolValue(QStringLiteral("QVSupportWikiLinks"));
  s.renderMath = defaults.boolValue(QStringLiteral("QVPreviewLinkKaTeX")) ||
                 defaults.boolValue(QStringLiteral("QVPreviewLinkMathJax"));
  return s;
}

namespace {

// A library's text, read once; empty when the system has no copy.
QString libraryText(const char* folder, const char* file) {
  QFile f(QLatin1StringView(folder) + u'/' + QLatin1StringView(file));
  if (!f.open(QIODevice::ReadOnly)) {
    platform::systemLog("preview: %s/%s is missing", folder, file);
    return {};
  }
  return QString::fromUtf8(f.readAll());
}

}  // namespace

QString pageScript(const PageSettings& s, const QString& previewScript) {
  // Both files are read on the first call, whatever the settings, and kept for the life of the
  // process. An empty result is kept too, so a library installed later is seen only after a
  // restart.
  static const QString katex = libraryText(kKaTeXFolder, "katex.min.js");
  static const QString highlight = libraryText(kHighlightFolder, "highlight.min.js");
  QString out =
      QStringLiteral("var shouldHighlight=%1, shouldWikiLink=%2, shouldRenderMath = %3;\n")
          .arg(word(s.highlight), word(s.wikiLink), word(s.renderMath));
  // A library that fails as it starts leaves the preview script running.
  const auto add = [&out](const QString& text) {
    if (text.isEmpty()) return;
    out += QStringLiteral("try {\n");
    out += text;
    out += QStringLiteral("\n} catch (e) {}\n");
  };
  if (s.renderMath) add(katex);
  if (s.highlight) add(highlight);
  out += previewScript;
  return out;
}

// There is no "var" here, unlike in pageScript: inside a function body it would make locals that
// vanish on return and leave the page's settings as they were.
QString settingsAssignment(const PageSettings& s) {
  return QStringLiteral("shouldHighlight=%1; shouldWikiLink=%2; shouldRenderMath = %3;\n")
      .arg(word(s.highlight), word(s.wikiLink), word(s.renderMath));
}

namespace {

void appendWholeBodyScript(QString& out, const PageSettings& s, int generation, qint64 seq,
                           QByteArrayView body, qsizetype count) {
  // UTF-8 never decodes to more UTF-16 units than it has bytes, so body.size() covers the text,
  // with a sixteenth more for escapes and 256 for the script around it: 16000 bytes add 17256.
  out.reserve(out.size() + body.size() + body.size() / 16 + 256);
  out += settingsAssignment(s);
  out += QStringLiteral("var ok = Preview.replaceBody(%1, %2, ").arg(generation).arg(seq);
  // Appended straight to the script, not through arg(), which would take a "%1" in the body for a
  // placeholder.
  platform::appendScriptString(out, body);
  out += QStringLiteral(", %1);\nPreview.view.parse();\nreturn ok;").arg(count);
}

}  // namespace

QString wholeBodyScript(const PageSettings& s, int generation, qint64 seq, QByteArrayView body,
                        qsizetype count) {
  QString out;
  appendWholeBodyScript(out, s, generation, seq, body, count);
  return out;
}

QString wholeBodyProgram(const PageSettings& s, int generation, qint64 seq, QByteArrayView body,
                         qsizetype count) {
  QString out;
  out.reserve(body.size() + body.size() / 16 + 1024);
  platform::beginFunctionProgram(out);
  appendWholeBodyScript(out, s, generation, seq, body, count);
  platform::endFunctionProgram(out);
  return out;
}

QString patchScript(const PageSettings& s, int generation, qint64 seq, qsizetype start,
                    qsizetype removed, qsizetype total, const QStringList& inserted) {
  return patchScript(s, generation, seq, total, {PatchRun{start, removed, inserted}});
}

QString patchScript(const PageSettings& s, int generation, qint64 seq, qsizetype total,
                    const std::vector<PatchRun>& runs) {
  QString out = settingsAssignment(s);
  out += QStringLiteral("var ok = true;\n");
  for (const PatchRun& run : runs) {
    // The short circuit skips the patches after a refused one, since their starts count in a list
    // that was not made.
    out += QStringLiteral("ok = ok && Preview.patch(%1, %2, %3, %4, %5, [")
               .arg(generation)
               .arg(seq)
               .arg(run.start)
               .arg(run.removed)
               .arg(total);
    // Changed only after this run's count is written, so the next run gets the list it will meet:
    // 10 blocks with 2 removed and 3 inserted give 11.
    total += run.inserted.size() - run.removed;
    for (qsizetype i = 0; i < run.inserted.size(); ++i) {
      if (i) out += u',';
      platform::appendScriptString(out, run.inserted[i]);
    }
    out += QStringLiteral("]);\n");
  }
  out += QStringLiteral("if (ok) Preview.view.parse();\nreturn ok;");
  return out;
}

QString scrollToPointScript(double x, double y) {
  return QStringLiteral("window.scrollTo(%1,%2)").arg(fixed6(x), fixed6(y));
}

// The marker is first brought as near the top as the page allows, then the page scrolls back by
// `distance`, or less near its end. With H 2000, height 600 and distance 200, a marker at 1000
// gives 200; one at 1900 gives -300, a push towards the end. Without a marker the answer is [H]
// alone instead of six values.
QString caretAlignmentScript(int viewHeight, int distance) {
  return QStringLiteral(
             "(function () { var H = %1; var m = document.getElementById('ZRNHTMLSCROLLPOINT');"
             " if (!m) return [H]; m.scrollIntoView(true); var R = m.getBoundingClientRect();"
             " offset = window.scrollY + R.top; viewHeight = %2; delta = %3;"
             " scrollAmount = Math.min(delta, (H - offset) - (viewHeight - delta));"
             " window.scrollBy(0, -scrollAmount);"
             " return [H, offset, viewHeight, delta, scrollAmount, R.top]; })();")
      .arg(QLatin1StringView(kPageHeight))
      .arg(viewHeight)
      .arg(distance);
}

QString zoomScript(double zoomFactor) {
  return QStringLiteral(
             "document.body.style.zoom = '%1'; "
             "window.webkit.messageHandlers.twHandler.postMessage( { 'zoomChanged' : 1} )")
      .arg(fixed6(zoomFactor));
}

// Listening goes off first, so the scroll made here is not posted back as the user's. It stays off
// until kListenerReenableScript or kScrollListenerScript runs. The value is the distance asked
// for: target 500 at scrollY 320 gives 180.
QString editorFollowingScript(int target) {
  return QStringLiteral(
             "window.listenForScroll = false; offset = window.scrollY; delta = %1 - offset; "
             "window.scrollBy(0, delta); delta;")
      .arg(target);
}

// Rectangles are relative to the view, so page positions need scrollY added: top -100 at scrollY
// 400 is 300. BODY comes first, then matches selector by selector, not in document order. Only
// direct children of the body count, and footnotes appear under DIV.
QString blockRectanglesQuery() {
  return QStringLiteral(
             "(function () { var H = %1;"
             " function rect(r) { return {x: r.x, y: r.y, width: r.width, height: r.height,"
             " top: r.top, right: r.right, bottom: r.bottom, left: r.left}; }"
             " var list = [{'BODY': rect(document.body.getBoundingClientRect())}];"
             " ['h1','h2','h3','h4','h5','h6','hr','p','ul','ol','table','div.footnotes']"
             ".forEach(function (s) { document.querySelectorAll('body > ' + s).forEach("
             "function (e) { var o = {}; o[e.tagName.toUpperCase()] ="
             " rect(e.getBoundingClientRect()); list.push(o); }); });"
             " return [H, window.scrollY, JSON.stringify(list)]; })();")
      .arg(QLatin1StringView(kPageHeight));
}

}  // namespace preview
