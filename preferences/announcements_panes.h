// announcements_panes.h: the Announcements pane (the periodic check and the
// poller's two buttons) and the Accessibility pane, which is never shown:
// only its registration runs, and its button's action exists nowhere.
#ifndef PREFERENCES_ANNOUNCEMENTS_PANES_H_
#define PREFERENCES_ANNOUNCEMENTS_PANES_H_

#include "preferences/preference_pane_view.h"

namespace preferences {

class AnnouncementsPreferencesView : public PreferencePaneView {
  Q_OBJECT
 public:
  explicit AnnouncementsPreferencesView(QWidget* parent = nullptr);
  static QIcon defaultIcon();
  static void registerAnnouncementsDefaults();
};

class AccessibilityPreferencesView : public PreferencePaneView {
  Q_OBJECT
 public:
  explicit AccessibilityPreferencesView(QWidget* parent = nullptr);
  // None: the pane has no toolbar image.
  static QIcon defaultIcon() { return {}; }
  static void registerAccessibilityDefaults();
};

}  // namespace preferences

#endif  // PREFERENCES_ANNOUNCEMENTS_PANES_H_
