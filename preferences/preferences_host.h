// preferences_host.h: what the preference panes ask of the application: the
// resource pop-ups and folders, and the announcement poller. The application
// installs its host before the panes are built; without one the pop-ups stay
// empty, the folder buttons do nothing and the announcement buttons only log.
// Main thread only.
#ifndef PREFERENCES_PREFERENCES_HOST_H_
#define PREFERENCES_PREFERENCES_HOST_H_

namespace platform {
class PopUpButton;
}

namespace preferences {

class PreferencesHost {
 public:
  virtual ~PreferencesHost() = default;
  // The pop-ups the resource manager fills and keeps current; each item
  // stores its title in the pop-up's key when chosen.
  virtual void setThemeButton(platform::PopUpButton* button) { (void)button; }
  virtual void setPrintThemeButton(platform::PopUpButton* button) { (void)button; }
  virtual void updateThemeMenu() {}
  virtual void setCssButton(platform::PopUpButton* button) { (void)button; }
  virtual void updateCSSMenu() {}
  // Show the support folders (made when missing) in the file manager.
  virtual void openThemesFolder() {}
  virtual void openCSSFolder() {}
  virtual void openDictionariesFolder() {}
  virtual void openExpansionsFolder() {}
  // The announcement poller: the latest announcement now, the signup page.
  virtual void showLastMessage();
  virtual void loadSignup();
};

// The installed host (not owned; null restores the default one).
void setPreferencesHost(PreferencesHost* host);
PreferencesHost& preferencesHost();

}  // namespace preferences

#endif  // PREFERENCES_PREFERENCES_HOST_H_
