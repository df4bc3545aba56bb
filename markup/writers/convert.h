// convert.h: the public conversion interface: a text, a DString or a kept
// engine converted to an output format.
//
// Conventions: results are new and belong to the caller (d_string_free or
// free); null texts and engines give null. The text forms copy the text into
// a short-lived engine; the DString forms use the caller's DString in place
// and never free it. Every conversion parses the whole text afresh. A
// conversion that runs out of token space (a text too large for the address
// space the process has) fails: null, or false with no file written.
#ifndef MARKUP_WRITERS_CONVERT_H_
#define MARKUP_WRITERS_CONVERT_H_

#include <cstdint>

#include "markup/d_string.h"

struct zrn_engine;

// The export of `format` with a final "\n" (the markup text itself, as is,
// for the markup format); for EPUB and both TextBundle formats, the zipped
// package with the assets read under `asset_folder` (may be null: none is
// stored); for OpenDocument, the flat document, or the zipped package with
// its pictures read the same way. Null for formats that cannot be produced.
DString* zrn_engine_export_data(zrn_engine* engine, int format, const char* asset_folder) noexcept;
DString* zrn_text_export_data(const char* text, std::uint64_t flags, int format, int language,
                              const char* asset_folder) noexcept;
DString* zrn_dstring_export_data(DString* text, std::uint64_t flags, int format, int language,
                                 const char* asset_folder) noexcept;

// Room in `out` for an HTML export of about the size a source of
// `source_length` bytes suggests, taken at once, as the exports above take it;
// nothing happens when the room cannot be had.
void zrn_reserve_export_output(DString* out, std::uint64_t source_length) noexcept;

// The export as text with "\n" appended, without packaging; the caller frees it.
char* zrn_engine_export_text(zrn_engine* engine, int format) noexcept;
char* zrn_text_export_text(const char* text, std::uint64_t flags, int format,
                           int language) noexcept;
char* zrn_dstring_export_text(DString* text, std::uint64_t flags, int format,
                              int language) noexcept;

// Exports and writes the result followed by "\n" to `path` (the package for
// EPUB and the compressed TextBundle; the uncompressed TextBundle as a folder
// at `path`); false when the format cannot be produced or the file cannot be
// written (reported on standard error with the path).
bool zrn_engine_export_file(zrn_engine* engine, int format, const char* asset_folder,
                            const char* path) noexcept;
bool zrn_dstring_export_file(DString* text, std::uint64_t flags, int format, int language,
                             const char* asset_folder, const char* path) noexcept;

// --- outline input ------------------------------------------------------------
// The markup that the OPML reader makes of the text, as a new DString; when
// the text is refused as OPML (reported on standard error), a copy of it.
// The engine form converts the engine's source and leaves it as it was.
DString* zrn_text_from_opml(const char* text) noexcept;
DString* zrn_dstring_from_opml(DString* text) noexcept;
DString* zrn_engine_opml_to_markup(zrn_engine* engine) noexcept;
// The markup that the iThoughts reader makes of the archive's bytes, as a new
// DString; the map's XML when the map is refused; null when the archive
// cannot be read (both reported on standard error).
DString* zrn_dstring_from_itmz(DString* archive) noexcept;
DString* zrn_engine_itmz_to_markup(zrn_engine* engine) noexcept;
// The same markup, but null whenever the outline or the map is refused: for a
// program that opens files, to which a refused file's XML is not its text.
DString* zrn_text_from_opml_or_null(const char* text) noexcept;
DString* zrn_dstring_from_itmz_or_null(DString* archive) noexcept;
// The same for a map whose XML the archive declares at most `limit` bytes
// long, checked before it is inflated; a longer one gives null and its
// declared size in `*too_large` (which is 0 otherwise).
DString* zrn_dstring_from_itmz_limited(DString* archive, std::uint64_t limit,
                                       std::uint64_t* too_large) noexcept;

// The library's version, "6.7.0", as a new string the caller frees.
char* zrn_library_version() noexcept;

#endif  // MARKUP_WRITERS_CONVERT_H_
