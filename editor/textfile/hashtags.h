// hashtags.h: the #hashtag pattern, compiled once per process on ICU's
// regular expressions: a "#" at the start of the text or after whitespace,
// then characters other than whitespace, quotes, backquote, "#", ! ? , . ; :
// brackets, braces, parentheses and "-", then whitespace or the end. ICU reads
// "\Z" inside the brackets as a literal Z, so a capital Z ends a tag.
// Thread-safe.
#ifndef EDITOR_TEXTFILE_HASHTAGS_H_
#define EDITOR_TEXTFILE_HASHTAGS_H_

#include <QString>
#include <optional>
#include <vector>

namespace editor {

struct HashtagSpan {
  qsizetype location = 0;  // of the "#", in UTF-16 units
  qsizetype length = 0;    // "#" included
};

// Every hashtag of the text, in order.
std::vector<HashtagSpan> hashtagSpans(const QString& text);
// The hashtag that starts exactly at start; the characters before start count
// for the look-behind.
std::optional<HashtagSpan> hashtagAt(const QString& text, qsizetype start);

}  // namespace editor

#endif  // EDITOR_TEXTFILE_HASHTAGS_H_
