#include "preferences/printing_pane.h"

#include <QLineEdit>

#include "platform/user_defaults.h"

namespace preferences {

namespace {
constexpr int kHeaderTemplateMinimumWidth = 250;
}

PrintingPreferencesView::PrintingPreferencesView(QWidget* parent)
    : PreferencePaneView(QStringLiteral("Printing"), parent) {
  beginColumn();
  beginSection(QStringLiteral("layout"));
  addCheckbox(QStringLiteral("NSPrintHeaderAndFooter"));
  addTextField(QStringLiteral("QV_PRINT_HEADER_TEMPLATE"))
      ->setMinimumWidth(kHeaderTemplateMinimumWidth);
  addTextField(QStringLiteral("QV_PRINT_FOOTER_TEMPLATE"));
  beginColumn();
  beginSection(QStringLiteral("template"));
  addComment(QStringLiteral("Print template description"));
  finishLayout();
}

QIcon PrintingPreferencesView::defaultIcon() {
  return paneIcon(QStringLiteral("printer"), QStringLiteral("\u2399"));
}

void PrintingPreferencesView::registerPrintingDefaults() {
  // The templates hold the two characters backslash and t, not a tab.
  platform::UserDefaults::standard().registerDefaults({
      {QStringLiteral("NSPrintHeaderAndFooter"), true},
      {QStringLiteral("QV_PRINT_HEADER_TEMPLATE"), QStringLiteral("%author\\t%%TITLE\\t%%DATE")},
      {QStringLiteral("QV_PRINT_FOOTER_TEMPLATE"), QStringLiteral("\\t\\t%%PAGE of %%PAGES")},
  });
}

}  // namespace preferences
