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

// What the inline passes of one parse know of each token kind, and which
// pairing tables (bit i for the i-th table of a pass) could pair something
// in the chain of a token's children (`level`) and in any chain below it
// (`below`), as the delimiter pass leaves them. A table pairs in a chain only
// where the chain holds both an opener and a closer kind of it. Pairing moves
// tokens only within the chain they came from and adds parents of pair kinds,
// so the bits stay true for every table whose opener and closer kinds no
// earlier table makes.
//
// A summary is kept in the token's output range, which no pass reads and
// which is zero until a writer sets it, and only on tokens of no opener kind
// (pairing never turns those into the parent of a run); restore() puts the
// zeros back. Bit 7 stands for any star or underscore.
class opener_summaries {
 public:
  struct summary {
    bool known;
    std::uint8_t level;
    std::uint8_t below;
  };
  static constexpr std::uint8_t kEmphasisMarkers = 0x80;
  // The bits a summary keeps: the tables' and kEmphasisMarkers.
  static constexpr std::uint8_t kSummaryBits = 0x8F;
  // The delimiter pass has a rule for the kind.
  static constexpr std::uint16_t kHasRule = 0x40;
  // The delimiter pass goes on to the children of the kind.
  static constexpr std::uint16_t kDescends = 0x20;
  // Bit i (< 4): the kind opens a pair of table i; bit 8 + i: it closes one.
  static constexpr int kCloserShift = 8;

  opener_summaries();

  // Adds the opener and closer kinds of the next table of the pass (at most
  // four).
  void add_table(const pair_table* table);
  // Bit i when table i may use the bits: no earlier table makes a parent of
  // a kind that opens or closes in it; kEmphasisMarkers when no table makes a
  // star or underscore.
  std::uint8_t usable() const { return usable_; }

  // Sets up the kinds for pairing with the last table of the pass (`last`)
  // by pair_tokens_noting and then resolving emphasis by
  // zrn_engine_resolve_noted_emphasis; false when star and underscore pairs
  // may come from another table (then emphasis is resolved as a whole).
  bool note_emphasis(const pair_table* last);
  // The kinds note_emphasis set up: PAIR_NOTE_OPENER for star and
  // underscore, PAIR_NOTE_NOT_BELOW for code spans and math, kResolveBelow
  // for the kinds of parent the last table makes.
  const std::uint8_t* emphasis_notes() const { return notes_.data(); }
  static constexpr std::uint8_t kResolveBelow = 4;

  // Token kinds are below kPairKindCount; the cast keeps any other value
  // inside the table.
  std::uint16_t of(std::uint16_t type) const { return kind_bits_[static_cast<std::uint8_t>(type)]; }

  // Keeps the summary on `t`, a token whose kind has the bits `own`.
  void put(token* t, std::uint16_t own, std::uint8_t level, std::uint8_t below) {
    if ((own & kOpens) != 0 || t->output_length != 0 || t->output_start != 0) return;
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
  // Opener bits of the tables and kEmphasisMarkers.
  static constexpr std::uint16_t kOpens = 0x8F;
  std::array<std::uint16_t, 256> kind_bits_{};
  std::array<bool, kPairKindCount> made_{};
  std::array<std::uint8_t, 256> notes_{};
  int tables_ = 0;
  std::uint8_t usable_ = 0;
  std::vector<token*> kept_;
};

}  // namespace markup

// The delimiter pass over the tree of one parse.
void zrn_engine_mark_delimiters(zrn_engine* engine, token* tree) noexcept;

// The emphasis pass over the chain and, recursively, its descendants.
void zrn_engine_resolve_emphasis(token* head) noexcept;

// The same two passes for one block of a tree's top level, as the whole-tree
// passes treat it. The delimiter pass returns the bits (kSummaryBits) of
// every token below the block as the pass leaves it; with `summarize`, it
// also keeps a summary for the block and every token below it that has
// children.
std::uint8_t zrn_engine_mark_block_delimiters(zrn_engine* engine, token* block,
                                              markup::opener_summaries& summaries,
                                              bool summarize) noexcept;
// With `summaries`, passes over the parts they show to hold no star or
// underscore.
void zrn_engine_resolve_block_emphasis(token* block, bool summaries = false) noexcept;
// Emphasis resolution of a block whose chains were each paired once, the
// last table by pair_tokens_noting with the kinds of
// opener_summaries::emphasis_notes(): resolves the chains of the containers
// it noted (above `base` on `noted`, which ends at `base`) and of the parents
// made in them, which is what zrn_engine_resolve_block_emphasis changes.
// Every other chain holds no star or underscore pair, or lies in a code span
// or math, which resolution leaves alone. A pair linked in a chain stays in
// it or in a parent made there later: the rest of that chain's pairing may
// wrap a run around the pair, never across it.
void zrn_engine_resolve_noted_emphasis(stack* noted, std::uint64_t base,
                                       const std::uint8_t* notes) noexcept;

#endif  // MARKUP_DELIMITERS_INTERNAL_H_
