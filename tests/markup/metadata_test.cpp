/*
 * Checks the key and value block at the start of a text: finding its length, reading its entries
 * and rewriting them. The same operations are tried on plain strings, which return a new string,
 * and on an engine or a DString, which are changed in place. A probe decides where the block ends,
 * and the closing random test uses that end to verify that an edit leaves the rest of the text
 * alone.
 */
#include "markup/metadata.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "markup/engine_internal.h"
#include "markup/markup.h"
#include "markup/parse.h"
#include "tests/support/test_support.h"

namespace {

using markup::engine_ptr;

// A malloc'd string as std::string ("(null)" for null), freed.
std::string take(char* s) { return test_support::take(s, "(null)"); }

// Keys are compared in lower case with spaces removed, so "Base Header Level" is found as
// "baseheaderlevel", and the key list shows this form. A continued line joins its value with a
// single space in place of the line break and indent.
TEST(Metadata, LooksUpValuesByKeyInLabelForm) {
  const char* text = "Title: My Doc\nBase Header Level: 2\nAuthor: A\n  continued here\n\nBody";
  EXPECT_EQ(take(zrn_text_meta_lookup_copy(text, "Base header level")), "2");
  EXPECT_EQ(take(zrn_text_meta_lookup_copy(text, "title")), "My Doc");
  EXPECT_EQ(take(zrn_text_meta_lookup_copy(text, "AUTHOR")), "A continued here");
  EXPECT_EQ(take(zrn_text_meta_lookup_copy(text, "missing")), "(null)");
  EXPECT_EQ(take(zrn_text_meta_keys(text)), "title\nbaseheaderlevel\nauthor\n");
  EXPECT_EQ(take(zrn_text_meta_keys("No metadata here.\n")), "(null)");
  EXPECT_EQ(take(zrn_text_meta_lookup_copy(nullptr, "x")), "(null)");
  EXPECT_EQ(take(zrn_text_meta_lookup_copy(text, nullptr)), "(null)");
}

TEST(Metadata, BlockThatIsTheWholeTextKeepsItsLastByte) {
  EXPECT_EQ(take(zrn_text_meta_lookup_copy("Title: abc", "title")), "abc");
  EXPECT_EQ(take(zrn_text_meta_lookup_copy("---\nTitle: abc\n---\nx", "title")), "abc");
}

TEST(Metadata, ProbeGivesTheBlockLength) {
  // Starts at a value that is no right answer, which shows that the probe writes the length
  // itself, and writes 0 when there is no block.
  std::uint64_t end = 99;
  EXPECT_TRUE(zrn_text_probe_metadata("Title: x\nKey: y\n\nBody\n", &end));
  // "Title: x" and "Key: y" with their line ends take 9 + 7 bytes; the blank line after them is
  // not counted.
  EXPECT_EQ(end, 16u);
  EXPECT_FALSE(zrn_text_probe_metadata("Body\nKey: y\n", &end));
  EXPECT_EQ(end, 0u);
  // A first line with a key but no value does not open a block, even though a full entry follows.
  EXPECT_FALSE(zrn_text_probe_metadata("Title:\nKey: y\n", &end));
  EXPECT_FALSE(zrn_text_probe_metadata(nullptr, &end));
}

TEST(Metadata, EngineProbeLeavesItsTreeAndStacks) {
  engine_ptr e(zrn_engine_from_text("Title: x\n\n# H\n", 0));
  zrn_engine_parse_whole(e.get());
  token* root = zrn_engine_tree_root(e.get());
  std::uint64_t end = 0;
  EXPECT_TRUE(zrn_engine_has_metadata(e.get(), &end));
  EXPECT_EQ(end, 9u);
  // The same pointer as before the probe shows that the parsed tree was neither replaced nor
  // dropped.
  EXPECT_EQ(zrn_engine_tree_root(e.get()), root);
  EXPECT_STREQ(zrn_engine_meta_lookup(e.get(), "Title"), "x");

  // An engine that was never parsed reads its entries on demand.
  engine_ptr fresh(zrn_engine_from_text("Title: y\n\n# H\n", 0));
  EXPECT_STREQ(zrn_engine_meta_lookup(fresh.get(), "title"), "y");
  EXPECT_EQ(zrn_engine_tree_root(fresh.get()), nullptr);
  // Reading the entries must not leave headers behind, although the text has one after the block.
  EXPECT_EQ(fresh->headers->count, 0u);
}

// A replaced value keeps the spacing after its colon, while an added entry gets a tab. Replacing
// also removes the continued lines of the old value, and a block that ended without a line end
// gains one.
TEST(Metadata, SetMetaRewritesTheText) {
  static const struct {
    const char* name;
    const char* text;
    const char* key;
    const char* value;
    const char* want;
  } cases[] = {
      {"replace", "Title: Old\nTags: a\n\nBody\n", "Title", "New", "Title: New\nTags: a\n\nBody\n"},
      {"replace continued", "Tags: a\n  b\nTitle: t\n\nBody\n", "tags", "c",
       "Tags: c\nTitle: t\n\nBody\n"},
      {"replace last", "Title: t\nTags: a\n\nBody\n", "Tags", "x, y",
       "Title: t\nTags: x, y\n\nBody\n"},
      {"append", "Title: t\n\nBody\n", "Tags", "z", "Title: t\nTags:\tz\n\nBody\n"},
      {"new block", "Body\n", "Tags", "z", "Tags:\tz\n\nBody\n"},
      {"null value", "Body\n", "Tags", nullptr, "Tags:\t\n\nBody\n"},
      // The last entry with the key comes after another key: nothing before it
      // may be erased.
      {"repeated key", "A: 1\nB: 2\nA: 3\n\nBody\n", "A", "x", "A: 1\nB: 2\nA: x\n\nBody\n"},
      {"repeated key before another", "A: 1\nB: 2\nA: 3\nC: 4\n\nBody\n", "a", "x",
       "A: 1\nB: 2\nA: x\nC: 4\n\nBody\n"},
      // Closing dashes stay after the block's values.
      {"dashes replace", "---\nTitle: t\n---\nBody\n", "Title", "u", "---\nTitle: u\n---\nBody\n"},
      {"dashes append", "---\nTitle: t\n---\nBody\n", "Tags", "z",
       "---\nTitle: t\nTags:\tz\n---\nBody\n"},
      {"no final line end", "Title: t", "Tags", "z", "Title: t\nTags:\tz\n"},
      {"no final line end replace", "Title: t", "Title", "u", "Title: u\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(take(zrn_text_set_meta(c.text, c.key, c.value)), c.want) << c.name;
  }
  // A null text or key gives null, unlike a null value, which is written as an empty one.
  EXPECT_EQ(take(zrn_text_set_meta(nullptr, "a", "b")), "(null)");
  EXPECT_EQ(take(zrn_text_set_meta("x", nullptr, "b")), "(null)");
}

TEST(Metadata, EngineSetMetaCanRepeat) {
  engine_ptr e(zrn_engine_from_text("Title: t\nTags: a\n\nBody\n", 0));
  zrn_engine_parse_whole(e.get());
  // The first edit makes the text longer than the one that was parsed, so the next edit and the
  // lookup have to work from the changed text, not from the old positions.
  EXPECT_TRUE(zrn_engine_set_meta(e.get(), "Tags", "longer value"));
  EXPECT_TRUE(zrn_engine_set_meta(e.get(), "Title", "T"));
  EXPECT_STREQ(zrn_engine_source_text(e.get())->text, "Title: T\nTags: longer value\n\nBody\n");
  EXPECT_STREQ(zrn_engine_meta_lookup(e.get(), "tags"), "longer value");
  EXPECT_FALSE(zrn_engine_set_meta(nullptr, "a", "b"));

  DString* text = d_string_new("A: 1\n");
  // The edit happens inside the caller's string, which the caller still owns and frees.
  EXPECT_TRUE(zrn_dstring_set_meta(text, "A", "2"));
  EXPECT_STREQ(text->text, "A: 2\n");
  d_string_free(text, true);
}

}  // namespace

namespace {

// Whatever the block looks like, setting a value changes nothing after it.
TEST(Metadata, SetMetaKeepsTheTextAfterTheBlock) {
  // The last piece has no line end, so the piece after it joins its value: "Key: c" and "Other: b"
  // make one line, "Key: cOther: b".
  const char* lines[] = {"Title: t\n", "Key: a\n", "  more\n", "Other: b\n",
                         "---\n",      "x\n",      "\n",       "Key: c"};
  // A fixed seed gives the same 400 texts on every run, so a failure can be repeated.
  std::uint32_t seed = 7;
  // The unsigned product wraps by definition. The result comes from the upper bits because the low
  // bits of such a generator repeat after a short cycle.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int n = 1 + next() % 7;
    for (int i = 0; i < n; ++i) text += lines[next() % std::size(lines)];
    text += "\nBody *text*\n";
    std::uint64_t end = 0;
    zrn_text_probe_metadata(text.c_str(), &end);
    // Without a block the end is 0, so the whole text has to survive behind the new entry.
    const std::string after = text.substr(end);
    // "Key" may occur several times, "title" differs in case from its line, and "Fresh" is in none
    // of the pieces, so it has to be added.
    for (const char* key : {"Key", "title", "Fresh"}) {
      const std::string changed = take(zrn_text_set_meta(text.c_str(), key, "v"));
      // Has to stop the test here: with a shorter result the subtraction below would wrap and
      // substr would throw.
      ASSERT_GE(changed.size(), after.size()) << text;
      EXPECT_EQ(changed.substr(changed.size() - after.size()), after) << text << "key " << key;
    }
  }
}

}  // namespace
