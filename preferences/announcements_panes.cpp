/*
 * Builds two small settings panes and registers one default for each. The announcement buttons go
 * straight to the preferences host, while the font button of the accessibility pane sends a named
 * action to the application delegate. The registrations are static, so a key can get its default
 * without its pane being built.
 */
#include "preferences/announcements_panes.h"

#include "platform/user_defaults.h"
#include "platform/widgets/responder.h"
#include "preferences/preferences_host.h"

namespace preferences {

AnnouncementsPreferencesView::AnnouncementsPreferencesView(QWidget* parent)
    : PreferencePaneView(QStringLiteral("Announcements"), parent) {
  beginColumn();
  beginSection(QStringLiteral("announcements"));
  addCheckbox(QStringLiteral("JNWAnnouncementCheck"));
  addButton(QStringLiteral("JNWAnnouncementlastMessage"), {},
            [] { preferencesHost().showLastMessage(); });
  addButton(QStringLiteral("JNWAnnouncementMailingListSignup"), {},
            [] { preferencesHost().loadSignup(); });
  finishLayout();
}

QIcon AnnouncementsPreferencesView::defaultIcon() {
  return paneIcon(QStringLiteral("dialog-information"), QStringLiteral("i"));
}

void AnnouncementsPreferencesView::registerAnnouncementsDefaults() {
  platform::UserDefaults::standard().registerDefaults(
      {{QStringLiteral("JNWAnnouncementCheck"), true}});
}

AccessibilityPreferencesView::AccessibilityPreferencesView(QWidget* parent)
    : PreferencePaneView(QStringLiteral("Accessibility"), parent) {
  beginColumn();
  beginSection(QString());
  // The number 0 registered for this key stands for the first title, so a new font belongs at the
  // end of the list.
  addPopUp(QStringLiteral("ACCESSIBILITY_FONT"),
           {QStringLiteral("OpenDyslexic"), QStringLiteral("OpenDyslexic Alta"),
            QStringLiteral("OpenDyslexic Mono"), QStringLiteral("OpenDyslexic 3")});
  // Its action is answered by nobody: the button does nothing.
  addButton(QString(), {}, [this] {
    // There may be no delegate, and the press is then dropped. Otherwise the action goes out by
    // name, with this pane passed along.
    if (platform::Responder* delegate = platform::applicationDelegate())
      delegate->performAction(QStringLiteral("activateAccessibilityFont:"), this);
  });
  finishLayout();
}

void AccessibilityPreferencesView::registerAccessibilityDefaults() {
  platform::UserDefaults::standard().registerDefaults({{QStringLiteral("ACCESSIBILITY_FONT"), 0}});
}

}  // namespace preferences
