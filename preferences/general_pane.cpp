/*
 * Lays out one column with the preview side and the table of contents settings, and registers
 * starting values for two of its three keys. The key names alone connect the controls to those
 * values.
 */
#include "preferences/general_pane.h"

#include "platform/user_defaults.h"

namespace preferences {

HaldenPreferencesView::HaldenPreferencesView(QWidget* parent)
    : PreferencePaneView(QStringLiteral("Halden"), parent) {
  beginColumn();
  beginSection(QStringLiteral("appearance"));
  addCheckbox(QStringLiteral("QVPreviewOnLeftSide"));
  beginSection(QStringLiteral("toc"));
  addNumberField(QStringLiteral("QVMaxTOCLevels"));
  addPopUp(QStringLiteral("QVTOCExpansion"),
           {QStringLiteral("Keep TOC Collapsed"), QStringLiteral("Keep TOC Expanded")});
  finishLayout();
}

QIcon HaldenPreferencesView::defaultIcon() {
  return paneIcon(QStringLiteral("preferences-system"), QStringLiteral("\u2699"));
}

// QVTOCExpansion gets no value here. The level limit is registered as a float, as the appearance
// pane does for its number fields.
void HaldenPreferencesView::registerHaldenDefaults() {
  platform::UserDefaults::standard().registerDefaults({
      {QStringLiteral("QVPreviewOnLeftSide"), false},
      {QStringLiteral("QVMaxTOCLevels"), 10.0f},
  });
}

}  // namespace preferences
