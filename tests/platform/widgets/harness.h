// harness.h: driving windows offscreen in tests (QT_QPA_PLATFORM=offscreen).
//
// Keys go through QApplication, so the shortcut dispatcher (menu.h) sees them
// first, as it does for real key presses; menus are read after the same
// validation that runs before they show. Needs a QApplication; main thread.
#ifndef TESTS_PLATFORM_WIDGETS_HARNESS_H_
#define TESTS_PLATFORM_WIDGETS_HARNESS_H_

#include <QImage>
#include <QPointF>
#include <QString>
#include <Qt>
#include <chrono>
#include <functional>
#include <vector>

#include "tests/platform/qt_test_support.h"

class QMainWindow;
class QWidget;

namespace harness {

// Shows the window, makes it active and waits until it is exposed.
void showWindow(QWidget* window);

// Types each character of text into the widget (the focus widget of the
// active window when null), as key press and release.
void typeText(QWidget* target, const QString& text);

// Presses one key with modifiers (Ctrl is Command) on the widget (the focus
// widget of the active window when null).
void pressKey(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Clicks the widget's centre, or the point at in its coordinates, with the
// left button (press and release).
void click(QWidget* widget);
void click(QWidget* widget, QPointF at);

// A menu or tab text as drawn: "&&" shows "&", a single "&" marks a mnemonic
// and is not drawn.
QString shownText(const QString& text);

struct MenuEntry {
  QString title;     // as drawn, without the shortcut text
  QString shortcut;  // the shortcut text shown, or empty
  bool enabled = false;
  bool checked = false;
  bool checkable = false;  // drawn with a check box
  bool separator = false;
  bool submenu = false;
};

// The entries of the menu bar menu at `path` ("Edit" or "File/Open Recent"),
// validated as before showing; empty when no such menu exists.
std::vector<MenuEntry> openMenu(QMainWindow* window, const QString& path);
// Triggers the entry with the title in the menu at `path`; false when none.
bool chooseMenuItem(QMainWindow* window, const QString& path, const QString& title);

// The window's image as painted now.
QImage grabWindow(QWidget* window);

// Runs the event loop (and the main queue) until done() or the timeout.
bool spinUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = qt_test_support::kHangGuard);
void spinFor(std::chrono::milliseconds time);

}  // namespace harness

#endif  // TESTS_PLATFORM_WIDGETS_HARNESS_H_
