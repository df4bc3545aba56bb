// memoir.h: the Memoir form of the LaTeX output: top-level code blocks are
// indented by an adjustwidth environment; everything else is the LaTeX
// writer's.
#ifndef MARKUP_WRITERS_MEMOIR_H_
#define MARKUP_WRITERS_MEMOIR_H_

#include "markup/d_string.h"
#include "markup/token.h"

struct export_state;

// A null token does nothing.
void memoir_export_token(DString* out, const char* source, token* t, export_state* state) noexcept;
void memoir_export_token_chain(DString* out, const char* source, token* head,
                               export_state* state) noexcept;

#endif  // MARKUP_WRITERS_MEMOIR_H_
