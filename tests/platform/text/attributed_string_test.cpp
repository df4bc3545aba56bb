#include "platform/text/attributed_string.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/text/attribute_edits.h"

namespace platform {
namespace {

Attributes attrs(std::initializer_list<std::pair<QString, QVariant>> list) {
  Attributes a;
  for (const auto& [k, v] : list) a.insert(k, v);
  return a;
}

// "text{k=v,...}" for each stretch of equal attributes.
std::string describe(const AttributedString& s) {
  std::string out;
  TextRange last{0, 0};
  Attributes lastAttrs;
  bool have = false;
  auto flush = [&] {
    if (!have) return;
    out += s.string().mid(last.location, last.length).toStdString() + "{";
    bool first = true;
    for (auto it = lastAttrs.constBegin(); it != lastAttrs.constEnd(); ++it) {
      out +=
          (first ? "" : ",") + it.key().toStdString() + "=" + it.value().toString().toStdString();
      first = false;
    }
    out += "}";
  };
  s.enumerateAttributes({0, s.length()}, [&](const Attributes& a, TextRange r, bool&) {
    if (have && a == lastAttrs) {
      last.length += r.length;
      return;
    }
    flush();
    have = true;
    last = r;
    lastAttrs = a;
  });
  flush();
  return out;
}

TEST(AttributedString, EditsKeepRunsInStep) {
  struct Case {
    const char* name;
    void (*edit)(AttributedString&);
    const char* want;
  };
  static const Case cases[] = {
      {"set in the middle",
       [](AttributedString& s) {
         s.setAttributes(attrs({{"b", 1}}), {2, 3});
       },
       "ab{}cde{b=1}fgh{}"},
      {"add over two runs",
       [](AttributedString& s) {
         s.setAttributes(attrs({{"b", 1}}), {0, 4});
         s.addAttribute("i", 2, {2, 4});
       },
       "ab{b=1}cd{b=1,i=2}ef{i=2}gh{}"},
      {"remove merges neighbours",
       [](AttributedString& s) {
         s.addAttribute("b", 1, {2, 2});
         s.removeAttribute("b", {0, 8});
       },
       "abcdefgh{}"},
      {"insert inside a run takes its attributes",
       [](AttributedString& s) {
         s.setAttributes(attrs({{"b", 1}}), {2, 3});
         s.replaceCharacters({3, 0}, u"XY");
       },
       "ab{}cXYde{b=1}fgh{}"},
      {"insert after a run takes the run before",
       [](AttributedString& s) {
         s.setAttributes(attrs({{"b", 1}}), {2, 3});
         s.replaceCharacters({5, 0}, u"Z");
       },
       "ab{}cdeZ{b=1}fgh{}"},
      {"insert at the start takes the first character's",
       [](AttributedString& s) {
         s.setAttributes(attrs({{"b", 1}}), {0, 1});
         s.replaceCharacters({0, 0}, u"Q");
       },
       "Qa{b=1}bcdefgh{}"},
      {"replacement takes the first replaced character's",
       [](AttributedString& s) {
         s.setAttributes(attrs({{"b", 1}}), {4, 4});
         s.replaceCharacters({3, 3}, u"--");
       },
       "abc--{}gh{b=1}"},
      {"deleting a whole run joins equal neighbours",
       [](AttributedString& s) {
         s.setAttributes(attrs({{"b", 1}}), {3, 2});
         s.replaceCharacters({3, 2}, u"");
       },
       "abcfgh{}"},
      {"range past the end is clamped",
       [](AttributedString& s) {
         s.setAttributes(attrs({{"b", 1}}), {6, 100});
       },
       "abcdef{}gh{b=1}"},
  };
  for (const Case& c : cases) {
    AttributedString s(QStringLiteral("abcdefgh"));
    c.edit(s);
    EXPECT_EQ(describe(s), c.want) << c.name;
  }
}

TEST(AttributedString, EffectiveRangesMergeEqualRuns) {
  AttributedString s(QStringLiteral("0123456789"));
  s.addAttribute("k", 1, {2, 6});
  s.addAttribute("j", 2, {4, 2});
  TextRange run;
  EXPECT_EQ(s.attributesAt(2, &run).value("k").toInt(), 1);
  EXPECT_EQ(run, (TextRange{2, 2}));
  TextRange longest;
  EXPECT_EQ(s.attribute("k", 5, &longest).toInt(), 1);
  EXPECT_EQ(longest, (TextRange{2, 6}));
  EXPECT_EQ(s.attribute("k", 5, &longest, {3, 3}).toInt(), 1);
  EXPECT_EQ(longest, (TextRange{3, 3}));
  EXPECT_FALSE(s.attribute("k", 9, &longest).isValid());
  EXPECT_EQ(longest, (TextRange{8, 2}));

  std::vector<std::pair<TextRange, int>> seen;
  s.enumerateAttribute("k", {0, 10}, [&](const QVariant& v, TextRange r, bool&) {
    seen.emplace_back(r, v.isValid() ? v.toInt() : -1);
  });
  const std::vector<std::pair<TextRange, int>> want = {{{0, 2}, -1}, {{2, 6}, 1}, {{8, 2}, -1}};
  EXPECT_EQ(seen, want);
}

// The stretches of one key's value against a per-character model: random
// runs (links among them, which keep the rest of their dictionary apart),
// ranges inside the text, past it and empty, and a stop at a random stretch.
TEST(AttributedString, AttributeStretchesMatchACharacterModel) {
  std::mt19937 rng(31);
  auto rand = [&](qsizetype n) { return n <= 0 ? qsizetype(0) : qsizetype(rng() % quint64(n)); };
  const QString keys[] = {QStringLiteral("k"), QStringLiteral("j"), attr::link};
  for (int round = 0; round < 60; ++round) {
    const qsizetype n = 1 + rand(300);
    AttributedString s(QString(n, QLatin1Char('t')));
    for (int i = 0, runs = int(rand(60)); i < runs; ++i) {
      const QString& key = keys[rand(3)];
      const qsizetype at = rand(n);
      const TextRange r{at, 1 + rand(std::min<qsizetype>(n - at, 40))};
      if (rand(5) == 0)
        s.removeAttribute(key, r);
      else if (key == attr::link)
        s.addAttribute(key, QStringLiteral("https://x/%1").arg(rand(3)), r);
      else
        s.addAttribute(key, int(rand(3)), r);
    }
    for (const QString& key : keys) {
      const qsizetype at = rand(n + 5);
      const TextRange range{at, rand(n + 10 - at)};
      const qsizetype stopAt = rand(8);
      std::vector<std::pair<TextRange, QVariant>> want;
      for (qsizetype i = range.location; i < std::min(range.end(), n); ++i) {
        const QVariant v = s.attributesAt(i).value(key);
        if (!want.empty() && want.back().second == v)
          ++want.back().first.length;
        else if (qsizetype(want.size()) <= stopAt)
          want.push_back({{i, 1}, v});
        else
          break;
      }
      std::vector<std::pair<TextRange, QVariant>> seen;
      s.enumerateAttribute(key, range, [&](const QVariant& v, TextRange cut, bool& stop) {
        seen.emplace_back(cut, v);
        stop = qsizetype(seen.size()) > stopAt;
      });
      ASSERT_EQ(seen, want) << "round " << round << " key " << key.toStdString();
    }
  }
}

TEST(AttributedString, IndicesAreUtf16Units) {
  AttributedString s(
      QString::fromUtf8("a\xF0\x9F\x98\x80"
                        "b"));  // a, one emoji (two units), b
  ASSERT_EQ(s.length(), 4);
  s.addAttribute("k", 1, {1, 2});
  EXPECT_EQ(s.attributedSubstring({1, 2}).string(), QString::fromUtf8("\xF0\x9F\x98\x80"));
  EXPECT_EQ(s.attribute("k", 3).isValid(), false);
  EXPECT_EQ(s.attribute("k", 2).toInt(), 1);
}

TEST(AttributedString, SubstringAndEquality) {
  AttributedString a(QStringLiteral("hello world"));
  a.addAttribute("k", 1, {0, 5});
  AttributedString b(QStringLiteral("hello"), attrs({{"k", 1}}));
  b.append(u" world", {});
  EXPECT_EQ(a, b);
  EXPECT_EQ(describe(a.attributedSubstring({3, 4})), "lo{k=1} w{}");
  AttributedString c = a;
  c.replaceCharacters({0, 5}, b.attributedSubstring({6, 5}));
  EXPECT_EQ(describe(c), "world world{}");
}

// Replacements give QString::replace's text whatever the lengths, also from
// a view of the string itself, and leave a copy taken before alone.
TEST(AttributedString, ReplacementsMatchStringReplace) {
  struct Case {
    TextRange range;
    QString text;
  };
  const std::vector<Case> cases = {
      {{3, 0}, "XY"}, {{0, 0}, "Q"}, {{8, 0}, "end"}, {{2, 3}, "--"},         {{2, 2}, "1234"},
      {{1, 4}, "=="}, {{0, 8}, ""},  {{5, 3}, ""},    {{6, 2}, "\U0001F600"},
  };
  for (const Case& c : cases) {
    AttributedString s(QStringLiteral("abcdefgh"));
    const QString before = s.string();
    s.replaceCharacters(c.range, c.text);
    QString want = before;
    want.replace(c.range.location, c.range.length, c.text);
    EXPECT_EQ(s.string(), want) << c.range.location << ":" << c.range.length;
    EXPECT_EQ(before, QStringLiteral("abcdefgh"));
    EXPECT_EQ(describe(s), want.isEmpty() ? "" : want.toStdString() + "{}");
  }
  AttributedString self(QStringLiteral("abcdefgh"));
  self.replaceCharacters({1, 0}, QString());  // owns its text from here
  self.replaceCharacters({2, 1}, QStringView(self.string()).mid(4, 3));
  EXPECT_EQ(self.string(), QStringLiteral("abefgdefgh"));
}

// A key press in a long text moves its tail, it does not build a new string.
TEST(AttributedString, InsertionKeepsTheBuffer) {
  AttributedString s(QString(1000, u'x'));
  s.replaceCharacters({500, 0}, QStringLiteral("a"));  // makes room to grow
  const QChar* buffer = s.string().constData();
  s.replaceCharacters({501, 0}, QStringLiteral("b"));
  s.replaceCharacters({100, 2}, QStringLiteral("c"));
  EXPECT_EQ(s.string().constData(), buffer);
  EXPECT_EQ(s.string().mid(498, 4), QStringLiteral("xabx"));
  EXPECT_EQ(s.length(), 1001);
}

// The characters keep a gap at the last edit: random edits far apart and
// close together, read through every reader (mostly without closing the
// gap), against a plain string. Copies taken along the way keep their text.
TEST(AttributedString, GapStoreMatchesAPlainString) {
  std::mt19937 rng(11);
  const auto rand = [&](qsizetype n) { return n <= 0 ? 0 : qsizetype(rng() % std::uint64_t(n)); };
  const QString alphabet = QStringLiteral("ab\n\r\u00e9\u2029 ");
  const auto randomText = [&](qsizetype length) {
    QString text;
    for (qsizetype i = 0; i < length; ++i) {
      if (rand(12) == 0) {
        text += QStringLiteral("\U0001F600");
        ++i;
      } else {
        text += alphabet[rand(alphabet.size())];
      }
    }
    return text;
  };
  AttributedString s(randomText(300));
  QString model = s.string();
  std::vector<std::pair<AttributedString, QString>> copies;
  qsizetype caret = 150;
  for (int step = 0; step < 3000; ++step) {
    const qsizetype n = model.size();
    // Mostly typing near the last edit; sometimes a jump, a long insertion
    // (past the gap's room) or a deletion.
    if (rand(8) == 0) caret = rand(n + 1);
    caret = std::clamp<qsizetype>(caret + rand(7) - 3, 0, n);
    const int op = int(rand(10));
    TextRange range{caret, 0};
    QString text;
    if (op < 5) {
      text = randomText(1 + rand(3));
    } else if (op < 7) {
      range.length = std::min<qsizetype>(1 + rand(4), n - caret);
    } else if (op < 9) {
      range.length = std::min<qsizetype>(rand(6), n - caret);
      text = randomText(rand(6));
    } else {
      text = randomText(rand(3) == 0 ? 5000 + rand(3000) : rand(40));
    }
    if (rand(50) == 0) copies.emplace_back(s, model);
    if (rand(40) == 0 && n > 0) {
      // The replacement read from the string itself, around the gap.
      const TextRange from{rand(n), 0};
      text = s.substring({from.location, rand(std::min<qsizetype>(n - from.location, 200) + 1)});
    }
    s.replaceCharacters(range, text);
    model.replace(range.location, range.length, text);
    caret = range.location + text.size();
    ASSERT_EQ(s.length(), model.size()) << step;

    const qsizetype m = model.size();
    // Around the edit (where the gap is) and anywhere.
    for (qsizetype i = std::max<qsizetype>(caret - 2, 0); i < std::min(caret + 2, m); ++i)
      ASSERT_EQ(s.characterAt(i), model[i]) << step;
    const TextRange near{std::max<qsizetype>(caret - rand(4), 0), rand(8)};
    ASSERT_EQ(s.substring(near), model.mid(near.location, near.length)) << step;
    const TextRange read{rand(m + 1), 0};
    const TextRange r{read.location, rand(m - read.location + 1)};
    const QString want = model.mid(r.location, r.length);
    if (r.length > 0) {
      ASSERT_EQ(s.characterAt(r.location), model[r.location]) << step;
    }
    ASSERT_EQ(s.substring(r), want) << step;
    const auto [first, second] = s.pieces(r);
    ASSERT_EQ(first.toString() + second.toString(), want) << step;
    if (rand(4) == 0) {
      ASSERT_EQ(s.view(r).toString(), want) << step;
    }
    // Clamped like the other readers.
    ASSERT_EQ(s.substring({m - 2, 10}), model.mid(std::max<qsizetype>(m - 2, 0))) << step;
    if (rand(25) == 0) {
      ASSERT_EQ(s.string(), model) << step;
    }
    if (step % 97 == 0) {
      qsizetype total = 0;
      s.enumerateAttributes({0, m},
                            [&](const Attributes&, TextRange run, bool&) { total += run.length; });
      ASSERT_EQ(total, m) << step;
    }
  }
  EXPECT_EQ(s.string(), model);
  for (auto& [copy, text] : copies) {
    EXPECT_EQ(copy.string(), text);
    // A copy edited on its own leaves the original alone.
    copy.replaceCharacters({copy.length() / 2, 0}, QStringLiteral("copy"));
  }
  EXPECT_EQ(s.string(), model);
  EXPECT_EQ(s.attributedSubstring({10, 50}).string(), model.mid(10, 50));
}

// Text given to an empty string (a document opened) takes the given range's
// place as any other: clamped, one run, and later edits leave the caller's
// string alone.
TEST(AttributedString, TextIntoAnEmptyStringIsItsOwn) {
  const QString text = QStringLiteral("hello");
  AttributedString s;
  s.replaceCharacters({3, 2}, text);
  s.addAttribute("k", 1, {1, 2});
  s.replaceCharacters({0, 1}, QStringLiteral("J"));
  EXPECT_EQ(text, QStringLiteral("hello"));
  EXPECT_EQ(describe(s), "J{}el{k=1}lo{}");
}

TEST(AttributedString, BulkRunsEqualRunByRunBuilding) {
  const QString text = QStringLiteral("0123456789abcdef");
  const std::vector<AttributeRun> runs = {
      {3, attrs({{"k", 1}})}, {2, attrs({{"k", 1}})}, {4, {}}, {5, attrs({{"j", 2}})}};
  AttributedString bulk(text, runs);
  AttributedString built(text);
  built.setAttributes(attrs({{"k", 1}}), {0, 5});
  built.setAttributes(attrs({{"j", 2}}), {9, 5});
  EXPECT_EQ(bulk, built);
  EXPECT_EQ(describe(bulk), "01234{k=1}5678{}9abcd{j=2}ef{}");  // the tail no run covers
  EXPECT_EQ(bulk.runCount(), 4u);                               // equal neighbours were merged
  // Runs reaching past the end are cut; the result edits like any other.
  AttributedString cut(QStringLiteral("abc"), {{10, attrs({{"k", 1}})}});
  EXPECT_EQ(describe(cut), "abc{k=1}");
  cut.replaceCharacters({1, 1}, u"XY");
  EXPECT_EQ(describe(cut), "aXYc{k=1}");
}

// Random edits against a model that keeps one dictionary per character; the
// texts grow past a chunk's run limit so chunks split, merge and empty.
TEST(AttributedString, MatchesPerCharacterModelUnderRandomEdits) {
  std::mt19937 rng(7);
  AttributedString s;
  std::vector<Attributes> model;
  QString text;
  auto rand = [&](int n) { return n <= 0 ? 0 : int(rng() % unsigned(n)); };
  for (int step = 0; step < 3000; ++step) {
    const int n = int(text.size());
    const int op = rand(10);
    if (op < 4 || n < 50) {  // insert
      const int at = rand(n + 1);
      const int len = 1 + rand(12);
      const QString ins(len, QChar(u'a' + rand(26)));
      Attributes inherit;
      if (n > 0) inherit = at > 0 ? model[std::size_t(at - 1)] : model[0];
      s.replaceCharacters({at, 0}, ins);
      text.insert(at, ins);
      model.insert(model.begin() + at, std::size_t(len), inherit);
    } else if (op < 6) {  // delete or replace
      const int at = rand(n);
      const int len = 1 + rand(std::min(20, n - at));
      const int insLen = rand(3);
      const Attributes inherit = model[std::size_t(at)];
      const QString ins(insLen, QChar(u'z'));
      s.replaceCharacters({at, len}, ins);
      text.replace(at, len, ins);
      model.erase(model.begin() + at, model.begin() + at + len);
      model.insert(model.begin() + at, std::size_t(insLen), inherit);
    } else {  // attributes
      const int at = rand(n);
      const int len = 1 + rand(std::min(40, n - at));
      const QString key = QStringLiteral("k%1").arg(rand(3));
      const int value = rand(4);
      for (int i = at; i < at + len; ++i) {
        Attributes& a = model[std::size_t(i)];
        if (op == 6)
          a = attrs({{key, value}});
        else if (op < 9)
          a.insert(key, value);
        else
          a.remove(key);
      }
      if (op == 6)
        s.setAttributes(attrs({{key, value}}), {at, len});
      else if (op < 9)
        s.addAttribute(key, value, {at, len});
      else
        s.removeAttribute(key, {at, len});
    }
    ASSERT_EQ(s.string(), text) << "step " << step;
    if (step % 25 == 0 || step > 2950) {
      for (int i = 0; i < int(text.size()); ++i) {
        TextRange run;
        ASSERT_EQ(s.attributesAt(i, &run), model[std::size_t(i)])
            << "step " << step << " index " << i;
        ASSERT_TRUE(run.contains(i));
      }
    }
  }
  EXPECT_GT(s.runCount(), 128u);
}

// Links of every kind read back as given, beside the keys around them, and
// equal ones set apart end up as one run.
TEST(AttributedString, LinksReadBackAsGiven) {
  const QString lone = QString(QChar(0xD800)) + QStringLiteral("x");
  const QVariant links[] = {QStringLiteral("https://example.org/a"),           QString(),
                            QStringLiteral("wiki:caf\u00e9/\u65e5\U0001F600"), lone,
                            QUrl(QStringLiteral("https://example.org/u")),     7};
  for (const QVariant& link : links) {
    AttributedString s(QStringLiteral("one two three"), attrs({{QStringLiteral("k"), 1}}));
    s.addAttribute(attr::link, link, {4, 3});
    const Attributes expected = attrs({{QStringLiteral("k"), 1}, {attr::link, link}});
    TextRange run;
    EXPECT_EQ(s.attributesAt(5, &run), expected) << link.toString().toStdString();
    EXPECT_EQ(s.attributesAt(5).value(attr::link).toString().isNull(), link.toString().isNull());
    EXPECT_EQ(run, (TextRange{4, 3}));
    s.addAttribute(attr::link, link, {0, 3});
    s.addAttribute(attr::link, link, {3, 1});
    EXPECT_EQ(s.attributesAt(0, &run), expected);
    EXPECT_EQ(run, (TextRange{0, 7}));
    s.removeAttribute(attr::link, {0, s.length()});
    EXPECT_EQ(s.runCount(), 1u);
    EXPECT_EQ(s.attributesAt(5), attrs({{QStringLiteral("k"), 1}}));
  }
}

// A reference model of runs: merged (length, attributes) pairs.
struct RunModel {
  std::vector<std::pair<qsizetype, Attributes>> runs;

  void merge() {
    std::vector<std::pair<qsizetype, Attributes>> out;
    for (auto& r : runs) {
      if (r.first == 0) continue;
      if (!out.empty() && out.back().second == r.second)
        out.back().first += r.first;
      else
        out.push_back(r);
    }
    runs = std::move(out);
  }
  // Splits so that index starts a run; the index of that run.
  std::size_t split(qsizetype index) {
    qsizetype start = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (start == index) return i;
      if (index < start + runs[i].first) {
        const qsizetype head = index - start;
        runs.insert(runs.begin() + std::ptrdiff_t(i) + 1, {runs[i].first - head, runs[i].second});
        runs[i].first = head;
        return i + 1;
      }
      start += runs[i].first;
    }
    return runs.size();
  }
};

// Long texts with many runs cross many chunks: lookups, splits, merges and
// erasures spanning chunks must keep every run's range and dictionary, and
// equal dictionaries made apart end up shared. Many distinct dictionaries
// (one per link, say) come and go, so that the string's table of them is
// swept and its free slots reused.
TEST(AttributedString, ManyRunsMatchRunModelUnderRandomEdits) {
  std::mt19937 rng(11);
  auto rand = [&](qsizetype n) { return n <= 0 ? qsizetype(0) : qsizetype(rng() % quint64(n)); };
  // Past 5, each dictionary carries a link of its own; the rest repeats.
  const auto dictionary = [](int v) {
    if (v == 0) return Attributes{};
    Attributes a = attrs({{QStringLiteral("k"), v % 6}, {QStringLiteral("f"), v % 3}});
    if (v > 5) a.insert(attr::link, QStringLiteral("https://example.org/%1").arg(v));
    return a;
  };
  AttributedString s(QString(4000, QLatin1Char('a')), Attributes{});
  RunModel model{{{4000, Attributes{}}}};
  QString text(4000, QLatin1Char('a'));
  // Applies edit to the model's dictionaries over [at, at + len).
  const auto editModel = [&](qsizetype at, qsizetype len, const auto& edit) {
    const std::size_t first = model.split(at), last = model.split(at + len);
    for (std::size_t i = first; i < last; ++i) edit(model.runs[i].second);
  };
  for (int step = 0; step < 4000; ++step) {
    const qsizetype n = text.size();
    const int op = int(rand(12));
    if (op < 6) {  // set a dictionary over a short range
      const qsizetype at = rand(n), len = 1 + rand(std::min<qsizetype>(8, n - at));
      const Attributes a = dictionary(int(rand(op < 2 ? 400 : 6)));
      s.setAttributes(a, {at, len});
      const std::size_t first = model.split(at), last = model.split(at + len);
      model.runs.erase(model.runs.begin() + std::ptrdiff_t(first),
                       model.runs.begin() + std::ptrdiff_t(last));
      model.runs.insert(model.runs.begin() + std::ptrdiff_t(first), {len, a});
    } else if (op < 8) {  // insert, inheriting the attributes before
      const qsizetype at = rand(n + 1), len = 1 + rand(5);
      const Attributes inherit = s.attributesAt(at > 0 ? at - 1 : 0);
      s.replaceCharacters({at, 0}, QString(len, QLatin1Char('b')));
      text.insert(at, QString(len, QLatin1Char('b')));
      const std::size_t i = model.split(at);
      model.runs.insert(model.runs.begin() + std::ptrdiff_t(i), {len, inherit});
    } else if (n > 3500) {  // erase, sometimes across many chunks
      const qsizetype at = rand(n), len = 1 + rand(std::min<qsizetype>(op == 9 ? 300 : 10, n - at));
      s.replaceCharacters({at, len}, QString());
      text.remove(at, len);
      const std::size_t first = model.split(at), last = model.split(at + len);
      model.runs.erase(model.runs.begin() + std::ptrdiff_t(first),
                       model.runs.begin() + std::ptrdiff_t(last));
    } else if (op == 10) {  // add a key over a longer range
      const qsizetype at = rand(n), len = 1 + rand(std::min<qsizetype>(40, n - at));
      const int v = int(rand(100));
      s.addAttribute(QStringLiteral("u"), v, {at, len});
      editModel(at, len, [&](Attributes& a) { a.insert(QStringLiteral("u"), v); });
    } else if (op == 11) {  // remove a key or the link
      const qsizetype at = rand(n), len = 1 + rand(std::min<qsizetype>(40, n - at));
      const QString key = rand(2) == 0 ? QStringLiteral("k") : attr::link;
      s.removeAttribute(key, {at, len});
      editModel(at, len, [&](Attributes& a) { a.remove(key); });
    }
    model.merge();
    ASSERT_EQ(s.string(), text) << "step " << step;
    if (step % 50 != 0 && step < 3990) continue;
    qsizetype start = 0;
    for (const auto& [length, a] : model.runs) {
      const qsizetype probe = start + rand(length);
      TextRange longest;
      ASSERT_EQ(s.attributesAt(probe, &longest, {0, text.size()}), a) << "step " << step;
      ASSERT_EQ(longest, (TextRange{start, length})) << "step " << step << " at " << probe;
      start += length;
    }
  }
  EXPECT_GT(s.runCount(), 300u);
  // Equal dictionaries of separate runs share one copy (those with a link are
  // put together when read).
  std::vector<Attributes> seen;
  s.enumerateAttributes({0, s.length()}, [&](const Attributes& a, TextRange, bool&) {
    for (const Attributes& b : seen) {
      if (a == b && !a.contains(attr::link)) {
        EXPECT_TRUE(a.isSharedWith(b));
      }
    }
    seen.push_back(a);
  });
}

// Stretches the sweep tells apart (a removal of a missing key, or none) that
// come to one dictionary: whole chunks of them, in one part and in several,
// merge into a single run that covers the text.
TEST(AttributedString, SweptEditsToOneDictionaryMergeAcrossChunks) {
  for (const std::size_t partEdits : {std::size_t(1) << 15, std::size_t(64)}) {
    const qsizetype n = 1000;
    AttributedString s(QString(n, QLatin1Char('t')), attrs({{"k", 1}}));
    AttributeEdits edits;
    edits.setSweepPartEdits(partEdits);
    for (qsizetype at = 0; at < n; at += 2) edits.removeAttribute(QStringLiteral("j"), {at, 1});
    s.applyEdits(std::move(edits));
    EXPECT_EQ(s.runCount(), 1u) << partEdits;
    for (const qsizetype at : {qsizetype(0), n / 2, n - 1}) {
      TextRange run;
      EXPECT_EQ(s.attributesAt(at, &run), attrs({{"k", 1}})) << partEdits;
      EXPECT_EQ(run, (TextRange{0, n})) << partEdits;
    }
    s.replaceCharacters({n - 1, 1}, QStringLiteral("uv"));
    EXPECT_EQ(s.length(), n + 1);
    EXPECT_EQ(s.attribute("k", n).toInt(), 1);
  }
}

// Recorded edits applied in one sweep against the same edits applied one by
// one: nested and overlapping ranges, ranges past the ends, removals, font
// traits over fonts, over missing fonts and over values that are no fonts,
// recorded sequences replayed over other ranges, edits recorded in parts and
// appended, sweeps in parts on several threads, and a few edits in a small window of a text with
// many runs (spliced into their chunk).
TEST(AttributedString, SweptEditsEqualEditsOneByOne) {
  std::mt19937 rng(23);
  auto rand = [&](qsizetype n) { return n <= 0 ? qsizetype(0) : qsizetype(rng() % quint64(n)); };
  const Font fallback{QStringLiteral("Fallback"), 11, 0};
  const QString keys[] = {attr::font, attr::foregroundColor, attr::link, QStringLiteral("k")};
  const auto value = [&](const QString& key) -> QVariant {
    const int v = int(rand(4));
    if (key == attr::font) {
      if (v == 3) return 7;  // no font: traits start from the fallback
      return QVariant::fromValue(
          Font{QStringLiteral("F%1").arg(v), 10.0 + v, std::uint32_t(v % 2)});
    }
    if (key == attr::foregroundColor) return QVariant::fromValue(Color::fromBytes(v, 0, 0, 255));
    if (key == attr::link) return QStringLiteral("https://x/%1").arg(v);
    return v;
  };
  // One by one, as the storage applies traits: over each stretch of one font.
  const auto addTraits = [&](AttributedString& s, std::uint32_t traits, TextRange r) {
    std::vector<std::pair<TextRange, Font>> runs;
    s.enumerateAttribute(attr::font, r, [&](const QVariant& v, TextRange cut, bool&) {
      const Font f = v.isValid() && v.canConvert<Font>() ? v.value<Font>() : fallback;
      runs.emplace_back(cut, f.withTraits(traits));
    });
    for (const auto& [cut, f] : runs) s.addAttribute(attr::font, QVariant::fromValue(f), cut);
  };
  for (int round = 0; round < 80; ++round) {
    const bool window = round % 4 == 1;
    const qsizetype n = 1 + rand(round % 3 == 0 || window ? 3000 : 200);
    AttributedString one(QString(n, QLatin1Char('t')), Attributes{});
    // Some runs to start from; many, in several chunks, for the window rounds.
    for (int i = 0, runs = int(window ? 500 + rand(500) : rand(40)); i < runs; ++i) {
      const QString& key = keys[rand(4)];
      const qsizetype at = rand(n);
      one.addAttribute(key, value(key), {at, 1 + rand(n - at)});
    }
    AttributedString swept = one;
    // Recorded in parts now and then, which are appended in order at the end.
    std::vector<AttributeEdits> parts;
    parts.emplace_back(fallback);
    // A nested stack of token ranges, as a tree walk gives them, and some
    // ranges anywhere.
    std::vector<TextRange> open{{rand(3) - 1, n + rand(3)}};
    if (window) {
      const qsizetype at = rand(n);
      open = {{at, 1 + rand(std::min<qsizetype>(n - at, 12))}};
    }
    // Sequences recorded so far, with the same edits for the one-by-one copy.
    std::vector<std::pair<AttributeEdits::Sequence, std::vector<std::function<void(TextRange)>>>>
        sequences;
    for (int step = 0, steps = int(rand(window ? 6 : 300)); step < steps; ++step) {
      if (rand(40) == 0) {
        // A part's sequences are its own.
        parts.emplace_back(fallback);
        sequences.clear();
      }
      AttributeEdits& edits = parts.back();
      TextRange r;
      if (rand(5) == 0) {
        r = {rand(n + 10) - 5, rand(n / 2 + 3) - 1};
      } else {
        while (open.size() > 1 && rand(3) == 0) open.pop_back();
        const TextRange outer = open.back();
        const qsizetype at = outer.location + rand(std::max<qsizetype>(outer.length, 1));
        r = {at, rand(outer.end() - at + 1)};
        open.push_back(r);
      }
      if (!sequences.empty() && rand(4) == 0) {
        const auto& [sequence, made] = sequences[std::size_t(rand(qsizetype(sequences.size())))];
        edits.replay(sequence, r);
        for (const auto& edit : made) edit(r);
        continue;
      }
      // Now and then the edits of a step, one to three, are kept as a sequence.
      const bool keep = rand(3) == 0;
      std::vector<std::function<void(TextRange)>> made;
      AttributeEdits::Sequence sequence;
      if (keep) edits.beginSequence(&sequence);
      for (int k = 0, count = keep ? 1 + int(rand(3)) : 1; k < count; ++k) {
        const QString key = keys[rand(4)];
        switch (rand(5)) {
          case 0:
            made.push_back([&, key](TextRange at) { one.removeAttribute(key, at); });
            edits.removeAttribute(key, r);
            break;
          case 1: {
            const auto traits = std::uint32_t(1 + rand(3));
            made.push_back([&, traits](TextRange at) { addTraits(one, traits, at); });
            edits.addFontTraits(traits, r);
            break;
          }
          default: {
            const QVariant v = value(key);
            made.push_back([&, key, v](TextRange at) { one.addAttribute(key, v, at); });
            edits.addAttribute(key, v, r);
            break;
          }
        }
        made.back()(r);
      }
      if (keep) {
        edits.endSequence();
        sequences.emplace_back(std::move(sequence), std::move(made));
      }
    }
    AttributeEdits edits = std::move(parts.front());
    // Swept in parts on several threads, half of the rounds; the parts
    // appended one by one, or together (copied on several threads when
    // the sweep is).
    if (round % 2 == 0) edits.setSweepPartEdits(std::size_t(1 + rand(40)));
    if (round % 3 == 0) {
      for (std::size_t i = 1; i < parts.size(); ++i) edits.append(parts[i]);
    } else {
      edits.append(std::span(parts).subspan(1));
    }
    swept.applyEdits(edits);
    ASSERT_EQ(describe(swept), describe(one)) << "round " << round;
    ASSERT_TRUE(swept == one) << "round " << round;
    // Runs stay merged and shared after the sweep, and edits still work on them.
    swept.addAttribute(QStringLiteral("k"), 9, {0, n / 2});
    one.addAttribute(QStringLiteral("k"), 9, {0, n / 2});
    ASSERT_TRUE(swept == one) << "round " << round;
    for (qsizetype i = 0; i < n; i += 1 + rand(50)) {
      TextRange a, b;
      ASSERT_EQ(swept.attributesAt(i, &a, {0, n}), one.attributesAt(i, &b, {0, n}));
      ASSERT_EQ(a, b) << "round " << round << " at " << i;
    }
  }
}

}  // namespace
}  // namespace platform
