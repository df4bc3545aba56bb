// epub.h: the EPUB 3 package of a complete HTML export.
#ifndef MARKUP_WRITERS_EPUB_H_
#define MARKUP_WRITERS_EPUB_H_

#include <cstdint>

#include "markup/d_string.h"

struct zrn_engine;
struct export_state;

// The archive's bytes: the container, package and navigation documents, the
// HTML result as the content document, and every asset of the engine's last
// export that can be read under `asset_folder` (may be null: none is stored).
// Null when the archive cannot be built.
DString* epub_package(DString* html, zrn_engine* engine, const char* asset_folder) noexcept;
// Writes the package to `path`; false (reported with the path) when it cannot.
bool epub_write_file(const char* path, DString* html, zrn_engine* engine,
                     const char* asset_folder) noexcept;

// The pieces of the package as new strings (free()).
char* epub_mimetype() noexcept;
char* epub_container_xml() noexcept;
char* epub_package_opf(export_state* state) noexcept;
char* epub_nav_xhtml(zrn_engine* engine, export_state* state) noexcept;
// The nested list of every header: one level, recursing for deeper ones.
void epub_nav_list(DString* out, const char* source, export_state* state, std::uint64_t* index,
                   int level) noexcept;
// The whole list; label_counter is kept.
void epub_nav_list_all(DString* out, const char* const* source, export_state* state) noexcept;

// Media type of an asset by its extension ("application/octet-stream" when
// unknown).
const char* epub_media_type(const char* path) noexcept;

#endif  // MARKUP_WRITERS_EPUB_H_
