/*
 * Edits and selection take separate paths. Each text change goes through replaceCharactersInRange,
 * which snapshots the text first, except undo, which restores a snapshot. setSelectedRange alone
 * runs the observers, so a plain replacement or an undo leaves them unaware. The hash goes up on
 * both edits and undo.
 */
#include "tests/preview/assistants/fake_editor.h"

#include <QRegularExpression>
#include <map>

namespace assist_test {

struct FakeEditor::Observers {
  std::map<int, std::function<void()>> calls;
  int next = 0;
};

FakeEditor::FakeEditor(const QString& text, QWidget* parent)
    : QWidget(parent), m_text(text), m_observers(std::make_shared<Observers>()) {
  setFocusPolicy(Qt::StrongFocus);
}

FakeEditor::~FakeEditor() = default;

void FakeEditor::setSelectedRange(preview::Utf16Range range) {
  m_selection = range;
  const auto calls = m_observers->calls;  // a call may end its own observation
  for (const auto& [id, call] : calls) call();
}

platform::ObservationToken FakeEditor::observeSelection(std::function<void()> changed) {
  const int id = m_observers->next++;
  m_observers->calls.emplace(id, std::move(changed));
  std::weak_ptr<Observers> observers = m_observers;
  // The token holds the observer list weakly, so ending an observation after the editor is gone
  // does nothing.
  return platform::ObservationToken([observers, id] {
    if (auto alive = observers.lock()) alive->calls.erase(id);
  });
}

void FakeEditor::replaceCharactersInRange(preview::Utf16Range range, const QString& text) {
  m_undo.push_back(m_text);
  m_text.replace(static_cast<qsizetype>(range.location), static_cast<qsizetype>(range.length),
                 text);
  // Covers the new text, not the replaced one: "x" put at {0, 0} gives {0, 1}.
  m_edited = {range.location, static_cast<std::uint64_t>(text.size())};
  ++m_hash;
}

void FakeEditor::insertText(const QString& text, preview::Utf16Range replacement) {
  replaceCharactersInRange(replacement, text);
  setSelectedRange({replacement.location + static_cast<std::uint64_t>(text.size()), 0});
}

const void* FakeEditor::undoStackPointer() const {
  // A depth mark rather than a real address; the added one keeps an empty history from giving
  // null.
  return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(m_undo.size() + 1));
}

void FakeEditor::collapseUndoStack(const void* entry) {
  const auto kept = reinterpret_cast<std::uintptr_t>(entry) - 1;
  // Marked at two entries and grown to five, the history is cut to three. The third holds the text
  // before the first grouped edit, so one undo reverts the group.
  if (m_undo.size() > kept + 1) m_undo.resize(kept + 1);  // one entry: the text before them all
}

bool FakeEditor::undo() {
  if (m_undo.empty()) return false;
  m_text = m_undo.back();
  m_undo.pop_back();
  ++m_hash;
  return true;
}

std::shared_ptr<const std::string> FakeEditor::utf8Text() const {
  return std::make_shared<const std::string>(m_text.toStdString());
}

// Accepts or rejects every CriticMarkup change inside the selection.
void FakeEditor::applyChanges(bool accept) {
  static const QRegularExpression change(QStringLiteral(
      R"(\{\+\+(.*?)\+\+\}|\{--(.*?)--\}|\{~~(.*?)~>(.*?)~~\}|\{==(.*?)==\}|\{>>(.*?)<<\})"));
  const auto from = static_cast<qsizetype>(m_selection.location);
  const QString selected = m_text.mid(from, static_cast<qsizetype>(m_selection.length));
  QString result;
  qsizetype last = 0;
  for (auto it = change.globalMatch(selected); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    result += selected.mid(last, m.capturedStart() - last);
    // An unused group starts at -1, so an empty change still counts. Highlights keep their text
    // either way; comments match but add nothing, so they vanish.
    if (m.capturedStart(1) >= 0) result += accept ? m.captured(1) : QString();
    if (m.capturedStart(2) >= 0) result += accept ? QString() : m.captured(2);
    if (m.capturedStart(3) >= 0) result += accept ? m.captured(4) : m.captured(3);
    if (m.capturedStart(5) >= 0) result += m.captured(5);
    last = m.capturedEnd();
  }
  result += selected.mid(last);
  // No real change, no undo entry.
  if (result == selected) return;
  replaceCharactersInRange(m_selection, result);
  m_selection = {m_selection.location, static_cast<std::uint64_t>(result.size())};
}

}  // namespace assist_test
