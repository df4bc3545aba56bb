// text_test_support.h: fonts, storages and events shared by the text system's
// layout, view and printing tests.
#ifndef TESTS_PLATFORM_TEXT_TEXT_TEST_SUPPORT_H_
#define TESTS_PLATFORM_TEXT_TEXT_TEST_SUPPORT_H_

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>
#include <ostream>

#include "platform/text/text_storage.h"
#include "platform/text/text_values.h"

namespace platform {
// GoogleTest finds this by the type's namespace, so it has to be in platform; failures then print
// a range as (3, 2) and not as raw bytes.
inline void PrintTo(const TextRange& r, std::ostream* os) {
  *os << "(" << r.location << ", " << r.length << ")";
}
}  // namespace platform

namespace text_test {

// A fixed-pitch font, so that widths are predictable.
inline platform::Font mono(double size = 12) {
  // Takes the platform's own fixed-pitch font where this family is not installed.
  if (auto f = platform::Font::named(QStringLiteral("DejaVu Sans Mono"), size)) return *f;
  return platform::Font::fixedPitchFont(size);
}

inline platform::Attributes monoAttributes(double size = 12) {
  platform::Attributes a;
  a.insert(platform::attr::font, QVariant::fromValue(mono(size)));
  return a;
}

inline platform::ParagraphStyle tabStyle(std::vector<platform::TextTab> tabs) {
  platform::ParagraphStyle style;
  style.tabStops = std::move(tabs);
  return style;
}

// sendEvent delivers before it returns, so a test can check the effect of a key on the next line.
inline void sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                    const QString& text = {}) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
  QApplication::sendEvent(target, &release);
}

inline void typeText(QWidget* target, const QString& text) {
  // Qt's codes for letter keys are those of the capitals, so "a" goes out as the key A with the
  // text "a". No Shift is sent, even for a capital; the text alone tells the two apart.
  for (QChar c : text) sendKey(target, c.toUpper().unicode(), Qt::NoModifier, QString(c));
}

}  // namespace text_test

#endif  // TESTS_PLATFORM_TEXT_TEXT_TEST_SUPPORT_H_
