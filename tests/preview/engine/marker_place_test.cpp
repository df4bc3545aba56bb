// The caret's marker in the preview stays where the page's parser puts it:
// placed in raw HTML, and through the wrapper, with each block of the body
// parsed alone by an HTML parser.
#include "preview/engine/marker_place.h"

#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>

#include <string>
#include <string_view>

#include "platform/user_defaults.h"
#include "preview/body_blocks.h"
#include "preview/engine/zrn_engine.h"
#include "tests/preview/engine/fake_text_source.h"

namespace {

// '@' marks the offset asked for in `html` and the place expected in `want`.
TEST(MarkerPlace, RawHtml) {
  static const struct {
    const char* html;
    const char* want;
  } cases[] = {
      // tables: the cell before, else the next one
      {"<table><tr><td>a</td>@</tr></table>", "<table><tr><td>a@</td></tr></table>"},
      {"<table><tr>@<td>a</td></tr></table>", "<table><tr><td>@a</td></tr></table>"},
      {"<table><tbody><tr><td>a</td></tr>@</tbody></table>",
       "<table><tbody><tr><td>a@</td></tr></tbody></table>"},
      {"<table>@<colgroup><col /></colgroup><tr><th>h</th></tr></table>",
       "<table><colgroup><col /></colgroup><tr><th>@h</th></tr></table>"},
      {"<table><caption>c@</caption></table>", "<table><caption>c@</caption></table>"},
      {"<table>@</table>\n", "<table></table>@\n"},
      {"<TABLE><TR><TD title=\"a>b\">x</TD>@</TR></TABLE>",
       "<TABLE><TR><TD title=\"a>b\">x@</TD></TR></TABLE>"},
      // end tags the next cell, item or block implies
      {"<table><tr><td>a<td>b@</table>", "<table><tr><td>a<td>b@</table>"},
      {"<table><tr><td>a<tr>@<td>b</table>", "<table><tr><td>a@<tr><td>b</table>"},
      {"<ul><li>a<li>b@</ul>", "<ul><li>a<li>b@</ul>"},
      {"<div><p>a<ul>@<li>b</ul></div>", "<div><p>a@<ul><li>b</ul></div>"},
      // lists and definition lists: in an item
      {"<ul>@<li>a</li></ul>", "<ul><li>@a</li></ul>"},
      {"<ol><li>a</li>@</ol>", "<ol><li>a@</li></ol>"},
      {"<ul><li>a<ul><li>b</li></ul>@</li></ul>", "<ul><li>a<ul><li>b</li></ul>@</li></ul>"},
      {"<dl><dt>t</dt><dd>d</dd>@</dl>", "<dl><dt>t</dt><dd>d@</dd></dl>"},
      {"<ul><!-- <li> -->@<li>a</li></ul>", "<ul><!-- <li> --><li>@a</li></ul>"},
      // selects, text-only elements and foreign content: before them
      {"<p>x<select><option>a</option>@</select></p>",
       "<p>x@<select><option>a</option></select></p>"},
      {"<p>x<svg><circle/>@</svg></p>", "<p>x@<svg><circle/></svg></p>"},
      {"<p><svg><foreignObject>@</foreignObject></svg></p>",
       "<p><svg><foreignObject>@</foreignObject></svg></p>"},
      {"<div><script>if (a<b) {}</script>@</div>", "<div><script>if (a<b) {}</script>@</div>"},
      {"<div>x<textarea>a@b</textarea></div>", "<div>x@<textarea>ab</textarea></div>"},
      // where it stays anyway
      {"<p>a <em>b@</em></p>", "<p>a <em>b@</em></p>"},
      {"<blockquote><p>a</p>@</blockquote>", "<blockquote><p>a</p>@</blockquote>"},
      {"<table><tr><td>a</td></tr></table>@\n", "<table><tr><td>a</td></tr></table>@\n"},
  };
  for (const auto& c : cases) {
    std::string html = c.html;
    const std::size_t at = html.find('@');
    html.erase(at, 1);
    const std::uint64_t place = preview::markerPlace(html, 0, html.size(), at);
    std::string got = html;
    got.insert(std::size_t(place), "@");
    EXPECT_EQ(got, c.want) << c.html;
  }
  // Offsets outside the block, or a block holding the page's own tags: as asked.
  const std::string page = "<html><body><table><tr>";
  EXPECT_EQ(preview::markerPlace(page, 0, page.size(), page.size()), page.size());
  EXPECT_EQ(preview::markerPlace("<table></table>", 0, 15, 20), 20u);
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Blocks that once took time quadratic in their open elements, each placed
// at the place given. The end tags and implied ends look at no more open
// elements than the block has bytes; a scan through every open element at
// each tag would look at some n * n / 2.
TEST(MarkerPlace, DeepBlocksInLinearWork) {
  constexpr std::size_t n = 20000;
  const std::string deep = repeat("<b>", n);
  static const struct {
    const char* name;
    std::string html;
    std::size_t at;
    std::size_t want;
  } cases[] = {
      {"open elements, then end tags that close none of them", deep + repeat("</q>", n),
       deep.size() + 4 * n, deep.size() + 4 * n},
      {"open elements, then blocks that look for a paragraph", deep + repeat("<div>", n),
       deep.size() + 5 * n, deep.size() + 5 * n},
      {"open elements, then their end tags", deep + repeat("</b>", n), 3 * n + 4 * n,
       3 * n + 4 * n},
      {"a list nested ever deeper, asked in it: after it", repeat("<ul>", n) + "x", 4 * n,
       4 * n + 1},
      {"items closing deep lists", repeat("<ul><li>", n) + repeat("<li>", n), 8 * n + 4 * n,
       8 * n + 4 * n},
  };
  for (const auto& c : cases) {
    std::uint64_t looked = 0;
    EXPECT_EQ(preview::markerPlace(c.html, 0, c.html.size(), c.at, looked), c.want) << c.name;
    EXPECT_LE(looked, c.html.size()) << c.name;
  }
}

// The name of the marker's parent in an HTML parse of `block`; "" when it
// stands at the top.
std::string markerParent(QByteArrayView block) {
  htmlDocPtr doc = htmlReadMemory(
      block.data(), int(block.size()), nullptr, "UTF-8",
      HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_NOIMPLIED);
  std::string parent = "(none)";
  auto find = [&](auto& self, xmlNodePtr node) -> void {
    for (; node; node = node->next) {
      if (node->type != XML_ELEMENT_NODE) continue;
      xmlChar* id = xmlGetProp(node, BAD_CAST "id");
      const bool marker = id && std::string(reinterpret_cast<char*>(id)) == "ZRNHTMLSCROLLPOINT";
      xmlFree(id);
      if (marker) {
        parent = node->parent && node->parent->type == XML_ELEMENT_NODE
                     ? reinterpret_cast<const char*>(node->parent->name)
                     : "";
        return;
      }
      self(self, node->children);
    }
  };
  if (doc) find(find, doc->children);
  xmlFreeDoc(doc);
  return parent;
}

// The parent of the marker in the block of the body that holds it.
std::string parentInBlock(const QByteArray& html) {
  const std::optional<preview::BodyBlocks> blocks = preview::splitBody(html);
  if (!blocks) return "(not split)";
  for (qsizetype i = 0; i < blocks->size(); ++i) {
    if (blocks->block(i).contains(preview::kPreviewScrollMarker))
      return markerParent(blocks->block(i));
  }
  return "(no marker)";
}

class CaretMarker : public ::testing::Test {
 protected:
  void SetUp() override { platform::UserDefaults::standard().setValue("EXT_NOTES", true); }
  void TearDown() override { platform::UserDefaults::standard().removeValue("EXT_NOTES"); }
};

TEST_F(CaretMarker, StaysInTheCellOrItemOfTheCaret) {
  const std::string table = "| a | b |\n|---|---|\n| 1 | 2 |\n[Cap]\n\nafter\n";
  const std::string lists = "* one\n* two\n    * nested\n\n1. a\n\n2. b\n";
  const std::string terms = "Term\n: def one\n: def two\n";
  const std::string nested = "- x\n\n    | q |\n    |---|\n    | 1 |\n";
  const std::string notes = "A[^n] b.\n\n[^n]: Note.\n";
  static const struct {
    const std::string& text;
    std::uint64_t caret;
    const char* parent;
  } cases[] = {
      {table, 0, "th"},        // the start of the header row
      {table, 3, "th"},        // in a header cell
      {table, 4, "th"},        // between header cells
      {table, 9, "th"},        // the end of the header row
      {table, 13, "th"},       // the rule under it
      {table, 22, "td"},       // in a cell
      {table, 24, "td"},       // between cells
      {table, 29, "td"},       // the end of the row
      {table, 31, "caption"},  // the caption
      {table, 35, ""},         // its end, written away from its place: after the table
      {table, 38, "p"},        //
      {lists, 3, "li"},        //
      {lists, 13, "li"},       // before the nested list
      {lists, 20, "li"},       // in the nested list
      {lists, 28, "li"},       // on a loose item's number
      {lists, 30, "p"},        // in a loose item
      {terms, 2, "dt"},        //
      {terms, 5, "dd"},        // the start of a definition
      {terms, 16, "dd"},       //
      {nested, 11, "th"},      // a table in an item
      {nested, 31, "td"},      //
      {notes, 14, "p"},        // in the footnote
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parentInBlock(engine_test::previewWithCaret(c.text, c.caret)), c.parent)
        << c.text.substr(0, c.caret) << "|" << c.text.substr(c.caret);
  }
}

// Wherever the caret is, the marker's parent takes it as content, and the
// rest of the page is the writer's HTML byte for byte.
TEST_F(CaretMarker, NeverStandsWhereTheParserMovesIt) {
  const std::string text =
      "# Head\n\n| a | b |\n|:--|--:|\n| 1 | *2* |\n|   | 3 |\n\n- x\n    - y\n\n"
      "Term\n: def\n\n1. a\n\n    | q |\n    |---|\n    | 1 |\n\n> - quoted\n\nEnd[^n].\n\n"
      "[^n]: A note.\n";
  QByteArray bare;
  for (std::uint64_t caret = 0; caret <= text.size(); ++caret) {
    const QByteArray html = engine_test::previewWithCaret(text, caret);
    const std::string parent = parentInBlock(html);
    const std::string where = text.substr(0, caret) + "|" + text.substr(caret);
    for (const char* refusing : {"table", "thead", "tbody", "tfoot", "tr", "colgroup", "ul", "ol",
                                 "dl", "(none)", "(not split)", "(no marker)"}) {
      EXPECT_NE(parent, refusing) << where;
    }
    QByteArray without = html;
    without.replace(preview::kPreviewScrollMarker, "");
    if (bare.isNull()) bare = without;
    EXPECT_EQ(without, bare) << where;
  }
}

}  // namespace
