/*
 * Translates Qt key presses into key characters and modifier flags, and a key character with flags
 * back into a Qt key combination. One table of special keys serves both directions, while F1 to
 * F35 are computed by offset. keyEventFromQt tests for modifier keys, dead keys and special keys
 * in that order and returns at the first that fits, so only the remaining keys are handled as
 * text. The functions keep no state between calls.
 */
#include "platform/key_event.h"

#include <utility>

namespace platform {
namespace {

struct SpecialKey {
  Qt::Key qt;
  char16_t character;
};

// Searched by key in one direction and by character in the other, and both searches stop at the
// first match, so a key or a character must not appear twice.
constexpr SpecialKey kSpecialKeys[] = {
    {Qt::Key_Escape, keychar::escape},
    {Qt::Key_Tab, keychar::tab},
    {Qt::Key_Backtab, keychar::backTab},
    {Qt::Key_Backspace, keychar::deleteBackward},
    {Qt::Key_Return, keychar::carriageReturn},
    {Qt::Key_Enter, keychar::enter},
    {Qt::Key_Insert, keychar::insert},
    {Qt::Key_Delete, keychar::forwardDelete},
    {Qt::Key_Pause, keychar::pause},
    {Qt::Key_Print, keychar::printScreen},
    {Qt::Key_SysReq, keychar::sysReq},
    {Qt::Key_Clear, keychar::clearLine},
    {Qt::Key_Home, keychar::home},
    {Qt::Key_End, keychar::end},
    {Qt::Key_Left, keychar::leftArrow},
    {Qt::Key_Up, keychar::upArrow},
    {Qt::Key_Right, keychar::rightArrow},
    {Qt::Key_Down, keychar::downArrow},
    {Qt::Key_PageUp, keychar::pageUp},
    {Qt::Key_PageDown, keychar::pageDown},
    {Qt::Key_ScrollLock, keychar::scrollLock},
    {Qt::Key_Menu, keychar::menu},
    {Qt::Key_Help, keychar::help},
    {Qt::Key_Stop, keychar::stop},
    {Qt::Key_Undo, keychar::undo},
    {Qt::Key_Redo, keychar::redo},
    {Qt::Key_Find, keychar::find},
    {Qt::Key_Printer, keychar::print},
};

constexpr Qt::Key kModifierKeys[] = {
    Qt::Key_Shift,   Qt::Key_Control,  Qt::Key_Meta,    Qt::Key_Alt,
    Qt::Key_AltGr,   Qt::Key_CapsLock, Qt::Key_NumLock, Qt::Key_Super_L,
    Qt::Key_Super_R, Qt::Key_Hyper_L,  Qt::Key_Hyper_R, Qt::Key_Mode_switch,
};

// Dead keys type nothing by themselves; ignoring modifiers they read as their accent.
constexpr std::pair<Qt::Key, char16_t> kDeadKeys[] = {
    {Qt::Key_Dead_Grave, u'`'},          {Qt::Key_Dead_Acute, u'\u00B4'},
    {Qt::Key_Dead_Circumflex, u'^'},     {Qt::Key_Dead_Tilde, u'~'},
    {Qt::Key_Dead_Diaeresis, u'\u00A8'}, {Qt::Key_Dead_Cedilla, u'\u00B8'},
};

// Home (0xF729) is inside this range, but Tab (0x0009) and Backspace (0x007F) are not, so those
// two never get the function flag.
constexpr bool isFunctionKeyCharacter(char16_t c) { return c >= 0xF700 && c <= 0xF8FF; }
// Relies on the four arrow constants being consecutive, 0xF700 to 0xF703.
constexpr bool isArrow(char16_t c) { return c >= keychar::upArrow && c <= keychar::rightArrow; }

// Rejects control characters and DEL, which Qt may report as the text of a key pressed with Ctrl.
bool isPrintable(QChar c) { return c.unicode() >= 0x20 && c.unicode() != 0x7F; }

}  // namespace

char16_t keyCharacterForQtKey(int qtKey) {
  // Both ranges run without gaps, so the offset carries over: F5 gives 0xF704 + 4 = 0xF708.
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F35)
    return char16_t(keychar::f1 + (qtKey - Qt::Key_F1));
  for (const SpecialKey& k : kSpecialKeys)
    if (k.qt == qtKey) return k.character;
  return 0;
}

std::uint64_t modifierFlagsFromQt(Qt::KeyboardModifiers modifiers) {
  std::uint64_t flags = 0;
  if (modifiers & Qt::ShiftModifier) flags |= modifier::shift;
  if (modifiers & Qt::ControlModifier) flags |= modifier::command;
  if (modifiers & Qt::AltModifier) flags |= modifier::option;
  if (modifiers & Qt::MetaModifier) flags |= modifier::control;
  // A keypad key gets this bit here; an arrow key gets it in keyEventFromQt even when it is not on
  // the keypad.
  if (modifiers & Qt::KeypadModifier) flags |= modifier::numericPad;
  return flags;
}

KeyEvent keyEventFromQt(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text,
                        bool isRepeat) {
  KeyEvent event;
  event.qtKey = qtKey;
  event.isRepeat = isRepeat;
  event.modifierFlags = modifierFlagsFromQt(modifiers);

  // A modifier key returns with both strings empty, but with the flags Qt reported.
  for (Qt::Key k : kModifierKeys) {
    if (k == qtKey) {
      event.isModifierKeyOnly = true;
      return event;
    }
  }
  // Only the string ignoring modifiers is set, so a binding can still recognise the accent while
  // characters stays empty.
  for (const auto& [k, accent] : kDeadKeys) {
    if (k == qtKey) {
      event.charactersIgnoringModifiers = QString(QChar(accent));
      return event;
    }
  }

  // Qt's text is ignored for special keys, and both strings get the same character. Shift with
  // Left gives 0xF702 with the shift, function and numericPad flags.
  if (const char16_t special = keyCharacterForQtKey(qtKey)) {
    if (isFunctionKeyCharacter(special)) event.modifierFlags |= modifier::function;
    if (isArrow(special)) event.modifierFlags |= modifier::numericPad;
    event.characters = event.charactersIgnoringModifiers = QString(QChar(special));
    return event;
  }

  // Ordinary keys: what the key types with Shift alone.
  const bool shift = modifiers & Qt::ShiftModifier;
  QString base;
  // Qt's text comes first because it already reflects the keyboard layout and Shift. Ctrl+C
  // reports 0x03, which fails the test, so the key code 0x43 is used instead and lowered to "c".
  // The upper bound is the end of Unicode and keeps out Qt's codes for non-character keys, which
  // start at 0x01000000.
  if (!text.isEmpty() && isPrintable(text.front())) {
    base = text;
  } else if (qtKey >= 0x20 && qtKey < 0x110000) {
    const char32_t code = char32_t(qtKey);
    base = QString::fromUcs4(&code, 1);
    base = shift ? base.toUpper() : base.toLower();
  }
  if (base.isEmpty()) return event;  // an unknown special key types nothing
  event.charactersIgnoringModifiers = base;

  // Runs before the Alt test, so Control with Option still gives a control character. The size
  // test leaves out surrogate pairs and longer text.
  if ((modifiers & Qt::MetaModifier) && base.size() == 1) {
    // Control with a letter or one of @[\]^_ types the matching control character.
    const char16_t c = base.front().toUpper().unicode();
    // Upper-casing first brings both "c" and "C" to 0x43, and 0x43 & 0x1F = 0x03. A digit is
    // outside the range and goes on to the steps below.
    if (c >= u'@' && c <= u'_') {
      event.characters = QString(QChar(char16_t(c & 0x1F)));
      return event;
    }
  }
  // Option (Alt) types nothing on this desktop: Alt with a letter is a
  // mnemonic or a binding, never text. AltGr is no Alt and keeps its characters.
  if (modifiers & Qt::AltModifier) return event;
  // Command leaves the characters alone; Qt's own text then holds a control character.
  event.characters = (!text.isEmpty() && isPrintable(text.front())) ? text : base;
  return event;
}

// The bits are moved one by one because the two orders differ: control follows shift directly in
// the flags, but comes after option in the byte.
std::uint8_t keyModifierByte(std::uint64_t flags) {
  std::uint8_t byte = 0;
  if (flags & modifier::shift) byte |= keymod::shift;
  if (flags & modifier::command) byte |= keymod::command;
  if (flags & modifier::option) byte |= keymod::option;
  if (flags & modifier::control) byte |= keymod::control;
  if (flags & modifier::function) byte |= keymod::function;
  return byte;
}

// Goes the opposite way to keyEventFromQt. The function and numericPad flags are not carried into
// the result.
QKeyCombination keyCombination(char16_t keyCharacter, std::uint64_t flags) {
  if (keyCharacter == 0) return QKeyCombination(Qt::Key_unknown);
  Qt::KeyboardModifiers modifiers;
  if (flags & modifier::shift) modifiers |= Qt::ShiftModifier;
  if (flags & modifier::command) modifiers |= Qt::ControlModifier;
  if (flags & modifier::option) modifiers |= Qt::AltModifier;
  if (flags & modifier::control) modifiers |= Qt::MetaModifier;

  Qt::Key key = Qt::Key_unknown;
  // The limit is exact: F35 is 0xF726, and the next value, 0xF727, is insert, which has to be
  // found in the table.
  if (keyCharacter >= keychar::f1 && keyCharacter < keychar::f1 + 35) {
    key = Qt::Key(Qt::Key_F1 + (keyCharacter - keychar::f1));
  } else {
    for (const SpecialKey& k : kSpecialKeys) {
      if (k.character == keyCharacter) {
        key = k.qt;
        break;
      }
    }
  }
  if (key == Qt::Key_unknown) {
    // The table holds carriageReturn but not newline, so newline is mapped here and both end up as
    // Return.
    if (keyCharacter == keychar::newline) {
      key = Qt::Key_Return;
    } else {
      const QChar c(keyCharacter);
      // An upper-case letter as a key equivalent means Shift with that letter.
      if (c.isUpper()) modifiers |= Qt::ShiftModifier;
      // Qt's letter codes are the upper-case characters, so "a" with command becomes Ctrl+A, and
      // "A" with command becomes Ctrl+Shift+A.
      key = Qt::Key(c.toUpper().unicode());
    }
  }
  return QKeyCombination(modifiers, key);
}

}  // namespace platform
