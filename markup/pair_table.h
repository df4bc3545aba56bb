// pair_table.h: rules that say which token kinds open and close which pairs,
// and the walk that pairs the inline tokens of a tree by those rules.
//
// A table is one fixed block of cells indexed by token kind (all kinds are
// below 230): opener and closer flags per kind, the pair kind per
// (opener, closer), and three options per pair kind. Options belong to the
// pair kind: a rule sets the options it names and clears none.
//
// Not thread-safe; a table is read-only once built and may then be shared.
#ifndef MARKUP_PAIR_TABLE_H_
#define MARKUP_PAIR_TABLE_H_

#include <cstdint>

#include "markup/stack.h"
#include "markup/token.h"

// Options of a pair kind (bits of a rule's option number).
enum : std::uint16_t {
  PAIR_ALLOW_EMPTY = 1,  // the opener may be directly followed by its closer
  PAIR_SAME_LENGTH = 2,  // opener and closer must have the same length
  PAIR_MAKE_PARENT = 4   // the run from opener to closer is wrapped in a parent
};

inline constexpr int kPairKindCount = 230;

// Bits of pair_table::role.
enum : std::uint8_t { PAIR_ROLE_OPENS = 1, PAIR_ROLE_CLOSES = 2 };

struct pair_table {
  std::uint16_t opener[kPairKindCount];
  std::uint16_t closer[kPairKindCount];
  std::uint16_t pair_kind[kPairKindCount][kPairKindCount];
  std::uint16_t allow_empty[kPairKindCount];
  std::uint16_t same_length[kPairKindCount];
  std::uint16_t make_parent[kPairKindCount];
  // Per kind byte: PAIR_ROLE_OPENS and PAIR_ROLE_CLOSES as the rules give them.
  std::uint8_t role[256];
};

// New empty table; null when it cannot be allocated. Free with pair_table_free.
pair_table* pair_table_new() noexcept;
void pair_table_free(pair_table* table) noexcept;

// Adds the rule: `opener` followed by `closer` pairs as `pair_kind` with the
// options given. Kinds at or above 230 are ignored.
void pair_table_add(pair_table* table, std::uint16_t opener, std::uint16_t closer,
                    std::uint16_t pair_kind, std::uint16_t options) noexcept;

// Pairs the tokens of the container's child chain and, first, of every
// descendant. `open` is scratch shared by the calls of one pass (it is left
// with the count it had); depth is 0 from outside, and nothing happens at
// depth 1000.
void pair_tokens_in_tree(token* container, const pair_table* table, stack* open,
                         std::uint16_t depth) noexcept;

// Bits of the per-kind table that pair_tokens_noting reads (256 entries).
enum : std::uint8_t {
  PAIR_NOTE_OPENER = 1,     // note the chains where a pair this kind opens is linked
  PAIR_NOTE_NOT_BELOW = 2,  // note nothing below a token of this kind
};

// pair_tokens_in_tree that also pushes on `noted` each container
// (`container` or a token below it) in whose own chain it links a pair opened
// by a kind with PAIR_NOTE_OPENER, except below tokens of a kind with
// PAIR_NOTE_NOT_BELOW. A container comes after every container below it.
void pair_tokens_noting(token* container, const pair_table* table, stack* open,
                        const std::uint8_t* notes, stack* noted, std::uint16_t depth = 0) noexcept;

// Makes each token the other's partner and clears both `unpaired` flags;
// nothing when either is null.
void token_pair_link(token* a, token* b) noexcept;

#endif  // MARKUP_PAIR_TABLE_H_
