// html_lexing.h: the few lexical rules of HTML tags that the preview's
// scanners of page HTML share. ASCII only: the markup of tags is ASCII, so
// the scanners never decode. Pure functions; thread-safe.
#ifndef PREVIEW_ENGINE_HTML_LEXING_H_
#define PREVIEW_ENGINE_HTML_LEXING_H_

#include <cstddef>
#include <string_view>

namespace preview::html {

inline bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A character of a tag name as the scanners read it.
inline bool isNameChar(char c) {
  return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
}

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// End of the tag opened at `at` ('<'): one past its '>', honouring quoted
// attribute values; npos when it never ends.
inline std::size_t tagEnd(std::string_view s, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace preview::html

#endif  // PREVIEW_ENGINE_HTML_LEXING_H_
