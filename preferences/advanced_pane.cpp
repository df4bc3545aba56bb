/*
 * Lays out a two-column pane of undo, overscroll, completion and text expansion settings, and
 * registers starting values for the same keys. The key string is the only link here between a
 * control and its default, so a key must be spelled alike in the constructor and in the
 * registration. The two folder buttons pass their work to the preferences host.
 */
#include "preferences/advanced_pane.h"

#include "platform/user_defaults.h"
#include "preferences/preferences_host.h"

namespace preferences {

AdvancedPreferencesView::AdvancedPreferencesView(QWidget* parent)
    : PreferencePaneView(QStringLiteral("Advanced"), parent) {
  beginColumn();
  beginSection(QStringLiteral("undo"));
  // The registered value is the number 1, not a title, so the order of the items is part of what
  // is stored: counted from zero, 1 is "History Mode Undo". Putting a new item first would change
  // the meaning of numbers already stored.
  addPopUp(QStringLiteral("SMART_HISTORY_UNDO"),
           {QStringLiteral("Regular Undo"), QStringLiteral("History Mode Undo")});
  addComment(QStringLiteral("undo"));
  beginSection(QStringLiteral("coalescing"));
  // The order matters here too: the registered 1 is "Group edits by word".
  addPopUp(QStringLiteral("undoCoalescing"),
           {QStringLiteral("Don't coalesce"), QStringLiteral("Group edits by word"),
            QStringLiteral("Group edits by sentence"), QStringLiteral("Group edits by paragraph")});
  beginSection(QStringLiteral("appearance"));
  addCheckbox(QStringLiteral("QVEnableOverscrolling"));
  addComment(QStringLiteral("Overscroll description"));

  beginColumn();
  beginSection(QStringLiteral("autocompletion"));
  addCheckbox(QStringLiteral("QVEscapeAutocompletion"));
  addCheckbox(QStringLiteral("SMART_INTERNAL_COMPLETE"));
  addComment(QStringLiteral("Autocomplete description"));
  addCheckbox(QStringLiteral("SMART_EXTERNAL_COMPLETE"));
  addComment(QStringLiteral("Dictionary file description"));
  // The host is looked up when the button is pressed, not while the pane is built, so the callback
  // keeps no reference to it.
  addButton(QStringLiteral("autocompletion"), {},
            [] { preferencesHost().openDictionariesFolder(); });
  beginSection(QStringLiteral("textExpansion"));
  addCheckbox(QStringLiteral("SMART_EXPANSION"));
  addCheckbox(QStringLiteral("REQUIRE_DELIMITER"));
  addCheckbox(QStringLiteral("PRESERVE_DELIMITER"));
  addComment(QStringLiteral("Expansion effect description"));
  addButton(QStringLiteral("textExpansion"), {}, [] { preferencesHost().openExpansionsFolder(); });
  finishLayout();
}

QIcon AdvancedPreferencesView::defaultIcon() {
  return paneIcon(QStringLiteral("preferences-other"), QStringLiteral("\u2699\u2699"));
}

void AdvancedPreferencesView::registerAdvancedDefaults() {
  platform::UserDefaults::standard().registerDefaults({
      {QStringLiteral("SMART_HISTORY_UNDO"), 1},
      {QStringLiteral("undoCoalescing"), 1},
      {QStringLiteral("QVEnableOverscrolling"), false},
      {QStringLiteral("QVEscapeAutocompletion"), false},
      {QStringLiteral("SMART_INTERNAL_COMPLETE"), true},
      {QStringLiteral("SMART_EXTERNAL_COMPLETE"), true},
      {QStringLiteral("SMART_EXPANSION"), true},
      {QStringLiteral("REQUIRE_DELIMITER"), true},
      {QStringLiteral("PRESERVE_DELIMITER"), true},
  });
}

}  // namespace preferences
