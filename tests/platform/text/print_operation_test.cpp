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

// A document of sections: each a heading line, a blank line, its text lines
// and a blank line. Answers the text and the heading lines' ranges.
struct Sections {
  QString text;
  std::vector<TextRange> headings;
};
Sections sections(const std::vector<int>& textLines) {
  Sections out;
  for (std::size_t s = 0; s < textLines.size(); ++s) {
    const QString heading = QStringLiteral("Heading %1\n").arg(s + 1);
    out.headings.push_back({out.text.size(), heading.size()});
    out.text += heading + u'\n';
    for (int k = 1; k <= textLines[s]; ++k)
      out.text += QStringLiteral("Text %1.%2 of the section.\n").arg(s + 1).arg(k);
    out.text += u'\n';
  }
  return out;
}

// The non-blank lines of each page of the PDF.
QList<QStringList> pageLines(const QString& path) {
  QList<QStringList> pages;
  for (const QString& page : pdfText(path).split(u'\f', Qt::SkipEmptyParts)) {
    QStringList lines;
    for (const QString& line : page.split(u'\n'))
      if (!line.trimmed().isEmpty()) lines << line.trimmed();
    if (!lines.isEmpty()) pages << lines;
  }
  return pages;
}

// How many headings stand on a page with fewer lines of their section's
// text after them than kept (two, or the section's own when fewer).
int headingsLeftBehind(const QList<QStringList>& pages, const std::vector<int>& textLines) {
  int count = 0;
  for (const QStringList& lines : pages)
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (!lines[i].startsWith("Heading ")) continue;
      const int section = lines[i].mid(8).toInt();
      qsizetype after = 0;
      while (i + 1 + after < lines.size() && lines[i + 1 + after].startsWith("Text ")) ++after;
      if (after < std::min(2, textLines[std::size_t(section - 1)])) ++count;
    }
  return count;
}

// A heading moves to the next page rather than end a page or stand above
// less than two lines of its text; nothing is lost or reordered, and a run of
// headings taller than a page still breaks.
TEST(PrintOperation, HeadingsStayWithTheFirstLinesOfTheirText) {
  const struct {
    const char* name;
    std::vector<int> textLines;
  } cases[] = {
      // Sections of 3 to 9 lines put headings at every place near a page's foot.
      {"mixed sections", {5, 8, 3, 9, 4, 7, 6, 3, 8, 5, 9, 4, 7, 6, 5, 8, 3, 9, 4, 6}},
      {"short sections", {1, 1, 2, 1, 1, 2, 1, 1, 1, 2, 1, 1, 2, 1, 1, 1,
                          2, 1, 1, 1, 1, 2, 1, 1, 2, 1, 1, 1, 2, 1, 1, 2}},
      {"headings without text", std::vector<int>(60, 0)},
  };
  QTemporaryDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sections doc = sections(c.textLines);
    BasicTextStorage storage(doc.text, text_test::monoAttributes(10));
    const auto print = [&](bool keepHeadings, const QString& name) {
      PrintOperation operation(storage);
      operation.setPageSize(QPageSize(QPageSize::A5));
      if (keepHeadings) operation.setHeadingRanges(doc.headings);
      const QString path = dir.filePath(name);
      EXPECT_TRUE(operation.runToPdf(path));
      return pageLines(path);
    };
    const QList<QStringList> loose = print(false, QStringLiteral("loose.pdf"));
    const QList<QStringList> kept = print(true, QStringLiteral("kept.pdf"));
    ASSERT_GE(loose.size(), 2);
    if (c.textLines.front() > 0) {
      EXPECT_GT(headingsLeftBehind(loose, c.textLines), 0) << "the fixture must show the fault";
    }
    EXPECT_EQ(headingsLeftBehind(kept, c.textLines), 0);
    QStringList all, allKept;
    for (const QStringList& page : loose) all << page;
    for (const QStringList& page : kept) allKept << page;
    EXPECT_EQ(allKept, all);
    EXPECT_LE(kept.size(), loose.size() + 1);
  }
}

}  // namespace
}  // namespace platform
