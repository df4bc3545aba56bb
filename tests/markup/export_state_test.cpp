#include "markup/export_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "markup/engine_internal.h"
#include "markup/export_metadata.h"
#include "markup/links.h"
#include "markup/notes.h"
#include "markup/parse.h"
#include "markup/token_kind.h"
#include "markup/writers/convert.h"
#include "markup/writers/export_dispatch.h"
#include "tests/support/test_support.h"

namespace {

// A parsed engine whose definitions and header targets are in place, as the
// dispatch leaves them before it makes the state.
struct prepared {
  explicit prepared(const char* text, std::uint64_t flags = 0) {
    engine = zrn_engine_from_text(text, flags);
    zrn_engine_parse_whole(engine);
    engine->release_exports = export_release_engine_records;
    process_definitions(engine);
    header_link_records(engine);
    table_caption_link_records(engine);
  }
  ~prepared() { zrn_engine_dispose(engine, true); }
  zrn_engine* engine;
};

using state_ptr = std::unique_ptr<export_state, test_support::c_free<&export_state_dispose>>;

TEST(ExportState, SeedsAreDrawnOnlyWhenAskedFor) {
  prepared plain("x\n");
  std::srand(5);
  const int r1 = std::rand(), r2 = std::rand(), r3 = std::rand();

  std::srand(5);
  state_ptr none(export_state_make(plain.engine, 0));
  EXPECT_EQ(none->footnote_seed, 0);
  EXPECT_EQ(none->label_seed, 0);
  EXPECT_EQ(std::rand(), r1);

  prepared random("x\n", EXT_RANDOM_FOOT | EXT_RANDOM_LABELS);
  std::srand(5);
  state_ptr both(export_state_make(random.engine, 0));
  EXPECT_EQ(both->footnote_seed, r1 % 32000);
  EXPECT_EQ(both->label_seed, r2 % 32000);
  EXPECT_EQ(std::rand(), r3);
}

TEST(ExportState, FirstDefinitionOfAKeyWins) {
  prepared p("[a]: /first\n[A]: /second\n[b]: /third\n\n# Intro\n\n[Intro]: /def\n");
  state_ptr state(export_state_make(p.engine, 0));
  ASSERT_NE(link_find(state.get(), "a"), nullptr);
  EXPECT_STREQ(link_find(state.get(), "A")->url, "/first");
  EXPECT_STREQ(link_find(state.get(), "b")->url, "/third");
  // A definition comes before the header of the same text.
  EXPECT_STREQ(link_find(state.get(), "Intro")->url, "/def");
  EXPECT_EQ(link_find(state.get(), "missing"), nullptr);
}

// The strings of every record on the engine's lists, in order, and the
// heading labels handed on.
std::string record_listing(const zrn_engine* engine, const std::vector<const char*>& labels) {
  auto text = [](const char* s) { return std::string(s ? s : "(null)"); };
  std::string out;
  for (std::uint64_t i = 0; engine->links && i < engine->links->count; ++i) {
    const auto* r = static_cast<const link_record*>(engine->links->items[i]);
    out += "link " + text(r->label) + "|" + text(r->text) + "|" + text(r->url) + "\n";
  }
  for (const stack* s :
       {engine->footnotes, engine->citations, engine->glossary, engine->abbreviations})
    for (std::uint64_t i = 0; s && i < s->count; ++i) {
      const auto* r = static_cast<const note_record*>(s->items[i]);
      out += "note " + text(r->label) + "|" + text(r->text) + "\n";
    }
  for (const char* label : labels) out += "heading " + text(label) + "\n";
  return out;
}

// Definitions, headings and table captions taken in one pass, in the order of
// the text, give the records, their order on the lists and the labels of the
// three passes: a definition still wins over a heading or caption of the same
// key that comes before it.
TEST(ExportState, OnePassGivesTheRecordsOfTwo) {
  const struct {
    const char* text;
    std::uint64_t flags;
  } cases[] = {
      {"# Intro\n\n[Intro]: /def\n\n## Two [lbl]\n\n[lbl]: /x\n[^n]: Note.\n\n# Three\n",
       EXT_NOTES},
      {"[a]: /first\n\n# A\n\n> [b]: /quoted\n\n* item\n\n    [c]: /listed\n\nSetext\n===\n\n"
       "[^f]: foot\n[#cite]: cited\n[?term]: glossary\n*[ABR]: Abbreviation\n",
       EXT_NOTES},
      {"# Only headings\n\n## Second\n", 0},
      {"| a | b |\n|---|---|\n| 1 | 2 |\n[Sizes][sizes]\n\n# Sizes\n\n[sizes]: /def\n\n"
       "| c |\n|---|\n| 3 |\n[Second table]\n\n| no caption |\n|---|\n",
       0},
      {"[only]: /definitions\n[^x]: note\n", EXT_NOTES},
      {"# Labels off\n\n[d]: /x\n", EXT_NO_LABELS},
  };
  for (const auto& c : cases) {
    std::string listings[2];
    for (int merged = 0; merged < 2; ++merged) {
      zrn_engine* engine = zrn_engine_from_text(c.text, c.flags);
      zrn_engine_parse_whole(engine);
      engine->release_exports = export_release_engine_records;
      std::vector<const char*> labels;
      if (merged) {
        definition_and_target_records(engine, &labels);
      } else {
        process_definitions(engine);
        header_link_records(engine, &labels);
        table_caption_link_records(engine);
      }
      listings[merged] = record_listing(engine, labels);
      zrn_engine_dispose(engine, true);
    }
    EXPECT_NE(listings[0], "") << c.text;
    EXPECT_EQ(listings[1], listings[0]) << c.text;
  }
}

// Growing past its first size keeps every key findable, the first element
// of a key and the order of adding.
TEST(ExportState, KeyedTableGrows) {
  std::vector<std::string> keys;
  for (int i = 0; i < 5000; ++i) keys.push_back("key" + std::to_string(i * 7919 % 100003));
  std::vector<int> elements(keys.size() * 2);
  keyed_table<int> table;
  for (std::size_t i = 0; i < keys.size(); ++i)
    EXPECT_TRUE(table.add(keys[i].c_str(), &elements[i]));
  for (std::size_t i = 0; i < keys.size(); ++i)
    EXPECT_FALSE(table.add(keys[i].c_str(), &elements[keys.size() + i]));
  EXPECT_FALSE(table.add("", &elements[0]));
  EXPECT_FALSE(table.add(nullptr, &elements[0]));
  ASSERT_EQ(table.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(table.find(keys[i]), &elements[i]);
    EXPECT_EQ(table.entries()[i].first, keys[i]);
  }
  EXPECT_EQ(table.find("key"), nullptr);
  table.clear();
  EXPECT_EQ(table.find(keys[0]), nullptr);
  EXPECT_TRUE(table.add(keys[0].c_str(), &elements[1]));
  EXPECT_EQ(table.find(keys[0]), &elements[1]);
}

// Every byte of a key, at any length, reaches its hash.
TEST(ExportState, KeyHashReadsEveryByte) {
  for (std::size_t length = 1; length <= 48; ++length) {
    std::string key(length, 'a');
    for (std::size_t i = 0; i < length; ++i) key[i] = char('a' + i % 26);
    const std::uint32_t h = markup::key_hash(key);
    for (std::size_t i = 0; i < length; ++i) {
      std::string changed = key;
      changed[i] ^= 1;
      EXPECT_NE(markup::key_hash(changed), h) << length << " " << i;
    }
    EXPECT_NE(markup::key_hash(key.substr(0, length - 1)), h) << length;
  }
}

TEST(ExportState, NoteKeys) {
  prepared p("[^Note]: f\n\n[?Term]: g\n\n[>HTML]: Hyper\n", EXT_NOTES);
  state_ptr state(export_state_make(p.engine, 0));
  EXPECT_NE(state->footnote_table.find("^note"), nullptr);
  EXPECT_NE(state->footnote_table.find("note"), nullptr);
  EXPECT_NE(state->glossary_table.find("Term"), nullptr);
  EXPECT_NE(state->glossary_table.find("term"), nullptr);
  EXPECT_NE(state->abbreviation_table.find("HTML"), nullptr);
  EXPECT_EQ(state->abbreviation_table.find("Hyper"), nullptr);  // label key only
  EXPECT_EQ(footnote_number_for(state.get(), "^NOTE"), 1);
  EXPECT_EQ(glossary_number_for(state.get(), "term"), 1);
  EXPECT_EQ(abbreviation_number_for(state.get(), "html"), -1);
}

// Records keep their strings in their own allocation; each string is whole
// and apart from the others, and those replaced later are freed on their own.
TEST(ExportState, RecordStrings) {
  prepared p(
      "# Intro *Part*\n\n[Ref  Label]: </a\\&amp;b> \"The title\"\n\n[^Note X]: f\n\n"
      "[>HTML]: Hyper Text\n\n[?Term]: g\n\n[x](/i \"T\") [>(W) Word Form]\n",
      EXT_NOTES);
  auto link = [&](std::size_t i) { return static_cast<link_record*>(p.engine->links->items[i]); };
  ASSERT_EQ(p.engine->links->count, 2u);
  EXPECT_STREQ(link(0)->label, "reflabel");
  EXPECT_STREQ(link(0)->text, "ref label");
  EXPECT_STREQ(link(0)->url, "/a&b");
  EXPECT_STREQ(link(0)->title, "The title");
  EXPECT_STREQ(link(1)->url, "#intropart");
  EXPECT_STREQ(link(1)->label, "intropart");
  EXPECT_STREQ(link(1)->text, "intro *part*");
  EXPECT_EQ(link(1)->title, nullptr);

  auto note = [&](stack* s) { return static_cast<note_record*>(s->items[0]); };
  EXPECT_STREQ(note(p.engine->footnotes)->label, "notex");
  EXPECT_STREQ(note(p.engine->footnotes)->text, "^note x");
  EXPECT_STREQ(note(p.engine->glossary)->text, "Term");
  EXPECT_STREQ(note(p.engine->abbreviations)->label, "HTML");
  EXPECT_STREQ(note(p.engine->abbreviations)->text, "Hyper Text");

  // Inline forms: the link record is the caller's, the abbreviation the state's.
  state_ptr state(export_state_make(p.engine, 0));
  token* block = p.engine->root->child;
  while (block && block->type != kind::paragraph) block = block->next;
  ASSERT_NE(block, nullptr);
  token* brackets = block->child;
  link_record* record = nullptr;
  std::int16_t skip = 0;
  std::uint8_t is_inline = 0;
  resolve_link(p.engine->source->text, state.get(), brackets, &record, &skip, &is_inline);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(is_inline, 1);
  EXPECT_STREQ(record->url, "/i");
  EXPECT_STREQ(record->title, "T");
  link_record_free(record);
}

// Pieces of an arena never overlap and stay aligned, across chunks and for
// pieces larger than a chunk.
TEST(ExportState, RecordArenaPiecesAreApart) {
  markup::record_arena arena;
  struct piece {
    char* at;
    std::size_t size;
  };
  std::vector<piece> pieces;
  for (std::size_t i = 0; i < 3000; ++i) {
    const std::size_t size = i % 97 == 0 ? 40000 + i : 1 + i * 7 % 300;
    auto* at = static_cast<char*>(arena.take(size));
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at) % alignof(void*), 0u);
    std::memset(at, int(i & 0xFF), size);
    pieces.push_back({at, size});
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const piece& p = pieces[i];
    EXPECT_EQ(p.at[0], char(i & 0xFF));
    EXPECT_EQ(p.at[p.size - 1], char(i & 0xFF)) << i;
  }
}

// The records an export stores in its engine outlive the export and go when
// the engine is cleared, or sooner when a client frees them; parsing again
// and exporting again makes them anew.
TEST(ExportState, EngineRecordsLiveUntilTheEngineIsCleared) {
  std::string text;
  for (int i = 0; i < 1500; ++i) {
    const std::string n = std::to_string(i);
    text += "# Head " + n + "\n\n[l" + n + "]: /u" + n + "\n\n[^n" + n + "]: note " + n + "\n\n";
  }
  text += "[" + std::string(30000, 'L') + "]: /long\n\n";
  text += "|a|\n|-|\n|1|\n[Cap]\n\n";
  zrn_engine* engine = zrn_engine_from_text(text.c_str(), EXT_NOTES);
  for (int round = 0; round < 2; ++round) {
    DString* out = zrn_engine_export_data(engine, OUTPUT_HTML, nullptr);
    ASSERT_NE(out, nullptr);
    d_string_free(out, true);
    ASSERT_NE(engine->export_records, nullptr);
    ASSERT_EQ(engine->links->count, 1500u * 2 + 2);
    ASSERT_EQ(engine->footnotes->count, 1500u);
    auto link = [&](std::size_t i) { return static_cast<link_record*>(engine->links->items[i]); };
    EXPECT_STREQ(link(0)->url, "/u0");
    EXPECT_STREQ(link(1499)->url, "/u1499");
    EXPECT_EQ(std::strlen(link(1500)->label), 30000u);
    EXPECT_STREQ(link(1500)->url, "/long");
    EXPECT_STREQ(link(1501)->url, "#head0");
    EXPECT_STREQ(link(3000)->url, "#head1499");
    EXPECT_STREQ(link(3001)->url, "#cap");
    EXPECT_STREQ(static_cast<note_record*>(engine->footnotes->items[1499])->text, "^n1499");
    EXPECT_TRUE(link(0)->in_arena);
    if (round == 1) {
      // A client may free the link records before the engine is cleared.
      while (void* item = stack_pop(engine->links))
        link_record_free(static_cast<link_record*>(item));
    }
    zrn_engine_clear(engine);
    EXPECT_EQ(engine->export_records, nullptr);
    EXPECT_EQ(engine->links->count, 0u);
    EXPECT_EQ(engine->footnotes->count, 0u);
  }
  zrn_engine_dispose(engine, true);
}

TEST(ExportState, RepeatedMetadataKeyIsListedOnceAtItsFirstPosition) {
  prepared p("title: One\nauthor: A\ntitle: Two\n\nx\n");
  state_ptr state(export_state_make(p.engine, 0));
  const auto& entries = state->metadata_table.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "title");
  EXPECT_STREQ(metadata_find(state.get(), "Title")->value, "One");
  EXPECT_EQ(metadata_find(state.get(), "base header level"), nullptr);
}

TEST(ExportState, PadNewlines) {
  prepared p("x\n");
  state_ptr state(export_state_make(p.engine, 0));
  DString* out = d_string_new("");
  export_pad_newlines(out, 2, state.get());
  EXPECT_EQ(out->length, 0u);
  state->padded = 0;
  export_pad_newlines(out, 2, state.get());
  EXPECT_STREQ(out->text, "\n\n");
  EXPECT_EQ(state->padded, 2);
  // Three line feeds at once, into a buffer that has to grow for them.
  DString full{static_cast<char*>(std::malloc(4)), 4, 3};
  ASSERT_NE(full.text, nullptr);
  std::memcpy(full.text, "abc", 4);
  state->padded = -1;
  export_pad_newlines(&full, 2, state.get());
  EXPECT_STREQ(full.text, "abc\n\n\n");
  EXPECT_EQ(full.length, 6u);
  EXPECT_EQ(state->padded, 2);
  std::free(full.text);
  d_string_free(out, true);
}

}  // namespace
