/*
 * Lays out two columns, one for processing CriticMarkup and one for the stamp put on generated
 * changes, and registers defaults for part of the keys. The constructor and the registration meet
 * only in the key names.
 */
#include "preferences/critic_markup_pane.h"

#include "platform/user_defaults.h"

namespace preferences {

CriticMarkupPreferencesView::CriticMarkupPreferencesView(QWidget* parent)
    : PreferencePaneView(QStringLiteral("CriticMarkup"), parent) {
  beginColumn();
  beginSection(QStringLiteral("support"));
  addCheckbox(QStringLiteral("EXT_CRITIC"), {.toolTip = true});
  addCheckbox(QStringLiteral("EXT_CRITIC_ACCEPT"), {.toolTip = true});
  addCheckbox(QStringLiteral("EXT_CRITIC_REJECT"), {.toolTip = true});
  beginColumn();
  beginSection(QStringLiteral("generation"));
  addCheckbox(QStringLiteral("markupInsertStamp"));
  addTextField(QStringLiteral("markupComment"));
  addCheckbox(QStringLiteral("markupInsertDateStamp"));
  addTextField(QStringLiteral("markupDateFormat"));
  addComment(QStringLiteral("Date format description"));
  finishLayout();
}

QIcon CriticMarkupPreferencesView::defaultIcon() {
  // The pane's own image on every system.
  return paneIcon({}, QStringLiteral("{++}"));
}

// EXT_CRITIC_ACCEPT, EXT_CRITIC_REJECT and the comment text get no value here; only the general
// switch and the two stamp switches are registered as on. The date format is a strftime-style
// pattern giving year, month and day, then the time.
void CriticMarkupPreferencesView::registerCriticMarkupDefaults() {
  platform::UserDefaults::standard().registerDefaults({
      {QStringLiteral("EXT_CRITIC"), true},
      {QStringLiteral("markupInsertStamp"), true},
      {QStringLiteral("markupInsertDateStamp"), true},
      {QStringLiteral("markupDateFormat"), QStringLiteral("%Y-%m-%d %H:%M:%S")},
  });
}

}  // namespace preferences
