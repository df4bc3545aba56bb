// assistant_text_view.h: what the assistant panes ask of the editor text view.
//
// The editor's text view implements this interface (through a thin adapter);
// tests use a fake. Ranges are UTF-16. Every call is made on the main thread.
//
// Lifetime: a pane holds the text view weakly, through widget(): once that
// widget is destroyed the pane no longer calls the interface. An
// implementation is destroyed no later than its widget.
#ifndef PREVIEW_ASSISTANTS_ASSISTANT_TEXT_VIEW_H_
#define PREVIEW_ASSISTANTS_ASSISTANT_TEXT_VIEW_H_

#include <QString>
#include <cstdint>
#include <functional>

#include "platform/observation.h"
#include "preview/engine/text_source.h"

class QWidget;

namespace preview {

// The editor text storage option bit of CriticMarkup change tracking.
inline constexpr std::uint64_t kTrackChangesOption = 0x200000;

class AssistantTextView {
 public:
  virtual ~AssistantTextView() = default;

  // The widget that shows the text: the weak handle, the focus target.
  virtual QWidget* widget() = 0;

  virtual QString string() const = 0;
  virtual Utf16Range selectedRange() const = 0;
  virtual void setSelectedRange(Utf16Range range) = 0;
  // Calls `changed` after every change of the selection until the token goes.
  virtual platform::ObservationToken observeSelection(std::function<void()> changed) = 0;

  // False when the view cannot accept or reject changes (the pane then
  // changes nothing).
  virtual bool respondsToCriticMarkupChanges() const { return true; }
  // Accept or reject the CriticMarkup changes inside the selection.
  virtual void acceptCriticMarkupChange() = 0;
  virtual void rejectCriticMarkupChange() = 0;

  // Typed text in place of the range (typing filters run).
  virtual void insertText(const QString& text, Utf16Range replacement) = 0;
  virtual void replaceCharactersInRange(Utf16Range range, const QString& text) = 0;
  virtual void didChangeText() = 0;

  virtual bool respondsToCenterRange() const { return true; }
  virtual void centerRange(Utf16Range range) = 0;
  virtual void scrollRangeToVisible(Utf16Range range) = 0;
  // A highlight over the range that fades out.
  virtual void showFindIndicatorForRange(Utf16Range range) = 0;

  // The storage's undo history: the current entry, merging every entry after
  // `entry` into one, and the storage's option bits.
  virtual const void* undoStackPointer() const = 0;
  virtual void collapseUndoStack(const void* entry) = 0;
  virtual bool optionsAreEnabled(std::uint64_t bits) const = 0;
};

}  // namespace preview

#endif  // PREVIEW_ASSISTANTS_ASSISTANT_TEXT_VIEW_H_
