/*
 * Checks how document metadata changes the state of an export: header level, language, quotes,
 * completeness, output format and bibliography. Each case builds an applied object, which parses
 * the text, makes the state and applies the metadata, and then reads the state's fields. Results
 * depend on the output format and the engine flags as well as on the text.
 */
#include "markup/export_metadata.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "markup/export_state.h"
#include "markup/parse.h"
#include "tests/support/test_support.h"

namespace {

// Owns both pointers and frees them on destruction, so it must not be copied: two copies would
// free the same state and engine.
struct applied {
  applied(const char* text, int format, std::uint64_t flags = 0) {
    engine = zrn_engine_from_text(text, flags);
    // The order is fixed: the state is made from the parsed engine, and the metadata is then
    // applied to that state.
    zrn_engine_parse_whole(engine);
    state = export_state_make(engine, format);
    export_apply_metadata(engine, state);
  }
  ~applied() {
    // The state goes first because it was made from the engine.
    export_state_dispose(state);
    zrn_engine_dispose(engine, true);
  }
  zrn_engine* engine;
  export_state* state;
};

TEST(ExportMetadata, HeaderLevels) {
  // A key for the output format beats baseheaderlevel in either order, and other formats ignore
  // it. Of a repeated key the first counts. The level -10 is raised to 1, while a value that is no
  // number gives 0.
  static const struct {
    const char* text;
    int format;
    int want;
  } cases[] = {
      {"baseheaderlevel: 2\nhtmlheaderlevel: 3\n\nx\n", OUTPUT_HTML, 3},
      {"htmlheaderlevel: 3\nbaseheaderlevel: 2\n\nx\n", OUTPUT_HTML, 3},
      {"baseheaderlevel: 2\nhtmlheaderlevel: 3\n\nx\n", OUTPUT_LATEX, 2},
      {"baseheaderlevel: 2\nbaseheaderlevel: 4\n\nx\n", OUTPUT_HTML, 2},
      {"htmlheaderlevel: 3\n\nx\n", OUTPUT_HTML_ASSETS, 1},
      {"epubheaderlevel: 4\nhtmlheaderlevel: 3\n\nx\n", OUTPUT_EPUB, 4},
      {"baseheaderlevel: -10\n\nx\n", OUTPUT_HTML, 1},
      {"baseheaderlevel: none\n\nx\n", OUTPUT_HTML, 0},
  };
  for (const auto& c : cases) {
    applied a(c.text, c.format);
    EXPECT_EQ(a.state->base_header_level, c.want) << c.text << " format " << c.format;
  }
}

TEST(ExportMetadata, LanguageAndQuotes) {
  // "fr-CA" does not match "fr" and leaves both at 0. quoteslanguage changes the quotes but not
  // the language. When both keys are present the later line settles the quotes: de last gives 3,
  // sv last gives 6.
  static const struct {
    const char* text;
    int language, quotes;
  } cases[] = {
      {"language: fr\n\nx\n", 3, 2},
      {"language: fr-CA\n\nx\n", 0, 0},
      {"language: he\n\nx\n", 6, 0},
      {"quoteslanguage: German Guillemets\n\nx\n", 0, 4},
      {"quoteslanguage: dutch\nlanguage: de\n\nx\n", 2, 3},
      {"language: de\nquoteslanguage: sv\n\nx\n", 2, 6},
  };
  for (const auto& c : cases) {
    applied a(c.text, OUTPUT_HTML);
    EXPECT_EQ(a.state->language, c.language) << c.text;
    EXPECT_EQ(a.state->quote_style, c.quotes) << c.text;
  }
}

TEST(ExportMetadata, CompleteDocumentRule) {
  // Keys that only set language, quotes or header level do not make a document complete, but a
  // title does, unless the snippet or compatibility flag is set.
  static const struct {
    const char* text;
    std::uint64_t flags;
    bool complete;
  } cases[] = {
      {"language: fr\nquoteslanguage: de\nbaseheaderlevel: 2\n\nx\n", 0, false},
      {"language: fr\ntitle: T\n\nx\n", 0, true},
      {"title: T\n\nx\n", EXT_SNIPPET, false},
      {"title: T\n\nx\n", EXT_COMPATIBILITY, false},
  };
  for (const auto& c : cases) {
    applied a(c.text, OUTPUT_HTML, c.flags);
    EXPECT_EQ((a.state->extension_flags & EXT_COMPLETE) != 0, c.complete) << c.text;
  }
}

TEST(ExportMetadata, LatexModeAndBibtex) {
  applied beamer("latexmode: Beamer\nbibtex: refs.bib\n\nx\n", OUTPUT_LATEX);
  // The value matches despite its capital B and turns LaTeX output into Beamer. HTML output below
  // keeps its format whatever latexmode says.
  EXPECT_EQ(beamer.state->output_format, OUTPUT_BEAMER);
  ASSERT_NE(beamer.state->bibtex, nullptr);
  EXPECT_STREQ(beamer.state->bibtex, "refs.bib");
  applied html("latexmode: memoir\n\nx\n", OUTPUT_HTML);
  EXPECT_EQ(html.state->output_format, OUTPUT_HTML);
}

TEST(ExportMetadata, VariableValue) {
  applied a("Author Name: Jane\n\nx\n", OUTPUT_HTML);
  // The name is passed with its leading percent sign, and its capitals and space do not prevent
  // the match.
  EXPECT_STREQ(metadata_variable_value(a.state, "%Author Name"), "Jane");
  EXPECT_EQ(metadata_variable_value(a.state, "%missing"), nullptr);
}

}  // namespace
