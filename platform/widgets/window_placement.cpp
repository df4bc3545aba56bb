/*
 * Fits top-level windows, together with the border and title bar around them, into a screen's free
 * area. Callers pass the inner frame, without decoration; placeWindow() picks the screen,
 * windowDecoration() measures or borrows the margins, and fitFrame() does the arithmetic. If no
 * margins can be found yet, a FrameWatcher child waits on the window's events and places it again.
 */
#include "platform/widgets/window_placement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace platform {

namespace {

QMargins ownDecoration(const QWidget* window) {
  const QRect inner = window->geometry();
  const QRect outer = window->frameGeometry();
  return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                  outer.right() - inner.right(), outer.bottom() - inner.bottom());
}

// A centre lying between or beyond the screens matches none, hence the two fallbacks; null is left
// only when there is no screen at all.
QScreen* screenFor(const QWidget* window, const QRect& frame) {
  if (QScreen* screen = QGuiApplication::screenAt(frame.center())) return screen;
  if (QScreen* screen = window->screen()) return screen;
  return QGuiApplication::primaryScreen();
}

// Places a window once more when the window manager first frames it, if it
// was placed without knowing the decoration. Owned by the window.
class FrameWatcher : public QObject {
 public:
  static constexpr char kName[] = "platform-frame-watcher";

  explicit FrameWatcher(QWidget* window) : QObject(window), m_window(window) {
    setObjectName(QLatin1StringView(kName));
    window->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == m_window && !m_done &&
        (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        m_window->isVisible() && !ownDecoration(m_window).isNull()) {
      // Set before the placing below, whose setGeometry() can send this window further move and
      // resize events. Deletion is deferred because this object's own function is still running.
      m_done = true;
      m_window->removeEventFilter(this);
      keepWindowOnScreen(m_window);
      deleteLater();
    }
    return false;
  }

 private:
  QWidget* m_window;
  bool m_done = false;
};

}  // namespace

QRect fitFrame(QRect frame, const QMargins& decoration, const QRect& area, Overflow overflow) {
  if (area.isEmpty()) return frame;
  const QRect room = area.marginsRemoved(decoration);
  // At least one pixel is kept each way, so a decoration as large as the area cannot produce an
  // empty or negative size.
  frame.setSize(frame.size().boundedTo(room.size().expandedTo(QSize(1, 1))));
  const QRect whole = frame.marginsAdded(decoration);
  // Works on the decorated frame, one axis at a time, with inclusive ends. For an area from 0 to
  // 1919 and a size of 804, a start of 1500 ends at 2303: clamp gives 1919 - 804 + 1 = 1116, wrap
  // gives 0.
  const auto back = [&](int start, int end, int areaStart, int areaEnd, int size) {
    if (start >= areaStart && end <= areaEnd) return start;
    if (overflow == Overflow::wrap) return areaStart;
    return std::clamp(start, areaStart, areaEnd - size + 1);
  };
  const int left = back(whole.left(), whole.right(), area.left(), area.right(), whole.width());
  const int top = back(whole.top(), whole.bottom(), area.top(), area.bottom(), whole.height());
  frame.moveTopLeft(QPoint(left + decoration.left(), top + decoration.top()));
  return frame;
}

QMargins windowDecoration(const QWidget* window) {
  if (const QMargins own = ownDecoration(window); !own.isNull()) return own;
  for (const QWidget* other : QApplication::topLevelWidgets()) {
    if (other == window || !other->isVisible() || !other->isWindow()) continue;
    if (const QMargins theirs = ownDecoration(other); !theirs.isNull()) return theirs;
  }
  return QMargins();
}

void placeWindow(QWidget* window, const QRect& frame, Overflow overflow) {
  QScreen* screen = screenFor(window, frame);
  if (screen == nullptr) {
    window->setGeometry(frame);
    return;
  }
  const QMargins decoration = windowDecoration(window);
  window->setGeometry(fitFrame(frame, decoration, screen->availableGeometry(), overflow));
  // The name lookup keeps it to one watcher per window however often it is placed. When the
  // watcher places the window, the decoration is known, so no new one is made.
  if (decoration.isNull() && !window->findChild<QObject*>(QLatin1StringView(FrameWatcher::kName),
                                                          Qt::FindDirectChildrenOnly))
    new FrameWatcher(window);
}

void keepWindowOnScreen(QWidget* window) { placeWindow(window, window->geometry()); }

void centerWindowOnScreen(QWidget* window) {
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QMargins decoration = windowDecoration(window);
  // Centring the decorated frame matters: with a 30 pixel title bar alone, the inside ends up 15
  // pixels below the centre. The margins come off again because placeWindow() takes the inner
  // frame.
  QRect whole = window->geometry().marginsAdded(decoration);
  whole.moveCenter(screen->availableGeometry().center());
  placeWindow(window, whole.marginsRemoved(decoration));
}

}  // namespace platform
