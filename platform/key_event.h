// key_event.h: the program's one translation of keyboard input into key
// characters and modifier masks.
//
// Keys are described the way the editor's rules name them: a key event carries
// its characters, its characters ignoring modifiers, and modifier flags. The
// keyboard's Ctrl key is Command, Alt is Option and the Meta (Super) key is
// Control. Special keys yield the key characters below (arrows, forward delete,
// Enter, back-tab...), Backspace yields DEL (0x7F). Pure functions, thread-safe.
#ifndef PLATFORM_KEY_EVENT_H_
#define PLATFORM_KEY_EVENT_H_

#include <QKeyCombination>
#include <QString>
#include <Qt>
#include <cstdint>

namespace platform {

// Key characters (UTF-16 code units).
namespace keychar {
inline constexpr char16_t enter = 0x0003;  // keypad Enter
inline constexpr char16_t backspace = 0x0008;
inline constexpr char16_t tab = 0x0009;
inline constexpr char16_t newline = 0x000A;
inline constexpr char16_t carriageReturn = 0x000D;  // Return
inline constexpr char16_t backTab = 0x0019;         // Shift-Tab
inline constexpr char16_t escape = 0x001B;
inline constexpr char16_t space = 0x0020;
inline constexpr char16_t deleteBackward = 0x007F;  // the Backspace key
inline constexpr char16_t upArrow = 0xF700;
inline constexpr char16_t downArrow = 0xF701;
inline constexpr char16_t leftArrow = 0xF702;
inline constexpr char16_t rightArrow = 0xF703;
inline constexpr char16_t f1 = 0xF704;  // F1 to F35 are f1 + 0 to f1 + 34
inline constexpr char16_t insert = 0xF727;
inline constexpr char16_t forwardDelete = 0xF728;
inline constexpr char16_t home = 0xF729;
inline constexpr char16_t begin = 0xF72A;
inline constexpr char16_t end = 0xF72B;
inline constexpr char16_t pageUp = 0xF72C;
inline constexpr char16_t pageDown = 0xF72D;
inline constexpr char16_t printScreen = 0xF72E;
inline constexpr char16_t scrollLock = 0xF72F;
inline constexpr char16_t pause = 0xF730;
inline constexpr char16_t sysReq = 0xF731;
inline constexpr char16_t breakKey = 0xF732;
inline constexpr char16_t stop = 0xF734;
inline constexpr char16_t menu = 0xF735;
inline constexpr char16_t print = 0xF738;
inline constexpr char16_t clearLine = 0xF739;  // keypad Clear
inline constexpr char16_t deleteCharacter = 0xF73E;
inline constexpr char16_t undo = 0xF743;
inline constexpr char16_t redo = 0xF744;
inline constexpr char16_t find = 0xF745;
inline constexpr char16_t help = 0xF746;
}  // namespace keychar

// Modifier flags of a key event (bit masks).
namespace modifier {
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t numericPad = 0x200000;
inline constexpr std::uint64_t help = 0x400000;
inline constexpr std::uint64_t function = 0x800000;
// The flags that name keys held down, without the device-dependent bits.
inline constexpr std::uint64_t deviceIndependentMask = 0xFFFF0000;
}  // namespace modifier

// The text engine's modifier byte.
namespace keymod {
inline constexpr std::uint8_t shift = 0x01;
inline constexpr std::uint8_t command = 0x02;
inline constexpr std::uint8_t option = 0x04;
inline constexpr std::uint8_t control = 0x08;
inline constexpr std::uint8_t function = 0x10;
}  // namespace keymod

struct KeyEvent {
  QString characters;                   // what the key types with its modifiers
  QString charactersIgnoringModifiers;  // the same with Shift alone applied
  std::uint64_t modifierFlags = 0;      // modifier:: bits
  int qtKey = 0;                        // the Qt key it came from
  bool isRepeat = false;
  bool isModifierKeyOnly = false;  // a Shift, Ctrl, Alt or Meta key alone: no characters
};

// Translates a Qt key press (key code, modifiers and the text Qt reports).
KeyEvent keyEventFromQt(int qtKey, Qt::KeyboardModifiers modifiers, const QString& text,
                        bool isRepeat = false);

// The key character of a special Qt key (arrows, Backspace, Enter...), or 0 when
// the key types ordinary text.
char16_t keyCharacterForQtKey(int qtKey);

// Modifier flags for Qt modifiers, without the key-dependent function and
// numeric-pad bits.
std::uint64_t modifierFlagsFromQt(Qt::KeyboardModifiers modifiers);

// The text engine's modifier byte for modifier flags: shift 0x1, command 0x2,
// option 0x4, control 0x8, function 0x10; other flags are ignored.
std::uint8_t keyModifierByte(std::uint64_t modifierFlags);

// The Qt key combination of a key equivalent given as a key character (a
// letter, a digit, punctuation or a keychar:: value) and modifier flags; an
// empty combination (Qt::Key_unknown) for 0.
QKeyCombination keyCombination(char16_t keyCharacter, std::uint64_t modifierFlags);

}  // namespace platform

#endif  // PLATFORM_KEY_EVENT_H_
