/*
 * Turns link definitions, headers, table captions and inline links into link records, and finds
 * the record that a bracketed token refers to. Definitions, headers and captions get records from
 * the engine's arena, pushed on engine->links; an inline link gets one of its own, made when it is
 * resolved and never listed. Destinations are located by scanning the source text rather than by
 * token, so the definition code then moves its token cursor past what the scan covered.
 * resolve_link sits at the far end: it tries the inline form first, then looks the text up in the
 * link table of the export state.
 */
#include "markup/links.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "markup/engine_internal.h"
#include "markup/export_state.h"
#include "markup/labels.h"
#include "markup/raw_filters.h"
#include "markup/scanners_internal.h"
#include "markup/token_kind.h"
#include "markup/token_slab_internal.h"

namespace {

bool is_blank_kind(std::uint16_t k) {
  return k == kind::indentTab || k == kind::indentSpaces || k == kind::spaceRun;
}

bool is_line_end(std::uint16_t k) { return k == kind::lineEnd || k == kind::lineBreak; }

}  // namespace

// Builds a list in source order from key=value pairs, stopping at the first place where
// match_attribute finds none. The caller owns the nodes and their key and value strings. When a
// node cannot be allocated, the pairs read so far are returned.
attribute* attributes_parse(const char* text) noexcept {
  if (!text) return nullptr;
  attribute* head = nullptr;
  // Points at the link to fill next, first head and then the last node's next, so appending needs
  // no special case for an empty list.
  attribute** tail = &head;
  const char* p = text;
  while (*p && match_attribute(p)) {
    p += match_blank_run(p);
    std::size_t key_length = match_attribute_key(p);
    char* key = string_copy_n(p, key_length);
    p += key_length;
    // The check keeps p from stepping over the terminating NUL.
    if (*p) ++p;  // '='
    std::size_t value_length = match_attribute_value(p);
    const char* v = p;
    std::size_t n = value_length;
    // The quotes are left out of the value but still count in value_length, by which p advances.
    // For "40" with its quotes, value_length is 4, v moves on one byte and n drops to 2. A missing
    // closing quote costs nothing more.
    if (n && v[0] == '"') {
      ++v;
      --n;
      if (n && v[n - 1] == '"') --n;
    }
    auto* a = static_cast<attribute*>(std::calloc(1, sizeof(attribute)));
    if (!a) {
      std::free(key);
      break;
    }
    a->key = key;
    a->value = string_copy_n(v, n);
    *tail = a;
    tail = &a->next;
    p += value_length;
  }
  return head;
}

namespace {

#ifdef ZRN_COUNT_WORK
// Kept per thread, so counts from parallel conversions do not mix; it only grows.
thread_local std::uint64_t destination_bytes_scanned = 0;
#endif

// The source text of the destination at `position` (at most `max` bytes,
// without its angle brackets); false when there is none. The scan stops at
// `max`: an angle-bracket span is measured within itself, not to the end of
// its line.
bool destination_at(const char* source, std::size_t position, std::size_t max,
                    std::size_t* out_position, std::string_view* raw) {
  // With no room, only whether a destination starts here.
  std::size_t length = match_link_destination_within(source + position, max > 0 ? max : 1);
#ifdef ZRN_COUNT_WORK
  destination_bytes_scanned += length;
#endif
  if (length == 0) return false;
  // With max 0 the scan was allowed one byte, and a match is cut back to nothing here. The result
  // is then true with an empty view whose pointer is set, which callers tell apart from no
  // destination at all.
  if (length > max) length = max;
  // Set before the angle brackets are taken off, so the caller resumes after the closing one. For
  // <a:b> at position 10 it becomes 15, while the view holds the 3 bytes from 11.
  if (out_position) *out_position = position + length;
  const char* start = source + position;
  if (length >= 2 && start[0] == '<' && start[length - 1] == '>') {
    ++start;
    length -= 2;
  }
  *raw = {start, strnlen(start, length)};
  return true;
}

}  // namespace

// Returns a malloc'd, cleaned and unescaped URL that the caller frees, or null. When a destination
// is found but fails validation, out_position has still moved past it; when there is none, it is
// left untouched.
char* url_from_source(const char* source, std::size_t position, std::size_t max,
                      std::size_t* out_position, bool validate) noexcept {
  if (!source) return nullptr;
  std::string_view raw;
  if (!destination_at(source, position, max, out_position, &raw)) return nullptr;
  // Every URL holds a ':' or an '@', and cleaning only drops bytes: without
  // either the destination fails validation, and need not be copied (an HTML
  // tag in angle brackets, the commonest case).
  if (validate && raw.find_first_of(":@") == std::string_view::npos) return nullptr;
  char* url = markup::c_clean(raw, false, true);
  // match_url has to cover the whole string, as a valid prefix followed by other text is not a
  // URL. An empty string would match its own length of 0, hence the separate test.
  if (validate && url && (std::strlen(url) == 0 || match_url(url) != std::strlen(url))) {
    std::free(url);
    return nullptr;
  }
  return url;
}

#ifdef ZRN_COUNT_WORK
std::uint64_t link_destination_bytes_scanned() noexcept { return destination_bytes_scanned; }
#endif

bool string_is_url(const char* text) noexcept {
  return text && *text && match_url(text) == std::strlen(text);
}

// Retypes text tokens that are exactly one space, at every depth, so that token_cursor_skip_blanks
// can pass them. Longer text is left alone even if it is all blanks.
void token_chain_mark_single_spaces(token* head, const char* source) noexcept {
  if (!source) return;
  for (token* t = head; t; t = t->next) {
    if (t->type == kind::text && t->length == 1 && source[t->start] == ' ')
      t->type = kind::spaceRun;
    if (t->child) token_chain_mark_single_spaces(t->child, source);
  }
}

// Line ends are not blanks here, so the cursor never leaves its line; it may end up null.
void token_cursor_skip_blanks(token** cursor) noexcept {
  while (cursor && *cursor && is_blank_kind((*cursor)->type)) *cursor = (*cursor)->next;
}

namespace {

// The source text of a definition's destination at the cursor, which moves
// past it; false when there is none.
bool definition_destination(const char* source, token** cursor, std::string_view* out) {
  // The cursor must not be null. Angle brackets and parentheses hold the destination as one token,
  // and a quote is a title, so the definition has no destination and the cursor stays. Anything
  // else is measured in the source, since a bare URL may be cut into many tokens.
  token* t = *cursor;
  std::string_view& raw = *out;
  if (t->type == kind::angles || t->type == kind::parens) {
    *cursor = t->next;
    if (!t->child) return false;
    raw = markup::inner_text_view(source, t);
  } else if (t->type == kind::quoteSingle || t->type == kind::quoteDouble) {
    return false;
  } else {
    std::size_t start = t->start;
    while (source[start] == ' ' || source[start] == '\t') ++start;
    std::size_t length = match_link_destination(source + start);
    if (length == 0) return false;
    raw = {source + start, strnlen(source + start, length)};
    std::size_t end = start + length;
    token* last = nullptr;
    // Passes each token that starts inside the destination. With a destination from 20 to 32, a
    // token starting at 31 is passed and one starting at 32 becomes the cursor.
    while (*cursor && (*cursor)->start < end) {
      last = *cursor;
      *cursor = last->next;
    }
    // The last token passed may reach beyond the destination, which would lose a title or
    // attributes behind it. The cursor is therefore read again from last->next after the split.
    if (last && last->type == kind::text) {
      // Text after the destination inside the same token gets tokens of its own.
      token_trim_leading_blanks(last, source);
      token_break_at_char(last, source, ' ');
      *cursor = last->next;
    }
  }
  return true;
}

}  // namespace

// Returns a malloc'd URL for the caller to free. The cursor stays past the destination even when
// validation rejects it.
char* link_definition_destination(const char* source, token** cursor, bool validate) noexcept {
  if (!source || !cursor || !*cursor) return nullptr;
  std::string_view raw;
  if (!definition_destination(source, cursor, &raw)) return nullptr;
  char* url = markup::c_clean(raw, false, true);
  if (validate && url && !string_is_url(url)) {
    std::free(url);
    return nullptr;
  }
  return url;
}

namespace {

// The title token after the cursor (on this line or alone on the next), or
// null with the cursor where it was.
token* take_title(token** cursor) {
  // Restoring this position on failure matters to process_link_definition: the search may have
  // crossed the line end at which the definition has to stop.
  token* saved = *cursor;
  token_cursor_skip_blanks(cursor);
  if (*cursor && ((*cursor)->type == kind::quoteDouble || (*cursor)->type == kind::quoteSingle)) {
    token* title = *cursor;
    *cursor = title->next;
    return title;
  }
  // Just one line end is crossed, so a title after an empty line is not taken.
  if (*cursor && is_line_end((*cursor)->type)) {
    *cursor = (*cursor)->next;
    token_cursor_skip_blanks(cursor);
    if (*cursor && ((*cursor)->type == kind::quoteDouble || (*cursor)->type == kind::quoteSingle)) {
      token* title = *cursor;
      *cursor = title->next;
      return title;
    }
  }
  *cursor = saved;
  return nullptr;
}

// Any kind other than footnote and glossary goes to the citations. A null record is dropped, so a
// failed allocation adds no empty entry.
void push_note(zrn_engine* engine, std::uint16_t label_kind, note_record* record) {
  if (!record) return;
  stack* list = label_kind == kind::footnote   ? engine->footnotes
                : label_kind == kind::glossary ? engine->glossary
                                               : engine->citations;
  stack_push(list, record);
}

}  // namespace

// Consumes one definition, starting at its label. False means that this is no definition, with the
// cursor already past the label. True means that the cursor is past the line end, or null at the
// end of the chain, even if no record was made.
bool process_link_definition(zrn_engine* engine, token** cursor) noexcept {
  if (!engine || !engine->source || !cursor || !*cursor) return false;
  const char* source = engine->source->text;
  token* label = *cursor;
  *cursor = label->next;
  const bool is_note_kind = label->type == kind::footnote || label->type == kind::glossary ||
                            label->type == kind::citation;
  // Without EXT_NOTES the note kinds fall through to the last branch and are read as ordinary link
  // definitions.
  if (is_note_kind && (engine->flags & EXT_NOTES)) {
    if (!*cursor || (*cursor)->type != kind::colon) return false;
    // Glossary terms keep their case; footnote and citation keys are lower-cased.
    bool lower = label->type != kind::glossary;
    if (markup::record_arena* arena = markup::engine_record_arena(engine))
      push_note(engine, label->type, note_record_new(source, label, (*cursor)->next, lower, arena));
  } else if (label->type == kind::variable) {
    std::fprintf(stderr, "Process variable:\n");
    token_describe(label, source);
  } else {
    if (label->type != kind::brackets && !is_note_kind) return false;
    if (!*cursor || (*cursor)->type != kind::colon) return false;
    *cursor = (*cursor)->next;
    // Has to come before the blanks are skipped: a lone space typed as text would otherwise stop
    // the cursor short of the destination.
    token_chain_mark_single_spaces(*cursor, source);
    token_cursor_skip_blanks(cursor);
    std::string_view destination;
    const bool has_destination = *cursor && definition_destination(source, cursor, &destination);
    std::string_view title;
    if (token* title_token = take_title(cursor))
      title = markup::inner_text_view(source, title_token);
    char* attributes = nullptr;
    bool record = true;
    // Whatever is left on the line is read as attributes. In compatibility mode it instead voids
    // the definition: no record is made, yet the line is still consumed and true returned.
    if (*cursor && !is_line_end((*cursor)->type)) {
      if (engine->flags & EXT_COMPATIBILITY) {
        record = false;
      } else {
        std::size_t start = (*cursor)->start;
        std::size_t length = match_attribute_list(source + start);
        attributes = string_copy_n(source + start, length);
        while (*cursor && (*cursor)->start < start + length) *cursor = (*cursor)->next;
      }
    }
    if (markup::record_arena* arena = record ? markup::engine_record_arena(engine) : nullptr) {
      if (link_record* r = markup::link_record_from_source(
              source, label, has_destination ? &destination : nullptr, title, attributes, arena))
        stack_push(engine->links, r);
    }
    // The record does not take over this string, so it is freed whether or not a record was made;
    // it may be null.
    std::free(attributes);
  }
  while (*cursor && !is_line_end((*cursor)->type)) *cursor = (*cursor)->next;
  if (*cursor) *cursor = (*cursor)->next;
  return true;
}

namespace {

// Where the parts of an inline link lie in the source; a part that is absent
// has a null view.
struct inline_link_views {
  std::string_view destination, title, attributes;
};

// Reads destination, title and attributes in that order, each optional, with p moving on only past
// a part that matched. The views point into the source, so they are valid only as long as it is.
inline_link_views inline_link_parts_in(const token* parens, const char* source) {
  inline_link_views parts;
  const token* open = parens->child;
  if (!open) return parts;
  std::size_t end = parens->start + parens->length;
  // The end is where the closing parenthesis starts, or the token's own end when the opening one
  // has no partner.
  if (open->partner) end = open->partner->start;
  std::size_t p = open->next ? open->next->start : open->start + open->length;
  auto skip_blanks = [&] {
    while (p < end && (source[p] == ' ' || source[p] == '\t')) ++p;
  };
  skip_blanks();
  if (p < end) {
    // An empty destination is still one: its view points into the source.
    destination_at(source, p, end - p, &p, &parts.destination);
  }
  skip_blanks();
  if (p < end) {
    std::size_t n = match_link_title(source + p);
    // The title scan is not given the end, so a match running past the closing parenthesis is
    // refused here. The view leaves out both quotes: a match of 5 bytes gives 3 from p + 1, and n
    // >= 2 keeps n - 2 from wrapping.
    if (n >= 2 && p + n <= end) {
      parts.title = {source + p + 1, strnlen(source + p + 1, n - 2)};
      p += n;
    }
  }
  skip_blanks();
  if (p < end) {
    std::size_t n = match_attribute_list(source + p);
    if (n && p + n <= end) parts.attributes = {source + p, strnlen(source + p, n)};
  }
  return parts;
}

// An absent part gives null, while an empty one gives an empty string.
char* copy_of(std::string_view part) { return part.data() ? markup::to_c_string(part) : nullptr; }

}  // namespace

// The outputs that were passed are cleared before anything is checked, so they can be freed after
// any call. Only the destination is cleaned; title and attributes are plain copies.
void inline_link_parts(const token* parens, const char* source, char** destination, char** title,
                       char** attributes) noexcept {
  if (destination) *destination = nullptr;
  if (title) *title = nullptr;
  if (attributes) *attributes = nullptr;
  if (!parens || !source || !parens->child || !destination || !title || !attributes) return;
  const inline_link_views parts = inline_link_parts_in(parens, source);
  if (parts.destination.data()) *destination = markup::c_clean(parts.destination, false, true);
  *title = copy_of(parts.title);
  *attributes = copy_of(parts.attributes);
}

link_record* inline_link_record(export_state* state, const token* parens,
                                const char* source) noexcept {
  if (!state || !parens || !source) return nullptr;
  const inline_link_views parts = inline_link_parts_in(parens, source);
  // Null makes resolve_link go on to treat the brackets as a reference.
  if (parts.attributes.data() && (state->extension_flags & EXT_COMPATIBILITY)) return nullptr;
  char* attributes = copy_of(parts.attributes);
  // The destination is unescaped once more here.
  link_record* record = markup::link_record_from_source(
      source, nullptr, parts.destination.data() ? &parts.destination : nullptr, parts.title,
      attributes);
  std::free(attributes);
  return record;
}

// Makes the record without pushing it on engine->links; header_link_record does that. Looking for
// an explicit label may retype a brackets token as headingLabel, so this changes the token tree.
link_record* markup::unlisted_header_link_record(zrn_engine* engine, token* header) noexcept {
  if (!engine || !engine->source || !header) return nullptr;
  const char* source = engine->source->text;
  token* target = header_explicit_label_token(header, source);
  std::size_t start, length;
  if (target) {
    start = target->start;
    length = target->length;
  } else {
    target = header;
    start = header->start;
    length = header->length;
    // The underline has to stay out of the range, because labels keep '-' and a row of dashes
    // would end up in them. With the header at 100 and its marker at 106, the length is 6.
    const token* last = header->child ? header->child->tail : nullptr;
    if (last && (last->type == kind::setextMarkerEquals || last->type == kind::setextMarkerDashes))
      length = last->start - start;
  }
  // The destination is '#' and the label, which is its tail.
  const std::string_view label(source + start, length);
  // A copy, so that the extent can be narrowed for inner_text_view without touching the token in
  // the tree.
  token range = *target;
  range.start = start;
  range.length = length;
  const std::string_view inner = markup::inner_text_view(source, &range);
  markup::record_arena* arena = markup::engine_record_arena(engine);
  if (!arena) return nullptr;
  markup::record_room room;
  // Room for '#', the label and a NUL, then the cleaned text and its NUL. Neither form is longer
  // than its source, so a label of 9 bytes and an inner text of 7 need at most 11 + 8 = 19.
  auto* r = room.make<link_record>(label.size() + 2 + inner.size() + 1, arena);
  if (!r) return nullptr;
  r->label_token = target;
  r->url = room.label(label, '#');
  // Shares the URL's bytes: "Two Words" gives the URL "#twowords" and the label "twowords" one
  // byte in.
  r->label = r->url + 1;
  if (range.child) r->text = room.clean(inner, true, false);
  return r;
}

link_record* header_link_record(zrn_engine* engine, token* header) noexcept {
  link_record* r = markup::unlisted_header_link_record(engine, header);
  if (r) stack_push(engine->links, r);
  return r;
}

// When labels is given, its entries run parallel to engine->headers, with null where no record
// could be made. They point into the records and must not be freed.
void header_link_records(zrn_engine* engine, std::vector<const char*>* labels) noexcept {
  if (!engine || !engine->headers || (engine->flags & EXT_NO_LABELS)) return;
  void* const* headers = engine->headers->items;
  const std::uint64_t count = engine->headers->count;
  if (labels) {
    // An exception must not leave a noexcept function. If the vector cannot grow, the labels are
    // given up but the records are still made.
    try {
      labels->assign(count, nullptr);
    } catch (...) {
      labels = nullptr;
    }
  }
  const char* source = engine->source ? engine->source->text : nullptr;
  for (std::uint64_t i = 0; i < count; ++i) {
    markup::prefetch_for_header(headers, count, i, source);
    link_record* r = header_link_record(engine, static_cast<token*>(headers[i]));
    if (labels && r) (*labels)[i] = r->label;
  }
}

link_record* markup::unlisted_caption_link_record(zrn_engine* engine, token* table) noexcept {
  if (!engine || !engine->source || !table || !table_has_caption(table)) return nullptr;
  const char* source = engine->source->text;
  token* target = table->next->child;
  // Brackets right after the caption are its explicit label and replace it as the target.
  if (target->next && target->next->type == kind::brackets) target = target->next;
  markup::record_arena* arena = markup::engine_record_arena(engine);
  if (!arena) return nullptr;
  try {
    std::string destination = "#";
    // The token's own brackets need no trimming, as label_of drops them: "[My Table]" gives
    // "#mytable".
    destination += markup::label_of(std::string_view(source + target->start, target->length));
    const std::string_view url(destination);
    return markup::link_record_from_source(source, target, &url, {}, nullptr, arena);
  } catch (...) {
    return nullptr;
  }
}

void table_caption_link_record(zrn_engine* engine, token* table) noexcept {
  if (link_record* r = markup::unlisted_caption_link_record(engine, table))
    stack_push(engine->links, r);
}

// Tables without a caption add nothing.
void table_caption_link_records(zrn_engine* engine) noexcept {
  if (!engine || !engine->tables) return;
  for (std::uint64_t i = 0; i < engine->tables->count; ++i) {
    markup::prefetch_listed_blocks(engine->tables->items, engine->tables->count, i);
    table_caption_link_record(engine, static_cast<token*>(engine->tables->items[i]));
  }
}

link_record* link_find(const export_state* state, const char* text) noexcept {
  if (!text) return nullptr;
  return link_find(state, std::string_view(text));
}

link_record* link_find(const export_state* state, std::string_view text) noexcept {
  return state ? find_by_text(state->link_table, text, true) : nullptr;
}

// On success, skip is the number of tokens after t that belong to the link, and is_inline tells a
// record made for this link from one found in the table. Otherwise record is null, both numbers
// are 0 and the tokens are unchanged.
void resolve_link(const char* source, export_state* state, token* t, link_record** record,
                  std::int16_t* skip, std::uint8_t* is_inline) noexcept {
  if (record) *record = nullptr;
  if (skip) *skip = 0;
  if (is_inline) *is_inline = 0;
  if (!source || !state || !t || !record || !skip || !is_inline) return;
  // Called only once a record is at hand, so that brackets that resolve to nothing keep their
  // delimiters.
  auto consume_markers = [&] {
    if (t->child) {
      if (t->child->partner) t->child->partner->type = kind::consumed;
      t->child->type = kind::consumed;
    }
  };
  token* next = t->next;
  if (next && next->type == kind::parens) {
    if (link_record* r = inline_link_record(state, next, source)) {
      consume_markers();
      *record = r;
      *skip = 1;
      *is_inline = 1;
      return;
    }
  }
  link_record* found = nullptr;
  std::int16_t count = 0;
  if (next && next->type == kind::brackets) {
    std::string_view text = markup::inner_text_view(source, next);
    // An empty second pair, as in [text][], refers to the text of the first.
    if (text.empty()) text = markup::inner_text_view(source, t);
    found = link_find(state, text);
    count = 1;
  } else {
    // A single pair of brackets is no reference when one of these kinds is a direct child. Its
    // text is then not looked up at all.
    for (const token* c = t->child; c; c = c->next) {
      switch (c->type) {
        case kind::brackets:
        case kind::abbreviation:
        case kind::footnote:
        case kind::glossary:
        case kind::citation:
        case kind::variable:
          return;
        default:
          break;
      }
    }
    found = link_find(state, markup::inner_text_view(source, t));
  }
  if (found) {
    consume_markers();
    *record = found;
    *skip = count;
  }
}
