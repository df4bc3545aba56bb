#include "platform/text/paragraph_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace platform {
namespace {

std::vector<qsizetype> startsOf(const ParagraphIndex& index) {
  std::vector<qsizetype> starts;
  for (qsizetype p = 0; p < index.count(); ++p) starts.push_back(index.start(p));
  return starts;
}

TEST(ParagraphIndex, FindsEveryKindOfBreak) {
  struct Case {
    const char16_t* text;
    std::vector<qsizetype> starts;
    std::vector<qsizetype> contentsEnds;
  };
  const Case cases[] = {
      {u"", {0}, {0}},
      {u"abc", {0}, {3}},
      {u"a\n", {0, 2}, {1, 2}},
      {u"a\r\nb", {0, 3}, {1, 4}},
      {u"a\rb\u2029c", {0, 2, 4}, {1, 3, 5}},
      {u"\n\n", {0, 1, 2}, {0, 1, 2}},
      {u"a\u2028b", {0}, {3}},  // a line separator does not end the paragraph
  };
  for (const Case& c : cases) {
    ParagraphIndex index;
    const QString text = QString::fromUtf16(c.text);
    index.rebuild(text);
    EXPECT_EQ(startsOf(index), c.starts) << text.toStdString();
    for (qsizetype p = 0; p < index.count(); ++p) {
      qsizetype contentsEnd = -1;
      index.range(p, &contentsEnd);
      EXPECT_EQ(contentsEnd, c.contentsEnds[std::size_t(p)])
          << text.toStdString() << " paragraph " << p;
    }
  }
}

// Long texts with breaks of every kind at every offset (the scan looks at
// several characters at a time; a carriage return and line feed may straddle
// two of its steps), indexed afresh and set as a whole text over an empty one.
TEST(ParagraphIndex, LongTextsMatchACharacterScan) {
  std::mt19937 rng(5);
  const char16_t alphabet[] = {u'a', u'a', u'a', u'a', u'b', u'\n', u'\r', u'\u2029', u'\u2028'};
  for (int round = 0; round < 300; ++round) {
    QString text;
    for (int i = int(rng() % 200u); i > 0; --i)
      text += QChar(alphabet[rng() % std::size(alphabet)]);
    std::vector<qsizetype> starts{0};
    std::vector<qsizetype> contentsEnds;
    for (qsizetype i = 0; i < text.size(); ++i) {
      const bool pair = text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n';
      if (!pair && !ParagraphIndex::isBreak(text[i].unicode())) continue;
      contentsEnds.push_back(i);
      i += pair ? 1 : 0;
      starts.push_back(i + 1);
    }
    contentsEnds.push_back(text.size());
    ParagraphIndex fresh;
    fresh.rebuild(text);
    ParagraphIndex set;
    const ParagraphChange change = set.update(text, {0, text.size()}, text.size());
    EXPECT_EQ(change.first, 0);
    EXPECT_EQ(change.removed, 1);
    EXPECT_EQ(change.inserted, qsizetype(starts.size()));
    for (const ParagraphIndex* index : {&fresh, &set}) {
      ASSERT_EQ(startsOf(*index), starts) << "round " << round;
      for (qsizetype p = 0; p < index->count(); ++p) {
        qsizetype contentsEnd = -1;
        index->range(p, &contentsEnd);
        ASSERT_EQ(contentsEnd, contentsEnds[std::size_t(p)]) << "round " << round;
      }
    }
  }
}

TEST(ParagraphIndex, UpdateReportsReplacedParagraphs) {
  ParagraphIndex index;
  QString text = QStringLiteral("one\ntwo\nthree");
  index.rebuild(text);
  text.insert(5, QStringLiteral("X\nY"));  // inside "two": splits it
  const ParagraphChange change = index.update(text, {5, 3}, 3);
  EXPECT_EQ(change.first, 1);
  EXPECT_EQ(change.removed, 1);
  EXPECT_EQ(change.inserted, 2);
  EXPECT_EQ(startsOf(index), (std::vector<qsizetype>{0, 4, 7, 11}));
  // An edit inside one paragraph that brings no break replaces that one.
  text.insert(7, QStringLiteral("Z"));
  const ParagraphChange inside = index.update(text, {7, 1}, 1);
  EXPECT_EQ(inside.first, 2);
  EXPECT_EQ(inside.removed, 1);
  EXPECT_EQ(inside.inserted, 1);
  EXPECT_EQ(startsOf(index), (std::vector<qsizetype>{0, 4, 7, 12}));
  // An edit at a paragraph's start after a carriage return rescans the
  // paragraph before it too (the carriage return could pair with a line feed).
  QString cr = QStringLiteral("one\rtwo");
  index.rebuild(cr);
  cr.insert(4, QStringLiteral("Z"));
  const ParagraphChange atStart = index.update(cr, {4, 1}, 1);
  EXPECT_EQ(atStart.first, 0);
  EXPECT_EQ(atStart.removed, 2);
  EXPECT_EQ(atStart.inserted, 2);
}

// Random edits, many of them breaks and carriage-return/line-feed pairs, must
// give the same index as indexing the new text from scratch.
TEST(ParagraphIndex, IncrementalUpdatesMatchRebuild) {
  std::mt19937 rng(11);
  const char16_t alphabet[] = {u'a', u'b', u'\n', u'\r', u'\r', u' ', u'\u2029'};
  QString text = QStringLiteral("start\r\nline\rx\n");
  ParagraphIndex index;
  index.rebuild(text);
  for (int step = 0; step < 4000; ++step) {
    const qsizetype n = text.size();
    const qsizetype at = qsizetype(rng() % unsigned(n + 1));
    const qsizetype removed =
        n == at ? 0 : qsizetype(rng() % unsigned(std::min<qsizetype>(4, n - at) + 1));
    QString inserted;
    for (int i = int(rng() % 4u); i > 0; --i)
      inserted += QChar(alphabet[rng() % std::size(alphabet)]);
    text.replace(at, removed, inserted);
    const ParagraphChange change =
        index.update(text, {at, inserted.size()}, inserted.size() - removed);
    ParagraphIndex fresh;
    fresh.rebuild(text);
    ASSERT_EQ(startsOf(index), startsOf(fresh)) << "step " << step;
    ASSERT_EQ(index.textLength(), text.size());
    ASSERT_GE(change.inserted, 1);
    for (qsizetype p = 0; p < fresh.count(); ++p) {
      qsizetype a = 0, b = 0;
      index.range(p, &a);
      fresh.range(p, &b);
      ASSERT_EQ(a, b) << "step " << step << " paragraph " << p;
    }
    for (qsizetype i = 0; i <= text.size(); ++i)
      ASSERT_EQ(index.paragraphAt(i), fresh.paragraphAt(i)) << "step " << step << " index " << i;
  }
}

// Random replacements in a position list, near and far from the previous
// one, against a plain vector.
TEST(PositionList, FollowsEditsLikeAVector) {
  std::mt19937 rng(7);
  std::vector<qsizetype> model;
  for (qsizetype i = 0; i < 200; ++i) model.push_back(i * 5);
  PositionList list(model);
  qsizetype near = 100;
  for (int step = 0; step < 3000; ++step) {
    const qsizetype n = qsizetype(model.size());
    qsizetype first = rng() % 2 ? near : qsizetype(rng() % unsigned(n + 1));
    first = std::clamp<qsizetype>(first + qsizetype(rng() % 5) - 2, 0, n);
    const qsizetype last = std::min(n, first + qsizetype(rng() % 3));
    const qsizetype base = first > 0 ? model[std::size_t(first) - 1] : 0;
    const qsizetype delta = qsizetype(rng() % 9) - 3;
    std::vector<qsizetype> with;
    for (int k = int(rng() % 3); k > 0; --k) with.push_back(base + 1 + qsizetype(with.size()));
    const qsizetype floor = with.empty() ? base : with.back();
    model.erase(model.begin() + first, model.begin() + last);
    model.insert(model.begin() + first, with.begin(), with.end());
    for (std::size_t i = std::size_t(first) + with.size(); i < model.size(); ++i) model[i] += delta;
    // Keep the model sorted: the edit may not move later positions below floor.
    if (std::size_t(first) + with.size() < model.size() &&
        model[std::size_t(first) + with.size()] <= floor) {
      const qsizetype lift = floor + 1 - model[std::size_t(first) + with.size()];
      for (std::size_t i = std::size_t(first) + with.size(); i < model.size(); ++i)
        model[i] += lift;
      list.replace(first, last, with, delta + lift);
    } else {
      list.replace(first, last, with, delta);
    }
    near = first;
    ASSERT_EQ(list.toVector(), model) << "step " << step;
    for (qsizetype v = -1; v <= (model.empty() ? 0 : model.back() + 1); v += 3)
      ASSERT_EQ(list.upperBound(v),
                qsizetype(std::upper_bound(model.begin(), model.end(), v) - model.begin()))
          << "step " << step << " value " << v;
  }
}

TEST(ParagraphIndex, InconsistentEditRebuilds) {
  ParagraphIndex index;
  index.rebuild(QStringLiteral("a\nb"));
  const QString text = QStringLiteral("a\nb\nc\n");
  index.update(text, {0, 1}, 0);  // claims no change in length: does not fit
  EXPECT_EQ(startsOf(index), (std::vector<qsizetype>{0, 2, 4, 6}));
}

}  // namespace
}  // namespace platform
