// troubleshooting_pane.h: the Troubleshooting pane: debugging features, detailed logging
// (stored only), the event log and the export of the settings. Its buttons
// send their actions to the application delegate.
#ifndef PREFERENCES_TROUBLESHOOTING_PANE_H_
#define PREFERENCES_TROUBLESHOOTING_PANE_H_

#include "preferences/preference_pane_view.h"

namespace preferences {

class TroubleshootingPreferencesView : public PreferencePaneView {
  Q_OBJECT
 public:
  explicit TroubleshootingPreferencesView(QWidget* parent = nullptr);
  static QIcon defaultIcon();
  static void registerTroubleshootingDefaults();
};

}  // namespace preferences

#endif  // PREFERENCES_TROUBLESHOOTING_PANE_H_
