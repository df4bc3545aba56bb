// Splitting page bodies into top-level blocks and finding the changed run.
#include "preview/body_blocks.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <random>

using preview::BodyBlocks;
using preview::bodyRange;
using preview::patchBetween;
using preview::splitBody;

namespace {

QByteArray page(const QByteArray& body) {
  return "<html><head></head><body>" + body + "</body></html>";
}

QStringList texts(const BodyBlocks& blocks) {
  QStringList out;
  for (qsizetype i = 0; i < blocks.size(); ++i) out.append(QString::fromUtf8(blocks.block(i)));
  return out;
}

// Blocks as given, without splitting.
BodyBlocks blocksOf(const QStringList& list) {
  BodyBlocks out{"<body>", {6}};
  for (const QString& b : list) {
    out.page += b.toUtf8();
    out.bounds.push_back(out.page.size());
  }
  out.page += "</body>";
  return out;
}

}  // namespace

TEST(BodyRange, NeedsPlainBodyTags) {
  const QByteArray html = "<html><body>\n<p>a</p>\n</body></html>";
  const auto range = bodyRange(html);
  ASSERT_TRUE(range);
  EXPECT_EQ(html.sliced(range->first, range->second - range->first), "\n<p>a</p>\n");
  EXPECT_FALSE(bodyRange("<html><body class=\"x\"><p>a</p></body></html>"));
  EXPECT_FALSE(bodyRange("<html><body><p>a</p>"));
  EXPECT_FALSE(bodyRange("</body><p>a</p>"));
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
      {"<p>é ∑ 😀</p>ü", {"<p>é ∑ 😀</p>", "ü"}},
  };
  for (const auto& c : cases) {
    const auto blocks = splitBody(page(c.body));
    ASSERT_TRUE(blocks) << c.body;
    EXPECT_EQ(texts(*blocks), c.blocks) << c.body;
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
  for (const char* body : cases) EXPECT_FALSE(splitBody(page(body))) << body;
}

// Splitting after an edit reuses the old split: it must give exactly what a
// fresh split gives, whatever the edit touched (tags, comments, raw text, the
// body's own tags, the head), including bodies that stop or start being
// self-contained.
TEST(SplitBody, AfterAnEditEqualsAFreshSplit) {
  const QByteArray fixture = page(
      "<h1 id=\"a\">Title</h1>\n<p>one <em>two</em> a &lt; b</p>\n<!-- note -->\n"
      "<ul>\n<li><p>x</p></li>\n<li>y</li>\n</ul>\ntext < more\n<pre><code>if (a<b)</code></pre>\n"
      "<script>var s = '</p>';</script>\n<div class=\"c\">\n<p>raw</p>\n</div>\n<hr />\n"
      "<table><tr><td>1</td></tr></table>\n<p>é ∑</p>\n");
  static const char kPieces[][12] = {
      "<",   ">", "/", "p",       "</p>", "<p>",      "<!--",      "-->",    "\"", "\n",
      "div", "x", "é", "</body>", "<br>", "<script>", "</script>", "<body>", "'",  "<div>"};
  std::mt19937 random(24);
  QByteArray current = fixture;
  std::optional<BodyBlocks> split = splitBody(current);
  int compared = 0;
  for (int round = 0; round < 12000; ++round) {
    if (round % 200 == 0) current = fixture;  // back to a self-contained body now and then
    QByteArray next = current;
    const qsizetype at = qsizetype(random() % std::uint32_t(next.size() + 1));
    const qsizetype cut = std::min<qsizetype>(next.size() - at, qsizetype(random() % 4));
    next.remove(at, random() % 3 == 0 ? cut : 0);
    if (random() % 4 != 0) next.insert(at, kPieces[random() % std::size(kPieces)]);
    const auto fresh = splitBody(next);
    if (split) {
      const auto reused = splitBody(next, *split);
      ASSERT_EQ(bool(reused), bool(fresh)) << next.toStdString();
      if (fresh) {
        ASSERT_EQ(reused->bounds, fresh->bounds) << current.toStdString() << "\n=>\n"
                                                 << next.toStdString();
        ++compared;
      }
    }
    if (!fresh && random() % 8 != 0) continue;  // mostly go on from a self-contained body
    current = next;
    split = fresh;
  }
  EXPECT_GT(compared, 800);
}

TEST(PatchBetween, ChangedRunBetweenEqualEnds) {
  const BodyBlocks before = blocksOf({"a", "\n", "b", "\n", "c", "\n", "d", "\n"});
  static const struct {
    QStringList after;
    qsizetype start, removed;
    QStringList inserted;
  } cases[] = {
      {{"a", "\n", "b", "\n", "c", "\n", "d", "\n"}, 8, 0, {}},
      {{"a", "\n", "B", "\n", "c", "\n", "d", "\n"}, 2, 1, {"B"}},
      {{"a", "\n", "bb", "\n", "c", "\n", "d", "\n"}, 2, 1, {"bb"}},
      {{"a", "\n", "b", "\n", "x", "\n", "c", "\n", "d", "\n"}, 4, 0, {"x", "\n"}},
      {{"a", "\n", "c", "\n", "d", "\n"}, 2, 2, {}},
      {{"a", "\n", "b", "\n", "c", "\n", "d", "\n", "e"}, 8, 0, {"e"}},
      {{"a", "\n", "b\n", "c", "\n", "d", "\n"}, 2, 2, {"b\n"}},  // same text, other blocks
  };
  for (const auto& c : cases) {
    const BodyBlocks after = blocksOf(c.after);
    const auto patch = patchBetween(before, after);
    ASSERT_TRUE(patch) << c.after.join('|').toStdString();
    EXPECT_EQ(patch->start, c.start) << c.after.join('|').toStdString();
    EXPECT_EQ(patch->removed, c.removed) << c.after.join('|').toStdString();
    EXPECT_EQ(texts(after).mid(patch->start, patch->added), c.inserted);
  }
}

// Runs applied in order, each to the list the runs ahead of it made.
QStringList applied(QStringList list, const std::vector<preview::BlockPatch>& runs,
                    const QStringList& after) {
  for (const auto& run : runs)
    list = list.mid(0, run.start) + after.mid(run.start, run.added) +
           list.mid(run.start + run.removed);
  return list;
}

TEST(PatchesBetween, FarApartChangesKeepTheBlocksBetween) {
  const QStringList before = {"a", "\n", "b", "\n", "c", "\n", "d", "\n", "e", "\n", "f", "\n"};
  static const struct {
    QStringList after;
    std::vector<std::pair<qsizetype, qsizetype>> runs;  // start, removed
  } cases[] = {
      {before, {{12, 0}}},
      // The caret's marker moved from b to e.
      {{"a", "\n", "b*", "\n", "c", "\n", "d", "\n", "e*", "\n", "f", "\n"}, {{2, 1}, {8, 1}}},
      // ... and a paragraph typed after e.
      {{"a", "\n", "b*", "\n", "c", "\n", "d", "\n", "e", "\n", "x", "\n", "f", "\n"},
       {{2, 1}, {9, 0}}},
      // ... or a block removed: the last run carries it.
      {{"a", "\n", "b*", "\n", "c", "\n", "d", "\n", "f", "\n"}, {{2, 1}, {7, 2}}},
      {{"A", "\n", "b", "\n", "c", "\n", "d", "\n", "e", "\n", "f", "\n"}, {{0, 1}}},
      // A block of its own at the start went into the last block.
      {{"b", "\n", "c", "\n", "d", "\n", "e", "\n", "f", "\n*"}, {{0, 2}, {9, 1}}},
  };
  for (const auto& c : cases) {
    const std::string name = c.after.join('|').toStdString();
    const auto runs = preview::patchesBetween(blocksOf(before), blocksOf(c.after));
    ASSERT_TRUE(runs) << name;
    ASSERT_EQ(runs->size(), c.runs.size()) << name;
    for (std::size_t i = 0; i < runs->size(); ++i) {
      EXPECT_EQ((*runs)[i].start, c.runs[i].first) << name;
      EXPECT_EQ((*runs)[i].removed, c.runs[i].second) << name;
    }
    EXPECT_EQ(applied(before, *runs, c.after), c.after) << name;
  }
  // The single run would hold more than half of the blocks.
  EXPECT_FALSE(patchBetween(blocksOf(before), blocksOf(cases[1].after)));
}

TEST(PatchesBetween, RandomEditsApplyToTheNewList) {
  std::mt19937 random(44);
  const QStringList words = {"a", "b", "c", "\n", "d"};
  for (int round = 0; round < 500; ++round) {
    QStringList before;
    for (int i = 0; i < 30; ++i) before.append(words[random() % words.size()]);
    QStringList after = before;
    for (int edits = int(random() % 4); edits >= 0; --edits) {
      const int at = int(random() % after.size());
      switch (random() % 3) {
        case 0:
          after[at] += "*";
          break;
        case 1:
          after.insert(at, "x");
          break;
        default:
          after.removeAt(at);
          break;
      }
    }
    const auto runs = preview::patchesBetween(blocksOf(before), blocksOf(after));
    if (!runs) continue;
    EXPECT_EQ(applied(before, *runs, after), after) << round;
  }
}

TEST(PatchBetween, MoreThanHalfChangedGoesWhole) {
  EXPECT_FALSE(patchBetween(blocksOf({"a", "b", "c", "d"}), blocksOf({"x", "y", "z", "d"})));
  EXPECT_FALSE(patchBetween(blocksOf({"a"}), blocksOf({"b"})));
  EXPECT_FALSE(patchBetween(blocksOf({}), blocksOf({"a"})));
  EXPECT_TRUE(patchBetween(blocksOf({"a", "b", "c", "d"}), blocksOf({"x", "y", "c", "d"})));
}
