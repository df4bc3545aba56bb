// print_operation.h: paginates a text storage at the page's width and writes
// the pages to a PDF file, with a header and a footer on every page.
//
// The operation lays the text out with a layout manager of its own (one the
// caller supplies, or a plain one), so the views of the storage are not
// disturbed. Headers and footers come from callbacks that see the page number,
// the page count, the title and the date; a tab in their text separates the
// left, centred and right parts. Headings the caller names never end a page:
// each stays on the page of the first lines of text after it. Main thread
// only; the storage is borrowed and must stay unchanged while run() works.
#ifndef PLATFORM_TEXT_PRINT_OPERATION_H_
#define PLATFORM_TEXT_PRINT_OPERATION_H_

#include <QMarginsF>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "platform/text/layout_manager.h"
#include "platform/text/text_storage.h"

namespace platform {

struct PrintPageInfo {
  int page = 0;  // from 1
  int pageCount = 0;
  QString title;
  QString date;
};

class PrintOperation {
 public:
  using HeaderFooter = std::function<AttributedString(const PrintPageInfo&)>;

  explicit PrintOperation(TextStorage& storage);
  ~PrintOperation();

  void setPageSize(const QPageSize& size) { m_pageSize = size; }
  // Margins in points around the text and its header and footer.
  void setMargins(const QMarginsF& margins) { m_margins = margins; }
  void setTitle(const QString& title) { m_title = title; }
  // The date text; the current date in the locale's short form when unset.
  void setDate(const QString& date) { m_date = date; }
  void setHeader(HeaderFooter header) { m_header = std::move(header); }
  void setFooter(HeaderFooter footer) { m_footer = std::move(footer); }
  // Lays out with this layout manager (taken); for subclasses with their own hooks.
  void setLayoutManager(std::unique_ptr<LayoutManager> layoutManager);
  void setLineFragmentPadding(double padding) { m_padding = padding; }
  // The character ranges of the text's headings, in text order. A heading
  // moves to the next page rather than stand at the foot of one or be
  // followed there by fewer than two lines of its section's text.
  void setHeadingRanges(std::vector<TextRange> ranges) { m_headings = std::move(ranges); }

  // Writes the PDF; false (and no pages) when the file cannot be written.
  bool runToPdf(const QString& path);
  // Prints on a device that works in points (72 dots per inch) over the whole
  // page, such as a printer from the print panel, on its own paper size;
  // false when the device cannot be painted on.
  bool run(QPagedPaintDevice& device);
  int pageCount() const { return m_pageCount; }

 private:
  TextStorage& m_storage;
  QPageSize m_pageSize{QPageSize::A4};
  QMarginsF m_margins{54, 54, 54, 54};
  QString m_title;
  QString m_date;
  HeaderFooter m_header;
  HeaderFooter m_footer;
  std::unique_ptr<LayoutManager> m_layoutManager;
  double m_padding = 0;
  std::vector<TextRange> m_headings;
  int m_pageCount = 0;
};

}  // namespace platform

#endif  // PLATFORM_TEXT_PRINT_OPERATION_H_
