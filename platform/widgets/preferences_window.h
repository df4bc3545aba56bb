// preferences_window.h: a preferences window: a toolbar with one item per
// pane (identifier, label, icon) over the area that shows the chosen pane.
//
// The window is as large as its largest pane, cannot be resized, and takes
// its title from its owner. Choosing a toolbar item shows that pane and clears
// the keyboard focus. The window does not own the panes' items; their views
// become its children. Main thread only.
#ifndef PLATFORM_WIDGETS_PREFERENCES_WINDOW_H_
#define PLATFORM_WIDGETS_PREFERENCES_WINDOW_H_

#include <QIcon>
#include <QString>
#include <vector>

#include "platform/widgets/window.h"

class QActionGroup;
class QStackedWidget;
class QToolBar;

namespace platform {

// What a pane answers the window.
class PreferencesPaneItem {
 public:
  virtual ~PreferencesPaneItem() = default;
  virtual QString viewIdentifier() const = 0;
  virtual QString toolbarItemLabel() const = 0;
  virtual QIcon toolbarItemImage() const = 0;
  virtual QWidget* paneView() = 0;
  // Called after the pane was shown.
  virtual void paneDidAppear() {}
};

class PreferencesWindow : public Window {
  Q_OBJECT
 public:
  PreferencesWindow(std::vector<PreferencesPaneItem*> panes, const QString& title,
                    QWidget* parent = nullptr);

  const std::vector<PreferencesPaneItem*>& panes() const { return m_panes; }
  QToolBar* toolbar() const { return m_toolbar; }
  // Shows the pane with the identifier; false when there is none.
  bool selectPane(const QString& identifier);
  QString selectedPane() const;

 private:
  std::vector<PreferencesPaneItem*> m_panes;
  QToolBar* m_toolbar;
  QActionGroup* m_group;
  QStackedWidget* m_stack;
};

}  // namespace platform

#endif  // PLATFORM_WIDGETS_PREFERENCES_WINDOW_H_
