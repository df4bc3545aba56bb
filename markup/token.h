// token.h: the node of every parse tree.
//
// A token never holds text: it names a byte range of a source text that the
// caller keeps. A chain is a run of siblings linked by next/prev; the head has
// no prev and its `tail` names the chain's last token, so appending never walks
// the chain. A token's children are one chain headed by `child`. Every token is
// owned by its parent (a top-level chain by whoever holds the head); freeing a
// token frees its children, never its siblings.
//
// Operations given null tokens do nothing and return null. Not thread-safe:
// one tree is used by one thread at a time, but it may be built on one thread
// and freed on another (token storage is described in token_slab.h).
#ifndef MARKUP_TOKEN_H_
#define MARKUP_TOKEN_H_

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "markup/token_kind.h"

struct token;

// A token's offsets and lengths, held in 32 bits (texts are limited to
// kMaxTextBytes) but read as uint64_t, so that all arithmetic on them is done
// in 64 bits as before. The bits are kept as a signed value: a length that
// went below zero reads back exactly as it was set. A value beyond that range
// is stored as INT32_MAX; only output offsets can get there, for outputs
// beyond 2 GiB.
class token_offset {
 public:
  constexpr token_offset() = default;
  constexpr operator uint64_t() const { return static_cast<uint64_t>(int64_t{value_}); }
  constexpr token_offset& operator=(uint64_t v) {
    const auto s = static_cast<int64_t>(v);
    value_ = s >= INT32_MIN && s <= INT32_MAX ? static_cast<int32_t>(s) : INT32_MAX;
    return *this;
  }
  constexpr token_offset& operator+=(uint64_t d) { return *this = uint64_t{*this} + d; }
  constexpr token_offset& operator-=(uint64_t d) { return *this = uint64_t{*this} - d; }
  constexpr token_offset& operator++() { return *this += 1; }
  constexpr token_offset& operator--() { return *this -= 1; }
  constexpr uint64_t operator++(int) {
    const uint64_t was = *this;
    ++*this;
    return was;
  }
  constexpr uint64_t operator--(int) {
    const uint64_t was = *this;
    --*this;
    return was;
  }

 private:
  int32_t value_ = 0;
};

// The largest text the engine parses (2 GiB): every offset into it fits a
// token_offset.
inline constexpr uint64_t kMaxTextBytes = INT32_MAX - 1;

namespace markup {
// Every token lies in the lowest 32 GB of the address space, in a region
// reserved for tokens (token_slab.cpp), 16-byte aligned: a link holds its
// address over 8 in 32 bits, which a load can scale back for free.
inline constexpr unsigned kTokenLinkShift = 3;
inline constexpr std::size_t kTokenAlign = 16;
inline constexpr std::uintptr_t kTokenAddressLimit = std::uintptr_t{1} << (32 + kTokenLinkShift);
}  // namespace markup

// A link to a token, held in 32 bits (the address over 8; 0 is null) but
// read and assigned as a token*.
class token_link {
 public:
  constexpr token_link() = default;
  constexpr token_link(std::nullptr_t) {}  // NOLINT: as a null token*
  operator token*() const {
    return reinterpret_cast<token*>(std::uintptr_t{value_} << markup::kTokenLinkShift);
  }
  token* operator->() const { return *this; }
  explicit operator bool() const { return value_ != 0; }
  token_link& operator=(token* t) {
    const auto at = reinterpret_cast<std::uintptr_t>(t);
    assert(at < markup::kTokenAddressLimit && at % markup::kTokenAlign == 0);
    value_ = static_cast<std::uint32_t>(at >> markup::kTokenLinkShift);
    return *this;
  }
  token_link& operator=(std::nullptr_t) {
    value_ = 0;
    return *this;
  }
  friend bool operator==(token_link a, std::nullptr_t) { return a.value_ == 0; }
  friend bool operator==(token_link a, token_link b) { return a.value_ == b.value_; }

 private:
  std::uint32_t value_ = 0;
};

// 48 bytes. `next` and `child`, which every walk follows, are whole
// pointers; the other links take 32 bits. With `next` and `child` in 32 bits
// as well, walks over a tree no longer in the cache (an export after a 1 MB
// parse) stalled several times longer per token, though cached trees walked
// as fast: the processor seems to fetch ahead only what whole pointers in a
// fetched line name.
struct alignas(markup::kTokenAlign) token {
  token* next;                 // next sibling
  token* child;                // head of the child chain
  uint8_t type;                // token kind, below kind::kind_count
  int8_t may_open;             // nonzero while the token may open a pair
  int8_t may_close;            // nonzero while the token may close a pair
  int8_t unpaired;             // nonzero while no partner has been found
  token_offset start;          // first byte in the source text
  token_offset length;         // source bytes covered
  token_offset output_start;   // offset of the token's HTML output
  token_offset output_length;  // length of that output
  token_link prev;             // previous sibling
  token_link tail;             // on a chain's head: the chain's last token
  token_link partner;          // the token it is paired with
};
static_assert(sizeof(token) == 48, "four tokens fill three cache lines");
static_assert(kind::kind_count <= 256, "a kind fits the type byte");

// --- creation ---------------------------------------------------------------

// New chain of one: may_open, may_close and unpaired are 1. Null when
// allocation fails. Freed by token_drop_tree (or by its parent).
token* token_make(uint16_t type, uint64_t start, uint64_t length);
// Shallow copy with every field (the same links), inserted nowhere.
token* token_clone(const token* t);
// New token of `type` whose child chain is `chain`, spanning it; a null chain
// gives an empty token at offset 0.
token* token_make_parent(token* chain, uint16_t type);

// --- linking ----------------------------------------------------------------

// Links `t` (a token or chain) after the chain headed by `head`.
void token_chain_append(token* head, token* t);
// Appends to the parent's child chain and makes the parent end where its new
// last child ends.
void token_add_child(token* parent, token* child);
// Takes the token out of its chain without freeing anything. When it was the
// head, the caller re-links the parent's child and the new head's tail.
void token_detach(token* t);
// Sets the head's tail of the chain that `t` belongs to.
void token_chain_fix_tail(token* t);

// --- freeing ----------------------------------------------------------------

// Frees the token and all its descendants (iteratively: depth is unbounded).
void token_drop_tree(token* t);
// Frees every token of the chain, each with its descendants.
void token_drop_chain(token* head);
void token_drop_first_child(token* parent);
void token_drop_last_child(token* parent);
// Frees the chain's last token; a chain of one is left alone.
void token_chain_drop_last(token* head);
// Cuts the run first..last out of its chain and frees it. When the run began
// at the head, the caller re-links the parent's child.
void token_drop_run(token* first, token* last);

// --- restructuring ----------------------------------------------------------

// Groups first..last under a new parent of `type` that keeps the first token's
// address (references to it now reach the parent); returns `first`.
token* token_wrap_run(token* first, token* last, uint16_t type);
// Splits the token at every occurrence of byte `c` (not at its last byte); the
// separators belong to no piece. Only `next` links of the pieces are set.
void token_break_at_char(token* t, const char* source, char c);
// Makes start..start+length a token of its own of `type`.
void token_carve_range(token* t, uint64_t start, uint64_t length, uint16_t type);

// --- finding ----------------------------------------------------------------

token* token_child_at_offset(token* parent, uint64_t offset);
token* token_first_child_in_range(token* parent, uint64_t start, uint64_t length);
token* token_last_child_in_range(token* parent, uint64_t start, uint64_t length);

// --- trimming (the range changes; `source` is the text it indexes) -----------

void token_trim_leading_blanks(token* t, const char* source);
void token_trim_trailing_blanks(token* t, const char* source);
void token_trim_blanks(token* t, const char* source);

// --- cursors: `cursor` is the address of a token pointer to advance ----------

// When the token under the cursor has `type`, advances and returns it.
token* token_take_kind(token** cursor, uint16_t type);
// The same for any of `count` kinds given as further (int) arguments.
token* token_take_any_kind(token** cursor, int count, ...);
// Advances until the token under the cursor has `type`, or to null.
void token_skip_to_kind(token** cursor, uint16_t type);
// Advances until the token has one of `count` kinds; count <= 0 runs to null.
void token_skip_to_any_kind(token** cursor, int count, ...);

// --- debug output to standard error ------------------------------------------

void token_describe_at_depth(const token* t, uint16_t depth, const char* source);
void token_describe(const token* t, const char* source);
void token_chain_describe_at_depth(const token* head, uint16_t depth, const char* source);
void token_chain_describe(const token* head, const char* source);

#endif  // MARKUP_TOKEN_H_
