// line_shift.h: outdent, indent, move up and move down the lines of every
// selection, each command as one undo step.
#ifndef TEXTENGINE_LINE_SHIFT_H_
#define TEXTENGINE_LINE_SHIFT_H_

#include "textengine/handle.h"

void qv_shift_left(_Quivera* handle) noexcept;
void qv_shift_right(_Quivera* handle) noexcept;
void qv_shift_up(_Quivera* handle) noexcept;
void qv_shift_down(_Quivera* handle) noexcept;

#endif  // TEXTENGINE_LINE_SHIFT_H_
