// files_panes.h: the Files pane and its reduced form, whose registration is
// the one start-up runs (the full pane's never runs, so autosave and name
// suggestion start off).
#ifndef PREFERENCES_FILES_PANES_H_
#define PREFERENCES_FILES_PANES_H_

#include "preferences/preference_pane_view.h"

namespace preferences {

class FilesPreferencesView : public PreferencePaneView {
  Q_OBJECT
 public:
  explicit FilesPreferencesView(QWidget* parent = nullptr);
  static QIcon defaultIcon();
  static void registerFilesDefaults();

 protected:
  FilesPreferencesView(const QString& name, bool full, QWidget* parent);
};

// Never shown; only its registration runs.
class FilesLightPreferencesView : public FilesPreferencesView {
  Q_OBJECT
 public:
  explicit FilesLightPreferencesView(QWidget* parent = nullptr);
  static void registerFilesLightDefaults();
};

}  // namespace preferences

#endif  // PREFERENCES_FILES_PANES_H_
