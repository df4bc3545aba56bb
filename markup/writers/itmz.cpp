/*
 * Writes the iThoughts map as XML and packs it into a zip archive. The root token drives the work:
 * it opens the central topic, adds the preamble, sends its children back through itmz_export_token
 * for their headers, then adds the metadata and closes the map. The shared outline code does the
 * nesting and escaping, told by outline::kItmz which format to write.
 */
#include "markup/writers/itmz.h"

#include <cstdio>

#include "markup/export_metadata.h"
#include "markup/export_state.h"
#include "markup/files.h"
#include "markup/token_kind.h"
#include "markup/writers/outline_writer_internal.h"

namespace outline = markup::outline;

void itmz_append_escaped(DString* out, const char* source, std::uint64_t start,
                         std::uint64_t length) noexcept {
  if (!out || !source || length == 0) return;
  outline::append_escaped(out, {source + start, static_cast<std::size_t>(length)});
}

void itmz_begin_topic(DString* out, const char* source, token* t, export_state* state) noexcept {
  if (out && source && t && state) outline::begin_item(out, source, t, state, outline::kItmz);
}

void itmz_export_root_topic(DString* out, export_state* state) noexcept {
  if (!out || !state) return;
  outline::open_item(out, outline::kItmz);
  d_string_append(out, "text=\"");
  // Without a title the attribute is still written, as text="".
  if (metadata_entry* title = state->metadata_table.find("title"); title && title->value)
    outline::append_escaped(out, title->value);
  d_string_append(out, "\">\n");
}

void itmz_export_preamble_start(DString* out, token* root, export_state* state) noexcept {
  if (out && root && state) outline::export_preamble_start(out, root, state, outline::kItmz);
}

void itmz_export_metadata(DString* out, export_state* state) noexcept {
  if (out && state) outline::export_metadata(out, state, outline::kItmz);
}

void itmz_export_token(DString* out, const char* source, token* t, export_state* state) noexcept {
  if (!out || !source || !t || !state) return;
  if (t->type == kind::root) {
    d_string_append(out, "<iThoughts>\n");
    itmz_export_root_topic(out, state);
    itmz_export_preamble_start(out, t, state);
    outline::export_chain(out, source, t->child, state, itmz_export_token);
    // This call with the root token must come after the headers and before the metadata, which
    // goes last inside the central topic.
    itmz_begin_topic(out, source, t, state);
    itmz_export_metadata(out, state);
    // Closes the central topic that itmz_export_root_topic left open.
    d_string_append(out, "</topic></iThoughts>\n");
  } else if (outline::is_header(t->type)) {
    outline::export_header(out, source, t, state, outline::kItmz);
  }
}

void itmz_export_token_chain(DString* out, const char* source, token* first,
                             export_state* state) noexcept {
  if (out && source && state) outline::export_chain(out, source, first, state, itmz_export_token);
}

DString* itmz_package(const DString* xml, zrn_engine*) noexcept {
  if (!xml) return nullptr;
  zip_heap_writer* writer = zip_new_heap_writer();
  if (!writer) return d_string_new("");
  // A failed add is reported but the archive is still finished, so the caller gets a DString
  // either way; null is returned for a null `xml`.
  if (!zip_writer_add(writer, "mapdata.xml", xml->text, xml->length, 9))
    std::fprintf(stderr, "Error adding asset to zip.\n");
  DString* archive = zip_writer_finish(writer);
  return archive ? archive : d_string_new("");
}
