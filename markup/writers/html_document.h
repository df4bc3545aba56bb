// html_document.h: the frame of a complete HTML document (head with the
// metadata, body end with the footer) and the end lists of footnotes,
// glossary entries and citations.
#ifndef MARKUP_WRITERS_HTML_DOCUMENT_H_
#define MARKUP_WRITERS_HTML_DOCUMENT_H_

#include "markup/d_string.h"

struct export_state;

void html_document_start(DString* out, const char* source, export_state* state) noexcept;
void html_document_end(DString* out, const char* source, export_state* state) noexcept;
// Each writes nothing when no entry of its kind was referenced.
void html_export_footnotes(DString* out, const char* source, export_state* state) noexcept;
void html_export_glossary(DString* out, const char* source, export_state* state) noexcept;
void html_export_citations(DString* out, const char* source, export_state* state) noexcept;

#endif  // MARKUP_WRITERS_HTML_DOCUMENT_H_
