// token_rules.h: the shape every writer shares: a table with one rule per
// token kind, and the walk that applies a writer's table to a token chain.
//
// A writer states its rules once, as a constexpr table built from named
// functions; kinds that write a short fixed text use set_text, kinds that
// write nothing, their source or a line end name that form, which the walk
// writes without a call. The walk records in each token the byte range of its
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
// The buffer and length are read once: stores through the text could alias
// the record's fields, which would make the compiler read them again.
inline void put(DString* out, std::string_view text) {
  const std::uint64_t length = out->length, end = length + text.size();
  if (end < out->buffer_size) {
    char* at = out->text;
    if (!text.empty()) std::memcpy(at + length, text.data(), text.size());
    at[end] = '\0';
    out->length = end;
  } else {
    d_string_append_bytes(out, text.data(), text.size());
  }
}

// Writes the output of one token, appending to `out`.
using token_rule = void (*)(DString* out, const char* source, token* t, export_state* state);

// Writes bytes of the source as plain text of the output format.
using text_rule = void (*)(DString* out, std::string_view text);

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

// A line end inside a chain; nothing at the end of its chain.
inline void write_line_end(DString* out, const char*, token* t, export_state*) {
  if (t->next) d_string_append_char(out, '\n');
}

// What the walk does for a kind: call its rule, or do what one of the rules
// above would do without the call.
enum class rule_form : std::uint8_t { call, nothing, source, text, line_end };

struct token_rules {
  std::array<token_rule, kind::kind_count> rules{};
  // One form per value of a token's type byte, so the walk needs no range
  // check: beyond kind_count the form is `call`, whose look-up reports them.
  std::array<rule_form, 256> forms{};
  // The fixed text of kinds whose form is `text`: its bytes, NUL-padded,
  // and its length.
  struct short_text {
    char bytes[15];
    std::uint8_t size;
  };
  std::array<short_text, kind::kind_count> texts{};
  // For chains beyond the depth limit: their markers and text, as text.
  text_rule plain_text = nullptr;

  constexpr void set(std::initializer_list<std::uint16_t> kinds, token_rule rule) {
    for (std::uint16_t k : kinds) {
      rules[k] = rule;
      forms[k] = rule_form::call;
    }
  }
  // The kinds write as write_nothing, write_source or write_line_end does
  // (`form` is not `call` nor `text`), without the call.
  constexpr void set(std::initializer_list<std::uint16_t> kinds, rule_form form) {
    const token_rule rule = form == rule_form::nothing  ? write_nothing
                            : form == rule_form::source ? write_source
                                                        : write_line_end;
    for (std::uint16_t k : kinds) {
      rules[k] = rule;
      forms[k] = form;
    }
  }
  // The kinds write `Text`.
  template <literal Text>
  constexpr void set_text(std::initializer_list<std::uint16_t> kinds) {
    constexpr std::string_view text = Text.view();
    static_assert(text.size() < sizeof(short_text::bytes), "a longer text is a rule of its own");
    for (std::uint16_t k : kinds) {
      rules[k] = write_literal<Text>;
      forms[k] = rule_form::text;
      texts[k] = {};
      std::copy(text.begin(), text.end(), texts[k].bytes);
      texts[k].size = std::uint8_t(text.size());
    }
  }
  // Null for a kind without a rule, or out of range.
  constexpr token_rule operator[](std::uint16_t k) const {
    return k < kind::kind_count ? rules[k] : nullptr;
  }
};

static_assert(kind::kind_count <= 256 && sizeof(token::type) == 1,
              "forms are indexed by the type byte");

void report_unknown_kind(const char* source, const token* t) noexcept;

// Stores an output offset or length as token_offset does. Below 2 GiB, the
// usual case, the value is known to fit and is stored without its range
// check.
inline void set_output_offset(token_offset& field, std::uint64_t value) noexcept {
  if (value <= std::uint64_t{INT32_MAX}) [[likely]]
    field = value;
  else
    field = value;
}

// One token through `rules` (none of the pointers null), its output range
// recorded in it when `record`.
inline void write_token_with(const token_rules& rules, DString* out, const char* source, token* t,
                             export_state* state, bool record) noexcept {
  if (record) set_output_offset(t->output_start, out->length);
  const std::uint8_t k = t->type;
  // The forms in the order of their frequency in a document.
  const rule_form form = rules.forms[k];
  if (form == rule_form::source) [[likely]] {
    put(out, std::string_view(source + t->start, t->length));
  } else if (form == rule_form::call) {
    try {
      if (token_rule rule = rules[k]) [[likely]]
        rule(out, source, t, state);
      else
        report_unknown_kind(source, t);
    } catch (...) {
    }
  } else if (form == rule_form::nothing) {
  } else if (form == rule_form::line_end) {
    if (t->next) d_string_append_char(out, '\n');
  } else {
    // All 15 bytes of a text at once when they fit: the text and its NUL
    // padding, which ends the output.
    const token_rules::short_text& text = rules.texts[k];
    const std::uint64_t length = out->length;
    if (length + sizeof text.bytes < out->buffer_size) {
      std::memcpy(out->text + length, text.bytes, sizeof text.bytes);
      out->length = length + text.size;
    } else {
      put(out, std::string_view(text.bytes, text.size));
    }
  }
  if (record) set_output_offset(t->output_length, out->length - std::uint64_t{t->output_start});
}

// One token through `rules`, its output range recorded in it.
inline void export_token_with(const token_rules& rules, DString* out, const char* source, token* t,
                              export_state* state) noexcept {
  if (!out || !source || !t || !state) return;
  write_token_with(rules, out, source, t, state, state->record_output_ranges);
}

// Tokens lie in their slabs mostly in the order the walk visits them, but
// the hardware's prefetch stops at page ends: each token visited asks for
// the memory three pages past it (a prefetch of an unmapped address is
// dropped, never a fault).
inline void prefetch_tokens_after(const token* t) noexcept {
  constexpr std::uintptr_t kAhead = 12288;
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(t) + kAhead));
}

// The walk's look ahead at the next block: its first 2 KiB of tokens, as the
// tokens after them are asked for one by one by prefetch_tokens_after. Asking
// for the whole block at once stalls on the memory system's queue.
inline void prefetch_block_start(const token* block) noexcept { prefetch_ahead_of<2048>(block); }

// The source bytes from the start of `head` to the end of its chain.
std::string_view chain_source(const char* source, const token* head) noexcept;

// The chain under the root, which holds the blocks: a tree written long
// after it was made is mostly out of the cache, so each block's first tokens
// are asked for while the one before it is written. Out of line, as it runs
// once per export, so that the walks of the other chains stay small.
[[gnu::noinline]] inline void export_blocks_with(const token_rules& rules, DString* out,
                                                 const char* source, token* head,
                                                 export_state* state, bool record) noexcept {
  for (token* t = head; t; t = t->next) {
    prefetch_block_start(t->next);
    prefetch_tokens_after(t);
    if (state->skip_count > 0) [[unlikely]] {
      --state->skip_count;
      continue;
    }
    write_token_with(rules, out, source, t, state, record);
  }
}

// A chain from `head` on, one level deeper. Beyond the depth limit the chain's
// source is written as plain text, so that no text is lost.
inline void export_chain_with(const token_rules& rules, DString* out, const char* source,
                              token* head, export_state* state) noexcept {
  if (!out || !source || !state) return;
  if (state->depth >= kExportDepthLimit) {
    if (head && rules.plain_text) rules.plain_text(out, chain_source(source, head));
    return;
  }
  const bool blocks = state->depth == 1;
  const bool record = state->record_output_ranges;
  ++state->depth;
  if (blocks) {
    export_blocks_with(rules, out, source, head, state, record);
    --state->depth;
    return;
  }
  for (token* t = head; t; t = t->next) {
    prefetch_tokens_after(t);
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
