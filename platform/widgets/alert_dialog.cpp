#include "platform/widgets/alert_dialog.h"

#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qwindowsysteminterface_p.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCompleter>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabBar>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/app_environment.h"
#include "platform/widgets/document.h"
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

// The boxes whose loops run now, nested.
int gBoxLoops = 0;

// The windows held while a question about their document waits.
std::vector<QPointer<QWidget>> gHeldWindows;

// The held window a window system window belongs to, or null.
QWidget* heldWindow(const QWindow* window) {
  for (const QPointer<QWidget>& held : gHeldWindows)
    if (held && held->windowHandle() == window) return held;
  return nullptr;
}

// The document of a document window, or null.
Document* documentOf(const QWidget* widget) {
  const auto* window = qobject_cast<const Window*>(widget);
  return window && window->windowController()
             ? dynamic_cast<Document*>(window->windowController()->document())
             : nullptr;
}

// While a question about a document waits, until its answer is acted on,
// the document's other windows (its tabs) take no input and it does not
// autosave: the answer (a reload) would replace what they took. The window
// the question stands on is blocked by its box.
class DocumentHold {
 public:
  explicit DocumentHold(QWidget* about) : m_document(documentOf(about)) {
    if (!m_document) return;
    m_document->holdAutosave();
    for (const auto& controller : m_document->windowControllers()) {
      if (!controller->isWindowLoaded()) continue;
      Window* const window = controller->window();
      if (window == about || !window->isEnabled()) continue;
      m_held.push_back({window, window->focusWidget()});
      gHeldWindows.emplace_back(window);
      window->setEnabled(false);
    }
  }
  ~DocumentHold() {
    for (const auto& [window, focus] : m_held) {
      std::erase(gHeldWindows, window);
      if (!window) continue;
      window->setEnabled(true);
      if (focus && !window->focusWidget() && focus->window() == window)
        focus->setFocus(Qt::OtherFocusReason);
    }
    std::erase_if(gHeldWindows, [](const QPointer<QWidget>& window) { return window.isNull(); });
    if (m_document) m_document->releaseAutosave();
  }
  DocumentHold(const DocumentHold&) = delete;
  DocumentHold& operator=(const DocumentHold&) = delete;

 private:
  struct Held {
    QPointer<QWidget> window;
    QPointer<QWidget> focus;
  };
  QPointer<Document> m_document;
  std::vector<Held> m_held;
};

class UnaskedKeys;
UnaskedKeys* gInnermostUnasked = nullptr;  // boxes run nested: the last shown

// The one window system event handler of the unasked boxes, installed while
// any is up: the toolkit keeps the first handler installed, so that nested
// boxes share it, and it serves the innermost box shown. It also takes the
// clicks in the tab bar of a tab that a box stands on.
class BlockedKeys final : public QWindowSystemEventHandler {
 public:
  bool sendEvent(QWindowSystemInterfacePrivate::WindowSystemEvent* event) override;
};
BlockedKeys gBlockedKeys;

// The keys of an unasked box, which may come up while the user types. Until
// the user turns to it, it takes no key: the keys that type or edit go on to
// the widget the user typed in (commands do nothing), so that a space or a
// Return meant for the text answers nothing unseen. Afterwards the box takes
// the keys that work it, and characters still go to the text.
//
// A key the window system sends to a window the box blocks (the window the
// user typed in or the one the box is about, before the focus has moved to
// the box or as it moves, or an outer box) would be dropped: the innermost
// box takes it instead, which passes it on like its own.
class UnaskedKeys : public QObject {
 public:
  UnaskedKeys(QWidget* box, QWidget* typing, QWidget* about)
      : m_box(box), m_typing(typing), m_about(about), m_outer(gInnermostUnasked) {
    m_quiet.setSingleShot(true);
    QObject::connect(&m_quiet, &QTimer::timeout, this, [this] { endDelay(); });
    m_quiet.start(gUnaskedKeyDelay);
    gInnermostUnasked = this;
    qApp->installEventFilter(this);
    if (!m_outer) QWindowSystemInterfacePrivate::installWindowSystemEventHandler(&gBlockedKeys);
  }
  ~UnaskedKeys() override {
    gInnermostUnasked = m_outer;
    if (!m_outer) QWindowSystemInterfacePrivate::removeWindowSystemEventhandler(&gBlockedKeys);
  }
  UnaskedKeys(const UnaskedKeys&) = delete;
  UnaskedKeys& operator=(const UnaskedKeys&) = delete;

  // Answers whether the delay was still running.
  bool endDelay() {
    m_quiet.stop();
    return !std::exchange(m_turnedTo, true);
  }

  // The widget the keys typed before the user turns to the box reach when
  // `focus` is in this box or an outer one; null when in none.
  static QWidget* typingFor(const QWidget* focus) {
    for (const UnaskedKeys* keys = gInnermostUnasked; keys && focus; keys = keys->m_outer)
      if (keys->m_box && (focus == keys->m_box || keys->m_box->isAncestorOf(focus)))
        return keys->m_typing;
    return nullptr;
  }

  // The innermost box shown now: one whose tab is hidden waits unseen.
  static UnaskedKeys* innermostShown() {
    for (UnaskedKeys* keys = gInnermostUnasked; keys; keys = keys->m_outer)
      if (keys->m_box && keys->m_box->isVisible()) return keys;
    return nullptr;
  }

  // Whether a shown box stands on the window.
  static bool standsOn(const QWidget* window) {
    for (const UnaskedKeys* keys = gInnermostUnasked; keys; keys = keys->m_outer)
      if (keys->m_box && keys->m_box->isVisible() && keys->m_about == window) return true;
    return false;
  }

  // Whether the window is an unasked box's.
  static bool isBox(const QWindow* window) {
    for (const UnaskedKeys* keys = gInnermostUnasked; keys; keys = keys->m_outer)
      if (keys->m_box && keys->m_box->windowHandle() == window) return true;
    return false;
  }

  // Sends a key the window system aims at a window this box or an outer one
  // blocks to this box instead.
  void takeBlockedKey(QWindowSystemInterfacePrivate::KeyEvent* key) const {
    if (key->nullWindow() || !m_box || !m_box->isVisible()) return;
    QWindow* const own = m_box->windowHandle();
    QWindow* const aimed = key->window;
    if (!own || aimed == own) return;
    // A held tab just replaced by the one the box stands on: the window
    // system still sends it the keys meant for that one.
    if (QWidget* held = heldWindow(aimed); held && !held->isVisible()) {
      key->window = own;
      return;
    }
    if (!QGuiApplicationPrivate::instance()->isWindowBlocked(aimed)) return;
    const auto handleOf = [](const QWidget* widget) {
      return widget ? widget->window()->windowHandle() : nullptr;
    };
    for (const UnaskedKeys* keys = this; keys; keys = keys->m_outer) {
      if (aimed == handleOf(keys->m_typing) || aimed == handleOf(keys->m_about) ||
          (keys != this && aimed == handleOf(keys->m_box))) {
        key->window = own;
        return;
      }
    }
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
      sendWithoutPopup(event);
      return true;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    // The box goes with its tab: the tab keys select another, where the
    // other documents go on taking keys.
    if (Window::attachedTo(m_box) && Window::tabStep(*key) != 0) return false;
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
    sendWithoutPopup(&forwarded);
  }

  // Sends the event to the text, which has no focus meanwhile: a popup it
  // opens (a name field's completions) would take the next keys, its Return
  // the panel's answer, behind the box.
  //
  // A name field's completer, which serves the field that has the focus, is
  // set aside meanwhile: it would put the name it completes in the field,
  // and the panel the file its list selects by that name.
  void sendWithoutPopup(QEvent* event) {
    QWidget* const before = QApplication::activePopupWidget();
    auto* const field = qobject_cast<QLineEdit*>(m_typing.data());
    const QPointer<QCompleter> completer = field ? field->completer() : nullptr;
    if (completer) field->setCompleter(nullptr);
    QCoreApplication::sendEvent(m_typing, event);
    if (completer && m_typing) field->setCompleter(completer);
    if (QWidget* popup = QApplication::activePopupWidget(); popup && popup != before)
      popup->close();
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
  QPointer<QWidget> m_about;
  UnaskedKeys* m_outer;
  QTimer m_quiet;
  bool m_turnedTo = false;
};

// The widget of a top-level window, or null for none of ours.
QWidget* widgetOf(const QWindow* window) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->windowHandle() == window) return widget;
  return nullptr;
}

// A click in the tab bar of a tab a box stands on selects the tab clicked:
// the question holds its own tab, not the others of the group.
bool selectsTab(const QWindowSystemInterfacePrivate::MouseEvent& mouse) {
  if (mouse.buttonType != QEvent::MouseButtonPress || mouse.button != Qt::LeftButton ||
      mouse.nonClientArea || mouse.nullWindow() ||
      !QGuiApplicationPrivate::instance()->isWindowBlocked(mouse.window))
    return false;
  auto* window = qobject_cast<Window*>(widgetOf(mouse.window));
  return window && UnaskedKeys::standsOn(window) && window->selectTabAt(mouse.localPos.toPoint());
}

bool BlockedKeys::sendEvent(QWindowSystemInterfacePrivate::WindowSystemEvent* event) {
  if (event->type == QWindowSystemInterfacePrivate::Mouse && gInnermostUnasked &&
      selectsTab(*static_cast<QWindowSystemInterfacePrivate::MouseEvent*>(event)))
    return true;
  if (event->type == QWindowSystemInterfacePrivate::Key && gInnermostUnasked) {
    auto* key = static_cast<QWindowSystemInterfacePrivate::KeyEvent*>(event);
    if (UnaskedKeys* shown = UnaskedKeys::innermostShown()) shown->takeBlockedKey(key);
    // A shown held window drops its keys: disabled, it would still pass
    // them to the menus' shortcuts.
    if (!key->nullWindow())
      if (QWidget* held = heldWindow(key->window); held && held->isVisible()) return true;
  }
  return QWindowSystemEventHandler::sendEvent(event);
}

// The widget the keys go to now: the focus widget, unless a modal window
// blocks its window (a question brought it forward while a panel or another
// question was up, and the box that blocks it has not taken the focus yet):
// then the focus of the modal window shown last, which has the keys.
QWidget* keyHolder(QWidget* focus) {
  QWindow* const handle = focus ? focus->window()->windowHandle() : nullptr;
  if (!handle || !QGuiApplicationPrivate::instance()->isWindowBlocked(handle)) return focus;
  QWidget* const modal = widgetOf(QGuiApplication::modalWindow());
  if (!modal) return nullptr;
  return modal->focusWidget() ? modal->focusWidget() : modal;
}

// The widget the user types in now, where an unasked box sends the keys: the
// text of the unasked box the focus is in; none when it is in another box,
// whose buttons the keys would press.
QWidget* typingWidget(QWidget* focus) {
  if (!focus || !qobject_cast<QMessageBox*>(focus->window())) return focus;
  return UnaskedKeys::typingFor(focus);
}

// The name a box about the window shows in its title: its document's, as the
// window's own title does; the program's for any other.
QString titleFor(const QWidget* about) {
  const Document* document = documentOf(about);
  if (!document) return applicationName();
  // Plain text: a "[*]" in the name is no edited mark.
  return document->displayName().replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

// Whether a modal window other than an unasked box (a panel, a box the
// user asked for) stands over the window: modal to the program, or to the
// window or one it is transient for.
bool underPanel(const QWindow* window) {
  for (const QWindow* modal : QGuiApplicationPrivate::instance()->modalWindowList) {
    if (modal == window || UnaskedKeys::isBox(modal)) continue;
    if (modal->modality() == Qt::ApplicationModal) return true;
    for (const QWindow* parent = modal->transientParent(); parent;
         parent = parent->transientParent())
      for (const QWindow* w = window; w; w = w->transientParent())
        if (parent == w) return true;
  }
  return false;
}

// Brings the window an alert is about forward (a tab of a group is selected
// first); answers it, or null when the alert names no shown window. A window
// under a panel stays where it is: brought forward, it would hide the panel
// the user types in.
QWidget* bringForward(QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget) return nullptr;
  widget = widget->window();
  if (widget->windowHandle() && underPanel(widget->windowHandle()))
    return widget->isVisible() ? widget : nullptr;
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

// The questions put off until they can stand (Alert::askAgain), one a window.
struct PutOff {
  QPointer<QWidget> window;
  std::function<void()> askAgain;
};
std::vector<PutOff> gPutOff;

// Whether a question about the window may stand now: the window is the one
// shown in its frame (its tab in front), and no panel or box is up, nor a
// box hidden with another tab, which is answered first.
bool canStand(const QWidget* window) {
  return window && window->isVisible() && !QGuiApplication::modalWindow() && gBoxLoops == 0;
}

void askPutOffLater();

// Asks the first question put off that can stand now.
void askPutOff() {
  std::erase_if(gPutOff, [](const PutOff& putOff) { return putOff.window.isNull(); });
  const auto ready = std::find_if(gPutOff.begin(), gPutOff.end(),
                                  [](const PutOff& putOff) { return canStand(putOff.window); });
  if (ready == gPutOff.end()) return;
  const std::function<void()> ask = std::move(ready->askAgain);
  if (auto* window = qobject_cast<Window*>(ready->window.data())) window->setWaiting(false);
  gPutOff.erase(ready);
  ask();
  if (!gPutOff.empty()) askPutOffLater();
}

// Looks for a question that can stand once the event loop runs, and
// whenever a window shows, hides or becomes active while any waits.
class PutOffWatch : public QObject {
 public:
  void schedule() {
    if (m_scheduled) return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
      m_scheduled = false;
      askPutOff();
    });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (!gPutOff.empty() &&
        (type == QEvent::Show || type == QEvent::Hide || type == QEvent::WindowActivate) &&
        watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
      schedule();
    return false;
  }

 private:
  bool m_scheduled = false;
};

void askPutOffLater() {
  static PutOffWatch* watch = [] {
    auto* created = new PutOffWatch;
    created->setParent(qApp);
    qApp->installEventFilter(created);
    return created;
  }();
  watch->schedule();
}

// Puts the question off until it can stand; its window's tab shows that it waits.
int putOff(const Alert& alert, QWidget* window) {
  std::erase_if(gPutOff, [window](const PutOff& putOff) {
    return putOff.window.isNull() || putOff.window == window;
  });
  gPutOff.push_back({window, alert.askAgain});
  if (auto* shown = qobject_cast<Window*>(window)) shown->setWaiting(true);
  askPutOffLater();
  return kAlertPutOffReturn;
}

// Calls back when the watched widget hides.
class HideWatch : public QObject {
 public:
  HideWatch(QWidget* watched, std::function<void()> hidden)
      : m_watched(watched), m_hidden(std::move(hidden)) {
    if (watched) watched->installEventFilter(this);
  }
  ~HideWatch() override {
    if (m_watched) m_watched->removeEventFilter(this);
  }
  HideWatch(const HideWatch&) = delete;
  HideWatch& operator=(const HideWatch&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_watched && event->type() == QEvent::Hide) m_hidden();
    return false;
  }

 private:
  QPointer<QWidget> m_watched;
  std::function<void()> m_hidden;
};

}  // namespace

int presentAlertDialog(const Alert& alert) {
  // A question that may wait does not take the window from another tab, a
  // panel or another question: it waits with its window.
  if (alert.askAgain) {
    auto* target = qobject_cast<QWidget*>(alert.window.data());
    if (target) target = target->window();
    if (target && !canStand(target)) return putOff(alert, target);
  }
  QWidget* const focus = keyHolder(QApplication::focusWidget());
  // An unasked box gives the focus back where the user typed (an outer box
  // the keys went through to the text, when one is up).
  QWidget* const typing = alert.unasked ? typingWidget(focus) : nullptr;
  QWidget* const about = bringForward(alert.window);
  // A box over a panel (its own question about replacing a file among them)
  // gives the keys back to the panel.
  const bool overPanel = about && about->windowHandle() && underPanel(about->windowHandle());
  const FocusReturn focusReturn(about, typing || overPanel ? focus : nullptr);
  // An unasked box is its window's, modal to it alone: the other windows go
  // on taking keys, and the title names its document. Any other box is the
  // program's, a box of its window for the window system (it gives that
  // window back the focus). A box the window takes down with it answers as
  // Escape does.
  const bool ofWindow = alert.unasked && about;
  const QPointer<QWidget> held(about);
  const QPointer<QMessageBox> box(new QMessageBox(ofWindow ? about : nullptr));
  const auto deleteBox = qScopeGuard([&box] { delete box.data(); });
  box->setWindowModality(ofWindow ? Qt::WindowModal : Qt::ApplicationModal);
  if (ofWindow) {
    // The question of one tab waits with its tab; the others stay reachable.
    if (auto* window = qobject_cast<Window*>(about)) window->attachTabDialog(box);
  } else if (QWidget* window = about ? about : QApplication::activeWindow();
             window && window->windowHandle()) {
    box->winId();
    box->windowHandle()->setTransientParent(window->windowHandle());
  }
  box->setWindowTitle(titleFor(about));
  box->setText(alert.messageText);
  box->setInformativeText(alert.informativeText);
  switch (alert.style) {
    case AlertStyle::warning:
      box->setIcon(QMessageBox::Warning);
      break;
    case AlertStyle::informational:
      box->setIcon(QMessageBox::Information);
      break;
    case AlertStyle::critical:
      box->setIcon(QMessageBox::Critical);
      break;
  }
  const QStringList titles = alert.buttons.isEmpty() ? QStringList{"OK"} : alert.buttons;
  std::vector<QPushButton*> buttons;
  for (qsizetype i = 0; i < titles.size(); ++i)
    buttons.push_back(
        box->addButton(titles[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::ActionRole));
  box->setDefaultButton(buttons[std::size_t(defaultButton(alert))]);
  QPushButton* const escape = buttons[std::size_t(escapeButton(alert))];
  box->setEscapeButton(escape);
  const int escapeResponse = kAlertFirstButtonReturn + int(escapeButton(alert));
  // Answered while another window's box or dialog is up, whose loop may run
  // inside this one (another tab's box hidden with its tab among them), the
  // box's caller acts on the answer only once that loop ends: until then its
  // window takes no input, which the answer could overtake.
  const int loopDepth = ++gBoxLoops;
  const auto endLoop = qScopeGuard([] { --gBoxLoops; });
  bool disabledUntilActedOn = false;
  if (ofWindow) {
    QObject::connect(box, &QDialog::finished, box, [&] {
      const bool inner = QGuiApplication::modalWindow() || gBoxLoops > loopDepth;
      if (!inner || !held || !held->isEnabled()) return;
      held->setEnabled(false);
      disabledUntilActedOn = true;
    });
  }
  std::optional<DocumentHold> documentHold;
  if (ofWindow) documentHold.emplace(about);
  // Typed in another window of the document, now held: the keys go to the
  // same text in the window the box stands on.
  QWidget* const typingTo =
      typing && heldWindow(typing->window()->windowHandle()) ? about->focusWidget() : typing;
  std::optional<UnaskedKeys> unaskedKeys;
  if (alert.unasked) unaskedKeys.emplace(box, typingTo, about);
  // A loop of its own rather than the dialog's, which ends when the box
  // hides: a box hides with its tab while another tab shows.
  QEventLoop loop;
  QObject::connect(box, &QDialog::finished, &loop, &QEventLoop::quit);
  QObject::connect(box, &QObject::destroyed, &loop, &QEventLoop::quit);
  // Its tab hidden by another, a question that may wait waits with it.
  bool hiddenWithWindow = false;
  std::optional<HideWatch> hideWatch;
  if (alert.askAgain && about)
    hideWatch.emplace(about, [&] {
      if (box && !box->result()) {
        hiddenWithWindow = true;
        loop.quit();
      }
    });
  box->show();
  loop.exec(QEventLoop::DialogExec);
  hideWatch.reset();
  unaskedKeys.reset();
  if (hiddenWithWindow && held && box && !box->clickedButton()) return putOff(alert, held);
  if (disabledUntilActedOn && held) held->setEnabled(true);
  if (!box) return escapeResponse;
  for (std::size_t i = 0; i < buttons.size(); ++i)
    if (box->clickedButton() == buttons[i]) return kAlertFirstButtonReturn + int(i);
  return escapeResponse;
}

void installAlertDialogPresenter() { setAlertPresenter(presentAlertDialog); }

std::chrono::milliseconds setUnaskedAlertKeyDelay(std::chrono::milliseconds delay) {
  return std::exchange(gUnaskedKeyDelay, delay);
}

bool endUnaskedAlertKeyDelay() { return gInnermostUnasked && gInnermostUnasked->endDelay(); }

}  // namespace platform
