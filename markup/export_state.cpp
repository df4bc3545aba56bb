/*
 * Builds and frees the state of one export run, and makes and frees the note and link records it
 * looks up. export_state_make() enters the definitions held by the engine's stacks into lookup
 * tables, which point at those records without owning them. A record is a block from malloc or a
 * piece of the engine's arena, often with its strings packed behind it, and the free functions
 * tell packed strings from separate ones by address. The records have to be released before the
 * arena that holds them, which is the order export_release_engine_records() keeps.
 */
#include "markup/export_state.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "markup/assets.h"
#include "markup/engine_internal.h"
#include "markup/export_metadata.h"
#include "markup/labels.h"
#include "markup/links.h"
#include "markup/token_kind.h"

namespace {

// The table keeps views of the record's strings, not copies, so a string must not be freed or
// replaced while it serves as a key. When text and label are equal, the second add finds the key
// present and does nothing.
void add_note(keyed_table<note_record>& table, note_record* record, bool by_text) {
  if (!record) return;
  if (by_text) table.add(record->text, record);
  table.add(record->label, record);
}

template <class Fn>
void for_each_item(stack* s, Fn fn) {
  if (!s) return;
  for (std::uint64_t i = 0; i < s->count; ++i) fn(s->items[i]);
}

// Room in `table` for the records of `s`, each entered by its text and label.
template <class T>
void reserve_for(keyed_table<T>& table, const stack* s) {
  // Ten records ask for 20 keys; 16 slots hold 12 at three quarters full, so the table gets 32.
  if (s) table.reserve(2 * s->count);
}

// Frees the records as well as the list. The loop ends at the first null popped, so a list must
// not hold null items.
void free_inline_list(stack* s) {
  if (!s) return;
  while (void* item = stack_pop(s)) note_record_free(static_cast<note_record*>(item));
  stack_free(s);
}

}  // namespace

export_state* export_state_make(zrn_engine* engine, int format) noexcept {
  if (!engine) return nullptr;
  // The braces zero the whole state, so if a later step throws, the dispose call finds null for
  // lists not yet made, and counters not set below start at 0.
  auto* s = new (std::nothrow) export_state{};
  if (!s) return nullptr;
  try {
    // Output starts as if two line feeds had been written, so a request to pad to two adds no
    // blank lines at the top.
    s->padded = 2;
    s->close_paragraph = 1;
    s->extension_flags = engine->flags;
    s->output_format = static_cast<std::uint16_t>(format);
    // Language and quote style start from the engine's settings; export_apply_metadata() may
    // replace them later.
    s->language = engine->language;
    s->quote_style = engine->quote_style;
    s->header_list = engine->headers;
    s->outline_stack = stack_new(0);
    s->outline_tag_closed = 1;
    s->base_header_level = 1;
    s->block_kind = kind::paragraph;
    s->note_paragraphs_left = -1;
    s->record_output_ranges = !engine->output_ranges_unread;
    s->footnote_seed = (s->extension_flags & EXT_RANDOM_FOOT) ? std::rand() % 32000 : 0;
    s->label_seed = (s->extension_flags & EXT_RANDOM_LABELS) ? std::rand() % 32000 : 0;

    // Failure to reserve throws and makes the whole call return null, whereas the add functions
    // below swallow their own failures and leave a key out. The metadata table is not reserved and
    // grows as needed.
    reserve_for(s->link_table, engine->links);
    reserve_for(s->citation_table, engine->citations);
    reserve_for(s->footnote_table, engine->footnotes);
    reserve_for(s->glossary_table, engine->glossary);
    reserve_for(s->abbreviation_table, engine->abbreviations);
    for_each_item(engine->links,
                  [&](void* r) { export_state_add_link(s, static_cast<link_record*>(r)); });
    s->used_citations = stack_new(0);
    s->inline_citations = stack_new(0);
    for_each_item(engine->citations,
                  [&](void* r) { export_state_add_citation(s, static_cast<note_record*>(r)); });
    s->used_footnotes = stack_new(0);
    s->inline_footnotes = stack_new(0);
    for_each_item(engine->footnotes,
                  [&](void* r) { export_state_add_footnote(s, static_cast<note_record*>(r)); });
    s->used_glossary = stack_new(0);
    s->inline_glossary = stack_new(0);
    for_each_item(engine->glossary,
                  [&](void* r) { export_state_add_glossary(s, static_cast<note_record*>(r)); });
    s->used_abbreviations = stack_new(0);
    s->inline_abbreviations = stack_new(0);
    for_each_item(engine->abbreviations,
                  [&](void* r) { export_state_add_abbreviation(s, static_cast<note_record*>(r)); });
    for_each_item(engine->metadata,
                  [&](void* r) { export_state_add_metadata(s, static_cast<metadata_entry*>(r)); });
    s->critic_tokens = engine->critic_tokens;
    return s;
  } catch (...) {
    export_state_dispose(s);
    return nullptr;
  }
}

void export_state_dispose(export_state* state) noexcept {
  if (!state) return;
  stack_free(state->outline_stack);
  stack_free(state->used_footnotes);
  stack_free(state->used_citations);
  stack_free(state->used_glossary);
  stack_free(state->used_abbreviations);
  free_inline_list(state->inline_footnotes);
  free_inline_list(state->inline_citations);
  free_inline_list(state->inline_glossary);
  free_inline_list(state->inline_abbreviations);
  std::free(state->bibtex);
  // The tables may by now hold views of strings freed above; destroying them does not read the
  // keys.
  delete state;
}

namespace {

// True when `text` lies in the allocation of `record` (see strings_end).
bool allocated_with(const void* record, const char* strings_end, const char* text) {
  // Compared as integers because ordering pointers into different allocations is unspecified. For
  // a 64-byte record at 1000 with 20 bytes of room the end is 1084: text at 1064 is part of it,
  // text at 5000 is not. A null end makes the test false.
  const auto at = reinterpret_cast<std::uintptr_t>(text);
  return at >= reinterpret_cast<std::uintptr_t>(record) &&
         at < reinterpret_cast<std::uintptr_t>(strings_end);
}

template <class Record>
void free_string(const Record* record, char* text) {
  // A packed string may thus be replaced by one from malloc, and the record can still be freed in
  // the usual way.
  if (!allocated_with(record, record->strings_end, text)) std::free(text);
}

}  // namespace

char* markup::record_room::label(std::string_view text, char prefix) noexcept {
  char* at = next_;
  const std::size_t skip = prefix ? 1 : 0;
  // Without a prefix this byte is overwritten by the label or, if that is empty, by the
  // terminator. With prefix '#' and the label form "intro" the result is "#intro", taking seven
  // bytes with its terminator.
  at[0] = prefix;
  return finish(at, skip + label_into(text, at + skip));
}

char* markup::record_room::clean(std::string_view text, bool lower_case, bool unescape) noexcept {
  // Written straight into the room, with the next string starting after the terminator. Nothing
  // checks the space left, so the size given to make() must cover all strings put.
  return finish(next_, clean_into(text, lower_case, unescape, next_));
}

char* markup::record_room::copy(std::string_view text) noexcept {
  // An empty view may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!text.empty()) std::memcpy(next_, text.data(), text.size());
  return finish(next_, text.size());
}

// Frees raw memory and runs no destructors, so whatever the records own outside the arena must be
// released first.
markup::record_arena::~record_arena() {
  while (chunk* c = chunks_) {
    chunks_ = c->next;
    std::free(c);
  }
}

// Reached when the current chunk cannot hold `size`, which take() has already rounded up, and on
// the first request, when there is no chunk.
void* markup::record_arena::take_slow(std::size_t size) noexcept {
  // Chunks double up to 1 MiB; a record of more than a quarter of one gets a
  // chunk of its own, leaving the current one in use.
  constexpr std::size_t kFirst = 16 << 10, kLast = 1 << 20;
  constexpr std::size_t kHead = (sizeof(chunk) + kAlign - 1) & ~(kAlign - 1);
  const std::size_t next_size = chunk_size_ ? std::min(chunk_size_ * 2, kLast) : kFirst;
  // The first chunk would be 16 KiB, so a request of 5000 bytes exceeds its quarter of 4096 and
  // stands alone. Once the next size is 32 KiB the quarter is 8192, and the same request shares a
  // chunk.
  const bool alone = size > next_size / 4;
  const std::size_t bytes = kHead + (alone ? size : next_size);
  auto* c = static_cast<chunk*>(std::malloc(bytes));
  if (!c) return nullptr;
  char* at = reinterpret_cast<char*>(c) + kHead;
  // Linked behind the head so that the destructor finds it, while next_ and end_ still describe
  // the current chunk. With no chunk yet, a lone one becomes the head below; it is full at once,
  // and the next small request starts another.
  if (alone && chunks_) {
    c->next = chunks_->next;
    chunks_->next = c;
    return at;
  }
  c->next = chunks_;
  chunks_ = c;
  chunk_size_ = next_size;
  next_ = at + size;
  end_ = reinterpret_cast<char*>(c) + bytes;
  return at;
}

markup::record_arena* markup::engine_record_arena(zrn_engine* engine) noexcept {
  if (!engine) return nullptr;
  if (!engine->export_records) {
    engine->export_records = new (std::nothrow) record_arena;
    // Set together with the arena, so that clearing the engine can free records whose types it
    // does not know. After a release the pointer is null again and the next call makes a new
    // arena.
    engine->release_exports = export_release_engine_records;
  }
  return static_cast<record_arena*>(engine->export_records);
}

note_record* note_record_new(const char* source, token* label_token, token* content,
                             bool lower_case, markup::record_arena* arena) noexcept {
  std::string_view label, inner;
  if (label_token && source) {
    label = {source + label_token->start, label_token->length};
    inner = markup::inner_text_view(source, label_token);
  }
  markup::record_room room;
  auto* r =
      room.make<note_record>(label_token && source ? label.size() + inner.size() + 2 : 0, arena);
  if (!r) return nullptr;
  r->label_token = label_token;
  r->number = -1;
  if (label_token && source) {
    // A token without children has empty text.
    r->text = room.clean(inner, lower_case, false);
    r->label = room.label(label);
  }
  if (!content) return r;
  // A chain that starts with a paragraph is used as it stands and stays the property of its tree.
  if (content->type == kind::paragraph) {
    r->content = content;
    return r;
  }
  if (content->type == kind::text && source) token_trim_leading_blanks(content, source);
  // Trailing line ends do not belong to the note's text. The chain may start
  // inside another token's children, so its last token is found by walking.
  token* last = content;
  while (last->next) last = last->next;
  // The first token is kept even if it is a line end, so the chain is never emptied. Each dropped
  // token is unlinked on both sides first, so the chain does not point at freed tokens.
  while (last != content && (last->type == kind::lineEnd || last->type == kind::lineEndSpace)) {
    token* before = last->prev;
    before->next = nullptr;
    last->prev = nullptr;
    token_drop_tree(last);
    last = before;
  }
  // The head of the chain carries its tail, which the cuts above may have moved.
  content->tail = last;
  r->content = token_make_parent(content, kind::paragraph);
  // If the paragraph cannot be made, the record is still returned, with null content and nothing
  // to free for it.
  r->owns_content = r->content ? 1 : 0;
  return r;
}

void markup::note_record_free_string(const note_record* record, char* text) noexcept {
  if (record) free_string(record, text);
}

void note_record_free(note_record* record) noexcept {
  if (!record) return;
  free_string(record, record->label);
  free_string(record, record->text);
  if (record->owns_content && record->content) {
    // The paragraph alone: its children belong to the tree.
    record->content->child = nullptr;
    token_drop_tree(record->content);
  }
  // An arena record gives up its separate strings and its paragraph here; its own memory stays
  // until the arena goes.
  if (!record->in_arena) std::free(record);
}

attribute* attribute_new(char* key, const char* value) noexcept {
  auto* a = static_cast<attribute*>(std::calloc(1, sizeof(attribute)));
  if (!a) return nullptr;
  // The key is taken over only on success; when null is returned above, it still belongs to the
  // caller.
  a->key = key;
  if (value) {
    std::size_t n = std::strlen(value);
    // The length test keeps a single quote mark from counting as both opening and closing, which
    // would make n - 2 wrap around. A quoted value of 5 bytes gives 3.
    if (n >= 2 && value[0] == '"' && value[n - 1] == '"')
      a->value = string_copy_n(value + 1, n - 2);
    else
      a->value = string_copy_n(value, n);
  }
  return a;
}

void attribute_list_free(attribute* list) noexcept {
  while (list) {
    // Read before the node is freed.
    attribute* next = list->next;
    std::free(list->key);
    std::free(list->value);
    std::free(list);
    list = next;
  }
}

namespace {

// A record with its label, text and attributes; no url or title yet.
link_record* new_link_record(const char* source, token* label_token, const char* attributes) {
  // Zeroed memory leaves `strings_end` null and `in_arena` false, so link_record_free() frees each
  // string on its own.
  auto* r = static_cast<link_record*>(std::calloc(1, sizeof(link_record)));
  if (!r) return nullptr;
  r->label_token = label_token;
  if (label_token && source) {
    r->label = label_from_token(source, label_token);
    r->text = clean_token_inner_text(source, label_token, true);
  }
  r->attributes = attributes_parse(attributes);
  return r;
}

}  // namespace

link_record* link_record_new(const char* source, token* label_token, const char* destination,
                             const char* title, const char* attributes) noexcept {
  link_record* r = new_link_record(source, label_token, attributes);
  if (!r) return nullptr;
  r->url = clean_text(destination, false, true);
  r->title = title ? markup::to_c_string(title) : nullptr;
  return r;
}

link_record* markup::link_record_from_source(const char* source, token* label_token,
                                             const std::string_view* destination,
                                             std::string_view title, const char* attributes,
                                             record_arena* arena) noexcept {
  std::string_view label, inner;
  bool has_inner = false;
  if (label_token && source) {
    label = {source + label_token->start, label_token->length};
    // A label token without children leaves the text null here, while note_record_new() gives it
    // an empty text; the tables enter neither.
    has_inner = label_token->child != nullptr;
    inner = inner_text_view(source, label_token);
  }
  // Label 6, inner text 4, title 5 and destination 20 bytes need 6 + 4 + 2 + 5 + 1 + 21 = 39.
  std::size_t size = label.size() + inner.size() + 2 + title.size() + 1;
  if (destination) size += destination->size() + 1;
  // The destination is cleaned once as it is read, once more as the record
  // keeps it; the first form goes on the stack when it fits.
  char small[256];
  std::string large;
  char* once = small;
  // Exactly 256 bytes still fit, as this buffer is read by length and needs no terminator. It is
  // obtained before the record, so a failure here leaves no record to free.
  if (destination && destination->size() > sizeof small) {
    try {
      large.resize(destination->size());
    } catch (...) {
      return nullptr;
    }
    once = large.data();
  }
  record_room room;
  auto* r = room.make<link_record>(size, arena);
  if (!r) return nullptr;
  r->label_token = label_token;
  if (label_token && source) {
    r->label = room.label(label);
    if (has_inner) r->text = room.clean(inner, true, false);
  }
  // Attributes are allocated apart from the record even when an arena is given, so
  // link_record_free() has to run for arena records too.
  r->attributes = attributes_parse(attributes);
  if (destination) {
    // The first pass leaves no backslash and no white space to collapse, so
    // the second changes the text only where "&amp;" is left.
    const std::string_view cleaned(once, clean_into(*destination, false, true, once));
    r->url = cleaned.find('&') == std::string_view::npos ? room.copy(cleaned)
                                                         : room.clean(cleaned, false, true);
  }
  // Tests the pointer, not the length: an empty title is stored as an empty string, an absent one
  // stays null.
  if (title.data()) r->title = room.copy(title);
  return r;
}

void link_record_free(link_record* record) noexcept {
  if (!record) return;
  free_string(record, record->label);
  free_string(record, record->text);
  free_string(record, record->url);
  free_string(record, record->title);
  attribute_list_free(record->attributes);
  if (!record->in_arena) std::free(record);
}

link_record* link_record_copy(const link_record* record) noexcept {
  if (!record) return nullptr;
  auto* r = static_cast<link_record*>(std::malloc(sizeof(link_record)));
  // The copied `strings_end` and `in_arena` still describe the original, so link_record_free()
  // would misjudge the copy. The shared strings last only as long as the original keeps them.
  if (r) *r = *record;
  return r;
}

void export_state_add_link(export_state* state, link_record* record) noexcept {
  if (!state || !record) return;
  // If memory runs out the record may be missing from lookups, but it is neither freed nor taken
  // out of its stack. A record whose text is already taken can still be found by its label.
  try {
    state->link_table.add(record->text, record);
    state->link_table.add(record->label, record);
  } catch (...) {
  }
}

void export_state_add_footnote(export_state* state, note_record* record) noexcept {
  if (!state) return;
  try {
    add_note(state->footnote_table, record, true);
  } catch (...) {
  }
}

void export_state_add_citation(export_state* state, note_record* record) noexcept {
  if (!state) return;
  try {
    add_note(state->citation_table, record, true);
  } catch (...) {
  }
}

void export_state_add_glossary(export_state* state, note_record* record) noexcept {
  if (!state) return;
  try {
    add_note(state->glossary_table, record, true);
  } catch (...) {
  }
}

void export_state_add_abbreviation(export_state* state, note_record* record) noexcept {
  if (!state) return;
  try {
    // Entered by label alone, since the text of an abbreviation is its expansion and not a name to
    // look up.
    add_note(state->abbreviation_table, record, false);
  } catch (...) {
  }
}

void export_state_add_metadata(export_state* state, metadata_entry* entry) noexcept {
  if (!state || !entry) return;
  try {
    state->metadata_table.add(entry->key, entry);
  } catch (...) {
  }
}

// A state made from this engine must not use its tables after this call, as they point at the
// records freed here. Metadata entries are left alone.
void export_release_engine_records(zrn_engine* engine) noexcept {
  if (!engine) return;
  for (stack* s : {engine->abbreviations, engine->citations, engine->footnotes, engine->glossary}) {
    if (!s) continue;
    while (void* item = stack_pop(s)) note_record_free(static_cast<note_record*>(item));
  }
  if (engine->links)
    while (void* item = stack_pop(engine->links)) link_record_free(static_cast<link_record*>(item));
  // Comes after the loops, which still read arena records to free what these own. Setting the
  // pointer to null lets engine_record_arena() start afresh.
  delete static_cast<markup::record_arena*>(engine->export_records);
  engine->export_records = nullptr;
  asset_map_free(static_cast<asset_map*>(engine->assets));
  engine->assets = nullptr;
}
