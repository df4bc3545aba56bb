// odf_package.h: the OpenDocument text documents around a written body: the
// flat XML document, and the zipped package with its metadata, styles,
// settings, manifest, content and pictures.
//
// Conventions: every document is OpenDocument 1.2 and carries one fixed style
// template. Texts and DStrings returned here are new and belong to the caller
// (free() and d_string_free()); the caller keeps and frees the body. Null
// arguments give null.
#ifndef MARKUP_WRITERS_ODF_PACKAGE_H_
#define MARKUP_WRITERS_ODF_PACKAGE_H_

#include "markup/d_string.h"

struct export_state;
struct zip_heap_writer;
struct zrn_engine;

// The office:meta element of the state's metadata: author and title as Dublin
// Core, the keys that steer other exports left out, any other key as a
// user-defined entry.
char* odf_office_meta(export_state* state) noexcept;
// meta.xml.
char* odf_meta_document(export_state* state) noexcept;
// The whole template: font faces, styles, automatic styles, master styles.
char* odf_style_declarations() noexcept;
// styles.xml: the whole template.
char* odf_styles_document() noexcept;
char* odf_settings_document() noexcept;
// META-INF/manifest.xml: the members, and a picture per asset of the
// engine's last export.
char* odf_manifest_document(zrn_engine* engine, int format) noexcept;
// Appends the namespace declarations of the documents' root elements and
// their version, one a line, without closing the start tag.
void odf_append_namespaces(DString* out) noexcept;
// content.xml: the font faces and automatic styles the body uses, and the
// body in office:text.
char* odf_content_document(const DString* body, int format) noexcept;

// A new zip writer holding every member but content.xml and the pictures;
// each member that cannot be added is reported and left out.
zip_heap_writer* odt_zip_start(zrn_engine* engine, int format) noexcept;
// The finished package: content.xml from the body, and the pictures of the
// engine's last export read under `folder` (may be null: none is stored).
// Null when the archive cannot be started or finished (reported).
DString* odt_zip_build(const DString* body, zrn_engine* engine, const char* folder,
                       int format) noexcept;
// The flat document: metadata, template and body in one office:document.
DString* fodt_document(const DString* body, zrn_engine* engine, int format) noexcept;
// Parses the engine's whole text and writes the flat document, the body in
// place between its head and end (a large body is not copied).
DString* fodt_export(zrn_engine* engine) noexcept;
DString* fodt_package(const DString* body, zrn_engine* engine) noexcept;
DString* odt_package(const DString* body, zrn_engine* engine, const char* folder) noexcept;

// A malloc'd copy; null for null or when memory runs out.
char* odf_string_copy(const char* text) noexcept;

#endif  // MARKUP_WRITERS_ODF_PACKAGE_H_
