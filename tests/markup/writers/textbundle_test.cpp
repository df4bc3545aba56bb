/*
 * Exports small Markdown documents as text bundles, both as an archive in memory and as files on
 * disk, and checks which linked files are stored and how the two texts inside point to them. The
 * fixture supplies the source folder dir_ and the helpers that list an archive's members and read
 * one out. Asset names are generated anew for an export, so the tests spell none out: they collect
 * the names from the texts by pattern and look them up in the member list.
 */
#include "markup/writers/textbundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "package_fixture.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using TextBundle = PackageFolder;

// Every "assets/<name>" that the text refers to.
std::vector<std::string> asset_references(const std::string& text) {
  std::vector<std::string> found;
  // The name is 36 characters of lowercase hex digits and hyphens, the length of a UUID in text
  // form. The lookups in the member list below are exact, so a stored name that carried an
  // extension would fail them.
  std::regex pattern("assets/[0-9a-f-]{36}");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it)
    found.push_back(it->str());
  return found;
}

}  // namespace

TEST_F(TextBundle, MarkdownAndHtmlReferToTheStoredAssets) {
  const std::string text =
      "CSS: style.css\n\n# Pictures\n\n![a](img/dot.png)\n\n![titled](img/dot.png \"A title\")\n\n"
      "![ref][r]\n\nThe path style.css stays here.\n\n[r]: img/dot.png\n";
  std::string archive = export_package(text, OUTPUT_TEXTBUNDLE_COMPRESSED, EXT_COMPLETE);
  auto names = member_names(archive);
  // Six is the four fixed members plus two assets: the style sheet, and the picture, stored once
  // although three places give its address. The assertion must stop the test here, as the iterator
  // range below needs at least four names.
  ASSERT_EQ(names.size(), 6u);
  EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 4),
              ElementsAre("info.json", "assets/", "text.markdown", "text.html"));
  std::string markdown = member(archive, "text.markdown");
  std::string html = member(archive, "text.html");
  EXPECT_THAT(markdown, Not(HasSubstr("img/dot.png")));
  EXPECT_THAT(markdown, HasSubstr("\"A title\")"));
  // The sentence holds the same characters as the style sheet's address, so replacing text across
  // the whole document instead of at the links would change it.
  EXPECT_THAT(markdown, HasSubstr("The path style.css stays here."));
  EXPECT_EQ(asset_references(markdown).size(), 4u);  // css, two inline images, definition
  for (const std::string& ref : asset_references(markdown)) {
    EXPECT_THAT(html, HasSubstr(ref));
    EXPECT_NE(std::find(names.begin(), names.end(), ref), names.end()) << ref;
  }
  for (const std::string& ref : asset_references(html))
    EXPECT_NE(std::find(names.begin(), names.end(), ref), names.end()) << ref;

  auto info = nlohmann::json::parse(member(archive, "info.json"));
  EXPECT_EQ(info["version"], 2);
  EXPECT_EQ(info["transient"], false);
  EXPECT_EQ(info["type"], "net.daringfireball.markdown");

  // Both format codes give the same bundle, less the generated names.
  std::string other = export_package(text, OUTPUT_TEXTBUNDLE, EXT_COMPLETE);
  // Both exports make their own names, so each 36-character run becomes N before the texts are
  // compared.
  std::regex names_pattern("[0-9a-f-]{36}");
  EXPECT_EQ(std::regex_replace(member(other, "text.markdown"), names_pattern, "N"),
            std::regex_replace(markdown, names_pattern, "N"));
}

TEST_F(TextBundle, WithoutAssetsFourMembers) {
  EXPECT_EQ(member_names(export_package("# Plain\n", OUTPUT_TEXTBUNDLE_COMPRESSED)).size(), 4u);
}

TEST_F(TextBundle, FileAndFolderForms) {
  DString* text = d_string_new("![a](img/dot.png)\n");
  std::string pack = dir_ + "/out.textpack";
  std::string folder = dir_ + "/out.textbundle";
  ASSERT_TRUE(zrn_dstring_export_file(text, 0, OUTPUT_TEXTBUNDLE_COMPRESSED, 0, dir_.c_str(),
                                      pack.c_str()));
  ASSERT_TRUE(zrn_dstring_export_file(text, 0, OUTPUT_TEXTBUNDLE, 0, dir_.c_str(), folder.c_str()));
  d_string_free(text, true);
  std::ifstream in(folder + "/text.markdown");
  std::string markdown((std::istreambuf_iterator<char>(in)), {});
  auto refs = asset_references(markdown);
  // Also catches a file that could not be opened: the string is then empty and gives no
  // references. The use of refs[0] below relies on this check.
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(folder + "/" + refs[0]));
  EXPECT_TRUE(std::filesystem::exists(folder + "/info.json"));
  EXPECT_TRUE(std::filesystem::exists(pack));
}

TEST_F(TextBundle, AssetsLeftOutKeepTheirAddresses) {
  // A missing file, a remote image and a missing style sheet are not stored:
  // both texts point where the document did, not into assets/.
  const std::string text =
      "CSS: gone.css\n\n![here](img/dot.png)\n\n![gone](img/none.png)\n\n"
      "![far](https://example.com/x.png?a=1&b=2)\n\n![ref][r]\n\n[r]: img/none.png\n";
  struct Case {
    const char* name;
    bool folder;
    std::size_t stored;
  };
  for (const Case& c : {Case{"with folder", true, 1}, Case{"without folder", false, 0}}) {
    SCOPED_TRACE(c.name);
    DString* out = zrn_text_export_data(text.c_str(), EXT_COMPLETE, OUTPUT_TEXTBUNDLE_COMPRESSED, 0,
                                        c.folder ? dir_.c_str() : nullptr);
    ASSERT_NE(out, nullptr);
    // The length is passed because archive bytes can include NUL, which would end a plain C string
    // copy.
    std::string archive(out->text, out->length);
    d_string_free(out, true);
    auto names = member_names(archive);
    EXPECT_EQ(names.size(), 4 + c.stored);
    std::string markdown = member(archive, "text.markdown");
    std::string html = member(archive, "text.html");
    EXPECT_THAT(markdown, HasSubstr("CSS: gone.css"));
    EXPECT_THAT(markdown, HasSubstr("![gone](img/none.png)"));
    EXPECT_THAT(markdown, HasSubstr("[r]: img/none.png"));
    EXPECT_THAT(markdown, HasSubstr("(https://example.com/x.png?a=1&b=2)"));
    EXPECT_THAT(html, HasSubstr("href=\"gone.css\""));
    EXPECT_THAT(html, HasSubstr("src=\"img/none.png\""));
    EXPECT_THAT(html, HasSubstr("src=\"https://example.com/x.png?a=1&amp;b=2\""));
    // Equality with the flag checks both directions: with the folder the address must be gone,
    // rewritten into assets/, and without it the picture cannot be found, so the address must stay
    // as written.
    EXPECT_EQ(markdown.find("img/dot.png") == std::string::npos, c.folder);
    EXPECT_EQ(html.find("img/dot.png") == std::string::npos, c.folder);
    for (const std::string* t : {&markdown, &html})
      for (const std::string& ref : asset_references(*t))
        EXPECT_NE(std::find(names.begin(), names.end(), ref), names.end()) << ref;
  }
}

// Assets are regular files outside /proc, /sys and /dev, however the document
// reaches them: absolute, by climbing, through a link, or a FIFO that would
// wait for a writer.
TEST_F(TextBundle, AssetsReadRegularFilesOutsideTheSystemFoldersOnly) {
  ASSERT_EQ(symlink("/proc/self/environ", (dir_ + "/img/env.png").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ + "/img/pipe.png").c_str(), 0600), 0);
  std::string up;
  // Climbing above the root stays at the root, so twenty steps reach it from a folder up to twenty
  // levels deep, without the test knowing the depth of dir_.
  for (int i = 0; i < 20; ++i) up += "../";
  for (const std::string& path :
       {std::string("/proc/self/environ"), up + "proc/self/environ", std::string("img/env.png"),
        std::string("img/pipe.png"), std::string("/dev/zero"), std::string("img")}) {
    SCOPED_TRACE(path);
    const std::string archive =
        export_package("![x](" + path + ")\n\n![dot](img/dot.png)\n", OUTPUT_TEXTBUNDLE_COMPRESSED);
    EXPECT_EQ(member_names(archive).size(), 5u);  // the dot alone
    EXPECT_THAT(member(archive, "text.markdown"), HasSubstr("](" + path + ")"));
  }
}
