/*
 * Keeps characters in one string with a movable gap, and attributes as runs, each a length and the
 * number of an interned dictionary. Runs sit in chunks, and partial sums over the chunk lengths,
 * rebuilt on demand, let locate find the run at a text position. Edits split runs at the ends of a
 * range, replace or renumber those inside and merge equal neighbours. Character edits change the
 * runs before the text, because the run code still reads the old length. Unused dictionaries are
 * swept before new ones are interned, since a number no run holds yet would be freed.
 */
#include "platform/text/attributed_string.h"

#include <algorithm>
#include <utility>

#include "platform/fresh_memory.h"
#include "platform/text/attribute_runs.h"

namespace platform {

namespace {

// A hash that agrees with QVariant's equality: numbers compare by value across
// types, so they hash as doubles; other types without a hash here share one
// bucket per type.
std::size_t hashValue(const QVariant& v) {
  const int type = v.typeId();
  if (type == qMetaTypeId<Font>()) {
    const auto& f = *static_cast<const Font*>(v.constData());
    return qHashMulti(0, f.family, f.pointSize, f.traits);
  }
  if (type == qMetaTypeId<Color>()) {
    const auto& c = *static_cast<const Color*>(v.constData());
    return qHashMulti(0, c.red, c.green, c.blue, c.alpha);
  }
  if (type == qMetaTypeId<ParagraphStyle>()) {
    const auto& p = *static_cast<const ParagraphStyle*>(v.constData());
    // Tab stops enter by count alone: styles that differ just in the stops share a hash and are
    // told apart by the comparison in internSet.
    return qHashMulti(0, int(p.alignment), int(p.baseWritingDirection), p.lineHeightMultiple,
                      p.headIndent, p.firstLineHeadIndent, p.tailIndent, p.paragraphSpacing,
                      p.paragraphSpacingBefore, p.tabStops.size());
  }
  switch (type) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
      // An int 12 and a double 12.0 compare equal and so must hash alike. Large 64-bit integers
      // that round to one double merely share a bucket.
      return qHash(v.toDouble());
    case QMetaType::QString:
      return qHash(*static_cast<const QString*>(v.constData()));
    default:
      return std::size_t(type);
  }
}

// Folds the entries in iteration order, starting from the size, so equal dictionaries must iterate
// in the same order to be found again.
std::size_t hashAttributes(const Attributes& attributes) {
  std::size_t h = std::size_t(attributes.size());
  for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it)
    h = qHashMulti(h, it.key(), hashValue(it.value()));
  return h;
}

}  // namespace

AttributedString::AttributedString(const QString& text, const Attributes& attributes) {
  append(text, attributes);
}

// Builds the chunks from left to right instead of inserting run by run. Lengths are cut to the
// text and what they leave uncovered gets the empty dictionary: for 10 characters, runs of 4 and 9
// become 4 and 6, while runs of 3 and 2 leave a plain run of 5.
AttributedString::AttributedString(const QString& text, const std::vector<AttributeRun>& runs)
    : m_text(text) {
  const qsizetype n = m_text.size();
  qsizetype covered = 0;
  // Recent dictionaries given and their interned indices: bulk runs mostly
  // repeat a few shared ones.
  std::vector<std::pair<Attributes, SetId>> recent;
  std::size_t next = 0;
  // Lengthens the last run when the dictionary is the same and the sum still fits a run. The chunk
  // length is kept in step here, but the tree is left to the chunksChanged call at the end.
  auto addRun = [&](qsizetype length, SetId set) {
    if (!m_chunks.empty()) {
      Chunk& last = m_chunks.back();
      Run& back = last.runs.back();
      if (back.set == set && qsizetype(back.length) + length <= kMaxRunLength) {
        back.length += std::uint32_t(length);
        last.length += length;
        return;
      }
      // Fill chunks to three quarters, leaving room for edits.
      if (last.runs.size() >= kRunsPerNewChunk) m_chunks.emplace_back();
    } else {
      m_chunks.emplace_back();
    }
    Chunk& chunk = m_chunks.back();
    if (chunk.runs.empty()) chunk.runs.reserve(kRunsPerNewChunk);
    chunk.runs.push_back({std::uint32_t(length), set});
    chunk.length += length;
  };
  auto add = [&](qsizetype length, const Attributes& given) {
    if (length <= 0) return;
    // Compares by shared data, not by content, so a miss costs no more than a call of intern. The
    // copy held in recent keeps that data alive while it is compared against.
    auto it = std::find_if(recent.begin(), recent.end(),
                           [&](const auto& e) { return e.first.isSharedWith(given); });
    if (it == recent.end()) {
      // After 16 entries the slots are overwritten in turn: the 17th dictionary takes slot 0, the
      // 18th slot 1.
      if (recent.size() < 16) {
        recent.emplace_back(given, intern(given));
        it = recent.end() - 1;
      } else {
        it = recent.begin() + std::ptrdiff_t(next++ % recent.size());
        *it = {given, intern(given)};
      }
    }
    // A stretch longer than one run can hold is cut into runs of the greatest length and a
    // remainder.
    for (; length > kMaxRunLength; length -= kMaxRunLength) addRun(kMaxRunLength, it->second);
    addRun(length, it->second);
  };
  for (const AttributeRun& run : runs) {
    const qsizetype length = std::min(run.length, n - covered);
    add(length, run.attributes);
    covered += std::max<qsizetype>(length, 0);
  }
  add(n - covered, {});
  chunksChanged(0);
}

// Moves the start into the text and then cuts the length, without shortening it for a start that
// was moved. In a text of 10, {8, 5} becomes {8, 2} and {-3, 5} becomes {0, 5}; a negative length
// counts as 0.
TextRange AttributedString::clamp(TextRange range) const {
  const qsizetype n = length();
  const qsizetype start = std::clamp<qsizetype>(range.location, 0, n);
  const qsizetype length = range.length < 0 ? 0 : std::min(range.length, n - start);
  return {start, length};
}

// Gives equal dictionaries the same number. One with a link and other entries is stored as the
// number of the rest plus the link text, so that many links can share one base; kLinkSet in the
// result tells which table the number indexes.
AttributedString::SetId AttributedString::intern(const Attributes& attributes) {
  const auto link = attributes.constFind(attr::link);
  // Links kept in UTF-8 must come back the same: not empty (a null string
  // stays null), no lone surrogates.
  if (attributes.size() < 2 || link == attributes.constEnd() ||
      link->typeId() != QMetaType::QString ||
      static_cast<const QString*>(link->constData())->isEmpty() ||
      !static_cast<const QString*>(link->constData())->isValidUtf16())
    return internSet(attributes);
  Attributes rest = attributes;
  rest.remove(attr::link);
  // At least one entry remains here, so base is not 0. sweepSets relies on that to tell a free
  // link slot from one in use.
  const SetId base = internSet(rest);
  const QByteArray text = static_cast<const QString*>(link->constData())->toUtf8();
  const std::size_t h = qHashMulti(0, base, text);
  const auto [first, last] = m_linkIndex.equal_range(h);
  for (auto it = first; it != last; ++it) {
    const LinkSet& set = m_linkSets[it->second];
    // The hash may collide, so base and text are both compared before a slot is reused.
    if (set.base == base && set.link == text) return it->second | kLinkSet;
  }
  SetId id;
  if (!m_freeLinkSets.empty()) {
    id = m_freeLinkSets.back();
    m_freeLinkSets.pop_back();
    m_linkSets[id] = {base, text};
  } else {
    id = SetId(m_linkSets.size());
    m_linkSets.push_back({base, text});
  }
  m_linkIndex.emplace(h, id);
  return id | kLinkSet;
}

// A link set is put together anew at each call, so two results for the same number are equal but
// need not share data.
Attributes AttributedString::setOf(SetId set) const {
  if ((set & kLinkSet) == 0) return m_sets[set];
  const LinkSet& l = m_linkSets[set & ~kLinkSet];
  Attributes attributes = m_sets[l.base];
  attributes.insert(attr::link, QString::fromUtf8(l.link));
  return attributes;
}

// Number 0 stands for the empty dictionary and is not entered in the index. Others are looked up
// by hash, then by shared data, then by content; a new one takes a freed slot before the table
// grows.
AttributedString::SetId AttributedString::internSet(const Attributes& attributes) {
  if (attributes.isEmpty()) return 0;
  const std::size_t h = hashAttributes(attributes);
  const auto [first, last] = m_setIndex.equal_range(h);
  for (auto it = first; it != last; ++it) {
    const Attributes& set = m_sets[it->second];
    if (set.isSharedWith(attributes) || set == attributes) return it->second;
  }
  SetId id;
  if (!m_freeSets.empty()) {
    id = m_freeSets.back();
    m_freeSets.pop_back();
    m_sets[id] = attributes;
    // The hash is kept so that sweepSets can find the index entry without hashing the dictionary
    // again.
    m_setHashes[id] = h;
  } else {
    id = SetId(m_sets.size());
    m_sets.push_back(attributes);
    m_setHashes.push_back(h);
  }
  m_setIndex.emplace(h, id);
  return id;
}

// Frees the dictionaries no run refers to, once the number in use reaches m_setLimit. Call it
// before intern, not between intern and the insertion of the run: a number held just by a local
// variable looks unused here.
void AttributedString::sweepSets() {
  const std::size_t links = m_linkSets.size() - m_freeLinkSets.size();
  if (m_sets.size() - m_freeSets.size() + links < m_setLimit) return;
  std::vector<bool> used(m_sets.size()), usedLinks(m_linkSets.size());
  used[0] = true;
  for (const Chunk& chunk : m_chunks) {
    for (const Run& run : chunk.runs) {
      if (run.set & kLinkSet)
        usedLinks[run.set & ~kLinkSet] = true;
      else
        used[run.set] = true;
    }
  }
  // Links are swept before plain sets: a link still in use marks its base as used, and a base held
  // just by dropped links can then be freed below.
  for (SetId id = 0; id < m_linkSets.size(); ++id) {
    LinkSet& set = m_linkSets[id];
    // Base 0 marks a slot that is already free; freeing it again would hand it out twice.
    if (set.base == 0) continue;
    if (usedLinks[id]) {
      used[set.base] = true;
      continue;
    }
    // The same hash as in intern, taken while the slot still holds its base and text.
    const auto [first, last] = m_linkIndex.equal_range(qHashMulti(0, set.base, set.link));
    for (auto it = first; it != last; ++it) {
      // Several entries can share a hash, so the one to erase is picked by number. The loop ends
      // there because the erased iterator can't be advanced.
      if (it->second == id) {
        m_linkIndex.erase(it);
        break;
      }
    }
    set = {};
    m_freeLinkSets.push_back(id);
  }
  // Free slots hold the empty dictionary, which is never interned elsewhere.
  for (SetId id = 1; id < m_sets.size(); ++id) {
    if (used[id] || m_sets[id].isEmpty()) continue;
    const auto [first, last] = m_setIndex.equal_range(m_setHashes[id]);
    for (auto it = first; it != last; ++it) {
      if (it->second == id) {
        m_setIndex.erase(it);
        break;
      }
    }
    m_sets[id] = Attributes();
    m_freeSets.push_back(id);
  }
  // Doubling the number left spreads the cost of a sweep over many edits: with 100 sets left the
  // next sweep waits for 200, with 20 left for 64.
  m_setLimit = std::max<std::size_t>(
      64, (m_sets.size() - m_freeSets.size() + m_linkSets.size() - m_freeLinkSets.size()) * 2);
}

// --- chunk table --------------------------------------------------------------

// Node i (1-based) sums the chunks [i - lowbit(i), i); a change at chunk c
// touches only the nodes above c, so those alone are rebuilt, each from its
// chunk and its children.
void AttributedString::ensureTree() const {
  const std::size_t n = m_chunks.size();
  // The size is checked too, as the tree must have one node more than there are chunks.
  if (m_treeValid == n && m_tree.size() == n + 1) return;
  m_tree.resize(n + 1);
  for (std::size_t i = std::min(m_treeValid, n) + 1; i <= n; ++i) {
    qsizetype sum = m_chunks[i - 1].length;
    // Adds the children, which lie before i and are already summed. Node 8 takes chunk 7 and nodes
    // 7, 6 and 4, which cover chunks 6, 4 to 5 and 0 to 3.
    for (std::size_t step = 1; step < (i & (~i + 1)); step *= 2) sum += m_tree[i - step];
    m_tree[i] = sum;
  }
  m_treeValid = n;
}

// Changes a chunk's length together with the nodes that count it: for chunk 4 with 8 valid nodes
// these are 5, 6 and 8. Nodes past m_treeValid are left alone, since ensureTree will sum them from
// the chunk lengths.
void AttributedString::resizeChunk(std::size_t c, qsizetype delta) {
  m_chunks[c].length += delta;
  for (std::size_t i = c + 1; i <= m_treeValid; i += i & (~i + 1)) m_tree[i] += delta;
}

// Sums the chunks before c by stripping the lowest set bit: for c = 6, node 6 (chunks 4 and 5) and
// node 4 (chunks 0 to 3). c may equal the number of chunks, which gives the total.
qsizetype AttributedString::chunkStart(std::size_t c) const {
  ensureTree();
  qsizetype sum = 0;
  for (std::size_t i = c; i > 0; i -= i & (~i + 1)) sum += m_tree[i];
  return sum;
}

qsizetype AttributedString::totalLength() const { return chunkStart(m_chunks.size()); }

// Finds the run that holds index; an index equal to the total length gives the last run. There
// must be at least one chunk.
AttributedString::Position AttributedString::locate(qsizetype index) const {
  ensureTree();
  // Tries the chunk found last time, as lookups tend to stay close together. Its bounds are
  // checked against the present lengths, so an outdated hint costs just the descent.
  std::size_t c = m_hintChunk;
  qsizetype chunkBegin = 0;
  if (c < m_chunks.size()) chunkBegin = chunkStart(c);
  if (c >= m_chunks.size() || index < chunkBegin || index >= chunkBegin + m_chunks[c].length) {
    // Descend the tree to the last chunk starting at or before index.
    const std::size_t n = m_chunks.size();
    std::size_t pos = 0;
    qsizetype rest = index;
    std::size_t step = 1;
    while (step * 2 <= n) step *= 2;
    // With chunks of 10, 20 and 30 and index 35, node 2 (30) is taken and leaves 5, then node 3
    // (30) is too large: chunk 2, starting at 30.
    for (; step > 0; step /= 2) {
      // With <=, an index on a boundary belongs to the chunk that starts there, not to the one
      // that ends there.
      if (pos + step <= n && m_tree[pos + step] <= rest) {
        pos += step;
        rest -= m_tree[pos];
      }
    }
    c = std::min(pos, n - 1);
    chunkBegin = index - rest;
    // The descent passed all chunks, so chunkBegin is the end of the last one and is moved back to
    // its start.
    if (pos == n) chunkBegin -= m_chunks[c].length;
    m_hintChunk = c;
  }
  const auto& runs = m_chunks[c].runs;
  const qsizetype chunkEnd = chunkBegin + m_chunks[c].length;
  if (index - chunkBegin <= chunkEnd - index) {
    qsizetype start = chunkBegin;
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

// Makes a run start at index and answers its position, or one past the last chunk when index is at
// or beyond the end. Splitting a run of 10 that starts at 20 at index 23 leaves 3 and adds 7.
// Chunk lengths stay the same, but the halves are equal neighbours, which callers must separate by
// an edit or merge again.
AttributedString::Position AttributedString::splitAt(qsizetype index) {
  const qsizetype total = m_chunks.empty() ? 0 : totalLength();
  if (index >= total) return {m_chunks.size(), 0, total};
  Position p = locate(index);
  if (p.runStart == index) return p;
  auto& runs = m_chunks[p.chunk].runs;
  const auto tail = std::uint32_t(p.runStart + runs[p.run].length - index);
  runs[p.run].length -= tail;
  runs.insert(runs.begin() + std::ptrdiff_t(p.run) + 1, Run{tail, runs[p.run].set});
  return {p.chunk, p.run + 1, index};
}

// Removes the runs of range, which must lie within the runs. The text is left alone, so the caller
// has to bring it into step.
void AttributedString::eraseRuns(TextRange range) {
  if (range.length <= 0 || m_chunks.empty()) return;
  splitAt(range.location);
  // After both splits a is the first run to go and b the first to stay; b may lie past the last
  // chunk.
  const Position b = splitAt(range.end());
  const Position a = locate(range.location);
  if (a.chunk == b.chunk) {
    auto& runs = m_chunks[a.chunk].runs;
    runs.erase(runs.begin() + std::ptrdiff_t(a.run), runs.begin() + std::ptrdiff_t(b.run));
    resizeChunk(a.chunk, -range.length);
  } else {
    auto& first = m_chunks[a.chunk];
    qsizetype cut = 0;
    for (std::size_t r = a.run; r < first.runs.size(); ++r) cut += first.runs[r].length;
    first.runs.erase(first.runs.begin() + std::ptrdiff_t(a.run), first.runs.end());
    // Lengths are adjusted while chunk indices still match the tree, before any chunk is erased.
    resizeChunk(a.chunk, -cut);
    if (b.chunk < m_chunks.size()) {
      auto& last = m_chunks[b.chunk];
      cut = 0;
      for (std::size_t r = 0; r < b.run; ++r) cut += last.runs[r].length;
      last.runs.erase(last.runs.begin(), last.runs.begin() + std::ptrdiff_t(b.run));
      resizeChunk(b.chunk, -cut);
    }
    // Whole chunks between the two cuts go at once. The later ones move down, so the sums from
    // a.chunk + 1 on are stale.
    if (b.chunk > a.chunk + 1) {
      m_chunks.erase(m_chunks.begin() + std::ptrdiff_t(a.chunk) + 1,
                     m_chunks.begin() + std::ptrdiff_t(b.chunk));
      chunksChanged(a.chunk + 1);
    }
  }
  // Drop chunks emptied by the erase (at most the two at the cut).
  for (const std::size_t c : {a.chunk + 1, a.chunk}) {
    // The higher index comes first, so that dropping that chunk leaves a.chunk naming the same
    // one.
    if (c < m_chunks.size() && m_chunks[c].runs.empty()) {
      m_chunks.erase(m_chunks.begin() + std::ptrdiff_t(c));
      chunksChanged(c);
    }
  }
  // The runs on either side of the cut are neighbours now and may be equal. At location 0 nothing
  // precedes the cut.
  if (range.location > 0 && !m_chunks.empty()) {
    const Position q = locate(range.location - 1);
    mergeAround(q.chunk, q.run);
  }
}

// Inserts a run at a text position up to the end, splitting the run it falls into, and leaves the
// text to the caller.
void AttributedString::insertRun(qsizetype at, qsizetype length, SetId set) {
  if (length <= 0) return;
  if (length > kMaxRunLength) {
    // Texts past 2^32 units: runs of the longest length, the last first.
    insertRun(at, length - kMaxRunLength, set);
    length = kMaxRunLength;
  }
  const Run run{std::uint32_t(length), set};
  if (m_chunks.empty()) {
    m_chunks.push_back(Chunk{length, {run}});
    chunksChanged(0);
    return;
  }
  Position p = splitAt(at);
  // splitAt answers one past the last chunk for the end of the text; the run then goes to the end
  // of the last chunk instead of a chunk of its own.
  if (p.chunk == m_chunks.size()) {
    p.chunk = m_chunks.size() - 1;
    p.run = m_chunks.back().runs.size();
  }
  auto& chunk = m_chunks[p.chunk];
  chunk.runs.insert(chunk.runs.begin() + std::ptrdiff_t(p.run), run);
  resizeChunk(p.chunk, length);
  // Undoes the split when all three runs are equal: inserting 2 at offset 4 of a run of 10 gives
  // 4, 2 and 6, which merge back to 12.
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
    // The next run is merged first because erasing it leaves r valid for the step below.
    if (nc < m_chunks.size() && canMerge(m_chunks[c].runs[r], m_chunks[nc].runs[nr])) {
      const qsizetype len = m_chunks[nc].runs[nr].length;
      m_chunks[c].runs[r].length += std::uint32_t(len);
      resizeChunk(c, len);
      resizeChunk(nc, -len);
      m_chunks[nc].runs.erase(m_chunks[nc].runs.begin() + std::ptrdiff_t(nr));
      // A chunk must not stay without runs: locate reads the last run of the chunk it finds.
      if (m_chunks[nc].runs.empty()) {
        m_chunks.erase(m_chunks.begin() + std::ptrdiff_t(nc));
        chunksChanged(nc);
      }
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
    if (has && canMerge(m_chunks[pc].runs[pr], m_chunks[c].runs[r])) {
      const qsizetype len = m_chunks[c].runs[r].length;
      m_chunks[pc].runs[pr].length += std::uint32_t(len);
      resizeChunk(pc, len);
      resizeChunk(c, -len);
      m_chunks[c].runs.erase(m_chunks[c].runs.begin() + std::ptrdiff_t(r));
      if (m_chunks[c].runs.empty()) {
        m_chunks.erase(m_chunks.begin() + std::ptrdiff_t(c));
        chunksChanged(c);
      }
      // The merged run now lives in the previous run's chunk, which is the one to check for size.
      c = pc;
    }
  }
  splitChunkIfLarge(c);
}

// Cuts a chunk with more than kMaxRunsPerChunk runs in two, which bounds the run walk in locate
// and the cost of inserting into its vector.
void AttributedString::splitChunkIfLarge(std::size_t c) {
  if (c >= m_chunks.size() || m_chunks[c].runs.size() <= kMaxRunsPerChunk) return;
  auto& chunk = m_chunks[c];
  const std::size_t half = chunk.runs.size() / 2;
  // Both halves get fresh vectors with modest room, so that grown chunks do
  // not keep their doubled capacity.
  const auto halfOf = [&](std::size_t from, std::size_t to) {
    std::vector<Run> runs;
    runs.reserve(to - from + kMaxRunsPerChunk / 8);
    runs.assign(std::make_move_iterator(chunk.runs.begin() + std::ptrdiff_t(from)),
                std::make_move_iterator(chunk.runs.begin() + std::ptrdiff_t(to)));
    return runs;
  };
  Chunk tail;
  // The tail is copied out before chunk.runs is replaced by its own first half.
  tail.runs = halfOf(half, chunk.runs.size());
  chunk.runs = halfOf(0, half);
  for (const Run& run : tail.runs) tail.length += run.length;
  chunk.length -= tail.length;
  // Inserting may move the chunks in memory, so the reference chunk is not used after this.
  m_chunks.insert(m_chunks.begin() + std::ptrdiff_t(c) + 1, std::move(tail));
  chunksChanged(c);
}

// --- reading ------------------------------------------------------------------

Attributes AttributedString::attributesAt(qsizetype index, TextRange* effectiveRange) const {
  // Outside the text the answer is the empty dictionary and an empty range, which also stops
  // widenRun.
  if (index < 0 || index >= length()) {
    if (effectiveRange != nullptr) *effectiveRange = {index, 0};
    return {};
  }
  const Position p = locate(index);
  const Run& run = m_chunks[p.chunk].runs[p.run];
  if (effectiveRange != nullptr) *effectiveRange = {p.runStart, run.length};
  return setOf(run.set);
}

Attributes AttributedString::attributesAt(qsizetype index, TextRange* longest,
                                          TextRange limit) const {
  TextRange range;
  Attributes result = attributesAt(index, &range);
  if (longest == nullptr) return result;
  limit = clamp(limit);
  *longest = detail::widenRun(range, limit.location, limit.end(), [&](qsizetype i, TextRange* r) {
    // Neighbours are compared by content. Stored runs can be shorter than the stretch of equal
    // attributes, for instance where one reached the greatest run length.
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
    // Looks at this key alone, so the range can span runs that differ in other keys. Where the key
    // is missing the value is invalid, and the range widens over neighbours that lack it too.
    return attributesAt(i, r).value(key) == value;
  });
  return value;
}

void AttributedString::enumerateAttributes(
    TextRange range, const std::function<void(const Attributes&, TextRange, bool&)>& fn) const {
  // Hands out stored runs, so equal neighbours can arrive separately. The callback must not edit
  // this string: the walk holds a position and a reference into the chunks.
  range = clamp(range);
  if (range.length == 0) return;
  Position p = locate(range.location);
  qsizetype start = p.runStart;
  bool stop = false;
  while (p.chunk < m_chunks.size() && start < range.end()) {
    const Run& run = m_chunks[p.chunk].runs[p.run];
    // The run cut to range (both meet: the walk starts and stops inside it).
    const qsizetype from = std::max(start, range.location);
    const TextRange cut{from, std::min(start + run.length, range.end()) - from};
    // Plain dictionaries are passed straight from the table; one with a link has to be put
    // together first.
    if (run.set & kLinkSet)
      fn(setOf(run.set), cut, stop);
    else
      fn(m_sets[run.set], cut, stop);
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
  // The link is not part of the base dictionary, so the numbering by base below would treat
  // different links as one. Here the values themselves are compared.
  if (key == attr::link) {
    detail::AttributeSpanFolder folder(key, fn);
    enumerateAttributes(
        range, [&](const Attributes& a, TextRange cut, bool& stop) { folder(a, cut, stop); });
    folder.finish();
    return;
  }
  range = clamp(range);
  if (range.length == 0) return;
  // Runs hold interned dictionaries, and a link run the key's value of its
  // base: each dictionary's value is read once and named by its place among
  // the distinct values met, so that a run costs a compare of two numbers.
  std::vector<QVariant> values;
  std::vector<std::uint32_t> classOf(m_sets.size(), 0);  // 0: not read yet
  const auto classOfSet = [&](SetId set) {
    // For any key but the link, a link run has the same value as its base, so both share one
    // entry.
    if (set & kLinkSet) set = m_linkSets[set & ~kLinkSet].base;
    std::uint32_t& c = classOf[set];
    if (c == 0) {
      const QVariant value = m_sets[set].value(key);
      const auto at = std::size_t(std::find(values.begin(), values.end(), value) - values.begin());
      if (at == values.size()) values.push_back(value);
      c = std::uint32_t(at + 1);
    }
    return c;
  };
  Position p = locate(range.location);
  qsizetype start = p.runStart;
  std::uint32_t current = 0;
  // The stretch starts at the range, though the first run may start before it.
  TextRange span{range.location, 0};
  bool stop = false;
  while (p.chunk < m_chunks.size() && start < range.end()) {
    const Run& run = m_chunks[p.chunk].runs[p.run];
    const std::uint32_t c = classOfSet(run.set);
    const qsizetype end = std::min(start + run.length, range.end());
    // With runs ending at 4, 9 and 12, sizes 12, 12 and 14, and range {2, 9}, the span grows to
    // {2, 7}, is handed out at the third run, and {9, 2} follows after the loop. Stretches without
    // the key are handed out as well, with an invalid value.
    if (c != current && current != 0) {
      fn(values[current - 1], span, stop);
      if (stop) return;
      span = {span.end(), 0};
    }
    current = c;
    span.length = end - span.location;
    start += run.length;
    if (++p.run == m_chunks[p.chunk].runs.size()) {
      ++p.chunk;
      p.run = 0;
    }
  }
  if (current != 0) fn(values[current - 1], span, stop);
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
    // Reads around the gap instead of moving it. When a run straddles the gap its two parts are
    // appended with the same dictionary and merge again in the result.
    const auto [first, second] = pieces(cut);
    result.append(first, attributes);
    if (!second.isEmpty()) result.append(second, attributes);
  });
  return result;
}

bool operator==(const AttributedString& a, const AttributedString& b) {
  if (a.string() != b.string()) return false;
  // Compare merged runs, so that equal texts split differently are equal.
  std::vector<std::pair<TextRange, Attributes>> left, right;
  // The texts are equal, so one range serves both. Set numbers belong to each string's own tables,
  // hence the comparison of whole dictionaries.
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

void AttributedString::replaceRunsForCharacters(TextRange range, qsizetype length) {
  // Replaces the runs of range by one run of the new length. It must run before the text changes,
  // as length() and the positions refer to the old text.
  sweepSets();
  const auto setAt = [&](qsizetype index) {
    const Position p = locate(index);
    return m_chunks[p.chunk].runs[p.run].set;
  };
  // New characters take the attributes of the first one replaced; in a pure insertion those of the
  // character before, so inserting at 5 looks at 4; at the start those of the first character. The
  // number is read before the runs are erased.
  SetId inherited = 0;
  if (range.length > 0)
    inherited = setAt(range.location);
  else if (range.location > 0)
    inherited = setAt(range.location - 1);
  else if (this->length() > 0)
    inherited = setAt(0);
  eraseRuns(range);
  insertRun(range.location, length, inherited);
}

// --- characters ---------------------------------------------------------------

namespace {

// Room a gap opens with: enough that typing rarely fills it, small beside the text.
qsizetype gapFor(qsizetype textLength) { return std::max<qsizetype>(4096, textLength / 256); }

}  // namespace

const QString& AttributedString::string() const {
  // Although const, this may move characters within m_text, so views handed out earlier no longer
  // hold.
  closeGap();
  return m_text;
}

QString AttributedString::substring(TextRange range) const {
  const auto [first, second] = pieces(range);
  if (second.isEmpty()) return first.toString();
  QString result(first.size() + second.size(), Qt::Uninitialized);
  std::copy_n(first.data(), first.size(), result.data());
  std::copy_n(second.data(), second.size(), result.data() + first.size());
  return result;
}

// Answers range as one contiguous view. A gap inside it is moved to whichever end is nearer: for a
// gap at 100 and range {90, 30}, 10 characters lie before it and 20 after, so it goes to 90. The
// view holds until the gap moves or the text changes.
QStringView AttributedString::view(TextRange range) const {
  range = clamp(range);
  if (range.location < m_gapStart && range.end() > m_gapStart)
    moveGap(m_gapStart - range.location <= range.end() - m_gapStart ? range.location : range.end());
  return pieces(range).first;
}

// Turns text positions into buffer positions without moving anything: those from m_gapStart on lie
// m_gapLength further. With a gap of 100 at 5, range {3, 6} gives 2 characters from 3 and 4 from
// 105.
std::pair<QStringView, QStringView> AttributedString::pieces(TextRange range) const {
  range = clamp(range);
  const QStringView all(m_text);
  if (range.end() <= m_gapStart) return {all.mid(range.location, range.length), {}};
  if (range.location >= m_gapStart)
    return {all.mid(range.location + m_gapLength, range.length), {}};
  return {all.mid(range.location, m_gapStart - range.location),
          all.mid(m_gapStart + m_gapLength, range.end() - m_gapStart)};
}

void AttributedString::moveGap(qsizetype index) const {
  // An empty gap has no characters to move; the position is kept as the place where growGap will
  // open one.
  if (m_gapLength == 0) {
    m_gapStart = index;
    return;
  }
  if (index == m_gapStart) return;
  // Just the characters between the old and new place are moved. Source and target can overlap, so
  // the copy runs backward when they move right and forward when they move left. With a gap of 100
  // at 5 going to 3, characters 3 and 4 land at 103 and 104.
  QChar* data = m_text.data();
  if (index < m_gapStart)
    std::copy_backward(data + index, data + m_gapStart, data + m_gapStart + m_gapLength);
  else
    std::copy(data + m_gapStart + m_gapLength, data + index + m_gapLength, data + m_gapStart);
  m_gapStart = index;
  dropGapAtEnd();
}

// A gap at the end is cut off, so that m_text is exactly the text, while its room stays as spare
// capacity for growGap.
void AttributedString::dropGapAtEnd() const {
  if (m_gapStart + m_gapLength != m_text.size()) return;
  m_text.resize(m_gapStart);
  m_gapLength = 0;
}

void AttributedString::takeText(QString text) {
  m_text = std::move(text);
  m_gapStart = m_gapLength = 0;
}

void AttributedString::closeGap() const {
  // Moving the gap to the end makes moveGap drop it. This counts on no open gap already sitting at
  // the end, where moveGap would return at once; edits therefore finish with dropGapAtEnd.
  if (m_gapLength > 0) moveGap(length());
}

// Widens the gap at m_gapStart to at least wanted characters by moving the tail, leaving
// m_gapStart as it is.
void AttributedString::growGap(qsizetype wanted) {
  if (m_gapLength >= wanted) return;
  const qsizetype n = length();
  const qsizetype tail = n - m_gapStart;
  const qsizetype oldTail = m_gapStart + m_gapLength;
  // The spare capacity serves when it is large enough (an earlier gap, closed).
  const qsizetype spare = m_text.capacity() - n;
  const bool inPlace = m_text.isDetached() && spare >= wanted;
  // In place the gap takes the whole capacity, so the resize below needs no new buffer. Otherwise
  // room is added on top: wanted 10 in a text of 2,560,000 gives 10,010.
  const qsizetype gap = inPlace ? spare : wanted + gapFor(n);
  if (!inPlace) {
    // One copy into a new buffer, the gap in place. (A text shared with a
    // reader comes here at each edit: its pages are asked for at once.)
    QString grown(n + gap, Qt::Uninitialized);
    prepareForWriting(grown.data(), std::size_t(n + gap) * sizeof(QChar));
    std::copy_n(m_text.constData(), m_gapStart, grown.data());
    std::copy_n(m_text.constData() + oldTail, tail, grown.data() + m_gapStart + gap);
    m_text = std::move(grown);
  } else {
    m_text.resize(n + gap);
    QChar* data = m_text.data();
    // The tail moves right and may overlap itself, so it is copied from its end.
    std::copy_backward(data + oldTail, data + oldTail + tail, data + n + gap);
  }
  m_gapLength = gap;
}

void AttributedString::replaceText(TextRange range, QStringView text) {
  // A view into this very buffer would change as the gap moves, so it is copied out first. The
  // copy lies elsewhere, which ends the recursion.
  const QChar* begin = m_text.constData();
  if (text.data() >= begin && text.data() <= begin + m_text.size() && !text.isEmpty()) {
    replaceText(range, QStringView(text.toString()));
    return;
  }
  if (m_text.isEmpty()) {
    // Into an empty text (opening a document): no spare capacity.
    takeText(text.toString());
    return;
  }
  if (!m_text.isDetached()) {
    // Shared with a copy: the copy made anyway puts the gap at the edit.
    if (m_gapLength == 0) m_gapStart = range.location;
    // Asking for more than the present gap keeps growGap from returning early, so the copy is made
    // with room for this edit and later ones.
    growGap(m_gapLength + gapFor(length()));
  }
  // The gap at the range's end, swallowing the replaced characters, then the
  // new ones written at its start.
  moveGap(range.end());
  // Replacing {2, 3} by one character with no gap open: the gap goes to 5, then covers 2 to 5, the
  // new character fills 2, and a gap of 2 remains at 3. No new room was needed.
  m_gapStart = range.location;
  m_gapLength += range.length;
  growGap(text.size());
  std::copy_n(text.data(), text.size(), m_text.data() + m_gapStart);
  m_gapStart += text.size();
  m_gapLength -= text.size();
  dropGapAtEnd();
}

void AttributedString::replaceCharacters(TextRange range, QStringView text) {
  range = clamp(range);
  // Runs go first, while length() still tells the old length.
  replaceRunsForCharacters(range, text.size());
  replaceText(range, text);
}

void AttributedString::replaceCharacters(TextRange range, const QString& text) {
  if (length() > 0) {
    replaceCharacters(range, QStringView(text));
    return;
  }
  // Into an empty text (opening a document) the string is shared, not copied.
  replaceRunsForCharacters(clamp(range), text.size());
  takeText(text);
}

void AttributedString::replaceCharacters(TextRange range, const AttributedString& text) {
  range = clamp(range);
  sweepSets();
  eraseRuns(range);
  qsizetype at = range.location;
  text.enumerateAttributes({0, text.length()}, [&](const Attributes& attrs, TextRange r, bool&) {
    insertRun(at, r.length, intern(attrs));
    at += r.length;
  });
  // Erasing and inserting runs has not touched the text, so length() is still the old length; an
  // empty one takes over the other string's text without copying characters.
  if (length() == 0 && range.length == 0) {
    takeText(text.string());
    return;
  }
  replaceText(range, text.string());
}

void AttributedString::append(QStringView text, const Attributes& attributes) {
  sweepSets();
  // The run is inserted while length() still marks the end of the old text, and the gap is closed
  // so that the new characters land right after it.
  insertRun(length(), text.size(), intern(attributes));
  closeGap();
  m_text.append(text);
}

// Replaces whole dictionaries: the runs of range give way to one, and keys missing from attributes
// are gone there. The characters are not touched.
void AttributedString::setAttributes(const Attributes& attributes, TextRange range) {
  range = clamp(range);
  if (range.length == 0) return;
  sweepSets();
  eraseRuns(range);
  insertRun(range.location, range.length, intern(attributes));
}

// Applies edit to the dictionary of each run in range and gives the run the number of the result.
// The work grows with the runs, not with the characters.
template <class Edit>
void AttributedString::editAttributes(TextRange range, Edit edit) {
  range = clamp(range);
  if (range.length == 0) return;
  sweepSets();
  // The splits keep the edit inside range: a run of 10 with range {3, 4} becomes 3, 4 and 3, and
  // just the middle one changes.
  splitAt(range.location);
  splitAt(range.end());
  Position p = locate(range.location);
  qsizetype start = p.runStart;
  // Runs of a range mostly share a few dictionaries: each is edited once.
  std::vector<std::pair<SetId, SetId>> edited;
  while (p.chunk < m_chunks.size() && start < range.end()) {
    Run& run = m_chunks[p.chunk].runs[p.run];
    const auto done = std::find_if(edited.begin(), edited.end(),
                                   [&](const auto& e) { return e.first == run.set; });
    if (done != edited.end()) {
      run.set = done->second;
    } else {
      // Edits a copy, since the stored dictionary may serve runs outside range. Interning changes
      // the tables but not the chunks, so run stays valid.
      Attributes changed = setOf(run.set);
      edit(changed);
      const SetId id = intern(changed);
      const SetId before = std::exchange(run.set, id);
      // Past 16 pairs the rest are edited run by run, with the same result. The numbers remembered
      // stay valid because no sweep happens during the loop.
      if (edited.size() < 16) edited.emplace_back(before, id);
    }
    start += run.length;
    if (++p.run == m_chunks[p.chunk].runs.size()) {
      ++p.chunk;
      p.run = 0;
    }
  }
  // Merge runs made equal by the edit, from the run before the range to the one after.
  qsizetype at = std::max<qsizetype>(range.location - 1, 0);
  const qsizetype stop = std::min(range.end() + 1, length());
  while (at < stop) {
    // Located again after the merge as well, since merging can erase runs or chunks and splitting
    // can move them. The step to the end of the merged run moves past at, so the loop ends.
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
  // Values for keys already present are replaced, and other keys stay as they were.
  editAttributes(range, [&](Attributes& attrs) {
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it)
      attrs.insert(it.key(), it.value());
  });
}

void AttributedString::removeAttribute(const QString& key, TextRange range) {
  // A run without the key keeps its number, as interning the unchanged dictionary finds the same
  // entry.
  editAttributes(range, [&](Attributes& attrs) { attrs.remove(key); });
}

}  // namespace platform
