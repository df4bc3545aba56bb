// change_case.h: lower, sentence, title and upper case of every selection,
// applied only inside the text blocks the selection covers, so markers,
// headings marks, code and metadata keep their bytes.
//
// All selections change in one undo step; afterwards each selection is a
// caret at the end of its changed text. Without ENABLE_COMMANDS the primary
// selection and the replaced and new ranges become (-1, -1).
#ifndef TEXTENGINE_CHANGE_CASE_H_
#define TEXTENGINE_CHANGE_CASE_H_

#include "textengine/handle.h"

// Modes of qv_change_case; any other mode changes no text.
enum : int {
  QV_LOWER_CASE = 1,
  QV_SENTENCE_CASE = 2,
  QV_TITLE_CASE = 3,
  QV_UPPER_CASE = 4,
};

void qv_change_case(_Quivera* handle, int mode) noexcept;
void qv_lower_case(_Quivera* handle) noexcept;
void qv_sentence_case(_Quivera* handle) noexcept;
void qv_title_case(_Quivera* handle) noexcept;
void qv_upper_case(_Quivera* handle) noexcept;

#endif  // TEXTENGINE_CHANGE_CASE_H_
