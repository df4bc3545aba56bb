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
#include <QStringView>
#include <cstdint>
#include <functional>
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

// Sorted positions in a text (paragraph or line starts) that follow its edits.
// The positions after an edit move by its change in length lazily: one shift
// applies to every position from some index on, so that edits near the
// previous one cost little however many positions follow.
class PositionList {
 public:
  PositionList() = default;
  explicit PositionList(std::vector<qsizetype> positions) : m_raw(std::move(positions)) {}

  qsizetype size() const { return qsizetype(m_raw.size()); }
  bool empty() const { return m_raw.empty(); }
  qsizetype operator[](qsizetype i) const {
    return m_raw[std::size_t(i)] + (i >= m_shiftFrom ? m_shift : 0);
  }
  // The index of the first position greater than value (size() when none).
  qsizetype upperBound(qsizetype value) const;
  // Replaces the positions [first, last) by with (positions in the edited
  // text), then moves those after them by delta.
  void replace(qsizetype first, qsizetype last, const std::vector<qsizetype>& with,
               qsizetype delta);
  std::vector<qsizetype> toVector() const;

 private:
  void moveShiftTo(qsizetype index);

  std::vector<qsizetype> m_raw;
  qsizetype m_shiftFrom = 0;  // positions from this index on are m_raw + m_shift
  qsizetype m_shift = 0;
};

class ParagraphIndex {
 public:
  ParagraphIndex() = default;

  // Indexes text from scratch (a new generation).
  void rebuild(QStringView text);
  // Follows one edit: text is the text after it, range the changed characters
  // in it, delta its change in length.
  ParagraphChange update(const QString& text, TextRange range, qsizetype delta);
  // The same for a text read in pieces: read(from, to) answers its characters
  // [from, to) in one view, valid until the next call.
  ParagraphChange update(qsizetype textLength,
                         const std::function<QStringView(qsizetype, qsizetype)>& read,
                         TextRange range, qsizetype delta);

  qsizetype count() const { return m_starts.size(); }
  qsizetype start(qsizetype paragraph) const { return m_starts[paragraph]; }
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
  PositionList m_starts{{0}};
  std::vector<std::uint8_t> m_breakLengths{0};  // length of each paragraph's break: 0, 1 or 2
  qsizetype m_length = 0;
  std::uint64_t m_generation = 0;
  ParagraphChange m_lastChange;
};

}  // namespace platform

#endif  // PLATFORM_TEXT_PARAGRAPH_INDEX_H_
