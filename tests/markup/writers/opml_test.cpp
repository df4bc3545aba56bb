/*
 * Checks the OPML export by comparing its text and by parsing it. Markup goes through opml, body
 * cuts out the part that depends on the input, and the expected outlines are compared whole.
 * Headers give nested outlines, while metadata and the text before the first header land in
 * outlines of their own. Two XML parsers, expat through xml_error and the xmllint program, then
 * judge whether the output stays well formed when the input has control bytes or broken UTF-8.
 */
#include "markup/writers/opml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "outline_fixture.h"

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace outline_test;

namespace {

constexpr char kDeclaration[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<opml version=\"1.0\">\n";

std::string opml(const std::string& text) { return export_as(text, OUTPUT_OPML); }

// The part between "<body>\n" and "</body>".
std::string body(const std::string& xml) {
  std::size_t from = xml.find("<body>\n");
  std::size_t to = xml.find("</body>");
  // The marker differs from an empty body, which the first table case expects, so a missing frame
  // cannot pass for it.
  if (from == std::string::npos || to == std::string::npos) return "<no body>";
  return xml.substr(from + 7, to - from - 7);
}

}  // namespace

// A note starts after the header's own line end, so the blank line below "# One" opens its note
// with a line feed. In the nesting case Three closes Two, Four closes both Three and One, and Five
// at level 4 goes straight into Four.
TEST(OpmlWriter, WritesTheFrameAndOneOutlinePerHeaderSection) {
  static const struct {
    const char* text;
    const char* body;
  } cases[] = {
      {"", ""},
      {"Only text.\n",
       "<outline text=\"&gt;&gt;Preamble&lt;&lt;\" _note=\"Only text.&#10;\"></outline>\n"},
      {"Intro\n\n# One\n\nText\n",
       "<outline text=\"&gt;&gt;Preamble&lt;&lt;\" _note=\"Intro&#10;&#10;\"></outline>\n"
       "<outline text=\"One\" _note=\"&#10;Text&#10;\"></outline>\n"},
      {"# One\n", "<outline text=\"One\" _note=\"\"></outline>\n"},
      // Equal levels close, deeper ones nest, a skipped level nests directly.
      {"# One\n## Two\n## Three\n# Four\n#### Five\n",
       "<outline text=\"One\" _note=\"\"><outline text=\"Two\" _note=\"\"></outline>\n"
       "<outline text=\"Three\" _note=\"\"></outline>\n</outline>\n"
       "<outline text=\"Four\" _note=\"\"><outline text=\"Five\" _note=\"\"></outline>\n"
       "</outline>\n"},
      // Closing hashes, blanks and the setext underline stay out of the text.
      {"## Two ##  \nSetext\n======\n\nAfter\n",
       "<outline text=\"Two\" _note=\"\"></outline>\n"
       "<outline text=\"Setext\" _note=\"&#10;After&#10;\"></outline>\n"},
      // A header inside a quote is part of the note.
      {"# A\n\n> # Quoted\n\nEnd\n",
       "<outline text=\"A\" _note=\"&#10;&gt; # Quoted&#10;&#10;End&#10;\"></outline>\n"},
      {"# Say \"Tom & Jerry's\" <b>\n",
       "<outline text=\"Say &quot;Tom &amp; Jerry&apos;s&quot; &lt;b&gt;\" "
       "_note=\"\"></outline>\n"},
  };
  for (const auto& c : cases) {
    const std::string xml = opml(c.text);
    EXPECT_THAT(xml, StartsWith(kDeclaration)) << c.text;
    EXPECT_EQ(body(xml), c.body) << c.text;
    EXPECT_THAT(xml, EndsWith("</body>\n</opml>\n\n")) << c.text;
    EXPECT_EQ(xml_error(xml), "") << c.text;
  }
}

TEST(OpmlWriter, MetadataGivesTheHeadAndAClosingMetadataOutline) {
  const std::string xml = opml("Title: A <Title>\nBase Header Level: 2\n\n# One\n\nText\n");
  EXPECT_THAT(xml, HasSubstr("<head><title>A &lt;Title&gt;</title></head>\n<body>\n"));
  // The blank line after the metadata block starts the Preamble.
  EXPECT_EQ(body(xml),
            "<outline text=\"&gt;&gt;Preamble&lt;&lt;\" _note=\"&#10;\"></outline>\n"
            "<outline text=\"One\" _note=\"&#10;Text&#10;\"></outline>\n"
            "<outline text=\"&gt;&gt;Metadata&lt;&lt;\">\n"
            "<outline text=\"title\" _note=\"A &lt;Title&gt;\"/>\n"
            "<outline text=\"baseheaderlevel\" _note=\"2\"/>\n"
            "</outline>\n");
  // Without a title the head element is left out altogether, although the document has metadata.
  EXPECT_THAT(opml("Author: Me\n\n# One\n"), Not(HasSubstr("<head>")));
}

// Tabs and line ends have to be references because an XML parser turns raw ones inside an
// attribute into blanks. Bad input is replaced byte by byte: FF gives one U+FFFD, while the
// three-byte sequences ED A0 80 and EF BF BE give three each.
TEST(OpmlWriter, ControlBytesAndBadUtf8NeverReachTheXml) {
  // Tab, line feed and carriage return become references; other control
  // characters and invalid UTF-8 become U+FFFD; valid UTF-8 passes.
  const std::string xml = opml(
      "# A\x01"
      "b\n\nx\ty\r\nz \xC3\xA9 \xFF \xED\xA0\x80 \xEF\xBF\xBE end\x7F\n");
  EXPECT_EQ(
      body(xml),
      "<outline text=\"A\xEF\xBF\xBD"
      "b\" _note=\"&#10;x&#9;y&#13;&#10;z \xC3\xA9 "
      "\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD "
      "end\x7F&#10;\"></outline>\n");
  EXPECT_EQ(xml_error(xml), "");
}

TEST(OpmlWriter, OutputPassesXmllint) {
  if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xmllint";
  // Bad bytes sit in the title, the preamble, a header and a note, so they reach the output by
  // several routes.
  const std::string xml =
      opml("Title: T & \x02 co\n\nPre \x1B[0m\n\n# One \x0B\n\n## Two\n\n\xC0\xAF bad\n");
  char path[] = "/tmp/opml_test_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The unnamed stream is closed at the end of the statement, so the file is complete before
  // xmllint opens it.
  std::ofstream(path, std::ios::binary) << xml;
  const std::string command = std::string("xmllint --noout ") + path + " 2>/dev/null";
  // An EXPECT and not an ASSERT, so the file is removed even after a failure.
  EXPECT_EQ(std::system(command.c_str()), 0) << xml;
  std::remove(path);
}
