// defaults_binding.h: controls bound to keys of the standard user defaults.
//
// A bound control shows its key's value when bound and whenever the key
// changes (from any writer), and writes the user's changes back: a checkbox
// its state (optionally negated), a pop-up the index of the chosen item, a
// field its text when editing ends (Return or the focus leaving) or, when
// continuous, on every change. A number field parses its text in the C locale
// whatever the user's locale; text that is not a number is refused and the
// stored value shown again. Numbers are shown in the C locale.
//
// The binding lives as long as its control. Main thread only; a change made
// on another thread reaches the control through the main queue.
#ifndef PLATFORM_WIDGETS_DEFAULTS_BINDING_H_
#define PLATFORM_WIDGETS_DEFAULTS_BINDING_H_

#include <QString>
#include <QVariant>
#include <optional>

class QAbstractButton;
class QComboBox;
class QLineEdit;

namespace platform {

class UserDefaults;

// The value to store for a number typed in the C locale ("1.5", "-2",
// "1e3", surrounding blanks allowed): an integer when the text is one, else a
// double; nothing for text that is not a finite number.
std::optional<QVariant> numberFromText(const QString& text);
// The text shown for a stored number: single-precision values with the digits
// a float holds, others in the shortest form that reads back the same.
QString textForNumber(const QVariant& value);

void bindCheckbox(QAbstractButton* box, const QString& key, bool negated = false,
                  UserDefaults* defaults = nullptr);
void bindPopUpIndex(QComboBox* popUp, const QString& key, UserDefaults* defaults = nullptr);
enum class FieldFormat { text, number };
void bindField(QLineEdit* field, const QString& key, FieldFormat format, bool continuous = false,
               UserDefaults* defaults = nullptr);

}  // namespace platform

#endif  // PLATFORM_WIDGETS_DEFAULTS_BINDING_H_
