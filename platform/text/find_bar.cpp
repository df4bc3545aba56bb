/*
 * Builds a search bar whose two fields and buttons find and replace plain text in a client text
 * view. Button clicks, typed characters and filtered key presses all end in the same few find and
 * replace methods. The bar stores no list of matches: each search reads the field and the view's
 * text afresh, and the view's selection serves as the current position. A find therefore moves the
 * selection, and a replace acts on it only if it still matches.
 */
#include "platform/text/find_bar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/text/text_view.h"

namespace platform {

FindBar::FindBar(QWidget* parent)
    : QWidget(parent),
      m_findField(new QLineEdit),
      m_replaceField(new QLineEdit),
      m_matchCase(new QCheckBox(tr("Match Case"))) {
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(4, 2, 4, 2);
  rows->setSpacing(2);

  auto* findRow = new QHBoxLayout;
  m_findField->setPlaceholderText(tr("Find"));
  m_findField->setClearButtonEnabled(true);
  findRow->addWidget(m_findField, 1);
  m_findField->setMinimumWidth(minimumFieldWidth());
  // A click leaves the keys in the field; Tab reaches the box.
  m_matchCase->setFocusPolicy(Qt::TabFocus);
  findRow->addWidget(m_matchCase);
  auto addButton = [this](QHBoxLayout* row, const QString& title, auto slot) {
    auto* button = new QPushButton(title);
    // Without focus on click, the keyboard stays in the field, so Return keeps searching after a
    // button was used.
    button->setFocusPolicy(Qt::NoFocus);
    row->addWidget(button);
    connect(button, &QPushButton::clicked, this, slot);
    return button;
  };
  QPushButton* previous = addButton(findRow, tr("Previous"), [this] { findPrevious(); });
  QPushButton* next = addButton(findRow, tr("Next"), [this] { findNext(); });
  QPushButton* done = addButton(findRow, tr("Done"), [this] { emit closeRequested(); });
  // Match Case has no key of its own: it goes last.
  m_findButtons = {m_matchCase, next, done, previous};
  rows->addLayout(findRow);

  // Created without a parent; adding it to the layout below gives it one.
  m_replaceRow = new QWidget;
  auto* replaceRow = new QHBoxLayout(m_replaceRow);
  replaceRow->setContentsMargins(0, 0, 0, 0);
  m_replaceField->setPlaceholderText(tr("Replace"));
  m_replaceField->setMinimumWidth(minimumFieldWidth());
  replaceRow->addWidget(m_replaceField, 1);
  QPushButton* replaceOne = addButton(replaceRow, tr("Replace"), [this] { replaceAndFind(); });
  QPushButton* all = addButton(replaceRow, tr("All"), [this] { replaceAll(); });
  m_replaceButtons = {all, replaceOne};
  rows->addWidget(m_replaceRow);
  m_replaceRow->hide();

  // textEdited fires for the user's typing only, so setFindString() does not start a search or
  // move the selection.
  connect(m_findField, &QLineEdit::textEdited, this, [this] { searchIncrementally(); });
  m_findField->installEventFilter(this);
  m_replaceField->installEventFilter(this);
  setTabOrder(m_findField, m_matchCase);
  setTabOrder(m_matchCase, m_replaceField);
  setFocusProxy(m_findField);
}

FindBar::~FindBar() = default;

int FindBar::minimumFieldWidth() const { return 18 * fontMetrics().averageCharWidth(); }

QSize FindBar::minimumSizeHint() const {
  // Buttons give way, so only the field and the margins bound the width.
  const QMargins margins = layout()->contentsMargins();
  return {minimumFieldWidth() + margins.left() + margins.right(),
          QWidget::minimumSizeHint().height()};
}

void FindBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitButtons();
}

// Shows the buttons that fit beside a field of minimum width. The button vectors are ordered by
// need, not by screen position, so their order decides what disappears first. With 300 available,
// a field of 126, spacing 6 and buttons of 80, 50 and 60, the running sum is 212, 268, 334: the
// third button is hidden.
void FindBar::fitButtons() {
  const QMargins margins = layout()->contentsMargins();
  const int available = width() - margins.left() - margins.right();
  auto fit = [&](const std::vector<QAbstractButton*>& buttons, const QLayout* row) {
    const int spacing = std::max(0, row->spacing());
    int used = minimumFieldWidth();
    bool fits = true;
    // Once one does not fit, the less needed ones go too.
    for (QAbstractButton* button : buttons) {
      used += spacing + button->sizeHint().width();
      fits = fits && used <= available;
      button->setVisible(fits);
    }
  };
  // Item 0 is the find row because the constructor adds it first; a row put above it would break
  // this lookup.
  fit(m_findButtons, layout()->itemAt(0)->layout());
  fit(m_replaceButtons, m_replaceRow->layout());
}

// With a null view, the find and replace methods return without doing anything.
void FindBar::setClient(TextView* view) { m_client = view; }

QString FindBar::findString() const { return m_findField->text(); }
void FindBar::setFindString(const QString& text) { m_findField->setText(text); }
QString FindBar::replaceString() const { return m_replaceField->text(); }
void FindBar::setReplaceString(const QString& text) { m_replaceField->setText(text); }
// Asks for the row's own hidden flag, since isVisible() would also be false while the bar itself
// is not shown.
bool FindBar::isReplaceVisible() const { return !m_replaceRow->isHidden(); }
void FindBar::setReplaceVisible(bool visible) { m_replaceRow->setVisible(visible); }
bool FindBar::ignoresCase() const { return !m_matchCase->isChecked(); }
void FindBar::setIgnoresCase(bool ignores) { m_matchCase->setChecked(!ignores); }
Qt::CaseSensitivity FindBar::caseSensitivity() const {
  return ignoresCase() ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

// Ascending and without overlaps, as each search resumes behind the last match: "aa" in "aaaaa"
// gives 0 and 2. replaceAll() relies on both.
std::vector<TextRange> FindBar::matches() const {
  std::vector<TextRange> found;
  const QString needle = findString();
  if (m_client == nullptr || needle.isEmpty()) return found;
  const QString& text = m_client->string();
  const Qt::CaseSensitivity cs = caseSensitivity();
  for (qsizetype i = text.indexOf(needle, 0, cs); i >= 0;
       i = text.indexOf(needle, i + needle.size(), cs))
    found.push_back({i, needle.size()});
  return found;
}

bool FindBar::isMatch(TextRange range) const {
  const QString needle = findString();
  if (m_client == nullptr || needle.isEmpty() || range.length != needle.size()) return false;
  const QString& text = m_client->string();
  // mid() would clamp a range that leaves the text, so it is rejected first.
  if (range.location < 0 || range.end() > text.size()) return false;
  return QStringView(text).mid(range.location, range.length).compare(needle, caseSensitivity()) ==
         0;
}

// Callers must have checked that m_client is set.
bool FindBar::selectMatch(TextRange match) {
  if (match.isNotFound()) return false;
  m_client->setSelectedRange(match);
  m_client->scrollRangeToVisible(match);
  return true;
}

bool FindBar::findNext() {
  const QString needle = findString();
  if (m_client == nullptr || needle.isEmpty()) return false;
  const QString& text = m_client->string();
  const Qt::CaseSensitivity cs = caseSensitivity();
  // Starting at the selection's end steps past the current match. After wrapping, a sole match
  // that is already selected is found again and counts as success.
  qsizetype i = text.indexOf(needle, m_client->selectedRange().end(), cs);
  if (i < 0) i = text.indexOf(needle, 0, cs);
  return i >= 0 && selectMatch({i, needle.size()});
}

bool FindBar::findPrevious() {
  const QString needle = findString();
  if (m_client == nullptr || needle.isEmpty()) return false;
  const QString& text = m_client->string();
  const Qt::CaseSensitivity cs = caseSensitivity();
  // A match must end at or before the selection's start.
  const qsizetype start = m_client->selectedRange().location - needle.size();
  qsizetype i = start >= 0 ? text.lastIndexOf(needle, start, cs) : -1;
  if (i < 0) i = text.lastIndexOf(needle, -1, cs);
  return i >= 0 && selectMatch({i, needle.size()});
}

void FindBar::searchIncrementally() {
  if (m_client == nullptr || !m_client->isIncrementalSearchingEnabled()) return;
  const QString needle = findString();
  if (needle.isEmpty()) return;
  // The search restarts at the current match, so that typing extends it.
  const qsizetype from = m_client->selectedRange().location;
  // findNext() starts at the selection's end, so the selection is collapsed first: with "ca"
  // matched at 5, typing "t" tests 5 again for "cat". If nothing matches, the caret stays here for
  // the next key.
  m_client->setSelectedRange({from, 0});
  if (!findNext()) m_client->setSelectedRange({from, 0});
}

// Replaces the selection only if it is a match, so the first press of Replace may merely find one.
// If the view refuses the change, the selection stays and didChangeText() is not called.
bool FindBar::replace() {
  if (m_client == nullptr || !isMatch(m_client->selectedRange())) return false;
  const TextRange match = m_client->selectedRange();
  const QString replacement = replaceString();
  if (!m_client->replaceCharactersInRanges({match}, {replacement})) return false;
  // The caret goes behind the new text so that the next find does not start inside it, as when "a"
  // becomes "aa".
  m_client->setSelectedRange({match.location + replacement.size(), 0});
  m_client->didChangeText();
  return true;
}

// The result tells whether something was replaced, not whether another match was found.
bool FindBar::replaceAndFind() {
  const bool replaced = replace();
  findNext();
  return replaced;
}

int FindBar::replaceAll() {
  const std::vector<TextRange> found = matches();
  // Also covers a missing client, for which matches() is empty.
  if (found.empty()) return 0;
  QStringList strings;
  for (std::size_t i = 0; i < found.size(); ++i) strings << replaceString();
  // The ranges all refer to the text before the change, so they go to the view in one call with
  // one string each.
  if (!m_client->replaceCharactersInRanges(found, strings)) return 0;
  // The last match's end, shifted by the growth of all replacements. With "cat" at 0 and 10
  // replaced by "horse", that is 13 + 2 * (5 - 3) = 17.
  const qsizetype end =
      found.back().end() + qsizetype(found.size()) * (replaceString().size() - findString().size());
  m_client->setSelectedRange({end, 0});
  m_client->didChangeText();
  return int(found.size());
}

// Sees the keys of both fields before they do; returning true keeps a handled key from the field.
bool FindBar::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  switch (key->key()) {
    case Qt::Key_Escape:
      emit closeRequested();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Shift is tested first, so Shift+Return in the replace field searches backwards and
      // replaces nothing.
      if (key->modifiers() & Qt::ShiftModifier)
        findPrevious();
      else if (watched == m_replaceField)
        replaceAndFind();
      else
        findNext();
      return true;
    default:
      return QWidget::eventFilter(watched, event);
  }
}

}  // namespace platform
