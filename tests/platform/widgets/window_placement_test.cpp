// Where windows open: the fitting rule on its own, then real windows
// offscreen, placed, centred and restored through it.
#include "platform/widgets/window_placement.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "platform/widgets/window.h"
#include "tests/platform/widgets/harness.h"

namespace platform {
namespace {

// A 1920 x 1080 screen with a 27 px panel on top; a title bar of 24 px and
// borders of 2 (4 below).
const QRect kArea(0, 27, 1920, 1053);
const QMargins kDecoration(2, 24, 2, 4);

bool inside(const QRect& frame, const QMargins& decoration, const QRect& area) {
  return area.contains(frame.marginsAdded(decoration));
}

TEST(WindowPlacement, FitsTheWholeWindowIntoTheFreeArea) {
  static const struct {
    const char* name;
    QRect frame;
    QMargins decoration;
    Overflow overflow;
    QRect want;
  } cases[] = {
      {"fits", {100, 200, 800, 500}, kDecoration, Overflow::clamp, {100, 200, 800, 500}},
      // the preferences window as a window manager placed it
      {"below", {535, 509, 850, 590}, kDecoration, Overflow::clamp, {535, 486, 850, 590}},
      {"title bar above", {300, 30, 800, 500}, kDecoration, Overflow::clamp, {300, 51, 800, 500}},
      {"off the left", {-400, 200, 800, 500}, kDecoration, Overflow::clamp, {2, 200, 800, 500}},
      {"off the right", {1500, 200, 800, 500}, kDecoration, Overflow::clamp, {1118, 200, 800, 500}},
      {"larger", {-10, -10, 4000, 3000}, kDecoration, Overflow::clamp, {2, 51, 1916, 1025}},
      {"no decoration", {535, 509, 850, 590}, {}, Overflow::clamp, {535, 490, 850, 590}},
      // a cascade starts over at the area's edge on the axis it leaves
      {"wraps down", {100, 600, 800, 500}, kDecoration, Overflow::wrap, {100, 51, 800, 500}},
      {"wraps right", {1500, 200, 800, 500}, kDecoration, Overflow::wrap, {2, 200, 800, 500}},
      {"wraps both", {1500, 600, 800, 500}, kDecoration, Overflow::wrap, {2, 51, 800, 500}},
      {"wrap fits", {100, 200, 800, 500}, kDecoration, Overflow::wrap, {100, 200, 800, 500}},
  };
  for (const auto& c : cases) {
    const QRect got = fitFrame(c.frame, c.decoration, kArea, c.overflow);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_TRUE(inside(got, c.decoration, kArea)) << c.name;
  }
  // Without an area (no screen) the frame stays.
  EXPECT_EQ(fitFrame({5, 6, 7, 8}, kDecoration, QRect()), QRect(5, 6, 7, 8));
}

// Sixty windows opened in a row, each cascaded from the last: every one,
// title bar and borders included, stays inside the free area.
TEST(WindowPlacement, LongCascadesStayInside) {
  for (const QSize size : {QSize(800, 500), QSize(850, 590), QSize(1900, 1040)}) {
    QRect frame = fitFrame(QRect(QPoint(600, 300), size), kDecoration, kArea);
    for (int i = 0; i < 60; ++i) {
      frame = fitFrame(frame.translated(Window::cascadeOffset, Window::cascadeOffset), kDecoration,
                       kArea, Overflow::wrap);
      ASSERT_TRUE(inside(frame, kDecoration, kArea)) << size.width() << " #" << i;
      ASSERT_EQ(frame.size(), size.boundedTo(QSize(1916, 1025))) << i;
    }
  }
}

// Real windows offscreen (an 800 x 600 screen, no decoration): whether
// placed by the program, never placed, centred or restored from a frame out
// of reach, each opens inside the free area.
TEST(WindowPlacement, RealWindowsOpenInsideTheFreeArea) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  {
    Window unplaced;
    unplaced.resize(300, 200);
    harness::showWindow(&unplaced);
    EXPECT_EQ(unplaced.geometry().center(), area.center());
  }
  static const QRect placed[] = {
      {500, 500, 300, 200}, {-200, 100, 300, 200}, {10, 10, 2000, 1500}, {100, 100, 300, 200}};
  for (const QRect& frame : placed) {
    Window window;
    window.setGeometry(frame);
    harness::showWindow(&window);
    EXPECT_TRUE(area.contains(window.frameGeometry())) << frame.x() << "," << frame.y();
    if (area.contains(frame.marginsAdded(windowDecoration(&window)))) {
      EXPECT_EQ(window.geometry(), frame);
    }
  }
  {
    Window centred;
    centred.setGeometry(700, 550, 400, 300);
    centred.center();
    EXPECT_EQ(centred.geometry().center(), area.center());
  }
  {
    // A fixed width larger than the screen cannot shrink: it starts at the
    // area's left edge.
    Window fixed;
    fixed.setFixedSize(area.width() + 50, 300);
    fixed.move(400, area.bottom());
    harness::showWindow(&fixed);
    EXPECT_EQ(fixed.frameGeometry().left(), area.left());
    EXPECT_LE(fixed.frameGeometry().bottom(), area.bottom());
  }
}

}  // namespace
}  // namespace platform
