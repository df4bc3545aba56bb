/*
 * Runs one export of a parsed engine: it gathers definitions, builds an export state, applies the
 * metadata and sends the token tree to the writer for the chosen format. The small helpers fix the
 * order of body, closing lists and document frame for the HTML and LaTeX families. Afterwards the
 * asset table and label seed move from the state to the engine, where packaging picks them up.
 */
#include "markup/writers/export_dispatch.h"

#include <utility>
#include <vector>

#include "markup/assets.h"
#include "markup/engine_internal.h"
#include "markup/export_metadata.h"
#include "markup/export_state.h"
#include "markup/links.h"
#include "markup/notes.h"
#include "markup/token_slab_internal.h"
#include "markup/writers/beamer.h"
#include "markup/writers/html_document.h"
#include "markup/writers/html_export.h"
#include "markup/writers/html_text.h"
#include "markup/writers/itmz.h"
#include "markup/writers/latex_document.h"
#include "markup/writers/latex_export.h"
#include "markup/writers/memoir.h"
#include "markup/writers/odf_export.h"
#include "markup/writers/opml.h"

namespace {

// The complete flag adds only the document's start and end; footnotes, glossary and citations are
// written for a fragment too.
void export_html(DString* out, const char* source, token* root, export_state* state,
                 bool complete) {
  if (complete) html_document_start(out, source, state);
  html_export_token_chain(out, source, root, state);
  html_export_footnotes(out, source, state);
  html_export_glossary(out, source, state);
  html_export_citations(out, source, state);
  if (complete) html_document_end(out, source, state);
}

// LaTeX and its Memoir form: the body's writer differs.
void export_latex(DString* out, const char* source, token* root, export_state* state, bool complete,
                  void (*body)(DString*, const char*, token*, export_state*)) {
  if (complete) latex_document_start(out, source, state);
  body(out, source, root, state);
  latex_export_bibliography(out, source, state);
  if (complete) latex_document_end(out, source, state);
}

void export_beamer(DString* out, const char* source, token* root, export_state* state,
                   bool complete) {
  if (complete) latex_document_start(out, source, state);
  beamer_export_token_chain(out, source, root, state);
  beamer_update_frames(out, nullptr, state);
  beamer_export_bibliography(out, source, state);
  if (complete) beamer_document_end(out, source, state);
}

}  // namespace

// False means a missing argument, a state that could not be made, or token space running out. In
// the last case the output may already hold text, so callers must go by the result and not by its
// length.
bool zrn_engine_export_tree(DString* out, zrn_engine* engine, int format) noexcept {
  if (!out || !engine || !engine->source || !engine->root) return false;
  // Created before any other work so that its verdict at the end covers the whole export.
  const markup::token_space_watch watch;
  // Records stored in the engine from here on are freed when it is cleared.
  engine->release_exports = export_release_engine_records;
  std::vector<const char*> header_labels;
  definition_and_target_records(engine, &header_labels);

  export_state* state = export_state_make(engine, format);
  if (!state) return false;
  state->header_labels = std::move(header_labels);
  export_apply_metadata(engine, state);
  // Tested on the state's flags, after the metadata has been applied to it.
  if (!(state->extension_flags & EXT_COMPATIBILITY)) find_abbreviations(engine);

  const char* source = engine->source->text;
  token* root = engine->root;
  // The state's format decides here, not the parameter.
  switch (state->output_format) {
    case OUTPUT_HTML:
      export_html(out, source, root, state, state->extension_flags & EXT_COMPLETE);
      break;
    case OUTPUT_HTML_ASSETS:
      state->record_assets = 1;
      // From here on the writers see plain HTML; only record_assets tells the two formats apart.
      state->output_format = OUTPUT_HTML;
      export_html(out, source, root, state, state->extension_flags & EXT_COMPLETE);
      break;
    case OUTPUT_EPUB:
    case OUTPUT_TEXTBUNDLE:
    case OUTPUT_TEXTBUNDLE_COMPRESSED:
      state->store_assets = 1;
      // A package needs a whole document as its content, so the complete form is written whatever
      // the flag says.
      export_html(out, source, root, state, true);
      break;
    case OUTPUT_OPML:
      opml_export_token_chain(out, source, root, state);
      break;
    case OUTPUT_ITMZ:
      itmz_export_token_chain(out, source, root, state);
      break;
    case OUTPUT_FODT:
      odf_export_token_chain(out, source, root, state);
      break;
    case OUTPUT_ODT:
      // The one difference from the flat form, which goes through the same writer.
      state->store_assets = 1;
      odf_export_token_chain(out, source, root, state);
      break;
    case OUTPUT_LATEX:
      export_latex(out, source, root, state, state->extension_flags & EXT_COMPLETE,
                   latex_export_token_chain);
      break;
    case OUTPUT_BEAMER:
      export_beamer(out, source, root, state, state->extension_flags & EXT_COMPLETE);
      break;
    case OUTPUT_MEMOIR:
      export_latex(out, source, root, state, state->extension_flags & EXT_COMPLETE,
                   memoir_export_token_chain);
      break;
    default:
      // The other formats' writers are not part of this library yet.
      break;
  }

  // The engine's previous table is freed before the new one takes its place. Clearing the state's
  // pointer leaves the engine as sole owner, so disposing of the state cannot free the table.
  asset_map_free(static_cast<asset_map*>(engine->assets));
  engine->assets = state->asset_table;
  state->asset_table = nullptr;
  // package_state in the EPUB writer starts from this seed when it makes the navigation links.
  engine->label_seed = state->label_seed;
  export_state_dispose(state);
  return !watch.spent();
}
