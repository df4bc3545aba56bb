/*
 * Runs short markup texts through the export functions and compares the results with expected
 * strings. Text and DString inputs take flags, format and language in the call, while an engine
 * carries its flags and source and can be exported again. Converted text comes back as a DString
 * the caller must free, so the tests pass it through take. The later cases look at what an export
 * leaves behind: the asset map, a written file and the token slabs.
 */
#include "markup/writers/convert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "markup/assets.h"
#include "markup/engine.h"
#include "markup/engine_internal.h"
#include "markup/token_slab_internal.h"
#include "tests/support/test_support.h"

namespace {

using test_support::take;

// Copies by length, so embedded NULs survive, then frees s, which must not be used afterwards. A
// null result becomes "<null>", so a refused conversion shows up as a failed comparison and not as
// a crash.
std::string take(DString* s) {
  std::string out = s ? std::string(s->text, s->length) : "<null>";
  d_string_free(s, true);
  return out;
}

TEST(Convert, LibraryVersion) { EXPECT_EQ(take(zrn_library_version()), "6.7.0"); }

TEST(Convert, FormsAgree) {
  const char* text = "# Hi\n\nSome *text*.\n";
  const std::string want = "<h1 id=\"hi\">Hi</h1>\n\n<p>Some <em>text</em>.</p>\n";
  EXPECT_EQ(take(zrn_text_export_data(text, 0, OUTPUT_HTML, 0, nullptr)), want);
  DString* source = d_string_new(text);
  EXPECT_EQ(take(zrn_dstring_export_data(source, 0, OUTPUT_HTML, 0, nullptr)), want);
  EXPECT_STREQ(source->text, text);  // the caller's DString is left as it was
  EXPECT_EQ(take(zrn_dstring_export_text(source, 0, OUTPUT_HTML, 0)), want);
  d_string_free(source, true);
  // The HTML already ends in a line feed and comes back unchanged here; the markup test below
  // shows a result without one gaining it in the text form.
  EXPECT_EQ(take(zrn_text_export_text(text, 0, OUTPUT_HTML, 0)), want);

  zrn_engine* engine = zrn_engine_from_text(text, 0);
  EXPECT_EQ(take(zrn_engine_export_data(engine, OUTPUT_HTML, nullptr)), want);
  // Every conversion parses afresh, so a second one gives the same text.
  EXPECT_EQ(take(zrn_engine_export_data(engine, OUTPUT_HTML, nullptr)), want);
  EXPECT_NE(zrn_engine_tree_root(engine), nullptr);
  zrn_engine_dispose(engine, true);
}

TEST(Convert, MarkupFormatIsTheTextItself) {
  EXPECT_EQ(take(zrn_text_export_data("a *b*", 0, OUTPUT_MARKUP, 0, nullptr)), "a *b*");
  EXPECT_EQ(take(zrn_text_export_text("a *b*", 0, OUTPUT_MARKUP, 0)), "a *b*\n");
}

TEST(Convert, NullAndUnavailableFormats) {
  EXPECT_EQ(zrn_text_export_data(nullptr, 0, OUTPUT_HTML, 0, nullptr), nullptr);
  EXPECT_EQ(zrn_engine_export_data(nullptr, OUTPUT_HTML, nullptr), nullptr);
  // A format number with no writer, above or below the valid ones, gives null and not an empty
  // DString.
  EXPECT_EQ(zrn_text_export_data("x", 0, 99, 0, nullptr), nullptr);
  EXPECT_EQ(zrn_text_export_data("x", 0, -1, 0, nullptr), nullptr);
}

TEST(Convert, LanguageOfTheShortLivedEngine) {
  std::string out =
      take(zrn_text_export_data("x[^a]\n\n[^a]: n\n", EXT_NOTES, OUTPUT_HTML, 2, nullptr));
  // The title is searched as UTF-8 bytes. The escape \x9F ends before the n because n is no hex
  // digit.
  EXPECT_NE(out.find("title=\"Siehe Fu\xC3\x9Fnote\""), std::string::npos) << out;
}

TEST(Convert, AssetFormatRecordsImagesAndKeepsPaths) {
  // Sources are told apart by spelling: the first two images share one entry, "./img/a.png" gets
  // its own, and the link to doc.pdf gets none, which makes 2.
  const char* text = "![a](img/a.png) ![b](img/a.png) ![c](./img/a.png)\n\n[x](doc.pdf)\n";
  zrn_engine* engine = zrn_engine_from_text(text, 0);
  std::string html = take(zrn_engine_export_data(engine, OUTPUT_HTML_ASSETS, nullptr));
  EXPECT_NE(html.find("<img src=\"img/a.png\" alt=\"a\" />"), std::string::npos) << html;
  auto* assets = static_cast<asset_map*>(engine->assets);
  ASSERT_EQ(asset_map_count(assets), 2u);
  EXPECT_STREQ(asset_map_entry_at(assets, 0)->source, "img/a.png");
  EXPECT_STREQ(asset_map_entry_at(assets, 1)->source, "./img/a.png");

  // Format 0 records nothing, and replaces what the last export left.
  take(zrn_engine_export_data(engine, OUTPUT_HTML, nullptr));
  // The map is read from the engine again because the export above replaced the one that assets
  // points to.
  EXPECT_EQ(asset_map_count(static_cast<asset_map*>(engine->assets)), 0u);
  zrn_engine_dispose(engine, true);
}

TEST(Convert, ExportFile) {
  // mkstemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char path[] = "/tmp/convert_test_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  DString* text = d_string_new("a\n");
  EXPECT_TRUE(zrn_dstring_export_file(text, 0, OUTPUT_HTML, 0, nullptr, path));
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "<p>a</p>\n");
  std::remove(path);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(
      zrn_dstring_export_file(text, 0, OUTPUT_HTML, 0, nullptr, "/nonexistent/dir/out.html"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("/nonexistent/dir/out.html"),
            std::string::npos);
  d_string_free(text, true);
}

TEST(Convert, ShortLivedEnginesLeaveNoTokenSlabInUse) {
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    text += "# Part " + std::to_string(i) + "\n\nSome *text*[^n" + std::to_string(i) +
            "] and [a link](url) {++here++}.\n\n[^n" + std::to_string(i) + "]: A note.\n\n";
  }
  // Cached slabs are held but idle, so the difference counts those still in use.
  auto in_use = [] { return markup::token_slabs_held() - markup::token_slabs_cached(); };
  { markup::token_arena close_the_open_slab; }
  const std::size_t before = in_use();
  const std::string html =
      take(zrn_text_export_data(text.c_str(), EXT_NOTES | EXT_CRITIC, OUTPUT_HTML, 0, nullptr));
  EXPECT_NE(html.find("<sup"), std::string::npos);
  EXPECT_NE(take(zrn_text_export_text(text.c_str(), EXT_NOTES, OUTPUT_LATEX, 0)), "");
  // The trees went back with their arenas' slabs.
  EXPECT_EQ(in_use(), before);
}

}  // namespace
