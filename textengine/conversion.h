// conversion.h: commands that turn the lines around a range into plain
// paragraphs, a blockquote, a list, a fenced code block or ATX headings, and
// that paste a given text as a list, a blockquote, a table or table rows.
//
// The result replaces the range through one qv_replace, one undo step with
// the typing filters off, and the caret lands after it. A length of -1, or
// one that runs past the end, means up to the end. The conversions need
// ENABLE_COMMANDS; the paste-as commands do not. A location past the end
// resets the result ranges. The pasted text is never changed.
#ifndef TEXTENGINE_CONVERSION_H_
#define TEXTENGINE_CONVERSION_H_

#include <cstdint>

#include "textengine/handle.h"

struct DString;

// Conversion modes of qv_convert_range.
enum : int {
  QV_CONVERT_PLAIN = 0,
  QV_CONVERT_BLOCKQUOTE = 1,
  QV_CONVERT_BULLETED_LIST = 2,
  QV_CONVERT_ENUMERATED_LIST = 3,
  QV_CONVERT_FENCED_BLOCK = 4,
  QV_CONVERT_ATX = 5,
};

void qv_convert_range(_Quivera* handle, uint64_t location, uint64_t length, int mode) noexcept;
void qv_convert_to_plain_text(_Quivera* handle, uint64_t location, uint64_t length) noexcept;
void qv_convert_to_blockquote(_Quivera* handle, uint64_t location, uint64_t length) noexcept;
void qv_convert_to_bulleted_list(_Quivera* handle, uint64_t location, uint64_t length) noexcept;
void qv_convert_to_enumerated_list(_Quivera* handle, uint64_t location, uint64_t length) noexcept;
void qv_convert_to_fenced_block(_Quivera* handle, uint64_t location, uint64_t length) noexcept;
void qv_convert_to_atx(_Quivera* handle, uint64_t location, uint64_t length) noexcept;

// Each replaces the range by text turned into the named form; nothing for a
// null text.
void qv_paste_as_bulleted_list(_Quivera* handle, uint64_t location, uint64_t length,
                               const DString* text) noexcept;
void qv_paste_as_enumerated_list(_Quivera* handle, uint64_t location, uint64_t length,
                                 const DString* text) noexcept;
void qv_paste_as_blockquote(_Quivera* handle, uint64_t location, uint64_t length,
                            const DString* text) noexcept;
// Comma-separated text (no tab in it) or tab-separated text; the first line
// becomes the header row, followed by a separator row.
void qv_paste_as_table(_Quivera* handle, uint64_t location, uint64_t length,
                       const DString* text) noexcept;
void qv_paste_as_table_rows(_Quivera* handle, uint64_t location, uint64_t length,
                            const DString* text) noexcept;

#endif  // TEXTENGINE_CONVERSION_H_
