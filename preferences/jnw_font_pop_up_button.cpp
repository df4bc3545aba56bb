/*
 * Implements a font pop-up that writes its choice straight to the user defaults. A listed title is
 * stored at once; the last item opens a dialog that is created on first use and then reused, with
 * its changes stored through fontChanged(). The owner has to set the keys first, since nothing is
 * stored under an empty one.
 */
#include "preferences/jnw_font_pop_up_button.h"

#include <QFontDialog>

#include "platform/user_defaults.h"

namespace preferences {

JNWFontPopUpButton::JNWFontPopUpButton(QWidget* parent) : QComboBox(parent) {
  addItem(kOtherTitle);
  // The activated signal comes only from the user's choice, even of the item already current. So
  // "Other…" can open the dialog again, and setting the index from code opens nothing.
  connect(this, &QComboBox::activated, this, [this] { fontSelectionChanged(); });
}

// Relies on "Other…" being last, as the constructor leaves it: with that item alone count() is 1
// and the title goes in at 0, the next one at 1, so titles keep their order.
void JNWFontPopUpButton::addItemWithTitle(const QString& title) { insertItem(count() - 1, title); }

void JNWFontPopUpButton::addItemsWithTitles(const QStringList& titles) {
  for (const QString& title : titles) addItemWithTitle(title);
}

void JNWFontPopUpButton::fontSelectionChanged() {
  if (currentText() == kOtherTitle) {
    changeFont();
  } else if (!m_fontNameKey.isEmpty()) {
    platform::UserDefaults::standard().setValue(m_fontNameKey, currentText());
  }
  updateGeometry();
}

void JNWFontPopUpButton::changeFont() {
  auto& defaults = platform::UserDefaults::standard();
  QFont font(defaults.stringValue(m_fontNameKey));
  const double size = defaults.doubleValue(m_fontSizeKey);
  // Without a stored size the font keeps its default one, as setPointSizeF needs a value above
  // zero.
  if (size > 0) font.setPointSizeF(size);
  if (!m_dialog) {
    m_dialog = new QFontDialog(font, window());
    m_dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    m_dialog->setModal(false);
    m_dialog->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
    connect(m_dialog, &QFontDialog::currentFontChanged, this,
            [this](const QFont& chosen) { fontChanged(chosen); });
  } else {
    // Showing the stored font must not count as a choice: without the blocker, currentFontChanged
    // could write it straight back to the defaults.
    const QSignalBlocker quiet(m_dialog);
    m_dialog->setCurrentFont(font);
  }
  if (m_fontTextField) {
    m_fontTextField->setFocus();
  } else if (QWidget* focus = window()->focusWidget()) {
    focus->clearFocus();
  }
  m_dialog->show();
  m_dialog->raise();
}

void JNWFontPopUpButton::fontChanged(const QFont& font) {
  auto& defaults = platform::UserDefaults::standard();
  if (!m_fontNameKey.isEmpty()) defaults.setValue(m_fontNameKey, font.family());
  if (!m_fontSizeKey.isEmpty()) defaults.setValue(m_fontSizeKey, float(font.pointSizeF()));
}

}  // namespace preferences
