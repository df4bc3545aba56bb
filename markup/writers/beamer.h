// beamer.h: the Beamer form of the LaTeX output: level-3 headings open
// frames, level-4 headings article-mode blocks, levels 1 and 2 become parts
// and sections. Everything else is the LaTeX writer's.
//
// The open frames and blocks are kept on the export_state's outline stack.
#ifndef MARKUP_WRITERS_BEAMER_H_
#define MARKUP_WRITERS_BEAMER_H_

#include "markup/d_string.h"
#include "markup/token.h"

struct export_state;

// Closes the open frames and blocks at or below the heading's slide level and
// opens a frame (level 3) or block (level 4) for it; null closes everything.
void beamer_update_frames(DString* out, token* heading, export_state* state) noexcept;
void beamer_export_token(DString* out, const char* source, token* t, export_state* state) noexcept;
void beamer_export_token_chain(DString* out, const char* source, token* head,
                               export_state* state) noexcept;
// The bibliography as a frame; nothing when no citation was used.
void beamer_export_bibliography(DString* out, const char* source, export_state* state) noexcept;
void beamer_document_end(DString* out, const char* source, export_state* state) noexcept;

#endif  // MARKUP_WRITERS_BEAMER_H_
