// appearance_pane.h: the Appearance pane: the screen and print themes (filled
// by the resource manager, unbound), zoom, spacing, alignment, direction, the
// font (a name field beside the font pop-up), size, paddings, line length,
// elastic tab stop width and typewriter height.
#ifndef PREFERENCES_APPEARANCE_PANE_H_
#define PREFERENCES_APPEARANCE_PANE_H_

#include "preferences/preference_pane_view.h"

class QLineEdit;

namespace preferences {

class JNWFontPopUpButton;

class AppearancePreferencesView : public PreferencePaneView {
  Q_OBJECT
 public:
  explicit AppearancePreferencesView(QWidget* parent = nullptr);
  static QIcon defaultIcon();
  static void registerAppearanceDefaults();
  // The seven font names, in their stored order; "Other…" follows them.
  static const QStringList& fontNames();

  JNWFontPopUpButton* fontPopUp() const { return m_fontPopUp; }
  QLineEdit* defaultFontNameTextField() const { return m_defaultFontNameTextField; }

 private:
  QLineEdit* m_defaultFontNameTextField;
  JNWFontPopUpButton* m_fontPopUp;
};

}  // namespace preferences

#endif  // PREFERENCES_APPEARANCE_PANE_H_
