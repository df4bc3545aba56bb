// delimiters_internal.h: the inline delimiter rules and emphasis resolution.
//
// Between block parsing and pairing, one pass decides from the bytes around
// each delimiter whether it may open a pair, close one, or neither, and turns
// some delimiters into other kinds (an apostrophe inside a word, a hyphen that
// is no dash, a short superscript). After pairing, a second pass turns matched
// star and underscore pairs into emphasis and strong emphasis.
#ifndef MARKUP_DELIMITERS_INTERNAL_H_
#define MARKUP_DELIMITERS_INTERNAL_H_

#include <array>
#include <cstdint>

#include "markup/engine.h"
#include "markup/pair_table.h"
#include "markup/token.h"

namespace markup {

// A set of token kinds (those a pairing table can name).
class kind_set {
 public:
  void add(std::uint16_t k) {
    if (k < kPairKindCount) bits_[k / 64] |= std::uint64_t{1} << (k % 64);
  }
  bool has(std::uint16_t k) const {
    return k < kPairKindCount && (bits_[k / 64] >> (k % 64) & 1) != 0;
  }
  bool intersects(const kind_set& other) const {
    for (std::size_t i = 0; i < bits_.size(); ++i) {
      if ((bits_[i] & other.bits_[i]) != 0) return true;
    }
    return false;
  }

 private:
  std::array<std::uint64_t, (kPairKindCount + 63) / 64> bits_{};
};

}  // namespace markup

// The delimiter pass over the tree of one parse.
void zrn_engine_mark_delimiters(zrn_engine* engine, token* tree) noexcept;

// The emphasis pass over the chain and, recursively, its descendants.
void zrn_engine_resolve_emphasis(token* head) noexcept;

// The same two passes for one block of a tree's top level, as the whole-tree
// passes treat it. The delimiter pass adds to `kinds`, when given, the kind
// of every token below the block as the pass leaves it.
void zrn_engine_mark_block_delimiters(zrn_engine* engine, token* block,
                                      markup::kind_set* kinds = nullptr) noexcept;
void zrn_engine_resolve_block_emphasis(token* block) noexcept;

#endif  // MARKUP_DELIMITERS_INTERNAL_H_
