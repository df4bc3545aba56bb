// text_view_input.cpp: the text view's events: keys, input-method
// composition, mouse selection, focus, and drag and drop.
#include <QApplication>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QUrl>
#include <algorithm>
#include <utility>

#include "platform/text/text_view.h"
#include "platform/text/text_view_p.h"
#include "platform/widgets/gui_key_event.h"
#include "platform/widgets/workspace.h"

namespace platform {

namespace {

// Private-use key characters (arrows, function keys) and control characters
// type nothing.
QString typedText(const QString& characters) {
  QString out;
  for (QChar c : characters) {
    const char16_t u = c.unicode();
    // Return (0x0D) and Tab (0x09) fall below 0x20, so such keys take effect through a standard
    // action and not as typed text. Surrogates lie outside the skipped ranges, so a character made
    // of two code units passes whole.
    if (u < 0x20 || u == 0x7F || (u >= 0xF700 && u <= 0xF8FF)) continue;
    out += c;
  }
  return out;
}

}  // namespace

using textview::rangeBetween;

// --- keys --------------------------------------------------------------------

void TextView::keyDown(const KeyEvent& event) { interpretKeyEvent(event); }

void TextView::interpretKeyEvent(const KeyEvent& event) {
  // Bound keys are looked up before the modifier test below. The other way round, an action bound
  // to a Command or Control chord would be dropped.
  if (const auto action = standardActionForKeyEvent(event)) {
    doCommand(action->action, action->extendSelection);
    return;
  }
  // A chord with no action bound to it must not type its letter. Shift passes, as it is part of
  // ordinary typing.
  if ((event.modifierFlags & (modifier::command | modifier::control)) != 0) return;
  const QString text = typedText(event.characters);
  if (!text.isEmpty()) insertText(text);
}

// --- composition -------------------------------------------------------------

void TextView::setMarkedText(const QString& text, TextRange selected, TextRange replacementRange) {
  if (!m_editable || m_storage == nullptr) return;
  // An explicit range wins. Otherwise each update replaces the previous composition, and a new
  // composition starts over the first selection. With {5, 2} marked, setting "abc" replaces
  // offsets 5 to 7 and leaves {5, 3} marked.
  const TextRange target = !replacementRange.isNotFound() ? replacementRange
                           : hasMarkedText()              ? m_marked
                                                          : m_selections.front();
  // A refusal returns before anything has changed, so text, mark and selection stay as they were.
  if (!shouldChangeTextInRanges({target}, {text})) return;
  m_inEdit = true;
  m_storage->beginEditing();
  replaceCharacters(target, text);
  m_storage->endEditing();
  m_inEdit = false;
  // Empty text ends the composition, so hasMarkedText() must not go on seeing a zero-length mark.
  m_marked = text.isEmpty() ? kNotFoundRange : TextRange{target.location, text.size()};
  // `selected` counts from the start of the new text, not of the storage. Both parts are clamped
  // to it: for "abc" at 5, {2, 5} becomes {7, 1}.
  const qsizetype at = std::clamp<qsizetype>(selected.location, 0, text.size());
  setSelectedRange(
      {target.location + at, std::clamp<qsizetype>(selected.length, 0, text.size() - at)});
  didChangeText();
  viewport()->update();
}

// The composed text stays in the storage as ordinary text; the mark alone is dropped, and the
// repaint shows it.
void TextView::unmarkText() {
  if (!hasMarkedText()) return;
  m_marked = kNotFoundRange;
  viewport()->update();
}

void TextView::inputMethodEvent(QInputMethodEvent* event) {
  if (!m_editable) {
    event->ignore();
    return;
  }
  // One event may both commit text and start a new composition. The commit goes in first, so that
  // the new preedit text follows it.
  const QString commit = event->commitString();
  const QString preedit = event->preeditString();
  TextRange replacement = kNotFoundRange;
  // The start is relative to the caret and may be negative: caret 10, start -3 and length 3 give
  // {7, 3}. While a composition is open the event's replacement is not used.
  if (event->replacementLength() > 0 && !hasMarkedText()) {
    const qsizetype caret = m_selections.front().location;
    replacement = {std::max<qsizetype>(caret + event->replacementStart(), 0),
                   event->replacementLength()};
  }
  // The last case is a cancelled composition: nothing is committed and no preedit is left, yet the
  // marked text has to go, so an empty string is inserted.
  if (!commit.isEmpty() || !replacement.isNotFound() || (preedit.isEmpty() && hasMarkedText()))
    insertText(commit, replacement);
  if (!preedit.isEmpty()) {
    // Without a Cursor attribute the caret goes to the end of the preedit text.
    qsizetype cursor = preedit.size();
    for (const QInputMethodEvent::Attribute& a : event->attributes())
      if (a.type == QInputMethodEvent::Cursor) cursor = a.start;
    setMarkedText(preedit, {cursor, 0});
  }
  event->accept();
}

QVariant TextView::inputMethodQuery(Qt::InputMethodQuery query) const {
  auto* self = const_cast<TextView*>(this);
  const TextRange s = m_selections.front();
  // The text and offsets given to the input method are relative to this paragraph, so the three
  // answers must change together. With the paragraph at 100 and the selection {104, 3}, the anchor
  // is 4 and the cursor 7.
  const TextRange para = m_storage->paragraphRange(s.location);
  switch (query) {
    case Qt::ImEnabled:
      return m_editable;
    case Qt::ImCursorRectangle: {
      const QRectF caret =
          self->m_layoutManager->caretRectForCharacter(s.end()).translated(textContainerOrigin());
      // The rectangle is asked for in the widget's coordinates, so the viewport's own offset
      // inside the scroll area is added last.
      const QRectF r(boundsToViewport(caret.topLeft()), boundsToViewport(caret.bottomRight()));
      return r.translated(viewport()->pos());
    }
    case Qt::ImFont:
      return m_font.toQFont();
    case Qt::ImCursorPosition:
      return int(s.end() - para.location);
    case Qt::ImAnchorPosition:
      return int(s.location - para.location);
    case Qt::ImSurroundingText:
      return m_storage->substring(para);
    case Qt::ImCurrentSelection:
      return m_storage->substring(s);
    case Qt::ImHints:
      return int(Qt::ImhMultiLine);
    default:
      return QAbstractScrollArea::inputMethodQuery(query);
  }
}

// --- mouse -------------------------------------------------------------------

qsizetype TextView::insertionIndexForViewportPoint(QPointF point) {
  const QPointF p = viewportToBounds(point) - textContainerOrigin();
  double fraction = 0;
  qsizetype index = m_layoutManager->characterIndexForPoint(p, &fraction);
  const TextStorage& text = *m_storage;
  // A point past the middle of a character means the place after it. A paragraph break is
  // excepted: stepping over it would put the caret at the start of the next paragraph.
  // nextCharacterBoundary keeps the result from splitting a character of several code units.
  if (fraction > 0.5 && index < text.length() &&
      !ParagraphIndex::isBreak(text.characterAt(index).unicode()))
    index = nextCharacterBoundary(index);
  return index;
}

qsizetype TextView::linkIndexForViewportPoint(QPointF point) {
  const QPointF p = viewportToBounds(point) - textContainerOrigin();
  const qsizetype index = m_layoutManager->characterIndexForPoint(p);
  if (index < 0 || index >= m_storage->length()) return -1;
  if (!m_storage->attribute(attr::link, index).isValid()) return -1;
  // The layout can give a character index for a point beside the text, so the point must also lie
  // in that character's rectangle to count as on the link.
  for (const QRectF& rect : m_layoutManager->selectionRectsForCharacterRange({index, 1}))
    if (rect.contains(p)) return index;
  return -1;
}

bool TextView::clickedOnLink(const QVariant& link, qsizetype index) {
  // The handler goes first, and its true ends the matter; on false the link is opened here.
  if (m_linkClickHandler && m_linkClickHandler(link, index)) return true;
  const QUrl url = link.canConvert<QUrl>() && link.typeId() == QMetaType::QUrl
                       ? link.toUrl()
                       : QUrl(link.toString().trimmed(), QUrl::StrictMode);
  // Text without a scheme, such as "page.html", is not opened.
  if (!url.isValid() || url.scheme().isEmpty()) return false;
  return openUrl(url);
}

void TextView::selectWithGranularity(qsizetype anchorIndex, qsizetype index,
                                     Granularity granularity, bool add) {
  TextRange a{anchorIndex, 0}, b{index, 0};
  if (granularity == Granularity::word) {
    a = wordRangeAt(anchorIndex);
    b = wordRangeAt(index);
  } else if (granularity == Granularity::paragraph) {
    a = paragraphRangeAt(anchorIndex);
    b = paragraphRangeAt(index);
  }
  // The result covers the whole unit at both ends. A word drag from {6, 5} back into {0, 5}
  // selects {0, 11}.
  const TextRange r = unionRange(a, b);
  // Added ranges start again from the selection saved at the press, so the ranges of earlier moves
  // in the same drag do not pile up.
  std::vector<TextRange> ranges = add ? m_dragBase : std::vector<TextRange>{};
  ranges.push_back(r);
  setSelectedRanges(std::move(ranges));
  // The anchor is the end away from the pointer: in a drag backwards that is the end of the range,
  // so the word first pressed stays selected.
  if (!add) m_anchor = index >= anchorIndex ? r.location : r.end();
}

void TextView::mousePressEvent(QMouseEvent* event) {
  // A middle click pastes the primary selection at the click, as one edit.
  if (event->button() == Qt::MiddleButton && m_primarySelection != nullptr && m_editable) {
    setFocus(Qt::MouseFocusReason);
    if (isCompleting()) finishCompletion(textmovement::other, false);
    m_goalX.reset();
    // The selection is collapsed at the click first, because the paste is given no position of its
    // own.
    setSelectedRange({insertionIndexForViewportPoint(event->position()), 0});
    m_anchor = m_selections.front().location;
    pasteFromPasteboard(*m_primarySelection);
    event->accept();
    return;
  }
  if (event->button() != Qt::LeftButton) {
    QAbstractScrollArea::mousePressEvent(event);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  if (isCompleting()) finishCompletion(textmovement::other, false);
  // Measured after any completion has finished, so the index fits the text as it then stands.
  const qsizetype index = insertionIndexForViewportPoint(event->position());
  const std::uint64_t flags = modifierFlagsFromQt(event->modifiers());
  // Qt has no triple-click event: the third press arrives as a plain one and is recognised by its
  // time and distance from the double click. An offset of (2, 3) sums to 5 and counts; (3, 3) does
  // not.
  const bool triple = m_lastDoubleClick.isValid() &&
                      m_lastDoubleClick.elapsed() < QApplication::doubleClickInterval() &&
                      (event->position() - m_lastDoubleClickPos).manhattanLength() < 6;
  m_goalX.reset();
  // Just a plain press can begin a link click; mouseReleaseEvent compares this index with the one
  // under the release.
  m_pressedLink = flags == 0 && !triple ? linkIndexForViewportPoint(event->position()) : -1;
  m_dragging = true;
  m_dragAdds = (flags & modifier::command) != 0;
  m_dragBase = m_dragAdds ? m_selections : std::vector<TextRange>{};
  if (triple) {
    // Without this a quick fourth press would count as another triple click.
    m_lastDoubleClick.invalidate();
    m_dragGranularity = Granularity::paragraph;
    m_dragAnchor = index;
    selectWithGranularity(index, index, m_dragGranularity, m_dragAdds);
    return;
  }
  m_dragGranularity = Granularity::character;
  // Shift extends from the existing anchor, and a drag that follows keeps the same fixed end. With
  // the anchor at 10, a click at 4 selects {4, 6} and the anchor remains 10.
  if ((flags & modifier::shift) != 0) {
    m_dragAnchor = m_anchor;
    const qsizetype fixed = m_anchor;
    setSelectedRanges({rangeBetween(fixed, index)});
    m_anchor = fixed;
    return;
  }
  m_dragAnchor = index;
  // A Command click keeps the present ranges and adds an insertion point.
  if (m_dragAdds) {
    std::vector<TextRange> ranges = m_selections;
    ranges.push_back({index, 0});
    setSelectedRanges(std::move(ranges));
  } else {
    setSelectedRange({index, 0});
  }
}

void TextView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const qsizetype index = insertionIndexForViewportPoint(event->position());
  // Starts the interval in which mousePressEvent takes the next press as a triple click.
  m_lastDoubleClick.start();
  m_lastDoubleClickPos = event->position();
  m_dragging = true;
  m_dragGranularity = Granularity::word;
  m_dragAnchor = index;
  // Qt sends the second press here instead of to mousePressEvent, so m_dragAdds and m_dragBase
  // still hold what the first press stored.
  selectWithGranularity(index, index, m_dragGranularity, m_dragAdds);
}

void TextView::mouseMoveEvent(QMouseEvent* event) {
  if (!m_dragging || (event->buttons() & Qt::LeftButton) == 0) return;
  const QPointF pos = event->position();
  // Outside the viewport each move scrolls by the distance past the edge: y = -15 scrolls up by
  // 15. The index is taken afterwards, so the selection reaches the text just revealed.
  if (pos.y() < 0)
    verticalScrollBar()->setValue(verticalScrollBar()->value() + int(pos.y()));
  else if (pos.y() > viewport()->height())
    verticalScrollBar()->setValue(verticalScrollBar()->value() +
                                  int(pos.y() - viewport()->height()));
  const qsizetype index = insertionIndexForViewportPoint(pos);
  if (m_dragGranularity == Granularity::character && !m_dragAdds) {
    const qsizetype fixed = m_dragAnchor;
    setSelectedRanges({rangeBetween(fixed, index)});
    m_anchor = fixed;
  } else {
    selectWithGranularity(m_dragAnchor, index, m_dragGranularity, m_dragAdds);
  }
}

void TextView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The primary selection is set once, when the drag ends, and not at each move.
  if (std::exchange(m_dragging, false)) placeSelectionInPrimary();
  // Cleared whether or not the link is followed, so a later release cannot act on an old press.
  const qsizetype link = std::exchange(m_pressedLink, -1);
  // A click that ends on the link character it began on follows the link.
  if (link >= 0 && selectedRange().length == 0 &&
      linkIndexForViewportPoint(event->position()) == link)
    clickedOnLink(m_storage->attribute(attr::link, link), link);
}

// --- focus and events --------------------------------------------------------

void TextView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  // The caret is shown at once instead of waiting for the first blink.
  m_caretOn = true;
  m_blink.start();
  viewport()->update();
}

void TextView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  m_blink.stop();
  viewport()->update();
}

// With false Qt does not use Tab and Backtab to move the focus, and they reach keyPressEvent.
bool TextView::focusNextPrevChild(bool) { return false; }

bool TextView::event(QEvent* event) {
  // Accepting the override makes Qt deliver the key to keyPressEvent instead of firing a shortcut
  // on the same keys, so the editing actions win while the view has focus.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (standardActionForKeyEvent(keyEventFromQt(*key))) {
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void TextView::keyPressEvent(QKeyEvent* event) {
  // An open completion list sees the keys first; the cases that return keep their key from the
  // text.
  if (isCompleting()) {
    const int row = m_completionList->currentRow();
    switch (event->key()) {
      case Qt::Key_Up:
      case Qt::Key_Down: {
        const int count = m_completionList->count();
        // The row stops at both ends and does not wrap: in a list of 5, Down on row 4 stays there.
        const int next =
            event->key() == Qt::Key_Up ? std::max(row - 1, 0) : std::min(row + 1, count - 1);
        m_completionList->setCurrentRow(next);
        return;
      }
      case Qt::Key_Return:
      case Qt::Key_Enter:
        finishCompletion(textmovement::returnKey, true);
        return;
      case Qt::Key_Tab:
        finishCompletion(textmovement::tab, true);
        return;
      case Qt::Key_Backtab:
        finishCompletion(textmovement::backtab, true);
        return;
      case Qt::Key_Escape:
        finishCompletion(textmovement::cancel, true);
        return;
      case Qt::Key_Left:
        finishCompletion(textmovement::left, true);
        return;
      case Qt::Key_Right:
        finishCompletion(textmovement::right, true);
        return;
      default:
        // Other keys close the list and then go on to the normal handling below, so a typed letter
        // is not lost.
        finishCompletion(textmovement::other, false);
        break;
    }
  }
  const KeyEvent key = keyEventFromQt(*event);
  if (key.isModifierKeyOnly) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  keyDown(key);
  event->accept();
}

// --- drop --------------------------------------------------------------------

bool TextView::concludeDragOperation(const QMimeData& data) {
  QString text;
  // URLs come before text, as dragged files may offer both. Local files become plain paths, one to
  // a line.
  if (data.hasUrls()) {
    QStringList urls;
    for (const QUrl& url : data.urls())
      urls << (url.isLocalFile() ? url.toLocalFile() : url.toString());
    text = urls.join(u'\n');
  } else if (data.hasText()) {
    text = data.text();
  }
  if (text.isEmpty()) return false;
  insertText(text);
  return true;
}

void TextView::dragEnterEvent(QDragEnterEvent* event) {
  // Qt sends no moves or drop for a drag refused on entry, so the later handlers rely on this test
  // of m_editable.
  if (m_editable && event->mimeData() != nullptr &&
      (event->mimeData()->hasText() || event->mimeData()->hasUrls()))
    event->acceptProposedAction();
}

void TextView::dragMoveEvent(QDragMoveEvent* event) {
  const qsizetype index = insertionIndexForViewportPoint(event->position());
  // Moves within one insertion point need no repaint.
  if (index != m_dropIndex) {
    m_dropIndex = index;
    viewport()->update();
  }
  event->acceptProposedAction();
}

void TextView::dragLeaveEvent(QDragLeaveEvent*) {
  m_dropIndex = -1;
  viewport()->update();
}

void TextView::dropEvent(QDropEvent* event) {
  const qsizetype index = insertionIndexForViewportPoint(event->position());
  m_dropIndex = -1;
  // insertText works at the selection, so it is moved to the drop point before the data is read.
  setSelectedRange({index, 0});
  if (event->mimeData() != nullptr && concludeDragOperation(*event->mimeData()))
    event->acceptProposedAction();
  viewport()->update();
}

}  // namespace platform
