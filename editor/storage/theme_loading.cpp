// Loading themes into the storage: the defaults theme built from the user's
// preferences, the user's theme read on top of it, and the colours, font and
// paragraph style that the storage and its text views take from them.
#include <QFontDatabase>

#include "editor/storage/qv_text_storage.h"
#include "editor/storage/qv_text_storage_p.h"
#include "editor/storage/view_hooks.h"
#include "editor/theme/syntax_theme.h"
#include "platform/support_files.h"
#include "platform/text/layout_manager.h"
#include "platform/text/text_container.h"
#include "platform/text/text_view.h"
#include "platform/user_defaults.h"
#include "textengine/textengine.h"

namespace editor {

namespace {

// Inset on both axes for a view when no theme is loaded; a loaded theme's padding replaces it,
// even with 0.
constexpr double kDefaultInset = 5.0;
// A theme that names this family gets its font from Font::systemFont instead of a lookup by name.
const QString kSystemFontName = QStringLiteral("SF Pro Text");

// Text as a JSON string literal, quotes included.
QString jsonString(const QString& text) {
  QString out = QStringLiteral("\"");
  for (QChar c : text) {
    if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
      out += QLatin1Char('\\');
      out += c;
    } else if (c.unicode() < 0x20) {
      out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  return out + QLatin1Char('"');
}

// C-locale number as printf's %f writes it.
QString cNumber(double value) { return QString::number(value, 'f', 6); }

// Gives nullopt when the file yields no bytes, which the loaders pass on as a null theme text
// rather than an empty one.
std::optional<QString> readThemeFile(const QString& path) {
  const std::optional<QByteArray> bytes =
      platform::readSupportFile(path, static_cast<std::int64_t>(kThemeFileLimit), "theme");
  if (!bytes) return std::nullopt;
  return QString::fromUtf8(*bytes);
}

platform::Color platformColor(color c) {
  return platform::Color::fromBytes(c.red, c.green, c.blue, c.alpha);
}

}  // namespace

platform::Font QVTextStorage::userDefaultFont() const {
  return platform::Font::systemFont(
      QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF());
}

// Replaces the defaults that user themes are read on top of. Without a remembered user theme it
// stops there, and neither colours nor views are refreshed.
void QVTextStorage::loadDefaultsFromString(const std::optional<QString>& json) {
  theme_free(m_defaults);
  // The UTF-8 buffer is a temporary that lives only until this statement ends, so its pointer is
  // good for the duration of the call alone.
  m_defaults = syntax_theme_load(json ? json->toUtf8().constData() : nullptr, nullptr);
  // The current theme was built on the defaults just freed, so it is read again from its kept text
  // to pick up the new ones.
  if (m_rawTheme) loadThemeFromString(m_rawTheme);
}

void QVTextStorage::loadDefaultsFromFilePath(const QString& path) {
  loadDefaultsFromString(readThemeFile(path));
}

// Alignment and direction come from the preferences unless a differing value was set on this
// storage. Both are held unsigned and narrowed to int16_t for the JSON, so a preference of -1 is
// written as -1 and not as a huge number.
void QVTextStorage::loadDefaultsFromPreferences() {
  if (!m_useCustomTextAlignment)
    m_textAlignment = uint64_t(defaults().integerValue(QStringLiteral("defaultTextAlignment")));
  if (!m_useCustomWritingDirection)
    m_writingDirection =
        uint64_t(defaults().integerValue(QStringLiteral("defaultWritingDirection")));
  // A size or spacing of 0 or below (typed in the preferences) reads as unset,
  // a negative padding as none: the text never becomes invisible.
  const auto positive = [](double value) { return value > 0 ? value : 0.0; };
  const double lineSpacing = positive(defaults().doubleValue(QStringLiteral("defaultLineSpacing")));
  const double fontSize = positive(defaults().doubleValue(QStringLiteral("defaultFontSize")));
  const double hPadding =
      positive(defaults().doubleValue(QStringLiteral("defaultHorizontalPadding")));
  const double vPadding =
      positive(defaults().doubleValue(QStringLiteral("defaultVerticalPadding")));
  // The name is filled in by the multi-argument arg(), which replaces its markers in one pass; a
  // name containing "%5" therefore stays intact instead of receiving the font size.
  const QString fontName = defaults().stringValue(QStringLiteral("defaultFontName"));
  // The font name goes in as a JSON string: a quote or backslash in it must not
  // break the text (and drop every other default with it).
  const QString json =
      QStringLiteral(
          "{ \"lineHeight\" : %1, \"textAlignment\" : %2, \"writingDirection\" : %3, "
          "\"fontName\" : %4, \"fontSize\" : %5, \"horizontalPadding\" : %6, "
          "\"verticalPadding\" : %7 }")
          .arg(cNumber(lineSpacing))
          .arg(int16_t(m_textAlignment))
          .arg(int16_t(m_writingDirection))
          .arg(jsonString(fontName), cNumber(fontSize), cNumber(hPadding), cNumber(vPadding));
  loadDefaultsFromString(json);
}

// A value equal to the preference clears the custom flag, so the storage follows the preference
// again. With a preference of 0, setting 1 pins 1, and setting 0 later unpins it.
void QVTextStorage::setTextAlignment(uint64_t alignment) {
  m_useCustomTextAlignment =
      alignment != uint64_t(defaults().integerValue(QStringLiteral("defaultTextAlignment")));
  m_textAlignment = alignment;
  // Flag and value must be set by now: the reload overwrites the alignment when the flag is off,
  // then writes it into the defaults.
  loadDefaultsFromPreferences();
}

// Unlike setTextAlignment, this must not reload the defaults: loading a theme calls it, and a
// reload would load the kept theme again and recurse without end.
void QVTextStorage::setWritingDirection(uint64_t direction) {
  m_useCustomWritingDirection =
      direction != uint64_t(defaults().integerValue(QStringLiteral("defaultWritingDirection")));
  m_writingDirection = direction;
}

void QVTextStorage::loadThemeFromString(const std::optional<QString>& json) {
  theme_free(m_theme);
  m_theme = nullptr;
  // The argument may be m_rawTheme itself, passed by loadDefaultsFromString, so the member must
  // not be cleared before json is read.
  m_rawTheme = json;
  m_theme = syntax_theme_load(json ? json->toUtf8().constData() : nullptr, m_defaults);
  if (m_theme != nullptr) {
    m_backgroundColor = platformColor(theme_background_color(m_theme, 0));
    m_foregroundColor = platformColor(theme_foreground_color(m_theme, 0));
    const QString name = QString::fromUtf8(theme_font_name(m_theme, 0));
    const double size = theme_font_size(m_theme, 0);
    const platform::Font fallback = userDefaultFont();
    // A theme size of 0 means unset: with a system size of 13, 0 gives 13 while 16 stays 16.
    const double pointSize = size != 0 ? size : fallback.pointSize;
    // A name that is not installed resolves through the system's substitution.
    if (name.isEmpty())
      m_defaultFont = platform::Font{fallback.family, pointSize, 0};
    else if (name == kSystemFontName)
      m_defaultFont = platform::Font::systemFont(pointSize);
    else
      m_defaultFont = platform::Font{name, pointSize, 0};
    setWritingDirection(uint64_t(theme_writing_direction(m_theme, 0)));
  } else {
    m_backgroundColor = platform::Color::white();
    m_foregroundColor = platform::Color::black();
    m_defaultFont = userDefaultFont();
  }
  // Walks a copy of the list, so that adding or removing a layout manager during the updates
  // cannot invalidate the loop.
  for (platform::LayoutManager* lm : std::vector(layoutManagers())) {
    platform::TextContainer* container = lm->textContainer();
    platform::TextView* view = container != nullptr ? container->textView() : nullptr;
    if (view == nullptr) continue;
    applyThemeToTextView(*view);
    // Existing layout was measured with the previous font and line height, so it is discarded
    // before the repaint is requested.
    view->layoutManager().invalidateAllLayout();
    view->viewport()->update();
  }
  // Runs once after the views have their new base colours and font, and also when no theme could
  // be loaded.
  applyHighlighting();
}

void QVTextStorage::loadThemeFromFilePath(const QString& path) {
  loadThemeFromString(readThemeFile(path));
}

// Works for a single view too, but is not limited to it: with a theme loaded it also updates the
// storage's default paragraph style and writing direction.
void QVTextStorage::applyThemeToTextView(platform::TextView& view) {
  view.setBackgroundColor(m_backgroundColor.toQColor());
  view.setTextColor(m_foregroundColor.toQColor());
  // Null for a view that does not implement the interface; such a view still gets colours, font
  // and inset.
  auto* themed = dynamic_cast<ThemedTextView*>(&view);
  if (m_theme != nullptr && themed != nullptr)
    themed->setLineNumberColor(platformColor(theme_line_number_color(m_theme)).toQColor());
  if (m_defaultFont) {
    view.setFont(*m_defaultFont);
    view.layoutManager().setDefaultFont(*m_defaultFont);
  }
  QSizeF inset(kDefaultInset, kDefaultInset);
  if (m_theme != nullptr) {
    const platform::ParagraphStyle style = paragraphStyleWithIndent(
        theme_left_indent(m_theme, 0), theme_left_first_indent(m_theme, 0),
        theme_text_alignment(m_theme, 0), theme_writing_direction(m_theme, 0));
    if (themed != nullptr) themed->setDefaultParagraphStyle(style);
    // Kept in the storage even if this view cannot take the style.
    m_defaultParaStyle = style;
    setWritingDirection(uint64_t(theme_writing_direction(m_theme, 0)));
    inset = QSizeF(theme_horizontal_padding(m_theme), theme_vertical_padding(m_theme));
  }
  view.setTextContainerInset(inset);
  if (auto* layout = dynamic_cast<LineHeightLayout*>(&view.layoutManager())) {
    // The height is a multiple, so 0, whether from the theme or for lack of one, becomes the
    // natural 1.0; 1.4 passes through unchanged.
    const double height = m_theme != nullptr ? theme_line_height(m_theme) : 0;
    layout->setLineHeight(height != 0 ? height : 1.0);
  }
}

}  // namespace editor
