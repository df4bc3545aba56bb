// preview_pane.h: the Preview pane: when the preview is rebuilt and how,
// the math and highlighting links (KaTeX and MathJax exclude each other), the
// style sheet, and scroll synchronisation. The modifier pop-up reads Ctrl,
// Alt, Super and Shift; its stored indexes are those of the other platform.
#ifndef PREFERENCES_PREVIEW_PANE_H_
#define PREFERENCES_PREVIEW_PANE_H_

#include "preferences/preference_pane_view.h"

namespace preferences {

class PreviewPreferencesView : public PreferencePaneView {
  Q_OBJECT
 public:
  explicit PreviewPreferencesView(QWidget* parent = nullptr);
  static QIcon defaultIcon();
  static void registerPreviewDefaults();

  Q_INVOKABLE void kaTeXChanged();
  Q_INVOKABLE void mathJaxChanged();
};

}  // namespace preferences

#endif  // PREFERENCES_PREVIEW_PANE_H_
