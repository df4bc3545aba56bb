/*
 * Checks that OPML and iThoughts outlines become the expected markup, and that unusable input is
 * refused in the expected way. Table rows pair an input with the markup and the standard error
 * text it must give, while small helpers build the surrounding document or archive so that a row
 * holds just what it tests. Data runs from XML through the lexer, the parser and the rebuild to
 * markup; the round-trip tests start from markup, export it and read it back. The lexers are also
 * driven directly, and the engine entry points are checked for what they leave in their source
 * text. Standard error is process-wide, so a capture has to begin before the read and be collected
 * before the next one starts.
 */
#include "markup/readers/outline_readers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../writers/outline_fixture.h"
#include "markup/engine_internal.h"
#include "markup/readers/outline_lexer_internal.h"
#include "tests/support/test_support.h"

using ::testing::HasSubstr;
using ::testing::Not;
using namespace outline_test;

namespace {

// The two messages tell two outcomes apart. The first alone, beside returned markup, means that
// the parser met an error and carried on; the first followed by the second means that the document
// was refused. Rows compare the exact text, so the number of times the first message appears
// matters too.
constexpr char kSyntaxError[] = "Parser syntax error.\n";
constexpr char kFailed[] = "Parser failed to successfully parse.\n";

// A mismatch here can come from the writer or from the reader, since the text passes through both.
// The result is normalised markup rather than the input: "# One" comes back as "# One #".
std::string opml_round_trip(const std::string& text) {
  return from_opml(export_as(text, OUTPUT_OPML));
}

std::string itmz_round_trip(const std::string& text) {
  return from_itmz(export_as(text, OUTPUT_ITMZ));
}

// The head carries the title T, which the reader leaves out of the markup, so a T in a result has
// come from the body. The body is inserted unescaped; rows write their own entities and may be
// malformed on purpose.
std::string opml_document(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<opml version=\"2.0\"><head><title>T</title></head><body>" +
         body + "</body></opml>";
}

// Adds no "topics" element. Rows that need one put it in themselves, because the reader is
// expected to take topics both with and without it.
std::string map_document(const std::string& topics) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<iThoughts version=\"5\">" + topics +
         "</iThoughts>";
}

std::string repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// `levels` outlines (topics), each the only child of the one before.
std::string nested(const char* open, const char* close, int levels) {
  // All the opening tags come first, then as many closing ones: two levels give open, open, close,
  // close. With equal counts the result is balanced, so a refusal comes from the depth and not
  // from a missing tag.
  return repeated(open, levels) + repeated(close, levels);
}

// A case of a reader: the markup it gives (nothing: the input comes back as
// it was) and what it writes on standard error.
struct reader_case {
  // Printed when a check fails, since the inputs are often too long or too alike to tell rows
  // apart.
  std::string name;
  std::string input;
  // Nothing and an empty string mean different things. Nothing expects the input back unchanged,
  // as for a refused document; an empty string expects a successful read that gave no markup, as
  // for an empty body.
  std::optional<std::string> markup;
  // The whole of what is written, compared for equality. An empty string therefore demands a
  // silent read.
  std::string messages;
};

// Takes the reader as a template parameter so that both a plain function and a lambda fit. The
// reader must hand back its input when it refuses a document, because that is what a row without
// markup is compared with.
template <class Read>
void expect_cases(const std::vector<reader_case>& cases, Read read) {
  for (const auto& c : cases) {
    // The capture spans just the read. It is collected before the markup is compared, so a failure
    // report cannot end up in the text under test.
    testing::internal::CaptureStderr();
    const std::string out = read(c.input);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages) << c.name;
    EXPECT_EQ(out, c.markup.value_or(c.input)) << c.name;
  }
}

// Packs the XML as the archive member that the reader looks for; an archive holding the same map
// under another name is refused. A map that the parser refuses comes back as its XML, which lets
// these rows share expect_cases with the OPML ones.
std::string map_archive_to_markup(const std::string& map) {
  return from_itmz(archive_of({{"mapdata.xml", map}}));
}

using lexer = int (*)(outline_scanner*, const char*) noexcept;

// The kinds the lexer gives for the whole text, but `blank`.
std::vector<int> kinds(lexer lex, const std::string& text, int blank = -1) {
  // The three positions all start at the beginning of the text. The lexer advances them between
  // calls, so one scanner has to serve the whole loop.
  outline_scanner s{text.c_str(), text.c_str(), text.c_str()};
  std::vector<int> out;
  // A kind of 0 ends the loop, whether the lexer has reached the end or found nothing more to
  // match. The end is passed as a pointer computed from the size, so a text with a NUL inside it
  // still has its full length. With the default blank of -1 the blanks stay in the result.
  for (int kind; (kind = lex(&s, text.c_str() + text.size())) != 0;)
    if (kind != blank) out.push_back(kind);
  return out;
}

}  // namespace

// --- round trips ----------------------------------------------------------------

TEST(OutlineReaders, WrittenDocumentsReadBackWithTheirHeadersAndText) {
  // Each row gives the markup typed in and the markup expected back. Besides the closing marks,
  // metadata keys come back in lower case, followed by a tab, and their values end in two spaces:
  // "Title: My Doc" becomes "title:", a tab, "My Doc" and two spaces.
  static const struct {
    const char* text;
    const char* markup;
  } cases[] = {
      {"# One\n\nA paragraph.\n", "# One #\n\nA paragraph.\n"},
      {"Intro\n\n# One\n\nText\n", "Intro\n\n# One #\n\nText\n"},
      // Levels come from nesting: a skipped level closes up.
      {"# A\n\n### C\n\nc\n", "# A #\n\n## C ##\n\nc\n"},
      {"Setext\n======\n\nAfter\n", "# Setext #\n\nAfter\n"},
      {"# Quote & \"marks\" <tags>\n\nx\ty\n", "# Quote & \"marks\" <tags> #\n\nx\ty\n"},
      {"Title: My Doc\nAuthor: Me\n\n# One\n", "title:\tMy Doc  \nauthor:\tMe  \n\n# One #\n"},
      // A note holding '>' and entity-like text comes back byte for byte.
      {"a > b &amp; R&D &#233;\n\n# H\n", "a > b &amp; R&D &#233;\n\n# H #\n"},
      {"", ""},
  };
  // Both formats are held to the same expected text, so a row also shows that OPML and iThoughts
  // agree with each other.
  for (const auto& c : cases) {
    EXPECT_EQ(opml_round_trip(c.text), c.markup) << c.text;
    EXPECT_EQ(itmz_round_trip(c.text), c.markup) << c.text;
  }
}

TEST(OutlineReaders, ADocumentOpenedFromAnOutlineParsesAndExportsLikeAnyOther) {
  const std::string text =
      "Title: Doc\n\nIntro *here*\n\n# One\n\nSome **text**.\n\n## Two\n\nEnd\n";
  // The reference result: the outline is turned into markup first and exported as ordinary text.
  // The later exports let the engine do that conversion itself through an input flag and must
  // match it exactly.
  const std::string direct = export_as(opml_round_trip(text), OUTPUT_HTML);
  EXPECT_THAT(direct, HasSubstr("<strong>text</strong>"));
  EXPECT_EQ(export_as(export_as(text, OUTPUT_OPML), OUTPUT_HTML, EXT_INPUT_OPML), direct);
  EXPECT_EQ(export_as(export_as(text, OUTPUT_OPML), OUTPUT_MARKUP, EXT_INPUT_OPML),
            opml_round_trip(text));

  // The archive stays a DString, which carries a length, because zip data can hold NUL bytes that
  // would cut a plain C string short.
  DString* archive = zrn_text_export_data(text.c_str(), 0, OUTPUT_ITMZ, 0, nullptr);
  zrn_engine* engine = zrn_engine_from_dstring(archive, EXT_INPUT_ITMZ);
  EXPECT_EQ(take(zrn_engine_export_data(engine, OUTPUT_HTML, nullptr)), direct);
  // Converted once: the flags no longer ask for an outline.
  EXPECT_EQ(engine->flags & (EXT_INPUT_OPML | EXT_INPUT_ITMZ), 0u);
  zrn_engine_dispose(engine, true);
}

// The offset 12 is the length of "junk before " with its trailing space, so the range covers
// exactly the XML. Afterwards the source holds the converted markup without the junk on either
// side, and the tree describes that new text rather than the old range.
TEST(OutlineReaders, ARangeParseConvertsItsRangeAndParsesTheWholeMarkup) {
  const std::string xml = opml_document("<outline text=\"One\" _note=\"&#10;Text\"/>");
  const std::string source = "junk before " + xml + " junk after";
  DString* text = d_string_new(source.c_str());
  zrn_engine* engine = zrn_engine_from_dstring(text, EXT_INPUT_OPML);
  // The offset and length refer to the source as it is before the conversion. The text has to be
  // inspected before the engine is disposed of, as the next line does.
  token* tree = zrn_engine_parse_span(engine, 12, xml.size());
  EXPECT_EQ(std::string(text->text), "# One #\n\nText\n");
  ASSERT_NE(tree, nullptr);
  ASSERT_NE(tree->child, nullptr);
  EXPECT_EQ(tree->child->type, kind::heading1);
  token_drop_tree(tree);
  zrn_engine_dispose(engine, true);
}

// Asking an engine for the markup returns a new string and does not touch the source, unlike an
// export or a parse with the same flag, which replaces the source by its markup.
TEST(OutlineReaders, EngineFormsLeaveTheSourceAsItWas) {
  const std::string xml = export_as("# One\n", OUTPUT_OPML);
  DString* source = d_string_new(xml.c_str());
  zrn_engine* engine = zrn_engine_from_dstring(source, EXT_INPUT_OPML);
  EXPECT_EQ(take(zrn_engine_opml_to_markup(engine)), "# One #\n");
  EXPECT_EQ(std::string(source->text), xml);
  zrn_engine_dispose(engine, true);
}

// Inputs that would be scanned again for every tag if the lexer or the
// rebuild looked further than they must; each is read in one pass.
TEST(OutlineReaders, LongRunsOfUnfinishedTagsAreReadInOnePass) {
  // Large enough that quadratic work shows as a stalled test. The first row repeats a 9-byte tag,
  // about 900,000 bytes; looking from each tag to the end of the text would read some 45 thousand
  // million bytes instead. No time is measured, so a slowdown appears as a run that does not
  // finish in reasonable time.
  const int n = 100000;
  const std::string failed = std::string(kSyntaxError) + kFailed;
  const std::vector<reader_case> opml_cases = {
      {"outline tags without '>'", "<opml><body>" + repeated("<outline ", n), std::nullopt, failed},
      {"preamble notes without their quote",
       "<opml><body>" + repeated("<outline text=\"&gt;&gt;Preamble&lt;&lt;\" _note=\"x>", n),
       std::nullopt, failed},
      {"values running into the next tag",
       "<opml><body>" + repeated("<outline a='/>", n) + "</body></opml>", "", ""},
  };
  expect_cases(opml_cases, from_opml);
  const std::vector<reader_case> map_cases = {
      {"topic tags without '>'", "<iThoughts>" + repeated("<topic a b ", n), std::nullopt, failed},
      {"quotes of both kinds", "<iThoughts>" + repeated("<topic a='x\" b=\"y'>", n), std::nullopt,
       failed},
  };
  // Calls the map reader directly, without an archive around the large text. It returns nothing
  // when it refuses the map, and value_or turns that into the input coming back, which is the form
  // expect_cases compares.
  expect_cases(map_cases, [](const std::string& xml) {
    return markup::itmz_map_to_markup(xml).value_or(xml);
  });
}

// Files of other outliners write characters by reference. Both readers
// decode them in the same single pass as the entities of XML; what names no
// character of XML stays as written.
TEST(OutlineReaders, CharacterReferencesAreDecodedAndTheRestStaysAsWritten) {
  // Each value is put into a note, and the second column is the text it must become. A row whose
  // columns are equal lists sequences that have to survive untouched.
  static const struct {
    const char* value;
    const char* text;
  } cases[] = {
      {"Ren&#233;e &#x2014; &#8217;", "Renée — ’"},
      {"&#xe9;&#xE9;&#00233;&#x000E9;", "éééé"},
      {"&#x1F600; &#x10FFFF; &#xD7FF;&#xE000;&#xFFFD;&#x10000;",
       "\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {"a&#9;b&#xA;c&#13;d&#x9;e", "a\tb\nc\rd\te"},
      // One pass: a decoded '&' starts nothing.
      {"&amp;#233; &amp;#x2014; &#38;#233; &amp;amp;", "&#233; &#x2014; &#233; &amp;"},
      // No character of XML: NUL and other controls, surrogates, the two
      // non-characters, beyond U+10FFFF (however many digits).
      {"&#0; &#x0; &#1; &#x1F; &#xD800; &#xDFFF; &#xFFFE; &#xFFFF;",
       "&#0; &#x0; &#1; &#x1F; &#xD800; &#xDFFF; &#xFFFE; &#xFFFF;"},
      {"&#x110000; &#1114112; &#99999999999999999999; &#xFFFFFFFFF;",
       "&#x110000; &#1114112; &#99999999999999999999; &#xFFFFFFFFF;"},
      // Not a reference: no digits, digits of the wrong base, no ';', "&#X".
      {"&#; &#x; &#a; &#x-1; &#12a; &#xg; &#233 &#xE9 &#X2014;",
       "&#; &#x; &#a; &#x-1; &#12a; &#xg; &#233 &#xE9 &#X2014;"},
      {"&nbsp; R&D & &amp &#", "&nbsp; R&D & &amp &#"},
  };
  for (const auto& c : cases) {
    // The bar closes the value so that its last characters are visible in the result: a trailing
    // "&#" is followed by a character of the note and not by the closing quote. Having no text
    // attribute, the outline gives its note and a line break with no header, so nothing else needs
    // to be expected. In the map the note sits one topic down, because the central topic gives no
    // output.
    const std::string value = c.value;
    const std::string text = c.text;
    EXPECT_EQ(from_opml(opml_document("<outline _note=\"" + value + "|\"/>")), text + "|\n")
        << c.value;
    EXPECT_EQ(map_archive_to_markup(
                  map_document("<topic text=\"C\"><topic note=\"" + value + "|\"/></topic>")),
              text + "|\n")
        << c.value;
  }
  // A text that holds a line break by any reference is a setext header.
  EXPECT_EQ(from_opml(opml_document("<outline text=\"l1&#xA;l2\"><outline text=\"m1&#x0d;m2\"/>"
                                    "<outline text=\"a&#xA b &#x2014; c\"/></outline>")),
            "l1\nl2\n======\nm1\rm2\n------\n## a&#xA b — c ##\n");
  // Leading zeros do not matter: "&#0010;" is a line feed, which makes the text two lines and so a
  // setext header. The topic is underlined at level 1 because the central topic C above it does
  // not count as a level.
  EXPECT_EQ(map_archive_to_markup(
                map_document("<topic text=\"C\"><topic text=\"l1&#0010;l2 &#8212;\"/></topic>")),
            "l1\nl2 —\n======\n");
}

// An outline another outliner wrote, read and written back: the written file
// holds the characters themselves and reads back the same.
TEST(OutlineReaders, AnotherOutlinersFileIsWrittenBackWithItsCharacters) {
  // The data file is the input of the whole chain: it is read to markup, written as OPML and as a
  // map, and both are read again. Changing the file means changing the expected markup below with
  // it.
  const std::string original = test_support::read_data("outline_other_outliner.opml");
  const std::string markup = from_opml(original);
  EXPECT_EQ(markup,
            "# Part One: Renée leaves #\n"
            "Opening movement. Keep it under 30k words.\n"
            "## Chapter 1 — The harbour at dawn ##\n"
            "Renée watches the boats & counts them.\n\n"
            "She says: “Seven today, not eight.”\n"
            "## Chapter 2 — Renée’s letter ##\n\n"
            "A page – no more – in “café” style.\n"
            "# Part Two: The crossing #\n"
            "Three days at sea — told from the deck.\n"
            "## Chapter 3 — Fog ##\n"
            "No one sees the coast. Renée keeps the log:\n\n"
            "‘Day one. Fog.’\n"
            "## Chapter 4 — Landfall ##\n");

  const std::string opml = export_as(markup, OUTPUT_OPML);
  EXPECT_EQ(xml_error(opml), "");
  for (const char* kept : {"Renée", "—", "’", "“café”", "‘Day one. Fog.’"})
    EXPECT_THAT(opml, HasSubstr(kept));
  // An "&amp;#" would show that a reference had been kept as text on reading and its ampersand
  // escaped on writing.
  EXPECT_THAT(opml, Not(HasSubstr("&amp;#")));
  EXPECT_EQ(from_opml(opml), markup);

  const std::string map = map_xml(export_as(markup, OUTPUT_ITMZ));
  EXPECT_EQ(xml_error(map), "");
  EXPECT_THAT(map, HasSubstr("Renée’s letter"));
  EXPECT_THAT(map, Not(HasSubstr("&amp;#")));
  EXPECT_EQ(map_archive_to_markup(map), markup);
}

// --- the lexers -----------------------------------------------------------------

TEST(OutlineLexers, GiveTheKindsOfTheLongestMatch) {
  struct lexer_case {
    const char* text;
    std::vector<int> kinds;
  };
  using namespace opml_kind;
  // For a special outline in OPML the text attribute must come first, and Metadata allows nothing
  // after it. The unfinished Preamble row shows the fallback: its note has no closing quote, so
  // the longer match fails and the tag ends at the first '>', inside the note, as an ordinary
  // opening tag.
  const lexer_case opml_cases[] = {
      {"<?XML version=\"1.0\"?> <OPML><Head></HEAD>",
       {opmlXmlDeclaration, opmlOpen, opmlHeadOpen, opmlHeadClose}},
      {"<head/><title>T</title><body></body></opml>",
       {opmlHeadEmpty, opmlTitleOpen, opmlTitleClose, opmlBodyOpen, opmlBodyClose, opmlClose}},
      // A '>' inside the Preamble's note does not end it; elsewhere it does.
      {"<outline text=\"&gt;&gt;Preamble&lt;&lt;\" _note=\"a > b\" >", {opmlPreambleOutline}},
      {"<outlinetext = \"&gt;&gt;PREAMBLE&lt;&lt;\"_note=\"\">", {opmlPreambleOutline}},
      {"<outline text=\"x\" _note=\"a > b\">", {opmlOutlineOpen}},
      {"<outline text=\"&gt;&gt;Preamble&lt;&lt;\" _note=\"n\"/>", {opmlOutlineEmpty}},
      {"<outline text=\"&gt;&gt;Preamble&lt;&lt;\" _note=\"a>b", {opmlOutlineOpen}},
      {"<outline text=\"&gt;&gt;Metadata&lt;&lt;\">", {opmlMetadataOutline}},
      // An attribute before or after the text makes an ordinary tag.
      {"<outline x=\"1\" text=\"&gt;&gt;Metadata&lt;&lt;\">", {opmlOutlineOpen}},
      {"<outline text=\"&gt;&gt;Metadata&lt;&lt;\" x=\"1\">", {opmlOutlineOpen}},
      {"<outline/></outline></outline ></Outline>",
       {opmlOutlineEmpty, opmlOutlineClose, opmlOutlineClose}},
      // Text, comments, other elements and entity declarations give nothing.
      {"R&D <!DOCTYPE opml [<!ENTITY a \"b\">]> &a; <p>x</p>", {}},
  };
  for (const auto& c : opml_cases) EXPECT_EQ(kinds(opml_lex, c.text, opmlBlank), c.kinds) << c.text;
  // A run of blanks of different kinds is one token, not one for each character. This call leaves
  // out the blank argument, so the blank itself is kept and can be compared.
  EXPECT_EQ(kinds(opml_lex, " \t\r\n"), std::vector<int>{opmlBlank});
  // A tag that meets a NUL before its '>' does not match.
  EXPECT_EQ(kinds(opml_lex, std::string("<outline\0a=\"1\">", 16)), std::vector<int>{});

  using namespace itmz_kind;
  // The map lexer is looser about where the special value stands and stricter elsewhere: it may
  // follow other attributes, yet "</topic >" gives nothing, where OPML accepts "</outline >". A
  // "topics" tag with an attribute matches the topic pattern and is reported as an opening topic.
  const lexer_case itmz_cases[] = {
      {"<iThoughts version=\"5\"><topics></topics></ithoughts>",
       {itmzMapOpen, itmzTopicsOpen, itmzTopicsClose, itmzMapClose}},
      {"<topics x=\"1\"><topic a=\"1\"><topic/></topic>",
       {itmzTopicOpen, itmzTopicOpen, itmzTopicEmpty, itmzTopicClose}},
      {"<relationships><relationship end1=\"a\"/></relationships><relationships x=\"1\">",
       {itmzRelationshipsOpen, itmzRelationshipsClose}},
      // Any attribute whose name ends in "text" may carry the special value,
      // among other attributes, with '>' inside quoted values.
      {"<topic uuid='1' note=\"a > b\" text=\"&gt;&gt;Preamble&lt;&lt;\">", {itmzPreambleTopic}},
      {"<topic my:text=\"&gt;&gt;Metadata&lt;&lt;\" x>", {itmzMetadataTopic}},
      // The first special value decides.
      {"<topic text=\"&gt;&gt;Metadata&lt;&lt;\" subtext=\"&gt;&gt;Preamble&lt;&lt;\">",
       {itmzMetadataTopic}},
      // Malformed attributes fall back to an ordinary tag up to the first '>'.
      {"<topic text='&gt;&gt;Metadata&lt;&lt;'>", {itmzTopicOpen}},
      {"<topic 1x=\"2\" text=\"&gt;&gt;Metadata&lt;&lt;\">", {itmzTopicOpen}},
      {"<topic x=1 text=\"&gt;&gt;Metadata&lt;&lt;\">", {itmzTopicOpen}},
      {"<topic text=\"&gt;&gt;Metadata&lt;&lt;\"/>", {itmzTopicEmpty}},
      {"</topic >", {}},
  };
  for (const auto& c : itmz_cases) EXPECT_EQ(kinds(itmz_lex, c.text, itmzBlank), c.kinds) << c.text;
  EXPECT_EQ(kinds(itmz_lex, " \t\r\n"), std::vector<int>{itmzBlank});
}

// --- OPML -----------------------------------------------------------------------

TEST(OpmlReader, ReadsWhatTheGrammarAcceptsAndLeavesTheRestAsItWas) {
  // Ends inside the open note attribute. A row that uses it has to supply the note, the closing
  // quote and the end of the tag; the metadata string below is a complete opening tag and needs a
  // closing one.
  const std::string preamble = "<outline text=\"&gt;&gt;Preamble&lt;&lt;\" _note=\"";
  const std::string metadata = "<outline text=\"&gt;&gt;Metadata&lt;&lt;\">";
  // Rows with both messages are refused documents and expect their input back; rows with syntax
  // errors alone recover and still give markup. The truncated row is cut at 80 characters: the
  // wrapper takes 77 up to and including the body tag, so the text ends after "<ou", inside the
  // first outline.
  const std::vector<reader_case> cases = {
      {"nested with foreign attributes",
       opml_document("<outline text=\"A\" type=\"link\" url=\"x\"><outline text=\"B\" "
                     "_note=\"b note\"/><outline text=\"C\"><outline text=\"D\"/></outline>"
                     "</outline>"),
       "# A #\n## B ##\nb note\n## C ##\n### D ###\n", ""},
      {"self-closing does not deepen", opml_document("<outline text=\"a\"/><outline text=\"b\"/>"),
       "# a #\n# b #\n", ""},
      {"multi-line text",
       opml_document("<outline text=\"l1&#10;l2\"><outline text=\"m1&#13;m2\"/></outline>"),
       "l1\nl2\n======\nm1\rm2\n------\n", ""},
      {"no text attribute", opml_document("<outline _note=\"only the note\"/>"), "only the note\n",
       ""},
      {"preamble gives its note alone",
       opml_document(preamble + "Intro > x&#10;&#10;\"></outline><outline text=\"One\"/>"),
       "Intro > x\n\n# One #\n", ""},
      {"preamble in other case is a header",
       opml_document("<outline text=\"&gt;&gt;PREAMBLE&lt;&lt;\" _note=\"n\"></outline>"),
       "# >>PREAMBLE<< #\nn\n", ""},
      {"metadata comes first",
       opml_document("<outline text=\"One\"/>" + metadata +
                     "<outline text=\"title\" _note=\"T\"/><outline text=\"k\"/></outline>"),
       "title:\tT  \nk:\t  \n# One #\n", ""},
      {"metadata with a further attribute is an outline",
       opml_document("<outline text=\"&gt;&gt;Metadata&lt;&lt;\" x=\"1\"><outline text=\"k\"/>"
                     "</outline>"),
       "# >>Metadata<< #\n## k ##\n", ""},
      {"names without regard to case", opml_document("<OUTLINE TEXT=\"Up\" _NOTE=\"n\"/>"),
       "# Up #\nn\n", ""},
      {"the head's title is not read",
       "<opml><head><title>Title</title></head><body></body></opml>", "", ""},
      {"a self-closing head", "<opml><head/><body><outline text=\"a\"/></body></opml>", "# a #\n",
       ""},
      // A tag inside a comment or another element is still a tag.
      {"other elements and comments",
       opml_document("<!-- <outline text=\"c\"/> --><group><outline text=\"g\"/></group>"),
       "# c #\n# g #\n", ""},
      // The entities of XML and character references are decoded; anything
      // else is text.
      {"bare ampersand", opml_document("<outline text=\"R&D\" _note=\"Q&A &amp;amp;\"/>"),
       "# R&D #\nQ&A &amp;\n", ""},
      {"named entity kept", opml_document("<outline text=\"a&nbsp;b\"/>"), "# a&nbsp;b #\n", ""},
      {"character references",
       opml_document("<outline text=\"caf&#233; &#xE9; &amp;&lt;&gt;&quot;&apos;\" "
                     "_note=\"a&#9;b&#13;&#10;c\"/>"),
       "# caf\xC3\xA9 \xC3\xA9 &<>\"' #\na\tb\r\nc\n", ""},
      {"declared entities are not expanded",
       "<?xml version=\"1.0\"?><!DOCTYPE opml [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
       "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
       "<opml><body><outline text=\"&b;\" _note=\"&x;\"/></body></opml>",
       "# &b; #\n&x;\n", ""},
      {"stray closing tag in the body",
       opml_document("<outline text=\"a\"/></outline><outline text=\"b\"><outline "
                     "text=\"c\"/></outline>"),
       "# a #\n# b #\n## c ##\n", kSyntaxError},
      // The second error follows the first with fewer than three tokens
      // taken between them; the third comes after three.
      {"errors close together and apart",
       "<opml><head><outline text=\"x\"/><outline text=\"y\"/><title></title></head><body>"
       "<outline text=\"a\"/></body><outline text=\"z\"/></opml>",
       "# x #\n# y #\n# a #\n# z #\n", std::string(kSyntaxError) + kSyntaxError},
      // A '>' inside a value ends an ordinary tag, but the attributes are
      // read from the tag's start: only its kind changes.
      {"a '>' inside a value",
       opml_document("<outline text=\"a/>b\"><outline text=\"c\"/></outline>"), "# a/>b #\n# c #\n",
       kSyntaxError},
      {"invalid UTF-8 is copied", opml_document("<outline text=\"\xFF\"/>"), "# \xFF #\n", ""},
      {"empty", "", std::nullopt, std::string(kSyntaxError) + kFailed},
      {"markup", "# Just markup\n", std::nullopt, std::string(kSyntaxError) + kFailed},
      {"unclosed outline", "<opml><body><outline text=\"a\"></body></opml>", std::nullopt,
       std::string(kSyntaxError) + kFailed},
      {"truncated", opml_document("<outline text=\"a\"/>").substr(0, 80), std::nullopt,
       std::string(kSyntaxError) + kFailed},
      {"no body", "<opml><head></head></opml>", std::nullopt, std::string(kSyntaxError) + kFailed},
      {"wrong root", "<outline text=\"a\"/>", std::nullopt, std::string(kSyntaxError) + kFailed},
      {"empty metadata outline", opml_document(metadata + "</outline>"), std::nullopt,
       std::string(kSyntaxError) + kFailed},
  };
  expect_cases(cases, from_opml);
}

// The parser's stack bounds the nesting: deeper outlines empty it, and the
// document is refused.
TEST(OpmlReader, NestingIsBoundedByTheParsersStack) {
  // The deepest nesting that still fits is 46, and the innermost header then has 46 marks. The
  // number follows from the parser's stack size and from what the surrounding elements occupy, so
  // a change of the grammar can move it.
  const std::string deepest = opml_document(nested("<outline text=\"x\">", "</outline>", 46));
  EXPECT_THAT(from_opml(deepest), HasSubstr(std::string(46, '#') + " x "));
  // 47 is the first depth refused. The much larger one must end in the same way, with the same two
  // messages and the input returned.
  for (int levels : {47, 100000}) {
    const std::string deeper = opml_document(nested("<outline text=\"x\">", "</outline>", levels));
    testing::internal::CaptureStderr();
    EXPECT_EQ(from_opml(deeper), deeper) << levels;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(kSyntaxError) + kFailed);
  }
}

// Outline tags the parser dropped still count in the rebuild; their depth is
// held to the level limit, so the markup grows with the input alone.
TEST(OpmlReader, DroppedTagsCountWithinTheLevelLimit) {
  // The body is closed before the outlines begin, so the parser drops them and reports one error.
  // Were the depth not held, the headers would need 2 * (1 + ... + 20000) = 400,020,000 marks for
  // an input of well under a megabyte.
  const int n = 20000;
  testing::internal::CaptureStderr();
  const std::string out =
      from_opml("<opml><body></body>" + repeated("<outline text=\"x\">", n) + "</opml>");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kSyntaxError);
  std::string want;
  for (int level = 1; level <= n; ++level) {
    // The level grows by one per tag until it reaches the limit and stays there, with the same
    // number of marks on both sides of the text.
    const std::string marks(std::min(level, kOutlineLevelLimit), '#');
    want += marks + " x " + marks + "\n";
  }
  EXPECT_EQ(out, want);
}

// File bytes are read in the encoding they declare; text that the
// application has already decoded is UTF-8 whatever it declares.
TEST(OpmlReader, ReadsTheEncodingTheFileDeclares) {
  // Goes to the function that reads file bytes, not to the one for decoded text. The bytes are
  // appended with their length because UTF-16 has a zero byte beside each ASCII character, which
  // would end a C string at once.
  const auto bytes_to_markup = [](const std::string& bytes) {
    DString* d = d_string_new("");
    d_string_append_bytes(d, bytes.data(), bytes.size());
    std::string out = take(zrn_dstring_from_opml(d));
    d_string_free(d, true);
    return out;
  };
  // Widens ASCII by pairing each character with a zero byte, so it is right for ASCII input alone.
  // The letter x becomes 00 78 in big-endian order and 78 00 in little-endian. The mark is put in
  // front as it is, and an empty one leaves the byte order to be found from the text.
  const auto utf16 = [](const std::string& mark, const std::string& ascii, bool big_endian) {
    std::string out = mark;
    for (char c : ascii) out += big_endian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
  };
  // The byte E9 is é in both ISO-8859-1 and windows-1252 but is not valid UTF-8 by itself. The
  // result therefore shows whether the declaration was followed: C3 A9 if the text was converted,
  // E9 if it was passed through.
  const std::string body = "<opml><body><outline text=\"caf\xE9\"/></body></opml>";
  EXPECT_EQ(bytes_to_markup("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body),
            "# caf\xC3\xA9 #\n");
  EXPECT_EQ(bytes_to_markup("<?xml version='1.0' encoding = 'windows-1252'?>" + body),
            "# caf\xC3\xA9 #\n");
  const std::string ascii =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><opml><body><outline text=\"x\"/></body>"
      "</opml>";
  EXPECT_EQ(bytes_to_markup(utf16("\xFF\xFE", ascii, false)), "# x #\n");
  EXPECT_EQ(bytes_to_markup(utf16("\xFE\xFF", ascii, true)), "# x #\n");
  EXPECT_EQ(bytes_to_markup(utf16("", ascii, false)), "# x #\n");
  // Bytes not in the encoding they declare are read as they are.
  EXPECT_EQ(bytes_to_markup(ascii + "\xE9"), "# x #\n");
  // An unknown encoding is not an error. The bytes go on unchanged, as they do for US-ASCII below,
  // which has no character E9.
  EXPECT_EQ(bytes_to_markup("<?xml version=\"1.0\" encoding=\"no-such\"?>" + body),
            "# caf\xE9 #\n");
  EXPECT_EQ(bytes_to_markup("<?xml version=\"1.0\" encoding=\"US-ASCII\"?>" + body),
            "# caf\xE9 #\n");
  // The application's path: the file was decoded to UTF-8 before it came here.
  EXPECT_EQ(from_opml("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                      "<opml><body><outline text=\"caf\xC3\xA9\"/></body></opml>"),
            "# caf\xC3\xA9 #\n");
}

// --- iThoughts ------------------------------------------------------------------

TEST(ItmzReader, ReadsWhatTheGrammarAcceptsAndLeavesTheRestAsItWas) {
  const std::string metadata = "<topic text=\"&gt;&gt;Metadata&lt;&lt;\">";
  // The central topic gives no header and its note is ignored; its children start at level 1. A
  // second top-level topic with children is treated in the same way, so A under C1 and B under C2
  // are both "#".
  const std::vector<reader_case> cases = {
      {"two levels with relationships",
       map_document("<topics><topic uuid=\"1\" text=\"Central\" note=\"ignored\"><topic uuid=\"2\" "
                    "text=\"A\" note=\"note a\"><topic uuid=\"3\" text=\"B\"/></topic></topic>"
                    "</topics><relationships><relationship end1=\"2\" end2=\"3\"/>"
                    "</relationships>"),
       "# A #\nnote a\n## B ##\n", ""},
      {"several top-level topics",
       map_document("<topics><topic text=\"C1\"><topic text=\"A\"/></topic><topic text=\"C2\">"
                    "<topic text=\"B\"/></topic></topics>"),
       "# A #\n# B #\n", ""},
      {"self-closing central topic",
       map_document("<topics><topic text=\"C\"/><topic text=\"A\"/></topics>"), "# A #\n", ""},
      {"topics without the wrapping element",
       map_document("<topic text=\"C\"><topic text=\"A\"/></topic>"), "# A #\n", ""},
      {"empty topics", map_document("<topics></topics>"), "", ""},
      {"empty map", "<iThoughts/></iThoughts>", "", ""},
      {"preamble and metadata",
       map_document("<topic text=\"Notes\"><topic text=\"&gt;&gt;Preamble&lt;&lt;\" "
                    "note=\"Intro > x&#10;\"></topic><topic text=\"One\" note=\"Text\"/>" +
                    metadata + "<topic text=\"title\" note=\"Notes\"/></topic></topic>"),
       "title:\tNotes  \nIntro > x\n# One #\nText\n", ""},
      {"empty metadata topic", map_document("<topic text=\"C\">" + metadata + "</topic></topic>"),
       "", ""},
      // Single quotes make an ordinary topic; a Preamble is still known by
      // its value.
      {"special values in single quotes",
       map_document("<topic text=\"C\"><topic text='&gt;&gt;Metadata&lt;&lt;'><topic "
                    "text=\"k\"/></topic><topic text='&gt;&gt;Preamble&lt;&lt;' note='p'/>"
                    "</topic>"),
       "# >>Metadata<< #\n## k ##\np\n", ""},
      {"entities",
       map_document("<topic text=\"C\"><topic text=\"R&D a&nbsp;b caf&#233; &amp;&lt;&gt;\" "
                    "note=\"&quot;&apos;&#9;\"/></topic>"),
       "# R&D a&nbsp;b caf\xC3\xA9 &<> #\n\"'\t\n", ""},
      {"declared entities are not expanded",
       "<!DOCTYPE iThoughts [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><iThoughts>"
       "<topic text=\"C\"><topic text=\"&x;\"/></topic></iThoughts>",
       "# &x; #\n", ""},
      {"stray closing tag",
       map_document("<topics><topic text=\"C\"><topic text=\"a\"/></topic></topic>"
                    "<topic text=\"C2\"><topic text=\"b\"/></topic></topics>"),
       "# a #\n# b #\n", kSyntaxError},
      {"unclosed topic", map_document("<topic text=\"a\">"), std::nullopt,
       std::string(kSyntaxError) + kFailed},
      {"no map element", "<relationships></relationships>", std::nullopt,
       std::string(kSyntaxError) + kFailed},
      {"deeper than the stack", map_document(nested("<topic text=\"x\">", "</topic>", 49)),
       std::nullopt, std::string(kSyntaxError) + kFailed},
  };
  expect_cases(cases, map_archive_to_markup);
  // The limit is 48 topics here, and the row above is refused at 49. The innermost of the 48 has
  // 47 marks because the central topic is not counted.
  EXPECT_THAT(map_archive_to_markup(map_document(nested("<topic text=\"x\">", "</topic>", 48))),
              HasSubstr(std::string(47, '#') + " x "));
}

TEST(ItmzReader, BadArchivesAreRefusedAndNothingIsWritten) {
  const std::string good = export_as("# One\n\nText\n", OUTPUT_ITMZ);
  // A stored member, so that its bytes can be changed in place.
  const std::string map = map_xml(good);
  zip_heap_writer* writer = zip_new_heap_writer();
  zip_writer_add(writer, "mapdata.xml", map.data(), map.size(), 0);
  const std::string stored = take(zip_writer_finish(writer));
  // The unchanged archive must read correctly before its copies are damaged. Otherwise the
  // refusals below could be caused by the repacking and would prove nothing about the damage.
  ASSERT_EQ(from_itmz(stored), "# One #\n\nText\n");

  // Changes one byte of the stored map and leaves its recorded CRC-32 alone. The archive structure
  // stays intact, so the checksum is what gives the damage away.
  std::string bad_checksum = stored;
  bad_checksum[bad_checksum.find("One")] = 'X';
  std::string huge = stored;  // uncompressed size in both headers
  // Little-endian for 0x7FFFFFF0, or 2,147,483,632 bytes. The size is at offset 22 of a local file
  // header and at offset 24 of a central directory entry; both are changed so that the two headers
  // agree with each other.
  const std::string big = "\xF0\xFF\xFF\x7F";
  huge.replace(22, 4, big);
  huge.replace(huge.find("PK\x01\x02") + 24, 4, big);

  const struct {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not an archive", "<iThoughts></iThoughts>"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"no map", archive_of({{"other.xml", map}})},
      {"map under a parent path", archive_of({{"../mapdata.xml", map}})},
      {"wrong checksum", bad_checksum},
      {"huge declared size", huge},
  };
  // A bad archive gives no text at all, which the helper shows as "<null>". That differs from a
  // sound archive with a refused map, where the map's XML comes back.
  for (const auto& c : cases) EXPECT_EQ(from_itmz(c.bytes), "<null>") << c.name;
}

// The engine's source keeps the map's XML when the map is refused.
TEST(ItmzReader, ARefusedMapLeavesItsXmlAsTheSource) {
  const std::string map = map_document("<topic text=\"a\">");
  DString* archive = d_string_new("");
  const std::string bytes = archive_of({{"mapdata.xml", map}});
  d_string_append_bytes(archive, bytes.data(), bytes.size());
  zrn_engine* engine = zrn_engine_from_dstring(archive, EXT_INPUT_ITMZ);
  // The parser's messages are captured just to keep them out of the test output; their text is
  // covered by the table tests.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(itmz_import_source(engine, 0, 0));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(archive->text, archive->length), map);
  zrn_engine_dispose(engine, true);
}

// The declaration inside the map is followed after unpacking, as it is for an OPML file read from
// bytes: E9 becomes C3 A9.
TEST(ItmzReader, ReadsTheEncodingTheMapDeclares) {
  const std::string latin1 =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><iThoughts><topic text=\"C\">"
      "<topic text=\"caf\xE9\"/></topic></iThoughts>";
  EXPECT_EQ(map_archive_to_markup(latin1), "# caf\xC3\xA9 #\n");
}
