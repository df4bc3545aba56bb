// transclude.h: documents that include other files ("{{name}}"), and the
// header and footer values that the application adds before a parse.
#ifndef MARKUP_TRANSCLUDE_H_
#define MARKUP_TRANSCLUDE_H_

#include <cstdint>

#include "markup/d_string.h"
#include "markup/engine.h"
#include "markup/stack.h"

// Replaces every "{{name}}" after the metadata block whose file can be read by
// that file's text (itself transcluded, less its metadata block), searching
// `search_folder` (or the "transclude base" value, relative to the source
// file's folder). A name ending in ".*" takes the extension of `format`. A file
// never includes itself or an ancestor; unreadable files and "{{TOC}}" stay as
// written. `parents` (may be null) holds the paths being included around this
// text and is left as it was given; `manifest` (may be null) receives a copy of
// every path met, once each, in order; the caller frees those copies.
void transclude_files(DString* text, const char* search_folder, const char* source_path, int format,
                      stack* parents, stack* manifest) noexcept;

// With a metadata block and a "zrnheader" value: the value, set off by blank
// lines, right after the block.
void insert_zrnheader_value(DString* text) noexcept;
// With a "zrnfooter" value: "\n\n" and the value appended.
void append_zrnfooter_value(DString* text) noexcept;

// The paths of every file that transclusion of the text (as HTML) would
// include; the text is unchanged. The caller frees each path and the stack.
stack* zrn_engine_transclusion_list(zrn_engine* engine, const char* search_folder,
                                    const char* source_path) noexcept;
stack* zrn_dstring_transclusion_list(DString* text, const char* search_folder,
                                     const char* source_path) noexcept;
stack* zrn_text_transclusion_list(const char* text, const char* search_folder,
                                  const char* source_path) noexcept;

#endif  // MARKUP_TRANSCLUDE_H_
