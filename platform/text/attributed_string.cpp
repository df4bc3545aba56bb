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
    : text_(text) {
  const qsizetype n = text_.size();
  qsizetype covered = 0;
  auto add = [&](qsizetype length, const Attributes& attributes) {
    if (length <= 0) return;
    if (!chunks_.empty()) {
      Chunk& last = chunks_.back();
      if (last.runs.back().attributes == attributes) {
        last.runs.back().length += length;
        last.length += length;
        return;
      }
      // Fill chunks to three quarters, leaving room for edits.
      if (last.runs.size() >= kMaxRunsPerChunk * 3 / 4) chunks_.emplace_back();
    } else {
      chunks_.emplace_back();
    }
    Chunk& chunk = chunks_.back();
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
  startsValid_ = 0;
}

TextRange AttributedString::clamp(TextRange range) const {
  const qsizetype n = text_.size();
  const qsizetype start = std::clamp<qsizetype>(range.location, 0, n);
  const qsizetype length = range.length < 0 ? 0 : std::min(range.length, n - start);
  return {start, length};
}

// --- chunk table --------------------------------------------------------------

void AttributedString::invalidateStarts(std::size_t fromChunk) const {
  startsValid_ = std::min(startsValid_, fromChunk);
}

void AttributedString::ensureStarts() const {
  if (chunkStarts_.size() != chunks_.size()) {
    chunkStarts_.resize(chunks_.size());
    startsValid_ = std::min(startsValid_, chunks_.size());
  }
  for (std::size_t i = startsValid_; i < chunks_.size(); ++i)
    chunkStarts_[i] = i == 0 ? 0 : chunkStarts_[i - 1] + chunks_[i - 1].length;
  startsValid_ = chunks_.size();
}

AttributedString::Position AttributedString::locate(qsizetype index) const {
  ensureStarts();
  std::size_t c = hintChunk_;
  if (c >= chunks_.size() || index < chunkStarts_[c] ||
      index >= chunkStarts_[c] + chunks_[c].length) {
    const auto it = std::upper_bound(chunkStarts_.begin(), chunkStarts_.end(), index);
    c = std::size_t(it - chunkStarts_.begin()) - 1;
    hintChunk_ = c;
  }
  const auto& runs = chunks_[c].runs;
  const qsizetype chunkStart = chunkStarts_[c];
  const qsizetype chunkEnd = chunkStart + chunks_[c].length;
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
  const qsizetype total = chunks_.empty() ? 0 : chunkStarts_.back() + chunks_.back().length;
  if (index >= total) return {chunks_.size(), 0, total};
  Position p = locate(index);
  if (p.runStart == index) return p;
  auto& runs = chunks_[p.chunk].runs;
  const qsizetype tail = p.runStart + runs[p.run].length - index;
  runs[p.run].length -= tail;
  runs.insert(runs.begin() + std::ptrdiff_t(p.run) + 1, Run{tail, runs[p.run].attributes});
  return {p.chunk, p.run + 1, index};
}

void AttributedString::eraseRuns(TextRange range) {
  if (range.length <= 0 || chunks_.empty()) return;
  splitAt(range.location);
  const Position b = splitAt(range.end());
  const Position a = locate(range.location);
  if (a.chunk == b.chunk) {
    auto& runs = chunks_[a.chunk].runs;
    runs.erase(runs.begin() + std::ptrdiff_t(a.run), runs.begin() + std::ptrdiff_t(b.run));
    chunks_[a.chunk].length -= range.length;
  } else {
    auto& first = chunks_[a.chunk];
    for (std::size_t r = a.run; r < first.runs.size(); ++r) first.length -= first.runs[r].length;
    first.runs.erase(first.runs.begin() + std::ptrdiff_t(a.run), first.runs.end());
    if (b.chunk < chunks_.size()) {
      auto& last = chunks_[b.chunk];
      for (std::size_t r = 0; r < b.run; ++r) last.length -= last.runs[r].length;
      last.runs.erase(last.runs.begin(), last.runs.begin() + std::ptrdiff_t(b.run));
    }
    chunks_.erase(chunks_.begin() + std::ptrdiff_t(a.chunk) + 1,
                  chunks_.begin() + std::ptrdiff_t(b.chunk));
  }
  // Drop chunks emptied by the erase (at most the two at the cut).
  for (const std::size_t c : {a.chunk + 1, a.chunk}) {
    if (c < chunks_.size() && chunks_[c].runs.empty())
      chunks_.erase(chunks_.begin() + std::ptrdiff_t(c));
  }
  invalidateStarts(a.chunk);
  if (range.location > 0 && !chunks_.empty()) {
    const Position q = locate(range.location - 1);
    mergeAround(q.chunk, q.run);
  }
}

void AttributedString::insertRun(qsizetype at, qsizetype length, const Attributes& attributes) {
  if (length <= 0) return;
  if (chunks_.empty()) {
    chunks_.push_back(Chunk{length, {Run{length, attributes}}});
    invalidateStarts(0);
    return;
  }
  Position p = splitAt(at);
  if (p.chunk == chunks_.size()) {
    p.chunk = chunks_.size() - 1;
    p.run = chunks_.back().runs.size();
  }
  auto& chunk = chunks_[p.chunk];
  chunk.runs.insert(chunk.runs.begin() + std::ptrdiff_t(p.run), Run{length, attributes});
  chunk.length += length;
  invalidateStarts(p.chunk);
  mergeAround(p.chunk, p.run);
}

// Merges the run at (chunk, run) with equal neighbours, then splits its chunk
// when it has grown too large.
void AttributedString::mergeAround(std::size_t c, std::size_t r) {
  if (c >= chunks_.size() || r >= chunks_[c].runs.size()) return;
  // With the next run.
  {
    std::size_t nc = c, nr = r + 1;
    if (nr >= chunks_[c].runs.size()) {
      nc = c + 1;
      nr = 0;
    }
    if (nc < chunks_.size() &&
        sameAttributes(chunks_[c].runs[r].attributes, chunks_[nc].runs[nr].attributes)) {
      const qsizetype len = chunks_[nc].runs[nr].length;
      chunks_[c].runs[r].length += len;
      chunks_[c].length += len;
      chunks_[nc].length -= len;
      chunks_[nc].runs.erase(chunks_[nc].runs.begin() + std::ptrdiff_t(nr));
      if (chunks_[nc].runs.empty()) chunks_.erase(chunks_.begin() + std::ptrdiff_t(nc));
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
      pr = chunks_[pc].runs.size() - 1;
    } else {
      has = false;
    }
    if (has && sameAttributes(chunks_[pc].runs[pr].attributes, chunks_[c].runs[r].attributes)) {
      const qsizetype len = chunks_[c].runs[r].length;
      chunks_[pc].runs[pr].length += len;
      chunks_[pc].length += len;
      chunks_[c].length -= len;
      chunks_[c].runs.erase(chunks_[c].runs.begin() + std::ptrdiff_t(r));
      if (chunks_[c].runs.empty()) chunks_.erase(chunks_.begin() + std::ptrdiff_t(c));
      invalidateStarts(pc);
      c = pc;
    }
  }
  splitChunkIfLarge(c);
}

void AttributedString::splitChunkIfLarge(std::size_t c) {
  if (c >= chunks_.size() || chunks_[c].runs.size() <= kMaxRunsPerChunk) return;
  auto& chunk = chunks_[c];
  const std::size_t half = chunk.runs.size() / 2;
  Chunk tail;
  tail.runs.reserve(kMaxRunsPerChunk + 1);
  tail.runs.assign(std::make_move_iterator(chunk.runs.begin() + std::ptrdiff_t(half)),
                   std::make_move_iterator(chunk.runs.end()));
  chunk.runs.erase(chunk.runs.begin() + std::ptrdiff_t(half), chunk.runs.end());
  for (const Run& run : tail.runs) tail.length += run.length;
  chunk.length -= tail.length;
  chunks_.insert(chunks_.begin() + std::ptrdiff_t(c) + 1, std::move(tail));
  invalidateStarts(c);
}

// --- reading ------------------------------------------------------------------

Attributes AttributedString::attributesAt(qsizetype index, TextRange* effectiveRange) const {
  if (index < 0 || index >= text_.size()) {
    if (effectiveRange != nullptr) *effectiveRange = {index, 0};
    return {};
  }
  const Position p = locate(index);
  const Run& run = chunks_[p.chunk].runs[p.run];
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
  while (p.chunk < chunks_.size() && start < range.end()) {
    const Run& run = chunks_[p.chunk].runs[p.run];
    const TextRange cut = intersectionRange({start, run.length}, range);
    fn(run.attributes, cut, stop);
    if (stop) return;
    start += run.length;
    if (++p.run == chunks_[p.chunk].runs.size()) {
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
  for (const Chunk& chunk : chunks_) n += chunk.runs.size();
  return n;
}

AttributedString AttributedString::attributedSubstring(TextRange range) const {
  range = clamp(range);
  AttributedString result;
  enumerateAttributes(range, [&](const Attributes& attributes, TextRange cut, bool&) {
    result.append(QStringView(text_).mid(cut.location, cut.length), attributes);
  });
  return result;
}

bool operator==(const AttributedString& a, const AttributedString& b) {
  if (a.text_ != b.text_) return false;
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
  else if (!text_.isEmpty())
    inherited = attributesAt(0);
  eraseRuns(range);
  insertRun(range.location, text.size(), inherited);
  text_.replace(range.location, range.length, text.data(), text.size());
}

void AttributedString::replaceCharacters(TextRange range, const AttributedString& text) {
  range = clamp(range);
  eraseRuns(range);
  qsizetype at = range.location;
  text.enumerateAttributes({0, text.length()}, [&](const Attributes& attrs, TextRange r, bool&) {
    insertRun(at, r.length, attrs);
    at += r.length;
  });
  text_.replace(range.location, range.length, text.string());
}

void AttributedString::append(QStringView text, const Attributes& attributes) {
  insertRun(text_.size(), text.size(), attributes);
  text_.append(text);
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
  while (p.chunk < chunks_.size() && start < range.end()) {
    Run& run = chunks_[p.chunk].runs[p.run];
    edit(run.attributes);
    start += run.length;
    if (++p.run == chunks_[p.chunk].runs.size()) {
      ++p.chunk;
      p.run = 0;
    }
  }
  // Merge runs made equal by the edit, from the run before the range to the one after.
  qsizetype at = std::max<qsizetype>(range.location - 1, 0);
  const qsizetype stop = std::min(range.end() + 1, text_.size());
  while (at < stop) {
    Position q = locate(at);
    mergeAround(q.chunk, q.run);
    q = locate(at);
    at = q.runStart + chunks_[q.chunk].runs[q.run].length;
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
