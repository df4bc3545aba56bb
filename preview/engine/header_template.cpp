/*
 * Fills a printed page's header or footer from a template in two passes: first the double-per-cent
 * words from the default header and footer strings, then the single-per-cent metadata keys. The
 * defaults are built as text and taken apart again here, so their builders and the parser must
 * agree on the two tabs and on the order of the numbers.
 */
#include "preview/engine/header_template.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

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
    // Takes the first two runs of digits: "Page 3 of 12" gives 3 and 12. With fewer than two
    // numbers there is no match and both stay empty.
    static const platform::RegularExpression numbers(
        QStringLiteral("(\\d+)[^\\d]+(\\d+)"), platform::regex_option::dotMatchesLineSeparators |
                                                   platform::regex_option::anchorsMatchLines);
    if (const auto m = numbers.firstMatch(rest)) {
      page = m->captured(rest, 1);
      pages = m->captured(rest, 2);
    }
  }
  QString out = templ;
  out.replace(QLatin1StringView("\\t"), QLatin1StringView("\t"));
  // The longer word goes first; otherwise "%%PAGES" on page 3 would turn into "3S".
  out.replace(QLatin1StringView("%%PAGES"), pages);
  out.replace(QLatin1StringView("%%PAGE"), page);
  out.replace(QLatin1StringView("%%DATE"), date);
  // The title goes in last, so a title that itself contains "%%DATE" is printed as written.
  out.replace(QLatin1StringView("%%TITLE"), title);
  return out;
}

QString applyMetadata(const QString& text, const MetadataLookup& metadata) {
  if (!metadata) return text;
  static const platform::RegularExpression placeholder(
      QStringLiteral("(?<!%)%[^\\s%]+"),
      platform::regex_option::dotMatchesLineSeparators | platform::regex_option::anchorsMatchLines);
  std::vector<std::pair<qsizetype, qsizetype>> found;  // start, length
  for (const platform::RegexMatch& m : placeholder.matches(text))
    found.emplace_back(m.range().location, m.range().length);
  // From the last to the first, so that a replacement moves none still to come.
  QString out = text;
  for (auto it = found.rbegin(); it != found.rend(); ++it) {
    // Drops the per cent sign: in "By %author" the match is at 3 with length 7, and the key is the
    // 6 characters from 4. It reads from `text`, whose offsets stay valid while `out` changes.
    const QString key = text.mid(it->first + 1, it->second - 1);
    out.replace(it->first, it->second, metadata(key).value_or(QString()));
  }
  return out;
}

QString fillPageTemplate(const QString& templ, const QString& title, const QString& date, int page,
                         int pages, const MetadataLookup& metadata) {
  return applyMetadata(stringFromHeaderTemplate(templ, defaultPageHeader(title, date),
                                                defaultPageFooter(page, pages)),
                       metadata);
}

MetadataLookup rememberingLookup(MetadataLookup metadata) {
  if (!metadata) return {};
  // Shared, so that copies of the returned function use one memory. Missing values are remembered
  // too. The map has no lock, so use the copies from one thread at a time.
  auto known = std::make_shared<std::map<QString, std::optional<QString>>>();
  return [metadata = std::move(metadata), known](const QString& key) {
    auto found = known->find(key);
    if (found == known->end()) found = known->emplace(key, metadata(key)).first;
    return found->second;
  };
}

QString defaultPageHeader(const QString& title, const QString& date) {
  return title + QLatin1StringView("\t\t") + date;
}

QString defaultPageFooter(int page, int pages) {
  // With no page known there are no digits to find, so the page words in a template become empty.
  if (page <= 0) return QStringLiteral("\t\t");
  return QStringLiteral("\t\tPage %1 of %2").arg(page).arg(pages);
}

}  // namespace preview
