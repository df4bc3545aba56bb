/*
 * Checks that a rule table gives the same output whether a rule is stored as a form the chain walk
 * carries out itself or as a function it has to call. kForms and kCalls hold the same rules in
 * those two ways, and export_chain_with takes either one. The rule numbered writes its children by
 * walking again with the table that current points to, so a test sets current to the table it
 * passes before it starts a walk. The last test compares both tables on random chains, byte by
 * byte and range by range.
 */
#include "markup/writers/token_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "markup/d_string.h"
#include "markup/export_state.h"
#include "markup/token.h"
#include "markup/token_kind.h"
#include "markup/writers/shared_rules.h"

namespace {

using markup::token_rules;

// The same writing as the rules the walk writes itself, as calls it cannot
// recognise.
void called_source(DString* out, const char* source, token* t, export_state* state) {
  markup::write_source(out, source, t, state);
}
void called_nothing(DString*, const char*, token*, export_state*) {}
void called_line_end(DString* out, const char* source, token* t, export_state* state) {
  markup::write_line_end(out, source, t, state);
}
void called_text(DString* out, const char*, token*, export_state*) { markup::put(out, "<em>"); }
// This text and the one above must equal the literals that kForms gives to set_text, or the
// comparison of the two tables fails.
void called_long_text(DString* out, const char*, token*, export_state*) {
  markup::put(out, "fourteen bytes");
}
// A rule of its own: writes the kind's number and its children.
void numbered(DString* out, const char* source, token* t, export_state* state);

// Built at compile time by calling the lambda on the spot. Kinds not listed here, such as
// strongOpen, have no rule.
constexpr token_rules kForms = [] {
  token_rules r;
  r.set({kind::text}, markup::rule_form::source);
  r.set({kind::tableCellSeparator}, markup::rule_form::nothing);
  r.set({kind::lineEnd}, markup::rule_form::line_end);
  r.set_text<"<em>">({kind::emphasisOpen});
  r.set_text<"fourteen bytes">({kind::colon});
  r.set({kind::paragraph}, numbered);
  return r;
}();

constexpr token_rules kCalls = [] {
  token_rules r;
  r.set({kind::text}, called_source);
  r.set({kind::tableCellSeparator}, called_nothing);
  r.set({kind::lineEnd}, called_line_end);
  r.set({kind::emphasisOpen}, called_text);
  r.set({kind::colon}, called_long_text);
  r.set({kind::paragraph}, numbered);
  return r;
}();

// Null until a test sets it; numbered dereferences it as soon as a token has a child.
const token_rules* current = nullptr;

void numbered(DString* out, const char* source, token* t, export_state* state) {
  markup::put(out, "#");
  markup::put(out, std::to_string(t->type));
  if (t->child) markup::export_chain_with(*current, out, source, t->child, state);
}

TEST(TokenRules, FormsAreRecognised) {
  EXPECT_EQ(kForms.forms[kind::text], markup::rule_form::source);
  EXPECT_EQ(kForms.forms[kind::tableCellSeparator], markup::rule_form::nothing);
  EXPECT_EQ(kForms.forms[kind::lineEnd], markup::rule_form::line_end);
  EXPECT_EQ(kForms.forms[kind::emphasisOpen], markup::rule_form::text);
  EXPECT_EQ(kForms.forms[kind::paragraph], markup::rule_form::call);
  // Nothing in kCalls may be recognised, kinds without a rule included; otherwise the comparison
  // would run the inline path on both sides.
  for (std::uint16_t k = 0; k < kind::kind_count; ++k)
    EXPECT_EQ(kCalls.forms[k], markup::rule_form::call) << k;
  for (std::uint16_t k = kind::kind_count; k < kForms.forms.size(); ++k)
    EXPECT_EQ(kForms.forms[k], markup::rule_form::call) << k;
}

// A type byte beyond the kinds, at the root and a level deeper: reported,
// nothing written, its range empty, and the tokens around it written.
TEST(TokenRules, TypeBeyondTheKindsIsReported) {
  const std::string source = "abcdef";
  current = &kForms;
  for (const std::int16_t depth : {1, 2}) {
    // The three tokens cover ab, cd and ef. With the middle one unwritable, the output is abef,
    // and its empty range starts at 2, right after ab.
    token* head = token_make(kind::text, 0, 2);
    token* odd = token_make(kind::text, 2, 2);
    odd->type = 255;
    token_chain_append(head, odd);
    token_chain_append(head, token_make(kind::text, 4, 2));
    DString* out = d_string_new("");
    export_state state{};
    state.depth = depth;
    state.record_output_ranges = true;
    testing::internal::CaptureStderr();
    markup::export_chain_with(kForms, out, source.c_str(), head, &state);
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty()) << depth;
    EXPECT_STREQ(out->text, "abef") << depth;
    EXPECT_EQ(std::uint64_t{odd->output_start}, 2u) << depth;
    EXPECT_EQ(std::uint64_t{odd->output_length}, 0u) << depth;
    EXPECT_EQ(state.depth, depth);
    d_string_free(out, true);
    token_drop_chain(head);
  }
}

// Seeded random chains (nested a level deep, with kinds of every form, one
// without a rule, and skip counts) written through both tables into outputs
// with little room, so that writing inline and growing the buffer both
// happen: the same bytes, the NUL behind them, and the same output ranges.
TEST(TokenRules, WrittenFormsMatchCalledRules) {
  const std::uint16_t kinds[] = {
      kind::text,  kind::tableCellSeparator, kind::lineEnd,   kind::emphasisOpen,
      kind::colon, kind::paragraph,          kind::strongOpen};
  std::string source;
  for (int i = 0; i < 400; ++i) source += char('a' + i % 26);
  std::uint32_t seed = 7;
  // A linear congruential generator modulo 2^32 with a fixed seed, so every run tests the same
  // chains. The high 16 bits are returned because the low bits of such a generator repeat after
  // short periods.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  testing::internal::CaptureStderr();  // the kind without a rule is reported
  for (int round = 0; round < 500; ++round) {
    // Flat list of the round's tokens, children included, for reading their ranges; the chain from
    // head is what gets dropped at the end.
    std::vector<token*> made;
    auto make = [&] {
      const std::uint16_t k = kinds[next() % std::size(kinds)];
      const std::uint64_t length = next() % 40;
      // Keeps the token inside the source: with length 39 the start is at most 360, so the end is
      // at most 399 of 400.
      token* t = token_make(k, next() % (source.size() - length), length);
      made.push_back(t);
      return t;
    };
    token* head = make();
    const std::size_t count = next() % 30;
    for (std::size_t i = 0; i < count; ++i) {
      token* t = make();
      if (t->type == kind::paragraph)
        for (std::size_t c = next() % 4; c > 0; --c) token_add_child(t, make());
      token_chain_append(head, t);
    }
    const std::int16_t skip = next() % 8 == 0 ? std::int16_t(1 + next() % 3) : 0;
    const std::uint64_t short_of_full = 1 + next() % 20;
    std::string outputs[2];
    std::vector<std::uint64_t> ranges[2];
    for (int side = 0; side < 2; ++side) {
      current = side == 0 ? &kForms : &kCalls;
      DString* out = d_string_new("");
      // Subtracting up to 20 from the size below must leave a positive length.
      ASSERT_GT(out->buffer_size, 21u);
      // A nearly full buffer.
      out->length = out->buffer_size - short_of_full;
      std::memset(out->text, '.', out->length);
      out->text[out->length] = '\0';
      const std::uint64_t before = out->length;
      export_state state{};
      state.depth = 1;
      state.record_output_ranges = true;
      state.skip_count = skip;
      markup::export_chain_with(*current, out, source.c_str(), head, &state);
      ASSERT_EQ(out->text[out->length], '\0');
      outputs[side].assign(out->text + before, out->length - before);
      for (token* t : made) {
        ranges[side].push_back(t->output_start);
        ranges[side].push_back(t->output_length);
        // Cleared so that the second table cannot match by leaving the first table's ranges in
        // place.
        t->output_start = 0;
        t->output_length = 0;
      }
      d_string_free(out, true);
    }
    EXPECT_EQ(outputs[0], outputs[1]) << "round " << round;
    EXPECT_EQ(ranges[0], ranges[1]) << "round " << round;
    token_drop_chain(head);
  }
  testing::internal::GetCapturedStderr();
}

}  // namespace
