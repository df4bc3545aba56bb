#include "platform/text/print_operation.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "tests/platform/text/text_test_support.h"

namespace platform {
namespace {

// The text of a PDF as pdftotext reads it, or a null string when it cannot.
QString pdfText(const QString& path) {
  QProcess process;
  process.start(QStringLiteral("pdftotext"),
                {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
  if (!process.waitForFinished(20000) || process.exitCode() != 0) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

QString squeeze(QString text) {
  return text.replace(QRegularExpression(QStringLiteral("\\s+")), QStringLiteral(" ")).trimmed();
}

TEST(PrintOperation, PdfHoldsTheDocumentsText) {
  QString document;
  for (int i = 1; i <= 150; ++i)
    document += QStringLiteral("Line %1: the quick brown fox jumps over the lazy dog.\n").arg(i);
  BasicTextStorage storage(document, text_test::monoAttributes(10));
  PrintOperation print(storage);
  print.setTitle(QStringLiteral("Fox Report"));
  print.setDate(QStringLiteral("2026-12-14"));
  print.setHeader([](const PrintPageInfo& info) {
    return AttributedString(info.title + u'\t' + u'\t' + info.date);
  });
  print.setFooter([](const PrintPageInfo& info) {
    return AttributedString(QStringLiteral("\t\t%1 of %2").arg(info.page).arg(info.pageCount));
  });
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("out.pdf"));
  ASSERT_TRUE(print.runToPdf(path));
  ASSERT_GE(print.pageCount(), 2);

  const QString text = pdfText(path);
  ASSERT_FALSE(text.isNull()) << "pdftotext failed";
  const QStringList pages = text.split(u'\f', Qt::SkipEmptyParts);
  ASSERT_EQ(pages.size(), print.pageCount());
  QString body;
  for (int p = 0; p < pages.size(); ++p) {
    QString page = squeeze(pages[p]);
    const QString header = QStringLiteral("Fox Report 2026-12-14");
    const QString footer = QStringLiteral("%1 of %2").arg(p + 1).arg(pages.size());
    ASSERT_TRUE(page.startsWith(header)) << page.left(80).toStdString();
    ASSERT_TRUE(page.endsWith(footer)) << page.right(80).toStdString();
    body += page.mid(header.size(), page.size() - header.size() - footer.size()) + u' ';
  }
  // Every line once, in order, nothing lost between pages.
  EXPECT_EQ(squeeze(body), squeeze(document));
}

TEST(PrintOperation, EmptyTextGivesOnePageAndBadPathFails) {
  BasicTextStorage storage;
  PrintOperation print(storage);
  QTemporaryDir dir;
  ASSERT_TRUE(print.runToPdf(dir.filePath(QStringLiteral("empty.pdf"))));
  EXPECT_EQ(print.pageCount(), 1);
  EXPECT_FALSE(print.runToPdf(dir.filePath(QStringLiteral("missing/folder/x.pdf"))));
  EXPECT_EQ(print.pageCount(), 0);
  EXPECT_TRUE(storage.layoutManagers().empty());
}

}  // namespace
}  // namespace platform
