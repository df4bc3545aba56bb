// html_export.h: the body of the HTML writer: the walk over the token tree
// that writes HTML for every token kind and records in each token the byte
// range of its output (output_start, output_length).
//
// Chains obey the export_state's depth limit and skip count. A token kind
// without a rule is reported on standard error and skipped.
#ifndef MARKUP_WRITERS_HTML_EXPORT_H_
#define MARKUP_WRITERS_HTML_EXPORT_H_

#include "markup/d_string.h"
#include "markup/token.h"

struct export_state;

void html_export_token_chain(DString* out, const char* source, token* head,
                             export_state* state) noexcept;
void html_export_token(DString* out, const char* source, token* t, export_state* state) noexcept;
// Code mode: inside code blocks and code spans.
void html_export_code_chain(DString* out, const char* source, token* head,
                            export_state* state) noexcept;
void html_export_code_token(DString* out, const char* source, token* t,
                            export_state* state) noexcept;
// Math mode: inside math spans.
void html_export_math_chain(DString* out, const char* source, token* head,
                            export_state* state) noexcept;
void html_export_math_token(DString* out, const char* source, token* t,
                            export_state* state) noexcept;

#endif  // MARKUP_WRITERS_HTML_EXPORT_H_
