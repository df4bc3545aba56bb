/*
 * Checks the translation of key presses between Qt and a Command/Option/Control model, in both
 * directions. keyEventFromQt turns a Qt key, its modifiers and Qt's text into characters,
 * characters ignoring modifiers, and a flag word, which keyModifierByte then packs into one byte.
 * keyCombination goes the other way, from a character and flags to a Qt shortcut. The tests are
 * mostly tables of input and expected output, and they share no state, so rows can be added or
 * moved freely.
 */
#include "platform/key_event.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {
QString ch(char16_t c) { return QString(QChar(c)); }
}  // namespace

TEST(KeyEvent, SpecialKeysYieldTheirKeyCharacters) {
  // Qt's text is passed empty for these rows, so the characters must come from the key code alone.
  static const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    char16_t character;
    // The whole expected flag word, compared for equality: Backtab must list shift here, and a row
    // with 0 fails if any flag is set.
    std::uint64_t extraFlags;
  } cases[] = {
      {Qt::Key_Up, Qt::NoModifier, keychar::upArrow, modifier::function | modifier::numericPad},
      {Qt::Key_Down, Qt::NoModifier, keychar::downArrow, modifier::function | modifier::numericPad},
      {Qt::Key_Left, Qt::NoModifier, keychar::leftArrow, modifier::function | modifier::numericPad},
      {Qt::Key_Right, Qt::NoModifier, keychar::rightArrow,
       modifier::function | modifier::numericPad},
      {Qt::Key_Backspace, Qt::NoModifier, 0x7F, 0},
      {Qt::Key_Delete, Qt::NoModifier, keychar::forwardDelete, modifier::function},
      {Qt::Key_Return, Qt::NoModifier, 0x0D, 0},
      {Qt::Key_Enter, Qt::KeypadModifier, 0x03, modifier::numericPad},
      {Qt::Key_Tab, Qt::NoModifier, 0x09, 0},
      {Qt::Key_Backtab, Qt::ShiftModifier, 0x19, modifier::shift},
      {Qt::Key_Escape, Qt::NoModifier, 0x1B, 0},
      {Qt::Key_Home, Qt::NoModifier, keychar::home, modifier::function},
      {Qt::Key_PageDown, Qt::NoModifier, keychar::pageDown, modifier::function},
      {Qt::Key_F1, Qt::NoModifier, 0xF704, modifier::function},
      {Qt::Key_F12, Qt::NoModifier, 0xF70F, modifier::function},
  };
  for (const auto& c : cases) {
    const KeyEvent e = keyEventFromQt(c.key, c.modifiers, QString());
    EXPECT_EQ(e.characters, ch(c.character)) << std::hex << c.key;
    EXPECT_EQ(e.charactersIgnoringModifiers, ch(c.character)) << std::hex << c.key;
    EXPECT_EQ(e.modifierFlags, c.extraFlags) << std::hex << c.key;
  }
}

TEST(KeyEvent, CtrlIsCommandAltIsOptionMetaIsControl) {
  // The last row shows how flags combine: 0x120000 is command, 0x100000, with shift, 0x020000, and
  // in the byte the two become 0x03.
  static const struct {
    Qt::KeyboardModifiers modifiers;
    std::uint64_t flags;
    std::uint8_t byte;
  } cases[] = {
      {Qt::ControlModifier, modifier::command, keymod::command},
      {Qt::AltModifier, modifier::option, keymod::option},
      {Qt::MetaModifier, modifier::control, keymod::control},
      {Qt::ShiftModifier, modifier::shift, keymod::shift},
      {Qt::ControlModifier | Qt::ShiftModifier, 0x120000, 0x03},
  };
  for (const auto& c : cases) {
    const KeyEvent e = keyEventFromQt(Qt::Key_K, c.modifiers, QString());
    EXPECT_EQ(e.modifierFlags, c.flags);
    EXPECT_EQ(keyModifierByte(e.modifierFlags), c.byte);
  }
  // The function flag of a special key reaches the byte; caps lock does not.
  EXPECT_EQ(keyModifierByte(modifier::function | modifier::capsLock | modifier::numericPad), 0x10);
  // Command-Return as the editor tests it: the flags masked with 0x9E0000.
  const KeyEvent cmdReturn = keyEventFromQt(Qt::Key_Return, Qt::ControlModifier, "\r");
  // The mask must leave the command bit alone; any other masked flag set on Return would make the
  // comparison fail.
  EXPECT_EQ(cmdReturn.modifierFlags & 0x9E0000, 0x100000u);
}

TEST(KeyEvent, OrdinaryKeysKeepTheirTextAndShiftAlone) {
  // The two results differ in what they drop. Ignoring modifiers still honours shift, so
  // Alt-Shift-F gives "F" there while characters is empty. Control keeps the low five bits of the
  // character: "a" is 0x61 and gives 0x01, "[" is 0x5B and gives 0x1B.
  static const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* qtText;
    const char* characters;
    const char* ignoring;
  } cases[] = {
      {Qt::Key_A, Qt::NoModifier, "a", "a", "a"},
      {Qt::Key_A, Qt::ShiftModifier, "A", "A", "A"},
      // Qt reports a control character for Ctrl-A; as Command it types "a".
      {Qt::Key_A, Qt::ControlModifier, "\x01", "a", "a"},
      {Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, "\x01", "A", "A"},
      // Meta is Control: a letter yields its control character.
      {Qt::Key_A, Qt::MetaModifier, "a", "\x01", "a"},
      {Qt::Key_BracketLeft, Qt::MetaModifier, "[", "\x1b", "["},
      {Qt::Key_Exclam, Qt::ShiftModifier, "!", "!", "!"},
      {Qt::Key_BracketRight, Qt::NoModifier, "]", "]", "]"},
      {Qt::Key_Space, Qt::NoModifier, " ", " ", " "},
      // A key that Qt reports without text still types its character.
      {Qt::Key_2, Qt::ControlModifier, "", "2", "2"},
      // Alt types nothing on this desktop: a mnemonic or a binding.
      {Qt::Key_F, Qt::AltModifier, "f", "", "f"},
      {Qt::Key_F, Qt::AltModifier | Qt::ShiftModifier, "F", "", "F"},
  };
  for (const auto& c : cases) {
    const KeyEvent e = keyEventFromQt(c.key, c.modifiers, QString::fromLatin1(c.qtText));
    EXPECT_EQ(e.characters, QString::fromLatin1(c.characters)) << c.characters;
    EXPECT_EQ(e.charactersIgnoringModifiers, QString::fromLatin1(c.ignoring)) << c.ignoring;
  }
  // Kept out of the table because fromLatin1 would read the two UTF-8 bytes of this letter as two
  // characters.
  EXPECT_EQ(keyEventFromQt(Qt::Key_Eacute, Qt::NoModifier, "é").characters, "é");
}

TEST(KeyEvent, DeadAndModifierKeysTypeNothing) {
  const KeyEvent dead = keyEventFromQt(Qt::Key_Dead_Acute, Qt::NoModifier, QString());
  EXPECT_TRUE(dead.characters.isEmpty());
  // The accent is still reported here, so a dead key can be told from a key that has no character
  // at all.
  EXPECT_EQ(dead.charactersIgnoringModifiers, QString(QChar(0x00B4)));
  EXPECT_FALSE(dead.isModifierKeyOnly);

  for (Qt::Key key : {Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_Meta}) {
    const KeyEvent e = keyEventFromQt(key, Qt::NoModifier, QString());
    EXPECT_TRUE(e.isModifierKeyOnly);
    EXPECT_TRUE(e.characters.isEmpty());
    EXPECT_TRUE(e.charactersIgnoringModifiers.isEmpty());
  }
  // A key with neither text nor a character of its own must give an empty string, not its raw key
  // code.
  EXPECT_TRUE(keyEventFromQt(Qt::Key_MediaPlay, Qt::NoModifier, QString()).characters.isEmpty());
}

TEST(KeyEvent, KeyEquivalentsBecomeQtKeyCombinations) {
  // An uppercase letter implies shift although its flags lack it: 'S' with command becomes
  // Ctrl+Shift+S. Function keys are consecutive, so f1 + 4 is F5.
  static const struct {
    char16_t key;
    std::uint64_t flags;
    QKeyCombination want;
  } cases[] = {
      {u's', modifier::command, QKeyCombination(Qt::ControlModifier, Qt::Key_S)},
      {u'S', modifier::command,
       QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_S)},
      {keychar::upArrow, modifier::command | modifier::option,
       QKeyCombination(Qt::ControlModifier | Qt::AltModifier, Qt::Key_Up)},
      {u'=', modifier::control, QKeyCombination(Qt::MetaModifier, Qt::Key_Equal)},
      {keychar::carriageReturn, modifier::command,
       QKeyCombination(Qt::ControlModifier, Qt::Key_Return)},
      {keychar::f1 + 4, 0, QKeyCombination(Qt::Key_F5)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(keyCombination(c.key, c.flags), c.want) << std::hex << int(c.key);
  // No character means no shortcut, even when a modifier is given.
  EXPECT_EQ(keyCombination(0, modifier::command).key(), Qt::Key_unknown);
}
