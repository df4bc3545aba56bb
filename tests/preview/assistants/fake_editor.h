// fake_editor.h: an editor text view for the pane tests: a widget holding the
// text, the selection and an undo history of whole-text snapshots, that the
// markup engine wrapper follows as its text source. Records what the panes ask
// of it (scrolls, centring, flashes, change notices). Main thread only.
#ifndef TESTS_PREVIEW_ASSISTANTS_FAKE_EDITOR_H_
#define TESTS_PREVIEW_ASSISTANTS_FAKE_EDITOR_H_

#include <QWidget>
#include <memory>
#include <vector>

#include "preview/assistants/assistant_text_view.h"

namespace assist_test {

class FakeEditor : public QWidget, public preview::AssistantTextView, public preview::TextSource {
 public:
  explicit FakeEditor(const QString& text, QWidget* parent = nullptr);
  ~FakeEditor() override;

  QWidget* widget() override { return this; }
  QString string() const override { return m_text; }
  preview::Utf16Range selectedRange() const override { return m_selection; }
  void setSelectedRange(preview::Utf16Range range) override;
  platform::ObservationToken observeSelection(std::function<void()> changed) override;
  void acceptCriticMarkupChange() override { applyChanges(true); }
  void rejectCriticMarkupChange() override { applyChanges(false); }
  void insertText(const QString& text, preview::Utf16Range replacement) override;
  void replaceCharactersInRange(preview::Utf16Range range, const QString& text) override;
  void didChangeText() override { ++didChangeTextCount; }
  void centerRange(preview::Utf16Range range) override { centered.push_back(range); }
  void scrollRangeToVisible(preview::Utf16Range range) override { scrolled.push_back(range); }
  void showFindIndicatorForRange(preview::Utf16Range range) override { flashed.push_back(range); }
  const void* undoStackPointer() const override;
  void collapseUndoStack(const void* entry) override;
  bool optionsAreEnabled(std::uint64_t bits) const override { return (options & bits) == bits; }

  std::shared_ptr<const std::string> utf8Text() const override;
  preview::Utf16Range editedRange() const override { return m_edited; }
  std::uint64_t undoStackHash() const override { return m_hash; }
  bool isDirty() const override { return true; }

  // Undoes the last undo entry; false when there is none.
  bool undo();
  int undoCount() const { return static_cast<int>(m_undo.size()); }

  std::uint64_t options = 0;
  int didChangeTextCount = 0;
  std::vector<preview::Utf16Range> centered, scrolled, flashed;

 private:
  void applyChanges(bool accept);
  struct Observers;
  QString m_text;
  preview::Utf16Range m_selection{0, 0};
  preview::Utf16Range m_edited;
  std::uint64_t m_hash = 1;
  std::vector<QString> m_undo;  // the text before each entry
  std::shared_ptr<Observers> m_observers;
};

}  // namespace assist_test

#endif  // TESTS_PREVIEW_ASSISTANTS_FAKE_EDITOR_H_
