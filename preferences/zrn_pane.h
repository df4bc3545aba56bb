// zrn_pane.h: the ZRN pane: compatibility mode, highlighting and the
// extensions that invert it, the processing options (the header-labels box
// shows the opposite of its key; snippet and complete document exclude each
// other), the language and the markers the formatting commands write.
#ifndef PREFERENCES_ZRN_PANE_H_
#define PREFERENCES_ZRN_PANE_H_

#include "preferences/preference_pane_view.h"

class JNWArrayTableView;

namespace preferences {

class ZRNPreferencesView : public PreferencePaneView {
  Q_OBJECT
 public:
  explicit ZRNPreferencesView(QWidget* parent = nullptr);
  static QIcon defaultIcon();
  static void registerZRNDefaults();
  JNWArrayTableView* extensionTable() const { return m_table; }

  // Followed from the first pane built on, for the rest of the process.
  Q_INVOKABLE void snippetChanged();
  Q_INVOKABLE void completeChanged();

 private:
  JNWArrayTableView* m_table;
};

}  // namespace preferences

#endif  // PREFERENCES_ZRN_PANE_H_
