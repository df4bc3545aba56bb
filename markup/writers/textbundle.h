// textbundle.h: the TextBundle package of a complete HTML export: the markup
// text with its asset references pointing into the bundle, the HTML, and the
// assets.
#ifndef MARKUP_WRITERS_TEXTBUNDLE_H_
#define MARKUP_WRITERS_TEXTBUNDLE_H_

#include <cstdint>

#include "markup/d_string.h"
#include "markup/token.h"

struct zrn_engine;

// The zipped bundle (".textpack"): info.json, assets/, text.markdown,
// text.html and every asset that can be read under `asset_folder`. Null when
// the archive cannot be built.
DString* textbundle_package(DString* html, zrn_engine* engine, const char* asset_folder) noexcept;
// Writes the zipped bundle to `path`.
bool textbundle_write_file(const char* path, DString* html, zrn_engine* engine,
                           const char* asset_folder) noexcept;
// Writes the bundle as a folder at `path` (created when missing).
bool textbundle_write_folder(const char* path, DString* html, zrn_engine* engine,
                             const char* asset_folder) noexcept;

// The bundle description, as a new string (free()).
char* textbundle_info_json() noexcept;
// Rewrites the style sheet and image references of `markup` (a copy of the
// engine's source after an export) to "assets/" and the asset's name.
void textbundle_markdown_text(DString* markup, zrn_engine* engine) noexcept;
// The walk over a chain of the tree; `shift` is how far the copy has moved
// against the token offsets.
void textbundle_rewrite_asset_references(token* head, DString* markup, zrn_engine* engine,
                                         std::int64_t* shift) noexcept;

#endif  // MARKUP_WRITERS_TEXTBUNDLE_H_
