/*
 * Drives real widgets from test code with synthetic key and mouse events, and reads or triggers
 * menu bar entries through their actions. Key helpers settle on a target, send a press and a
 * release, then drain Qt's event queue. Menu helpers walk a slash-separated path and emit
 * aboutToShow at each level, so callers see entries as that signal's handlers left them. The
 * waiting helpers alternate Qt's event loop with the platform main queue, because work may be
 * posted to either.
 */
#include "tests/platform/widgets/harness.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <cstdio>

#include "platform/dispatch.h"

namespace harness {
namespace {

// Falls back to the window itself when none of its children has the focus. Null comes back only
// when no window is active, and sendKey then drops the key.
QWidget* keyTarget(QWidget* target) {
  if (target) return target;
  QWidget* window = QApplication::activeWindow();
  if (!window) return nullptr;
  return window->focusWidget() ? window->focusWidget() : window;
}

// sendEvent delivers synchronously, so both handlers have returned before processEvents runs
// whatever they posted.
void sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  if (!target) return;
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(target, &release);
  QApplication::processEvents();
}

QMenu* findMenu(QMainWindow* window, const QString& path) {
  const QStringList parts = path.split(QLatin1Char('/'));
  QList<QAction*> actions = window->menuBar()->actions();
  QMenu* menu = nullptr;
  for (const QString& part : parts) {
    // Cleared for each part, so that a missing "Open Recent" in "File/Open Recent" gives null and
    // not the File menu.
    menu = nullptr;
    for (QAction* action : actions) {
      if (action->menu() && shownText(action->text()) == part) {
        menu = action->menu();
        break;
      }
    }
    if (!menu) return nullptr;
    // Must come before the actions are read, since a handler may refill the menu.
    emit menu->aboutToShow();  // the validation that runs before showing
    actions = menu->actions();
  }
  return menu;
}

// The text before the tab: "&Run\tCtrl+R" gives "Run".
QString titleOf(const QAction* action) {
  return shownText(action->text().section(QLatin1Char('\t'), 0, 0));
}

}  // namespace

QString shownText(const QString& text) {
  QString shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) {
      shown += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
      shown += QLatin1Char('&');
      ++i;
    }
  }
  return shown;
}

void showWindow(QWidget* window) {
  window->show();
  window->raise();
  window->activateWindow();
  QApplication::setActiveWindow(window);
  spinUntil([window] {
    // The window handle is null until the native window exists, so it is tested before isExposed.
    return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
  });
  QApplication::processEvents();
}

void typeText(QWidget* target, const QString& text) {
  for (const QChar c : text) {
    // Qt's key codes for Latin letters are those of the capitals, so "a" is sent as Key_A with the
    // text "a".
    const int key = c.isLetter() ? c.toUpper().unicode() : c.unicode();
    const Qt::KeyboardModifiers modifiers = c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
    // The target is looked up again for each character, so with a null target the text follows a
    // focus that moves.
    sendKey(keyTarget(target), key, modifiers, QString(c));
  }
}

void pressKey(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers) {
  QString text;
  // Only printable ASCII keys carry text; Return or an arrow lies far above this range. With Ctrl
  // or Meta the press is a command and types nothing.
  if (key >= 0x20 && key < 0x7F && !(modifiers & (Qt::ControlModifier | Qt::MetaModifier))) {
    const QChar c(key);
    text = (modifiers & Qt::ShiftModifier) ? QString(c.toUpper()) : QString(c.toLower());
  }
  sendKey(keyTarget(target), key, modifiers, text);
}

void click(QWidget* widget) { click(widget, QRectF(widget->rect()).center()); }

void click(QWidget* widget, QPointF at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  // A release reports the buttons still held, hence NoButton here. Unlike sendKey, no events are
  // processed afterwards, so queued work waits for the caller to spin.
  QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QApplication::sendEvent(widget, &release);
}

std::vector<MenuEntry> openMenu(QMainWindow* window, const QString& path) {
  std::vector<MenuEntry> entries;
  QMenu* menu = findMenu(window, path);
  if (!menu) return entries;
  for (QAction* action : menu->actions()) {
    MenuEntry entry;
    entry.separator = action->isSeparator();
    entry.submenu = action->menu() != nullptr;
    entry.title = titleOf(action);
    entry.shortcut = action->text().section(QLatin1Char('\t'), 1);
    entry.enabled = action->isEnabled();
    entry.checked = action->isChecked();
    entry.checkable = action->isCheckable();
    entries.push_back(entry);
  }
  return entries;
}

bool chooseMenuItem(QMainWindow* window, const QString& path, const QString& title) {
  QMenu* menu = findMenu(window, path);
  if (!menu) return false;
  for (QAction* action : menu->actions()) {
    if (!action->menu() && !action->isSeparator() && titleOf(action) == title) {
      // trigger does nothing on a disabled action, so this check keeps the result truthful. The
      // first entry with the title decides, even if a later one shares it.
      if (!action->isEnabled()) return false;
      action->trigger();
      return true;
    }
  }
  return false;
}

QImage grabWindow(QWidget* window) {
  QApplication::processEvents();
  return window->grab().toImage();
}

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout.count()) {
      // The condition may have come true since the loop last asked, so it gets one more chance.
      if (done()) return true;
      std::fprintf(stderr, "spinUntil: gave up after %lld ms\n",
                   static_cast<long long>(timeout.count()));
      return false;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    platform::runMainQueue();
    // Yields the processor, so that threads the condition waits for can run.
    QThread::msleep(1);
  }
  return true;
}

void spinFor(std::chrono::milliseconds time) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < time.count()) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    platform::runMainQueue();
    QThread::msleep(1);
  }
}

}  // namespace harness
