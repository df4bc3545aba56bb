// enter.h: the Enter continuation typing filter: continues or ends lists,
// blockquotes and tables, rebuilds ATX headings, keeps indentation and hard
// line breaks.
#ifndef TEXTENGINE_ENTER_H_
#define TEXTENGINE_ENTER_H_

#include "textengine/handle.h"

struct DString;

range qv_enter_continuation(_Quivera* handle, range* edit, DString* text) noexcept;

#endif  // TEXTENGINE_ENTER_H_
