// Header and footer drawn over the pages of a PDF file.
#include "preview/pdf_stamp.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include "tests/preview/pdf_test_util.h"

namespace {

void writeBodyPages(const QString& path, int pages) {
  QPdfWriter writer(path);
  writer.setPageSize(QPageSize(QPageSize::A4));
  QPainter p(&writer);
  for (int i = 1; i <= pages; ++i) {
    if (i > 1) writer.newPage();
    p.drawText(QRectF(0, 2000, 8000, 400), QStringLiteral("Body text of page %1").arg(i));
  }
}

}  // namespace

TEST(PdfStamp, EveryPageGetsItsHeaderAndFooterOverItsText) {
  QTemporaryDir dir;
  const QString path = dir.filePath("out.pdf");
  writeBodyPages(path, 3);
  ASSERT_TRUE(preview::stampPdfPages(path, [](int page, int pages) {
    return preview::PageStamp{QStringLiteral("left\tThe Title\tright"),
                              QStringLiteral("\t\t%1 of %2").arg(page).arg(pages)};
  }));
  const QStringList pages = pdf_test::textOf(path).split(u'\f', Qt::SkipEmptyParts);
  ASSERT_GE(pages.size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(pages[i].contains(QStringLiteral("Body text of page %1").arg(i + 1)))
        << pages[i].toStdString();
    EXPECT_TRUE(pages[i].contains("The Title")) << pages[i].toStdString();
    EXPECT_TRUE(pages[i].contains(QStringLiteral("%1 of 3").arg(i + 1))) << pages[i].toStdString();
  }
}

TEST(PdfStamp, UnreadableFileIsLeftAlone) {
  QTemporaryDir dir;
  const QString path = dir.filePath("broken.pdf");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a pdf");
  f.close();
  EXPECT_FALSE(preview::stampPdfPages(path, [](int, int) { return preview::PageStamp{}; }));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "not a pdf");
  EXPECT_FALSE(preview::stampPdfPages(dir.filePath("missing.pdf"),
                                      [](int, int) { return preview::PageStamp{}; }));
}
