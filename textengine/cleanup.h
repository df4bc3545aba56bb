// cleanup.h: commands that tidy the Markdown of the lines around a range:
// consistent lists, one-line paragraphs, ASCII punctuation, metadata and
// tables aligned with tabs, list type and marker spacing.
//
// Each command takes the byte range of the selection and a pointer to that
// selection (the caller's), which it moves with the edits and makes the
// primary selection. The lines the range touches are cleaned on a parsed
// copy of the text; the result replaces them through one qv_replace, one
// undo step, with the typing filters off. When nothing changes, the text is
// left alone and the replaced and new ranges become (-1, -1); without
// ENABLE_COMMANDS, or for a location past the end, the result ranges are
// reset.
#ifndef TEXTENGINE_CLEANUP_H_
#define TEXTENGINE_CLEANUP_H_

#include <cstdint>

#include "textengine/handle.h"

// Cleanup modes of qv_cleanup.
enum : int {
  QV_CLEANUP_LISTS = 1,
  QV_CLEANUP_PARAGRAPHS = 2,
  QV_CLEANUP_SMART_TYPOGRAPHY = 3,
  QV_CLEANUP_METADATA = 4,
  QV_CLEANUP_TABLES = 5,
  QV_CLEANUP_FULL = 6,  // lists, paragraphs, metadata, tables, entities, typography
  QV_TOGGLE_LIST_TYPE = 7,
  QV_LIST_INDENT_TO_SPACE = 8,
  QV_LIST_INDENT_TO_TAB = 9,
  QV_CLEANUP_HTML_ENTITIES = 10,
};

// Any other mode changes no text. A null selection leaves the primary
// selection where the edit puts it.
void qv_cleanup(_Quivera* handle, uint64_t location, uint64_t length, int mode,
                range* selection) noexcept;

void qv_cleanup_lists(_Quivera* handle, uint64_t location, uint64_t length,
                      range* selection) noexcept;
void qv_cleanup_paragraphs(_Quivera* handle, uint64_t location, uint64_t length,
                           range* selection) noexcept;
void qv_cleanup_smart_typography(_Quivera* handle, uint64_t location, uint64_t length,
                                 range* selection) noexcept;
void qv_cleanup_metadata(_Quivera* handle, uint64_t location, uint64_t length,
                         range* selection) noexcept;
void qv_cleanup_tables(_Quivera* handle, uint64_t location, uint64_t length,
                       range* selection) noexcept;
void qv_cleanup_full(_Quivera* handle, uint64_t location, uint64_t length,
                     range* selection) noexcept;
void qv_toggle_list_type(_Quivera* handle, uint64_t location, uint64_t length,
                         range* selection) noexcept;
void qv_list_indent_to_space(_Quivera* handle, uint64_t location, uint64_t length,
                             range* selection) noexcept;
void qv_list_indent_to_tab(_Quivera* handle, uint64_t location, uint64_t length,
                           range* selection) noexcept;
void qv_cleanup_html_entities(_Quivera* handle, uint64_t location, uint64_t length,
                              range* selection) noexcept;

#endif  // TEXTENGINE_CLEANUP_H_
