#include "editor/textfile/hashtags.h"

#include "platform/regular_expression.h"

namespace editor {

namespace {

const platform::RegularExpression& hashtagPattern() {
  // Compiled on first use; the initialisation of a static is once-only.
  static const platform::RegularExpression pattern(
      QStringLiteral("(?<=^|\\s)([#][^\\Z\\s\"'`#!?,.;:()\\[\\]{}\\-]+)(?=[\\s\\Z]|$)"));
  return pattern;
}

}  // namespace

std::vector<HashtagSpan> hashtagSpans(const QString& text) {
  std::vector<HashtagSpan> spans;
  hashtagPattern().enumerateMatches(text, [&](const platform::RegexMatch& m) {
    spans.push_back({m.range().location, m.range().length});
    return true;
  });
  return spans;
}

std::optional<HashtagSpan> hashtagAt(const QString& text, qsizetype start) {
  if (start < 0 || start >= text.size()) return std::nullopt;
  namespace mo = platform::match_option;
  // Anchored at start, so a tag costs its own length; without anchoring bounds
  // and with transparent ones, "^" and the look-behind see the whole text.
  const auto m = hashtagPattern().firstMatch(
      text, platform::TextRange{start, text.size() - start},
      mo::anchored | mo::withoutAnchoringBounds | mo::withTransparentBounds);
  if (!m || m->range().location != start) return std::nullopt;
  return HashtagSpan{m->range().location, m->range().length};
}

}  // namespace editor
