// A headless office suite opens the flat and the zipped documents of a text
// that uses every construct, and converts them back to OpenDocument; its
// version must still hold the words, the headings as headings, the notes as
// notes and the styles that the writer gave them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "odf_fixture.h"

using ::testing::HasSubstr;

namespace {

class OdfOffice : public OdfFolder {
 protected:
  // What LibreOffice makes of the files, converted to `format` (flat
  // OpenDocument, or plain text), by input name; a missing entry means it
  // could not open the file.
  std::map<std::string, std::string> convert(const std::vector<std::string>& names,
                                             const std::string& format = "fodt") {
    std::string command = "soffice --headless --norestore -env:UserInstallation=file://" + dir_ +
                          "/profile --convert-to " + format + " --outdir '" + dir_ + "/out'";
    for (const std::string& n : names) command += " '" + dir_ + "/" + n + "'";
    int status = 0;
    log_ = run(command, &status);
    std::map<std::string, std::string> out;
    for (const std::string& n : names) {
      std::ifstream in(dir_ + "/out/" + n.substr(0, n.rfind('.')) + "." + format);
      if (in) out[n] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
  }

  std::string log_;
};

std::string every_construct() {
  std::ifstream in(std::string(ZRN_TEST_DATA_DIR) + "/odf_every_construct.txt");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The start tag of the innermost `element` open at `at`.
std::string enclosing(const std::string& doc, std::size_t at, const std::string& element) {
  const std::string open = "<" + element, close = "</" + element + ">";
  int depth = 0;
  for (std::size_t p = at; p != std::string::npos && p > 0; --p) {
    p = doc.rfind('<', p);
    if (p == std::string::npos) break;
    if (doc.compare(p, close.size(), close) == 0) {
      ++depth;
    } else if (doc.compare(p, open.size(), open) == 0 &&
               (doc[p + open.size()] == ' ' || doc[p + open.size()] == '>')) {
      if (depth-- == 0) return doc.substr(p, doc.find('>', p) - p + 1);
    }
    if (p == 0) break;
  }
  return "";
}

std::string attribute(const std::string& tag, const std::string& name) {
  const std::size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return "";
  const std::size_t from = at + name.size() + 3;
  return tag.substr(from, tag.find('"', from) - from);
}

// The definition of the style `name`, up to its end.
std::string style_definition(const std::string& doc, const std::string& name) {
  const std::size_t at = doc.find("<style:style style:name=\"" + name + "\"");
  if (at == std::string::npos) return "";
  return doc.substr(at, doc.find("</style:style>", at) - at);
}

// Whether the style is `base` or has it as parent.
bool style_is(const std::string& doc, const std::string& name, const std::string& base) {
  return name == base || style_definition(doc, name).find("style:parent-style-name=\"" + base +
                                                          "\"") != std::string::npos;
}

void expect_document_survives(const std::string& doc, const std::string& what) {
  SCOPED_TRACE(what);
  for (const char* words :
       {"First heading", "emphasis", "Footnote words here", "Citation words here",
        "Glossary words here", "Hypertext Markup Language", "level three", "Centre",
        "Table caption words", "code &lt;block&gt; &amp;", "indented code words", "comment words",
        "Definition words", "Quoted words", "Local figure"})
    EXPECT_THAT(doc, HasSubstr(words));

  auto at = [&](const char* words) { return doc.find(words); };
  // Headings stay headings at their levels.
  auto heading_level = [&](const char* words) {
    for (std::size_t p = at(words); p != std::string::npos; p = doc.find(words, p + 1))
      if (std::string h = enclosing(doc, p, "text:h"); !h.empty())
        return attribute(h, "text:outline-level");
    return std::string("none");
  };
  EXPECT_EQ(heading_level("First heading"), "1");
  EXPECT_EQ(heading_level("Nested lists"), "2");
  // Notes stay notes: footnotes, the glossary's as footnotes, citations as endnotes.
  EXPECT_EQ(attribute(enclosing(doc, at("Footnote words here"), "text:note"), "text:note-class"),
            "footnote");
  EXPECT_EQ(attribute(enclosing(doc, at("Glossary words here"), "text:note"), "text:note-class"),
            "footnote");
  EXPECT_EQ(attribute(enclosing(doc, at("Citation words here"), "text:note"), "text:note-class"),
            "endnote");
  // Lists nest three deep.
  std::size_t depth = 0, p = at("level three");
  for (std::string list; !(list = enclosing(doc, p, "text:list")).empty(); ++depth)
    p = doc.rfind(list, p) - 1;
  EXPECT_EQ(depth, 3u);
  EXPECT_FALSE(enclosing(doc, at("Centre"), "table:table").empty());

  // Paragraph and text styles keep what they mean.
  auto paragraph_style = [&](const char* words) {
    return attribute(enclosing(doc, at(words), "text:p"), "text:style-name");
  };
  EXPECT_TRUE(style_is(doc, paragraph_style("indented code words"), "Preformatted_20_Text"));
  EXPECT_TRUE(style_is(doc, paragraph_style("Quoted words"), "Quotations"));
  EXPECT_TRUE(style_is(doc, paragraph_style("Footnote words here"), "Footnote"));
  auto span_style = [&](const char* words) {
    return style_definition(doc,
                            attribute(enclosing(doc, at(words), "text:span"), "text:style-name"));
  };
  EXPECT_THAT(span_style("emphasis"), HasSubstr("fo:font-style=\"italic\""));
  // A span over a whole paragraph may become the paragraph's style.
  const std::string term = enclosing(doc, at("Term words"), "text:span").empty()
                               ? style_definition(doc, paragraph_style("Term words"))
                               : span_style("Term words");
  EXPECT_THAT(term, HasSubstr("fo:font-weight=\"bold\""));
  EXPECT_THAT(span_style("deleted"), HasSubstr("style:text-line-through-style=\"solid\""));
  EXPECT_THAT(span_style("added"), HasSubstr("style:text-underline-style=\"solid\""));
  EXPECT_THAT(span_style("highlighted"),
              testing::ContainsRegex("fo:background-color=\"#[fF]{4}00\""));
  EXPECT_THAT(doc, HasSubstr("<draw:frame"));
}

}  // namespace

TEST_F(OdfOffice, LibreOfficeOpensFlatAndZippedDocuments) {
  int status = 0;
  run("soffice --version", &status);
  if (status != 0) GTEST_SKIP() << "LibreOffice is not installed";
  const std::string doc = every_construct();
  const std::uint64_t flags = EXT_NOTES | EXT_SMART | EXT_CRITIC;
  write("every.fodt", export_package(doc, OUTPUT_FODT, flags));
  write("every.odt", export_package(doc, OUTPUT_ODT, flags));
  // Without the folder no picture is stored: the package must still open.
  DString* bare = zrn_text_export_data(doc.c_str(), flags, OUTPUT_ODT, 0, nullptr);
  write("bare.odt", std::string(bare->text, bare->length));
  d_string_free(bare, true);
  write("empty.odt", export_package("", OUTPUT_ODT));

  auto converted = convert({"every.fodt", "every.odt", "bare.odt", "empty.odt"});
  ASSERT_EQ(converted.size(), 4u) << log_;
  expect_document_survives(converted["every.fodt"], "flat");
  expect_document_survives(converted["every.odt"], "zipped");
  expect_document_survives(converted["bare.odt"], "zipped without pictures");
  // Pictures: stored in the package, or linked from the flat document.
  EXPECT_THAT(converted["every.odt"], HasSubstr("<office:binary-data>"));
  EXPECT_THAT(converted["every.fodt"], HasSubstr("<draw:image"));
}

// The office suite folds runs of white space unless they are written as
// elements: code must come back with its indentation, tabs and lines.
TEST_F(OdfOffice, LibreOfficeKeepsTheWhiteSpaceOfCode) {
  int status = 0;
  run("soffice --version", &status);
  if (status != 0) GTEST_SKIP() << "LibreOffice is not installed";
  const std::string doc =
      "Text `a  b` here.\n\n"
      "    def f(h):\n        return h * 2\n    \tx\ty  z\n\n"
      "```\n  fenced  two\n\n\tTab\n```\n";
  write("code-flat.fodt", export_package(doc, OUTPUT_FODT));
  write("code-zipped.odt", export_package(doc, OUTPUT_ODT));

  auto converted = convert({"code-flat.fodt", "code-zipped.odt"}, "txt");
  ASSERT_EQ(converted.size(), 2u) << log_;
  for (const auto& [name, text] : converted) {
    SCOPED_TRACE(name);
    for (const char* line : {"Text a  b here.\n", "\ndef f(h):\n    return h * 2\n\tx\ty  z\n",
                             "\n  fenced  two\n\n\tTab\n"})
      EXPECT_THAT(text, HasSubstr(line));
  }
}
