#include "markup/readers/outline_readers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "../writers/outline_fixture.h"
#include "markup/engine_internal.h"

using ::testing::HasSubstr;
using ::testing::Not;
using namespace outline_test;

namespace {

std::string opml_round_trip(const std::string& text) {
  return from_opml(export_as(text, OUTPUT_OPML));
}

std::string itmz_round_trip(const std::string& text) {
  return from_itmz(export_as(text, OUTPUT_ITMZ));
}

std::string opml_document(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<opml version=\"2.0\"><head><title>T</title></head><body>" +
         body + "</body></opml>";
}

std::string map_document(const std::string& topics) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<iThoughts version=\"5\">" + topics +
         "</iThoughts>";
}

// Runs `fn` and fails when it takes more than two seconds.
template <class Fn>
auto timed(const std::string& name, Fn fn) {
  const auto start = std::chrono::steady_clock::now();
  auto result = fn();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << name;
  return result;
}

}  // namespace

// --- round trips ----------------------------------------------------------------

TEST(OutlineReaders, WrittenDocumentsReadBackWithTheirHeadersAndText) {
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
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opml_round_trip(c.text), c.markup) << c.text;
    EXPECT_EQ(itmz_round_trip(c.text), c.markup) << c.text;
  }
}

TEST(OutlineReaders, ADocumentOpenedFromAnOutlineParsesAndExportsLikeAnyOther) {
  const std::string text =
      "Title: Doc\n\nIntro *here*\n\n# One\n\nSome **text**.\n\n## Two\n\nEnd\n";
  const std::string direct = export_as(opml_round_trip(text), OUTPUT_HTML);
  EXPECT_THAT(direct, HasSubstr("<strong>text</strong>"));
  EXPECT_EQ(export_as(export_as(text, OUTPUT_OPML), OUTPUT_HTML, EXT_INPUT_OPML), direct);
  EXPECT_EQ(export_as(export_as(text, OUTPUT_OPML), OUTPUT_MARKUP, EXT_INPUT_OPML),
            opml_round_trip(text));

  DString* archive = zrn_text_export_data(text.c_str(), 0, OUTPUT_ITMZ, 0, nullptr);
  zrn_engine* engine = zrn_engine_from_dstring(archive, EXT_INPUT_ITMZ);
  EXPECT_EQ(take(zrn_engine_export_data(engine, OUTPUT_HTML, nullptr)), direct);
  // Converted once: the flags no longer ask for an outline.
  EXPECT_EQ(engine->flags & (EXT_INPUT_OPML | EXT_INPUT_ITMZ), 0u);
  zrn_engine_dispose(engine, true);
}

TEST(OutlineReaders, ARangeParseConvertsItsRangeAndParsesTheWholeMarkup) {
  const std::string xml = opml_document("<outline text=\"One\" _note=\"&#10;Text\"/>");
  const std::string source = "junk before " + xml + " junk after";
  DString* text = d_string_new(source.c_str());
  zrn_engine* engine = zrn_engine_from_dstring(text, EXT_INPUT_OPML);
  token* tree = zrn_engine_parse_span(engine, 12, xml.size());
  EXPECT_EQ(std::string(text->text), "# One #\n\nText\n");
  ASSERT_NE(tree, nullptr);
  ASSERT_NE(tree->child, nullptr);
  EXPECT_EQ(tree->child->type, kind::heading1);
  token_drop_tree(tree);
  zrn_engine_dispose(engine, true);
}

TEST(OutlineReaders, EngineFormsLeaveTheSourceAsItWas) {
  const std::string xml = export_as("# One\n", OUTPUT_OPML);
  DString* source = d_string_new(xml.c_str());
  zrn_engine* engine = zrn_engine_from_dstring(source, EXT_INPUT_OPML);
  EXPECT_EQ(take(zrn_engine_opml_to_markup(engine)), "# One #\n");
  EXPECT_EQ(std::string(source->text), xml);
  zrn_engine_dispose(engine, true);
}

// --- OPML as other programs write it --------------------------------------------

TEST(OpmlReader, ReadsOutlinesByNestingAndTheirNotes) {
  static const struct {
    const char* name;
    const char* body;
    const char* markup;
  } cases[] = {
      {"nested with foreign attributes",
       "<outline text=\"A\" type=\"link\" url=\"x\"><outline text=\"B\" _note=\"b note\"/>"
       "<outline text=\"C\"><outline text=\"D\"/></outline></outline>",
       "# A #\n## B ##\nb note\n## C ##\n### D ###\n"},
      {"self-closing does not deepen", "<outline text=\"a\"/><outline text=\"b\"/>",
       "# a #\n# b #\n"},
      {"multi-line text", "<outline text=\"l1&#10;l2\"><outline text=\"m1&#13;m2\"/></outline>",
       "l1\nl2\n======\nm1\rm2\n------\n"},
      {"no text attribute", "<outline _note=\"only the note\"/>", "only the note\n"},
      {"preamble in other case is a header",
       "<outline text=\"&gt;&gt;PREAMBLE&lt;&lt;\" _note=\"n\"></outline>",
       "# >>PREAMBLE<< #\nn\n"},
      {"metadata with a further attribute is an outline",
       "<outline text=\"&gt;&gt;Metadata&lt;&lt;\" x=\"1\"><outline text=\"k\"/></outline>",
       "# >>Metadata<< #\n## k ##\n"},
      {"names without regard to case", "<OUTLINE TEXT=\"Up\" _NOTE=\"n\"/>", "# Up #\nn\n"},
      {"other elements and comments are passed over",
       "<!-- <outline text=\"hidden\"/> --><group><outline text=\"seen\"/></group>", "# seen #\n"},
      {"character references are decoded", "<outline text=\"&#233;t&#xE9;\"/>", "# été #\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_opml(opml_document(c.body)), c.markup) << c.name;
}

TEST(OpmlReader, RefusedInputComesBackUnchanged) {
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<outline text=\"x\">";
  const std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE opml [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g "
      "\"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]>"
      "<opml><body><outline text=\"&g;\"/></body></opml>";
  static const std::string kNested101 = [] {
    std::string s;
    for (int i = 0; i < 101; ++i) s += "<outline text=\"x\">";
    for (int i = 0; i < 101; ++i) s += "</outline>";
    return s;
  }();
  const struct {
    std::string name;
    std::string xml;
  } cases[] = {
      {"markup", "# Just markup\n"},
      {"empty", ""},
      {"unclosed outline", "<opml><body><outline text=\"a\"></body></opml>"},
      {"stray closing tag", "<opml><body></outline></body></opml>"},
      {"truncated", opml_document("<outline text=\"a\"/>").substr(0, 60)},
      {"entity bomb", bomb},
      {"external entity",
       "<!DOCTYPE opml [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
       "<opml><body><outline text=\"&x;\"/></body></opml>"},
      {"undeclared entity", "<opml><body><outline text=\"&nope;\"/></body></opml>"},
      {"no body", "<opml><head/></opml>"},
      {"wrong root", "<outline text=\"a\"/>"},
      {"empty metadata outline",
       opml_document("<outline text=\"&gt;&gt;Metadata&lt;&lt;\"></outline>")},
      {"deeper than the limit", opml_document(kNested101)},
      {"very deep", "<opml><body>" + deep},
      {"invalid UTF-8", opml_document("<outline text=\"\xFF\"/>")},
  };
  for (const auto& c : cases) {
    std::string out = timed(c.name, [&] { return from_opml(c.xml); });
    EXPECT_EQ(out, c.xml.substr(0, c.xml.find('\0'))) << c.name;
  }
  // A hundred levels are still read.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "<outline text=\"x\">";
  for (int i = 0; i < 100; ++i) hundred += "</outline>";
  EXPECT_THAT(from_opml(opml_document(hundred)), HasSubstr(std::string(100, '#') + " x "));
}

// An element that cannot stand where it is, is reported and passed over; the
// rebuild still reads it. Only an outline whose end is not reached is refused.
TEST(OpmlReader, SyntaxErrorsArePassedOverWithTheParsersTexts) {
  constexpr const char* kError = "Parser syntax error.\n";
  constexpr const char* kFailed = "Parser syntax error.\nParser failed to successfully parse.\n";
  const struct {
    std::string name;
    std::string xml;
    std::string markup;  // empty: refused, the text comes back unchanged
    std::string messages;
  } cases[] = {
      {"outline in the head",
       "<opml><head><outline text=\"x\"/></head><body><outline text=\"a\"/></body></opml>",
       "# x #\n# a #\n", kError},
      {"outline outside the body", "<opml><outline text=\"a\"/><body/></opml>", "# a #\n", kError},
      // The second error follows the first with no element taken between.
      {"errors close together",
       "<opml><head><outline text=\"x\"/><outline text=\"y\"/></head><body/></opml>",
       "# x #\n# y #\n", kError},
      {"errors apart",
       "<opml><head><outline text=\"x\"/><title></title></head><body>"
       "<outline text=\"a\"/></body><outline text=\"z\"/></opml>",
       "# x #\n# a #\n# z #\n", std::string(kError) + kError},
      {"empty metadata outline",
       opml_document("<outline text=\"&gt;&gt;Metadata&lt;&lt;\"></outline>"), "", kFailed},
      {"no body", "<opml><head/></opml>", "", kFailed},
      {"not well-formed", "<opml><body></outline></body></opml>", "", kFailed},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    const std::string out = from_opml(c.xml);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages) << c.name;
    EXPECT_EQ(out, c.markup.empty() ? c.xml : c.markup) << c.name;
  }
}

TEST(ItmzReader, SyntaxErrorsArePassedOverWithTheParsersTexts) {
  testing::internal::CaptureStderr();
  // A stray <topics> element inside a topic is dropped.
  EXPECT_EQ(from_itmz(archive_of({{"mapdata.xml", map_document("<topic text=\"C\"><topics/>"
                                                               "<topic text=\"a\"/></topic>")}})),
            "# a #\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Parser syntax error.\n");
  // Without the map element there is no map to end.
  const std::string unclosed = "<relationships/>";
  testing::internal::CaptureStderr();
  EXPECT_EQ(from_itmz(archive_of({{"mapdata.xml", unclosed}})), unclosed);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Parser syntax error.\nParser failed to successfully parse.\n");
}

// File bytes are read in the encoding they declare; text that the
// application has already decoded is UTF-8 whatever it declares.
TEST(OpmlReader, ReadsTheEncodingTheFileDeclares) {
  const auto bytes_to_markup = [](const std::string& bytes) {
    DString* d = d_string_new("");
    d_string_append_bytes(d, bytes.data(), bytes.size());
    std::string out = take(zrn_dstring_from_opml(d));
    d_string_free(d, true);
    return out;
  };
  const std::string body = "<opml><body><outline text=\"caf\xE9\"/></body></opml>";
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body;
  EXPECT_EQ(bytes_to_markup(latin1), "# caf\xC3\xA9 #\n");
  const std::string ascii =
      "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><opml><body><outline text=\"tea\"/></body>"
      "</opml>";
  EXPECT_EQ(bytes_to_markup(ascii), "# tea #\n");
  // UTF-16 little-endian with its mark.
  const std::string utf8 =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><opml><body><outline "
      "text=\"x\"/></body></opml>";
  std::string utf16 = "\xFF\xFE";
  for (char c : utf8) {
    utf16 += c;
    utf16 += '\0';
  }
  EXPECT_EQ(bytes_to_markup(utf16), "# x #\n");
  EXPECT_EQ(bytes_to_markup(utf8 + "\xE9"), utf8 + "\xE9");  // not what it declares
  // The application's path: the file was decoded to UTF-8 before it came here.
  EXPECT_EQ(from_opml("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                      "<opml><body><outline text=\"caf\xC3\xA9\"/></body></opml>"),
            "# caf\xC3\xA9 #\n");
}

TEST(OpmlReader, ASelfClosingHeadIsAccepted) {
  EXPECT_EQ(from_opml("<opml><head/><body><outline text=\"a\"/></body></opml>"), "# a #\n");
}

// --- iThoughts maps as the application writes them ------------------------------

TEST(ItmzReader, PassesOverTheCentralTopicAndReadsTheRest) {
  static const struct {
    const char* name;
    const char* topics;
    const char* markup;
  } cases[] = {
      {"two levels with relationships",
       "<topics><topic uuid=\"1\" text=\"Central\" note=\"ignored\"><topic uuid=\"2\" text=\"A\" "
       "note=\"note a\"><topic uuid=\"3\" text=\"B\"/></topic></topic></topics>"
       "<relationships><relationship end1=\"2\" end2=\"3\"/></relationships>",
       "# A #\nnote a\n## B ##\n"},
      {"several top-level topics",
       "<topics><topic text=\"C1\"><topic text=\"A\"/></topic><topic text=\"C2\">"
       "<topic text=\"B\"/></topic></topics>",
       "# A #\n# B #\n"},
      {"self-closing central topic", "<topics><topic text=\"C\"/><topic text=\"A\"/></topics>",
       "# A #\n"},
      {"empty metadata topic",
       "<topic text=\"C\"><topic text=\"&gt;&gt;Metadata&lt;&lt;\"></topic></topic>", ""},
      {"topics without the wrapping element", "<topic text=\"C\"><topic text=\"A\"/></topic>",
       "# A #\n"},
      {"empty topics", "<topics></topics>", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(from_itmz(archive_of({{"mapdata.xml", map_document(c.topics)}})), c.markup) << c.name;
}

TEST(ItmzReader, BadArchivesAreRefusedAndNothingIsWritten) {
  const std::string good = export_as("# One\n\nText\n", OUTPUT_ITMZ);
  // A stored member, so that its bytes can be changed in place.
  const std::string map = map_xml(good);
  zip_heap_writer* writer = zip_new_heap_writer();
  zip_writer_add(writer, "mapdata.xml", map.data(), map.size(), 0);
  const std::string stored = take(zip_writer_finish(writer));
  ASSERT_EQ(from_itmz(stored), "# One #\n\nText\n");

  std::string bad_checksum = stored;
  bad_checksum[bad_checksum.find("One")] = 'X';
  std::string huge = stored;  // uncompressed size in both headers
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
  for (const auto& c : cases)
    EXPECT_EQ(timed(c.name, [&] { return from_itmz(c.bytes); }), "<null>") << c.name;
}

TEST(ItmzReader, ARefusedMapGivesItsXml) {
  const std::string xml =
      "<!DOCTYPE iThoughts [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><iThoughts>&x;</iThoughts>";
  EXPECT_EQ(from_itmz(archive_of({{"mapdata.xml", xml}})), xml);
  const std::string unclosed = map_document("<topic text=\"a\">");
  EXPECT_EQ(from_itmz(archive_of({{"mapdata.xml", unclosed}})), unclosed);
}

TEST(ItmzReader, ReadsTheEncodingTheMapDeclares) {
  const std::string latin1 =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><iThoughts><topic text=\"C\">"
      "<topic text=\"caf\xE9\"/></topic></iThoughts>";
  EXPECT_EQ(from_itmz(archive_of({{"mapdata.xml", latin1}})), "# caf\xC3\xA9 #\n");
}
