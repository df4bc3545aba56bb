// critic_markup_pane.h: the CriticMarkup pane: CriticMarkup processing and the stamp the
// editor attaches to the changes it writes.
#ifndef PREFERENCES_CRITIC_MARKUP_PANE_H_
#define PREFERENCES_CRITIC_MARKUP_PANE_H_

#include "preferences/preference_pane_view.h"

namespace preferences {

class CriticMarkupPreferencesView : public PreferencePaneView {
  Q_OBJECT
 public:
  explicit CriticMarkupPreferencesView(QWidget* parent = nullptr);
  static QIcon defaultIcon();
  static void registerCriticMarkupDefaults();
};

}  // namespace preferences

#endif  // PREFERENCES_CRITIC_MARKUP_PANE_H_
