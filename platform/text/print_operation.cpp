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

// Lines a heading keeps on its page after it: at least this many of its
// section's text lines, where the section has them.
constexpr int kLinesKeptWithHeading = 2;

// Whether a page may not start at each line, for it has to stay with the one
// before: the lines of a heading, and after a heading the lines up to its
// section's first kLinesKeptWithHeading lines of text, or up to the next
// heading when the section has text before it, through that heading when not.
std::vector<bool> linesKeptWithPrevious(const std::vector<LineFragment>& lines,
                                        const TextStorage& storage,
                                        const std::vector<TextRange>& headings) {
  std::vector<bool> kept(lines.size(), false);
  if (headings.empty()) return kept;
  // Which heading each line starts in, if any.
  std::vector<std::ptrdiff_t> heading(lines.size(), -1);
  auto h = headings.begin();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const qsizetype at = lines[i].characterRange.location;
    while (h != headings.end() && h->end() <= at) ++h;
    if (h != headings.end() && h->location <= at) heading[i] = h - headings.begin();
  }
  const auto isText = [&](std::size_t i) {
    for (const QChar c : storage.characters(lines[i].characterRange))
      if (!c.isSpace()) return true;
    return false;
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (heading[i] < 0 || (i > 0 && heading[i - 1] == heading[i])) continue;
    std::size_t k = i + 1;
    while (k < lines.size() && heading[k] == heading[i]) kept[k++] = true;
    for (int text = 0; k < lines.size() && text < kLinesKeptWithHeading; ++k) {
      if (heading[k] >= 0) {
        if (text == 0) kept[k] = true;
        break;
      }
      kept[k] = true;
      if (isText(k)) ++text;
    }
  }
  return kept;
}

// The pages as [first, last) ranges of the lines: whole lines per page, a line
// taller than a page on a page of its own, and a page that would end where a
// line has to stay with the one before it ends earlier, unless nothing of the
// page would be left.
std::vector<std::pair<std::size_t, std::size_t>> pageBreaks(const std::vector<LineFragment>& lines,
                                                            const TextStorage& storage,
                                                            const std::vector<TextRange>& headings,
                                                            double height) {
  const std::vector<bool> kept = linesKeptWithPrevious(lines, storage, headings);
  std::vector<std::pair<std::size_t, std::size_t>> pages;
  std::size_t first = 0;
  while (first < lines.size()) {
    const double top = lines[first].rect.top();
    std::size_t end = first + 1;
    while (end < lines.size() &&
           !(lines[end].rect.bottom() - top > height && lines[end].rect.top() > top))
      ++end;
    std::size_t cut = end;
    while (cut < lines.size() && cut > first + 1 && kept[cut]) --cut;
    if (cut > first + 1 || !(cut < lines.size() && kept[cut])) end = cut;
    pages.emplace_back(first, end);
    first = end;
  }
  return pages;
}

}  // namespace

PrintOperation::PrintOperation(TextStorage& storage) : m_storage(storage) {}

PrintOperation::~PrintOperation() = default;

void PrintOperation::setLayoutManager(std::unique_ptr<LayoutManager> layoutManager) {
  m_layoutManager = std::move(layoutManager);
}

bool PrintOperation::runToPdf(const QString& path) {
  QPdfWriter writer(path);
  writer.setResolution(kResolution);
  writer.setPageSize(m_pageSize);
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  writer.setTitle(m_title);
  return run(writer);
}

bool PrintOperation::run(QPagedPaintDevice& device) {
  m_pageCount = 0;
  QPainter painter;
  if (!painter.begin(&device)) return false;

  const QString date =
      !m_date.isNull() ? m_date : QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
  const double bandHeight =
      std::ceil(QFontMetricsF(Font::systemFont(9).toQFont(), &device).lineSpacing());
  const double pageWidth = device.width(), pageHeight = device.height();
  const double headerSpace = m_header ? bandHeight + kBandGap : 0;
  const double footerSpace = m_footer ? bandHeight + kBandGap : 0;
  const QRectF body(
      m_margins.left(), m_margins.top() + headerSpace,
      std::max(1.0, pageWidth - m_margins.left() - m_margins.right()),
      std::max(1.0, pageHeight - m_margins.top() - m_margins.bottom() - headerSpace - footerSpace));

  if (!m_layoutManager) m_layoutManager = std::make_unique<LayoutManager>();
  LayoutManager& lm = *m_layoutManager;
  TextContainer container(QSizeF(body.width(), TextContainer::kUnboundedHeight));
  container.setLineFragmentPadding(m_padding);
  lm.setPaintDevice(&device);
  lm.setTextContainer(&container);
  m_storage.addLayoutManager(&lm);

  const std::vector<LineFragment> lines =
      lm.lineFragmentsForCharacterRange({0, m_storage.length()});
  std::vector<Page> pages;
  for (const auto& [first, last] : pageBreaks(lines, m_storage, m_headings, body.height())) {
    const TextRange from = lines[first].characterRange;
    pages.push_back({lines[first].rect.top(),
                     lines[last - 1].rect.bottom(),
                     {from.location, lines[last - 1].characterRange.end() - from.location}});
  }
  if (pages.empty()) pages.push_back({});
  m_pageCount = int(pages.size());

  for (std::size_t k = 0; k < pages.size(); ++k) {
    if (k > 0) device.newPage();
    const PrintPageInfo info{int(k) + 1, m_pageCount, m_title, date};
    if (m_header)
      drawBand(painter, m_header(info), {body.left(), m_margins.top(), body.width(), bandHeight});
    if (m_footer)
      drawBand(
          painter, m_footer(info),
          {body.left(), pageHeight - m_margins.bottom() - bandHeight, body.width(), bandHeight});
    const Page& page = pages[k];
    painter.save();
    painter.setClipRect(QRectF(body.left(), body.top(), body.width(), page.bottom - page.top + 1));
    painter.translate(body.left(), body.top() - page.top);
    lm.drawBackgroundForCharacterRange(painter, page.characters, {0, 0});
    lm.drawGlyphsForCharacterRange(painter, page.characters, {0, 0});
    painter.restore();
  }
  painter.end();
  m_storage.removeLayoutManager(&lm);
  lm.setTextContainer(nullptr);
  lm.setPaintDevice(nullptr);
  return true;
}

}  // namespace platform
