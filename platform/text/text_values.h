// text_values.h: the values of the text system: character ranges in UTF-16
// units, colours, fonts, tab stops, paragraph styles and attribute keys.
//
// Every value here is a plain copyable record; fonts, colours and paragraph
// styles travel inside attribute dictionaries as QVariant values. Ranges are
// UTF-16 unit ranges, so ranges of a QString carry over unchanged.
#ifndef PLATFORM_TEXT_TEXT_VALUES_H_
#define PLATFORM_TEXT_TEXT_VALUES_H_

#include <QColor>
#include <QFont>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace platform {

// --- ranges -------------------------------------------------------------------

// The location of no character: the largest signed 64-bit value.
inline constexpr qsizetype kNotFound = std::numeric_limits<qsizetype>::max();

struct TextRange {
  qsizetype location = 0;
  qsizetype length = 0;

  constexpr qsizetype end() const { return location + length; }
  constexpr bool isNotFound() const { return location == kNotFound; }
  constexpr bool contains(qsizetype index) const { return index >= location && index < end(); }
  friend constexpr bool operator==(const TextRange&, const TextRange&) = default;
};

inline constexpr TextRange kNotFoundRange{kNotFound, 0};

// The overlap of two ranges; length 0 (at the later start) when they do not meet.
TextRange intersectionRange(TextRange a, TextRange b);
// The smallest range holding both.
TextRange unionRange(TextRange a, TextRange b);

// --- colours ------------------------------------------------------------------

// A colour in device RGB, each component from 0 to 1.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  static Color fromBytes(int r, int g, int b, int a = 255);
  static Color black() { return {0, 0, 0, 1}; }
  static Color white() { return {1, 1, 1, 1}; }
  // The platform's colour for text.
  static Color textColor();
  static Color fromQColor(const QColor& c);
  QColor toQColor() const;
  friend bool operator==(const Color&, const Color&) = default;
};

// --- fonts --------------------------------------------------------------------

namespace fonttrait {
inline constexpr std::uint32_t italic = 0x1;
inline constexpr std::uint32_t bold = 0x2;
}  // namespace fonttrait

// A font by family (or full name), point size and traits. A family that is not
// installed falls back to a family that is, when the font is turned into a
// Qt font; named() tells the two cases apart.
struct Font {
  QString family;
  double pointSize = 12;
  std::uint32_t traits = 0;  // fonttrait:: bits

  // The font of that family or full name when one is installed; nothing otherwise.
  static std::optional<Font> named(const QString& name, double pointSize);
  // The platform's user-interface font of that size.
  static Font systemFont(double pointSize);
  // The platform's fixed-pitch font of that size.
  static Font fixedPitchFont(double pointSize);
  static Font fromQFont(const QFont& font);

  Font withTraits(std::uint32_t add) const;
  QFont toQFont() const;
  friend bool operator==(const Font&, const Font&) = default;
};

// --- paragraph styles ---------------------------------------------------------

enum class TextAlignment : std::uint8_t { natural, left, right, center, justified };
enum class WritingDirection : std::int8_t { natural = -1, leftToRight = 0, rightToLeft = 1 };

struct TextTab {
  enum class Alignment : std::uint8_t { left, right };
  double location = 0;  // points from the line fragment's start
  Alignment alignment = Alignment::left;
  friend bool operator==(const TextTab&, const TextTab&) = default;
};

struct ParagraphStyle {
  TextAlignment alignment = TextAlignment::natural;
  WritingDirection baseWritingDirection = WritingDirection::natural;
  double lineHeightMultiple = 0;  // 0: the font's own line height
  double headIndent = 0;          // lines after the first
  double firstLineHeadIndent = 0;
  double tailIndent = 0;        // > 0: from the leading margin; <= 0: from the trailing one
  double paragraphSpacing = 0;  // after the paragraph
  double paragraphSpacingBefore = 0;
  double defaultTabInterval = 0;  // 0: the layout's default
  std::vector<TextTab> tabStops;  // ascending locations

  static const ParagraphStyle& defaultStyle();
  friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};

// --- attributes ---------------------------------------------------------------

// A dictionary of text attributes: key to value. Values use the types above
// (Font, Color, ParagraphStyle), int for underline and superscript, QString for
// links and bool for flags; custom keys may hold any QVariant with equality.
using Attributes = QVariantMap;

namespace attr {
inline const QString font = QStringLiteral("font");
inline const QString foregroundColor = QStringLiteral("foregroundColor");
inline const QString backgroundColor = QStringLiteral("backgroundColor");
inline const QString underlineStyle = QStringLiteral("underlineStyle");
inline const QString superscript = QStringLiteral("superscript");
inline const QString paragraphStyle = QStringLiteral("paragraphStyle");
inline const QString link = QStringLiteral("link");
// Set to true on hard line breaks; drawn as a mark by views that show them.
inline const QString lineBreak = QStringLiteral("LineBreakAttributeName");
}  // namespace attr

// Typed reads of one attribute; nothing when it is missing or of another type.
std::optional<Font> fontAttribute(const Attributes& attributes);
std::optional<Color> colorAttribute(const Attributes& attributes, const QString& key);
std::optional<ParagraphStyle> paragraphStyleAttribute(const Attributes& attributes);

}  // namespace platform

Q_DECLARE_METATYPE(platform::Color)
Q_DECLARE_METATYPE(platform::Font)
Q_DECLARE_METATYPE(platform::ParagraphStyle)

#endif  // PLATFORM_TEXT_TEXT_VALUES_H_
