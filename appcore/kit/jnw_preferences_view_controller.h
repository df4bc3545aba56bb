// jnw_preferences_view_controller.h: one pane of the preferences window: a
// pane view with its identifier, toolbar label and toolbar image. Showing the
// pane leaves no control with the keyboard focus. Main thread only.
#ifndef APPCORE_KIT_JNW_PREFERENCES_VIEW_CONTROLLER_H_
#define APPCORE_KIT_JNW_PREFERENCES_VIEW_CONTROLLER_H_

#include <QIcon>
#include <QString>

#include "platform/widgets/preferences_window.h"
#include "platform/widgets/window.h"

class JNWPreferencesViewController : public platform::ViewController,
                                     public platform::PreferencesPaneItem {
  Q_OBJECT
 public:
  // The view becomes the controller's (deleted with it unless placed).
  JNWPreferencesViewController(const QString& identifier, QWidget* view, const QString& label,
                               const QIcon& image, QObject* parent = nullptr);

  QString viewIdentifier() const override { return m_viewIdentifier; }
  QString toolbarItemLabel() const override { return m_itemLabel; }
  QIcon toolbarItemImage() const override { return m_itemImage; }
  QWidget* paneView() override { return view(); }
  void paneDidAppear() override { viewDidAppear(); }
  void viewDidAppear();

 private:
  QIcon m_itemImage;
  QString m_itemLabel;
  QString m_viewIdentifier;
};

#endif  // APPCORE_KIT_JNW_PREFERENCES_VIEW_CONTROLLER_H_
