// Text checking of the text view: spelling marks and guesses, correction,
// quote and dash substitution while typing.
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "platform/localization.h"
#include "platform/text/spell_checker.h"
#include "platform/text/text_view.h"

namespace platform {

namespace {

constexpr qsizetype kLineCacheLimit = 4096;  // lines whose marks are kept
constexpr qsizetype kWordWindow = 256;       // characters around a word looked at
// The most guesses addSpellingGuesses puts in a menu.
constexpr int kMenuGuesses = 8;

// An opening quote follows the start of the text, a blank, an opening
// bracket or a dash.
bool opensQuote(const TextStorage& text, qsizetype at) {
  // The quote itself stands at the given position, so the character before it decides. After a
  // bracket it opens; after the n of "don" it closes, which also yields the right apostrophe.
  if (at == 0) return true;
  const QChar before = text.characterAt(at - 1);
  return before.isSpace() || QStringView(u"([{<\u201C\u2018\u2014\u2013-").contains(before);
}

// The apostrophe counts, so that "don't" is one word, and marks count so that a combining accent
// doesn't split one.
bool isWordPart(QChar c) { return c.isLetter() || c.isMark() || c == u'\''; }

}  // namespace

void TextView::setCheckingSwitches(const CheckingSwitches& switches) {
  // Compared before the assignment, after which the two would be equal. The other switches act
  // only on text typed later and need no repaint.
  const bool redraw = switches.continuousSpelling != m_checking.continuousSpelling;
  m_checking = switches;
  if (redraw) viewport()->update();
}

// Checks whole lines and keeps the results by the line's text, with positions counted from the
// line's start. An unchanged line is thus not checked again, even when an edit above it has moved
// it.
std::vector<TextRange> TextView::misspelledRanges(TextRange range) {
  std::vector<TextRange> out;
  const SpellChecker& checker = SpellChecker::shared();
  if (!checker.isAvailable() || range.length == 0) return out;
  for (const LineFragment& line : m_layoutManager->lineFragmentsForCharacterRange(range)) {
    const TextRange chars = line.characterRange;
    const QString lineText = m_storage->substring(chars);
    auto it = m_misspelledByLine.find(lineText);
    if (it == m_misspelledByLine.end()) {
      // A full cache is emptied in one go, before the insertion that yields the iterator used
      // below.
      if (m_misspelledByLine.size() >= kLineCacheLimit) m_misspelledByLine.clear();
      it = m_misspelledByLine.insert(lineText, checker.misspelledRanges(lineText));
    }
    for (const TextRange& r : *it) {
      // From line to document positions: in a line that starts at 100, the result {6, 4} becomes
      // {106, 4}. Lines may reach beyond the requested range, so words wholly outside it are
      // dropped; a word partly inside is returned whole.
      const TextRange word{chars.location + r.location, r.length};
      if (intersectionRange(word, range).length > 0) out.push_back(word);
    }
  }
  return out;
}

void TextView::drawSpellingMarks(QPainter& painter, TextRange range, QPointF origin) {
  const std::vector<TextRange> words = misspelledRanges(range);
  if (words.empty()) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(224, 36, 36), 1.2));
  painter.setBrush(Qt::NoBrush);
  for (const TextRange& word : words) {
    // The word being typed is marked once the caret leaves it.
    const bool typing =
        std::any_of(m_selections.begin(), m_selections.end(),
                    [&](const TextRange& s) { return s.length == 0 && s.location == word.end(); });
    if (typing) continue;
    // A word broken over two lines gets a wave under each part.
    for (const LineFragment& line : m_layoutManager->lineFragmentsForCharacterRange(word)) {
      const TextRange cut = intersectionRange(line.characterRange, word);
      if (cut.length == 0) continue;
      const QRectF r = m_layoutManager->boundingRectForCharacterRange(cut).translated(origin);
      // The height comes from the line's baseline and not from the word's rectangle, so all marks
      // in a line sit level.
      const double y = line.rect.top() + line.baselineOffset + 2.5 + origin.y();
      QPainterPath wave(QPointF(r.left(), y));
      bool up = true;
      // Steps of 2 that swing one unit up and down. The last point is held to the right edge: from
      // 10 to 15 the points are at 12, 14 and 15.
      for (double x = r.left() + 2; x < r.right() + 2; x += 2, up = !up)
        wave.lineTo(std::min(x, r.right()), up ? y - 1 : y + 1);
      painter.drawPath(wave);
    }
  }
  painter.restore();
}

// Finds the misspelt word at or directly before the index, and fills guesses only when there is
// one. Just the part of the paragraph within kWordWindow of the index is checked, which bounds the
// work in a huge paragraph.
TextRange TextView::misspelledWordAt(qsizetype index, QStringList* guesses) const {
  const SpellChecker& checker = SpellChecker::shared();
  if (!checker.isAvailable() || index < 0 || index > m_storage->length()) return kNotFoundRange;
  const TextRange paragraph = m_storage->paragraphRange(std::min(index, m_storage->length()));
  const qsizetype start = std::max(paragraph.location, index - kWordWindow);
  const qsizetype end = std::min(paragraph.end(), index + kWordWindow);
  const QString window = m_storage->substring({start, end - start});
  for (const TextRange& r : checker.misspelledRanges(window)) {
    // From window to document positions: with the paragraph at 1000 and the index at 1500 the
    // window starts at 1244, so a result at 250 stands for 1494.
    const TextRange word{start + r.location, r.length};
    // The word's end is included, so a caret right after the last letter still finds it.
    if (index < word.location || index > word.end()) continue;
    if (guesses) *guesses = checker.guesses(QStringView(window).mid(r.location, r.length));
    return word;
  }
  return kNotFoundRange;
}

// Returns false and leaves the menu untouched when no misspelt word lies under the point. The
// point is first brought into the text container's coordinates, which the layout manager works in.
bool TextView::addSpellingGuesses(QMenu& menu, QPoint viewportPoint) {
  const QPointF point = viewportToBounds(viewportPoint) - textContainerOrigin();
  const qsizetype index = m_layoutManager->characterIndexForPoint(point);
  QStringList guesses;
  const TextRange word = misspelledWordAt(index, &guesses);
  if (word.isNotFound()) return false;
  // Everything is inserted before the action that was first, so the guesses keep their order at
  // the top. In an empty menu this is null, and insertAction then appends.
  QAction* first = menu.actions().isEmpty() ? nullptr : menu.actions().front();
  if (guesses.isEmpty()) {
    auto* none =
        new QAction(localizedString(QStringLiteral("spelling.noGuesses"), QStringLiteral("GUI"),
                                    QStringLiteral("No Guesses Found")),
                    &menu);
    none->setEnabled(false);
    menu.insertAction(first, none);
  }
  for (const QString& guess : guesses.mid(0, kMenuGuesses)) {
    auto* action = new QAction(guess, &menu);
    QObject::connect(action, &QAction::triggered, this, [this, word, guess] {
      // The range dates from when the menu was filled; if the text has since become too short for
      // it, choosing the guess does nothing.
      if (word.end() <= m_storage->length()) handleTextCheckingResults(word, {{word, guess}});
    });
    menu.insertAction(first, action);
  }
  if (first) menu.insertSeparator(first);
  return true;
}

// Ranges and replacements run in parallel, one string for each range. When the replacement is
// refused, didChangeText isn't called.
void TextView::handleTextCheckingResults(TextRange,
                                         const std::vector<TextCheckingResult>& results) {
  if (results.empty() || !m_editable) return;
  std::vector<TextRange> ranges;
  QStringList strings;
  for (const TextCheckingResult& r : results) {
    ranges.push_back(r.range);
    strings << r.replacement;
  }
  if (!replaceCharactersInRanges(ranges, strings)) return;
  didChangeText();
}

// After one typed character at a single caret: a straight quote becomes a
// curly one; a blank or letter after "--" makes it an em dash; a word
// ended by a blank or punctuation is replaced by the first guess when it is
// misspelt.
void TextView::checkTypedText(const QString& typed) {
  if (typed.size() != 1 || m_selections.size() != 1 || m_selections.front().length != 0) return;
  const CheckingSwitches& on = m_checking;
  if (!on.quoteSubstitution && !on.dashSubstitution && !on.spellingCorrection) return;
  const TextStorage& text = *m_storage;
  const qsizetype caret = m_selections.front().location;
  const qsizetype at = caret - 1;  // the typed character
  const QChar c = typed.front();
  // Goes on only if the typed character really stands before the caret, since the ranges below are
  // all counted from there.
  if (at < 0 || text.characterAt(at) != c) return;
  std::vector<TextCheckingResult> results;
  if (c == u'"' || c == u'\'') {
    if (!on.quoteSubstitution) return;
    const bool single = c == u'\'';
    const bool open = opensQuote(text, at);
    const QString closing = single ? QStringLiteral("\u2019") : QStringLiteral("\u201D");
    results.push_back(
        {{at, 1}, open ? (single ? QStringLiteral("\u2018") : QStringLiteral("\u201C")) : closing});
    // The closing half of a pair the editor typed with it.
    if (open && caret < text.length() && text.characterAt(caret) == c)
      results.push_back({{caret, 1}, closing});
  } else if (on.dashSubstitution && (c.isSpace() || c.isLetter()) && at >= 2 &&
             text.characterAt(at - 1) == u'-' && text.characterAt(at - 2) == u'-' &&
             (at < 3 || text.characterAt(at - 3) != u'-')) {
    // In "a--b" the typed b is at 3, so {1, 2} becomes the dash. A third hyphen before them rules
    // this out, so a row of hyphens stays as typed.
    results.push_back({{at - 2, 2}, QStringLiteral("\u2014")});
  } else if (on.spellingCorrection && !isWordPart(c) && !c.isDigit()) {
    // Walks back from the typed character to the word's start, at most kWordWindow characters,
    // then drops leading apostrophes, which are quotes and not part of the word.
    qsizetype start = at;
    while (start > 0 && at - start < kWordWindow && isWordPart(text.characterAt(start - 1)))
      --start;
    while (start < at && text.characterAt(start) == u'\'') ++start;
    // Letters after a digit or an underscore are the tail of something like "x2abc" or "my_nme",
    // not a word to correct.
    if (start > 0 && (text.characterAt(start - 1).isDigit() || text.characterAt(start - 1) == u'_'))
      return;
    const QString word = text.substring({start, at - start});
    const SpellChecker& checker = SpellChecker::shared();
    // The word is empty when the character before the typed one wasn't part of a word either, as
    // with a second blank.
    if (word.isEmpty() || checker.isCorrect(word)) return;
    const QStringList guesses = checker.guesses(word);
    if (guesses.isEmpty()) return;
    results.push_back({{start, at - start}, guesses.front()});
  }
  if (results.empty()) return;
  const qsizetype from = results.front().range.location;
  // The range runs from the first replacement to the caret, or further if the last one ends beyond
  // it: {1, 3} for "a--b", and {0, 2} for a pair of quotes at 0.
  handleTextCheckingResults({from, std::max(caret, results.back().range.end()) - from}, results);
}

}  // namespace platform
