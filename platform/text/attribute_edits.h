// attribute_edits.h: attribute edits recorded over a text, to be applied to
// an AttributedString in one sweep (AttributedString::applyEdits) with the
// result of applying them one by one, in order. Positions past 2^32 - 1 are
// cut there: a text as long as that takes its edits one by one. A pass that styles a range
// token by token records its edits here instead of splitting and merging runs
// for each token.
#ifndef PLATFORM_TEXT_ATTRIBUTE_EDITS_H_
#define PLATFORM_TEXT_ATTRIBUTE_EDITS_H_

#include <QString>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/text/text_values.h"

namespace platform {

// An allocator whose default construction leaves trivial elements as they
// are: a vector grown by resize is then written once, by its user.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

class AttributeEdits {
 public:
  // fallback: the font addFontTraits starts from where a character has none.
  explicit AttributeEdits(Font fallback = {}) : m_fallback(std::move(fallback)) {}

  void addAttribute(const QString& key, const QVariant& value, TextRange range);
  void removeAttribute(const QString& key, TextRange range);
  // Adds traits to the font (attr::font) of each character of range.
  void addFontTraits(std::uint32_t traits, TextRange range);

  // Edits recorded between beginSequence and endSequence, all over one range,
  // kept to be recorded again over another range by replay: the same as
  // making those edits again there.
  class Sequence {
   public:
    bool isEmpty() const { return m_steps.empty(); }

   private:
    friend class AttributeEdits;
    struct Step {
      std::uint32_t value;
      std::uint16_t channel;
      std::uint8_t kind;
    };
    std::vector<Step> m_steps;
  };
  void beginSequence(Sequence* sequence) { m_sequence = sequence; }
  void endSequence() { m_sequence = nullptr; }
  void replay(const Sequence& sequence, TextRange range);

  // Records other's edits after these, as if made here in the same order.
  // Other's sequences do not carry over.
  void append(const AttributeEdits& other);
  // The same for each of parts in turn; with as many edits as a sweep
  // part (see below), each part is copied on its own thread.
  void append(std::span<const AttributeEdits> parts);

  // The sweep runs in parts of at least this many edits (32 Ki by
  // default), each part on its own thread, up to four; the result is the same.
  void setSweepPartEdits(std::size_t edits) { m_sweepPartEdits = edits; }

  bool isEmpty() const { return m_edits.empty(); }
  std::size_t size() const { return m_edits.size(); }
  void reserve(std::size_t edits) { m_edits.reserve(edits); }

 private:
  friend class AttributedString;
  enum class Kind : std::uint8_t { set, remove, traits };
  // Positions are cut to 32 bits: texts as long as that are styled edit by edit.
  struct Edit {
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t value;    // set: index into m_values; traits: the trait mask
    std::uint16_t channel;  // index of the key
    Kind kind;
  };
  void record(TextRange range, std::uint32_t channel, Kind kind, std::uint32_t value);

  std::uint32_t channelOf(const QString& key);
  // The index of an equal value among the channel's recent ones, or a new one.
  std::uint32_t valueIndex(std::uint32_t channel, const QVariant& value);

  Font m_fallback;
  std::vector<Edit, UninitializedAllocator<Edit>> m_edits;
  std::vector<QString> m_keys;
  std::vector<QVariant> m_values;
  std::vector<std::uint16_t> m_valueChannels;  // the channel of each value
  // Per channel, the last few distinct values (indices into m_values): passes
  // set the same colours and fonts over and over.
  std::vector<std::vector<std::uint32_t>> m_recent;
  Sequence* m_sequence = nullptr;
  std::size_t m_sweepPartEdits = std::size_t(1) << 15;
};

}  // namespace platform

#endif  // PLATFORM_TEXT_ATTRIBUTE_EDITS_H_
