/*
 * Draws a header and a footer on each page of an existing PDF and replaces the file with the
 * result. The sizes of the pages are read with qpdf, Qt paints a second in-memory PDF whose pages
 * match them one for one, and each of those pages is then placed over its counterpart as a form
 * XObject. The target path is written only at the end, so earlier failures leave it as it was.
 */
#include "preview/pdf_stamp.h"

#include <QBuffer>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <vector>

#include "platform/app_environment.h"

namespace preview {
namespace {

// Header and footer are inset this much from the page's sides.
constexpr double kMarginPoints = 24;
constexpr double kFontPoints = 9;

void drawLine(QPainter& p, const QRectF& box, const QString& text) {
  // value() gives an empty string for a missing part, so text without tabs is simply left-aligned.
  // "a\tb\tc\td" gives "a", "b" and "c d".
  const QStringList parts = text.split(u'\t');
  const QString left = parts.value(0);
  const QString centre = parts.value(1);
  const QString right = parts.size() > 2 ? parts.mid(2).join(u' ') : QString();
  p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, left);
  p.drawText(box, Qt::AlignHCenter | Qt::AlignVCenter, centre);
  p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, right);
}

// One stamp page per page, of the same sizes, as a PDF in memory.
QByteArray stampDocument(const std::vector<QSizeF>& sizes,
                         const std::function<PageStamp(int, int)>& stamp) {
  QByteArray bytes;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72);  // one unit is one point
    // Without margins the painter's origin is the paper's corner, so the bands can be measured
    // from the page edges.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    const int pages = int(sizes.size());
    QPainter painter;
    for (int i = 0; i < pages; ++i) {
      // A new size takes effect with the next page, so it is set before begin() for the first page
      // and before newPage() for the others.
      writer.setPageSize(QPageSize(sizes[i], QPageSize::Point));
      if (i == 0) {
        if (!painter.begin(&writer)) return {};
        QFont font = painter.font();
        font.setPointSizeF(kFontPoints);
        painter.setFont(font);
      } else {
        writer.newPage();
      }
      const PageStamp s = stamp(i + 1, pages);
      const double w = sizes[i].width(), h = sizes[i].height();
      // On a 595 by 842 page the header box spans x 24 to 571 and y 0 to 36, the footer box y 806
      // to 842.
      drawLine(painter, QRectF(kMarginPoints, 0, w - 2 * kMarginPoints, kStampBandPoints),
               s.header);
      drawLine(painter,
               QRectF(kMarginPoints, h - kStampBandPoints, w - 2 * kMarginPoints, kStampBandPoints),
               s.footer);
    }
    // The PDF is complete in `bytes` only once the painter has ended.
    painter.end();
  }
  return bytes;
}

}  // namespace

bool stampPdfPages(const QString& path, const std::function<PageStamp(int, int)>& stamp) {
  try {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) return false;
    const QByteArray original = in.readAll();
    in.close();

    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // qpdf reads from this memory without copying it, so `original` has to outlive `pdf`.
    pdf.processMemoryFile(path.toStdString().c_str(), original.constData(), original.size());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    std::vector<QSizeF> sizes;
    for (QPDFPageObjectHelper& page : pages) {
      // Only the extent is kept: a box from (10, 10) to (605, 852) gives 595 by 842. Its origin
      // counts again when the form is placed.
      const QPDFObjectHandle::Rectangle box = page.getMediaBox().getArrayAsRectangle();
      sizes.emplace_back(box.urx - box.llx, box.ury - box.lly);
    }
    const QByteArray stamps = stampDocument(sizes, stamp);
    if (stamps.isEmpty()) return false;
    QPDF overlay;
    overlay.processMemoryFile("stamps", stamps.constData(), stamps.size());
    std::vector<QPDFPageObjectHelper> stampPages = QPDFPageDocumentHelper(overlay).getAllPages();
    // The loop below indexes both lists together.
    if (stampPages.size() != pages.size()) return false;

    // Each page's content is kept in a saved graphics state; the stamp page
    // follows as a form drawn over it.
    for (size_t i = 0; i < pages.size(); ++i) {
      QPDFObjectHandle form = pdf.copyForeignObject(stampPages[i].getFormXObjectForPage());
      QPDFObjectHandle resources = pages[i].getObjectHandle().getKey("/Resources");
      if (!resources.isDictionary()) {
        resources = QPDFObjectHandle::newDictionary();
        pages[i].getObjectHandle().replaceKey("/Resources", resources);
      }
      QPDFObjectHandle xobjects = resources.getKey("/XObject");
      if (!xobjects.isDictionary()) {
        xobjects = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
      }
      // A taken name grows by an "x", which also keeps stamps apart when pages share one
      // dictionary.
      std::string name = "/QVStamp";
      while (xobjects.hasKey(name)) name += "x";
      xobjects.replaceKey(name, form);
      const std::string place = pages[i].placeFormXObject(
          form, name, pages[i].getMediaBox().getArrayAsRectangle(), true, true, true);
      // True prepends and false appends. The closing Q drops any transform or clip the page's
      // content left set, which would otherwise shift or hide the stamp.
      pages[i].addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
      pages[i].addPageContents(QPDFObjectHandle::newStream(&pdf, "\nQ\n" + place), false);
    }

    QPDFWriter writer(pdf);
    writer.setOutputMemory();
    writer.write();
    std::shared_ptr<Buffer> out(writer.getBufferSharedPointer());
    // QSaveFile writes to a temporary file and replaces the target in commit(), which returns
    // false if a write failed.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(reinterpret_cast<const char*>(out->getBuffer()), qint64(out->getSize()));
    return file.commit();
  } catch (const std::exception& e) {
    platform::systemLog("printing: cannot draw header and footer: %s", e.what());
    return false;
  }
}

}  // namespace preview
