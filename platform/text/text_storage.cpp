/*
 * Builds a text storage's shared behaviour on a few primitives that a subclass supplies, and runs
 * its edit cycle. A primitive that changes the text reports to edited(), which folds the change
 * into one pending range, mask and length delta. When no editing group is open, processEditing()
 * brings the paragraph index up to date, evens out paragraph styles and tells the observers and
 * then the layout managers. BasicTextStorage is the subclass that keeps its text in an
 * AttributedString.
 */
#include "platform/text/text_storage.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/text/attribute_runs.h"
#include "platform/text/layout_manager.h"

namespace platform {

namespace {

// Folds one edit (range in the text after it, delta) into a pending one.
void accumulate(unsigned mask, TextRange range, qsizetype delta, unsigned& pendingMask,
                TextRange& pending, qsizetype& pendingDelta) {
  // With nothing pending, the old range and delta mean nothing and are overwritten.
  if (pendingMask == 0) {
    pendingMask = mask;
    pending = range;
    pendingDelta = delta;
    return;
  }
  pendingMask |= mask;
  // Both ranges are in the text after their own edit. If {2, 3} with delta 3 is pending and two
  // characters are inserted at 4, the end 5 moves to 7, giving {2, 5} with delta 5.
  const qsizetype start = std::min(pending.location, range.location);
  // The pending range's end moves with the edit unless the edit lies after it.
  const qsizetype pendingEnd =
      range.location <= pending.end() ? pending.end() + delta : pending.end();
  // An edit further on stretches the range over the untouched gap. A deletion can move the pending
  // end below zero: after {5, 2}, removing ten characters at 0 gives 7 - 10 = -3, and the edit's
  // own end lifts it to 0.
  const qsizetype end = std::max(pendingEnd, range.end());
  pending = {start, std::max<qsizetype>(end - start, 0)};
  pendingDelta += delta;
}

}  // namespace

TextStorage::TextStorage() = default;

TextStorage::~TextStorage() {
  // The subclass and its text are already destroyed here, so a manager must not read the text. Nor
  // may it call removeLayoutManager(), which would change the list under this loop.
  for (LayoutManager* lm : m_layoutManagers) lm->storageWillGoAway(this);
}

// --- built on the primitives --------------------------------------------------

namespace {

// limit cut to the text: [lo, hi).
std::pair<qsizetype, qsizetype> clampLimit(TextRange limit, qsizetype n) {
  const qsizetype lo = std::clamp<qsizetype>(limit.location, 0, n);
  // Comparing with the space left avoids an overflow in lo + length for a huge length that means
  // "to the end". For n = 10, {4, 3} gives [4, 7) and {4, maximum} gives [4, 10).
  const qsizetype hi = limit.length >= n - lo ? n : lo + std::max<qsizetype>(limit.length, 0);
  return {lo, hi};
}

}  // namespace

Attributes TextStorage::attributesAt(qsizetype index, TextRange* longest, TextRange limit) const {
  TextRange range;
  Attributes result = attributesAt(index, &range);
  // One lookup is enough without longest; widening may have to query many neighbouring runs.
  if (longest == nullptr) return result;
  const auto [lo, hi] = clampLimit(limit, length());
  *longest = detail::widenRun(
      range, lo, hi, [&](qsizetype i, TextRange* r) { return attributesAt(i, r) == result; });
  return result;
}

QVariant TextStorage::attribute(const QString& key, qsizetype index, TextRange* longest,
                                TextRange limit) const {
  TextRange range;
  const QVariant value = attributesAt(index, &range).value(key);
  if (longest == nullptr) return value;
  const auto [lo, hi] = clampLimit(limit, length());
  *longest = detail::widenRun(range, lo, hi, [&](qsizetype i, TextRange* r) {
    // Comparing this key's value alone lets the range run on across changes of other attributes. A
    // missing key gives an invalid QVariant, so a stretch without the key forms a range as well.
    return attributesAt(i, r).value(key) == value;
  });
  return value;
}

QStringView TextStorage::characters(TextRange range) const {
  const auto [lo, hi] = clampLimit(range, length());
  // The view points into the storage's own characters, so it must not be kept across an edit.
  return QStringView(string()).mid(lo, hi - lo);
}

void TextStorage::enumerateAttributes(
    TextRange range, const std::function<void(const Attributes&, TextRange, bool&)>& fn) const {
  const auto [lo, hi] = clampLimit(range, length());
  bool stop = false;
  for (qsizetype at = lo; at < hi && !stop;) {
    TextRange run;
    const Attributes attrs = attributesAt(at, &run);
    // The run may begin before at or end after hi, so the callback gets only the part between: a
    // run {0, 10} walked over {4, 3} is reported as {4, 3}. A run without length advances by one
    // character, or the loop would never end.
    const qsizetype runEnd = run.length > 0 ? std::min(run.end(), hi) : at + 1;
    fn(attrs, {at, runEnd - at}, stop);
    at = runEnd;
  }
}

void TextStorage::enumerateAttribute(
    const QString& key, TextRange range,
    const std::function<void(const QVariant&, TextRange, bool&)>& fn) const {
  detail::AttributeSpanFolder folder(key, fn);
  enumerateAttributes(
      range, [&](const Attributes& a, TextRange cut, bool& stop) { folder(a, cut, stop); });
  folder.finish();
}

namespace {

template <class Edit>
void editRuns(TextStorage& storage, TextRange range, Edit edit) {
  // The runs are collected first because setAttributes() would change them during the walk. Each
  // copy holds the run's full attributes, since setAttributes() replaces the whole set, and the
  // editing group turns all the calls into one pass.
  std::vector<std::pair<TextRange, Attributes>> runs;
  storage.enumerateAttributes(
      range, [&](const Attributes& attrs, TextRange cut, bool&) { runs.emplace_back(cut, attrs); });
  storage.beginEditing();
  for (auto& [cut, attrs] : runs) {
    edit(attrs);
    storage.setAttributes(attrs, cut);
  }
  storage.endEditing();
}

}  // namespace

void TextStorage::addAttribute(const QString& key, const QVariant& value, TextRange range) {
  editRuns(*this, range, [&](Attributes& attrs) { attrs.insert(key, value); });
}

void TextStorage::addAttributes(const Attributes& attributes, TextRange range) {
  editRuns(*this, range, [&](Attributes& attrs) {
    for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it)
      attrs.insert(it.key(), it.value());
  });
}

void TextStorage::removeAttribute(const QString& key, TextRange range) {
  editRuns(*this, range, [&](Attributes& attrs) { attrs.remove(key); });
}

AttributedString TextStorage::attributedSubstring(TextRange range) const {
  AttributedString result;
  enumerateAttributes(range, [&](const Attributes& attrs, TextRange cut, bool&) {
    result.append(characters(cut), attrs);
  });
  return result;
}

void TextStorage::setAttributedString(const AttributedString& text) {
  beginEditing();
  // The characters go first, so that the ranges of the new text fit the storage when its
  // attributes are set.
  replaceCharacters({0, length()}, text.string());
  text.enumerateAttributes({0, text.length()}, [&](const Attributes& attrs, TextRange cut, bool&) {
    setAttributes(attrs, cut);
  });
  endEditing();
}

// --- the edit cycle -----------------------------------------------------------

void TextStorage::beginEditing() { ++m_editingDepth; }

void TextStorage::endEditing() {
  if (m_editingDepth == 0) return;
  // Only the outermost end starts a pass. A group opened and closed by an observer during
  // processing must not start a second one inside it.
  if (--m_editingDepth == 0 && m_editedMask != 0 && !m_processing) runProcessing();
}

void TextStorage::edited(unsigned mask, TextRange range, qsizetype changeInLength) {
  if (mask == 0) return;
  if (m_processing) {
    // Attribute changes reported during a pass, such as those of fixAttributes(), start no further
    // pass, or mending could trigger itself. Character changes wait in the m_later fields for a
    // pass of their own.
    if ((mask & editmask::characters) != 0)
      accumulate(mask, range, changeInLength, m_laterMask, m_laterRange, m_laterDelta);
    return;
  }
  accumulate(mask, range, changeInLength, m_editedMask, m_editedRange, m_changeInLength);
  if (m_editingDepth == 0) runProcessing();
}

void TextStorage::runProcessing() {
  m_processing = true;
  processEditing();
  m_editedMask = 0;
  m_editedRange = kNotFoundRange;
  m_changeInLength = 0;
  m_processing = false;
  // The waiting edits become the pending ones only after the finished pass has been cleared. The
  // recursion ends when a pass leaves no character edits behind, so an observer that changes
  // characters in every pass would keep it going.
  if (m_laterMask != 0) {
    m_editedMask = std::exchange(m_laterMask, 0u);
    m_editedRange = std::exchange(m_laterRange, kNotFoundRange);
    m_changeInLength = std::exchange(m_laterDelta, 0);
    runProcessing();
  }
}

void TextStorage::processEditing() {
  // These observers run before the paragraph index is updated: an index already built still
  // describes the text before the edit.
  m_willProcess.notify([](int) { return true; }, *this);
  if ((m_editedMask & editmask::characters) != 0) {
    // An index not built yet is built from the present text, which already contains the edit;
    // applying the edit to it again would count it twice.
    if (m_paragraphsBuilt)
      m_paragraphs.update(
          length(),
          [this](qsizetype from, qsizetype to) {
            return characters({from, to - from});
          },
          m_editedRange, m_changeInLength);
    else
      paragraphs();
  }
  const qsizetype n = length();
  // The reported range is cut to the text, first its location and then its length against what is
  // left: {8, 5} in ten characters becomes {8, 2}.
  const TextRange fixRange{std::clamp<qsizetype>(m_editedRange.location, 0, n), 0};
  fixAttributes(
      {fixRange.location, std::clamp<qsizetype>(m_editedRange.length, 0, n - fixRange.location)});
  m_didProcess.notify([](int) { return true; }, *this);
  // The loop walks a copy, so a manager may add or remove managers while it is being told.
  for (LayoutManager* lm : std::vector<LayoutManager*>(m_layoutManagers))
    lm->processEditingForTextStorage(*this, m_editedMask, m_editedRange, m_changeInLength,
                                     m_editedRange);
}

void TextStorage::fixAttributes(TextRange range) {
  const ParagraphIndex& index = paragraphs();
  if (length() == 0) return;
  const qsizetype first = index.paragraphAt(range.location);
  // The last touched character decides, not the one after it: {5, 3} looks at 7. An empty range
  // looks at its own location.
  const qsizetype last =
      std::min(index.paragraphAt(std::max(range.end() - 1, range.location)), index.count() - 1);
  if (first > last) return;
  // One walk over the stretches of one paragraph style finds the paragraphs
  // a stretch begins inside of: they are mended afterwards to the style of
  // their first character, which the stretch before the first such start holds.
  // Outside the edited range every paragraph kept the one style it had, so
  // the walk covers the range and a character either side of it (a long
  // paragraph has millions of runs).
  std::vector<std::pair<TextRange, QVariant>> mixed;
  const TextRange span{index.range(first).location,
                       index.range(last).end() - index.range(first).location};
  const qsizetype from = std::max(span.location, range.location - 1);
  // For an edit {20, 5} in a paragraph {10, 30} the window is {19, 7}, characters 19 to 25.
  const TextRange window{from, std::min(span.end(), range.end() + 1) - from};
  QVariant before;
  enumerateAttribute(attr::paragraphStyle, window,
                     [&](const QVariant& value, TextRange cut, bool&) {
                       // The first stretch starts where the window does, which is no change of
                       // style. If 19 has style A, 20 to 24 have B and 25 has A again, the cut at
                       // 20 records the paragraph {10, 30} with A, and the cut at 25 finds it
                       // already recorded.
                       if (cut.location > window.location) {
                         const TextRange para = index.range(index.paragraphAt(cut.location));
                         if (para.location < cut.location &&
                             (mixed.empty() || mixed.back().first.location != para.location))
                           mixed.emplace_back(para, before);
                       }
                       before = value;
                     });
  for (const auto& [cut, value] : mixed) {
    // An invalid value means that the paragraph's first character has no style, so the key is
    // removed from the rest.
    if (value.isValid())
      addAttribute(attr::paragraphStyle, value, cut);
    else
      removeAttribute(attr::paragraphStyle, cut);
  }
}

ObservationToken TextStorage::addWillProcessEditingObserver(std::function<void(TextStorage&)> fn) {
  return m_willProcess.add(0, std::move(fn));
}

ObservationToken TextStorage::addDidProcessEditingObserver(std::function<void(TextStorage&)> fn) {
  return m_didProcess.add(0, std::move(fn));
}

// --- paragraphs and layout managers -------------------------------------------

const ParagraphIndex& TextStorage::paragraphs() const {
  // After the first build the index follows the text only through processEditing(), so a subclass
  // must report each change of characters to edited() or the index goes stale.
  if (!m_paragraphsBuilt) {
    m_paragraphs.rebuild(string());
    m_paragraphsBuilt = true;
  }
  return m_paragraphs;
}

TextRange TextStorage::paragraphRange(qsizetype index) const {
  const ParagraphIndex& p = paragraphs();
  return p.range(p.paragraphAt(index));
}

void TextStorage::addLayoutManager(LayoutManager* layoutManager) {
  if (layoutManager == nullptr || std::find(m_layoutManagers.begin(), m_layoutManagers.end(),
                                            layoutManager) != m_layoutManagers.end())
    return;
  // The manager is listed before it is told, so a call back into this method finds it and returns.
  // removeLayoutManager() likewise erases first.
  m_layoutManagers.push_back(layoutManager);
  layoutManager->setTextStorage(this);
}

void TextStorage::removeLayoutManager(LayoutManager* layoutManager) {
  const auto it = std::find(m_layoutManagers.begin(), m_layoutManagers.end(), layoutManager);
  if (it == m_layoutManagers.end()) return;
  m_layoutManagers.erase(it);
  layoutManager->setTextStorage(nullptr);
}

// --- BasicTextStorage ---------------------------------------------------------

BasicTextStorage::BasicTextStorage(const QString& text, const Attributes& attributes)
    : m_text(text, attributes) {}

BasicTextStorage::BasicTextStorage(AttributedString text) : m_text(std::move(text)) {}

Attributes BasicTextStorage::attributesAt(qsizetype index, TextRange* effectiveRange) const {
  return m_text.attributesAt(index, effectiveRange);
}

void BasicTextStorage::replaceCharacters(TextRange range, const QString& text) {
  const qsizetype n = m_text.length();
  const qsizetype start = std::clamp<qsizetype>(range.location, 0, n);
  const qsizetype length = std::clamp<qsizetype>(range.length, 0, n - start);
  m_text.replaceCharacters({start, length}, text);
  // The range is that of the new text, the delta new length minus old. Replacing {4, 9} in
  // "abcdef" by "X" is cut to {4, 2} and reported as {4, 1} with delta -1.
  edited(editmask::characters | editmask::attributes, {start, text.size()}, text.size() - length);
}

void BasicTextStorage::setAttributes(const Attributes& attributes, TextRange range) {
  const qsizetype n = m_text.length();
  const qsizetype start = std::clamp<qsizetype>(range.location, 0, n);
  const qsizetype length = std::clamp<qsizetype>(range.length, 0, n - start);
  // An empty range reports nothing and so starts no pass.
  if (length == 0) return;
  m_text.setAttributes(attributes, {start, length});
  edited(editmask::attributes, {start, length}, 0);
}

void BasicTextStorage::enumerateAttributes(
    TextRange range, const std::function<void(const Attributes&, TextRange, bool&)>& fn) const {
  m_text.enumerateAttributes(range, fn);
}

void BasicTextStorage::enumerateAttribute(
    const QString& key, TextRange range,
    const std::function<void(const QVariant&, TextRange, bool&)>& fn) const {
  m_text.enumerateAttribute(key, range, fn);
}

void BasicTextStorage::setAttributedString(const AttributedString& text) {
  // The old length must be read before the assignment; the whole exchange is then reported as a
  // single edit.
  const qsizetype old = m_text.length();
  m_text = text;
  edited(editmask::characters | editmask::attributes, {0, m_text.length()}, m_text.length() - old);
}

}  // namespace platform
