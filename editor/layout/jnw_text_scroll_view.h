// jnw_text_scroll_view.h: the editor's scroll view: a text view with the
// line-number ruler at its side. When its find bar closes, the keyboard focus
// goes back to the text view; opening the bar changes nothing here.
// Main thread only.
#ifndef EDITOR_LAYOUT_JNW_TEXT_SCROLL_VIEW_H_
#define EDITOR_LAYOUT_JNW_TEXT_SCROLL_VIEW_H_

#include "platform/text/ruler_view.h"
#include "platform/text/scroll_view.h"

namespace editor {

class JNWTextScrollView : public platform::ScrollView {
  Q_OBJECT
 public:
  explicit JNWTextScrollView(QWidget* parent = nullptr);

 private:
  void findBarVisibilityChanged(bool visible);
};

}  // namespace editor

#endif  // EDITOR_LAYOUT_JNW_TEXT_SCROLL_VIEW_H_
