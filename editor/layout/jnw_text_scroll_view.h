// jnw_text_scroll_view.h: the editor's scroll view: a text view with the
// line-number ruler at its side. Main thread only.
#ifndef EDITOR_LAYOUT_JNW_TEXT_SCROLL_VIEW_H_
#define EDITOR_LAYOUT_JNW_TEXT_SCROLL_VIEW_H_

#include "platform/text/ruler_view.h"
#include "platform/text/scroll_view.h"

namespace editor {

class JNWTextScrollView : public platform::ScrollView {
  Q_OBJECT
 public:
  using platform::ScrollView::ScrollView;
};

}  // namespace editor

#endif  // EDITOR_LAYOUT_JNW_TEXT_SCROLL_VIEW_H_
