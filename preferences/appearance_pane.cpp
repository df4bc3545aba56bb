/*
 * Builds the pane for themes, text layout and the editor font, and registers its defaults. The
 * theme pop-ups are handed to the preferences host to be filled, and the font row is wired by
 * hand. The name field, the font pop-up and the size field work on shared keys: a name picked in
 * the pop-up is written to "defaultFontName", to which the field is bound, while the pop-up's
 * position is kept apart in "customFontChoice".
 */
#include "preferences/appearance_pane.h"

#include <QLineEdit>

#include "platform/user_defaults.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/defaults_binding.h"
#include "preferences/jnw_font_pop_up_button.h"
#include "preferences/preferences_host.h"

namespace preferences {

AppearancePreferencesView::AppearancePreferencesView(QWidget* parent)
    : PreferencePaneView(QStringLiteral("Appearance"), parent),
      m_defaultFontNameTextField(new QLineEdit),
      m_fontPopUp(new JNWFontPopUpButton) {
  beginColumn();
  beginSection(QStringLiteral("defaultAppearance"));
  PreferencesHost& host = preferencesHost();
  platform::PopUpButton* theme = addResourcePopUp(QStringLiteral("defaultTheme"),
                                                  [] { preferencesHost().openThemesFolder(); });
  host.setThemeButton(theme);
  platform::PopUpButton* printTheme = addResourcePopUp(QStringLiteral("QVPrintTheme"), {});
  host.setPrintThemeButton(printTheme);
  // Comes after both pop-ups have been handed over, so that the host knows both when it updates
  // the menus.
  host.updateThemeMenu();
  addNumberField(QStringLiteral("defaultZoom"));
  addNumberField(QStringLiteral("defaultLineSpacing"), true);
  // Counted from zero, the registered value 3 is "Justified"; a title inserted before it would
  // shift that default.
  addPopUp(QStringLiteral("defaultTextAlignment"),
           {QStringLiteral("Natural"), QStringLiteral("Left"), QStringLiteral("Right"),
            QStringLiteral("Justified"), QStringLiteral("Center")});
  addPopUp(QStringLiteral("defaultWritingDirection"),
           {QStringLiteral("Natural"), QStringLiteral("Left to Right"),
            QStringLiteral("Right to Left")});

  // The font row: the name field and the font pop-up beside it.
  const QString fontLabel = text(QStringLiteral("label"), QStringLiteral("customFontChoice"));
  m_defaultFontNameTextField->setObjectName(QStringLiteral("defaultFontName"));
  m_defaultFontNameTextField->setAccessibleName(fontLabel);
  platform::bindField(m_defaultFontNameTextField, QStringLiteral("defaultFontName"),
                      platform::FieldFormat::text);
  m_fontPopUp->setObjectName(QStringLiteral("customFontChoice"));
  m_fontPopUp->setAccessibleName(fontLabel);
  // The pop-up writes through these keys: a chosen name goes to the first, and its font dialog
  // writes both. They must match the keys of the name field and of the size field added below, or
  // those would not follow the choice.
  m_fontPopUp->setFontNameKey(QStringLiteral("defaultFontName"));
  m_fontPopUp->setFontSizeKey(QStringLiteral("defaultFontSize"));
  // The titles go in before the index is bound, so that a stored index finds its item. The button
  // starts with only "Other…"; with the seven names in front, that item ends up at index 7, and
  // the registered 2 is "Cambay".
  m_fontPopUp->addItemsWithTitles(fontNames());
  platform::bindPopUpIndex(m_fontPopUp, QStringLiteral("customFontChoice"));
  addLabelledRow(fontLabel, m_defaultFontNameTextField, m_fontPopUp);
  addControl(m_defaultFontNameTextField, QStringLiteral("defaultFontName"));
  addControl(m_fontPopUp, QStringLiteral("customFontChoice"));

  addNumberField(QStringLiteral("defaultFontSize"));
  addNumberField(QStringLiteral("defaultHorizontalPadding"));
  addNumberField(QStringLiteral("defaultVerticalPadding"));
  addNumberField(QStringLiteral("lineLength"), true);
  addNumberField(QStringLiteral("QVElasticTabstopMinWidth"), true);
  addNumberField(QStringLiteral("typewriterHeight"));
  finishLayout();
}

// Built on the first call and then kept, so the returned reference stays valid. The order is tied
// to the index stored under "customFontChoice": a new name belongs at the end, and even that moves
// "Other…" from 7 to 8.
const QStringList& AppearancePreferencesView::fontNames() {
  static const QStringList names = {QStringLiteral("Atkinson Hyperlegible"),
                                    QStringLiteral("Avenir"),
                                    QStringLiteral("Cambay"),
                                    QStringLiteral("OpenDyslexic3"),
                                    QStringLiteral("SF Pro Text"),
                                    QStringLiteral("Taviraj"),
                                    QStringLiteral("Zilla Slab")};
  return names;
}

QIcon AppearancePreferencesView::defaultIcon() {
  return paneIcon(QStringLiteral("preferences-desktop-font"), QStringLiteral("Aa"));
}

// The font choice and the font name are two keys that must agree: index 2 of fontNames() is
// "Cambay", the name registered beside it. Changing one default means changing the other.
void AppearancePreferencesView::registerAppearanceDefaults() {
  platform::UserDefaults::standard().registerDefaults({
      {QStringLiteral("defaultTheme"), QStringLiteral("Modern Red")},
      {QStringLiteral("QVPrintTheme"), QStringLiteral("Printing")},
      {QStringLiteral("defaultZoom"), 100.0f},
      {QStringLiteral("defaultLineSpacing"), 1.5f},
      {QStringLiteral("defaultTextAlignment"), 3},
      {QStringLiteral("defaultWritingDirection"), 0},
      {QStringLiteral("customFontChoice"), 2},
      {QStringLiteral("defaultFontSize"), 15.0f},
      {QStringLiteral("defaultFontName"), QStringLiteral("Cambay")},
      {QStringLiteral("defaultHorizontalPadding"), 40.0f},
      {QStringLiteral("defaultVerticalPadding"), 40.0f},
      {QStringLiteral("QVElasticTabstopMinWidth"), 12.0f},
      {QStringLiteral("typewriterHeight"), 0.5f},
  });
}

}  // namespace preferences
