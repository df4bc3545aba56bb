// text_view_actions.cpp: the standard actions of the text view: the key
// mapping, caret movement, deletion, selection commands and the clipboard.
#include <QKeySequence>
#include <algorithm>

#include "platform/text/rich_text.h"
#include "platform/text/text_view.h"
#include "platform/text/text_view_p.h"
#include "platform/widgets/pasteboard.h"

namespace platform {

using textview::isWordCharacter;
using textview::rangeBetween;

// --- key mapping -------------------------------------------------------------

namespace {

// One row of the table below: a chord the desktop binds to key yields action, and extend tells
// whether the selection grows instead of the caret moving. Rows that leave extend out get false,
// so only the Select entries spell it out.
struct DesktopKey {
  QKeySequence::StandardKey key;
  TextAction action;
  bool extend = false;
};

// The desktop's editing keys, as the platform theme binds them, and the actions
// they take here. Deselect, deleting to the line's end and deleting the whole
// line have no action in the view; undo and redo are the menus'.
constexpr DesktopKey kDesktopKeys[] = {
    {QKeySequence::MoveToPreviousChar, TextAction::moveLeft},
    {QKeySequence::SelectPreviousChar, TextAction::moveLeft, true},
    {QKeySequence::MoveToNextChar, TextAction::moveRight},
    {QKeySequence::SelectNextChar, TextAction::moveRight, true},
    {QKeySequence::MoveToPreviousWord, TextAction::moveWordLeft},
    {QKeySequence::SelectPreviousWord, TextAction::moveWordLeft, true},
    {QKeySequence::MoveToNextWord, TextAction::moveWordRight},
    {QKeySequence::SelectNextWord, TextAction::moveWordRight, true},
    {QKeySequence::MoveToPreviousLine, TextAction::moveUp},
    {QKeySequence::SelectPreviousLine, TextAction::moveUp, true},
    {QKeySequence::MoveToNextLine, TextAction::moveDown},
    {QKeySequence::SelectNextLine, TextAction::moveDown, true},
    {QKeySequence::MoveToPreviousPage, TextAction::pageUp},
    {QKeySequence::SelectPreviousPage, TextAction::pageUp, true},
    {QKeySequence::MoveToNextPage, TextAction::pageDown},
    {QKeySequence::SelectNextPage, TextAction::pageDown, true},
    {QKeySequence::MoveToStartOfLine, TextAction::moveToBeginningOfLine},
    {QKeySequence::SelectStartOfLine, TextAction::moveToBeginningOfLine, true},
    {QKeySequence::MoveToEndOfLine, TextAction::moveToEndOfLine},
    {QKeySequence::SelectEndOfLine, TextAction::moveToEndOfLine, true},
    {QKeySequence::MoveToStartOfBlock, TextAction::moveToBeginningOfParagraph},
    {QKeySequence::SelectStartOfBlock, TextAction::moveToBeginningOfParagraph, true},
    {QKeySequence::MoveToEndOfBlock, TextAction::moveToEndOfParagraph},
    {QKeySequence::SelectEndOfBlock, TextAction::moveToEndOfParagraph, true},
    {QKeySequence::MoveToStartOfDocument, TextAction::moveToBeginningOfDocument},
    {QKeySequence::SelectStartOfDocument, TextAction::moveToBeginningOfDocument, true},
    {QKeySequence::MoveToEndOfDocument, TextAction::moveToEndOfDocument},
    {QKeySequence::SelectEndOfDocument, TextAction::moveToEndOfDocument, true},
    {QKeySequence::DeleteStartOfWord, TextAction::deleteWordBackward},
    {QKeySequence::DeleteEndOfWord, TextAction::deleteWordForward},
    {QKeySequence::Delete, TextAction::deleteForward},
    {QKeySequence::Cut, TextAction::cut},
    {QKeySequence::Copy, TextAction::copy},
    {QKeySequence::Paste, TextAction::paste},
};

// Keys that type nothing: arrows, function keys, the delete keys, Return, Tab,
// Escape. Only these are looked up among the desktop's bindings: a key that
// types a character (a letter with Ctrl above all) is a menu's or a key
// binding's, whatever the desktop binds to it.
constexpr bool isSpecialKey(char16_t c) {
  // Modifiers play no part in the test: Tab (0x09) passes it and the letter a (0x61) doesn't,
  // whatever is held down with them.
  return c < 0x20 || c == 0x7F || (c >= 0xF700 && c <= 0xF8FF);
}

// Gives nothing when the key types a character or no row matches, and standardActionForKeyEvent
// then goes on to its own fixed rules.
std::optional<StandardAction> desktopActionFor(char16_t c, std::uint64_t modifierFlags) {
  if (!isSpecialKey(c)) return std::nullopt;
  // The combination holds Shift, Ctrl, Alt and Meta only, as the bindings do.
  const QKeySequence pressed(keyCombination(c, modifierFlags));
  // Rows are tried in order and the first match wins, so a chord bound to two standard keys takes
  // the action of the earlier row. A desktop may bind several chords to one key; each of them
  // counts.
  for (const DesktopKey& k : kDesktopKeys)
    if (QKeySequence::keyBindings(k.key).contains(pressed))
      return StandardAction{k.action, k.extend};
  return std::nullopt;
}

}  // namespace

// Turns a key press into an action in three stages: the desktop's bindings, fixed rules for single
// keys, then four letters with Command. An empty result means the key has no standard action, and
// the caller must deal with it in another way.
std::optional<StandardAction> standardActionForKeyEvent(const KeyEvent& event) {
  // front() needs a string that isn't empty, so an event without characters leaves here.
  if (event.charactersIgnoringModifiers.isEmpty()) return std::nullopt;
  const char16_t c = event.charactersIgnoringModifiers.front().unicode();
  const std::uint64_t m = event.modifierFlags;
  // The desktop comes first because its chords overlap the rules below: where it binds
  // Shift+Delete to Cut, the switch would otherwise make that key a plain forward deletion.
  if (const auto desktop = desktopActionFor(c, m)) return desktop;

  // Keys the desktop's table leaves out.
  const bool shift = (m & modifier::shift) != 0;
  const bool command = (m & modifier::command) != 0;
  const bool option = (m & modifier::option) != 0;
  const bool control = (m & modifier::control) != 0;
  // Neither this flag nor the next tests Shift: shiftAtMost holds for the bare key and for Shift
  // alone, onlyCommand for Command with or without Shift.
  const bool shiftAtMost = !command && !option && !control;
  const bool onlyCommand = command && !option && !control;
  switch (c) {
    // An up or down arrow that got past the desktop's table acts only with Command; Shift then
    // extends the selection instead of moving the caret.
    case keychar::upArrow:
      if (onlyCommand) return StandardAction{TextAction::moveToBeginningOfParagraph, shift};
      return std::nullopt;
    case keychar::downArrow:
      if (onlyCommand) return StandardAction{TextAction::moveToEndOfParagraph, shift};
      return std::nullopt;
    // With Command, Option or Control held these keys give nothing here, so word deletion by key
    // comes from the desktop's table alone.
    case keychar::deleteBackward:
    case keychar::backspace:
      if (shiftAtMost) return StandardAction{TextAction::deleteBackward};
      return std::nullopt;
    case keychar::deleteCharacter:
      if (shiftAtMost) return StandardAction{TextAction::deleteForward};
      return std::nullopt;
    // Shift and Option don't change Return, which still inserts a newline. With Command or Control
    // it has no action, so it stays free for other uses.
    case keychar::carriageReturn:
    case keychar::enter:
    case keychar::newline:
      if (command || control) return std::nullopt;
      return StandardAction{TextAction::insertNewline};
    // Tab is stricter than Return: Option leaves it without an action too.
    case keychar::tab:
      if (command || control || option) return std::nullopt;
      return StandardAction{TextAction::insertTab};
    case keychar::backTab:
      if (command || control || option) return std::nullopt;
      return StandardAction{TextAction::insertBacktab};
    // Only Option is looked at; other modifiers held with Escape make no difference.
    case keychar::escape:
      return StandardAction{option ? TextAction::complete : TextAction::cancelOperation};
    default:
      break;
  }
  // Letters never reach the desktop's bindings, since isSpecialKey turns them away, so the
  // clipboard keys and Select All are matched here. Lowering the letter lets a capital through as
  // well: Command with V pastes with or without Shift.
  if (onlyCommand) {
    switch (QChar(c).toLower().unicode()) {
      case u'a':
        return StandardAction{TextAction::selectAll};
      case u'c':
        return StandardAction{TextAction::copy};
      case u'x':
        return StandardAction{TextAction::cut};
      case u'v':
        return StandardAction{TextAction::paste};
      default:
        break;
    }
  }
  return std::nullopt;
}

// --- movement ----------------------------------------------------------------

qsizetype TextView::destinationFor(TextAction action, qsizetype from, double* goalX) {
  // Only works out a position: the selections stay as they are, which lets moveSelections and
  // deleteSelections share the same rules. The goalX pointer matters to the vertical moves alone
  // and may be null.
  LayoutManager& lm = *m_layoutManager;
  const TextStorage& text = *m_storage;
  const qsizetype n = text.length();
  const ParagraphIndex& paragraphs = m_storage->paragraphs();
  switch (action) {
    case TextAction::moveLeft:
      return previousCharacterBoundary(from);
    case TextAction::moveRight:
      return nextCharacterBoundary(from);
    // By word within the paragraph: to the start of the word before, or the
    // end of the word after. At the paragraph's start or end the move goes
    // over the break alone, so a word deletion there joins the lines.
    case TextAction::moveWordLeft: {
      const qsizetype p = paragraphs.paragraphAt(from);
      const qsizetype start = paragraphs.start(p);
      // With "ab\ncd" a caret at 3 goes to 2, just before the break. In the first paragraph there
      // is no break to cross, so the caret stays at 0.
      if (from == start) {
        if (p == 0) return 0;
        qsizetype contentsEnd = 0;
        paragraphs.range(p - 1, &contentsEnd);
        return contentsEnd;
      }
      // Two passes: first over what isn't part of a word, then over the word itself. In "foo bar,"
      // a caret at 8 passes the comma, then the three letters, and stops at 4. Neither pass goes
      // beyond the paragraph's start.
      qsizetype i = from;
      while (i > start && !isWordCharacter(text.characterAt(i - 1))) --i;
      while (i > start && isWordCharacter(text.characterAt(i - 1))) --i;
      return i;
    }
    case TextAction::moveWordRight: {
      const qsizetype p = paragraphs.paragraphAt(from);
      qsizetype contentsEnd = 0;
      paragraphs.range(p, &contentsEnd);
      // At the end of the contents the move crosses the break to the next paragraph's start; in
      // the last paragraph it goes to the end of the text.
      if (from >= contentsEnd) return p + 1 < paragraphs.count() ? paragraphs.start(p + 1) : n;
      // The mirror image of the move to the left: in "foo bar" a caret at 3 passes the blank and
      // then the word, and stops at 7.
      qsizetype i = from;
      while (i < contentsEnd && !isWordCharacter(text.characterAt(i))) ++i;
      while (i < contentsEnd && isWordCharacter(text.characterAt(i))) ++i;
      return i;
    }
    case TextAction::moveToBeginningOfLine:
      return lm.lineFragmentForCharacter(from).characterRange.location;
    case TextAction::moveToEndOfLine: {
      const LineFragment line = lm.lineFragmentForCharacter(from);
      qsizetype contentsEnd = 0;
      const TextRange para = paragraphs.range(paragraphs.paragraphAt(from), &contentsEnd);
      qsizetype end = line.characterRange.end();
      // A paragraph's last line ends where its contents end, so the caret stays before the break.
      // When "hello world" wraps after the blank, the first line is {0, 6}; character 5 is the
      // blank, so the result is 5.
      if (end >= para.end()) {
        end = contentsEnd;
      } else if (end > line.characterRange.location &&
                 (text.characterAt(end - 1) == u' ' || text.characterAt(end - 1) == u'\t')) {
        // A wrapped line: stop before the blank it broke at, so the caret stays on this line.
        --end;
      }
      // Whichever branch was taken, the result doesn't fall before the line's own start.
      return std::max(end, line.characterRange.location);
    }
    case TextAction::moveToBeginningOfParagraph: {
      qsizetype p = paragraphs.paragraphAt(from);
      // A caret already at the start goes to the paragraph before, so pressing the key again keeps
      // climbing. In the first paragraph it stays where it is.
      if (paragraphs.start(p) == from && p > 0) --p;
      return paragraphs.start(p);
    }
    case TextAction::moveToEndOfParagraph: {
      qsizetype p = paragraphs.paragraphAt(from);
      qsizetype contentsEnd = 0;
      paragraphs.range(p, &contentsEnd);
      // As with the start: a caret already at the end takes the end of the next paragraph, and in
      // the last one it stays.
      if (contentsEnd == from && p + 1 < paragraphs.count()) paragraphs.range(p + 1, &contentsEnd);
      return contentsEnd;
    }
    case TextAction::moveToBeginningOfDocument:
      return 0;
    case TextAction::moveToEndOfDocument:
      return n;
    case TextAction::moveUp:
    case TextAction::moveDown:
    case TextAction::pageUp:
    case TextAction::pageDown: {
      const bool up = action == TextAction::moveUp || action == TextAction::pageUp;
      const double page = visibleRect().height();
      // How far from the caret the layout must reach: a caret height and one more for a line move,
      // with a visible page added for a page move. A page of 600 and a caret 16 high make 617.
      const double distance =
          (action == TextAction::pageUp || action == TextAction::pageDown ? page : 0) +
          lm.caretRectForCharacter(from).height() + 1;
      // The text between the caret and where it goes is laid out before the
      // caret is measured: a piece of a huge paragraph laid out on the way
      // would move the caret's line, and the place a page from it, otherwise.
      const QRectF caret = layoutAroundRange({from, 0}, up ? distance : 0, up ? 0 : distance);
      // A goal of zero or more is the x kept from an earlier vertical move; a negative one means
      // there is none, and the caret's own x starts it. Handing it back through goalX lets a caret
      // that crossed a short line return to its column on a longer one.
      const double x = goalX != nullptr && *goalX >= 0 ? *goalX : caret.left();
      if (goalX != nullptr) *goalX = x;
      // Line moves aim one unit beyond the caret's edge, to land in the neighbouring line. Page
      // moves aim from the caret's middle, one visible height away.
      double y = 0;
      if (action == TextAction::moveUp)
        y = caret.top() - 1;
      else if (action == TextAction::moveDown)
        y = caret.bottom() + 1;
      else if (action == TextAction::pageUp)
        y = caret.center().y() - page;
      else
        y = caret.center().y() + page;
      // Going up from a caret whose top is 0 gives y = -1, so the caret goes to the start of the
      // document. Below the used height it goes to the end in the same way.
      if (y < 0) return 0;
      if (y >= lm.usedRect().height()) return n;
      double fraction = 0;
      qsizetype index = lm.characterIndexForPoint({x, y}, &fraction);
      // Past the middle of a character the nearer caret position is the one after it. A paragraph
      // break is left out, because the position after it belongs to the next line.
      if (fraction > 0.5 && index < n &&
          !ParagraphIndex::isBreak(text.characterAt(index).unicode()))
        index = nextCharacterBoundary(index);
      return index;
    }
    default:
      return from;
  }
}

void TextView::moveSelections(TextAction action, bool extend) {
  // All destinations are worked out from the selections as they stand, and only then are these
  // replaced. With extend one end of each selection stays fixed; without it each selection becomes
  // a caret.
  const bool vertical = action == TextAction::moveUp || action == TextAction::moveDown ||
                        action == TextAction::pageUp || action == TextAction::pageDown;
  // A goal of -1 tells destinationFor that no x has been kept yet.
  double goal = vertical && m_goalX ? *m_goalX : -1;
  const bool page = action == TextAction::pageUp || action == TextAction::pageDown;
  // What shows at the top stays there while the pages are laid out.
  const std::optional<ShownLine> shown = page ? std::optional(shownLine()) : std::nullopt;
  std::vector<TextRange> next;
  qsizetype newAnchor = m_anchor;
  for (std::size_t i = 0; i < m_selections.size(); ++i) {
    const TextRange s = m_selections[i];
    // Selected text collapses to one of its edges without moving a character further: from {4, 3}
    // the left key gives 4 and the right key 7.
    if (!extend && s.length > 0 &&
        (action == TextAction::moveLeft || action == TextAction::moveRight)) {
      next.push_back({action == TextAction::moveLeft ? s.location : s.end(), 0});
      continue;
    }
    // For the first selection m_anchor names the end that stays: with {4, 3} and the anchor at 7,
    // the end at 4 moves. The other selections hold their location and move their end.
    const qsizetype fixed = i == 0 ? m_anchor : s.location;
    const qsizetype moving = (i == 0 ? (m_anchor == s.location ? s.end() : s.location) : s.end());
    double g = goal;
    // Without extend, selected text is left from the edge that faces the move: from {4, 3} a move
    // up starts at 4 and a move down at 7.
    const qsizetype to =
        destinationFor(action,
                       extend || s.length == 0 ? moving
                       : (action == TextAction::moveLeft || action == TextAction::moveUp ||
                          action == TextAction::pageUp || action == TextAction::moveWordLeft ||
                          action == TextAction::moveToBeginningOfLine ||
                          action == TextAction::moveToBeginningOfParagraph)
                           ? s.location
                           : s.end(),
                       vertical ? &g : nullptr);
    // The first selection's x becomes the goal, which is stored below for the next vertical move.
    if (i == 0 && vertical) goal = g;
    if (extend) {
      next.push_back(rangeBetween(fixed, to));
      if (i == 0) newAnchor = fixed;
    } else {
      next.push_back({to, 0});
      if (i == 0) newAnchor = to;
    }
  }
  // Laying out pages in the loop can shift the text that was at the top. movedSince supplies that
  // shift, so the view scrolls by one visible height from what was really showing.
  if (shown) {
    const double height = visibleRect().height();
    scrollPoint({0, visibleRect().top() + movedSince(*shown) +
                        (action == TextAction::pageUp ? -height : height)});
  }
  setSelectedRanges(std::move(next));
  m_anchor = newAnchor;
  // The goal lives only through a run of vertical moves; after a different move the next one
  // starts from the caret's own x again.
  m_goalX = vertical ? std::optional<double>(goal) : std::nullopt;
  // The end away from the anchor is the one that moved, so that end is brought into view, not the
  // whole selection.
  const TextRange first = m_selections.front();
  scrollRangeToVisible({m_anchor == first.location ? first.end() : first.location, 0});
}

// --- deletion and commands ---------------------------------------------------

void TextView::deleteSelections(TextAction action) {
  // A selection with text is deleted as it stands, whatever the action; only a bare caret needs
  // the action to tell how far the deletion reaches.
  std::vector<TextRange> ranges;
  for (const TextRange& s : m_selections) {
    if (s.length > 0) {
      ranges.push_back(s);
      continue;
    }
    qsizetype from = s.location, to = s.location;
    switch (action) {
      case TextAction::deleteBackward:
        from = previousCharacterBoundary(s.location);
        break;
      case TextAction::deleteForward:
        to = nextCharacterBoundary(s.location);
        break;
      case TextAction::deleteWordBackward:
        from = destinationFor(TextAction::moveWordLeft, s.location, nullptr);
        break;
      case TextAction::deleteWordForward:
        to = destinationFor(TextAction::moveWordRight, s.location, nullptr);
        break;
      case TextAction::deleteToBeginningOfLine:
        from = destinationFor(TextAction::moveToBeginningOfLine, s.location, nullptr);
        // At the line's start there is nothing to its left on the line, so one character before it
        // goes instead, and pressing the key again carries on into the line above.
        if (from == to) from = previousCharacterBoundary(s.location);
        break;
      default:
        break;
    }
    // A caret with nothing to delete on that side, such as Backspace at position 0, adds no range.
    if (to > from) ranges.push_back({from, to - from});
  }
  // Neighbouring carets may reach into each other's deletion.
  std::sort(ranges.begin(), ranges.end(),
            [](const TextRange& a, const TextRange& b) { return a.location < b.location; });
  // Ranges that overlap or touch become one, so no character is deleted twice. In "foo bar" carets
  // at 6 and 7 that delete a word backward give {4, 2} and {4, 3}, which merge into {4, 3}. The
  // sort matters, as each range is compared with the last merged one only.
  std::vector<TextRange> merged;
  for (const TextRange& r : ranges) {
    if (!merged.empty() && r.location <= merged.back().end())
      merged.back() = unionRange(merged.back(), r);
    else
      merged.push_back(r);
  }
  replaceRanges(std::move(merged), QString());
}

// Carries out what standardActionForKeyEvent names. The extendSelection flag counts for the
// movement actions alone.
void TextView::doCommand(TextAction action, bool extendSelection) {
  switch (action) {
    case TextAction::moveLeft:
    case TextAction::moveRight:
    case TextAction::moveUp:
    case TextAction::moveDown:
    case TextAction::moveWordLeft:
    case TextAction::moveWordRight:
    case TextAction::moveToBeginningOfLine:
    case TextAction::moveToEndOfLine:
    case TextAction::moveToBeginningOfParagraph:
    case TextAction::moveToEndOfParagraph:
    case TextAction::moveToBeginningOfDocument:
    case TextAction::moveToEndOfDocument:
    case TextAction::pageUp:
    case TextAction::pageDown:
      moveSelections(action, extendSelection);
      // The primary selection follows only moves that extend, since a plain move leaves carets and
      // no text to offer.
      if (extendSelection) placeSelectionInPrimary();
      break;
    case TextAction::deleteBackward:
    case TextAction::deleteForward:
    case TextAction::deleteWordBackward:
    case TextAction::deleteWordForward:
    case TextAction::deleteToBeginningOfLine:
      deleteSelections(action);
      break;
    case TextAction::insertNewline:
      insertText(QStringLiteral("\n"));
      break;
    case TextAction::insertTab:
      insertText(QStringLiteral("\t"));
      break;
    case TextAction::insertBacktab:
      break;
    case TextAction::selectAll:
      setSelectedRange({0, m_storage->length()});
      placeSelectionInPrimary();
      break;
    case TextAction::selectWord: {
      std::vector<TextRange> ranges;
      for (const TextRange& s : m_selections) {
        const TextRange a = wordRangeAt(s.location);
        // The last selected character is looked up, not the position after it: in "foo bar baz"
        // the selection {4, 3} ends at 7, which is the blank, while 6 is still in bar.
        ranges.push_back(s.length > 0 ? unionRange(a, wordRangeAt(s.end() - 1)) : a);
      }
      setSelectedRanges(std::move(ranges));
      placeSelectionInPrimary();
      break;
    }
    case TextAction::selectParagraph: {
      std::vector<TextRange> ranges;
      // For a caret s.end() - 1 lies one position too early: it would be -1 at the start of the
      // text, or the paragraph before. The maximum holds it at the caret. A selection that ends
      // just after a break doesn't take in the next paragraph.
      for (const TextRange& s : m_selections)
        ranges.push_back(unionRange(paragraphRangeAt(s.location),
                                    paragraphRangeAt(std::max(s.end() - 1, s.location))));
      setSelectedRanges(std::move(ranges));
      placeSelectionInPrimary();
      break;
    }
    case TextAction::cancelOperation:
      // Escape acts only while the completion list is open; otherwise this command changes
      // nothing.
      if (isCompleting()) finishCompletion(textmovement::cancel, true);
      break;
    case TextAction::complete:
      complete();
      break;
    case TextAction::copy:
      copy();
      break;
    case TextAction::cut:
      cut();
      break;
    case TextAction::paste:
      paste();
      break;
  }
}

// --- clipboard ---------------------------------------------------------------

void TextView::copy() {
  // The selections, one per line, as plain text and as HTML.
  AttributedString copied;
  for (const TextRange& s : m_selections) {
    if (s.length <= 0) continue;
    // The newline goes between pieces only, so there is none before the first or after the last.
    if (copied.length() > 0) copied.append(u"\n", {});
    copied.replaceCharacters({copied.length(), 0}, m_storage->attributedSubstring(s));
  }
  // With nothing but carets the pasteboard keeps what it held.
  if (copied.length() == 0) return;
  writeAttributedString(Pasteboard::general(), copied);
}

void TextView::cut() {
  // The copy must come first, while the selected text is still in the storage.
  copy();
  std::vector<TextRange> ranges;
  // Carets are left out, so cutting takes only selected text and not a neighbouring character.
  for (const TextRange& s : m_selections)
    if (s.length > 0) ranges.push_back(s);
  replaceRanges(std::move(ranges), QString());
}

void TextView::paste() { pasteFromPasteboard(Pasteboard::general()); }

// The qualified name calls this class's own version, which reads plain text, even where a subclass
// overrides pasteFromPasteboard.
void TextView::pasteAsPlainText() { TextView::pasteFromPasteboard(Pasteboard::general()); }

void TextView::pasteFromPasteboard(Pasteboard& board) {
  const QString text = board.string();
  // A board without text leaves the selection alone; inserting an empty string could otherwise
  // delete it.
  if (!text.isEmpty()) insertText(text);
}

void TextView::placeSelectionInPrimary() {
  if (m_primarySelection == nullptr) return;
  std::vector<TextRange> ranges;
  qsizetype length = 0;
  for (const TextRange& s : m_selections) {
    if (s.length <= 0) continue;
    ranges.push_back(s);
    length += s.length;
  }
  // When the selection shrinks to carets, the primary selection keeps the text offered last.
  if (ranges.empty()) return;
  // The ranges are captured by value, because the lazy provider may run long after m_selections
  // has changed. How a piece is read is left to the caller: from the storage now, or from the
  // snapshot later.
  const auto join = [ranges](const auto& piece) {
    QString text;
    for (const TextRange& s : ranges) {
      if (!text.isEmpty()) text += u'\n';
      text += piece(s);
    }
    return text;
  };
  // A short selection is copied; a long one, made again at each key that
  // extends it, only when a program asks for it: from a snapshot of the text
  // (shared, not copied, until the text changes).
  constexpr qsizetype kCopiedLength = 1 << 16;
  // The limit counts selected characters without the newlines between them: 65536 are still copied
  // at once, 65537 are offered lazily.
  if (length <= kCopiedLength) {
    m_primarySelection->clearContents();
    m_primarySelection->setString(join([this](TextRange s) { return m_storage->substring(s); }));
    return;
  }
  // This provider captures no view pointer, only the ranges and the string they were taken from,
  // so the two still fit each other after later edits.
  m_primarySelection->setLazyString([join, text = m_storage->string()] {
    return join([&text](TextRange s) { return text.mid(s.location, s.length); });
  });
}

}  // namespace platform
