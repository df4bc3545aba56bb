/*
 * Exports small texts as EPUB and examines each archive in two stages. A test first looks into its
 * own book through member() and member_names(). The archive also goes through shelve() to a folder
 * shared by the suite, and the teardown of the suite hands that folder's books to epubcheck in a
 * single run. A fault found there therefore shows up after the tests have finished, and the source
 * text printed with it tells which book it belongs to.
 */
#include "markup/writers/epub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "epubcheck.h"
#include "package_fixture.h"

using epubcheck_support::epubcheck;
using epubcheck_support::Verdict;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Every book a test exports is kept and, when the suite ends, must pass
// epubcheck with no error and no warning.
class Epub : public PackageFolder {
 protected:
  // The shelf is static because each test gets its own fixture object, while the books must last
  // until the suite ends.
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/epub_books_XXXXXX";
    shelf_ = mkdtemp(pattern);
  }

  static void TearDownTestSuite() {
    std::vector<std::string> paths;
    for (const auto& [path, text] : books_) paths.push_back(path);
    auto verdicts = epubcheck(shelf_, paths);
    for (const auto& [path, text] : books_) {
      // For a book the checker never reached, this lookup makes a default verdict with checked
      // false and status -1, so the book fails instead of passing unseen. The entry under the
      // empty path holds output that no status line closed.
      const Verdict& v = verdicts[path];
      EXPECT_TRUE(v.checked) << text << "\n" << verdicts[""].report;
      EXPECT_EQ(v.status, 0) << text << "\n" << v.report;
      EXPECT_THAT(v.report, Not(HasSubstr("WARNING"))) << text;
      EXPECT_THAT(v.report, Not(HasSubstr("ERROR"))) << text;
    }
    // Static data outlives the suite. If the tests are repeated in one process, old entries would
    // name books in the folder removed below.
    books_.clear();
    std::filesystem::remove_all(shelf_);
  }

  // The book of `text`, its assets read from the test's folder (or none).
  std::string book(const std::string& text, std::uint64_t flags = 0, bool with_folder = true) {
    DString* out = zrn_text_export_data(text.c_str(), flags, OUTPUT_EPUB, 0,
                                        with_folder ? dir_.c_str() : nullptr);
    // A failed export becomes an empty string, which a test can tell from a book. The length is
    // used because an archive contains zero bytes.
    std::string bytes = out ? std::string(out->text, out->length) : "";
    d_string_free(out, true);
    shelve(bytes, text);
    return bytes;
  }

  void shelve(const std::string& bytes, const std::string& text) {
    // The number is the count of books so far, so the entry must be added after each write or the
    // next book would take the same path.
    std::string path = shelf_ + "/book" + std::to_string(books_.size()) + ".epub";
    std::ofstream(path, std::ios::binary) << bytes;
    books_.emplace_back(path, text);
  }

  static inline std::string shelf_;
  static inline std::vector<std::pair<std::string, std::string>> books_;  // path, text
};

}  // namespace

TEST_F(Epub, EveryKindOfDocumentMakesABook) {
  // Checked by epubcheck with the other tests' books when the suite ends.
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
  // The flags switch on notes, smart typography and CriticMarkup, so that the marks in the long
  // document are read as such. The empty document must give a valid book too.
  for (const std::string& doc : documents) {
    std::string archive = book(doc, EXT_COMPLETE | EXT_NOTES | EXT_SMART | EXT_CRITIC);
    EXPECT_FALSE(archive.empty()) << doc;
    EXPECT_EQ(member(archive, "mimetype"), "application/epub+zip") << doc;
  }
}

TEST_F(Epub, PackageLayoutAndMendedMetadata) {
  std::string archive =
      book("Title: T\nAuthor: A & B\nCSS: style.css\n\nNo headings.&nbsp;\n\n![d](img/dot.png)\n");
  auto names = member_names(archive);
  ASSERT_GE(names.size(), 9u);
  EXPECT_EQ(names[0], "mimetype");
  // A ZIP local header takes 30 bytes, followed by the name (8 letters) and the content (20), 28
  // in all. The content follows the name directly only if it is stored uncompressed with no extra
  // field, which the two bytes below confirm.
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
    // Drops "OEBPS/": the package file lies in that folder and its links are relative to it, so
    // OEBPS/assets/x is declared as assets/x.
    if (name.starts_with("OEBPS/assets/")) {
      EXPECT_THAT(opf, HasSubstr("href=\"" + name.substr(6) + "\""));
    }
  }

  // Without headings the navigation list still has an entry.
  EXPECT_THAT(member(archive, "OEBPS/nav.xhtml"),
              HasSubstr("<ol>\n<li><a href=\"main.xhtml\">T</a></li>\n</ol>"));
  // XML predefines only five entities and nbsp is not among them, so the name left as it is could
  // make the page unreadable to an XML parser.
  EXPECT_THAT(member(archive, "OEBPS/main.xhtml"), Not(HasSubstr("&nbsp;")));
}

TEST_F(Epub, UnstoredAssetsAreReportedAndNotReferred) {
  std::string archive = book("![gone](none.png)\n\n![dot](img/dot.png)\n");
  std::string content = member(archive, "OEBPS/main.xhtml");
  // The alternative text stands in for the image that could not be stored.
  EXPECT_THAT(content, HasSubstr("gone"));
  EXPECT_EQ(content.find("assets/"), content.rfind("assets/"));  // only the stored image
  // Without a folder nothing is stored and nothing refers to assets.
  std::string bare = book("![dot](img/dot.png)\n", 0, false);
  EXPECT_THAT(member(bare, "OEBPS/main.xhtml"), Not(HasSubstr("assets/")));
  // Seven members are the book without assets; the layout test above, with an image and a style
  // sheet, expects at least nine.
  EXPECT_EQ(member_names(bare).size(), 7u);
}

TEST_F(Epub, WritesTheFileAndReportsBadPaths) {
  DString* text = d_string_new("# Hi\n");
  std::string path = dir_ + "/out.epub";
  EXPECT_TRUE(zrn_dstring_export_file(text, 0, OUTPUT_EPUB, 0, dir_.c_str(), path.c_str()));
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(member(bytes, "mimetype"), "application/epub+zip");
  // This book did not come from book(), so it is put on the shelf by hand to be checked with the
  // others.
  shelve(bytes, "# Hi\n");
  // Missing folders are not created; the export returns false.
  EXPECT_FALSE(zrn_dstring_export_file(text, 0, OUTPUT_EPUB, 0, dir_.c_str(),
                                       (dir_ + "/no/such/dir/x.epub").c_str()));
  d_string_free(text, true);
}
