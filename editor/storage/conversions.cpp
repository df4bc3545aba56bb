// The storage's small services around the handle: completion candidates,
// smart pairs, the CriticMarkup stamp, key bindings, selections, and the
// conversions between UTF-16 ranges and UTF-8 byte ranges.
#include <QDebug>
#include <cstdlib>
#include <cstring>
#include <set>

#include "editor/storage/qv_text_storage.h"
#include "editor/storage/qv_text_storage_p.h"
#include "platform/key_event.h"
#include "platform/user_defaults.h"
#include "textengine/textengine.h"

namespace editor {

using platform::kNotFound;
using platform::TextRange;

namespace {

// Stands for "no byte position". Ranges handed to the handle to be filled start with it, so one
// that is left unwritten still reads as not found.
constexpr uint64_t kNoByte = UINT64_MAX;
// Pairs typed as two characters when nothing else is set: < > " " { } [ ] ( ) * * ` `.
const char kBuiltInPairs[] = "<>\"\"{}[]()**``";
// Seven pairs of two characters each; the subtracted one is the terminating NUL.
static_assert(sizeof(kBuiltInPairs) - 1 == 14);
// How far past the cached range an empty range may lie and keep the cache.
constexpr qsizetype kCacheReach = 50;

// Takes ownership of text, which must come from malloc or be null, and frees it on every path. The
// first occurrence of a word keeps its place: "b\na\nb" gives b, a.
QStringList splitDistinct(char* text) {
  QStringList words;
  if (text != nullptr && *text != '\0') {
    std::set<QString> seen;
    for (const QString& w : QString::fromUtf8(text).split(QLatin1Char('\n')))
      if (seen.insert(w).second) words.append(w);
  }
  std::free(text);
  return words;
}

// UTF-8 bytes of the unit at i (a surrogate counts for itself and the next unit).
int unitBytes(char16_t u) {
  // The result also tells callers how far to step: 4 means two units, anything else one. So U+20AC
  // gives 3 bytes for one unit, and an emoji stored as a surrogate pair gives 4 bytes for two.
  if (u < 0x80) return 1;
  if (u < 0x800) return 2;
  if (u >= 0xD800 && u <= 0xDFFF) return 4;
  return 3;
}

// Ranges are half-open, so ranges that merely touch do not overlap: {0,5} and {5,3} fail because 5
// < 5 is false.
bool rangesOverlap(TextRange a, TextRange b) {
  return a.location < b.end() && b.location < a.end();
}

}  // namespace

QStringList QVTextStorage::fuzzyCompletionsForString(const QString& prefix, bool matchingEmpty) {
  if (logs(debug_bit::edits))
    logDebug(debug_bit::edits, QStringLiteral("fuzzy completions for: '%1'").arg(prefix));
  // The UTF-8 copy of prefix is a temporary that lives until the end of this statement, long
  // enough for the call. splitDistinct frees the text that comes back.
  QStringList words = splitDistinct(
      qv_fuzzy_completions(m_qv, prefix.toUtf8().constData(), true, matchingEmpty, 2));
  words.removeDuplicates();
  if (logs(debug_bit::edits))
    logDebug(debug_bit::edits, QStringLiteral("finished fuzzy completions for: '%1'").arg(prefix));
  return words;
}

QStringList QVTextStorage::fuzzyCustomCompletionsForString(const QString& prefix,
                                                           bool matchingEmpty) {
  if (logs(debug_bit::edits))
    logDebug(debug_bit::edits, QStringLiteral("fuzzy custom completions for: '%1'").arg(prefix));
  char* text = qv_fuzzy_custom_completions(m_qv, prefix.toUtf8().constData(), true, matchingEmpty);
  QStringList words;
  // Splitting an empty string would give a list holding one empty word, hence the test. Unlike
  // fuzzyCompletionsForString, duplicates stay in the list.
  if (text != nullptr && *text != '\0') words = QString::fromUtf8(text).split(QLatin1Char('\n'));
  std::free(text);
  return words;
}

void QVTextStorage::assignSmartPairs(const QString& pairs) {
  if (pairs.isEmpty())
    qv_assign_smart_pairs(m_qv, kBuiltInPairs);
  else
    qv_assign_smart_pairs(m_qv, pairs.toUtf8().constData());
}

void QVTextStorage::assignSmartPairs() {
  assignSmartPairs(defaults().stringValue(QStringLiteral("smartPairCharacters")));
}

// Joins the comment and the date format text, which goes in as it is stored. Comment "AB" with
// format "yyyy" gives "AB - yyyy"; without a comment the separator is left out and the result is
// "yyyy".
QString QVTextStorage::criticMarkupStamp() const {
  if (!defaults().boolValue(QStringLiteral("markupInsertStamp"))) return {};
  const QString comment = defaults().stringValue(QStringLiteral("markupComment"));
  QString date;
  if (defaults().boolValue(QStringLiteral("markupInsertDateStamp"))) {
    const QString format = defaults().stringValue(QStringLiteral("markupDateFormat"));
    date = comment.isEmpty() ? format : QStringLiteral(" - %1").arg(format);
  }
  // What a date format of one blank gives.
  if (date == QStringLiteral(" -  ")) date.clear();
  return comment + date;
}

void QVTextStorage::assignCriticMarkupComment() {
  qv_set_critic_stamp(m_qv, criticMarkupStamp().toUtf8().constData());
}

void QVTextStorage::addTrigger(const QString& trigger, const QString& expansion) {
  // The copied size includes the terminating NUL that QByteArray keeps after its data.
  const QByteArray e = expansion.toUtf8();
  auto* copy = static_cast<char*>(std::malloc(size_t(e.size()) + 1));
  if (copy == nullptr) return;
  std::memcpy(copy, e.constData(), size_t(e.size()) + 1);
  // On success the copy belongs to the handle; on failure it is still ours and must be freed here.
  if (!qv_add_trigger(m_qv, trigger.toUtf8().constData(), copy)) std::free(copy);
}

// Returns true when the handle consumed the key, so that the caller does not process it again. An
// event without characters is declined at once.
bool QVTextStorage::handleKeyBinding(const platform::KeyEvent& event, TextRange r) {
  if (event.charactersIgnoringModifiers.isEmpty()) return false;
  const QString key(event.charactersIgnoringModifiers.front());
  const uint8_t modifiers = platform::keyModifierByte(event.modifierFlags);
  const ::range bytes = byte_range_from_NSRange(r);
  if (!qv_handle_key_binding(m_qv, bytes.location, bytes.length, key.toUtf8().constData(),
                             modifiers))
    return false;
  // A binding may have changed the handle's text, so the backing store has to be brought in line
  // before anyone reads it.
  updateBackingStore();
  return true;
}

// --- conversions ----------------------------------------------------------------

range QVTextStorage::byteRangeFromCharacterRange(TextRange r, const QString& s) {
  // Walks s from the cached start when that lies at or before r, otherwise from 0. The starts of
  // the two cache ranges name the same text position, so they must change together, and the cache
  // holds only while the text before that position stays the same. For "aé€b" and {1,2}, the first
  // loop stops at byte 1 and the second adds 2 + 3, giving {1,5}.
  qsizetype index = 0;
  qsizetype bytes = 0;
  if (m_cacheCharacterRange.location != kNotFound && m_cacheCharacterRange.location <= r.location) {
    index = m_cacheCharacterRange.location;
    bytes = m_cacheByteRange.location;
  } else {
    // The walk only goes forward, so a cache that starts after the request is of no use. Clearing
    // it also makes the keep test below fail, and the new range is stored.
    m_cacheCharacterRange = m_cacheByteRange = {kNotFound, kNotFound};
  }
  if (logs(debug_bit::edits))
    logDebug(debug_bit::edits,
             QStringLiteral("Calculate byte range for characters (%1:%2) -- (%3:%4 requested)")
                 .arg(index)
                 .arg(r.location + r.length - index)
                 .arg(r.location)
                 .arg(r.length));
  const qsizetype n = s.size();
  const char16_t* units = reinterpret_cast<const char16_t*>(s.constData());
  while (index < r.location) {
    // A start past the end gives an empty range at the end of the text; an end past it, in the
    // second loop, cuts the range short. Both return without storing anything in the cache.
    if (index >= n) return {uint64_t(bytes), 0};
    const int b = unitBytes(units[index]);
    bytes += b;
    index += b == 4 ? 2 : 1;
  }
  const qsizetype location = bytes;
  while (index < r.end()) {
    if (index >= n) return {uint64_t(location), uint64_t(bytes - location)};
    const int b = unitBytes(units[index]);
    bytes += b;
    // A range that ends between the halves of a surrogate pair takes in the whole pair: {0,1} over
    // an emoji gives 4 bytes.
    index += b == 4 ? 2 : 1;
  }
  const TextRange cached = m_cacheCharacterRange;
  // An earlier cached start serves more later requests than r would, so it is kept while r is
  // near. With {100,20} cached, an empty range at 170 keeps it and one at 171 replaces it. A cache
  // starting at 0 saves no walking and is always replaced.
  const bool keep =
      cached.location != kNotFound && cached.location >= 1 && cached.location <= r.location &&
      (r.length > 0 ? rangesOverlap(cached, r) : r.location <= cached.end() + kCacheReach);
  if (!keep) {
    m_cacheCharacterRange = r;
    m_cacheByteRange = {location, bytes - location};
  }
  return {uint64_t(location), uint64_t(bytes - location)};
}

TextRange QVTextStorage::characterRangeFromByteRange(range b, const QString& s) {
  // Hands out views into s, so no text is copied; s must outlive the call.
  return characterRangeFromByteRange(b, s.size(), [&](qsizetype from, qsizetype to) {
    return QStringView(s).mid(from, to - from);
  });
}

TextRange QVTextStorage::characterRangeFromByteRange(range b, const platform::AttributedString& s) {
  return characterRangeFromByteRange(b, s.length(), [&](qsizetype from, qsizetype to) {
    return s.view({from, to - from});
  });
}

// Reads only the units from the cached position on: each unit is at least
// one byte, so the walk ends within B + M - bytes units of it (one more for a
// surrogate pair).
TextRange QVTextStorage::characterRangeFromByteRange(
    range b, qsizetype textLength, const std::function<QStringView(qsizetype, qsizetype)>& read) {
  // Signed copies, because the differences taken below may be negative.
  const auto B = qsizetype(b.location);
  const auto M = qsizetype(b.length);
  qsizetype index = 0;
  qsizetype bytes = 0;
  if (m_cacheByteRange.location != kNotFound && m_cacheByteRange.location <= B) {
    index = m_cacheCharacterRange.location;
    bytes = m_cacheByteRange.location;
  } else {
    m_cacheCharacterRange = m_cacheByteRange = {kNotFound, kNotFound};
  }
  // With character 100 cached at byte 120, a request for bytes {130,4} reads at most up to unit
  // 100 + 14 + 1 = 115, however long the text is.
  const qsizetype n = std::min(textLength, index + std::max<qsizetype>(B + M - bytes, 0) + 1);
  // The pointer is moved back by index so that units can be addressed by their position in the
  // whole text; only positions from the starting index up to n may be read.
  const char16_t* units = read(index, n).utf16() - index;
  while (bytes < B) {
    if (index >= n) return {index, 0};
    const int w = unitBytes(units[index]);
    bytes += w;
    index += w == 4 ? 2 : 1;
  }
  const qsizetype location = index;
  while (bytes < B + M) {
    if (index >= n) return {location, index - location};
    const int w = unitBytes(units[index]);
    bytes += w;
    index += w == 4 ? 2 : 1;
  }
  const TextRange result{location, index - location};
  const TextRange cached = m_cacheCharacterRange;
  const bool keep = cached.location != kNotFound && cached.location >= 1 &&
                    cached.location <= result.location &&
                    (result.length > 0 ? rangesOverlap(cached, result)
                                       : result.location <= cached.end() + kCacheReach);
  if (!keep) {
    m_cacheCharacterRange = result;
    m_cacheByteRange = {B, bytes - B};
  }
  return result;
}

// Asks the handle instead of walking a string, so the cache is not involved. A location that is
// missing or negative gives kNoByte in both fields, and a negative length counts as 0.
range QVTextStorage::byte_range_from_NSRange(TextRange r) {
  range out{kNoByte, kNoByte};
  if (r.location == kNotFound || r.location < 0) return out;
  qv_byte_range_for_chars(m_qv, uint64_t(r.location), uint64_t(std::max<qsizetype>(r.length, 0)),
                          &out);
  return out;
}

TextRange QVTextStorage::NSRange_from_byte_range(range b) {
  if (b.location == kNoByte) return {kNotFound, kNotFound};
  range out{kNoByte, kNoByte};
  // The result comes before the location and length here, whereas qv_byte_range_for_chars takes it
  // last.
  qv_char_range_for_bytes(m_qv, &out, b.location, b.length);
  if (out.location == kNoByte) return {kNotFound, kNotFound};
  return {qsizetype(out.location), qsizetype(out.length)};
}

std::vector<range> QVTextStorage::byte_ranges_from_NSRanges(const std::vector<TextRange>& ranges) {
  std::vector<range> out;
  out.reserve(ranges.size());
  // A range that cannot be mapped still gets an entry, so results and arguments match by index.
  for (const TextRange& r : ranges) out.push_back(byte_range_from_NSRange(r));
  return out;
}

TextRange QVTextStorage::lastSelectedRange() {
  return NSRange_from_byte_range(qv_last_selected_range(m_qv));
}

void QVTextStorage::setLastSelectedRange(TextRange range) {
  const ::range bytes = byte_range_from_NSRange(range);
  // A range without a byte position leaves the current selection as it is.
  if (bytes.location == kNoByte || bytes.length == kNoByte) return;
  qv_set_primary_selection(m_qv, bytes);
}

std::vector<TextRange> QVTextStorage::lastSelectedRanges() {
  range* ranges = nullptr;
  uint64_t count = 0;
  qv_last_selected_ranges(m_qv, &ranges, &count);
  std::vector<TextRange> out;
  for (uint64_t i = 0; i < count; ++i) {
    range c{kNoByte, kNoByte};
    qv_char_range_for_bytes(m_qv, &c, ranges[i].location, ranges[i].length);
    out.push_back({qsizetype(c.location), qsizetype(c.length)});
  }
  // The handle allocates the array and this method owns it, so it is freed once the ranges are
  // converted.
  std::free(ranges);
  return out;
}

}  // namespace editor
