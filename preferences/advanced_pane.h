// advanced_pane.h: the Advanced pane: undo, grouping of undo steps, overscrolling,
// completion and text expansion.
#ifndef PREFERENCES_ADVANCED_PANE_H_
#define PREFERENCES_ADVANCED_PANE_H_

#include "preferences/preference_pane_view.h"

namespace preferences {

class AdvancedPreferencesView : public PreferencePaneView {
  Q_OBJECT
 public:
  explicit AdvancedPreferencesView(QWidget* parent = nullptr);
  static QIcon defaultIcon();
  static void registerAdvancedDefaults();
};

}  // namespace preferences

#endif  // PREFERENCES_ADVANCED_PANE_H_
