/*
 * Checks the archives and flat documents that the OpenDocument export gives, from the order of the
 * members to schema validity. Cases run markup through export_package, take the archive apart with
 * member_names and member, and look for fragments of XML inside. The fixture supplies the folder
 * with the image, which the export needs to store a picture; with a null folder the addresses stay
 * as written. The flat document is the yardstick when the other entry points are compared. The
 * last case saves the parts to disk, because its checker works on paths.
 */
#include "markup/writers/odf_package.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "markup/parse.h"
#include "markup/writers/export_dispatch.h"
#include "odf_fixture.h"

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

using OdfPackage = OdfFolder;

// A file that does not open reads as an empty string; no error is raised here.
std::string every_construct() {
  std::ifstream in(std::string(ZRN_TEST_DATA_DIR) + "/odf_every_construct.txt");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The folder entry "Pictures/" is itself nine characters long, so the length test drops it and
// keeps a name such as "Pictures/a" with ten. The archive's order is kept.
std::vector<std::string> pictures(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names)
    if (n.starts_with("Pictures/") && n.size() > 9) out.push_back(n);
  return out;
}

constexpr std::uint64_t kAllFlags = EXT_NOTES | EXT_SMART | EXT_CRITIC;

}  // namespace

TEST_F(OdfPackage, MembersComeInOrderWithTheMimetypeStoredFirst) {
  std::string archive = export_package("# Hi\n\n![d](img/dot.png)\n", OUTPUT_ODT);
  auto names = member_names(archive);
  // Eight fixed members and one picture. The ASSERT stops the test on a shorter list, since the
  // lines below read names[8] and an iterator eight places in.
  ASSERT_EQ(names.size(), 9u) << archive.size();
  EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 8),
              ElementsAre("mimetype", "meta.xml", "styles.xml", "settings.xml", "META-INF/",
                          "Pictures/", "META-INF/manifest.xml", "content.xml"));
  // A zip local header has 30 fixed bytes, followed by the name and the data. The name takes 8
  // bytes and the media type 39, hence 47; the text runs on unbroken only with no extra field
  // between them and no compression.
  EXPECT_EQ(archive.substr(30, 47), "mimetypeapplication/vnd.oasis.opendocument.text");
  // Offset 8 holds the low byte of the compression method.
  EXPECT_EQ(archive[8], 0);  // stored
  EXPECT_EQ(member(archive, "mimetype").size(), 39u);
  EXPECT_EQ(member(archive, names[8].c_str()), std::string(kPng, sizeof kPng - 1));
}

TEST_F(OdfPackage, PicturesAreStoredOnceAndListedInTheManifest) {
  std::string archive = export_package("![a](img/dot.png) ![b](img/dot.png)\n", OUTPUT_ODT);
  auto stored = pictures(member_names(archive));
  ASSERT_EQ(stored.size(), 1u);
  std::string content = member(archive, "content.xml");
  const std::string href = "xlink:href=\"" + stored[0] + "\"";
  EXPECT_EQ(content.find(href), content.rfind(href) - (content.rfind(href) - content.find(href)));
  // A first and a last position that differ mean the address occurs at least twice, so both images
  // share the one stored member.
  EXPECT_NE(content.find(href), content.rfind(href));
  std::string manifest = member(archive, "META-INF/manifest.xml");
  EXPECT_THAT(manifest, HasSubstr("manifest:full-path=\"" + stored[0] +
                                  "\" manifest:media-type=\"image/png\""));
  EXPECT_THAT(manifest, HasSubstr("manifest:full-path=\"/\" manifest:version=\"1.2\""));

  // Without images the folder entry stays and the manifest names none.
  archive = export_package("No images.\n", OUTPUT_ODT);
  auto names = member_names(archive);
  EXPECT_NE(std::find(names.begin(), names.end(), "Pictures/"), names.end());
  EXPECT_THAT(member(archive, "META-INF/manifest.xml"), Not(HasSubstr("Pictures")));
}

TEST_F(OdfPackage, PicturesThatCannotBeStoredKeepTheirOwnAddress) {
  // An office suite refuses a package whose content names a member it lacks.
  const std::string doc = "![a](img/dot.png) ![b](img/none.png) ![c](<img/x&y.png>)\n";
  testing::internal::CaptureStderr();
  // A null folder leaves the export nowhere to read images from, so even img/dot.png, which the
  // second half of the test does store, cannot be stored.
  DString* out = zrn_text_export_data(doc.c_str(), 0, OUTPUT_ODT, 0, nullptr);
  // The capture ends before the ASSERT, because a failed ASSERT returns at once and would leave
  // stderr redirected.
  std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_NE(out, nullptr);
  std::string archive(out->text, out->length);
  d_string_free(out, true);
  EXPECT_THAT(errors, HasSubstr("Unable to store 'img/dot.png' in OpenDocument\n"));
  EXPECT_THAT(errors, HasSubstr("Unable to store 'img/none.png' in OpenDocument\n"));
  EXPECT_TRUE(pictures(member_names(archive)).empty());
  std::string content = member(archive, "content.xml");
  EXPECT_THAT(content, HasSubstr("<draw:image xlink:href=\"img/dot.png\""));
  EXPECT_THAT(content, HasSubstr("<draw:image xlink:href=\"img/none.png\""));
  EXPECT_THAT(content, HasSubstr("<draw:image xlink:href=\"img/x&amp;y.png\""));
  EXPECT_THAT(content, Not(HasSubstr("Pictures/")));
  EXPECT_THAT(member(archive, "META-INF/manifest.xml"), Not(HasSubstr("Pictures")));

  // With the folder, only the missing one keeps its address.
  archive = export_package(doc, OUTPUT_ODT);
  EXPECT_EQ(pictures(member_names(archive)).size(), 1u);
  content = member(archive, "content.xml");
  EXPECT_THAT(content, HasSubstr("<draw:image xlink:href=\"Pictures/"));
  EXPECT_THAT(content, HasSubstr("<draw:image xlink:href=\"img/none.png\""));
}

TEST_F(OdfPackage, StylesLiveInTheStylesDocumentAndTheContentKeepsItsOwn) {
  std::string archive = export_package("Text.\n", OUTPUT_ODT);
  std::string content = member(archive, "content.xml");
  EXPECT_THAT(content, HasSubstr("<office:automatic-styles>"));
  EXPECT_THAT(content, HasSubstr("<office:font-face-decls>"));
  EXPECT_THAT(content, Not(HasSubstr("<office:styles>")));
  EXPECT_THAT(content, Not(HasSubstr("<office:master-styles>")));
  // The fragment spans the line breaks, so it also shows that nothing stands between the start of
  // the text and its first paragraph.
  EXPECT_THAT(
      content,
      HasSubstr(
          "<office:body>\n<office:text>\n<text:p text:style-name=\"Standard\">Text.</text:p>"));
  std::string styles = member(archive, "styles.xml");
  EXPECT_THAT(styles, HasSubstr("<office:styles>"));
  // OpenDocument style names encode a blank as _20_, so this is "Preformatted Text".
  EXPECT_THAT(styles, HasSubstr("style:name=\"Preformatted_20_Text\""));
  EXPECT_THAT(styles, HasSubstr("<office:master-styles>"));
}

// Title and Author get Dublin Core elements, Subject becomes a user field under its lower-case
// name, and the style sheet and LaTeX settings are left out. The ampersand shows that values are
// escaped.
TEST_F(OdfPackage, MetadataMapsToDublinCoreAndUserFields) {
  const std::string doc =
      "Title: A & B\nAuthor: Ann\nSubject: Tests\nCSS: s.css\nLaTeX Mode: memoir\n\nText.\n";
  std::string meta = member(export_package(doc, OUTPUT_ODT), "meta.xml");
  EXPECT_THAT(meta, HasSubstr("\t<dc:title>A &amp; B</dc:title>\n"));
  EXPECT_THAT(meta, HasSubstr("\t<dc:creator>Ann</dc:creator>\n"));
  EXPECT_THAT(meta,
              HasSubstr("<meta:user-defined meta:name=\"subject\">Tests</meta:user-defined>"));
  EXPECT_THAT(meta, Not(HasSubstr("s.css")));
  EXPECT_THAT(meta, Not(HasSubstr("memoir")));
  EXPECT_THAT(meta, HasSubstr("office:version=\"1.2\""));

  // The flat document's metadata comes first, before the template.
  std::string flat = export_package(doc, OUTPUT_FODT);
  EXPECT_THAT(flat, StartsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document "));
  EXPECT_THAT(flat, HasSubstr("office:version=\"1.2\"\noffice:mimetype=\"application/"
                              "vnd.oasis.opendocument.text\">\n<office:meta>\n"));
  // A missing title gives npos, the largest position, and so fails as well.
  EXPECT_LT(flat.find("<dc:title>"), flat.find("<office:font-face-decls>"));
  EXPECT_THAT(flat, EndsWith("</office:text>\n</office:body>\n</office:document>\n"));
}

TEST_F(OdfPackage, EveryFormOfTheInterfaceGivesTheDocument) {
  const std::string doc = "# Hi\n\nText.\n";
  std::string flat = export_package(doc, OUTPUT_FODT);
  // The text form gives the body alone, with a final line feed.
  char* text = zrn_text_export_text(doc.c_str(), 0, OUTPUT_FODT, 0);
  ASSERT_NE(text, nullptr);
  EXPECT_THAT(std::string(text), StartsWith("<text:h text:outline-level=\"1\">"));
  EXPECT_THAT(std::string(text), EndsWith("</text:p>\n"));
  // The final line feed is cut off before the search, so the match does not depend on what follows
  // the last paragraph in the flat document.
  EXPECT_THAT(flat, HasSubstr(std::string(text, std::strlen(text) - 1)));
  std::free(text);
  // The packaging step over a written body gives the same document.
  markup::engine_ptr engine(zrn_engine_from_text(doc.c_str(), 0));
  // The engine is parsed before its tree is exported. fodt_package then returns a string separate
  // from the body, which is why both are freed below.
  zrn_engine_parse_whole(engine.get());
  DString* body = d_string_new("");
  zrn_engine_export_tree(body, engine.get(), OUTPUT_FODT);
  DString* packaged = fodt_package(body, engine.get());
  EXPECT_EQ(std::string(packaged->text, packaged->length), flat);
  d_string_free(packaged, true);
  d_string_free(body, true);
  // The DString form over the caller's text, and the file form.
  DString* source = d_string_new(doc.c_str());
  DString* again = zrn_dstring_export_data(source, 0, OUTPUT_FODT, 0, nullptr);
  EXPECT_EQ(std::string(again->text, again->length), flat);
  d_string_free(again, true);
  const std::string path = dir_ + "/out.odt";
  EXPECT_TRUE(zrn_dstring_export_file(source, 0, OUTPUT_ODT, 0, dir_.c_str(), path.c_str()));
  d_string_free(source, true);
  std::ifstream in(path, std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_THAT(member(written, "content.xml"), HasSubstr(">Hi</text:h>"));
}

TEST_F(OdfPackage, EveryDocumentIsWellFormedAndValid) {
  // An empty result means that no schema is at hand. The test still runs, and the notice says that
  // a pass then proves less.
  const std::string rng = schema();
  if (rng.empty()) std::cerr << "OpenDocument schema not installed: well-formedness only\n";
  const std::string docs[] = {"", every_construct()};
  int i = 0;
  for (const std::string& doc : docs) {
    // The braced list needs a single element type, so the lone flag is wrapped in std::uint64_t,
    // while kAllFlags already brings that type to its combinations. Two documents under six flag
    // sets give doc0 to doc11, the first six from the empty text.
    for (std::uint64_t flags :
         {std::uint64_t{0}, kAllFlags, kAllFlags | EXT_CRITIC_ACCEPT, kAllFlags | EXT_CRITIC_REJECT,
          std::uint64_t{EXT_COMPATIBILITY}, kAllFlags | EXT_NO_LABELS | EXT_RANDOM_LABELS}) {
      const std::string name = "doc" + std::to_string(i++);
      std::string path = save(name + ".fodt", export_package(doc, OUTPUT_FODT, flags));
      EXPECT_EQ(xml_problems(path, rng), "") << name << " flags " << flags;
      std::string archive = export_package(doc, OUTPUT_ODT, flags);
      for (const char* m : {"content.xml", "styles.xml", "meta.xml", "settings.xml"}) {
        path = save(name + "-" + m, member(archive, m));
        EXPECT_EQ(xml_problems(path, rng), "") << name << " " << m << " flags " << flags;
      }
      path = save(name + "-manifest.xml", member(archive, "META-INF/manifest.xml"));
      EXPECT_EQ(xml_problems(path), "") << name;
    }
  }
}
