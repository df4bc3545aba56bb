// window_placement.h: where a top-level window opens. Every window the
// program places, centres, cascades or restores goes through placeWindow(),
// which keeps the whole window, title bar and borders included, inside the
// free area (QScreen::availableGeometry()) of the screen under its centre.
//
// The window manager adds its decoration once a window is mapped; until then
// a window takes the decoration of another framed window of the program. A
// window placed before any decoration was known is placed once more when its
// own frame first shows. Main thread only; fitFrame() is pure.
#ifndef PLATFORM_WIDGETS_WINDOW_PLACEMENT_H_
#define PLATFORM_WIDGETS_WINDOW_PLACEMENT_H_

#include <QMargins>
#include <QRect>

class QWidget;

namespace platform {

// How a frame that leaves the area on an axis comes back onto it.
enum class Overflow {
  clamp,  // to the nearest place inside
  wrap,   // to the area's left or top edge, as a cascade starts over
};

// `frame` (the window's inside) moved, and shrunk where it is larger, so that
// with `decoration` around it the window lies inside `area`. An empty area
// leaves the frame as it is.
QRect fitFrame(QRect frame, const QMargins& decoration, const QRect& area,
               Overflow overflow = Overflow::clamp);

// The decoration around `window`: its own once the window manager framed it,
// else that of another visible framed window, else none.
QMargins windowDecoration(const QWidget* window);

// Sets the geometry of the top-level `window` to `frame` fitted into the
// free area of the screen under the frame's centre (else the window's
// screen). Without a screen the frame is set as it is.
void placeWindow(QWidget* window, const QRect& frame, Overflow overflow = Overflow::clamp);
// placeWindow() with the window's current geometry.
void keepWindowOnScreen(QWidget* window);
// The window centred, with its decoration, in its screen's free area.
void centerWindowOnScreen(QWidget* window);

}  // namespace platform

#endif  // PLATFORM_WIDGETS_WINDOW_PLACEMENT_H_
