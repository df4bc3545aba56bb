/*
 * Checks how an engine is set up, parsed, cleared and disposed, and what its accessors return.
 * Flags given at creation decide the pair tables, parsing fills the tree and the lists, and
 * clearing empties them but keeps the source. The source may be the engine's own copy or a
 * caller's DString, and the flag passed to dispose says whether it is freed too. Null arguments
 * are accepted and give null or do nothing.
 */
#include "markup/engine.h"

#include <gtest/gtest.h>

#include <memory>

#include "markup/engine_internal.h"
#include "markup/markup.h"
#include "markup/parse.h"
#include "markup/parse_internal.h"
#include "markup/token_kind.h"

namespace {

using markup::engine_ptr;

// The pair tables are indexed by opener kind and then closer kind, and give the kind of the
// resulting pair; 0 means the two do not pair.
TEST(Engine, BuildsPairTablesForItsFlags) {
  engine_ptr plain(zrn_engine_from_text("x", 0));
  EXPECT_TRUE(plain->metadata_allowed);
  EXPECT_EQ(plain->critic_pairs->opener[kind::criticAdditionOpen], 0);
  // Without EXT_NOTES this opener still pairs with a closing bracket, but as plain brackets. The
  // notes engine below gets a footnote from the same pair.
  EXPECT_EQ(plain->bracket_pairs->pair_kind[kind::bracketFootnote][kind::bracketClose],
            kind::brackets);
  EXPECT_EQ(plain->bracket_pairs->pair_kind[kind::mathDollar][kind::mathDollar], kind::math);
  EXPECT_EQ(plain->emphasis_pairs->pair_kind[kind::caret][kind::caret], kind::superscript);
  EXPECT_EQ(plain->comment_pairs->pair_kind[kind::htmlCommentOpen][kind::htmlCommentClose],
            kind::htmlComment);

  engine_ptr compat(zrn_engine_from_text("x", EXT_COMPATIBILITY));
  EXPECT_FALSE(compat->metadata_allowed);
  EXPECT_EQ(compat->bracket_pairs->pair_kind[kind::mathDollar][kind::mathDollar], 0);
  EXPECT_EQ(compat->emphasis_pairs->pair_kind[kind::caret][kind::caret], 0);
  EXPECT_EQ(compat->emphasis_pairs->pair_kind[kind::braceOpen][kind::braceClose], 0);

  engine_ptr notes(zrn_engine_from_text("x", EXT_NOTES | EXT_CRITIC));
  EXPECT_EQ(notes->bracket_pairs->pair_kind[kind::bracketFootnote][kind::bracketClose],
            kind::footnote);
  EXPECT_EQ(notes->critic_pairs
                ->pair_kind[kind::criticSubstitutionAdditionOpen][kind::criticSubstitutionClose],
            kind::criticSubstitutionAddition);
  EXPECT_EQ(notes->critic_pairs->make_parent[kind::criticAddition], 1);
}

TEST(Engine, LanguageSetsQuoteStyle) {
  // Language 6 and the unknown 99 both end with quote style 0. An unknown number is still stored
  // as the language.
  static constexpr struct {
    std::uint16_t language;
    std::uint16_t quotes;
  } cases[] = {{0, 0}, {1, 5}, {2, 3}, {3, 2}, {4, 1}, {5, 6}, {6, 0}, {99, 0}};
  // One engine serves all rows on purpose: language 5 leaves style 6, so the row after it shows
  // that 0 is really written and not just left over.
  engine_ptr e(zrn_engine_from_text("", 0));
  for (const auto& c : cases) {
    zrn_engine_use_language(e.get(), c.language);
    EXPECT_EQ(e->language, c.language);
    EXPECT_EQ(e->quote_style, c.quotes) << c.language;
  }
  zrn_engine_use_language(nullptr, 1);
}

TEST(Engine, DisposeLeavesACallersStringAlone) {
  DString* text = d_string_new("# Title\n");
  zrn_engine* e = zrn_engine_from_dstring(text, 0);
  zrn_engine_parse_whole(e);
  // With false the DString outlives the engine, so its text can still be read and the test frees
  // it.
  zrn_engine_dispose(e, false);
  EXPECT_STREQ(text->text, "# Title\n");
  d_string_free(text, true);
  zrn_engine_dispose(nullptr, true);
  EXPECT_EQ(zrn_engine_from_text(nullptr, 0), nullptr);
  EXPECT_EQ(zrn_engine_build(nullptr, 0), nullptr);
}

// Kept at namespace scope because the release hook is a plain function pointer and cannot carry
// state of its own.
int released = 0;
void count_release(zrn_engine*) { ++released; }

TEST(Engine, ClearForgetsTheParseAndIsRepeatable) {
  engine_ptr e(zrn_engine_from_text("Title: x\n\n# H\n\n|a|\n|-|\n", 0));
  zrn_engine_parse_whole(e.get());
  ASSERT_NE(zrn_engine_tree_root(e.get()), nullptr);
  EXPECT_EQ(e->metadata->count, 1u);
  EXPECT_EQ(e->headers->count, 1u);
  e->release_exports = count_release;
  released = 0;
  zrn_engine_clear(e.get());
  zrn_engine_clear(e.get());
  // Clearing leaves the hook installed, so it runs on the second clear too, although nothing is
  // left to release by then.
  EXPECT_EQ(released, 2);
  EXPECT_EQ(zrn_engine_tree_root(e.get()), nullptr);
  EXPECT_EQ(e->metadata->count, 0u);
  EXPECT_EQ(e->headers->count, 0u);
  EXPECT_EQ(e->tables->count, 0u);
  // The source is untouched: 10 bytes up to the first blank line, 5 for the heading and its blank
  // line, and 8 for the table make 23.
  EXPECT_EQ(zrn_engine_source_text(e.get())->length, 23u);
  EXPECT_EQ(zrn_engine_tree_root(nullptr), nullptr);
  EXPECT_EQ(zrn_engine_source_text(nullptr), nullptr);
}

}  // namespace

namespace {

TEST(Engine, ListAccessorsReadTheLastParse) {
  engine_ptr engine(zrn_engine_from_text("title: T\n\n# A\n\ntext\n\n## B\n", EXT_NOTES));
  zrn_engine_parse_whole(engine.get());
  ASSERT_NE(zrn_engine_headers(engine.get()), nullptr);
  EXPECT_EQ(zrn_engine_headers(engine.get())->count, 2u);
  ASSERT_NE(zrn_engine_metadata(engine.get()), nullptr);
  EXPECT_EQ(zrn_engine_metadata(engine.get())->count, 1u);
  EXPECT_EQ(zrn_engine_flags(engine.get()), std::uint64_t(EXT_NOTES));
  // Parsing alone makes no asset map; the pointer stays null without an export.
  EXPECT_EQ(zrn_engine_assets(engine.get()), nullptr);

  using list_fn = stack* (*)(zrn_engine*) noexcept;
  for (list_fn list : {zrn_engine_headers, zrn_engine_critic_tokens, zrn_engine_abbreviations,
                       zrn_engine_citations, zrn_engine_footnotes, zrn_engine_glossary,
                       zrn_engine_links, zrn_engine_metadata})
    EXPECT_EQ(list(nullptr), nullptr);
}

}  // namespace

namespace {

// Token offsets hold up to kMaxTextBytes: a longer text is refused rather
// than parsed into wrong ranges, also when it grew after the engine was made.
TEST(Engine, RefusesTextsBeyondTheOffsetLimit) {
  char text[] = "Some *text*.";
  DString fake{text, sizeof text, kMaxTextBytes + 1};  // only the length is read
  EXPECT_EQ(zrn_engine_build(&fake, 0), nullptr);

  // The array size counts the terminator, so the text length is one less.
  DString real{text, sizeof text, sizeof text - 1};
  zrn_engine* engine = zrn_engine_build(&real, 0);
  ASSERT_NE(engine, nullptr);
  zrn_engine_parse_whole(engine);
  EXPECT_NE(zrn_engine_tree_root(engine), nullptr);
  real.length = kMaxTextBytes + 1;
  zrn_engine_parse_whole(engine);
  // The engine shares the caller's DString and so sees the new length. The refused parse must also
  // drop the earlier tree, whose offsets would no longer match the text.
  EXPECT_EQ(zrn_engine_tree_root(engine), nullptr);
  EXPECT_EQ(zrn_engine_tokenize(engine, 0, 4, false), nullptr);
  // Restores the true length before the engine is disposed. The false below matters because
  // neither the struct nor its text is on the heap.
  real.length = sizeof text - 1;
  zrn_engine_dispose(engine, false);
}

}  // namespace
