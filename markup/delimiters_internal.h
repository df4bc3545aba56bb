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
#include <vector>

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

// Which pairing tables (bit i for the i-th table of a pass) have an opener
// kind among the children of a token (`level`) and among all its
// descendants (`below`), as the delimiter pass leaves them. Pairing moves
// tokens only within the chain they came from and adds parents of pair kinds,
// so the bits stay true for every table whose openers no earlier table makes.
//
// A summary is kept in the token's output range, which no pass reads and
// which is zero until a writer sets it, and only on tokens of no opener kind
// (pairing never turns those into the parent of a run); restore() puts the
// zeros back. Bit 7 stands for the star and underscore.
class opener_summaries {
 public:
  struct summary {
    bool known;
    std::uint8_t level;
    std::uint8_t below;
  };
  static constexpr std::uint8_t kEmphasisMarkers = 0x80;

  // Bit i of `table_bits[k]`: kind k opens a pair of table i.
  std::array<std::uint8_t, kPairKindCount> table_bits{};

  void put(token* t, std::uint8_t level, std::uint8_t below) {
    if (t->type >= kPairKindCount || table_bits[t->type] != 0 || t->output_length != 0 ||
        t->output_start != 0) {
      return;
    }
    t->output_start = kKeptStart;
    t->output_length = kKept | std::uint64_t{below} << 8 | level;
    kept_.push_back(t);
  }
  // Only for the tokens of a block between its delimiter pass and restore().
  static summary find(const token* t) {
    const std::uint64_t v = t->output_length;
    if ((v & ~std::uint64_t{0xFFFF}) != kKept || t->output_start != kKeptStart) {
      return {false, 0, 0};
    }
    return {true, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  }
  void restore() {
    for (token* t : kept_) {
      t->output_start = 0;
      t->output_length = 0;
    }
    kept_.clear();
  }

 private:
  static constexpr std::uint64_t kKept = std::uint64_t{1} << 16;
  static constexpr std::uint64_t kKeptStart = static_cast<std::uint64_t>(-2);
  std::vector<token*> kept_;
};

}  // namespace markup

// The delimiter pass over the tree of one parse.
void zrn_engine_mark_delimiters(zrn_engine* engine, token* tree) noexcept;

// The emphasis pass over the chain and, recursively, its descendants.
void zrn_engine_resolve_emphasis(token* head) noexcept;

// The same two passes for one block of a tree's top level, as the whole-tree
// passes treat it. The delimiter pass adds to `kinds`, when given, the kind
// of every token below the block as the pass leaves it, and to `summaries`,
// when given, a summary for the block and every token below it that has
// children.
void zrn_engine_mark_block_delimiters(zrn_engine* engine, token* block,
                                      markup::kind_set* kinds = nullptr,
                                      markup::opener_summaries* summaries = nullptr) noexcept;
// With `summaries`, passes over the parts they show to hold no star or
// underscore.
void zrn_engine_resolve_block_emphasis(token* block, bool summaries = false) noexcept;

#endif  // MARKUP_DELIMITERS_INTERNAL_H_
