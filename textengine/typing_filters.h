// typing_filters.h: the smart-pair, Tab-to-placeholder and table-Tab typing
// filters, and the counts kept edit by edit.
//
// A filter takes the handle, the edit range and the new text (both in and
// out) and answers the selection to set, or (-1, -1) for no answer. The pair
// tables live inside the handle; nothing here allocates.
#ifndef TEXTENGINE_TYPING_FILTERS_H_
#define TEXTENGINE_TYPING_FILTERS_H_

#include <cstdint>

#include "textengine/handle.h"

struct DString;

void qv_reset_smart_pairs(_Quivera* handle) noexcept;
void qv_assign_smart_pairs(_Quivera* handle, const char* pairs) noexcept;
void qv_free_smart_pairs(_Quivera* handle) noexcept;

range qv_smart_pairs(_Quivera* handle, range* edit, DString* text) noexcept;
range qv_tab_to_placeholder(_Quivera* handle, range* edit, DString* text) noexcept;
range qv_table_tab(_Quivera* handle, range* edit, DString* text) noexcept;

// Adjusts the counts for one edit that is about to be applied.
void qv_update_statistics(_Quivera* handle, range edit, const char* text,
                          uint64_t text_length) noexcept;
void qv_recount_statistics(_Quivera* handle) noexcept;
int64_t qv_char_count(const _Quivera* handle) noexcept;
int64_t qv_word_count(const _Quivera* handle) noexcept;
int64_t qv_line_count(const _Quivera* handle) noexcept;
int64_t qv_para_count(const _Quivera* handle) noexcept;

#endif  // TEXTENGINE_TYPING_FILTERS_H_
