#include "platform/text/layout_manager.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <random>

#include "platform/text/text_storage.h"
#include "tests/platform/text/text_test_support.h"

namespace platform {
namespace {

using text_test::mono;
using text_test::monoAttributes;

// A storage and one layout manager with a container of the given width.
struct Fixture {
  explicit Fixture(const QString& text, double width = 400)
      : storage(text, monoAttributes()), container(QSizeF(width, TextContainer::kUnboundedHeight)) {
    layout.setTextContainer(&container);
    layout.setDefaultFont(mono());
    storage.addLayoutManager(&layout);
  }
  BasicTextStorage storage;
  TextContainer container;
  LayoutManager layout;
};

QString repeated(const QString& piece, qsizetype count) {
  QString s;
  s.reserve(piece.size() * count);
  for (qsizetype i = 0; i < count; ++i) s += piece;
  return s;
}

TEST(LayoutManager, LaysOutOnlyWhatIsAsked) {
  QString text;
  for (int i = 0; i < 20000; ++i) text += QStringLiteral("paragraph %1 with some words\n").arg(i);
  Fixture f(text);
  EXPECT_EQ(f.layout.paragraphCount(), 20001);
  const double estimated = f.layout.usedRect().height();
  f.layout.ensureLayoutForRect({0, 0, 400, 300});
  EXPECT_GT(f.layout.laidOutParagraphCount(), 5);
  EXPECT_LT(f.layout.laidOutParagraphCount(), 60);
  // A query far down lays out that paragraph alone.
  const QRectF caret = f.layout.caretRectForCharacter(text.size() - 5);
  EXPECT_GT(caret.top(), estimated * 0.9);
  EXPECT_TRUE(f.layout.isParagraphLaidOut(19999));
  EXPECT_FALSE(f.layout.isParagraphLaidOut(10000));
}

TEST(LayoutManager, TabStopsAlignColumns) {
  // Left stops at 120 and 240; a right stop at 200 lines up the ends of cells.
  Fixture f(QStringLiteral("a\tcol\tend\nlonger cell\tc\tend\nx\t1\n1234\t2\n"));
  f.storage.addAttribute(attr::paragraphStyle,
                         QVariant::fromValue(text_test::tabStyle(
                             {{120, TextTab::Alignment::left}, {240, TextTab::Alignment::left}})),
                         {0, 28});
  f.storage.addAttribute(
      attr::paragraphStyle,
      QVariant::fromValue(text_test::tabStyle({{200, TextTab::Alignment::right}})), {28, 11});
  const QString& s = f.storage.string();
  const double padding = f.container.lineFragmentPadding();
  const qsizetype col1 = s.indexOf(u"col"), col2 = s.indexOf(u"\tc\t") + 1;
  const qsizetype end1 = s.indexOf(u"end"), end2 = s.indexOf(u"end", end1 + 1);
  EXPECT_NEAR(f.layout.caretRectForCharacter(col1).left(), padding + 120, 0.5);
  EXPECT_NEAR(f.layout.caretRectForCharacter(col2).left(), padding + 120, 0.5);
  EXPECT_NEAR(f.layout.caretRectForCharacter(end1).left(), padding + 240, 0.5);
  EXPECT_NEAR(f.layout.caretRectForCharacter(end2).left(), padding + 240, 0.5);
  // Right-aligned: the cells after the tab end at the stop.
  const qsizetype one = s.indexOf(u"1\n"), two = s.indexOf(u"2\n");
  EXPECT_NEAR(f.layout.caretRectForCharacter(one + 1).left(), padding + 200, 0.5);
  EXPECT_NEAR(f.layout.caretRectForCharacter(two + 1).left(), padding + 200, 0.5);
}

TEST(LayoutManager, HitTestingRoundTripsWithCaretPositions) {
  Fixture f(QStringLiteral(
                "The quick brown fox jumps over the lazy dog and keeps running far away.\nsecond"),
            200);
  const QString& s = f.storage.string();
  const qsizetype contentsEnd = s.indexOf(u'\n');
  for (qsizetype i = 0; i < contentsEnd; ++i) {
    const QRectF caret = f.layout.caretRectForCharacter(i);
    double fraction = -1;
    const qsizetype hit =
        f.layout.characterIndexForPoint(caret.center() + QPointF(1, 0), &fraction);
    ASSERT_EQ(hit, i) << "index " << i;
    EXPECT_LT(fraction, 0.5);
  }
  ASSERT_GT(f.layout.lineFragmentsForCharacterRange({0, contentsEnd}).size(), 2u);  // it wraps
  // Past the end of the paragraph's last line: the position before its break.
  const LineFragment last = f.layout.lineFragmentForCharacter(contentsEnd - 1);
  EXPECT_EQ(f.layout.characterIndexForPoint({190, last.rect.center().y()}), contentsEnd);
  // Below all text: the last paragraph.
  EXPECT_GE(f.layout.characterIndexForPoint({0, 10000}), contentsEnd + 1);
}

TEST(LayoutManager, InvisibleCharactersAndLineBreakMarks) {
  Fixture f(QStringLiteral("a b\nc\rd"));
  f.storage.addAttribute(attr::lineBreak, true, {5, 1});  // the carriage return
  const TextRange all{0, f.storage.length()};
  EXPECT_TRUE(f.layout.glyphMarksForCharacterRange(all).empty());
  f.layout.setShowsInvisibleCharacters(true);
  EXPECT_EQ(f.layout.glyphMarksForCharacterRange(all),
            (std::vector<GlyphMark>{{1, u'\u00B7'}, {3, u'\u00AC'}, {5, u'\u00AC'}}));
  f.layout.setShowsInvisibleCharacters(false);
  f.layout.setShowsLineBreakMarks(true);
  EXPECT_EQ(f.layout.glyphMarksForCharacterRange(all), (std::vector<GlyphMark>{{5, u'\u00AC'}}));

  // The mark is drawn: the space's cell has ink only while marks are shown.
  auto inkAtSpace = [&] {
    QImage image(200, 40, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    f.layout.drawGlyphsForCharacterRange(painter, all, {0, 0});
    painter.end();
    const QRectF cell = f.layout.boundingRectForCharacterRange({1, 1});
    int ink = 0;
    for (int y = int(cell.top()); y < int(cell.bottom()); ++y)
      for (int x = int(cell.left()) + 1; x < int(cell.right()); ++x)
        if (qGray(image.pixel(x, y)) < 160) ++ink;
    return ink;
  };
  EXPECT_EQ(inkAtSpace(), 0);
  f.layout.setShowsInvisibleCharacters(true);
  EXPECT_GT(inkAtSpace(), 0);
}

class HookDelegate : public LayoutManagerDelegate {
 public:
  ControlCharacterAction layoutManagerActionForControlCharacter(
      LayoutManager&, qsizetype, ControlCharacterAction proposed) override {
    return proposed == ControlCharacterAction::zeroAdvancement ? ControlCharacterAction::lineBreak
                                                               : proposed;
  }
  void layoutManagerSubstituteGlyphs(LayoutManager& lm, TextRange paragraph,
                                     std::vector<GlyphMark>& marks) override {
    const QString& s = lm.textStorage()->string();
    for (qsizetype i = paragraph.location; i < paragraph.end(); ++i)
      if (s[i] == u'\t') marks.push_back({i, u'\u21E5'});
  }
  void layoutManagerAdjustLineFragment(LayoutManager&, LineFragment& line) override {
    line.usedRect.setHeight(line.usedRect.height() + extra);
    line.baselineOffset += extra;
  }
  bool layoutManagerShouldBreakLineByWordBeforeCharacter(LayoutManager& lm, qsizetype index,
                                                         bool) override {
    return !lm.textStorage()->attributesAt(index, nullptr).contains(attr::link);
  }
  double extra = 0;
};

TEST(LayoutManager, DelegateHooksShapeLines) {
  HookDelegate delegate;
  // A vertical tab that the delegate turns into a line break; a tab it marks.
  Fixture f(QStringLiteral("one\vtwo\tthree"));
  f.layout.setDelegate(&delegate);
  f.layout.invalidateAllLayout();
  EXPECT_EQ(f.layout.lineFragmentsForCharacterRange({0, f.storage.length()}).size(), 2u);
  EXPECT_EQ(f.layout.glyphMarksForCharacterRange({0, f.storage.length()}),
            (std::vector<GlyphMark>{{7, u'\u21E5'}}));
  const double plain = f.layout.usedRect().height();
  delegate.extra = 10;
  f.layout.invalidateAllLayout();
  f.layout.ensureLayoutForRect({0, 0, 400, 1000});
  EXPECT_NEAR(f.layout.usedRect().height(), plain + 20, 0.01);
  const LineFragment line = f.layout.lineFragmentForCharacter(0);
  EXPECT_NEAR(line.rect.height(), line.usedRect.height(), 0.01);
}

// With the hook refusing breaks before a link's characters, no line starts
// inside or at a link that fits on a line (at a paragraph's start aside), at
// whatever place the line breaker would break: a blank, a hyphen, a tab, an em
// dash, a slash. A link wider than a line still breaks, anywhere. Before the
// link is added each case starts a line inside it; adding it over the laid-out
// text gives the lines of a fresh layout, and removing it the lines before.
TEST(LayoutManager, NoBreakBeforeLinkCharacters) {
  const struct {
    const char* name;
    QString text;
    const char16_t* link;  // its first occurrence in text
    int columns;           // the line's width
  } cases[] = {
      {"blanks inside", QStringLiteral("aaaa bbbb see the link text here dddd"),
       u"the link text here", 30},
      {"after blanks", QStringLiteral("aaaa bbbb   link cc"), u"link", 12},
      {"after a hyphen", QStringLiteral("aaaa bbbb-link cc"), u"link", 12},
      {"after a tab", QStringLiteral("aaaa bbbb\tlink cc"), u"link", 14},
      {"after an em dash", QStringLiteral("aaaa bbbb\u2014link cc"), u"link", 12},
      {"after a slash", QStringLiteral("aaaa bbbb/link cc"), u"link", 12},
      {"an address", QStringLiteral("aaaa bbbb http://ex.org/p cc"), u"http://ex.org/p", 24},
      {"an address with slashes and hyphens in brackets",
       QStringLiteral("aaaa bbbb (https://ex.org/a-b/c) 10"), u"https://ex.org/a-b/c", 24},
      {"an address in a long paragraph",
       repeated(QStringLiteral("abcdefghi "), 500) + QStringLiteral("aaaa bbbb http://ex.org/p cc"),
       u"http://ex.org/p", 20},
      {"an address wider than a line", QStringLiteral("aa bb http://ex.org/a-b/c/d cc"),
       u"http://ex.org/a-b/c/d", 10},
  };
  const double advance = QFontMetricsF(mono().toQFont()).horizontalAdvance(u'a');
  ParagraphStyle style;
  style.defaultTabInterval = 4 * advance;  // a tab stop every four columns
  HookDelegate keepsLinks;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TextRange link{c.text.indexOf(QStringView(c.link)), QStringView(c.link).size()};
    const qsizetype n = c.text.size();
    Fixture f(c.text + QStringLiteral("\nnext"));
    f.container.setSize({(c.columns + 0.5) * advance + 2 * f.container.lineFragmentPadding(),
                         TextContainer::kUnboundedHeight});
    f.storage.addAttribute(attr::paragraphStyle, QVariant::fromValue(style), {0, n});
    // Coloured as a link already: the link alone tells the layout it changed.
    f.storage.addAttribute(attr::foregroundColor, QVariant::fromValue(Color::fromBytes(0, 0, 200)),
                           link);
    f.layout.setDelegate(&keepsLinks);
    const auto lineStarts = [&](LayoutManager& layout) {
      std::vector<qsizetype> starts;
      qsizetype next = 0;
      for (const LineFragment& line : layout.lineFragmentsForCharacterRange({0, n})) {
        EXPECT_EQ(line.characterRange.location, next);  // every character laid out once
        EXPECT_LE(line.usedRect.right(), f.container.size().width() + 1e-6);
        next = line.characterRange.end();
        starts.push_back(line.characterRange.location);
      }
      return starts;
    };
    const auto startsIn = [](const std::vector<qsizetype>& starts, TextRange range) {
      return std::any_of(starts.begin(), starts.end(),
                         [&](qsizetype s) { return range.contains(s); });
    };
    const std::vector<qsizetype> before = lineStarts(f.layout);
    ASSERT_TRUE(startsIn(before, link));  // the fault the hook mends

    f.storage.addAttribute(attr::link, QStringLiteral("x"), link);
    const std::vector<qsizetype> starts = lineStarts(f.layout);
    EXPECT_FALSE(std::count(starts.begin(), starts.end(), link.location));
    if (link.length > c.columns) {
      EXPECT_TRUE(startsIn(starts, link));  // still broken, not kept whole past the edge
    } else {
      EXPECT_FALSE(startsIn(starts, link));
      EXPECT_EQ(f.layout.lineFragmentForCharacter(link.location).characterRange,
                f.layout.lineFragmentForCharacter(link.end() - 1).characterRange);
    }
    LayoutManager fresh;
    TextContainer container(f.container.size());
    fresh.setTextContainer(&container);
    fresh.setDefaultFont(mono());
    fresh.setDelegate(&keepsLinks);
    f.storage.addLayoutManager(&fresh);
    EXPECT_EQ(lineStarts(fresh), starts);
    f.storage.removeLayoutManager(&fresh);

    f.storage.removeAttribute(attr::link, link);
    EXPECT_EQ(lineStarts(f.layout), before);
  }
}

class TallExtraLine : public LayoutManager {
 protected:
  void adjustExtraLineFragment(QRectF& rect, QRectF& used) override {
    rect.setHeight(40);
    used.setHeight(40);
  }
};

TEST(LayoutManager, ExtraLineFragmentAfterFinalBreak) {
  Fixture f(QStringLiteral("text\n"));
  const QRectF extra = f.layout.extraLineFragmentRect();
  ASSERT_FALSE(extra.isNull());
  EXPECT_NEAR(extra.top(), f.layout.lineFragmentForCharacter(0).rect.bottom(), 0.01);
  f.storage.replaceCharacters({4, 1}, QString());
  EXPECT_TRUE(f.layout.extraLineFragmentRect().isNull());

  BasicTextStorage storage(QStringLiteral("x\n"), monoAttributes());
  TallExtraLine tall;
  storage.addLayoutManager(&tall);
  EXPECT_NEAR(tall.extraLineFragmentRect().height(), 40, 0.01);
}

// After random edits, geometry kept up incrementally equals a fresh layout:
// paragraph tops, the used height and caret places, checked along the way.
TEST(LayoutManager, IncrementalEditsMatchFreshLayout) {
  QString text;
  for (int i = 0; i < 60; ++i)
    text += QStringLiteral("line %1 of the test text, long enough to wrap once or twice\n").arg(i);
  Fixture f(text, 300);
  std::mt19937 rng(5);
  auto compare = [&](int step) {
    LayoutManager fresh;
    TextContainer container(QSizeF(300, TextContainer::kUnboundedHeight));
    fresh.setTextContainer(&container);
    fresh.setDefaultFont(mono());
    f.storage.addLayoutManager(&fresh);
    const TextRange all{0, f.storage.length()};
    f.layout.ensureLayoutForCharacterRange(all);
    fresh.ensureLayoutForCharacterRange(all);
    ASSERT_EQ(fresh.paragraphCount(), f.layout.paragraphCount()) << "step " << step;
    for (qsizetype p = 0; p <= fresh.paragraphCount(); ++p)
      ASSERT_DOUBLE_EQ(f.layout.paragraphTop(p), fresh.paragraphTop(p))
          << "step " << step << " paragraph " << p;
    ASSERT_EQ(f.layout.usedRect(), fresh.usedRect()) << "step " << step;
    for (qsizetype i = 0; i < f.storage.length(); i += 7)
      ASSERT_EQ(f.layout.caretRectForCharacter(i), fresh.caretRectForCharacter(i))
          << "step " << step << " index " << i;
    f.storage.removeLayoutManager(&fresh);
  };
  for (int step = 0; step < 200; ++step) {
    f.layout.ensureLayoutForRect({0, 0, 300, 1200});
    const qsizetype n = f.storage.length();
    const qsizetype at = qsizetype(rng() % unsigned(n + 1));
    const qsizetype removed = std::min<qsizetype>(qsizetype(rng() % 6u), n - at);
    const QString inserted =
        (rng() % 3u == 0) ? QStringLiteral("\n") : QStringLiteral("xyz words ");
    f.storage.replaceCharacters({at, removed}, inserted);
    if (step % 25 == 24) compare(step);
  }
}

TEST(LayoutManager, EditReportsWhatMoved) {
  Fixture f(QStringLiteral("one\ntwo\nthree\n"));
  std::vector<LayoutInvalidation> seen;
  f.layout.setInvalidationHandler([&](const LayoutInvalidation& inv) { seen.push_back(inv); });
  f.layout.ensureLayoutForRect({0, 0, 400, 400});
  f.storage.replaceCharacters({5, 0}, QStringLiteral("w"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].firstParagraph, 1);
  EXPECT_FALSE(seen[0].heightChanged);
  f.storage.replaceCharacters({5, 0}, QStringLiteral("\n"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[1].heightChanged);
  EXPECT_EQ(f.layout.paragraphCount(), 5);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(LayoutManager, ParagraphStylesShapeLines) {
  const QString words =
      QStringLiteral("words words words words words words words words words words words words\n");
  Fixture f(words + words + QStringLiteral("short\n") + QStringLiteral("rtl text\n"), 400);
  const double padding = f.container.lineFragmentPadding();
  const double natural = f.layout.lineFragmentForCharacter(0).rect.height();
  const qsizetype second = words.size(), third = 2 * words.size(), fourth = third + 6;

  ParagraphStyle indented;
  indented.firstLineHeadIndent = 30;
  indented.headIndent = 10;
  indented.tailIndent = -50;
  indented.paragraphSpacing = 8;
  f.storage.addAttribute(attr::paragraphStyle, QVariant::fromValue(indented), {0, second});
  ParagraphStyle spaced;
  spaced.paragraphSpacingBefore = 12;
  spaced.lineHeightMultiple = 2;
  f.storage.addAttribute(attr::paragraphStyle, QVariant::fromValue(spaced), {second, words.size()});
  ParagraphStyle centred;
  centred.alignment = TextAlignment::center;
  f.storage.addAttribute(attr::paragraphStyle, QVariant::fromValue(centred), {third, 6});
  ParagraphStyle rtl;
  rtl.baseWritingDirection = WritingDirection::rightToLeft;
  f.storage.addAttribute(attr::paragraphStyle, QVariant::fromValue(rtl), {fourth, 9});

  const auto lines = f.layout.lineFragmentsForCharacterRange({0, second});
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NEAR(f.layout.caretRectForCharacter(0).left(), padding + 30, 0.5);
  EXPECT_NEAR(f.layout.caretRectForCharacter(lines[1].characterRange.location).left(), padding + 10,
              0.5);
  for (const LineFragment& line : lines) EXPECT_LE(line.usedRect.right(), 400 - padding - 50 + 0.5);

  const LineFragment spacedLine = f.layout.lineFragmentForCharacter(second);
  EXPECT_NEAR(spacedLine.rect.top(), lines.back().rect.bottom() + 8 + 12, 0.5);
  EXPECT_NEAR(spacedLine.rect.height(), 2 * natural, 0.5);

  const LineFragment shortLine = f.layout.lineFragmentForCharacter(third);
  const double left = shortLine.usedRect.left() - padding;
  const double right = 400 - padding - shortLine.usedRect.right();
  EXPECT_NEAR(left, right, 1.0);  // centred

  const LineFragment rtlLine = f.layout.lineFragmentForCharacter(fourth);
  EXPECT_NEAR(rtlLine.usedRect.right(), 400 - padding, 1.0);  // starts at the right
}

// Justified lines are spread at their blanks; a line without a blank inside
// keeps its letters where natural alignment puts them, on either side.
TEST(LayoutManager, JustifiedLinesSpreadOnlyAtBlanks) {
  const QString text = QStringLiteral(
      "aa bb cc dd ee ff gg hh ii jj kk ll mm\nSupercalifragilistic expialidocious\n");
  for (const auto direction : {WritingDirection::leftToRight, WritingDirection::rightToLeft}) {
    Fixture f(text, 300);
    ParagraphStyle justified;
    justified.alignment = TextAlignment::justified;
    justified.baseWritingDirection = direction;
    f.storage.addAttribute(attr::paragraphStyle, QVariant::fromValue(justified), {0, text.size()});
    const double padding = f.container.lineFragmentPadding();
    const qsizetype second = text.indexOf(u'\n') + 1;

    // A line with blanks is spread wider than its letters; the last line of
    // a paragraph is not, and gives the font's advance as laid out.
    const auto spread = f.layout.lineFragmentsForCharacterRange({0, second - 1});
    ASSERT_GE(spread.size(), 2u);
    const auto width = [&](TextRange r) {  // from the first letter to the last one
      return std::abs(f.layout.caretRectForCharacter(r.end() - 1).left() -
                      f.layout.caretRectForCharacter(r.location).left());
    };
    const TextRange last = spread.back().characterRange;
    const double advance = width({last.location, last.length - 1}) / double(last.length - 2);
    ASSERT_GT(advance, 1);
    if (direction == WritingDirection::leftToRight) {  // the trailing blank sits at the end
      const TextRange first = spread.front().characterRange;
      EXPECT_GT(width(first), double(first.length) * advance);
    }

    // The long word alone on its line: letters at their natural advances.
    const auto lines = f.layout.lineFragmentsForCharacterRange({second, text.size() - second});
    ASSERT_GE(lines.size(), 2u);
    const LineFragment word = lines.front();
    ASSERT_EQ(text.mid(second, 20), QStringLiteral("Supercalifragilistic"));
    const double wordStart = f.layout.caretRectForCharacter(second).left();
    EXPECT_NEAR(width({second, 20}), 19 * advance, 0.5);
    if (direction == WritingDirection::leftToRight) {
      EXPECT_NEAR(wordStart, padding, 0.5);
    } else {
      EXPECT_NEAR(word.usedRect.right(), 300 - padding, 1.0);
    }
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(LayoutManager, BackgroundColoursAreDrawnUnderTheirCharacters) {
  Fixture f(QStringLiteral("plain marked plain"));
  f.storage.addAttribute(attr::backgroundColor, QVariant::fromValue(Color::fromBytes(255, 255, 0)),
                         {6, 6});
  QImage image(300, 40, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  f.layout.drawBackgroundForCharacterRange(painter, {0, f.storage.length()}, {0, 0});
  painter.end();
  const QRectF marked = f.layout.boundingRectForCharacterRange({6, 6});
  const QRectF plain = f.layout.boundingRectForCharacterRange({0, 5});
  EXPECT_EQ(QColor(image.pixel(marked.center().toPoint())), QColor(255, 255, 0));
  EXPECT_EQ(QColor(image.pixel(plain.center().toPoint())), QColor(Qt::white));
}

// Random restyling of laid-out text, much of it setting what is already
// there: what the kept layouts draw equals what a fresh layout draws.
TEST(LayoutManager, RestyledTextDrawsAsAFreshLayout) {
  QString text;
  for (int i = 0; i < 12; ++i) text += QStringLiteral("line %1 with words to restyle\n").arg(i);
  Fixture f(text, 300);
  const QVariant colours[] = {QVariant::fromValue(Color::fromBytes(200, 0, 0)),
                              QVariant::fromValue(Color::fromBytes(0, 0, 200))};
  const QVariant fonts[] = {QVariant::fromValue(mono()), QVariant::fromValue(mono(20))};
  auto draw = [](LayoutManager& layout, qsizetype length) {
    layout.ensureLayoutForCharacterRange({0, length});
    QImage image(300, int(layout.usedRect().height()) + 1, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    layout.drawGlyphsForCharacterRange(painter, {0, length}, {0, 0});
    return image;
  };
  std::mt19937 rng(3);
  for (int step = 0; step < 60; ++step) {
    draw(f.layout, f.storage.length());
    const qsizetype n = f.storage.length();
    const qsizetype at = qsizetype(rng() % unsigned(n));
    const TextRange range{at, std::min<qsizetype>(qsizetype(rng() % 40u) + 1, n - at)};
    if (rng() % 2u == 0)
      f.storage.addAttribute(attr::foregroundColor, colours[rng() % 2u], range);
    else
      f.storage.addAttribute(attr::font, fonts[rng() % 2u], range);
    LayoutManager fresh;
    TextContainer container(QSizeF(300, TextContainer::kUnboundedHeight));
    fresh.setTextContainer(&container);
    fresh.setDefaultFont(mono());
    f.storage.addLayoutManager(&fresh);
    ASSERT_TRUE(draw(f.layout, n) == draw(fresh, n)) << "step " << step;
    f.storage.removeLayoutManager(&fresh);
  }
}

// What an editor's storage does: restyle while processing (no pass of its
// own), then tell the layout managers itself.
class RestylingStorage : public BasicTextStorage {
 public:
  using BasicTextStorage::BasicTextStorage;
  bool tell = true;
  void processEditing() override {
    const TextRange edited = editedRange();
    BasicTextStorage::processEditing();
    const TextRange paragraph = paragraphRange(edited.location);
    addAttribute(attr::font, QVariant::fromValue(mono(24)), paragraph);
    if (!tell) return;
    for (LayoutManager* lm : layoutManagers())
      lm->processEditingForTextStorage(*this, editmask::attributes, paragraph, 0, paragraph);
  }
};

TEST(LayoutManager, RestylingDuringProcessingReachesLayoutWhenTold) {
  for (const bool tell : {true, false}) {
    RestylingStorage storage(QStringLiteral("one\ntwo\nthree"), monoAttributes());
    storage.tell = tell;
    LayoutManager lm;
    storage.addLayoutManager(&lm);
    lm.ensureLayoutForRect({0, 0, 1000, 1000});
    const double before = lm.lineFragmentForCharacter(5).rect.height();
    storage.replaceCharacters({5, 0}, QStringLiteral("w"));
    const double after = lm.lineFragmentForCharacter(5).rect.height();
    if (tell)
      EXPECT_GT(after, before * 1.5);
    else
      EXPECT_DOUBLE_EQ(after, before);  // laid out before the restyle and never told
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// The lines of the first paragraph run on from each other, each fits the
// width, and each but the last is full (one more letter would not fit).
void expectFullLinesInOrder(Fixture& f, qsizetype contents, double advance) {
  const double limit = f.container.size().width() - 2 * f.container.lineFragmentPadding();
  const auto lines = f.layout.lineFragmentsForCharacterRange({0, contents});
  ASSERT_GT(lines.size(), 1u);
  qsizetype at = 0, astray = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LineFragment& line = lines[i];
    const bool last = i + 1 == lines.size();
    const bool full = last || line.usedRect.width() + advance > limit + 0.01;
    if (line.characterRange.location != at || line.characterRange.length <= 0 ||
        line.usedRect.width() > limit + 0.01 || !full)
      ++astray;
    at = line.characterRange.end();
  }
  EXPECT_EQ(astray, 0);
  EXPECT_EQ(at, contents + 1);  // the last line holds the break
}

// A line of letters without a place to break is cut where each line is full,
// at any zoom and alignment. Breaking by word alone, every line measured the
// rest of the run: this took seconds.
TEST(LayoutManager, LongRunWithoutBreaksIsCutWhereLinesAreFull) {
  constexpr qsizetype kRun = 65'000;  // one layout, not cut into pieces
  const QString text = repeated(QStringLiteral("abcdefghij"), kRun / 10) + QStringLiteral("\nnext");
  const double advance = QFontMetricsF(mono().toQFont()).horizontalAdvance(u'a');
  for (const auto alignment : {TextAlignment::natural, TextAlignment::justified}) {
    SCOPED_TRACE(int(alignment));
    Fixture f(text, 400);
    ParagraphStyle style;
    style.alignment = alignment;
    f.storage.addAttribute(attr::paragraphStyle, QVariant::fromValue(style), {0, text.size()});
    expectFullLinesInOrder(f, kRun, advance);
    // Caret and hit testing far into the run.
    const QRectF caret = f.layout.caretRectForCharacter(kRun - 7);
    EXPECT_EQ(f.layout.characterIndexForPoint(caret.center() + QPointF(0.5, 0)), kRun - 7);
  }
}

// Lines as breaking by word (anywhere where no word fits) gives them in one
// pass, which is how every paragraph was laid out before.
struct ReferenceLine {
  qsizetype start;
  qsizetype length;
  std::vector<double> x;  // the caret's x before each character
};

std::vector<ReferenceLine> referenceLines(const QString& text, double width) {
  QTextLayout layout(text, mono().toQFont());
  QTextOption option;
  option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
  option.setTextDirection(Qt::LeftToRight);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  option.setTabStopDistance(28);
  layout.setTextOption(option);
  std::vector<ReferenceLine> lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    ReferenceLine ref{line.textStart(), line.textLength(), {}};
    for (qsizetype i = ref.start; i < ref.start + ref.length; ++i)
      ref.x.push_back(line.cursorToX(int(i)));
    lines.push_back(std::move(ref));
  }
  layout.endLayout();
  return lines;
}

TEST(LayoutManager, ParagraphsBreakAsByWord) {
  const QString prose = QStringLiteral("The quick brown fox jumps over the lazy dog. ");
  const struct {
    const char* name;
    QString text;
  } cases[] = {
      {"prose", repeated(prose, 120)},
      {"run amid words", repeated(prose, 20) + QString(6000, u'x') + u' ' + repeated(prose, 20)},
      {"short paragraph, long word",
       QStringLiteral("see ") + QString(300, u'y') + QStringLiteral(" end")},
      {"paths", repeated(QStringLiteral("https://example.com/a-very/long_path?q=1&x="), 150)},
      {"no-break spaces", repeated(QStringLiteral("word\u00A0"), 1500)},
      {"numbers and stops", repeated(QStringLiteral("1234567890,.;:"), 400)},
      {"letters and digits", repeated(QStringLiteral("abc123XYZ_d4.e5-f6/g7(h8)"), 300)},
      {"hyphens alone", repeated(QStringLiteral("abcdefghij-"), 600)},
      {"slashes alone", repeated(QStringLiteral("abcdefghij/"), 600)},
      {"kanji", repeated(QStringLiteral("\u6F22\u5B57\u304B\u306A"), 1500)},
      {"combining marks", repeated(QStringLiteral("e\u0301"), 4000)},
      {"surrogate pairs", repeated(QStringLiteral("\U0001D400"), 3000)},
      {"tabs", repeated(QStringLiteral("col\tcell\t"), 600)},
      {"runs of many lengths",
       [] {
         QString s;
         for (const int run : {70, 130, 260, 500, 900, 1700, 3100})
           s += QString(run, u'r') + QStringLiteral(" two words ") + QString(run / 7, u'w') + u' ';
         return s;
       }()},
      {"run then blanks", QString(5000, u'z') + QString(200, u' ') + QStringLiteral("tail")},
      {"just short of a huge paragraph", repeated(prose, 1456)},
  };
  for (const auto& c : cases) {
    for (const double width : {60.0, 400.0, 1234.0, 3000.0}) {
      SCOPED_TRACE(testing::Message() << c.name << " at " << width);
      Fixture f(c.text + QStringLiteral("\nnext"), width);
      const double padding = f.container.lineFragmentPadding();
      const auto expected = referenceLines(c.text, width - 2 * padding);
      const auto lines = f.layout.lineFragmentsForCharacterRange({0, c.text.size()});
      ASSERT_EQ(lines.size(), expected.size());
      qsizetype wrongBreaks = 0, wrongPlaces = 0;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const ReferenceLine& ref = expected[i];
        const bool last = i + 1 == lines.size();
        if (lines[i].characterRange != TextRange{ref.start, ref.length + (last ? 1 : 0)})
          ++wrongBreaks;
        for (qsizetype k = 0; k < ref.length; k += std::max<qsizetype>(1, ref.length / 8)) {
          const double x = f.layout.caretRectForCharacter(ref.start + k).left();
          if (std::abs(x - (padding + ref.x[std::size_t(k)])) > 1e-6) ++wrongPlaces;
        }
      }
      EXPECT_EQ(wrongBreaks, 0);
      EXPECT_EQ(wrongPlaces, 0);
    }
  }
}

// A huge paragraph is cut into pieces at fixed places: the end of the first
// run of blanks after each multiple of 16384 characters (4096 looked at), or
// the multiple itself. Each piece is laid out as a paragraph of its own.
constexpr qsizetype kPiece = 16384;

std::vector<qsizetype> expectedCuts(const QString& text) {
  std::vector<qsizetype> cuts;
  const auto blank = [&](qsizetype i) { return text[i] == u' ' || text[i] == u'\t'; };
  for (qsizetype at = kPiece; at < text.size(); at += kPiece) {
    const qsizetype reach = std::min(at + 4096, text.size());
    qsizetype i = at;
    while (i < reach && !blank(i)) ++i;
    if (i == reach) {
      i = at;
      while (i < reach && (text[i].isLowSurrogate() || text[i].isMark())) ++i;
    } else {
      while (i < reach && blank(i)) ++i;
    }
    if (i >= text.size()) break;
    cuts.push_back(i);
  }
  return cuts;
}

// Shapes of one-line files that are real: prose, emphasis markup, a data
// address (no blank at all), raw tags, and right-to-left text.
struct HugeCase {
  const char* name;
  QString text;
};

std::vector<HugeCase> hugeCases(qsizetype size) {
  QString base64;
  for (qsizetype i = 0; base64.size() < size; ++i)
    base64 +=
        QChar(u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 7) % 64]);
  const auto fill = [size](const QString& unit) {
    return repeated(unit, (size + unit.size() - 1) / unit.size());
  };
  return {{"prose", fill(QStringLiteral("The quick brown fox jumps over the lazy dog. "))},
          {"emphasis", fill(QStringLiteral("word *em* "))},
          {"base64", base64},
          {"tags", fill(QStringLiteral("<div class=\"a\"><span>x</span></div>"))},
          {"hebrew", fill(QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD "))}};
}

// Every piece breaks as a whole layout of its own characters; the lines are
// the same whichever part was asked about first.
TEST(LayoutManager, HugeParagraphBreaksAsItsPiecesAlone) {
  for (const HugeCase& c : hugeCases(200'000)) {
    SCOPED_TRACE(c.name);
    const double width = 400;
    Fixture endFirst(c.text + QStringLiteral("\nnext"), width);
    endFirst.layout.caretRectForCharacter(c.text.size());
    const auto lines = endFirst.layout.lineFragmentsForCharacterRange({0, c.text.size()});
    Fixture inOrder(c.text + QStringLiteral("\nnext"), width);
    const auto again = inOrder.layout.lineFragmentsForCharacterRange({0, c.text.size()});
    ASSERT_EQ(lines.size(), again.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      ASSERT_EQ(lines[i].characterRange, again[i].characterRange) << i;
      ASSERT_EQ(lines[i].rect, again[i].rect) << i;
    }
    // Piece by piece against a layout of its characters alone.
    std::vector<qsizetype> starts{0};
    for (const qsizetype cut : expectedCuts(c.text)) starts.push_back(cut);
    starts.push_back(c.text.size());
    const double padding = endFirst.container.lineFragmentPadding();
    std::size_t line = 0;
    qsizetype wrong = 0;
    for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
      const QString piece = c.text.mid(starts[k], starts[k + 1] - starts[k]);
      if (c.text.isRightToLeft()) continue;  // the reference is left to right
      for (const ReferenceLine& ref : referenceLines(piece, width - 2 * padding)) {
        const bool last = line + 1 == lines.size();
        if (line >= lines.size() ||
            lines[line].characterRange !=
                TextRange{starts[k] + ref.start, ref.length + (last ? 1 : 0)})
          ++wrong;
        ++line;
      }
    }
    EXPECT_EQ(wrong, 0);
    if (!c.text.isRightToLeft()) {
      EXPECT_EQ(line, lines.size());
    }
  }
}

// Moving to the end of a huge paragraph lays out what is near it, whatever
// the paragraph's size.
TEST(LayoutManager, CaretAtTheEndOfAHugeParagraphLaysOutLittle) {
  for (const qsizetype size : {qsizetype(300'000), qsizetype(3'000'000)}) {
    for (const HugeCase& c : hugeCases(size)) {
      SCOPED_TRACE(testing::Message() << c.name << " " << size);
      Fixture f(c.text + QStringLiteral("\nnext"), 400);
      f.layout.caretRectForCharacter(c.text.size());
      f.layout.ensureLayoutForRect(
          QRectF(0, f.layout.caretRectForCharacter(c.text.size()).top() - 600, 400, 800));
      EXPECT_LE(f.layout.charactersLaidOut(), 3 * (kPiece + 4096));
    }
  }
}

// Geometry questions about a huge paragraph agree with each other, across
// the places where it is cut.
TEST(LayoutManager, HugeParagraphQueriesAgree) {
  for (const HugeCase& c : hugeCases(150'000)) {
    SCOPED_TRACE(c.name);
    Fixture f(c.text + QStringLiteral("\nnext"), 400);
    const qsizetype end = c.text.size();
    // The last character's caret lies inside the text's height, above the next paragraph.
    const QRectF last = f.layout.caretRectForCharacter(end);
    EXPECT_LE(last.bottom(), f.layout.paragraphTop(1) + 1e-6);
    EXPECT_LE(last.bottom(), f.layout.usedRect().height() + 1e-6);
    EXPECT_EQ(f.layout.paragraphAtY(last.center().y()), 0);
    std::vector<qsizetype> probes{0, 1, end / 2, end - 1, end};
    for (const qsizetype cut : expectedCuts(c.text))
      for (const qsizetype d : {-2, -1, 0, 1}) probes.push_back(cut + d);
    for (const qsizetype index : probes) {
      SCOPED_TRACE(index);
      const QRectF caret = f.layout.caretRectForCharacter(index);
      const LineFragment line = f.layout.lineFragmentForCharacter(index);
      EXPECT_TRUE(line.characterRange.contains(index) || index == end);
      EXPECT_DOUBLE_EQ(caret.top(), line.rect.top());
      // The caret's point gives the index back (a character, not the blank
      // past a line's end; hit testing does not follow right-to-left text).
      if (index < end && c.text[index] != u' ' && !c.text.isRightToLeft()) {
        const QRectF glyph = f.layout.boundingRectForCharacterRange({index, 1});
        EXPECT_EQ(f.layout.characterIndexForPoint(glyph.center()), index);
      }
      const TextRange shown = f.layout.characterRangeForRect(caret.adjusted(0, -1, 0, 1));
      EXPECT_TRUE(shown.contains(index) || index == shown.end());
    }
    // A selection across a cut: one rectangle per line, one below the other
    // without a gap, and drawn.
    const qsizetype cut = expectedCuts(c.text)[1];
    const TextRange across{cut - 300, 600};
    const auto rects = f.layout.selectionRectsForCharacterRange(across);
    ASSERT_GE(rects.size(), 2u);
    for (std::size_t i = 1; i < rects.size(); ++i)
      EXPECT_DOUBLE_EQ(rects[i].top(), rects[i - 1].bottom()) << i;
    const auto fragments = f.layout.lineFragmentsForCharacterRange(across);
    EXPECT_EQ(fragments.size(), rects.size());
    const QRectF box = f.layout.boundingRectForCharacterRange(across);
    QImage image(400, int(box.height()) + 2, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setClipRect(QRectF(0, 0, 400, box.height() + 2));
    for (const QRectF& r : rects) painter.fillRect(r.translated(0, -box.top()), Qt::yellow);
    f.layout.drawGlyphsForCharacterRange(painter, across, {0, -box.top()}, Qt::black);
    painter.end();
    // Glyphs on both sides of the cut (selections of right-to-left lines are
    // not filled toward their start).
    if (c.text.isRightToLeft()) continue;
    const auto inked = [&](const QRectF& r) {
      for (int y = int(r.top()); y < int(r.bottom()); ++y)
        for (int x = int(r.left()); x < int(r.right()); ++x)
          if (image.pixelColor(x, y) == Qt::black || qGray(image.pixel(x, y)) < 100) return true;
      return false;
    };
    EXPECT_TRUE(inked(rects[1].translated(0, -box.top())));
    EXPECT_TRUE(inked(rects[rects.size() - 2].translated(0, -box.top())));
  }
}

// A new paragraph style reaches the pieces laid out before it came, and
// those laid out after, as a fresh layout of the restyled text gives them.
TEST(LayoutManager, RestylingAHugeParagraphReachesEveryPiece) {
  const QString text = hugeCases(200'000)[0].text;
  Fixture f(text + QStringLiteral("\nnext"), 400);
  f.layout.caretRectForCharacter(10);
  f.layout.caretRectForCharacter(text.size() - 10);
  ParagraphStyle style;
  style.firstLineHeadIndent = 10;
  style.headIndent = 30;
  f.storage.addAttribute(attr::paragraphStyle, QVariant::fromValue(style), {0, text.size() + 1});
  const double padding = f.container.lineFragmentPadding();
  EXPECT_DOUBLE_EQ(f.layout.caretRectForCharacter(0).left(), padding + 10);
  const LineFragment last = f.layout.lineFragmentForCharacter(text.size() - 10);
  EXPECT_DOUBLE_EQ(f.layout.caretRectForCharacter(last.characterRange.location).left(),
                   padding + 30);
  BasicTextStorage restyled(f.storage.string(), monoAttributes());
  restyled.addAttribute(attr::paragraphStyle, QVariant::fromValue(style), {0, text.size() + 1});
  TextContainer container(QSizeF(400, TextContainer::kUnboundedHeight));
  LayoutManager fresh;
  fresh.setTextContainer(&container);
  fresh.setDefaultFont(mono());
  restyled.addLayoutManager(&fresh);
  const auto lines = f.layout.lineFragmentsForCharacterRange({0, text.size()});
  const auto expected = fresh.lineFragmentsForCharacterRange({0, text.size()});
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].characterRange, expected[i].characterRange) << i;
    ASSERT_EQ(lines[i].usedRect, expected[i].usedRect) << i;
  }
}

// Typing inside a huge paragraph keeps the pieces before the edit as they
// were, and relays only the piece edited.
TEST(LayoutManager, EditInAHugeParagraphRelaysItsPiece) {
  const QString text = hugeCases(400'000)[1].text;  // emphasis
  Fixture f(text + QStringLiteral("\nnext"), 433);
  const QRectF before = f.layout.caretRectForCharacter(text.size() - 10);
  f.layout.lineFragmentsForCharacterRange({0, 40000});  // the first pieces laid out
  const QRectF settled = f.layout.caretRectForCharacter(text.size() - 10);
  const qsizetype spent = f.layout.charactersLaidOut();
  f.storage.replaceCharacters({text.size() - 5, 0}, QStringLiteral("word "));
  const QRectF after = f.layout.caretRectForCharacter(text.size() - 10);
  EXPECT_LE(f.layout.charactersLaidOut() - spent, kPiece + 4096 + 5);
  EXPECT_DOUBLE_EQ(after.top(), settled.top());
  EXPECT_NE(before.top(), settled.top());  // the first pieces' real heights count
  // And equals a fresh layout of the edited text, once all is laid out.
  Fixture fresh(f.storage.string(), 433);
  const auto lines = f.layout.lineFragmentsForCharacterRange({0, text.size() + 5});
  const auto expected = fresh.layout.lineFragmentsForCharacterRange({0, text.size() + 5});
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    ASSERT_EQ(lines[i].characterRange, expected[i].characterRange) << i;
  EXPECT_DOUBLE_EQ(f.layout.usedRect().height(), fresh.layout.usedRect().height());
}

// A huge paragraph is never cut before a character that carries a link: the
// cut moves to the next blanks that no link goes on from, else to where the
// link ends; a link through all 4096 characters looked at is cut at the
// multiple as if it were not there.
TEST(LayoutManager, PieceCutsNeverFallBeforeALink) {
  // "word *em* " has blanks at 16384 and 16389: cuts are looked for from 16385 on.
  const QString base = repeated(QStringLiteral("word *em* "), 7000);
  QString noBlanks = base;
  for (qsizetype i = kPiece + 3000; i < kPiece + 4200; ++i) noBlanks[i] = u'x';
  struct Case {
    const char* name;
    const QString& text;
    TextRange link;
    qsizetype cut;  // the first one
  };
  const Case cases[] = {
      {"no link", base, {0, 0}, kPiece + 1},
      {"a link over the first blanks", base, {kPiece - 4, 40}, kPiece + 36},
      {"a link right after the first blanks", base, {kPiece + 1, 4}, kPiece + 6},
      {"a link to where no blank is left", noBlanks, {kPiece - 400, 3400}, kPiece + 3000},
      {"a link through all the reach", base, {kPiece - 400, 5000}, kPiece},
  };
  HookDelegate keepsLinks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString text = c.text + QStringLiteral("\nnext");
    Fixture f(text);
    f.layout.setDelegate(&keepsLinks);
    const auto lineStarts = [&](LayoutManager& layout) {
      std::vector<qsizetype> starts;
      for (const LineFragment& line : layout.lineFragmentsForCharacterRange({kPiece - 500, 5000}))
        starts.push_back(line.characterRange.location);
      return starts;
    };
    const auto startsAt = [](const std::vector<qsizetype>& starts, qsizetype i) {
      return std::find(starts.begin(), starts.end(), i) != starts.end();
    };
    const std::vector<qsizetype> before = lineStarts(f.layout);
    EXPECT_TRUE(startsAt(before, kPiece + 1));  // the cut without a link
    if (c.link.length == 0) continue;

    // A link added over laid-out pieces moves the cut, as a fresh layout has it.
    f.storage.addAttribute(attr::link, QStringLiteral("x"), c.link);
    const std::vector<qsizetype> linked = lineStarts(f.layout);
    EXPECT_TRUE(startsAt(linked, c.cut));
    if (c.cut != kPiece) {
      EXPECT_FALSE(startsAt(linked, kPiece + 1));
    }
    LayoutManager fresh;
    TextContainer container(QSizeF(400, TextContainer::kUnboundedHeight));
    fresh.setTextContainer(&container);
    fresh.setDefaultFont(mono());
    fresh.setDelegate(&keepsLinks);
    f.storage.addLayoutManager(&fresh);
    EXPECT_EQ(linked, lineStarts(fresh));
    EXPECT_DOUBLE_EQ(f.layout.usedRect().height(), fresh.usedRect().height());
    f.storage.removeLayoutManager(&fresh);

    // And back where it was once the link goes.
    f.storage.removeAttribute(attr::link, c.link);
    EXPECT_EQ(lineStarts(f.layout), before);
  }
}

}  // namespace
}  // namespace platform
