#include "platform/text/attribute_edits.h"

#include <algorithm>
#include <array>
#include <functional>
#include <future>
#include <limits>
#include <numeric>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/dispatch.h"
#include "platform/fresh_memory.h"
#include "platform/text/attributed_string.h"
#include "platform/threads.h"

namespace platform {

namespace {

constexpr std::size_t kRecentValues = 8;

// A font value addFontTraits can start from.
bool usableFont(const QVariant& value) { return value.isValid() && value.canConvert<Font>(); }

// A key's hash is the exclusive or of its entries' parts, so that changing
// one entry updates it in constant time.
std::size_t keyPart(std::size_t index, std::uint32_t value) {
  const std::uint64_t x = ((std::uint64_t(index) << 32) | value) * 0x9E3779B97F4A7C15ULL;
  return std::size_t(x ^ (x >> 29));
}

struct KeyHash {
  std::size_t operator()(const std::vector<std::uint32_t>& key) const {
    std::size_t h = 0;
    for (std::size_t i = 0; i < key.size(); ++i) h ^= keyPart(i, key[i]);
    return h;
  }
};

// The indices of edits by start, equal starts in recording order: a stable
// radix sort on the start's two halves.
template <class Edits>
std::vector<std::uint32_t> radixByStart(const Edits& list) {
  constexpr std::size_t kBuckets = 1 << 16;
  std::vector<std::uint32_t> order(list.size()), swap(list.size());
  std::iota(swap.begin(), swap.end(), 0u);
  std::vector<std::uint32_t> counts(kBuckets);
  for (const int shift : {0, 16}) {
    std::fill(counts.begin(), counts.end(), 0u);
    for (const auto& e : list) ++counts[(e.start >> shift) & (kBuckets - 1)];
    std::uint32_t sum = 0;
    for (std::uint32_t& c : counts) sum += std::exchange(c, sum);
    for (const std::uint32_t i : swap)
      order[counts[(list[i].start >> shift) & (kBuckets - 1)]++] = i;
    order.swap(swap);
  }
  return swap;
}

// The same order. A pass over nested tokens records edits nearly by start
// (an edit goes back past a few recorded before it): those are sorted by
// insertion (equal starts keep their order), unless the insertions move more
// than a few entries per edit, when the radix sort does it.
template <class Edits>
std::vector<std::uint32_t> byStart(const Edits& list) {
  std::vector<std::uint32_t> order;
  order.reserve(list.size());
  prepareForWriting(order.data(), list.size() * sizeof(std::uint32_t));
  const std::size_t budget = 4 * list.size() + 1024;
  std::size_t moved = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::uint32_t start = list[i].start;
    order.push_back(std::uint32_t(i));
    std::size_t j = i;
    for (; j > 0 && list[order[j - 1]].start > start; --j) order[j] = order[j - 1];
    order[j] = std::uint32_t(i);
    moved += i - j;
    if (moved > budget) return radixByStart(list);
  }
  return order;
}

}  // namespace

// --- recording ----------------------------------------------------------------

std::uint32_t AttributeEdits::channelOf(const QString& key) {
  for (std::size_t c = 0; c < m_keys.size(); ++c)
    if (m_keys[c] == key) return std::uint32_t(c);
  m_keys.push_back(key);
  m_recent.emplace_back();
  return std::uint32_t(m_keys.size() - 1);
}

std::uint32_t AttributeEdits::valueIndex(std::uint32_t channel, const QVariant& value) {
  auto& recent = m_recent[channel];
  for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
    const QVariant& v = m_values[*it];
    if (v.typeId() == value.typeId() && v == value) return *it;
  }
  const auto index = std::uint32_t(m_values.size());
  m_values.push_back(value);
  m_valueChannels.push_back(std::uint16_t(channel));
  if (recent.size() == kRecentValues) recent.erase(recent.begin());
  recent.push_back(index);
  return index;
}

void AttributeEdits::record(TextRange range, std::uint32_t channel, Kind kind,
                            std::uint32_t value) {
  // As AttributedString cuts ranges: the start into the text, then the length.
  constexpr qsizetype kLast = UINT32_MAX;
  const qsizetype start = std::clamp<qsizetype>(range.location, 0, kLast);
  const qsizetype end = start + std::clamp<qsizetype>(range.length, 0, kLast - start);
  m_edits.push_back(
      {std::uint32_t(start), std::uint32_t(end), value, std::uint16_t(channel), kind});
  if (m_sequence != nullptr)
    m_sequence->m_steps.push_back({value, std::uint16_t(channel), std::uint8_t(kind)});
}

void AttributeEdits::replay(const Sequence& sequence, TextRange range) {
  for (const Sequence::Step& step : sequence.m_steps)
    record(range, step.channel, Kind(step.kind), step.value);
}

void AttributeEdits::addAttribute(const QString& key, const QVariant& value, TextRange range) {
  const std::uint32_t channel = channelOf(key);
  record(range, channel, Kind::set, valueIndex(channel, value));
}

void AttributeEdits::removeAttribute(const QString& key, TextRange range) {
  record(range, channelOf(key), Kind::remove, 0);
}

void AttributeEdits::addFontTraits(std::uint32_t traits, TextRange range) {
  record(range, channelOf(attr::font), Kind::traits, traits);
}

void AttributeEdits::append(const AttributeEdits& other) { append(std::span(&other, 1)); }

void AttributeEdits::append(std::span<const AttributeEdits> parts) {
  // Each part's keys and values are entered first, in the order its edits
  // met them (each value was first recorded with an edit, in index order).
  struct Map {
    std::vector<std::uint32_t> channels;
    std::vector<std::uint32_t> values;
    std::size_t at = 0;
  };
  std::vector<Map> maps(parts.size());
  std::size_t total = m_edits.size();
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const AttributeEdits& other = parts[p];
    Map& map = maps[p];
    map.channels.resize(other.m_keys.size());
    for (std::size_t c = 0; c < map.channels.size(); ++c)
      map.channels[c] = channelOf(other.m_keys[c]);
    map.values.resize(other.m_values.size());
    for (std::size_t v = 0; v < map.values.size(); ++v)
      map.values[v] = valueIndex(map.channels[other.m_valueChannels[v]], other.m_values[v]);
    map.at = total;
    total += other.m_edits.size();
  }
  const std::size_t added = total - m_edits.size();
  if (m_edits.capacity() < total) m_edits.reserve(total);
  prepareForWriting(m_edits.data() + m_edits.size(), added * sizeof(Edit));
  m_edits.resize(total);
  const auto copy = [&](std::size_t p) {
    const Map& map = maps[p];
    Edit* out = m_edits.data() + map.at;
    for (Edit e : parts[p].m_edits) {
      // A value index belongs to the channel it was recorded for.
      if (e.kind == Kind::set) e.value = map.values[e.value];
      e.channel = std::uint16_t(map.channels[e.channel]);
      *out++ = e;
    }
  };
  // Up to four threads, each copying a run of parts of about equal edits.
  static const std::size_t threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  const std::size_t count =
      std::min({threads, parts.size(), added / std::max<std::size_t>(m_sweepPartEdits, 1)});
  if (count < 2) {
    for (std::size_t p = 0; p < parts.size(); ++p) copy(p);
    return;
  }
  const auto copyRun = [&](std::size_t k) {
    // The parts whose first edit lies in the k-th count-th of the edits added.
    const std::size_t from = m_edits.size() - added + k * added / count;
    const std::size_t to = m_edits.size() - added + (k + 1) * added / count;
    for (std::size_t p = 0; p < parts.size(); ++p)
      if (maps[p].at >= from && maps[p].at < to) copy(p);
  };
  std::vector<std::future<void>> copies;
  for (std::size_t k = 1; k < count; ++k)
    copies.push_back(asyncOrHere([&copyRun, k] { copyRun(k); }));
  copyRun(0);
  for (std::future<void>& done : copies) done.get();
}

// --- the sweep ------------------------------------------------------------------

// The text is cut at every edit's start and end and at the runs' bounds. At
// each stretch, a key's value is that of the latest edit covering it (by
// order); font traits added after that edit are added to its font. Each
// distinct combination of winning edits over a distinct original dictionary is
// built once per part of the sweep and interned.
void AttributedString::applyEdits(AttributeEdits edits) {
  using Edit = AttributeEdits::Edit;
  using Kind = AttributeEdits::Kind;
  const auto n = std::uint32_t(std::min<qsizetype>(m_text.size(), UINT32_MAX));
  // Edits cut to the text, empty ones dropped, in place.
  auto& list = edits.m_edits;
  std::uint32_t lo = n, hi = 0;
  std::size_t kept = 0;
  for (Edit e : list) {
    e.start = std::min(e.start, n);
    e.end = std::min(e.end, n);
    if (e.start >= e.end) continue;
    lo = std::min(lo, e.start);
    hi = std::max(hi, e.end);
    list[kept++] = e;
  }
  list.resize(kept);
  if (list.empty()) return;
  sweepSets();

  // Edits by start (a pass over nested tokens records them nearly in order).
  std::vector<std::uint32_t> order;
  const bool sorted = std::is_sorted(
      list.begin(), list.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
  if (!sorted) order = byStart(list);
  const auto nth = [&](std::size_t i) { return sorted ? std::uint32_t(i) : order[i]; };

  const std::size_t channels = edits.m_keys.size();
  std::size_t fontChannel = channels;
  for (std::size_t c = 0; c < channels; ++c)
    if (edits.m_keys[c] == attr::font) fontChannel = c;
  constexpr qsizetype kNever = std::numeric_limits<qsizetype>::max();

  // The sweep goes in parts of the text, each on its own thread when there
  // are many edits: a part starts with the edits that began before it and
  // still cover it, and gives its runs with sets of its own, entered into the
  // string's table afterwards, on this thread.
  struct Part {
    qsizetype from = 0;
    qsizetype to = 0;
    std::size_t first = 0;  // the first edit by start at or after from
    Position p{};
    std::vector<Chunk> runs;  // Run::set: an index into sets
    std::vector<Attributes> sets;
    // With several parts, each set's key with the original set's own
    // number: the same in every part.
    bool keyed = false;
    std::vector<std::vector<std::uint32_t>> keys;
  };
  const auto sweep = [&](Part& part) {
    // Per channel, the covering set and remove edits by order (a max-heap
    // whose expired entries are dropped when they reach the top); for the
    // font, one such heap per trait mask.
    std::vector<std::vector<std::uint32_t>> heaps(channels);
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> traitHeaps;
    const auto push = [&](std::uint32_t i) {
      const Edit& e = list[i];
      if (e.kind == Kind::traits) {
        auto it = std::find_if(traitHeaps.begin(), traitHeaps.end(),
                               [&](const auto& h) { return h.first == e.value; });
        if (it == traitHeaps.end()) it = traitHeaps.insert(traitHeaps.end(), {e.value, {}});
        it->second.push_back(i);
        std::push_heap(it->second.begin(), it->second.end());
      } else {
        heaps[e.channel].push_back(i);
        std::push_heap(heaps[e.channel].begin(), heaps[e.channel].end());
      }
    };
    for (std::size_t k = 0; k < part.first; ++k)
      if (list[nth(k)].end > part.from) push(nth(k));
    // Where each channel's value may change next: the end of its winning edit
    // (and, for the font, of the trait edits counted over it). Other covering
    // edits ending change nothing.
    std::vector<qsizetype> channelEnds(channels, kNever);
    qsizetype nextEnd = kNever;
    const auto top = [&](std::vector<std::uint32_t>& heap, qsizetype pos) -> std::int64_t {
      while (!heap.empty() && list[heap.front()].end <= pos) {
        std::pop_heap(heap.begin(), heap.end());
        heap.pop_back();
      }
      return heap.empty() ? -1 : std::int64_t(heap.front());
    };

    // The key of a stretch: the original dictionary, each channel's winner
    // (0 none, 1 removed, 2 + value) and, for the font, whether traits apply
    // and which.
    std::vector<std::uint32_t> key(channels + 3, 0);
    std::size_t hash = KeyHash{}(key);
    const auto setKey = [&](std::size_t i, std::uint32_t value) {
      hash ^= keyPart(i, key[i]) ^ keyPart(i, value);
      key[i] = value;
    };
    // Channels whose winner may have changed, each listed once.
    std::vector<std::uint8_t> dirty(channels, 1);
    std::vector<std::uint32_t> dirtyList(channels);
    std::iota(dirtyList.begin(), dirtyList.end(), 0u);
    const auto markDirty = [&](std::uint32_t c) {
      if (dirty[c] == 0) {
        dirty[c] = 1;
        dirtyList.push_back(c);
      }
    };
    std::unordered_map<std::vector<std::uint32_t>, SetId, KeyHash> built;
    std::unordered_map<SetId, std::uint32_t> originalIds;
    std::vector<SetId> originals;

    std::vector<Chunk>& fresh = part.runs;
    Run* last = nullptr;
    Position p = part.p;
    qsizetype runEnd = p.runStart + m_chunks[p.chunk].runs[p.run].length;
    const auto takeOriginal = [&] {
      const SetId set = m_chunks[p.chunk].runs[p.run].set;
      const auto [it, added] = originalIds.try_emplace(set, std::uint32_t(originals.size()));
      if (added) originals.push_back(set);
      setKey(0, it->second);
    };
    takeOriginal();
    bool changed = true;
    std::size_t next = part.first;
    SetId current = 0;
    // The last stretches' keys and dictionaries: neighbouring stretches
    // mostly go back and forth between a few.
    struct Recent {
      std::vector<std::uint32_t> key;
      std::size_t hash = 0;
      bool valid = false;
      SetId set = 0;
    };
    std::array<Recent, 4> recent;
    std::size_t recentNext = 0;
    for (qsizetype pos = part.from; pos < part.to;) {
      for (; next < list.size() && list[nth(next)].start == pos; ++next) {
        push(nth(next));
        markDirty(list[nth(next)].channel);
        changed = true;
      }
      if (nextEnd <= pos) {
        for (std::uint32_t c = 0; c < channels; ++c)
          if (channelEnds[c] <= pos) markDirty(c);
        changed = true;
      }
      if (runEnd <= pos) {
        while (runEnd <= pos) {
          if (++p.run == m_chunks[p.chunk].runs.size()) {
            ++p.chunk;
            p.run = 0;
          }
          runEnd += m_chunks[p.chunk].runs[p.run].length;
        }
        takeOriginal();
        changed = true;
      }
      if (changed) {
        for (const std::uint32_t c : dirtyList) {
          dirty[c] = 0;
          const std::int64_t winner = top(heaps[c], pos);
          setKey(c + 1, winner < 0 ? 0
                        : list[std::size_t(winner)].kind == Kind::remove
                            ? 1
                            : 2 + list[std::size_t(winner)].value);
          channelEnds[c] = winner < 0 ? kNever : qsizetype(list[std::size_t(winner)].end);
          if (c != fontChannel) continue;
          std::uint32_t traits = 0;
          bool any = false;
          for (auto& [mask, heap] : traitHeaps) {
            const std::int64_t counted = top(heap, pos);
            if (counted > winner) {
              traits |= mask;
              any = true;
              channelEnds[c] = std::min(channelEnds[c], qsizetype(list[std::size_t(counted)].end));
            }
          }
          setKey(channels + 1, any ? 1 : 0);
          setKey(channels + 2, traits);
        }
        dirtyList.clear();
        nextEnd = *std::min_element(channelEnds.begin(), channelEnds.end());
        const Recent* found = nullptr;
        for (const Recent& r : recent)
          if (r.valid && r.hash == hash && r.key == key) found = &r;
        if (found != nullptr) {
          current = found->set;
        } else {
          auto it = built.find(key);
          if (it == built.end()) {
            Attributes a = setOf(originals[key[0]]);
            for (std::size_t c = 0; c < channels; ++c) {
              if (key[c + 1] == 1)
                a.remove(edits.m_keys[c]);
              else if (key[c + 1] >= 2)
                a.insert(edits.m_keys[c], edits.m_values[key[c + 1] - 2]);
            }
            if (fontChannel < channels && key[channels + 1] != 0) {
              const QVariant base = a.value(attr::font);
              const Font font = usableFont(base) ? base.value<Font>() : edits.m_fallback;
              a.insert(attr::font, QVariant::fromValue(font.withTraits(key[channels + 2])));
            }
            it = built.emplace(key, SetId(part.sets.size())).first;
            part.sets.push_back(std::move(a));
            if (part.keyed) {
              part.keys.push_back(key);
              part.keys.back()[0] = originals[key[0]];
            }
          }
          current = it->second;
          Recent& slot = recent[recentNext++ % recent.size()];
          slot.key = key;
          slot.hash = hash;
          slot.valid = true;
          slot.set = current;
        }
        changed = false;
      }
      qsizetype stop = std::min({part.to, runEnd, nextEnd});
      if (next < list.size()) stop = std::min(stop, qsizetype(list[nth(next)].start));
      if (last != nullptr && last->set == current) {
        last->length += std::uint32_t(stop - pos);
      } else {
        if (fresh.empty() || fresh.back().runs.size() >= kRunsPerNewChunk) {
          fresh.emplace_back();
          fresh.back().runs.reserve(kRunsPerNewChunk);
        }
        last = &fresh.back().runs.emplace_back(Run{std::uint32_t(stop - pos), current});
      }
      fresh.back().length += stop - pos;
      pos = stop;
    }
  };

  // Parts of about equal numbers of edits, cut where an edit starts.
  static const std::size_t threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  const std::size_t count = std::clamp<std::size_t>(
      list.size() / std::max<std::size_t>(edits.m_sweepPartEdits, 1), 1, threads);
  std::vector<Part> parts(1);
  parts[0].from = lo;
  for (std::size_t k = 1; k < count; ++k) {
    std::size_t first = k * list.size() / count;
    const qsizetype from = list[nth(first)].start;
    while (first > 0 && list[nth(first - 1)].start == std::uint32_t(from)) --first;
    if (from <= parts.back().from) continue;
    parts.back().to = from;
    parts.emplace_back();
    parts.back().from = from;
    parts.back().first = first;
  }
  parts.back().to = hi;
  // Positions are found here: finding them keeps a hint in the string.
  for (Part& part : parts) {
    part.p = locate(part.from);
    part.keyed = parts.size() > 1;
  }
  if (parts.size() == 1) {
    sweep(parts[0]);
  } else {
    std::vector<std::future<void>> sweeps;
    for (Part& part : parts) sweeps.push_back(asyncOrHere([&sweep, &part] { sweep(part); }));
    for (std::future<void>& done : sweeps) done.get();
  }

  std::vector<Chunk> fresh;
  Run* last = nullptr;
  std::vector<SetId> ids;
  // Parts mostly build the same sets: each is entered once.
  std::unordered_map<std::vector<std::uint32_t>, SetId, KeyHash> entered;
  for (Part& part : parts) {
    ids.resize(part.sets.size());
    for (std::size_t i = 0; i < part.sets.size(); ++i) {
      if (!part.keyed) {
        ids[i] = intern(part.sets[i]);
        continue;
      }
      const auto [it, added] = entered.try_emplace(std::move(part.keys[i]), 0);
      if (added) it->second = intern(part.sets[i]);
      ids[i] = it->second;
    }
    // The parts' chunks are taken over: their runs renumbered in place, and
    // those that now hold the set of the run before them merged into it.
    for (Chunk& chunk : part.runs) {
      std::size_t kept = 0;
      qsizetype length = 0;
      for (const Run& run : chunk.runs) {
        const SetId set = ids[run.set];
        if (last != nullptr && last->set == set) {
          last->length += run.length;
          if (kept == 0)
            fresh.back().length += run.length;  // last lies in that chunk
          else
            length += run.length;
        } else {
          last = &chunk.runs[kept++];
          *last = Run{run.length, set};
          length += run.length;
        }
      }
      if (kept == 0) continue;
      chunk.runs.resize(kept);
      chunk.length = length;
      fresh.push_back(std::move(chunk));
    }
  }
  replaceRuns({qsizetype(lo), qsizetype(hi - lo)}, std::move(fresh));
  if (parts.size() > 1) {
    // A large sweep's edits, values and sets are freed on another thread.
    struct Leftovers {
      AttributeEdits edits;
      std::vector<std::uint32_t> order;
      std::vector<Part> parts;
      std::unordered_map<std::vector<std::uint32_t>, SetId, KeyHash> entered;
    };
    auto leftovers = std::make_shared<Leftovers>(
        Leftovers{std::move(edits), std::move(order), std::move(parts), std::move(entered)});
    backgroundAsync([leftovers = std::move(leftovers)] {});
  }
}

// Puts chunks of runs (merged, interned, covering range) in place of range's runs.
void AttributedString::replaceRuns(TextRange range, std::vector<Chunk> fresh) {
  if (range.location == 0 && range.length == m_text.size()) {
    fresh.shrink_to_fit();  // a whole text's table: no room kept for growth
    m_chunks = std::move(fresh);
    chunksChanged(0);
    return;
  }
  eraseRuns(range);
  if (m_chunks.empty()) {
    m_chunks = std::move(fresh);
    chunksChanged(0);
    return;
  }
  Position p = splitAt(range.location);
  std::size_t count = 0;
  for (const Chunk& chunk : fresh) count += chunk.runs.size();
  if (count <= kMaxRunsPerChunk / 2) {
    // A few runs (a keystroke's blocks) go into the chunk in place, which
    // keeps the chunk table and its tree as they are.
    if (p.chunk == m_chunks.size()) {
      p.chunk = m_chunks.size() - 1;
      p.run = m_chunks.back().runs.size();
    }
    auto& runs = m_chunks[p.chunk].runs;
    auto at = runs.begin() + std::ptrdiff_t(p.run);
    qsizetype added = 0;
    for (Chunk& chunk : fresh) {
      at = runs.insert(at, std::make_move_iterator(chunk.runs.begin()),
                       std::make_move_iterator(chunk.runs.end())) +
           std::ptrdiff_t(chunk.runs.size());
      added += chunk.length;
    }
    resizeChunk(p.chunk, added);
    splitChunkIfLarge(p.chunk);
  } else {
    insertChunks(p, std::move(fresh));
  }
  // Merge equal runs across both ends.
  if (range.end() < m_text.size()) {
    const Position q = locate(range.end());
    mergeAround(q.chunk, q.run);
  }
  const Position q = locate(range.location);
  mergeAround(q.chunk, q.run);
}

// Puts whole chunks at p, cutting its chunk in two when p lies inside it.
void AttributedString::insertChunks(Position p, std::vector<Chunk> fresh) {
  if (p.chunk < m_chunks.size() && p.run > 0) {
    // Cut the chunk so that the new ones go between its halves.
    Chunk& chunk = m_chunks[p.chunk];
    Chunk tail;
    tail.runs.assign(std::make_move_iterator(chunk.runs.begin() + std::ptrdiff_t(p.run)),
                     std::make_move_iterator(chunk.runs.end()));
    chunk.runs.erase(chunk.runs.begin() + std::ptrdiff_t(p.run), chunk.runs.end());
    for (const Run& run : tail.runs) tail.length += run.length;
    chunk.length -= tail.length;
    m_chunks.insert(m_chunks.begin() + std::ptrdiff_t(p.chunk) + 1, std::move(tail));
    chunksChanged(p.chunk);
    ++p.chunk;
  }
  m_chunks.insert(m_chunks.begin() + std::ptrdiff_t(p.chunk),
                  std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
  chunksChanged(p.chunk);
}

}  // namespace platform
