#include "platform/text/attributed_string.h"

#include <algorithm>
#include <utility>

#include "platform/text/attribute_runs.h"

namespace platform {

namespace {

// Runs per chunk before a chunk is split in two: small enough that an edit's
// shifting inside a chunk stays cheap, large enough that the chunk table of a
// text with a million runs stays short.
constexpr std::size_t kMaxRunsPerChunk = 16;

bool sameAttributes(const Attributes& a, const Attributes& b) { return a == b; }

}  // namespace

AttributedString::AttributedString(const QString& text, const Attributes& attributes) {
  append(text, attributes);
}

AttributedString::AttributedString(const QString& text, const std::vector<AttributeRun>& runs)
    : m_text(text) {
  const qsizetype n = m_text.size();
  qsizetype covered = 0;
  auto add = [&](qsizetype length, const Attributes& attributes) {
    if (length <= 0) return;
    if (!m_chunks.empty()) {
      Chunk& last = m_chunks.back();
      if (last.runs.back().attributes == attributes) {
        last.runs.back().length += length;
        last.length += length;
        return;
      }
      // Fill chunks to three quarters, leaving room for edits.
      if (last.runs.size() >= kMaxRunsPerChunk * 3 / 4) m_chunks.emplace_back();
    } else {
      m_chunks.emplace_back();
    }
    Chunk& chunk = m_chunks.back();
    if (chunk.runs.empty()) chunk.runs.reserve(kMaxRunsPerChunk + 1);
    chunk.runs.push_back({length, attributes});
    chunk.length += length;
  };
  for (const AttributeRun& run : runs) {
    const qsizetype length = std::min(run.length, n - covered);
    add(length, run.attributes);
    covered += std::max<qsizetype>(length, 0);
  }
  add(n - covered, {});
  m_startsValid = 0;
}

TextRange AttributedString::clamp(TextRange range) const {
  const qsizetype n = m_text.size();
  const qsizetype start = std::clamp<qsizetype>(range.location, 0, n);
  const qsizetype length = range.length < 0 ? 0 : std::min(range.length, n - start);
  return {start, length};
}

// --- chunk table --------------------------------------------------------------

void AttributedString::invalidateStarts(std::size_t fromChunk) const {
  m_startsValid = std::min(m_startsValid, fromChunk);
}

void AttributedString::ensureStarts() const {
  if (m_chunkStarts.size() != m_chunks.size()) {
    m_chunkStarts.resize(m_chunks.size());
    m_startsValid = std::min(m_startsValid, m_chunks.size());
  }
  for (std::size_t i = m_startsValid; i < m_chunks.size(); ++i)
    m_chunkStarts[i] = i == 0 ? 0 : m_chunkStarts[i - 1] + m_chunks[i - 1].length;
  m_startsValid = m_chunks.size();
}

AttributedString::Position AttributedString::locate(qsizetype index) const {
  ensureStarts();
  std::size_t c = m_hintChunk;
  if (c >= m_chunks.size() || index < m_chunkStarts[c] ||
      index >= m_chunkStarts[c] + m_chunks[c].length) {
    const auto it = std::upper_bound(m_chunkStarts.begin(), m_chunkStarts.end(), index);
    c = std::size_t(it - m_chunkStarts.begin()) - 1;
    m_hintChunk = c;
  }
  const auto& runs = m_chunks[c].runs;
  const qsizetype chunkStart = m_chunkStarts[c];
  const qsizetype chunkEnd = chunkStart + m_chunks[c].length;
  if (index - chunkStart <= chunkEnd - index) {
    qsizetype start = chunkStart;
    std::size_t r = 0;
    while (r + 1 < runs.size() && start + runs[r].length <= index) start += runs[r++].length;
    return {c, r, start};
  }
  // Nearer the chunk's end: walk back from it.
  std::size_t r = runs.size() - 1;
  qsizetype start = chunkEnd - runs[r].length;
  while (r > 0 && start > index) start -= runs[--r].length;
  return {c, r, start};
}

AttributedString::Position AttributedString::splitAt(qsizetype index) {
  ensureStarts();
  const qsizetype total = m_chunks.empty() ? 0 : m_chunkStarts.back() + m_chunks.back().length;
  if (index >= total) return {m_chunks.size(), 0, total};
  Position p = locate(index);
  if (p.runStart == index) return p;
  auto& runs = m_chunks[p.chunk].runs;
  const qsizetype tail = p.runStart + runs[p.run].length - index;
  runs[p.run].length -= tail;
  runs.insert(runs.begin() + std::ptrdiff_t(p.run) + 1, Run{tail, runs[p.run].attributes});
  return {p.chunk, p.run + 1, index};
}

void AttributedString::eraseRuns(TextRange range) {
  if (range.length <= 0 || m_chunks.empty()) return;
  splitAt(range.location);
  const Position b = splitAt(range.end());
  const Position a = locate(range.location);
  if (a.chunk == b.chunk) {
    auto& runs = m_chunks[a.chunk].runs;
    runs.erase(runs.begin() + std::ptrdiff_t(a.run), runs.begin() + std::ptrdiff_t(b.run));
    m_chunks[a.chunk].length -= range.length;
  } else {
    auto& first = m_chunks[a.chunk];
    for (std::size_t r = a.run; r < first.runs.size(); ++r) first.length -= first.runs[r].length;
    first.runs.erase(first.runs.begin() + std::ptrdiff_t(a.run), first.runs.end());
    if (b.chunk < m_chunks.size()) {
      auto& last = m_chunks[b.chunk];
      for (std::size_t r = 0; r < b.run; ++r) last.length -= last.runs[r].length;
      last.runs.erase(last.runs.begin(), last.runs.begin() + std::ptrdiff_t(b.run));
    }
    m_chunks.erase(m_chunks.begin() + std::ptrdiff_t(a.chunk) + 1,
                   m_chunks.begin() + std::ptrdiff_t(b.chunk));
  }
  // Drop chunks emptied by the erase (at most the two at the cut).
  for (const std::size_t c : {a.chunk + 1, a.chunk}) {
    if (c < m_chunks.size() && m_chunks[c].runs.empty())
      m_chunks.erase(m_chunks.begin() + std::ptrdiff_t(c));
  }
  invalidateStarts(a.chunk);
  if (range.location > 0 && !m_chunks.empty()) {
    const Position q = locate(range.location - 1);
    mergeAround(q.chunk, q.run);
  }
}

void AttributedString::insertRun(qsizetype at, qsizetype length, const Attributes& attributes) {
  if (length <= 0) return;
  if (m_chunks.empty()) {
    m_chunks.push_back(Chunk{length, {Run{length, attributes}}});
    invalidateStarts(0);
    return;
  }
  Position p = splitAt(at);
  if (p.chunk == m_chunks.size()) {
    p.chunk = m_chunks.size() - 1;
    p.run = m_chunks.back().runs.size();
  }
  auto& chunk = m_chunks[p.chunk];
  chunk.runs.insert(chunk.runs.begin() + std::ptrdiff_t(p.run), Run{length, attributes});
  chunk.length += length;
  invalidateStarts(p.chunk);
  mergeAround(p.chunk, p.run);
}

// Merges the run at (chunk, run) with equal neighbours, then splits its chunk
// when it has grown too large.
void AttributedString::mergeAround(std::size_t c, std::size_t r) {
  if (c >= m_chunks.size() || r >= m_chunks[c].runs.size()) return;
  // With the next run.
  {
    std::size_t nc = c, nr = r + 1;
    if (nr >= m_chunks[c].runs.size()) {
      nc = c + 1;
      nr = 0;
    }
    if (nc < m_chunks.size() &&
        sameAttributes(m_chunks[c].runs[r].attributes, m_chunks[nc].runs[nr].attributes)) {
      const qsizetype len = m_chunks[nc].runs[nr].length;
      m_chunks[c].runs[r].length += len;
      m_chunks[c].length += len;
      m_chunks[nc].length -= len;
      m_chunks[nc].runs.erase(m_chunks[nc].runs.begin() + std::ptrdiff_t(nr));
      if (m_chunks[nc].runs.empty()) m_chunks.erase(m_chunks.begin() + std::ptrdiff_t(nc));
      invalidateStarts(c);
    }
  }
  // With the previous run.
  {
    std::size_t pc = c, pr = r;
    bool has = true;
    if (r > 0) {
      pr = r - 1;
    } else if (c > 0) {
      pc = c - 1;
      pr = m_chunks[pc].runs.size() - 1;
    } else {
      has = false;
    }
    if (has && sameAttributes(m_chunks[pc].runs[pr].attributes, m_chunks[c].runs[r].attributes)) {
      const qsizetype len = m_chunks[c].runs[r].length;
      m_chunks[pc].runs[pr].length += len;
      m_chunks[pc].length += len;
      m_chunks[c].length -= len;
      m_chunks[c].runs.erase(m_chunks[c].runs.begin() + std::ptrdiff_t(r));
      if (m_chunks[c].runs.empty()) m_chunks.erase(m_chunks.begin() + std::ptrdiff_t(c));
      invalidateStarts(pc);
      c = pc;
    }
  }
  splitChunkIfLarge(c);
}

void AttributedString::splitChunkIfLarge(std::size_t c) {
  if (c >= m_chunks.size() || m_chunks[c].runs.size() <= kMaxRunsPerChunk) return;
  auto& chunk = m_chunks[c];
  const std::size_t half = chunk.runs.size() / 2;
  Chunk tail;
  tail.runs.reserve(kMaxRunsPerChunk + 1);
  tail.runs.assign(std::make_move_iterator(chunk.runs.begin() + std::ptrdiff_t(half)),
                   std::make_move_iterator(chunk.runs.end()));
  chunk.runs.erase(chunk.runs.begin() + std::ptrdiff_t(half), chunk.runs.end());
  for (const Run& run : tail.runs) tail.length += run.length;
  chunk.length -= tail.length;
  m_chunks.insert(m_chunks.begin() + std::ptrdiff_t(c) + 1, std::move(tail));
  invalidateStarts(c);
}

// --- reading ------------------------------------------------------------------

Attributes AttributedString::attributesAt(qsizetype index, TextRange* effectiveRange) const {
  if (index < 0 || index >= m_text.size()) {
    if (effectiveRange != nullptr) *effectiveRange = {index, 0};
    return {};
  }
  const Position p = locate(index);
  const Run& run = m_chunks[p.chunk].runs[p.run];
  if (effectiveRange != nullptr) *effectiveRange = {p.runStart, run.length};
  return run.attributes;
}

Attributes AttributedString::attributesAt(qsizetype index, TextRange* longest,
                                          TextRange limit) const {
  TextRange range;
  Attributes result = attributesAt(index, &range);
  if (longest == nullptr) return result;
  limit = clamp(limit);
  *longest = detail::widenRun(range, limit.location, limit.end(), [&](qsizetype i, TextRange* r) {
    return attributesAt(i, r) == result;
  });
  return result;
}

QVariant AttributedString::attribute(const QString& key, qsizetype index, TextRange* longest,
                                     TextRange limit) const {
  TextRange range;
  const QVariant value = attributesAt(index, &range).value(key);
  if (longest == nullptr) return value;
  limit = clamp(limit);
  *longest = detail::widenRun(range, limit.location, limit.end(), [&](qsizetype i, TextRange* r) {
    return attributesAt(i, r).value(key) == value;
  });
  return value;
}

void AttributedString::enumerateAttributes(
    TextRange range, const std::function<void(const Attributes&, TextRange, bool&)>& fn) const {
  range = clamp(range);
  if (range.length == 0) return;
  Position p = locate(range.location);
  qsizetype start = p.runStart;
  bool stop = false;
  while (p.chunk < m_chunks.size() && start < range.end()) {
    const Run& run = m_chunks[p.chunk].runs[p.run];
    const TextRange cut = intersectionRange({start, run.length}, range);
    fn(run.attributes, cut, stop);
    if (stop) return;
    start += run.length;
    if (++p.run == m_chunks[p.chunk].runs.size()) {
      ++p.chunk;
      p.run = 0;
    }
  }
}

void AttributedString::enumerateAttribute(
    const QString& key, TextRange range,
    const std::function<void(const QVariant&, TextRange, bool&)>& fn) const {
  detail::AttributeSpanFolder folder(key, fn);
  enumerateAttributes(
      range, [&](const Attributes& a, TextRange cut, bool& stop) { folder(a, cut, stop); });
  folder.finish();
}

std::size_t AttributedString::runCount() const {
  std::size_t n = 0;
  for (const Chunk& chunk : m_chunks) n += chunk.runs.size();
  return n;
}

AttributedString AttributedString::attributedSubstring(TextRange range) const {
  range = clamp(range);
  AttributedString result;
  enumerateAttributes(range, [&](const Attributes& attributes, TextRange cut, bool&) {
    result.append(QStringView(m_text).mid(cut.location, cut.length), attributes);
  });
  return result;
}

bool operator==(const AttributedString& a, const AttributedString& b) {
  if (a.m_text != b.m_text) return false;
  // Compare merged runs, so that equal texts split differently are equal.
  std::vector<std::pair<TextRange, Attributes>> left, right;
  const TextRange all{0, a.length()};
  a.enumerateAttributes(all, [&](const Attributes& attrs, TextRange r, bool&) {
    if (!left.empty() && left.back().second == attrs)
      left.back().first.length += r.length;
    else
      left.emplace_back(r, attrs);
  });
  b.enumerateAttributes(all, [&](const Attributes& attrs, TextRange r, bool&) {
    if (!right.empty() && right.back().second == attrs)
      right.back().first.length += r.length;
    else
      right.emplace_back(r, attrs);
  });
  return left == right;
}

// --- editing ------------------------------------------------------------------

void AttributedString::replaceCharacters(TextRange range, QStringView text) {
  range = clamp(range);
  Attributes inherited;
  if (range.length > 0)
    inherited = attributesAt(range.location);
  else if (range.location > 0)
    inherited = attributesAt(range.location - 1);
  else if (!m_text.isEmpty())
    inherited = attributesAt(0);
  eraseRuns(range);
  insertRun(range.location, text.size(), inherited);
  m_text.replace(range.location, range.length, text.data(), text.size());
}

void AttributedString::replaceCharacters(TextRange range, const AttributedString& text) {
  range = clamp(range);
  eraseRuns(range);
  qsizetype at = range.location;
  text.enumerateAttributes({0, text.length()}, [&](const Attributes& attrs, TextRange r, bool&) {
    insertRun(at, r.length, attrs);
    at += r.length;
  });
  m_text.replace(range.location, range.length, text.string());
}

void AttributedString::append(QStringView text, const Attributes& attributes) {
  insertRun(m_text.size(), text.size(), attributes);
  m_text.append(text);
}

void AttributedString::setAttributes(const Attributes& attributes, TextRange range) {
  range = clamp(range);
  if (range.length == 0) return;
  eraseRuns(range);
  insertRun(range.location, range.length, attributes);
}

template <class Edit>
void AttributedString::editAttributes(TextRange range, Edit edit) {
  range = clamp(range);
  if (range.length == 0) return;
  splitAt(range.location);
  splitAt(range.end());
  Position p = locate(range.location);
  qsizetype start = p.runStart;
  while (p.chunk < m_chunks.size() && start < range.end()) {
    Run& run = m_chunks[p.chunk].runs[p.run];
    edit(run.attributes);
    start += run.length;
    if (++p.run == m_chunks[p.chunk].runs.size()) {
      ++p.chunk;
      p.run = 0;
    }
  }
  // Merge runs made equal by the edit, from the run before the range to the one after.
  qsizetype at = std::max<qsizetype>(range.location - 1, 0);
  const qsizetype stop = std::min(range.end() + 1, m_text.size());
  while (at < stop) {
    Position q = locate(at);
    mergeAround(q.chunk, q.run);
    q = locate(at);
    at = q.runStart + m_chunks[q.chunk].runs[q.run].length;
  }
}

void AttributedString::addAttribute(const QString& key, const QVariant& value, TextRange range) {
  editAttributes(range, [&](Attributes& attrs) { attrs.insert(key, value); });
}

void AttributedString::addAttributes(const Attributes& attributes, TextRange range) {
  editAttributes(range, [&](Attributes& attrs) {
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it)
      attrs.insert(it.key(), it.value());
  });
}

void AttributedString::removeAttribute(const QString& key, TextRange range) {
  editAttributes(range, [&](Attributes& attrs) { attrs.remove(key); });
}

}  // namespace platform
