// Splitting page bodies into top-level blocks and finding the changed run.
#include "preview/body_blocks.h"

#include <gtest/gtest.h>

using preview::bodyOfPage;
using preview::patchBetween;
using preview::splitBody;

TEST(BodyOfPage, NeedsPlainBodyTags) {
  EXPECT_EQ(bodyOfPage(u"<html><body>\n<p>a</p>\n</body></html>")->toString(),
            QStringLiteral("\n<p>a</p>\n"));
  EXPECT_FALSE(bodyOfPage(u"<html><body class=\"x\"><p>a</p></body></html>"));
  EXPECT_FALSE(bodyOfPage(u"<html><body><p>a</p>"));
  EXPECT_FALSE(bodyOfPage(u"</body><p>a</p>"));
}

TEST(SplitBody, OneBlockPerTopLevelNode) {
  static const struct {
    const char* body;
    QStringList blocks;
  } cases[] = {
      {"", {}},
      {"<h1 id=\"a\">A</h1>\n\n<p>b <em>c</em></p>\n",
       {"<h1 id=\"a\">A</h1>", "\n\n", "<p>b <em>c</em></p>", "\n"}},
      {"<hr />\n<p>x</p>", {"<hr />", "\n", "<p>x</p>"}},
      {"<ul>\n<li><p>a</p></li>\n</ul>", {"<ul>\n<li><p>a</p></li>\n</ul>"}},
      {"text & more<!-- note --><p>a < b</p>", {"text & more", "<!-- note -->", "<p>a < b</p>"}},
      {"<pre><code>if (a &lt;b) {}\n</code></pre>", {"<pre><code>if (a &lt;b) {}\n</code></pre>"}},
      {"<script>if (a</b) x = '</p>';</script>\n",
       {"<script>if (a</b) x = '</p>';</script>", "\n"}},
      {"<p title=\"a > b\">x</p>", {"<p title=\"a > b\">x</p>"}},
      {"<DIV>x</div>", {"<DIV>x</div>"}},
      {"<img src=\"a.png\"><br>", {"<img src=\"a.png\">", "<br>"}},
  };
  for (const auto& c : cases) {
    const auto blocks = splitBody(QString::fromUtf8(c.body));
    ASSERT_TRUE(blocks) << c.body;
    EXPECT_EQ(*blocks, c.blocks) << c.body;
  }
}

TEST(SplitBody, RefusesBodiesWhoseElementsCrossBlocks) {
  static const char* const cases[] = {
      "<div>\n\n<p>a</p>\n\n",      // raw HTML opened, never closed
      "<div>\n<p>a</p>\n</span>",   // closed by another element
      "<p>a</p>\n</div>",           // closes what no block opened
      "<p>one<p>two",               // ends left to the parser
      "<div/>x",                    // a div, not an empty element
      "<!DOCTYPE html>",            // markup that is not a node here
      "<p>a</p><!-- open comment",  // comment without its end
      "<script>never ends",         // raw text without its end tag
  };
  for (const char* body : cases) EXPECT_FALSE(splitBody(QString::fromUtf8(body))) << body;
}

TEST(PatchBetween, ChangedRunBetweenEqualEnds) {
  const QStringList before{"a", "\n", "b", "\n", "c", "\n", "d", "\n"};
  static const struct {
    QStringList after;
    qsizetype start, removed;
    QStringList inserted;
  } cases[] = {
      {{"a", "\n", "b", "\n", "c", "\n", "d", "\n"}, 8, 0, {}},
      {{"a", "\n", "B", "\n", "c", "\n", "d", "\n"}, 2, 1, {"B"}},
      {{"a", "\n", "b", "\n", "x", "\n", "c", "\n", "d", "\n"}, 4, 0, {"x", "\n"}},
      {{"a", "\n", "c", "\n", "d", "\n"}, 2, 2, {}},
      {{"a", "\n", "b", "\n", "c", "\n", "d", "\n", "e"}, 8, 0, {"e"}},
  };
  for (const auto& c : cases) {
    const auto patch = patchBetween(before, c.after);
    ASSERT_TRUE(patch) << c.after.join('|').toStdString();
    EXPECT_EQ(patch->start, c.start) << c.after.join('|').toStdString();
    EXPECT_EQ(patch->removed, c.removed);
    EXPECT_EQ(patch->inserted, c.inserted);
  }
}

TEST(PatchBetween, MoreThanHalfChangedGoesWhole) {
  EXPECT_FALSE(patchBetween({"a", "b", "c", "d"}, {"x", "y", "z", "d"}));
  EXPECT_FALSE(patchBetween({"a"}, {"b"}));
  EXPECT_FALSE(patchBetween({}, {"a"}));
  EXPECT_TRUE(patchBetween({"a", "b", "c", "d"}, {"x", "y", "c", "d"}));
}
