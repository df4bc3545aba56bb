// attributed_string.h: text with attribute runs, indexed in UTF-16 units.
//
// The characters are one QString holding a gap at the last edit, so that a key
// press moves only the characters between it and the previous edit; string()
// closes the gap (moving what follows it) for callers that need the whole
// text, while characterAt(), substring() and pieces() read around it. The
// attributes are runs (a length and a
// dictionary) kept in chunks of bounded size, so that finding the run of an
// index and editing near it stay cheap in texts with millions of runs. A
// Fenwick tree over the chunk lengths finds a chunk's start and the chunk of
// an index in logarithmic time; an edit updates it in place.
// Dictionaries are interned: the string keeps each distinct dictionary once and
// a run holds its index (8 bytes a run), so equal runs compare by index. A
// dictionary with a link is kept as the dictionary without it and the link's
// text, so that the many that differ only by their link share the rest.
// Invariants: runs are never empty and their lengths add up to the text's
// length; neighbouring runs may hold equal dictionaries (they are merged where
// an edit touches them). Not thread-safe.
#ifndef PLATFORM_TEXT_ATTRIBUTED_STRING_H_
#define PLATFORM_TEXT_ATTRIBUTED_STRING_H_

#include <QString>
#include <QStringView>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/text/text_values.h"

namespace platform {

class AttributeEdits;

// One run of attributes, as given to the bulk constructor.
struct AttributeRun {
  qsizetype length = 0;
  Attributes attributes;
};

class AttributedString {
 public:
  AttributedString() = default;
  explicit AttributedString(const QString& text, const Attributes& attributes = {});
  // Text and its runs in order, in one pass. Runs past the text's end are cut;
  // characters that no run covers get empty attributes.
  AttributedString(const QString& text, const std::vector<AttributeRun>& runs);

  // The whole text; closes the gap, so that the next edit away from the end
  // moves everything after it. Per-key paths read ranges instead.
  const QString& string() const;
  qsizetype length() const { return m_text.size() - m_gapLength; }
  // The character at index (which must lie in the text).
  QChar characterAt(qsizetype index) const {
    return m_text.at(index < m_gapStart ? index : index + m_gapLength);
  }
  // The characters of range (clamped) without closing the gap.
  QString substring(TextRange range) const;
  // The characters of range (clamped) in one piece: the gap moves out of the
  // range when it lies inside (cheap near the last edit). Valid until the next
  // edit or read that moves the gap (view(), string()).
  QStringView view(TextRange range) const;
  // The characters of range (clamped) as the two stretches on either side of
  // the gap (the second empty when the range does not cross it). Valid until
  // the next edit or call of string().
  std::pair<QStringView, QStringView> pieces(TextRange range) const;

  // The attributes at index (which must lie in the text) and, when asked, the
  // run's full range. An index outside the text gives empty attributes and
  // the range (index, 0).
  Attributes attributesAt(qsizetype index, TextRange* effectiveRange = nullptr) const;
  // The same, with the effective range widened over neighbouring runs that
  // hold equal attributes, within limit.
  Attributes attributesAt(qsizetype index, TextRange* longestEffectiveRange, TextRange limit) const;
  // One attribute at index and the range over which it keeps that value
  // (merging runs), within limit; invalid when the key is missing there.
  QVariant attribute(const QString& key, qsizetype index,
                     TextRange* longestEffectiveRange = nullptr,
                     TextRange limit = {0, kNotFound}) const;

  // Replaces the characters of range (clamped to the text). The new characters
  // take the attributes of the first replaced character, or for an empty
  // range those of the character before it (after it at the start).
  void replaceCharacters(TextRange range, QStringView text);
  void replaceCharacters(TextRange range, const QString& text);
  // Replaces the characters and attributes of range with those of text.
  void replaceCharacters(TextRange range, const AttributedString& text);
  void append(QStringView text, const Attributes& attributes);

  // Attribute edits over a range (clamped to the text).
  void setAttributes(const Attributes& attributes, TextRange range);
  void addAttribute(const QString& key, const QVariant& value, TextRange range);
  void addAttributes(const Attributes& attributes, TextRange range);
  void removeAttribute(const QString& key, TextRange range);
  // Applies recorded edits in one sweep, as if one by one in their order.
  void applyEdits(AttributeEdits edits);

  // Calls fn for each run that meets range, with the run cut to range, in
  // order; fn sets its last argument to stop early.
  void enumerateAttributes(
      TextRange range, const std::function<void(const Attributes&, TextRange, bool&)>& fn) const;
  // Calls fn for each stretch of range over which key keeps one value
  // (invalid where it is missing).
  void enumerateAttribute(const QString& key, TextRange range,
                          const std::function<void(const QVariant&, TextRange, bool&)>& fn) const;

  AttributedString attributedSubstring(TextRange range) const;
  std::size_t runCount() const;

  friend bool operator==(const AttributedString& a, const AttributedString& b);

 private:
  using SetId = std::uint32_t;
  struct Run {
    std::uint32_t length;
    SetId set;  // index into m_sets
  };
  struct Chunk {
    qsizetype length = 0;
    std::vector<Run> runs;
  };
  struct Position {
    std::size_t chunk;
    std::size_t run;
    qsizetype runStart;
  };

  TextRange clamp(TextRange range) const;
  // Gap handling: the gap moved to index (characters in between shift over
  // it); the gap grown to at least length; the gap closed at the end (the
  // string's size is then the text's length, the gap its spare capacity).
  void moveGap(qsizetype index) const;
  void growGap(qsizetype length);
  void closeGap() const;
  // A gap that reaches the buffer's end becomes spare capacity.
  void dropGapAtEnd() const;
  // The whole text becomes text, shared rather than copied, with no gap.
  void takeText(QString text);
  // The characters of range replaced by text (range clamped, runs untouched).
  void replaceText(TextRange range, QStringView text);
  // The index of the string's copy of attributes, entered when new.
  SetId intern(const Attributes& attributes);
  SetId internSet(const Attributes& attributes);
  // The dictionary of an index.
  Attributes setOf(SetId set) const;
  // Frees the dictionaries no run holds once enough were entered. Called
  // before an edit begins, while no index is held outside the runs.
  void sweepSets();
  // Whether two runs can be one (same dictionary, length within bounds).
  static bool canMerge(const Run& a, const Run& b) {
    return a.set == b.set && qsizetype(a.length) + b.length <= kMaxRunLength;
  }
  // Chunk table bookkeeping: a chunk's length changed by delta; chunks were
  // inserted or removed at chunk (the tree above it is rebuilt on the next lookup).
  void resizeChunk(std::size_t chunk, qsizetype delta);
  void chunksChanged(std::size_t chunk) const { m_treeValid = std::min(m_treeValid, chunk); }
  void ensureTree() const;
  // The text index where chunk begins.
  qsizetype chunkStart(std::size_t chunk) const;
  qsizetype totalLength() const;
  // The run holding index (index < length).
  Position locate(qsizetype index) const;
  // Makes index a run boundary; answers the position of the run starting there
  // (one past the last run at the end of the text).
  Position splitAt(qsizetype index);
  void eraseRuns(TextRange range);
  // The runs of range (clamped) replaced by one run of length taking the
  // attributes new characters take.
  void replaceRunsForCharacters(TextRange range, qsizetype length);
  // Inserts a run of interned attributes.
  void insertRun(qsizetype at, qsizetype length, SetId set);
  void mergeAround(std::size_t chunk, std::size_t run);
  void splitChunkIfLarge(std::size_t chunk);
  template <class Edit>
  void editAttributes(TextRange range, Edit edit);
  void replaceRuns(TextRange range, std::vector<Chunk> chunks);
  void insertChunks(Position at, std::vector<Chunk> chunks);

  // Runs a chunk built in bulk holds, leaving room for edits.
  static constexpr std::size_t kRunsPerNewChunk = 96;
  // Runs per chunk before a chunk is split in two: small enough that an edit's
  // shifting inside a chunk stays cheap, large enough that the chunk table of a
  // text with a million runs stays short.
  static constexpr std::size_t kMaxRunsPerChunk = 128;
  static constexpr qsizetype kMaxRunLength = UINT32_MAX;

  // The characters with the gap [m_gapStart, m_gapStart + m_gapLength) in
  // them; a gap at the end is closed (length 0). Closing it changes no
  // character, so the const readers may.
  mutable QString m_text;
  mutable qsizetype m_gapStart = 0;
  mutable qsizetype m_gapLength = 0;
  std::vector<Chunk> m_chunks;
  // Fenwick tree over chunk lengths (1-based); nodes up to m_treeValid are valid.
  mutable std::vector<qsizetype> m_tree;
  mutable std::size_t m_treeValid = 0;
  mutable std::size_t m_hintChunk = 0;  // the chunk of the last lookup: edits tend to stay near
  // The distinct dictionaries (0: the empty one; a deque keeps references
  // stable while entries are added), their hashes, the free slots, and the
  // index by hash. Entries no run holds are freed now and then.
  std::deque<Attributes> m_sets{Attributes()};
  std::vector<std::size_t> m_setHashes{0};
  std::vector<SetId> m_freeSets;
  std::unordered_multimap<std::size_t, SetId> m_setIndex;
  std::size_t m_setLimit = 64;
  // Dictionaries with a link (index | kLinkSet): the index of the rest and the
  // link in UTF-8; free slots have base 0. Their index by hash of both.
  static constexpr SetId kLinkSet = 0x80000000u;
  struct LinkSet {
    SetId base;
    QByteArray link;
  };
  std::deque<LinkSet> m_linkSets;
  std::vector<SetId> m_freeLinkSets;
  std::unordered_multimap<std::size_t, SetId> m_linkIndex;
};

}  // namespace platform

#endif  // PLATFORM_TEXT_ATTRIBUTED_STRING_H_
