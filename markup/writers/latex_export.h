// latex_export.h: the body of the LaTeX writer: the walk over the token tree
// that writes LaTeX for every token kind, and the verbatim and code-span
// modes used inside code.
//
// Chains obey the export_state's depth limit and skip count. A token kind
// without a rule is reported on standard error and skipped. The walk may
// change the tree (it consumes markers and narrows tokens); it pushes nothing
// onto the engine's CriticMarkup list.
#ifndef MARKUP_WRITERS_LATEX_EXPORT_H_
#define MARKUP_WRITERS_LATEX_EXPORT_H_

#include "markup/d_string.h"
#include "markup/token.h"

struct export_state;

void latex_export_token_chain(DString* out, const char* source, token* head,
                              export_state* state) noexcept;
// A null token does nothing.
void latex_export_token(DString* out, const char* source, token* t, export_state* state) noexcept;
// Code-block content: sources as written, fence lines dropped.
void latex_export_verbatim_chain(DString* out, const char* source, token* head,
                                 export_state* state) noexcept;
void latex_export_verbatim_token(DString* out, const char* source, token* t,
                                 export_state* state) noexcept;
// Code-span content: escaped for the argument of \texttt.
void latex_export_code_span_chain(DString* out, const char* source, token* head,
                                  export_state* state) noexcept;
void latex_export_code_span_token(DString* out, const char* source, token* t,
                                  export_state* state) noexcept;

// A fenced code block: raw LaTeX when its filter accepts `format`, else a
// listing (with a language) or verbatim, wrapped in an adjustwidth
// environment when `indent` is set.
void latex_export_fenced_code(DString* out, const char* source, token* t, export_state* state,
                              int format, bool indent) noexcept;

#endif  // MARKUP_WRITERS_LATEX_EXPORT_H_
