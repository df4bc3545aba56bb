#include "platform/text/paragraph_index.h"

#include <algorithm>

#include "platform/fresh_memory.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace platform {

namespace {

bool breaksParagraph(char16_t c) { return c == u'\n' || c == u'\r' || c == u'\u2029'; }

// Calls found(i), in order, for each position i in [from, end) of a
// character that ends a paragraph.
template <class Found>
void forEachBreak(const char16_t* data, qsizetype from, qsizetype end, Found found) {
  qsizetype i = from;
#ifdef __SSE2__
  // Eight characters at a time, a bit for each.
  const __m128i feed = _mm_set1_epi16(0x000A);
  const __m128i ret = _mm_set1_epi16(0x000D);
  const __m128i separator = _mm_set1_epi16(0x2029);
  for (; end - i >= 8; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, feed), _mm_cmpeq_epi16(v, ret)),
                     _mm_cmpeq_epi16(v, separator));
    for (auto bits = unsigned(_mm_movemask_epi8(_mm_packs_epi16(hit, hit))) & 0xFF; bits != 0;
         bits &= bits - 1)
      found(i + qsizetype(__builtin_ctz(bits)));
  }
#endif
  for (; i < end; ++i)
    if (breaksParagraph(data[i])) found(i);
}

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
  // Counted first (a carriage return and line feed as two), the lists grow once.
  std::size_t found = 0;
  forEachBreak(data, from, regionEnd, [&found](qsizetype) { ++found; });
  starts.reserve(starts.size() + found);
  breaks.reserve(breaks.size() + found + 1);
  prepareForWriting(starts.data() + starts.size(), found * sizeof(qsizetype));
  prepareForWriting(breaks.data() + breaks.size(), found + 1);
  qsizetype next = from;  // breaks before it belong to the last one taken
  forEachBreak(data, from, regionEnd, [&](qsizetype i) {
    if (i < next) return;  // the line feed of a carriage return and line feed
    const std::uint8_t length = data[i] == u'\r' && i + 1 < n && data[i + 1] == u'\n' ? 2 : 1;
    breaks.push_back(length);
    next = i + length;
    if (next < regionEnd || toEnd) starts.push_back(next);
  });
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

void ParagraphIndex::rebuild(QStringView text) {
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
    rebuild(read(0, newLength));
    return m_lastChange;
  }
  const qsizetype oldEnd = range.end() - delta;
  {
    // An edit inside one paragraph's characters that brings no break keeps
    // every paragraph: only the edited characters are read (a paragraph may
    // be millions of characters long).
    const qsizetype p = paragraphAt(range.location);
    qsizetype contentsEnd = 0;
    const TextRange old = this->range(p, &contentsEnd);
    // (At a paragraph's start after a lone carriage return, a line feed that
    // the edit brings next to it would join its break: the slow path serves.)
    const bool mayJoin = range.location == old.location && range.location > 0 &&
                         read(range.location - 1, range.location) == u"\r";
    if (range.location >= old.location && oldEnd <= contentsEnd && !mayJoin) {
      const QStringView inserted = read(range.location, range.end());
      if (std::none_of(inserted.begin(), inserted.end(),
                       [](QChar c) { return isBreak(c.unicode()); })) {
        m_starts.replace(p + 1, p + 1, {}, delta);
        m_length = newLength;
        ++m_generation;
        m_lastChange = {p, 1, 1, delta, m_generation};
        return m_lastChange;
      }
    }
  }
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
  if (first == 0 && toEnd) {
    // Every paragraph changes: the index is built afresh, in place.
    const qsizetype removed = count();
    rebuild(read(0, newLength));
    m_lastChange = {0, removed, count(), delta, m_generation};
    return m_lastChange;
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
