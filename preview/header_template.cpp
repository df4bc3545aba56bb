/*
 * Fills header and footer templates by plain text replacement, reading the title, date and page
 * numbers back out of default strings that are already formatted. The two builders at the end
 * write the double-tab layout this parsing relies on, so both sides must change together.
 */
#include "preview/header_template.h"

#include "platform/regular_expression.h"

namespace preview {

QString stringFromHeaderTemplate(const QString& templ, const QString& defaultHeader,
                                 const QString& defaultFooter) {
  const QLatin1StringView tabs("\t\t");
  QString title, date;
  if (const qsizetype at = defaultHeader.indexOf(tabs); at >= 0) {
    title = defaultHeader.left(at);
    date = defaultHeader.mid(at + 2);
  }
  QString page, pages;
  if (const qsizetype at = defaultFooter.indexOf(tabs); at >= 0) {
    const QString rest = defaultFooter.mid(at + 2);
    static const platform::RegularExpression numbers(
        QStringLiteral("(\\d+)[^\\d]+(\\d+)"), platform::regex_option::dotMatchesLineSeparators |
                                                   platform::regex_option::anchorsMatchLines);
    // "Page 3 of 12" gives 3 and 12; text with a single number does not match, and both values
    // stay empty.
    if (const auto m = numbers.firstMatch(rest)) {
      page = m->captured(rest, 1);
      pages = m->captured(rest, 2);
    }
  }
  QString out = templ;
  out.replace(QLatin1StringView("\\t"), QLatin1StringView("\t"));
  // PAGES goes before PAGE, its prefix: otherwise "%%PAGES" on page 3 would end as "3S". The title
  // goes last, so per cent words inside it stay as typed.
  out.replace(QLatin1StringView("%%PAGES"), pages);
  out.replace(QLatin1StringView("%%PAGE"), page);
  out.replace(QLatin1StringView("%%DATE"), date);
  out.replace(QLatin1StringView("%%TITLE"), title);
  return out;
}

QString defaultPageHeader(const QString& title, const QString& date) {
  return title + QLatin1StringView("\t\t") + date;
}

QString defaultPageFooter(int page, int pages) {
  return QStringLiteral("\t\tPage %1 of %2").arg(page).arg(pages);
}

}  // namespace preview
