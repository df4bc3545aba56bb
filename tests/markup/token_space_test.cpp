// A parse, conversion or export that runs out of token space fails as a
// whole: it never crashes and never hands out a tree or text that lacks
// tokens. The space is cut short with the slab's test limit, at every token
// count from none up to what the work needs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "markup/engine.h"
#include "markup/markup.h"
#include "markup/parse.h"
#include "markup/parse_internal.h"
#include "markup/token_slab_internal.h"
#include "markup/writers/convert.h"
#include "markup/writers/export_dispatch.h"
#include "parse_tree_dump.h"

namespace {

using markup::engine_ptr;
using parse_test::dump;

// Every kind of block and most inline constructs, so that each place that
// makes tokens (lexer, grammar, block finishing, delimiters, pairing,
// abbreviations, notes, writers) is reached.
constexpr const char* kDocument = R"(Title: Sample
Author: A

# Heading one #

Setext heading
==============

A paragraph with *emphasis*, **strong**, `code`, [a link](http://a.b "T"),
an image ![alt](img.png), a note[^1], [#c], [?term] and HTML, ~sub~ ^sup^,
{++added++} {--gone--} {~~old~>new~~} {==mark==}{>>remark<<} "quotes" -- dashes...
<b>x</b><http://a.b/c> and $m$ and &amp; [ref] and [^inline note] too.

> quote with *em*
> > nested

- item one
- item two

    continued

1. first
2. second
   - inner

| a | b |
|:--|--:|
| 1 | 2 |
[Caption]

Term
: definition

```
fenced
```

    indented code

[^1]: The note.
[#c]: Citation.
[>HTML]: Hypertext Markup Language
[?term]: A glossary entry.
[ref]: http://x.y "Title"

---
)";

constexpr std::uint64_t kFlags = EXT_NOTES | EXT_SMART | EXT_CRITIC;

// Lifts the limit however the test ends.
struct slot_limit {
  explicit slot_limit(std::size_t slots) { markup::token_slots_limit_for_testing(slots); }
  ~slot_limit() { markup::token_slots_limit_for_testing(SIZE_MAX); }
  slot_limit(const slot_limit&) = delete;
  slot_limit& operator=(const slot_limit&) = delete;
};

// Runs `attempt(limit)` for limits from 0 up by `step` until it has
// succeeded `settled` times in a row; returns how many attempts failed. Each
// attempt reports whether it succeeded and checks its own result.
template <class Attempt>
int sweep(Attempt attempt, std::size_t step = 1, int settled = 8) {
  int failed = 0;
  int in_a_row = 0;
  for (std::size_t limit = 0; in_a_row < settled && limit < 100000; limit += step) {
    bool ok;
    {
      const slot_limit hold(limit);
      ok = attempt(limit);
    }
    in_a_row = ok ? in_a_row + 1 : 0;
    if (!ok) ++failed;
  }
  EXPECT_EQ(in_a_row, settled) << "never succeeded";
  return failed;
}

std::string text_of(DString* out) {
  std::string s = out ? std::string(out->text, out->length) : "";
  d_string_free(out, true);
  return s;
}

TEST(TokenSpace, AParseRefusedATokenGivesNoTree) {
  for (std::uint64_t flags : {kFlags, std::uint64_t{EXT_COMPATIBILITY}}) {
    engine_ptr engine(zrn_engine_from_text(kDocument, flags));
    token* whole = zrn_engine_parse_span(engine.get(), 0, static_cast<std::uint64_t>(-1));
    ASSERT_NE(whole, nullptr);
    const std::string want = dump(whole);
    token_drop_chain(whole);
    // A range parse, as the editor's highlighting makes, from a later line.
    const std::uint64_t from = std::string(kDocument).find("> quote");
    token* part = zrn_engine_parse_span(engine.get(), from, 200);
    const std::string want_part = dump(part);
    token_drop_chain(part);

    const int failed = sweep([&](std::size_t) {
      token* tree = zrn_engine_parse_span(engine.get(), 0, static_cast<std::uint64_t>(-1));
      if (tree == nullptr) return false;
      EXPECT_EQ(dump(tree), want);
      token_drop_chain(tree);
      return true;
    });
    EXPECT_GT(failed, 100) << flags;
    sweep([&](std::size_t) {
      token* tree = zrn_engine_parse_span(engine.get(), from, 200);
      if (tree == nullptr) return false;
      EXPECT_EQ(dump(tree), want_part);
      token_drop_chain(tree);
      return true;
    });
    // A whole-text parse keeps no tree, nor lists into one.
    {
      const slot_limit hold(40);
      zrn_engine_parse_whole(engine.get());
    }
    EXPECT_EQ(zrn_engine_tree_root(engine.get()), nullptr);
    EXPECT_EQ(zrn_engine_headers(engine.get())->count, 0u);
    // The tokenizer alone, as the metadata lookup runs it.
    sweep([&](std::size_t) {
      token* lines = zrn_engine_tokenize(engine.get(), 0, 300, false);
      token_drop_tree(lines);
      return lines != nullptr;
    });
  }
}

TEST(TokenSpace, AnExportRefusedATokenWritesNothing) {
  static const struct {
    int format;
    std::uint64_t flags;
    std::size_t step;
  } cases[] = {
      {OUTPUT_HTML, kFlags, 1},
      {OUTPUT_HTML, kFlags | EXT_COMPLETE, 3},
      {OUTPUT_HTML, EXT_COMPATIBILITY, 3},
      {OUTPUT_LATEX, kFlags, 1},
      {OUTPUT_BEAMER, kFlags | EXT_COMPLETE, 5},
      {OUTPUT_MEMOIR, kFlags | EXT_COMPLETE, 5},
      {OUTPUT_FODT, kFlags, 1},
      {OUTPUT_ODT, kFlags, 11},
      {OUTPUT_EPUB, kFlags, 11},
      {OUTPUT_TEXTBUNDLE_COMPRESSED, kFlags, 11},
      {OUTPUT_OPML, kFlags, 3},
      {OUTPUT_ITMZ, kFlags, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " flags " << c.flags);
    // Packages carry dates and identifiers: their size is compared instead.
    const bool exact = c.format != OUTPUT_ODT && c.format != OUTPUT_EPUB &&
                       c.format != OUTPUT_TEXTBUNDLE_COMPRESSED && c.format != OUTPUT_ITMZ;
    const std::string want =
        text_of(zrn_text_export_data(kDocument, c.flags, c.format, 0, nullptr));
    ASSERT_FALSE(want.empty());
    sweep(
        [&](std::size_t) {
          DString* out = zrn_text_export_data(kDocument, c.flags, c.format, 0, nullptr);
          if (out == nullptr) return false;
          const std::string got = text_of(out);
          if (exact) {
            EXPECT_EQ(got, want);
          } else {
            EXPECT_NEAR(double(got.size()), double(want.size()), 64.0);
          }
          return true;
        },
        c.step);
  }
  // The text form fails the same way.
  {
    const slot_limit hold(0);
    EXPECT_EQ(zrn_text_export_text(kDocument, kFlags, OUTPUT_HTML, 0), nullptr);
  }
}

TEST(TokenSpace, AnExportToAFileRefusedATokenWritesNoFile) {
  const std::string path = testing::TempDir() + "token_space_export.html";
  std::remove(path.c_str());
  DString* text = d_string_new(kDocument);
  {
    const slot_limit hold(100);
    EXPECT_FALSE(zrn_dstring_export_file(text, kFlags, OUTPUT_HTML, 0, nullptr, path.c_str()));
  }
  EXPECT_NE(access(path.c_str(), F_OK), 0);
  EXPECT_TRUE(zrn_dstring_export_file(text, kFlags, OUTPUT_HTML, 0, nullptr, path.c_str()));
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  std::remove(path.c_str());
  d_string_free(text, true);
}

// An engine's own export after a failed parse writes nothing either.
TEST(TokenSpace, AnEngineWithoutATreeExportsNothing) {
  engine_ptr engine(zrn_engine_from_text(kDocument, kFlags));
  {
    const slot_limit hold(10);
    zrn_engine_parse_whole(engine.get());
  }
  DString* out = d_string_new("");
  EXPECT_FALSE(zrn_engine_export_tree(out, engine.get(), OUTPUT_HTML));
  EXPECT_EQ(out->length, 0u);
  d_string_free(out, true);
}

constexpr const char* kOutline = R"(<?xml version="1.0" encoding="utf-8"?>
<opml version="1.0"><head><title>T</title></head><body>
<outline text="One" _note="A note with *em*."><outline text="Two" _note="x"/></outline>
<outline text="Three"/>
</body></opml>
)";

// The outline reader's tokens: a conversion refused a token fails as when the
// outline is refused (the text comes back as it was), and an export of the
// outline fails.
TEST(TokenSpace, AnOutlineConversionRefusedATokenFailsAsARefusal) {
  const std::string converted = text_of(zrn_text_from_opml(kOutline));
  ASSERT_NE(converted, kOutline);
  const int failed = sweep([&](std::size_t) {
    const std::string got = text_of(zrn_text_from_opml(kOutline));
    if (got == kOutline) return false;
    EXPECT_EQ(got, converted);
    return true;
  });
  EXPECT_GT(failed, 0);
  // The form a program opens files with gives nothing rather than the XML.
  sweep([&](std::size_t) {
    DString* out = zrn_text_from_opml_or_null(kOutline);
    if (out == nullptr) return false;
    EXPECT_EQ(text_of(out), converted);
    return true;
  });
  const std::string html =
      text_of(zrn_text_export_data(kOutline, EXT_INPUT_OPML, OUTPUT_HTML, 0, nullptr));
  ASSERT_FALSE(html.empty());
  sweep([&](std::size_t) {
    DString* out = zrn_text_export_data(kOutline, EXT_INPUT_OPML, OUTPUT_HTML, 0, nullptr);
    if (out == nullptr) return false;
    EXPECT_EQ(text_of(out), html);
    return true;
  });
  sweep([&](std::size_t) {
    DString* out = zrn_text_export_data(kOutline, EXT_INPUT_OPML, OUTPUT_MARKUP, 0, nullptr);
    if (out == nullptr) return false;
    EXPECT_EQ(text_of(out), converted);
    return true;
  });
}

}  // namespace
