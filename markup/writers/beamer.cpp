/*
 * Writes a token tree as Beamer source through a rule table in which only the root and the
 * headings have their own writers; other kinds go to the LaTeX writer. A heading first closes and
 * opens frames or blocks on the shared outline stack, then writes its title and label. Because a
 * frame stays open until a later heading closes it, a last call of beamer_update_frames with a
 * null heading is needed to empty the stack.
 */
#include "markup/writers/beamer.h"

#include <cstdlib>
#include <string_view>

#include "markup/engine.h"
#include "markup/export_state.h"
#include "markup/labels.h"
#include "markup/raw_filters.h"
#include "markup/stack.h"
#include "markup/token_kind.h"
#include "markup/writers/latex_document.h"
#include "markup/writers/latex_export.h"
#include "markup/writers/latex_text.h"
#include "markup/writers/token_rules.h"

using markup::put;

namespace {

// A heading's level shifted by the base header level: 3 opens a frame, 4 an
// article-mode block.
int slide_level(const token* heading, const export_state* state) {
  return header_level_for_kind(heading->type) - 1 + state->base_header_level;
}

void write_heading(DString* out, const char* source, token* t, export_state* state) {
  export_pad_newlines(out, 2, state);
  // Comes before the title, since \frametitle has to stand inside the frame that this call begins.
  beamer_update_frames(out, t, state);
  // This sum is the slide level plus one. With a base level of 1, a level-3 heading has slide
  // level 3, opens a frame and lands in case 4; a level-4 heading opens a block and takes the
  // default.
  switch (header_level_for_kind(t->type) + state->base_header_level) {
    case 4:
      put(out, "\\frametitle{");
      break;
    case 3:
      put(out, "\\section{");
      break;
    case 2:
      put(out, "\\part{");
      break;
    default:
      put(out, "\\emph{");
      break;
  }
  // The label first: finding it marks an explicit label, which then writes nothing.
  char* label = nullptr;
  if (!(state->extension_flags & EXT_NO_LABELS)) {
    token* explicit_label = header_explicit_label_token(t, source);
    label = label_from_token(source, explicit_label ? explicit_label : t);
  }
  if (t->child) beamer_export_token_chain(out, source, t->child, state);
  trim_trailing_blanks(out);
  put(out, "}");
  if (!(state->extension_flags & EXT_NO_LABELS)) {
    put(out, "\n\\label{");
    latex_escape_label(out, label);
    put(out, "}");
  }
  // Still null when labels are switched off, which free accepts.
  std::free(label);
  state->padded = 0;
}

void write_children(DString* out, const char* source, token* t, export_state* state) {
  if (t->child) beamer_export_token_chain(out, source, t->child, state);
}

// Code blocks and every other kind: as the LaTeX writer writes them.
void write_latex(DString* out, const char* source, token* t, export_state* state) {
  latex_export_token(out, source, t, state);
}

constexpr markup::token_rules kBeamerRules = [] {
  markup::token_rules r;
  // Fills the whole table first; the set calls below must follow, or this loop would overwrite
  // them.
  for (auto& rule : r.rules) rule = write_latex;
  r.set({kind::root}, write_children);
  r.set({kind::heading1, kind::heading2, kind::heading3, kind::heading4, kind::heading5,
         kind::heading6, kind::heading1Setext, kind::heading2Setext},
        write_heading);
  r.plain_text = markup::put_latex_escaped;
  return r;
}();

}  // namespace

void beamer_update_frames(DString* out, token* heading, export_state* state) noexcept {
  if (!out || !state || !state->outline_stack) return;
  // Level 0 is below the levels pushed here, 3 and 4, so a null heading pops them all.
  const int level = heading ? slide_level(heading, state) : 0;
  while (state->outline_stack->count > 0) {
    auto* open = static_cast<token*>(stack_peek(state->outline_stack));
    const int open_level = slide_level(open, state);
    // A level-4 heading leaves an open frame alone (3 < 4) and nests its block inside; a second
    // level-3 heading closes both, block first. Levels are worked out again from the stored
    // tokens, so these must outlive their stack entries and the base level must not change in
    // between.
    if (open_level < level) break;
    if (open_level == 4) {
      export_pad_newlines(out, 1, state);
      put(out, "}\n\n");
      state->padded = 2;
    } else if (open_level == 3) {
      export_pad_newlines(out, 1, state);
      put(out, "\\end{frame}\n\n");
      state->padded = 2;
    }
    stack_pop(state->outline_stack);
  }
  if (level == 4) {
    export_pad_newlines(out, 2, state);
    put(out, "\\mode<article>{");
    state->padded = 0;
    stack_push(state->outline_stack, heading);
  } else if (level == 3) {
    export_pad_newlines(out, 2, state);
    // Beamer needs fragile for frames with verbatim text, and then wants \end{frame} on a line of
    // its own, which the padding before it provides.
    put(out, "\\begin{frame}[fragile]\n");
    state->padded = 1;
    stack_push(state->outline_stack, heading);
  }
}

void beamer_export_token(DString* out, const char* source, token* t, export_state* state) noexcept {
  markup::export_token_with(kBeamerRules, out, source, t, state);
}

void beamer_export_token_chain(DString* out, const char* source, token* head,
                               export_state* state) noexcept {
  markup::export_chain_with(kBeamerRules, out, source, head, state);
}

void beamer_export_bibliography(DString* out, const char* source, export_state* state) noexcept {
  if (!out || !source || !state) return;
  try {
    // The list brings its own frame, so frames left open by headings should be closed before this
    // call. allowframebreaks lets a long list run over several slides.
    latex::put_bibliography(
        out, source, state,
        "\\part{Bibliography}\n\\begin{frame}[allowframebreaks]\n\\frametitle{Bibliography}\n"
        "\\def\\newblock{}\n\\begin{thebibliography}{0}",
        "\\end{thebibliography}\n\\end{frame}");
  } catch (...) {
  }
}

void beamer_document_end(DString* out, const char* source, export_state* state) noexcept {
  (void)source;
  if (!out || !state) return;
  try {
    latex::put_document_end(out, state, "\\mode<all>\n", "\\end{document}\\mode*\n");
  } catch (...) {
  }
}
