// regular_expression.h: regular expressions in the ICU dialect, over UTF-16
// text (QString), with ranges in UTF-16 code units.
//
// A compiled expression is immutable and may be used from several threads at
// once. A pattern that does not compile gives an invalid expression that
// matches nothing; errorText() says why.
//
// Search ranges: by default the start of the range counts as the start of the
// input for "^" and "\A" (also inside a look-behind), and its end as the end of
// the input ("$", "\z"); the matching options change that as their names say.
// Look-behind sees the characters before the range either way.
#ifndef PLATFORM_REGULAR_EXPRESSION_H_
#define PLATFORM_REGULAR_EXPRESSION_H_

#include <QString>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

namespace regex_option {
inline constexpr std::uint32_t caseInsensitive = 1 << 0;
inline constexpr std::uint32_t allowCommentsAndWhitespace = 1 << 1;
inline constexpr std::uint32_t ignoreMetacharacters = 1 << 2;  // the pattern is a literal
inline constexpr std::uint32_t dotMatchesLineSeparators = 1 << 3;
inline constexpr std::uint32_t anchorsMatchLines = 1 << 4;
inline constexpr std::uint32_t useUnixLineSeparators = 1 << 5;
inline constexpr std::uint32_t useUnicodeWordBoundaries = 1 << 6;
}  // namespace regex_option

namespace match_option {
inline constexpr std::uint32_t anchored = 1 << 2;                // matches only at the range start
inline constexpr std::uint32_t withTransparentBounds = 1 << 3;   // look-around sees past the range
inline constexpr std::uint32_t withoutAnchoringBounds = 1 << 4;  // ^ and $ not at the range ends
}  // namespace match_option

inline constexpr qsizetype kNotFound = -1;

struct TextRange {
  qsizetype location = kNotFound;
  qsizetype length = 0;
  qsizetype end() const { return location + length; }
  bool operator==(const TextRange&) const = default;
};

// One match: range 0 is the whole match, range n capture group n; a group that
// took no part in the match has location kNotFound.
struct RegexMatch {
  std::vector<TextRange> ranges;
  TextRange range(std::size_t group = 0) const {
    return group < ranges.size() ? ranges[group] : TextRange{};
  }
  // The text of a range of the matched string; empty for kNotFound.
  QString captured(const QString& text, std::size_t group = 0) const;
};

class RegularExpression {
 public:
  explicit RegularExpression(const QString& pattern, std::uint32_t options = 0);
  ~RegularExpression();
  RegularExpression(RegularExpression&&) noexcept;
  RegularExpression& operator=(RegularExpression&&) noexcept;

  bool isValid() const noexcept;
  QString errorText() const;
  QString pattern() const;
  std::uint32_t options() const noexcept;
  int captureGroupCount() const noexcept;

  // Calls visit for each match in range, in order, until it answers false. An
  // invalid range (outside the text) finds nothing.
  void enumerateMatches(const QString& text, TextRange range, std::uint32_t matchOptions,
                        const std::function<bool(const RegexMatch&)>& visit) const;
  void enumerateMatches(const QString& text,
                        const std::function<bool(const RegexMatch&)>& visit) const;
  // As enumerateMatches over the whole text, stopped once `limit` has passed
  // (a pattern can take exponential time); false when it stopped so.
  bool enumerateMatchesWithin(const QString& text, std::chrono::milliseconds limit,
                              const std::function<bool(const RegexMatch&)>& visit) const;

  std::vector<RegexMatch> matches(const QString& text, std::optional<TextRange> range = {},
                                  std::uint32_t matchOptions = 0) const;
  std::optional<RegexMatch> firstMatch(const QString& text, std::optional<TextRange> range = {},
                                       std::uint32_t matchOptions = 0) const;
  std::size_t numberOfMatches(const QString& text, std::optional<TextRange> range = {},
                              std::uint32_t matchOptions = 0) const;

  // The text with every match in range replaced by the template, in which $n
  // stands for capture group n (as many digits as name an existing group) and
  // a backslash takes the next character literally.
  QString replacingMatches(const QString& text, const QString& templ,
                           std::optional<TextRange> range = {},
                           std::uint32_t matchOptions = 0) const;
  // The template text for one match.
  QString replacementForMatch(const RegexMatch& match, const QString& text,
                              const QString& templ) const;

  // The pattern that matches the text literally.
  static QString escapedPattern(const QString& text);
  // The template that yields the text literally.
  static QString escapedTemplate(const QString& text);

 private:
  struct Private;
  // False when the deadline stopped the search.
  bool enumerate(const QString& text, TextRange range, std::uint32_t matchOptions,
                 const std::chrono::steady_clock::time_point* deadline,
                 const std::function<bool(const RegexMatch&)>& visit) const;
  std::unique_ptr<Private> d;
};

}  // namespace platform

#endif  // PLATFORM_REGULAR_EXPRESSION_H_
