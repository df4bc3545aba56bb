/*
 * Turns the text of a TextStorage into stacked lines and answers where characters, carets,
 * selections and points lie in them. Paragraphs start with an estimated height in m_heights;
 * layoutParagraph and layoutPiece build the real QTextLayout on demand, cache it in m_layouts and
 * write the real height back through setHeight. Queries first call syncParagraphs, then go between
 * y and paragraph number through sums of those heights. Edits arrive in
 * processEditingForTextStorage, which patches the heights and the cache in place where it can and
 * tells the invalidation handler which paragraphs changed. The heights, the cache and the
 * storage's ParagraphIndex share one numbering of paragraphs, so they have to change together.
 */
#include "platform/text/layout_manager.h"

#include <QFontMetricsF>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

#include "platform/fresh_memory.h"
#include "platform/text/layout_manager_p.h"
#include "platform/text/text_storage.h"

namespace platform {

namespace {

using layoutmanager::kLineSeparator;

// Paragraph heights are summed by blocks of this many, so that finding the
// paragraph at a y walks a short table instead of every paragraph.
constexpr std::size_t kBlock = 64;
// Laid-out paragraphs kept at most; the least recently used go first. A
// screenful at a small zoom is a few hundred paragraphs.
constexpr std::size_t kMaxLaidOut = 768;
// Tab interval where a paragraph style gives none.
constexpr double kDefaultTabInterval = 28;

constexpr char16_t kMiddleDot = 0x00B7;
constexpr char16_t kNotSign = 0x00AC;
// Takes the place of a control character that should have no width. Replacing it one for one,
// instead of removing it, keeps an offset in the laid-out string equal to the offset in the text.
constexpr char16_t kZeroWidthSpace = 0x200B;

// Tab and the line separator count as control characters too, so the delegate is asked about them
// in shownCharacters like the others.
bool isControl(char16_t c) { return c < 0x20 || c == 0x7F || c == kLineSeparator; }

// Paragraphs this long are cut into pieces laid out on their own, each only
// when shown or asked about: laying out a whole paragraph costs its length
// (itemizing, shaping), and a caret moved to its end must not pay that.
constexpr qsizetype kLazyParagraph = 65536;

// A paragraph's characters without its break.
TextRange contentsOf(const ParagraphIndex& index, qsizetype paragraph) {
  qsizetype contentsEnd = 0;
  const TextRange range = index.range(paragraph, &contentsEnd);
  return {range.location, contentsEnd - range.location};
}

}  // namespace

// The manager owns a container from the start, and setTextContainer falls back to it when given
// null. setDefaultFont also works out the character width and line height that the height
// estimates are made from.
LayoutManager::LayoutManager() : m_ownContainer(std::make_unique<TextContainer>()) {
  m_container = m_ownContainer.get();
  m_container->m_layoutManager = this;
  setDefaultFont(Font::systemFont(12));
}

// The handler and the delegate are cleared first, so that detaching from the storage cannot call
// out through them while this object is going away. The container's back pointer is cleared only
// if it still names this manager, since another manager may have taken the container over.
LayoutManager::~LayoutManager() {
  m_invalidationHandler = {};
  m_delegate = nullptr;
  if (m_storage != nullptr) m_storage->removeLayoutManager(this);
  if (m_container != nullptr && m_container->m_layoutManager == this)
    m_container->m_layoutManager = nullptr;
}

// --- connections --------------------------------------------------------------

void LayoutManager::setTextStorage(TextStorage* storage) {
  // Sets the manager's side of the connection only; replaceTextStorage is what asks the storages
  // to add and remove it. Heights and layouts are keyed by paragraph number, which means nothing
  // in another text, so all of them go. A null storage is allowed, and then nobody is notified.
  m_storage = storage;
  m_paragraphGeneration = 0;
  m_heights.clear();
  m_blockSums.clear();
  m_prefixValid = 0;
  m_layouts.clear();
  m_heightsStale = true;
  notifyAllInvalid();
}

// The bottom reported is the largest double, not a measured one: measuring would force the
// re-estimate that invalidateAllLayout puts off. The last paragraph is held at 0 so that the
// reported range is not negative. Without a storage the handler is not called.
void LayoutManager::notifyAllInvalid() {
  if (!m_invalidationHandler || m_storage == nullptr) return;
  const qsizetype last = std::max<qsizetype>(m_storage->paragraphs().count() - 1, 0);
  m_invalidationHandler({0, last, 0, std::numeric_limits<double>::max(), true});
}

// Setting the current storage again does nothing, so no layout is lost by it. The old storage lets
// go before the new one takes the manager on, and null just detaches.
void LayoutManager::replaceTextStorage(TextStorage* storage) {
  if (storage == m_storage) return;
  if (m_storage != nullptr) m_storage->removeLayoutManager(this);
  if (storage != nullptr) storage->addLayoutManager(this);
}

// Here the storage itself is leaving, so it is not asked to remove the manager. syncParagraphs
// does nothing without a storage, which makes the emptied m_heights the thing later queries test
// before they touch m_storage.
void LayoutManager::storageWillGoAway(TextStorage* storage) {
  if (storage != m_storage) return;
  m_storage = nullptr;
  m_heights.clear();
  m_blockSums.clear();
  m_prefixValid = 0;
  m_layouts.clear();
}

void LayoutManager::setTextContainer(TextContainer* container) {
  if (m_container != nullptr && m_container->m_layoutManager == this)
    m_container->m_layoutManager = nullptr;
  // With null the manager's own container comes back into use. The new container may have another
  // width or padding, and both decide where lines break, so every layout is dropped.
  m_container = container != nullptr ? container : m_ownContainer.get();
  m_container->m_layoutManager = this;
  invalidateAllLayout();
}

// Font metrics depend on the device. Setting the default font to itself measures it again for the
// new device and, through invalidateAllLayout, drops the layouts built for the old one.
void LayoutManager::setPaintDevice(QPaintDevice* device) {
  m_paintDevice = device;
  setDefaultFont(Font::fromQFont(m_defaultFont));
}

// --- options ------------------------------------------------------------------

void LayoutManager::setShowsInvisibleCharacters(bool show) {
  m_showsInvisibles = show;
  invalidateAllLayout();
}

void LayoutManager::setShowsLineBreakMarks(bool show) {
  m_showsLineBreakMarks = show;
  invalidateAllLayout();
}

void LayoutManager::setDefaultFont(const Font& font) {
  m_defaultFont = font.toQFont();
  const QFontMetricsF metrics(m_defaultFont, m_paintDevice);
  // Both estimates are kept at 1 or more, because estimatedCharsPerLine divides by the width and a
  // paragraph of height 0 could not be told from its neighbour by y.
  m_estimateCharWidth = std::max(1.0, metrics.averageCharWidth());
  m_estimateLineHeight = std::max(1.0, std::ceil(metrics.lineSpacing()));
  invalidateAllLayout();
}

// These attributes style the empty paragraph at the end of the text, which has no character to
// take them from. That can only be the last paragraph, so only its cached layout is dropped; its
// height stays until it is laid out again.
void LayoutManager::setExtraLineFragmentAttributes(const Attributes& attributes) {
  if (attributes == m_extraAttributes) return;
  m_extraAttributes = attributes;
  if (m_storage != nullptr && !m_heights.empty()) {
    m_layouts.erase(qsizetype(m_heights.size()) - 1);
  }
}

double LayoutManager::defaultLineHeightForFont(const QFont& font) const {
  return std::ceil(QFontMetricsF(font, m_paintDevice).lineSpacing());
}

double LayoutManager::defaultLineHeightForFont(const Font& font) const {
  return defaultLineHeightForFont(font.toQFont());
}

// --- heights ------------------------------------------------------------------

double LayoutManager::lineWidthLimit() const {
  if (m_container == nullptr) return 1;
  return std::max(1.0, m_container->size().width() - 2 * m_container->lineFragmentPadding());
}

double LayoutManager::estimateHeight(qsizetype length) const {
  return estimateHeight(length, estimatedCharsPerLine());
}

double LayoutManager::estimatedCharsPerLine() const {
  // With 400 points of line width and an average character of 7, this gives floor(57.1) = 57
  // characters a line. A paragraph of 200 characters is then taken for ceil(200 / 57) = 4 lines,
  // and an empty one still for one line.
  return std::max(1.0, std::floor(lineWidthLimit() / m_estimateCharWidth));
}

double LayoutManager::estimateHeight(qsizetype length, double perLine) const {
  const double lines = std::max(1.0, std::ceil(double(length) / perLine));
  return lines * m_estimateLineHeight;
}

void LayoutManager::rebuildHeights() {
  m_heightsStale = false;
  m_layouts.clear();
  m_heights.clear();
  if (m_storage == nullptr) {
    m_blockSums.clear();
    m_prefixValid = 0;
    return;
  }
  const ParagraphIndex& index = m_storage->paragraphs();
  m_heights.resize(std::size_t(index.count()));
  const double perLine = estimatedCharsPerLine();
  qsizetype start = 0;
  for (qsizetype p = 0; p < index.count(); ++p) {
    const qsizetype end = p + 1 < index.count() ? index.start(p + 1) : index.textLength();
    // A huge paragraph is estimated piece by piece, with each piece's last line rounded up on its
    // own. buildParagraph gives its pieces the same estimates, so cutting the paragraph up later
    // does not by itself move the text below it.
    m_heights[std::size_t(p)] =
        float(end - start > kLazyParagraph ? estimateParagraphHeight(contentsOf(index, p), perLine)
                                           : estimateHeight(end - start, perLine));
    start = end;
  }
  // The count of blocks is rounded up: 130 paragraphs need (130 + 63) / 64 = 3 blocks, of 64, 64
  // and 2 paragraphs.
  m_blockSums.assign((std::size_t(index.count()) + kBlock - 1) / kBlock, 0.0);
  for (std::size_t p = 0; p < m_heights.size(); ++p) m_blockSums[p / kBlock] += m_heights[p];
  m_prefixValid = 0;
  m_paragraphGeneration = index.generation();
  m_laidOutWidth = m_container != nullptr ? m_container->size().width() : -1;
}

// Brings the heights in step with the paragraph index before a query. A different generation means
// there were edits that processEditingForTextStorage has not patched in. The rebuild drops every
// layout, so a reference from layoutParagraph must not be kept across a call that finds the table
// stale; when nothing changed, the call costs two comparisons.
void LayoutManager::syncParagraphs() {
  if (m_storage == nullptr) return;
  if (m_heightsStale || m_storage->paragraphs().generation() != m_paragraphGeneration)
    rebuildHeights();
}

// The paragraph has to be inside m_heights, as nothing here checks it. m_prefixValid counts the
// entries of m_blockPrefix that are right. A change to paragraph 150, in block 2, moves only what
// lies below that block's top, so entries 0 to 2 stay good and the count becomes 3 at most.
void LayoutManager::setHeight(qsizetype paragraph, double height) {
  const std::size_t p = std::size_t(paragraph);
  const float old = m_heights[p];
  m_heights[p] = float(height);
  if (m_heights[p] == old) return;
  // The difference is taken between the stored floats, not from the height passed in, so that the
  // block sum stays the sum of what m_heights really holds.
  m_blockSums[p / kBlock] += double(m_heights[p]) - double(old);
  m_prefixValid = std::min(m_prefixValid, p / kBlock + 1);
}

// m_blockPrefix[b] is the top of block b, and one entry more holds the height of the whole text:
// sums of 640, 700 and 50 give 0, 640, 1340 and 1390. Only the entries from m_prefixValid on are
// worked out again, so a change near the end of a long text is cheap.
void LayoutManager::ensureBlockPrefix() {
  if (m_blockPrefix.size() != m_blockSums.size() + 1) {
    m_blockPrefix.resize(m_blockSums.size() + 1);
    m_prefixValid = 0;
  }
  if (m_prefixValid == 0) {
    m_blockPrefix[0] = 0;
    m_prefixValid = 1;
  }
  for (std::size_t b = m_prefixValid; b < m_blockPrefix.size(); ++b)
    m_blockPrefix[b] = m_blockPrefix[b - 1] + m_blockSums[b - 1];
  m_prefixValid = m_blockPrefix.size();
}

// The paragraph may equal the paragraph count, which gives the bottom of the text; usedRect and
// the bottom of an invalidation rely on that. The block's prefix gives most of the sum: for
// paragraph 130 only the heights of 128 and 129 are added to the top of block 2.
double LayoutManager::paragraphTop(qsizetype paragraph) {
  syncParagraphs();
  if (m_heights.empty()) return 0;
  paragraph = std::clamp<qsizetype>(paragraph, 0, qsizetype(m_heights.size()));
  ensureBlockPrefix();
  const std::size_t b = std::size_t(paragraph) / kBlock;
  double y = m_blockPrefix[std::min(b, m_blockPrefix.size() - 1)];
  for (std::size_t p = b * kBlock; p < std::size_t(paragraph); ++p) y += m_heights[p];
  return y;
}

// Unlike paragraphTop this does not sync, so it answers from the table as it stands. A paragraph
// outside the table has height 0.
double LayoutManager::paragraphHeight(qsizetype paragraph) const {
  if (paragraph < 0 || paragraph >= qsizetype(m_heights.size())) return 0;
  return m_heights[std::size_t(paragraph)];
}

// A y on the border of two paragraphs belongs to the lower one: with heights 20 and 20, y = 20
// gives paragraph 1. A y above the text gives paragraph 0 and one below it the last paragraph, so
// callers get a usable number for any point. The last prefix entry, the height of the whole text,
// is left out of the search because no block starts there.
qsizetype LayoutManager::paragraphAtY(double y) {
  syncParagraphs();
  if (m_heights.empty()) return 0;
  ensureBlockPrefix();
  // The last block starting at or above y.
  const auto it = std::upper_bound(m_blockPrefix.begin(), m_blockPrefix.end() - 1, y);
  std::size_t b = std::size_t(std::max<std::ptrdiff_t>(it - m_blockPrefix.begin() - 1, 0));
  double top = m_blockPrefix[b];
  std::size_t p = b * kBlock;
  const std::size_t n = m_heights.size();
  while (p + 1 < n && top + m_heights[p] <= y) top += m_heights[p++];
  return qsizetype(p);
}

// The last paragraph is looked up from the last character inside the range, so a range that ends
// just after a break does not take in the paragraph that starts there. In "ab\ncd" the range {0,
// 3} meets paragraph 0 only. An empty range gives the paragraph at its location twice.
std::pair<qsizetype, qsizetype> LayoutManager::paragraphsMeeting(TextRange range) const {
  return {paragraphForCharacter(range.location),
          paragraphForCharacter(std::max(range.end() - 1, range.location))};
}

qsizetype LayoutManager::paragraphForCharacter(qsizetype index) const {
  if (m_storage == nullptr) return 0;
  return m_storage->paragraphs().paragraphAt(index);
}

// The height mixes real heights with estimates for paragraphs not laid out yet, so it can change
// as more of the text is laid out. The width is the container's, not that of the longest line.
QRectF LayoutManager::usedRect() {
  syncParagraphs();
  const double width = m_container != nullptr ? m_container->size().width() : 0;
  return {0, 0, width, paragraphTop(paragraphCount())};
}

// --- edits --------------------------------------------------------------------

void LayoutManager::invalidateAllLayout() {
  // Heights are re-estimated when next asked for, so that several changes
  // in a row (font, width, marks) cost one pass over the paragraphs.
  m_layouts.clear();
  m_heightsStale = true;
  notifyAllInvalid();
}

void LayoutManager::invalidateLayoutForCharacterRange(TextRange range) {
  syncParagraphs();
  if (m_storage == nullptr || m_heights.empty()) return;
  // Only layouts are dropped, not heights: each paragraph keeps its last known height until it is
  // laid out again, so nothing jumps in between. A split paragraph also keeps its cuts and the
  // heights of its pieces.
  const auto [first, last] = paragraphsMeeting(range);
  for (auto it = m_layouts.lower_bound(first); it != m_layouts.upper_bound(last);) {
    // Of a huge paragraph only the pieces meeting range.
    if (it->second->isSplit()) {
      const qsizetype start = m_storage->paragraphs().start(it->first);
      dropPieces(it->first, *it->second, std::max<qsizetype>(range.location - start, 0),
                 range.end() - start, false);
      ++it;
    } else {
      it = m_layouts.erase(it);
    }
  }
}

// The paragraph index must already describe the text after the edit. A character change first
// patches heights, cache and block sums for the paragraphs it replaced; an attribute change then
// drops the layouts in invalidatedRange whose look is different. What both phases touched is
// merged, and the handler is called once at the end, when the tables agree with each other again.
void LayoutManager::processEditingForTextStorage(TextStorage& storage, unsigned mask,
                                                 TextRange range, qsizetype changeInLength,
                                                 TextRange invalidatedRange) {
  if (&storage != m_storage) return;
  // A first paragraph of -1 stands for no invalidation. It is set before any work so that an edit
  // that touches nothing does not leave the previous edit's result behind.
  m_lastInvalidation = {-1};
  const ParagraphIndex& index = storage.paragraphs();
  LayoutInvalidation result;
  bool any = false;
  auto merge = [&](const LayoutInvalidation& inv) {
    if (!any) {
      result = inv;
      any = true;
      return;
    }
    result.firstParagraph = std::min(result.firstParagraph, inv.firstParagraph);
    result.lastParagraph = std::max(result.lastParagraph, inv.lastParagraph);
    result.heightChanged = result.heightChanged || inv.heightChanged;
  };

  // Relays out [first, last] when some of it was laid out before (so that a
  // view sees real heights at once), and reports how the block's height moved.
  auto finish = [&](qsizetype first, qsizetype last, double oldSum, bool wasLaidOut) {
    // Up to 256 paragraphs are laid out again here. A larger block keeps its estimates until it is
    // shown, so a big paste does not pay for laying out text that nobody sees. The old sum is
    // handed in because m_heights has been patched by the time this runs.
    if (wasLaidOut && last - first < 256) {
      for (qsizetype p = first; p <= last; ++p) layoutParagraph(p);
    }
    double newSum = 0;
    for (qsizetype p = first; p <= last; ++p) newSum += m_heights[std::size_t(p)];
    LayoutInvalidation inv;
    inv.firstParagraph = first;
    inv.lastParagraph = last;
    inv.heightChanged = std::abs(newSum - oldSum) > 1e-6;
    merge(inv);
  };

  if ((mask & editmask::characters) != 0) {
    const ParagraphChange& change = index.lastChange();
    // The table can be patched only if it was up to date and exactly one generation behind.
    // lastChange tells of one edit alone, so after two or more the old paragraph numbers could not
    // be mapped to the new ones, and everything is estimated again instead.
    if (change.generation == m_paragraphGeneration + 1 && !m_heights.empty() && !m_heightsStale) {
      const qsizetype first = change.first;
      // oldLast is in the numbering from before the edit, which m_heights and m_layouts still use
      // at this point. Once they are patched, the same block ends at first + change.inserted - 1.
      const qsizetype oldLast = first + change.removed - 1;
      double oldSum = 0;
      bool wasLaidOut = false;
      for (qsizetype p = first; p <= oldLast; ++p) oldSum += m_heights[std::size_t(p)];
      wasLaidOut = m_layouts.lower_bound(first) != m_layouts.upper_bound(oldLast);
      // A huge paragraph edited in place keeps what its pieces away from the edit knew.
      std::unique_ptr<ParagraphLayout> oldSplit;
      // Taking the layout out leaves a null entry in the map. It lasts only until the erase below,
      // which is sure to run because one paragraph for one makes the shift 0.
      if (change.inserted == 1 && change.removed == 1 && m_layouts.count(first) != 0 &&
          m_layouts[first]->isSplit())
        oldSplit = std::move(m_layouts[first]);
      // Move the cached layouts after the change; drop those inside it.
      const qsizetype shift = change.inserted - change.removed;
      // With first 5, removed 1 and inserted 2, the shift is 1: the layout of paragraph 5 is
      // dropped and that of 9 becomes 10. A map's keys cannot be changed in place, hence the
      // second map. The keys still rise after the shift, so each entry can be added at the end.
      if (shift == 0) {
        m_layouts.erase(m_layouts.lower_bound(first), m_layouts.upper_bound(oldLast));
      } else {
        std::map<qsizetype, std::unique_ptr<ParagraphLayout>> moved;
        for (auto& [p, layout] : m_layouts) {
          if (p < first)
            moved.emplace_hint(moved.end(), p, std::move(layout));
          else if (p > oldLast)
            moved.emplace_hint(moved.end(), p + shift, std::move(layout));
        }
        m_layouts = std::move(moved);
      }
      std::vector<float> fresh;
      fresh.reserve(std::size_t(change.inserted));
      prepareForWriting(fresh.data(), std::size_t(change.inserted) * sizeof(float));
      const double perLine = estimatedCharsPerLine();
      if (change.inserted == 1 && change.removed == 1) {
        // A paragraph edited in place keeps its height until it is laid out again.
        fresh.push_back(m_heights[std::size_t(first)]);
      } else {
        for (qsizetype i = 0; i < change.inserted; ++i) {
          const qsizetype length = index.range(first + i).length;
          fresh.push_back(float(length > kLazyParagraph
                                    ? estimateParagraphHeight(contentsOf(index, first + i), perLine)
                                    : estimateHeight(length, perLine)));
        }
      }
      const auto at = m_heights.begin() + std::ptrdiff_t(first);
      if (shift == 0) {
        std::copy(fresh.begin(), fresh.end(), at);
      } else if (first == 0 && std::size_t(oldLast) + 1 == m_heights.size()) {
        m_heights = std::move(fresh);  // every paragraph replaced
      } else {
        m_heights.erase(at, m_heights.begin() + std::ptrdiff_t(oldLast) + 1);
        m_heights.insert(m_heights.begin() + std::ptrdiff_t(first), fresh.begin(), fresh.end());
      }
      // Block sums from the first touched block on.
      const std::size_t fromBlock = std::size_t(first) / kBlock;
      // With as many paragraphs as before, those after the edit stay in their blocks, and the loop
      // stops just past the last touched one. After a shift, paragraphs cross block borders all
      // the way down, so every sum from the first touched block on is made again.
      m_blockSums.resize((m_heights.size() + kBlock - 1) / kBlock);
      for (std::size_t b = fromBlock; b < m_blockSums.size(); ++b) {
        double sum = 0;
        const std::size_t end = std::min(m_heights.size(), (b + 1) * kBlock);
        for (std::size_t p = b * kBlock; p < end; ++p) sum += m_heights[p];
        m_blockSums[b] = sum;
        if (shift == 0 && b > std::size_t(oldLast) / kBlock) break;
      }
      m_prefixValid = std::min(m_prefixValid, fromBlock + 1);
      // This has to be set before anything below reaches syncParagraphs, which would otherwise
      // take the patched table for a stale one, estimate the whole text again and drop the layouts
      // just kept.
      m_paragraphGeneration = change.generation;
      // layoutParagraph makes the new cuts with estimated heights only. carryPieces then fills in
      // what the old pieces knew, which changes the paragraph's height, so it has to be stored a
      // second time.
      if (oldSplit != nullptr) {
        ParagraphLayout& fresh = layoutParagraph(first);
        const qsizetype start = index.start(first);
        carryPieces(fresh, *oldSplit, range.location - start, range.end() - start, changeInLength);
        setHeight(first, fresh.height());
      }
      finish(first, first + change.inserted - 1, oldSum, wasLaidOut);
      // A new number of paragraphs is reported as a height change even if the sums agree, since
      // every paragraph after the edit now goes by another number.
      if (shift != 0) result.heightChanged = true;
    } else {
      rebuildHeights();
      merge({0, std::max<qsizetype>(paragraphCount() - 1, 0), 0, 0, true});
    }
  }
  // An edit of attributes alone skips the block above and may find the heights stale, for instance
  // after a change of font. The code below indexes m_heights, so the table is brought up to date
  // first.
  syncParagraphs();
  if (invalidatedRange.location != kNotFound && !m_heights.empty() &&
      (mask & editmask::attributes) != 0) {
    const qsizetype n = storage.length();
    const qsizetype loc = std::clamp<qsizetype>(invalidatedRange.location, 0, n);
    const qsizetype end = std::clamp<qsizetype>(invalidatedRange.end(), loc, n);
    const auto [first, last] = paragraphsMeeting({loc, end - loc});
    // Paragraphs just relaid for the character change need no second pass,
    // but for the pieces of a huge one that kept their layouts.
    const bool relaid = any && result.firstParagraph <= first && result.lastParagraph >= last;
    for (auto it = m_layouts.lower_bound(first); relaid && it != m_layouts.upper_bound(last);) {
      if (!it->second->isSplit()) {
        ++it;
      } else if (!looksAsLaidOut(it->first, *it->second)) {
        it = m_layouts.erase(it);  // a new style or font: every piece again
      } else {
        const qsizetype start = index.start(it->first);
        if (restylePieces(it->first, it->second, std::max<qsizetype>(loc - start, 0), end - start))
          result.heightChanged = true;
        ++it;
      }
    }
    if (!relaid) {
      double oldSum = 0;
      for (qsizetype p = first; p <= last; ++p) oldSum += m_heights[std::size_t(p)];
      const bool wasLaidOut = m_layouts.lower_bound(first) != m_layouts.upper_bound(last);
      // Restyling often sets the attributes a paragraph already had (the
      // highlighting of a block around a typed character): such layouts stay.
      for (auto it = m_layouts.lower_bound(first); it != m_layouts.upper_bound(last);) {
        // An unsplit paragraph in the cache has its single piece laid out, as layoutParagraph sees
        // to, and neither dropPieces nor evictPieces touches it. That is why the front piece can
        // be used below without a test for null.
        ParagraphLayout& pl = *it->second;
        if (pl.isSplit() && !looksAsLaidOut(it->first, pl)) {
          it = m_layouts.erase(it);  // a new style or font: every piece again
        } else if (pl.isSplit()) {
          const qsizetype start = index.start(it->first);
          restylePieces(it->first, it->second, std::max<qsizetype>(loc - start, 0), end - start);
          ++it;
        } else if (looksAsLaidOut(it->first, 0, *pl.pieces.front().laidOut)) {
          ++it;
        } else {
          it = m_layouts.erase(it);
        }
      }
      finish(first, last, oldSum, wasLaidOut);
    }
  }
  if (!any) return;
  // The top and bottom are taken last, because both phases may still move heights. The bottom is
  // the top of the next paragraph, which for the last one is the end of the text.
  result.top = paragraphTop(result.firstParagraph);
  result.bottom = paragraphTop(result.lastParagraph + 1);
  m_lastInvalidation = result;
  if (m_invalidationHandler) m_invalidationHandler(result);
}

// --- building one paragraph ---------------------------------------------------

QFont LayoutManager::fontFor(const Attributes& attributes) const {
  const auto font = fontAttribute(attributes);
  if (!font) return m_defaultFont;
  // A text uses few fonts; making a QFont for every run costs more than finding it.
  for (const auto& [key, qfont] : m_fontCache)
    if (key == *font) return qfont;
  // The list is searched from end to end, so it is kept short and emptied whole at 32 fonts. Fonts
  // are returned by value, so no caller is left with a reference into it.
  if (m_fontCache.size() >= 32) m_fontCache.clear();
  m_fontCache.emplace_back(*font, font->toQFont());
  return m_fontCache.back().second;
}

QTextCharFormat LayoutManager::formatFor(const Attributes& attributes) const {
  QTextCharFormat format;
  format.setFont(fontFor(attributes), QTextCharFormat::FontPropertiesAll);
  // Without a colour attribute the foreground stays unset. characterFormats tests for just that
  // when it picks a colour for a mark.
  if (const auto color = colorAttribute(attributes, attr::foregroundColor))
    format.setForeground(color->toQColor());
  const int underline = attributes.value(attr::underlineStyle).toInt();
  if (underline != 0) format.setFontUnderline(true);
  const int superscript = attributes.value(attr::superscript).toInt();
  if (superscript > 0)
    format.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
  else if (superscript < 0)
    format.setVerticalAlignment(QTextCharFormat::AlignSubScript);
  return format;
}

// Asked not only when a piece is built but again when looksAsLaidOut compares it with the text.
// The delegate should therefore give the same answer for the same character; a different one
// counts as a changed look and the piece is laid out again.
ControlCharacterAction LayoutManager::actionForControlCharacter(qsizetype index,
                                                                ControlCharacterAction proposed) {
  return m_delegate != nullptr
             ? m_delegate->layoutManagerActionForControlCharacter(*this, index, proposed)
             : proposed;
}

void LayoutManager::substituteGlyphs(TextRange paragraph, std::vector<GlyphMark>& marks) {
  if (m_delegate != nullptr) m_delegate->layoutManagerSubstituteGlyphs(*this, paragraph, marks);
}

void LayoutManager::adjustLineFragment(LineFragment& line) {
  if (m_delegate != nullptr) m_delegate->layoutManagerAdjustLineFragment(*this, line);
}

bool LayoutManager::shouldBreakLineByWordBeforeCharacter(qsizetype index) {
  return m_delegate != nullptr
             ? m_delegate->layoutManagerShouldBreakLineByWordBeforeCharacter(*this, index, true)
             : true;
}

void LayoutManager::adjustExtraLineFragment(QRectF&, QRectF&) {}

// --- building a paragraph's layout ---------------------------------------------
//
// A paragraph is laid out by pieces (one, unless it is huge), each built in
// phases: (1) its span in the text, clamped to the text; (2) the characters
// as laid out, with control characters replaced as their actions say; (3) the
// glyph marks drawn over it (invisibles, line-break marks, the delegate's
// substitutions); (4) the character formats, with the characters under marks
// hidden; (5) the text option from the paragraph style; (6) the lines, in
// line_breaking.cpp: each broken by word where the break hook allows it, and
// each a fragment the delegate may adjust.

namespace {

bool isRightToLeft(const ParagraphStyle& style, QStringView shown) {
  return style.baseWritingDirection == WritingDirection::rightToLeft ||
         (style.baseWritingDirection == WritingDirection::natural && shown.isRightToLeft());
}

QTextOption textOptionFor(const ParagraphStyle& style, bool rightToLeft) {
  QTextOption option;
  // Natural alignment follows the paragraph's direction (QTextLayout does not flip it).
  switch (style.alignment) {
    case TextAlignment::natural:
      option.setAlignment((rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute);
      break;
    case TextAlignment::left:
      option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
      break;
    case TextAlignment::right:
      option.setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
      break;
    case TextAlignment::center:
      option.setAlignment(Qt::AlignHCenter);
      break;
    case TextAlignment::justified:
      option.setAlignment(Qt::AlignJustify);
      break;
  }
  // The direction is set outright and not left for Qt to find from the string, because a later
  // piece of a split paragraph may begin with text that runs the other way.
  option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
  // Lines break between words, but a word wider than the line is broken inside, so that text does
  // not run out of the container.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  QList<QTextOption::Tab> tabs;
  for (const TextTab& tab : style.tabStops) {
    tabs.append(QTextOption::Tab(tab.location, tab.alignment == TextTab::Alignment::right
                                                   ? QTextOption::RightTab
                                                   : QTextOption::LeftTab));
  }
  option.setTabs(tabs);
  option.setTabStopDistance(style.defaultTabInterval > 0 ? style.defaultTabInterval
                                                         : kDefaultTabInterval);
  return option;
}

}  // namespace

// contentsEnd is where the break begins: paragraph 0 of "ab\n" has a range of 3 characters and
// contents of 2. isExtra marks an empty last paragraph, which is what an empty text or one ending
// in a break has; it owns no character, so its attributes come from elsewhere.
LayoutManager::ParagraphSpan LayoutManager::paragraphSpan(qsizetype paragraph) const {
  const ParagraphIndex& index = m_storage->paragraphs();
  ParagraphSpan span;
  span.range = index.range(paragraph, &span.contentsEnd);
  // Guard against an index that lags behind the text (an edit still open).
  const qsizetype n = m_storage->length();
  span.range.location = std::min(span.range.location, n);
  span.range.length = std::min(span.range.length, n - span.range.location);
  span.contentsEnd = std::clamp(span.contentsEnd, span.range.location, span.range.end());
  span.contents = span.contentsEnd - span.range.location;
  span.isExtra = paragraph == index.count() - 1 && span.range.length == 0;
  return span;
}

// Gives the string handed to QTextLayout, as long as span.contents, so local offsets serve for
// both the string and the text. The paragraph's own break is left out; a mark for it is placed
// past the end of the string. The delegate may change the action proposed for each control
// character, and the three kinds of break all become a line separator, which ends a line inside
// the layout.
QString LayoutManager::shownCharacters(const ParagraphSpan& span) {
  const TextRange para = span.range;
  QString shown = m_storage->substring({para.location, span.contents});
  char16_t* chars = reinterpret_cast<char16_t*>(shown.data());
  std::vector<qsizetype> breaks;  // paragraph breaks inside (an index that lags behind)
  for (qsizetype i = 0; i < span.contents; ++i) {
    const char16_t c = chars[i];
    if (ParagraphIndex::isBreak(c)) breaks.push_back(para.location + i);
    if (!isControl(c)) continue;
    const ControlCharacterAction proposed = c == u'\t' ? ControlCharacterAction::horizontalTab
                                            : c == kLineSeparator
                                                ? ControlCharacterAction::lineBreak
                                                : ControlCharacterAction::zeroAdvancement;
    switch (actionForControlCharacter(para.location + i, proposed)) {
      case ControlCharacterAction::zeroAdvancement:
        chars[i] = kZeroWidthSpace;
        break;
      case ControlCharacterAction::whitespace:
        chars[i] = u' ';
        break;
      case ControlCharacterAction::horizontalTab:
        chars[i] = u'\t';
        break;
      case ControlCharacterAction::lineBreak:
      case ControlCharacterAction::paragraphBreak:
      case ControlCharacterAction::containerBreak:
        chars[i] = kLineSeparator;
        break;
    }
  }
  for (const qsizetype i : breaks)
    actionForControlCharacter(i, ControlCharacterAction::paragraphBreak);
  return shown;
}

std::vector<GlyphMark> LayoutManager::glyphMarks(const ParagraphSpan& span) {
  const TextRange para = span.range;
  std::vector<GlyphMark> marks;
  if (m_showsInvisibles) {
    for (qsizetype i = 0; i < span.contents; ++i)
      if (m_storage->characterAt(para.location + i) == u' ')
        marks.push_back({para.location + i, kMiddleDot});
  }
  // Only a span that holds the paragraph's break gets here. Pieces of a split paragraph other than
  // the last end where their contents end, so no break mark shows up in the middle of a paragraph.
  if (span.contentsEnd < para.end()) {
    const bool marked =
        m_showsInvisibles ||
        (m_showsLineBreakMarks &&
         m_storage->attributesAt(span.contentsEnd, nullptr).value(attr::lineBreak).toBool());
    if (marked) marks.push_back({span.contentsEnd, kNotSign});
  }
  // The delegate sees the marks after the built-in ones are in place, so it can change or remove
  // those as well as add its own, in any order. Sorting afterwards gives looksAsLaidOut two lists
  // in the same order to compare.
  substituteGlyphs(para, marks);
  std::sort(marks.begin(), marks.end(),
            [](const GlyphMark& a, const GlyphMark& b) { return a.index < b.index; });
  return marks;
}

// The first character decides the style and font of the whole paragraph. The extra paragraph has
// none: it uses the attributes set for it, or else those of the last character in the text. In an
// empty text there is no such character either, so the set attributes are used even when empty.
Attributes LayoutManager::paragraphAttributes(const ParagraphSpan& span) const {
  if (!span.isExtra) return m_storage->attributesAt(span.range.location, nullptr);
  const qsizetype n = m_storage->length();
  return !m_extraAttributes.isEmpty() || n == 0 ? m_extraAttributes
                                                : m_storage->attributesAt(n - 1, nullptr);
}

// Returns the formats for the text and, as a second result, fills result.markFormats. The marks
// must already be in result, so glyphMarks has to run first.
QList<QTextLayout::FormatRange> LayoutManager::characterFormats(const ParagraphSpan& span,
                                                                PieceLayout& result) const {
  const TextRange para = span.range;
  const qsizetype n = m_storage->length();
  QList<QTextLayout::FormatRange> formats;
  if (span.contents > 0) {
    m_storage->enumerateAttributes(
        {para.location, span.contents}, [&](const Attributes& attrs, TextRange cut, bool&) {
          formats.append({int(cut.location - para.location), int(cut.length), formatFor(attrs)});
        });
  }
  for (const GlyphMark& mark : result.marks) {
    if (mark.index < para.location || mark.index >= para.end()) {
      // A mark outside the span still gets an entry, though an empty one: markFormats runs
      // parallel to marks, and drawing looks up the format by the mark's position in the list.
      result.markFormats.emplace_back(mark.index, QTextCharFormat());
      continue;
    }
    const Attributes attrs =
        m_storage->attributesAt(std::min(mark.index, std::max<qsizetype>(n - 1, 0)), nullptr);
    QTextCharFormat format = formatFor(attrs);
    if (!format.hasProperty(QTextFormat::ForegroundBrush)) format.setForeground(QColor(Qt::black));
    result.markFormats.emplace_back(mark.index, format);
    if (mark.index < span.contentsEnd) {
      // The character under the mark stays in the layout and keeps its width, but is drawn
      // transparent, and the mark is drawn in its place. A mark on the paragraph's break needs no
      // such format, as the break is not in the laid-out string.
      QTextCharFormat hidden = format;
      hidden.setForeground(QColor(Qt::transparent));
      formats.append({int(mark.index - para.location), 1, hidden});
    }
  }
  return formats;
}

namespace {

// A huge paragraph is cut after the first blanks past each multiple of this
// length, looked for this far; without a blank there, at the multiple itself.
constexpr qsizetype kPieceLength = 16384;
constexpr qsizetype kCutReach = 4096;
// Laid-out pieces kept at most, the least recently used dropped first: a
// screenful, the caret's and a find result's surroundings.
constexpr std::size_t kMaxLaidOutPieces = 24;

}  // namespace

LayoutManager::PieceLayout::PieceLayout() = default;
LayoutManager::PieceLayout::~PieceLayout() = default;

double LayoutManager::ParagraphLayout::height() const {
  double sum = 0;
  for (const Piece& piece : pieces) sum += piece.height;
  if (!isSplit()) return sum;
  // Kept as a float with the other paragraphs' heights: rounded up, so that
  // the last piece's lines stay inside the paragraph.
  float f = float(sum);
  // A float cannot hold every sum: 16777217 is stored as 16777216, and the next float up,
  // 16777218, covers it again.
  if (double(f) < sum) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

TextRange LayoutManager::PlacedPiece::characters(std::size_t i) const {
  // The paragraph's last line takes in the break too, so the ranges of its lines join up without a
  // gap. With a piece at 100, the paragraph ending at 112 and the last line starting at local 8
  // with 3 characters, the range is {108, 4}.
  const Line& line = layout->lines[i];
  return {location + line.start,
          isLastLine(i) ? paragraph.end() - location - line.start : line.length};
}

LayoutManager::ParagraphSpan LayoutManager::pieceSpan(qsizetype paragraph,
                                                      const ParagraphLayout& pl,
                                                      std::size_t piece) const {
  ParagraphSpan span = paragraphSpan(paragraph);
  if (!pl.isSplit()) return span;
  const Piece& at = pl.pieces[piece];
  const qsizetype end = span.range.end();
  // A piece's start and length count from the start of the paragraph and may date from before an
  // edit, so both are held inside the contents as they are now. contentsEnd still means the whole
  // paragraph's in the next line and becomes the piece's only after that.
  const qsizetype location = std::min(span.range.location + at.start, span.contentsEnd);
  span.contents = std::min(at.length, span.contentsEnd - location);
  span.contentsEnd = location + span.contents;
  span.range.location = location;
  // The last piece holds the paragraph's break.
  span.range.length = piece + 1 == pl.pieces.size() ? end - location : span.contents;
  span.isExtra = false;
  return span;
}

// Finds the place to cut at or after the local offset at, which must lie before the end of the
// contents. With at = 16384, a blank at 16390 and a letter after it, the cut is 16391. If the text
// after the blanks is part of a link, the search goes on to the next blanks.
qsizetype LayoutManager::pieceCutAfter(TextRange contents, qsizetype at) const {
  const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
  // Whether the character at local index i carries a link; linkEnd is where
  // its run ends.
  qsizetype linkEnd = 0;
  const auto inLink = [&](qsizetype i) {
    TextRange run;
    const bool link =
        m_storage->attributesAt(contents.location + i, &run).value(attr::link).isValid();
    // At least one past i, so that the loop that skips links moves forward whatever run comes
    // back.
    linkEnd = std::max(run.end() - contents.location, i + 1);
    return link;
  };
  const QStringView chars =
      m_storage->characters({contents.location + at, std::min(kCutReach, contents.length - at)});
  const qsizetype n = chars.size();
  // After the first blanks that no link goes on from (the layout keeps a
  // link's blanks unbroken too).
  qsizetype i = 0;
  bool found = false;
  while (!found) {
    while (i < n && !blank(chars[i])) ++i;
    if (i == n) break;
    while (i < n && blank(chars[i])) ++i;  // the blanks end the piece before
    found = at + i >= contents.length || !inLink(at + i);
  }
  if (!found) {
    // No such blank near: the multiple itself, off a character's second
    // half, its combining marks and a link that ends in reach.
    i = 0;
    while (i < n) {
      if (chars[i].isLowSurrogate() || chars[i].isMark())
        ++i;
      else if (inLink(at + i))
        i = std::min(linkEnd - at, n);
      else
        break;
    }
    if (i == n) {
      // A link through all the reach is cut as text without one, so that
      // no piece grows past the reach.
      i = 0;
      while (i < n && (chars[i].isLowSurrogate() || chars[i].isMark())) ++i;
    }
  }
  return at + i;
}

// Each cut depends only on its own multiple of kPieceLength and the text just after it, not on the
// cuts before; restylePieces relies on this to check a few cuts alone. As the reach is shorter
// than a piece, the cuts rise and every piece but the last has 12288 to 20480 characters. Contents
// of 70000 have the multiples 16384, 32768, 49152 and 65536, so four cuts and five pieces.
std::vector<qsizetype> LayoutManager::pieceCuts(TextRange contents) const {
  std::vector<qsizetype> cuts;
  if (contents.length < kLazyParagraph || m_storage == nullptr) return cuts;
  for (qsizetype at = kPieceLength; at < contents.length; at += kPieceLength) {
    const qsizetype cut = pieceCutAfter(contents, at);
    // A cut at the very end would leave an empty last piece.
    if (cut >= contents.length) break;
    cuts.push_back(cut);
  }
  return cuts;
}

double LayoutManager::estimateParagraphHeight(TextRange contents, double perLine) const {
  const std::vector<qsizetype> cuts = pieceCuts(contents);
  double height = 0;
  qsizetype start = 0;
  for (const qsizetype cut : cuts) {
    height += estimateHeight(cut - start, perLine);
    start = cut;
  }
  return height + estimateHeight(contents.length - start, perLine);
}

// Makes the frame of a paragraph without laying out any text: its style, font and pieces. A
// paragraph with no cuts gets a single piece of height 0, which layoutParagraph fills in at once;
// the pieces of a split one carry estimates until layoutPiece is asked for them.
std::unique_ptr<LayoutManager::ParagraphLayout> LayoutManager::buildParagraph(qsizetype paragraph) {
  auto result = std::make_unique<ParagraphLayout>();
  const ParagraphSpan span = paragraphSpan(paragraph);
  result->contentsLength = span.contents;
  const Attributes attributes = paragraphAttributes(span);
  result->style = paragraphStyleAttribute(attributes).value_or(ParagraphStyle::defaultStyle());
  result->font = fontFor(attributes);
  const std::vector<qsizetype> cuts = pieceCuts({span.range.location, span.contents});
  if (cuts.empty()) {
    result->pieces.push_back({0, span.contents, 0, nullptr});
    return result;
  }
  // Every piece takes its direction from the paragraph's start.
  const QStringView head =
      m_storage->characters({span.range.location, std::min(span.contents, kPieceLength)});
  result->rightToLeft = isRightToLeft(result->style, head);
  const double perLine = estimatedCharsPerLine();
  qsizetype start = 0;
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const qsizetype end = i < cuts.size() ? cuts[i] : span.contents;
    result->pieces.push_back({start, end - start, estimateHeight(end - start, perLine), nullptr});
    start = end;
  }
  return result;
}

// The order matters: characterFormats reads the marks put into the result, and layOutLines needs
// the finished QTextLayout there. Only a split paragraph has its direction stored; an ordinary one
// finds it here from its own characters.
std::unique_ptr<LayoutManager::PieceLayout> LayoutManager::buildPiece(qsizetype paragraph,
                                                                      const ParagraphLayout& pl,
                                                                      std::size_t piece) {
  auto result = std::make_unique<PieceLayout>();
  const ParagraphSpan span = pieceSpan(paragraph, pl, piece);
  const QString shown = shownCharacters(span);
  result->marks = glyphMarks(span);
  const QList<QTextLayout::FormatRange> formats = characterFormats(span, *result);
  const bool rightToLeft = pl.isSplit() ? pl.rightToLeft : isRightToLeft(pl.style, shown);
  result->layout = std::make_unique<QTextLayout>(shown, pl.font, m_paintDevice);
  result->layout->setTextOption(textOptionFor(pl.style, rightToLeft));
  result->layout->setFormats(formats);
  // Without this QTextLayout drops most of its shaping results once the lines are made and has to
  // shape again for each later drawing or cursor position, while layouts are kept here to be asked
  // many times.
  result->layout->setCacheEnabled(true);
  m_charactersLaidOut += shown.size();
  layOutLines(paragraph, span, pl, piece, *result);
  return result;
}

// Compares what all pieces share: length, style and font. If one of them differs, no piece can be
// kept.
bool LayoutManager::looksAsLaidOut(qsizetype paragraph, const ParagraphLayout& pl) {
  const ParagraphSpan whole = paragraphSpan(paragraph);
  if (whole.contents != pl.contentsLength) return false;
  const Attributes attributes = paragraphAttributes(whole);
  const ParagraphStyle style =
      paragraphStyleAttribute(attributes).value_or(ParagraphStyle::defaultStyle());
  return style == pl.style && fontFor(attributes) == pl.font;
}

// Gathers again everything buildPiece would feed to QTextLayout and compares it with what the
// layout was made from. That costs no shaping, so it is far cheaper than a new layout when
// restyling set the attributes the text already had.
bool LayoutManager::looksAsLaidOut(qsizetype paragraph, std::size_t piece,
                                   const PieceLayout& laidOut) {
  const auto it = m_layouts.find(paragraph);
  if (it == m_layouts.end() || !looksAsLaidOut(paragraph, *it->second)) return false;
  const ParagraphLayout& pl = *it->second;
  const ParagraphSpan span = pieceSpan(paragraph, pl, piece);
  if (shownCharacters(span) != laidOut.layout->text()) return false;
  // The delegate's answers about word breaks shaped the lines, so they are asked for again. They
  // are stored by offset in the piece, which still fits after an edit further up has moved the
  // paragraph.
  for (const auto& [local, answer] : laidOut.breakAnswers) {
    if (shouldBreakLineByWordBeforeCharacter(span.range.location + local) != answer) return false;
  }
  PieceLayout probe;
  probe.marks = glyphMarks(span);
  if (probe.marks != laidOut.marks) return false;
  return characterFormats(span, probe) == laidOut.layout->formats() &&
         probe.markFormats == laidOut.markFormats;
}

// The heights must be in sync and the paragraph in range, because setHeight indexes m_heights
// directly. When the cache is full the least recently used layout is removed before the new one
// goes in, so the new one cannot be chosen. The reference returned lasts until its entry is
// erased, which laying out other paragraphs can do.
LayoutManager::ParagraphLayout& LayoutManager::layoutParagraph(qsizetype paragraph) {
  auto it = m_layouts.find(paragraph);
  if (it == m_layouts.end()) {
    if (m_layouts.size() >= kMaxLaidOut) {
      auto oldest = m_layouts.begin();
      for (auto i = m_layouts.begin(); i != m_layouts.end(); ++i)
        if (i->second->lastUse < oldest->second->lastUse) oldest = i;
      m_layouts.erase(oldest);
    }
    it = m_layouts.emplace(paragraph, buildParagraph(paragraph)).first;
    ParagraphLayout& pl = *it->second;
    // An ordinary paragraph is laid out whole at once.
    if (!pl.isSplit()) {
      pl.pieces.front().laidOut = buildPiece(paragraph, pl, 0);
      pl.pieces.front().height = pl.pieces.front().laidOut->height;
    }
    setHeight(paragraph, pl.height());
  }
  it->second->lastUse = ++m_useClock;
  return *it->second;
}

// The top returned rests on the heights above, some of which may be estimates, so it holds only
// until something above is laid out and changes height. The layout pointer can go stale as well,
// once later calls push the piece out of the cache.
LayoutManager::PlacedPiece LayoutManager::layoutPiece(qsizetype paragraph, std::size_t piece) {
  ParagraphLayout& pl = layoutParagraph(paragraph);
  piece = std::min(piece, pl.pieces.size() - 1);
  Piece& at = pl.pieces[piece];
  if (at.laidOut == nullptr) {
    at.laidOut = buildPiece(paragraph, pl, piece);
    at.height = at.laidOut->height;
    setHeight(paragraph, pl.height());
    // The new piece is passed as the one to keep: its lastUse is set only below, so until then it
    // would look like the oldest of all.
    evictPieces(at.laidOut.get());
  }
  at.laidOut->lastUse = ++m_useClock;
  const TextRange para = m_storage->paragraphs().range(paragraph);
  return {at.laidOut.get(), paragraphTop(paragraph) + pieceTop(pl, piece), para.location + at.start,
          para, piece + 1 == pl.pieces.size()};
}

// The limit counts the laid-out pieces of all split paragraphs together. A dropped piece keeps its
// measured height, so the paragraph's height does not move and the piece can be built again when
// needed.
void LayoutManager::evictPieces(const PieceLayout* keep) {
  std::size_t count = 0;
  for (const auto& [p, pl] : m_layouts)
    if (pl->isSplit())
      for (const Piece& piece : pl->pieces) count += piece.laidOut != nullptr ? 1 : 0;
  for (; count > kMaxLaidOutPieces; --count) {
    Piece* oldest = nullptr;
    for (auto& [p, pl] : m_layouts) {
      if (!pl->isSplit()) continue;
      for (Piece& piece : pl->pieces) {
        if (piece.laidOut == nullptr || piece.laidOut.get() == keep) continue;
        if (oldest == nullptr || piece.laidOut->lastUse < oldest->laidOut->lastUse) oldest = &piece;
      }
    }
    if (oldest == nullptr) return;
    oldest->laidOut.reset();  // its height stays
  }
}

// The search begins at piece 1, so piece 0 answers for anything before it, negative offsets
// included, and the last piece for anything past the end. With starts 0, 16390 and 32770, offset
// 16390 gives piece 1.
std::size_t LayoutManager::pieceAt(const ParagraphLayout& pl, qsizetype local) {
  const auto it = std::partition_point(pl.pieces.begin() + 1, pl.pieces.end(),
                                       [&](const Piece& piece) { return piece.start <= local; });
  return std::size_t(it - pl.pieces.begin()) - 1;
}

std::size_t LayoutManager::pieceAtY(const ParagraphLayout& pl, double y) {
  double top = 0;
  std::size_t i = 0;
  for (; i + 1 < pl.pieces.size(); ++i) {
    top += pl.pieces[i].height;
    if (y < top) break;
  }
  return i;
}

double LayoutManager::pieceTop(const ParagraphLayout& pl, std::size_t piece) {
  double top = 0;
  for (std::size_t i = 0; i < piece; ++i) top += pl.pieces[i].height;
  return top;
}

// Visits from top to bottom, so the top handed to each visit already counts the real heights of
// the pieces visited before it. What visit receives is good for that call only, since building the
// next piece may drop this one from the cache.
void LayoutManager::forEachPiece(TextRange range,
                                 const std::function<void(const PlacedPiece&)>& visit) {
  const auto [first, last] = paragraphsMeeting(range);
  const ParagraphIndex& index = m_storage->paragraphs();
  for (qsizetype p = first; p <= last; ++p) {
    const ParagraphLayout& pl = layoutParagraph(p);
    std::size_t from = 0;
    std::size_t to = pl.pieces.size() - 1;
    if (pl.isSplit()) {
      const qsizetype start = index.start(p);
      from = pieceAt(pl, range.location - start);
      to = pieceAt(pl, std::max(range.end() - 1, range.location) - start);
    }
    for (std::size_t k = from; k <= to; ++k) visit(layoutPiece(p, k));
  }
}

// With changed set, a piece that still looks as laid out is kept; without it every piece in reach
// goes. The offset to counts as inside, so a piece that begins right there is looked at too.
// Heights stay as they were until the pieces are laid out again.
void LayoutManager::dropPieces(qsizetype paragraph, ParagraphLayout& pl, qsizetype from,
                               qsizetype to, bool changed) {
  if (!pl.isSplit()) return;
  for (std::size_t k = pieceAt(pl, from); k <= pieceAt(pl, to); ++k) {
    Piece& piece = pl.pieces[k];
    if (piece.laidOut == nullptr) continue;
    if (changed && looksAsLaidOut(paragraph, k, *piece.laidOut)) continue;
    piece.laidOut.reset();
  }
}

// Restyling can add or remove a link near a cut and so move it. If the cuts held, only the pieces
// whose look changed are dropped; if one moved, the frame is built anew and replaces pl, after
// which references to the old one are dead. The result tells whether the stored height changed
// just now, not whether it will once the dropped pieces are laid out.
bool LayoutManager::restylePieces(qsizetype paragraph, std::unique_ptr<ParagraphLayout>& pl,
                                  qsizetype from, qsizetype to) {
  const float height = m_heights[std::size_t(paragraph)];
  const ParagraphSpan span = paragraphSpan(paragraph);
  const TextRange contents{span.range.location, span.contents};
  // Only a cut whose reach meets the restyled range can have moved: the
  // others are not looked at again (a key in a huge paragraph restyles it).
  bool sameCuts = true;
  // Cut k looks at no more than kCutReach past its multiple, so the first one that can matter is
  // (from - reach) / length rounded up. For from = 35000 that is cut 2, which looks from 32768 to
  // 36864; for 40000 it is cut 3. There is no cut 0, as piece 0 starts with the paragraph.
  const qsizetype first =
      std::max<qsizetype>(1, (from - kCutReach + kPieceLength - 1) / kPieceLength);
  for (qsizetype k = first;
       sameCuts && k * kPieceLength < contents.length && k * kPieceLength <= to; ++k) {
    const qsizetype cut = pieceCutAfter(contents, k * kPieceLength);
    const bool had = std::size_t(k) < pl->pieces.size();
    // Piece k begins at cut k. If the cut now falls at the end of the contents, there should be no
    // such piece.
    sameCuts = cut < contents.length ? had && pl->pieces[std::size_t(k)].start == cut : !had;
  }
  if (!sameCuts) {
    std::unique_ptr<ParagraphLayout> fresh = buildParagraph(paragraph);
    carryPieces(*fresh, *pl, from, to, 0);
    fresh->lastUse = pl->lastUse;
    pl = std::move(fresh);
    setHeight(paragraph, pl->height());
  }
  dropPieces(paragraph, *pl, from, to, true);
  return m_heights[std::size_t(paragraph)] != height;
}

// Moves what is still true from the old pieces into the new ones, emptying the old as it goes.
// editStart and editEnd are offsets in the new text and delta is how much longer it became.
// Nothing is carried when style, font or direction differ, because both heights and layouts depend
// on them.
void LayoutManager::carryPieces(ParagraphLayout& fresh, ParagraphLayout& old, qsizetype editStart,
                                qsizetype editEnd, qsizetype delta) {
  if (!fresh.isSplit() || !old.isSplit() || !(fresh.style == old.style) || fresh.font != old.font ||
      fresh.rightToLeft != old.rightToLeft)
    return;
  const auto similar = [](const Piece& a, const Piece& b) {
    return std::abs(a.length - b.length) <= b.length / 4;
  };
  for (std::size_t k = 0; k < fresh.pieces.size(); ++k) {
    Piece& piece = fresh.pieces[k];
    const qsizetype end = piece.start + piece.length;
    // Up to the edit the text is the same, so a piece with the same bounds can take over the
    // layout itself. The last piece also holds the paragraph's break, so a piece that became last,
    // or is last no longer, does not match.
    if (end <= editStart) {
      // The same characters as before (a last piece stays last).
      if (k >= old.pieces.size()) continue;
      Piece& was = old.pieces[k];
      const bool lastAlike = (k + 1 == fresh.pieces.size()) == (k + 1 == old.pieces.size());
      if (was.start != piece.start || was.length != piece.length || !lastAlike) continue;
      piece.height = was.height;
      piece.laidOut = std::move(was.laidOut);
      continue;
    }
    // Later pieces: the height of the piece that held their start before.
    const qsizetype before = piece.start >= editEnd ? piece.start - delta : piece.start;
    // Only the height is taken here, as a better guess than the estimate. After 10 characters
    // inserted at 20000, a piece starting at 49160 is looked up at 49150 in the old paragraph. Its
    // height is used if the lengths differ by a quarter or less: for an old piece of 16000
    // characters, by up to 4000.
    const Piece& was = old.pieces[pieceAt(old, std::max<qsizetype>(before, 0))];
    if (similar(piece, was)) piece.height = was.height;
  }
}

// --- layout -------------------------------------------------------------------

void LayoutManager::ensureLayoutForRect(const QRectF& rect) {
  syncParagraphs();
  if (m_heights.empty()) return;
  const qsizetype first = paragraphAtY(rect.top());
  double y = paragraphTop(first);
  for (qsizetype p = first; p < paragraphCount(); ++p) {
    const ParagraphLayout& pl = layoutParagraph(p);
    if (pl.isSplit()) {
      // The pieces meeting rect, each placed below those before it as laid out.
      for (std::size_t k = pieceAtY(pl, rect.top() - y); k < pl.pieces.size(); ++k) {
        // The top is added up afresh in each round, since laying out the piece before may have
        // replaced its estimate with another height.
        if (y + pieceTop(pl, k) >= rect.bottom()) break;
        layoutPiece(p, k);
      }
    }
    // Read after the layout, so that the next paragraph is placed by the real height. A paragraph
    // that turns out shorter than estimated thus lets one more be laid out to fill the rect.
    y += m_heights[std::size_t(p)];
    if (y >= rect.bottom()) break;
  }
}

void LayoutManager::ensureLayoutForCharacterRange(TextRange range) {
  syncParagraphs();
  if (m_heights.empty()) return;
  forEachPiece(range, [](const PlacedPiece&) {});
}

std::vector<LineFragment> LayoutManager::lineFragmentsForCharacterRange(TextRange range) {
  std::vector<LineFragment> result;
  syncParagraphs();
  if (m_heights.empty()) return result;
  forEachPiece(range, [&](const PlacedPiece& at) {
    const PieceLayout& pl = *at.layout;
    // An empty range asks for every line of its piece.
    const std::size_t from =
        range.length > 0 ? firstLineReaching(pl, range.location - at.location) : 0;
    for (std::size_t i = from; i < pl.lines.size(); ++i) {
      const Line& line = pl.lines[i];
      const TextRange chars = at.characters(i);
      // A line belongs to the answer if it shares a character with the range. An empty line has no
      // character to share, so it counts when the range starts right at it.
      if (range.length > 0 && chars.location > range.end()) break;
      if (range.length > 0 && intersectionRange(chars, range).length == 0 &&
          !(chars.length == 0 && chars.location == range.location))
        continue;
      result.push_back(
          {line.rect.translated(0, at.top), line.used.translated(0, at.top), line.baseline, chars});
    }
  });
  return result;
}

std::size_t LayoutManager::firstLineReaching(const PieceLayout& pl, qsizetype local) {
  if (pl.lines.empty()) return 0;
  const auto it = std::partition_point(pl.lines.begin(), pl.lines.end() - 1, [&](const Line& line) {
    return line.start + line.length < local;
  });
  return std::size_t(it - pl.lines.begin());
}

// A y on the border of two lines belongs to the lower one, and one past the bottom gives the last
// line.
std::size_t LayoutManager::lineAtY(const PieceLayout& pl, double y) {
  if (pl.lines.empty()) return 0;
  const auto it = std::partition_point(pl.lines.begin(), pl.lines.end() - 1,
                                       [&](const Line& line) { return y >= line.rect.bottom(); });
  return std::size_t(it - pl.lines.begin());
}

std::size_t LayoutManager::lineIndexFor(const PieceLayout& pl, qsizetype local) {
  // The first line ending after local, else the last one (a long paragraph has many).
  if (pl.lines.empty()) return 0;
  const auto it = std::partition_point(pl.lines.begin(), pl.lines.end() - 1, [&](const Line& line) {
    return local >= line.start + line.length;
  });
  return std::size_t(it - pl.lines.begin());
}

// Needs a storage and synced heights, which its callers make sure of. An index on the paragraph's
// break is held at the end of the piece's string, so in "ab\ncd" index 2 gives the position after
// the b.
LayoutManager::Located LayoutManager::locate(qsizetype index) {
  index = std::clamp<qsizetype>(index, 0, m_storage->length());
  const qsizetype p = paragraphForCharacter(index);
  const qsizetype start = m_storage->paragraphs().start(p);
  const PlacedPiece at = layoutPiece(p, pieceAt(layoutParagraph(p), index - start));
  const qsizetype local =
      std::clamp<qsizetype>(index - at.location, 0, at.layout->layout->text().size());
  return {at, local, lineIndexFor(*at.layout, local)};
}

LineFragment LayoutManager::lineFragmentForCharacter(qsizetype index) {
  syncParagraphs();
  if (m_heights.empty()) return {};
  const Located at = locate(index);
  const Line& line = at.piece.layout->lines[at.line];
  return {line.rect.translated(0, at.piece.top), line.used.translated(0, at.piece.top),
          line.baseline, at.piece.characters(at.line)};
}

QRectF LayoutManager::caretRectForCharacter(qsizetype index) {
  syncParagraphs();
  if (m_heights.empty()) return {};
  const Located at = locate(index);
  const Line& line = at.piece.layout->lines[at.line];
  const QTextLine qt = at.piece.layout->layout->lineAt(int(line.qtLine));
  const double padding = m_container != nullptr ? m_container->lineFragmentPadding() : 0;
  // QTextLayout measures from inside the padding, and drawing shifts it by the padding as well, so
  // this is added here. The offset passed is local to the piece, not to the text.
  const double x = padding + qt.cursorToX(int(at.local));
  return {x, at.piece.top + line.rect.top(), 1, line.rect.height()};
}

// Gives one rect for each line the range meets. With lines of 10 characters and a range from 5 to
// 25, the first rect goes from the sixth character to the right edge, the second from the line's
// start to the right edge, and the third covers five characters.
std::vector<QRectF> LayoutManager::selectionRectsForCharacterRange(TextRange range) {
  std::vector<QRectF> rects;
  syncParagraphs();
  if (m_heights.empty() || range.length <= 0) return rects;
  const double padding = m_container != nullptr ? m_container->lineFragmentPadding() : 0;
  const double right = (m_container != nullptr ? m_container->size().width() : 0) - padding;
  forEachPiece(range, [&](const PlacedPiece& at) {
    const PieceLayout& pl = *at.layout;
    for (std::size_t i = firstLineReaching(pl, range.location - at.location); i < pl.lines.size();
         ++i) {
      const Line& line = pl.lines[i];
      const qsizetype lineStart = at.location + line.start;
      if (lineStart > range.end()) break;
      const qsizetype lineEnd = lineStart + line.length;  // contents only
      const qsizetype lineLimit = at.isLastLine(i) ? at.paragraph.end() : lineEnd;
      const qsizetype from = std::max(range.location, lineStart);
      const qsizetype to = std::min(range.end(), lineLimit);
      // A line with no characters and no break, such as the one after a final break, would give an
      // empty span; it still gets a rect if the range contains its position.
      if (to <= from && !(to == from && lineLimit == lineStart && range.contains(from))) continue;
      const QTextLine qt = pl.layout->lineAt(int(line.qtLine));
      const double x0 = padding + qt.cursorToX(int(from - at.location));
      const double x1 = range.end() > lineEnd
                            ? right
                            : padding + qt.cursorToX(int(std::min(to, lineEnd) - at.location));
      // In right-to-left text x falls as the index grows, so the smaller x is the left edge and
      // the difference loses its sign.
      rects.emplace_back(std::min(x0, x1), at.top + line.rect.top(), std::abs(x1 - x0),
                         line.rect.height());
    }
  });
  return rects;
}

// Unlike the selection rects, this stops at the last character of each line instead of running on
// to the right edge. An empty range gives the caret's rect.
QRectF LayoutManager::boundingRectForCharacterRange(TextRange range) {
  if (range.length <= 0) return caretRectForCharacter(range.location);
  QRectF result;
  syncParagraphs();
  if (m_heights.empty()) return result;
  const double padding = m_container != nullptr ? m_container->lineFragmentPadding() : 0;
  forEachPiece(range, [&](const PlacedPiece& at) {
    const PieceLayout& pl = *at.layout;
    for (std::size_t i = firstLineReaching(pl, range.location - at.location); i < pl.lines.size();
         ++i) {
      const Line& line = pl.lines[i];
      const qsizetype lineStart = at.location + line.start;
      if (lineStart > range.end()) break;
      const qsizetype lineEnd = lineStart + line.length;
      const qsizetype from = std::max(range.location, lineStart);
      const qsizetype to = std::min(range.end(), lineEnd);
      // A line the range merely touches at one end is skipped, while an empty line inside the
      // range adds a rect of width 1, which keeps its height in the result.
      if (to < from || (to == from && line.length > 0)) continue;
      const QTextLine qt = pl.layout->lineAt(int(line.qtLine));
      const double x0 = padding + qt.cursorToX(int(from - at.location));
      const double x1 = padding + qt.cursorToX(int(to - at.location));
      const QRectF r(std::min(x0, x1), at.top + line.rect.top(), std::max(std::abs(x1 - x0), 1.0),
                     line.rect.height());
      result = result.isNull() ? r : result.united(r);
    }
  });
  return result;
}

// A point outside the text is brought to the nearest line: above it to the first, below it to the
// last. The fraction says how far across the character x lies.
qsizetype LayoutManager::characterIndexForPoint(QPointF point, double* fraction) {
  if (fraction != nullptr) *fraction = 0;
  syncParagraphs();
  if (m_heights.empty()) return 0;
  if (point.y() < 0) point.setY(0);
  const qsizetype p = paragraphAtY(point.y());
  const double top = paragraphTop(p);
  const PlacedPiece at = layoutPiece(p, pieceAtY(layoutParagraph(p), point.y() - top));
  const PieceLayout& pl = *at.layout;
  const std::size_t i = lineAtY(pl, point.y() - at.top);
  const Line& line = pl.lines[i];
  const QTextLine qt = pl.layout->lineAt(int(line.qtLine));
  const double padding = m_container != nullptr ? m_container->lineFragmentPadding() : 0;
  const double x = point.x() - padding;
  int local = qt.xToCursor(x, QTextLine::CursorOnCharacter);
  local = std::clamp<int>(local, int(line.start), int(line.start + line.length));
  if (local == line.start + line.length && line.length > 0 &&
      (!at.isLastLine(i) || x >= qt.cursorToX(local))) {
    // Past the line's end: its last character (a following break belongs to the next index).
    if (!at.isLastLine(i)) local = int(line.start + line.length - 1);
  }
  if (fraction != nullptr && local < line.start + line.length) {
    // For a character from x 20 to 30 and a point at 27 the fraction is 0.7. If it runs right to
    // left both differences are negative, and the ratio still grows in reading direction.
    const double x0 = qt.cursorToX(local);
    const double x1 = qt.cursorToX(local + 1);
    if (x1 != x0) *fraction = std::clamp((x - x0) / (x1 - x0), 0.0, 1.0);
  }
  if (fraction != nullptr && local == line.start + line.length) *fraction = 0;
  return at.location + local;
}

// Answers whole paragraphs, which may reach beyond rect. The length is tested before
// layoutParagraph is called, so ordinary paragraphs are not laid out by this question.
TextRange LayoutManager::characterRangeForRect(const QRectF& rect) {
  syncParagraphs();
  if (m_heights.empty()) return {0, 0};
  const qsizetype first = paragraphAtY(rect.top());
  const qsizetype last = paragraphAtY(rect.bottom());
  const ParagraphIndex& index = m_storage->paragraphs();
  qsizetype start = index.range(first).location;
  qsizetype end = index.range(last).end();
  // Of a huge paragraph only the lines meeting rect, so that it is laid out
  // no further than shown.
  if (index.range(first).length >= kLazyParagraph && layoutParagraph(first).isSplit()) {
    const double top = paragraphTop(first);
    const PlacedPiece at = layoutPiece(first, pieceAtY(layoutParagraph(first), rect.top() - top));
    start = at.location + at.layout->lines[lineAtY(*at.layout, rect.top() - at.top)].start;
  }
  if (index.range(last).length >= kLazyParagraph && layoutParagraph(last).isSplit()) {
    const double top = paragraphTop(last);
    const PlacedPiece at = layoutPiece(last, pieceAtY(layoutParagraph(last), rect.bottom() - top));
    const std::size_t i = lineAtY(*at.layout, rect.bottom() - at.top);
    // On the paragraph's last line the end already set stays, which takes in the break.
    if (!at.isLastLine(i)) end = at.characters(i).end();
  }
  return {start, std::max(end, start) - start};
}

// There is such a line only when the last paragraph has no characters, as in an empty text or one
// that ends with a break. Otherwise the rect is null.
QRectF LayoutManager::extraLineFragmentRect() {
  syncParagraphs();
  if (m_heights.empty()) return {};
  const qsizetype last = paragraphCount() - 1;
  if (m_storage->paragraphs().range(last).length != 0) return {};
  const PlacedPiece at = layoutPiece(last, 0);
  return at.layout->lines.empty() ? QRectF() : at.layout->lines.front().rect.translated(0, at.top);
}

QRectF LayoutManager::extraLineFragmentUsedRect() {
  syncParagraphs();
  if (m_heights.empty()) return {};
  const qsizetype last = paragraphCount() - 1;
  if (m_storage->paragraphs().range(last).length != 0) return {};
  const PlacedPiece at = layoutPiece(last, 0);
  return at.layout->lines.empty() ? QRectF() : at.layout->lines.front().used.translated(0, at.top);
}

std::vector<GlyphMark> LayoutManager::glyphMarksForCharacterRange(TextRange range) {
  std::vector<GlyphMark> result;
  syncParagraphs();
  if (m_heights.empty()) return result;
  forEachPiece(range, [&](const PlacedPiece& at) {
    for (const GlyphMark& mark : at.layout->marks)
      if (range.contains(mark.index)) result.push_back(mark);
  });
  return result;
}

// --- drawing ------------------------------------------------------------------

void LayoutManager::drawBackgroundForCharacterRange(QPainter& painter, TextRange range,
                                                    QPointF origin) {
  syncParagraphs();
  if (m_heights.empty() || m_storage == nullptr) return;
  // Each run of one background colour is filled through the selection rects, so a run that goes on
  // past a line's end is painted to the right edge of that line.
  m_storage->enumerateAttribute(
      attr::backgroundColor, range, [&](const QVariant& value, TextRange cut, bool&) {
        if (!value.isValid() || value.metaType() != QMetaType::fromType<Color>()) return;
        const QColor color = value.value<Color>().toQColor();
        for (const QRectF& r : selectionRectsForCharacterRange(cut))
          painter.fillRect(r.translated(origin), color);
      });
}

void LayoutManager::drawGlyphsForCharacterRange(QPainter& painter, TextRange range,
                                                QPointF origin) {
  drawGlyphsForCharacterRange(painter, range, origin, QColor());
}

// An invalid foreground leaves the text its own colours; a valid one is laid over the whole piece.
// The range only picks the pieces: each one it meets is drawn whole, apart from lines outside the
// clip, even if the range covers a part of it.
void LayoutManager::drawGlyphsForCharacterRange(QPainter& painter, TextRange range, QPointF origin,
                                                const QColor& foreground) {
  syncParagraphs();
  if (m_heights.empty()) return;
  const double padding = m_container != nullptr ? m_container->lineFragmentPadding() : 0;
  // Lines far outside the painter's clip are not drawn at all (a long paragraph
  // has thousands); the margin keeps glyphs reaching out of their line.
  QRectF clip;
  if (painter.hasClipping()) {
    clip = painter.clipBoundingRect();
    // The clip grows by its own height above and below, so 600 becomes 1800. With no clipping the
    // rect stays null, and nothing is left out.
    clip.adjust(0, -clip.height(), 0, clip.height());
  }
  forEachPiece(range, [&](const PlacedPiece& placed) {
    const PieceLayout& pl = *placed.layout;
    const QPointF at = origin + QPointF(padding, placed.top);
    if (foreground.isValid()) {
      QTextLayout::FormatRange all;
      all.start = 0;
      all.length = int(pl.layout->text().size());
      all.format.setForeground(foreground);
      pl.layout->draw(&painter, at, {all}, clip);
    } else {
      pl.layout->draw(&painter, at, {}, clip);
    }
    if (pl.marks.empty()) return;
    const qsizetype contents = pl.layout->text().size();
    // Only the last piece reaches to the paragraph's end, so the mark on the break is drawn with
    // it. Marks the delegate placed outside the piece are passed over.
    const qsizetype end = placed.last ? placed.paragraph.end() : placed.location + contents;
    for (std::size_t m = 0; m < pl.marks.size(); ++m) {
      const GlyphMark& mark = pl.marks[m];
      if (mark.index < placed.location || mark.index >= end) continue;
      // A mark on the break has no character in the string: its offset is held at the string's
      // end, and it is drawn where the line's text stops.
      const qsizetype local = std::min(mark.index - placed.location, contents);
      const std::size_t i = lineIndexFor(pl, local);
      const QTextLine qt = pl.layout->lineAt(int(pl.lines[i].qtLine));
      const double x = local < contents ? qt.cursorToX(int(local)) : qt.x() + qt.naturalTextWidth();
      const QTextCharFormat& format =
          m < pl.markFormats.size() ? pl.markFormats[m].second : QTextCharFormat();
      QFont font = format.font();
      painter.save();
      painter.setFont(font);
      painter.setPen(foreground.isValid() ? foreground : format.foreground().color());
      const double baseline = qt.y() + qt.ascent();
      painter.drawText(at + QPointF(x, baseline), QString(QChar(mark.mark)));
      painter.restore();
    }
  });
}

}  // namespace platform
