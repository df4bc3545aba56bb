/*
 * Builds the nested elements that both outline dialects share. A header's element is written in
 * two stages: its text and an unfinished note attribute go out at once, and the note's content is
 * copied from the source when the next header or the root arrives, since only then is the
 * section's end known. The stack in the export state holds the tokens whose elements are open, and
 * outline_tag_closed is 0 while the top one awaits its note. The caller therefore writes the
 * preamble start, walks the chain, calls begin_item with the root and writes the metadata, in that
 * order.
 */
#include <array>
#include <cstdint>
#include <cstdlib>

#include "markup/char_class.h"
#include "markup/export_metadata.h"
#include "markup/export_state.h"
#include "markup/raw_filters.h"
#include "markup/stack.h"
#include "markup/token_kind.h"
#include "markup/uuid.h"
#include "markup/writers/outline_writer_internal.h"

namespace markup::outline {
namespace {

// Bytes that the escaper cannot copy as they are: XML's special characters,
// control characters, and the bytes of multi-byte sequences (checked first).
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  for (unsigned char c : std::string_view{"\"&'<>"}) t[c] = true;
  return t;
}();
static_assert(kSpecial['&'] && kSpecial['\t'] && !kSpecial['a'] && !kSpecial[0x7F]);

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Relies on the six heading kinds being numbered consecutively, as does the subtraction in
// level_of.
bool is_atx_header(std::uint16_t type) { return type >= kind::heading1 && type <= kind::heading6; }
bool is_setext_header(std::uint16_t type) {
  return type == kind::heading1Setext || type == kind::heading2Setext;
}

bool is_heading_marker(std::uint16_t type) {
  return type >= kind::headingMarker1 && type <= kind::headingMarker6;
}

// Kinds that do not end a header's text: blanks, markers and the line end.
bool is_header_trailer(std::uint16_t type) {
  switch (type) {
    case kind::indentTab:
    case kind::indentSpaces:
    case kind::spaceRun:
    case kind::setextMarkerEquals:
    case kind::setextMarkerDashes:
    case kind::lineEnd:
    case kind::lineEndSpace:
    case kind::lineBreak:  // a line end after two blanks
    case kind::lineBreakSpace:
      return true;
    default:
      return is_heading_marker(type);
  }
}

// The level by which outlines close: a header's level shifted by the base
// level; any other block (the start of the Preamble) lies below every header.
int level_of(const token* t, const export_state* state) {
  // With a base of 1, heading3 gives 2 + 1 = 3 and a second-level setext header gives 2, while a
  // Preamble block gives 100.
  const int base = state->base_header_level;
  if (is_atx_header(t->type)) return t->type - kind::heading1 + base;
  if (t->type == kind::heading1Setext) return base;
  if (t->type == kind::heading2Setext) return 1 + base;
  return 99 + base;
}

void append(DString* out, std::string_view text) {
  d_string_append_bytes(out, text.data(), text.size());
}

// Where the note of an open element begins: after its header line, after a
// setext header's underline, or at the start of the Preamble's first block.
std::uint64_t note_start(const token* p) {
  if (is_atx_header(p->type)) return p->start + p->length;
  if (is_setext_header(p->type)) return p->next ? p->next->start : p->start + p->length;
  return p->start;
}

void append_range(DString* out, const char* source, std::uint64_t from, std::uint64_t to) {
  if (to > from) append_escaped(out, {source + from, static_cast<std::size_t>(to - from)});
}

}  // namespace

bool is_header(std::uint16_t type) { return is_atx_header(type) || is_setext_header(type); }

// Gathers plain bytes in a run and flushes it only at a byte that needs replacing. For a<b the run
// a is copied, the reference for < is appended, the run restarts at b, and the call after the loop
// copies that.
void append_escaped(DString* out, std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  const char* run = p;  // start of the bytes copied as they are
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (!kSpecial[c]) {
      ++p;
      continue;
    }
    if (c >= 0x80) {
      // A valid sequence joins the run as a whole. Otherwise the length is 0 and just this one
      // byte is replaced, so checking resumes at the next byte.
      if (std::size_t n = utf8_sequence_length(p, static_cast<std::size_t>(end - p))) {
        p += n;
        continue;
      }
    }
    d_string_append_bytes(out, run, static_cast<std::uint64_t>(p - run));
    switch (c) {
      case '\t':
        append(out, "&#9;");
        break;
      case '\n':
        append(out, "&#10;");
        break;
      case '\r':
        append(out, "&#13;");
        break;
      case '"':
        append(out, "&quot;");
        break;
      case '&':
        append(out, "&amp;");
        break;
      case '\'':
        append(out, "&apos;");
        break;
      case '<':
        append(out, "&lt;");
        break;
      case '>':
        append(out, "&gt;");
        break;
      case 0:
        break;
      default:
        append(out, kReplacement);
        break;
    }
    run = ++p;
  }
  d_string_append_bytes(out, run, static_cast<std::uint64_t>(p - run));
}

void open_item(DString* out, const dialect& d) {
  d_string_append_char(out, '<');
  append(out, d.item);
  // The dialects end differently here: with topic_ids the output already ends in a blank, without
  // it the caller adds the one before the next attribute.
  if (!d.topic_ids) return;
  char* id = uuid_random_string();
  append(out, " uuid=\"");
  if (id) append(out, id);
  append(out, "\" ");
  std::free(id);
}

void begin_item(DString* out, const char* source, token* t, export_state* state, const dialect& d) {
  stack* open = state->outline_stack;
  if (open->count > 0 && state->outline_tag_closed == 0) {
    const auto* p = static_cast<const token*>(stack_peek(open));
    // A header ends the pending note where it starts; the root ends it at its own end.
    const std::uint64_t to = t->type == kind::root ? t->start + t->length : t->start;
    append_range(out, source, note_start(p), to);
    append(out, "\">");
    state->outline_tag_closed = 1;
  }
  while (open->count > 0) {
    const auto* top = static_cast<const token*>(stack_peek(open));
    // Equal levels close too, which makes siblings. With headers of levels 1 and 2 open, a new
    // level 2 pops the old 2 and stops at the 1, under which it then nests.
    if (t->type != kind::root && level_of(t, state) > level_of(top, state)) break;
    append(out, "</");
    append(out, d.item);
    append(out, ">\n");
    stack_pop(open);
  }
  if (is_header(t->type)) {
    stack_push(open, t);
    open_item(out, d);
    state->outline_tag_closed = 0;
  }
}

void export_header(DString* out, const char* source, token* t, export_state* state,
                   const dialect& d) {
  begin_item(out, source, t, state, d);
  append(out, " text=\"");
  if (t->child) {
    const token* first = t->child;
    while (first && is_heading_marker(first->type)) first = first->next;
    const token* last = nullptr;
    // Keeps the last child that is not a trailer, so blanks or markers inside the text survive and
    // only those at its end are cut.
    for (const token* c = t->child; c; c = c->next)
      if (!is_header_trailer(c->type)) last = c;
    const std::uint64_t from = first ? first->start : t->start;
    const std::uint64_t to = last ? last->start + last->length : t->start + t->length;
    append_range(out, source, from, to);
  }
  trim_trailing_blanks(out);
  append(out, "\" ");
  append(out, d.note);
  // The quote stays open; the next begin_item call appends the note and finishes the start tag.
  append(out, "=\"");
}

void export_preamble_start(DString* out, token* root, export_state* state, const dialect& d) {
  token* first = root->child;
  while (first && first->type == kind::metadata) first = first->next;
  // The empty block of an empty text is no Preamble.
  if (!first || first->length == 0 || is_header(first->type)) return;
  open_item(out, d);
  if (!d.topic_ids) d_string_append_char(out, ' ');
  append(out, "text=\"&gt;&gt;Preamble&lt;&lt;\" ");
  append(out, d.note);
  append(out, "=\"");
  state->outline_tag_closed = 0;
  // The block stands in for a header on the stack: note_start begins the note at it, and its level
  // lets the first header close the Preamble.
  stack_push(state->outline_stack, first);
}

void export_metadata(DString* out, export_state* state, const dialect& d) {
  const auto& entries = state->metadata_table.entries();
  if (entries.empty()) return;
  const std::string_view space = d.topic_ids ? "" : " ";
  open_item(out, d);
  append(out, space);
  append(out, "text=\"&gt;&gt;Metadata&lt;&lt;\">\n");
  for (const auto& [key, entry] : entries) {
    open_item(out, d);
    append(out, space);
    append(out, "text=\"");
    append_escaped(out, entry->key ? entry->key : "");
    append(out, "\" ");
    append(out, d.note);
    append(out, "=\"");
    append_escaped(out, entry->value ? entry->value : "");
    append(out, "\"/>\n");
  }
  append(out, "</");
  append(out, d.item);
  append(out, ">\n");
}

void export_chain(DString* out, const char* source, token* first, export_state* state,
                  void (*export_token)(DString*, const char*, token*, export_state*)) {
  if (state->depth >= kExportDepthLimit) return;
  ++state->depth;
  for (token* t = first; t; t = t->next) {
    // The count lives in the state, so an exporter called from this loop can make the walk pass
    // over the siblings that follow.
    if (state->skip_count > 0) {
      --state->skip_count;
      continue;
    }
    export_token(out, source, t, state);
  }
  --state->depth;
}

}  // namespace markup::outline
