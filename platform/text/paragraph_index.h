// paragraph_index.h: the starts of a text's paragraphs, kept up to date edit by
// edit.
//
// A paragraph ends after a line feed, a carriage return (a carriage return and
// line feed pair counts once) or a paragraph separator (U+2029). There is
// always at least one paragraph; a text that ends with a break has an empty
// last paragraph starting at its length. Not thread-safe.
#ifndef PLATFORM_TEXT_PARAGRAPH_INDEX_H_
#define PLATFORM_TEXT_PARAGRAPH_INDEX_H_

#include <QString>
#include <cstdint>
#include <vector>

#include "platform/text/text_values.h"

namespace platform {

// Paragraphs [first, first + removed) of the text before an edit became
// paragraphs [first, first + inserted) after it; later ones only moved.
struct ParagraphChange {
  qsizetype first = 0;
  qsizetype removed = 0;
  qsizetype inserted = 0;
  qsizetype delta = 0;           // change in length of the text
  std::uint64_t generation = 0;  // the index's generation after the change
};

class ParagraphIndex {
 public:
  ParagraphIndex() = default;

  // Indexes text from scratch (a new generation).
  void rebuild(const QString& text);
  // Follows one edit: text is the text after it, range the changed characters
  // in it, delta its change in length.
  ParagraphChange update(const QString& text, TextRange range, qsizetype delta);

  qsizetype count() const { return qsizetype(m_starts.size()); }
  qsizetype start(qsizetype paragraph) const { return m_starts[std::size_t(paragraph)]; }
  // The paragraph holding index (the last one for index >= length).
  qsizetype paragraphAt(qsizetype index) const;
  // The paragraph's characters, its break included; contentsEnd (when given)
  // is where the break begins.
  TextRange range(qsizetype paragraph, qsizetype* contentsEnd = nullptr) const;
  qsizetype textLength() const { return m_length; }
  std::uint64_t generation() const { return m_generation; }
  const ParagraphChange& lastChange() const { return m_lastChange; }

  // Whether c ends a paragraph (U+000A, U+000D, U+2029).
  static bool isBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == u'\u2029'; }

 private:
  std::vector<qsizetype> m_starts{0};
  std::vector<std::uint8_t> m_breakLengths{0};  // length of each paragraph's break: 0, 1 or 2
  qsizetype m_length = 0;
  std::uint64_t m_generation = 0;
  ParagraphChange m_lastChange;
};

}  // namespace platform

#endif  // PLATFORM_TEXT_PARAGRAPH_INDEX_H_
