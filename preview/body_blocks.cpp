#include "preview/body_blocks.h"

#include <algorithm>
#include <vector>

namespace preview {
namespace {

bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool isNameChar(QChar c) {
  return isAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u':' || c == u'_';
}

bool isVoid(QStringView name) {
  static const char* const kVoid[] = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                      "input", "link", "meta", "param", "source", "track", "wbr"};
  for (const char* v : kVoid)
    if (name.compare(QLatin1StringView(v), Qt::CaseInsensitive) == 0) return true;
  return false;
}

// Elements whose content is raw text up to their own end tag.
bool isRawText(QStringView name) {
  static const char* const kRaw[] = {"script", "style", "textarea", "title", "xmp"};
  for (const char* v : kRaw)
    if (name.compare(QLatin1StringView(v), Qt::CaseInsensitive) == 0) return true;
  return false;
}

// End of the tag opened at `at` ('<'): one past its '>', honouring quoted
// attribute values; -1 when it never ends.
qsizetype tagEnd(QStringView s, qsizetype at) {
  QChar quote;
  for (qsizetype i = at + 1; i < s.size(); ++i) {
    const QChar c = s[i];
    if (!quote.isNull()) {
      if (c == quote) quote = QChar();
    } else if (c == u'"' || c == u'\'') {
      quote = c;
    } else if (c == u'>') {
      return i + 1;
    }
  }
  return -1;
}

}  // namespace

std::optional<QStringView> bodyOfPage(QStringView html) {
  const qsizetype open = html.indexOf(QLatin1StringView("<body>"));
  if (open < 0) return std::nullopt;
  const qsizetype close = html.indexOf(QLatin1StringView("</body>"), open + 6);
  if (close < 0) return std::nullopt;
  return html.sliced(open + 6, close - open - 6);
}

// One scan over the tags. Text and comments at depth 0 make their own blocks;
// an element block runs from its start tag to the end tag that brings the
// depth back to 0. Any end tag that does not match the innermost open element,
// or an element left open at the end, makes the body not self-contained: the
// parser would close or reopen elements across blocks there.
std::optional<QStringList> splitBody(QStringView s) {
  QStringList blocks;
  std::vector<QStringView> open;  // names of the open elements
  qsizetype blockStart = 0;
  bool inText = false;  // a text block at depth 0 is being collected
  qsizetype i = 0;
  const qsizetype n = s.size();
  auto closeText = [&](qsizetype end) {
    if (inText && end > blockStart)
      blocks.append(s.sliced(blockStart, end - blockStart).toString());
    inText = false;
  };
  while (i < n) {
    const qsizetype lt = s.indexOf(u'<', i);
    const qsizetype next = lt < 0 ? n : lt;
    if (next > i && open.empty() && !inText) {
      inText = true;
      blockStart = i;
    }
    if (lt < 0) break;
    const QChar c1 = lt + 1 < n ? s[lt + 1] : QChar();
    if (s.sliced(lt).startsWith(QLatin1StringView("<!--"))) {
      const qsizetype end = s.indexOf(QLatin1StringView("-->"), lt + 4);
      if (end < 0) return std::nullopt;
      if (open.empty()) {
        closeText(lt);
        blocks.append(s.sliced(lt, end + 3 - lt).toString());
      }
      i = end + 3;
      continue;
    }
    const bool isEnd = c1 == u'/';
    const bool isStart = isAsciiLetter(c1);
    if (!isEnd && !isStart) {
      if (c1 == u'!' || c1 == u'?') return std::nullopt;  // doctype or processing text
      // A '<' that opens no tag is text.
      if (open.empty() && !inText) {
        inText = true;
        blockStart = lt;
      }
      i = lt + 1;
      continue;
    }
    const qsizetype end = tagEnd(s, lt);
    if (end < 0) return std::nullopt;
    const qsizetype nameStart = lt + (isEnd ? 2 : 1);
    qsizetype nameEnd = nameStart;
    while (nameEnd < n && isNameChar(s[nameEnd])) ++nameEnd;
    const QStringView name = s.sliced(nameStart, nameEnd - nameStart);
    if (isEnd) {
      if (open.empty() || open.back().compare(name, Qt::CaseInsensitive) != 0) return std::nullopt;
      open.pop_back();
      i = end;
      if (open.empty()) blocks.append(s.sliced(blockStart, end - blockStart).toString());
      continue;
    }
    if (open.empty()) {
      closeText(lt);
      blockStart = lt;
    }
    const bool selfClosing = s[end - 2] == u'/';
    if (isVoid(name) || (selfClosing && name.isEmpty())) {
      if (open.empty()) blocks.append(s.sliced(lt, end - lt).toString());
      i = end;
      continue;
    }
    if (selfClosing) return std::nullopt;  // "<div/>" opens a div in HTML
    if (isRawText(name)) {
      // Skip to the matching end tag, whatever lies between.
      qsizetype at = end;
      for (;;) {
        at = s.indexOf(QLatin1StringView("</"), at);
        if (at < 0) return std::nullopt;
        if (s.sliced(at + 2).startsWith(name, Qt::CaseInsensitive)) break;
        at += 2;
      }
      const qsizetype close = tagEnd(s, at);
      if (close < 0) return std::nullopt;
      if (open.empty()) blocks.append(s.sliced(lt, close - lt).toString());
      i = close;
      continue;
    }
    open.push_back(name);
    i = end;
  }
  if (!open.empty()) return std::nullopt;
  closeText(n);
  return blocks;
}

std::optional<BlockPatch> patchBetween(const QStringList& before, const QStringList& after) {
  const qsizetype nb = before.size(), na = after.size();
  qsizetype prefix = 0;
  while (prefix < nb && prefix < na && before[prefix] == after[prefix]) ++prefix;
  qsizetype suffix = 0;
  while (suffix < nb - prefix && suffix < na - prefix &&
         before[nb - 1 - suffix] == after[na - 1 - suffix])
    ++suffix;
  BlockPatch patch;
  patch.start = prefix;
  patch.removed = nb - prefix - suffix;
  const qsizetype added = na - prefix - suffix;
  if (2 * std::max(patch.removed, added) > std::max(nb, na)) return std::nullopt;
  patch.inserted = after.mid(prefix, added);
  return patch;
}

}  // namespace preview
