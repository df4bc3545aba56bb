#include "markup/labels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_support.h"

namespace {

using test_support::take;

TEST(Labels, LabelFromString) {
  static const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"Section 1.2: Intro!", "section1.2:intro"},
      {"\xC3\x9C"
       "ber Ma\xC3\x9F",
       "\xC3\x9C"
       "berma\xC3\x9F"},
      {"!!", ""},
      {"", ""},
      {"[Intro-2]", "intro-2"},
      {"## Getting Started ##", "gettingstarted"},
      {"a_b-c.d", "a_b-c.d"},
      // Any byte with continuation bytes after it stays; a lead byte without them goes.
      {"a!\x80\x80"
       "b",
       "a!\x80\x80"
       "b"},
      {"\xC3"
       "x\xC3",
       "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(take(label_from_string(c.in)), c.want) << c.in;
  EXPECT_EQ(label_from_string(nullptr), nullptr);
}

TEST(Labels, CleanText) {
  static const struct {
    const char* in;
    bool lower, unescape;
    const char* want;
  } cases[] = {
      {"  a\t\tb  ", false, false, "a b"},
      {"A  B", true, false, "a b"},
      {"a\\_b &amp; c", false, true, "a_b & c"},
      {"a\\_b &amp; c", false, false, "a\\_b &amp; c"},
      {"one\\\n  two", false, false, "one\ntwo"},
      {"one\\\r\n two", false, false, "one\ntwo"},
      {"end\\\n", false, false, "end"},
      {" \t\n ", false, false, ""},
      {"line\none", false, false, "line one"},
      // Cleaning keeps the words of the text apart.
      {"a & b", false, false, "a & b"},
      {"AT & T", true, false, "at & t"},
      {"x &amp; y", false, true, "x & y"},
      // Runs of ordinary bytes around capitals, breaks and entities.
      {"Hello World,  Again", true, false, "hello world, again"},
      {"Hello World,  Again", false, false, "Hello World, Again"},
      {"R&amp;D Lab\\", true, true, "r&d lab"},
      {"Word\\\n  next Word", false, false, "Word\nnext Word"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(take(clean_text(c.in, c.lower, c.unescape)), c.want) << c.in;
  EXPECT_EQ(clean_text(nullptr, false, false), nullptr);
}

TEST(Labels, StringCopyN) {
  EXPECT_EQ(take(string_copy_n("abcdef", 3)), "abc");
  EXPECT_EQ(take(string_copy_n("ab", 10)), "ab");
  EXPECT_EQ(string_copy_n(nullptr, 3), nullptr);
}

TEST(Labels, TokenInnerText) {
  const char* source = "[^note] ![alt] x";
  token* note = token_make(kind::footnote, 0, 7);
  token* open = token_make(kind::bracketFootnote, 0, 2);
  token* close = token_make(kind::bracketClose, 6, 1);
  open->partner = close;
  close->partner = open;
  token_add_child(note, open);
  token_add_child(note, token_make(kind::text, 2, 4));
  token_add_child(note, close);
  EXPECT_EQ(take(token_inner_text(source, note)), "^note");
  EXPECT_EQ(take(clean_token_inner_text(source, note, true)), "^note");

  token* bare = token_make(kind::text, 15, 1);
  EXPECT_EQ(token_inner_text(source, bare), nullptr);
  token_drop_tree(note);
  token_drop_tree(bare);
}

}  // namespace
