/*
 * Exports small markup texts to HTML and compares the exact output, so that parsing, the lookup of
 * references and the writing of links and images are checked together; only the attribute parser
 * is called directly. Where a case has a definition or a header as its target, that target stands
 * after the reference, so a link has to resolve against text that comes later. The angle-span test
 * also counts scanned bytes, which keeps the cost of long lines in proportion to their length.
 */
#include "markup/links.h"

#include <gtest/gtest.h>

#include <string>

#include "markup/engine.h"
#include "markup/export_state.h"
#include "markup/writers/convert.h"

namespace {

// The result is built from the stored length, not up to the first NUL byte. A null export turns
// into a marker text that matches none of the wanted outputs.
std::string html(const std::string& text, std::uint64_t flags = 0) {
  DString* out = zrn_text_export_data(text.c_str(), flags, OUTPUT_HTML, 0, nullptr);
  std::string result = out ? std::string(out->text, out->length) : "<null>";
  d_string_free(out, true);
  return result;
}

// Flattens the list in its own order, so one string comparison covers order, repeated keys and
// stored values. The list is freed after the loop because the loop reads keys and values from its
// nodes.
std::string attributes(const char* text) {
  attribute* list = attributes_parse(text);
  std::string out;
  for (const attribute* a = list; a; a = a->next) out += std::string(a->key) + "=" + a->value + ";";
  attribute_list_free(list);
  return out;
}

TEST(Links, AttributesParse) {
  EXPECT_EQ(attributes("class=\"big\" data=x"), "class=big;data=x;");
  // Single quotes stay in the value, unlike double quotes, and a repeated key gives a second entry
  // instead of replacing the first.
  EXPECT_EQ(attributes(" a='q' a=2"), "a='q';a=2;");
  EXPECT_EQ(attributes("nothing here"), "");
  EXPECT_EQ(attributes(nullptr), "");
}

// A destination is unescaped twice and then escaped once by the writer: a&amp;amp;b becomes
// a&amp;b, then a&b, and is written as a&amp;b. Labels match without regard to case, and an empty
// title leaves out the title attribute.
TEST(Links, Definitions) {
  static const struct {
    const char* name;
    const char* markup;
    std::uint64_t flags;
    const char* want;
  } cases[] = {
      {"angle destination and title", "[x][a]\n\n[a]: <img/x.png> \"T\"\n", 0,
       "<p><a href=\"img/x.png\" title=\"T\">x</a></p>\n"},
      {"title on the next line", "[a]\n\n[a]: /u\n    \"Next\"\n", 0,
       "<p><a href=\"/u\" title=\"Next\">a</a></p>\n"},
      {"attributes", "[a]\n\n[a]: /u \"T\" class=k\n", 0,
       "<p><a href=\"/u\" title=\"T\" class=\"k\">a</a></p>\n"},
      {"empty reference uses the text", "[Text][]\n\n[text]: /t\n", 0,
       "<p><a href=\"/t\">Text</a></p>\n"},
      {"reference by label", "[x][My Label]\n\n[my label]: /l\n", 0,
       "<p><a href=\"/l\">x</a></p>\n"},
      {"bracket inside is no implicit reference", "[see [this]]\n\n[see this]: /s\n", 0,
       "<p>[see [this]]</p>\n"},
      {"inline destination unescaped twice", "[a](a&amp;amp;b)\n", 0,
       "<p><a href=\"a&amp;b\">a</a></p>\n"},
      {"inline attributes in compatibility mode", "[a](/u class=k)\n", EXT_COMPATIBILITY,
       "<p>[a](/u class=k)</p>\n"},
      {"inline title and attributes", "[a](/u \"T\" class=k)\n", 0,
       "<p><a href=\"/u\" title=\"T\" class=\"k\">a</a></p>\n"},
      {"inline empty title", "[a](/u \"\")\n", 0, "<p><a href=\"/u\">a</a></p>\n"},
      {"inline without destination", "[a]()\n", 0, "<p><a href=\"\">a</a></p>\n"},
      {"inline empty angle destination", "[a](<>)\n", 0, "<p><a href=\"\">a</a></p>\n"},
      {"definition destination unescaped twice", "[b][r]\n\n[r]: a\\\\\\\\b&amp;amp;c\n", 0,
       "<p><a href=\"ab&amp;c\">b</a></p>\n"},
      {"setext header is a target", "[Getting Started]\n\nGetting Started\n---\n", 0,
       "<p><a href=\"#gettingstarted\">Getting Started</a></p>\n\n<h2 "
       "id=\"gettingstarted\">Getting Started</h2>\n"},
      {"explicit header label only", "[Introduction] [intro]\n\n# Introduction [intro]\n", 0,
       "<p>[Introduction] <a href=\"#intro\">intro</a></p>\n\n<h1 "
       "id=\"intro\">Introduction</h1>\n"},
      {"no automatic link for text", "<not a url>\n", 0, "<p>&lt;not a url&gt;</p>\n"},
      {"image implicit reference by label", "![alt]\n\n[alt]: /i.png\n", EXT_COMPATIBILITY,
       "<p><img src=\"/i.png\" alt=\"alt\" /></p>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(html(c.markup, c.flags), c.want) << c.name;
}

// Destinations longer than the stack room their first cleaning uses.
TEST(Links, LongDestinationsAreUnescapedTwice) {
  std::string raw = "/p/", want = "/p/";
  // Each round adds four bytes to the source (x, two backslashes, y) but two to the wanted result,
  // so raw ends at 403 bytes and want at 203.
  for (int i = 0; i < 100; ++i) {
    raw += "x\\\\y";
    want += "xy";
  }
  const std::string link = "<p><a href=\"" + want + "\">a</a></p>\n";
  EXPECT_EQ(html("[a](" + raw + ")\n"), link);
  EXPECT_EQ(html("[a][r]\n\n[r]: " + raw + "\n"), link);
}

TEST(Links, DefinitionWithAttributesInCompatibilityModeRecordsNothing) {
  const std::string out = html("[a]\n\n[a]: /u \"T\" class=k\n", EXT_COMPATIBILITY);
  // Searching backwards from position 0 can only match at the start, so this is a prefix check;
  // what follows the paragraph is left open apart from the href check below.
  EXPECT_EQ(out.rfind("<p>[a]</p>", 0), 0u) << out;
  EXPECT_EQ(out.find("href"), std::string::npos) << out;
}

// Each angle-bracket span of a line is measured within itself: exporting a
// line of many tags scans each byte a bounded number of times, in every
// writer that checks spans for automatic links. (Measured to the end of the
// line, the scan read about N * N / 2 spans' worth of bytes.)
TEST(Links, AngleSpansOfALongLineAreScannedWithinThemselves) {
  // Each repeat is 8 bytes with two angle spans, which makes 8000 spans in a line of 32001 bytes.
  std::string line;
  for (int i = 0; i < 4000; ++i) line += "<b>x</b>";
  line += "\n";
  for (int format : {OUTPUT_HTML, OUTPUT_LATEX, OUTPUT_FODT}) {
    // The counter is a running total, so only its growth during this one export is compared.
    const std::uint64_t before = link_destination_bytes_scanned();
    DString* out = zrn_text_export_data(line.c_str(), 0, format, 0, nullptr);
    // A null export might have scanned next to nothing and would then pass the limit below.
    ASSERT_NE(out, nullptr) << format;
    d_string_free(out, true);
    EXPECT_LE(link_destination_bytes_scanned() - before, 2 * line.size()) << format;
  }
  // The spans are still read as before: raw HTML stays, an address links.
  EXPECT_EQ(html("<b>x</b><http://a.b/c>\n"),
            "<p><b>x</b><a href=\"http://a.b/c\">http://a.b/c</a></p>\n");
}

}  // namespace
