#include "platform/widgets/alert_dialog.h"

#include <qpa/qwindowsysteminterface_p.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <optional>
#include <utility>

#include "platform/app_environment.h"
#include "platform/widgets/window.h"

namespace platform {

namespace {

// The window that has the focus back when a modal box closes, and its focus
// widget: the widget given, else the window given and its focus widget, else
// the window active before the box, as if the box had never been.
class FocusReturn {
 public:
  FocusReturn(QWidget* window, QWidget* focus)
      : m_window(focus    ? focus->window()
                 : window ? window
                          : QApplication::activeWindow()),
        m_focus(focus      ? focus
                : m_window ? m_window->focusWidget()
                           : nullptr) {}
  ~FocusReturn() {
    if (!m_window || !m_window->isVisible()) return;
    m_window->activateWindow();
    if (m_focus && m_focus->isVisible() && m_focus->isEnabled())
      m_focus->setFocus(Qt::ActiveWindowFocusReason);
    // The window system may have kept its focus on the window all along (the
    // box never had it): then no focus change tells the toolkit.
    if (QApplication::activeWindow() == nullptr) QApplication::setActiveWindow(m_window);
  }
  FocusReturn(const FocusReturn&) = delete;
  FocusReturn& operator=(const FocusReturn&) = delete;

 private:
  QPointer<QWidget> m_window;
  QPointer<QWidget> m_focus;
};

std::chrono::milliseconds gUnaskedKeyDelay{1000};

class UnaskedKeys;
UnaskedKeys* gInnermostUnasked = nullptr;  // boxes run nested: the last shown

// The keys of an unasked box, which may come up while the user types. Until
// the user turns to it, it takes no key: the keys that type or edit go on to
// the widget the user typed in (commands do nothing), so that a space or a
// Return meant for the text answers nothing unseen. Afterwards the box takes
// the keys that work it, and characters still go to the text.
//
// A key the window system sends to the window the user typed in while the
// box shows (before its focus has moved to the box, or as it moves) would be
// dropped, that window being blocked by the box: it goes to the box instead,
// which passes it on like its own.
class UnaskedKeys : public QObject, public QWindowSystemEventHandler {
 public:
  UnaskedKeys(QWidget* box, QWidget* typing)
      : m_box(box),
        m_typing(typing),
        m_outer(gInnermostUnasked),
        m_outerHandler(QWindowSystemInterfacePrivate::eventHandler) {
    m_quiet.setSingleShot(true);
    QObject::connect(&m_quiet, &QTimer::timeout, this, [this] { endDelay(); });
    m_quiet.start(gUnaskedKeyDelay);
    gInnermostUnasked = this;
    qApp->installEventFilter(this);
    QWindowSystemInterfacePrivate::installWindowSystemEventHandler(this);
  }
  ~UnaskedKeys() override {
    QWindowSystemInterfacePrivate::removeWindowSystemEventhandler(this);
    if (m_outerHandler)
      QWindowSystemInterfacePrivate::installWindowSystemEventHandler(m_outerHandler);
    gInnermostUnasked = m_outer;
  }
  UnaskedKeys(const UnaskedKeys&) = delete;
  UnaskedKeys& operator=(const UnaskedKeys&) = delete;

  // Answers whether the delay was still running.
  bool endDelay() {
    m_quiet.stop();
    return !std::exchange(m_turnedTo, true);
  }

  bool sendEvent(QWindowSystemInterfacePrivate::WindowSystemEvent* event) override {
    if (event->type == QWindowSystemInterfacePrivate::Key && m_typing && m_box &&
        m_box->isVisible() && m_box->windowHandle()) {
      auto* key = static_cast<QWindowSystemInterfacePrivate::KeyEvent*>(event);
      if (!key->nullWindow() && key->window == m_typing->window()->windowHandle())
        key->window = m_box->windowHandle();
    }
    if (m_outerHandler) return m_outerHandler->sendEvent(event);
    return QWindowSystemEventHandler::sendEvent(event);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease &&
        type != QEvent::ShortcutOverride && type != QEvent::MouseButtonPress &&
        type != QEvent::InputMethod && type != QEvent::InputMethodQuery)
      return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !m_box || (widget != m_box && !m_box->isAncestorOf(widget))) return false;
    if (type == QEvent::MouseButtonPress) {
      endDelay();
      return false;
    }
    if (type == QEvent::InputMethod || type == QEvent::InputMethodQuery) {
      // The box takes no composed text: a dead key's or an input method's
      // text is the text's, and the input method asks the text about it.
      if (!m_typing) return false;
      QCoreApplication::sendEvent(m_typing, event);
      return true;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const bool toText = m_turnedTo ? typesCharacter(*key) : typesOrEdits(*key);
    if (type == QEvent::ShortcutOverride) {
      // No shortcut of the box's takes a key meant for the text.
      if (!m_turnedTo || toText) event->accept();
      return !m_turnedTo || toText;
    }
    if (type == QEvent::KeyPress && !m_turnedTo) m_quiet.start(gUnaskedKeyDelay);
    if (!toText) return !m_turnedTo;
    forward(type, *key);
    return true;
  }

 private:
  void forward(QEvent::Type type, const QKeyEvent& key) {
    if (!m_typing) return;
    QKeyEvent forwarded(type, key.key(), key.modifiers(), key.nativeScanCode(),
                        key.nativeVirtualKey(), key.nativeModifiers(), key.text(),
                        key.isAutoRepeat(), key.count());
    QCoreApplication::sendEvent(m_typing, &forwarded);
  }

  static bool isCommand(const QKeyEvent& key) {
    return (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) ||
           (key.key() >= Qt::Key_F1 && key.key() <= Qt::Key_F35);
  }
  static bool typesOrEdits(const QKeyEvent& key) { return !isCommand(key); }
  static bool typesCharacter(const QKeyEvent& key) {
    return !isCommand(key) && !key.text().isEmpty() && key.text().front().isPrint() &&
           !key.text().front().isSpace();
  }

  QPointer<QWidget> m_box;
  QPointer<QWidget> m_typing;
  UnaskedKeys* m_outer;
  QTimer m_quiet;
  bool m_turnedTo = false;
  QWindowSystemEventHandler* m_outerHandler;
};

// The widget the user types in now, where an unasked box sends the keys: none
// when it is in another box, whose buttons the keys would press.
QWidget* typingWidget() {
  QWidget* focus = QApplication::focusWidget();
  if (!focus || qobject_cast<QMessageBox*>(focus->window())) return nullptr;
  return focus;
}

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
  // An unasked box gives the focus back where the user typed.
  QWidget* const typing = alert.unasked ? typingWidget() : nullptr;
  QWidget* const about = bringForward(alert.window);
  const FocusReturn focusReturn(about, typing);
  QMessageBox box;
  // A box of its window for the window system (it gives that window back the
  // focus); not a child, which the window could take down with it.
  if (QWidget* window = about ? about : QApplication::activeWindow();
      window && window->windowHandle()) {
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
  box.setDefaultButton(buttons[std::size_t(defaultButton(alert))]);
  QPushButton* const escape = buttons[std::size_t(escapeButton(alert))];
  box.setEscapeButton(escape);
  std::optional<UnaskedKeys> unaskedKeys;
  if (alert.unasked) unaskedKeys.emplace(&box, typing);
  box.exec();
  unaskedKeys.reset();
  for (std::size_t i = 0; i < buttons.size(); ++i)
    if (box.clickedButton() == buttons[i]) return kAlertFirstButtonReturn + int(i);
  return kAlertFirstButtonReturn +
         int(std::find(buttons.begin(), buttons.end(), escape) - buttons.begin());
}

void installAlertDialogPresenter() { setAlertPresenter(presentAlertDialog); }

std::chrono::milliseconds setUnaskedAlertKeyDelay(std::chrono::milliseconds delay) {
  return std::exchange(gUnaskedKeyDelay, delay);
}

bool endUnaskedAlertKeyDelay() { return gInnermostUnasked && gInnermostUnasked->endDelay(); }

}  // namespace platform
