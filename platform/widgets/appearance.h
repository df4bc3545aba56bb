// appearance.h: a window's light, dark or system appearance, carried by the
// palette the window and its children inherit.
//
// The system appearance is the application's palette; light and dark are
// fixed palettes of their own. A widget's appearance is that of its window.
// Main thread only.
#ifndef PLATFORM_WIDGETS_APPEARANCE_H_
#define PLATFORM_WIDGETS_APPEARANCE_H_

#include <QPalette>

class QWidget;

namespace platform {

enum class Appearance { system, light, dark };

// The palette of an appearance.
QPalette paletteForAppearance(Appearance appearance);

// Gives the window the appearance's palette; roles the caller then sets on the
// window's palette (such as its background) stay until the next call.
void setWindowAppearance(QWidget* window, Appearance appearance);

// The appearance of the widget's window (system unless one was set).
Appearance windowAppearance(const QWidget* widget);

// The palette of the widget's window's appearance: the platform's own colours
// as that window shows them, before any theme changed them.
QPalette appearancePalette(const QWidget* widget);

}  // namespace platform

#endif  // PLATFORM_WIDGETS_APPEARANCE_H_
