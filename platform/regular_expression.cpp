/*
 * Compiles a pattern with ICU once and searches QString text with it, passing the UTF-16 units
 * straight through so that offsets need no conversion. Every search goes through enumerate, which
 * clones the compiled expression, sets up text, region and bounds, and hands each match to a
 * visitor. Listing, counting, finding the first match and replacing are visitors that differ in
 * what they keep and whether they go on. The constructor must have succeeded for a search to find
 * anything.
 */
#include "platform/regular_expression.h"

#include <unicode/parseerr.h>
#include <unicode/uregex.h>

#include <chrono>
#include <memory>

namespace platform {
namespace {

struct RegexCloser {
  void operator()(URegularExpression* re) const noexcept { uregex_close(re); }
};
using RegexPtr = std::unique_ptr<URegularExpression, RegexCloser>;

std::uint32_t icuFlags(std::uint32_t options) {
  std::uint32_t flags = 0;
  if (options & regex_option::caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
  if (options & regex_option::allowCommentsAndWhitespace) flags |= UREGEX_COMMENTS;
  if (options & regex_option::ignoreMetacharacters) flags |= UREGEX_LITERAL;
  if (options & regex_option::dotMatchesLineSeparators) flags |= UREGEX_DOTALL;
  if (options & regex_option::anchorsMatchLines) flags |= UREGEX_MULTILINE;
  if (options & regex_option::useUnixLineSeparators) flags |= UREGEX_UNIX_LINES;
  if (options & regex_option::useUnicodeWordBoundaries) flags |= UREGEX_UWORD;
  return flags;
}

// ICU calls these now and then during a match and a search; false stops it.
bool beforeDeadline(const void* deadline) {
  return std::chrono::steady_clock::now() <
         *static_cast<const std::chrono::steady_clock::time_point*>(deadline);
}
UBool U_CALLCONV matchInTime(const void* deadline, int32_t) { return beforeDeadline(deadline); }
UBool U_CALLCONV findInTime(const void* deadline, int64_t) { return beforeDeadline(deadline); }

}  // namespace

// An unset group and a group number past the last one both arrive here as kNotFound. The ranges
// are offsets, so text must be the string that was searched.
QString RegexMatch::captured(const QString& text, std::size_t group) const {
  const TextRange r = range(group);
  if (r.location == kNotFound) return QString();
  return text.mid(r.location, r.length);
}

struct RegularExpression::Private {
  QString pattern;
  std::uint32_t options = 0;
  RegexPtr compiled;  // never matched directly: each search works on a clone
  QString error;
  int groups = 0;
};

RegularExpression::RegularExpression(const QString& pattern, std::uint32_t options)
    : d(std::make_unique<Private>()) {
  d->pattern = pattern;
  d->options = options;
  UParseError parse{};
  UErrorCode status = U_ZERO_ERROR;
  d->compiled.reset(uregex_open(reinterpret_cast<const UChar*>(pattern.utf16()),
                                int32_t(pattern.size()), icuFlags(options), &parse, &status));
  if (U_FAILURE(status)) {
    // isValid tests this pointer, so it must be null after a failure; groups then stays 0.
    d->compiled.reset();
    d->error = QStringLiteral("%1 at offset %2")
                   .arg(QString::fromLatin1(u_errorName(status)))
                   .arg(parse.offset);
    return;
  }
  d->groups = uregex_groupCount(d->compiled.get(), &status);
}

RegularExpression::~RegularExpression() = default;
// Moving leaves d null in the source. isValid and the searches, which ask it first, allow for
// that; errorText, pattern, options and captureGroupCount need an object that still has its d.
RegularExpression::RegularExpression(RegularExpression&&) noexcept = default;
RegularExpression& RegularExpression::operator=(RegularExpression&&) noexcept = default;

bool RegularExpression::isValid() const noexcept { return d && d->compiled != nullptr; }
QString RegularExpression::errorText() const { return d->error; }
QString RegularExpression::pattern() const { return d->pattern; }
std::uint32_t RegularExpression::options() const noexcept { return d->options; }
int RegularExpression::captureGroupCount() const noexcept { return d->groups; }

void RegularExpression::enumerateMatches(
    const QString& text, TextRange range, std::uint32_t matchOptions,
    const std::function<bool(const RegexMatch&)>& visit) const {
  enumerate(text, range, matchOptions, nullptr, visit);
}

bool RegularExpression::enumerateMatchesWithin(
    const QString& text, std::chrono::milliseconds limit,
    const std::function<bool(const RegexMatch&)>& visit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The deadline is passed by address; it outlives the clone that holds the pointer, since
  // enumerate drops the clone before it returns.
  return enumerate(text, TextRange{0, text.size()}, 0, &deadline, visit);
}

bool RegularExpression::enumerate(const QString& text, TextRange range, std::uint32_t matchOptions,
                                  const std::chrono::steady_clock::time_point* deadline,
                                  const std::function<bool(const RegexMatch&)>& visit) const {
  // True means only that no deadline stopped the search, not that something was found. A default
  // TextRange has location -1 and ends here; an empty range at the very end of the text passes.
  if (!isValid() || range.location < 0 || range.length < 0 || range.end() > text.size())
    return true;
  UErrorCode status = U_ZERO_ERROR;
  // The clone has its own search state, so several threads can search with one expression, and
  // visit may start another search with it.
  RegexPtr re(uregex_clone(d->compiled.get(), &status));
  if (U_FAILURE(status)) return true;
  if (deadline) {
    uregex_setMatchCallback(re.get(), matchInTime, deadline, &status);
    uregex_setFindProgressCallback(re.get(), findInTime, deadline, &status);
  }
  // ICU keeps a pointer to the text instead of copying it, so the string must stay unchanged until
  // the search ends, during visit too. Setting the text resets the region, which is why the region
  // follows. ICU calls do nothing once status has failed, so one check after the last is enough.
  uregex_setText(re.get(), reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()),
                 &status);
  uregex_setRegion64(re.get(), range.location, range.end(), &status);
  uregex_useTransparentBounds(re.get(), (matchOptions & match_option::withTransparentBounds) != 0,
                              &status);
  // On unless switched off: "^b" finds the b of "ab" in range {1, 1} by default, but not with
  // withoutAnchoringBounds.
  uregex_useAnchoringBounds(re.get(), (matchOptions & match_option::withoutAnchoringBounds) == 0,
                            &status);
  if (U_FAILURE(status)) return true;

  const bool anchored = matchOptions & match_option::anchored;
  RegexMatch match;
  match.ranges.resize(std::size_t(d->groups) + 1);
  bool first = true;
  for (;;) {
    // findNext continues after the previous match and steps over empty ones.
    const bool found = anchored ? (first && uregex_lookingAt64(re.get(), -1, &status))
                                : uregex_findNext(re.get(), &status);
    first = false;
    // Tested before the general failure check, which would also catch this status and report the
    // search as finished.
    if (status == U_REGEX_STOPPED_BY_CALLER) return false;
    if (!found || U_FAILURE(status)) return true;
    for (int g = 0; g <= d->groups; ++g) {
      const int64_t start = uregex_start64(re.get(), g, &status);
      const int64_t end = uregex_end64(re.get(), g, &status);
      // Written for unset groups too, since match is reused: (a)|(b) on "ab" sets group 1 in the
      // first match and must clear it in the second.
      match.ranges[std::size_t(g)] =
          start < 0 ? TextRange{} : TextRange{qsizetype(start), qsizetype(end - start)};
    }
    if (U_FAILURE(status) || !visit(match)) return true;
    if (anchored) return true;
  }
}

void RegularExpression::enumerateMatches(
    const QString& text, const std::function<bool(const RegexMatch&)>& visit) const {
  enumerateMatches(text, TextRange{0, text.size()}, 0, visit);
}

std::vector<RegexMatch> RegularExpression::matches(const QString& text,
                                                   std::optional<TextRange> range,
                                                   std::uint32_t matchOptions) const {
  std::vector<RegexMatch> out;
  enumerateMatches(text, range.value_or(TextRange{0, text.size()}), matchOptions,
                   [&out](const RegexMatch& m) {
                     out.push_back(m);
                     return true;
                   });
  return out;
}

std::optional<RegexMatch> RegularExpression::firstMatch(const QString& text,
                                                        std::optional<TextRange> range,
                                                        std::uint32_t matchOptions) const {
  std::optional<RegexMatch> out;
  enumerateMatches(text, range.value_or(TextRange{0, text.size()}), matchOptions,
                   [&out](const RegexMatch& m) {
                     out = m;
                     return false;
                   });
  return out;
}

std::size_t RegularExpression::numberOfMatches(const QString& text, std::optional<TextRange> range,
                                               std::uint32_t matchOptions) const {
  std::size_t count = 0;
  enumerateMatches(text, range.value_or(TextRange{0, text.size()}), matchOptions,
                   [&count](const RegexMatch&) {
                     ++count;
                     return true;
                   });
  return count;
}

QString RegularExpression::replacementForMatch(const RegexMatch& match, const QString& text,
                                               const QString& templ) const {
  QString out;
  for (qsizetype i = 0; i < templ.size(); ++i) {
    const QChar c = templ[i];
    // A backslash that ends the template has nothing to escape and is copied by the last branch,
    // as is a $ with no digit after it.
    if (c == u'\\' && i + 1 < templ.size()) {
      out += templ[++i];
    } else if (c == u'$' && i + 1 < templ.size() && templ[i + 1].isDigit()) {
      // As many digits as still name an existing group.
      int group = templ[i + 1].digitValue();
      qsizetype j = i + 2;
      // With 3 groups, "$12" takes group 1, as 12 exceeds 3, and leaves the 2 as text; with 12
      // groups it takes group 12.
      while (j < templ.size() && templ[j].isDigit() &&
             group * 10 + templ[j].digitValue() <= d->groups) {
        group = group * 10 + templ[j].digitValue();
        ++j;
      }
      // A first digit beyond the last group yields nothing: with 3 groups, "$9" vanishes from the
      // output.
      if (group <= d->groups) out += match.captured(text, std::size_t(group));
      i = j - 1;
    } else {
      out += c;
    }
  }
  return out;
}

QString RegularExpression::replacingMatches(const QString& text, const QString& templ,
                                            std::optional<TextRange> range,
                                            std::uint32_t matchOptions) const {
  QString out;
  // The end of the last match replaced; this works because matches come in order without overlap.
  // For "a1b2", the pattern \d and the template "#", the visitor adds "a#" and moves to 2, then
  // adds "b#" and moves to 4. With no match it stays 0 and the tail below is the whole text.
  qsizetype copied = 0;
  enumerateMatches(text, range.value_or(TextRange{0, text.size()}), matchOptions,
                   [&](const RegexMatch& m) {
                     const TextRange r = m.range();
                     out += QStringView(text).mid(copied, r.location - copied);
                     out += replacementForMatch(m, text, templ);
                     copied = r.end();
                     return true;
                   });
  out += QStringView(text).mid(copied);
  return out;
}

QString RegularExpression::escapedPattern(const QString& text) {
  // The blanks and # are listed so that the result stays literal under allowCommentsAndWhitespace.
  // It does not suit ignoreMetacharacters, which would take the added backslashes as text.
  static const QString special = QStringLiteral("\\^$.|?*+()[]{}-/#&~ \t\n\r");
  QString out;
  for (QChar c : text) {
    if (special.contains(c)) {
      if (c == u'\t') {
        out += QStringLiteral("\\t");
        continue;
      }
      if (c == u'\n') {
        out += QStringLiteral("\\n");
        continue;
      }
      if (c == u'\r') {
        out += QStringLiteral("\\r");
        continue;
      }
      out += u'\\';
    }
    out += c;
  }
  return out;
}

QString RegularExpression::escapedTemplate(const QString& text) {
  QString out;
  for (QChar c : text) {
    // Only these two characters mean something to replacementForMatch: "$5" becomes "\$5" and
    // comes out as "$5" again.
    if (c == u'\\' || c == u'$') out += u'\\';
    out += c;
  }
  return out;
}

}  // namespace platform
