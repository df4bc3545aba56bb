// pdf_test_util.h: the text of a PDF file, through pdftotext.
#ifndef TESTS_PREVIEW_PDF_TEST_UTIL_H_
#define TESTS_PREVIEW_PDF_TEST_UTIL_H_

#include <QProcess>
#include <QString>

namespace pdf_test {

// Pages are separated by form feeds; empty when pdftotext fails.
inline QString textOf(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
  if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
  return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace pdf_test

#endif  // TESTS_PREVIEW_PDF_TEST_UTIL_H_
