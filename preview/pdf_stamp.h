// pdf_stamp.h: a header and a footer drawn on every page of a PDF file.
#ifndef PREVIEW_PDF_STAMP_H_
#define PREVIEW_PDF_STAMP_H_

#include <QMarginsF>
#include <QString>
#include <functional>

namespace preview {

// The header and the footer are drawn in bands this high at the top and the
// foot of every page: pages printed to be stamped keep their content out of
// them (stampedPageMargins()).
inline constexpr double kStampBandPoints = 36;

// The margins, in points, of pages printed to take a header and a footer.
inline QMarginsF stampedPageMargins() {
  return QMarginsF(15, kStampBandPoints + 6, 15, kStampBandPoints + 6);
}

// The texts of one page. Tabs split a text into a left, a centred and a right
// part (more tabs join the rest into the right part).
struct PageStamp {
  QString header;
  QString footer;
};

// Draws the stamps (asked for with page number and page count, both from 1)
// over every page of the PDF at `path` and writes the file again. False, with
// the file unchanged, when it cannot be read or written.
bool stampPdfPages(const QString& path, const std::function<PageStamp(int page, int pages)>& stamp);

}  // namespace preview

#endif  // PREVIEW_PDF_STAMP_H_
