/*
 * Writes a token tree as an OPML document by handing the shared outline code the kOpml dialect.
 * The root token frames the document and passes its children to the chain walker, which calls back
 * into opml_export_token; headers start elements there and other kinds fall through. Open elements
 * are kept on the state's outline stack, so the root has to flush them after the walk and before
 * the metadata.
 */
#include "markup/writers/opml.h"

#include "markup/export_metadata.h"
#include "markup/export_state.h"
#include "markup/token_kind.h"
#include "markup/writers/outline_writer_internal.h"

namespace outline = markup::outline;

void opml_append_escaped(DString* out, const char* source, std::uint64_t start,
                         std::uint64_t length) noexcept {
  if (!out || !source || length == 0) return;
  outline::append_escaped(out, {source + start, static_cast<std::size_t>(length)});
}

void opml_begin_outline(DString* out, const char* source, token* t, export_state* state) noexcept {
  if (out && source && t && state) outline::begin_item(out, source, t, state, outline::kOpml);
}

void opml_export_head(DString* out, export_state* state) noexcept {
  if (!out || !state) return;
  metadata_entry* title = state->metadata_table.find("title");
  if (!title) return;
  d_string_append(out, "<head><title>");
  outline::append_escaped(out, title->value ? title->value : "");
  d_string_append(out, "</title></head>\n");
}

void opml_export_metadata(DString* out, export_state* state) noexcept {
  if (out && state) outline::export_metadata(out, state, outline::kOpml);
}

void opml_export_token(DString* out, const char* source, token* t, export_state* state) noexcept {
  if (!out || !source || !t || !state) return;
  if (t->type == kind::root) {
    d_string_append(out, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<opml version=\"1.0\">\n");
    opml_export_head(out, state);
    d_string_append(out, "<body>\n");
    // Must come before the walk: it leaves the Preamble's note open, and the first header then
    // completes that note.
    outline::export_preamble_start(out, t, state, outline::kOpml);
    outline::export_chain(out, source, t->child, state, opml_export_token);
    // Passing the root runs the last note to the end of the text and pops every open element, so
    // the metadata lands directly in the body.
    opml_begin_outline(out, source, t, state);
    opml_export_metadata(out, state);
    d_string_append(out, "</body>\n</opml>\n");
  } else if (outline::is_header(t->type)) {
    outline::export_header(out, source, t, state, outline::kOpml);
  }
}

void opml_export_token_chain(DString* out, const char* source, token* first,
                             export_state* state) noexcept {
  if (out && source && state) outline::export_chain(out, source, first, state, opml_export_token);
}
