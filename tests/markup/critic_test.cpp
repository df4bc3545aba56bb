#include "markup/critic.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The text after one of the whole-text rewrites.
std::string rewritten(const std::string& text, void (*rewrite)(DString*)) {
  DString* s = d_string_new(text.c_str());
  rewrite(s);
  std::string out = s->text;
  d_string_free(s, true);
  return out;
}

std::string accept(const std::string& text) { return rewritten(text, critic_accept_all); }
std::string reject(const std::string& text) { return rewritten(text, critic_reject_all); }

TEST(Critic, AcceptAndReject) {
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
  critic_accept_range(s, 8, 7);
  EXPECT_STREQ(s->text, "{++a++} b");
  critic_reject_range(s, 0, 7);
  EXPECT_STREQ(s->text, " b");
  critic_reject_range(s, 0, std::size_t(-1));  // to the end; nothing left to do
  EXPECT_STREQ(s->text, " b");
  d_string_free(s, true);
}

TEST(Critic, ParseMakesChangeTokens) {
  const char* text = "{~~a~>b~~} z";
  token* root = critic_parse(text, 0, 12);
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->child, nullptr);
  EXPECT_EQ(root->child->type, changeSubstitution);
  EXPECT_EQ(root->child->length, 10u);
  bool divider_inside = false;
  for (const token* c = root->child->child; c; c = c->next)
    divider_inside = divider_inside || c->type == markSubstitutionDivider;
  EXPECT_TRUE(divider_inside);
  token_drop_tree(root);
  EXPECT_EQ(critic_parse("no markers", 0, 10), nullptr);
}

}  // namespace
