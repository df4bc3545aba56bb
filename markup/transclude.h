// transclude.h: documents that include other files ("{{name}}"), and the
// header and footer values that the application adds before a parse.
#ifndef MARKUP_TRANSCLUDE_H_
#define MARKUP_TRANSCLUDE_H_

#include <cstdint>

#include "markup/d_string.h"
#include "markup/engine.h"
#include "markup/stack.h"

// What one transclusion (or one listing) may read: the bytes of every
// inclusion added up, the number of inclusions, and how deep files include
// each other. Past a bound the remaining references stay as written and the
// call reports it.
inline constexpr std::uint64_t kTranscludeByteLimit = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kTranscludeInclusionLimit = 10000;
inline constexpr std::uint64_t kTranscludeDepthLimit = 200;

// Replaces every "{{name}}" after the metadata block whose file can be read by
// that file's text (itself transcluded, less its metadata block), searching
// `search_folder` (or the "transclude base" value, relative to the source
// file's folder). A name ending in ".*" takes the extension of `format`.
// Files are compared by their real paths (links, "." and ".." resolved): a
// file never includes itself, the source document or a file that includes
// it, while one file may be included several times side by side. Unreadable
// files, files under /proc, /sys or /dev, and "{{TOC}}" stay as written.
// `parents` (may be null) holds further paths counted as including the text
// and is left as it was given; `manifest` (may be null) receives a copy of
// the path of every file met, once each (by real path), in order; the caller
// frees those copies. `inserted` (may be null) receives a copy of the text of
// every file whose text was put in, as read, once each (a new DString the
// caller frees). False, reported on standard error, when the walk stopped at
// one of the bounds above.
bool transclude_files(DString* text, const char* search_folder, const char* source_path, int format,
                      stack* parents, stack* manifest, stack* inserted = nullptr) noexcept;

// With a metadata block and a "zrnheader" value: the value, set off by blank
// lines, right after the block.
void insert_zrnheader_value(DString* text) noexcept;
// With a "zrnfooter" value: "\n\n" and the value appended.
void append_zrnfooter_value(DString* text) noexcept;

// The paths of every file that transclusion of the text (as HTML) would
// include, in the order first met; the text is unchanged. Each file is read
// and walked once, so the work follows the files named, not the inclusions;
// the bounds above hold, and `*complete` (may be null) turns false when the
// list stopped at one. The caller frees each path and the stack.
stack* zrn_engine_transclusion_list(zrn_engine* engine, const char* search_folder,
                                    const char* source_path, bool* complete = nullptr) noexcept;
stack* zrn_dstring_transclusion_list(DString* text, const char* search_folder,
                                     const char* source_path, bool* complete = nullptr) noexcept;
stack* zrn_text_transclusion_list(const char* text, const char* search_folder,
                                  const char* source_path, bool* complete = nullptr) noexcept;

#endif  // MARKUP_TRANSCLUDE_H_
