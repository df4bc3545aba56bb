// general_pane.h: the General pane: where the preview sits and how the table of contents
// expands.
#ifndef PREFERENCES_GENERAL_PANE_H_
#define PREFERENCES_GENERAL_PANE_H_

#include "preferences/preference_pane_view.h"

namespace preferences {

class HaldenPreferencesView : public PreferencePaneView {
  Q_OBJECT
 public:
  explicit HaldenPreferencesView(QWidget* parent = nullptr);
  static QIcon defaultIcon();
  static void registerHaldenDefaults();
};

}  // namespace preferences

#endif  // PREFERENCES_GENERAL_PANE_H_
