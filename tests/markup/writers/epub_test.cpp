#include "markup/writers/epub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <regex>
#include <string>

#include "package_fixture.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Epub = PackageFolder;

// epubcheck's report on a package, and whether it found an error.
std::string epubcheck(const std::string& path, int* status) {
  // The jar is run through java: /usr/bin/epubcheck needs binfmt support.
  std::string command =
      "java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -jar /usr/share/java/epubcheck.jar '" + path +
      "' 2>&1";
  std::string report;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return "cannot run epubcheck";
  std::array<char, 4096> block;
  for (std::size_t n; (n = std::fread(block.data(), 1, block.size(), pipe)) > 0;)
    report.append(block.data(), n);
  *status = pclose(pipe);
  return report;
}

}  // namespace

TEST_F(Epub, EveryKindOfDocumentPassesEpubcheck) {
  // Two books keep the test short (each check starts a Java VM): one with
  // nothing in it, one with every construct.
  const std::string documents[] = {
      "",
      "Title: A & B <book>\nAuthor: Ann \"Q\" Smith & co\nLanguage: fr\nDate: 2024-05-01\n"
      "CSS: style.css\n\n# One\n\nText with  two spaces, a\\ backslash space.\n\n## One\n\n"
      "### Deep\n\n# Two\n\n# One\n\n{{TOC}}\n\n"
      "![local](img/dot.png \"A title\")\n\n![missing](img/none.png)\n\n"
      "Inline ![remote](https://example.com/x.png) and ![again](img/dot.png).\n\n"
      "![ref][r]\n\n[r]: img/dot.png\n\n"
      "A note[^n] and a citation[#c] and a term[?t].\n\n[^n]: The note.\n\n"
      "[#c]: The source.\n\n[?t]: A term.\n\n"
      "Inline $x^2 < 3$ and display:\n\n$$a & b$$\n\n"
      "This {++is ++}{--was--} {~~old~>new~~} {==marked==}{>>note<<}.\n\n"
      "| a | b |\n|---|---|\n| 1 | 2 |\n",
  };
  int i = 0;
  for (const std::string& doc : documents) {
    std::string archive =
        export_package(doc, OUTPUT_EPUB, EXT_COMPLETE | EXT_NOTES | EXT_SMART | EXT_CRITIC);
    ASSERT_FALSE(archive.empty()) << doc;
    std::string path = dir_ + "/book" + std::to_string(i++) + ".epub";
    write(path.substr(dir_.size() + 1), archive);
    int status = 0;
    std::string report = epubcheck(path, &status);
    EXPECT_EQ(status, 0) << doc << "\n" << report;
    EXPECT_THAT(report, Not(HasSubstr("WARNING"))) << doc;
    EXPECT_THAT(report, Not(HasSubstr("ERROR"))) << doc;
  }
}

TEST_F(Epub, PackageLayoutAndMendedMetadata) {
  std::string archive = export_package(
      "Title: T\nAuthor: A & B\nCSS: style.css\n\nNo headings.&nbsp;\n\n![d](img/dot.png)\n",
      OUTPUT_EPUB);
  auto names = member_names(archive);
  ASSERT_GE(names.size(), 9u);
  EXPECT_EQ(names[0], "mimetype");
  EXPECT_EQ(archive.substr(30, 28), "mimetypeapplication/epub+zip");
  EXPECT_EQ(archive[8], 0);   // stored
  EXPECT_EQ(archive[28], 0);  // no extra field

  std::string opf = member(archive, "OEBPS/main.opf");
  EXPECT_THAT(opf, HasSubstr("<dc:creator>A &amp; B</dc:creator>"));
  EXPECT_TRUE(std::regex_search(
      opf, std::regex("dcterms:modified\">\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ</meta>")));
  // Both assets are stored and declared with their media types.
  EXPECT_THAT(opf, HasSubstr("media-type=\"image/png\""));
  EXPECT_THAT(opf, HasSubstr("media-type=\"text/css\""));
  for (const std::string& name : names) {
    if (name.starts_with("OEBPS/assets/")) {
      EXPECT_THAT(opf, HasSubstr("href=\"" + name.substr(6) + "\""));
    }
  }

  // Without headings the navigation list still has an entry.
  EXPECT_THAT(member(archive, "OEBPS/nav.xhtml"),
              HasSubstr("<ol>\n<li><a href=\"main.xhtml\">T</a></li>\n</ol>"));
  EXPECT_THAT(member(archive, "OEBPS/main.xhtml"), Not(HasSubstr("&nbsp;")));
}

TEST_F(Epub, UnstoredAssetsAreReportedAndNotReferred) {
  std::string archive = export_package("![gone](none.png)\n\n![dot](img/dot.png)\n", OUTPUT_EPUB);
  std::string content = member(archive, "OEBPS/main.xhtml");
  EXPECT_THAT(content, HasSubstr("gone"));
  EXPECT_EQ(content.find("assets/"), content.rfind("assets/"));  // only the stored image
  // Without a folder nothing is stored and nothing refers to assets.
  DString* out = zrn_text_export_data("![dot](img/dot.png)\n", 0, OUTPUT_EPUB, 0, nullptr);
  ASSERT_NE(out, nullptr);
  std::string bare(out->text, out->length);
  d_string_free(out, true);
  EXPECT_THAT(member(bare, "OEBPS/main.xhtml"), Not(HasSubstr("assets/")));
  EXPECT_EQ(member_names(bare).size(), 7u);
}

TEST_F(Epub, WritesTheFileAndReportsBadPaths) {
  DString* text = d_string_new("# Hi\n");
  std::string path = dir_ + "/out.epub";
  EXPECT_TRUE(zrn_dstring_export_file(text, 0, OUTPUT_EPUB, 0, dir_.c_str(), path.c_str()));
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(member(bytes, "mimetype"), "application/epub+zip");
  EXPECT_FALSE(zrn_dstring_export_file(text, 0, OUTPUT_EPUB, 0, dir_.c_str(),
                                       (dir_ + "/no/such/dir/x.epub").c_str()));
  d_string_free(text, true);
}
