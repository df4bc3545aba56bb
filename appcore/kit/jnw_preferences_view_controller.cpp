/*
 * Hands the pane's view to the base controller, keeps what the toolbar shows for it, and drops the
 * keyboard focus when the pane appears.
 */
#include "appcore/kit/jnw_preferences_view_controller.h"

#include <QWidget>

JNWPreferencesViewController::JNWPreferencesViewController(const QString& identifier, QWidget* view,
                                                           const QString& label, const QIcon& image,
                                                           QObject* parent)
    : platform::ViewController(parent),
      m_itemImage(image),
      m_itemLabel(label),
      m_viewIdentifier(identifier) {
  setView(view);
}

void JNWPreferencesViewController::viewDidAppear() {
  QWidget* pane = view();
  if (!pane) return;
  // The window is asked, so a focused control outside the pane loses focus too.
  if (QWidget* focus = pane->window()->focusWidget()) focus->clearFocus();
}
