// app_preferences.h: the application's side of the preference panes: the
// host through which they reach the resource manager, and the preferences
// window with its eleven panes in their fixed order.
//
// The help site is the setting "QVHelpSiteURL" (an https address, empty by
// default): without it no pane shows its help button. Main thread only.
#ifndef APP_APP_PREFERENCES_H_
#define APP_APP_PREFERENCES_H_

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/widgets/window.h"

namespace app {

// Installs the host the panes call; idempotent.
void installPreferencesHost();

struct PreferencePaneEntry {
  QString identifier;  // also the toolbar label
  QString helpPage;    // relative to the help site
  std::function<QWidget*()> make;
  std::function<QIcon()> icon;
};
// The shown panes in window order.
const std::vector<PreferencePaneEntry>& preferencePaneTable();

// The preferences window controller over freshly built panes, titled
// "Preferences", not resizable.
std::unique_ptr<platform::WindowController> makePreferencesWindowController();

}  // namespace app

#endif  // APP_APP_PREFERENCES_H_
