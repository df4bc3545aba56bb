/*
 * Finds headings, reference labels and metadata values by scanning plain text line by line.
 * headingStarts does the heading scan, and the range searches, headingLocations and the reference
 * extraction of TextMarkupServices build on its ascending offsets. Nothing is cached between calls
 * except the last reference list, which serves to tell whether a new scan changed anything.
 * metadataForKey is a separate scan of the lines at the top of the text.
 */
#include "editor/view/markup_services.h"

#include <QRegularExpression>
#include <algorithm>

#include "editor/view/qv_text_view.h"

namespace editor {

// Walks the two range searches, for implementations that have no list of their own. The walk ends
// at "not found" or at a start that does not lie past the last one, so a search that repeats
// itself cannot loop forever.
std::vector<qsizetype> MarkupServices::headingLocations(QVTextView& view) {
  std::vector<qsizetype> starts;
  // The heading after a place starts past it: one at the very start is the
  // one before the next character.
  if (headerRangeBeforeRange({1, 0}, view).location == 0) starts.push_back(0);
  for (platform::TextRange r = headerRangeAfterRange({0, 0}, view);
       !r.isNotFound() && (starts.empty() || r.location > starts.back());
       r = headerRangeAfterRange(r, view))
    starts.push_back(r.location);
  return starts;
}

std::vector<qsizetype> TextMarkupServices::headingStarts(const QString& text) {
  std::vector<qsizetype> starts;
  qsizetype start = 0;
  qsizetype previous = -1;  // start of the previous non-blank line
  bool inFence = false;
  // The test admits start == size, so an empty text or the empty line after a final newline still
  // gets its turn; the break below then ends the loop.
  while (start <= text.size()) {
    qsizetype end = text.indexOf(u'\n', start);
    if (end < 0) end = text.size();
    const QStringView line = QStringView(text).mid(start, end - start);
    if (line.startsWith(u"```") || line.startsWith(u"~~~")) inFence = !inFence;
    if (!inFence) {
      if (line.startsWith(u'#')) {
        starts.push_back(start);
      } else if (previous >= 0 && !line.isEmpty() &&
                 (line.count(u'=') == line.trimmed().size() ||
                  (line.count(u'-') == line.trimmed().size() && line.trimmed().size() >= 2)) &&
                 !line.trimmed().isEmpty()) {
        starts.push_back(previous);
      }
    }
    previous = line.trimmed().isEmpty() ? -1 : start;
    if (end == text.size()) break;
    start = end + 1;
  }
  std::sort(starts.begin(), starts.end());
  // A "#" line with an underline below it is pushed twice: "# A\n===" gives 0 and 0, and one must
  // go.
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return starts;
}

platform::TextRange TextMarkupServices::headerRangeBeforeRange(platform::TextRange range,
                                                               QVTextView& view) {
  const auto starts = headingStarts(view.string());
  // Strictly before: with headings at 0 and 10, location 10 gives 0.
  auto it = std::lower_bound(starts.begin(), starts.end(), range.location);
  if (it == starts.begin()) return platform::kNotFoundRange;
  return {*(it - 1), 0};
}

platform::TextRange TextMarkupServices::headerRangeAfterRange(platform::TextRange range,
                                                              QVTextView& view) {
  const auto starts = headingStarts(view.string());
  // Strictly after, so a caret on a heading moves on to the next one.
  auto it = std::upper_bound(starts.begin(), starts.end(), range.location);
  if (it == starts.end()) return platform::kNotFoundRange;
  return {*it, 0};
}

std::vector<qsizetype> TextMarkupServices::headingLocations(QVTextView& view) {
  return headingStarts(view.string());
}

bool TextMarkupServices::extractReferencesForAutocompletionFromString(const QString& text) {
  static const QRegularExpression definition(QStringLiteral(R"(^ {0,3}\[([^\]\n]+)\]:)"),
                                             QRegularExpression::MultilineOption);
  QStringList found;
  for (auto it = definition.globalMatch(text); it.hasNext();) found << it.next().captured(1);
  for (qsizetype start : headingStarts(text)) {
    qsizetype end = text.indexOf(u'\n', start);
    if (end < 0) end = text.size();
    // "## Title ##" becomes "Title". A heading with nothing but marks is left out.
    QString heading = text.mid(start, end - start);
    while (heading.startsWith(u'#')) heading.remove(0, 1);
    heading = heading.trimmed();
    while (heading.endsWith(u'#')) heading.chop(1);
    heading = heading.trimmed();
    if (!heading.isEmpty()) found << heading;
  }
  if (found == m_references) return false;
  m_references = found;
  return true;
}

namespace {

QString normalizedKey(QStringView key) {
  QString out;
  for (QChar c : key)
    if (!c.isSpace()) out += c.toLower();
  return out;
}

}  // namespace

std::optional<QString> TextMarkupServices::metadataForKey(const QString& key, const QString& text) {
  const QString wanted = normalizedKey(key);
  std::optional<QString> value;
  qsizetype start = 0;
  bool inEntry = false;
  while (start < text.size()) {
    qsizetype end = text.indexOf(u'\n', start);
    if (end < 0) end = text.size();
    const QStringView line = QStringView(text).mid(start, end - start);
    if (line.trimmed().isEmpty()) break;
    const qsizetype colon = line.indexOf(u':');
    // Other lines, indented or without a key before a colon, continue the entry above. When a key
    // occurs twice, the later value replaces the earlier.
    if (colon > 0 && !line.front().isSpace()) {
      inEntry = normalizedKey(line.left(colon)) == wanted;
      if (inEntry) value = line.mid(colon + 1).trimmed().toString();
    } else if (start == 0) {
      return std::nullopt;  // no metadata block
    } else if (inEntry && value) {
      *value += u' ' + line.trimmed().toString();  // a continued value
    }
    start = end + 1;
  }
  return value;
}

}  // namespace editor
