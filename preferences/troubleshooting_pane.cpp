/*
 * Builds a single-column pane of debugging switches and buttons for the event log and the settings
 * export. The buttons do no work themselves: toDelegate() wraps an action name in a closure that
 * addButton() connects to the click.
 */
#include "preferences/troubleshooting_pane.h"

#include <QPushButton>

#include "platform/user_defaults.h"
#include "platform/widgets/responder.h"

namespace preferences {

namespace {

// Sends the action to the application delegate, the owner of the event log
// and the export.
std::function<void()> toDelegate(QWidget* pane, const char* action) {
  // The name is copied into the closure, while the pane is held as a plain pointer. That holds
  // because addButton() connects with the pane as context, so the connection ends with it. The
  // delegate is looked up at each click; without one the click does nothing.
  return [pane, name = QString::fromLatin1(action)] {
    if (platform::Responder* delegate = platform::applicationDelegate())
      delegate->performAction(name, pane);
  };
}

}  // namespace

TroubleshootingPreferencesView::TroubleshootingPreferencesView(QWidget* parent)
    : PreferencePaneView(QStringLiteral("Troubleshooting"), parent) {
  beginColumn();
  beginSection(QStringLiteral("troubleshooting"));
  addCheckbox(QStringLiteral("JNWEnableDebugFeatures"), {.toolTip = true});
  addCheckbox(QStringLiteral("JNWEnableDetailedLogging"), {.toolTip = true});
  beginSection(QStringLiteral("log"));
  addComment(QStringLiteral("Event Log Description"));
  addButton(QStringLiteral("viewLog"), QStringLiteral("viewLog"), toDelegate(this, "showLog:"));
  addComment(QStringLiteral("Clear Event Description"));
  addButton(QStringLiteral("clearLog"), QStringLiteral("clearLog"), toDelegate(this, "clearLog:"));
  addComment(QStringLiteral("Reveal Log Description"));
  addButton(QStringLiteral("revealLog"), QStringLiteral("revealLog"),
            toDelegate(this, "revealLogFile:"));
  addCheckbox(QStringLiteral("JNWPurgeEventLog"), {.toolTip = true});
  beginSection(QStringLiteral("defaults"));
  addComment(QStringLiteral("Export Defaults Description"));
  // The word is shared with the comment above, but the kinds "comment", "button" and "toolTip"
  // keep the three texts apart.
  addButton(QStringLiteral("Export Defaults Description"),
            QStringLiteral("Export Defaults Description"), toDelegate(this, "exportDefaults:"));
  finishLayout();
}

QIcon TroubleshootingPreferencesView::defaultIcon() {
  return paneIcon(QStringLiteral("help-browser"), QStringLiteral("?"));
}

void TroubleshootingPreferencesView::registerTroubleshootingDefaults() {
  platform::UserDefaults::standard().registerDefaults({{QStringLiteral("JNWPurgeEventLog"), true}});
}

}  // namespace preferences
