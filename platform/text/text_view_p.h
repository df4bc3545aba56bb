// text_view_p.h: helpers shared by the text view's source files
// (text_view*.cpp); not part of the view's interface.
#ifndef PLATFORM_TEXT_TEXT_VIEW_P_H_
#define PLATFORM_TEXT_TEXT_VIEW_P_H_

#include <QChar>
#include <algorithm>
#include <cstdlib>

#include "platform/text/text_values.h"

namespace platform::textview {

// Letters, digits, marks and the underscore make up words for movement,
// word selection and completion.
inline bool isWordCharacter(QChar c) { return c.isLetterOrNumber() || c == u'_' || c.isMark(); }

// The range between two offsets, whichever comes first.
inline TextRange rangeBetween(qsizetype a, qsizetype b) {
  return {std::min(a, b), std::abs(a - b)};
}

}  // namespace platform::textview

#endif  // PLATFORM_TEXT_TEXT_VIEW_P_H_
