// script_string.h: page script string literals.
//
// appendScriptString() writes a text as a double-quoted script string literal
// that evaluates to exactly that text: quotes, backslashes, control characters,
// line and paragraph separators and lone surrogates are escaped. Thread-safe.
#ifndef PLATFORM_SCRIPT_STRING_H_
#define PLATFORM_SCRIPT_STRING_H_

#include <QString>
#include <QStringView>

namespace platform {

// Appends the literal, quotes included, to out.
void appendScriptString(QString& out, QStringView text);

// The literal alone.
QString scriptString(QStringView text);

}  // namespace platform

#endif  // PLATFORM_SCRIPT_STRING_H_
