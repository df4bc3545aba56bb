// outline_writer_internal.h: what the OPML and iThoughts writers share. Both
// write every top-level header as one element, nested by header level, whose
// text attribute holds the header's text and whose note attribute holds the
// markup source of its section; a Preamble element holds the text before the
// first header and a Metadata element one child per key. The two differ only
// in their element names, the note attribute and the identifiers of topics.
#ifndef MARKUP_WRITERS_OUTLINE_WRITER_INTERNAL_H_
#define MARKUP_WRITERS_OUTLINE_WRITER_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "markup/d_string.h"
#include "markup/token.h"

struct export_state;

namespace markup::outline {

struct dialect {
  std::string_view item;  // element name: "outline" or "topic"
  std::string_view note;  // note attribute: "_note" or "note"
  bool topic_ids;         // each element carries a fresh uuid attribute
};

inline constexpr dialect kOpml{"outline", "_note", false};
inline constexpr dialect kItmz{"topic", "note", true};

// The header kinds that become elements: ATX and setext headers.
bool is_header(std::uint16_t type);

// Appends the bytes escaped for an XML attribute value. Tab, line feed and
// carriage return become character references; NUL bytes are dropped; the
// other control characters, which XML 1.0 cannot carry even as references,
// and bytes that are not valid UTF-8 each become U+FFFD.
void append_escaped(DString* out, std::string_view bytes);

// The start of an element: "<outline", or "<topic uuid=\"...\" ".
void open_item(DString* out, const dialect& d);

// Finishes the pending note, closes the elements that `t` ends and, for a
// header, opens its element (see begin_item in the writers).
void begin_item(DString* out, const char* source, token* t, export_state* state, const dialect& d);

// The text and note attributes of a header's element, the note left open.
void export_header(DString* out, const char* source, token* t, export_state* state,
                   const dialect& d);

// The Preamble element's start, when the first block after the metadata is
// not a header; its note stays open.
void export_preamble_start(DString* out, token* root, export_state* state, const dialect& d);

// The Metadata element, when the document has metadata.
void export_metadata(DString* out, export_state* state, const dialect& d);

// The chain walker over `export_token`.
void export_chain(DString* out, const char* source, token* first, export_state* state,
                  void (*export_token)(DString*, const char*, token*, export_state*));

}  // namespace markup::outline

#endif  // MARKUP_WRITERS_OUTLINE_WRITER_INTERNAL_H_
