#include "editor/layout/jnw_text_scroll_view.h"

#include "platform/text/text_view.h"

namespace editor {

JNWTextScrollView::JNWTextScrollView(QWidget* parent) : platform::ScrollView(parent) {
  // The connection ends with this object, so no notice reaches it afterwards.
  connect(this, &platform::ScrollView::findBarVisibilityChanged, this,
          &JNWTextScrollView::findBarVisibilityChanged);
}

void JNWTextScrollView::findBarVisibilityChanged(bool visible) {
  if (visible) return;
  if (platform::TextView* view = documentView()) view->setFocus(Qt::OtherFocusReason);
}

}  // namespace editor
