/*
 * Checks how labels and cleaned text are derived from markup, along with bounded string copies and
 * the text inside bracketed tokens. Tables of fixed inputs pin the rules for the functions that
 * return new strings. The `_into` forms, which write to a caller's buffer, are then compared on
 * seeded random texts with `slow_label` and `slow_clean`, two byte-by-byte models of the same
 * rules. A change of rule therefore has to be made in the model and the tables as well as in the
 * tested code.
 */
#include "markup/labels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tests/support/test_support.h"

namespace {

using test_support::take;

TEST(Labels, LabelFromString) {
  // Literals are broken after some hex escapes because \x takes as many hex digits as follow:
  // "\x9C" joined to "ber" would swallow the b and the e. ASCII capitals are lowered, but the
  // two-byte capital in the second case stays as it is.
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
  // Null gives null, while an empty input or one with nothing to keep gives an empty string.
  EXPECT_EQ(label_from_string(nullptr), nullptr);
}

TEST(Labels, CleanText) {
  // With unescape set, backslashes go and "&amp;" becomes "&". Without it, a backslash before a
  // line end is a hard break, kept as "\n" with the blanks after it removed, while a plain line
  // end is just white space.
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

// Plain per-byte forms of the label and the cleaned text, to hold the
// word-at-a-time and table-driven forms against.
std::string slow_label(std::string_view text) {
  // True for a UTF-8 continuation byte, whose top two bits are 10. An index past the end is simply
  // false, so callers may ask about i + 1 freely.
  auto continues = [&](std::size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size() && text[i]; ++i) {
    const char c = text[i];
    // Comes before the tests on the byte itself, so whatever precedes continuation bytes is copied
    // unchanged, even '!' or a capital. A byte from 0x80 up with none after it matches no branch
    // and is dropped.
    if (continues(i + 1)) {
      out += c;
      while (continues(i + 1)) out += text[++i];
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == ':' || c == '_') {
      out += c;
    } else if (c >= 'A' && c <= 'Z') {
      out += char(c - 'A' + 'a');
    }
  }
  return out;
}

std::string slow_clean(std::string_view text, bool lower, bool unescape) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::string out;
  bool pending = false;
  for (std::size_t i = 0; i < text.size() && text[i]; ++i) {
    char c = text[i];
    if (space(c)) {
      // White space is only noted here and written as one space before the next kept byte. Leading
      // blanks, blanks after a break and trailing blanks thus leave no trace.
      pending = pending || (!out.empty() && out.back() != '\n');
      continue;
    }
    if (unescape && c == '\\') continue;
    // Skips four bytes and the loop's own step the fifth; `c` still holds '&', which is written
    // below.
    if (unescape && text.substr(i, 5) == "&amp;") i += 4;
    if (!unescape && c == '\\' && i + 1 < text.size() &&
        (text[i + 1] == '\n' || text[i + 1] == '\r')) {
      ++i;
      // Takes CR LF as a single line end, so "one\\\r\n two" gives one break and not two.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      while (i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) ++i;
      out += '\n';
      // Forgets a space noted before the backslash, so none is left at the end of the line. A
      // break at the very end of the text is removed by the final trimming: "end\\\n" gives "end".
      pending = false;
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out += lower && c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  }
  while (!out.empty() && space(out.back())) out.pop_back();
  return out;
}

// Seeded random texts over the bytes that matter: letters of both cases,
// kept and dropped punctuation, white space, breaks, entities, NUL, control
// bytes, lead and continuation bytes, the bytes next to 'A' and 'Z', runs
// longer than sixteen bytes and words between single spaces, at every length
// up to a few words.
TEST(Labels, FormsMatchPlainForms) {
  static const char* const pieces[] = {"a",
                                       "Z",
                                       "7",
                                       "-",
                                       "_",
                                       "!",
                                       " ",
                                       "\t",
                                       "\n",
                                       "\r",
                                       "\\",
                                       "&",
                                       "&amp;",
                                       "\\\n",
                                       "\xC3\xA9",
                                       "\x80",
                                       "\xC3",
                                       "\xC3\x89",
                                       "\x01",
                                       "@[`{",
                                       "word",
                                       "Word ",
                                       " x",
                                       "Long Words Of A Title With Single Spaces",
                                       "MIXED-Case.RUN_of:Text",
                                       "(NUL)"};
  std::uint32_t seed = 1;
  // A linear congruential generator that wraps at 32 bits. The upper half is returned because the
  // low bits of such a generator repeat after short periods. The fixed seed makes a failure
  // repeatable.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t count = next() % 32;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t k = next() % std::size(pieces);
      // The last piece stands for a real NUL byte, which appending a C string could not add, as it
      // would end there.
      if (k + 1 == std::size(pieces))
        text += '\0';
      else
        text += pieces[k];
    }
    // Exactly text.size() bytes of room, each text in a block of its own:
    // the sanitizer sees any write past the room or read past the text.
    const auto in = std::make_unique<char[]>(text.size());
    if (!text.empty()) std::memcpy(in.get(), text.data(), text.size());
    const std::string_view view(in.get(), text.size());
    // Room for the input's length is enough, since neither form may write more bytes than it
    // reads. No terminator is written, so the returned length is the sole end mark.
    const auto room = std::make_unique<char[]>(text.size());
    std::string out(room.get(), markup::label_into(view, room.get()));
    EXPECT_EQ(out, slow_label(text)) << testing::PrintToString(text);
    // Covers the four settings: bit 0 is lower, bit 1 is unescape, so 2 means unescape alone.
    for (int flags = 0; flags < 4; ++flags) {
      const bool lower = flags & 1, unescape = flags & 2;
      out.assign(room.get(), markup::clean_into(view, lower, unescape, room.get()));
      EXPECT_EQ(out, slow_clean(text, lower, unescape))
          << testing::PrintToString(text) << " " << flags;
    }
  }
}

TEST(Labels, StringCopyN) {
  // The count is an upper bound: 3 cuts "abcdef" to "abc", while 10 on "ab" stops at the end of
  // the string.
  EXPECT_EQ(take(string_copy_n("abcdef", 3)), "abc");
  EXPECT_EQ(take(string_copy_n("ab", 10)), "ab");
  EXPECT_EQ(string_copy_n(nullptr, 3), nullptr);
}

TEST(Labels, TokenInnerText) {
  const char* source = "[^note] ![alt] x";
  // The note covers bytes 0 to 6 of the source, with the opening token at 0 and 1, the text at 2
  // to 5 and the closing bracket at 6.
  token* note = token_make(kind::footnote, 0, 7);
  token* open = token_make(kind::bracketFootnote, 0, 2);
  token* close = token_make(kind::bracketClose, 6, 1);
  open->partner = close;
  close->partner = open;
  token_add_child(note, open);
  token_add_child(note, token_make(kind::text, 2, 4));
  token_add_child(note, close);
  // Bytes 1 to 5 are expected: the opening token is two bytes long, yet just its bracket is left
  // out and the caret stays.
  EXPECT_EQ(take(token_inner_text(source, note)), "^note");
  EXPECT_EQ(take(clean_token_inner_text(source, note, true)), "^note");

  // The "x" at offset 15, a token without children, has no inside and gives null.
  token* bare = token_make(kind::text, 15, 1);
  EXPECT_EQ(token_inner_text(source, bare), nullptr);
  token_drop_tree(note);
  // This token was not added to the note, so dropping the note's tree does not cover it.
  token_drop_tree(bare);
}

}  // namespace
