#include "platform/text/paragraph_index.h"

#include <algorithm>

namespace platform {

namespace {

// Scans text from a paragraph start up to regionEnd. Appends the start of each
// paragraph after the first to starts, and each scanned paragraph's break
// length to breaks. toEnd: the region runs to the end of the text, so a break
// at its very end opens an empty last paragraph.
// window holds the text's characters from base on (at least to regionEnd, and
// one more where the text has it).
void scanParagraphs(QStringView window, qsizetype base, qsizetype from, qsizetype regionEnd,
                    bool toEnd, std::vector<qsizetype>& starts, std::vector<std::uint8_t>& breaks) {
  const char16_t* data = window.utf16() - base;
  const qsizetype n = base + window.size();
  qsizetype i = from;
  // Most texts break lines with line feeds alone: then a vectorised search
  // for them does the whole scan.
  const QStringView region = window.mid(from - base, regionEnd - from);
  if (!region.contains(u'\r') && !region.contains(u'\u2029')) {
    for (qsizetype at = region.indexOf(u'\n'); at >= 0; at = region.indexOf(u'\n', at + 1)) {
      breaks.push_back(1);
      if (from + at + 1 < regionEnd || toEnd) starts.push_back(from + at + 1);
    }
    if (toEnd) breaks.push_back(0);
    return;
  }
  while (i < regionEnd) {
    const char16_t c = data[i];
    if (c > u'\r' && c != u'\u2029') {
      ++i;
      continue;
    }
    std::uint8_t length = 0;
    if (c == u'\r')
      length = (i + 1 < n && data[i + 1] == u'\n') ? 2 : 1;
    else if (c == u'\n' || c == u'\u2029')
      length = 1;
    if (length == 0) {
      ++i;
      continue;
    }
    breaks.push_back(length);
    i += length;
    if (i < regionEnd || toEnd) starts.push_back(i);
  }
  if (toEnd) breaks.push_back(0);
}

}  // namespace

// --- PositionList ---------------------------------------------------------------

qsizetype PositionList::upperBound(qsizetype value) const {
  const auto begin = m_raw.begin();
  const auto split = begin + std::ptrdiff_t(std::min(m_shiftFrom, size()));
  const auto before = std::upper_bound(begin, split, value);
  if (before != split) return qsizetype(before - begin);
  return qsizetype(std::upper_bound(split, m_raw.end(), value - m_shift) - begin);
}

void PositionList::moveShiftTo(qsizetype index) {
  index = std::min(index, size());
  if (m_shift == 0) {
    m_shiftFrom = index;
    return;
  }
  if (m_shiftFrom >= size() && index >= size()) {
    m_shiftFrom = index;
    return;
  }
  for (qsizetype i = index; i < m_shiftFrom; ++i) m_raw[std::size_t(i)] -= m_shift;
  for (qsizetype i = m_shiftFrom; i < index; ++i) m_raw[std::size_t(i)] += m_shift;
  m_shiftFrom = index;
}

void PositionList::replace(qsizetype first, qsizetype last, const std::vector<qsizetype>& with,
                           qsizetype delta) {
  // Positions before last hold their values as they are; later ones keep the shift.
  moveShiftTo(last);
  const auto at = m_raw.begin() + std::ptrdiff_t(first);
  const qsizetype removed = last - first;
  const qsizetype inserted = qsizetype(with.size());
  if (removed == inserted) {
    std::copy(with.begin(), with.end(), at);
  } else {
    m_raw.erase(at, at + std::ptrdiff_t(removed));
    m_raw.insert(m_raw.begin() + std::ptrdiff_t(first), with.begin(), with.end());
  }
  m_shiftFrom = first + inserted;
  if (m_shiftFrom >= size()) {
    m_shift = 0;
    m_shiftFrom = size();
  } else {
    m_shift += delta;
  }
}

std::vector<qsizetype> PositionList::toVector() const {
  std::vector<qsizetype> result(m_raw.size());
  for (qsizetype i = 0; i < size(); ++i) result[std::size_t(i)] = (*this)[i];
  return result;
}

// --- ParagraphIndex --------------------------------------------------------------

void ParagraphIndex::rebuild(const QString& text) {
  std::vector<qsizetype> starts{0};
  m_breakLengths.clear();
  scanParagraphs(text, 0, 0, text.size(), true, starts, m_breakLengths);
  m_starts = PositionList(std::move(starts));
  m_length = text.size();
  ++m_generation;
  m_lastChange = {0, 0, count(), 0, m_generation};
}

qsizetype ParagraphIndex::paragraphAt(qsizetype index) const {
  return std::max<qsizetype>(m_starts.upperBound(index) - 1, 0);
}

TextRange ParagraphIndex::range(qsizetype paragraph, qsizetype* contentsEnd) const {
  const qsizetype start = m_starts[paragraph];
  const qsizetype end = paragraph + 1 < count() ? m_starts[paragraph + 1] : m_length;
  if (contentsEnd != nullptr) *contentsEnd = end - m_breakLengths[std::size_t(paragraph)];
  return {start, end - start};
}

ParagraphChange ParagraphIndex::update(const QString& text, TextRange range, qsizetype delta) {
  return update(
      text.size(),
      [&](qsizetype from, qsizetype to) { return QStringView(text).mid(from, to - from); }, range,
      delta);
}

ParagraphChange ParagraphIndex::update(qsizetype newLength,
                                       const std::function<QStringView(qsizetype, qsizetype)>& read,
                                       TextRange range, qsizetype delta) {
  if (m_length + delta != newLength || range.location < 0 || range.end() > newLength) {
    // The edit does not describe this text: start again.
    rebuild(read(0, newLength).toString());
    return m_lastChange;
  }
  const qsizetype oldEnd = range.end() - delta;
  const qsizetype first = paragraphAt(std::max<qsizetype>(range.location - 1, 0));
  qsizetype last = paragraphAt(oldEnd);
  qsizetype regionEnd = 0;
  bool toEnd = false;
  for (;;) {
    toEnd = last + 1 >= count();
    regionEnd = toEnd ? newLength : m_starts[last + 1] + delta;
    // A carriage return now right before a paragraph that starts with a line
    // feed joins that paragraph's break.
    if (!toEnd && regionEnd > 0 && regionEnd < newLength &&
        read(regionEnd - 1, regionEnd + 1) == u"\r\n") {
      ++last;
      continue;
    }
    break;
  }
  std::vector<qsizetype> starts;
  std::vector<std::uint8_t> breaks;
  const qsizetype from = m_starts[first];
  scanParagraphs(read(from, std::min(regionEnd + 1, newLength)), from, from, regionEnd, toEnd,
                 starts, breaks);
  if (!toEnd && breaks.size() == starts.size())
    breaks.push_back(0);  // defensive: keep sizes paired

  m_starts.replace(first + 1, last + 1, starts, delta);
  const auto breakIt = m_breakLengths.begin() + std::ptrdiff_t(first);
  if (qsizetype(breaks.size()) == last - first + 1) {
    std::copy(breaks.begin(), breaks.end(), breakIt);
  } else {
    m_breakLengths.erase(breakIt, m_breakLengths.begin() + std::ptrdiff_t(last) + 1);
    m_breakLengths.insert(m_breakLengths.begin() + std::ptrdiff_t(first), breaks.begin(),
                          breaks.end());
  }
  const qsizetype inserted = qsizetype(starts.size()) + 1;
  m_length = newLength;
  ++m_generation;
  m_lastChange = {first, last - first + 1, inserted, delta, m_generation};
  return m_lastChange;
}

}  // namespace platform
