#include "platform/widgets/alert_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWindow>
#include <algorithm>

#include "platform/app_environment.h"
#include "platform/widgets/window.h"

namespace platform {

namespace {

// The window that has the focus back when a modal box closes, and its focus
// widget: the window the box is about, else the one active before it, as if
// the box had never been.
class FocusReturn {
 public:
  explicit FocusReturn(QWidget* window)
      : m_window(window ? window : QApplication::activeWindow()),
        m_focus(m_window ? m_window->focusWidget() : nullptr) {}
  ~FocusReturn() {
    if (!m_window || !m_window->isVisible()) return;
    m_window->activateWindow();
    if (m_focus && m_focus->isVisible() && m_focus->isEnabled())
      m_focus->setFocus(Qt::ActiveWindowFocusReason);
    // The window system may have kept its focus on the window all along (the
    // box never had it): then no focus change tells the toolkit.
    if (QApplication::activeWindow() == nullptr) QApplication::setActiveWindow(m_window);
  }
  QWidget* window() const { return m_window; }

 private:
  QPointer<QWidget> m_window;
  QPointer<QWidget> m_focus;
};

// Brings the window an alert is about forward (a tab of a group is selected
// first); answers it, or null when the alert names no shown window.
QWidget* bringForward(QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  widget = widget->window();
  if (auto* window = qobject_cast<Window*>(widget)) {
    window->makeKeyAndOrderFront();
  } else {
    if (widget->isMinimized()) widget->setWindowState(widget->windowState() & ~Qt::WindowMinimized);
    widget->raise();
    widget->activateWindow();
  }
  if (!widget->isVisible()) return nullptr;
  // Active for the toolkit at once, as the window system makes it: the box
  // that follows finds it its active window.
  QApplication::setActiveWindow(widget);
  return widget;
}

}  // namespace

int presentAlertDialog(const Alert& alert) {
  const FocusReturn focusReturn(bringForward(alert.window));
  QMessageBox box;
  // A box of its window for the window system (it gives that window back the
  // focus); not a child, which the window could take down with it.
  if (QWidget* window = focusReturn.window(); window && window->windowHandle()) {
    box.winId();
    box.windowHandle()->setTransientParent(window->windowHandle());
  }
  box.setWindowTitle(applicationName());
  box.setText(alert.messageText);
  box.setInformativeText(alert.informativeText);
  switch (alert.style) {
    case AlertStyle::warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case AlertStyle::informational:
      box.setIcon(QMessageBox::Information);
      break;
    case AlertStyle::critical:
      box.setIcon(QMessageBox::Critical);
      break;
  }
  const QStringList titles = alert.buttons.isEmpty() ? QStringList{"OK"} : alert.buttons;
  std::vector<QPushButton*> buttons;
  for (qsizetype i = 0; i < titles.size(); ++i)
    buttons.push_back(
        box.addButton(titles[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::ActionRole));
  box.setDefaultButton(
      buttons[std::size_t(std::clamp<qsizetype>(alert.defaultButton, 0, titles.size() - 1))]);
  QPushButton* escape = buttons.back();
  for (QPushButton* b : buttons)
    if (b->text() == QLatin1String("Cancel")) escape = b;
  box.setEscapeButton(escape);
  box.exec();
  for (std::size_t i = 0; i < buttons.size(); ++i)
    if (box.clickedButton() == buttons[i]) return kAlertFirstButtonReturn + int(i);
  return kAlertFirstButtonReturn +
         int(std::find(buttons.begin(), buttons.end(), escape) - buttons.begin());
}

void installAlertDialogPresenter() { setAlertPresenter(presentAlertDialog); }

}  // namespace platform
