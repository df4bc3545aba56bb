// printing_pane.h: the Printing pane: header and footer on printed pages and their
// templates (backslash-t stands for a tab; %%TITLE, %%DATE, %%PAGE, %%PAGES).
#ifndef PREFERENCES_PRINTING_PANE_H_
#define PREFERENCES_PRINTING_PANE_H_

#include "preferences/preference_pane_view.h"

namespace preferences {

class PrintingPreferencesView : public PreferencePaneView {
  Q_OBJECT
 public:
  explicit PrintingPreferencesView(QWidget* parent = nullptr);
  static QIcon defaultIcon();
  static void registerPrintingDefaults();
};

}  // namespace preferences

#endif  // PREFERENCES_PRINTING_PANE_H_
