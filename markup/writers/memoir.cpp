/*
 * Writes Memoir LaTeX by keeping the top of the token tree to itself and handing the rest to the
 * LaTeX writer. The root rule sends its children back through the Memoir chain, so blocks directly
 * under the root meet the two code-block rules. Once write_latex passes a token on, its
 * descendants are walked by the LaTeX rules.
 */
#include "markup/writers/memoir.h"

#include "markup/export_state.h"
#include "markup/token_kind.h"
#include "markup/writers/latex_export.h"
#include "markup/writers/latex_text.h"
#include "markup/writers/token_rules.h"

using markup::put;

namespace {

void write_children(DString* out, const char* source, token* t, export_state* state) {
  if (t->child) memoir_export_token_chain(out, source, t->child, state);
}

void write_code_indented(DString* out, const char* source, token* t, export_state* state) {
  export_pad_newlines(out, 2, state);
  put(out, "\\begin{adjustwidth}{2.5em}{2.5em}\\begin{verbatim}\n");
  if (t->child) latex_export_verbatim_chain(out, source, t->child, state);
  put(out, "\\end{verbatim}\n\\end{adjustwidth}");
  // Clears the count of line ends already written, so that the next block's padding separates it
  // from this environment.
  state->padded = 0;
}

void write_code_fenced(DString* out, const char* source, token* t, export_state* state) {
  latex_export_fenced_code(out, source, t, state, OUTPUT_MEMOIR, true);
}

// Every other kind, nested code blocks included: as the LaTeX writer writes it.
void write_latex(DString* out, const char* source, token* t, export_state* state) {
  latex_export_token(out, source, t, state);
}

constexpr markup::token_rules kMemoirRules = [] {
  markup::token_rules r;
  // The default has to go in first: each r.set below replaces it for its kinds.
  for (auto& rule : r.rules) rule = write_latex;
  r.set({kind::root}, write_children);
  r.set({kind::codeIndented}, write_code_indented);
  r.set({kind::codeFenced}, write_code_fenced);
  r.plain_text = markup::put_latex_escaped;
  return r;
}();

}  // namespace

void memoir_export_token(DString* out, const char* source, token* t, export_state* state) noexcept {
  markup::export_token_with(kMemoirRules, out, source, t, state);
}

void memoir_export_token_chain(DString* out, const char* source, token* head,
                               export_state* state) noexcept {
  markup::export_chain_with(kMemoirRules, out, source, head, state);
}
