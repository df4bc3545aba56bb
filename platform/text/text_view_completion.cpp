// text_view_completion.cpp: the completion list of the text view, opened
// at the caret and driven by the keys while it is open.
#include <QListWidget>
#include <algorithm>

#include "platform/text/text_view.h"

namespace platform {

// --- completion --------------------------------------------------------------

TextRange TextView::completionRangeForPartialWordRange(TextRange range) { return range; }

// Offers no words, and complete() then returns without opening a list.
QStringList TextView::completionsForPartialWordRange(TextRange, int*) { return {}; }

// Calls that aren't final come from moving through the list, and they leave the text alone. A
// final call inserts the word over the range for Return, Tab or Backtab; after a cancel the text
// stays as it was.
void TextView::insertCompletion(const QString& word, TextRange range, int movement, bool isFinal) {
  if (!isFinal) return;
  if (movement == textmovement::returnKey || movement == textmovement::tab ||
      movement == textmovement::backtab)
    insertText(word, range);
}

bool TextView::isCompleting() const {
  // The list is kept after it closes, so a pointer alone doesn't tell; it must also be visible.
  return m_completionList != nullptr && m_completionList->isVisible();
}

void TextView::complete() {
  if (!m_editable || m_storage == nullptr) return;
  const TextRange range = completionRangeForPartialWordRange(rangeForUserCompletion());
  if (range.isNotFound() || range.end() > m_storage->length()) return;
  int index = 0;
  const QStringList words = completionsForPartialWordRange(range, &index);
  if (words.isEmpty()) return;
  // Kept for as long as the list is open: the row handler and finishCompletion both read them.
  m_completionRange = range;
  m_completionOriginal = m_storage->string().mid(range.location, range.length);
  if (m_completionList == nullptr) {
    m_completionList = new QListWidget(viewport());
    // The keyboard focus stays with the text view, which goes on receiving the keys.
    m_completionList->setFocusPolicy(Qt::NoFocus);
    connect(m_completionList, &QListWidget::currentRowChanged, this, [this](int row) {
      if (row >= 0 && isCompleting())
        insertCompletion(m_completionList->item(row)->text(), m_completionRange,
                         textmovement::other, false);
    });
    connect(m_completionList, &QListWidget::itemActivated, this,
            [this](QListWidgetItem*) { finishCompletion(textmovement::returnKey, true); });
  }
  {
    // Without the blocker, refilling a list that is still open could report row changes and call
    // insertCompletion for them.
    const QSignalBlocker block(m_completionList);
    m_completionList->clear();
    m_completionList->addItems(words);
  }
  const QRectF caret =
      m_layoutManager->caretRectForCharacter(range.end()).translated(textContainerOrigin());
  // At most eight rows show at once; the list scrolls to the others.
  const int rows = std::min<int>(int(words.size()), 8);
  const QSize size(240,
                   rows * m_completionList->sizeHintForRow(0) + 2 * m_completionList->frameWidth());
  m_completionList->setGeometry(completionListFrame(
      QRectF(boundsToViewport(caret.topLeft()), boundsToViewport(caret.bottomLeft())).toRect(),
      size, viewport()->size()));
  m_completionList->show();
  m_completionList->raise();
  // Comes after show(), because the row handler ignores changes while isCompleting() is false.
  if (index >= 0 && index < words.size()) m_completionList->setCurrentRow(index);
}

// With an area 300 high, a caret from 270 to 289 and a list 100 high, below is 292 and the list
// would end at 392. There is more room above, so it goes to 168. Sideways it is pushed left to
// fit, but not beyond 0.
QRect TextView::completionListFrame(QRect caret, QSize list, QSize area) {
  constexpr int gap = 2;
  const int below = caret.bottom() + 1 + gap;
  const int above = caret.top() - gap - list.height();
  // Below the caret while it fits there; else above, where there is more room.
  int y = below;
  if (below + list.height() > area.height() && caret.top() - gap > area.height() - below)
    y = std::max(above, 0);
  const int x = std::max(0, std::min(caret.left(), area.width() - list.width()));
  return QRect(QPoint(x, y), list);
}

void TextView::finishCompletion(int movement, bool isFinal) {
  if (!isCompleting()) return;
  const int row = m_completionList->currentRow();
  // With no row chosen the text that stood in the range is passed on.
  const QString word = row >= 0 ? m_completionList->item(row)->text() : m_completionOriginal;
  const TextRange range = m_completionRange;
  // The list is hidden and the stored range cleared before the insertion, so code that runs during
  // it finds completion already over. The word and the range were copied for this reason.
  m_completionList->hide();
  m_completionRange = kNotFoundRange;
  insertCompletion(word, range, movement, isFinal);
}

}  // namespace platform
