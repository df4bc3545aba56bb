// pdf_test_util.h: the text, the lines and the page images of a PDF file,
// through pdftotext and pdftoppm.
#ifndef TESTS_PREVIEW_PDF_TEST_UTIL_H_
#define TESTS_PREVIEW_PDF_TEST_UTIL_H_

#include <QDir>
#include <QImage>
#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QSizeF>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>

namespace pdf_test {

// Pages are separated by form feeds; empty when pdftotext fails.
inline QString textOf(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
  return QString::fromUtf8(p.readAllStandardOutput());
}

// One line of text on a page: its words joined by spaces, its top and bottom
// in points from the page's top, its left and right from the page's left.
struct Line {
  double top = 0;
  double bottom = 0;
  QString text;
  double left = 0;
  double right = 0;
};

// The size of every page in points as shown (turned by the page's rotation),
// through pdfinfo; empty when it fails.
inline QList<QSizeF> pageSizesOf(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("pdfinfo"), {QStringLiteral("-f"), QStringLiteral("1"),
                                      QStringLiteral("-l"), QStringLiteral("100000"), path});
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
  const QString info = QString::fromUtf8(p.readAllStandardOutput());
  static const QRegularExpression size(
      QStringLiteral("^Page +\\d+ size: +([\\d.]+) x ([\\d.]+) pts"),
      QRegularExpression::MultilineOption);
  static const QRegularExpression rotation(QStringLiteral("^Page +\\d+ rot: +(\\d+)"),
                                           QRegularExpression::MultilineOption);
  QList<QSizeF> sizes;
  for (auto m = size.globalMatch(info); m.hasNext();) {
    const auto match = m.next();
    sizes.append(QSizeF(match.captured(1).toDouble(), match.captured(2).toDouble()));
  }
  int page = 0;
  for (auto m = rotation.globalMatch(info); m.hasNext() && page < sizes.size(); ++page)
    if (m.next().captured(1).toInt() % 180) sizes[page].transpose();
  return sizes;
}

// The lines of every page from the top down; empty when pdftotext fails.
inline QList<QList<Line>> linesOf(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox-layout"), path, QStringLiteral("-")});
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
  const QString xml = QString::fromUtf8(p.readAllStandardOutput());
  static const QRegularExpression page(QStringLiteral("<page [^>]*>(.*?)</page>"),
                                       QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression line(
      QStringLiteral("<line xMin=\"([^\"]*)\" yMin=\"([^\"]*)\" xMax=\"([^\"]*)\" "
                     "yMax=\"([^\"]*)\">(.*?)</line>"),
      QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression word(QStringLiteral(">([^<]*)</word>"));
  QList<QList<Line>> pages;
  for (auto pm = page.globalMatch(xml); pm.hasNext();) {
    const QString body = pm.next().captured(1);
    QList<Line> lines;
    for (auto lm = line.globalMatch(body); lm.hasNext();) {
      const auto m = lm.next();
      QStringList words;
      for (auto wm = word.globalMatch(m.captured(5)); wm.hasNext();) words << wm.next().captured(1);
      lines.append({m.captured(2).toDouble(), m.captured(4).toDouble(), words.join(u' '),
                    m.captured(1).toDouble(), m.captured(3).toDouble()});
    }
    std::sort(lines.begin(), lines.end(),
              [](const Line& a, const Line& b) { return a.top < b.top; });
    pages.append(lines);
  }
  return pages;
}

// Every page as a grey image at `dpi`; empty when pdftoppm fails.
inline QList<QImage> imagesOf(const QString& path, int dpi) {
  QTemporaryDir dir;
  QProcess p;
  p.start(QStringLiteral("pdftoppm"),
          {QStringLiteral("-gray"), QStringLiteral("-r"), QString::number(dpi), path,
           dir.filePath(QStringLiteral("page"))});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
  QList<QImage> images;
  const QStringList files =
      QDir(dir.path()).entryList({QStringLiteral("page*.pgm")}, QDir::Files, QDir::Name);
  for (const QString& file : files) images.append(QImage(dir.filePath(file)));
  return images;
}

}  // namespace pdf_test

#endif  // TESTS_PREVIEW_PDF_TEST_UTIL_H_
