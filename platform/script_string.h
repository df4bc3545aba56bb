// script_string.h: page script string literals, and the programs a web view
// runs in its page.
//
// appendScriptString() writes a text as a double-quoted script string literal
// that evaluates to exactly that text: quotes, backslashes, control characters,
// line and paragraph separators and lone surrogates are escaped. Thread-safe.
#ifndef PLATFORM_SCRIPT_STRING_H_
#define PLATFORM_SCRIPT_STRING_H_

#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace platform {

// Appends the literal, quotes included, to out.
void appendScriptString(QString& out, QStringView text);
// The same for a UTF-8 text (invalid bytes as QString::fromUtf8 takes them),
// decoded a slice at a time: a large text never exists whole in UTF-16 beside
// its literal.
void appendScriptString(QString& out, QByteArrayView utf8);

// The literal alone.
QString scriptString(QStringView text);

// Programs that answer {value: v} when they ran, or {error: text} with the text
// of the exception they raised; WebView::evaluateProgram runs them. Thread-safe,
// so a large one can be made away from the main thread.
//
// The script as a program of its own (through eval, so undeclared assignments
// and declarations become page globals): the value is its last statement's.
// The script crosses as a string literal.
QString scriptProgram(QStringView script);
// The statements as the body of a function: the value is what they return.
// The text goes in as it stands, escaped no further: for scripts that carry
// large literals of their own.
QString functionProgram(QStringView body);
// functionProgram() written in place: the head, then the caller appends the
// statements, then the tail. For bodies too large to copy once more.
void beginFunctionProgram(QString& out);
void endFunctionProgram(QString& out);

}  // namespace platform

#endif  // PLATFORM_SCRIPT_STRING_H_
