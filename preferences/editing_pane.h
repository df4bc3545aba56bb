// editing_pane.h: the Editing pane: smart editing, the pair characters, the
// text-checking switches (spelling through the editor; grammar, data
// detectors and text replacement are stored and inert), the Return-key
// continuations, clickable links and, only when "QVAllowWikiLinks" was on
// when the pane was built, wiki links.
#ifndef PREFERENCES_EDITING_PANE_H_
#define PREFERENCES_EDITING_PANE_H_

#include "preferences/preference_pane_view.h"

namespace preferences {

class EditingPreferencesView : public PreferencePaneView {
  Q_OBJECT
 public:
  explicit EditingPreferencesView(QWidget* parent = nullptr);
  static QIcon defaultIcon();
  static void registerEditingDefaults();
};

}  // namespace preferences

#endif  // PREFERENCES_EDITING_PANE_H_
