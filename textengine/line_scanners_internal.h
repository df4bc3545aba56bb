// line_scanners_internal.h: recognisers that classify one line of Markdown at a byte
// position without parsing the document.
//
// Every scanner takes a pointer into a NUL-terminated text and reads forward
// only, never past the first line end (the second for the dashes form of a
// metadata line). Whole-line scanners return 0 for no match, else the bytes
// matched through the line end (LF, CR or CR LF; the terminating NUL counts
// as a one-byte line end). Whole-line scanners refuse a line holding
// malformed UTF-8; qv_match_rest_of_line never does, so stepping over lines
// with it always advances.
#ifndef TEXTENGINE_LINE_SCANNERS_INTERNAL_H_
#define TEXTENGINE_LINE_SCANNERS_INTERNAL_H_

#include <cstddef>

size_t qv_match_atx_heading(const char* s) noexcept;
size_t qv_atx_level(const char* s) noexcept;
size_t qv_match_blank_line(const char* s) noexcept;
size_t qv_match_rest_of_line(const char* s) noexcept;
size_t qv_match_list_item_line(const char* s) noexcept;
int qv_is_bullet_char(char c) noexcept;
size_t qv_match_number_marker(const char* s) noexcept;
size_t qv_match_indent(const char* s) noexcept;
size_t qv_match_metadata_line(const char* s) noexcept;
size_t qv_match_metadata_key(const char* s) noexcept;
size_t qv_count_leading_spaces(const char* s) noexcept;
size_t qv_match_table_line(const char* s) noexcept;
size_t qv_match_pipe_row_line(const char* s) noexcept;
size_t qv_quote_marker_length(const char* s) noexcept;
size_t qv_match_quote_markers(const char* s) noexcept;
size_t qv_match_quote_line(const char* s) noexcept;

#endif  // TEXTENGINE_LINE_SCANNERS_INTERNAL_H_
