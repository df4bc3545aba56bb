#include "platform/text/print_operation.h"

#include <QDate>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace platform {

namespace {

// Points per inch: the PDF is written in points, so layout units are points.
constexpr int kResolution = 72;
constexpr double kBandGap = 6;  // between a header or footer and the text

struct Page {
  double top = 0;
  double bottom = 0;
  TextRange characters;
};

// Draws one header or footer line in band: its tab-separated parts go left,
// centre and right.
void drawBand(QPainter& painter, const AttributedString& text, const QRectF& band) {
  if (text.length() == 0) return;
  const Attributes attrs = text.attributesAt(0);
  const QFont font = fontAttribute(attrs).value_or(Font::systemFont(9)).toQFont();
  const QColor color =
      colorAttribute(attrs, attr::foregroundColor).value_or(Color::black()).toQColor();
  const QStringList parts = text.string().split(u'\t');
  painter.save();
  painter.setFont(font);
  painter.setPen(color);
  const Qt::Alignment vertical = Qt::AlignVCenter;
  if (!parts.value(0).isEmpty()) painter.drawText(band, Qt::AlignLeft | vertical, parts.value(0));
  if (parts.size() > 1 && !parts[1].isEmpty())
    painter.drawText(band, Qt::AlignHCenter | vertical, parts[1]);
  if (parts.size() > 2) {
    const QString right = parts.mid(2).join(u' ');
    if (!right.isEmpty()) painter.drawText(band, Qt::AlignRight | vertical, right);
  }
  painter.restore();
}

}  // namespace

PrintOperation::PrintOperation(TextStorage& storage) : storage_(storage) {}

PrintOperation::~PrintOperation() = default;

void PrintOperation::setLayoutManager(std::unique_ptr<LayoutManager> layoutManager) {
  layoutManager_ = std::move(layoutManager);
}

bool PrintOperation::runToPdf(const QString& path) {
  pageCount_ = 0;
  QPdfWriter writer(path);
  writer.setResolution(kResolution);
  writer.setPageSize(pageSize_);
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  writer.setTitle(title_);
  QPainter painter;
  if (!painter.begin(&writer)) return false;

  const QString date =
      !date_.isNull() ? date_ : QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
  const double bandHeight =
      std::ceil(QFontMetricsF(Font::systemFont(9).toQFont(), &writer).lineSpacing());
  const double pageWidth = writer.width(), pageHeight = writer.height();
  const double headerSpace = header_ ? bandHeight + kBandGap : 0;
  const double footerSpace = footer_ ? bandHeight + kBandGap : 0;
  const QRectF body(
      margins_.left(), margins_.top() + headerSpace,
      std::max(1.0, pageWidth - margins_.left() - margins_.right()),
      std::max(1.0, pageHeight - margins_.top() - margins_.bottom() - headerSpace - footerSpace));

  if (!layoutManager_) layoutManager_ = std::make_unique<LayoutManager>();
  LayoutManager& lm = *layoutManager_;
  TextContainer container(QSizeF(body.width(), TextContainer::kUnboundedHeight));
  container.setLineFragmentPadding(padding_);
  lm.setPaintDevice(&writer);
  lm.setTextContainer(&container);
  storage_.addLayoutManager(&lm);

  // Whole lines per page; a line taller than a page gets a page of its own.
  std::vector<Page> pages;
  for (const LineFragment& line : lm.lineFragmentsForCharacterRange({0, storage_.length()})) {
    if (pages.empty() || (line.rect.bottom() - pages.back().top > body.height() &&
                          line.rect.top() > pages.back().top)) {
      pages.push_back({line.rect.top(), line.rect.top(), {line.characterRange.location, 0}});
    }
    Page& page = pages.back();
    page.bottom = line.rect.bottom();
    page.characters.length = line.characterRange.end() - page.characters.location;
  }
  if (pages.empty()) pages.push_back({});
  pageCount_ = int(pages.size());

  for (std::size_t k = 0; k < pages.size(); ++k) {
    if (k > 0) writer.newPage();
    const PrintPageInfo info{int(k) + 1, pageCount_, title_, date};
    if (header_)
      drawBand(painter, header_(info), {body.left(), margins_.top(), body.width(), bandHeight});
    if (footer_)
      drawBand(
          painter, footer_(info),
          {body.left(), pageHeight - margins_.bottom() - bandHeight, body.width(), bandHeight});
    const Page& page = pages[k];
    painter.save();
    painter.setClipRect(QRectF(body.left(), body.top(), body.width(), page.bottom - page.top + 1));
    painter.translate(body.left(), body.top() - page.top);
    lm.drawBackgroundForCharacterRange(painter, page.characters, {0, 0});
    lm.drawGlyphsForCharacterRange(painter, page.characters, {0, 0});
    painter.restore();
  }
  painter.end();
  storage_.removeLayoutManager(&lm);
  lm.setTextContainer(nullptr);
  lm.setPaintDevice(nullptr);
  return true;
}

}  // namespace platform
