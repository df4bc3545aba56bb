/*
 * Checks accepting and rejecting of critic markup, on whole texts and on byte ranges, and the
 * token tree behind it. The rewrites edit a DString in place, so a fresh string is made for each
 * expected result in the tables. Accepting keeps additions and drops deletions, rejecting does the
 * opposite, and both keep highlighted text and drop comments. Markers that form no pair stay in
 * the text, apart from a lone substitution divider, which is removed.
 */
#include "markup/critic.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The text after one of the whole-text rewrites.
std::string rewritten(const std::string& text, void (*rewrite)(DString*)) {
  // Works on a private copy, so the same input can be accepted and then rejected. The result is
  // read up to the first NUL.
  DString* s = d_string_new(text.c_str());
  rewrite(s);
  std::string out = s->text;
  d_string_free(s, true);
  return out;
}

std::string accept(const std::string& text) { return rewritten(text, critic_accept_all); }
std::string reject(const std::string& text) { return rewritten(text, critic_reject_all); }

TEST(Critic, AcceptAndReject) {
  // Spaces around a change are kept: rejecting "a {++b++} c" leaves two spaces between a and c.
  // Rejecting an outer addition drops everything nested in it, as in the last row.
  static const struct {
    const char* text;
    const char* accepted;
    const char* rejected;
  } cases[] = {
      {"a {++b++} c", "a b c", "a  c"},
      {"a {--b--} c", "a  c", "a b c"},
      {"a {~~old~>new~~} c", "a new c", "a old c"},
      {"x{++add++}y{--del--}z{~~o~>n~~}", "xaddyzn", "xydelzo"},
      {"a {==mark==} b", "a mark b", "a mark b"},
      {"a {>>note<<} b", "a  b", "a  b"},
      {"open {++ only", "open {++ only", "open {++ only"},
      {"stray ~> divider", "stray  divider", "stray  divider"},
      {"kept \\{++ marker++}", "kept \\{++ marker++}", "kept \\{++ marker++}"},
      {"e{++++}f", "ef", "ef"},
      {"{==hi==}{>>c<<}", "hi", "hi"},
      {"plain text", "plain text", "plain text"},
      {"{++a {==b==} c++}", "a b c", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accept(c.text), c.accepted) << c.text;
    EXPECT_EQ(reject(c.text), c.rejected) << c.text;
  }
}

TEST(Critic, RangeEditsOnlyInsideTheRange) {
  const std::string text = "{++a++} {++b++}";
  DString* s = d_string_new(text.c_str());
  // The second change takes bytes 8 to 14, which is start 8 and length 7. Editing it first leaves
  // the offsets of the first change, 0 to 6, valid for the next call.
  critic_accept_range(s, 8, 7);
  EXPECT_STREQ(s->text, "{++a++} b");
  critic_reject_range(s, 0, 7);
  EXPECT_STREQ(s->text, " b");
  critic_reject_range(s, 0, std::size_t(-1));  // to the end; nothing left to do
  EXPECT_STREQ(s->text, " b");
  d_string_free(s, true);
}

// Ranges cut inside changes, past the end or to the end; nested, unclosed and
// crossed markers; several changes with kept text between, before and after.
TEST(Critic, RangeRewrites) {
  constexpr std::size_t kRest = std::size_t(-1);
  // A change is rewritten only when its markers lie wholly inside the range. With start 3 the
  // opener of the first addition is cut, so that addition stays, while length 100 simply runs to
  // the end. In "{~~a~>b~>c~~}" the last divider splits old from new, giving "c" or "ab". For
  // crossed markers the pair that closes first wins, and the leftover markers stay as text.
  static const struct {
    const char* text;
    std::size_t start, length;
    const char* accepted;
    const char* rejected;
  } cases[] = {
      {"{++a++} x {--b--} y {~~c~>d~~} z", 0, kRest, "a x  y d z", " x b y c z"},
      {"{++a++} x {--b--} y {~~c~>d~~} z", 8, 9, "{++a++} x  y {~~c~>d~~} z",
       "{++a++} x b y {~~c~>d~~} z"},
      {"{++a++} x {--b--} tail", 0, 17, "a x  tail", " x b tail"},
      {"{++a++} x {--b--} tail", 3, 100, "{++a++} x  tail", "{++a++} x b tail"},
      {"{++a++} {++b++}", 5, 10, "{++a++} b", "{++a++} "},
      {"{++a++} {++b++}", 15, kRest, "{++a++} {++b++}", "{++a++} {++b++}"},
      {"{++a++} {++b++}", 40, 2, "{++a++} {++b++}", "{++a++} {++b++}"},
      {"{++a++} {++b++}", 0, 0, "{++a++} {++b++}", "{++a++} {++b++}"},
      {"a{==b==}c", 2, 5, "a{==b==}c", "a{==b==}c"},
      {"{~~a~>b", 0, kRest, "{~~ab", "{~~ab"},
      {"{~~ab~~}", 0, kRest, "ab", ""},
      {"{~~a~>b~>c~~}", 0, kRest, "c", "ab"},
      {"{~~a~>b~~}{~~c~>d~~}", 0, kRest, "bd", "ac"},
      {"{++a {--b--} c++}", 0, kRest, "a  c", ""},
      {"{++a {~~b~>c~~} d++}", 0, kRest, "a c d", ""},
      {"{++a {--b++} c--}", 0, kRest, "a {--b c--}", " c--}"},
      {"{++++}{----}{~~~>~~}", 0, kRest, "", ""},
      {"head {++\xc3\xa9++}{>>\xe2\x82\xac<<}\n{--\xf0\x9f\x98\x80--} end", 0, kRest,
       "head \xc3\xa9\n end", "head \n\xf0\x9f\x98\x80 end"},
  };
  for (const auto& c : cases) {
    for (const bool accepting : {true, false}) {
      DString* s = d_string_new(c.text);
      (accepting ? critic_accept_range : critic_reject_range)(s, c.start, c.length);
      const char* want = accepting ? c.accepted : c.rejected;
      // Comparing by length catches a wrong length field that a C string comparison would miss;
      // the terminator is checked separately below.
      EXPECT_EQ(std::string(s->text, s->length), want)
          << c.text << " at " << c.start << "+" << c.length
          << (accepting ? " accepted" : " rejected");
      EXPECT_EQ(s->text[s->length], '\0');
      d_string_free(s, true);
    }
  }
}

TEST(Critic, ParseMakesChangeTokens) {
  const char* text = "{~~a~>b~~} z";
  token* root = critic_parse(text, 0, 12);
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->child, nullptr);
  EXPECT_EQ(root->child->type, changeSubstitution);
  // Three bytes of opener, a, two of divider, b and three of closer make 10; the trailing " z" is
  // outside the change.
  EXPECT_EQ(root->child->length, 10u);
  bool divider_inside = false;
  for (const token* c = root->child->child; c; c = c->next)
    divider_inside = divider_inside || c->type == markSubstitutionDivider;
  EXPECT_TRUE(divider_inside);
  token_drop_tree(root);
  // Without any marker there is no tree at all, so callers must test for null before using the
  // root.
  EXPECT_EQ(critic_parse("no markers", 0, 10), nullptr);
}

}  // namespace
