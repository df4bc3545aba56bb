/*
 * Computes with character ranges and converts the text system's colours and fonts to and from
 * their Qt counterparts. Font names are resolved against the installed families, while the system
 * fonts and the text colour come from the running platform. The typed readers at the end take a
 * font, colour or paragraph style out of an attribute dictionary and give nothing unless the
 * stored type matches. The shared default paragraph style is the one value kept between calls.
 */
#include "platform/text/text_values.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <algorithm>
#include <cmath>

namespace platform {

TextRange intersectionRange(TextRange a, TextRange b) {
  // Ranges {2, 4} and {5, 6} end at 6 and 11, so they share {5, 1}; {0, 2} and {5, 3} give {5, 0}.
  const qsizetype start = std::max(a.location, b.location);
  const qsizetype end = std::min(a.end(), b.end());
  return end > start ? TextRange{start, end - start} : TextRange{start, 0};
}

TextRange unionRange(TextRange a, TextRange b) {
  // kNotFoundRange is not treated as empty here: its end is the largest value, so a union with it
  // reaches that far. Callers test isNotFound() first.
  const qsizetype start = std::min(a.location, b.location);
  return {start, std::max(a.end(), b.end()) - start};
}

// --- colours ------------------------------------------------------------------

Color Color::fromBytes(int r, int g, int b, int a) {
  return {r / 255.0, g / 255.0, b / 255.0, a / 255.0};
}

Color Color::textColor() {
  // The palette belongs to a QGuiApplication; with a plain QCoreApplication, or no application
  // object yet, black is used.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
    return fromQColor(QGuiApplication::palette().color(QPalette::Text));
  return black();
}

Color Color::fromQColor(const QColor& c) {
  const QColor rgb = c.toRgb();
  return {rgb.redF(), rgb.greenF(), rgb.blueF(), rgb.alphaF()};
}

QColor Color::toQColor() const {
  return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha));
}

// --- fonts --------------------------------------------------------------------

namespace {

// Families are compared without case; a full name such as "Family Bold" names
// the family with the style's traits.
std::optional<Font> lookUpFont(const QString& name, double pointSize) {
  if (name.isEmpty()) return std::nullopt;
  const QStringList families = QFontDatabase::families();
  // Exact family names are tried over the whole list first, so a family whose own name ends in a
  // style word is not split into family and style.
  for (const QString& family : families) {
    if (family.compare(name, Qt::CaseInsensitive) == 0) return Font{family, pointSize, 0};
  }
  for (const QString& family : families) {
    if (!name.startsWith(family, Qt::CaseInsensitive) || name.size() <= family.size() ||
        name[family.size()] != u' ')
      continue;
    const QString style = name.mid(family.size() + 1);
    // The rest must be a real style of this family; otherwise a longer family name that merely
    // begins with this one would match. "Family Bold Italic" leaves "Bold Italic" and sets both
    // trait bits, giving 0x3.
    if (!QFontDatabase::styles(family).contains(style, Qt::CaseInsensitive)) continue;
    std::uint32_t traits = 0;
    if (style.contains(QStringLiteral("bold"), Qt::CaseInsensitive)) traits |= fonttrait::bold;
    if (style.contains(QStringLiteral("italic"), Qt::CaseInsensitive) ||
        style.contains(QStringLiteral("oblique"), Qt::CaseInsensitive))
      traits |= fonttrait::italic;
    return Font{family, pointSize, traits};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Font> Font::named(const QString& name, double pointSize) {
  return lookUpFont(name, pointSize);
}

Font Font::systemFont(double pointSize) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  return {f.family(), pointSize, 0};
}

Font Font::fixedPitchFont(double pointSize) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  return {f.family(), pointSize, 0};
}

Font Font::fromQFont(const QFont& font) {
  std::uint32_t traits = 0;
  if (font.bold()) traits |= fonttrait::bold;
  if (font.italic()) traits |= fonttrait::italic;
  // Qt reports a point size of -1 for a font sized in pixels; those are converted at 96 pixels per
  // inch, so 16 pixels become 12 points.
  const double size = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 0.75;
  return {font.family(), size, traits};
}

Font Font::withTraits(std::uint32_t add) const {
  Font f = *this;
  f.traits |= add;
  return f;
}

QFont Font::toQFont() const {
  QFont f(family);
  f.setPointSizeF(pointSize > 0 ? pointSize : 12);
  f.setBold((traits & fonttrait::bold) != 0);
  f.setItalic((traits & fonttrait::italic) != 0);
  // Kerning and ligatures would make a character's advance depend on its
  // neighbours; columns of plain text stay steadier without them.
  f.setKerning(false);
  return f;
}

// --- paragraph styles ---------------------------------------------------------

const ParagraphStyle& ParagraphStyle::defaultStyle() {
  static const ParagraphStyle style;
  return style;
}

// --- attributes ---------------------------------------------------------------

std::optional<Font> fontAttribute(const Attributes& attributes) {
  const auto it = attributes.constFind(attr::font);
  // Without the type test, value<Font>() would turn a value of another type into a default
  // 12-point font instead of nothing.
  if (it == attributes.constEnd() || it->metaType() != QMetaType::fromType<Font>())
    return std::nullopt;
  return it->value<Font>();
}

std::optional<Color> colorAttribute(const Attributes& attributes, const QString& key) {
  const auto it = attributes.constFind(key);
  if (it == attributes.constEnd() || it->metaType() != QMetaType::fromType<Color>())
    return std::nullopt;
  return it->value<Color>();
}

std::optional<ParagraphStyle> paragraphStyleAttribute(const Attributes& attributes) {
  const auto it = attributes.constFind(attr::paragraphStyle);
  if (it == attributes.constEnd() || it->metaType() != QMetaType::fromType<ParagraphStyle>())
    return std::nullopt;
  return it->value<ParagraphStyle>();
}

}  // namespace platform
