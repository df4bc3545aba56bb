// token_rules.h: the shape every writer shares: a table with one rule per
// token kind, and the walk that applies a writer's table to a token chain.
//
// A writer states its rules once, as a constexpr table built from named
// functions; kinds that write a fixed text use write_literal, kinds that write
// nothing write_nothing. The walk records in each token the byte range of its
// output (output_start, output_length) unless the state says no one reads
// them, obeys the export_state's skip count
// and depth limit (deeper chains are written as plain text), and reports a
// kind without a rule on standard error.
#ifndef MARKUP_WRITERS_TOKEN_RULES_H_
#define MARKUP_WRITERS_TOKEN_RULES_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "markup/d_string.h"
#include "markup/export_state.h"
#include "markup/token.h"
#include "markup/token_kind.h"
#include "markup/token_slab_internal.h"

namespace markup {

// Appends bytes; the common case (room in the buffer) stays inline.
inline void put(DString* out, std::string_view text) {
  if (out->length + text.size() < out->buffer_size) {
    if (!text.empty()) std::memcpy(out->text + out->length, text.data(), text.size());
    out->length += text.size();
    out->text[out->length] = '\0';
  } else {
    d_string_append_bytes(out, text.data(), text.size());
  }
}

// Writes the output of one token, appending to `out`.
using token_rule = void (*)(DString* out, const char* source, token* t, export_state* state);

// Writes bytes of the source as plain text of the output format.
using text_rule = void (*)(DString* out, std::string_view text);

struct token_rules {
  std::array<token_rule, kind::kind_count> rules{};
  // For chains beyond the depth limit: their markers and text, as text.
  text_rule plain_text = nullptr;

  constexpr void set(std::initializer_list<std::uint16_t> kinds, token_rule rule) {
    for (std::uint16_t k : kinds) rules[k] = rule;
  }
  // Null for a kind without a rule, or out of range.
  constexpr token_rule operator[](std::uint16_t k) const {
    return k < kind::kind_count ? rules[k] : nullptr;
  }
};

// A string literal usable as a template argument: write_literal<"<em>">.
template <std::size_t N>
struct literal {
  constexpr literal(const char (&text)[N]) { std::copy_n(text, N, chars); }
  constexpr std::string_view view() const { return {chars, N - 1}; }
  char chars[N];
};

template <literal Text>
void write_literal(DString* out, const char*, token*, export_state*) {
  put(out, Text.view());
}

inline void write_nothing(DString*, const char*, token*, export_state*) {}

// The token's own source bytes, unchanged.
inline void write_source(DString* out, const char* source, token* t, export_state*) {
  put(out, std::string_view(source + t->start, t->length));
}

void report_unknown_kind(const char* source, const token* t) noexcept;

// One token through `rules` (none of the pointers null), its output range
// recorded in it when `record`.
inline void write_token_with(const token_rules& rules, DString* out, const char* source, token* t,
                             export_state* state, bool record) noexcept {
  if (record) t->output_start = out->length;
  try {
    if (token_rule rule = rules[t->type]) [[likely]]
      rule(out, source, t, state);
    else
      report_unknown_kind(source, t);
  } catch (...) {
  }
  if (record) t->output_length = out->length - t->output_start;
}

// One token through `rules`, its output range recorded in it.
inline void export_token_with(const token_rules& rules, DString* out, const char* source, token* t,
                              export_state* state) noexcept {
  if (!out || !source || !t || !state) return;
  write_token_with(rules, out, source, t, state, state->record_output_ranges);
}

// The source bytes from the start of `head` to the end of its chain.
std::string_view chain_source(const char* source, const token* head) noexcept;

// A chain from `head` on, one level deeper. Beyond the depth limit the chain's
// source is written as plain text, so that no text is lost.
inline void export_chain_with(const token_rules& rules, DString* out, const char* source,
                              token* head, export_state* state) noexcept {
  if (!out || !source || !state) return;
  if (state->depth >= kExportDepthLimit) {
    if (head && rules.plain_text) rules.plain_text(out, chain_source(source, head));
    return;
  }
  // The chain under the root holds the blocks: a tree written long after it
  // was made is mostly out of the cache, so each block's memory is asked for
  // while the one before it is written.
  const bool blocks = state->depth == 1;
  const bool record = state->record_output_ranges;
  ++state->depth;
  for (token* t = head; t; t = t->next) {
    if (blocks) prefetch_ahead_of(t->next);
    if (state->skip_count > 0) [[unlikely]] {
      --state->skip_count;
      continue;
    }
    write_token_with(rules, out, source, t, state, record);
  }
  --state->depth;
}

}  // namespace markup

#endif  // MARKUP_WRITERS_TOKEN_RULES_H_
