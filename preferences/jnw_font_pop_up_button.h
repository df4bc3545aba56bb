// jnw_font_pop_up_button.h: a pop-up of font names with a last item
// "Other…". Choosing a name stores it under the name key; "Other…" opens a
// non-modal font dialog over the installed families, whose every change
// stores the name and the size (a single-precision float) under the two keys,
// for as long as the dialog lives. The owner binds the selected index.
#ifndef PREFERENCES_JNW_FONT_POP_UP_BUTTON_H_
#define PREFERENCES_JNW_FONT_POP_UP_BUTTON_H_

#include <QComboBox>
#include <QFontDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

namespace preferences {

class JNWFontPopUpButton : public QComboBox {
  Q_OBJECT
 public:
  static inline const QString kOtherTitle = QStringLiteral("Other\u2026");

  explicit JNWFontPopUpButton(QWidget* parent = nullptr);

  // Adds before "Other…".
  void addItemWithTitle(const QString& title);
  void addItemsWithTitles(const QStringList& titles);
  void insertItemWithTitle(const QString& title, int index) { insertItem(index, title); }

  QString fontNameKey() const { return m_fontNameKey; }
  void setFontNameKey(const QString& key) { m_fontNameKey = key; }
  QString fontSizeKey() const { return m_fontSizeKey; }
  void setFontSizeKey(const QString& key) { m_fontSizeKey = key; }
  QWidget* fontTextField() const { return m_fontTextField; }
  void setFontTextField(QWidget* field) { m_fontTextField = field; }

  void fontSelectionChanged();
  // Opens the font dialog on the stored font.
  void changeFont();
  QFontDialog* fontDialog() const { return m_dialog; }

 private:
  void fontChanged(const QFont& font);
  QString m_fontNameKey;
  QString m_fontSizeKey;
  QPointer<QWidget> m_fontTextField;
  QPointer<QFontDialog> m_dialog;
};

}  // namespace preferences

#endif  // PREFERENCES_JNW_FONT_POP_UP_BUTTON_H_
