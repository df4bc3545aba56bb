// view_hooks.h: the small interfaces through which the text storage reaches
// the views, windows and documents built above it. A class that wants the
// storage's calls implements the interface; the storage finds it with
// dynamic_cast and skips what is not there.
#ifndef EDITOR_STORAGE_VIEW_HOOKS_H_
#define EDITOR_STORAGE_VIEW_HOOKS_H_

#include <QColor>
#include <cstdint>

#include "platform/text/text_values.h"

namespace editor {

// The document change types of the change-count relay.
namespace change_type {
inline constexpr std::uint64_t done = 0;
inline constexpr std::uint64_t undone = 1;
inline constexpr std::uint64_t cleared = 2;
inline constexpr std::uint64_t redone = 5;
}  // namespace change_type

// A text view that takes the theme's line-number colour and default
// paragraph style.
class ThemedTextView {
 public:
  virtual ~ThemedTextView() = default;
  virtual void setLineNumberColor(const QColor& color) = 0;
  virtual void setDefaultParagraphStyle(const platform::ParagraphStyle& style) = 0;
};

// A layout manager that lays lines out at a multiple of their height.
class LineHeightLayout {
 public:
  virtual ~LineHeightLayout() = default;
  virtual void setLineHeight(double multiple) = 0;
};

// The end of the change-count relay: the document that shows a storage.
class ChangeCountDocument {
 public:
  virtual ~ChangeCountDocument() = default;
  virtual void updateChangeCount(std::uint64_t changeType) = 0;
};

class DocumentWindowController {
 public:
  virtual ~DocumentWindowController() = default;
  // The controller's document; null when it has none.
  virtual ChangeCountDocument* document() const = 0;
};

// Implemented by a top-level window widget that has a window controller.
class DocumentWindow {
 public:
  virtual ~DocumentWindow() = default;
  virtual DocumentWindowController* windowController() const = 0;
};

}  // namespace editor

#endif  // EDITOR_STORAGE_VIEW_HOOKS_H_
