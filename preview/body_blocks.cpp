#include "preview/body_blocks.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "preview/engine/html_lexing.h"

namespace preview {
namespace {

using std::string_view;

using html::isAsciiLetter;
using html::isNameChar;
using html::lower;
using html::tagEnd;

bool equalsIgnoringCase(string_view a, string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool isVoid(string_view name) {
  static constexpr string_view kVoid[] = {"area",  "base",   "br",    "col",  "embed",
                                          "hr",    "img",    "input", "link", "meta",
                                          "param", "source", "track", "wbr"};
  return std::any_of(std::begin(kVoid), std::end(kVoid),
                     [&](string_view v) { return equalsIgnoringCase(name, v); });
}

// Elements whose content is raw text up to their own end tag.
bool isRawText(string_view name) {
  static constexpr string_view kRaw[] = {"script", "style", "textarea", "title", "xmp"};
  return std::any_of(std::begin(kRaw), std::end(kRaw),
                     [&](string_view v) { return equalsIgnoringCase(name, v); });
}

enum class Scan { notSelfContained, ended, joined };

// One scan over the tags of s from `from`, where a block starts, appending the
// end of each block to `bounds`. Text and comments at depth 0 make their own
// blocks; an element block runs from its start tag to the end tag that brings
// the depth back to 0. Any end tag that does not match the innermost open
// element, or an element left open at the end, makes the body not
// self-contained: the parser would close or reopen elements across blocks there.
// Every block end leaves the scan in the state it starts in, so once `joins`
// answers true for an end the rest is known and the scan stops.
template <typename Joins>
Scan scanBlocks(string_view s, std::size_t from, std::vector<qsizetype>& bounds,
                const Joins& joins) {
  std::vector<string_view> open;  // names of the open elements
  std::size_t blockStart = from;
  bool inText = false;  // a text block at depth 0 is being collected
  std::size_t i = from;
  const std::size_t n = s.size();
  auto end = [&](std::size_t at) {
    bounds.push_back(qsizetype(at));
    return joins(qsizetype(at));
  };
  auto closeText = [&](std::size_t at) {
    const bool had = inText && at > blockStart;
    inText = false;
    return had && end(at);
  };
  while (i < n) {
    const std::size_t lt = s.find('<', i);
    const std::size_t next = lt == string_view::npos ? n : lt;
    if (next > i && open.empty() && !inText) {
      inText = true;
      blockStart = i;
    }
    if (lt == string_view::npos) break;
    const char c1 = lt + 1 < n ? s[lt + 1] : '\0';
    if (c1 == '!' && s.substr(lt).starts_with("<!--")) {
      const std::size_t close = s.find("-->", lt + 4);
      if (close == string_view::npos) return Scan::notSelfContained;
      if (open.empty() && (closeText(lt) || end(close + 3))) return Scan::joined;
      i = close + 3;
      continue;
    }
    const bool isEnd = c1 == '/';
    const bool isStart = isAsciiLetter(c1);
    if (!isEnd && !isStart) {
      if (c1 == '!' || c1 == '?') return Scan::notSelfContained;  // doctype or processing text
      // A '<' that opens no tag is text.
      if (open.empty() && !inText) {
        inText = true;
        blockStart = lt;
      }
      i = lt + 1;
      continue;
    }
    const std::size_t tagClose = tagEnd(s, lt);
    if (tagClose == string_view::npos) return Scan::notSelfContained;
    const std::size_t nameStart = lt + (isEnd ? 2 : 1);
    std::size_t nameEnd = nameStart;
    while (nameEnd < n && isNameChar(s[nameEnd])) ++nameEnd;
    const string_view name = s.substr(nameStart, nameEnd - nameStart);
    if (isEnd) {
      if (open.empty() || !equalsIgnoringCase(open.back(), name)) return Scan::notSelfContained;
      open.pop_back();
      i = tagClose;
      if (open.empty() && end(tagClose)) return Scan::joined;
      continue;
    }
    if (open.empty()) {
      if (closeText(lt)) return Scan::joined;
      blockStart = lt;
    }
    const bool selfClosing = s[tagClose - 2] == '/';
    if (isVoid(name) || (selfClosing && name.empty())) {
      if (open.empty() && end(tagClose)) return Scan::joined;
      i = tagClose;
      continue;
    }
    if (selfClosing) return Scan::notSelfContained;  // "<div/>" opens a div in HTML
    if (isRawText(name)) {
      // Skip to the matching end tag, whatever lies between.
      std::size_t at = tagClose;
      for (;;) {
        at = s.find("</", at);
        if (at == string_view::npos) return Scan::notSelfContained;
        if (equalsIgnoringCase(s.substr(at + 2, name.size()), name)) break;
        at += 2;
      }
      const std::size_t close = tagEnd(s, at);
      if (close == string_view::npos) return Scan::notSelfContained;
      if (open.empty() && end(close)) return Scan::joined;
      i = close;
      continue;
    }
    open.push_back(name);
    i = tagClose;
  }
  if (!open.empty()) return Scan::notSelfContained;
  return closeText(n) ? Scan::joined : Scan::ended;
}

// Equal leading bytes of a and b, at most n.
qsizetype commonPrefix(const char* a, const char* b, qsizetype n) {
  constexpr qsizetype kChunk = 4096;
  qsizetype i = 0;
  while (i + kChunk <= n && std::memcmp(a + i, b + i, kChunk) == 0) i += kChunk;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// Equal trailing bytes of a and b (each `end` long), at most n.
qsizetype commonSuffix(const char* a, qsizetype aEnd, const char* b, qsizetype bEnd, qsizetype n) {
  constexpr qsizetype kChunk = 4096;
  qsizetype i = 0;
  while (i + kChunk <= n && std::memcmp(a + aEnd - i - kChunk, b + bEnd - i - kChunk, kChunk) == 0)
    i += kChunk;
  while (i < n && a[aEnd - i - 1] == b[bEnd - i - 1]) ++i;
  return i;
}

}  // namespace

std::optional<std::pair<qsizetype, qsizetype>> bodyRange(QByteArrayView page) {
  const string_view s(page.data(), std::size_t(page.size()));
  const std::size_t open = s.find("<body>");
  if (open == string_view::npos) return std::nullopt;
  const std::size_t close = s.find("</body>", open + 6);
  if (close == string_view::npos) return std::nullopt;
  return std::pair{qsizetype(open + 6), qsizetype(close)};
}

std::optional<BodyBlocks> splitBody(const QByteArray& page) {
  const auto range = bodyRange(page);
  if (!range) return std::nullopt;
  BodyBlocks out{page, {range->first}};
  const string_view s(page.constData(), std::size_t(range->second));
  if (scanBlocks(s, std::size_t(range->first), out.bounds, [](qsizetype) { return false; }) ==
      Scan::notSelfContained)
    return std::nullopt;
  return out;
}

// The scan restarts at the last block that starts before the first changed
// byte, and stops at the first block end past the last changed byte that is
// also a block end of `before`: the blocks after it are those of `before`, moved.
std::optional<BodyBlocks> splitBody(const QByteArray& page, const BodyBlocks& before) {
  if (before.size() == 0) return splitBody(page);
  const QByteArray& old = before.page;
  const qsizetype oldSize = old.size(), newSize = page.size();
  const qsizetype common = std::min(oldSize, newSize);
  const qsizetype prefix = commonPrefix(old.constData(), page.constData(), common);
  const qsizetype suffix =
      commonSuffix(old.constData(), oldSize, page.constData(), newSize, common - prefix);
  const qsizetype shift = newSize - oldSize;

  // The body's range: its start is unchanged when it lies before the change; its
  // end, the first "</body>" after the start, is the old one moved unless the
  // changed bytes hold an earlier one.
  const qsizetype start = before.bounds.front();
  const qsizetype oldEnd = before.bounds.back();
  constexpr string_view kEnd = "</body>";
  if (start > prefix) return splitBody(page);
  std::optional<std::pair<qsizetype, qsizetype>> range;
  if (oldEnd + qsizetype(kEnd.size()) <= prefix) {
    range = std::pair{start, oldEnd};
  } else if (oldEnd >= oldSize - suffix) {
    const qsizetype from = std::max(start, prefix - qsizetype(kEnd.size()) + 1);
    const string_view changed(page.constData() + from,
                              std::size_t(oldEnd + shift + qsizetype(kEnd.size()) - from));
    const std::size_t hit = changed.find(kEnd);
    range = std::pair{start, from + qsizetype(hit)};  // the old end at the latest
  } else {
    range = bodyRange(page);
    if (!range) return std::nullopt;
    if (range->first != start) return splitBody(page);
  }

  // The last block start (not the body's end) before the first change.
  const auto& oldBounds = before.bounds;
  const auto firstAtChange = std::lower_bound(oldBounds.begin(), oldBounds.end() - 1, prefix);
  const std::size_t restart =
      std::size_t(std::max<std::ptrdiff_t>(0, std::distance(oldBounds.begin(), firstAtChange) - 1));
  if (oldBounds[restart] > range->second) return splitBody(page);

  BodyBlocks out{page, {}};
  out.bounds.reserve(oldBounds.size() + 64);
  out.bounds.assign(oldBounds.begin(), oldBounds.begin() + std::ptrdiff_t(restart) + 1);
  std::size_t oldAt = restart + 1;  // next end of `before` to meet
  std::size_t joinedAt = 0;
  auto joins = [&](qsizetype end) {
    if (end < newSize - suffix) return false;
    while (oldAt < oldBounds.size() && oldBounds[oldAt] + shift < end) ++oldAt;
    if (oldAt == oldBounds.size() || oldBounds[oldAt] + shift != end) return false;
    joinedAt = oldAt;
    return true;
  };
  const string_view s(page.constData(), std::size_t(range->second));
  const Scan scan = scanBlocks(s, std::size_t(oldBounds[restart]), out.bounds, joins);
  if (scan == Scan::notSelfContained) return std::nullopt;
  if (scan == Scan::joined) {
    const std::size_t from = out.bounds.size();
    out.bounds.insert(out.bounds.end(), oldBounds.begin() + std::ptrdiff_t(joinedAt) + 1,
                      oldBounds.end());
    for (std::size_t j = from; j < out.bounds.size(); ++j) out.bounds[j] += shift;
  }
  // Joined at the old body's end while the new body goes on (its "</body>" was
  // edited away): split it all.
  if (out.bounds.back() != range->second) return splitBody(page);
  return out;
}

// Blocks are equal when their texts are; runs of equal text are found once
// over the whole bodies rather than block by block.
namespace {

bool halfChanged(qsizetype changed, const BodyBlocks& before, const BodyBlocks& after) {
  return 2 * changed > std::max(before.size(), after.size());
}

BlockPatch changedRun(const BodyBlocks& before, const BodyBlocks& after) {
  const qsizetype nb = before.size(), na = after.size();
  const QByteArrayView b = before.body(), a = after.body();
  const qsizetype common = std::min(b.size(), a.size());
  const qsizetype same = commonPrefix(b.data(), a.data(), common);
  const qsizetype sameEnd = commonSuffix(b.data(), b.size(), a.data(), a.size(), common);
  const qsizetype ob = before.bounds.front(), oa = after.bounds.front();
  const qsizetype eb = before.bounds.back(), ea = after.bounds.back();
  // Block i starts at the same offset in both while the ones before it are equal.
  qsizetype prefix = 0;
  while (prefix < nb && prefix < na) {
    const qsizetype end = before.bounds[std::size_t(prefix) + 1] - ob;
    if (end != after.bounds[std::size_t(prefix) + 1] - oa || end > same) break;
    ++prefix;
  }
  qsizetype suffix = 0;
  while (suffix < nb - prefix && suffix < na - prefix) {
    const qsizetype start = eb - before.bounds[std::size_t(nb - 1 - suffix)];
    if (start != ea - after.bounds[std::size_t(na - 1 - suffix)] || start > sameEnd) break;
    ++suffix;
  }
  BlockPatch patch;
  patch.start = prefix;
  patch.removed = nb - prefix - suffix;
  patch.added = na - prefix - suffix;
  return patch;
}

}  // namespace

std::optional<BlockPatch> patchBetween(const BodyBlocks& before, const BodyBlocks& after) {
  const BlockPatch patch = changedRun(before, after);
  if (halfChanged(std::max(patch.removed, patch.added), before, after)) return std::nullopt;
  return patch;
}

// Inside the changed run, a walk over both lists keeps equal blocks and ends
// a changed run where the lists meet again: the nearest pair of positions
// from which a few blocks are equal (one equal text block, a line break,
// meets too often).
std::optional<std::vector<BlockPatch>> patchesBetween(const BodyBlocks& before,
                                                      const BodyBlocks& after) {
  constexpr qsizetype kReach = 8;  // blocks removed plus added in one run, at most
  constexpr qsizetype kAgain = 3;  // equal blocks that make the lists meet
  const qsizetype nb = before.size(), na = after.size();
  const BlockPatch whole = changedRun(before, after);
  const qsizetype bEnd = whole.start + whole.removed, aEnd = whole.start + whole.added;
  const auto meet = [&](qsizetype i, qsizetype j) {
    for (qsizetype k = 0; k < kAgain; ++k, ++i, ++j) {
      if (i == nb && j == na) return true;
      if (i >= nb || j >= na || before.block(i) != after.block(j)) return false;
    }
    return true;
  };
  std::vector<BlockPatch> runs;
  qsizetype changed = 0;
  qsizetype i = whole.start, j = whole.start;
  while (i < bEnd || j < aEnd) {
    if (i < bEnd && j < aEnd && before.block(i) == after.block(j)) {
      ++i, ++j;
      continue;
    }
    qsizetype i2 = bEnd, j2 = aEnd;  // the lists meet at the end at the latest
    for (qsizetype d = 1; d <= kReach && i2 == bEnd && j2 == aEnd; ++d) {
      for (qsizetype p = 0; p <= d; ++p) {
        if (i + p <= bEnd && j + d - p <= aEnd && meet(i + p, j + d - p)) {
          i2 = i + p, j2 = j + d - p;
          break;
        }
      }
    }
    runs.push_back({j, i2 - i, j2 - j});
    changed += std::max(i2 - i, j2 - j);
    i = i2, j = j2;
  }
  if (halfChanged(changed, before, after)) return std::nullopt;
  if (runs.empty()) runs.push_back(whole);  // nothing changed: the page still paints
  return runs;
}

}  // namespace preview
