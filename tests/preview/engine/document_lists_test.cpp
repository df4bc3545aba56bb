/*
 * Checks the lists that are drawn from a parsed document: the heading tree, tracked changes,
 * reference labels, local files and bibliography keys, together with the byte to UTF-16 conversion
 * behind their offsets. Each list test parses a literal text through one helper, asks the engine
 * for a list and compares it with plain strings or numbers. The engine and the tree are held by
 * owning pointers, while the stacks are released by hand with the free function the test names.
 * Tests of files on disk first build a small folder of their own.
 */
#include "preview/engine/document_lists.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "markup/writers/convert.h"
#include "tests/support/test_support.h"
#include "textengine/textengine.h"

namespace {

using test_support::c_free;

// Binds the second argument so that disposal becomes a function of one pointer, the form in which
// c_free receives it as a template argument.
void dispose_with_source(zrn_engine* e) { zrn_engine_dispose(e, true); }
using engine_ptr = std::unique_ptr<zrn_engine, c_free<&dispose_with_source>>;
using tree_ptr = std::unique_ptr<header, c_free<&header_free>>;

// An engine after the HTML export with asset recording, as the wrapper parses.
engine_ptr parsed(const std::string& text, std::uint64_t flags = EXT_NOTES | EXT_CRITIC) {
  engine_ptr e(zrn_engine_from_text(text.c_str(), flags));
  // The export runs for what it leaves in the engine; the rendered text itself is released unread.
  DString* html = zrn_engine_export_data(e.get(), OUTPUT_HTML_ASSETS, nullptr);
  d_string_free(html, true);
  return e;
}

// Copies the items, so the result stays valid after the list is freed. A null list gives an empty
// vector, so a comparison with this result can't tell a null list from an empty one.
std::vector<std::string> strings(stack* list) {
  std::vector<std::string> out;
  for (std::uint64_t i = 0; list && i < list->count; ++i) {
    out.emplace_back(static_cast<const char*>(stack_item_at(list, i)));
  }
  return out;
}

// Follows the next links only. Children must be asked for separately, as the nesting test does
// with the child pointer.
std::vector<const header*> siblings(const header* h) {
  std::vector<const header*> out;
  for (; h; h = h->next) out.push_back(h);
  return out;
}

TEST(HeadingTree, LevelsOneThreeTwoOneNestAndSpanTheirSections) {
  const std::string text = "# A\n\n### B\n\n## C\n\n# D\n\ntext\n";
  engine_ptr e = parsed(text);
  tree_ptr tree(header_tree_from_engine(e.get()));
  const auto top = siblings(tree.get());
  ASSERT_EQ(top.size(), 2u);
  const auto kids = siblings(top[0]->child);
  ASSERT_EQ(kids.size(), 2u);
  // The offsets are b = 5, c = 12 and d = 18 in a text of 28. A section runs to the next heading
  // of its own or a higher level, so A covers 0 to 18 with both children inside it, B has 7 units,
  // C has 6 and D takes the last 10.
  const std::uint64_t b = text.find("### B"), c = text.find("## C"), d = text.find("# D");
  EXPECT_STREQ(top[0]->text, "A");
  EXPECT_EQ(top[0]->start, 0u);
  EXPECT_EQ(top[0]->len, d);
  // B hangs directly under A although level two is skipped, and the later C becomes B's sibling
  // instead of its parent.
  EXPECT_EQ(kids[0]->level, kind::heading3);
  EXPECT_EQ(kids[0]->start, b);
  EXPECT_EQ(kids[0]->len, c - b);
  EXPECT_EQ(kids[1]->level, kind::heading2);
  EXPECT_EQ(kids[1]->len, d - c);
  EXPECT_EQ(top[1]->start, d);
  EXPECT_EQ(top[1]->len, text.size() - d);
  EXPECT_EQ(top[1]->child, nullptr);
  EXPECT_NE(top[0]->label, nullptr);
}

TEST(HeadingTree, TextWithoutHeadingsGivesNoTree) {
  engine_ptr e = parsed("just a paragraph\n");
  EXPECT_EQ(header_tree_from_engine(e.get()), nullptr);
  // No headings means a null tree but an existing, empty token stack, so callers must test the two
  // in different ways.
  ASSERT_NE(header_token_stack(e.get()), nullptr);
  EXPECT_EQ(header_token_stack(e.get())->count, 0u);
}

TEST(HeadingTree, SecondLevelBeforeFirstLevelIsTopLevel) {
  engine_ptr e = parsed("## Early\n\n# Main\n");
  tree_ptr tree(header_tree_from_engine(e.get()));
  // A deeper heading with no parent before it stays at the top, and the following first-level
  // heading doesn't adopt it.
  EXPECT_EQ(siblings(tree.get()).size(), 2u);
}

TEST(HeadingTree, KeyLosesTrailingBlanksAndMarkup) {
  engine_ptr e = parsed("# A *b* title   \n");
  tree_ptr tree(header_tree_from_engine(e.get()));
  ASSERT_NE(tree, nullptr);
  EXPECT_STREQ(tree->text, "A b title");
}

// One four-byte character counts two units, other characters one.
TEST(HeadingTree, CharactersOutsideTheBasicPlaneCountTwoUnits) {
  // The heading begins at byte 8 (4 + 2 + 2), so an offset counted in bytes would fail the check
  // for 5.
  engine_ptr e = parsed("\xF0\x9F\x98\x80\xC3\xA9\n\n# H\n");
  tree_ptr tree(header_tree_from_engine(e.get()));
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->start, 5u);  // 2 + 1 + two line feeds
  EXPECT_EQ(tree->len, 4u);
}

TEST(Utf16Cursor, ResumesForwardAndRestartsBackward) {
  // The characters take 1, 2, 4 and 1 bytes and end at bytes 1, 3, 7 and 8, which are units 1, 2,
  // 4 and 5.
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80z";
  utf16_cursor cursor(text.c_str(), text.size());
  EXPECT_EQ(cursor.units_at(1), 1u);
  EXPECT_EQ(cursor.units_at(3), 2u);
  EXPECT_EQ(cursor.units_at(7), 4u);
  EXPECT_EQ(cursor.units_at(8), 5u);
  // Asking for 3 after 8 goes backward, and the answer must equal the earlier one. An offset past
  // the end, such as 100, counts as the end of the text.
  EXPECT_EQ(cursor.units_at(3), 2u);
  EXPECT_EQ(cursor.units_at(100), 5u);
}

// Long ASCII runs around multi-byte characters, a NUL byte and a text end
// inside a word, against the text engine's byte-by-byte answers.
TEST(Utf16Cursor, WordAtATimeAgreesWithTheTextEngine) {
  const std::string ascii = "0123456789abcdefghij";
  const std::string texts[] = {
      ascii + ascii,
      ascii + "\xC3\xA9" + ascii + "\xF0\x9F\x98\x80" + ascii + "\xE2\x82\xAC",
      "\xF0\x9F\x98\x80\xF0\x9F\x98\x80" + ascii + "x",
      ascii.substr(0, 11) + std::string(1, '\0') + ascii,
  };
  for (const std::string& text : texts) {
    // A text never has more UTF-16 units than bytes, so running to two past the byte size also
    // covers requests beyond the end.
    for (std::uint64_t units = 0; units <= text.size() + 2; ++units) {
      EXPECT_EQ(utf8_offset_for_utf16(text.c_str(), text.size(), units),
                qv_utf8_prefix_for_utf16(text.c_str(), units))
          << units;
    }
    utf16_cursor cursor(text.c_str(), text.size());
    // One cursor serves every byte offset in rising order, including those in the middle of a
    // multi-byte character, where both sides must still agree.
    for (std::uint64_t b = 0; b <= text.size(); ++b) {
      EXPECT_EQ(cursor.units_at(b), qv_utf16_length(text.c_str(), b)) << b;
    }
  }
}

TEST(ChangeList, ChangeFollowedByCommentIsOneRecord) {
  static const struct {
    const char* text;
    const char* key;
    std::uint16_t kind;
  } cases[] = {
      {"a {++added++}{>>why<<} b\n", "{++added++}{>>why<<}", kind::criticAddition},
      {"a {~~old~>new~~}{>>why<<} b\n", "{~~old~>new~~}{>>why<<}",
       kind::criticSubstitutionDeletion},
      {"a {--gone--} b\n", "{--gone--}", kind::criticDeletion},
  };
  for (const auto& c : cases) {
    engine_ptr e = parsed(c.text);
    stack* list = critic_change_list_from_engine(e.get());
    // The comment that directly follows a change is merged into its record. In the first case the
    // record starts at 2 and has 11 + 9 = 20 units; a substitution is listed under the kind of its
    // deletion part.
    ASSERT_EQ(list->count, 1u) << c.text;
    const auto* h = static_cast<const header*>(stack_item_at(list, 0));
    EXPECT_STREQ(h->text, c.key) << c.text;
    EXPECT_EQ(h->level, c.kind) << c.text;
    EXPECT_EQ(h->start, 2u) << c.text;
    EXPECT_EQ(h->len, std::string(c.key).size()) << c.text;
    critic_change_list_free(list);
  }
}

TEST(ChangeList, OffsetsAreUtf16) {
  engine_ptr e = parsed("\xF0\x9F\x98\x80 {++\xC3\xA9++}\n");
  stack* list = critic_change_list_from_engine(e.get());
  ASSERT_EQ(list->count, 1u);
  const auto* h = static_cast<const header*>(stack_item_at(list, 0));
  // The first character takes two units and the blank one, hence 3. The change has 3 + 1 + 3 = 7
  // units, though it fills 8 bytes.
  EXPECT_EQ(h->start, 3u);
  EXPECT_EQ(h->len, 7u);
  critic_change_list_free(list);
}

TEST(ReferenceLabels, DefinitionsThenMetadataKeys) {
  const std::string text =
      "Title: Doc\nAuthor: Me\n\nSee[^note] and [link].\n\n"
      "[^note]: A note.\n\n[link]: http://example.com\n";
  engine_ptr e = parsed(text);
  stack* list = reference_label_list_from_engine(e.get());
  // The order isn't that of the text: the metadata stands first in the document but its keys come
  // last, in lower case and marked with a percent sign. Notes keep their caret.
  EXPECT_EQ(strings(list), (std::vector<std::string>{"^note", "link", "%title", "%author"}));
  reference_label_list_free(list);
}

TEST(AssetList, KeepsLocalFilesOnly) {
  const std::string text =
      "css: https://example.com/style.css\nbibtex: refs\n\n"
      "![pic](images/a.png) ![remote](http://example.com/b.png)\n\n"
      "[local]: notes/file.txt\n[mail]: mailto:me@example.com\n[frag]: #top\n";
  engine_ptr e = parsed(text);
  stack* list = asset_list_from_engine(e.get(), nullptr, nullptr);
  // Web addresses, the mail link and the bare fragment drop out. What remains is ordered as
  // metadata, link definitions, then images, not by position in the text.
  EXPECT_EQ(strings(list), (std::vector<std::string>{"refs", "notes/file.txt", "images/a.png"}));
  asset_list_free(list);

  engine_ptr local = parsed("css: style.css\n\ntext\n");
  list = asset_list_from_engine(local.get(), nullptr, nullptr);
  EXPECT_EQ(strings(list), (std::vector<std::string>{"style.css"}));
  asset_list_free(list);
}

TEST(AssetList, TranscludedFilesWithTheDocumentsPaths) {
  const std::string folder = test_support::temp_path("transcluded");
  std::system(("mkdir -p " + folder + "/parts").c_str());
  // The two files form a cycle: a.md includes b.md, which points back to the document, so the walk
  // must end by itself.
  for (const auto& [name, text] :
       {std::pair{"/parts/a.md", "A {{b.md}}\n"}, std::pair{"/parts/b.md", "B {{../doc.md}}\n"}}) {
    FILE* f = std::fopen((folder + name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  }
  // References in the metadata block and the contents marker are not files;
  // missing files are listed all the same, paths as transclusion built them.
  engine_ptr e = parsed(
      "Title: {{meta.md}}\nTransclude Base: parts\n\n![p](x.png)\n\n{{a.md}} {{gone.md}} "
      "{{TOC}}\n");
  const std::string file = folder + "/doc.md";
  // The base folder parts applies to the document's own references. Files nested in a.md follow it
  // directly, before gone.md, and the path with two dots is kept as built, not shortened.
  stack* list = asset_list_from_engine(e.get(), folder.c_str(), file.c_str());
  EXPECT_EQ(strings(list),
            (std::vector<std::string>{"x.png", folder + "/parts/a.md", folder + "/parts/b.md",
                                      folder + "/parts/../doc.md", folder + "/parts/gone.md"}));
  asset_list_free(list);
  // Each round leaves out one of the two paths: first the folder, then the file. Transcluded files
  // are listed only when both are given, so just the image remains.
  for (const char* f : {file.c_str(), static_cast<const char*>(nullptr)}) {
    list = asset_list_from_engine(e.get(), f ? nullptr : folder.c_str(), f);
    EXPECT_EQ(strings(list), (std::vector<std::string>{"x.png"}));
    asset_list_free(list);
  }
}

TEST(BibtexKeys, FileFoundWithoutItsExtension) {
  const std::string folder = test_support::temp_path("bib");
  std::system(("mkdir -p " + folder).c_str());
  FILE* f = std::fopen((folder + "/refs.bib").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("% comment\n@book{first,\n title={A}}\n@article{second, title={B}}\n", f);
  std::fclose(f);
  engine_ptr e = parsed("bibtex: refs\n\ntext\n");
  stack* list = bibtex_key_list_from_engine(e.get(), folder.c_str());
  // The metadata names refs while the file is refs.bib. The comment line gives no key, and a key
  // ends at the comma, whether or not a line break follows.
  EXPECT_EQ(strings(list), (std::vector<std::string>{"first", "second"}));
  asset_list_free(list);

  engine_ptr missing = parsed("bibtex: nothing-here\n\ntext\n");
  list = bibtex_key_list_from_engine(missing.get(), folder.c_str());
  // A bibliography that isn't found gives an empty list, not a null one, so the count can be read
  // without a check.
  EXPECT_EQ(list->count, 0u);
  asset_list_free(list);
}

}  // namespace
