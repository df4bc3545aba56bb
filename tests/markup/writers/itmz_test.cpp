/*
 * Checks the ITMZ export from the outside: a text is exported as an archive, the map is taken out
 * of it, and its XML is compared as a whole string. Identifiers differ between exports, so
 * comparisons first replace them through without_ids, and a separate test examines the identifiers
 * themselves. The last test looks at the archive instead: its members, its signature and its
 * compression method.
 */
#include "markup/writers/itmz.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <string>

#include "outline_fixture.h"
#include "package_fixture.h"

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::StartsWith;
using namespace outline_test;

namespace {

std::string map_of(const std::string& text) { return map_xml(export_as(text, OUTPUT_ITMZ)); }

// The map with every identifier replaced by "ID".
std::string without_ids(const std::string& xml) {
  // Accepts only the version 4 form, with a 4 opening the third group and 8, 9, a or b the fourth.
  // An identifier of another shape stays in the text and makes the exact comparisons fail.
  static const std::regex id(
      "uuid=\"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\"");
  return std::regex_replace(xml, id, "uuid=\"ID\"");
}

}  // namespace

TEST(ItmzWriter, WritesTheCentralTopicWithPreambleHeadersAndMetadata) {
  const std::string xml = without_ids(map_of("Title: Notes\n\nIntro\n\n# One\n\nText\n"));
  EXPECT_EQ(xml,
            "<iThoughts>\n"
            "<topic uuid=\"ID\" text=\"Notes\">\n"
            "<topic uuid=\"ID\" text=\"&gt;&gt;Preamble&lt;&lt;\" note=\"&#10;Intro&#10;&#10;\">"
            "</topic>\n"
            "<topic uuid=\"ID\"  text=\"One\" note=\"&#10;Text&#10;\"></topic>\n"
            "<topic uuid=\"ID\" text=\"&gt;&gt;Metadata&lt;&lt;\">\n"
            "<topic uuid=\"ID\" text=\"title\" note=\"Notes\"/>\n"
            "</topic>\n"
            "</topic></iThoughts>\n");
  // The string comparison would also accept a malformed expectation, so the XML is checked
  // separately.
  EXPECT_EQ(xml_error(xml), "");
}

TEST(ItmzWriter, NestsByLevelInsideTheCentralTopic) {
  // Empty input still yields the central topic, with empty text. A level 3 header directly below a
  // level 1 header nests straight inside it, with no topic for the skipped level, and the next
  // level 1 header closes both.
  static const struct {
    const char* text;
    const char* map;
  } cases[] = {
      {"", "<iThoughts>\n<topic uuid=\"ID\" text=\"\">\n</topic></iThoughts>\n"},
      {"Just text\n",
       "<iThoughts>\n<topic uuid=\"ID\" text=\"\">\n"
       "<topic uuid=\"ID\" text=\"&gt;&gt;Preamble&lt;&lt;\" note=\"Just text&#10;\"></topic>\n"
       "</topic></iThoughts>\n"},
      {"# One\n### Two\n# Three\n",
       "<iThoughts>\n<topic uuid=\"ID\" text=\"\">\n"
       "<topic uuid=\"ID\"  text=\"One\" note=\"\"><topic uuid=\"ID\"  text=\"Two\" note=\"\">"
       "</topic>\n</topic>\n<topic uuid=\"ID\"  text=\"Three\" note=\"\"></topic>\n"
       "</topic></iThoughts>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_ids(map_of(c.text)), c.map) << c.text;
}

TEST(ItmzWriter, EveryTopicHasItsOwnIdentifier) {
  const std::string text = "Title: T\n\nPre\n\n# A\n## B\n";
  const std::string first = map_of(text);
  const std::string second = map_of(text);
  // The raw maps must differ while the maps without identifiers agree, so identifiers are the only
  // thing that changes between exports.
  EXPECT_NE(first, second);
  EXPECT_EQ(without_ids(first), without_ids(second));
  std::regex id("uuid=\"([^\"]+)\"");
  std::set<std::string> ids;
  int count = 0;
  // The set drops duplicates while the counter does not, so equal totals prove that no identifier
  // is repeated.
  for (auto it = std::sregex_iterator(first.begin(), first.end(), id); it != std::sregex_iterator();
       ++it, ++count)
    ids.insert((*it)[1]);
  EXPECT_EQ(count, 6);  // central, Preamble, A, B, Metadata, title
  EXPECT_EQ(ids.size(), 6u);
}

using ItmzPackage = PackageFolder;

TEST_F(ItmzPackage, HoldsOnlyTheDeflatedMap) {
  const std::string archive = export_as("# One\n", OUTPUT_ITMZ);
  EXPECT_THAT(member_names(archive), ElementsAre("mapdata.xml"));
  EXPECT_THAT(map_xml(archive), EndsWith("</topic></iThoughts>\n"));
  // These four bytes are the signature of a ZIP local file header, which has to open the archive
  // for the offset used next to be right.
  EXPECT_THAT(archive, StartsWith("PK\x03\x04"));
  // Deflate is method 8, at offset 8 of the local header.
  EXPECT_EQ(archive[8], 8);
}
