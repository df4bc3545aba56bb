// rich_text.h: attributed text as rich text for other programs: an HTML
// document that keeps fonts, colours, underline, super- and subscript and
// links, written to a pasteboard beside the plain text.
// Main thread only (fonts are resolved through Qt).
#ifndef PLATFORM_TEXT_RICH_TEXT_H_
#define PLATFORM_TEXT_RICH_TEXT_H_

#include <QString>

#include "platform/text/attributed_string.h"

namespace platform {

class Pasteboard;

inline const QString kHTMLType = QStringLiteral("text/html");

// A complete UTF-8 HTML document of the text: one span per attribute run
// (font family, size, weight and style; foreground and background colours;
// underline), sup or sub for a positive or negative superscript, an anchor
// for a link; line and paragraph breaks become <br>, and runs of blanks and
// tabs keep their width.
QString htmlFromAttributedString(const AttributedString& text);

// Clears the pasteboard and puts the text on it as plain text and as HTML.
void writeAttributedString(Pasteboard& pasteboard, const AttributedString& text);

}  // namespace platform

#endif  // PLATFORM_TEXT_RICH_TEXT_H_
