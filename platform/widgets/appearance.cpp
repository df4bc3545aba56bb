/*
 * Turns an appearance into a complete QPalette and remembers the choice as a dynamic property of
 * the top-level window. The setter writes property and palette together, while the readers look at
 * the property alone, so colours a caller changes afterwards on the window do not alter the
 * answer. The light and dark palettes are built from fixed colours; the system case falls through
 * to the application's palette.
 */
#include "platform/widgets/appearance.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>

namespace platform {
namespace {

constexpr char kAppearanceProperty[] = "platformAppearance";

QPalette makePalette(QColor window, QColor base, QColor alternate, QColor text, QColor button,
                     QColor highlight, QColor highlightedText, QColor disabledText) {
  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, alternate);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, button);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, Qt::white);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, text);
  p.setColor(QPalette::PlaceholderText, disabledText);
  p.setColor(QPalette::Highlight, highlight);
  p.setColor(QPalette::HighlightedText, highlightedText);
  p.setColor(QPalette::Link, highlight);
  // setColor without a group fills the active, inactive and disabled groups alike, so these
  // exceptions must follow the general calls or they would be overwritten.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabledText);
  p.setColor(QPalette::Inactive, QPalette::Highlight, highlight.lighter(130));
  return p;
}

}  // namespace

QPalette paletteForAppearance(Appearance appearance) {
  switch (appearance) {
    case Appearance::light:
      return makePalette(QColor(236, 236, 236), Qt::white, QColor(244, 245, 245), Qt::black,
                         QColor(246, 246, 246), QColor(0, 99, 225), Qt::white,
                         QColor(150, 150, 150));
    case Appearance::dark:
      return makePalette(QColor(50, 50, 50), QColor(30, 30, 30), QColor(40, 40, 40),
                         QColor(223, 223, 223), QColor(60, 60, 60), QColor(10, 90, 190), Qt::white,
                         QColor(110, 110, 110));
    case Appearance::system:
      break;
  }
  return QApplication::palette();
}

void setWindowAppearance(QWidget* window, Appearance appearance) {
  if (window == nullptr) return;
  // A child widget may be passed: the appearance belongs to its top-level window, which is also
  // where windowAppearance looks.
  window = window->window();
  window->setProperty(kAppearanceProperty, int(appearance));
  window->setPalette(paletteForAppearance(appearance));
}

Appearance windowAppearance(const QWidget* widget) {
  if (widget == nullptr) return Appearance::system;
  const QVariant value = widget->window()->property(kAppearanceProperty);
  // An invalid variant means that setWindowAppearance was not called for this window.
  return value.isValid() ? Appearance(value.toInt()) : Appearance::system;
}

QPalette appearancePalette(const QWidget* widget) {
  return paletteForAppearance(windowAppearance(widget));
}

}  // namespace platform
