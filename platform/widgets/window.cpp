#include "platform/widgets/window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>

#include "platform/user_defaults.h"
#include "platform/widgets/menu.h"

namespace platform {

// --- Window ---------------------------------------------------------------------

Window::Window(QWidget* parent) : QMainWindow(parent) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  MainMenu::shared().renderInto(this);
}

Window::~Window() = default;

void Window::setContentViewController(ViewController* controller) {
  m_contentViewController = controller;
  if (controller) setCentralWidget(controller->view());
}

QString Window::frameDefaultsKey(const QString& name) {
  return QStringLiteral("Window Frame ") + name;
}

void Window::setFrameAutosaveName(const QString& name) {
  m_autosaveName = name;
  if (name.isEmpty()) return;
  const QStringList parts =
      UserDefaults::standard().stringValue(frameDefaultsKey(name)).split(QLatin1Char(' '));
  if (parts.size() != 4) return;
  int numbers[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    numbers[i] = parts[i].toInt(&ok);
    if (!ok) return;
  }
  if (numbers[2] <= 0 || numbers[3] <= 0) return;
  m_restoring = true;
  setGeometry(numbers[0], numbers[1], numbers[2], numbers[3]);
  m_restoring = false;
}

void Window::saveFrame() {
  if (m_autosaveName.isEmpty() || m_restoring) return;
  const QRect frame = geometry();
  UserDefaults::standard().setValue(frameDefaultsKey(m_autosaveName), QStringLiteral("%1 %2 %3 %4")
                                                                          .arg(frame.x())
                                                                          .arg(frame.y())
                                                                          .arg(frame.width())
                                                                          .arg(frame.height()));
}

void Window::center() {
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  QRect frame = geometry();
  frame.moveCenter(area.center());
  move(frame.topLeft());
}

void Window::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  saveFrame();
}

void Window::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  saveFrame();
}

// --- ViewController -------------------------------------------------------------

namespace {
const char kControllerProperty[] = "platform.viewController";
}

ViewController::ViewController(QObject* parent) : QObject(parent) {}

ViewController::~ViewController() {
  if (m_view) {
    m_view->setProperty(kControllerProperty, QVariant());
    if (!m_view->parent()) delete m_view.data();
  }
}

QWidget* ViewController::view() {
  if (!m_view) {
    setView(loadView());
    viewDidLoad();
  }
  return m_view;
}

void ViewController::setView(QWidget* view) {
  if (m_view && m_view != view) m_view->setProperty(kControllerProperty, QVariant());
  m_view = view;
  if (view)
    view->setProperty(kControllerProperty, QVariant::fromValue(static_cast<QObject*>(this)));
}

QWidget* ViewController::loadView() { return new QWidget; }

ViewController* ViewController::forView(const QWidget* widget) {
  if (!widget) return nullptr;
  const QVariant value = widget->property(kControllerProperty);
  return value.isValid() ? qobject_cast<ViewController*>(value.value<QObject*>()) : nullptr;
}

// --- WindowController -----------------------------------------------------------

WindowController::WindowController(QObject* parent) : QObject(parent) {}

WindowController::WindowController(Window* window, QObject* parent)
    : QObject(parent), m_window(window) {
  if (window) {
    window->setWindowController(this);
    windowDidLoad();
  }
}

WindowController::~WindowController() {
  if (m_window) m_window->setWindowController(nullptr);
}

Window* WindowController::window() {
  if (!m_window) {
    m_window.reset(loadWindow());
    m_window->setWindowController(this);
    windowDidLoad();
  }
  return m_window.get();
}

Window* WindowController::loadWindow() { return new Window; }

void WindowController::showWindow() {
  Window* w = window();
  w->show();
  w->raise();
  w->activateWindow();
}

void WindowController::close() {
  if (m_window) m_window->close();
}

ViewController* WindowController::contentViewController() const {
  return m_window ? m_window->contentViewController() : nullptr;
}

void WindowController::setContentViewController(ViewController* controller) {
  window()->setContentViewController(controller);
}

void WindowController::setWindowFrameAutosaveName(const QString& name) {
  window()->setFrameAutosaveName(name);
}

}  // namespace platform
