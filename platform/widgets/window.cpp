#include "platform/widgets/window.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QStringList>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <utility>

#include "platform/user_defaults.h"
#include "platform/widgets/menu.h"
#include "platform/widgets/window_placement.h"

namespace platform {

// --- Window ---------------------------------------------------------------------

struct Window::TabGroup {
  std::vector<QPointer<Window>> windows;
  QPointer<Window> selected;
};

namespace {
// Every live window, in the order they were made.
std::vector<Window*>& allWindows() {
  static std::vector<Window*> windows;
  return windows;
}

// A window's title as the title bar shows it ("[*]" the edited mark's place,
// "[*][*]" a literal "[*]").
QString shownTitle(const Window* window) {
  const QString raw = window->windowTitle();
  const QLatin1String mark("[*]");
  QString title;
  for (qsizetype i = 0; i < raw.size();) {
    if (QStringView(raw).mid(i).startsWith(mark)) {
      const bool literal = QStringView(raw).mid(i + 3).startsWith(mark);
      if (literal)
        title += mark;
      else if (window->isWindowModified())
        title += QLatin1Char('*');
      i += literal ? 6 : 3;
    } else {
      title += raw[i++];
    }
  }
  return title;
}

// The tab text of a window: its shown title, an "&" drawn as it is rather
// than as a mnemonic.
QString tabTitle(const Window* window) {
  return shownTitle(window).replace(QLatin1Char('&'), QLatin1String("&&"));
}

}  // namespace

int Window::tabStep(const QKeyEvent& key) {
  const Qt::KeyboardModifiers held = key.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier |
                                                        Qt::AltModifier | Qt::MetaModifier);
  const bool ctrl = held == Qt::ControlModifier;
  const bool ctrlShift = held == (Qt::ControlModifier | Qt::ShiftModifier);
  switch (key.key()) {
    case Qt::Key_Tab:
      return ctrl ? 1 : ctrlShift ? -1 : 0;
    case Qt::Key_Backtab:  // Shift+Tab as the keyboard layout types it
      return ctrl || ctrlShift ? -1 : 0;
    case Qt::Key_PageDown:
      return ctrl ? 1 : 0;
    case Qt::Key_PageUp:
      return ctrl ? -1 : 0;
    default:
      return 0;
  }
}

namespace {

// The window whose tabs the keys of the widget work: its own, or the one
// the dialog it stands in is attached to.
Window* tabWindowOf(const QWidget* widget) {
  QWidget* top = widget->window();
  if (auto* window = qobject_cast<Window*>(top)) return window;
  return Window::attachedTo(top);
}

// The keys of windows that take tabs, seen before their widgets see them. The
// tab keys switch tabs (never reaching the text, where Tab indents). Keys
// that reach a hidden tab go to its group's selected tab: the window system
// gives the keyboard to a newly shown window only when it has mapped it and
// until then delivers keys to the window that had it, the tab just hidden.
// Installed after the menus' shortcut dispatcher, so it runs first and the
// dispatcher sees a key where it was sent.
class TabKeys : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease &&
        type != QEvent::ShortcutOverride && type != QEvent::InputMethod)
      return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    Window* window = widget ? tabWindowOf(widget) : nullptr;
    if (!window || window->tabbingIdentifier().isEmpty()) return false;
    Window* selected = window->selectedTabWindow();
    if (!window->isVisible() && selected != window && selected->isVisible()) {
      QWidget* focus = selected->focusWidget();
      QCoreApplication::sendEvent(focus ? focus : selected, event);
      return true;
    }
    if (type == QEvent::InputMethod) return false;
    const int step = Window::tabStep(*static_cast<QKeyEvent*>(event));
    if (step == 0) return false;
    if (type == QEvent::KeyPress) window->selectNeighbourTab(step);
    event->accept();  // an override: the press comes here, past any shortcut
    return true;
  }
};

// The windows menu's list: the open document windows (their titles and the
// check are validated).
std::vector<MenuItem> windowItems() {
  std::vector<MenuItem> items;
  for (Window* window : Window::documentWindows()) {
    MenuItem item;
    item.title = shownTitle(window);
    item.action = QLatin1String(kOrderFrontAction);
    item.keyModifiers = 0;
    item.tag = window->windowNumber();
    items.push_back(std::move(item));
  }
  return items;
}
}  // namespace

Window::Window(QWidget* parent) : QMainWindow(parent) {
  static int lastNumber = 0;
  m_number = ++lastNumber;
  allWindows().push_back(this);
  setAttribute(Qt::WA_DeleteOnClose, false);
  MainMenu::shared().renderInto(this);
  static QPointer<TabKeys> tabKeys;
  if (!tabKeys && qApp) {
    tabKeys = new TabKeys(qApp);
    qApp->installEventFilter(tabKeys);
  }

  MainMenu::shared().setWindowItemsSource(windowItems);
  // The windows menu's items bring their window forward; the check marks this one.
  handleAction(
      QLatin1String(kOrderFrontAction),
      [](QObject* sender) {
        const int number = sender ? sender->property("platform.tag").toInt() : 0;
        if (Window* window = windowWithNumber(number)) window->makeKeyAndOrderFront();
      },
      [this](ItemState& item) {
        if (Window* window = windowWithNumber(item.tag)) {
          item.title = shownTitle(window);
          item.checked = window == selectedTabWindow();
        }
      });
  // The Window menu's items and full screen act on the window itself.
  handleAction(QStringLiteral("performClose:"), [this](QObject*) { close(); });
  handleAction(QStringLiteral("performMiniaturize:"), [this](QObject*) { showMinimized(); });
  handleAction(QStringLiteral("performZoom:"),
               [this](QObject*) { setWindowState(windowState() ^ Qt::WindowMaximized); });
  handleAction(
      QStringLiteral("toggleFullScreen:"),
      [this](QObject*) { setWindowState(windowState() ^ Qt::WindowFullScreen); },
      [this](ItemState& item) { item.checked = isFullScreen(); });
}

Window::~Window() {
  // The model's changes no longer render into this window.
  MainMenu::shared().disconnect(this);
  std::erase(allWindows(), this);
  leaveTabGroup();
}

void Window::setContentViewController(ViewController* controller) {
  m_contentViewController = controller;
  if (controller) setCentralWidget(controller->view());
}

QString Window::frameDefaultsKey(const QString& name) {
  return QStringLiteral("NSWindow Frame ") + name;
}

bool Window::setFrameAutosaveName(const QString& name) {
  // A window holds its name from the naming until it closes.
  if (!name.isEmpty() && std::any_of(allWindows().begin(), allWindows().end(), [&](Window* other) {
        return other != this && other->m_autosaveName == name &&
               (other->m_firstShown == 0 || other->isOpen());
      }))
    return false;
  m_autosaveName = name;
  m_frameRestored = false;
  if (name.isEmpty()) return true;
  const QStringList parts =
      UserDefaults::standard().stringValue(frameDefaultsKey(name)).split(QLatin1Char(' '));
  if (parts.size() != 4) return true;
  int numbers[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    numbers[i] = parts[i].toInt(&ok);
    // Past the largest widget size a number cannot be a frame's.
    if (!ok || numbers[i] < -QWIDGETSIZE_MAX || numbers[i] > QWIDGETSIZE_MAX) return true;
  }
  if (numbers[2] <= 0 || numbers[3] <= 0) return true;
  m_restoring = true;
  // A frame from a screen that is gone, or edited by hand, comes back onto one.
  placeWindow(this, QRect(numbers[0], numbers[1], numbers[2], numbers[3]));
  m_restoring = false;
  m_frameRestored = true;
  return true;
}

void Window::saveFrame() {
  if (m_autosaveName.isEmpty() || m_restoring) return;
  saveFrameUsingName(m_autosaveName);
}

void Window::saveFrameUsingName(const QString& name) {
  if (name.isEmpty()) return;
  const QRect frame = geometry();
  UserDefaults::standard().setValue(frameDefaultsKey(name), QStringLiteral("%1 %2 %3 %4")
                                                                .arg(frame.x())
                                                                .arg(frame.y())
                                                                .arg(frame.width())
                                                                .arg(frame.height()));
}

void Window::center() { centerWindowOnScreen(this); }

bool Window::cascadeFromLastWindow() {
  const std::vector<Window*> open = documentWindows();
  const auto last = std::find_if(open.rbegin(), open.rend(), [this](Window* window) {
    return window != this && window->selectedTabWindow() != selectedTabWindow();
  });
  if (last == open.rend()) return false;
  const Window* from = (*last)->selectedTabWindow();
  QRect frame = geometry();
  frame.moveTopLeft(from->geometry().topLeft() + QPoint(cascadeOffset, cascadeOffset));
  placeWindow(this, frame, Overflow::wrap);
  return true;
}

Window* Window::windowWithNumber(int number) {
  for (Window* window : allWindows())
    if (window->m_number == number) return window;
  return nullptr;
}

void Window::makeKeyAndOrderFront() {
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  if (m_tabGroup && m_tabGroup->selected != this) {
    selectTab();
    return;
  }
  show();
  raise();
  activateWindow();
}

bool Window::isOpen() const {
  if (isVisible()) return true;
  const Window* selected = selectedTabWindow();
  return selected != this && selected->isVisible();
}

bool Window::isDocumentWindow() const { return m_controller && m_controller->document(); }

std::vector<Window*> Window::documentWindows() {
  std::vector<Window*> windows;
  for (Window* window : allWindows())
    if (window->m_firstShown != 0 && window->isDocumentWindow() && window->isOpen())
      windows.push_back(window);
  std::stable_sort(windows.begin(), windows.end(),
                   [](Window* a, Window* b) { return a->m_firstShown < b->m_firstShown; });
  return windows;
}

// --- tabs ---------------------------------------------------------------------------

void Window::addTabbedWindow(Window* window) {
  if (window == nullptr || window == this) return;
  window->leaveTabGroup();
  if (!m_tabGroup) {
    m_tabGroup = std::make_shared<TabGroup>();
    m_tabGroup->windows.push_back(this);
    m_tabGroup->selected = this;
  }
  auto& windows = m_tabGroup->windows;
  auto at = std::find(windows.begin(), windows.end(), this);
  windows.insert(at + 1, window);
  window->m_tabGroup = m_tabGroup;
  updateTabBars(m_tabGroup);
}

std::vector<Window*> Window::tabbedWindows() const {
  std::vector<Window*> windows;
  if (!m_tabGroup) return windows;
  for (const auto& window : m_tabGroup->windows)
    if (window) windows.push_back(window);
  return windows;
}

Window* Window::selectedTabWindow() const {
  if (!m_tabGroup || !m_tabGroup->selected) return const_cast<Window*>(this);
  return m_tabGroup->selected;
}

void Window::selectTab() {
  if (!m_tabGroup) {
    show();
    return;
  }
  Window* previous = m_tabGroup->selected;
  m_tabGroup->selected = this;
  m_switchingTabs = true;
  if (previous && previous != this) setGeometry(previous->geometry());
  show();
  raise();
  activateWindow();
  m_switchingTabs = false;
  if (previous && previous != this && previous->isVisible()) {
    previous->m_switchingTabs = true;
    previous->hide();
    previous->m_switchingTabs = false;
  }
  updateTabBars(m_tabGroup);
}

void Window::selectNeighbourTab(int step) {
  const std::vector<Window*> tabs = tabbedWindows();
  const auto at = std::find(tabs.begin(), tabs.end(), selectedTabWindow());
  if (tabs.size() < 2 || at == tabs.end()) return;
  const auto count = static_cast<std::ptrdiff_t>(tabs.size());
  const std::ptrdiff_t next = ((at - tabs.begin() + step) % count + count) % count;
  tabs[static_cast<std::size_t>(next)]->selectTab();
}

bool Window::selectTabAt(const QPoint& position) {
  if (!m_tabBar || !m_tabBar->isVisible()) return false;
  const int index = m_tabBar->tabAt(m_tabBar->mapFrom(this, position));
  const std::vector<Window*> tabs = tabbedWindows();
  if (index < 0 || std::size_t(index) >= tabs.size() || tabs[std::size_t(index)] == this)
    return false;
  tabs[std::size_t(index)]->selectTab();
  return true;
}

void Window::attachTabDialog(QWidget* dialog) {
  std::erase_if(m_tabDialogs, [](const QPointer<QWidget>& d) { return d.isNull(); });
  if (dialog) m_tabDialogs.emplace_back(dialog);
}

Window* Window::attachedTo(const QWidget* dialog) {
  if (!dialog) return nullptr;
  for (Window* window : allWindows())
    for (const QPointer<QWidget>& attached : window->m_tabDialogs)
      if (attached == dialog) return window;
  return nullptr;
}

void Window::setWaiting(bool waiting) {
  if (std::exchange(m_waiting, waiting) == waiting) return;
  if (m_tabGroup) updateTabBars(m_tabGroup);
}

void Window::showTabDialogsLater() {
  // After the tab is raised and made active: the dialog stands over it and
  // takes the keys.
  QTimer::singleShot(0, this, [this] {
    if (!isVisible() || selectedTabWindow() != this) return;
    for (const QPointer<QWidget>& dialog : std::exchange(m_hiddenTabDialogs, {})) {
      if (!dialog) continue;
      dialog->show();
      dialog->raise();
      dialog->activateWindow();
    }
  });
}

void Window::leaveTabGroup() {
  std::shared_ptr<TabGroup> group = std::move(m_tabGroup);
  if (m_tabToolBar) m_tabToolBar->setVisible(false);
  if (!group) return;
  auto& windows = group->windows;
  const auto at = std::find(windows.begin(), windows.end(), this);
  const std::ptrdiff_t index = at - windows.begin();
  if (at != windows.end()) windows.erase(at);
  std::erase_if(windows, [](const QPointer<Window>& window) { return window.isNull(); });
  if (group->selected == this || group->selected.isNull()) {
    group->selected = nullptr;
    if (!windows.empty()) {
      Window* next = windows[std::min<std::size_t>(std::size_t(index), windows.size() - 1)];
      group->selected = next;
      next->m_switchingTabs = true;
      next->setGeometry(geometry());
      next->show();
      next->raise();
      next->activateWindow();
      next->m_switchingTabs = false;
    }
  }
  if (windows.size() == 1) {
    Window* last = windows.front();
    last->m_tabGroup.reset();
    if (last->m_tabToolBar) last->m_tabToolBar->setVisible(false);
    return;
  }
  updateTabBars(group);
}

void Window::updateTabBars(const std::shared_ptr<TabGroup>& group) {
  for (const auto& window : group->windows) {
    if (!window) continue;
    if (!window->m_tabBar) {
      Window* self = window;
      window->m_tabToolBar = new QToolBar(self);
      window->m_tabToolBar->setMovable(false);
      window->m_tabToolBar->setFloatable(false);
      window->m_tabToolBar->toggleViewAction()->setVisible(false);
      window->m_tabBar = new QTabBar(window->m_tabToolBar);
      window->m_tabBar->setTabsClosable(true);
      window->m_tabBar->setExpanding(true);
      window->m_tabBar->setDocumentMode(true);
      // The tab keys and clicks select tabs: the bar never takes the keys
      // from the text, as the first widget of a window shown without them.
      window->m_tabBar->setFocusPolicy(Qt::NoFocus);
      window->m_tabToolBar->addWidget(window->m_tabBar);
      self->addToolBar(Qt::TopToolBarArea, window->m_tabToolBar);
      QObject::connect(window->m_tabBar, &QTabBar::tabBarClicked, self, [self](int index) {
        const std::vector<Window*> tabs = self->tabbedWindows();
        if (index >= 0 && std::size_t(index) < tabs.size()) tabs[std::size_t(index)]->selectTab();
      });
      QObject::connect(window->m_tabBar, &QTabBar::tabCloseRequested, self, [self](int index) {
        const std::vector<Window*> tabs = self->tabbedWindows();
        if (index >= 0 && std::size_t(index) < tabs.size()) tabs[std::size_t(index)]->close();
      });
    }
    QTabBar* bar = window->m_tabBar;
    const QSignalBlocker block(bar);
    int index = 0;
    for (const auto& tab : group->windows) {
      if (!tab) continue;
      if (index < bar->count())
        bar->setTabText(index, tabTitle(tab));
      else
        bar->addTab(tabTitle(tab));
      bar->setTabIcon(index, tab->m_waiting
                                 ? bar->style()->standardIcon(QStyle::SP_MessageBoxWarning)
                                 : QIcon());
      if (tab == window) bar->setCurrentIndex(index);
      ++index;
    }
    while (bar->count() > index) bar->removeTab(bar->count() - 1);
    window->m_tabToolBar->setVisible(index > 1);
  }
}

void Window::restoreFirstResponder() {
  QWidget* focus = focusWidget();
  // The menu bar holds the keys only while one of its menus is in use: the
  // widget it took them from gets them back.
  if (QWidget* before = focusBeforeMenuBar(focus);
      before && before != this && before->isVisible() && before->isEnabled()) {
    before->setFocus(Qt::ActiveWindowFocusReason);
    return;
  }
  if (focus && focus != this && focus->isVisible() && focus->isEnabled() &&
      !qobject_cast<QMenuBar*>(focus))
    return;
  if (m_initialFirstResponder && m_initialFirstResponder->isVisible() &&
      m_initialFirstResponder->isEnabled())
    m_initialFirstResponder->setFocus(Qt::ActiveWindowFocusReason);
}

bool Window::event(QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::Show && m_firstShown == 0) {
    static std::uint64_t shown = 0;
    m_firstShown = ++shown;
    // Before the window system maps the window: a window the program did not
    // place is centred, any other kept inside the screen's free area.
    if (!m_tabGroup || m_tabGroup->selected == this) {
      if (testAttribute(Qt::WA_Moved))
        keepWindowOnScreen(this);
      else
        centerWindowOnScreen(this);
    }
  }
  const bool handled = QMainWindow::event(event);
  if (type == QEvent::WindowActivate || type == QEvent::Show) restoreFirstResponder();
  if (type == QEvent::Show && !m_hiddenTabDialogs.empty()) showTabDialogsLater();
  if (m_tabGroup) {
    switch (type) {
      case QEvent::Close:
        if (event->isAccepted()) leaveTabGroup();
        break;
      case QEvent::Show:
        // Shown from outside (made key and front): the tab takes the group's frame.
        if (!m_switchingTabs && m_tabGroup->selected != this) selectTab();
        break;
      case QEvent::Hide:
        // Another tab shows in the frame: the tab's dialogs wait with it.
        if (m_tabGroup->selected != this) {
          for (const QPointer<QWidget>& dialog : m_tabDialogs) {
            if (!dialog || !dialog->isVisible()) continue;
            dialog->hide();
            m_hiddenTabDialogs.push_back(dialog);
          }
        }
        break;
      case QEvent::WindowTitleChange:
      case QEvent::ModifiedChange:
        updateTabBars(m_tabGroup);
        break;
      default:
        break;
    }
  }
  return handled;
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

bool WindowController::setWindowFrameAutosaveName(const QString& name) {
  return window()->setFrameAutosaveName(name);
}

}  // namespace platform
